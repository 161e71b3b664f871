#include "imagetree/rock_ridge_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/output_control.h"
#include "imagetree/rock_ridge.h"

using namespace orvel::iso9660;

namespace {

// "RR" flag bits.
constexpr uint8_t kRrPX = 0x01, kRrPN = 0x02, kRrSL = 0x04, kRrNM = 0x08, kRrTF = 0x80;
constexpr uint32_t kRrEntrySize = 5;
constexpr uint32_t kPxEntrySize = 36;
constexpr uint32_t kTfEntrySize = 26;
constexpr size_t kNmPieceMax = 250;

bool Is(const uint8_t* entry, const char* signature) { return entry[0] == signature[0] && entry[1] == signature[1]; }

// Which stored entries are kept and the "RR" bit each sets; "first" ones are
// kept only once.
struct KeptKind {
    const char* Signature;
    uint8_t Bit;
    bool FirstOnly;
};
constexpr KeptKind kKept[] = {
    {"PX", kRrPX, true}, {"PN", kRrPN, true}, {"SL", kRrSL, false}, {"TF", kRrTF, false},
};

// SUSP entries of the area itself are written anew, never copied: a copied
// "ER" would name the extension twice, a copied "SP" or "ST" would break the
// area for every reader.  Nor are the relocation entries ("CL", "PL", "RE"):
// they name sectors of the source image, which hold other things in the
// image written, and the directory writers relocate afresh where the tree
// written needs it.
bool IsWrittenAnew(const uint8_t* entry)
{
    return Is(entry, "RR") || Is(entry, "NM") || Is(entry, "CE") || Is(entry, "SP") || Is(entry, "ST") ||
           Is(entry, "ER") || Is(entry, "ES") || Is(entry, "PD") || Is(entry, "CL") || Is(entry, "PL") ||
           Is(entry, "RE");
}

// A kept "PX" whose file type is not the node's kind is left out and a
// fresh one made: a folder read from a relocation placeholder carries the
// placeholder's entries, and a reader takes the type from "PX".
bool PxFitsNode(const uint8_t* entry, size_t length, const OrvelISONodeObject* node)
{
    constexpr uint32_t kTypeMask = 0170000, kTypeFolder = 0040000;
    if (length < 12)
        return false;
    const bool folder = (Le32(entry + 4) & kTypeMask) == kTypeFolder;
    return folder == node->IsFolder();
}

}  // namespace

