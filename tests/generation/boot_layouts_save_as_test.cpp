// The layouts that rescue and installer images use in the field, saved to a
// new file after an edit that moves their boot images: grub-mkrescue's for
// BIOS alone and for BIOS and UEFI, an EFI image appended as a GPT
// partition, an Apple partition map beside the MBR and GPT, and an image
// whose boot image was set anew.  Each saved file boots on every path its
// source booted (QEMU with the PC BIOS and with OVMF, as a CD and as a
// disk), judged besides by xorriso's El Torito and system-area reports,
// sgdisk and fsck.fat.  Where the tables cannot be carried, the save still
// writes the volume with its El Torito boot, and says which ways of booting
// the new file lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/image_edit_commands.h"
#include "generation/system_area_carry.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/installer_checks.h"
#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::BootPath;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 29 + seed * 11 + (i >> 12)) & 0xFF);
    return data;
}

uint64_t Le64At(const std::vector<uint8_t>& bytes, uint64_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<uint64_t>(i));
    return value;
}

// The source opened, edited, saved to target; the notices the save left.
std::vector<std::string> SaveAs(const fs::path& source, const fs::path& target,
                                const std::function<void(OrvelISOControl&)>& edit)
{
    const std::vector<uint8_t> before = ReadWholeFile(source);
    OrvelISOControl doc;
    EXPECT_EQ(0, doc.OpenImage(source.c_str(), false, nullptr, nullptr));
    doc.Notices.clear();
    edit(doc);
    doc.SetModified(1);
    EXPECT_EQ(0, doc.SaveToFile(target.c_str(), nullptr, nullptr));
    std::vector<std::string> notices = doc.Notices;
    doc.CloseImage();
    EXPECT_TRUE(ReadWholeFile(source) == before) << "the source changed";
    return notices;
}

// A file of 3 MiB before the boot folders, so that everything after it moves.
void AddLargeFile(OrvelISOControl& doc, const fs::path& files)
{
    WriteWholeFile(files / "aaa_large.bin", Pattern(3 << 20, 1));
    AddToImage((files / "aaa_large.bin").c_str(), doc.RootFolder);
}

std::string SystemAreaReport(const fs::path& image)
{
    return RunCommand("xorriso -indev " + ShellQuote(image.string()) +
                      " -report_el_torito plain -report_system_area plain 2>&1")
        .output;
}

// The volume's size in 512-byte blocks, as xorriso reads it.
uint64_t IsoImageBlocks(const fs::path& image)
{
    const std::string report = SystemAreaReport(image);
    const size_t at = report.find("ISO image size/512 :");
    return at == std::string::npos ? 0 : std::stoull(report.substr(report.find(':', at) + 1));
}

// The 2048-byte sector where the image's file starts, as xorriso finds it.
uint64_t FileSector(const fs::path& image, const std::string& path)
{
    const std::string out = RunCommand("xorriso -indev " + ShellQuote(image.string()) + " -find " + path +
                                       " -exec report_lba -- 2>&1")
                                .output;
    // "File data lba:  0 ,   1234 ,  ..."
    const size_t at = out.find("File data lba:");
    if (at == std::string::npos)
        return 0;
    const size_t comma = out.find(',', at);
    return comma == std::string::npos ? 0 : std::stoull(out.substr(comma + 1));
}

