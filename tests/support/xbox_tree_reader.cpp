/*
 * Walks an Xbox disc image held in memory, checking it with gtest, and builds trees keyed by path
 * from images, documents and disk folders for tests to compare. ReadAll checks the header and
 * starts ReadDirectory at the root; ReadDirectory has Visit follow one directory's links, and
 * Visit calls ReadDirectory again for each subfolder. Results gather in files, attributes and
 * folders, which no call clears. A failed ASSERT leaves just the function it stands in, so the
 * callers carry on.
 */
#include "tests/support/xbox_tree_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {

namespace {

constexpr size_t kSector = 2048;

// The casts before the shifts keep a top byte of 0x80 or more out of the sign bit of int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void XboxTreeReader::ReadAll()
{
    ASSERT_GE(image.size(), (size_t{headerSector} + 2) * kSector);
    const uint8_t* header = image.data() + size_t{headerSector} * kSector;
    ASSERT_EQ(0, std::memcmp(header, "MICROSOFT*XBOX*MEDIA", 20));
    ASSERT_EQ(0, std::memcmp(header + 2028, "MICROSOFT*XBOX*MEDIA", 20));
    ReadDirectory("", Le32(header + 20), Le32(header + 24), 0);
}

void XboxTreeReader::ReadDirectory(const std::string& path, uint32_t sector, uint32_t size, int depth)
{
    // Ends the recursion when a folder names one of its own parents.
    ASSERT_LT(depth, 16);
    // Sector times 2048 no longer fits 32 bits from sector 0x200000 on, hence the 64-bit product.
    ASSERT_LE((uint64_t{sector} * kSector) + size, image.size()) << path;
    folders.push_back(path);
    const uint8_t* dir = image.data() + uint64_t{sector} * kSector;
    if (size == 0 || Le32(dir) == 0xFFFFFFFFu)
        return;  // empty
    std::vector<std::string> names;
    // Visit appends left subtree, entry, right subtree, so correct links give ascending names.
    // Names equal but for case fail the strict comparison below.
    Visit(path, dir, size, 0, names, depth, 0);
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(Upper(names[i - 1]), Upper(names[i])) << "search order in " << path;
}

void XboxTreeReader::Visit(const std::string& path, const uint8_t* dir, uint32_t size, size_t offset,
                           std::vector<std::string>& names, int depth, int hops)
{
    ASSERT_LT(hops, 64) << "subtree links go round in " << path;
    ASSERT_LE(offset + 14, size) << path;
    const uint8_t* e = dir + offset;
    // Entries are padded to 4 bytes: a 5-letter name needs 14 + 5 = 19, rounded up to 20.
    const size_t bytes = (14u + e[13] + 3) & ~3u;
    ASSERT_LE(offset % kSector + bytes, kSector) << "entry across a sector in " << path;
    ASSERT_LE(offset + bytes, (size + kSector - 1) / kSector * kSector);
    // Links count 4-byte units, so 5 means byte 20. 0 means no subtree, as byte 0 holds the entry
    // the walk starts from.
    if (Le16(e))
        Visit(path, dir, size, size_t{Le16(e)} * 4, names, depth, hops + 1);
    const std::string name(reinterpret_cast<const char*>(e + 14), e[13]);
    names.push_back(name);
    const std::string child = path + "/" + name;
    attributes[child] = e[12];
    if (e[12] & 0x10) {
        ReadDirectory(child, Le32(e + 4), Le32(e + 8), depth + 1);
    } else {
        const uint64_t at = uint64_t{Le32(e + 4)} * kSector;
        const uint32_t length = Le32(e + 8);
        EXPECT_GE(Le32(e + 4), 264u) << child << " lies in the fixed area";
        EXPECT_LE(at + length, image.size()) << child;
        // EXPECT does not stop the function, so the range is tested again before the copy.
        if (at + length <= image.size())
            files[child].assign(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + length));
    }
    if (Le16(e + 2))
        Visit(path, dir, size, size_t{Le16(e + 2)} * 4, names, depth, hops + 1);
}

std::string FirstTreeDifference(const FileTree& expected, const FileTree& actual)
{
    for (const auto& [path, data] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            return "missing " + path;
        if (it->second != data)
            return "different bytes in " + path + ": " + DescribeDifference(data, it->second);
    }
    for (const auto& [path, data] : actual)
        if (!expected.count(path))
            return "unexpected " + path;
    return "";
}

void CollectTree(OrvelISONodeObject* node, const std::string& path, FileTree& files, std::vector<std::string>& folders)
{
    if (node->IsFolder()) {
        folders.push_back(path);
        for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(node)->Children)
            CollectTree(child, path + "/" + child->Name, files, folders);
        return;
    }
    std::vector<uint8_t> data(node->Size);
    ASSERT_EQ(0, OrvelISONodeFile::ReadData(node, data.data(), 0, static_cast<uint32_t>(data.size()))) << path;
    files[path] = data;
}

// Paths get a leading "/" and the root is added as "", matching XboxTreeReader's keys. The
// iterator's order is unspecified, so sort folders before comparing them.
FileTree DiskTree(const fs::path& root, std::vector<std::string>& folders)
{
    FileTree files;
    folders.push_back("");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = "/" + fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            folders.push_back(relative);
        else
            files[relative] = ReadWholeFile(entry.path());
    }
    return files;
}

}  // namespace orvel::test
