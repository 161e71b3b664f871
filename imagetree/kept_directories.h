// Folders a save in place leaves where they lie.  A folder whose directories
// on disk still describe it and everything below it exactly (the same
// children under the same names, with the same data, sizes, dates and
// attributes) keeps them: its parent's new records point at them, the path
// tables list its subtree as those directories name it, and only the ".."
// records in their first sectors learn where the parent went.  Decided by
// the save in place (generation/kept_folders.h) before the directory walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class OrvelISONodeObject;
class OrvelISONodeTree;

// A directory below a kept folder, as its path-table record: depth 1 for
// the kept folder's own children.  Listed in the order the directory walk
// meets them (each before what lies below it, siblings in their
// directory's order).
struct KeptPathEntry {
    uint32_t Depth = 0;
    uint32_t Sector = 0;
    std::vector<uint8_t> Identifier;
};

struct KeptFolder {
    uint32_t IsoFirst = 0, IsoBytes = 0;
    uint32_t JolietFirst = 0, JolietBytes = 0;
    // Where the ".." record starts (after the "." record of each
    // directory) and its length.
    uint32_t IsoDotLength = 0, JolietDotLength = 0;
    uint32_t IsoDotDotLength = 0, JolietDotDotLength = 0;
    // Where the ISO 9660 ".." record's "CE" entry lies in it (0: none).
    uint32_t IsoDotDotContinuation = 0;
    // Sectors of its subtree (directories and file data), for the progress.
    uint64_t Sectors = 0;
    std::vector<KeptPathEntry> IsoBelow, JolietBelow;
};

class KeptDirectories {
public:
    const KeptFolder* Find(const OrvelISONodeObject* folder) const
    {
        auto it = folders_.find(folder);
        return it == folders_.end() ? nullptr : &it->second;
    }
    void Add(const OrvelISONodeObject* folder, KeptFolder kept) { folders_[folder] = std::move(kept); }
    size_t Count() const { return folders_.size(); }
    bool Empty() const { return folders_.empty(); }

    // Where a folder's directories lie (ISO 9660, Joliet).
    struct Place {
        uint32_t IsoFirst = 0, IsoSectors = 0, JolietFirst = 0, JolietSectors = 0;
    };

    // The directories of every kept subtree, to be held in the document's
    // map once the save is committed (no sector count: that one is not
    // held).
    struct Hold {
        OrvelISONodeTree* Folder = nullptr;
        Place Where;
    };
    std::vector<Hold> Holds;

private:
    std::unordered_map<const OrvelISONodeObject*, KeptFolder> folders_;
};
