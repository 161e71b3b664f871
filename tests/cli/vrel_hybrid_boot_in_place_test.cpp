// Installer and rescue images saved in place by vrel, where the save
// touches what makes them boot as a disk: switching the Apple volume off
// where its map shares block 0 with the MBR and lies beside a GPT, deleting
// the EFI image the MBR and GPT still name, and growing the volume into the
// room of the backup GPT at the file's end.  Sources are made by
// grub-mkrescue and xorriso; results are judged by sfdisk, sgdisk, xorriso,
// fsck.fat and boots in QEMU (SeaBIOS and OVMF).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/installer_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {
namespace {

constexpr uint64_t kBlock = 512;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to)
{
    to = std::min<uint64_t>(to, bytes.size());
    from = std::min(from, to);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::string SystemAreaReport(const fs::path& image)
{
    return RunCommand("xorriso -indev " + Q(image) + " -report_system_area plain 2>&1").output;
}

// The file at path in the image as xorriso extracts it.
std::vector<uint8_t> Extracted(const fs::path& image, const std::string& path)
{
    TempDir dir;
    RunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract " + path + " " + Q(dir / "out") + " 2>&1");
    return fs::exists(dir / "out") ? ReadWholeFile(dir / "out") : std::vector<uint8_t>{};
}

// The number after "label :" in xorriso's system area report, e.g. the GPT's
// last block in "GPT lba range      :      64  4032  4095".
std::vector<uint64_t> ReportNumbers(const std::string& report, const std::string& label)
{
    std::vector<uint64_t> numbers;
    const size_t at = report.find(label);
    if (at == std::string::npos)
        return numbers;
    std::istringstream fields(report.substr(report.find(':', at) + 1, report.find('\n', at) - report.find(':', at)));
    for (uint64_t n = 0; fields >> n;) numbers.push_back(n);
    return numbers;
}

// --- the Apple volume switched off -----------------------------------------

// grub-mkrescue's block 0 is the Apple map's driver block and grub's MBR at
// once, and its GPT lies beside the map.  Switching the Apple volume off
// takes the map away and leaves the MBR's boot code as it was; the GPT
// loses the entries of the volume and its gaps, keeps the EFI image's, and
// both GPTs are sound: the image still boots as a disk, from the BIOS and
// from UEFI.
TEST(VrelRescueImageInPlace, SwitchingTheAppleVolumeOffKeepsTheMbrAndGpt)
{
    TempDir dir;
    const fs::path image = dir / "rescue.iso";
    MakeGrubRescueImage(dir / "src", image, true);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    const std::vector<PartitionEntry> gpt = XorrisoGptEntries(image);
    const SgdiskReport problems = SgdiskVerify(image);
    ASSERT_NE(SystemAreaReport(image).find("APM block size"), std::string::npos) << SystemAreaReport(image);
    ASSERT_EQ(gpt.size(), 4u);

    const CommandResult result = RunVrelOnImage(image, "-rh+");
    ASSERT_EQ(result.exit_code, 1) << result.output;  // vrel's code for a saved image

    const std::vector<uint8_t> after = ReadWholeFile(image);
    // grub's boot code from byte 8 on (bytes 0-7 were the map's header) and
    // its pointer at byte 432; the signature.
    EXPECT_EQ(DescribeDifference(Slice(after, 8, 446), Slice(before, 8, 446)), "") << "the MBR";
    EXPECT_EQ(DescribeDifference(Slice(after, 510, 512), Slice(before, 510, 512)), "") << "the MBR";
    const std::string report = SystemAreaReport(image);
    EXPECT_EQ(report.find("APM"), std::string::npos) << report;
    EXPECT_NE(report.find("grub2-mbr"), std::string::npos) << report;
    const std::vector<PartitionEntry> now = XorrisoGptEntries(image);
    ASSERT_EQ(now.size(), 2u) << report;
    EXPECT_EQ(now[0].size, 0u) << report;
    EXPECT_EQ(now[1], gpt[1]) << "the EFI image's entry";
    const FsckResult fat = FsckFatAt(image, now[1].start, now[1].size);
    EXPECT_EQ(fat.exit_code, 0) << fat.output;
    // The map is gone; the entry array keeps all its entries.
    ExpectSgdiskAgrees(problems, image, {kSgdiskGrubArrayGap});
    EXPECT_EQ(RunCommand("xorriso -indev " + Q(image) + " -ls /boot/grub/grub.cfg 2>&1").output.find("Not found"),
              std::string::npos);
    ExpectBootsOn(image, {BootPath::BiosDisk, BootPath::UefiDisk}, kGrubReached);
}

// Another program's data behind the backup GPT keeps both GPTs where they
// are: switching the Apple volume off still saves (the map goes, the GPT
// stays as it was, stale entries and all), while a save that writes the
// Apple volume, and so the GPTs, anew is refused before anything is
// written.  The data behind stays byte for byte.
TEST(VrelRescueImageInPlace, DataBehindTheBackupGptKeepsBothGptsWhereTheyAre)
{
    TempDir dir;
    const fs::path source = dir / "rescue.iso";
    MakeGrubRescueImage(dir / "src", source, true);
    MustRunCommand("yes 'another program' | head -c 2048 >> " + Q(source));
    const std::vector<uint8_t> before = ReadWholeFile(source);
    const std::vector<PartitionEntry> gpt = XorrisoGptEntries(source);

    const fs::path off = dir / "off.iso";
    fs::copy_file(source, off);
    const CommandResult switched = RunVrelOnImage(off, "-rh+");
    ASSERT_EQ(switched.exit_code, 1) << switched.output;
    const std::vector<uint8_t> after = ReadWholeFile(off);
    ASSERT_GE(after.size(), 2048u);
    EXPECT_EQ(DescribeDifference(Slice(after, after.size() - 2048, after.size()),
                                 Slice(before, before.size() - 2048, before.size())),
              "")
        << "the data behind";
    EXPECT_EQ(DescribeDifference(Slice(after, 8, 446), Slice(before, 8, 446)), "") << "the MBR";
    EXPECT_EQ(SystemAreaReport(off).find("APM"), std::string::npos) << SystemAreaReport(off);
    EXPECT_TRUE(XorrisoGptEntries(off) == gpt) << SystemAreaReport(off);

    const CommandResult kept = RunVrelOnImage(source, "-d doc");
    EXPECT_EQ(kept.exit_code, 0) << kept.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(source), before), "");
}

