// An installer image laid out as Debian's (isohybrid MBR, GPT, BIOS and
// UEFI El Torito entries, the EFI image inside the volume) saved in place
// by vrel.  Its partition tables know nothing of the save: the backup GPT
// at the file's end stays where it lies and is never cut off, what the MBR
// and GPT entries point at never moves, and the tables are never written
// over; a save that would do either is refused with the file untouched.
// Judged by sgdisk, sfdisk, xorriso, fsck.fat and a boot in QEMU.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/installer_checks.h"
#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {
namespace {

const char kPartitionTableInTheWay[] =
    "error - 'Saving in place would write over the image's partition table or move what it points at, please save it "
    "as a new file!'";

// Everything the independent tools read of the tables, to compare before
// and after a save.
struct Tables {
    SfdiskTable mbr;
    std::vector<PartitionEntry> gpt;
    SgdiskReport sgdisk;
};

Tables ReadTables(const fs::path& image) { return {SfdiskPartitions(image), XorrisoGptEntries(image), SgdiskVerify(image)}; }

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The tables as they were, the EFI image where MBR entry 2, GPT entry 2 and
// the UEFI El Torito entry all point, and a FAT file system there.
void ExpectTablesKept(const fs::path& image, const Tables& before, uint64_t lengthBefore)
{
    EXPECT_EQ(fs::file_size(image), lengthBefore) << "the file's length, which the backup GPT ends";
    const Tables after = ReadTables(image);
    ExpectSgdiskAgrees(before.sgdisk, image, {});
    EXPECT_EQ(after.mbr.label, before.mbr.label) << after.mbr.output;
    EXPECT_TRUE(after.mbr.partitions == before.mbr.partitions) << after.mbr.output;
    EXPECT_TRUE(after.gpt == before.gpt);
    ASSERT_EQ(after.mbr.partitions.size(), 2u) << after.mbr.output;
    const PartitionEntry efi = after.mbr.partitions[1];
    const std::vector<uint64_t> boot = ElToritoImageSectors(image);
    ASSERT_EQ(boot.size(), 2u) << Joined(XorrisoElToritoEntries(image));
    EXPECT_EQ(boot[1] * 4, efi.start) << "the UEFI El Torito entry and MBR entry 2";
    const FsckResult fat = FsckFatAt(image, efi.start, efi.size);
    EXPECT_EQ(fat.exit_code, 0) << fat.output;
}

class VrelInstallerImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeDebianIsohybrid(dir_ / "src", original_);
        WriteWholeFile(dir_ / "add.bin", std::string(70000, 'a'));
        before_ = ReadTables(original_);
        ASSERT_EQ(before_.gpt.size(), 2u);
        ASSERT_EQ(before_.mbr.partitions.size(), 2u) << before_.mbr.output;
        original_bytes_ = ReadWholeFile(original_);
    }

    TempDir dir_;
    fs::path original_ = dir_ / "original.iso";
    Tables before_;
    std::vector<uint8_t> original_bytes_;
};

