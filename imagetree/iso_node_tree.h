// A folder of the image tree.  It owns its children and keeps the estimates
// of its ISO 9660 and Joliet directory sizes, and the ISO level 1 short names
// of its children, unique among them.
//
// Large folders are common (a folder of 100,000 files, thousands of names
// with one long shared prefix), so name look-ups and short-name groups go
// through hashed indexes instead of walks over the children.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "imagetree/iso_node_object.h"
#include "imagetree/short_name_set.h"

struct _WIN32_FIND_DATA_RECORD;
namespace orvel::platform {
struct FileStatus;
}

class OrvelISONodeTree : public OrvelISONodeObject {
public:
    OrvelISONodeTree(OrvelISOControl* control, OrvelISONodeTree* parent, const char* name);
    ~OrvelISONodeTree() override;

    // Loads the folder's record and then its directory (the children).
    int LoadISORecord(const uint8_t* record, int flag) override;
    // Loads the folder's HFS or HFS+ catalog record, then its children.
    int LoadHFSRecord(void* catalogIndex, void* item) override;
    int LoadHFSPlusRecord(void* catalogIndex, void* item) override;
    int LoadFromDisk(const char* path) override;
    int LoadUDFEntry(const uint8_t* descriptor, int flag) override;
    // Loads the folder's entry and then its directory (imagetree/xbox_reader.cpp).
    int LoadXboxEntry(const uint8_t* entry, int flag) override;
    int CopyFrom(OrvelISONodeObject* source) override;
    int ReleaseSectors() override;
    int SetName(const char* name) override;
    int Extract(const std::string& folder, uint8_t overwrite, ExtractProgress progress, void* user) override;
    // Writes this folder's ISO 9660 and Joliet directories and its records
    // (imagetree/iso_directory_records.h).
    int WriteDirectoryRecords(OrvelOuputControl* output, uint8_t* isoRecord, uint8_t* jolietRecord) override;
    OrvelISONodeTree* GetParent() const override { return Parent; }

    // Links a node built with this folder as parent in: directory estimates,
    // short name, the children.  On failure the node stays out and the caller
    // deletes it.
    int AddChild(OrvelISONodeObject* node);
    // Unlinks a child, gives its sectors back and deletes it (a folder on a
    // background thread).  1 when the node is not a child of this folder.
    int RemoveChild(OrvelISONodeObject* node);
    // Leaves a child that the reader loaded out of the tree shown: unlinks
    // it, gives its sectors back and deletes it here and now.  This is how
    // an image is read, not an edit: neither the folder nor the document is
    // marked changed, and while its siblings' short names are still to be
    // made they are made as if it had never been there (a file of the same
    // name keeps its own, not one with a digit).  1 when the node is not a
    // child of this folder.
    int LeaveOutLoadedChild(OrvelISONodeObject* node);
    // Shows a child the reader loaded under another name (a hybrid's Apple
    // name), its short name as it was: like LeaveOutLoadedChild, part of
    // the reading, not an edit.  The caller keeps the name the ISO 9660
    // names come from (ISOBaseName) first.
    int ShowLoadedChildAs(OrvelISONodeObject* node, const std::string& name);
    // RemoveChild for many children at once, in one pass over the folder.
    // Nodes that are not children (or null) are skipped; kImageFailed when
    // there was one, the others are removed all the same.
    int RemoveChildren(const std::vector<OrvelISONodeObject*>& nodes);
    // Releases and deletes every child.  The readers call it before they
    // fill a folder.
    void DeleteChildren();
    // Makes room for count more children, so that a reader that knows how
    // many records a directory holds fills the folder without regrowing its
    // lists.
    void ReserveChildren(size_t count);
    // The folder's part of renaming a child: the new short name and the
    // estimates.  Nothing changes on failure.
    int CheckChildName(OrvelISONodeObject* child, const char* newName);
    // Makes the short name of a child named longName into out.  1 when a name
    // was generated (the child then holds a mask of its group), 0 when the
    // long name was taken as it is.
    int MakeShortName(const std::string& longName, std::string& out, std::shared_ptr<ShortNameGroup>& mask);
    void ReleaseShortName(const std::string& shortName, const std::shared_ptr<ShortNameGroup>& mask);
    // Makes the short names of the children added since the names were last
    // brought up to date, in the order they were added.  Opening an image
    // adds tens of thousands of children whose short names are only needed
    // when the image is written at ISO level 1, so AddChild leaves them
    // pending; everything that reads or changes the folder's short names
    // comes here first, and because the pending names are made in add order
    // from the same state, each comes out as it would have at its add.
    // Reads may come from more than one thread (no edit runs meanwhile), so
    // the making is locked and published once.
    void EnsureShortNames() const;
    int UpdateDirSize();
    bool HasChildNamed(const char* name) const;
    OrvelISONodeObject* FindChild(const char* name) const;
    // FindChild for many names at once: for each name the child FindChild
    // would give, or null.  repeated (when given) tells which names equal an
    // earlier one of the list (letter case ignored, as in the folder).  An
    // index not built yet stays unbuilt: one pass over the children against
    // the names asked costs less than indexing a large folder for a few
    // thousand look-ups.
    std::vector<OrvelISONodeObject*> FindChildren(const std::vector<std::string_view>& names,
                                                  std::vector<bool>* repeated = nullptr) const;

