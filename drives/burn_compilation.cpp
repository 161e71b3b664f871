// Appending the edited disc: the open document was read from the disc in the
// drive, the user changed its tree, and the changes go back onto the same
// disc.  On CD, DVD-R and DVD+R the whole edited image becomes a further
// session behind the last one; on DVD-RW (quick grown) and DVD+RW the one
// track grows and the volume descriptors at block 16 are rewritten, so a
// reader that starts at block 16 sees the edited tree.
//
// Every check of the disc, every read of the old disc that a patch needs and
// the fit check are done before the first write: a refusal never leaves a
// half-written disc behind.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/status_codes.h"
#include "drive_commands/mmc_commands.h"
#include "drive_commands/mmc_recording.h"
#include "drive_commands/write_parameters.h"
#include "drives/burn_thread.h"
#include "drives/data_image_burner.h"
#include "drives/iso_file_cache.h"
#include "generation/cd_mem_mgr.h"
#include "imagefiles/cd_image_descriptor.h"
#include "imagefiles/raw_cd.h"
#include "imagefiles/raw_cd_image_file.h"
#include "imagetree/iso_control.h"

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kEccBlocks = 16;
constexpr uint32_t kMaxCommandBytes = 65536;
// A CD session's pre-gap, and the least data a session holds.
constexpr uint32_t kPregapBlocks = 150;
constexpr uint32_t kMinSessionBlocks = 300;
// Zeros written behind the data of a DVD session.
constexpr uint32_t kDvdRunOut = 160;
// What a DVD+RW is taken to hold when the drive does not say less.
constexpr uint32_t kDvdPlusRwBlocks = 2464153;
// The volume descriptor area rewritten on a rewritable DVD.
constexpr uint32_t kDescriptorArea = 16;
// Quick grow of the last session (DVD-RW restricted overwrite).
constexpr uint8_t kFormatQuickGrow = 0x13;
constexpr uint32_t kTocBuffer = 1024;
constexpr uint32_t kTrackReply = 1024;
// A fixed block patch covers a few ECC blocks; anything larger is not one.
constexpr uint32_t kMaxPatchBlocks = 256;

uint32_t LeadOutFrames(const _CDC_DISC_INFO& info)
{
    return (uint32_t{info.lastLeadOut[1]} * 60 + info.lastLeadOut[2]) * 75 + info.lastLeadOut[3];
}

// The image's tracks as its source describes them.
struct ImageTracks {
    OrvelRawCDImageFile* source = nullptr;
    std::vector<_ORVEL_TRACK_STRUCTURE> tracks;  // POINT 1 to 99, descriptor order
    uint8_t lastSession = 0;
};

// 0, or 26 when the document was not read from a disc or its track
// descriptor cannot be had.  withTracks clear: only the kind is tested.
int CollectImageTracks(OrvelISOControl* document, bool withTracks, ImageTracks* out)
{
    out->source = dynamic_cast<OrvelRawCDImageFile*>(document->SourceFile);
    if (out->source == nullptr) return kImageWrongKind;
    if (!withTracks) return kImageOk;
    uint32_t size = out->source->GetDescriptorSize();
    if (size < kDescriptorHeaderSize) return kImageWrongKind;
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &size, sizeof size);
    if (!out->source->GetDescriptor(bytes.data())) return kImageWrongKind;
    _CD_IMAGE_DESCRIPTOR header{};
    ReadDescriptorHeader(bytes.data(), header);
    if (header.EntryCount == 0 || header.EntriesOffset > size ||
        uint64_t{header.EntryCount} * kTrackEntrySize > size - header.EntriesOffset)
        return kImageWrongKind;
    for (uint32_t i = 0; i < header.EntryCount; ++i) {
        _ORVEL_TRACK_STRUCTURE entry{};
        ReadTrackEntry(bytes.data() + header.EntriesOffset + size_t{i} * kTrackEntrySize, entry);
        out->lastSession = entry.Session;
        if (IsTrackPoint(entry.Point)) out->tracks.push_back(entry);
    }
    return kImageOk;
}

// The fields of READ TRACK INFORMATION the routines use.
struct TrackReply {
    bool read = false;
    uint8_t number = 0;
    bool nwaValid = false;
    bool lraValid = false;
    uint32_t start = 0;
    uint32_t next = 0;
    uint32_t free = 0;
    uint32_t lastRecorded = 0;
};

