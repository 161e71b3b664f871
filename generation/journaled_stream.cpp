#include "generation/journaled_stream.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>

#include "core/status_codes.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/record_mark.h"
#include "platform/file.h"
#include "platform/temp_path.h"

namespace {

// A spill file nobody else can open: made with a unique name in the
// temporary folder and unlinked at once, so it goes when it is closed.
int OpenSpillFile()
{
    std::string name = orvel::platform::TempPath() + "OrvelISO_journal_XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

// Whole-sector writes up to this size are compared with what the image
// holds: a folder written again unchanged is then not held and not written.
// Larger ones are file data, which is new where it goes.
constexpr size_t kCompareBytes = 256 * 1024;

int DescriptorOf(OrvelFile* file) { return file->RawFile ? file->RawFile->Descriptor() : -1; }

bool IsRegularFile(int descriptor)
{
    struct stat info{};
    return descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the stream's offsets are its file's offsets: a plain file, or an
// image file that needs no shifting.  A raw track completes every sector
// it is written (sync, header, EDC/ECC) and other containers map positions
// their own way, so their sectors are only ever written whole.
bool OffsetsAreFileOffsets(OrvelFile* file)
{
    if (!file->RawFile)
        return false;
    const OrvelRAWFile& raw = *file->RawFile;
    const OrvelFile& stream = *file;
    if (typeid(raw) != typeid(OrvelRAWFile))
        return false;
    if (typeid(stream) == typeid(OrvelFile))
        return true;
    return typeid(stream) == typeid(OrvelISOFile) && !static_cast<OrvelISOFile*>(file)->IsShifted();
}

// Differing stretches of held bytes closer than this are taken as one
// piece: the bytes between them are then written twice (record and
// image), at most 2 x 15 bytes, less than a piece of their own costs: its
// 12-byte index entry and one more positioned write into the image,
// counted as kPieceCost bytes.
constexpr size_t kMergeGap = 16;
constexpr size_t kPieceCost = 32;

// The stretches [start, end) in which held differs from original, each
// closer than kMergeGap to the one before taken into it.
std::vector<std::pair<size_t, size_t>> DifferingPieces(const uint8_t* held, const uint8_t* original, size_t length)
{
    constexpr size_t kStep = 64;
    std::vector<std::pair<size_t, size_t>> pieces;
    for (size_t i = 0; i < length;) {
        while (i + kStep <= length && std::memcmp(held + i, original + i, kStep) == 0) i += kStep;
        while (i < length && held[i] == original[i]) ++i;
        if (i == length)
            break;
        size_t end = i + 1;
        while (end < length && held[end] != original[end]) ++end;
        if (!pieces.empty() && i - pieces.back().second < kMergeGap)
            pieces.back().second = end;
        else
            pieces.emplace_back(i, end);
        i = end;
    }
    return pieces;
}

}  // namespace

// The original stream reaches as far as its own end says: a raw track's
// Size counts the file's 2352-byte sectors, not the user data they hold.
JournaledStream::JournaledStream(OrvelFile* inner, const std::string& imagePath)
    : inner_(inner), sector_(kSector), original_(kCompareBytes)
{
    Size = inner->StreamLength();
    heldSectors_ = (Size + kSector - 1) / kSector;
    if (!imagePath.empty() && imagePath.rfind("?*\\", 0) != 0 && IsRegularFile(DescriptorOf(inner))) {
        imagePath_ = imagePath;
        // The file the save opened, whatever its name comes to name while
        // the save runs: the commit's flush goes through this descriptor.
        image_ = ::fcntl(DescriptorOf(inner), F_DUPFD_CLOEXEC, 0);
        if (image_ < 0)
            imagePath_.clear();
    }
    bytePieces_ = Journaled() && OffsetsAreFileOffsets(inner);
}

JournaledStream::~JournaledStream()
{
    if (spill_ >= 0)
        ::close(spill_);
    if (image_ >= 0)
        ::close(image_);
}

// The record is made before the first byte reaches the file: it holds the
// file's length before the save, so a save stopped later is cut back to it.
bool JournaledStream::Begin()
{
    if (!Journaled() || record_.Begun())
        return true;
    if (markRefused_)
        return false;
    struct stat info{};
    const int fd = DescriptorOf(inner_);
    if (::fstat(fd, &info) != 0)
        return false;
    writtenBack_ = heldSectors_ * kSector;
    // Sector 16 as the image holds it before the save: nothing writes it
    // before the seal, so a record found unsealed acts only on the image
    // that still holds it.
    std::vector<uint8_t> sixteen(kSector, 0);
    ReadOriginal(16 * uint64_t{kSector}, sixteen.data(), kSector);
    if (!record_.Begin(imagePath_, fd, static_cast<uint64_t>(info.st_size), orvel::save_record::LayoutOf(inner_),
                       orvel::save_record::Checksum(sixteen.data(), kSector)))
        return false;
    // An open through another name of the file, in another folder, finds
    // the record through the file itself.
    markedRecord_ = orvel::save_record::RecordPathFor(imagePath_);
    if (!orvel::save_record::MarkRecord(image_, markedRecord_)) {
        markedRecord_.clear();
        // Without the mark, an open of the file by a name in another folder
        // would never meet the record and would read a save stopped half
        // way as the image: a file of more than one name is not saved.
        if (info.st_nlink > 1) {
            markRefused_ = true;
            record_.Abandon();
            return false;
        }
    }
    return true;
}

void JournaledStream::ReadOriginal(uint64_t offset, uint8_t* out, size_t length)
{
    orvel::save_record::ReadStreamAt(inner_, offset, out, length);
}

// The mark goes before the record, here as when the save is done: a stop
// between the two leaves the record beside the name the save went through,
// never a mark naming a record that is gone (which every later open would
// take for a save half-applied).
bool JournaledStream::Abandon()
{
    if (!record_.Begun())
        return true;
    ClearMark();
    return record_.Abandon();
}

bool JournaledStream::ClearMark()
{
    if (!markedRecord_.empty() && !orvel::save_record::ClearRecordMark(image_, markedRecord_))
        return false;
    markedRecord_.clear();
    return true;
}

void JournaledStream::NoteAround(uint64_t offset, uint64_t length)
{
    if (!length)
        return;
    uint64_t start = offset, end = offset + length;
    auto it = around_.upper_bound(start);
    if (it != around_.begin() && std::prev(it)->second >= start)
        --it;
    while (it != around_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = around_.erase(it);
    }
    around_.emplace(start, end);
}

// Samples spread evenly over what went into sectors the old image did not
// use: a record is applied only over an image that still holds them.
std::vector<orvel::save_record::Sample> JournaledStream::Samples()
{
    using orvel::save_record::Sample;
    constexpr uint64_t kMost = 64, kLength = 512;
    std::vector<Sample> samples;
    uint64_t total = 0;
    for (const auto& [start, end] : around_) total += end - start;
    if (!total)
        return samples;
    const uint64_t count = std::min(kMost, (total + kLength - 1) / kLength);
    std::vector<uint8_t> bytes(kLength);
    auto range = around_.begin();
    uint64_t before = 0;  // bytes of the ranges before range
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t target = i * total / count;
        while (target >= before + (range->second - range->first)) {
            before += range->second - range->first;
            ++range;
        }
        const uint64_t offset = range->first + (target - before);
        const uint32_t length = static_cast<uint32_t>(std::min(kLength, range->second - offset));
        ReadOriginal(offset, bytes.data(), length);
        samples.push_back({offset, length, orvel::save_record::Checksum(bytes.data(), length)});
    }
    return samples;
}

bool JournaledStream::ReadInner(uint64_t offset, uint8_t* out, size_t length)
{
    return inner_->Seek(static_cast<int64_t>(offset), 0) == 0 && inner_->Read(out, length) == length;
}

size_t JournaledStream::SlotsTogether(size_t slot, size_t most) const
{
    if (slot < kMemorySectors)
        return std::min(most, kBlockSectors - slot % kBlockSectors);
    return most;
}

// count slots from slot on, which lie together in one store.
bool JournaledStream::ReadSlots(size_t slot, uint8_t* out, size_t count)
{
    if (slot < kMemorySectors) {
        std::memcpy(out, blocks_[slot / kBlockSectors].get() + (slot % kBlockSectors) * kSector, count * kSector);
        return true;
    }
    const uint64_t first = slot - kMemorySectors;
    if (Journaled())
        return record_.ReadSlots(first, out, count);
    const size_t bytes = count * kSector;
    return ::pread(spill_, out, bytes, static_cast<off_t>(first * kSector)) == static_cast<ssize_t>(bytes);
}

bool JournaledStream::WriteSlots(size_t slot, const uint8_t* data, size_t count)
{
    if (slot < kMemorySectors) {
        const size_t block = slot / kBlockSectors;
        if (blocks_.size() <= block)
            blocks_.resize(block + 1);
        if (!blocks_[block])
            blocks_[block] = std::make_unique<uint8_t[]>(kBlockSectors * kSector);
        std::memcpy(blocks_[block].get() + (slot % kBlockSectors) * kSector, data, count * kSector);
        return true;
    }
    const uint64_t first = slot - kMemorySectors;
    if (Journaled())
        return Begin() && record_.WriteSlots(first, data, count);
    if (spill_ < 0 && (spill_ = OpenSpillFile()) < 0)
        return false;
    const size_t bytes = count * kSector;
    return ::pwrite(spill_, data, bytes, static_cast<off_t>(first * kSector)) == static_cast<ssize_t>(bytes);
}

// Part of one sector: a sector written for the first time starts from its
// original bytes (zero past the original end).  Bytes equal to what the
// image holds change nothing and are not held.
bool JournaledStream::PatchSector(uint64_t sector, size_t within, const uint8_t* data, size_t count)
{
    auto found = slots_.find(sector);
    if (found != slots_.end()) {
        if (!ReadSlots(found->second, sector_.data(), 1))
            return false;
    } else {
        std::fill(sector_.begin(), sector_.end(), 0);
        const uint64_t start = sector * kSector;
        const size_t original = static_cast<size_t>(std::min<uint64_t>(kSector, Size - start));
        if (!ReadInner(start, sector_.data(), original))
            return false;
        if (within + count <= original && std::memcmp(sector_.data() + within, data, count) == 0)
            return true;
    }
    std::memcpy(sector_.data() + within, data, count);
    const size_t slot = found != slots_.end() ? found->second : slots_.size();
    if (!WriteSlots(slot, sector_.data(), 1))
        return false;
    slots_.emplace(sector, slot);
    return true;
}

// Whole sectors: new ones take neighbouring slots, so a run of them goes to
// its store in one write.
bool JournaledStream::HoldWhole(uint64_t sector, const uint8_t* data, size_t count)
{
    const uint64_t bytes = uint64_t{count} * kSector;
    const bool compare = bytes <= kCompareBytes && (sector + count) * kSector <= Size &&
                         ReadInner(sector * kSector, original_.data(), static_cast<size_t>(bytes));
    size_t i = 0;
    while (i < count) {
        auto found = slots_.find(sector + i);
        if (found == slots_.end() && compare &&
            std::memcmp(original_.data() + i * kSector, data + i * kSector, kSector) == 0) {
            ++i;
            continue;
        }
        // A run of sectors whose slots follow each other in one store.
        const size_t first = found != slots_.end() ? found->second : slots_.size();
        size_t run = 1;
        const size_t most = SlotsTogether(first, count - i);
        if (found == slots_.end()) {
            slots_.emplace(sector + i, first);
            while (run < most && !slots_.count(sector + i + run) &&
                   !(compare && std::memcmp(original_.data() + (i + run) * kSector, data + (i + run) * kSector,
                                            kSector) == 0)) {
                slots_.emplace(sector + i + run, first + run);
                ++run;
            }
        } else {
            for (auto next = std::next(found); run < most && next != slots_.end() && next->first == sector + i + run &&
                                               next->second == first + run;
                 ++next)
                ++run;
        }
        if (!WriteSlots(first, data + i * kSector, run))
            return false;
        i += run;
    }
    return true;
}

bool JournaledStream::WriteHeld(uint64_t offset, const uint8_t* data, size_t length)
{
    heldEnd_ = std::max(heldEnd_, offset + length);
    while (length) {
        const uint64_t sector = offset / kSector;
        const size_t within = static_cast<size_t>(offset % kSector);
        size_t count = std::min(length, kSector - within);
        if (within == 0 && length >= kSector) {
            count = length / kSector * kSector;
            if (!HoldWhole(sector, data, count / kSector))
                return false;
        } else if (!PatchSector(sector, within, data, count)) {
            return false;
        }
        offset += count;
        data += count;
        length -= count;
    }
    return true;
}

void JournaledStream::HoldOnly(std::vector<std::pair<uint64_t, uint64_t>> runs)
{
    if (!Journaled())
        return;
    holdOnly_ = std::move(runs);
    holdAll_ = false;
}

uint64_t JournaledStream::StretchEnd(uint64_t offset, uint64_t limit, bool& held) const
{
    held = true;
    if (holdAll_)
        return limit;
    const uint64_t sector = offset / kSector;
    // The first run that ends after the sector.
    auto run = std::upper_bound(holdOnly_.begin(), holdOnly_.end(), sector,
                                [](uint64_t s, const std::pair<uint64_t, uint64_t>& r) { return s < r.second; });
    if (run != holdOnly_.end() && run->first <= sector)
        return std::min(limit, run->second * kSector);
    held = false;
    return run == holdOnly_.end() ? limit : std::min(limit, run->first * kSector);
}

size_t JournaledStream::Write(const void* buffer, size_t length)
{
    const auto* data = static_cast<const uint8_t*>(buffer);
    const uint64_t limit = heldSectors_ * kSector;
    size_t done = 0;
    while (position_ + done < limit && done < length) {
        bool held = true;
        const uint64_t at = position_ + done;
        const uint64_t end = StretchEnd(at, std::min<uint64_t>(limit, position_ + length), held);
        const size_t count = static_cast<size_t>(end - at);
        if (held ? !WriteHeld(at, data + done, count) : !WriteAround(at, data + done, count))
            return 0;
        done += count;
    }
    if (done < length) {
        if (!WriteDirect(position_ + done, data + done, length - done))
            return done;
        done = length;
    }
    position_ += done;
    return done;
}

// What went past the old end starts for the disk as it comes: the flush
// before the seal then has less left to wait for.  Stream positions stand
// for file offsets here; for a container that maps them otherwise this is
// only a hint that misses, and the flush still covers everything.
void JournaledStream::StartWriteback()
{
    if (!Journaled())
        return;
    if (directEnd_ >= writtenBack_ + kDirectBytes) {
        orvel::platform::StartWriteback(DescriptorOf(inner_), writtenBack_, directEnd_ - writtenBack_);
        writtenBack_ = directEnd_;
    }
}

bool JournaledStream::WriteAround(uint64_t offset, const uint8_t* data, size_t length)
{
    if (!Begin())
        return false;
    wroteDirect_ = true;
    if (Journaled())
        NoteAround(offset, length);
    const uint64_t end = offset + length;
    // The pending pieces this one meets or touches become one with it.
    auto first = pending_.upper_bound(offset);
    if (first != pending_.begin() && std::prev(first)->first + std::prev(first)->second.size() >= offset)
        --first;
    auto last = first;
    while (last != pending_.end() && last->first <= end) ++last;
    if (length >= kGatherBelow && first == last) {
        // File data goes to the file as it comes.
        return NoteGrowth(end) && inner_->Seek(static_cast<int64_t>(offset), 0) == 0 &&
               inner_->Write(data, length) == length;
    }
    uint64_t start = offset;
    uint64_t stop = end;
    if (first != last) {
        start = std::min(start, first->first);
        stop = std::max(stop, std::prev(last)->first + std::prev(last)->second.size());
    }
    std::vector<uint8_t> merged(static_cast<size_t>(stop - start));
    for (auto it = first; it != last; ++it) {
        std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
        pendingBytes_ -= it->second.size();
    }
    std::memcpy(merged.data() + (offset - start), data, length);
    pending_.erase(first, last);
    pendingBytes_ += merged.size();
    pending_.emplace(start, std::move(merged));
    return pendingBytes_ < kDirectBytes || FlushPending();
}

bool JournaledStream::FlushPending()
{
    // Pending pieces lie apart: the last one reaches furthest.
    bool written = pending_.empty() || NoteGrowth(pending_.rbegin()->first + pending_.rbegin()->second.size());
    for (const auto& [offset, bytes] : pending_) {
        written = written && inner_->Seek(static_cast<int64_t>(offset), 0) == 0 &&
                  inner_->Write(bytes.data(), bytes.size()) == bytes.size();
    }
    pending_.clear();
    pendingBytes_ = 0;
    directFailed_ = directFailed_ || !written;
    return written;
}

void JournaledStream::OverlayPending(uint64_t offset, uint8_t* out, size_t length) const
{
    if (pending_.empty() || !length)
        return;
    const uint64_t end = offset + length;
    auto it = pending_.upper_bound(offset);
    if (it != pending_.begin())
        --it;
    for (; it != pending_.end() && it->first < end; ++it) {
        const uint64_t from = std::max(offset, it->first);
        const uint64_t to = std::min(end, it->first + it->second.size());
        if (from < to)
            std::memcpy(out + (from - offset), it->second.data() + (from - it->first), static_cast<size_t>(to - from));
    }
}

bool JournaledStream::FlushDirect()
{
    if (direct_.empty())
        return true;
    const bool written = NoteGrowth(directStart_ + direct_.size()) &&
                         inner_->Seek(static_cast<int64_t>(directStart_), 0) == 0 &&
                         inner_->Write(direct_.data(), direct_.size()) == direct_.size();
    directEnd_ = std::max(directEnd_, directStart_ + direct_.size());
    StartWriteback();
    direct_.clear();
    directFailed_ = directFailed_ || !written;
    return written;
}

// Before every write past what the record noted, the record notes how far
// the file may reach once it is done: a save stopped before its seal is cut
// back only from a file that ends within that, so that what another program
// appends to the image after the stop is never cut.  A write the inner
// stream makes of its own accord (a raw sector it completes) is noted with
// the seal's; one that stops before then leaves a file longer than noted,
// which is never cut, and whose old image is whole all the same.
bool JournaledStream::NoteGrowth(uint64_t streamEnd)
{
    return !record_.Begun() || record_.Sealed() ||
           record_.NoteGrowth(image_, orvel::save_record::FileEndOfStream(record_.Layout(), streamEnd));
}

bool JournaledStream::WriteDirect(uint64_t offset, const uint8_t* data, size_t length)
{
    if (!Begin())
        return false;
    wroteDirect_ = true;
    if (!direct_.empty() && (offset != directStart_ + direct_.size() || direct_.size() + length > kDirectBytes) &&
        !FlushDirect())
        return false;
    // File data goes to the file as it comes; only small pieces are gathered.
    if (length >= kGatherBelow) {
        const bool written = NoteGrowth(offset + length) && inner_->Seek(static_cast<int64_t>(offset), 0) == 0 &&
                             inner_->Write(data, length) == length;
        directEnd_ = std::max(directEnd_, offset + length);
        StartWriteback();
        return written;
    }
    if (direct_.empty()) {
        directStart_ = offset;
        direct_.reserve(kDirectBytes);
    }
    direct_.insert(direct_.end(), data, data + length);
    return true;
}

size_t JournaledStream::Read(void* buffer, size_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    if (!FlushDirect())
        return 0;
    while (done < length) {
        const uint64_t at = position_ + done;
        const uint64_t sector = at / kSector;
        const size_t within = static_cast<size_t>(at % kSector);
        auto found = slots_.find(sector);
        if (found != slots_.end()) {
            if (within == 0 && length - done >= kSector) {
                // Held sectors whose slots follow each other come in one read.
                size_t run = 1;
                const size_t most = SlotsTogether(found->second, (length - done) / kSector);
                for (auto next = std::next(found); run < most && next != slots_.end() &&
                                                   next->first == sector + run && next->second == found->second + run;
                     ++next)
                    ++run;
                if (!ReadSlots(found->second, out + done, run))
                    break;
                done += run * kSector;
                continue;
            }
            if (!ReadSlots(found->second, sector_.data(), 1))
                break;
            const size_t count = std::min(length - done, kSector - within);
            std::memcpy(out + done, sector_.data() + within, count);
            done += count;
            continue;
        }
        // The run up to the next held sector comes from the image in one read.
        auto next = slots_.upper_bound(sector);
        uint64_t runEnd = at + (length - done);
        if (next != slots_.end())
            runEnd = std::min(runEnd, next->first * kSector);
        const size_t count = static_cast<size_t>(runEnd - at);
        if (inner_->Seek(static_cast<int64_t>(at), 0) != 0)
            break;
        const size_t got = inner_->Read(out + done, count);
        done += got;
        if (got < count)
            break;
    }
    OverlayPending(position_, out, done);
    position_ += done;
    return done;
}

uint64_t JournaledStream::End()
{
    uint64_t innerEnd = 0;
    if (FlushDirect() && inner_->Seek(0, 2) == 0)
        innerEnd = inner_->Tell();
    return std::max(innerEnd, heldEnd_);
}

int JournaledStream::Seek(int64_t offset, int whence)
{
    int64_t base = 0;
    if (whence == 1)
        base = static_cast<int64_t>(position_);
    else if (whence == 2)
        base = static_cast<int64_t>(End());
    else if (whence != 0)
        return 1;
    if (base + offset < 0)
        return 1;
    position_ = static_cast<uint64_t>(base + offset);
    return 0;
}

uint64_t JournaledStream::Tell() { return position_; }

int JournaledStream::Commit(uint64_t finalLength)
{
    if (!FlushDirect() || !FlushPending() || directFailed_)
        return kImageCannotWrite;
    const bool committed = Journaled() ? CommitThroughRecord(finalLength) : CommitFromSpill();
    if (!committed)
        return kImageCannotWrite;
    slots_.clear();
    blocks_.clear();
    return 0;
}

// Without a record: runs of neighbouring sectors whose slots follow each
// other in one store, each moved with one read and one write.
bool JournaledStream::CommitFromSpill()
{
    struct Run {
        uint64_t FirstSector;
        size_t FirstSlot;
        size_t Count;
    };
    std::vector<Run> runs;
    for (const auto& [sector, slot] : slots_) {
        if (!runs.empty()) {
            Run& last = runs.back();
            if (sector == last.FirstSector + last.Count && slot == last.FirstSlot + last.Count &&
                last.Count < SlotsTogether(last.FirstSlot, kRunSectors))
            {
                ++last.Count;
                continue;
            }
        }
        runs.push_back({sector, slot, 1});
    }
    std::vector<uint8_t> run;
    for (const Run& held : runs) {
        run.resize(held.Count * kSector);
        if (!ReadSlots(held.FirstSlot, run.data(), held.Count) ||
            inner_->Seek(static_cast<int64_t>(held.FirstSector * kSector), 0) != 0 ||
            inner_->Write(run.data(), run.size()) != run.size())
            return false;
    }
    return true;
}

// The spilled sectors lie in the record already, one slot each: they are
// pieces of whole sectors, listed in slot order (the data area's), with
// neighbouring sectors in neighbouring slots taken as one.
void JournaledStream::SpilledPieces(CommitPlan& plan) const
{
    const size_t spilled = slots_.size() > kMemorySectors ? slots_.size() - kMemorySectors : 0;
    std::vector<uint64_t> sectorOf(spilled);
    for (const auto& [sector, slot] : slots_)
        if (slot >= kMemorySectors)
            sectorOf[slot - kMemorySectors] = sector;
    for (size_t i = 0; i < spilled; ++i) {
        const uint64_t offset = sectorOf[i] * kSector;
        if (!plan.Writes.empty() && plan.Writes.back().Offset + plan.Writes.back().Length == offset &&
            plan.Writes.back().Length < kRunSectors * kSector)
        {
            plan.Writes.back().Length += kSector;
            continue;
        }
        plan.Writes.push_back({offset, kSector, uint64_t{i} * kSector});
    }
    plan.SpilledBytes = uint64_t{spilled} * kSector;
}

void JournaledStream::AddPiece(CommitPlan& plan, uint64_t offset, const uint8_t* data, size_t length) const
{
    plan.Writes.push_back({offset, length, plan.SpilledBytes + plan.Data.size()});
    plan.Data.insert(plan.Data.end(), data, data + length);
}

// A run of neighbouring held sectors kept in memory.  Over a plain file,
// a run inside the original stream gives only the bytes that differ from
// what the image holds (nothing of the old image is written before the
// seal, so the file still holds them); whole sectors where the pieces
// would cost more than half the run, as new data put into freed sectors
// does.
bool JournaledStream::AddMemoryRun(CommitPlan& plan, uint64_t sector, const uint8_t* held, size_t count)
{
    const uint64_t offset = sector * kSector;
    const size_t bytes = count * kSector;
    if (bytePieces_ && offset + bytes <= Size) {
        plan.Original.resize(bytes);
        if (!ReadInner(offset, plan.Original.data(), bytes))
            return false;
        const std::vector<std::pair<size_t, size_t>> pieces = DifferingPieces(held, plan.Original.data(), bytes);
        size_t cost = 0;
        for (const auto& [start, end] : pieces) cost += end - start + kPieceCost;
        if (cost <= bytes / 2) {
            for (const auto& [start, end] : pieces) AddPiece(plan, offset + start, held + start, end - start);
            return true;
        }
    }
    AddPiece(plan, offset, held, bytes);
    return true;
}

// The held sectors kept in memory, in runs of neighbouring sectors.
bool JournaledStream::MemoryPieces(CommitPlan& plan)
{
    std::vector<uint8_t> held;
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->second >= kMemorySectors) {
            ++it;
            continue;
        }
        const uint64_t first = it->first;
        size_t count = 0;
        for (; it != slots_.end() && it->first == first + count && it->second < kMemorySectors && count < kRunSectors;
             ++it, ++count) {
            held.resize(std::max(held.size(), (count + 1) * kSector));
            ReadSlots(it->second, held.data() + count * kSector, 1);
        }
        if (!AddMemoryRun(plan, first, held.data(), count))
            return false;
    }
    return true;
}

