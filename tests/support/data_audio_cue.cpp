/*
 * Puts a data track, a silent gap and patterned audio into one BIN and describes them in a cue
 * sheet, whose times count sectors although data sectors have 2048 bytes and audio sectors 2352.
 */
#include "tests/support/data_audio_cue.h"

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace orvel::test {

uint32_t WriteDataAndAudioCue(const std::filesystem::path& cuePath, const std::vector<uint8_t>& iso,
                              uint32_t audioSectors)
{
    constexpr size_t kRaw = 2352;
    // A partial last sector of the ISO is dropped.
    const uint32_t dataSectors = uint32_t(iso.size() / 2048);
    std::vector<uint8_t> bin(iso.begin(), iso.begin() + size_t(dataSectors) * 2048);
    bin.resize(bin.size() + 150 * kRaw, 0);
    for (size_t i = 0; i < audioSectors * kRaw; ++i)
        bin.push_back(uint8_t(i * 7 + i / kRaw));
    std::filesystem::path binPath = cuePath;
    binPath.replace_extension(".bin");
    WriteWholeFile(binPath, bin.data(), bin.size());
    const uint32_t start = dataSectors + 150;
    char sheet[512];
    // A minute has 4500 sectors, 75 to the second: 1000 data sectors put INDEX 00 at 00:13:25 and
    // INDEX 01, 150 sectors later, at 00:15:25.
    std::snprintf(sheet, sizeof sheet,
                  "FILE \"%s\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    INDEX 00 %02u:%02u:%02u\n    INDEX 01 %02u:%02u:%02u\n",
                  binPath.filename().c_str(), dataSectors / 4500, dataSectors / 75 % 60, dataSectors % 75,
                  start / 4500, start / 75 % 60, start % 75);
    WriteWholeFile(cuePath, sheet);
    return start;
}

}  // namespace orvel::test
