/*
 * Builds MMC commands for an optical drive, sends them and unpacks the replies into the caller's
 * records. A wrapper fills a CdcCommand on its stack, attaches a data area, calls WantSense before
 * Send where sense data matters, and takes its verdict from Send, ByStatus or BySense, depending
 * on the command. Replies parsed here land in zeroed local areas, so bytes the drive did not
 * deliver read as 0. The TOC readers share one helper that can ask twice, and the two capability
 * readers share the page search and its parser. Nothing is kept between calls.
 */
#include "drive_commands/mmc_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive_commands/cdc_command.h"

namespace {

constexpr uint32_t kUserBlock = 2048;
constexpr uint32_t kRawBlock = 2352;
constexpr uint32_t kMaxAllocation = 0xFFFF;  // a 16-bit allocation length

// Sends a READ TOC/PMA/ATIP into a buffer, growing it once when the reply's
// data length says the drive holds more than the first area took.
uint8_t ReadTocGrowing(_CDC_HANDLE1* drive, uint8_t byte1, uint8_t format, uint8_t number,
                       std::vector<uint8_t>* reply, CdcCommand* sent)
{
    // The command is rebuilt in each pass because both the area's address and its size can change
    // after the first. A disc with 99 tracks has 100 descriptors with the lead-out, so its reply
    // needs 4 + 100 * 8 = 804 bytes: a 200-byte area is too small, and the second pass asks for
    // 804.
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(reply->begin(), reply->end(), 0);
        CdcCommand command({0x43, byte1, format, 0, 0, 0, number}, 10, kCdcDataIn);
        CdcPut16(command.cdb() + 7, static_cast<uint32_t>(reply->size()));
        command.SetData(reply->data(), static_cast<uint32_t>(reply->size()));
        command.WantSense();
        command.Send(drive);
        *sent = command;
        if (!command.ByStatus() || command.SenseCameBack()) return 0;
        // The data length field does not count its own two bytes.
        uint32_t total = CdcGet16(reply->data()) + 2;
        // The second reply is accepted even if it claims more than the area, so callers must bound
        // their reads by the vector's size.
        if (total <= reply->size() || pass == 1) return 1;
        // The field can claim up to 65537 bytes in total, two more than an allocation length can
        // express.
        reply->assign(std::min(total, kMaxAllocation), 0);
    }
    return 1;
}

// Bytes of a TOC reply that really hold data: the header's length, cut to
// the area.
uint32_t TocBytes(const std::vector<uint8_t>& reply)
{
    return std::min<uint32_t>(CdcGet16(reply.data()) + 2, static_cast<uint32_t>(reply.size()));
}

constexpr uint32_t kModeArea = 256;   // the MODE SENSE reply area
constexpr uint32_t kPageHeadBytes = 16;  // a capabilities page holds at least its read speeds
constexpr uint32_t kMaxSpeedDescriptors = 55;

// The capabilities page as the drive returned it: a zeroed copy holding only
// the bytes inside the mode data length, the page length and the reply area,
// so a field the reply does not reach reads as 0 instead of past the reply.
struct CapabilitiesPage {
    uint8_t bytes[kModeArea] = {};
    uint32_t held = 0;
};

// Finds the page behind the 8-byte mode header and any block descriptors, whose length stands at
// bytes 6-7. With a mode data length of 34, no block descriptors and a page length of 26, returned
// is 36, the page starts at 8 and held becomes min(28, 28) = 28. On false the page must not be
// used, though held may already be set.
bool FindCapabilitiesPage(const uint8_t* reply, CapabilitiesPage* page)
{
    uint32_t returned = std::min<uint32_t>(CdcGet16(reply) + 2, kModeArea);
    uint32_t at = 8 + CdcGet16(reply + 6);
    // Both the page code and the page length byte must lie inside the reply before they are read.
    if (at + 2 > returned) return false;
    const uint8_t* p = reply + at;
    // The top two bits of the first byte are flags, not part of the page code.
    if ((p[0] & 0x3F) != 0x2A) return false;
    // The page length byte leaves out the two bytes before the page body, hence the 2.
    page->held = std::min<uint32_t>(returned - at, 2u + p[1]);
    if (page->held < kPageHeadBytes) return false;
    std::memcpy(page->bytes, p, page->held);
    return true;
}

