#include "imagetree/rock_ridge_area.h"

#include <cstring>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_mem_mgr.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/output_control.h"
#include "imagetree/rock_ridge.h"
#include "imagetree/rock_ridge_writer.h"

using namespace orvel::iso9660;

namespace {

using Entry = std::vector<uint8_t>;

void Header(uint8_t* out, char a, char b, size_t length)
{
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(b);
    out[2] = static_cast<uint8_t>(length);
    out[3] = 1;
}

template <typename Builder>
Entry Make(Builder build)
{
    Entry e(255);
    e.resize(build(e.data()));
    return e;
}

constexpr size_t kDefaultRecordLimit = dirrec::kMaxSize - susp::kCeSize;  // 227
constexpr size_t kContinuationRoom = kSectorSize - susp::kCeSize;

// The entries of the node's stored record that are carried over, with the
// "RR" flags they set.  RR, NM and CE are rebuilt; SP and ST are positional
// (the directory writer puts SP at the start of the root's area, and an ST
// in the middle would end the area), so they are not copied either.
int GatherStoredEntries(OrvelISONodeObject* node, std::vector<Entry>& entries, uint8_t& flags)
{
    size_t offset = 0, size = 0;
    if (!orvel::rockridge::SystemUseArea(node->SourceRecord.data(), offset, size) ||
        node->SourceRecord.size() < offset + size)
        return 0;
    OrvelISOControl* document = node->Control;
    auto reader = [document](uint32_t sector, uint8_t* out) { return document->ReadSectors(sector, 1, out); };
    struct Rule {
        const char* sig;
        uint8_t bit;
        bool firstOnly;
    };
    static constexpr Rule kRules[] = {{"PX", susp::kRrPx, true},  {"PN", susp::kRrPn, true}, {"SL", susp::kRrSl, false},
                                      {"CL", susp::kRrCl, true},  {"PL", susp::kRrPl, true}, {"RE", susp::kRrRe, false},
                                      {"TF", susp::kRrTf, false}};
    return orvel::rockridge::WalkSystemUseArea(
        node->SourceRecord.data() + offset, size, reader, [&](const uint8_t* e, size_t length) {
            for (const char* skip : {"RR", "NM", "CE", "SP", "ST"})
                if (susp::IsSignature(e, skip[0], skip[1]))
                    return orvel::rockridge::Step::Next;
            for (const Rule& rule : kRules) {
                if (!susp::IsSignature(e, rule.sig[0], rule.sig[1]))
                    continue;
                if (rule.firstOnly && (flags & rule.bit))
                    return orvel::rockridge::Step::Next;
                flags |= rule.bit;
                break;
            }
            entries.emplace_back(e, e + length);
            return orvel::rockridge::Step::Next;
        });
}

void PatchLength(uint8_t* ce, uint32_t length) { PutBoth32(ce + susp::kCeLength, length); }

// Writes the entries that did not fit in the record into continuation
// areas; firstArea receives where the first one starts.
class ContinuationWriter {
public:
    explicit ContinuationWriter(OrvelOuputControl* output) : output_(output) {}

    // Picks the sector the first entry goes to: the shared current one when
    // it can take the entry, else a new one.
    int Start(size_t firstEntry, uint32_t& block, uint32_t& offset)
    {
        if (output_->ContinuationSector == 0 || output_->ContinuationOffset + firstEntry > kContinuationRoom) {
            if (int status = NewSector())
                return status;
        }
        block = output_->ContinuationSector;
        offset = output_->ContinuationOffset;
        return 0;
    }

    int Put(const Entry& e)
    {
        if (output_->ContinuationOffset + e.size() > kContinuationRoom) {
            // This area ends with a CE naming a fresh sector.
            const uint64_t at = Position();
            if (int status = NewSector())
                return status;
            uint8_t ce[susp::kCeSize];
            WriteRockRidgeCeEntry(ce, output_->ContinuationSector, 0, 0);
            if (output_->WriteAt(ce, at, sizeof ce))
                return kImageCannotWrite;
            areaLength_ += sizeof ce;
            if (int status = Close())
                return status;
            pendingLengthAt_ = at + susp::kCeLength;
        }
        if (output_->WriteAt(e.data(), Position(), e.size()))
            return kImageCannotWrite;
        output_->ContinuationOffset += static_cast<uint32_t>(e.size());
        areaLength_ += static_cast<uint32_t>(e.size());
        return 0;
    }

    // The length of the area just finished goes into the CE that points at
    // it: in the record (returned) or in an earlier continuation sector.
    int Close()
    {
        if (pendingLengthAt_ == 0) {
            firstAreaLength_ = areaLength_;
        } else {
            uint8_t le[4], be[4];
            PutLe32(le, areaLength_);
            PutBe32(be, areaLength_);
            if (output_->WriteAt(le, pendingLengthAt_, 4) || output_->WriteAt(be, pendingLengthAt_ + 4, 4))
                return kImageCannotWrite;
        }
        areaLength_ = 0;
        return 0;
    }

