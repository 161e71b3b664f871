#include "imagetree/iso_directory_records.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "generation/image_sink.h"
#include "generation/path_table.h"
#include "generation/rock_ridge_writer.h"
#include "core/status_codes.h"
#include "imagetree/file_data_placement.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"

using namespace orvel::iso9660;
namespace rec = orvel::iso9660::dirrec;

namespace {

constexpr ImageError kEmptyName = kImageEmptyName;
constexpr ImageError kNoParentWalk = kImageNoParentWalk;
constexpr uint32_t kXAFieldSize = 14;
constexpr uint32_t kDotRecordSize = 34;
constexpr uint32_t kSpareBytes = 288;
using Identifiers = IsoFolderWalk::Identifiers;

bool HasXAField(const OrvelISONodeObject* node) { return node->XAMode != 0 || node->Control->PspEnabled; }

uint32_t PaddedIdentifier(size_t idLength) { return static_cast<uint32_t>(idLength + ((idLength & 1) ? 0 : 1)); }

void PutRecordHeader(uint8_t* r, uint32_t length, uint8_t extAttr, uint32_t location, uint32_t dataLength,
                     const OrvelISONodeObject* node, uint8_t flags, size_t idLength)
{
    std::memset(r, 0, rec::kIdentifier);
    r[rec::kLength] = static_cast<uint8_t>(length);
    r[rec::kExtAttrLength] = extAttr;
    PutBoth32(r + rec::kExtent, location);
    PutBoth32(r + rec::kDataLength, dataLength);
    std::memcpy(r + rec::kDate, node->Date.data(), 6);
    r[rec::kFlags] = flags;
    PutBoth16(r + rec::kVolumeSequence, 1);
    r[rec::kIdLength] = static_cast<uint8_t>(idLength);
}

void PutXAField(uint8_t* p, const OrvelISONodeObject* node, bool folder, uint8_t fileNumber,
                const OrvelOuputControl* output)
{
    uint16_t attributes = 0x0555;
    if (node->XAMode == 1 || (node->XAMode == 0 && node->Control->PspEnabled))
        attributes |= 0x0800;
    else if (node->XAMode != 0)
        attributes |= 0x1000;
    const bool form2 = (attributes & 0x1000) != 0;
    if (folder && (!form2 || !output->Sink || output->Sink->MarksForm2FoldersAsDirectories()))
        attributes |= 0x8000;
    std::memset(p, 0, kXAFieldSize);
    PutBe16(p + 4, attributes);
    p[6] = 'X';
    p[7] = 'A';
    p[8] = folder ? 0 : fileNumber;
}

// --- identifiers ------------------------------------------------------------

std::string FoldKey(const std::vector<uint8_t>& bytes, bool ucs2)
{
    std::string key(bytes.begin(), bytes.end());
    for (size_t i = ucs2 ? 1 : 0; i < key.size(); i += ucs2 ? 2 : 1) {
        if (key[i] >= 'a' && key[i] <= 'z' && (!ucs2 || key[i - 1] == 0))
            key[i] = static_cast<char>(key[i] - 'a' + 'A');
    }
    return key;
}

// Keeps sibling identifiers apart after cutting.  The "~n" counter of each
// stem remembers where it stopped, so thousands of names sharing one long
// prefix are handled in linear time.
class UniqueNames {
public:
    explicit UniqueNames(bool ucs2) : ucs2_(ucs2) {}
    bool Take(const std::vector<uint8_t>& id) { return taken_.insert(FoldKey(id, ucs2_)).second; }
    // Tails "~n" onto stem (cut by cutStem to leave room) until unique.
    template <typename Cut>
    std::vector<uint8_t> Mangle(const std::vector<uint8_t>& stem, const std::vector<uint8_t>& version, Cut cutStem)
    {
        uint32_t& next = counters_[FoldKey(stem, ucs2_)];
        for (;;) {
            const std::string digits = "~" + std::to_string(++next);
            std::vector<uint8_t> tail;
            for (char c : digits) {
                if (ucs2_)
                    tail.push_back(0);
                tail.push_back(static_cast<uint8_t>(c));
            }
            std::vector<uint8_t> candidate = cutStem(stem, tail.size() + version.size());
            candidate.insert(candidate.end(), tail.begin(), tail.end());
            candidate.insert(candidate.end(), version.begin(), version.end());
            if (Take(candidate))
                return candidate;
        }
    }

private:
    bool ucs2_;
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, uint32_t> counters_;
};

size_t LongestIsoIdentifier(const OrvelISONodeObject* node, bool rockRidge)
{
    size_t longest = node->Control->ISOLevel == 0 ? 12 : node->Control->ISOLevel == 1 ? 32 : 207;
    if (node->IsFile() && node->XAMode != 0)
        longest += 2;
    // The record with its pad byte, CD-XA field and (with Rock Ridge) at
    // least a "CE" entry must stay within 255 bytes.
    const size_t recordRoom = (rockRidge ? kRockRidgeRecordLimit : rec::kMaxSize) - rec::kIdentifier - 1 -
                              (HasXAField(node) ? kXAFieldSize : 0);
    return std::min(longest, recordRoom);
}

std::vector<uint8_t> CutIso(const std::vector<uint8_t>& id, size_t maxBytes)
{
    std::string text(id.begin(), id.end());
    text = CutUtf8Bytes(text, maxBytes);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> CutJoliet(const std::vector<uint8_t>& units, size_t maxBytes)
{
    return std::vector<uint8_t>(units.begin(), units.begin() + orvel::text::Utf16BECut(units, maxBytes));
}

}  // namespace

void MakeChildIdentifiers(OrvelISONodeTree* folder, bool rockRidge,
                          std::unordered_map<const OrvelISONodeObject*, Identifiers>& out)
{
    UniqueNames isoNames(false), jolietNames(true);
    out.reserve(folder->Children.size());
    for (const OrvelISONodeObject* child : folder->Children) {
        Identifiers& ids = out[child];
        const std::string name = child->GetISOName();
        const size_t longest = LongestIsoIdentifier(child, rockRidge);
        ids.Iso = CutIso(std::vector<uint8_t>(name.begin(), name.end()), longest);
        if (ids.Iso.empty() || !isoNames.Take(ids.Iso)) {
            std::vector<uint8_t> version;
            std::vector<uint8_t> stem = ids.Iso;
            if (child->IsFile() && child->XAMode != 0 && stem.size() >= 2 && stem[stem.size() - 2] == ';') {
                version.assign(stem.end() - 2, stem.end());
                stem.resize(stem.size() - 2);
            }
            ids.Iso = isoNames.Mangle(stem, version, [longest](const std::vector<uint8_t>& s, size_t room) {
                return CutIso(s, longest > room ? longest - room : 0);
            });
        }
        constexpr size_t jolietBytes = 2 * kJolietNameUnits;
        ids.Joliet = CutJoliet(orvel::text::Utf8ToUtf16BE(child->Name), jolietBytes);
        if (ids.Joliet.empty() || !jolietNames.Take(ids.Joliet)) {
            ids.Joliet = jolietNames.Mangle(ids.Joliet, {}, [](const std::vector<uint8_t>& s, size_t room) {
                return CutJoliet(s, jolietBytes - room);
            });
        }
    }
}

namespace {

// One directory being filled: its buffer and the next record's place.
struct DirectoryBuffer {
    std::vector<uint8_t> Bytes;
    uint32_t Position = 0;
    uint32_t Sectors = 1;
    explicit DirectoryBuffer(uint32_t start) : Bytes(kSectorSize + kSpareBytes, 0), Position(start) {}
    // Moves past the record just written at Position; a record that would
    // reach the end of the directory's last sector starts a new sector.
    uint32_t Advance()
    {
        const uint32_t length = Bytes[Position];
        if (Position + length < Sectors * kSectorSize) {
            Position += length;
            return Position - length;
        }
        const uint32_t start = Sectors * kSectorSize;
        ++Sectors;
        Bytes.resize(size_t{Sectors} * kSectorSize + kSpareBytes, 0);
        std::memmove(Bytes.data() + start, Bytes.data() + Position, length);
        std::memset(Bytes.data() + Position, 0, start - Position);
        Position = start + length;
        return start;
    }
    uint32_t DataLength() const { return Sectors * kSectorSize; }
};

struct TrackNote {
    OrvelISONodeObject* Node;
    uint32_t IsoOffset;
    uint32_t JolietOffset;
};

// Extents a folder allocated; given back when the folder fails after them.
struct HeldExtents {
    OrvelOuputControl* Output;
    std::vector<_ISO_MEM_EXTENT*> Extents;
    bool Kept = false;
    ~HeldExtents()
    {
        if (!Kept)
            for (_ISO_MEM_EXTENT* extent : Extents) Output->Sink->Release(extent);
    }
};

_RAW_PATH_ISO* AddPathRecord(_Array<_Array<_RAW_PATH_ISO*>>& levels, uint32_t depth, uint16_t parent,
                             const std::vector<uint8_t>& identifier, uint32_t& index)
{
    while (levels.GetCount() <= static_cast<int>(depth)) levels.Add(_Array<_RAW_PATH_ISO*>(512));
    auto* record = new _RAW_PATH_ISO;
    record->Parent = parent;
    record->Identifier = identifier;
    index = static_cast<uint32_t>(levels[static_cast<int>(depth)].GetCount());
    levels[static_cast<int>(depth)].Add(record);
    return record;
}

size_t CountDirectories(const _Array<_Array<_RAW_PATH_ISO*>>& levels)
{
    size_t count = 0;
    for (int i = 0; i < levels.GetCount(); ++i) count += static_cast<size_t>(levels[i].GetCount());
    return count;
}

}  // namespace

int OrvelISONodeTree::WriteDirectoryRecords(OrvelOuputControl* output, uint8_t* isoRecord, uint8_t* jolietRecord)
{
    auto* parentWalk = static_cast<IsoFolderWalk*>(output->TopNode());
    if (Parent && !parentWalk)
        return kNoParentWalk;
    if (Parent && Name.empty())
        return kEmptyName;
    const bool root = Parent == nullptr;
    const bool joliet = jolietRecord != nullptr;
    const bool rockRidge = Control->RockRidgeEnabled != 0;
    const bool xa = HasXAField(this);
    static const Identifiers kRootIds{{0}, {0}};
    const Identifiers& ids = root ? kRootIds : parentWalk->Children[this];

    IsoFolderWalk walk;
    walk.Depth = root ? 0 : parentWalk->Depth + 1;
    walk.HasXAField = xa;
    ISODirSize = std::max<uint32_t>(ISODirSize, 68);
    if (joliet)
        JolietDirSize = std::max<uint32_t>(JolietDirSize, 68);

    // Rock Ridge areas: the stored entries are gathered once for both.
    const uint32_t dotFixed = kDotRecordSize + (xa ? kXAFieldSize : 0);
    const uint32_t spSize = root && rockRidge ? orvel::rockridge::kSuspSpEntrySize : 0;
    const uint32_t recordFixed = rec::kIdentifier + PaddedIdentifier(ids.Iso.size()) + (xa ? kXAFieldSize : 0);
    std::vector<uint8_t> dotArea, recordArea;
    if (rockRidge) {
        RockRidgeEntries kept;
        if (int status = GatherRockRidgeEntries(this, output, kept))
            return status;
        RockRidgeAreaRequest dot;
        dot.FixedLength = dotFixed + spSize;
        dot.WithExtension = root;
        if (int status = LayoutRockRidgeArea(this, kept, output, dot, dotArea))
            return status;
        if (!root) {
            RockRidgeAreaRequest named;
            named.FixedLength = recordFixed;
            named.WithName = true;
            if (int status = LayoutRockRidgeArea(this, kept, output, named, recordArea))
                return status;
        }
    }
    walk.DotSystemUseSize = static_cast<uint32_t>(spSize + dotArea.size() + 1) & ~1u;
    const uint32_t dotLength = dotFixed + walk.DotSystemUseSize;
    const uint32_t dotDotLength =
        root ? dotLength
             : kDotRecordSize + (parentWalk->HasXAField ? kXAFieldSize : 0) + parentWalk->DotSystemUseSize;

    DirectoryBuffer iso(dotLength + dotDotLength), jol(2 * kDotRecordSize);

    // Path-table records, numbered as the walk meets the directories.
    const uint16_t parentNumber = root ? 1 : static_cast<uint16_t>(parentWalk->PrimaryIndex);
    _RAW_PATH_ISO* isoPath = AddPathRecord(output->PrimaryDirectories, walk.Depth, parentNumber, ids.Iso, walk.PrimaryIndex);
    _RAW_PATH_ISO* jolietPath = nullptr;
    if (joliet)
        jolietPath = AddPathRecord(output->JolietDirectories, walk.Depth,
                                   root ? 1 : static_cast<uint16_t>(parentWalk->JolietIndex), ids.Joliet,
                                   walk.JolietIndex);
    if (CountDirectories(output->PrimaryDirectories) > kMaxPathTableDirectories)
        return kImageTooManyDirectories;

    MakeChildIdentifiers(this, rockRidge, walk.Children);
    std::sort(Children.begin(), Children.end(),
              Control->ISOLevel == 0 ? OrvelISONodeTree::CompareShortNames : OrvelISONodeTree::CompareNames);
    std::vector<TrackNote> tracks;
    output->PushNode(&walk);
    int status = 0;
    for (OrvelISONodeObject* child : Children) {
        status = child->WriteDirectoryRecords(output, iso.Bytes.data() + iso.Position,
                                              joliet ? jol.Bytes.data() + jol.Position : nullptr);
        if (status)
            break;
        const uint32_t isoAt = iso.Advance();
        const uint32_t jolietAt = joliet ? jol.Advance() : 0;
        if (child->TrackFile)
            tracks.push_back(TrackNote{child, isoAt, jolietAt});
    }
    output->PopNode();
    if (status)
        return status;
    output->ReportNode(this);

    const bool inPlace = output->Map() == &Control->SectorMap;
    if (inPlace && Extent) {
        if (Control->SectorMap.Release(Extent) == 0 && Control->SectorMap.FindUsedExtent(StartSector) == nullptr)
            Control->AddUsedSectors(-static_cast<int64_t>(SectorCount));
        Extent = nullptr;
        StartSector = SectorCount = 0;
        Size = 0;
    }

    HeldExtents held{output, {}};
    _ISO_MEM_EXTENT* isoExtent = nullptr;
    uint32_t isoFirst = 0;
    if ((status = output->Sink->Allocate(iso.Sectors, &isoExtent, &isoFirst)))
        return status;
    held.Extents.push_back(isoExtent);

    // ".": header, CD-XA field, "SP" for the root, the Rock Ridge area.
    uint8_t* dot = iso.Bytes.data();
    PutRecordHeader(dot, dotLength, 0, isoFirst, iso.DataLength(), this, rec::kFlagDirectory, 1);
    if (xa)
        PutXAField(dot + kDotRecordSize, this, true, 0, output);
    if (spSize)
        orvel::rockridge::WriteSuspSpEntry(dot + dotFixed);
    std::copy(dotArea.begin(), dotArea.end(), dot + dotFixed + spSize);
    if (root) {
        std::memcpy(dot + dotLength, dot, dotLength);
        dot[dotLength + rec::kIdentifier] = 1;
    } else {
        parentWalk->PrimaryParentOffsets.push_back(uint64_t{isoFirst} * kSectorSize + dotLength);
    }
    isoPath->Sector = isoFirst;

    _ISO_MEM_EXTENT* jolietExtent = nullptr;
    uint32_t jolietFirst = 0;
    if (joliet) {
        if ((status = output->Sink->Allocate(jol.Sectors, &jolietExtent, &jolietFirst)))
            return status;
        held.Extents.push_back(jolietExtent);
        uint8_t* jdot = jol.Bytes.data();
        std::memcpy(jdot, dot, kDotRecordSize);
        jdot[rec::kLength] = kDotRecordSize;
        PutBoth32(jdot + rec::kExtent, jolietFirst);
        PutBoth32(jdot + rec::kDataLength, jol.DataLength());
        if (root) {
            std::memcpy(jdot + kDotRecordSize, jdot, kDotRecordSize);
            jdot[kDotRecordSize + rec::kIdentifier] = 1;
        } else {
            parentWalk->JolietParentOffsets.push_back(uint64_t{jolietFirst} * kSectorSize + kDotRecordSize);
        }
        jolietPath->Sector = jolietFirst;
    }

    if ((status = output->Sink->PutBytes(uint64_t{isoFirst} * kSectorSize, iso.Bytes.data(), iso.DataLength())))
        return status;
    output->AdvanceProgress(iso.Sectors);
    if (joliet) {
        if ((status = output->Sink->PutBytes(uint64_t{jolietFirst} * kSectorSize, jol.Bytes.data(), jol.DataLength())))
            return status;
        output->AdvanceProgress(jol.Sectors);
    }
    for (const TrackNote& note : tracks)
        output->TrackFileRecords.push_back(_VIRTUAL_OBJECT_CONTROL{
            note.Node, uint64_t{isoFirst} * kSectorSize + note.IsoOffset,
            joliet ? uint64_t{jolietFirst} * kSectorSize + note.JolietOffset : 0});

    // The children's ".." records repeat this folder's "." record.
    std::vector<uint8_t> dotDot(dot, dot + dotLength);
    dotDot[rec::kIdentifier] = 1;
    for (uint64_t offset : walk.PrimaryParentOffsets)
        if ((status = output->Sink->PatchBytes(offset, dotDot.data(), dotDot.size())))
            return status;
    if (joliet) {
        std::vector<uint8_t> jolietDotDot(jol.Bytes.data(), jol.Bytes.data() + kDotRecordSize);
        jolietDotDot[rec::kIdentifier] = 1;
        for (uint64_t offset : walk.JolietParentOffsets)
            if ((status = output->Sink->PatchBytes(offset, jolietDotDot.data(), jolietDotDot.size())))
                return status;
    }

    if (inPlace) {
        Extent = joliet ? jolietExtent : isoExtent;
        StartSector = joliet ? jolietFirst : isoFirst;
        SectorCount = joliet ? jol.Sectors : iso.Sectors;
        Size = uint64_t{SectorCount} * kSectorSize;
    }

    // This folder's records in its parent's directories (the root's in the
    // volume descriptors).
    const uint8_t flags = rec::kFlagDirectory | ((Attributes & kNodeHidden) ? rec::kFlagHidden : 0);
    if (root) {
        PutRecordHeader(isoRecord, kDotRecordSize, 0, isoFirst, iso.DataLength(), this, flags, 1);
        isoRecord[rec::kIdentifier] = 0;
    } else {
        const uint32_t length = static_cast<uint32_t>(recordFixed + recordArea.size() + 1) & ~1u;
        PutRecordHeader(isoRecord, length, 0, isoFirst, iso.DataLength(), this, flags, ids.Iso.size());
        std::memset(isoRecord + rec::kIdentifier, 0, length - rec::kIdentifier);
        std::copy(ids.Iso.begin(), ids.Iso.end(), isoRecord + rec::kIdentifier);
        uint32_t at = rec::kIdentifier + PaddedIdentifier(ids.Iso.size());
        if (xa) {
            PutXAField(isoRecord + at, this, true, 0, output);
            at += kXAFieldSize;
        }
        std::copy(recordArea.begin(), recordArea.end(), isoRecord + at);
    }
    if (joliet) {
        const uint32_t length = rec::kIdentifier + PaddedIdentifier(ids.Joliet.size());
        PutRecordHeader(jolietRecord, length, 0, jolietFirst, jol.DataLength(), this, flags, ids.Joliet.size());
        std::memset(jolietRecord + rec::kIdentifier, 0, length - rec::kIdentifier);
        std::copy(ids.Joliet.begin(), ids.Joliet.end(), jolietRecord + rec::kIdentifier);
    }
    held.Kept = true;
    return 0;
}

int OrvelISONodeFile::WriteDirectoryRecords(OrvelOuputControl* output, uint8_t* isoRecord, uint8_t* jolietRecord)
{
    if (Name.empty())
        return kEmptyName;
    auto* parentWalk = static_cast<IsoFolderWalk*>(output->TopNode());
    if (!parentWalk)
        return kNoParentWalk;
    const Identifiers& ids = parentWalk->Children[this];
    FilePlacement placed;
    if (int status = PlaceFileData(this, output, placed))
        return status;

    const bool xa = HasXAField(this);
    const uint32_t fixed = rec::kIdentifier + PaddedIdentifier(ids.Iso.size()) + (xa ? kXAFieldSize : 0);
    std::vector<uint8_t> area;
    if (Control->RockRidgeEnabled) {
        RockRidgeEntries kept;
        int status = GatherRockRidgeEntries(this, output, kept);
        RockRidgeAreaRequest named;
        named.FixedLength = fixed;
        named.WithName = true;
        if (!status)
            status = LayoutRockRidgeArea(this, kept, output, named, area);
        if (status) {
            output->ReportError(this, status);
            return status;
        }
    }
    const uint32_t length = static_cast<uint32_t>(fixed + area.size() + 1) & ~1u;
    const uint8_t flags = (Attributes & kNodeHidden) ? rec::kFlagHidden : 0;
    PutRecordHeader(isoRecord, length, placed.ExtAttrLength, placed.Location, placed.Length, this, flags,
                    ids.Iso.size());
    std::memset(isoRecord + rec::kIdentifier, 0, length - rec::kIdentifier);
    std::copy(ids.Iso.begin(), ids.Iso.end(), isoRecord + rec::kIdentifier);
    uint32_t at = rec::kIdentifier + PaddedIdentifier(ids.Iso.size());
    if (xa) {
        PutXAField(isoRecord + at, this, false, XAFileNumber, output);
        at += kXAFieldSize;
    }
    std::copy(area.begin(), area.end(), isoRecord + at);

    if (jolietRecord) {
        const uint32_t jolietLength = rec::kIdentifier + PaddedIdentifier(ids.Joliet.size());
        std::memcpy(jolietRecord, isoRecord, rec::kIdentifier);
        jolietRecord[rec::kLength] = static_cast<uint8_t>(jolietLength);
        jolietRecord[rec::kIdLength] = static_cast<uint8_t>(ids.Joliet.size());
        std::memset(jolietRecord + rec::kIdentifier, 0, jolietLength - rec::kIdentifier);
        std::copy(ids.Joliet.begin(), ids.Joliet.end(), jolietRecord + rec::kIdentifier);
    }
    return 0;
}