// One save per edit.  Deleting doc frees the room at the volume's end,
// which a save would once cut off with the backup GPT.  UDF needs sector
// 256, which lies in the EFI image the tables point at; an Apple hybrid
// needs the system area the tables are in: both are refused.
TEST_F(VrelInstallerImage, EachEditKeepsTheTablesOrIsRefusedUntouched)
{
    struct Case {
        const char* commands;
        bool saved;
        const char* xorrisoFinds;  // a path the saved tree must hold, or lack with "!"
    } cases[] = {
        {"-d doc", true, "!/doc"},
        {"-a add.bin", true, "/add.bin"},
        {"-l NEWLABEL", true, "/install.txt"},
        {"-au", false, ""},
        {"-ah", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        const fs::path image = dir_ / "d.iso";
        fs::copy_file(original_, image, fs::copy_options::overwrite_existing);
        const CommandResult result = RunVrelOnImage(image, c.commands);
        if (!c.saved) {
            EXPECT_EQ(result.exit_code, 0) << result.output;
            EXPECT_NE(result.output.find(kPartitionTableInTheWay), std::string::npos) << result.output;
            EXPECT_EQ(DescribeDifference(ReadWholeFile(image), original_bytes_), "");
            continue;
        }
        ASSERT_EQ(result.exit_code, 1) << result.output;  // vrel's code for a saved image
        ExpectTablesKept(image, before_, original_bytes_.size());
        const std::string path = c.xorrisoFinds[0] == '!' ? c.xorrisoFinds + 1 : c.xorrisoFinds;
        const CommandResult found = RunCommand("xorriso -indev " + ShellQuote(image.string()) + " -ls " + path);
        EXPECT_EQ(found.output.find("Not found in ISO image") == std::string::npos, c.xorrisoFinds[0] != '!')
            << found.output;
        ExpectInstallerBoots(image);
    }
}

// Ten saves in a row, which free and take room near the volume's end: the
// backup GPT is where it was after every one of them.
TEST_F(VrelInstallerImage, TenSavesInARowKeepTheBackupGpt)
{
    const fs::path image = dir_ / "d.iso";
    fs::copy_file(original_, image, fs::copy_options::overwrite_existing);
    WriteWholeFile(dir_ / "one.bin", std::string(300000, '1'));
    WriteWholeFile(dir_ / "two.bin", std::string(200000, '2'));
    const char* saves[] = {"-d doc/old",   "-a one.bin",    "-d doc/faq.txt", "-l SECOND",     "-a two.bin",
                           "-d doc",       "-d one.bin",    "-a add.bin",     "-d two.bin",    "-l TENTH"};
    for (const char* commands : saves) {
        SCOPED_TRACE(commands);
        const CommandResult result = RunVrelOnImage(image, commands);
        ASSERT_EQ(result.exit_code, 1) << result.output;
        ExpectTablesKept(image, before_, original_bytes_.size());
    }
    ExpectInstallerBoots(image);
}

// With the EFI partition appended behind the volume the tables lie in the
// system area all the same: an Apple hybrid is refused.
TEST(VrelAppendedEfiPartition, AnAppleHybridIsRefusedUntouched)
{
    for (bool bootsFromIt : {false, true}) {
        SCOPED_TRACE(bootsFromIt ? "El Torito boots from the partition" : "BIOS entry only");
        TempDir dir;
        const fs::path image = dir / "a.iso";
        MakeAppendedEfiPartitionImage(dir / "src", image, bootsFromIt);
        const std::vector<uint8_t> before = ReadWholeFile(image);
        const CommandResult result = RunVrelOnImage(image, "-ah");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(kPartitionTableInTheWay), std::string::npos) << result.output;
        EXPECT_EQ(DescribeDifference(ReadWholeFile(image), before), "");
    }
}

