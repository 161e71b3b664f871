// The partition tables of an image's system area as the save in place reads
// them, against what xorriso and sfdisk report of the same images: an
// installer laid out as Debian's, the layouts with an EFI partition
// appended behind the volume, and images whose system area holds no table
// (a plain ISO image, an Apple hybrid's partition map).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "generation/partition_tables.h"
#include "imagetree/iso_control.h"
#include "tests/support/apple_volume.h"
#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {
namespace {

// sectors of 2048 bytes from 512-byte blocks: a block inside a sector makes
// the whole sector count.
SectorSpan SpanOf(const PartitionEntry& entry)
{
    return {static_cast<uint32_t>(entry.start / 4), static_cast<uint32_t>((entry.start + entry.size + 3) / 4)};
}

bool Holds(const std::vector<SectorSpan>& spans, const SectorSpan& span)
{
    return std::any_of(spans.begin(), spans.end(),
                       [&](const SectorSpan& s) { return s.First == span.First && s.End == span.End; });
}

// The backup GPT where xorriso reports it: the header at the last block of
// "GPT lba range", its table of "GPT entry array" entries of 128 bytes just
// before it.
SectorSpan XorrisoBackupGpt(const fs::path& image)
{
    const std::string report = MustRunCommand("xorriso -indev " + ShellQuote(image.string()) +
                                              " -report_system_area plain 2>/dev/null");
    uint64_t entries = 0, header = 0;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line.substr(line.find(':') + 1));
        if (line.rfind("GPT entry array", 0) == 0) {
            uint64_t first = 0;
            fields >> first >> entries;
        } else if (line.rfind("GPT lba range", 0) == 0) {
            uint64_t firstUsable = 0, lastUsable = 0;
            fields >> firstUsable >> lastUsable >> header;
        }
    }
    const uint64_t table = header - (entries * 128 + 511) / 512;
    return {static_cast<uint32_t>(table / 4), static_cast<uint32_t>((header + 1 + 3) / 4)};
}

struct Layout {
    const char* name;
    std::function<void(const fs::path& src, const fs::path& image)> make;
    bool tables;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class PartitionTables : public ::testing::TestWithParam<Layout> {};

TEST_P(PartitionTables, AreReadWhereTheIndependentToolsFindThem)
{
    TempDir dir;
    const fs::path image = dir / "image.iso";
    GetParam().make(dir / "src", image);
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    SystemAreaTables tables;
    ASSERT_EQ(0, ReadSystemAreaTables(&doc, tables));
    ASSERT_EQ(GetParam().tables, tables.Present);
    if (!GetParam().tables) {
        EXPECT_TRUE(tables.Partitions.empty());
        EXPECT_TRUE(tables.GptCopies.empty());
        EXPECT_FALSE(tables.HybridBootImage);
        doc.CloseImage();
        return;
    }
    // Every MBR and GPT entry past the system area; the first of each
    // covers the volume from sector 0.
    const SfdiskTable mbr = SfdiskPartitions(image);
    ASSERT_EQ(2u, mbr.partitions.size()) << mbr.output;
    EXPECT_TRUE(Holds(tables.Partitions, SpanOf(mbr.partitions[1])));
    const std::vector<PartitionEntry> gpt = XorrisoGptEntries(image);
    ASSERT_GE(gpt.size(), 2u);
    for (size_t i = 1; i < gpt.size(); ++i) EXPECT_TRUE(Holds(tables.Partitions, SpanOf(gpt[i]))) << "GPT entry " << i + 1;
    EXPECT_EQ(mbr.partitions.size() - 1 + gpt.size() - 1, tables.Partitions.size());
    ASSERT_EQ(tables.GptCopies.size(), 1u);
    EXPECT_TRUE(tables.GptFollowable);
    const SectorSpan backup = XorrisoBackupGpt(image);
    EXPECT_EQ(backup.First, tables.GptCopies[0].First);
    EXPECT_EQ(backup.End, tables.GptCopies[0].End);
    EXPECT_EQ(fs::file_size(image), uint64_t{backup.End} * 2048) << "the backup header ends the file";
    ASSERT_TRUE(tables.HybridBootImage);
    EXPECT_EQ(ElToritoImageSectors(image).at(0), tables.HybridBootImage->First) << "isolinux.bin";
    doc.CloseImage();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PartitionTables,
    ::testing::Values(Layout{"DebianIsohybrid", MakeDebianIsohybrid, true},
                      Layout{"AppendedEfiPartition",
                             [](const fs::path& src, const fs::path& image) {
                                 MakeAppendedEfiPartitionImage(src, image);
                             },
                             true},
                      Layout{"AppendedEfiPartitionBootingFromIt",
                             [](const fs::path& src, const fs::path& image) {
                                 MakeAppendedEfiPartitionImage(src, image, true);
                             },
                             true},
                      Layout{"PlainXorriso",
                             [](const fs::path& src, const fs::path& image) {
                                 WriteTestFiles(src, {{"a.txt", "a"}});
                                 MustRunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote(image.string()) +
                                                " " + ShellQuote(src.string()));
                             },
                             false},
                      Layout{"AppleHybridPartitionMap",
                             [](const fs::path& src, const fs::path& image) {
                                 WriteTestFiles(src, {{"a.txt", "a"}});
                                 MustRunCommand("genisoimage -quiet -hfs -R -o " + ShellQuote(image.string()) + " " +
                                                ShellQuote(src.string()));
                             },
                             false}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvel::test