TrackReply ReadTrack(_CDC_HANDLE1* drive, uint32_t number)
{
    std::vector<uint8_t> r(kTrackReply, 0);
    TrackReply t;
    t.read = CDC_ReadTrackInformationRaw(drive, number, 1, r.data(), kTrackReply);
    if (!t.read) return t;
    t.number = r[2];
    t.nwaValid = (r[7] & 0x01) != 0;
    t.lraValid = (r[7] & 0x02) != 0;
    t.start = CdcGet32(&r[8]);
    t.next = CdcGet32(&r[12]);
    t.free = CdcGet32(&r[16]);
    t.lastRecorded = CdcGet32(&r[28]);
    return t;
}

// The full TOC, read again at the size the drive states when the first
// buffer is too small, so the walk never reads past the reply.
bool ReadFullTocReply(_CDC_HANDLE1* drive, std::vector<uint8_t>* reply)
{
    reply->assign(kTocBuffer, 0);
    if (!CDC_ReadTocRaw(drive, 2, 0, reply->data(), kTocBuffer)) return false;
    uint32_t stated = CdcGet16(reply->data());
    if (stated + 2 > reply->size()) {
        reply->assign(std::min<uint32_t>(stated + 2, 0xFFFF), 0);
        if (!CDC_ReadTocRaw(drive, 2, 0, reply->data(), static_cast<uint32_t>(reply->size()))) return false;
    }
    return true;
}

std::array<uint8_t, 32> AppendCueSheet(uint8_t track, uint32_t next, uint32_t count)
{
    std::array<uint8_t, 32> sheet{};
    auto put = [&sheet](int i, uint8_t tno, uint8_t index, uint8_t form, uint32_t frames, bool time) {
        uint8_t* e = &sheet[size_t(i) * 8];
        e[0] = 0x41;
        e[1] = tno;
        e[2] = index;
        e[3] = form;
        if (time) CDC_FramesToMsf3(e + 5, frames);
    };
    put(0, 0x00, 0x00, 0x14, 0, false);
    put(1, track, 0x00, 0x10, next + 150, true);
    put(2, track, 0x01, 0x10, next + 300, true);
    put(3, 0xAA, 0x01, 0x01, next + count + 300, true);
    return sheet;
}

// The write-parameters page of a write-once DVD's further session, or of
// a rewritable DVD's growth.
WritePageValues DvdAppendPage(uint16_t kind, bool mode1, bool finalize, bool testWrite)
{
    WritePageKind page = kind == kProfileDvdPlusRw   ? WritePageKind::DvdSessionAtOnce
                         : kind == kProfileDvdPlusR  ? WritePageKind::DvdPlusRSession
                         : kind == kProfileDvdMinusR ? WritePageKind::DvdMinusRSession
                                                     : WritePageKind::DvdIncremental;
    return DataWritePage(page, mode1, finalize, testWrite);
}

// The store's end block; the store is left at its start.
uint32_t StoreEndBlock(OrvelCDMemMgr& store)
{
    store.Seek(0, 2);
    uint64_t end = store.Tell() / kBlock;
    store.Seek(0, 0);
    return static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
}

// A range the growth writes at a fixed disc address after the data.
struct Patch {
    uint32_t first = 0;
    uint32_t blocks = 0;
    std::vector<uint8_t> bytes;
};

// Blocks as the disc will hold them once the session is written: below the
// new session's first block the old disc (through the document), from it on
// the store.  0, or 5 when any read comes back short.
int ReadFinalBlocks(OrvelISOControl* document, OrvelCDMemMgr& store, uint32_t next, uint32_t first, uint32_t count,
                    uint8_t* out)
{
    uint32_t old = first < next ? std::min(count, next - first) : 0;
    if (old != 0 && document->ReadSectors(first, old, out) != 0) return kImageReadFailed;
    if (old < count) {
        size_t want = size_t{count - old} * kBlock;
        if (store.Seek(static_cast<int64_t>(uint64_t{first + old} * kBlock), 0) != 0 ||
            store.Read(out + size_t{old} * kBlock, want) != want)
            return kImageReadFailed;
    }
    return kImageOk;
}

