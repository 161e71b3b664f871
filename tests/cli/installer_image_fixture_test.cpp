// The installer images the save tests start from are what the independent
// tools expect: the tables point at the FAT image, sgdisk's complaints are
// only those of xorriso's own hybrid layout, and the image boots.
#include <gtest/gtest.h>

#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace orvel::test {
namespace {

TEST(InstallerImageFixture, DebianIsohybridPointsEveryTableAtTheEfiImageAndBoots)
{
    TempDir dir;
    const auto image = dir / "d.iso";
    MakeDebianIsohybrid(dir / "src", image);

    const SfdiskTable mbr = SfdiskPartitions(image);
    ASSERT_EQ(mbr.label, "dos") << mbr.output;
    ASSERT_EQ(mbr.partitions.size(), 2u) << mbr.output;
    EXPECT_EQ(mbr.partitions[1].type, "ef");
    const auto gpt = XorrisoGptEntries(image);
    ASSERT_EQ(gpt.size(), 2u);
    EXPECT_EQ(gpt[1].start, mbr.partitions[1].start);
    const auto sectors = ElToritoImageSectors(image);
    ASSERT_EQ(sectors.size(), 2u);
    EXPECT_EQ(sectors[1] * 4, mbr.partitions[1].start);
    const FsckResult fat = FsckFatAt(image, mbr.partitions[1].start, mbr.partitions[1].size);
    EXPECT_EQ(fat.exit_code, 0) << fat.output;

    // The backup GPT lies inside the volume, at the file's last sector.
    const SgdiskReport sgdisk = SgdiskVerify(image);
    for (const std::string& line : sgdisk.problems) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    EXPECT_EQ(SgdiskWarnings({}), sgdisk.warnings) << sgdisk.output;
    ExpectInstallerBoots(image);
}

TEST(InstallerImageFixture, AppendedEfiPartitionLiesBehindTheVolume)
{
    for (bool bootsFromIt : {false, true}) {
        SCOPED_TRACE(bootsFromIt ? "El Torito boots from the partition" : "BIOS entry only");
        TempDir dir;
        const auto image = dir / "a.iso";
        MakeAppendedEfiPartitionImage(dir / "src", image, bootsFromIt);
        const SfdiskTable mbr = SfdiskPartitions(image);
        ASSERT_EQ(mbr.partitions.size(), 2u) << mbr.output;
        EXPECT_EQ(mbr.partitions[1].type, "ef");
        EXPECT_EQ(mbr.partitions[1].start, mbr.partitions[0].size);
        const FsckResult fat = FsckFatAt(image, mbr.partitions[1].start, mbr.partitions[1].size);
        EXPECT_EQ(fat.exit_code, 0) << fat.output;
        const auto sectors = ElToritoImageSectors(image);
        ASSERT_EQ(sectors.size(), bootsFromIt ? 2u : 1u);
        if (bootsFromIt) {
            EXPECT_EQ(sectors[1] * 4, mbr.partitions[1].start);
        }
        const SgdiskReport sgdisk = SgdiskVerify(image);
        for (const std::string& line : sgdisk.problems) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
        EXPECT_EQ(SgdiskWarnings({}), sgdisk.warnings) << sgdisk.output;
    }
}

}  // namespace
}  // namespace orvel::test