// Reads up to byte 21, so p must point to the zero-padded copy, not to the raw reply. It sets only
// the fields below; callers clear the record first, which is what leaves the DVD fields and a
// non-writer's write speeds at 0.
void ParseCapabilities(const uint8_t* p, _CDC_CAPABILITIES* caps)
{
    caps->readCdR = p[2] & 1;
    caps->readCdRw = p[2] >> 1 & 1;
    caps->readMethod2 = p[2] >> 2 & 1;
    caps->writeCdR = p[3] & 1;
    caps->writeCdRw = p[3] >> 1 & 1;
    caps->testWrite = p[3] >> 2 & 1;
    caps->maxReadSpeed = static_cast<uint16_t>(CdcGet16(p + 8));
    caps->bufferSize = static_cast<uint16_t>(CdcGet16(p + 12));
    caps->currentReadSpeed = static_cast<uint16_t>(CdcGet16(p + 14));
    if (caps->writeCdR || caps->writeCdRw) {
        caps->maxWriteSpeed = static_cast<uint16_t>(CdcGet16(p + 18));
        caps->currentWriteSpeed = static_cast<uint16_t>(CdcGet16(p + 20));
    }
    caps->lockSupported = p[6] & 1;
    caps->locked = p[6] >> 1 & 1;
}

// The reply area must hold kModeArea bytes. No sense data is requested, so the result is that of
// Send alone.
uint8_t ModeSensePage2A(_CDC_HANDLE1* drive, uint8_t* reply)
{
    CdcCommand command({0x5A, 0, 0x2A}, 10, kCdcDataIn);
    CdcPut16(command.cdb() + 7, kModeArea);
    command.SetData(reply, kModeArea);
    return command.Send(drive);
}

}  // namespace

// The return value says whether the question was answered, and *ready holds the answer. Sense key
// 2, not ready, is a valid answer and returns 1 with *ready at 0. With another key, such as 6 for
// a unit attention, the result is 0 and *ready keeps its old value.
uint8_t CDC_TestUnitReady(_CDC_HANDLE1* drive, uint8_t* ready)
{
    if (!CDC_LayerReady()) return 0;
    CdcCommand command({0x00}, 6, kCdcDataOut);
    command.WantSense();
    if (!command.Send(drive)) return 0;
    if (command.ByStatus() && !command.SenseCameBack()) {
        *ready = 1;
        return 1;
    }
    if (command.Sense().key == 2) {
        *ready = 0;
        return 1;
    }
    return 0;
}