// Writes a patch in commands of at most per blocks; false at a failed write.
bool WritePatch(_CDC_HANDLE1* drive, const Patch& patch, uint32_t per)
{
    for (uint32_t done = 0; done < patch.blocks;) {
        uint32_t n = std::min(per, patch.blocks - done);
        if (!CDC_Write10(drive, static_cast<int32_t>(patch.first + done), static_cast<uint16_t>(n),
                         patch.bytes.data() + size_t{done} * kBlock, n * kBlock))
            return false;
        done += n;
    }
    return true;
}

// The disc in the drive must still show the volume the document was read
// from: its descriptor at block 16 equal to the kept copy.
int SameVolume(_CDC_HANDLE1* drive, const OrvelRawCDImageFile& source)
{
    const auto& copies = source.DescriptorCopies();
    if (copies.empty()) return kBurnFailed;
    std::vector<uint8_t> block(kBlock, 0);
    if (!CDC_Read10(drive, 16, 1, block.data(), kBlock)) return kBurnFailed;
    return std::memcmp(block.data(), copies.front().Data, kBlock) == 0 ? kImageOk : kImageSessionWrongDisc;
}

// The tracks of the disc's last session must be those the document was read
// from, one for one, at the same places.
int CheckDiscTracks(_CDC_HANDLE1* drive, uint16_t kind, const ImageTracks& image, uint32_t lastTrack)
{
    const bool plusR = kind == kProfileDvdPlusR;
    const bool minusR = kind == kProfileDvdMinusR;
    size_t j = 0;
    for (uint32_t i = 1; i <= lastTrack; ++i) {
        TrackReply t = ReadTrack(drive, i);
        if (!t.read) return kImageSessionWrongDisc;
        // The track after the last recorded one is empty: the walk ends.
        if (plusR && t.nwaValid && t.start == t.next) break;
        if (minusR && t.lastRecorded == 0) break;
        if (j >= image.tracks.size() || image.tracks[j].Point != i ||
            int64_t{image.tracks[j].StartFrame} != int64_t{t.start} + 150)
            return kImageSessionWrongDisc;
        ++j;
    }
    return j == image.tracks.size() ? kImageOk : kImageSessionWrongDisc;
}

// Where the appended data starts and how much room follows it.
struct AppendTarget {
    bool found = false;
    uint32_t next = 0;
    uint32_t free = 0;
    uint32_t trackStart = 0;  // the grown track's first block (DVD-RW)
    uint32_t newTrack = 0;    // the track the session goes into (DVD-R)
};

// The room a track reply gives; a track without a valid next writable
// address takes no more data.
int TakeTrackRoom(const TrackReply& t, AppendTarget* target)
{
    if (!t.nwaValid) return kImageSessionNotPossible;
    target->next = t.next;
    target->free = t.free;
    target->found = true;
    return kImageOk;
}

// DVD+RW: the drive keeps no track state, so the volume read from the disc
// says where its data ends.
int PlusRwRoom(_CDC_HANDLE1* drive, const ImageTracks& image, AppendTarget* target)
{
    const auto& copies = image.source->DescriptorCopies();
    if (copies.empty()) return kBurnFailed;
    const uint8_t* size = copies.front().Data + 80;
    target->next = uint32_t{size[0]} | uint32_t{size[1]} << 8 | uint32_t{size[2]} << 16 | uint32_t{size[3]} << 24;
    // The disc's size in blocks from block 0, not the room behind next.
    target->free = kDvdPlusRwBlocks;
    // A disc formatted smaller than that ends the growth earlier.
    uint32_t lastBlock = 0, blockLength = 0;
    if (CDC_ReadCapacity(drive, &lastBlock, &blockLength) && lastBlock != 0)
        target->free = std::min(target->free, lastBlock + 1);
    target->found = true;
    return kImageOk;
}

// DVD+R: the invisible track first; a drive that gives no room there is
// asked about the track it named (or the last track).
int PlusRRoom(_CDC_HANDLE1* drive, uint32_t lastTrack, AppendTarget* target)
{
    TrackReply t = ReadTrack(drive, 0xFF);
    if (t.read) {
        if (int status = TakeTrackRoom(t, target)) return status;
        target->newTrack = t.number;
        target->found = target->next != 0 && target->free != 0;
    }
    if (!target->found) {
        t = ReadTrack(drive, t.read ? target->newTrack : lastTrack);
        if (t.read) return TakeTrackRoom(t, target);
    }
    return kImageOk;
}

