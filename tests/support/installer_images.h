// Installer images laid out the way Debian's are: an ISO 9660 volume with
// Rock Ridge and Joliet that boots from BIOS through isolinux and from UEFI
// through a FAT image, with an isohybrid MBR and a GPT so the same file
// boots as a CD and as a disk.  Made by xorriso from Debian's isolinux
// files, and read back with independent tools (sfdisk, sgdisk, xorriso,
// fsck.fat, QEMU), never with our own reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace orvel::test {

// Lays out an installer tree below src (adding to what the caller put
// there): isolinux/ with isolinux.bin, ldlinux.c32 and an isolinux.cfg that
// talks on the serial port, boot/grub/efi.img (a small FAT image), a few
// ordinary files and a `doc` folder of about 1 MiB that can be deleted to
// free room.  Then makes image from it, and takes the loader back into src
// as the boot information table left it in the image:
//   xorriso -as mkisofs -r -J -isohybrid-mbr isohdpfx.bin
//     -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot
//     -boot-load-size 4 -boot-info-table -eltorito-alt-boot
//     -e boot/grub/efi.img -no-emul-boot -isohybrid-gpt-basdat
// MBR entry 2, GPT entry 2 and the UEFI El Torito entry all point at
// /boot/grub/efi.img; the backup GPT lies inside the volume's declared size.
void MakeDebianIsohybrid(const std::filesystem::path& src, const std::filesystem::path& image);

// isolinux/ below src: isolinux.bin and ldlinux.c32 as Debian installs them
// and an isolinux.cfg that talks on the serial port (the boot checks below
// watch it).
void LayOutIsolinux(const std::filesystem::path& src);

// A plain CD booted by isolinux, without MBR or GPT: the installer tree
// below src without boot/grub/efi.img, made by
//   genisoimage -r -J -b isolinux/isolinux.bin -c isolinux/boot.cat
//     -no-emul-boot -boot-load-size 4 -boot-info-table
// and the loader taken back into src as the boot information table left it.
void MakeIsolinuxCd(const std::filesystem::path& src, const std::filesystem::path& image);

// The same tree without boot/grub/efi.img; the FAT image is appended behind
// the volume as MBR partition 2 (xorriso -append_partition 2 0xef efi.img),
// with the backup GPT behind it at the end of the file.  When
// elToritoBootsFromPartition, the UEFI El Torito entry boots from that
// partition (-e --interval:appended_partition_2:all::); otherwise El Torito
// has only the BIOS entry, and the GPT names the BIOS boot image too (entry
// 2, the appended partition entry 3), as -isohybrid-gpt-basdat does.
void MakeAppendedEfiPartitionImage(const std::filesystem::path& src, const std::filesystem::path& image,
                                   bool elToritoBootsFromPartition = false);

// What the serial port shows once each test loader read its configuration
// from the image: grub (grub-mkrescue's images, by BIOS and UEFI) and the
// UEFI loader in the FAT images of MakeAppendedAsGptImage and
// MakeApmIsohybrid.
extern const char* const kGrubReached;
extern const char* const kUefiLoaderReached;

// grub-mkrescue's image of a small tree below src (a grub.cfg that talks on
// the serial port, install.txt, a `doc` folder of about 1 MiB): with
// uefiToo, for BIOS and UEFI (i386-pc and x86_64-efi: grub's MBR, a GPT, an
// Apple partition map of 2048-byte blocks beside them and an HFS+ volume),
// otherwise for BIOS alone (grub's MBR with one protective entry).  grub's
// MBR names its core image at byte 432 and the El Torito image names it at
// its byte 2548 (--grub2-mbr, --grub2-boot-info).
void MakeGrubRescueImage(const std::filesystem::path& src, const std::filesystem::path& image, bool uefiToo);

// The installer tree below src, its FAT image (a UEFI loader that talks on
// the serial port) appended as GPT partition 2, as current installers are
// laid out:
//   xorriso -as mkisofs ... -isohybrid-mbr isohdpfx.bin -b isolinux/isolinux.bin ...
//     -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot
//     -append_partition 2 0xef efi.img -appended_part_as_gpt
// The MBR is protective; GPT partition 1 covers the volume from block 64.
void MakeAppendedAsGptImage(const std::filesystem::path& src, const std::filesystem::path& image);

// The Debian layout of MakeDebianIsohybrid, its FAT image holding a UEFI
// loader that talks on the serial port, with an Apple partition map beside
// the MBR and GPT (-isohybrid-apm-hfsplus) whose entry names the FAT image.
void MakeApmIsohybrid(const std::filesystem::path& src, const std::filesystem::path& image);

// The ways an image is booted in the checks below.
enum class BootPath { BiosCd, BiosDisk, UefiCd, UefiDisk };
std::string BootPathName(BootPath path);

// Boots image in QEMU (the PC BIOS, or OVMF for UEFI) from the medium of
// path, on a snapshot, and waits until the serial port shows text; false at
// the bound or when QEMU ends first, with what the port showed in log.
bool BootReaches(const std::filesystem::path& image, BootPath path, const std::string& text, std::string* log);

