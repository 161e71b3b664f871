#include "tests/support/apple_volume.h"

#include <gtest/gtest.h>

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
        return {std::stoull(start) * 512, std::stoull(length) * 512};
    }
    ADD_FAILURE() << "no Apple_HFS partition\n" << result.output;
    return {0, 0};
}

fs::path ExtractPartition(const fs::path& image, const fs::path& out)
{
    const auto [offset, length] = HfsPartition(image);
    EXPECT_EQ(11u * 2048, offset);
    std::vector<uint8_t> all = ReadWholeFile(image);
    EXPECT_LE(offset + length, all.size());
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
        bytes.push_back(static_cast<uint8_t>(u >> 8));
        bytes.push_back(static_cast<uint8_t>(u));
    }
    return orvel::text::Utf16BEToUtf8(bytes.data(), bytes.size());
}

std::string MacBinary(const std::string& name, const std::string& data, const std::string& resource)
{
    std::string h(128, '\0');
    h[1] = static_cast<char>(name.size());
    h.replace(2, name.size(), name);
    h.replace(65, 8, "TEXTttxt");
    auto put32 = [&h](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(83, static_cast<uint32_t>(data.size()));
    put32(87, static_cast<uint32_t>(resource.size()));
    h[122] = h[123] = static_cast<char>(129);
    uint16_t crc = 0;
    for (size_t i = 0; i < 124; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(h[i]) << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    h[124] = static_cast<char>(crc >> 8);
    h[125] = static_cast<char>(crc);
    auto pad = [](std::string s) { return s + std::string((128 - s.size() % 128) % 128, '\0'); };
    return h + pad(data) + pad(resource);
}

std::string HfsutilsEnvironment(const fs::path& home) { return "HOME=" + ShellQuote(home.string()) + " "; }

}  // namespace orvel::test
