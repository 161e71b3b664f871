// The nodes of an open FAT image's tree: what every FAT node has (its
// directory entry and slots), folders with their slot maps, and files.
//
// Every edit changes only the tree, the folders' slot maps and the in-memory
// FAT; Save writes the changed directories and the added files' data.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "fat/disk_image.h"

class OrvelFATControl;
class OrvelFATTreeObject;

using _PACKED_DIRENT = std::array<uint8_t, 32>;

class OrvelFATDIObject : public OrvelDIObject {
public:
    explicit OrvelFATDIObject(OrvelDIControl* owner);

    int LoadEntry(const uint8_t* entry, const char* longName) override;
    int SetLocalSource(const char* path) override;
    int Discard() override;
    int Rename(const char* name) override;
    // Long-name entries first (when asked for and the node has them), the
    // 8.3 entry last.
    virtual int BuildDirEntries(std::vector<_PACKED_DIRENT>& out, bool withLongNames);

    OrvelFATControl* Control() const;
    OrvelFATTreeObject* ParentFolder() const;
    // Number of slots the node's current Name needs.
    uint32_t SlotsForName() const;
    bool NeedsLongName() const;

    uint8_t RawEntry[32] = {};
    int32_t FirstSlot = -1;
    int32_t LastSlot = -1;
    // The node's entries must be written again on save (it is new, renamed
    // or moved); entries of untouched nodes stay as the image has them.
    bool EntryDirty = false;
};

class OrvelFATFileObject : public OrvelFATDIObject {
public:
    explicit OrvelFATFileObject(OrvelDIControl* owner);

    int WriteToImage(OrvelDIOuputControl* output) override;
    int ExtractTo(const char* folder, bool overwrite, DiskExtractEvent callback, void* user) override;
    // Before a save: the local source must still be there; a changed size
    // refits the cluster chain.  Nothing is written.
    int CheckSource();
};

class OrvelFATTreeObject : public OrvelFATDIObject {
public:
    explicit OrvelFATTreeObject(OrvelDIControl* owner);
    ~OrvelFATTreeObject() override;

    int LoadEntry(const uint8_t* entry, const char* longName) override;
    int SetLocalSource(const char* path) override;
    int Discard() override;
    int Rename(const char* name) override;
    int WriteToImage(OrvelDIOuputControl* output) override;
    int ExtractTo(const char* folder, bool overwrite, DiskExtractEvent callback, void* user) override;
    int FolderCommand(int operation, const void* argument, OrvelDIObject** out) override;

    int ReadEntries(uint32_t attributeMask);
    int32_t FindFreeSlots(uint32_t count);
    void FreeSlots(OrvelFATDIObject* node);
    int AddChild(OrvelFATDIObject* node);
    int AddLocalItem(const char* path, OrvelDIObject** out);
    int CreateNewFolder(OrvelDIObject** out, const char* name);
    int InitNewFolder();
    int MoveChild(OrvelFATDIObject* node, OrvelDIObject** out);
    int RenameChild(OrvelFATDIObject* node, const char* name);
    int RemoveChild(OrvelFATDIObject* node, bool destroy);
    // The 8.3 name for a long name: the name itself (upper-cased) when it
    // is a plain 8.3 name (result 0), else an alias no sibling bears (1).
    int MakeShortName(const std::string& longName, std::string& out);
    // Lets another alias take a short name that is no longer used.
    void ClearAliasDigit(const std::string& shortName);
    // A child's name compared without regard to ASCII case, in constant time.
    bool HasChildName(const std::string& name) const;
    bool IsAncestorOrSelf(const OrvelDIObject* node) const;

    std::vector<uint8_t> SlotMap;
    uint32_t SlotCount = 0;
    uint32_t NewFolderCounter = 0;

private:
    friend class OrvelFATControl;
    int ReadDirectoryBytes(std::vector<uint8_t>& bytes);
    int LoadChildEntry(const uint8_t* entry, const std::string* longName, int32_t firstSlot, int32_t lastSlot);
    int WriteDirectory(OrvelDIOuputControl* output);
    void NoteName(const OrvelDIObject* node, int delta);
    void NoteShortName(const std::string& shortName, int delta);
    int AddLocalFolderContents(const std::string& path);
    // Puts a node into the run of count slots from start.
    void PlaceAt(OrvelFATDIObject* node, int32_t start, uint32_t count, bool longName, const std::string& shortName);
    // The short name a name gets here and the slots it needs.
    uint32_t SlotsFor(const std::string& name, std::string& shortName, bool& longName);

    // The directory as read from the image (empty for folders made here).
    std::vector<uint8_t> imageSlots_;
    bool hasDotEntries_ = false;
    // Upper-case short names and lower-case names of the children in use,
    // and for each alias group the lowest number that may be free.
    std::unordered_map<std::string, int> shortNames_;
    std::unordered_map<std::string, int> names_;
    std::unordered_map<std::string, uint32_t> aliasHints_;
    uint32_t freeHint_ = 0;
};
