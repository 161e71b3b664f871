// Installer images laid out the way Debian's are: an ISO 9660 volume with
// Rock Ridge and Joliet that boots from BIOS through isolinux and from UEFI
// through a FAT image, with an isohybrid MBR and a GPT so the same file
// boots as a CD and as a disk.  Made by xorriso from Debian's isolinux
// files, and read back with independent tools (sfdisk, sgdisk, xorriso,
// fsck.fat, QEMU), never with our own reader.
#pragma once

#include <cstdint>
#include <filesystem>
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

// What `sgdisk -v` finds wrong: its lines, sorted and without the count and
// the standing caveat, stdout and stderr together; empty when it says "No
// problems found".  xorriso's hybrid layouts are never clean to sgdisk (MBR
// partition 1 covers the GPT and partition 2), so a test compares the lines
// before and after a save: a damaged or cut GPT adds lines.
std::vector<std::string> SgdiskProblems(const std::filesystem::path& image);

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
