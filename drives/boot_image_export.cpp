// The reading job's El Torito boot image export: the boot record at block
// 17, the catalog it points to, and the image of the catalog's default entry.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "drives/cd_read_thread.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso9660_layout.h"

namespace et = orvel::iso9660::eltorito;

namespace {

constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kBootRecordBlock = 17;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Bytes of the boot image by media type; 0 for the hard-disk emulation and
// the types the standard does not define.
uint64_t BootImageBytes(uint8_t mediaType, uint16_t sectorCount)
{
    // Only the low four bits hold the media type; the upper ones are flags.
    switch (mediaType & 0x0F) {
    // The count is in 512-byte units, so 4 gives 2048 bytes; a zero count still yields one block.
    case 0: return sectorCount == 0 ? kUserSector : uint64_t{sectorCount} * 512;
    case 1: return 1228800;
    case 2: return 1474560;
    case 3: return 2949120;
    default: return 0;
    }
}

}  // namespace

// Follows the chain from boot record to catalog to image, and stops at the first failure with its
// code in settings_.ErrorCode. The output is opened only after every check has passed, so a
// rejected disc creates no file; a failure while copying leaves the blocks written so far.
void TCDReadThread::ExportBootImage()
{
    _CDC_HANDLE1* drive = settings_.Drive;
    uint8_t ready = 0;
    if (!CDC_TestUnitReady(drive, &ready) || ready != 1) {
        settings_.ErrorCode = kCdReadNoMedium;
        return;
    }
    _Array<_CDC_TOC_DESC> toc(186);
    int8_t first = 1, last = 0;
    if (!CDC_ReadToc(drive, &first, &last, toc) || toc.GetCount() == 0) {
        settings_.ErrorCode = kCdReadNoTrackInfo;
        return;
    }
    // Control bit 2 marks a data track; only the first TOC descriptor is tested.
    if ((toc[0].control & 4) == 0) {
        settings_.ErrorCode = kCdReadAudioTrack;
        return;
    }
    std::vector<uint8_t> sector(2352);
    if (!CDC_Read10(drive, kBootRecordBlock, 1, sector.data(), kUserSector)) {
        settings_.ErrorCode = kCdReadSectorFailed;
        return;
    }
    if (sector[0] != 0 || std::memcmp(&sector[1], "CD001", 5) != 0) {
        settings_.ErrorCode = kCdReadNoBootVolume;
        return;
    }
    // The identifier field is 32 bytes; compared as a zero-terminated text.
    char system[33] = {};
    // The extra 33rd byte stays zero, so the comparison ends even when the field is full.
    std::memcpy(system, &sector[et::kSystemId], et::kSystemIdSize);
    if (strcasecmp(system, et::kSystemName) != 0) {
        settings_.ErrorCode = kCdReadBadBootVolume;
        return;
    }
    const uint32_t catalog = Le32(&sector[et::kCatalogSector]);
    if (!CDC_Read10(drive, catalog, 1, sector.data(), kUserSector)) {
        settings_.ErrorCode = kCdReadSectorFailed;
        return;
    }
    // Byte 0 is the validation entry's header ID. The default entry starts at byte 32, where 88h
    // means bootable and 0 not bootable; both are exported.
    if (sector[0] != 1 || (sector[32] != 0x88 && sector[32] != 0)) {
        settings_.ErrorCode = kCdReadBadBootVolume;
        return;
    }
    // Size and load address are taken out here because the copy loop reuses this buffer.
    const uint16_t sectorCount = static_cast<uint16_t>(sector[38] | sector[39] << 8);
    const uint64_t bytes = BootImageBytes(sector[33], sectorCount);
    const uint32_t load = Le32(&sector[40]);
    if (bytes == 0) {
        settings_.ErrorCode = kCdReadBadBootVolume;
        return;
    }
    OrvelRAWFile* out = RawFileOpen(settings_.OutputPath.c_str(), "wb");
    if (!out) {
        settings_.ErrorCode = kCdReadCannotCreate;
        return;
    }
    // Rounded up to whole blocks, which are written in full: five 512-byte sectors are 2560 bytes,
    // giving 2 blocks and a 4096-byte file.
    const uint32_t blocks = static_cast<uint32_t>((bytes + kUserSector - 1) / kUserSector);
    SetRange(0, blocks);
    for (uint32_t i = 0; i < blocks; ++i) {
        if (!CDC_Read10(drive, load + i, 1, sector.data(), kUserSector)) {
            settings_.ErrorCode = kCdReadSectorFailed;
            break;
        }
        if (RawFileWrite(sector.data(), 1, kUserSector, out) != kUserSector) {
            settings_.ErrorCode = kCdReadWriteFailed;
            break;
        }
        SetPosition(i + 1);
    }
    // Both breaks in the loop also arrive here, so the file is closed after a failure too.
    RawFileClose(out);
}