    uint32_t FirstAreaLength() const { return firstAreaLength_; }

private:
    int NewSector()
    {
        _ISO_MEM_EXTENT* extent = nullptr;
        uint32_t sector = 0;
        if (int status = output_->Map()->Allocate(&extent, &sector, 1))
            return status;
        output_->ContinuationSector = sector;
        output_->ContinuationOffset = 0;
        return 0;
    }
    uint64_t Position() const
    {
        return uint64_t{output_->ContinuationSector} * kSectorSize + output_->ContinuationOffset;
    }

    OrvelOuputControl* output_;
    uint32_t areaLength_ = 0;
    uint32_t firstAreaLength_ = 0;
    uint64_t pendingLengthAt_ = 0;
};

}  // namespace

static_assert(orvel::rockridge::kSuspSpEntrySize == susp::kSpSize && orvel::rockridge::kSuspCeEntrySize == susp::kCeSize);

// The fixed entries come from the directory writers' builders, so both
// forms of the area carry the same bytes for them.
size_t WriteSuspSpEntry(uint8_t* out)
{
    orvel::rockridge::WriteSuspSpEntry(out);
    return susp::kSpSize;
}

size_t WriteRockRidgeRrEntry(uint8_t* out)
{
    orvel::rockridge::WriteRockRidgeRrEntry(out, 0);
    return susp::kRrSize;
}

size_t WriteRockRidgeNmEntry(uint8_t* out, const std::string& name)
{
    const std::string cut = CutUtf8Bytes(name, susp::kNmMaxName);
    Header(out, 'N', 'M', susp::kNmHeaderSize + cut.size());
    out[susp::kNmFlags] = 0;
    std::memcpy(out + susp::kNmHeaderSize, cut.data(), cut.size());
    return susp::kNmHeaderSize + cut.size();
}

size_t WriteRockRidgePxEntry(uint8_t* out, bool folder)
{
    orvel::rockridge::WriteRockRidgePxEntry(out, folder);
    return susp::kPxSize;
}

size_t WriteRockRidgeTfEntry(uint8_t* out, const uint8_t* date6)
{
    orvel::rockridge::WriteRockRidgeTfEntry(out, date6);
    return susp::kTfSize;
}

size_t WriteRockRidgeCeEntry(uint8_t* out, uint32_t block, uint32_t offset, uint32_t length)
{
    orvel::rockridge::WriteRockRidgeCeEntry(out, block, offset, length);
    return susp::kCeSize;
}

int BuildRockRidgeArea(OrvelISONodeObject* node, OrvelOuputControl* output, size_t fixedLength, uint8_t* out,
                       size_t& outLength, bool withName, size_t recordLimit)
{
    outLength = 0;
    const size_t limit = recordLimit ? recordLimit : kDefaultRecordLimit;
    OrvelISOControl* document = node->Control;
    std::vector<Entry> entries = {Make(WriteRockRidgeRrEntry)};
    uint8_t flags = 0;
    if (withName) {
        entries.push_back(Make([&](uint8_t* p) { return WriteRockRidgeNmEntry(p, node->Name); }));
        flags |= susp::kRrNm;
    }
    int status = 0;
    if (!node->SourceRecord.empty()) {
        status = GatherStoredEntries(node, entries, flags);
        if (!output->WriteAllData && WritesIntoOpenedImage(output)) {
            // A save in place writes the continuation data anew.
            for (_ISO_MEM_EXTENT* area : node->SuspExtents) document->SectorMap.Release(area);
            node->SuspExtents.clear();
        }
    }
    if (!(flags & susp::kRrPx)) {
        entries.push_back(Make([&](uint8_t* p) { return WriteRockRidgePxEntry(p, node->IsFolder()); }));
        flags |= susp::kRrPx;
    }
    if (!(flags & susp::kRrTf)) {
        entries.push_back(Make([&](uint8_t* p) { return WriteRockRidgeTfEntry(p, node->Date.data()); }));
        flags |= susp::kRrTf;
    }
    entries[0][4] = flags;

    size_t total = 0;
    for (const Entry& e : entries) total += e.size();
    if (fixedLength + total <= dirrec::kMaxSize) {
        for (const Entry& e : entries) {
            std::memcpy(out + outLength, e.data(), e.size());
            outLength += e.size();
        }
        return status;
    }
    // A record whose fixed part leaves no room for a CE keeps no Rock Ridge
    // area at all rather than growing past 255 bytes.
    if (fixedLength + susp::kCeSize > dirrec::kMaxSize)
        return status;
    size_t kept = 0;
    while (kept < entries.size() && fixedLength + outLength + entries[kept].size() <= limit) {
        std::memcpy(out + outLength, entries[kept].data(), entries[kept].size());
        outLength += entries[kept].size();
        ++kept;
    }
    if (kept == entries.size())
        return status;  // a limit above 255 given by the caller: all fit
    ContinuationWriter writer(output);
    uint32_t block = 0, offset = 0;
    if (int failed = writer.Start(entries[kept].size(), block, offset))
        return failed;
    uint8_t* ce = out + outLength;
    outLength += WriteRockRidgeCeEntry(ce, block, offset, 0);
    for (size_t i = kept; i < entries.size(); ++i) {
        if (int failed = writer.Put(entries[i]))
            return failed;
    }
    if (int failed = writer.Close())
        return failed;
    PatchLength(ce, writer.FirstAreaLength());
    return status;
}
