// Multi-boot project files from outside: loading, reading each boot image
// back, composing the script and the preview, and saving again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/multi_boot_image.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzFolder holder{MakeFuzzFolder("mbi")};
    if (holder.path.empty())
        return 0;
    const std::string input = holder.path + "/in.mbi";
    if (!WriteFuzzInputTo(input, data, size))
        return 0;
    OrvelMultiBootImage project;
    const int loaded = project.LoadFromFile(input.c_str());
    std::string text;
    project.GetMenuScript(text, true);
    project.RenderMenuPreview(text);
    if (loaded != 0)
        return 0;
    std::vector<uint8_t> image;
    for (int32_t index = -1; index < 4; ++index) project.ReadBootImage(index, image);
    project.SaveToFile((holder.path + "/out.mbi").c_str());
    return 0;
}
