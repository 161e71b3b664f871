/*
 * Makes inputs for the Apple volume tests and reads results back with outside tools. HfsPartition
 * scrapes the volume's place from mmls, and ExtractPartition uses it to cut out a bare volume.
 * Source trees are filled from PatternBytes and returned as a map of relative path to contents,
 * the same shape ReadTree gives for an extracted tree, so the two can be compared directly.
 * MakeForkedHFSVolume wraps its files with MacBinary so that hcopy can carry both forks.
 */
#include "tests/support/apple_volume.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "imagetree/hfs_catalog_writer.h"
#include "imagetree/ucs2_text.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {

std::pair<uint64_t, uint64_t> HfsPartition(const fs::path& image)
{
    auto result = RunCommand("mmls -t mac " + ShellQuote(image.string()));
    EXPECT_EQ(0, result.exit_code) << result.output;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Apple_HFS") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string slot, part, start, end, length;
        fields >> slot >> part >> start >> end >> length;
        // Start and length are taken as 512-byte sectors. A start of 44 gives byte 22528, which is
        // the 11 * 2048 that ExtractPartition expects; stoull reads base 10, so leading zeros do
        // no harm.
        return {std::stoull(start) * 512, std::stoull(length) * 512};
    }
    // ADD_FAILURE does not leave the function, so callers go on with an empty partition at 0.
    ADD_FAILURE() << "no Apple_HFS partition\n" << result.output;
    return {0, 0};
}

fs::path ExtractPartition(const fs::path& image, const fs::path& out)
{
    const auto [offset, length] = HfsPartition(image);
    EXPECT_EQ(11u * 2048, offset);
    std::vector<uint8_t> all = ReadWholeFile(image);
    EXPECT_LE(offset + length, all.size());
    // An EXPECT only records the failure, so the bound is tested again before the iterators below
    // could run past the end. The file is then not written, though its path is still returned.
    if (offset + length > all.size())
        return out;
    std::string part(all.begin() + static_cast<long>(offset), all.begin() + static_cast<long>(offset + length));
    WriteWholeFile(out, part);
    return out;
}

std::string Decomposed(const std::string& name)
{
    const std::u16string units = MakeHFSPlusName(name);
    std::vector<uint8_t> bytes;
    for (char16_t u : units) {
        // High byte first, as the converter reads big-endian units. A precomposed U+00E9 arrives
        // here as U+0065 U+0301 and becomes the bytes 00 65 03 01.
        bytes.push_back(static_cast<uint8_t>(u >> 8));
        bytes.push_back(static_cast<uint8_t>(u));
    }
    return orvel::text::Utf16BEToUtf8(bytes.data(), bytes.size());
}

std::string MacBinary(const std::string& name, const std::string& data, const std::string& resource)
{
    std::string h(128, '\0');
    // One length byte, then the name from offset 2. The type code starts at 65, so a name may have
    // at most 63 bytes.
    h[1] = static_cast<char>(name.size());
    h.replace(2, name.size(), name);
    h.replace(65, 8, "TEXTttxt");
    auto put32 = [&h](size_t at, uint32_t v) {
        // Big-endian: the first byte takes the shift by 24, the last the shift by 0.
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(83, static_cast<uint32_t>(data.size()));
    put32(87, static_cast<uint32_t>(resource.size()));
    // The MacBinary II version number, once for the writer and once for the oldest reader that can
    // cope.
    h[122] = h[123] = static_cast<char>(129);
    uint16_t crc = 0;
    // A CRC-16 with polynomial 0x1021, starting from zero, over the first 124 bytes. It must come
    // after every other header field is set, and its own two bytes follow right behind the range.
    for (size_t i = 0; i < 124; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(h[i]) << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    h[124] = static_cast<char>(crc >> 8);
    h[125] = static_cast<char>(crc);
    // The outer remainder keeps full blocks as they are: 130 bytes gain 126, while 0 or 256 bytes
    // gain none.
    auto pad = [](std::string s) { return s + std::string((128 - s.size() % 128) % 128, '\0'); };
    return h + pad(data) + pad(resource);
}

std::string PatternBytes(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    // i * 131 alone repeats every 256 bytes; the i >> 9 term shifts the pattern in each 512-byte
    // block, so neighbouring blocks differ and a swapped one shows.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return data;
}

void WriteTestFiles(const fs::path& root, const std::map<std::string, std::string>& files)
{
    for (const auto& [path, data] : files) {
        fs::create_directories((root / path).parent_path());
        WriteWholeFile(root / path, data);
    }
}

std::map<std::string, std::string> MakeAppleTestTree(const fs::path& root, int manyFiles)
{
    // Sizes run from an empty file over exactly 2048 bytes and one byte past 4096 to 300000, to
    // meet block edges as well as long files.
    std::map<std::string, std::string> files = {
        {"Readme.TXT", PatternBytes(1000, 1)},
        {"_under_score", PatternBytes(5000, 2)},
        {"apple", PatternBytes(0, 3)},
        {"Zebra", PatternBytes(70000, 4)},
        {"café crème.txt", PatternBytes(3000, 5)},
        {"Ärger", PatternBytes(2048, 6)},
        {"sub/inner file", PatternBytes(4097, 7)},
        {"sub/deeper/leaf.bin", PatternBytes(300000, 8)},
    };
    for (int i = 0; i < manyFiles; ++i)
        files["many/file number " + std::to_string(i) + ".dat"] = PatternBytes(100 + i, 9 + i);
    WriteTestFiles(root, files);
    return files;
}

std::map<std::string, std::string> ReadTree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Folders get no entry of their own, so an empty folder does not show in a comparison.
        if (!entry.is_regular_file())
            continue;
        const std::vector<uint8_t> data = ReadWholeFile(entry.path());
        tree[fs::relative(entry.path(), root).string()] = std::string(data.begin(), data.end());
    }
    return tree;
}

std::string FsstatValue(const std::string& report, const std::string& field)
{
    const size_t at = report.find(field + ": ");
    if (at == std::string::npos)
        return {};
    const size_t end = report.find('\n', at);
    // The 2 is the length of ": ". On a last line without a newline the count is huge and substr
    // stops at the end of the report.
    return report.substr(at + field.size() + 2, end - at - field.size() - 2);
}

std::string HfsutilsEnvironment(const fs::path& home) { return "HOME=" + ShellQuote(home.string()) + " "; }

void MakeForkedHFSVolume(const fs::path& path, const fs::path& home, const std::vector<ForkedFile>& files)
{
    // Every command needs the same HOME, because hformat leaves the new volume current there and
    // the hcopy targets starting with ":" refer to that current volume.
    const std::string env = HfsutilsEnvironment(home);
    std::ofstream(path).close();
    fs::resize_file(path, 4u << 20);
    ASSERT_EQ(0, RunCommand(env + "hformat -l Forks " + ShellQuote(path.string())).exit_code);
    const fs::path in = home / "forked-in.bin";
    for (const ForkedFile& file : files) {
        WriteWholeFile(in, MacBinary(file.name, file.data, file.resource));
        ASSERT_EQ(0, RunCommand(env + "hcopy -m " + ShellQuote(in.string()) + " :" + file.name).exit_code);
    }
    RunCommand(env + "humount");
}

}  // namespace orvel::test
