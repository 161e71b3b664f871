/*
 * Checks UIF files and serves the image inside one as a seekable, read-only byte stream. Open
 * reads the trailer at the end of the file, works out where the chunk chain starts, gets a key if
 * the data is encrypted, then loads and sorts the run table; an encrypted table cannot be decoded
 * before the key is known, so that order matters. Read turns its position into a sector, finds the
 * run holding it and copies from a small cache of decoded runs, or fills in zeros. Stored bytes
 * are decrypted first and inflated second. ReadAt moves the one shared file position, while
 * DecodeRun leaves it alone.
 */
#include "imagefiles/uif_file.h"

#include <errno.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "imagefiles/descriptor_image.h"
#include "imagefiles/raw_file.h"

using namespace orvel::uif;

namespace {

// zlib cannot inflate more than about 1032 bytes from one stored byte, so a
// length claimed for compressed data beyond that is a lie and is refused
// before anything is allocated for it.
constexpr uint64_t kMaxInflateRatio = 1032;
// Limits the decoded size of a descriptor to 1 MiB; ReadBlock compares the size claimed in the
// chunk with it before allocating.
constexpr uint64_t kMaxStoredDescriptor = 1 << 20;
// The describing files kept in "blss": a CCD and its SUB file of up to 40 MiB.
constexpr uint64_t kMaxStoredFiles = 41943040;

// The extra 64 bytes leave room for very small inputs: 10 stored bytes may claim up to 10 * 1032 +
// 64 = 10384 bytes, and 0 stored bytes up to 64.
bool InflatesTo(uint64_t stored, uint64_t expected)
{
    return expected <= stored * kMaxInflateRatio + 64;
}

// Inflates stored into exactly expected bytes; false on a zlib error or any
// other length.
bool InflateExactly(const std::vector<uint8_t>& stored, uint8_t* out, uint64_t expected)
{
    // uncompress takes the room in out through length and hands back the number of bytes it
    // produced.
    uLongf length = uLongf(expected);
    if (uncompress(out, &length, stored.data(), uLong(stored.size())) != Z_OK)
        return false;
    // A stream that ends early still gives Z_OK, with a smaller length, so the result code alone
    // does not prove that out was filled.
    return length == expected;
}

// Opens path and reads its trailer; false when it does not open or fails the
// trailer check.
bool ReadPathTrailer(const char* path, std::unique_ptr<OrvelRAWFile>& file, UIFTrailer& trailer, uint64_t& fileSize)
{
    file.reset(RawFileOpen(path, "rb"));
    if (!file || file->Seek(0, 2) != 0)
        return false;
    int64_t size = file->Tell();
    // A file no longer than its trailer is refused, which also keeps the seek below from going
    // negative.
    if (size <= int64_t(kTrailerSize))
        return false;
    fileSize = uint64_t(size);
    uint8_t bytes[kTrailerSize];
    if (file->Seek(size - int64_t(kTrailerSize), 0) != 0 || file->Read(bytes, 1, kTrailerSize) != kTrailerSize)
        return false;
    return ReadTrailer(bytes, trailer) && TrailerIsSane(trailer, fileSize, true);
}

}  // namespace

bool IsUIFImage(const char* path, uint16_t* imageType)
{
    std::unique_ptr<OrvelRAWFile> file;
    UIFTrailer trailer;
    uint64_t size = 0;
    if (!ReadPathTrailer(path, file, trailer, size))
        return false;
    if (imageType)
        *imageType = trailer.ImageType;
    return true;
}

bool VerifyUIFImage(const char* path, UIFProgressCallback progress, void* context)
{
    std::unique_ptr<OrvelRAWFile> file;
    UIFTrailer trailer;
    uint64_t size = 0;
    if (!ReadPathTrailer(path, file, trailer, size))
        return false;
    uint8_t digest[kMD5DigestSize];
    // The digest is itself in the trailer, so the hash stops where the trailer begins. A hash that
    // could not be completed gives the same false as a mismatch.
    if (!ComputeFileMD5(file.get(), 0, size - kTrailerSize, digest, progress, context))
        return false;
    return std::memcmp(digest, trailer.Digest, kMD5DigestSize) == 0;
}

