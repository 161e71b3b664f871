#include "imagefiles/udif_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "imagefiles/raw_file.h"
#include "imagefiles/raw_file_read_at.h"
#include "imagefiles/raw_file_size.h"
#include "imagefiles/stream_seek.h"
#include "imagefiles/udif_layout.h"
#include "core/status_codes.h"

namespace {

using namespace udif;

// A few inflated chunks stay in memory: readers of HFS volumes jump between
// the catalog and the data they list, and re-inflating on every jump costs
// far more than a few megabytes of memory.
constexpr size_t kCachedChunks = 4;
// Disk-image tools write chunks of up to a few megabytes; a compressed chunk
// claiming more than this is damaged and is not inflated into memory.
constexpr uint64_t kMaxInflatedChunk = 64u << 20;
// Sector counts above this would overflow byte offsets.
constexpr uint64_t kMaxSectors = uint64_t(1) << 54;
// A resource fork carries a few dozen resources; the walk over them stops
// here rather than step through a huge damaged file four bytes at a time.
constexpr int kMaxResourceEntries = 4096;
// Chunk records are read this many at a time.
constexpr size_t kChunkBatch = 1024;

bool ReadsAsZeros(uint32_t type)
{
    return type == kZeroFill || type == kIgnored;
}

// Comment and terminator chunks hold no sectors, whatever their count says.
bool HoldsSectors(const _UDIF_BLOCK_CONTROL& chunk)
{
    return chunk.Type != kComment && chunk.Type != kTerminator && chunk.SectorCount != 0;
}

struct Trailer {
    uint64_t fileSize = 0;
    uint64_t dataForkLength = 0;
    uint64_t rsrcForkOffset = 0;
};

// Reads and checks the trailer: "koly", and both forks starting inside the
// part of the file before it.
bool ReadTrailer(OrvelRAWFile* file, Trailer& trailer)
{
    trailer.fileSize = RawFileSize(file);
    if (trailer.fileSize <= koly::kSize)
        return false;
    const uint64_t limit = trailer.fileSize - koly::kSize;
    uint8_t block[koly::kSize];
    if (RawFileReadAt(file, limit, block, sizeof block) != sizeof block || !HasTag(block + koly::kSignature, "koly"))
        return false;
    trailer.dataForkLength = LoadBE64(block + koly::kDataForkLength);
    trailer.rsrcForkOffset = LoadBE64(block + koly::kRsrcForkOffset);
    return trailer.dataForkLength <= limit && trailer.rsrcForkOffset < limit;
}

}  // namespace

int IsUDIFImage(const char* path)
{
    OrvelRAWFile* file = RawFileOpen(path, "rb");
    if (!file)
        return 0;
    Trailer trailer;
    bool ok = ReadTrailer(file, trailer);
    RawFileClose(file);
    return ok ? 1 : 0;
}

OrvelUDIFFile::OrvelUDIFFile()
{
    NoSaveInPlace = 1;
}

OrvelUDIFFile::~OrvelUDIFFile()
{
    OrvelUDIFFile::Close();
}

bool OrvelUDIFFile::Open(const char* path, const char* mode)
{
    Close();
    OpenStatus = kImageNotFound;
    RawFile = RawFileOpen(path, mode);
    if (!RawFile)
        return false;
    if (!LoadBlockTable()) {
        Close();
        OpenStatus = kImageNotFound;
        return false;
    }
    Size = sectorCount_ * kSectorSize;
    position_ = 0;
    OpenStatus = kImageOk;
    return true;
}

bool OrvelUDIFFile::LoadBlockTable()
{
    Trailer trailer;
    if (!ReadTrailer(RawFile, trailer))
        return false;
    fileSize_ = trailer.fileSize;
    dataForkLength_ = trailer.dataForkLength;
    uint64_t table = 0;
    if (!FindBlockTable(trailer.rsrcForkOffset, table))
        return false;
    uint8_t header[mish::kHeaderSize];
    if (RawFileReadAt(RawFile, table, header, sizeof header) != sizeof header)
        return false;
    sectorCount_ = LoadBE64(header + mish::kSectorCount);
    dataStart_ = LoadBE64(header + mish::kDataOffset);
    if (sectorCount_ > kMaxSectors || dataStart_ >= dataForkLength_)
        return false;
    return ReadChunkList(table);
}