    // Adding nodes.
    int AddDiskItem(const char* path, OrvelISONodeObject** out);
    // The same with the status of path (links followed) taken by the caller,
    // who stats a large drop in one pass: the add does not stat it again.
    int AddDiskItem(const char* path, const orvel::platform::FileStatus& status, OrvelISONodeObject** out);
    int AddFileFromFindData(const _WIN32_FIND_DATA_RECORD& record, OrvelISONodeObject** out);
    int AddCopyOf(OrvelISONodeObject* source, OrvelISONodeObject** out);
    int NewFolder(OrvelISONodeObject** out, const char* name);
    // Makes this folder a new empty directory.
    int InitEmpty();

    // Orders for the writers' in-place sorts of Children: strict weak
    // orderings (true when a sorts before b), upper-cased byte comparison.
    static bool CompareShortNames(const OrvelISONodeObject* a, const OrvelISONodeObject* b);
    static bool CompareNames(const OrvelISONodeObject* a, const OrvelISONodeObject* b);
    static bool CompareCatalogOrder(const OrvelISONodeObject* a, const OrvelISONodeObject* b);

    // Folders only: sum of the children's sizes.
    uint64_t TotalBytes = 0;
    void* TreeItem = nullptr;  // the main window's tree item for this folder
    OrvelISONodeTree* Parent;
    int32_t NewFolderCounter = 0;
    uint32_t JolietDirSize = 68;
    uint32_t ISODirSize = 68;
    // The directories (ISO 9660, Joliet) that a save in place left where
    // they lay and holds in the document's map, so that no later save
    // places anything there; zero sectors when none is held.
    uint32_t HeldIsoDirectory = 0, HeldIsoSectors = 0;
    uint32_t HeldJolietDirectory = 0, HeldJolietSectors = 0;
    // The folder's nodes in the order added; the writers sort it in place.
    // The folder owns them.
    std::vector<OrvelISONodeObject*> Children;

    // The name index follows renames: a child's SetName takes it out under
    // its old name and puts it back under the new one.  It is built from the
    // children at the first look-up: opening an image makes tens of
    // thousands of folders' worth of children that are mostly never looked
    // up by name, and until then Children is the whole truth.
    void IndexName(OrvelISONodeObject* node);
    void UnindexName(OrvelISONodeObject* node);
    bool HoldsChild(const OrvelISONodeObject* node) const;

private:
    void ClearChildren();
    void UnlinkChildRecords(OrvelISONodeObject* node);
    static void DeleteRemovedChild(OrvelISONodeObject* node);
    // Drops a child's naming step while it is still pending; false when it
    // has none (its short name is made, or it was never listed).
    bool ForgetPendingShortName(OrvelISONodeObject* node);
    static NodeShortName& ShortNameOf(OrvelISONodeObject* node);
    // Makes and indexes a child's short name.
    void MakeChildShortName(OrvelISONodeObject* node);
    void MakePendingShortNames();
    void GiveBackShortNames(const std::vector<OrvelISONodeObject*>& leaving);
    int MakeShortNameNow(const std::string& longName, std::string& out, std::shared_ptr<ShortNameGroup>& mask);
    void ReleaseShortNameNow(const std::string& shortName, const std::shared_ptr<ShortNameGroup>& mask);
    void IndexShortName(const std::string& shortName);
    void UnindexShortName(const std::string& shortName);
    bool ShortNameTaken(const std::string& candidate) const;
    static void GrowEstimate(uint32_t& estimate, uint32_t record, uint32_t sectorSize);