namespace orvel::rockridge {

void WriteSuspSpEntry(uint8_t* out)
{
    const uint8_t bytes[kSuspSpEntrySize] = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
    std::memcpy(out, bytes, sizeof bytes);
}

void WriteRockRidgeRrEntry(uint8_t* out, uint8_t flags)
{
    const uint8_t bytes[kRrEntrySize] = {'R', 'R', 5, 1, flags};
    std::memcpy(out, bytes, sizeof bytes);
}

void WriteRockRidgePxEntry(uint8_t* out, bool folder)
{
    std::memset(out, 0, kPxEntrySize);
    out[0] = 'P';
    out[1] = 'X';
    out[2] = kPxEntrySize;
    out[3] = 1;
    PutBoth32(out + 4, folder ? 16749 : 33133);  // r-x for all, directory or regular file
    PutBoth32(out + 12, 1);
}

void WriteRockRidgeTfEntry(uint8_t* out, const uint8_t* date6)
{
    std::memset(out, 0, kTfEntrySize);
    out[0] = 'T';
    out[1] = 'F';
    out[2] = kTfEntrySize;
    out[3] = 1;
    out[4] = 14;  // modification, access, attributes
    for (int i = 0; i < 3; ++i) std::memcpy(out + 5 + 7 * i, date6, 6);
}

void WriteRockRidgeCeEntry(uint8_t* out, uint32_t block, uint32_t offset, uint32_t length)
{
    std::memset(out, 0, kSuspCeEntrySize);
    out[0] = 'C';
    out[1] = 'E';
    out[2] = kSuspCeEntrySize;
    out[3] = 1;
    PutBoth32(out + 4, block);
    PutBoth32(out + 12, offset);
    PutBoth32(out + 20, length);
}

void AppendRockRidgeNmEntries(std::vector<uint8_t>& out, const std::string& name)
{
    std::string rest = name;
    do {
        const std::string piece = CutUtf8Bytes(rest, kNmPieceMax);
        rest.erase(0, piece.size());
        if (piece.empty())
            break;  // not a character boundary in reach: never loop
        out.push_back('N');
        out.push_back('M');
        out.push_back(static_cast<uint8_t>(5 + piece.size()));
        out.push_back(1);
        out.push_back(rest.empty() ? 0 : 1);  // CONTINUE
        out.insert(out.end(), piece.begin(), piece.end());
    } while (!rest.empty());
}

void AppendRockRidgeLinkEntry(std::vector<uint8_t>& out, const char* signature, uint32_t sector)
{
    const size_t at = out.size();
    out.resize(at + kSuspLinkEntrySize, 0);
    out[at] = static_cast<uint8_t>(signature[0]);
    out[at + 1] = static_cast<uint8_t>(signature[1]);
    out[at + 2] = kSuspLinkEntrySize;
    out[at + 3] = 1;
    PutBoth32(out.data() + at + 4, sector);
}

void AppendRockRidgeReEntry(std::vector<uint8_t>& out)
{
    out.insert(out.end(), {'R', 'E', 4, 1});
}

void AppendRockRidgeErEntry(std::vector<uint8_t>& out)
{
    static const char kId[] = "RRIP_1991A";
    static const char kDescription[] =
        "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
    static const char kSource[] =
        "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN PRIMARY VOLUME "
        "DESCRIPTOR FOR CONTACT INFORMATION.";
    const size_t id = sizeof kId - 1, description = sizeof kDescription - 1, source = sizeof kSource - 1;
    out.push_back('E');
    out.push_back('R');
    out.push_back(static_cast<uint8_t>(8 + id + description + source));
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(id));
    out.push_back(static_cast<uint8_t>(description));
    out.push_back(static_cast<uint8_t>(source));
    out.push_back(1);
    out.insert(out.end(), kId, kId + id);
    out.insert(out.end(), kDescription, kDescription + description);
    out.insert(out.end(), kSource, kSource + source);
}

}  // namespace orvel::rockridge

using namespace orvel::rockridge;

namespace {

int GatherFromSource(OrvelISONodeObject* node, RockRidgeEntries& out)
{
    std::array<uint8_t, 255> buffer;
    std::span<const uint8_t> record;
    if (int status = node->ReadSourceRecord(buffer, record))
        return status;
    size_t offset = 0, size = 0;
    if (record.empty() || record.size() < record[0] || !orvel::rockridge::SystemUseArea(record.data(), offset, size))
        return 0;
    OrvelISOControl* document = node->Control;
    auto read = [document](uint32_t sector, uint8_t* sectorOut) { return document->ReadSectors(sector, 1, sectorOut); };
    return orvel::rockridge::WalkSystemUseArea(
        record.data() + offset, size, read, [&out, node](const uint8_t* entry, size_t length) {
            if (IsWrittenAnew(entry) || (Is(entry, "PX") && !PxFitsNode(entry, length, node)))
                return orvel::rockridge::Step::Next;
            uint8_t bit = 0;
            for (const KeptKind& kind : kKept) {
                if (!Is(entry, kind.Signature))
                    continue;
                if (kind.FirstOnly && (out.Flags & kind.Bit))
                    return orvel::rockridge::Step::Next;
                bit = kind.Bit;
            }
            out.Flags |= bit;
            out.Bytes.insert(out.Bytes.end(), entry, entry + length);
            return orvel::rockridge::Step::Next;
        });
}

// In place, the old continuation sectors are written anew elsewhere, so
// they are given up once their entries are gathered and kept with the node.
// A save that fails holds them again.
void GiveUpContinuationSectors(OrvelISONodeObject* node, OrvelOuputControl* output, const RockRidgeEntries& gathered)
{
    std::vector<std::pair<uint32_t, uint32_t>> held;
    for (_ISO_MEM_EXTENT* extent : node->Extras().SuspExtents) {
        held.emplace_back(extent->FirstSector, extent->SectorCount);
        output->Map()->Release(extent);
    }
    node->MakeExtras().SuspExtents.clear();
    const bool wasGathered = !node->Extras().GatheredRockRidge.empty();
    if (!wasGathered) {
        std::vector<uint8_t>& kept = node->MakeExtras().GatheredRockRidge;
        kept.assign(1, gathered.Flags);
        kept.insert(kept.end(), gathered.Bytes.begin(), gathered.Bytes.end());
    }
    output->OnFailure([node, held, wasGathered, map = output->Map()]() {
        for (const auto& [first, count] : held) {
            _ISO_MEM_EXTENT* extent = nullptr;
            if (map->ReserveRange(&extent, first, count, false) == 0)
                node->MakeExtras().SuspExtents.push_back(extent);
        }
        if (!wasGathered)
            node->MakeExtras().GatheredRockRidge.clear();
    });
}

}  // namespace