// The index the record keeps: every piece in the image's order, with the
// checksums of the bytes the image holds there now and of the bytes the
// save puts there.
bool JournaledStream::IndexWithChecksums(CommitPlan& plan, std::vector<orvel::save_record::Piece>& pieces,
                                         std::vector<uint32_t>& oldParts)
{
    std::sort(plan.Writes.begin(), plan.Writes.end(),
              [](const PieceWrite& a, const PieceWrite& b) { return a.Offset < b.Offset; });
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint32_t, uint32_t>> parts;
    pieces.reserve(plan.Writes.size());
    for (const PieceWrite& write : plan.Writes) {
        bytes.resize(write.Length);
        ReadOriginal(write.Offset, bytes.data(), write.Length);
        const uint32_t before = orvel::save_record::Checksum(bytes.data(), write.Length);
        // A write torn by the disk leaves each part old or new: the old
        // parts' checksums let the next open tell such a piece from one
        // another program wrote.
        orvel::save_record::PartsOf(record_.Layout(), write.Offset, write.Length, parts);
        for (const auto& [start, length] : parts)
            oldParts.push_back(orvel::save_record::Checksum(bytes.data() + start, length));
        uint32_t after = 0;
        if (write.At < plan.SpilledBytes) {
            if (!record_.ReadData(write.At, bytes.data(), write.Length))
                return false;
            after = orvel::save_record::Checksum(bytes.data(), write.Length);
        } else {
            after = orvel::save_record::Checksum(plan.Data.data() + (write.At - plan.SpilledBytes), write.Length);
        }
        pieces.push_back({write.Offset, static_cast<uint32_t>(write.Length), write.At, before, after});
    }
    return true;
}