// An isohybrid image without a GPT whose isolinux.bin lies over sector
// 256 (105 empty folders push it there: xorriso puts it behind them).  The
// MBR's boot code loads it by its place and it reads the rest of itself
// from there, so UDF's anchor can neither move it nor take its sector 256:
// refused, the file untouched.  Judged by the loader's bytes where the El
// Torito entry and the MBR name it, and by a boot as a CD and as a disk.
TEST(VrelIsohybridImage, ASaveThatWouldMoveTheLoaderTheMbrNamesIsRefused)
{
    TempDir dir;
    const fs::path src = dir / "src", image = dir / "h.iso";
    MakeDebianIsohybrid(dir / "model", dir / "model.iso");
    fs::create_directories(src / "isolinux");
    for (const char* name : {"isolinux.cfg", "ldlinux.c32"})
        fs::copy_file(dir / "model" / "isolinux" / name, src / "isolinux" / name);
    fs::copy_file("/usr/lib/ISOLINUX/isolinux.bin", src / "isolinux" / "isolinux.bin");
    for (int i = 0; i < 105; ++i) fs::create_directories(src / ("d" + std::to_string(i)));
    MustRunCommand("xorriso -as mkisofs -quiet -r -J -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -b "
                   "isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table -o " +
                   ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " 2>&1");
    const std::vector<uint64_t> boot = ElToritoImageSectors(image);
    ASSERT_EQ(boot.size(), 1u);
    const std::vector<uint8_t> loader = ReadWholeFile(src / "isolinux" / "isolinux.bin");
    const uint64_t loaderSectors = (loader.size() + 2047) / 2048;
    ASSERT_TRUE(boot[0] <= 256 && 256 < boot[0] + loaderSectors) << "isolinux.bin lies at " << boot[0];
    EXPECT_TRUE(XorrisoGptEntries(image).empty());
    const std::vector<uint8_t> before = ReadWholeFile(image);

    const CommandResult result = RunVrelOnImage(image, "-au");
    const std::vector<uint8_t> after = ReadWholeFile(image);
    ASSERT_GE(after.size(), boot[0] * 2048 + loader.size());
    // Bytes 8-63 are the boot information table, the rest as installed.
    const auto at = after.begin() + static_cast<long>(boot[0] * 2048);
    EXPECT_TRUE(std::equal(loader.begin(), loader.begin() + 8, at) &&
                std::equal(loader.begin() + 64, loader.end(), at + 64))
        << "isolinux.bin where the El Torito entry and the MBR name it";
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find(kPartitionTableInTheWay), std::string::npos) << result.output;
    EXPECT_EQ(DescribeDifference(after, before), "");
    ExpectInstallerBoots(image);
}

// --- grub's rescue image for BIOS alone ---------------------------------------

// grub-mkrescue's image for BIOS alone, saved in place by an edit that
// rewrites its folders.  grub's CD boot code reads 32 KiB at a time, and a
// read past the end of the medium fails: a file cut just behind the
// rewritten folders puts them into its last, incomplete 32 KiB, and grub
// stops at its rescue prompt.  The save keeps the padding the source had
// behind its last used sector, and grub boots on to its configuration.
struct GrubEdit {
    const char* name;
    const char* commands;
    const char* seen;  // what isoinfo -d or xorriso -ls must find afterwards
};

class VrelGrubRescueInPlace : public ::testing::TestWithParam<GrubEdit> {};

TEST_P(VrelGrubRescueInPlace, KeepsItsPaddingAndBootsAsACd)
{
    const GrubEdit& edit = GetParam();
    TempDir dir;
    const fs::path source = dir / "source.iso", image = dir / "rescue.iso";
    MakeGrubRescueImage(dir / "src", source, false);
    fs::copy_file(source, image);
    WriteWholeFile(dir / "small.txt", "a small file\n");
    if (std::string(edit.name) == "LargeAdd")
        WriteWholeFile(dir / "large.bin", std::string(50'000'000, 'z'));

    const CommandResult result = RunVrelOnImage(image, edit.commands);
    ASSERT_EQ(result.exit_code, 1) << result.output;  // vrel's code for a saved image
    const std::string q = ShellQuote(image.string());
    const std::string seen = edit.seen[0] == '/' ? RunCommand("xorriso -indev " + q + " -lsd " + edit.seen + " 2>&1").output
                                                 : RunCommand("isoinfo -d -i " + q).output;
    EXPECT_NE(seen.find(edit.seen[0] == '/' ? std::string(edit.seen) : "Volume id: " + std::string(edit.seen)),
              std::string::npos)
        << seen;
    ExpectPaddingKept(source, image);
    ExpectBootsOn(image, {BootPath::BiosCd}, kGrubReached);
}

INSTANTIATE_TEST_SUITE_P(Edits, VrelGrubRescueInPlace,
                         ::testing::Values(GrubEdit{"SmallAdd", "-a small.txt", "/small.txt"},
                                           GrubEdit{"LargeAdd", "-a large.bin", "/large.bin"},
                                           GrubEdit{"Label", "-l RELABELLED", "RELABELLED"},
                                           GrubEdit{"NewFolder", "-c newdir", "/newdir"}),
                         [](const ::testing::TestParamInfo<GrubEdit>& info) { return std::string(info.param.name); });

