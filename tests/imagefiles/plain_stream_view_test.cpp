#include "imagefiles/plain_stream_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "imagefiles/bin_file.h"
#include "imagefiles/iso_file.h"
#include "tests/imagefiles/image_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// The bytes the view says stream bytes [offset, offset + count) lie at, read
// from its descriptor.
std::vector<uint8_t> ReadThroughView(const PlainStreamView& view, uint64_t offset, size_t count)
{
    uint64_t at = 0;
    EXPECT_TRUE(view.FileRange(offset, count, &at));
    std::vector<uint8_t> bytes(count);
    EXPECT_EQ(::pread(view.Descriptor, bytes.data(), count, static_cast<off_t>(at)), static_cast<ssize_t>(count));
    return bytes;
}

struct ViewCase {
    const char* name;
    size_t headerBytes;  // another program's bytes in front of the image
    size_t cutBytes;     // bytes of the image's start the file lacks
};

class PlainStreamViewShift : public ::testing::TestWithParam<ViewCase> {};

// Every range the view maps reads, straight from the file, what the stream
// itself shows there; a range in the system area a file lacks, or past its
// end, is not in the file.
TEST_P(PlainStreamViewShift, MapsStreamBytesToTheFile)
{
    const ViewCase& c = GetParam();
    TempDir dir;
    const auto stream = MakeIsoStream(40);
    std::vector<uint8_t> file(c.headerBytes, 0xA5);
    file.insert(file.end(), stream.begin() + static_cast<long>(c.cutBytes), stream.end());
    WriteWholeFile(dir / "x.iso", file.data(), file.size());
    OrvelISOFile iso;
    ASSERT_TRUE(iso.Open((dir / "x.iso").c_str(), "rb"));
    PlainStreamView view;
    ASSERT_TRUE(GetPlainStreamView(&iso, &view));

    for (const auto& [offset, count] : {std::pair<uint64_t, size_t>{32768, 2048}, {20 * 2048 + 7, 5000}, {38 * 2048, 4096}}) {
        std::vector<uint8_t> expected(count);
        ASSERT_EQ(iso.Seek(static_cast<int64_t>(offset), 0), 0);
        ASSERT_EQ(iso.Read(expected.data(), count), count);
        EXPECT_EQ(DescribeDifference(ReadThroughView(view, offset, count), expected), "") << offset;
    }
    uint64_t at = 0;
    EXPECT_FALSE(view.FileRange(39 * 2048, 4096, &at));  // past the end
    EXPECT_EQ(view.FileRange(0, 2048, &at), !iso.IsShifted());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainStreamViewShift,
                         ::testing::Values(ViewCase{"Whole", 0, 0}, ViewCase{"Header", 5000, 0},
                                           ViewCase{"NoSystemArea", 0, 32768}, ViewCase{"PartCut", 0, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainStreamView, OnlyStreamsThatTranslateNothing)
{
    TempDir dir;
    const auto stream = MakeIsoStream(20);
    WriteWholeFile(dir / "x.iso", stream.data(), stream.size());
    const auto raw = MakeRawTrack(stream, 1);
    WriteWholeFile(dir / "x.bin", raw.data(), raw.size());

    PlainStreamView view;
    OrvelFile plain;
    EXPECT_FALSE(GetPlainStreamView(&plain, &view));  // closed
    EXPECT_FALSE(GetPlainStreamView(nullptr, &view));
    ASSERT_TRUE(plain.Open((dir / "x.iso").c_str(), "rb"));
    ASSERT_TRUE(GetPlainStreamView(&plain, &view));
    EXPECT_EQ(view.FileSize, stream.size());
    EXPECT_EQ(ReadThroughView(view, 0, 100), std::vector<uint8_t>(stream.begin(), stream.begin() + 100));

    OrvelBINFile bin;
    ASSERT_TRUE(bin.Open((dir / "x.bin").c_str(), "rb"));
    EXPECT_FALSE(GetPlainStreamView(&bin, &view));
    EXPECT_EQ(view.Descriptor, -1);
}

}  // namespace
