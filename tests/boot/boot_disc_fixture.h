// Builds test discs: nasm test programs, a multi-boot project of them
// applied to a new image, and the saved image.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "boot/multi_boot_image.h"

namespace orvel::test {

// Assembles the nasm source text into a file of exactly size bytes (the
// program's own bytes, then zeros).  Fails the test on an assembler error.
void AssembleTo(const std::filesystem::path& dir, const std::string& name, const std::string& source, size_t size);

// The test programs: each writes its marker lines to port 0xE9.
// A floppy of 80 cylinders, 2 heads and the given sectors per track,
// checking its geometry and reading CHS 0/1/1.
std::string FloppyProgram(int sectorsPerTrack);
std::string DiskProgram();       // disk image reading CHS 0/1/38 and by extended read
std::string NoEmulationProgram();// 1,024 bytes printing from its second sector
std::string HardDiskProgram();   // the first hard disk's boot sector

struct BootDisc {
    std::filesystem::path Image;
    std::filesystem::path HardDisk;  // for "boot 80"
    std::string Preview;
    std::vector<std::string> HelpLines;
};

// The menu of the test disc: f floppy, d disk, n no emulation, h BIOS
// drive 80, r reboot; F1 help.  With wait true the wait is timeoutSeconds
// and the default item is the no-emulation program.
BootDisc MakeBootDisc(const std::filesystem::path& dir, bool waitFor, int timeoutSeconds);

}  // namespace orvel::test
