// Reading an Xbox game disc image back without our own reader: a walker
// written from the format alone, and the trees the Xbox tests compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class OrvelISONodeObject;

namespace orvel::test {

// Files by path ("/folder/name") with their data.
using FileTree = std::map<std::string, std::vector<uint8_t>>;

// The header at sector 32 (or headerSector), then every directory by its subtree links from
// byte 0 (never in storage order).  It checks what a console's lookup relies
// on: names in search-tree order, no entry across a sector, links inside the
// directory, file data outside the fixed area.
struct XboxTreeReader {
    const std::vector<uint8_t>& image;
    FileTree files;
    std::map<std::string, uint8_t> attributes;  // path -> attribute byte
    std::vector<std::string> folders;
    // Where the header lies: 32, or 32 sectors into a session appended to a
    // disc (the directories name absolute sectors either way).
    uint32_t headerSector = 32;

    void ReadAll();
    void ReadDirectory(const std::string& path, uint32_t sector, uint32_t size, int depth);
    void Visit(const std::string& path, const uint8_t* dir, uint32_t size, size_t offset,
               std::vector<std::string>& names, int depth, int hops);
};

// Empty when both trees hold the same paths with the same bytes; otherwise
// the first path where they part.
std::string FirstTreeDifference(const FileTree& expected, const FileTree& actual);

// Every file of a document's tree with its data, and every folder, as our
// reader sees them.
void CollectTree(OrvelISONodeObject* node, const std::string& path, FileTree& files,
                 std::vector<std::string>& folders);

// The files and folders below a folder on disk, in the same form.
FileTree DiskTree(const std::filesystem::path& root, std::vector<std::string>& folders);

}  // namespace orvel::test