OrvelUIFFile::OrvelUIFFile()
{
    NoSaveInPlace = 1;
}

OrvelUIFFile::~OrvelUIFFile()
{
    // Closing here also wipes the key, so it does not outlive the object.
    OrvelUIFFile::Close();
}

// Seeks, then reads, so two calls must not overlap on one object. A short read counts as a
// failure, and offsets that do not fit the signed argument of Seek are refused before the cast.
bool OrvelUIFFile::ReadAt(uint64_t offset, void* buffer, size_t length) const
{
    if (!RawFile || offset > uint64_t(INT64_MAX) || RawFile->Seek(int64_t(offset), 0) != 0)
        return false;
    return RawFile->Read(buffer, 1, length) == length;
}

// Leaves the raw trailer in trailerBytes_ as well as parsing it, because TryPassword later
// compares a decrypted chunk with those bytes. The size test comes first so that the subtraction
// cannot wrap.
bool OrvelUIFFile::ReadTrailerChecked(UIFTrailer& trailer)
{
    if (fileSize_ <= kTrailerSize || !ReadAt(fileSize_ - kTrailerSize, trailerBytes_, kTrailerSize))
        return false;
    return ReadTrailer(trailerBytes_, trailer) && TrailerIsSane(trailer, fileSize_, false);
}

namespace {

// Walks the chunk chain from start to the trailer; visit(tag, payload offset,
// length) returns false to stop.  Every step moves on by at least 8 bytes and
// no chunk may reach into the trailer, so the walk ends.
template <typename Visit>
void WalkChain(OrvelRAWFile* file, uint64_t start, uint64_t fileSize, Visit visit)
{
    const uint64_t end = fileSize - kTrailerSize;
    uint64_t at = start;
    // The bound is the file size and not end, so that the header at the trailer's own position can
    // still be read and its tag recognised.
    while (at + kChunkHeaderSize <= fileSize) {
        uint8_t head[kChunkHeaderSize];
        if (file->Seek(int64_t(at), 0) != 0 || file->Read(head, 1, sizeof head) != sizeof head)
            return;
        const uint32_t tag = Le32(head);
        const uint32_t length = Le32(head + 4);
        if (tag == kTagTrailer)
            return;
        // The sum is made in 64 bits, so a length close to 4 GiB cannot wrap round and pass.
        if (at + kChunkHeaderSize + length > end)
            return;
        if (!visit(tag, at + kChunkHeaderSize, length))
            return;
        at += kChunkHeaderSize + length;
    }
}

}  // namespace

// The first password check chunk decides: the walk stops there even if its length is wrong or it
// cannot be read, and the result is then false.
bool OrvelUIFFile::FindPasswordCheck(uint8_t check[kTrailerSize])
{
    bool found = false;
    WalkChain(RawFile, chainStart_, fileSize_, [&](uint32_t tag, uint64_t at, uint32_t length) {
        if (tag != kTagPasswordCheck)
            return true;
        found = length == kTrailerSize && ReadAt(at, check, kTrailerSize);
        return false;
    });
    return found;
}

// A password is right when the check chunk, decrypted with key_, matches the trailer of this file.
// The work is done on a copy, so the same check can be used for the next attempt.
bool OrvelUIFFile::TryPassword(const uint8_t check[kTrailerSize])
{
    uint8_t plain[kTrailerSize];
    std::memcpy(plain, check, kTrailerSize);
    DecryptRange(key_, plain, kTrailerSize);
    // The check was written before the chain length and digest were known.
    std::memcpy(plain + trailer::kChainLength, trailerBytes_ + trailer::kChainLength,
                trailer::kReserved - trailer::kChainLength);
    // The whole trailer is compared, but the fields from the chain length up to the reserved part
    // were just copied from it, so the remaining bytes are what tells a right key from a wrong
    // one.
    const bool right = std::memcmp(plain, trailerBytes_, kTrailerSize) == 0;
    WipeSecret(plain, sizeof plain);
    return right;
}

