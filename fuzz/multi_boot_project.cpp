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
#include "platform/temp_path.h"

namespace {

// The folder lives as long as the process and goes with it.
struct Folder {
    std::string path;
    ~Folder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

std::string MakeFolder()
{
    std::string pattern = orvel::platform::TempPath() + "orvel_fuzz_mbi_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Folder holder{MakeFolder()};
    if (holder.path.empty())
        return 0;
    const std::string input = holder.path + "/in.mbi";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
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
