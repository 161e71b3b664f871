// Rescue images as grub-mkrescue lays them out for the BIOS and UEFI
// platforms: an ISO 9660 volume with Rock Ridge, El Torito entries for
// grub's BIOS image and the EFI image, grub's hybrid MBR (a protective
// entry, the boot image's place at byte 432), a GPT whose entries name the
// EFI image and the HFS+ volume inside the volume, and an Apple partition
// map with 2048-byte blocks beside both.  Booted in QEMU from SeaBIOS and
// from OVMF, as a CD and as a disk, and judged there by grub reading its
// configuration from the image's tree.
#pragma once

#include <filesystem>
#include <string>

namespace orvel::test {

// What grub prints on the serial port once it read boot/grub/grub.cfg
// from the image.
extern const char* const kGrubReachedMark;

// Lays out a tree below src (boot/grub/grub.cfg that talks on the serial
// port, a few files, a `doc` folder of about 1 MiB) and makes image from it:
//   grub-mkrescue -o image src
// with both platforms' modules installed (grub-pc-bin, grub-efi-amd64-bin).
void MakeGrubRescueImage(const std::filesystem::path& src, const std::filesystem::path& image);

enum class BootFirmware { Bios, Uefi };
enum class BootMedium { Cd, Disk };

// Boots image in QEMU (on a snapshot, so the file is not changed) and waits
// for grub's mark on the serial port, with a bound that only guards against
// a hang.  True once it came; log gets what the port showed otherwise.
bool GrubBootReaches(const std::filesystem::path& image, BootFirmware firmware, BootMedium medium,
                     std::string* log);

// The same as a test expectation, naming the firmware and the medium.
void ExpectGrubBoots(const std::filesystem::path& image, BootFirmware firmware, BootMedium medium);

}  // namespace orvel::test
