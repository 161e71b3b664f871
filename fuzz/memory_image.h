// An image held in memory for the targets that open it by path: a memory
// file, reached through a link that gives it the ".iso" name the image-file
// factory goes by.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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