uint8_t CDC_RezeroUnit(_CDC_HANDLE1* drive)
{
    CdcCommand command({0x01}, 6, kCdcDataIn);
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_StartStopUnit(_CDC_HANDLE1* drive, int eject)
{
    // 0x02 is the load/eject bit with the start bit clear, which opens the tray; 0x03 sets both,
    // which loads the disc and spins it up. Any eject value other than 1 therefore loads, and none
    // merely stops the disc.
    CdcCommand command({0x1B, 0, 0, 0, static_cast<uint8_t>(eject == 1 ? 0x02 : 0x03)}, 6, kCdcDataOut);
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

// The data must start with the mode parameter header, since nothing is put in front of it. The
// length in the CDB and the length transferred get the same cut, so they agree.
uint8_t CDC_ModeSelect10(_CDC_HANDLE1* drive, int pageFormat, int savePages, const void* data, uint32_t length)
{
    uint8_t byte1 = static_cast<uint8_t>((pageFormat == 1 ? 0x10 : 0) | (savePages == 1 ? 0x01 : 0));
    CdcCommand command({0x55, byte1}, 10, kCdcDataOut);
    CdcPut16(command.cdb() + 7, std::min(length, kMaxAllocation));
    command.SetData(const_cast<void*>(data), std::min(length, kMaxAllocation));
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_SetCDSpeed(_CDC_HANDLE1* drive, uint16_t readSpeed, uint16_t writeSpeed)
{
    CdcCommand command({0xBB}, 12, kCdcDataIn);
    CdcPut16(command.cdb() + 2, readSpeed);
    CdcPut16(command.cdb() + 4, writeSpeed);
    return command.Send(drive);
}

// The record is cleared and filled only after a usable reply, so a failure leaves the caller's old
// contents in place. The session and track numbers are the low bytes of their values in the reply.
uint8_t CDC_ReadDiscInformation(_CDC_HANDLE1* drive, _CDC_DISC_INFO* info)
{
    if (!CDC_LayerReady()) return 0;
    uint8_t r[255] = {};
    CdcCommand command({0x51, 0, 0, 0, 0, 0, 0, 0, 255}, 10, kCdcDataIn);
    command.SetData(r, sizeof r);
    // The area starts as zeros, so a length of 0 also catches a command that succeeded without
    // delivering data.
    if (!command.Send(drive) || CdcGet16(r) == 0) return 0;
    std::memset(info, 0, sizeof *info);
    info->discStatus = r[2] & 0x03;
    info->lastSessionState = r[2] >> 2 & 0x03;
    info->erasable = r[2] >> 4 & 0x01;
    info->firstTrack = r[3];
    info->sessions = r[4];
    info->firstTrackLastSession = r[5];
    info->lastTrackLastSession = r[6];
    info->discType = r[8];
    info->discId = CdcGet32(r + 12);
    // Byte 0 of the address stays 0 from the memset; only minute, second and frame are taken.
    info->lastSessionLeadIn[1] = r[17];
    info->lastSessionLeadIn[2] = r[18];
    info->lastSessionLeadIn[3] = r[19];
    std::memcpy(info->lastLeadOut, r + 20, 4);
    info->backgroundFormat = r[7] & 0x03;
    return 1;
}

uint8_t CDC_SynchronizeCache(_CDC_HANDLE1* drive)
{
    // The immediate bit is left 0, so the drive answers when the writing is finished, not when it
    // begins.
    CdcCommand command({0x35}, 10, kCdcDataIn);
    // The last written data reaches the medium here; a failure shows only
    // in the sense data.
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_ReadCapabilities(_CDC_HANDLE1* drive, _CDC_CAPABILITIES* caps)
{
    if (!CDC_LayerReady()) return 0;
    uint8_t reply[kModeArea] = {};
    uint8_t result = ModeSensePage2A(drive, reply);
    if (!result) return 0;
    // From here a failure leaves the record zeroed, while a failed command above leaves it
    // untouched.
    std::memset(caps, 0, sizeof *caps);
    CapabilitiesPage page;
    if (!FindCapabilitiesPage(reply, &page)) return 0;
    ParseCapabilities(page.bytes, caps);
    return result;
}

uint8_t CDC_GetWriteSpeeds(_CDC_HANDLE1* drive, _CDC_CAPABILITIES* caps, _Array<_CDC_WRITE_SPEED_DESC>& speeds)
{
    // Cleared before the command is sent, so a failure cannot leave speeds from an earlier drive
    // or disc.
    speeds.Clear();
    uint8_t reply[kModeArea] = {};
    uint8_t result = ModeSensePage2A(drive, reply);
    if (!result) return 0;
    std::memset(caps, 0, sizeof *caps);
    CapabilitiesPage page;
    if (!FindCapabilitiesPage(reply, &page)) return 0;
    const uint8_t* p = page.bytes;
    ParseCapabilities(p, caps);
    caps->readDvdRom = p[2] >> 3 & 1;
    caps->readDvdR = p[2] >> 4 & 1;
    caps->readDvdRam = p[2] >> 5 & 1;
    caps->writeDvdR = p[3] >> 4 & 1;
    caps->writeDvdRam = p[3] >> 5 & 1;
    // The count (bytes 30-31) and the descriptors after it count only where
    // the page returned reaches them.
    uint32_t held = page.held >= 32 ? (page.held - 32) / 4 : 0;
    // With 40 bytes held there is room for (40 - 32) / 4 = 2 descriptors, so a claimed count of 5
    // becomes 2. On a page shorter than 32 bytes, held is 0 and the list stays empty.
    uint32_t count = std::min({CdcGet16(p + 30), kMaxSpeedDescriptors, held});
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = p + 32 + 4 * size_t{i};
        speeds.Add(_CDC_WRITE_SPEED_DESC{0, d[1], static_cast<uint16_t>(CdcGet16(d + 2))});
    }
    return result;
}

// *lastBlock is an address, not a count: the medium has one block more. Both outputs are written
// only on success.
uint8_t CDC_ReadCapacity(_CDC_HANDLE1* drive, uint32_t* lastBlock, uint32_t* blockLength)
{
    if (!CDC_LayerReady()) return 0;
    uint8_t r[200] = {};
    CdcCommand command({0x25}, 10, kCdcDataIn);
    command.SetData(r, sizeof r);
    command.WantSense();
    command.Send(drive);
    if (!command.ByStatus() || command.SenseCameBack()) return 0;
    *lastBlock = CdcGet32(r);
    *blockLength = CdcGet32(r + 4);
    return 1;
}

// *firstTrack is both input and output: the track to start from, then the first track the drive
// reports. The first request brings block addresses and the second the same tracks as M:S:F. If
// only the second fails, the result is 0 although toc and both track numbers are already filled.
uint8_t CDC_ReadToc(_CDC_HANDLE1* drive, int8_t* firstTrack, int8_t* lastTrack, _Array<_CDC_TOC_DESC>& toc)
{
    if (!CDC_LayerReady()) return 0;
    std::vector<uint8_t> reply(200, 0);
    CdcCommand sent({0}, 10, kCdcDataIn);
    if (!ReadTocGrowing(drive, 0, 0, static_cast<uint8_t>(*firstTrack), &reply, &sent)) return 0;
    toc.Clear();
    *firstTrack = static_cast<int8_t>(reply[2]);
    *lastTrack = static_cast<int8_t>(reply[3]);
    int count = *lastTrack - *firstTrack + 1;
    // Never more descriptors than the reply holds, the lead-out left out.
    int held = static_cast<int>((TocBytes(reply) - std::min<uint32_t>(4, TocBytes(reply))) / 8) - 1;
    // A 108-byte reply holds (108 - 4) / 8 = 13 descriptors, so 12 tracks without the lead-out. An
    // empty reply gives -1, which becomes 0 here.
    count = std::max(0, std::min(count, held));
    for (int i = 0; i < count; ++i) {
        const uint8_t* d = &reply[4 + 8 * size_t(i)];
        _CDC_TOC_DESC entry{};
        entry.adr = d[1] >> 4;
        entry.control = d[1] & 0x0F;
        entry.track = d[2];
        entry.start = CdcGet32(d + 4);
        toc.Add(entry);
    }
    // Starting from the size the first reply needed usually spares this request its second pass.
    std::vector<uint8_t> msf(reply.size(), 0);
    if (!ReadTocGrowing(drive, 0x02, 0, static_cast<uint8_t>(*firstTrack), &msf, &sent)) return 0;
    int msfHeld = static_cast<int>((TocBytes(msf) - std::min<uint32_t>(4, TocBytes(msf))) / 8);
    // Entries are matched by position, which relies on both replies listing the tracks in the same
    // order. Those the second reply does not reach keep an M:S:F of 0.
    for (int i = 0; i < count && i < msfHeld; ++i) {
        const uint8_t* d = &msf[4 + 8 * size_t(i)];
        toc[i].msf[1] = d[5];
        toc[i].msf[2] = d[6];
        toc[i].msf[3] = d[7];
    }
    return 1;
}

_bufferPtr<char> CDC_ReadFullToc(_CDC_HANDLE1* drive, uint8_t session)
{
    std::vector<uint8_t> reply(1024, 0);
    CdcCommand sent({0}, 10, kCdcDataIn);
    if (!ReadTocGrowing(drive, 0, 2, session, &reply, &sent)) return _bufferPtr<char>(0);
    // The buffer has the size of the area, at least 1024 bytes, padded with zeros; the data length
    // in its first two bytes tells how much is TOC.
    _bufferPtr<char> out(static_cast<int>(reply.size()));
    std::memcpy(out.GetData(), reply.data(), reply.size());
    return out;
}

_bufferPtr<char> CDC_ReadSessionInfo(_CDC_HANDLE1* drive, uint8_t session)
{
    _bufferPtr<char> out(32);
    // Format 1 answers with a 4-byte header and one 8-byte descriptor, which 32 bytes hold with
    // room to spare.
    CdcCommand command({0x43, 0, 1, 0, 0, 0, session, 0, 32}, 10, kCdcDataIn);
    command.SetData(out.GetData(), 32);
    command.WantSense();
    command.Send(drive);
    if (!command.ByStatus()) return _bufferPtr<char>(0);
    return out;
}

uint8_t CDC_Read10(_CDC_HANDLE1* drive, uint32_t lba, uint32_t count, void* buffer, uint32_t length)
{
    // The count is cut to the whole blocks that fit the buffer: 40 blocks into 65536 bytes reads
    // 32. Success then refers to the reduced count. The cut also keeps the multiplication below
    // from overflowing.
    count = std::min({count, length / kUserBlock, uint32_t{0xFFFF}});
    if (count == 0) return 1;
    CdcCommand command({0x28}, 10, kCdcDataIn);
    CdcPut32(command.cdb() + 2, lba);
    CdcPut16(command.cdb() + 7, count);
    command.SetData(buffer, count * kUserBlock);
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

uint8_t CDC_ReadHeader(_CDC_HANDLE1* drive, uint32_t lba, uint8_t* dataMode)
{
    uint8_t r[1024] = {};
    // The 10-byte command, sent as 12 bytes as the drives accepted it.
    CdcCommand command({0x44}, 12, kCdcDataIn);
    CdcPut32(command.cdb() + 2, lba);
    CdcPut16(command.cdb() + 7, sizeof r);
    command.SetData(r, sizeof r);
    command.WantSense();
    command.Send(drive);
    if (!command.BySense()) return 0;
    *dataMode = r[0];
    return 1;
}

uint8_t CDC_ReadCD(_CDC_HANDLE1* drive, uint32_t lba, uint32_t count, void* buffer, uint32_t length)
{
    // The same cut as in CDC_Read10, with raw sectors and a 24-bit count field.
    count = std::min({count, length / kRawBlock, uint32_t{0xFFFFFF}});
    if (count == 0) return 1;
    CdcCommand command({0xBE}, 12, kCdcDataIn);
    CdcPut32(command.cdb() + 2, lba);
    CdcPut24(command.cdb() + 6, count);
    // Asks for sync, headers, user data and EDC/ECC, which together make up the 2352 bytes of
    // kRawBlock.
    command.cdb()[9] = 0xF8;
    command.SetData(buffer, count * kRawBlock);
    command.WantSense();
    command.Send(drive);
    return command.BySense();
}

// There are 75 frames in a second and 4500 in a minute: 10000 frames become 2:13:25. Byte 0 is
// left as it was.
void CDC_FramesToMsf(uint8_t* address, uint32_t frames)
{
    address[1] = static_cast<uint8_t>(frames / 4500);
    address[2] = static_cast<uint8_t>((frames / 75) % 60);
    address[3] = static_cast<uint8_t>(frames % 75);
}

// The address must be normalized, with seconds below 60 and frames below 75. Then one carry per
// field is enough, as the sums reach at most 148 frames and 119 seconds.
void CDC_AddFramesToMsf(uint8_t* address, uint32_t frames)
{
    address[3] = static_cast<uint8_t>(address[3] + frames % 75);
    address[2] = static_cast<uint8_t>(address[2] + (frames / 75) % 60);
    address[1] = static_cast<uint8_t>(address[1] + frames / 4500);
    // Frames carry before seconds, because that carry can bring the seconds to 60: 1:59:70 plus 10
    // frames gives frame 5, then second 0, then 2:00:05.
    if (address[3] > 74) {
        address[3] = static_cast<uint8_t>(address[3] - 75);
        ++address[2];
    }
    if (address[2] >= 60) {
        address[2] = static_cast<uint8_t>(address[2] - 60);
        ++address[1];
    }
}
