#include "imagefiles/cif_file.h"

#include "tests/imagefiles/image_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvel::test;

namespace {

// The stream laid out at `stride` bytes per sector with the user data
// `dataOffset` bytes into each sector, behind `header` bytes of another
// program.
std::vector<uint8_t> Strided(const std::vector<uint8_t>& stream, size_t stride, size_t dataOffset, size_t header)
{
    size_t sectors = stream.size() / kUser;
    std::vector<uint8_t> out(header + sectors * stride, 0xCC);
    for (size_t s = 0; s < sectors; ++s)
        std::memcpy(out.data() + header + s * stride + dataOffset, stream.data() + s * kUser, kUser);
    return out;
}

std::vector<uint8_t> ReadAll(OrvelFile& file)
{
    EXPECT_EQ(file.Seek(0, 2), 0);
    std::vector<uint8_t> out(file.Tell());
    EXPECT_EQ(file.Seek(0, 0), 0);
    EXPECT_EQ(file.Read(out.data(), out.size()), out.size());
    return out;
}

}  // namespace

TEST(CifFile, TakesTheStrideFromTheFirstTwoDescriptors)
{
    TempDir dir;
    auto stream = MakeIsoStream(40);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint64_t dataStart;
        uint32_t stride;
    } cases[] = {
        {"plain ISO", stream, 32768, 2048},
        {"Mode 2 without sync and header", Strided(stream, 2336, 8, 0), 16 * 2336 + 8, 2336},
        {"raw Mode 1", MakeRawTrack(stream, 1), 37648, 2352},
        {"raw Mode 2 Form 1 behind a header", Strided(stream, 2352, 24, 300), 300 + 37656, 2352},
    };
    for (const Case& c : cases) {
        WriteWholeFile(dir / "x.img", c.file.data(), c.file.size());
        OrvelCIFFile cif;
        ASSERT_TRUE(cif.Open((dir / "x.img").c_str(), "rb")) << c.what;
        EXPECT_EQ(cif.DataStart, c.dataStart) << c.what;
        EXPECT_EQ(cif.Stride, c.stride) << c.what;
        EXPECT_EQ(cif.Size, c.file.size()) << c.what;
        EXPECT_EQ("", DescribeDifference(ReadAll(cif), WithoutSystemArea(stream))) << c.what;
    }
}

TEST(CifFile, RefusesStridesOutsideTheCdRangeAndLateDescriptors)
{
    TempDir dir;
    struct Case {
        const char* what;
        size_t second;  // offset of the second descriptor from the first
        size_t first;
    } cases[] = {
        {"stride 2448", 2448, 32768},
        {"stride 2000 (sectors would overlap)", 2000, 32768},
        {"second descriptor beyond 4 MiB", 4 * 1024 * 1024, 32768},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.first + c.second + 4096, 0);
        PutDescriptor(bytes, c.first, 1, "CD001");
        PutDescriptor(bytes, c.first + c.second, 255, "CD001");
        WriteWholeFile(dir / "x.img", bytes.data(), bytes.size());
        OrvelCIFFile cif;
        EXPECT_FALSE(cif.Open((dir / "x.img").c_str(), "rb")) << c.what;
        EXPECT_FALSE(cif.IsOpen()) << c.what;
    }
    // One descriptor alone gives no stride.
    std::vector<uint8_t> single(40000, 0);
    PutDescriptor(single, 32768, 1, "CD001");
    WriteWholeFile(dir / "one.img", single.data(), single.size());
    OrvelCIFFile cif;
    EXPECT_FALSE(cif.Open((dir / "one.img").c_str(), "rb"));
}

TEST(CifFile, WritesAtTheStrideAndPadsTheLastSectorOnClose)
{
    TempDir dir;
    auto stream = MakeIsoStream(20);
    auto file = Strided(stream, 2336, 8, 0);
    file.resize(file.size() - 200);  // the last sector's tail is missing
    WriteWholeFile(dir / "x.img", file.data(), file.size());
    OrvelCIFFile cif;
    ASSERT_TRUE(cif.Open((dir / "x.img").c_str(), "rb+"));
    std::vector<uint8_t> data(3000, 0x61);
    ASSERT_EQ(cif.Seek(17 * 2048 + 1000, 0), 0);
    ASSERT_EQ(cif.Write(data.data(), data.size()), 3000u);
    EXPECT_EQ(cif.Close(), 0);
    auto after = ReadWholeFile(dir / "x.img");
    ASSERT_EQ(after.size(), 20u * 2336);
    const size_t s17 = 17 * 2336 + 8;
    const size_t s18 = 18 * 2336;
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + s17 + 1000, after.begin() + s17 + 2048),
              std::vector<uint8_t>(1048, 0x61));
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + s18, after.begin() + s18 + 8), std::vector<uint8_t>(8, 0xCC))
        << "the bytes between user data areas stay";
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + s18 + 8, after.begin() + s18 + 8 + 1952),
              std::vector<uint8_t>(1952, 0x61));
}

