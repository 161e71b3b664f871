// Reading the folders that Rock Ridge moved.  ISO 9660 allows eight levels
// of folders; writers of Rock Ridge images move deeper folders into a
// relocation folder ("rr_moved") and leave a placeholder record with a "CL"
// entry where each belongs, while the moved folder's record carries "RE".
// The tree shows each moved folder where its placeholder stands and the
// relocation folder not at all, as every Rock Ridge reader shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

class OrvelISONodeTree;

namespace orvel::iso9660 {

struct DirectoryRecordView;

// One tree load's view of the moves: the moved folders' records met so far
// and the folders that held them.
class MovedFolderReading {
public:
    // What has been remembered up to now.  When a folder that was being
    // loaded is deleted, Forget drops what its load remembered.
    struct Mark {
        size_t Moved = 0, Holders = 0;
    };
    Mark Now() const { return Mark{moved_.size(), holders_.size()}; }
    void Forget(const Mark& mark);

    // Decides about one record of folder before it becomes a node.  A moved
    // folder's record ("RE") is remembered and left out; for a placeholder
    // ("CL") the moved folder is loaded in its place and added to folder.
    // True when the record was taken care of so; false when it is loaded as
    // it is (also a placeholder whose link leads nowhere sound: outside the
    // image, to no directory, or to a directory loaded already, as a link
    // back to an ancestor does).
    bool Take(OrvelISONodeTree* folder, const DirectoryRecordView& record, int flag,
              const std::unordered_set<uint32_t>& loaded);

    // After the whole tree: a moved folder no placeholder led to is loaded
    // where it lies, so nothing of a damaged image goes missing, and a
    // relocation folder left empty is dropped.  Loads made here may meet
    // more moved folders; each is handled once.
    void Finish(int flag, const std::unordered_set<uint32_t>& loaded);

private:
    struct MovedRecord {
        OrvelISONodeTree* Folder;
        std::vector<uint8_t> Record;
    };
    bool LoadPlaceholder(OrvelISONodeTree* folder, const DirectoryRecordView& record, uint32_t sector, int flag,
                         const std::unordered_set<uint32_t>& loaded);
    void DropEmptyHolders();

    std::vector<MovedRecord> moved_;
    // Folders that held moved folders' records, or were such a record
    // themselves (a relocation folder marked "RE" to hide it).
    std::vector<OrvelISONodeTree*> holders_;
};

}  // namespace orvel::iso9660
