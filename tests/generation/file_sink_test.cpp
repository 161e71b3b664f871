/*
 * Checks the sink through which an image is put together: data from memory, reader callbacks and
 * disk files is written at given places of a target file, with sectors allocated from a shared
 * map. The tests write through the sink and then read the finished file back to compare bytes.
 * After StartWriteBehind the writing is done on another thread, so Finish must be called before
 * the file is looked at, and it is also where a late write failure shows.
 */
#include "generation/file_sink.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/status_codes.h"
#include "imagefiles/iso_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_mem_mgr.h"
#include "tests/support/test_support.h"

using orvel::test::ReadWholeFile;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// dir is declared first, so it is there when the constructor creates out.iso and is destroyed only
// after target.
struct SinkFixture {
    TempDir dir;
    OrvelISOMemMgr map{nullptr, OrvelISOMemMgr::kImageCapacity};
    OrvelISOFile target;
    SinkFixture()
    {
        map.Reset();
        EXPECT_TRUE(target.Create((dir / "out.iso").c_str()));
    }
    // Closes the target before reading it, so call it last, and after Finish when writing behind.
    std::vector<uint8_t> Image()
    {
        target.Close();
        return ReadWholeFile(dir / "out.iso");
    }
};

TEST(FileSink, DataIsReadInPiecesOf64SectorsAndTheLastSectorIsZeroFilled)
{
    SinkFixture f;
    FileImageSink sink(f.map, &f.target, nullptr);
    std::vector<uint32_t> asked, progress;
    // 64 * 2048 + 1: one full piece and a single byte over. That makes 65 sectors from sector 20,
    // hence the 85 in the file.
    const uint64_t length = 131073;
    ASSERT_EQ(0, sink.PutData(
                     20, length,
                     [&](uint64_t offset, void* buffer, uint32_t count) {
                         asked.push_back(count);
                         auto* bytes = static_cast<uint8_t*>(buffer);
                         // 251 does not divide the piece size, so a piece read from the wrong
                         // offset shows: byte 131072 must be 50, not 0.
                         for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((offset + i) % 251);
                         return 0;
                     },
                     [&](uint32_t sectors) { progress.push_back(sectors); }));
    EXPECT_EQ((std::vector<uint32_t>{131072, 1}), asked);
    EXPECT_EQ((std::vector<uint32_t>{64, 1}), progress);
    std::vector<uint8_t> image = f.Image();
    ASSERT_EQ(size_t{85} * 2048, image.size());
    for (uint64_t i = 0; i < length; ++i) ASSERT_EQ(i % 251, image[20 * 2048 + i]) << i;
    for (size_t i = 20 * 2048 + length; i < image.size(); ++i) ASSERT_EQ(0, image[i]) << i;
}

TEST(FileSink, AReaderFailureOrAShortDiskFileFailsThePut)
{
    SinkFixture f;
    FileImageSink sink(f.map, &f.target, nullptr);
    // The reader's own code, 3, is not passed on; the put reports kImageReadFailed.
    EXPECT_EQ(kImageReadFailed, sink.PutData(20, 10, [](uint64_t, void*, uint32_t) { return 3; }, nullptr));

    WriteWholeFile(f.dir / "short.bin", std::string(100, 'x'));
    const std::string path = (f.dir / "short.bin").string();
    OrvelRAWFile* file = RawFileOpen(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(kImageReadFailed, sink.PutDiskFile(20, path.c_str(), *file, 4096, nullptr));
    // The same open file is used again after the failed put, and its 100 bytes must still arrive
    // from the start.
    EXPECT_EQ(0, sink.PutDiskFile(20, path.c_str(), *file, 100, nullptr));
    RawFileClose(file);
    std::vector<uint8_t> image = f.Image();
    EXPECT_EQ('x', image[20 * 2048 + 99]);
    EXPECT_EQ(0, image[20 * 2048 + 100]);
}

TEST(FileSink, WithoutATargetNothingIsWrittenAndThePutFails)
{
    OrvelISOMemMgr map(nullptr, OrvelISOMemMgr::kImageCapacity);
    FileImageSink sink(map, nullptr, nullptr);
    const uint8_t byte = 1;
    EXPECT_EQ(kImageCannotWrite, sink.PutBytes(0, &byte, 1));
    EXPECT_EQ(kImageCannotOpenFile, sink.PutSourceSectors(0, 0, 1, nullptr));
}

TEST(FileSink, AllocationsComeFromTheGivenMap)
{
    SinkFixture f;
    FileImageSink sink(f.map, &f.target, nullptr);
    _ISO_MEM_EXTENT* extent = nullptr;
    uint32_t first = 0;
    ASSERT_EQ(0, sink.ReserveAt(0, 16, false, &extent));
    // 2049 bytes need two sectors. With 0 to 15 reserved they get 16 and 17, so the used end is 18
    // and a request for the whole capacity no longer fits.
    ASSERT_EQ(0, sink.AllocateBytes(2049, &extent, &first));
    EXPECT_EQ(16u, first);
    EXPECT_EQ(18u, sink.UsedEnd());
    EXPECT_EQ(OrvelISOMemMgr::kNoRoom, sink.Allocate(OrvelISOMemMgr::kImageCapacity, &extent, &first));
}

}  // namespace

