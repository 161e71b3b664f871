#include "generation/switched_off_volumes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "generation/gpt_layout.h"
#include "generation/iso_image_writer.h"
#include "generation/udf_save.h"
#include "imagetree/image_sink.h"
#include "imagetree/iso9660_layout.h"
#include "imagetree/iso_control.h"
#include "imagetree/output_control.h"
#include "imagetree/udf_layout.h"

using namespace orvel::iso9660;

namespace {

constexpr uint32_t kSystemAreaSectors = 16;
using orvel::gpt::kBlock;
// Recognition sequences and stray descriptors are looked for this far
// behind the old terminator.
constexpr uint32_t kRecognitionScan = 16;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

class Eraser {
public:
    Eraser(OrvelISOControl* document, OrvelOuputControl* output)
        : d_(document), output_(output),
          imageSectors_(static_cast<uint32_t>(std::min<uint64_t>(document->SourceFile->StreamLength() / kSectorSize,
                                                                 document->SectorMap.Ceiling())))
    {
    }

    // A sector of the old image that nothing of the document holds; the
    // image ends where data of someone else behind its volume begins.
    bool Unheld(uint32_t sector) const
    {
        return sector >= kSystemAreaSectors && sector < imageSectors_ && !d_->SectorMap.FindUsedExtent(sector);
    }
    bool Read(uint32_t sector, uint8_t* out) const { return d_->ReadSectors(sector, 1, out) == 0; }
    bool ReadBytes(uint64_t offset, uint8_t* out, size_t length) const
    {
        return d_->ReadSourceBytes(offset, length, out);
    }
    int Zero(uint64_t offset, size_t length)
    {
        std::vector<uint8_t> zeros(length, 0);
        return output_->Sink->PutBytes(offset, zeros.data(), length);
    }
    int Put(uint64_t offset, const uint8_t* data, size_t length)
    {
        return output_->Sink->PutBytes(offset, data, length);
    }
    int ZeroSector(uint32_t sector) { return Zero(uint64_t{sector} * kSectorSize, kSectorSize); }
    uint32_t ImageSectors() const { return imageSectors_; }

private:
    OrvelISOControl* d_;
    OrvelOuputControl* output_;
    uint32_t imageSectors_;
};

// A UDF descriptor tag that is what it says: its checksum holds and it
// names its own sector.
bool IsUDFTag(const uint8_t* sector, uint32_t at, uint16_t lowest, uint16_t highest)
{
    const uint16_t id = static_cast<uint16_t>(sector[0] | sector[1] << 8);
    if (id < lowest || id > highest)
        return false;
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum = static_cast<uint8_t>(sum + sector[i]);
    return sum == sector[4] && Le32(sector + 12) == at;
}

bool IsRecognitionSector(const uint8_t* sector)
{
    for (const char* id : {"BEA01", "NSR02", "NSR03", "TEA01", "BOOT2"})
        if (sector[0] == 0 && std::memcmp(sector + 1, id, 5) == 0)
            return true;
    return false;
}

// The anchors at 256, 512 and near the old end, the descriptor sequences
// they point at, and the recognition sequence behind the old terminator.
int EraseUDF(OrvelISOControl* d, Eraser& eraser)
{
    std::array<uint8_t, kSectorSize> sector{};
    std::vector<uint32_t> anchors = {256, 512};
    const uint32_t end = eraser.ImageSectors();
    for (uint32_t n = 1; n <= orvel::udf::kAnchorScanSectors && n <= end; ++n) anchors.push_back(end - n);
    std::vector<uint32_t> erase;
    for (uint32_t at : anchors) {
        if (!eraser.Unheld(at) || !eraser.Read(at, sector.data()) ||
            !IsUDFTag(sector.data(), at, orvel::udf::kTagAnchor, orvel::udf::kTagAnchor))
            continue;
        erase.push_back(at);
        for (size_t field : {orvel::udf::kAnchorMainLocation, orvel::udf::kAnchorReserveLocation}) {
            const uint32_t first = Le32(sector.data() + field);
            const uint32_t length = Le32(sector.data() + field - 4) / kSectorSize;
            for (uint32_t i = 0; i < std::min<uint32_t>(length, 64); ++i) erase.push_back(first + i);
        }
    }
    const uint32_t scanFrom = d->TerminatorSector ? d->TerminatorSector + 1 : kFirstDescriptorSector;
    for (uint32_t at = scanFrom; at < scanFrom + kRecognitionScan; ++at)
        if (eraser.Unheld(at) && eraser.Read(at, sector.data()) && IsRecognitionSector(sector.data()))
            erase.push_back(at);
    std::sort(erase.begin(), erase.end());
    erase.erase(std::unique(erase.begin(), erase.end()), erase.end());
    for (uint32_t at : erase) {
        if (!eraser.Unheld(at) || !eraser.Read(at, sector.data()))
            continue;
        if (IsRecognitionSector(sector.data()) || IsUDFTag(sector.data(), at, 1, 9)) {
            if (int status = eraser.ZeroSector(at))
                return status;
        }
    }
    return 0;
}

// One HFS or HFS+ volume header at byte offset, and its alternate at the
// volume's end, when they still carry the signature.
int EraseAppleHeader(Eraser& eraser, uint64_t volume, bool plus)
{
    std::array<uint8_t, kBlock> header{};
    if (!eraser.ReadBytes(volume + 1024, header.data(), header.size()))
        return 0;
    const uint16_t signature = Be16(header.data());
    uint64_t alternate = 0;
    if (plus && (signature == 0x482B || signature == 0x4858)) {
        alternate = volume + uint64_t{Be32(header.data() + 44)} * Be32(header.data() + 40) - 1024;
    } else if (!plus && signature == 0x4244) {
        const uint64_t blocks = uint64_t{Be16(header.data() + 18)} * (Be32(header.data() + 20) / kBlock);
        alternate = volume + (uint64_t{Be16(header.data() + 28)} + blocks) * kBlock;
    } else {
        return 0;
    }
    if (int status = eraser.Zero(volume + 1024, kBlock))
        return status;
    const uint32_t at = static_cast<uint32_t>(std::min<uint64_t>(alternate / kSectorSize, UINT32_MAX));
    if (alternate > volume + 1024 && eraser.Unheld(at) && eraser.ReadBytes(alternate, header.data(), header.size()) &&
        Be16(header.data()) == signature)
        return eraser.Zero(alternate, kBlock);
    return 0;
}

// The 512-byte blocks [first, end) of the system area that a GPT holds: its
// header at block 1 and its entry array, where the header puts it.
struct GptBlocks {
    uint64_t ArrayFirst = 0, ArrayEnd = 0;
    bool Present = false;
    bool Holds(uint64_t block) const { return Present && (block == 1 || (block >= ArrayFirst && block < ArrayEnd)); }
};

GptBlocks ReadGptBlocks(Eraser& eraser)
{
    std::vector<uint8_t> area(size_t{kSystemAreaSectors} * kSectorSize);
    GptBlocks gpt;
    if (!eraser.ReadBytes(0, area.data(), area.size()) || !orvel::gpt::HasGptSignature(&area[kBlock]))
        return gpt;
    gpt.Present = true;
    // A header that fails its checks keeps its own block; where its array
    // lies it cannot tell.
    if (const auto header = orvel::gpt::ReadPrimaryGpt(area.data(), area.size())) {
        gpt.ArrayFirst = header->ArrayBlock;
        gpt.ArrayEnd = header->ArrayBlock + header->ArrayBlocks();
    }
    return gpt;
}

// The Apple partition map in the system area: the driver descriptor block
// and the map's entries, one at the start of each block of the map's block
// size.  A hybrid's block 0 is also its MBR and the GPT lies beside the
// map: those stay as they are, so that the image still boots as a disk.
// Its boot code runs from byte 0, through the map's header that xorriso
// made executable, to byte 8: in place of the "ER" signature a jump to
// byte 8 takes the same path.
int ErasePartitionMap(Eraser& eraser)
{
    std::array<uint8_t, kBlock> block{};
    if (!eraser.ReadBytes(0, block.data(), block.size()) || Be16(block.data()) != 0x4552)
        return 0;
    const uint16_t size = Be16(block.data() + 2);
    const uint64_t mapBlock = size >= kBlock && size <= kSectorSize && (size & (size - 1)) == 0 ? size : kBlock;
    const bool mbr = orvel::gpt::HasMbrSignature(block.data());
    if (mbr) {
        const uint8_t jumpToByte8[2] = {0xEB, 0x06};
        if (int status = eraser.Put(0, jumpToByte8, sizeof jumpToByte8))
            return status;
    } else if (int status = eraser.Zero(0, kBlock)) {
        return status;
    }
    const GptBlocks gpt = ReadGptBlocks(eraser);
    const uint64_t areaBytes = uint64_t{kSystemAreaSectors} * kSectorSize;
    for (uint64_t at = mapBlock; at + kBlock <= areaBytes; at += mapBlock) {
        if (gpt.Holds(at / kBlock) || !eraser.ReadBytes(at, block.data(), block.size()) || Be16(block.data()) != 0x504D)
            break;
        if (int status = eraser.Zero(at, kBlock))
            return status;
    }
    return 0;
}

// The old descriptor area past what this save writes there: a Joliet
// descriptor or a terminator left behind would still be read.
int EraseOldDescriptors(OrvelISOControl* d, Eraser& eraser)
{
    if (!d->PrimaryVDSector || d->XboxEnabled)
        return 0;
    uint32_t written = 0;
    if (d->ISO9660Enabled)
        written = d->UDFEnabled ? UDFDescriptorSectors(d, true) : DescriptorSectorsNeeded(d, true);
    else if (d->UDFEnabled)
        written = UDFDescriptorSectors(d, true);
    for (uint32_t at = kFirstDescriptorSector + written; at <= d->TerminatorSector; ++at)
        if (int status = eraser.ZeroSector(at))
            return status;
    return 0;
}

}  // namespace

int EraseSwitchedOffVolumes(OrvelISOControl* d, OrvelOuputControl* output)
{
    if (!d->SourceFile)
        return 0;
    Eraser eraser(d, output);
    if (int status = EraseOldDescriptors(d, eraser))
        return status;
    if (!d->UDFEnabled && !d->XboxEnabled) {
        if (int status = EraseUDF(d, eraser))
            return status;
    }
    if (!d->HFSEnabled && !d->HFSPlusEnabled && (d->HFSFound || d->HFSPlusFound)) {
        if (d->HFSFound) {
            if (int status = EraseAppleHeader(eraser, uint64_t{d->SourceHFSVolumeStart} * kBlock, false))
                return status;
        }
        if (d->HFSPlusFound) {
            if (int status = EraseAppleHeader(eraser, uint64_t{d->SourceHFSPlusVolumeStart} * kBlock, true))
                return status;
        }
        if (int status = ErasePartitionMap(eraser))
            return status;
    }
    return 0;
}
