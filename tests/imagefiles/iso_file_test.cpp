#include "imagefiles/iso_file.h"

#include "tests/imagefiles/image_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvel::test;

namespace {

std::vector<uint8_t> ReadStream(OrvelFile& file, size_t chunk = 5000)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(file.Seek(0, 0), 0);
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        size_t got = file.Read(buffer.data(), buffer.size());
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (got < buffer.size())
            break;
    }
    return out;
}

}  // namespace

// Where the first descriptor lies decides the shift: the stream always shows
// it at byte 32768, and the part of the system area the file lacks reads as
// zeros.
struct ShiftCase {
    const char* name;
    size_t headerBytes;  // bytes of another program in front of a full image
    size_t cutBytes;     // bytes of the image's start missing from the file
};

class IsoShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(IsoShift, StreamShowsTheImageFromSector16)
{
    const ShiftCase& c = GetParam();
    TempDir dir;
    auto stream = MakeIsoStream(40);
    std::vector<uint8_t> file(c.headerBytes, 0xA5);
    file.insert(file.end(), stream.begin() + c.cutBytes, stream.end());
    WriteWholeFile(dir / "x.iso", file.data(), file.size());

    OrvelISOFile iso;
    ASSERT_TRUE(iso.Open((dir / "x.iso").c_str(), "rb"));
    int64_t expectedOffset = int64_t(32768 + c.headerBytes - c.cutBytes);
    EXPECT_EQ(iso.HeaderOffset, expectedOffset);
    EXPECT_EQ(iso.Size, stream.size());
    auto expected = iso.IsShifted() ? WithoutSystemArea(stream) : stream;
    EXPECT_EQ("", DescribeDifference(ReadStream(iso), expected));
    EXPECT_EQ(iso.Seek(0, 2), 0);
    EXPECT_EQ(iso.Tell(), stream.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, IsoShift,
                         ::testing::Values(ShiftCase{"Plain", 0, 0}, ShiftCase{"Header512", 512, 0},
                                           ShiftCase{"NoSystemArea", 0, 32768},
                                           // the descriptor's signature straddles two read windows
                                           ShiftCase{"StraddlesWindow", 262141 - 32768, 0},
                                           // ... the first, shorter read and the next one
                                           ShiftCase{"StraddlesFirstRead", 65533 - 32768, 0},
                                           ShiftCase{"StraddlesSecondRead", 65530 + 262144 - 3 - 32768, 0},
                                           ShiftCase{"Straddles2048", 0, 32768 - 2044}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsoFile, FirstDescriptorMustStartAVolume)
{
    TempDir dir;
    struct Case {
        const char* what;
        uint8_t type;
        const char* identifier;
        bool opens;
    } cases[] = {
        {"UDF-only image", 0, "BEA01", true},
        {"El Torito boot record first", 0, "CD001", false},
        {"supplementary descriptor first", 2, "CD001", false},
        {"terminator first", 255, "CD001", false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(40 * 2048, 0);
        PutDescriptor(bytes, 32768, c.type, c.identifier);
        PutDescriptor(bytes, 34816, 1, "CD001");
        WriteWholeFile(dir / "x.iso", bytes.data(), bytes.size());
        OrvelISOFile iso;
        EXPECT_EQ(iso.Open((dir / "x.iso").c_str(), "rb"), c.opens) << c.what;
        if (c.opens) {
            EXPECT_FALSE(iso.IsShifted()) << c.what;
        }
        EXPECT_EQ(iso.IsOpen(), c.opens) << c.what;
    }
}

TEST(IsoFile, WrongVersionIsPassedOverAndTheScanHasALimit)
{
    TempDir dir;
    // A signature with version 2 at 1000 is skipped; the descriptor at 5000
    // is found.
    std::vector<uint8_t> bytes(64 * 1024, 0);
    PutDescriptor(bytes, 1000, 1, "CD001", 2);
    PutDescriptor(bytes, 5000, 1, "CD001");
    WriteWholeFile(dir / "a.iso", bytes.data(), bytes.size());
    OrvelISOFile iso;
    ASSERT_TRUE(iso.Open((dir / "a.iso").c_str(), "rb"));
    EXPECT_EQ(iso.HeaderOffset, 5000);

    // The scan reads a first window of 2048 bytes and then 2042 new bytes
    // at a time until 1 MiB or more has been read: 2048 + 513 x 2042 =
    // 1,049,594 bytes, in which a descriptor's seven bytes must lie.
    struct Late {
        uint64_t at;
        bool opens;
    } lates[] = {
        {1024 * 1024 - 7, true},
        {1024 * 1024, true},  // a primary descriptor at exactly 1 MiB
        {1049594 - 7, true},  // the last offset the scan tests
        {1049594 - 6, false},
        {1024 * 1024 + 4096, false},
    };
    for (const Late& late : lates) {
        std::vector<uint8_t> bytes(2 * 1024 * 1024, 0);
        PutDescriptor(bytes, late.at, 1, "CD001");
        WriteWholeFile(dir / "b.iso", bytes.data(), bytes.size());
        EXPECT_EQ(iso.Open((dir / "b.iso").c_str(), "rb"), late.opens) << late.at;
        EXPECT_EQ(iso.IsOpen(), late.opens) << late.at;
        if (late.opens) {
            EXPECT_EQ(iso.HeaderOffset, static_cast<int64_t>(late.at));
            iso.Close();
        }
    }

    WriteWholeFile(dir / "c.iso", "CD001", 5);
    EXPECT_FALSE(iso.Open((dir / "c.iso").c_str(), "rb"));
    EXPECT_FALSE(iso.Open((dir / "missing.iso").c_str(), "rb"));
}

// An image xorriso made, behind 1 MiB less 32 KiB of another program's
// header: its primary descriptor lies at exactly 1 MiB and is found.
TEST(IsoFile, ImageWithItsFirstDescriptorAtOneMebibyteOpens)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "a.txt", std::string(5000, 'a'));
    auto made = RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote((dir / "x.iso").string()) + " " +
                           ShellQuote((dir / "src").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::vector<uint8_t> image = ReadWholeFile(dir / "x.iso");
    std::vector<uint8_t> file(1024 * 1024 - 32768, 0xA5);
    file.insert(file.end(), image.begin(), image.end());
    WriteWholeFile(dir / "behind.iso", file.data(), file.size());

    OrvelISOFile iso;
    ASSERT_TRUE(iso.Open((dir / "behind.iso").c_str(), "rb"));
    EXPECT_EQ(iso.HeaderOffset, 1024 * 1024);
    EXPECT_EQ(iso.Size, image.size());
    EXPECT_EQ("", DescribeDifference(ReadStream(iso), WithoutSystemArea(image)));
}

TEST(IsoFile, ShiftedReadsAndWritesMapAroundTheSystemArea)
{
    TempDir dir;
    auto stream = MakeIsoStream(40);
    std::vector<uint8_t> file(512, 0xEE);
    file.insert(file.end(), stream.begin(), stream.end());
    WriteWholeFile(dir / "x.iso", file.data(), file.size());

    OrvelISOFile iso;
    ASSERT_TRUE(iso.Open((dir / "x.iso").c_str(), "rb+"));
    ASSERT_EQ(iso.HeaderOffset, 33280);

    std::vector<uint8_t> got(4096);
    ASSERT_EQ(iso.Seek(30720, 0), 0);
    ASSERT_EQ(iso.Read(got.data(), got.size()), 4096u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 2048), std::vector<uint8_t>(2048, 0));
    EXPECT_EQ(0, std::memcmp(got.data() + 2048, file.data() + 33280, 2048));
    EXPECT_EQ(iso.Tell(), 34816u);

    // Two writes in a row land one after the other in the file.
    std::vector<uint8_t> a(2048, 0x11), b(2048, 0x22);
    ASSERT_EQ(iso.Seek(40960, 0), 0);
    EXPECT_EQ(iso.Write(a.data(), a.size()), 2048u);
    EXPECT_EQ(iso.Write(b.data(), b.size()), 2048u);
    // A write that starts in the system area stores only its part from
    // 32768 on and counts the rest as written.
    std::vector<uint8_t> c(4096, 0x33);
    ASSERT_EQ(iso.Seek(30720, 0), 0);
    EXPECT_EQ(iso.Write(c.data(), c.size()), 4096u);
    EXPECT_EQ(iso.Seek(-1, 0), 1);
    EXPECT_EQ(iso.Tell(), 34816u) << "a refused seek leaves the position";
    EXPECT_EQ(iso.Close(), 0);

    auto after = ReadWholeFile(dir / "x.iso");
    ASSERT_EQ(after.size(), file.size());
    EXPECT_EQ(0, std::memcmp(after.data(), file.data(), 33280)) << "header untouched";
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 33280, after.begin() + 33280 + 2048), std::vector<uint8_t>(2048, 0x33));
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 33280 + 2048, after.begin() + 33280 + 8192),
              std::vector<uint8_t>(file.begin() + 33280 + 2048, file.begin() + 33280 + 8192));
    EXPECT_EQ(0, std::memcmp(after.data() + 33280 + 8192, a.data(), 2048));
    EXPECT_EQ(0, std::memcmp(after.data() + 33280 + 10240, b.data(), 2048));
}

TEST(IsoFile, CreateStartsWithAZeroSystemArea)
{
    TempDir dir;
    OrvelISOFile iso;
    ASSERT_TRUE(iso.Create((dir / "new.iso").c_str()));
    EXPECT_FALSE(iso.IsShifted());
    EXPECT_EQ(iso.Tell(), 0u);
    auto stream = MakeIsoStream(20);
    ASSERT_EQ(iso.Seek(16 * 2048, 0), 0);
    EXPECT_EQ(iso.Write(stream.data() + 16 * 2048, 4 * 2048), 4u * 2048);
    EXPECT_EQ(iso.Close(), 0);
    EXPECT_EQ("", DescribeDifference(ReadWholeFile(dir / "new.iso"), WithoutSystemArea(stream)));

    ASSERT_TRUE(iso.Create((dir / "empty.iso").c_str()));
    EXPECT_EQ(iso.Close(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "empty.iso"), std::vector<uint8_t>(32768, 0));
}

TEST(IsoFile, CreateReportsAFailedWrite)
{
    // /dev/full takes the open and refuses every byte.
    OrvelISOFile iso;
    EXPECT_FALSE(iso.Create("/dev/full"));
    EXPECT_FALSE(iso.IsOpen());
}