// The next writable address and the free blocks behind it, for each kind.
int FindAppendTarget(_CDC_HANDLE1* drive, uint16_t kind, const _CDC_DISC_INFO& info, const ImageTracks& image,
                     AppendTarget* target)
{
    const uint32_t lastTrack = info.lastTrackLastSession;
    target->newTrack = lastTrack;
    int status = kImageOk;
    if (kind == kProfileDvdMinusRwOverwrite) {
        TrackReply t = ReadTrack(drive, info.firstTrackLastSession);
        if (t.read) {
            status = TakeTrackRoom(t, target);
            target->trackStart = t.start;
        }
    } else if (kind == kProfileDvdPlusRw) {
        status = PlusRwRoom(drive, image, target);
    } else if (kind == kProfileDvdPlusR) {
        status = PlusRRoom(drive, lastTrack, target);
    } else {
        TrackReply t = ReadTrack(drive, lastTrack);
        // A last track that already holds data leaves nothing to write into.
        if (t.read && t.lraValid && t.lastRecorded != 0) return kImageSessionNotPossible;
        if (t.read) status = TakeTrackRoom(t, target);
    }
    if (status) return status;
    if (!target->found || target->free == 0 || (target->next == 0 && kind != kProfileDvdPlusRw))
        return kImageSessionNotPossible;
    return kImageOk;
}

// The session's length in blocks (a short one padded to the least a session
// holds) and what reaches the disc with the run-out; both must fit.
int SizeDvdSession(OrvelCDMemMgr& store, const AppendTarget& target, bool plusRw, uint32_t* count, uint32_t* total)
{
    uint32_t end = StoreEndBlock(store);
    if (end <= target.next) return kImageSessionWrongDisc;
    if (end - target.next < kMinSessionBlocks) {
        _CD_EXTENT* extent = nullptr;
        store.AllocateAt(&extent, end, target.next + kMinSessionBlocks - end, true);
        end = StoreEndBlock(store);
    }
    *count = end - target.next;
    *total = *count - *count % kEccBlocks + kDvdRunOut;
    // Everything that reaches the disc, run-out zeros included, must fit.
    // A track's free blocks count from next; a DVD+RW's room is the disc's
    // own size from block 0, so there the writing's end is what must fit.
    const uint64_t from = plusRw ? target.next : 0;
    if (from + *count + 150 >= target.free || from + *total > target.free) return kImageDiskFull;
    if (plusRw && uint64_t{end} + 150 >= kDvdPlusRwBlocks) return kImageDiskFull;
    return kImageOk;
}

// Blocks per write command: whole ECC blocks within the drive's transfer.
uint32_t DvdBlocksPerWrite(uint32_t maxTransfer)
{
    uint32_t per = std::min(maxTransfer, kMaxCommandBytes) / kBlock;
    per -= per % kEccBlocks;
    return per == 0 ? kEccBlocks : per;
}

// The fixed blocks the generation placed inside the old volume, each widened
// to whole ECC blocks over the disc's final contents.
int ReadFixedBlockPatches(OrvelISOControl* document, OrvelCDMemMgr& store, uint32_t next, std::vector<Patch>* patches)
{
    for (const _CD_FIXED_BLOCK& f : store.FixedBlocks) {
        if (f.Data == nullptr || f.Count == 0) continue;
        uint32_t a = f.Block - f.Block % kEccBlocks;
        uint64_t stop = (uint64_t{f.Block} + f.Count + kEccBlocks - 1) / kEccBlocks * kEccBlocks;
        if (stop - a > kMaxPatchBlocks) return kImageCannotExpandVolumeSet;
        Patch patch{a, static_cast<uint32_t>(stop - a), {}};
        patch.bytes.assign(size_t{patch.blocks} * kBlock, 0);
        if (ReadFinalBlocks(document, store, next, a, patch.blocks, patch.bytes.data()) != 0) return kBurnShortRead;
        std::memcpy(patch.bytes.data() + size_t{f.Block - a} * kBlock, f.Data, size_t{f.Count} * kBlock);
        patches->push_back(std::move(patch));
    }
    return kImageOk;
}