// grub's BIOS-only image saved in place ten times in a row, each save a new
// label.  Each writes the folders anew where the image before it left room,
// so the sectors behind its last used one hold what an earlier save gave
// up; only zeros there are padding, to grub and to the next save, which
// counts them again.  After every save the volume ends in at least the
// source's zeros behind its last used sector, isoinfo and xorriso read the
// new label and grub's configuration, and grub boots as a CD.
TEST(VrelGrubRescueSavesInARow, EachOfTenSavesKeepsTheZeroPaddingAndBootsAsACd)
{
    TempDir dir;
    const fs::path source = dir / "source.iso", image = dir / "rescue.iso";
    MakeGrubRescueImage(dir / "src", source, false);
    ASSERT_GE(ZeroPaddingBehindLastUsed(source), 16u) << "grub-mkrescue's image was meant to be padded";
    fs::copy_file(source, image);
    const std::string q = ShellQuote(image.string());
    for (int save = 1; save <= 10; ++save) {
        const std::string label = "LABEL" + std::to_string(save);
        SCOPED_TRACE("save " + std::to_string(save) + ", " + label);
        const CommandResult result = RunVrelOnImage(image, "-l " + label);
        ASSERT_EQ(result.exit_code, 1) << result.output;  // vrel's code for a saved image
        const std::string info = RunCommand("isoinfo -d -i " + q).output;
        EXPECT_NE(info.find("Volume id: " + label + "\n"), std::string::npos) << info;
        const CommandResult grubCfg = RunCommand("xorriso -indev " + q + " -lsd /boot/grub/grub.cfg 2>&1");
        EXPECT_EQ(grubCfg.exit_code, 0) << grubCfg.output;
        EXPECT_EQ(grubCfg.output.find("Not found"), std::string::npos) << grubCfg.output;
        ExpectPaddingKept(source, image);
        // The row stops at its first fault: a later save only repeats it,
        // and every boot that fails waits out its bound.
        if (HasFailure())
            return;
        ExpectBootsOn(image, {BootPath::BiosCd}, kGrubReached);
        if (HasFailure())
            return;
    }
}

// --- the entries that cover the volume ---------------------------------------

// The blocks between the end of each MBR entry that starts in the system
// area and the file's end, as sfdisk reads them.
std::vector<int64_t> MbrGapsToTheEnd(const fs::path& image)
{
    const SfdiskTable mbr = SfdiskPartitions(image);
    const auto blocks = static_cast<int64_t>(fs::file_size(image) / 512);
    std::vector<int64_t> gaps;
    for (const PartitionEntry& entry : mbr.partitions)
        if (entry.start <= 64)
            gaps.push_back(blocks - static_cast<int64_t>(entry.start + entry.size));
    return gaps;
}

// The same for the GPT's entries, up to the block behind its last usable
// one, as xorriso reports them ("GPT lba range : first last backup").
std::vector<int64_t> GptGapsToTheEnd(const fs::path& image)
{
    const std::string report = RunCommand("xorriso -indev " + ShellQuote(image.string()) +
                                          " -report_system_area plain 2>/dev/null")
                                   .output;
    const size_t at = report.find("GPT lba range");
    std::vector<int64_t> gaps;
    if (at == std::string::npos)
        return gaps;
    std::istringstream fields(report.substr(report.find(':', at) + 1));
    int64_t first = 0, last = 0;
    fields >> first >> last;
    for (const PartitionEntry& entry : XorrisoGptEntries(image))
        if (entry.size != 0 && entry.start <= 64)
            gaps.push_back(last + 1 - static_cast<int64_t>(entry.start + entry.size));
    return gaps;
}