// The resource fork's first word is the offset of its resource data, a run
// of entries each a 32-bit length and that many bytes.  The block table is
// the first "mish" entry whose chunk list opens with a "+beg" comment.
bool OrvelUDIFFile::FindBlockTable(uint64_t fork, uint64_t& table)
{
    const uint64_t limit = fileSize_ - koly::kSize;
    uint8_t word[4];
    if (RawFileReadAt(RawFile, fork, word, 4) != 4)
        return false;
    uint64_t position = fork + LoadBE32(word);
    for (int entries = 0; position < limit && entries < kMaxResourceEntries; ++entries) {
        uint8_t head[8];
        if (RawFileReadAt(RawFile, position, head, sizeof head) != sizeof head)
            return false;
        const uint32_t length = LoadBE32(head);
        if (HasTag(head + 4, "mish")) {
            const uint64_t comment = position + 4 + mish::kChunks + chunk::kComment;
            if (comment >= limit)
                return false;
            uint8_t tag[4];
            if (RawFileReadAt(RawFile, comment, tag, 4) != 4)
                return false;
            if (HasTag(tag, "+beg")) {
                table = position + 4;
                return true;
            }
        }
        if (length == 0)
            return false;
        position += 4 + uint64_t(length);
    }
    return false;
}

// The chunks after the "+beg" one up to the "+end" comment; the count field
// of the table is not trusted.
bool OrvelUDIFFile::ReadChunkList(uint64_t table)
{
    const uint64_t limit = fileSize_ - koly::kSize;
    uint64_t position = table + mish::kChunks + chunk::kSize;
    std::vector<uint8_t> batch(kChunkBatch * chunk::kSize);
    size_t listed = 0;
    bool ended = false;
    while (!ended && position < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(batch.size(), fileSize_ - position));
        const size_t got = RawFileReadAt(RawFile, position, batch.data(), want) / chunk::kSize;
        if (got == 0)
            break;
        for (size_t i = 0; i < got && position < limit; ++i, position += chunk::kSize) {
            const uint8_t* record = batch.data() + i * chunk::kSize;
            if (HasTag(record + chunk::kComment, "+end")) {
                ended = true;
                break;
            }
            _UDIF_BLOCK_CONTROL c;
            c.Type = LoadBE32(record + chunk::kType);
            c.FirstSector = LoadBE64(record + chunk::kFirstSector);
            c.SectorCount = LoadBE64(record + chunk::kSectorCount);
            c.DataLength = LoadBE64(record + chunk::kDataLength);
            // An offset that overflows is left pointing past the file, where
            // every read of the chunk fails.
            if (__builtin_add_overflow(dataStart_, LoadBE64(record + chunk::kDataOffset), &c.DataOffset))
                c.DataOffset = UINT64_MAX;
            ++listed;
            if (!HoldsSectors(c))
                continue;
            if (c.SectorCount > kMaxSectors || c.FirstSector > kMaxSectors - c.SectorCount)
                return false;
            chunks_.push_back(c);
        }
        if (got * chunk::kSize < want)
            break;  // short read: the list ends there
    }
    if (listed == 0 || position >= limit)
        return false;
    // Ties put the longer chunk last, where the search looks first.
    std::sort(chunks_.begin(), chunks_.end(), [](const _UDIF_BLOCK_CONTROL& a, const _UDIF_BLOCK_CONTROL& b) {
        return a.FirstSector != b.FirstSector ? a.FirstSector < b.FirstSector : a.SectorCount < b.SectorCount;
    });
    return true;
}

int OrvelUDIFFile::FindChunk(uint64_t sector) const
{
    auto after = std::upper_bound(chunks_.begin(), chunks_.end(), sector,
                                  [](uint64_t s, const _UDIF_BLOCK_CONTROL& c) { return s < c.FirstSector; });
    if (after == chunks_.begin())
        return -1;
    const _UDIF_BLOCK_CONTROL& c = *(after - 1);
    if (sector - c.FirstSector >= c.SectorCount)
        return -1;
    return static_cast<int>(after - 1 - chunks_.begin());
}