// The growth's patches, read and checked before anything is written: the
// old disc through the document, the new blocks from the store.  The
// descriptor area at the track's start is cleared and the new descriptors
// go behind it.
int ReadGrowthPatches(OrvelISOControl* document, OrvelCDMemMgr& store, const AppendTarget& target,
                      uint32_t maxTransfer, std::vector<Patch>* patches)
{
    if (maxTransfer < kDescriptorArea * kBlock) return kBurnShortRead;
    const uint32_t descriptorBlocks = store.VolumeDescriptorBlocks;
    if (descriptorBlocks > kDescriptorArea) return kImageCannotExpandVolumeSet;
    const uint32_t next = target.next;
    Patch zeros{target.trackStart, kDescriptorArea, std::vector<uint8_t>(size_t{kDescriptorArea} * kBlock, 0)};
    Patch descriptors{target.trackStart + 16, kDescriptorArea,
                      std::vector<uint8_t>(size_t{kDescriptorArea} * kBlock, 0)};
    if (ReadFinalBlocks(document, store, next, 16, kDescriptorArea, descriptors.bytes.data()) != 0)
        return kBurnShortRead;
    size_t want = size_t{descriptorBlocks} * kBlock;
    if (store.Seek(static_cast<int64_t>(uint64_t{next + 16} * kBlock), 0) != 0 ||
        store.Read(descriptors.bytes.data(), want) != want)
        return kBurnShortRead;
    patches->push_back(std::move(zeros));
    patches->push_back(std::move(descriptors));
    if (int status = ReadFixedBlockPatches(document, store, next, patches)) return status;
    store.Seek(0, 0);
    return kImageOk;
}

// The patches go on after the new data, each synchronised but the first
// (the cleared area, which the descriptors behind it cover).
bool WritePatches(_CDC_HANDLE1* drive, const std::vector<Patch>& patches, uint32_t per)
{
    for (const Patch& patch : patches) {
        if (!WritePatch(drive, patch, per)) return false;
        if (&patch != &patches.front()) CDC_SynchronizeCache(drive);
    }
    return true;
}

}  // namespace

bool TBurnThread::ConfirmNewDVDSession()
{
    bool go = Form->ConfirmNewDVDSession();
    return go && !Form->Cancelled();
}