int GatherRockRidgeEntries(OrvelISONodeObject* node, OrvelOuputControl* output, RockRidgeEntries& out)
{
    // Cleared, not replaced: a writer passes the same entries for every
    // record and keeps their room.
    out.Bytes.clear();
    out.Flags = 0;
    // Entries gathered by an earlier save in place: the sectors they came
    // from may hold anything now.
    if (const std::vector<uint8_t>& kept = node->Extras().GatheredRockRidge; !kept.empty()) {
        out.Flags = kept[0];
        out.Bytes.assign(kept.begin() + 1, kept.end());
    } else if (int status = GatherFromSource(node, out)) {
        return status;
    }
    if (!output->WriteAllData && WritesIntoOpenedImage(output) && !node->Extras().SuspExtents.empty())
        GiveUpContinuationSectors(node, output, out);
    return 0;
}

namespace {

// One continuation area being filled: where it goes and its bytes.
struct ContinuationArea {
    uint32_t Sector = 0;
    uint32_t Offset = 0;
    std::vector<uint8_t> Bytes;
    size_t PendingCe = SIZE_MAX;  // offset of the "CE" that ends it, filled when the next area closes
};

int NewContinuationSector(OrvelOuputControl* output, uint32_t& sector)
{
    _ISO_MEM_EXTENT* extent = nullptr;
    if (int status = output->Sink->Allocate(1, &extent, &sector))
        return status;
    output->TakenForWrite(extent);
    output->ContinuationSector = sector;
    output->ContinuationOffset = 0;
    return 0;
}

// The entries that did not fit the record go into continuation areas; the
// record's "CE" (at ceInArea of area) is filled in here.
int WriteContinuations(OrvelOuputControl* output, const std::vector<const uint8_t*>& entries, size_t first,
                       std::vector<uint8_t>& area, size_t ceInArea)
{
    constexpr uint32_t kRoom = kSectorSize - kSuspCeEntrySize;
    std::vector<ContinuationArea> areas;
    auto open = [&](uint32_t sector, uint32_t offset) {
        areas.push_back(ContinuationArea{sector, offset, {}, SIZE_MAX});
    };
    const uint32_t firstLength = entries[first][2];
    if (output->ContinuationSector != 0 && output->ContinuationOffset + firstLength <= kRoom) {
        open(output->ContinuationSector, output->ContinuationOffset);
    } else {
        uint32_t sector = 0;
        if (int status = NewContinuationSector(output, sector))
            return status;
        open(sector, 0);
    }
    for (size_t i = first; i < entries.size(); ++i) {
        const uint8_t length = entries[i][2];
        ContinuationArea* current = &areas.back();
        if (current->Offset + current->Bytes.size() + length > kRoom) {
            uint32_t sector = 0;
            if (int status = NewContinuationSector(output, sector))
                return status;
            current->PendingCe = current->Bytes.size();
            current->Bytes.resize(current->Bytes.size() + kSuspCeEntrySize);
            WriteRockRidgeCeEntry(current->Bytes.data() + current->PendingCe, sector, 0, 0);
            open(sector, 0);
            current = &areas.back();
        }
        current->Bytes.insert(current->Bytes.end(), entries[i], entries[i] + length);
    }
    WriteRockRidgeCeEntry(area.data() + ceInArea, areas.front().Sector, areas.front().Offset,
                          static_cast<uint32_t>(areas.front().Bytes.size()));
    for (size_t i = 0; i + 1 < areas.size(); ++i)
        PutBoth32(areas[i].Bytes.data() + areas[i].PendingCe + 20, static_cast<uint32_t>(areas[i + 1].Bytes.size()));
    for (const ContinuationArea& each : areas) {
        if (int status = output->Sink->PutBytes(uint64_t{each.Sector} * kSectorSize + each.Offset, each.Bytes.data(),
                                                each.Bytes.size()))
            return status;
    }
    output->ContinuationOffset = areas.back().Offset + static_cast<uint32_t>(areas.back().Bytes.size());
    return 0;
}

// An area too long for its record: the entries that fit, a "CE" entry, and
// the rest in continuation areas.
int SplitRockRidgeArea(OrvelOuputControl* output, const RockRidgeAreaRequest& request,
                       const std::vector<uint8_t>& all, std::vector<uint8_t>& area)
{
    std::vector<const uint8_t*> entries;
    for (size_t at = 0; at + 4 <= all.size(); at += all[at + 2]) entries.push_back(all.data() + at);
    const uint32_t limit = std::min<uint32_t>(request.Limit ? request.Limit : kRockRidgeRecordLimit,
                                              dirrec::kMaxEvenSize - kSuspCeEntrySize);
    size_t i = 0;
    while (i < entries.size() && request.FixedLength + area.size() + entries[i][2] <= limit) {
        area.insert(area.end(), entries[i], entries[i] + entries[i][2]);
        ++i;
    }
    const size_t ce = area.size();
    area.resize(ce + kSuspCeEntrySize);
    return WriteContinuations(output, entries, i, area, ce);
}

}  // namespace