bool OrvelUIFFile::AskPassword()
{
    uint8_t check[kTrailerSize];
    // Without a check chunk no password could be confirmed, so the open fails before anyone is
    // prompted.
    if (!FindPasswordCheck(check))
        return false;
    for (int attempt = 0; attempt < kUIFPasswordTries; ++attempt) {
        // A key set before Open is tried first without a prompt and uses up one attempt. If it is
        // wrong, the callback's first call gets attempt 1, which tells it that a password has
        // already failed.
        if (!keySet_) {
            if (!Callback)
                return false;
            if (Callback(this, kUIFPasswordEvent, uintptr_t(attempt), nullptr) != 0) {
                // The user closed the prompt: that is a cancel, not a failure.
                Cancelled = 1;
                return false;
            }
            // The callback answered 0 but set no password. That ends the attempts without being
            // marked as a cancel.
            if (!keySet_)
                return false;
        }
        if (TryPassword(check))
            return true;
        // Dropping the wrong key makes the next round prompt again instead of testing the same
        // key.
        ClearKey();
    }
    return false;
}

// Decodes one run table chunk and appends its items to runs_. The chunk starts with fixed fields,
// a compressed flag and an item count among them, and the table bytes follow.
bool OrvelUIFFile::ReadRunTable(uint64_t at, uint32_t length)
{
    uint8_t fields[kRunTableFields];
    if (length <= kRunTableFields || !ReadAt(at, fields, sizeof fields))
        return false;
    const uint32_t compressed = Le32(fields);
    // Held in 64 bits so that the multiplication by the item size below cannot overflow.
    const uint64_t count = Le32(fields + 4);
    const uint64_t stored = length - kRunTableFields;
    const uint64_t tableBytes = count * kRunItemSize;
    // Each run covers at least one sector, and the table comes from the file.
    if (count > trailer_.SectorCount)
        return false;
    // A compressed table must have a believable ratio. A plain one may be followed by extra bytes,
    // which are not read.
    if (compressed ? !InflatesTo(stored, tableBytes) : tableBytes > stored)
        return false;
    std::vector<uint8_t> bytes(size_t(compressed ? stored : tableBytes));
    if (!ReadAt(at + kRunTableFields, bytes.data(), bytes.size()))
        return false;
    if (trailer_.Flags & kFlagEncrypted)
        DecryptRange(key_, bytes.data(), bytes.size());
    std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
    if (compressed) {
        if (!InflateExactly(bytes, table.data(), tableBytes))
            return false;
    } else {
        table.swap(bytes);
    }
    for (uint64_t i = 0; i < count; ++i) {
        _ISO_COMPRESS_BLOCK_ITEM item;
        ReadRunItem(table.data() + i * kRunItemSize, item);
        runs_.push_back(item);
    }
    return true;
}

// Items from several run table chunks add up in runs_, and an image without a single run does not
// open.
bool OrvelUIFFile::LoadRunTable()
{
    WalkChain(RawFile, chainStart_, fileSize_, [&](uint32_t tag, uint64_t at, uint32_t length) {
        if (tag != kTagRunTable)
            return true;
        return ReadRunTable(at, length);
    });
    return !runs_.empty();
}

bool OrvelUIFFile::Open(const char* path, const char* mode)
{
    // Close also clears the key, so a password meant for the next Open has to be set while no file
    // is open.
    if (IsOpen())
        Close();
    OpenStatus = 0;
    Cancelled = 0;
    RawFile = RawFileOpen(path, mode);
    if (!RawFile)
        return false;
    bool opened = false;
    if (RawFile->Seek(0, 2) == 0 && RawFile->Tell() > 0) {
        fileSize_ = uint64_t(RawFile->Tell());
        opened = ReadTrailerChecked(trailer_) && TrailerIsSane(trailer_, fileSize_, true);
    }
    if (opened) {
        // ReadRunTable appends, so runs left over from before would mix with the new ones.
        runs_.clear();
        cache_.clear();
        // The chain starts where its length says; the chunks are walked from
        // there and the runs' data must lie before it.
        opened = trailer_.ChainLength > kTrailerSize && trailer_.ChainLength <= fileSize_;
        // With a file of 10000 bytes and a chain length of 600, the chain starts at 9400 and run
        // data has to end at or before that offset.
        chainStart_ = opened ? fileSize_ - trailer_.ChainLength : 0;
    }
    if (opened && (trailer_.Flags & kFlagEncrypted))
        opened = AskPassword();
    if (opened)
        opened = LoadRunTable();
    if (!opened) {
        // Carried across Close, so that the caller can still tell a cancelled prompt from a failed
        // open.
        const uint8_t cancelled = Cancelled;
        Close();
        Cancelled = cancelled;
        return false;
    }
    // FindRun does a binary search and needs this order. Run indexes, including those kept in the
    // cache, refer to the sorted table.
    std::sort(runs_.begin(), runs_.end(), [](const auto& a, const auto& b) { return a.FirstSector < b.FirstSector; });
    Size = ImageSize(trailer_);
    position_ = 0;
    return true;
}

