#include "generation/journaled_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/status_codes.h"
#include "platform/temp_path.h"

namespace {

// A spill file nobody else can open: made with a unique name in the
// temporary folder and unlinked at once, so it goes when it is closed.
std::FILE* OpenSpillFile()
{
    std::string name = orvel::platform::TempPath() + "OrvelISO_journal_XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    ::unlink(name.c_str());
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace

// The original stream reaches as far as its own end says: a raw track's
// Size counts the file's 2352-byte sectors, not the user data they hold.
JournaledStream::JournaledStream(OrvelFile* inner)
    : inner_(inner), sector_(kSector)
{
    Size = inner->StreamLength();
    heldSectors_ = (Size + kSector - 1) / kSector;
}

JournaledStream::~JournaledStream()
{
    if (spill_)
        std::fclose(spill_);
}

bool JournaledStream::ReadInner(uint64_t offset, uint8_t* out, size_t length)
{
    return inner_->Seek(static_cast<int64_t>(offset), 0) == 0 && inner_->Read(out, length) == length;
}

bool JournaledStream::ReadSlot(size_t slot, uint8_t* out)
{
    if (slot < kMemorySectors) {
        std::memcpy(out, memory_.data() + slot * kSector, kSector);
        return true;
    }
    const uint64_t at = uint64_t{slot - kMemorySectors} * kSector;
    return ::pread(::fileno(spill_), out, kSector, static_cast<off_t>(at)) == static_cast<ssize_t>(kSector);
}

bool JournaledStream::WriteSlot(size_t slot, const uint8_t* data)
{
    if (slot < kMemorySectors) {
        if (memory_.size() < (slot + 1) * kSector)
            memory_.resize((slot + 1) * kSector);
        std::memcpy(memory_.data() + slot * kSector, data, kSector);
        return true;
    }
    if (!spill_ && !(spill_ = OpenSpillFile()))
        return false;
    const uint64_t at = uint64_t{slot - kMemorySectors} * kSector;
    return ::pwrite(::fileno(spill_), data, kSector, static_cast<off_t>(at)) == static_cast<ssize_t>(kSector);
}

// Bytes below the original end, sector by sector: a sector written for the
// first time starts from its original bytes (zero past the original end).
bool JournaledStream::WriteHeld(uint64_t offset, const uint8_t* data, size_t length)
{
    while (length) {
        const uint64_t sector = offset / kSector;
        const size_t within = static_cast<size_t>(offset % kSector);
        const size_t count = std::min(length, kSector - within);
        auto found = slots_.find(sector);
        if (found != slots_.end()) {
            if (!ReadSlot(found->second, sector_.data()))
                return false;
        } else if (count != kSector) {
            std::fill(sector_.begin(), sector_.end(), 0);
            const uint64_t start = sector * kSector;
            const size_t original = static_cast<size_t>(std::min<uint64_t>(kSector, Size - start));
            if (!ReadInner(start, sector_.data(), original))
                return false;
        }
        std::memcpy(sector_.data() + within, data, count);
        const size_t slot = found != slots_.end() ? found->second : slots_.size();
        if (!WriteSlot(slot, sector_.data()))
            return false;
        slots_.emplace(sector, slot);
        heldEnd_ = std::max(heldEnd_, offset + count);
        offset += count;
        data += count;
        length -= count;
    }
    return true;
}

size_t JournaledStream::Write(const void* buffer, size_t length)
{
    const auto* data = static_cast<const uint8_t*>(buffer);
    const uint64_t limit = heldSectors_ * kSector;
    size_t done = 0;
    if (position_ < limit) {
        const size_t held = static_cast<size_t>(std::min<uint64_t>(length, limit - position_));
        if (!WriteHeld(position_, data, held))
            return 0;
        done = held;
    }
    if (done < length) {
        if (inner_->Seek(static_cast<int64_t>(position_ + done), 0) != 0)
            return done;
        done += inner_->Write(data + done, length - done);
    }
    position_ += done;
    return done;
}

size_t JournaledStream::Read(void* buffer, size_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        const uint64_t at = position_ + done;
        const uint64_t sector = at / kSector;
        const size_t within = static_cast<size_t>(at % kSector);
        auto found = slots_.find(sector);
        if (found != slots_.end()) {
            if (!ReadSlot(found->second, sector_.data()))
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
    position_ += done;
    return done;
}

uint64_t JournaledStream::End()
{
    uint64_t innerEnd = 0;
    if (inner_->Seek(0, 2) == 0)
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

int JournaledStream::Commit()
{
    // Runs of neighbouring sectors go out in one write each.
    constexpr size_t kRunSectors = 64;
    std::vector<uint8_t> run;
    uint64_t runStart = 0;
    auto flush = [&]() {
        const bool ok = run.empty() || (inner_->Seek(static_cast<int64_t>(runStart * kSector), 0) == 0 &&
                                         inner_->Write(run.data(), run.size()) == run.size());
        run.clear();
        return ok;
    };
    for (const auto& [sector, slot] : slots_) {
        const bool follows = !run.empty() && sector == runStart + run.size() / kSector;
        if (!follows || run.size() == kRunSectors * kSector) {
            if (!flush())
                return kImageCannotWrite;
            runStart = sector;
        }
        run.resize(run.size() + kSector);
        if (!ReadSlot(slot, run.data() + run.size() - kSector))
            return kImageCannotWrite;
    }
    if (!flush())
        return kImageCannotWrite;
    slots_.clear();
    return 0;
}