    // Builds the name index from Children when it is not built yet.
    void EnsureNameIndex() const;

    // Names compared with ASCII letter case ignored, looked up without
    // making an upper-cased copy (a drop or delete of thousands of rows looks
    // up each name several times).
    struct NoCaseHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const;
    };
    struct NoCaseEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    template <typename T>
    using NoCaseMap = std::unordered_map<std::string, T, NoCaseHash, NoCaseEqual>;

    // Long name → the children of that name, in the order of Children when
    // the index was built and in the order added since.  Look-ups of a
    // folder may come from more than one thread (no edit runs meanwhile), so
    // the first build is locked and published once.
    mutable NoCaseMap<std::vector<OrvelISONodeObject*>> nameIndex_;
    mutable std::atomic<bool> nameIndexBuilt_{false};
    // The short-name work not done yet, in the order it happened: children
    // to name, and names to give back.  A child that leaves while names are
    // pending does not make them all (deleting thousands of rows of a folder
    // just opened would): it is still named in its turn and its name given
    // back in the turn it left, so every name after it comes out as it would
    // have.  The flag tells other threads whether there is any.
    enum class PendingStep : uint8_t { Make, MakeGone, GiveBack };
    struct PendingShortName {
        OrvelISONodeObject* node;  // Make: the child to name
        // MakeGone: its entry in pendingGone_.  GiveBack: the first entry of
        // the names that left together, which run up to the next GiveBack's
        // first (or the end): every entry is given back by its batch.
        uint32_t gone;
        PendingStep step;
    };
    // A name that left the folder before it was made or given back.
    struct GoneShortName {
        std::string longName;                 // the name to make it from (MakeGone)
        std::unique_ptr<NodeShortName> name;  // made, or taken from the child
    };
    std::vector<PendingShortName> pendingShortNames_;
    // The first childMakes_ children each have a Make step pending, in
    // their order and before every step in pendingShortNames_: a folder read
    // from an image names all its children that way, and a step of its own
    // for each would hold 16 bytes per file of the image.
    uint32_t childMakes_ = 0;
    // Turns the steps childMakes_ stands for into steps of their own, before
    // a child leaves.
    void ListChildMakes();
    std::vector<GoneShortName> pendingGone_;
    mutable std::atomic<bool> shortNamesPending_{false};
    // Short names in use, and how many children carry each.
    ShortNameSet shortNames_;
    // Upper-cased "stem|extension" of a short-name group → the group.
    std::unordered_map<std::string, std::weak_ptr<ShortNameGroup>> shortNameGroups_;
    // Group family → the lowest number that may still have a free digit, so
    // that thousands of names with one prefix do not walk every full group.
    std::unordered_map<std::string, uint32_t> shortNameHints_;
};

// The file system's search record as the callback files are described by
// their owner: attributes, times, size and name.
struct _WIN32_FIND_DATA_RECORD {
    uint32_t FileAttributes = 0;
    uint64_t CreationTime = 0;    // platform file times (100 ns since 1601, UTC)
    uint64_t LastAccessTime = 0;
    uint64_t LastWriteTime = 0;
    uint32_t FileSizeHigh = 0;
    uint32_t FileSizeLow = 0;
    std::string FileName;
};

// Visits every node below root and root itself, a folder before its
// children and each folder's children in their order.
template <typename Visit>
void ForEachNode(OrvelISONodeTree* root, Visit visit)
{
    std::vector<OrvelISONodeTree*> pending{root};
    while (!pending.empty()) {
        OrvelISONodeTree* folder = pending.back();
        pending.pop_back();
        visit(static_cast<OrvelISONodeObject*>(folder));
        for (OrvelISONodeObject* child : folder->Children) {
            if (child->IsFolder())
                pending.push_back(static_cast<OrvelISONodeTree*>(child));
            else
                visit(child);
        }
    }
}