// With the Apple volume on, a save in place writes the HFS+ volume anew
// from sector 11 and keeps the map's form: 2048-byte blocks in sectors
// 1-3, block 0 shared with the MBR, which stays as it was.  The GPT keeps
// the EFI image's entry in an entry array that now ends before the volume,
// without the entries of the old HFS+ volume and its gaps, and the backup
// follows the file's new end.  Two saves in a row, as a user edits; after
// each the image boots on every path and the Sleuth Kit reads the volume.
TEST(VrelRescueImageInPlace, TheAppleVolumeKeepsItsMapBesideTheMbrAndGpt)
{
    TempDir dir;
    const fs::path image = dir / "rescue.iso";
    MakeGrubRescueImage(dir / "src", image, true);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    const SgdiskReport problems = SgdiskVerify(image);
    WriteWholeFile(dir / "big.bin", std::string(3 << 20, 'b'));
    for (const std::string& edit : {"-a " + Q(dir / "big.bin"), std::string("-d doc")}) {
        SCOPED_TRACE(edit);
        const CommandResult result = RunVrelOnImage(image, edit);
        ASSERT_EQ(result.exit_code, 1) << result.output;  // vrel's code for a saved image
        const std::vector<uint8_t> after = ReadWholeFile(image);
        // grub's boot code, its pointer (the boot image stays where it is
        // in place) and the protective entry's start.
        EXPECT_EQ(DescribeDifference(Slice(after, 0, 446), Slice(before, 0, 446)), "") << "the MBR";
        const std::string report = SystemAreaReport(image);
        EXPECT_NE(report.find("grub2-mbr"), std::string::npos) << report;
        const std::vector<uint64_t> boot = ElToritoImageSectors(image);
        ASSERT_EQ(boot.size(), 2u) << report;
        const std::vector<PartitionEntry> gpt = XorrisoGptEntries(image);
        ASSERT_EQ(gpt.size(), 2u) << report;
        EXPECT_EQ(gpt[0].size, 0u) << report;
        EXPECT_EQ(gpt[1].start, boot[1] * 4) << report;
        const FsckResult fat = FsckFatAt(image, gpt[1].start, gpt[1].size);
        EXPECT_EQ(fat.exit_code, 0) << fat.output;
        // The entry array ends before the volume's first sector.
        ExpectSgdiskAgrees(problems, image, {kSgdiskGrubArrayGap, kSgdiskShortenedArray});
        const ApmEntries apm = XorrisoApmEntries(image);
        EXPECT_EQ(apm.block_size, 2048u) << report;
        ASSERT_FALSE(apm.entries.empty()) << report;
        EXPECT_EQ(apm.entries[0].start, 11u) << report;
        const std::string files =
            RunCommand("fls -f hfs -r -p -o " + std::to_string(apm.entries[0].start * 4) + " " + Q(image) + " 2>&1")
                .output;
        EXPECT_NE(files.find("boot/grub/grub.cfg"), std::string::npos) << files;
        EXPECT_NE(files.find("big.bin"), std::string::npos) << files;
        // The boot file grub blessed for a Mac's firmware stays blessed.
        const std::map<std::string, uint32_t> ids = HfsCatalogIds(image, 44);
        ASSERT_TRUE(ids.count("System/Library/CoreServices/boot.efi")) << files;
        EXPECT_EQ(ids.at("System/Library/CoreServices/boot.efi"), HfsFinderWord(image, 44, 1));
        ExpectBootsOn(image, {BootPath::BiosCd, BootPath::BiosDisk, BootPath::UefiCd, BootPath::UefiDisk},
                      kGrubReached);
    }
    EXPECT_EQ(RunCommand("fls -f hfs -r -p -o 44 " + Q(image) + " 2>&1").output.find("doc/"), std::string::npos);
}

