// The open path and then both saves over an image held in memory: the
// opened image saved to a new file and saved in place, each time with Joliet
// switched on.  A save that reports success must leave an image that opens
// again; the harness stops on one that does not.  The image lives in a
// memory file, reached through a link that gives it the ".iso" name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_document.h"
#include "imagetree/iso_control.h"

namespace {

struct MemoryImage {
    int fd = -1;
    std::filesystem::path folder, link;

    MemoryImage()
    {
        fd = memfd_create("orvel-fuzz-image", 0);
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvel-fuzz-XXXXXX";
        if (fd < 0 || !mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        link = folder / "image.iso";
        std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), link);
    }
    ~MemoryImage()
    {
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::remove(folder, ec);
        close(fd);
    }
    bool Fill(const uint8_t* data, size_t size)
    {
        if (ftruncate(fd, 0) != 0)
            return false;
        size_t done = 0;
        while (done < size) {
            ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

}  // namespace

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