void TBurnThread::BurnCompilation()
{
    TakeFormSettings();
    if (!BurnEnabled || Drive == nullptr) return Finish(kBurnFailed);
    OrvelISOControl* document = Form->OpenDocument();
    if (document == nullptr) return BurnImageFile();
    if (document->Modified.load() == 0) {
        Result = kImageNothingModified;
        return;
    }
    CDC_RezeroUnit(Drive);
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(Drive, &info)) return Finish(kBurnFailed);
    if (info.discStatus == 0 && info.lastSessionState == 0) return BurnImageFile();

    // The medium's profile decides first: a write-once DVD may report a
    // last possible lead-out as a CD does.
    uint32_t leadOut = LeadOutFrames(info);
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    uint16_t profile = 0;
    bool known = CDC_GetProfiles(Drive, profiles, &profile) != 0;
    if (leadOut == 0 && !known) return Finish(kBurnFailed);
    if (known) {
        switch (profile) {
        case kProfileDvdPlusRw: return BurnCompilationDVDPlusRW();
        case kProfileDvdMinusRwOverwrite:
        case kProfileDvdMinusRwSequential: return BurnCompilationDVDMinusRW();
        case kProfileDvdMinusR: return BurnCompilationDVDMinusR();
        case kProfileDvdPlusR: return BurnCompilationDVDPlusR();
        default: break;
        }
    }
    if (leadOut == 0) return Finish(kBurnFailed);
    if (info.discStatus != 1) return Finish(kImageDiscClosed);

    ImageTracks image;
    if (int status = CollectImageTracks(document, true, &image)) return Finish(status);
    if (image.tracks.empty()) return Finish(kImageSessionWrongDisc);

    // The disc's tracks must be the image's, and the last image session
    // says where the next program area begins.
    std::vector<uint8_t> toc;
    if (!ReadFullTocReply(Drive, &toc)) return Finish(kImageSessionWrongDisc);
    uint32_t stated = CdcGet16(toc.data());
    if (stated < 2) return Finish(kImageSessionWrongDisc);
    size_t descriptors = std::min<size_t>((stated - 2) / 11, (toc.size() - 4) / 11);
    size_t j = 0;
    bool haveNext = false;
    int64_t next = 0;
    for (size_t i = 0; i < descriptors; ++i) {
        const uint8_t* d = &toc[4 + 11 * i];
        if (IsTrackPoint(d[3])) {
            if (j >= image.tracks.size() || image.tracks[j].Point != d[3]) return Finish(kImageSessionWrongDisc);
            int64_t frames = (int64_t{d[8]} * 60 + d[9]) * 75 + d[10];
            if (frames != image.tracks[j].StartFrame) return Finish(kImageSessionWrongDisc);
            ++j;
        } else if (d[0] == image.lastSession && d[3] == 0xB0) {
            next = (int64_t{d[4]} * 60 + d[5]) * 75 + d[6] - 150;
            haveNext = true;
        }
    }
    if (j != image.tracks.size()) return Finish(kImageSessionWrongDisc);
    if (!haveNext) {
        _CDC_TRACK_INFO invisible{};
        if (CDC_ReadInvisibleTrackInfo(Drive, &invisible)) {
            next = int64_t{invisible.nextWritable} - 150;
            haveNext = true;
        }
    }
    if (!haveNext || next < 0) return Finish(kImageSessionWrongDisc);
    uint8_t newTrack = static_cast<uint8_t>(image.tracks.back().Point + 1);
    if (newTrack > 99) return Finish(kImageSessionNotPossible);

    const uint32_t first = static_cast<uint32_t>(next) + kPregapBlocks;
    std::unique_ptr<OrvelCDMemMgr> store;
    if (int status = GenerateIntoStore(document, first, false, &store))
        return Finish(status);
    RangeMin = 0;
    RangeMax = 100;
    Position = 100;
    Form->SetRange(0, 100, 100);

    uint32_t end = StoreEndBlock(*store);
    if (first >= end) return Finish(kImageSessionWrongDisc);
    // A session holds at least 300 data blocks; the zeros that make them up
    // reach the disc too, so the fit check counts them.
    if (end - first < kMinSessionBlocks) {
        _CD_EXTENT* extent = nullptr;
        store->AllocateAt(&extent, end, first + kMinSessionBlocks - end, true);
        end = StoreEndBlock(*store);
    }
    if (uint64_t{end} + 150 >= leadOut) return Finish(kImageDiskFull);
    const uint32_t count = end - first;
    const uint32_t per = std::min(MaxTransfer, kMaxCommandBytes) / kBlock;
    // A drive that cannot take one block per command is never written to.
    if (per == 0) return Finish(kBurnFailed);

    if (!SendWriteParameters(Drive, RawSessionPage(Finalize ? 0x04 : 0xC4, TestWrite))) return Finish(kBurnFailed);
    CDC_SetCDSpeed(Drive, 0xFFFF, WriteSpeed);
    Mode1 = 1;
    auto sheet = AppendCueSheet(newTrack, static_cast<uint32_t>(next), count);
    if (!CDC_SendCueSheet(Drive, sheet.data(), static_cast<uint32_t>(sheet.size()))) return Finish(kBurnFailed);

    std::vector<uint8_t> buffer(size_t{per} * kBlock, 0);
    const uint32_t endAddress = first + count;
    ISOFileCache* ring = ISOFileCache::Open(store.get(), kCacheSizeUser, uint64_t{first} * kBlock,
                                            uint64_t{count} * kBlock);
    int status = kBurnFailed;
    bool written = true;
    for (uint32_t done = 0; done < kPregapBlocks && written;) {
        uint32_t n = std::min(per, kPregapBlocks - done);
        written = CDC_Write10(Drive, static_cast<int32_t>(next + done), static_cast<uint16_t>(n), buffer.data(),
                              n * kBlock) != 0;
        done += n;
    }
    uint32_t pos = first;
    if (written) {
        if (ring == nullptr) store->Seek(static_cast<int64_t>(uint64_t{first} * kBlock), 0);
        SetRange(0, static_cast<int32_t>(count));
        while (!Form->Cancelled()) {
            uint32_t n = std::min(endAddress - pos, per);
            size_t want = size_t{n} * kBlock;
            size_t got = ring != nullptr ? ISOFileCache::Read(ring, buffer.data(), want) : store->Read(buffer.data(), want);
            if (got != want) {
                status = kBurnShortRead;
                break;
            }
            if (!CDC_Write10(Drive, static_cast<int32_t>(pos), static_cast<uint16_t>(n), buffer.data(), n * kBlock))
                break;
            pos += n;
            SetStatus(BurnProgressText(pos - first, count, ring), static_cast<int32_t>(pos - first));
            if (pos >= endAddress) break;
        }
    }
    ISOFileCache::Close(ring);
    CDC_SynchronizeCache(Drive);
    if (written && pos >= endAddress && !Form->Cancelled()) {
        SetStatus(Form->Text("43", "Close Session ..."), static_cast<int32_t>(pos - first));
        if (SendWriteParameters(Drive, RawSessionPage(0x04, TestWrite))) status = kBurnOk;
    }
    Finish(status);
}

