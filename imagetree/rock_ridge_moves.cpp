#include "imagetree/rock_ridge_moves.h"

#include <array>
#include <cstring>
#include <unordered_set>

#include "imagetree/iso9660_directory.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/rock_ridge.h"

namespace orvel::iso9660 {
namespace {

uint32_t DirectoryFirstSector(const uint8_t* record)
{
    return Le32(record + dirrec::kExtent) + record[dirrec::kExtAttrLength];
}

// The record a moved folder is loaded from: the placeholder's identifier
// and system use area (its name and Rock Ridge attributes), with the place,
// size, date and kind that the first record of the moved folder's own
// directory, its ".", gives.  False when that record is no directory's "."
// at the linked sector.
bool ComposeMovedRecord(const DirectoryRecordView& placeholder, const uint8_t* dot, size_t available, uint32_t sector,
                        std::vector<uint8_t>& out)
{
    DirectoryRecordView view;
    if (!ParseDirectoryRecord(dot, available, view) || !(view.flags & dirrec::kFlagDirectory) ||
        view.extent != sector || view.dataLength == 0)
        return false;
    out.assign(placeholder.bytes, placeholder.bytes + placeholder.length);
    out[dirrec::kExtAttrLength] = dot[dirrec::kExtAttrLength];
    std::memcpy(out.data() + dirrec::kExtent, dot + dirrec::kExtent, 8);
    std::memcpy(out.data() + dirrec::kDataLength, dot + dirrec::kDataLength, 8);
    std::memcpy(out.data() + dirrec::kDate, dot + dirrec::kDate, dirrec::kDateSize);
    out[dirrec::kFlags] = static_cast<uint8_t>(dirrec::kFlagDirectory | (placeholder.flags & dirrec::kFlagHidden));
    return true;
}

// Loads a folder from record into folder.  Null (and nothing added) when
// it cannot be loaded.
OrvelISONodeTree* LoadChildFolder(OrvelISONodeTree* folder, const uint8_t* record, int flag)
{
    auto* child = new OrvelISONodeTree(folder->Control, folder, nullptr);
    if (child->LoadISORecord(record, flag) == 0 && folder->AddChild(child) == 0)
        return child;
    delete child;
    return nullptr;
}

}  // namespace

void MovedFolderReading::Forget(const Mark& mark)
{
    if (moved_.size() > mark.Moved)
        moved_.resize(mark.Moved);
    if (holders_.size() > mark.Holders)
        holders_.resize(mark.Holders);
}

bool MovedFolderReading::Take(OrvelISONodeTree* folder, const DirectoryRecordView& record, int flag,
                              const std::unordered_set<uint32_t>& loaded)
{
    OrvelISOControl* document = folder->Control;
    auto read = [document](uint32_t sector, uint8_t* out) { return document->ReadSectors(sector, 1, out); };
    const rockridge::RelocationEntries found = rockridge::ReadRelocationEntries(record.bytes, read);
    if (found.relocated && (record.flags & dirrec::kFlagDirectory)) {
        moved_.push_back(MovedRecord{folder, std::vector<uint8_t>(record.bytes, record.bytes + record.length)});
        if (holders_.empty() || holders_.back() != folder)
            holders_.push_back(folder);
        return true;
    }
    return found.hasChildLink && LoadPlaceholder(folder, record, found.childSector, flag, loaded);
}

bool MovedFolderReading::LoadPlaceholder(OrvelISONodeTree* folder, const DirectoryRecordView& record, uint32_t sector,
                                         int flag, const std::unordered_set<uint32_t>& loaded)
{
    std::array<uint8_t, kSectorSize> first;
    if (folder->Control->ReadSectors(sector, 1, first.data()) != 0)
        return false;
    std::vector<uint8_t> composed;
    if (!ComposeMovedRecord(record, first.data(), first.size(), sector, composed) ||
        loaded.count(DirectoryFirstSector(composed.data())))
        return false;
    const Mark mark = Now();
    if (LoadChildFolder(folder, composed.data(), flag))
        return true;
    Forget(mark);
    return false;
}

void MovedFolderReading::Finish(int flag, const std::unordered_set<uint32_t>& loaded)
{
    // Loads here may remember more moved folders: the list grows as it is
    // walked, and each record is visited once.
    for (size_t i = 0; i < moved_.size(); ++i) {
        if (loaded.count(DirectoryFirstSector(moved_[i].Record.data())))
            continue;
        OrvelISONodeTree* folder = moved_[i].Folder;
        const std::vector<uint8_t> record = moved_[i].Record;
        const Mark mark = Now();
        OrvelISONodeTree* child = LoadChildFolder(folder, record.data(), flag);
        if (!child) {
            Forget(mark);
            continue;
        }
        // A folder marked as moved that no placeholder names and that holds
        // nothing is a relocation folder hidden so.
        holders_.push_back(child);
    }
    DropEmptyHolders();
}

void MovedFolderReading::DropEmptyHolders()
{
    std::unordered_set<OrvelISONodeTree*> gone;
    // A holder may hold only another holder: drop until nothing changes.
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (OrvelISONodeTree* holder : holders_) {
            if (gone.count(holder) || !holder->Parent || !holder->Children.empty())
                continue;
            // Leaving it out is part of reading the image, not an edit, and
            // is done before the open returns.
            if (holder->Parent->LeaveOutLoadedChild(holder) == 0) {
                gone.insert(holder);
                dropped = true;
            }
        }
    }
    holders_.clear();
    moved_.clear();
}

}  // namespace orvel::iso9660
