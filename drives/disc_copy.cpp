// The pieces of a disc copy that the reading job and the console's -i share:
// sector reads with a bounded retry, the gaps between sessions, the session
// to copy and the end of its volume, and the 2048-byte copy loop.
#include <algorithm>
#include <cstring>
#include <vector>

#include "drives/cd_read_thread.h"
#include "imagefiles/raw_file.h"

namespace {

// Builds a file of 2048-byte sectors whose positions follow the disc's block addresses. The
// descriptor block and its track come from LastSessionStart or a user's choice; VolumeEnd then
// turns that block into the end of the copy, and all three travel in an IsoCopy. CopyDiscToIso
// walks from block 0 to that end, reading data tracks through a SectorSource that holds the gaps
// found by SessionGaps and filling audio tracks with zeros. Unreadable sectors are counted and the
// copy goes on, while a failed write ends it.
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kRawSector = 2352;
// How often one sector of a failed run is asked for again on its own.  A
// scratched disc can keep a drive busy for seconds per attempt, so the
// retries stay few.
constexpr int kSectorAttempts = 2;
constexpr uint32_t kDescriptorArea = 16;

// Bytes 8 to 10 are minutes, seconds and frames, with 75 frames to a second and 4500 to a minute:
// 0, 2, 0 gives 150, the position of block 0.
uint32_t PFrames(const uint8_t* d)
{
    return uint32_t{d[8]} * 4500 + uint32_t{d[9]} * 75 + d[10];
}

bool IsPrimaryDescriptor(const uint8_t* sector)
{
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::vector<BlockGap> SessionGaps(_CDC_HANDLE1* drive)
{
    std::vector<BlockGap> gaps;
    _bufferPtr<char> reply = CDC_ReadFullToc(drive, 1);
    const int size = reply.GetSize();
    if (size < 4)
        return gaps;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(reply.GetData());
    // The descriptors the drive says it sent, never more than arrived.
    const uint32_t stated = CdcGet16(r) >= 2 ? (CdcGet16(r) - 2) / 11 : 0;
    const uint32_t count = std::min<uint32_t>(stated, static_cast<uint32_t>(size - 4) / 11);
    // Indexed by session number, 1 to 99, so slot 0 stays unused. A lead-out of 0 or a start of
    // UINT32_MAX means that no usable descriptor was seen.
    std::vector<uint32_t> leadOut(100, 0), firstStart(100, UINT32_MAX);
    int lastSession = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = r + 4 + 11 * i;
        const int session = d[0];
        if (session < 1 || session > 99 || (d[1] >> 4) != 1)
            continue;
        lastSession = std::max(lastSession, session);
        const uint32_t frames = PFrames(d);
        // Block 0 lies at frame 150, so a smaller value would wrap in the subtractions below.
        if (frames < 150)
            continue;
        if (d[3] == 0xA2)
            leadOut[session] = frames - 150;
        else if (d[3] >= 1 && d[3] <= 99)
            firstStart[session] = std::min(firstStart[session], frames - 150);
    }
    // With session 1's lead-out at 20:00:00 (block 89850) and session 2's first track at 22:32:00
    // (block 101250), the gap is [89850, 101250), 11400 blocks. A pair with either address missing
    // yields no gap.
    for (int s = 1; s < lastSession; ++s)
        if (leadOut[s] != 0 && firstStart[s + 1] != UINT32_MAX && firstStart[s + 1] > leadOut[s])
            gaps.push_back({leadOut[s], firstStart[s + 1]});
    return gaps;
}

SectorSource::SectorSource(_CDC_HANDLE1* drive, bool raw, std::vector<BlockGap> gaps)
    : drive_(drive), raw_(raw), gaps_(std::move(gaps))
{
}

bool SectorSource::InGap(uint32_t lba) const
{
    for (const BlockGap& gap : gaps_)
        if (lba >= gap.first && lba < gap.end)
            return true;
    return false;
}

bool SectorSource::ReadRun(uint32_t lba, uint32_t count, uint8_t* buffer)
{
    const uint32_t length = count * SectorSize();
    return raw_ ? CDC_ReadCD(drive_, lba, count, buffer, length) != 0
                : CDC_Read10(drive_, lba, count, buffer, length) != 0;
}

uint32_t SectorSource::Read(uint32_t lba, uint32_t count, uint8_t* buffer)
{
    const uint32_t size = SectorSize();
    bool touchesGap = false;
    for (const BlockGap& gap : gaps_)
        if (lba < gap.end && lba + count > gap.first)
            touchesGap = true;
    // A run that overlaps a gap is not tried whole, since its gap blocks would make it fail; it
    // goes straight to the sector loop.
    if (!touchesGap && ReadRun(lba, count, buffer))
        return 0;
    uint32_t lost = 0;
    // One bad sector in a run of 11 costs the failed run, 10 single reads that succeed and two
    // tries at the bad one, 13 commands in all.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* slot = buffer + size_t{i} * size;
        if (InGap(lba + i)) {
            std::memset(slot, 0, size);
            continue;
        }
        bool read = false;
        for (int attempt = 0; attempt < kSectorAttempts && !read; ++attempt)
            read = ReadRun(lba + i, 1, slot);
        if (!read) {
            // A failed read may have left partial data in the slot, or the run's earlier data.
            std::memset(slot, 0, size);
            ++lost;
        }
    }
    return lost;
}

bool TrackStartsIncrease(const _Array<_CDC_TOC_DESC>& toc)
{
    // Equal starts are refused too, as they would give a track of no length. A table with fewer
    // than two tracks passes.
    for (int i = 1; i < toc.GetCount(); ++i)
        if (toc[i].start <= toc[i - 1].start)
            return false;
    return true;
}

