// Cue sheets from outside: the parser, then the whole open and read path with
// the sheet beside two small data files it may name ("a.bin", "b.bin").
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/cue_file.h"
#include "imagefiles/cue_sheet.h"
#include "imagefiles/image_file_factory.h"
#include "fuzz/fuzz_input_file.h"

namespace {

// Runs each input through ParseCueSheet in memory, and only text that it accepts goes on to be
// written as x.cue and opened by way of CreateImageFile. The folder and its two data files are
// made on the first call and shared by all later ones, which rewrite only the sheet. An opened
// image is then read at a few offsets and asked for the tracks of its first 30 sectors.
std::string MakeFolder()
{
    std::string folder = MakeFuzzFolder("cue");
    if (folder.empty())
        return folder;
    // 20 raw sectors and 3.5 raw sectors of a counting pattern.
    for (auto [file, size] : {std::pair{"/a.bin", 20 * 2352}, std::pair{"/b.bin", 3 * 2352 + 1176}}) {
        std::vector<uint8_t> bytes(size);
        // Adding the sector number keeps the run from depending on the offset alone; byte 2352 is
        // 30576 + 1, which wraps to 113.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 13 + i / 2352);
        if (FILE* f = std::fopen((folder + file).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    return folder;
}

int Answer(OrvelFile*, int, uintptr_t, int* value)
{
    *value = 1;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzFolder holder{MakeFolder()};
    const std::string& folder = holder.path;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CueSheet sheet;
    // The parser comes first in this test, so it still runs when the folder could not be made.
    if (ParseCueSheet(text, sheet) != kImageOk || folder.empty())
        return 0;
    const std::string cue = folder + "/x.cue";
    if (FILE* f = std::fopen(cue.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::unique_ptr<OrvelFile> opened(CreateImageFile(cue.c_str(), 0));
    auto* cueFile = dynamic_cast<OrvelCUEFile*>(opened.get());
    if (!cueFile)
        return 0;
    OrvelCUEFile& file = *cueFile;
    // The input's length picks the case: odd sizes read with a callback set, even ones with none.
    file.Callback = size % 2 ? Answer : nullptr;
    if (!file.Open(cue.c_str(), "rb"))
        return 0;
    std::vector<uint8_t> buffer(5000);
    // The second read covers 32668 to 37668 and so crosses 2048-byte boundaries; the last starts
    // 3000 bytes before the end and asks for 5000.
    for (int64_t at : {int64_t(0), int64_t(16 * 2048 - 100), int64_t(19 * 2048 + 7), int64_t(-3000)}) {
        file.Seek(at, at < 0 ? 2 : 0);
        file.Read(buffer.data(), buffer.size());
    }
    for (uint64_t s = 0; s < 30; ++s)
        file.TrackOfSector(s);
    return 0;
}
