// The read-ahead ring buffer over a memory source: ranges, wrapping pieces,
// a failing source and closing while the filler waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "drives/iso_file_cache.h"
#include "imagefiles/orvel_file.h"

namespace {

// An OrvelFile over bytes in memory; reads past failAt come back short.
class MemorySource : public OrvelFile {
public:
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1, so misplaced data is noticed. Size is set by hand because no file is opened that would
    // supply it.
    explicit MemorySource(size_t size, size_t failAt = SIZE_MAX) : bytes_(size), failAt_(failAt)
    {
        for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>(i * 31 + i / 251);
        Size = size;
    }
    size_t Read(void* buffer, size_t length) override
    {
        // Taking the larger of failAt_ and position_ keeps the end from falling behind the
        // position. At position 4000 with failAt 3000 the count is 0 instead of a wrapped huge
        // number.
        size_t end = std::min({position_ + length, bytes_.size(), std::max(failAt_, position_)});
        size_t n = end - position_;
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    int Seek(int64_t offset, int whence) override
    {
        int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(position_) : int64_t(bytes_.size());
        // A target before the start is refused with a nonzero result and leaves the position as it
        // was.
        if (base + offset < 0) return 1;
        position_ = size_t(base + offset);
        return 0;
    }
    uint64_t Tell() override { return position_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t failAt_;
    size_t position_ = 0;
};

// Reads on after a short count and stops at 0. That final 0 is recorded too, so each expected list
// of counts ends with it.
std::vector<size_t> ReadAll(ISOFileCache* cache, size_t piece, std::vector<uint8_t>* out)
{
    std::vector<size_t> counts;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        size_t n = ISOFileCache::Read(cache, buffer.data(), piece);
        counts.push_back(n);
        if (n == 0) break;
        out->insert(out->end(), buffer.begin(), buffer.begin() + long(n));
    }
    return counts;
}

}  // namespace

TEST(ISOFileCache, RangesArePiecedAndCutToTheSource)
{
    struct Case {
        size_t source, start, length, piece;
        // The counts show that a piece is filled completely until the range runs out: 5000 is 2048
        // + 2048 + 904, and the 1000 bytes left after start 2000 are 800 + 200.
        std::vector<size_t> counts;
    } cases[] = {
        {10000, 100, 5000, 2048, {2048, 2048, 904, 0}},  // a range of 5000 bytes
        {3000, 1000, 0, 1500, {1500, 500, 0}},           // length 0: to the end
        {3000, 2000, 999999, 800, {800, 200, 0}},        // beyond the end: cut
    };
    for (const Case& c : cases) {
        MemorySource source(c.source);
        ISOFileCache* cache = ISOFileCache::Open(&source, 4096, c.start, c.length);
        ASSERT_NE(cache, nullptr);
        std::vector<uint8_t> got;
        EXPECT_EQ(ReadAll(cache, c.piece, &got), c.counts);
        size_t expected = c.length == 0 ? c.source - c.start : std::min(c.length, c.source - c.start);
        ASSERT_EQ(got.size(), expected);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), source.bytes().begin() + long(c.start)));
        // Closed before the source goes out of scope, because the cache was opened on a pointer to
        // it.
        ISOFileCache::Close(cache);
    }
}

TEST(ISOFileCache, StartAtTheEndYieldsNothing)
{
    MemorySource source(4096);
    // A range without bytes and a null source both give a null cache, so callers have to check the
    // result. Close accepts null, so cleanup needs no check of its own.
    EXPECT_EQ(ISOFileCache::Open(&source, 1024, 4096, 0), nullptr);
    EXPECT_EQ(ISOFileCache::Open(nullptr, 1024, 0, 0), nullptr);
    ISOFileCache::Close(nullptr);
}

TEST(ISOFileCache, PiecesWrappingTheRingKeepTheirOrder)
{
    // A ring of 1000 bytes read in pieces of 333: most pieces wrap.
    MemorySource source(50000);
    ISOFileCache* cache = ISOFileCache::Open(&source, 1000, 0, 0);
    ASSERT_NE(cache, nullptr);
    std::vector<uint8_t> got;
    // Three pieces use 999 bytes of the ring, so the fourth takes one byte from its end and 332
    // from its start.
    ReadAll(cache, 333, &got);
    ISOFileCache::Close(cache);
    ASSERT_EQ(got.size(), source.bytes().size());
    EXPECT_TRUE(got == source.bytes());
}

TEST(ISOFileCache, FailingSourceGivesTheBytesBeforeThenAShortCount)
{
    MemorySource source(10000, 3000);
    ISOFileCache* cache = ISOFileCache::Open(&source, 8192, 0, 0);
    ASSERT_NE(cache, nullptr);
    std::vector<uint8_t> got;
    std::vector<size_t> counts = ReadAll(cache, 2048, &got);
    // 2048 + 952 makes the 3000 bytes before the failure. The 0 after them looks like a normal
    // end, so a caller has to compare the total with the length it expected.
    EXPECT_EQ(counts, (std::vector<size_t>{2048, 952, 0}));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source.bytes().begin()));
    ISOFileCache::Close(cache);
}

TEST(ISOFileCache, ClosingWhileTheFillerWaitsReturnsPromptly)
{
    MemorySource source(1 << 20);
    ISOFileCache* cache = ISOFileCache::Open(&source, 4096, 0, 0);
    ASSERT_NE(cache, nullptr);
    uint8_t byte[16];
    // The source is far larger than the ring, so the filler runs out of room and waits. Taking 16
    // bytes shows that it has started; Close must then wake it, or it would wait for a reader that
    // no longer comes.
    ASSERT_EQ(ISOFileCache::Read(cache, byte, sizeof byte), sizeof byte);
    auto before = std::chrono::steady_clock::now();
    ISOFileCache::Close(cache);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}