void LastSessionStart(_CDC_HANDLE1* drive, int trackCount, uint32_t* start, int* track)
{
    *start = kDescriptorArea;
    *track = 1;
    _bufferPtr<char> reply = CDC_ReadSessionInfo(drive, 1);
    if (reply.GetSize() < 12)
        return;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(reply.GetData());
    // The stated length leaves out its own two bytes, so 10 here matches the 12 bytes needed
    // above. On each early return the defaults, block 16 and track 1, stand.
    if (CdcGet16(r) < 10)
        return;
    const int first = static_cast<int8_t>(r[6]);
    const uint32_t address = CdcGet32(r + 8);
    // The track must exist in the caller's table, which is indexed with it later, and the address
    // must leave room for the 16 added below.
    if (first <= 0 || first - 1 >= trackCount || address > UINT32_MAX - kDescriptorArea)
        return;
    *start = address + kDescriptorArea;
    *track = first;
}

bool VolumeEnd(_CDC_HANDLE1* drive, uint32_t start, uint32_t* end)
{
    std::vector<uint8_t> sector(kRawSector);
    if (!CDC_Read10(drive, start, 1, sector.data(), kUserSector))
        return false;
    uint32_t last = 0, blockLength = 0;
    const bool haveCapacity = CDC_ReadCapacity(drive, &last, &blockLength) != 0;
    // The capacity names the last block; the disc holds one more.
    const uint64_t blocks = uint64_t{last} + 1;
    if (IsPrimaryDescriptor(sector.data())) {
        // Bytes 80 to 83 hold the volume space size, low byte first. With start 16 and a size of
        // 300000 the end is block 300000; the 64-bit sum cannot wrap.
        uint64_t e = uint64_t{start} - kDescriptorArea + Le32(&sector[80]);
        // A later session's descriptor counts its volume from block 0, so
        // the sum passes the disc's end; nothing there can be read.
        if (haveCapacity && e > blocks)
            e = blocks;
        *end = static_cast<uint32_t>(std::min<uint64_t>(e, UINT32_MAX));
        return true;
    }
    // Without a descriptor the capacity is the sole source of an end, and a last block of 0 is
    // taken as no answer.
    if (!haveCapacity || last == 0)
        return false;
    *end = static_cast<uint32_t>(std::min<uint64_t>(blocks, UINT32_MAX));
    return true;
}

int32_t CopyDiscToIso(const IsoCopy& copy, OrvelRAWFile* out, bool (*progress)(void*, uint32_t), void* user,
                      uint64_t* lost)
{
    const _Array<_CDC_TOC_DESC>& toc = *copy.toc;
    const int count = toc.GetCount();
    // The default transfer of 23520 bytes gives 11 sectors a read; a limit below 2048 still gives
    // one, so the loop moves on.
    const uint32_t perRead = std::max<uint32_t>(copy.maxTransfer / kUserSector, 1);
    std::vector<uint8_t> buffer(size_t{perRead} * kUserSector);
    SectorSource source(copy.drive, false, SessionGaps(copy.drive));
    // Descriptors that begin at block 16 are already where a reader looks for them.
    const bool copyDescriptors = copy.start != kDescriptorArea && copy.track > 1;
    bool copying = false;
    uint32_t copied = 0;
    uint32_t p = 0;
    int t = 1;
    uint32_t boundary = count >= 2 ? toc[1].start : copy.end;
    while (p < copy.end) {
        uint32_t n = std::min(copy.end - p, perRead);
        // A chunk stays within one track because the data test below holds for the whole chunk: at
        // block 99 with a boundary at 105, 11 sectors are cut to 6.
        if (p + n > boundary && boundary > p)
            n = boundary - p;
        const bool data = t - 1 < count && (toc[t - 1].control & 4) != 0;
        if (data)
            *lost += source.Read(p, n, buffer.data());
        else
            std::memset(buffer.data(), 0, size_t{n} * kUserSector);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* sector = &buffer[size_t{i} * kUserSector];
            if (RawFileWrite(sector, 1, kUserSector, out) != kUserSector)
                return kCdReadWriteFailed;
            if (!copyDescriptors)
                continue;
            // The copying state lives outside the chunk loop, so a descriptor set may run across
            // two chunks.
            if (p + i == copy.start && IsPrimaryDescriptor(sector)) {
                copying = true;
                copied = 0;
            }
            if (!copying)
                continue;
            // The chosen session's descriptors go over sectors 16 and up, so
            // a reader that starts at 16 sees that session.
            const int64_t back = RawFileTell(out);
            RawFileSeek(out, int64_t{kDescriptorArea + copied} * kUserSector, 0);
            const bool written = RawFileWrite(sector, 1, kUserSector, out) == kUserSector;
            // The position goes back before the result is looked at, so the next sector lands
            // behind the last one in sequence.
            RawFileSeek(out, back, 0);
            if (!written)
                return kCdReadWriteFailed;
            ++copied;
            // Type 255 ends a descriptor set. Without one the copy stops after 16 sectors, having
            // filled 16 to 31.
            if (sector[0] == 255 || copied >= kDescriptorArea)
                copying = false;
        }
        p += n;
        // A stop still returns kCdReadOk, so the caller has to tell a cancelled copy from a
        // finished one by its own flag.
        if (progress && !progress(user, p))
            break;
        if (p == boundary) {
            // t counts tracks from 1, so after the step toc[t] is the track that follows the
            // current one; the last track runs to the end of the copy.
            ++t;
            boundary = t < count ? toc[t].start : copy.end;
        }
    }
    return kCdReadOk;
}
