#include "imagetree/iso9660_associated_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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
constexpr size_t kMostRecords = 1u << 20;
// An owner deeper than ISO 9660 lets a tree go is not looked for by path.
constexpr size_t kDeepestOwner = 64;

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

// A folder met on the walk: its place, and its name under its parent's
// (an index into the list of folders met; the root has none).
struct Folder {
    uint32_t Extent = 0, Length = 0;
    size_t Parent = SIZE_MAX;
    size_t Depth = 0;
    std::string Name;
};

std::vector<std::string> PathOf(const std::vector<Folder>& folders, size_t at)
{
    std::vector<std::string> path;
    for (; at != SIZE_MAX && folders[at].Parent != SIZE_MAX; at = folders[at].Parent) path.push_back(folders[at].Name);
    return {path.rbegin(), path.rend()};
}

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
    // Every folder met is listed once; the walk takes them in turn, so the
    // list bounds both the folders read and the memory held for them.
    std::vector<Folder> folders{{root.extent, root.dataLength, SIZE_MAX, 0, {}}};
    // A folder sharing a sector with one read before is one met twice.
    DirectorySectorsRead read;
    std::vector<uint8_t> directory;
    for (size_t at = 0; at < folders.size(); ++at) {
        const uint32_t extent = folders[at].Extent, length = folders[at].Length;
        const uint32_t sectors = (length + kSector - 1) / kSector;
        if (length == 0 || length > kLargestDirectory || !d->SourceHolds(extent, sectors) ||
            !read.TakeFresh(extent, sectors) || d->ReadSectorsToBuffer(extent, sectors, directory) != 0)
            continue;
        size_t open = found.size();  // the associated record waiting for its owner, if below found.size()
        DirectoryRecordView openRecord;
        const size_t bytes = std::min<size_t>(length, directory.size());
        WalkDirectory(directory.data(), bytes, [&](const DirectoryEntry& e) {
            const DirectoryRecordView& r = e.record;
            const bool associated = (r.flags & 0x04) != 0, isFolder = (r.flags & 0x02) != 0;
            if (open < found.size() && !associated && !isFolder && SameIdentifier(openRecord, r)) {
                AssociatedRecord& record = found[open];
                record.HasOwner = true;
                record.OwnerSize = e.totalSize;
                if (e.totalSize == 0 && folders[at].Depth < kDeepestOwner) {
                    record.OwnerPath = PathOf(folders, at);
                    record.OwnerPath.push_back(PlainIdentifier(r));
                }
            }
            open = found.size();
            if (isFolder && folders.size() < kMostDirectories) {
                folders.push_back(Folder{r.extent, r.dataLength, at, folders[at].Depth + 1, PlainIdentifier(r)});
            } else if (associated && r.dataLength && found.size() < kMostRecords) {
                found.push_back(AssociatedRecord{r.extent, false, 0, {}});
                openRecord = r;
            }
        });
    }
    return found;
}