// Takes the last run starting at or before the sector, then checks that it reaches that far. With
// runs of 16 sectors at 0 and 32, sector 40 gives index 1, while sector 20 steps back to the first
// run, lies past its end and gives -1.
int OrvelUIFFile::FindRun(uint32_t sector) const
{
    auto it = std::upper_bound(runs_.begin(), runs_.end(), sector,
                               [](uint32_t s, const _ISO_COMPRESS_BLOCK_ITEM& run) { return s < run.FirstSector; });
    if (it == runs_.begin())
        return -1;
    --it;
    // Added in 64 bits, since a first sector near the 32-bit limit plus the count would wrap.
    if (uint64_t(sector) >= uint64_t(it->FirstSector) + it->SectorCount)
        return -1;
    return int(it - runs_.begin());
}

// pread takes its own offset and does not move the file position. It may return fewer bytes than
// asked, so the loop goes on until length is used up.
bool OrvelUIFFile::ReadPositioned(uint64_t offset, void* buffer, size_t length) const
{
    const int fd = RawFile ? RawFile->Descriptor() : -1;
    uint8_t* at = static_cast<uint8_t*>(buffer);
    while (fd >= 0 && length != 0) {
        const ssize_t got = pread(fd, at, length, off_t(offset));
        // A signal interrupted the call before anything was read, so the same read is simply
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the requested bytes did, which is a failure just like
        // an error.
        if (got <= 0)
            return false;
        at += got;
        offset += uint64_t(got);
        length -= size_t(got);
    }
    return fd >= 0;
}

bool OrvelUIFFile::LoadRun(int index, std::vector<uint8_t>& out)
{
    return DecodeRunWith(index, out, false);
}

bool OrvelUIFFile::DecodeRun(int index, std::vector<uint8_t>& out) const
{
    return DecodeRunWith(index, out, true);
}

bool OrvelUIFFile::DecodeRunWith(int index, std::vector<uint8_t>& out, bool positioned) const
{
    if (index < 0 || size_t(index) >= runs_.size() || !RawFile)
        return false;
    const _ISO_COMPRESS_BLOCK_ITEM& run = runs_[size_t(index)];
    const uint64_t length = uint64_t(run.SectorCount) * trailer_.SectorSize;
    // Tested before anything is allocated, and for zero runs too, so a zero run above the limit
    // fails here although Read can serve it.
    if (length > kMaxRunBytes)
        return false;
    if (run.Type & kRunIsZero) {
        out.assign(size_t(length), 0);
        return true;
    }
    if (!(run.Type & kRunHasData))
        return false;
    // The offset is compared first so that the subtraction cannot wrap. Together the tests keep
    // the stored bytes in front of the chunk chain.
    if (run.StoredBytes > kMaxRunBytes || run.FileOffset > chainStart_ ||
        run.StoredBytes > chainStart_ - run.FileOffset)
        return false;
    if ((run.Type & kRunCompressed) && !InflatesTo(run.StoredBytes, length))
        return false;
    std::vector<uint8_t> stored(run.StoredBytes);
    const bool read = positioned ? ReadPositioned(run.FileOffset, stored.data(), stored.size())
                                 : ReadAt(run.FileOffset, stored.data(), stored.size());
    if (!read)
        return false;
    if (trailer_.Flags & kFlagEncrypted)
        DecryptRange(key_, stored.data(), stored.size());
    out.assign(size_t(length), 0);
    if (run.Type & kRunCompressed)
        return InflateExactly(stored, out.data(), length);
    // A plain run may store fewer bytes than it covers: with 2048 stored for a length of 4096, the
    // second half keeps the zeros from assign. Surplus stored bytes are dropped.
    std::memcpy(out.data(), stored.data(), std::min<size_t>(stored.size(), out.size()));
    return true;
}

