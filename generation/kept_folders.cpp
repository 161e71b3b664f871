#include "generation/kept_folders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/rock_ridge.h"
#include "imagetree/ucs2_text.h"
#include "imagetree/volume_descriptor.h"

using namespace orvel::iso9660;
namespace rec = orvel::iso9660::dirrec;

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kFirstDescriptor = 16;
// Descriptors looked at before a set without a terminator is given up.
constexpr uint32_t kMostDescriptors = 64;
// A directory larger than this is not believed.
constexpr uint32_t kMostDirectoryBytes = 64u * 1024 * 1024;
// ISO 9660 holds eight levels of directories; a deeper tree moves folders.
constexpr uint32_t kDeepestFolder = 7;

struct Place {
    uint32_t First = 0;
    uint32_t Bytes = 0;
    uint32_t Sectors() const { return Bytes / kSector; }
};

// One record of an old directory, as much of it as the comparison needs.
struct OldRecord {
    const uint8_t* Bytes = nullptr;  // into the directory's buffer
    uint32_t Extent = 0;
    uint32_t Length = 0;
    uint8_t Flags = 0;
    uint8_t ExtAttr = 0;
    std::string Name;
};

struct OldDirectory {
    std::vector<uint8_t> Bytes;
    std::vector<OldRecord> Records;  // the children's, in directory order
    uint32_t DotLength = 0, DotDotLength = 0, DotDotContinuation = 0;
    const uint8_t* Dot = nullptr;
};

// Where the "CE" entry of a record's system use area lies in the record (0:
// none).  A "." record's continuation area is held by nothing in the
// document; a ".." record's is its parent's, and the ".." is patched.
size_t ContinuationAt(const uint8_t* record)
{
    size_t offset = 0, size = 0;
    if (!orvel::rockridge::SystemUseArea(record, offset, size))
        return 0;
    const uint8_t* area = record + offset;
    for (size_t at = 0; at + 4 <= size && area[at + 2] >= 4 && at + area[at + 2] <= size; at += area[at + 2])
        if (area[at] == 'C' && area[at + 1] == 'E')
            return offset + at;
    return 0;
}

// The name the reader gives a record (iso9660_reader.cpp): the Rock Ridge
// name, else the identifier, cut at a version.
std::string RecordName(OrvelISOControl* d, const uint8_t* record, bool joliet)
{
    std::string name;
    if (joliet || d->ReadRockRidgeName(record, name) != 0)
        name = orvel::text::DecodeIdentifier(record + rec::kIdentifier, record[rec::kIdLength], joliet);
    name.erase(std::find(name.begin(), name.end(), ';'), name.end());
    return name;
}

// The root's own records may lead on (its "ER" entry): the root is always
// written anew, so they are no matter.
bool ReadDirectory(OrvelISOControl* d, const Place& place, bool joliet, bool root, OldDirectory& out)
{
    if (place.Bytes == 0 || place.Bytes % kSector != 0 || place.Bytes > kMostDirectoryBytes ||
        !d->SourceHolds(place.First, place.Sectors()))
        return false;
    out.Bytes.resize(place.Bytes);
    if (d->ReadSectors(place.First, place.Sectors(), out.Bytes.data()) != 0)
        return false;
    size_t index = 0;
    for (size_t sector = 0; sector < out.Bytes.size(); sector += kSector) {
        for (size_t at = sector; at < sector + kSector && out.Bytes[at] != 0; ++index) {
            const uint8_t* r = out.Bytes.data() + at;
            const size_t length = r[rec::kLength];
            if (length < rec::kMinSize || at + length > sector + kSector ||
                rec::kIdentifier + size_t{r[rec::kIdLength]} > length)
                return false;
            const bool self = r[rec::kIdLength] == 1 && r[rec::kIdentifier] <= 1;
            if (index < 2) {
                // "." then ".." at the start, ".." right after "."; neither
                // may lead anywhere else.
                if (!self || r[rec::kIdentifier] != index || (index == 1 && at != out.DotLength) ||
                    (!root && index == 0 && ContinuationAt(r)))
                    return false;
                if (index == 1) {
                    out.DotDotLength = static_cast<uint32_t>(length);
                    out.DotDotContinuation = static_cast<uint32_t>(ContinuationAt(r));
                }
                if (index == 0) {
                    if (Le32(r + rec::kExtent) != place.First || Le32(r + rec::kDataLength) != place.Bytes)
                        return false;
                    out.DotLength = static_cast<uint32_t>(length);
                    out.Dot = r;
                }
            } else {
                if (self)
                    return false;
                OldRecord record;
                record.Bytes = r;
                record.Extent = Le32(r + rec::kExtent);
                record.Length = Le32(r + rec::kDataLength);
                record.Flags = r[rec::kFlags];
                record.ExtAttr = r[rec::kExtAttrLength];
                record.Name = RecordName(d, r, joliet);
                out.Records.push_back(std::move(record));
            }
            at += length;
        }
    }
    return index >= 2;
}

