// A save record beside an image: the open that finishes, undoes or refuses
// it, then a save in place of what opened.  The input is a byte of switches,
// the image's length (4 bytes, little-endian), the image, then the record.
// An input that ends with the image leaves no record beside it: the open and
// the save in place then run as over any image.
// The switches choose the image's name, and so its reader (a plain image, a
// raw track, the generic reader), and whether the record's checksums are
// made to hold again (the trailer's, and the stamp made its copy), so that
// changed lengths and pieces reach the checks behind them.  A record whose
// header checksum holds is made to name the image file as it lies here (its
// device and inode), so that real records left by stopped saves reach their
// pieces; every other byte is the fuzzer's.  An open that succeeds and a
// save in place that reports success must leave an image that opens.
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

uint64_t Get64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

void Put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

enum Switch : uint8_t {
    kNameMask = 3,        // 0 and 3 ".iso", 1 ".img" (generic reader), 2 ".bin" (raw track)
    kMendTrailer = 4,     // the trailer's checksum made to hold
    kMendStamp = 8,       // the stamp made a copy of the trailer
};

// The trailer's checksum of a sealed record taken again, as the record
// lies: over the header's first half, the lists behind the data area and
// the trailer before its place; for the older forms over everything before
// it.
void MendTrailer(std::string& record)
{
    constexpr size_t kHeader = 4096, kTrailer = 64, kChecked = 2048;
    if (record.size() < kHeader + kTrailer)
        return;
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    uint8_t* trailer = bytes + record.size() - kTrailer;
    if (std::memcmp(trailer, "ORVSEAL4", 8) == 0 || std::memcmp(trailer, "ORVSEAL3", 8) == 0) {
        const uint64_t index = kHeader + Get64(trailer + 8);
        if (index > record.size() - kTrailer)
            return;
        uLong crc = ::crc32(0, bytes, kChecked);
        crc = ::crc32(crc, bytes + index, static_cast<uInt>(record.size() - kTrailer - index));
        crc = ::crc32(crc, trailer, 44);
        Put32(trailer + 44, static_cast<uint32_t>(crc));
    } else if (std::memcmp(trailer, "ORVSEAL2", 8) == 0 || std::memcmp(trailer, "ORVSEAL1", 8) == 0) {
        Put32(trailer + 32, static_cast<uint32_t>(::crc32(0, bytes, static_cast<uInt>(record.size() - kTrailer + 32))));
    }
}

void MendStamp(std::string& record)
{
    if (record.size() >= 4096 + 64)
        std::memcpy(record.data() + 2048, record.data() + record.size() - 64, 64);
}

// Points a record whose header holds together at the image here.
void NameImage(std::string& record, const struct stat& image)
{
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    size_t crcAt = 0;
    if (record.size() >= 60 && (std::memcmp(bytes, "ORVSAVE4", 8) == 0 || std::memcmp(bytes, "ORVSAVE3", 8) == 0))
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
    if (size < 5)
        return 0;
    const uint8_t switches = data[0];
    const uint32_t imageBytes = Get32(data + 1);
    if (imageBytes > size - 5 || imageBytes > (64u << 20))
        return 0;
    static const char* const kNames[] = {"image.iso", "image.img", "image.bin", "image.iso"};
    const std::string name = kNames[switches & kNameMask];
    const std::filesystem::path image = folder.path / name;
    const std::filesystem::path record = folder.path / ("." + name + ".orvel-save");
    std::error_code ec;
    for (const char* other : kNames) {
        std::filesystem::remove(folder.path / other, ec);
        std::filesystem::remove(folder.path / ("." + std::string(other) + ".orvel-save"), ec);
    }
    if (!Write(image, reinterpret_cast<const char*>(data + 5), imageBytes))
        return 0;
    struct stat info{};
    if (::stat(image.c_str(), &info) != 0)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data + 5 + imageBytes), size - 5 - imageBytes);
    NameImage(bytes, info);
    if (switches & kMendTrailer)
        MendTrailer(bytes);
    if (switches & kMendStamp)
        MendStamp(bytes);
    // No record bytes, no record: an empty file beside the image is a
    // sealed record cut to nothing, which refuses the open.
    if (!bytes.empty() && !Write(record, bytes.data(), bytes.size()))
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