// Keeps the list in order of last use. The shared pointer lets a caller go on using the data even
// after its entry has been dropped.
std::shared_ptr<const std::vector<uint8_t>> OrvelUIFFile::CachedRun(int index)
{
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->Index == index) {
            // splice relinks the node without copying the data, and the iterator stays valid.
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front().Data;
        }
    }
    auto data = std::make_shared<std::vector<uint8_t>>();
    // A run that fails is not cached, so a later read tries it again.
    if (!LoadRun(index, *data))
        return nullptr;
    cache_.push_front({index, data});
    // The new entry goes in first, so the list briefly holds one more than the limit, and then the
    // least recently used run leaves from the back.
    if (cache_.size() > kUIFRunCacheSize)
        cache_.pop_back();
    return data;
}

// Returns the number of bytes delivered. It is short at the end of the image, at a sector that no
// run covers, or at a run that cannot be decoded.
size_t OrvelUIFFile::Read(void* buffer, size_t length)
{
    if (!RawFile || position_ >= Size)
        return 0;
    length = size_t(std::min<uint64_t>(length, Size - position_));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint64_t sectorSize = trailer_.SectorSize;
    size_t done = 0;
    while (done < length) {
        const uint64_t sector = position_ / sectorSize;
        // Run tables use 32-bit sector numbers, so a larger one would be cut by the cast and find
        // the wrong run.
        if (sector > UINT32_MAX)
            break;
        const int index = FindRun(uint32_t(sector));
        if (index < 0)
            break;
        const _ISO_COMPRESS_BLOCK_ITEM& run = runs_[size_t(index)];
        const uint64_t runLength = uint64_t(run.SectorCount) * sectorSize;
        const uint64_t offset = position_ - uint64_t(run.FirstSector) * sectorSize;
        // Stops at the end of the run or of the request, whichever comes first. With 2048-byte
        // sectors and a run of 16 sectors from sector 10, position 30000 is sector 14, offset 9520
        // in the run, and at most 32768 - 9520 = 23248 bytes are copied this round.
        const size_t count = size_t(std::min<uint64_t>(runLength - offset, length - done));
        if (run.Type & kRunIsZero) {
            // Served without a buffer: a zero run may be any length.
            std::memset(out + done, 0, count);
        } else {
            auto data = CachedRun(index);
            if (!data)
                break;
            std::memcpy(out + done, data->data() + offset, count);
        }
        done += count;
        // Moves on with each piece copied, so after a short read the position stands at the first
        // byte not delivered.
        position_ += count;
    }
    return done;
}

size_t OrvelUIFFile::Write(const void*, size_t)
{
    return 0;
}

int OrvelUIFFile::Seek(int64_t offset, int whence)
{
    int64_t target;
    switch (whence) {
    case 0:
        target = offset;
        break;
    case 1:
        target = int64_t(position_) + offset;
        break;
    case 2:
        position_ = Size;
        return 0;
    // An unknown whence leaves the position unchanged.
    default:
        return 0;
    }
    if (target < 0)
        target = 0;
    position_ = std::min<uint64_t>(uint64_t(target), Size);
    return 0;
}

uint64_t OrvelUIFFile::Tell()
{
    return position_;
}

void OrvelUIFFile::Reset()
{
    position_ = 0;
    runs_.clear();
    // clear keeps the capacity, so this asks for the memory of a large table to be given back.
    runs_.shrink_to_fit();
    cache_.clear();
    trailer_ = UIFTrailer();
    fileSize_ = 0;
    chainStart_ = 0;
}