// The 2048-byte sector where a file of the image starts, as xorriso finds it.
uint64_t FileSector(const fs::path& image, const std::string& path)
{
    const std::string out =
        RunCommand("xorriso -indev " + ShellQuote(image.string()) + " -find " + path + " -exec report_lba -- 2>&1")
            .output;
    const size_t at = out.find("File data lba:");
    const size_t comma = at == std::string::npos ? at : out.find(',', at);
    return comma == std::string::npos ? 0 : std::stoull(out.substr(comma + 1));
}

// A save in place that grows or shrinks the volume: the entry that covered
// the volume ends as far before the file's end (the MBR) or the GPT's last
// usable block as it did in the source, and so covers what the save added.
// xorriso's APM layout ends GPT partition 1 three blocks before its last
// usable block; grub's BIOS image has its MBR alone, partition 1 from block
// 1 to the file's end.  Judged by sfdisk, xorriso, sgdisk and boots.
struct CoveringCase {
    const char* name;
    bool apm;  // xorriso's isohybrid with -isohybrid-apm-hfsplus, else grub's BIOS image
    const char* commands;
};

class VrelCoveringEntryInPlace : public ::testing::TestWithParam<CoveringCase> {};

TEST_P(VrelCoveringEntryInPlace, FollowsTheVolumesEnd)
{
    const CoveringCase& c = GetParam();
    TempDir dir;
    const fs::path source = dir / "source.iso", image = dir / "image.iso";
    if (c.apm)
        MakeApmIsohybrid(dir / "src", source);
    else
        MakeGrubRescueImage(dir / "src", source, false);
    fs::copy_file(source, image);
    std::string big(3'000'000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 5000) & 0xff);
    WriteWholeFile(dir / "big.bin", big);
    const std::vector<int64_t> mbr = MbrGapsToTheEnd(source), gpt = GptGapsToTheEnd(source);
    ASSERT_FALSE(mbr.empty()) << SfdiskPartitions(source).output;
    ASSERT_EQ(gpt.empty(), !c.apm);

    const CommandResult result = RunVrelOnImage(image, c.commands);
    ASSERT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(fs::file_size(image), fs::file_size(source)) << "the save was meant to move the volume's end";
    EXPECT_EQ(MbrGapsToTheEnd(image), mbr) << SfdiskPartitions(image).output;
    EXPECT_EQ(GptGapsToTheEnd(image), gpt);
    if (c.apm) {
        // xorriso's layout draws sgdisk's warning of the gap before its
        // entry array already: the saved image draws the source's and no more.
        const SgdiskReport before = SgdiskVerify(source), now = SgdiskVerify(image);
        EXPECT_EQ(before.problems, now.problems) << now.output;
        EXPECT_EQ(before.warnings, now.warnings) << now.output;
    }
    if (std::string(c.commands).find("big.bin") != std::string::npos) {
        const uint64_t end = FileSector(image, "/big.bin") * 4 + (big.size() + 511) / 512;
        for (const PartitionEntry& entry : SfdiskPartitions(image).partitions) {
            if (entry.start <= 64) {
                EXPECT_LE(end, entry.start + entry.size) << "MBR entry from " << entry.start << " covers big.bin";
            }
        }
        for (const PartitionEntry& entry : XorrisoGptEntries(image)) {
            if (entry.start <= 64) {
                EXPECT_LE(end, entry.start + entry.size) << "GPT entry from " << entry.start << " covers big.bin";
            }
        }
    }
    if (c.apm) {
        ExpectInstallerBoots(image);
        ExpectBootsOn(image, {BootPath::UefiDisk}, kUefiLoaderReached);
    } else {
        ExpectBootsOn(image, {BootPath::BiosDisk, BootPath::BiosCd}, kGrubReached);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VrelCoveringEntryInPlace,
                         ::testing::Values(CoveringCase{"ApmIsohybridGrows", true, "-a big.bin"},
                                           CoveringCase{"GrubBiosGrows", false, "-a big.bin"},
                                           CoveringCase{"GrubBiosDeletes", false, "-d doc"}),
                         [](const ::testing::TestParamInfo<CoveringCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvel::test