// grub's BIOS-only image: its MBR names the core image four blocks into the
// El Torito image, and that image names its core's second block at byte
// 2548; both follow the image to where the save put it.
TEST(GrubRescueSaveAs, BiosOnlyPointersFollowTheCoreImage)
{
    TempDir dir;
    const fs::path source = dir / "rescue.iso", saved = dir / "saved.iso";
    orvel::test::MakeGrubRescueImage(dir / "src", source, false);
    const std::vector<uint64_t> before = orvel::test::ElToritoImageSectors(source);
    ASSERT_EQ(1u, before.size());

    EXPECT_TRUE(SaveAs(source, saved, [&](OrvelISOControl& doc) { AddLargeFile(doc, dir.path()); }).empty());
    const std::vector<uint64_t> after = orvel::test::ElToritoImageSectors(saved);
    ASSERT_EQ(1u, after.size()) << SystemAreaReport(saved);
    ASSERT_NE(before[0], after[0]) << "the edit was meant to move the boot image";
    const std::vector<uint8_t> bytes = ReadWholeFile(saved);
    EXPECT_EQ(after[0] * 4 + 4, Le64At(bytes, 432)) << "grub's MBR names the core image";
    EXPECT_EQ(after[0] * 4 + 5, Le64At(bytes, after[0] * 2048 + 2548)) << "the El Torito image names its core";
    const std::string report = SystemAreaReport(saved);
    EXPECT_NE(std::string::npos, report.find("grub2-boot-info")) << report;
    EXPECT_NE(std::string::npos, report.find("grub2-mbr")) << report;
    orvel::test::ExpectBootsOn(saved, {BootPath::BiosDisk, BootPath::BiosCd}, orvel::test::kGrubReached);
}

// grub's BIOS-only image saved to a new file keeps the zeros its source had
// behind its last used sector: grub's CD boot code reads 32 KiB at a time
// and stops at its rescue prompt when such a read runs past the medium's
// end.  One case per edit: a small file added, a new label.
class GrubRescuePaddingSaveAs : public testing::TestWithParam<bool> {};

TEST_P(GrubRescuePaddingSaveAs, KeepsThePaddingAndBootsAsACd)
{
    TempDir dir;
    const fs::path source = dir / "rescue.iso", saved = dir / "saved.iso";
    orvel::test::MakeGrubRescueImage(dir / "src", source, false);
    WriteWholeFile(dir / "small.txt", "a small file\n");
    const bool add = GetParam();
    SaveAs(source, saved, [&](OrvelISOControl& doc) {
        if (add) {
            AddToImage((dir / "small.txt").c_str(), doc.RootFolder);
        } else {
            doc.VolumeLabel = "RELABELLED";
            doc.RootFolder->Name = "RELABELLED";
        }
    });
    orvel::test::ExpectPaddingKept(source, saved);
    orvel::test::ExpectBootsOn(saved, {BootPath::BiosCd}, orvel::test::kGrubReached);
}

INSTANTIATE_TEST_SUITE_P(Edits, GrubRescuePaddingSaveAs, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SmallAdd" : "Label");
                         });

// The same image saved in place twice first, each save a new label: the
// second leaves behind its folders what the first gave up, which only
// zeros may be to a save that counts the padding again.  Saved to a new
// file then, it keeps the zeros the image had before any save, the label
// reads as the last save left it, and grub boots as a CD.
TEST(GrubRescueSaveAsAfterSavesInPlace, KeepsThePaddingOfZerosAndBootsAsACd)
{
    TempDir dir;
    const fs::path source = dir / "rescue.iso", twice = dir / "twice.iso", saved = dir / "saved.iso";
    orvel::test::MakeGrubRescueImage(dir / "src", source, false);
    ASSERT_GE(orvel::test::ZeroPaddingBehindLastUsed(source), 16u) << "grub-mkrescue's image was meant to be padded";
    fs::copy_file(source, twice);
    for (const char* label : {"FIRST", "SECOND"}) {
        const orvel::test::CommandResult result = orvel::test::RunVrelOnImage(twice, std::string("-l ") + label);
        ASSERT_EQ(1, result.exit_code) << result.output;  // vrel's code for a saved image
    }
    SaveAs(twice, saved, [&](OrvelISOControl&) {});
    const std::string info = RunCommand("isoinfo -d -i " + ShellQuote(saved.string())).output;
    EXPECT_NE(std::string::npos, info.find("Volume id: SECOND\n")) << info;
    orvel::test::ExpectPaddingKept(source, saved);
    orvel::test::ExpectBootsOn(saved, {BootPath::BiosCd}, orvel::test::kGrubReached);
}

