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

// Records of byte pieces carry a header an older build does not know: it
// then leaves them alone, where it would take the trailer it does not know
// for an unsealed record's and cut the image back.
constexpr char kHeaderMagic[8] = {'O', 'R', 'V', 'S', 'A', 'V', 'E', '2'};
constexpr char kPiecesSealMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '2'};
// Made by an older build: slots and runs of sectors.
constexpr char kSlotsHeaderMagic[8] = {'O', 'R', 'V', 'S', 'A', 'V', 'E', '1'};
constexpr char kSlotsSealMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'L', '1'};
constexpr size_t kHeaderCrcAt = 36;
// The header bytes that carry anything; the rest of its place is a hole.
constexpr size_t kHeaderUsed = kHeaderCrcAt + 4;
constexpr size_t kTrailerCrcAt = 32;
constexpr uint64_t kRunBytes = 24;
constexpr uint64_t kPieceBytes = 12;
// Bytes moved per read or write while checking and applying a record.
constexpr uint64_t kChunkBytes = 1024 * 1024;
// No stream offset a record names lies past this: far beyond any image,
// and offset plus length stay clear of the 64-bit file offset's end.
constexpr uint64_t kSaneEnd = uint64_t{1} << 61;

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

// A piece of the stream and where its bytes lie in the record file.
struct PlacedPiece {
    uint64_t Offset;
    uint64_t Length;
    uint64_t At;
};

// What a record file holds, once its checksums are found to hold.
struct Contents {
    Identity Image;
    uint64_t OldLength = 0;
    bool Sealed = false;
    uint64_t FinalLength = kKeepLength;
    std::vector<PlacedPiece> Pieces;
};

// An older build's index: runs of sectors (first sector, first slot,
// count), each taken as one piece of whole sectors.
std::optional<std::vector<PlacedPiece>> SlotRuns(const std::vector<uint8_t>& index, uint64_t slots)
{
    std::vector<PlacedPiece> pieces;
    for (uint64_t at = 0; at < index.size(); at += kRunBytes) {
        const uint64_t sector = Get64(index.data() + at);
        const uint64_t slot = Get64(index.data() + at + 8);
        const uint64_t count = Get64(index.data() + at + 16);
        // Sectors stay within what a 64-bit file offset can address.
        if (count == 0 || slot > slots || count > slots - slot || sector > (uint64_t{1} << 50) ||
            count > (uint64_t{1} << 40))
            return std::nullopt;
        pieces.push_back({sector * kSector, count * kSector, kHeaderBytes + slot * kSector});
    }
    return pieces;
}

// The index of pieces, their bytes one after another in the data area.
std::optional<std::vector<PlacedPiece>> BytePieces(const std::vector<uint8_t>& index, uint64_t dataBytes)
{
    std::vector<PlacedPiece> pieces;
    uint64_t placed = 0;
    for (uint64_t at = 0; at < index.size(); at += kPieceBytes) {
        const uint64_t offset = Get64(index.data() + at);
        const uint64_t length = Get32(index.data() + at + 8);
        if (length == 0)
            return std::nullopt;
        if (offset > kSaneEnd || length > kSaneEnd - offset)
            return std::nullopt;
        if (length > dataBytes - placed)
            return std::nullopt;
        pieces.push_back({offset, length, kHeaderBytes + placed});
        placed += length;
    }
    if (placed != dataBytes)
        return std::nullopt;
    return pieces;
}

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
    // Until data follows, the file may end right after the header's bytes.
    std::vector<uint8_t> header(kHeaderBytes, 0);
    const uint64_t headerRead = std::min(size, kHeaderBytes);
    if (size < kHeaderUsed || file.ReadAt(header.data(), headerRead, 0) != static_cast<int64_t>(headerRead))
        return std::nullopt;
    const bool slotRuns = std::memcmp(header.data(), kSlotsHeaderMagic, 8) == 0;
    if (!slotRuns && std::memcmp(header.data(), kHeaderMagic, 8) != 0)
        return std::nullopt;
    if (Get32(header.data() + 32) != kSector || Get32(header.data() + kHeaderCrcAt) != Crc(0, header.data(), kHeaderCrcAt))
        return std::nullopt;
    Contents contents;
    contents.Image = {Get64(header.data() + 8), Get64(header.data() + 16)};
    contents.OldLength = Get64(header.data() + 24);
    if (size < kHeaderBytes + kTrailerBytes)
        return contents;
    uint8_t trailer[kTrailerBytes];
    if (file.ReadAt(trailer, kTrailerBytes, size - kTrailerBytes) != static_cast<int64_t>(kTrailerBytes))
        return contents;
    const bool slotsSeal = std::memcmp(trailer, kSlotsSealMagic, 8) == 0;
    if (!slotsSeal && std::memcmp(trailer, kPiecesSealMagic, 8) != 0)
        return contents;
    // From here on the record claims to be sealed: one that does not hold
    // together is refused, never taken for an unsealed one.  The trailer
    // counts the data area in slots (older builds) or in bytes.
    if (slotsSeal != slotRuns)
        return std::nullopt;
    const uint64_t dataUnit = slotRuns ? kSector : 1;
    const uint64_t entryBytes = slotRuns ? kRunBytes : kPieceBytes;
    const uint64_t dataCount = Get64(trailer + 8);
    const uint64_t entryCount = Get64(trailer + 16);
    const uint64_t body = size - kHeaderBytes - kTrailerBytes;
    if (dataCount > body / dataUnit || entryCount > body / entryBytes ||
        dataCount * dataUnit + entryCount * entryBytes != body)
        return std::nullopt;
    const uint64_t dataBytes = dataCount * dataUnit;
    // The checksum covers everything before its own place in the trailer.
    uint32_t crc = Crc(0, header.data(), header.size());
    std::vector<uint8_t> chunk(kChunkBytes);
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
    std::vector<uint8_t> index(entryCount * entryBytes);
    if (file.ReadAt(index.data(), index.size(), kHeaderBytes + dataBytes) != static_cast<int64_t>(index.size()))
        return std::nullopt;
    std::optional<std::vector<PlacedPiece>> pieces = slotRuns ? SlotRuns(index, dataCount) : BytePieces(index, dataBytes);
    if (!pieces)
        return std::nullopt;
    contents.Sealed = true;
    contents.FinalLength = Get64(trailer + 24);
    contents.Pieces = std::move(*pieces);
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

