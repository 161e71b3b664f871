// A save record beside an image: the open that finishes, undoes or refuses
// it, then a save in place of what opened.  The input is the image's length
// (4 bytes, little-endian), the image, then the record.  A record whose
// header checksum holds is made to name the image file as it lies here
// (its device and inode), so that real records left by stopped saves reach
// their pieces; every other byte is the fuzzer's.  An open that succeeds
// and a save in place that reports success must leave an image that opens.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "imagetree/iso_control.h"

namespace {

struct Folder {
    std::filesystem::path path;
    Folder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvel-fuzz-record-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void Put64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Points a record whose header holds together at the image here.
void NameImage(std::string& record, const struct stat& image)
{
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    size_t crcAt = 0;
    if (record.size() >= 60 && std::memcmp(bytes, "ORVSAVE3", 8) == 0)
        crcAt = 56;
    else if (record.size() >= 40 && (std::memcmp(bytes, "ORVSAVE2", 8) == 0 || std::memcmp(bytes, "ORVSAVE1", 8) == 0))
        crcAt = 36;
    if (!crcAt || Get32(bytes + crcAt) != ::crc32(0, bytes, static_cast<uInt>(crcAt)))
        return;
    Put64(bytes + 8, static_cast<uint64_t>(image.st_dev));
    Put64(bytes + 16, static_cast<uint64_t>(image.st_ino));
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, bytes, static_cast<uInt>(crcAt)));
    for (int i = 0; i < 4; ++i) bytes[crcAt + i] = static_cast<uint8_t>(crc >> (8 * i));
}

bool Write(const std::filesystem::path& path, const char* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

void MustOpen(const std::filesystem::path& image, const char* after)
{
    OrvelISOControl document;
    const int opened = document.OpenImage(image.c_str(), false, nullptr, nullptr);
    if (opened != 0) {
        std::fprintf(stderr, "the image does not open after %s: %d\n", after, opened);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folder folder;
    if (size < 4)
        return 0;
    const uint32_t imageBytes = Get32(data);
    if (imageBytes > size - 4 || imageBytes > (64u << 20))
        return 0;
    const std::filesystem::path image = folder.path / "image.iso";
    const std::filesystem::path record = folder.path / ".image.iso.orvel-save";
    std::error_code ec;
    std::filesystem::remove(record, ec);
    if (!Write(image, reinterpret_cast<const char*>(data + 4), imageBytes))
        return 0;
    struct stat info{};
    if (::stat(image.c_str(), &info) != 0)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data + 4 + imageBytes), size - 4 - imageBytes);
    NameImage(bytes, info);
    if (!Write(record, bytes.data(), bytes.size()))
        return 0;
    OrvelISOControl document;
    if (document.OpenImage(image.c_str(), false, nullptr, nullptr) != 0)
        return 0;
    // What opened was finished or left alone: it opens again.
    MustOpen(image, "a first open");
    document.SetModified(1);
    if (document.SaveInPlace(nullptr, nullptr) == 0)
        MustOpen(image, "a save in place");
    return 0;
}
