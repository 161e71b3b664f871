// A file of the image tree, and the one routine through which every reader
// of file contents (writers, relocation, block store, Video CD and DVD-Video
// documents, multi-boot project) gets a file's data from wherever it lies.
#pragma once

#include <memory>

#include "imagetree/iso_node_object.h"

class OrvelISONodeTree;
struct _WIN32_FIND_DATA_RECORD;
namespace orvel::platform {
struct FileStatus;
}

// The data source of a callback file, apart from the file: only callback
// files have one.
struct NodeCallbackSource {
    NodeDataCallback Callback = nullptr;
    // The callback owner's value for this file.  Copies of a callback file
    // share it; the callback hears code 3 once, when the last of them goes.
    void* Context = nullptr;
    std::shared_ptr<std::atomic<int>> Holders;  // the copies sharing the source
};

class OrvelISONodeFile : public OrvelISONodeObject {
public:
    OrvelISONodeFile(OrvelISOControl* control, OrvelISONodeTree* parent, const char* name);
    ~OrvelISONodeFile() override;

    int LoadFromDisk(const char* path) override;
    int CopyFrom(OrvelISONodeObject* source) override;
    int SetName(const char* name) override;
    int Extract(const std::string& folder, uint8_t overwrite, ExtractProgress progress, void* user) override;
    // Places the file's data and writes its records.
    int WriteDirectoryRecords(OrvelOuputControl* output, uint8_t* isoRecord, uint8_t* jolietRecord) override;
    OrvelISONodeTree* GetParent() const override { return Parent; }
    // A callback file described by a search record; the caller sets the
    // data callback and context after the node was added.
    virtual int LoadFromFindData(const _WIN32_FIND_DATA_RECORD& record);

    // LoadFromDisk in two steps, so that a drop of thousands of files builds
    // its nodes on the threads that stat them.  TakeDiskFile fills the node
    // from a regular file's path and status (links followed) and changes
    // nothing else: any thread may run it, each on its own node.  0, or the
    // error LoadFromDisk would give (a folder or another kind of entry is
    // refused with kImageFailed: those are added whole by AddDiskItem).
    // JoinParent then, on the editing thread, counts the size (of the same
    // status) in the document and links the node into Parent; on failure the
    // node is out of the tree and nothing is counted (the caller deletes it).
    int TakeDiskFile(const char* path, const orvel::platform::FileStatus& status);
    int JoinParent(const orvel::platform::FileStatus& status);

    // Copies count bytes of the node's data from offset into buffer.  0, or 5
    // when the range runs past the data's end or a disk file cannot be read in
    // full; the source's own errors otherwise.
    static int ReadData(OrvelISONodeObject* node, void* buffer, uint64_t offset, uint32_t count);

    // First, so that it fills the padding at the end of the base's fields.
    uint8_t XAFileNumber = 0;
    OrvelISONodeTree* Parent;

    // The data callback and the owner's value for this file (see
    // NodeCallbackSource); null for every file that is no callback file.
    NodeDataCallback GetDataCallback() const { return callback_ ? callback_->Callback : nullptr; }
    void SetDataCallback(NodeDataCallback callback);
    void* GetDataContext() const { return callback_ ? callback_->Context : nullptr; }
    void SetDataContext(void* context);

private:
    NodeCallbackSource& MakeCallbackSource();

    std::unique_ptr<NodeCallbackSource> callback_;
};

// A copy of the name with every '\' and '/' replaced by '_', cut to 1,023
// bytes on a character boundary.
std::string ReplaceSlashes(const std::string& name);

// The name under which Extract writes a node into a folder: the name with
// slashes replaced, and "_" or "__" for an empty name, "." and "..".
std::string SafeComponent(const std::string& name);