// Each path boots image up to text; failures are added to the running test.
void ExpectBootsOn(const std::filesystem::path& image, const std::vector<BootPath>& paths, const std::string& text);

// One entry of a partition table, in 512-byte sectors.
struct PartitionEntry {
    uint64_t start = 0;
    uint64_t size = 0;
    std::string type;  // sfdisk's type ("ef", "0"); empty for GPT entries
    bool operator==(const PartitionEntry&) const = default;
};

struct SfdiskTable {
    std::string label;  // "dos", "gpt"; empty when sfdisk found no table
    std::vector<PartitionEntry> partitions;
    std::string output;  // what sfdisk printed, for failure messages
};

// The partition table as `sfdisk --json` reads it.  On xorriso's hybrid
// layouts that is the MBR.
SfdiskTable SfdiskPartitions(const std::filesystem::path& image);

// The GPT entries as `xorriso -report_system_area plain` reads them ("GPT
// start and size"), in 512-byte sectors; empty when it finds no GPT.
std::vector<PartitionEntry> XorrisoGptEntries(const std::filesystem::path& image);

// What `sgdisk -v` says of an image's GPT, its problems apart from its
// warnings.  problems: its lines, sorted and without the count and the
// standing caveat, stdout and stderr together; empty when it says "No
// problems found".  xorriso's hybrid layouts are never clean to sgdisk (MBR
// partition 1 covers the GPT and partition 2), so a test compares the
// lines before and after a save: a damaged or cut GPT adds lines.
// warnings: each paragraph that begins "Warning:", by its first sentence,
// sorted, printed also beside "No problems found"; a test names every one
// it expects (below) and none else.
struct SgdiskReport {
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    std::string output;  // for failure messages
};
SgdiskReport SgdiskVerify(const std::filesystem::path& image);

// The warnings the tests expect by name.  An entry array of 96 entries
// (12,288 bytes), short of the 16,384 bytes the GPT format asks for: the
// array kept beside an Apple volume's map ends before the volume's first
// sector.
extern const char* const kSgdiskShortenedArray;
// grub-mkrescue's image for UEFI puts its entry array at block 20, behind
// the Apple map's blocks.
extern const char* const kSgdiskGrubArrayGap;

// The warnings named, in SgdiskVerify's order.
std::vector<std::string> SgdiskWarnings(std::initializer_list<const char*> names);

// sgdisk finds in image the problems it found before (a report taken of
// the source), and exactly the warnings named.  Failures are added to the
// running test.
void ExpectSgdiskAgrees(const SgdiskReport& before, const std::filesystem::path& image,
                        std::initializer_list<const char*> warnings);

// The HFS+ volume at 512-byte block volumeBlock of image, as the Sleuth Kit
// lists it (`fls -f hfs -r -p`): its files' paths, each with its catalog ID.
std::map<std::string, uint32_t> HfsCatalogIds(const std::filesystem::path& image, uint64_t volumeBlock);

// Word `word` of the Finder information in that volume's header (1: the
// boot file a Mac's firmware starts, as grub-mkrescue blesses it).
uint32_t HfsFinderWord(const std::filesystem::path& image, uint64_t volumeBlock, unsigned word);

// The Apple partition map's entries as `xorriso -report_system_area plain`
// reads them ("APM start and size", in the map's blocks) with the map's
// block size; empty when it finds no map.
struct ApmEntries {
    uint64_t block_size = 0;
    std::vector<PartitionEntry> entries;
};
ApmEntries XorrisoApmEntries(const std::filesystem::path& image);

// The El Torito catalogue as `xorriso -indev image -report_el_torito plain`
// prints it: its "El Torito ..." lines, in order.
std::vector<std::string> XorrisoElToritoEntries(const std::filesystem::path& image);

// The boot images' start sectors (2048 bytes) from those lines, in catalogue
// order.
std::vector<uint64_t> ElToritoImageSectors(const std::filesystem::path& image);

// fsck.fat -n on the 512-byte sectors [start, start + size) of image, cut
// out into a scratch file; its exit code and output.
struct FsckResult {
    int exit_code = -1;
    std::string output;
};
FsckResult FsckFatAt(const std::filesystem::path& image, uint64_t start, uint64_t size);

// Boots image in QEMU's PC BIOS, once as a CD and once as a hard disk (on a
// snapshot, so the file is not changed), and expects isolinux to read its
// configuration from the image each time: the configuration turns on the
// serial port, where isolinux then prints its banner and its "boot:" prompt.
// Failures are added to the running test (EXPECT), naming the medium.
void ExpectInstallerBoots(const std::filesystem::path& image);

// The same, booted as a CD only: for an image without an MBR, or one whose
// MBR a save does not carry.
void ExpectBootsAsCd(const std::filesystem::path& image);

}  // namespace orvel::test