// --- what the tables name, once no file holds it ---------------------------

// After the boot image is set anew or removed, the EFI image is only a
// file, and the user deletes it; the MBR and the GPT still name its
// sectors.  A file added in the same save goes elsewhere (here behind the
// volume, whose backup GPT moves for it): the EFI image stays whole where
// the tables point.
TEST(VrelInstallerImageInPlace, WhatTheTablesNameKeepsItsBytesOnceItsFileIsDeleted)
{
    TempDir dir;
    const fs::path original = dir / "original.iso";
    MakeDebianIsohybrid(dir / "src", original);
    const std::vector<uint8_t> before = ReadWholeFile(original);
    const SfdiskTable mbr = SfdiskPartitions(original);
    ASSERT_EQ(mbr.partitions.size(), 2u) << mbr.output;
    const PartitionEntry efi = mbr.partitions[1];
    const std::vector<PartitionEntry> gpt = XorrisoGptEntries(original);
    const SgdiskReport problems = SgdiskVerify(original);
    // As large as the EFI image, so that it fits its place exactly.
    std::string mid(efi.size * kBlock, '\0');
    for (size_t i = 0; i < mid.size(); ++i) mid[i] = static_cast<char>((i * 7 + i / 2048) & 0xff);
    WriteWholeFile(dir / "mid.bin", mid);
    WriteWholeFile(dir / "new.img", std::string(2048, '\x5a'));

    for (const char* boot : {"-rb", "-ab new.img"}) {
        SCOPED_TRACE(boot);
        const fs::path image = dir / "d.iso";
        fs::copy_file(original, image, fs::copy_options::overwrite_existing);
        const CommandResult result =
            RunVrelOnImage(image, std::string(boot) + " -d /boot/grub/efi.img -a " + (dir / "mid.bin").string());
        ASSERT_EQ(result.exit_code, 1) << result.output;
        const std::vector<uint8_t> after = ReadWholeFile(image);
        EXPECT_EQ(DescribeDifference(Slice(after, efi.start * kBlock, (efi.start + efi.size) * kBlock),
                                     Slice(before, efi.start * kBlock, (efi.start + efi.size) * kBlock)),
                  "")
            << "the EFI image where MBR entry 2 points";
        const FsckResult fat = FsckFatAt(image, efi.start, efi.size);
        EXPECT_EQ(fat.exit_code, 0) << fat.output;
        // mid.bin found no room but at the end: the entries for the volume
        // followed it there, those for the EFI image stayed.
        const SfdiskTable now = SfdiskPartitions(image);
        ASSERT_EQ(now.partitions.size(), 2u) << now.output;
        EXPECT_TRUE(now.partitions[1] == efi) << now.output;
        const std::vector<PartitionEntry> entries = XorrisoGptEntries(image);
        ASSERT_EQ(entries.size(), gpt.size());
        EXPECT_TRUE(entries[1] == gpt[1]);
        ExpectSgdiskAgrees(problems, image, {});
        const std::vector<uint8_t> added = Extracted(image, "/mid.bin");
        EXPECT_EQ(std::string(added.begin(), added.end()) == mid, true) << "mid.bin as xorriso reads it";
        EXPECT_TRUE(Extracted(image, "/boot/grub/efi.img").empty());
    }
}