// For each child of the folder, the index of its record in the directory,
// or -1.  A folder never written since it was read lists its children in
// its directory's order, so that is tried first.
std::vector<int32_t> Match(const OrvelISONodeTree* folder, const OldDirectory& dir)
{
    const std::vector<OrvelISONodeObject*>& children = folder->Children;
    std::vector<int32_t> of(children.size(), -1);
    bool inOrder = dir.Records.size() == children.size();
    for (size_t i = 0; inOrder && i < children.size(); ++i) inOrder = children[i]->Name == dir.Records[i].Name;
    if (inOrder) {
        std::iota(of.begin(), of.end(), 0);
        return of;
    }
    std::unordered_map<std::string_view, size_t> byName;
    byName.reserve(children.size());
    for (size_t i = 0; i < children.size(); ++i) byName.emplace(children[i]->Name, i);
    for (size_t r = 0; r < dir.Records.size(); ++r) {
        auto it = byName.find(dir.Records[r].Name);
        if (it != byName.end() && of[it->second] < 0)
            of[it->second] = static_cast<int32_t>(r);
    }
    return of;
}

bool SameDate(const OldRecord& record, const OrvelISONodeObject* node)
{
    return std::memcmp(record.Bytes + rec::kDate, node->Date.data(), node->Date.size()) == 0;
}

// Whether the two records (ISO 9660 and Joliet) say of the child what the
// writer would say now.  A folder's own directories are compared apart.
bool SameRecords(const OrvelISONodeObject* child, const OldRecord& r, const OldRecord& j)
{
    if (r.Flags != j.Flags || static_cast<int32_t>(r.Flags) != child->Attributes ||
        (r.Flags & ~(rec::kFlagHidden | rec::kFlagDirectory)) != 0 ||
        ((r.Flags & rec::kFlagDirectory) != 0) != child->IsFolder())
        return false;
    if ((child->Flags & (kNodeOutsideImage | kNodeCallbackData | kNodeDamaged)) || child->XAMode || child->TrackFile)
        return false;
    if (!SameDate(r, child) || !SameDate(j, child))
        return false;
    if (child->IsFolder())
        return dynamic_cast<const OrvelISONodeTree*>(child) != nullptr;
    const NodeExtras& extras = child->Extras();
    // The modified mark says nothing the comparison does not: a rename sets
    // it for good, and the name is compared.
    if (!extras.MoreExtents.empty() || extras.UDFEntry || extras.HFSRecord || extras.HFSPlusRecord)
        return false;
    if (r.Length != child->Size || j.Length != child->Size)
        return false;
    const uint8_t extAttr = child->Size ? child->ExtAttrLength() : 0;
    if (r.ExtAttr != extAttr || j.ExtAttr != extAttr)
        return false;
    // Data the document holds, where both records say.
    return child->Size == 0 || (child->Extent && r.Extent == child->StartSector && j.Extent == child->StartSector);
}

struct HeldDirectories {
    OrvelISONodeTree* Folder;
    Place Iso, Joliet;
};

class Planner {
public:
    Planner(OrvelISOControl* d, bool joliet, KeptDirectories& kept) : d_(d), joliet_(joliet), kept_(kept)
    {
    }

    // True when the folder and everything below it are as its directories
    // say; self then describes its subtree, and held lists its directories.
    // Otherwise the child folders that are so are kept.
    bool Visit(OrvelISONodeTree* folder, const Place& iso, const Place& jol, bool root, KeptFolder& self,
               std::vector<HeldDirectories>& held);

private:
    struct Candidate {
        OrvelISONodeTree* Folder = nullptr;
        KeptFolder Kept;
        std::vector<HeldDirectories> Held;
        size_t IsoAt = 0, JolietAt = 0;
        std::vector<uint8_t> IsoId, JolietId;
    };
    void Keep(Candidate& candidate);
    // Notes a directory's sectors; false when they meet one noted before.
    bool Take(const Place& place)
    {
        const uint64_t end = uint64_t{place.First} + std::max<uint32_t>(place.Sectors(), 1);
        auto next = taken_.lower_bound(place.First);
        if (next != taken_.end() && next->first < end)
            return false;
        if (next != taken_.begin() && std::prev(next)->second > place.First)
            return false;
        taken_.emplace(place.First, end);
        return true;
    }

    OrvelISOControl* d_;
    bool joliet_;
    KeptDirectories& kept_;
    std::map<uint32_t, uint64_t> taken_;  // first sector -> end
};