// grub's image for BIOS and UEFI holds an HFS+ volume whose Apple partition
// map of 2048-byte blocks shares block 0 with grub's MBR and lies beside the
// GPT, which repeats the volume and the gaps around it.  Saved with the
// Apple volume on, the new volume's map keeps that form (the volume from
// sector 11, where the GPT's entry array no longer reaches) and the GPT
// keeps the EFI image's entry; switched off, the map goes and the MBR and
// GPT stay.  Either way nothing is lost: the image boots on every path it
// booted before, and the user is told of no loss.
class GrubRescueAppleVolumeSaveAs : public testing::TestWithParam<bool> {};

constexpr char kMacBootFile[] = "System/Library/CoreServices/boot.efi";

TEST_P(GrubRescueAppleVolumeSaveAs, BootsOnEveryPathAndKeepsTheVolume)
{
    const bool appleVolume = GetParam();
    TempDir dir;
    const fs::path source = dir / "rescue.iso", saved = dir / "saved.iso";
    orvel::test::MakeGrubRescueImage(dir / "src", source, true);
    ASSERT_EQ(4u, orvel::test::XorrisoGptEntries(source).size()) << SystemAreaReport(source);
    ASSERT_EQ(2048u, orvel::test::XorrisoApmEntries(source).block_size) << SystemAreaReport(source);

    const std::vector<std::string> notices = SaveAs(source, saved, [&](OrvelISOControl& doc) {
        ASSERT_TRUE(doc.HFSPlusFound);
        doc.HFSPlusEnabled = appleVolume ? 1 : 0;
        DeleteFromImage("doc", doc.RootFolder);
        AddLargeFile(doc, dir.path());
    });
    EXPECT_TRUE(notices.empty()) << notices.front();
    const std::string report = SystemAreaReport(saved);
    const std::vector<uint64_t> boot = orvel::test::ElToritoImageSectors(saved);
    ASSERT_EQ(2u, boot.size()) << report;
    ASSERT_NE(orvel::test::ElToritoImageSectors(source)[1], boot[1]) << "the edit was meant to move the EFI image";
    EXPECT_NE(std::string::npos, report.find("grub2-mbr")) << report;
    // The GPT keeps the EFI image's entry (partition 2, as it was), where
    // the image now lies; the entries of the HFS+ volume and its gaps go.
    const std::vector<orvel::test::PartitionEntry> gpt = orvel::test::XorrisoGptEntries(saved);
    ASSERT_EQ(2u, gpt.size()) << report;
    EXPECT_EQ(0u, gpt[0].size) << report;
    EXPECT_EQ(boot[1] * 4, gpt[1].start) << report;
    const orvel::test::FsckResult fat = orvel::test::FsckFatAt(saved, gpt[1].start, gpt[1].size);
    EXPECT_EQ(0, fat.exit_code) << fat.output;
    // Beside the Apple volume's map the entry array ends before the
    // volume's first sector.
    if (appleVolume)
        orvel::test::ExpectSgdiskAgrees(orvel::test::SgdiskVerify(source), saved,
                                        {orvel::test::kSgdiskGrubArrayGap, orvel::test::kSgdiskShortenedArray});
    else
        orvel::test::ExpectSgdiskAgrees(orvel::test::SgdiskVerify(source), saved, {orvel::test::kSgdiskGrubArrayGap});
    const orvel::test::ApmEntries apm = orvel::test::XorrisoApmEntries(saved);
    if (appleVolume) {
        EXPECT_EQ(2048u, apm.block_size) << report;
        ASSERT_FALSE(apm.entries.empty()) << report;
        EXPECT_EQ(11u, apm.entries[0].start) << report;
        // The Sleuth Kit reads the HFS+ volume where the map puts it.
        const std::string files =
            RunCommand("fls -f hfs -r -p -o " + std::to_string(apm.entries[0].start * 4) + " " +
                       ShellQuote(saved.string()) + " 2>&1")
                .output;
        EXPECT_NE(std::string::npos, files.find("boot/grub/grub.cfg")) << files;
        EXPECT_NE(std::string::npos, files.find("aaa_large.bin")) << files;
        EXPECT_EQ(std::string::npos, files.find("doc/")) << files;
        // The boot file grub blessed for a Mac's firmware stays blessed.
        const std::map<std::string, uint32_t> ids = orvel::test::HfsCatalogIds(saved, 44);
        ASSERT_TRUE(ids.count(kMacBootFile)) << files;
        EXPECT_EQ(ids.at(kMacBootFile), orvel::test::HfsFinderWord(saved, 44, 1));
        orvel::test::ExpectBootsOn(saved, {BootPath::BiosCd, BootPath::BiosDisk, BootPath::UefiCd, BootPath::UefiDisk},
                                   orvel::test::kGrubReached);
        // Where the tables are given up after the volume was written, the
        // volume gets its own map back and is still found through it.
        const fs::path fallback = dir / "fallback.iso";
        fs::copy_file(saved, fallback);
        ASSERT_EQ(0, PutOwnAppleMapBack(fallback.string()));
        const orvel::test::ApmEntries own = orvel::test::XorrisoApmEntries(fallback);
        EXPECT_EQ(512u, own.block_size) << SystemAreaReport(fallback);
        ASSERT_FALSE(own.entries.empty()) << SystemAreaReport(fallback);
        EXPECT_EQ(44u, own.entries[0].start) << SystemAreaReport(fallback);
        EXPECT_EQ(ids, orvel::test::HfsCatalogIds(fallback, own.entries[0].start));
    } else {
        EXPECT_EQ(std::string::npos, report.find("APM")) << report;
        orvel::test::ExpectBootsOn(saved, {BootPath::BiosDisk, BootPath::UefiDisk}, orvel::test::kGrubReached);
    }
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, GrubRescueAppleVolumeSaveAs, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AppleVolumeOn" : "AppleVolumeOff");
                         });