// After the seal: the pieces in the image's order, neighbouring ones
// gathered up to kRunSectors, each gathering put with one positioned write.
bool JournaledStream::ApplyPieces(CommitPlan& plan)
{
    std::sort(plan.Writes.begin(), plan.Writes.end(),
              [](const PieceWrite& a, const PieceWrite& b) { return a.Offset < b.Offset; });
    const size_t most = kRunSectors * kSector;
    std::vector<uint8_t> gathered;
    uint64_t start = 0;
    auto put = [&]() {
        const bool written = gathered.empty() || (inner_->Seek(static_cast<int64_t>(start), 0) == 0 &&
                                                  inner_->Write(gathered.data(), gathered.size()) == gathered.size());
        gathered.clear();
        return written;
    };
    for (const PieceWrite& piece : plan.Writes) {
        if (!gathered.empty() && (start + gathered.size() != piece.Offset || gathered.size() + piece.Length > most) &&
            !put())
            return false;
        if (gathered.empty())
            start = piece.Offset;
        const size_t at = gathered.size();
        gathered.resize(at + piece.Length);
        if (piece.At < plan.SpilledBytes) {
            if (!record_.ReadData(piece.At, gathered.data() + at, piece.Length))
                return false;
        } else {
            std::memcpy(gathered.data() + at, plan.Data.data() + (piece.At - plan.SpilledBytes), piece.Length);
        }
    }
    return put();
}