bool Planner::Visit(OrvelISONodeTree* folder, const Place& iso, const Place& jol, bool root, KeptFolder& self,
                    std::vector<HeldDirectories>& held)
{
    // A directory listed twice, or lying over another (a hostile image), is
    // written anew, to new sectors.
    if (!Take(iso) || (joliet_ && !Take(jol)))
        return false;
    OldDirectory isoDir, jolDir;
    if (!ReadDirectory(d_, iso, false, root, isoDir) || (joliet_ && !ReadDirectory(d_, jol, true, root, jolDir)))
        return false;
    const std::vector<int32_t> isoOf = Match(folder, isoDir);
    const std::vector<int32_t> jolOf = joliet_ ? Match(folder, jolDir) : isoOf;
    const size_t count = folder->Children.size();
    bool same = !root && isoDir.Records.size() == count && (!joliet_ || jolDir.Records.size() == count) &&
                std::memcmp(isoDir.Dot + rec::kDate, folder->Date.data(), folder->Date.size()) == 0 &&
                (!joliet_ || std::memcmp(jolDir.Dot + rec::kDate, folder->Date.data(), folder->Date.size()) == 0);
    uint64_t sectors = iso.Sectors() + (joliet_ ? jol.Sectors() : 0);
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < count; ++i) {
        OrvelISONodeObject* child = folder->Children[i];
        if (isoOf[i] < 0 || jolOf[i] < 0) {
            same = false;
            continue;
        }
        const OldRecord& r = isoDir.Records[static_cast<size_t>(isoOf[i])];
        const OldRecord& j = joliet_ ? jolDir.Records[static_cast<size_t>(jolOf[i])] : r;
        if (!SameRecords(child, r, j)) {
            same = false;
            continue;
        }
        if (!child->IsFolder()) {
            sectors += (child->Size + kSector - 1) / kSector;
            continue;
        }
        Candidate c;
        c.Folder = static_cast<OrvelISONodeTree*>(child);
        c.Kept.IsoFirst = r.Extent;
        c.Kept.IsoBytes = r.Length;
        c.Kept.JolietFirst = j.Extent;
        c.Kept.JolietBytes = j.Length;
        c.IsoAt = static_cast<size_t>(isoOf[i]);
        c.JolietAt = static_cast<size_t>(jolOf[i]);
        c.IsoId.assign(r.Bytes + rec::kIdentifier, r.Bytes + rec::kIdentifier + r.Bytes[rec::kIdLength]);
        c.JolietId.assign(j.Bytes + rec::kIdentifier, j.Bytes + rec::kIdentifier + j.Bytes[rec::kIdLength]);
        if (!Visit(c.Folder, {r.Extent, r.Length}, {j.Extent, j.Length}, false, c.Kept, c.Held)) {
            same = false;
            continue;
        }
        sectors += c.Kept.Sectors;
        candidates.push_back(std::move(c));
    }
    if (!same) {
        for (Candidate& c : candidates) Keep(c);
        return false;
    }
    self.IsoDotLength = isoDir.DotLength;
    self.JolietDotLength = joliet_ ? jolDir.DotLength : 0;
    self.IsoDotDotLength = isoDir.DotDotLength;
    self.IsoDotDotContinuation = isoDir.DotDotContinuation;
    self.JolietDotDotLength = joliet_ ? jolDir.DotDotLength : 0;
    self.Sectors = sectors;
    held.push_back({folder, iso, jol});
    // The path tables list a parent's directories in its directory's order,
    // each followed (in the walk's order) by what lies below it.
    auto below = [&](auto at, auto id, auto first, auto list, std::vector<KeptPathEntry>& out) {
        std::sort(candidates.begin(), candidates.end(),
                  [&](const Candidate& a, const Candidate& b) { return a.*at < b.*at; });
        for (const Candidate& c : candidates) {
            out.push_back({1, c.Kept.*first, c.*id});
            for (const KeptPathEntry& entry : c.Kept.*list)
                out.push_back({entry.Depth + 1, entry.Sector, entry.Identifier});
        }
    };
    below(&Candidate::IsoAt, &Candidate::IsoId, &KeptFolder::IsoFirst, &KeptFolder::IsoBelow, self.IsoBelow);
    if (joliet_)
        below(&Candidate::JolietAt, &Candidate::JolietId, &KeptFolder::JolietFirst, &KeptFolder::JolietBelow,
              self.JolietBelow);
    for (Candidate& c : candidates) held.insert(held.end(), c.Held.begin(), c.Held.end());
    return true;
}

void Planner::Keep(Candidate& candidate)
{
    for (const HeldDirectories& dirs : candidate.Held)
        kept_.Holds.push_back({dirs.Folder,
                               {dirs.Iso.First, dirs.Iso.Sectors(), joliet_ ? dirs.Joliet.First : 0,
                                joliet_ ? dirs.Joliet.Sectors() : 0}});
    kept_.Add(candidate.Folder, std::move(candidate.Kept));
}