TEST(CifFile, InheritedCreateWritesSector16AtTheFileStart)
{
    TempDir dir;
    OrvelCIFFile cif;
    ASSERT_TRUE(cif.Create((dir / "new.img").c_str()));
    auto stream = MakeIsoStream(18);
    EXPECT_EQ(cif.Write(stream.data(), stream.size()), stream.size());
    EXPECT_EQ(cif.Close(), 0);
    auto after = ReadWholeFile(dir / "new.img");
    EXPECT_EQ(after, std::vector<uint8_t>(stream.begin() + 32768, stream.end()));
}

// Which generic images may be written back in place, and how written
// sectors are finished: plain sectors as they are, raw Mode 1 and Mode 2
// Form 1 tracks in the BIN layout completed as a BIN's; every other layout,
// and the data file of a CCD or MDS set, only ever as a new file.
TEST(CifFile, ChoosesWhetherAnImageCanBeSavedInPlace)
{
    auto stream = MakeIsoStream(24);
    std::vector<uint8_t> behindHeader(300, 0xEE);
    const auto raw1 = MakeRawTrack(stream, 1);
    behindHeader.insert(behindHeader.end(), raw1.begin(), raw1.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* beside;  // a file of the same name with this extension
        int completion;
        int noSaveInPlace;
    } cases[] = {
        {"plain sectors", stream, nullptr, 0, 0},
        {"raw Mode 1", MakeRawTrack(stream, 1), nullptr, 1, 0},
        {"raw Mode 2 Form 1", MakeRawTrack(stream, 2), nullptr, 2, 0},
        {"raw Mode 1 behind a header", behindHeader, nullptr, 0, 1},
        {"raw Mode 1 of a CCD set", MakeRawTrack(stream, 1), ".ccd", 1, 1},
        {"raw Mode 1 of an MDS set named in capitals", MakeRawTrack(stream, 1), ".MDS", 1, 1},
        {"Mode 2 without sync and header", Strided(stream, 2336, 8, 0), nullptr, 0, 1},
        {"2352-byte sectors without a sync pattern", Strided(stream, 2352, 16, 0), nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteWholeFile(dir / "disc.img", c.file.data(), c.file.size());
        if (c.beside)
            WriteWholeFile(dir / (std::string("disc") + c.beside), std::string("[CloneCD]\n"));
        OrvelCIFFile cif;
        ASSERT_TRUE(cif.Open((dir / "disc.img").c_str(), "rb")) << c.what;
        EXPECT_EQ(cif.CompletionMode(), c.completion) << c.what;
        EXPECT_EQ(cif.NoSaveInPlace, c.noSaveInPlace) << c.what;
        EXPECT_FALSE(cif.KeepsSystemArea()) << c.what;
    }
}

// Sectors rewritten and appended through the generic reader come out as
// complete raw sectors, as the BIN writer makes them: the sectors that
// already carried a header keep it, new ones get the address of their place.
TEST(CifFile, WrittenRawSectorsAreCompleted)
{
    for (int mode : {1, 2}) {
        TempDir dir;
        auto stream = MakeIsoStream(24);
        auto raw = MakeRawTrack(stream, mode);
        WriteWholeFile(dir / "disc.raw", raw.data(), raw.size());
        OrvelCIFFile cif;
        ASSERT_TRUE(cif.Open((dir / "disc.raw").c_str(), "rb+"));
        std::vector<uint8_t> data(5 * kUser + 100, 0x5A);
        ASSERT_EQ(cif.Seek(20 * kUser + 700, 0), 0);
        ASSERT_EQ(cif.Write(data.data(), data.size()), data.size());  // sectors 20-25, two of them new
        EXPECT_EQ(cif.Close(), 0);
        auto after = ReadWholeFile(dir / "disc.raw");
        ASSERT_EQ(after.size(), 26 * kRaw) << mode;
        for (size_t s = 0; s < 26; ++s) {
            const uint8_t* sector = after.data() + s * kRaw;
            EXPECT_TRUE(RawSectorVerifies(sector)) << "mode " << mode << " sector " << s;
            EXPECT_EQ(HeaderFrames(sector), s + 150) << "mode " << mode << " sector " << s;
            EXPECT_EQ(sector[15], mode) << "mode " << mode << " sector " << s;
        }
        // The unwritten sectors are as they were.
        EXPECT_EQ("", DescribeDifference(std::vector<uint8_t>(after.begin(), after.begin() + 20 * kRaw),
                                         std::vector<uint8_t>(raw.begin(), raw.begin() + 20 * kRaw)));
        ASSERT_TRUE(cif.Open((dir / "disc.raw").c_str(), "rb"));
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(cif.Seek(20 * kUser + 700, 0), 0);
        ASSERT_EQ(cif.Read(back.data(), back.size()), back.size());
        EXPECT_EQ(back, data);
    }
}