// Writes every piece into the stream again and gives the file its final
// length.
int ApplyRecord(OrvelFile* file, const char* path, platform::File& record, const Contents& contents)
{
    if (!file->Open(path, "rb+"))
        return kImageCannotWrite;
    std::vector<uint8_t> chunk;
    bool written = true;
    for (const PlacedPiece& piece : contents.Pieces) {
        for (uint64_t done = 0; written && done < piece.Length;) {
            const uint64_t count = std::min(kChunkBytes, piece.Length - done);
            chunk.resize(count);
            written = record.ReadAt(chunk.data(), chunk.size(), piece.At + done) == static_cast<int64_t>(count) &&
                      file->Seek(static_cast<int64_t>(piece.Offset + done), 0) == 0 &&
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
    // Only the bytes that carry anything: the rest of the header's place
    // reads as zeros, as the checksums take it.
    uint8_t header[kHeaderUsed] = {};
    std::memcpy(header, kHeaderMagic, 8);
    Put64(header + 8, image->Device);
    Put64(header + 16, image->Inode);
    Put64(header + 24, fileLength);
    Put32(header + 32, kSector);
    Put32(header + kHeaderCrcAt, Crc(0, header, kHeaderCrcAt));
    if (file_.WriteAt(header, kHeaderUsed, 0) != static_cast<int64_t>(kHeaderUsed)) {
        file_.Close();
        ::unlink(path_.c_str());
        return false;
    }
    return true;
}

bool SaveRecord::WriteData(uint64_t at, const uint8_t* data, uint64_t length)
{
    if (file_.WriteAt(data, length, kHeaderBytes + at) != static_cast<int64_t>(length))
        return false;
    // The seal's flush then finds most of the record on disk already.
    platform::StartWriteback(file_.Descriptor(), kHeaderBytes + at, length);
    return true;
}

bool SaveRecord::ReadData(uint64_t at, uint8_t* data, uint64_t length)
{
    return file_.ReadAt(data, length, kHeaderBytes + at) == static_cast<int64_t>(length);
}

bool SaveRecord::Seal(const std::vector<Piece>& pieces, uint64_t dataBytes, uint64_t finalLength)
{
    std::vector<uint8_t> tail(pieces.size() * kPieceBytes + kTrailerBytes, 0);
    uint64_t placed = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        Put64(tail.data() + i * kPieceBytes, pieces[i].Offset);
        Put32(tail.data() + i * kPieceBytes + 8, pieces[i].Length);
        placed += pieces[i].Length;
    }
    // A record whose index does not cover its data would be refused when
    // read: better no seal than a save that cannot be finished.
    if (placed != dataBytes)
        return false;
    uint8_t* trailer = tail.data() + pieces.size() * kPieceBytes;
    std::memcpy(trailer, kPiecesSealMagic, 8);
    Put64(trailer + 8, dataBytes);
    Put64(trailer + 16, pieces.size());
    Put64(trailer + 24, finalLength);
    // The data area ends where the index begins; the header's hole and any
    // unwritten bytes read as zeros.  The checksum is taken over what lies
    // on disk, read back.
    const uint64_t end = kHeaderBytes + dataBytes;
    if (!file_.Resize(end))
        return false;
    std::vector<uint8_t> chunk(kChunkBytes);
    uint32_t crc = 0;
    for (uint64_t at = 0; at < end;) {
        const uint64_t count = std::min<uint64_t>(chunk.size(), end - at);
        if (file_.ReadAt(chunk.data(), count, at) != static_cast<int64_t>(count))
            return false;
        crc = Crc(crc, chunk.data(), count);
        at += count;
    }
    crc = Crc(crc, tail.data(), pieces.size() * kPieceBytes + kTrailerCrcAt);
    Put32(trailer + kTrailerCrcAt, crc);
    if (file_.WriteAt(tail.data(), tail.size(), end) != static_cast<int64_t>(tail.size()) || !file_.SyncData() ||
        !platform::SyncFolderOf(path_))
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
