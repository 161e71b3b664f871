// The stored-descriptor cue-sheet parser over arbitrary sheet text, beside a
// small data file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input_file.h"
#include "imagefiles/descriptor_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Sheets of the corpus name "data.bin", which lies beside the sheet.
    static const std::string folder = "/tmp/orvel_fuzz_cue_" + std::to_string(getpid());
    static const std::string sheet = folder + "/sheet.cue";
    static const bool made = [] {
        mkdir(folder.c_str(), 0700);
        // Replays run this once per ctest run: leave no folder behind.
        std::atexit([] {
            std::remove(sheet.c_str());
            std::remove((folder + "/data.bin").c_str());
            rmdir(folder.c_str());
        });
        FILE* bin = std::fopen((folder + "/data.bin").c_str(), "wb");
        if (!bin)
            return false;
        static const char sector[2352] = {};
        for (int i = 0; i < 40; ++i)
            std::fwrite(sector, 1, sizeof sector, bin);
        std::fclose(bin);
        return true;
    }();
    if (!made)
        return 0;
    if (!WriteFuzzInputTo(sheet, data, size))
        return 0;
    ParseCueDescriptor(sheet.c_str());
    return 0;
}