namespace {

// For tests of two processes on one image: a save started with
// ORVEL_TEST_SAVE_HOLD=PATH makes PATH.reached when it is about to seal its
// record (begun, with what it put past the old end on disk) and waits there
// until PATH exists.
void HoldForTest()
{
    const char* hold = std::getenv("ORVEL_TEST_SAVE_HOLD");
    if (hold && *hold)
        orvel::platform::HoldForTest(hold);
}

}  // namespace

bool JournaledStream::CommitThroughRecord(uint64_t finalLength)
{
    if (!Begin())
        return false;
    HoldForTest();
    // The zeros a final length puts behind everything the save wrote (the
    // padding the source had behind its volume) are the save's own as
    // well: they go in before the seal, so that the record's written end
    // holds them, and whatever another program appends after a stop lies
    // past what the save wrote and stays.
    struct stat before{};
    if (::fstat(DescriptorOf(inner_), &before) != 0)
        return false;
    if (finalLength != orvel::save_record::kKeepLength && finalLength > static_cast<uint64_t>(before.st_size)) {
        if (!record_.NoteGrowth(image_, finalLength) ||
            ::ftruncate(DescriptorOf(inner_), static_cast<off_t>(finalLength)) != 0)
            return false;
        wroteDirect_ = true;
    }
    // The data put past the old end must be on disk before the record
    // that makes it reachable says the save is done.
    if (wroteDirect_ && ::fdatasync(DescriptorOf(inner_)) != 0)
        return false;
    // So is the mark that leads an open through another name to the record.
    if (!markedRecord_.empty() && ::fsync(image_) != 0)
        return false;
    // Whatever the inner stream wrote of its own accord is noted too.
    if (!record_.NoteGrowth(image_, 0))
        return false;
    // The spilled sectors first in the data area, then what memory held.
    CommitPlan plan;
    SpilledPieces(plan);
    if (!MemoryPieces(plan))
        return false;
    if (!plan.Data.empty() && !record_.WriteData(plan.SpilledBytes, plan.Data.data(), plan.Data.size()))
        return false;
    std::vector<orvel::save_record::Piece> pieces;
    std::vector<uint32_t> oldParts;
    if (!IndexWithChecksums(plan, pieces, oldParts))
        return false;
    struct stat info{};
    if (::fstat(DescriptorOf(inner_), &info) != 0)
        return false;
    // A name the file was given while the save ran (a hard link made
    // meanwhile), where its file system keeps no mark leading an open by
    // that name to the record: from the seal on, a stop would leave a half
    // written image for that name to open as it is.  Nothing the old image
    // uses is written yet, so the save is undone as one refused before its
    // first write.
    if (markedRecord_.empty() && info.st_nlink > 1) {
        markRefused_ = true;
        return false;
    }
    if (!record_.Seal(pieces, Samples(), oldParts, plan.SpilledBytes + plan.Data.size(), finalLength,
                      static_cast<uint64_t>(info.st_size)))
        return false;
    return ApplyPieces(plan);
}

int JournaledStream::Finish()
{
    if (!record_.Begun())
        return 0;
    // Through the descriptor the save wrote by: the name may stand for
    // another file by now.
    if (record_.Sealed() && ::fsync(image_) != 0)
        return kImageCannotWrite;
    // The image holds the whole save: a sealed record whose mark cannot be
    // taken away stays, and the next open finds through it that the image
    // holds its save, and takes both away.  An unsealed one goes all the
    // same: found again, it would cut the image back.
    if (!ClearMark() && record_.Sealed()) {
        record_.Keep();
        return 0;
    }
    if (!record_.Remove())
        return kImageCannotWrite;
    return 0;
}