// --- growing into the backup GPT's room -----------------------------------

// The Debian layout keeps its backup GPT at the file's end, inside the
// volume's declared size.  A save that needs that room moves the backup to
// the file's new end: both GPTs are rewritten with their checksums, the
// MBR's and GPT's entries for the volume follow its end, the EFI image
// stays where they point, and the image boots as before.  A second such
// save moves it again.
TEST(VrelInstallerImageInPlace, ASaveThatNeedsTheBackupGptsRoomMovesIt)
{
    TempDir dir;
    const fs::path image = dir / "grow.iso";
    MakeDebianIsohybrid(dir / "src", image);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    const SfdiskTable mbr = SfdiskPartitions(image);
    ASSERT_EQ(mbr.partitions.size(), 2u) << mbr.output;
    const PartitionEntry efi = mbr.partitions[1];
    const std::vector<PartitionEntry> gpt = XorrisoGptEntries(image);
    ASSERT_EQ(gpt.size(), 2u);
    const SgdiskReport problems = SgdiskVerify(image);
    std::string big(3'000'000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 13 + i / 4096) & 0xff);
    WriteWholeFile(dir / "big.bin", big);

    for (const char* name : {"/big1.bin", "/big2.bin"}) {
        SCOPED_TRACE(name);
        fs::copy_file(dir / "big.bin", dir / (std::string(name + 1)), fs::copy_options::overwrite_existing);
        const uint64_t lengthBefore = fs::file_size(image);
        const CommandResult result = RunVrelOnImage(image, "-a " + (dir / (name + 1)).string());
        ASSERT_EQ(result.exit_code, 1) << result.output;
        const uint64_t blocks = fs::file_size(image) / kBlock;
        EXPECT_GT(fs::file_size(image), lengthBefore + big.size());
        EXPECT_EQ(fs::file_size(image) % 2048, 0u);
        const std::string report = SystemAreaReport(image);
        EXPECT_EQ(ReportNumbers(report, "GPT lba range").back(), blocks - 1) << report;
        EXPECT_EQ(ReportNumbers(report, "ISO image size/512").back(), blocks) << report;
        ExpectSgdiskAgrees(problems, image, {});
        const SfdiskTable now = SfdiskPartitions(image);
        ASSERT_EQ(now.partitions.size(), 2u) << now.output;
        EXPECT_EQ(now.partitions[0].start, 0u);
        EXPECT_EQ(now.partitions[0].size, blocks) << "MBR entry 1 covers the whole image";
        EXPECT_TRUE(now.partitions[1] == efi) << now.output;
        const std::vector<PartitionEntry> entries = XorrisoGptEntries(image);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].start, gpt[0].start);
        EXPECT_EQ(entries[0].size, gpt[0].size + (blocks - before.size() / kBlock)) << "GPT entry 1 follows the end";
        EXPECT_TRUE(entries[1] == gpt[1]);
        const FsckResult fat = FsckFatAt(image, efi.start, efi.size);
        EXPECT_EQ(fat.exit_code, 0) << fat.output;
        const std::vector<uint8_t> added = Extracted(image, name);
        EXPECT_EQ(std::string(added.begin(), added.end()) == big, true) << name << " as xorriso reads it";
    }
    ExpectInstallerBoots(image);
}