void TBurnThread::BurnCompilationDVDMinusRW() { BurnCompilationDVD(kProfileDvdMinusRwOverwrite); }
void TBurnThread::BurnCompilationDVDPlusRW() { BurnCompilationDVD(kProfileDvdPlusRw); }
void TBurnThread::BurnCompilationDVDPlusR() { BurnCompilationDVD(kProfileDvdPlusR); }
void TBurnThread::BurnCompilationDVDMinusR() { BurnCompilationDVD(kProfileDvdMinusR); }

void TBurnThread::BurnCompilationDVD(uint16_t kind)
{
    const bool plusRw = kind == kProfileDvdPlusRw;
    const bool grows = kind == kProfileDvdMinusRwOverwrite || plusRw;
    const bool writeOnce = kind == kProfileDvdPlusR || kind == kProfileDvdMinusR;
    OrvelISOControl* document = Form->OpenDocument();
    if (document == nullptr) return Finish(kImageWrongKind);

    CDC_RezeroUnit(Drive);
    _CDC_DISC_INFO info{};
    if (!CDC_ReadDiscInformation(Drive, &info)) return Finish(kBurnFailed);
    if (info.discStatus == 0 && info.lastSessionState == 0) return BurnImageFile();
    if (writeOnce && info.discStatus != 1) return Finish(kImageDiscClosed);

    ImageTracks image;
    if (int status = CollectImageTracks(document, !plusRw, &image)) return Finish(status);
    // The volume set is rewritten in place: the disc must still hold the
    // volume the document was read from.
    if (grows) {
        if (int status = SameVolume(Drive, *image.source)) return Finish(status);
    }
    if (!plusRw) {
        if (int status = CheckDiscTracks(Drive, kind, image, info.lastTrackLastSession)) return Finish(status);
    }
    if (int status = PrepareDvdGrowth(kind)) return Finish(status);
    AppendTarget target;
    if (int status = FindAppendTarget(Drive, kind, info, image, &target)) return Finish(status);

    std::unique_ptr<OrvelCDMemMgr> store;
    if (int status = GenerateIntoStore(document, target.next, grows, &store)) return Finish(status);
    RangeMin = 0;
    RangeMax = 100;
    Position = 100;
    Form->SetRange(0, 100, 100);
    uint32_t count = 0, total = 0;
    if (int status = SizeDvdSession(*store, target, plusRw, &count, &total)) return Finish(status);
    const uint32_t per = DvdBlocksPerWrite(MaxTransfer);
    std::vector<Patch> patches;
    if (grows) {
        if (int status = ReadGrowthPatches(document, *store, target, MaxTransfer, &patches)) return Finish(status);
    }

    if (writeOnce) {
        // A refused warning is a cancel: nothing written, the disc stays in
        // the drive, and the dialog reports a cancelled burn.
        if (!ConfirmNewDVDSession()) {
            Result = kBurnFailed;
            return;
        }
    }
    if (!SendWriteParameters(Drive, DvdAppendPage(kind, Mode1, Finalize, TestWrite))) return Finish(kBurnFailed);
    if (int status = WriteDvdSession(*store, kind, target.next, count, total, per)) return Finish(status);

    // The new data is on the disc; only now do the descriptors at block 16
    // point to it.
    if (!WritePatches(Drive, patches, per)) return Finish(kBurnFailed);
    SetStatus(Form->Text("43", "Close Session ..."), static_cast<int32_t>(total));
    CloseDvdSession(kind, info, target.newTrack);
    Finish(kBurnOk);
}

