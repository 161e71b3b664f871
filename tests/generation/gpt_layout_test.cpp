// The one reader of GPT headers (generation/gpt_layout.h) over headers
// crafted to break it, each with a checksum that holds: entry arrays near
// block 2^64 or wrapping past it, counts and entry sizes out of bounds,
// header sizes out of range, backups beyond the file, at block 0 or
// wrapping.  The sound table it is crafted from is what sgdisk finds no
// problem in.
#include <gtest/gtest.h>

#include <filesystem>

#include "generation/gpt_layout.h"
#include "tests/support/crafted_gpt.h"
#include "tests/support/test_support.h"

namespace orvel::test {
namespace {

constexpr size_t kImageBytes = 1 << 20;

std::vector<uint8_t> CraftedImage(const CraftedGpt& crafted)
{
    std::vector<uint8_t> image(kImageBytes, 0);
    PutSoundGpt(image);
    crafted.craft(image);
    return image;
}

TEST(SoundGpt, IsSoundToSgdisk)
{
    TempDir dir;
    const std::vector<uint8_t> image = CraftedImage(CraftedGptCases().front());
    WriteWholeFile(dir / "disk.img", image.data(), image.size());
    const std::string report = MustRunCommand("sgdisk -v " + ShellQuote((dir / "disk.img").string()));
    EXPECT_NE(report.find("No problems found"), std::string::npos) << report;
}

class GptReader : public ::testing::TestWithParam<CraftedGpt> {};

TEST_P(GptReader, TakesOnlyWhatItsBoundsHold)
{
    const std::vector<uint8_t> image = CraftedImage(GetParam());
    const std::optional<gpt::GptHeader> primary = gpt::ReadPrimaryGpt(image.data(), 16 * 2048);
    EXPECT_EQ(GetParam().primarySound, primary.has_value());
    if (primary) {
        // What it took lies inside the area it was given.
        EXPECT_GE(primary->ArrayBlock, 2u);
        EXPECT_LE(primary->ArrayBlock * 512 + primary->ArrayBytes(), 16u * 2048);
        ASSERT_EQ(1u, gpt::UsedGptEntries(&image[primary->ArrayBlock * 512], *primary).size());
    }
    size_t reads = 0;
    const auto read = [&](uint64_t offset, uint8_t* out, size_t length) {
        ++reads;
        if (offset > image.size() || length > image.size() - offset) {
            ADD_FAILURE() << "a read past the image: " << length << " bytes at " << offset;
            return false;
        }
        std::memcpy(out, &image[offset], length);
        return true;
    };
    std::vector<uint8_t> array;
    const std::optional<gpt::GptHeader> backup = gpt::ReadBackupGpt(GptBackupField(image), image.size(), read, &array);
    EXPECT_EQ(GetParam().backupSound, backup.has_value());
    if (backup) {
        EXPECT_EQ(kImageBytes / 512 - 1, backup->CurrentLba);
        EXPECT_EQ(backup->ArrayBytes(), array.size());
        EXPECT_EQ(1u, gpt::UsedGptEntries(array.data(), *backup).size());
    }
    EXPECT_LE(reads, 2u);
}

TEST(GptReaderReads, GivesUpWhenTheBackupCannotBeRead)
{
    const std::vector<uint8_t> image = CraftedImage(CraftedGptCases().front());
    const auto failing = [](uint64_t, uint8_t*, size_t) { return false; };
    EXPECT_FALSE(gpt::ReadBackupGpt(GptBackupField(image), image.size(), failing));
    // Nor is an area too small to hold a header taken.
    EXPECT_FALSE(gpt::ReadPrimaryGpt(image.data(), 1000));
}

INSTANTIATE_TEST_SUITE_P(Crafted, GptReader, ::testing::ValuesIn(CraftedGptCases()),
                         [](const ::testing::TestParamInfo<CraftedGpt>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::test
