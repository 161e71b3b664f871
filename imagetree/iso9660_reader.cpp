#include "imagetree/iso9660_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/status_codes.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/rock_ridge.h"
#include "imagetree/rock_ridge_moves.h"
#include "imagetree/ucs2_text.h"
#include "platform/huge_pages.h"

using namespace orvel::iso9660;

namespace {

// What a loaded child takes of the heap beside its node: a long name and
// its place in the folder's list, rounded up.
constexpr size_t kHeapBytesPerChild = 48;

// The state of one tree load, shared by the nested folder loads of one
// thread: every directory extent already loaded (a record naming its own
// folder, an ancestor or a folder loaded elsewhere in the tree is not
// followed again, so loops and shared subtrees cannot blow up), the depth,
// and one read buffer per depth: a folder's directory stays in its buffer
// while its subfolders load into the deeper ones, and the siblings of a
// level reuse theirs instead of taking fresh memory for every directory.
struct TreeLoadState {
    std::unordered_set<uint32_t> loadedDirectories;
    int depth = 0;
    std::array<std::vector<uint8_t>, kMaxDirectoryDepth> buffers;
    std::array<uint32_t, kMaxDirectoryDepth> firstSectors{};  // where each buffer was read from
    MovedFolderReading moves;  // Rock Ridge folders moved out of their place
};
thread_local TreeLoadState* activeLoad = nullptr;

// Installs a fresh state for the outermost folder load and removes it again.
class TreeLoadScope {
public:
    TreeLoadScope()
    {
        if (!activeLoad)
            activeLoad = owned_ = new TreeLoadState;
    }
    ~TreeLoadScope()
    {
        if (owned_) {
            activeLoad = nullptr;
            delete owned_;
        }
    }
    TreeLoadScope(const TreeLoadScope&) = delete;
    TreeLoadScope& operator=(const TreeLoadScope&) = delete;
    TreeLoadState& State() { return *activeLoad; }
    // True for the outermost folder load, the one that loads the whole tree.
    bool Outermost() const { return owned_ != nullptr; }

private:
    TreeLoadState* owned_ = nullptr;
};

uint32_t SectorsOf(uint64_t bytes, uint32_t sectorSize)
{
    return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

// Rock Ridge: the record's continuation sectors stay reserved while the
// node keeps a copy of the record that points at them.  True when the node
// is to keep the whole record, stripped of its name entries, which are
// then in stripped.
bool KeepRockRidgeRecord(OrvelISONodeObject* node, const uint8_t* record,
                         std::array<uint8_t, dirrec::kMaxSize>& stripped)
{
    OrvelISOControl* document = node->Control;
    // Taken apart first: most records have no continuation area, and their
    // nodes get no extras for an empty list.
    std::vector<_ISO_MEM_EXTENT*> areas;
    const int status = document->ReserveContinuationAreas(record, areas);
    if (!areas.empty() || node->ExistingExtras())
        node->MakeExtras().SuspExtents = std::move(areas);
    if (status != 0)
        return false;
    size_t offset = 0, size = 0;
    if (!orvel::rockridge::SystemUseArea(record, offset, size))
        return false;
    // Stripped first, so the node's copy takes only the bytes it keeps.
    std::memcpy(stripped.data(), record, record[dirrec::kLength]);
    orvel::rockridge::StripNameEntries(stripped.data());
    return true;
}

// Where a record being loaded lies in the image: known when it lies in the
// folder being read (not the root's record from the volume descriptor).
bool PlaceInImage(const OrvelISOControl* document, const uint8_t* record, uint32_t& sector, uint16_t& offset)
{
    if (!activeLoad || activeLoad->depth == 0)
        return false;
    const int folder = activeLoad->depth - 1;
    const std::vector<uint8_t>& data = activeLoad->buffers[folder];
    if (record < data.data() || record >= data.data() + data.size())
        return false;
    const size_t at = static_cast<size_t>(record - data.data());
    sector = activeLoad->firstSectors[folder] + static_cast<uint32_t>(at / document->SectorSize);
    offset = static_cast<uint16_t>(at % document->SectorSize);
    return true;
}

void ReleaseHeld(OrvelISOControl* document, std::vector<_ISO_MEM_EXTENT*>& extents)
{
    for (_ISO_MEM_EXTENT* extent : extents) document->SectorMap.Release(extent);
    extents.clear();
}

std::string NodeName(OrvelISOControl* document, const uint8_t* record)
{
    std::string name;
    if (document->RockRidgeFound && document->ReadRockRidgeName(record, name) == 0)
        return name;
    bool ucs2 = document->JolietInUse == 1 && !document->RockRidgeFound;
    name = orvel::text::DecodeIdentifier(record + dirrec::kIdentifier, record[dirrec::kIdLength], ucs2);
    // A file identifier keeps its separator when the extension is empty
    // ("README.;1"): the file is "README".
    const size_t version = name.find(';');
    if (!ucs2 && !(record[dirrec::kFlags] & dirrec::kFlagDirectory) && version != std::string::npos && version > 1 &&
        name[version - 1] == '.')
        name.erase(version - 1, 1);
    return name;
}

// Primary names longer than the level the document writes raise it, so that
// a later save keeps the names the image already uses.
void RaiseISOLevel(OrvelISOControl* document, const std::string& name)
{
    if (document->JolietInUse != 0 || document->ISOLevel >= 2)
        return;
    if (name.size() >= 31)
        document->ISOLevel = 2;
    else if (name.size() > 12 && document->ISOLevel < 1)
        document->ISOLevel = 1;
}

// Holds the sectors of one extent of the record (extended attribute record
// included) and counts them.  Every sector is held, also where another
// node's extent overlaps, so no live data is ever left free.  An extent
// that runs past the end of the image is damage (a cut or hostile image):
// it is neither held nor counted, or a save would grow the image to cover
// it; the node is marked and its data cannot be read.
int HoldExtent(OrvelISOControl* document, uint32_t start, uint32_t sectors, _ISO_MEM_EXTENT** extent,
               OrvelISONodeObject* node)
{
    *extent = nullptr;
    if (!document->SourceHolds(start, sectors)) {
        node->Flags |= kNodeDamaged;
        return 0;
    }
    if (document->SectorMap.ReserveRange(extent, start, sectors, false) != 0)
        return kImageFailed;
    if (int status = document->AddUsedSectors(sectors)) {
        document->SectorMap.Release(*extent);
        *extent = nullptr;
        return status;
    }
    return 0;
}

}  // namespace

namespace orvel::iso9660 {

int LoadISORecordInto(OrvelISONodeObject* node, const uint8_t* record, const std::vector<DirectoryRecordView>* parts)
{
    OrvelISOControl* document = node->Control;
    size_t length = record[dirrec::kLength];
    if (length < dirrec::kMinSize || dirrec::kIdentifier + record[dirrec::kIdLength] > length)
        return kImageInvalidFileEntry;
    const uint32_t sectorSize = document->SectorSize;
    const uint8_t extAttr = record[dirrec::kExtAttrLength];
    const uint32_t dataLength = Le32(record + dirrec::kDataLength);
    const uint32_t sectorCount = SectorsOf(dataLength, sectorSize);

    std::string name = NodeName(document, record);
    std::array<uint8_t, dirrec::kMaxSize> stripped;
    const bool rockRidge = document->RockRidgeFound && KeepRockRidgeRecord(node, record, stripped);
    name.erase(std::find(name.begin(), name.end(), ';'), name.end());
    RaiseISOLevel(document, name);

    node->Flags = 0;
    node->StartSector = Le32(record + dirrec::kExtent);
    node->SectorCount = sectorCount;
    node->Extent = nullptr;
    if (NodeExtras* extras = node->ExistingExtras())
        extras->MoreExtents.clear();
    int64_t counted = 0;  // sectors added to the document's count so far
    int status = 0;
    if (dataLength == 0) {
        node->StartSector = 0;
        node->SectorCount = 0;
        status = document->AddUsedSectors(extAttr);
        counted = status ? 0 : extAttr;
    } else {
        status = HoldExtent(document, node->StartSector, extAttr + sectorCount, &node->Extent, node);
        counted = status || !node->Extent ? 0 : extAttr + sectorCount;
    }
    uint64_t size = dataLength;
    for (size_t i = 1; parts && status == 0 && i < parts->size(); ++i) {
        const DirectoryRecordView& part = (*parts)[i];
        NodeISOExtent more;
        more.StartSector = part.extent;
        more.ExtAttrLength = part.extAttrLength;
        more.SectorCount = SectorsOf(part.dataLength, sectorSize);
        more.Bytes = part.dataLength;
        if (part.dataLength == 0)
            continue;
        status = HoldExtent(document, part.extent, part.extAttrLength + more.SectorCount, &more.Extent, node);
        if (status == 0) {
            node->MakeExtras().MoreExtents.push_back(more);
            counted += more.Extent ? part.extAttrLength + more.SectorCount : 0;
            size += part.dataLength;
        }
    }
    if (status) {
        // Nothing of a record that fails stays held or counted.
        if (node->Extent)
            document->SectorMap.Release(node->Extent);
        document->AddUsedSectors(-counted);
        node->Extent = nullptr;
        if (NodeExtras* extras = node->ExistingExtras()) {
            for (const NodeISOExtent& more : extras->MoreExtents) document->SectorMap.Release(more.Extent);
            extras->MoreExtents.clear();
            ReleaseHeld(document, extras->SuspExtents);
        }
        // The record the node had stays, without Rock Ridge fields.
        if (node->HasSourceRecord()) {
            OrvelISONodeObject::RecordBuffer buffer;
            node->SetRecord(node->GetDirRecord(buffer));
        }
        return status;
    }

    node->Size = size;
    node->Name = std::move(name);
    std::memcpy(node->Date.data(), record + dirrec::kDate, node->Date.size());
    node->Attributes = record[dirrec::kFlags];
    // One copy: the whole record when its Rock Ridge fields are kept, else
    // only its part through the identifier.  A record read from a folder
    // is left there, with a note of where it lies; a file of several
    // extents keeps it (its first extent's length is read from it).
    uint32_t sector = 0;
    uint16_t offset = 0;
    if (rockRidge && node->Extras().MoreExtents.empty() && PlaceInImage(document, record, sector, offset))
        node->SetRecordInImage({stripped.data(), stripped[dirrec::kLength]}, sector, offset);
    else if (rockRidge)
        node->SetRecord({stripped.data(), stripped[dirrec::kLength]});
    else
        node->SetRecord({record, dirrec::KeptBytes(record, length)});
    if (NodeExtras* extras = node->ExistingExtras())
        extras->SourcePath.clear();
    return 0;
}

int ReadMultiExtentData(OrvelISONodeObject* node, void* buffer, uint64_t offset, uint32_t count)
{
    OrvelISOControl* document = node->Control;
    if (node->Size < offset || node->Size - offset < count)
        return kImageReadFailed;
    struct Piece {
        uint32_t firstSector;
        uint64_t bytes;
    };
    // A file of several extents keeps its record in memory.
    OrvelISONodeObject::RecordBuffer recordBuffer;
    const std::span<const uint8_t> kept = node->GetDirRecord(recordBuffer);
    const uint8_t extAttr = node->ExtAttrLength();
    const uint64_t firstBytes = kept.size() >= dirrec::kMinSize ? Le32(kept.data() + dirrec::kDataLength) : 0;
    std::vector<Piece> pieces = {{node->StartSector + extAttr, firstBytes}};
    for (const NodeISOExtent& more : node->Extras().MoreExtents)
        pieces.push_back({more.StartSector + more.ExtAttrLength, more.Bytes});
    auto* out = static_cast<uint8_t*>(buffer);
    std::vector<uint8_t> sectors;
    for (const Piece& piece : pieces) {
        if (count == 0)
            break;
        if (offset >= piece.bytes) {
            offset -= piece.bytes;
            continue;
        }
        // Whole sectors around the wanted bytes of this piece.
        const uint64_t take = std::min<uint64_t>(count, piece.bytes - offset);
        const uint64_t firstSector = offset / document->SectorSize;
        const uint64_t lastSector = (offset + take - 1) / document->SectorSize;
        for (uint64_t s = firstSector; s <= lastSector;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(lastSector - s + 1, 64));
            if (int status = document->ReadSectorsToBuffer(static_cast<uint32_t>(piece.firstSector + s), n, sectors))
                return status;
            const uint64_t from = std::max(offset, s * document->SectorSize);
            const uint64_t to = std::min(offset + take, (s + n) * document->SectorSize);
            std::memcpy(out, sectors.data() + (from - s * document->SectorSize), static_cast<size_t>(to - from));
            out += to - from;
            s += n;
        }
        count -= static_cast<uint32_t>(take);
        offset = 0;
    }
    return count == 0 ? 0 : kImageReadFailed;
}

}  // namespace orvel::iso9660

