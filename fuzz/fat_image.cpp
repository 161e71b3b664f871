// A FAT image from outside: open (parameter block, FAT, the whole tree),
// walk every node, extract everything, then a few edits in memory.  The
// input is the image's first bytes; the rest of the volume reads as zeros.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fat/fat_control.h"
#include "fat/fat_nodes.h"
#include "fuzz/fuzz_input_file.h"

namespace {

// Volumes above this are cut: the fuzzer would spend its time writing zeros.
constexpr uint64_t kMaxVolumeBytes = 8u << 20;

// The folder lives until the process ends: it is never destroyed, so the
// exit handler that removes it still finds its path (a static path would be
// destroyed before a handler registered during its own construction runs).
const std::filesystem::path& ExtractFolder()
{
    static const std::filesystem::path* folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvel-fuzz-fat-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return new std::filesystem::path(pattern);
    }();
    static const bool removedAtExit = [] {
        return std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        }) == 0;
    }();
    (void)removedAtExit;
    return *folder;
}

void PadToVolume(const char* path, const uint8_t* data, size_t size)
{
    if (size < 36)
        return;
    const uint64_t sectorBytes = data[11] | (data[12] << 8);
    uint64_t sectors = data[19] | (data[20] << 8);
    if (!sectors)
        sectors = data[32] | (data[33] << 8) | (data[34] << 16) | (uint64_t(data[35]) << 24);
    const uint64_t volume = sectorBytes * sectors;
    if (volume > size && volume <= kMaxVolumeBytes && truncate(path, off_t(volume)) != 0)
        std::abort();
}

size_t Walk(OrvelDIObject* node)
{
    std::string path;
    GetPath(node, path, true);
    size_t count = path.size() ? 1 : 0;
    for (OrvelDIObject* child : node->Children)
        count += Walk(child);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = WriteFuzzInput(data, size);
    PadToVolume(path, data, size);
    OrvelFATControl control;
    if (control.Open(path) != 0)
        return 0;
    Walk(control.Root);
    control.Root->ExtractTo(ExtractFolder().c_str(), true, nullptr, nullptr);
    // A file's chain passes each cluster at most once, so no file that
    // comes out of a volume outgrows it, whatever size its entry claims.
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ExtractFolder(), ec))
        if (entry.is_regular_file(ec) && entry.file_size(ec) > control.VolumeBytes)
            std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(ExtractFolder(), ec))
        std::filesystem::remove_all(entry.path(), ec);
    // Edits stay in memory: slot maps, aliases and the allocator.
    OrvelDIObject* made = nullptr;
    control.Root->FolderCommand(1, nullptr, &made);
    if (!control.Root->Children.empty()) {
        OrvelDIObject* first = control.Root->Children.front();
        first->Rename("a renamed item with a long name");
        if (made && made != first)
            made->FolderCommand(4, first, nullptr);
        first->Discard();
    }
    return 0;
}