// Data behind the backup GPT is someone else's: the backup cannot follow
// the volume, and the user is told that it is the backup GPT's room the
// save needs.  The file is untouched.
TEST(VrelInstallerImageInPlace, ABackupGptThatCannotMoveIsNamedInTheRefusal)
{
    TempDir dir;
    const fs::path image = dir / "tail.iso";
    MakeDebianIsohybrid(dir / "src", image);
    MustRunCommand("yes 'another program' | head -c 2048 >> " + Q(image));
    const std::vector<uint8_t> before = ReadWholeFile(image);
    WriteWholeFile(dir / "big.bin", std::string(3'000'000, 'b'));
    const CommandResult result = RunVrelOnImage(image, "-a " + (dir / "big.bin").string());
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("where the image keeps its backup GPT"), std::string::npos) << result.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(image), before), "");
}

// --- the volume's own GPT entry beside a partition appended as GPT ------------

// An isolinux tree without Joliet, its EFI image appended behind the volume
// as a GPT partition, the way current installers are laid out:
//   xorriso -as mkisofs -r -isohybrid-mbr isohdpfx.bin -b isolinux/isolinux.bin
//     -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table
//     -append_partition 2 0xef efi.img -appended_part_as_gpt
// GPT entry 1 is the volume itself, from block 64 (its first descriptor) to
// the partition; entry 2 the EFI image; the backup GPT lies behind both.
void MakeAppendedAsGptImage(const fs::path& src, const fs::path& image)
{
    LayOutIsolinux(src);
    std::string doc(400000, '\0');
    for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>((i * 31 + i / 777) & 0xff);
    WriteWholeFile(src / "doc.bin", doc);
    const fs::path efi = image.parent_path() / "efi.img";
    MustRunCommand("mkfs.fat --invariant -n EFIBOOT -C " + Q(efi) + " 1024 >/dev/null");
    MustRunCommand("SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -r -V APPENDED -o " + Q(image) +
                   " -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -b isolinux/isolinux.bin -c isolinux/boot.cat"
                   " -no-emul-boot -boot-load-size 4 -boot-info-table -append_partition 2 0xef " + Q(efi) +
                   " -appended_part_as_gpt " + Q(src) + " 2>&1");
}

// Joliet needs descriptor sectors the volume's own GPT entry covers: saved,
// with the appended partition and the tables as they were.  A save that
// needs room behind the volume is refused with the file untouched: that
// room is the partition's.
TEST(VrelAppendedGptPartitionInPlace, TheVolumesOwnEntryDoesNotHoldItsDescriptorsBack)
{
    TempDir dir;
    const fs::path image = dir / "appended.iso";
    MakeAppendedAsGptImage(dir / "src", image);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    const std::vector<PartitionEntry> gpt = XorrisoGptEntries(image);
    ASSERT_GE(gpt.size(), 2u);
    ASSERT_EQ(gpt[0].start, 64u);
    const SgdiskReport problems = SgdiskVerify(image);
    const uint64_t partition = gpt[1].start * kBlock;

    const CommandResult joliet = RunVrelOnImage(image, "-aj");
    ASSERT_EQ(joliet.exit_code, 1) << joliet.output;
    const std::vector<uint8_t> after = ReadWholeFile(image);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(DescribeDifference(Slice(after, partition, after.size()), Slice(before, partition, before.size())), "")
        << "the appended partition and the backup GPT";
    EXPECT_EQ(DescribeDifference(Slice(after, 0, 16 * 2048), Slice(before, 0, 16 * 2048)), "") << "the system area";
    EXPECT_TRUE(XorrisoGptEntries(image) == gpt);
    ExpectSgdiskAgrees(problems, image, {});
    const std::string joli = RunCommand("isoinfo -d -i " + Q(image)).output;
    EXPECT_NE(joli.find("Joliet with UCS level"), std::string::npos) << joli;
    const FsckResult fat = FsckFatAt(image, gpt[1].start, gpt[1].size);
    EXPECT_EQ(fat.exit_code, 0) << fat.output;
    ExpectInstallerBoots(image);

    WriteWholeFile(dir / "big.bin", std::string(3'000'000, 'b'));
    const CommandResult grow = RunVrelOnImage(image, "-a big.bin");
    EXPECT_EQ(grow.exit_code, 0) << grow.output;
    EXPECT_NE(grow.output.find("keeps a partition behind its volume"), std::string::npos) << grow.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(image), after), "");
}

}  // namespace
}  // namespace orvel::test