// DVD-RW and DVD+RW take the incremental write page; DVD-RW is quick grown
// first so its last session can take more.
int TBurnThread::PrepareDvdGrowth(uint16_t kind)
{
    if (kind != kProfileDvdMinusRwOverwrite && kind != kProfileDvdPlusRw) return kImageOk;
    const WritePageValues page = DataWritePage(WritePageKind::DvdIncremental, Mode1, Finalize, TestWrite);
    if (!SendWriteParameters(Drive, page)) return kBurnFailed;
    SetRange(0, 100);
    if (kind != kProfileDvdMinusRwOverwrite) return kImageOk;
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities(8);
    if (!CDC_ReadFormatCapacities(Drive, capacities)) return kBurnFailed;
    SetStatus("Formatting ... ", 0);
    _CDC_FORMAT_CAPACITY_DESCRIPTOR grow{0, kFormatQuickGrow, 0, 16};
    if (!CDC_FormatUnit(Drive, &grow, 1)) return kBurnFailed;
    CDC_SynchronizeCache(Drive);
    return kImageOk;
}

// Writes the store's blocks from next on, count of them and zeros up to
// total, through the read-ahead ring when it opens.  kBurnOk when all of it
// went out; a short read, a failed write or a cancel gives the failure.
int TBurnThread::WriteDvdSession(OrvelCDMemMgr& store, uint16_t kind, uint32_t next, uint32_t count,
                                 uint32_t total, uint32_t per)
{
    ISOFileCache* ring =
        ISOFileCache::Open(&store, kCacheSizeUser, uint64_t{next} * kBlock, uint64_t{count} * kBlock);
    if (ring == nullptr) store.Seek(static_cast<int64_t>(uint64_t{next} * kBlock), 0);
    RequestDvdStreaming(Drive);
    if (kind == kProfileDvdMinusR) CDC_ReserveTrack(Drive, total);

    std::vector<uint8_t> buffer(size_t{per} * kBlock, 0);
    SetRange(0, static_cast<int32_t>(total));
    SetStatus(BurnProgressText(0, total, nullptr), 0);
    int status = kBurnFailed;
    uint32_t w = 0;
    while (!Form->Cancelled()) {
        uint32_t n = std::min(per, total - w);
        uint32_t r = w < count ? std::min(n, count - w) : 0;
        size_t want = size_t{r} * kBlock;
        if (want != 0) {
            size_t got = ring != nullptr ? ISOFileCache::Read(ring, buffer.data(), want) : store.Read(buffer.data(), want);
            if (got != want) {
                status = kBurnShortRead;
                break;
            }
        }
        std::memset(buffer.data() + want, 0, size_t{n} * kBlock - want);
        if (!CDC_Write10(Drive, static_cast<int32_t>(next + w), static_cast<uint16_t>(n), buffer.data(), n * kBlock))
            break;
        w += n;
        if (w % 64 == 0 || w >= total) SetStatus(BurnProgressText(w, total, ring), static_cast<int32_t>(w));
        if (w >= total) break;
    }
    ISOFileCache::Close(ring);
    CDC_SynchronizeCache(Drive);
    if (w < total || Form->Cancelled()) return status;
    return kBurnOk;
}

// Closes what the kind leaves open: the grown session on DVD-RW, the track
// and session on DVD+R, the reserved track, its follower and the session on
// DVD-R.  DVD+RW has nothing to close.
void TBurnThread::CloseDvdSession(uint16_t kind, const _CDC_DISC_INFO& info, uint32_t newTrack)
{
    if (kind == kProfileDvdMinusRwOverwrite) {
        CDC_CloseTrackSession(Drive, 0, 0, 1, 0);
    } else if (kind == kProfileDvdPlusR) {
        CDC_CloseTrackSession(Drive, 0, 1, 0, 0xFF);
        CDC_CloseTrackSession(Drive, 0, 0, 1, 0xFF);
    } else if (kind == kProfileDvdMinusR) {
        CDC_CloseTrackSession(Drive, 0, 1, 0, static_cast<uint16_t>(newTrack));
        CDC_CloseTrackSession(Drive, 0, 1, 0, static_cast<uint16_t>(newTrack + 1));
        CDC_CloseTrackSession(Drive, 0, 0, 1, static_cast<uint16_t>(info.sessions + 2));
    }
}
