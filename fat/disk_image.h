// The disk-image base classes: the document (OrvelDIControl), a node of its
// file tree (OrvelDIObject), the image file (OrvelDIRawFile) and the output
// context of one save (OrvelDIOuputControl).  The FAT engine derives its
// document and nodes from them; the windows work through these operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat/fat_status.h"
#include "platform/file_time.h"

class OrvelRAWFile;
class OrvelDIObject;
class OrvelFATTreeObject;
class OrvelFATControl;

// The progress callback of a save: (output context, user value, event, value
// 1, value 2).  Events: 1 progress (bytes done, total), 3 the node being
// written (value 1), 4 done.
class OrvelDIOuputControl;
using DiskOutputEvent = int (*)(OrvelDIOuputControl* output, void* user, int event, uintptr_t value1,
                                uintptr_t value2);
// The callback of an extraction: (user value, node, bytes done); called with
// 0 when a node starts and, for files, after each block.
using DiskExtractEvent = void (*)(void* user, OrvelDIObject* node, uint64_t done);

class OrvelDIRawFile {
public:
    OrvelDIRawFile() = default;
    virtual ~OrvelDIRawFile();
    OrvelDIRawFile(const OrvelDIRawFile&) = delete;
    OrvelDIRawFile& operator=(const OrvelDIRawFile&) = delete;

    // Modes as OrvelRAWFile's; the size is taken when the file opens.
    virtual bool Open(const char* path, const char* mode);
    virtual size_t Read(void* buffer, size_t length);
    virtual size_t Write(const void* buffer, size_t length);
    // origin 0 start, 1 current, 2 end; 0 on success.
    virtual int Seek(uint32_t low, int32_t high, int origin);
    virtual int64_t Tell();
    virtual void Close();
    virtual bool IsOpen();
    virtual bool Create(const char* path);

    uint64_t Size() const { return size_; }
    // Reads or writes length bytes at offset; the bytes transferred.
    size_t ReadAt(uint64_t offset, void* buffer, size_t length);
    size_t WriteAt(uint64_t offset, const void* buffer, size_t length);

private:
    OrvelRAWFile* file_ = nullptr;
    uint64_t size_ = 0;
};

class OrvelDIControl {
public:
    OrvelDIControl();
    virtual ~OrvelDIControl();
    OrvelDIControl(const OrvelDIControl&) = delete;
    OrvelDIControl& operator=(const OrvelDIControl&) = delete;

    virtual int CreateNew(int kind);
    virtual int Open(const char* path);
    virtual int SaveAs(const char* path, DiskOutputEvent callback, void* user);
    virtual int Save(DiskOutputEvent callback, void* user);
    virtual int Close();
    virtual bool IsOpen();
    virtual void Reset();
    virtual int GetSpace(uint64_t* used, uint64_t* total);
    virtual bool IsNew();

    void SetModified(bool flag) { Modified = flag; }

    bool Modified = false;
    std::string VolumeLabel;
    std::string ImagePath;
    OrvelDIRawFile* RawFile = nullptr;
    bool Opened = false;
    OrvelDIObject* Root = nullptr;
    volatile bool CancelRequested = false;
    uint32_t AllocationUnit = 512;
    uint32_t AllocationMask = 511;
    bool NewImage = false;
    std::string NewImagePath;

private:
    void ResetBase();
};

class OrvelDIObject {
public:
    enum : uint8_t { KindFolder = 1, KindFile = 2 };
    enum : uint32_t {
        FlagReadOnly = 0x01,
        FlagHidden = 0x02,
        FlagFolder = 0x04,
        FlagSystem = 0x10,
        FlagFromOutside = 0x1000,  // contents come from a local item or a new folder
    };

    explicit OrvelDIObject(OrvelDIControl* owner);
    virtual ~OrvelDIObject();
    OrvelDIObject(const OrvelDIObject&) = delete;
    OrvelDIObject& operator=(const OrvelDIObject&) = delete;

    virtual int LoadEntry(const uint8_t* entry, const char* longName);
    virtual int SetLocalSource(const char* path);
    virtual int Discard();
    virtual int Rename(const char* name);
    virtual int WriteToImage(OrvelDIOuputControl* output);
    virtual int ExtractTo(const char* folder, bool overwrite, DiskExtractEvent callback, void* user);
    virtual int FolderCommand(int operation, const void* argument, OrvelDIObject** out);
    virtual bool CanModify();
    virtual void DeleteChildren();

    // Compared without regard to ASCII letter case, on Name only.
    bool HasChild(const char* name) const { return FindChild(name) != nullptr; }
    OrvelDIObject* FindChild(const char* name) const;

    OrvelDIControl* Owner;
    std::string Name;
    std::string SourcePath;
    uint8_t Kind = KindFile;
    uint64_t Size = 0;
    uint64_t FirstCluster = 0;
    uint32_t Flags = 0;
    orvel::platform::SystemTime Time;
    std::string TypeText;
    std::string DateText;
    OrvelDIObject* Parent = nullptr;  // an OrvelFATTreeObject in a FAT image
    std::vector<OrvelDIObject*> Children;
    void* TreeNode = nullptr;
    int32_t IconIndex = 0;
    std::string ShortName;

protected:
    // TypeText and DateText from Name and Time.
    void RefreshTexts();
};

// The path of a node from the root, "\" before each name; the root is "\".
int GetPath(const OrvelDIObject* node, std::string& out, bool useShortNames);

class OrvelDIOuputControl {
public:
    OrvelDIOuputControl(OrvelDIControl* control, DiskOutputEvent callback, void* user);
    ~OrvelDIOuputControl();
    OrvelDIOuputControl(const OrvelDIOuputControl&) = delete;
    OrvelDIOuputControl& operator=(const OrvelDIOuputControl&) = delete;

    int OpenTarget(const char* path);
    // 0 when all length bytes reached the target within its limit; 1
    // otherwise (no target, a short write, or bytes past the limit).
    virtual int WriteAt(const void* buffer, uint32_t low, uint32_t high, uint32_t length);
    int WriteAt64(uint64_t offset, const void* buffer, size_t length);
    void ReportNode(OrvelDIObject* node);
    void AdvanceProgress(uint64_t bytes);
    // No write may reach at or past limit bytes (the volume's end).
    void SetLimit(uint64_t limit) { Limit = limit; }

    DiskOutputEvent Callback;
    void* User;
    uint64_t Done = 0;
    uint64_t Total = 0;
    OrvelDIControl* Control;
    OrvelDIRawFile* Target;
    uint64_t Limit = UINT64_MAX;
};

// Destroys a replaced document on a thread of its own; the caller must no
// longer touch it or any of its nodes.
void DeleteDiskControlInBackground(OrvelDIControl* control);