// The key goes along with the rest of the image state, so opening the same encrypted file again
// needs the password again.
int OrvelUIFFile::Close()
{
    const int status = OrvelFile::Close();
    Reset();
    ClearKey();
    return status;
}

// Nothing is checked here: any password is accepted, and a wrong one only shows when Open tries it
// against the password check chunk.
bool OrvelUIFFile::SetPassword(const char* password)
{
    MakeKeySchedule(password, &key_);
    keySet_ = true;
    return true;
}

bool OrvelUIFFile::GetKeySchedule(DESKeySchedule* out) const
{
    if (!keySet_ || !out)
        return false;
    *out = key_;
    return true;
}

// Wipes the key schedule itself and does not merely mark it as unset.
void OrvelUIFFile::ClearKey()
{
    keySet_ = false;
    WipeSecret(&key_, sizeof key_);
}

// Reads the trailer afresh into a local copy and walks the chain from there, leaving trailer_ and
// runs_ alone. An encrypted block is decoded with the key currently set. It seeks in the shared
// file, so it must not run alongside other reads.
bool OrvelUIFFile::ReadBlock(uint32_t tag, _bufferPtr<char>& out)
{
    if (!RawFile || (tag != kTagDescriptor && tag != kTagStoredFiles))
        return false;
    UIFTrailer trailer;
    if (!ReadTrailerChecked(trailer) || trailer.ChainLength <= kTrailerSize || trailer.ChainLength > fileSize_)
        return false;
    const bool encrypted = trailer.Flags & kFlagEncrypted;
    const size_t fieldCount = tag == kTagDescriptor ? kDescriptorFields : kStoredFileFields;
    const uint64_t limit = tag == kTagDescriptor ? kMaxStoredDescriptor : kMaxStoredFiles;
    bool found = false;
    WalkChain(RawFile, fileSize_ - trailer.ChainLength, fileSize_, [&](uint32_t chunkTag, uint64_t at, uint32_t length) {
        // The walk goes on after a match, so a later chunk with the same tag replaces the result
        // of an earlier one.
        if (chunkTag != tag)
            return true;
        // A chunk too short for its fixed fields is passed over, whereas one that fails a later
        // test ends the walk.
        if (length < fieldCount)
            return true;
        uint8_t fields[kStoredFileFields];
        if (!ReadAt(at, fields, fieldCount))
            return false;
        const uint32_t compressed = Le32(fields);
        const uint64_t size = Le32(fields + 4);
        const uint64_t stored = length - fieldCount;
        // Both tests come before the buffers are allocated. Data that is not compressed must have
        // exactly the claimed size, without the slack a run table is given.
        if (size > limit || (compressed ? !InflatesTo(stored, size) : stored != size))
            return false;
        std::vector<uint8_t> bytes(static_cast<size_t>(stored));
        if (!ReadAt(at + fieldCount, bytes.data(), bytes.size()))
            return false;
        if (encrypted)
            DecryptRange(key_, bytes.data(), bytes.size());
        std::vector<uint8_t> data(static_cast<size_t>(size));
        // An empty block is valid at this point and needs no inflating; data then stays empty.
        if (size > 0 && compressed) {
            if (!InflateExactly(bytes, data.data(), size))
                return false;
        } else if (size > 0) {
            data.swap(bytes);
        }
        if (tag == kTagDescriptor) {
            // Checked here, before anyone reads an offset out of it.
            if (!CheckStoredDescriptor(data, nullptr))
                return false;
            // The size limit checked above keeps this cast to int in range.
            _bufferPtr<char> result(int(data.size()));
            std::memcpy(result.GetData(), data.data(), data.size());
            out = result;
        } else {
            // The four bytes in front are the kind, copied as stored from the chunk's fields,
            // which are not encrypted: 100 bytes of data give a result of 104.
            _bufferPtr<char> result(int(data.size() + 4));
            std::memcpy(result.GetData(), fields + 8, 4);
            if (!data.empty())
                std::memcpy(result.GetData() + 4, data.data(), data.size());
            out = result;
        }
        found = true;
        return true;
    });
    return found;
}
