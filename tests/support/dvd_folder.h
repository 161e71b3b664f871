// Small DVD-Video folders for the tests: IFO headers that declare exactly
// the files written beside them, so a test can break one field or one file
// and see what the layout makes of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

// Sizes in 2048-byte sectors; 0 leaves an optional file out.
struct DvdFolderLayout {
    uint32_t managerIfo = 2;
    uint32_t managerVob = 3;
    uint32_t managerBup = 2;
    uint32_t managerSpare = 0;  // declared in the manager's set beyond its files
    uint32_t titleIfo = 3;
    uint32_t menuVob = 2;
    std::vector<uint32_t> titleVobs{4, 1};
    uint32_t titleBup = 3;
    bool lowerCaseNames = false;
    bool audioFolder = true;
};

// Writes <dir>/AUDIO_TS and <dir>/VIDEO_TS with one title set; returns the
// path of the manager IFO.  Every file's bytes differ from every other's.
std::filesystem::path WriteDvdFolder(const std::filesystem::path& dir, const DvdFolderLayout& layout);

// A file of the folder, found ignoring case.
std::filesystem::path DvdFile(const std::filesystem::path& dir, const std::string& name);

// Overwrites a big-endian 32-bit field of a file.
void PatchBe32(const std::filesystem::path& file, uint32_t offset, uint32_t value);

}  // namespace orvel::test