// The EFI image appended as GPT partition 2, GPT partition 1 covering the
// volume from block 64: partition 1 ends at the new volume's end, the
// appended partition follows it whole, and the image boots as before.
TEST(AppendedAsGptSaveAs, PartitionsFollowTheVolume)
{
    TempDir dir;
    const fs::path source = dir / "installer.iso", saved = dir / "saved.iso";
    orvel::test::MakeAppendedAsGptImage(dir / "src", source);
    const std::vector<orvel::test::PartitionEntry> old = orvel::test::XorrisoGptEntries(source);
    ASSERT_GE(old.size(), 2u);
    ASSERT_EQ(64u, old[0].start);

    EXPECT_TRUE(SaveAs(source, saved, [](OrvelISOControl& doc) { DeleteFromImage("doc", doc.RootFolder); }).empty());
    const std::vector<orvel::test::PartitionEntry> gpt = orvel::test::XorrisoGptEntries(saved);
    ASSERT_EQ(old.size(), gpt.size()) << SystemAreaReport(saved);
    EXPECT_EQ(64u, gpt[0].start);
    EXPECT_EQ(IsoImageBlocks(source), old[0].start + old[0].size);
    // Partition 1 covers the volume, up to where the appended partition
    // starts (aligned as in the source).
    EXPECT_GE(gpt[0].start + gpt[0].size, IsoImageBlocks(saved)) << "partition 1 covers the volume";
    EXPECT_EQ(gpt[0].start + gpt[0].size, gpt[1].start);
    EXPECT_EQ(old[1].size, gpt[1].size);
    const std::vector<uint64_t> boot = orvel::test::ElToritoImageSectors(saved);
    ASSERT_EQ(2u, boot.size());
    EXPECT_EQ(gpt[1].start, boot[1] * 4) << "the UEFI entry boots from the appended partition";
    const orvel::test::FsckResult fat = orvel::test::FsckFatAt(saved, gpt[1].start, gpt[1].size);
    EXPECT_EQ(0, fat.exit_code) << fat.output;
    orvel::test::ExpectSgdiskAgrees(orvel::test::SgdiskVerify(source), saved, {});
    orvel::test::ExpectInstallerBoots(saved);
    orvel::test::ExpectBootsOn(saved, {BootPath::UefiCd, BootPath::UefiDisk}, orvel::test::kUefiLoaderReached);
}