const std::vector<uint8_t>* OrvelUDIFFile::InflatedChunk(int index)
{
    ++useClock_;
    for (CachedChunk& cached : cache_) {
        if (cached.Index == index) {
            cached.LastUse = useClock_;
            return cached.Data.get();
        }
    }
    const _UDIF_BLOCK_CONTROL& c = chunks_[index];
    const uint64_t expected = c.SectorCount * kSectorSize;
    if (expected > kMaxInflatedChunk || c.DataLength > kMaxInflatedChunk || c.DataOffset > fileSize_ ||
        c.DataLength > fileSize_ - c.DataOffset)
        return nullptr;
    std::vector<uint8_t> packed(c.DataLength);
    if (RawFileReadAt(RawFile, c.DataOffset, packed.data(), packed.size()) != packed.size())
        return nullptr;
    auto data = std::make_shared<std::vector<uint8_t>>(expected);
    uLongf inflated = static_cast<uLongf>(expected);
    ++inflateCount_;
    // A chunk that inflates to less than its sectors would leave bytes we
    // never wrote; one that inflates to more is damaged too (uncompress then
    // reports Z_BUF_ERROR).
    if (uncompress(data->data(), &inflated, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        inflated != expected)
        return nullptr;
    if (cache_.size() < kCachedChunks) {
        cache_.push_back({index, useClock_, data});
    } else {
        auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const CachedChunk& a, const CachedChunk& b) {
            return a.LastUse < b.LastUse;
        });
        *oldest = {index, useClock_, data};
    }
    return data.get();
}

bool OrvelUDIFFile::ReadFromChunk(int index, uint64_t offset, uint8_t* out, size_t length)
{
    const _UDIF_BLOCK_CONTROL& c = chunks_[index];
    if (ReadsAsZeros(c.Type)) {
        std::memset(out, 0, length);
        return true;
    }
    if (c.Type == kRaw) {
        // Stored data shorter than the chunk's sectors reads as zeros after
        // its end; the data must lie inside the file.
        const uint64_t stored = std::min(c.DataLength, c.SectorCount * kSectorSize);
        if (c.DataOffset > fileSize_ || stored > fileSize_ - c.DataOffset)
            return false;
        const size_t fromFile = offset < stored ? static_cast<size_t>(std::min<uint64_t>(length, stored - offset)) : 0;
        if (fromFile && RawFileReadAt(RawFile, c.DataOffset + offset, out, fromFile) != fromFile)
            return false;
        std::memset(out + fromFile, 0, length - fromFile);
        return true;
    }
    if (c.Type == kZlib) {
        const std::vector<uint8_t>* data = InflatedChunk(index);
        if (!data)
            return false;
        std::memcpy(out, data->data() + offset, length);
        return true;
    }
    return false;  // ADC, bzip2, LZFSE, LZMA or an unknown kind
}

bool OrvelUDIFFile::LoadChunk(int index, std::vector<uint8_t>& out)
{
    if (index < 0 || static_cast<size_t>(index) >= chunks_.size())
        return false;
    const uint64_t bytes = chunks_[index].SectorCount * kSectorSize;
    if (bytes > kMaxInflatedChunk)
        return false;
    out.resize(bytes);
    return ReadFromChunk(index, 0, out.data(), out.size());
}

size_t OrvelUDIFFile::Read(void* buffer, size_t length)
{
    if (!RawFile || position_ >= Size)
        return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, Size - position_));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        const int index = FindChunk(position_ / kSectorSize);
        if (index < 0)
            break;
        const _UDIF_BLOCK_CONTROL& c = chunks_[index];
        const uint64_t offset = position_ - c.FirstSector * kSectorSize;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, c.SectorCount * kSectorSize - offset));
        if (!ReadFromChunk(index, offset, out + done, piece))
            break;
        done += piece;
        position_ += piece;
    }
    return done;
}

int OrvelUDIFFile::Seek(int64_t offset, int whence)
{
    uint64_t target = 0;
    if (!ClampedSeekTarget(position_, Size, offset, whence, target))
        return 1;
    position_ = target;
    return 0;
}

uint64_t OrvelUDIFFile::Tell()
{
    return position_;
}

int OrvelUDIFFile::Close()
{
    int status = OrvelFile::Close();
    Reset();
    return status;
}

void OrvelUDIFFile::Reset()
{
    chunks_.clear();
    cache_.clear();
    dataStart_ = 0;
    fileSize_ = 0;
    dataForkLength_ = 0;
    sectorCount_ = 0;
    position_ = 0;
    inflateCount_ = 0;
}
