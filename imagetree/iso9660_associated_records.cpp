#include "imagetree/iso9660_associated_records.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "imagetree/iso9660_directory.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"

using namespace orvel::iso9660;

namespace {

constexpr uint32_t kSector = 2048;
// More folders than any disc holds, and no directory larger than a folder
// of some 100,000 files: bounds for a hostile tree.
constexpr size_t kMostDirectories = 200000;
constexpr uint32_t kLargestDirectory = 16u << 20;

bool SameIdentifier(const DirectoryRecordView& a, const DirectoryRecordView& b)
{
    return a.idLength == b.idLength && std::memcmp(a.identifier, b.identifier, a.idLength) == 0;
}

// The identifier without its version (";1") and the dot of an empty
// extension, as the tree's loaders name the node.
std::string PlainIdentifier(const DirectoryRecordView& r)
{
    std::string name(reinterpret_cast<const char*>(r.identifier), r.idLength);
    name.erase(std::find(name.begin(), name.end(), ';'), name.end());
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

struct PendingDirectory {
    uint32_t Extent = 0, Length = 0;
    std::vector<std::string> Path;
};

}  // namespace

std::vector<AssociatedRecord> ReadPrimaryAssociatedRecords(OrvelISOControl* d)
{
    std::vector<AssociatedRecord> found;
    if (!d->PrimaryVDSector)
        return found;
    std::vector<uint8_t> descriptor;
    if (d->ReadSectorsToBuffer(d->PrimaryVDSector, 1, descriptor) != 0 || descriptor.size() < kSector)
        return found;
    DirectoryRecordView root;
    if (!ParseDirectoryRecord(descriptor.data() + vd::kRootRecord, vd::kRootRecordSize, root))
        return found;
    std::vector<PendingDirectory> pending{{root.extent, root.dataLength, {}}};
    std::set<uint32_t> visited;
    std::vector<uint8_t> directory;
    while (!pending.empty() && visited.size() < kMostDirectories) {
        const PendingDirectory folder = std::move(pending.back());
        pending.pop_back();
        const uint32_t sectors = (folder.Length + kSector - 1) / kSector;
        if (folder.Length == 0 || folder.Length > kLargestDirectory || !visited.insert(folder.Extent).second ||
            !d->SourceHolds(folder.Extent, sectors) || d->ReadSectorsToBuffer(folder.Extent, sectors, directory) != 0)
            continue;
        size_t open = found.size();  // the associated record waiting for its owner, if below found.size()
        DirectoryRecordView openRecord;
        WalkDirectory(directory.data(), std::min<size_t>(folder.Length, directory.size()), [&](const DirectoryEntry& e) {
            const DirectoryRecordView& r = e.record;
            const bool associated = (r.flags & 0x04) != 0, isFolder = (r.flags & 0x02) != 0;
            if (open < found.size() && !associated && !isFolder && SameIdentifier(openRecord, r)) {
                AssociatedRecord& record = found[open];
                record.HasOwner = true;
                record.OwnerSize = e.totalSize;
                if (e.totalSize == 0) {
                    record.OwnerPath = folder.Path;
                    record.OwnerPath.push_back(PlainIdentifier(r));
                }
            }
            open = found.size();
            if (isFolder) {
                PendingDirectory sub{r.extent, r.dataLength, folder.Path};
                sub.Path.push_back(PlainIdentifier(r));
                pending.push_back(std::move(sub));
            } else if (associated && r.dataLength) {
                open = found.size();
                found.push_back(AssociatedRecord{r.extent, false, 0, {}});
                openRecord = r;
            }
        });
    }
    return found;
}
