// The open path and then both saves over an image held in memory: the
// opened image saved to a new file with Joliet switched on, and saved in
// place.  A save that reports success must leave an image that opens again;
// the harness stops on one that does not.

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "fuzz/fuzz_document.h"
#include "fuzz/memory_image.h"
#include "imagetree/iso_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MemoryImage image;
    if (!image.Fill(data, size))
        return 0;
    const std::filesystem::path out = image.folder / "saved.iso";
    {
        OrvelISOControl document;
        if (document.OpenImage(image.link.c_str(), false, nullptr, nullptr) != 0)
            return 0;
        document.JolietEnabled = 1;
        document.SetModified(1);
        const int saved = document.SaveToFile(out.c_str(), nullptr, nullptr);
        if (saved == 0) {
            OrvelISOControl reopened;
            const int opened = reopened.OpenImage(out.c_str(), false, nullptr, nullptr);
            if (opened != 0) {
                fprintf(stderr, "saved image does not open: %d\n", opened);
                std::abort();
            }
        }
        std::error_code ec;
        std::filesystem::remove(out, ec);
    }
    {
        OrvelISOControl document;
        if (document.OpenImage(image.link.c_str(), false, nullptr, nullptr) != 0)
            return 0;
        document.SetModified(1);
        const int saved = document.SaveInPlace(nullptr, nullptr);
        if (saved == 0) {
            OrvelISOControl reopened;
            const int opened = reopened.OpenImage(image.link.c_str(), false, nullptr, nullptr);
            if (opened != 0) {
                fprintf(stderr, "image saved in place does not open: %d\n", opened);
                std::abort();
            }
        }
    }
    return 0;
}
