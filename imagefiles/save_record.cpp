#include "imagefiles/save_record.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"

namespace orvel::save_record {

namespace {

constexpr char kHeaderMagic[8] = {'O', 'R', 'V', 'S', 'A', 'V', 'E', '1'};
constexpr char kTrailerMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '1'};
constexpr size_t kHeaderCrcAt = 36;
constexpr size_t kTrailerCrcAt = 32;
constexpr uint64_t kRunBytes = 24;
// Slots moved per read or write while checking and applying a record.
constexpr uint64_t kChunkSlots = 512;

void Put64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

void Put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint32_t Crc(uint32_t crc, const uint8_t* data, uint64_t length)
{
    while (length) {
        const uInt piece = static_cast<uInt>(std::min<uint64_t>(length, 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, data, piece));
        data += piece;
        length -= piece;
    }
    return crc;
}

struct Identity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
};

std::optional<Identity> IdentityOf(int descriptor)
{
    struct stat info{};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// What a record file holds, once its checksums are found to hold.
struct Contents {
    Identity Image;
    uint64_t OldLength = 0;
    bool Sealed = false;
    uint64_t SlotCount = 0;
    uint64_t FinalLength = kKeepLength;
    std::vector<Run> Runs;
};

// Reads and checks the record open as file.  Nothing when it is not a
// record of ours, its header is incomplete, or it ends in a trailer that
// does not hold together.
std::optional<Contents> ReadContents(platform::File& file)
{
    struct stat info{};
    if (::fstat(file.Descriptor(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1)
        return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    std::vector<uint8_t> header(kHeaderBytes);
    if (size < kHeaderBytes || file.ReadAt(header.data(), header.size(), 0) != static_cast<int64_t>(kHeaderBytes))
        return std::nullopt;
    if (std::memcmp(header.data(), kHeaderMagic, 8) != 0 || Get32(header.data() + 32) != kSector ||
        Get32(header.data() + kHeaderCrcAt) != Crc(0, header.data(), kHeaderCrcAt))
        return std::nullopt;
    Contents contents;
    contents.Image = {Get64(header.data() + 8), Get64(header.data() + 16)};
    contents.OldLength = Get64(header.data() + 24);
    if (size < kHeaderBytes + kTrailerBytes)
        return contents;
    uint8_t trailer[kTrailerBytes];
    if (file.ReadAt(trailer, kTrailerBytes, size - kTrailerBytes) != static_cast<int64_t>(kTrailerBytes) ||
        std::memcmp(trailer, kTrailerMagic, 8) != 0)
        return contents;
    // From here on the record claims to be sealed: one that does not hold
    // together is refused, never taken for an unsealed one.
    const uint64_t slots = Get64(trailer + 8);
    const uint64_t runCount = Get64(trailer + 16);
    const uint64_t body = size - kHeaderBytes - kTrailerBytes;
    if (slots > body / kSector || runCount > body / kRunBytes || slots * kSector + runCount * kRunBytes != body)
        return std::nullopt;
    // The checksum covers everything before its own place in the trailer.
    uint32_t crc = Crc(0, header.data(), header.size());
    std::vector<uint8_t> chunk(kChunkSlots * kSector);
    for (uint64_t at = kHeaderBytes; at < size - kTrailerBytes;) {
        const uint64_t piece = std::min<uint64_t>(chunk.size(), size - kTrailerBytes - at);
        if (file.ReadAt(chunk.data(), piece, at) != static_cast<int64_t>(piece))
            return std::nullopt;
        crc = Crc(crc, chunk.data(), piece);
        at += piece;
    }
    crc = Crc(crc, trailer, kTrailerCrcAt);
    if (crc != Get32(trailer + kTrailerCrcAt))
        return std::nullopt;
    std::vector<uint8_t> index(runCount * kRunBytes);
    if (file.ReadAt(index.data(), index.size(), kHeaderBytes + slots * kSector) != static_cast<int64_t>(index.size()))
        return std::nullopt;
    std::vector<Run> runs;
    for (uint64_t i = 0; i < runCount; ++i) {
        const uint8_t* entry = index.data() + i * kRunBytes;
        const Run run{Get64(entry), Get64(entry + 8), Get64(entry + 16)};
        // Sectors stay within what a 64-bit file offset can address.
        if (run.Count == 0 || run.FirstSlot > slots || run.Count > slots - run.FirstSlot ||
            run.FirstSector > (uint64_t{1} << 50) || run.Count > (uint64_t{1} << 40))
            return std::nullopt;
        runs.push_back(run);
    }
    contents.Sealed = true;
    contents.SlotCount = slots;
    contents.FinalLength = Get64(trailer + 24);
    contents.Runs = std::move(runs);
    return contents;
}

// The image is flushed before its record goes, so that a machine that stops
// right after still finds the image as the record left it.
bool SyncImage(const char* path)
{
    platform::File image;
    return image.Open(path, platform::File::Mode::Read) && image.Sync();
}

bool RemoveRecordFile(const std::string& recordPath)
{
    return ::unlink(recordPath.c_str()) == 0 && platform::SyncFolderOf(recordPath);
}

bool SetFileLength(const char* path, uint64_t length)
{
    platform::File image;
    return image.Open(path, platform::File::Mode::ReadWrite) && image.Resize(length) && image.Sync();
}

// Writes every held sector into the stream again and gives the file its
// final length.
int ApplyRecord(OrvelFile* file, const char* path, platform::File& record, const Contents& contents)
{
    if (!file->Open(path, "rb+"))
        return kImageCannotWrite;
    std::vector<uint8_t> chunk;
    bool written = true;
    for (const Run& run : contents.Runs) {
        for (uint64_t done = 0; written && done < run.Count;) {
            const uint64_t count = std::min(kChunkSlots, run.Count - done);
            chunk.resize(count * kSector);
            written = record.ReadAt(chunk.data(), chunk.size(), kHeaderBytes + (run.FirstSlot + done) * kSector) ==
                          static_cast<int64_t>(chunk.size()) &&
                      file->Seek(static_cast<int64_t>((run.FirstSector + done) * kSector), 0) == 0 &&
                      file->Write(chunk.data(), chunk.size()) == chunk.size();
            done += count;
        }
    }
    const int closed = file->Close();
    if (!written || closed != 0)
        return kImageCannotWrite;
    if (contents.FinalLength != kKeepLength)
        return SetFileLength(path, contents.FinalLength) ? 0 : kImageCannotWrite;
    return SyncImage(path) ? 0 : kImageCannotWrite;
}

}  // namespace

std::string RecordPathFor(const std::string& imagePath)
{
    const size_t slash = imagePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : imagePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    return folder + "." + name + ".orvel-save";
}

SaveRecord::~SaveRecord()
{
    if (file_.IsOpen() && !sealed_) {
        file_.Close();
        ::unlink(path_.c_str());
    }
}

bool SaveRecord::Begin(const std::string& imagePath, int imageDescriptor, uint64_t fileLength)
{
    const std::optional<Identity> image = IdentityOf(imageDescriptor);
    if (!image)
        return false;
    path_ = RecordPathFor(imagePath);
    if (!file_.Open(path_, platform::File::Mode::CreateNew)) {
        if (errno != EEXIST)
            return false;
        // A sealed record of this image is a save that no open has finished
        // yet: it must not be lost under a new one.
        platform::File old;
        if (old.Open(path_, platform::File::Mode::ReadNoLinks)) {
            const std::optional<Contents> contents = ReadContents(old);
            if (contents && contents->Sealed && contents->Image.Device == image->Device &&
                contents->Image.Inode == image->Inode)
                return false;
        }
        if (::unlink(path_.c_str()) != 0 || !file_.Open(path_, platform::File::Mode::CreateNew))
            return false;
    }
    std::vector<uint8_t> header(kHeaderBytes, 0);
    std::memcpy(header.data(), kHeaderMagic, 8);
    Put64(header.data() + 8, image->Device);
    Put64(header.data() + 16, image->Inode);
    Put64(header.data() + 24, fileLength);
    Put32(header.data() + 32, kSector);
    Put32(header.data() + kHeaderCrcAt, Crc(0, header.data(), kHeaderCrcAt));
    if (file_.WriteAt(header.data(), header.size(), 0) != static_cast<int64_t>(header.size())) {
        file_.Close();
        ::unlink(path_.c_str());
        return false;
    }
    return true;
}

bool SaveRecord::WriteSlots(uint64_t firstSlot, const uint8_t* data, uint64_t count)
{
    const uint64_t bytes = count * kSector;
    const uint64_t at = kHeaderBytes + firstSlot * kSector;
    if (file_.WriteAt(data, bytes, at) != static_cast<int64_t>(bytes))
        return false;
    // The seal's flush then finds most of the record on disk already.
    platform::StartWriteback(file_.Descriptor(), at, bytes);
    return true;
}

bool SaveRecord::ReadSlots(uint64_t firstSlot, uint8_t* data, uint64_t count)
{
    const uint64_t bytes = count * kSector;
    return file_.ReadAt(data, bytes, kHeaderBytes + firstSlot * kSector) == static_cast<int64_t>(bytes);
}

bool SaveRecord::Seal(const std::vector<Run>& runs, uint64_t slotCount, uint64_t finalLength)
{
    std::vector<uint8_t> tail(runs.size() * kRunBytes + kTrailerBytes, 0);
    for (size_t i = 0; i < runs.size(); ++i) {
        Put64(tail.data() + i * kRunBytes, runs[i].FirstSector);
        Put64(tail.data() + i * kRunBytes + 8, runs[i].FirstSlot);
        Put64(tail.data() + i * kRunBytes + 16, runs[i].Count);
    }
    uint8_t* trailer = tail.data() + runs.size() * kRunBytes;
    std::memcpy(trailer, kTrailerMagic, 8);
    Put64(trailer + 8, slotCount);
    Put64(trailer + 16, runs.size());
    Put64(trailer + 24, finalLength);
    // The checksum is taken over what lies on disk, read back.
    std::vector<uint8_t> chunk(kChunkSlots * kSector);
    if (file_.ReadAt(chunk.data(), kHeaderBytes, 0) != static_cast<int64_t>(kHeaderBytes))
        return false;
    uint32_t crc = Crc(0, chunk.data(), kHeaderBytes);
    for (uint64_t slot = 0; slot < slotCount;) {
        const uint64_t count = std::min(kChunkSlots, slotCount - slot);
        if (!ReadSlots(slot, chunk.data(), count))
            return false;
        crc = Crc(crc, chunk.data(), count * kSector);
        slot += count;
    }
    crc = Crc(crc, tail.data(), runs.size() * kRunBytes + kTrailerCrcAt);
    Put32(trailer + kTrailerCrcAt, crc);
    const uint64_t end = kHeaderBytes + slotCount * kSector;
    if (!file_.Resize(end) || file_.WriteAt(tail.data(), tail.size(), end) != static_cast<int64_t>(tail.size()) ||
        !file_.SyncData() || !platform::SyncFolderOf(path_))
        return false;
    sealed_ = true;
    return true;
}

bool SaveRecord::Remove()
{
    if (!file_.IsOpen())
        return true;
    file_.Close();
    sealed_ = false;
    return RemoveRecordFile(path_);
}

int RecoverInterruptedSave(OrvelFile* file, const char* path)
{
    if (!path || std::strncmp(path, "?*\\", 3) == 0)
        return 0;
    const std::string recordPath = RecordPathFor(path);
    platform::File record;
    if (!record.Open(recordPath, platform::File::Mode::ReadNoLinks))
        return 0;
    const std::optional<Contents> contents = ReadContents(record);
    if (!contents)
        return 0;
    platform::File image;
    if (!image.Open(path, platform::File::Mode::Read))
        return 0;
    const std::optional<Identity> identity = IdentityOf(image.Descriptor());
    const std::optional<uint64_t> length = image.Size();
    image.Close();
    if (!identity || !length || identity->Device != contents->Image.Device ||
        identity->Inode != contents->Image.Inode)
        return 0;
    if (contents->Sealed) {
        // A file shorter than both its old and its new length is no longer
        // the one the record was made for.
        if (*length < std::min(contents->OldLength, contents->FinalLength))
            return 0;
        if (int status = ApplyRecord(file, path, record, *contents))
            return status;
    } else {
        // Nothing inside the old length was written yet; what the save put
        // past it goes again.
        if (*length < contents->OldLength)
            return 0;
        if (*length > contents->OldLength && !SetFileLength(path, contents->OldLength))
            return kImageCannotWrite;
    }
    record.Close();
    return RemoveRecordFile(recordPath) ? 0 : kImageCannotWrite;
}

}  // namespace orvel::save_record