// Behind the writer thread the bytes land as if written in order: patches of
// bytes still waiting, of bytes already handed over, and runs that do not
// follow on; a reader that fails leaves nothing of its file behind.
TEST(FileSink, WritesBehindTheCopyingLandInTheOrderGiven)
{
    SinkFixture f;
    FileImageSink sink(f.map, &f.target, nullptr);
    sink.StartWriteBehind();
    std::vector<uint8_t> expected(size_t{3000} * 2048, 0);
    // Writes through the sink and makes the same change to expected, so later puts overlay earlier
    // ones in both.
    auto put = [&](uint64_t offset, size_t length, uint8_t value) {
        std::vector<uint8_t> bytes(length, value);
        ASSERT_EQ(0, sink.PutBytes(offset, bytes.data(), length));
        std::fill_n(expected.begin() + static_cast<long>(offset), length, value);
    };
    put(0, 2048 * 700, 1);        // fills most of a block
    put(2048 * 700, 2048 * 400, 2);  // crosses into the next one
    put(100, 10, 3);              // bytes handed over already
    put(2048 * 1050, 34, 4);      // bytes of the open block
    put(2048 * 2500, 4096, 5);    // a run apart
    // Covers sectors 1099 and 1100: the last one of the 1100 written so far and the first one
    // after them.
    put(2048 * 1099, 4096, 6);    // starts in the open block, ends past it
    const auto fail = [](uint64_t, void*, uint32_t) { return 1; };
    // expected is not touched here, so sectors 2000 to 2002 must read back as zeros.
    EXPECT_EQ(kImageReadFailed, sink.PutData(2000, 5000, fail, nullptr));
    ASSERT_EQ(0, sink.Finish());
    std::vector<uint8_t> image = f.Image();
    // The last put ends at sector 2502, so the file may be shorter than the 3000 sectors compared;
    // the gap is padded with zeros.
    image.resize(expected.size());
    EXPECT_EQ("", orvel::test::DescribeDifference(expected, image));
}

// A target whose disk is full.
class FullTarget : public OrvelISOFile {
public:
    // Takes no bytes and reports 0 written, while Create still works as in the base class, so the
    // failure appears only at the first write.
    size_t Write(const void*, size_t) override { return 0; }
};

// A write that fails on the writer thread is the status of the save's end.
TEST(FileSink, AWriteThatFailsBehindTheCopyingFailsTheFinish)
{
    TempDir dir;
    OrvelISOMemMgr map{nullptr, OrvelISOMemMgr::kImageCapacity};
    map.Reset();
    FullTarget full;
    ASSERT_TRUE(full.Create((dir / "out.iso").c_str()));
    FileImageSink sink(map, &full, nullptr);
    sink.StartWriteBehind();
    std::vector<uint8_t> bytes(2048 * 1024, 7);
    // The status is not checked: the write fails on the other thread, and whether this call
    // already knows of it depends on timing. Finish has to report it either way.
    sink.PutBytes(0, bytes.data(), bytes.size());
    EXPECT_EQ(kImageCannotWrite, sink.Finish());
}