int LayoutRockRidgeArea(OrvelISONodeObject* node, const RockRidgeEntries& kept, OrvelOuputControl* output,
                        const RockRidgeAreaRequest& request, std::vector<uint8_t>& area)
{
    uint8_t flags = kept.Flags | request.RelocationFlags;
    // Laid out in the caller's area, whose room is kept from record to
    // record, and moved aside only when it needs a continuation area.  The
    // relocation entries come first, so that they stay in the record itself
    // whatever goes into a continuation area.
    area.assign(kRrEntrySize, 0);
    area.insert(area.end(), request.Relocation.begin(), request.Relocation.end());
    if (request.WithName) {
        AppendRockRidgeNmEntries(area, node->Name);
        flags |= kRrNM;
    }
    area.insert(area.end(), kept.Bytes.begin(), kept.Bytes.end());
    if (!(flags & kRrPX)) {
        area.resize(area.size() + kPxEntrySize);
        WriteRockRidgePxEntry(area.data() + area.size() - kPxEntrySize, node->IsFolder());
        flags |= kRrPX;
    }
    if (!(flags & kRrTF)) {
        area.resize(area.size() + kTfEntrySize);
        WriteRockRidgeTfEntry(area.data() + area.size() - kTfEntrySize, node->Date.data());
        flags |= kRrTF;
    }
    if (request.WithExtension)
        AppendRockRidgeErEntry(area);
    WriteRockRidgeRrEntry(area.data(), flags);

    // The record is padded to an even length afterwards, so an area that
    // would bring it to 255 bytes is too long as well.
    if (request.FixedLength + area.size() <= dirrec::kMaxEvenSize)
        return 0;
    const std::vector<uint8_t> whole = std::move(area);
    area.clear();
    return SplitRockRidgeArea(output, request, whole, area);
}