int OrvelISONodeObject::LoadISORecord(const uint8_t* record, int)
{
    return LoadISORecordInto(this, record, nullptr);
}

int OrvelISONodeTree::LoadISORecord(const uint8_t* record, int flag)
{
    if (int status = OrvelISONodeObject::LoadISORecord(record, flag))
        return status;
    DeleteChildren();
    // The directory is rebuilt whenever the image is written, so its old
    // sectors are free for reuse; they stay counted.
    if (Extent) {
        Control->SectorMap.Release(Extent);
        Extent = nullptr;
    }
    TreeLoadScope scope;
    TreeLoadState& state = scope.State();
    const uint32_t first = StartSector + ExtAttrLength();
    const uint64_t imageSectors = Control->SourceFile ? Control->SourceFile->Size / Control->SectorSize : 0;
    if (state.depth >= kMaxDirectoryDepth || Size > kMaxDirectoryBytes)
        return kImageInvalidDirectory;
    if (static_cast<uint64_t>(first) + SectorCount > imageSectors)
        return kImageReadFailed;  // checked before anything is allocated
    if (!state.loadedDirectories.insert(first).second)
        return kImageInvalidDirectory;  // its own folder, an ancestor, or loaded already

    // Every byte is read over: resizing does not clear what an earlier
    // directory left.
    std::vector<uint8_t>& data = state.buffers[state.depth];
    data.resize(size_t{SectorCount} * Control->SectorSize);
    if (int status = Control->ReadSectors(first, SectorCount, data.data()))
        return status;
    state.firstSectors[state.depth] = first;
    // A program that manages its heap's pages has the heap's latest growth
    // advised before this folder's children fill it, or the room they take
    // (their long names and places in the list) made resident at once.
    const size_t children = CountDirectoryRecords(data.data(), data.size());
    orvel::platform::AdviseHeapGrowth(children * kHeapBytesPerChild);
    ReserveChildren(children);
    ++state.depth;
    DirectoryWalkResult walk = WalkDirectory(data.data(), data.size(), [&](const DirectoryEntry& entry) {
        const MovedFolderReading::Mark mark = state.moves.Now();
        if (Control->RockRidgeFound && entry.parts.size() <= 1 &&
            state.moves.Take(this, entry.record, flag, state.loadedDirectories))
            return;
        const bool folder = entry.record.flags & dirrec::kFlagDirectory;
        OrvelISONodeObject* child = folder ? static_cast<OrvelISONodeObject*>(new OrvelISONodeTree(Control, this, nullptr))
                                           : new OrvelISONodeFile(Control, this, nullptr);
        int status = entry.parts.size() > 1 ? LoadISORecordInto(child, entry.record.bytes, &entry.parts)
                                            : child->LoadISORecord(entry.record.bytes, flag);
        if (status == 0 && AddChild(child) == 0)
            return;
        // A child that cannot be loaded goes missing; its siblings still load.
        if (!folder)
            child->ReleaseSectors();
        delete child;
        state.moves.Forget(mark);
    });
    --state.depth;
    if (walk.recordsCounted < 2) {
        DeleteChildren();
        return kImageInvalidDirectory;
    }
    if (scope.Outermost())
        state.moves.Finish(flag, state.loadedDirectories);
    return 0;
}