// An Apple partition map beside the MBR and GPT (as Debian's images have):
// its entry follows the EFI image as the MBR and GPT entries do.
TEST(ApmIsohybridSaveAs, TheMapFollowsTheEfiImage)
{
    TempDir dir;
    const fs::path source = dir / "installer.iso", saved = dir / "saved.iso";
    orvel::test::MakeApmIsohybrid(dir / "src", source);
    const orvel::test::ApmEntries old = orvel::test::XorrisoApmEntries(source);
    ASSERT_EQ(1u, old.entries.size()) << SystemAreaReport(source);

    EXPECT_TRUE(SaveAs(source, saved, [&](OrvelISOControl& doc) { AddLargeFile(doc, dir.path()); }).empty());
    const std::vector<uint64_t> boot = orvel::test::ElToritoImageSectors(saved);
    ASSERT_EQ(2u, boot.size());
    ASSERT_NE(orvel::test::ElToritoImageSectors(source)[1], boot[1]) << "the edit was meant to move the EFI image";
    const orvel::test::ApmEntries apm = orvel::test::XorrisoApmEntries(saved);
    EXPECT_EQ(old.block_size, apm.block_size);
    ASSERT_EQ(1u, apm.entries.size()) << SystemAreaReport(saved);
    EXPECT_EQ(boot[1] * 2048 / apm.block_size, apm.entries[0].start);
    EXPECT_EQ(old.entries[0].size, apm.entries[0].size);
    const std::vector<orvel::test::PartitionEntry> gpt = orvel::test::XorrisoGptEntries(saved);
    ASSERT_GE(gpt.size(), 2u);
    EXPECT_EQ(boot[1] * 4, gpt[1].start);
    const orvel::test::FsckResult fat = orvel::test::FsckFatAt(saved, gpt[1].start, gpt[1].size);
    EXPECT_EQ(0, fat.exit_code) << fat.output;
    orvel::test::ExpectInstallerBoots(saved);
    orvel::test::ExpectBootsOn(saved, {BootPath::UefiCd, BootPath::UefiDisk}, orvel::test::kUefiLoaderReached);
}

// A new boot image set before the save: the MBR's boot code still loads
// isolinux, from the file's new place, whose table names that place.
TEST(NewBootImageSaveAs, TheLoaderPointerFollowsTheLoadersFile)
{
    TempDir dir;
    const fs::path source = dir / "installer.iso", saved = dir / "saved.iso";
    orvel::test::MakeDebianIsohybrid(dir / "src", source);
    WriteWholeFile(dir / "new.img", Pattern(2048, 3));
    EXPECT_TRUE(SaveAs(source, saved, [&](OrvelISOControl& doc) {
                    AddLargeFile(doc, dir.path());
                    ASSERT_EQ(0, doc.SetBootImage((dir / "new.img").c_str(), 0, 0, 4));
                }).empty());
    const uint64_t loader = FileSector(saved, "/isolinux/isolinux.bin");
    ASSERT_NE(0u, loader) << SystemAreaReport(saved);
    ASSERT_NE(FileSector(source, "/isolinux/isolinux.bin"), loader) << "the edit was meant to move the loader";
    const std::vector<uint8_t> bytes = ReadWholeFile(saved);
    EXPECT_EQ(loader * 4, Le64At(bytes, 432));
    // isolinux turns the serial port on from its configuration, then shows
    // its prompt there.
    orvel::test::ExpectBootsOn(saved, {BootPath::BiosDisk}, "boot:");
}

}  // namespace