bool TooDeep(const OrvelISONodeTree* root)
{
    std::vector<std::pair<const OrvelISONodeTree*, uint32_t>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [folder, depth] = pending.back();
        pending.pop_back();
        for (const OrvelISONodeObject* child : folder->Children) {
            if (!child->IsFolder())
                continue;
            const auto* sub = dynamic_cast<const OrvelISONodeTree*>(child);
            if (!sub || depth + 1 > kDeepestFolder)
                return true;
            pending.emplace_back(sub, depth + 1);
        }
    }
    return false;
}

// The root directories the image on disk names now: the first primary
// descriptor's, and the first Joliet descriptor's (none when it has none).
bool OldRoots(OrvelISOControl* d, Place& iso, Place& joliet, bool& hasJoliet)
{
    std::vector<uint8_t> descriptor(kSector);
    bool primary = false;
    hasJoliet = false;
    for (uint32_t at = kFirstDescriptor; at < kFirstDescriptor + kMostDescriptors; ++at) {
        if (d->ReadSectors(at, 1, descriptor.data()) != 0 || std::memcmp(descriptor.data() + 1, "CD001", 5) != 0)
            return false;
        const uint8_t type = descriptor[0];
        if (type == vd::kTypeTerminator)
            return primary;
        const uint8_t* root = descriptor.data() + vd::kRootRecord;
        const Place place{Le32(root + rec::kExtent), Le32(root + rec::kDataLength)};
        if (type == 1 && !primary) {
            primary = true;
            iso = place;
        } else if (type == 2 && !hasJoliet && IsJolietDescriptor(descriptor.data())) {
            hasJoliet = true;
            joliet = place;
        }
    }
    return false;
}

// Only a plain Rock Ridge tree, written with the options it was read or
// last written with, keeps folders; anything that changes every directory
// or lays out more than ISO 9660 and Joliet writes them all.
bool MayKeep(const OrvelISOControl* d, bool oldUseKnown)
{
    return oldUseKnown && d->SectorSize == kSector && d->ISO9660Enabled && !d->UDFEnabled && !d->HFSEnabled &&
           !d->HFSPlusEnabled && !d->XboxEnabled && !d->PspEnabled && !d->LastSessionStart && !d->HasBootImage() &&
           !d->BootCatalogSector && d->RockRidgeEnabled && d->RockRidgeFound && d->ISOLevel == d->DiskNameLevel &&
           d->NameCase == d->DiskNameCase && d->RootFolder && !TooDeep(d->RootFolder);
}

}  // namespace

void PlanKeptFolders(OrvelISOControl* d, bool oldUseKnown, KeptDirectories& kept)
{
    if (!MayKeep(d, oldUseKnown))
        return;
    Place iso, joliet;
    bool hasJoliet = false;
    if (!OldRoots(d, iso, joliet, hasJoliet) || hasJoliet != (d->JolietInUse != 0))
        return;
    Planner planner(d, hasJoliet, kept);
    KeptFolder root;
    std::vector<HeldDirectories> held;
    planner.Visit(d->RootFolder, iso, joliet, true, root, held);
}

void HoldKeptDirectories(OrvelISOControl* d, const KeptDirectories& kept)
{
    for (const KeptDirectories::Hold& hold : kept.Holds) {
        OrvelISONodeTree* folder = hold.Folder;
        auto take = [d](uint32_t first, uint32_t sectors, uint32_t& heldFirst, uint32_t& heldSectors) {
            if (sectors == 0 || (heldFirst == first && heldSectors == sectors))
                return;
            _ISO_MEM_EXTENT* extent = nullptr;
            if (d->SectorMap.ReserveRange(&extent, first, sectors, false) == 0) {
                heldFirst = first;
                heldSectors = sectors;
            }
        };
        take(hold.Where.IsoFirst, hold.Where.IsoSectors, folder->HeldIsoDirectory, folder->HeldIsoSectors);
        take(hold.Where.JolietFirst, hold.Where.JolietSectors, folder->HeldJolietDirectory, folder->HeldJolietSectors);
    }
}

uint32_t KeptDirectoriesEnd(const KeptDirectories& kept)
{
    uint32_t end = 0;
    for (const KeptDirectories::Hold& hold : kept.Holds) {
        if (hold.Where.IsoSectors)
            end = std::max(end, hold.Where.IsoFirst + hold.Where.IsoSectors);
        if (hold.Where.JolietSectors)
            end = std::max(end, hold.Where.JolietFirst + hold.Where.JolietSectors);
    }
    return end;
}
