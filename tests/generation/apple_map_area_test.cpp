// The one reader of the Apple partition map in a system area
// (generation/apple_map_area.h): the maps xorriso writes in both block
// sizes read whole, and maps crafted to break it are told apart as absent
// (nothing to carry) or broken (refused), never read past the area.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "generation/apple_map_area.h"
#include "tests/support/test_support.h"

namespace orvel::test {
namespace {

using apple_map::AreaMap;
using apple_map::AreaMapState;
using apple_map::HasAreaMapType;
using apple_map::ReadAreaMap;

// The ISO 9660 system area is the 16 sectors of 2048 bytes before the first volume descriptor: 16
// * 2048 = 32768.
constexpr size_t kAreaBytes = 32768;

// Numbers in an Apple partition map are big-endian, so the high byte goes first: 0x4552 is stored
// as 45 52.
void PutBe16(std::vector<uint8_t>& area, size_t at, uint16_t value)
{
    area[at] = static_cast<uint8_t>(value >> 8);
    area[at + 1] = static_cast<uint8_t>(value);
}

void PutBe32(std::vector<uint8_t>& area, size_t at, uint32_t value)
{
    // The shifts run 24, 16, 8, 0, so 2048 would be stored as 00 00 08 00.
    for (int i = 0; i < 4; ++i) area[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// xorriso's map for an HFS+ hybrid: its own entry, the ISO 9660 data
// before the volume, the volume, the data behind it.
std::vector<uint8_t> XorrisoArea(uint32_t blockBytes)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    WriteWholeFile(dir / "tree" / "a.txt", std::string("hello\n"));
    const std::filesystem::path image = dir / "hybrid.iso";
    MustRunCommand("xorriso -as mkisofs -quiet -hfsplus -apm-block-size " + std::to_string(blockBytes) + " -o " +
                   ShellQuote(image.string()) + " " + ShellQuote((dir / "tree").string()) + " 2>&1");
    std::vector<uint8_t> area = ReadWholeFile(image);
    area.resize(kAreaBytes);
    return area;
}

TEST(AppleMapArea, ReadsTheMapsXorrisoWrites)
{
    for (const uint32_t blockBytes : {512u, 2048u}) {
        SCOPED_TRACE(blockBytes);
        const std::vector<uint8_t> area = XorrisoArea(blockBytes);
        AreaMap map;
        ASSERT_EQ(AreaMapState::Sound, ReadAreaMap(area.data(), area.size(), map));
        EXPECT_EQ(blockBytes, map.BlockBytes);
        // Asserted, because the lines below index entries 0 and 2.
        ASSERT_EQ(4u, map.Entries.size());
        EXPECT_TRUE(HasAreaMapType(map.Entries[0], "Apple_partition_map"));
        // Start counts blocks, while Offset is the byte where the entry itself lies: the first
        // entry sits in block 1, thus at byte 512 or 2048.
        EXPECT_EQ(1u, map.Entries[0].Start);
        EXPECT_EQ(blockBytes, map.Entries[0].Offset);
        EXPECT_TRUE(HasAreaMapType(map.Entries[2], "Apple_HFS"));
        // A type must match whole, so the beginning of "Apple_HFS" is not enough.
        EXPECT_FALSE(HasAreaMapType(map.Entries[2], "Apple_HF"));
    }
}

struct CraftedMap {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> craft;  // over a sound 2048-byte map of 4 entries
    AreaMapState state;
};

std::vector<CraftedMap> CraftedMaps()
{
    // Changes the count in the first entry alone; the other three still say 4. A count of 3 is
    // nevertheless expected to be sound, so the entries need not agree.
    const auto count = [](uint32_t entries) {
        return [entries](std::vector<uint8_t>& area) { PutBe32(area, 2048 + 4, entries); };
    };
    // Without a usable block 0 or a first entry there is no map; damage behind a recognised first
    // entry makes it broken. With 512-byte blocks the first entry is sought at byte 512, which
    // holds zeros. A count of 15 ends exactly at 16 * 2048 = 32768, but block 5 has no signature;
    // a count of 16 needs a block that starts at the area's end.
    return {
        {"sound", [](std::vector<uint8_t>&) {}, AreaMapState::Sound},
        {"no record", [](std::vector<uint8_t>& area) { PutBe16(area, 0, 0); }, AreaMapState::Absent},
        {"blocks of 0 bytes", [](std::vector<uint8_t>& area) { PutBe16(area, 2, 0); }, AreaMapState::Absent},
        {"blocks of 1024 bytes", [](std::vector<uint8_t>& area) { PutBe16(area, 2, 1024); }, AreaMapState::Absent},
        {"blocks of 65535 bytes", [](std::vector<uint8_t>& area) { PutBe16(area, 2, 0xFFFF); },
         AreaMapState::Absent},
        {"512-byte blocks with no entry at block 1", [](std::vector<uint8_t>& area) { PutBe16(area, 2, 512); },
         AreaMapState::Absent},
        {"no first entry", [](std::vector<uint8_t>& area) { PutBe16(area, 2048, 0); }, AreaMapState::Absent},
        {"a count of 0", count(0), AreaMapState::Broken},
        {"a count of 15, more than it holds", count(15), AreaMapState::Broken},
        {"a count of 16, past the area", count(16), AreaMapState::Broken},
        {"a count of 2^32 - 1", count(0xFFFFFFFF), AreaMapState::Broken},
        {"a count of 2^31", count(0x80000000), AreaMapState::Broken},
        {"a count of 3, fewer than it holds", count(3), AreaMapState::Sound},
        {"an entry without its signature", [](std::vector<uint8_t>& area) { PutBe16(area, 3 * 2048, 0x5453); },
         AreaMapState::Broken},
        {"starts and sizes near 2^32",
         [](std::vector<uint8_t>& area) {
             // In 32 bits such a start and size add up to a wrapped 0xFFFFFFEF. The map stays
             // sound, since only the entries, not the partitions they name, must lie in the area.
             for (size_t i = 1; i <= 4; ++i) {
                 PutBe32(area, i * 2048 + 8, 0xFFFFFFF0);
                 PutBe32(area, i * 2048 + 12, 0xFFFFFFFF);
             }
         },
         AreaMapState::Sound},
    };
}

class AppleMapAreaCrafted : public ::testing::TestWithParam<CraftedMap> {};

TEST_P(AppleMapAreaCrafted, TakesOnlyWhatTheAreaHolds)
{
    // The area is given without a byte to spare, so a read past it is a
    // sanitizer's report.
    std::vector<uint8_t> area(kAreaBytes, 0);
    PutBe16(area, 0, 0x4552);
    PutBe16(area, 2, 2048);
    const char* types[] = {"Apple_partition_map", "ISO9660_data", "Apple_HFS", "ISO9660_data"};
    for (size_t i = 1; i <= 4; ++i) {
        PutBe16(area, i * 2048, 0x504D);
        PutBe32(area, i * 2048 + 4, 4);
        // The map's own entry starts at block 1, the others at 32, 48 and 64.
        PutBe32(area, i * 2048 + 8, static_cast<uint32_t>(i == 1 ? 1 : 16 * i));
        PutBe32(area, i * 2048 + 12, 16);
        std::string type = types[i - 1];
        std::copy(type.begin(), type.end(), area.begin() + static_cast<std::ptrdiff_t>(i * 2048 + 48));
    }
    GetParam().craft(area);
    std::vector<uint8_t> exact(area.begin(), area.end());
    exact.shrink_to_fit();
    AreaMap map;
    // None of the crafted maps has blocks of 7 bytes, so the value shows whether a failed read
    // wrote to the map.
    map.BlockBytes = 7;
    const AreaMapState state = ReadAreaMap(exact.data(), exact.size(), map);
    EXPECT_EQ(GetParam().state, state);
    if (state != AreaMapState::Sound) {
        EXPECT_EQ(7u, map.BlockBytes) << "a map that is not sound fills nothing";
        return;
    }
    EXPECT_EQ(2048u, map.BlockBytes);
    for (const apple_map::AreaMapEntry& entry : map.Entries) EXPECT_LE(entry.Offset + 512, exact.size());
    // Also from the area's first bytes alone: a shorter area never holds
    // more of the map.
    const size_t needed = (map.Entries.size() + 1) * 2048;
    // The cuts fall at nothing, one byte short of a 512-byte block 0, just before the first entry,
    // and one byte short of that entry's 512 bytes (2048 + 512 = 2560). The last one depends on
    // the count: 4 entries need 5 * 2048 = 10240 bytes, so 10239 are given, and the last entry's
    // block is no longer whole.
    for (const size_t bytes : {size_t{0}, size_t{511}, size_t{2048}, size_t{2559}, needed - 1}) {
        AreaMap shorter;
        const AreaMapState cut = ReadAreaMap(exact.data(), bytes, shorter);
        EXPECT_NE(AreaMapState::Sound, cut) << bytes << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, AppleMapAreaCrafted, ::testing::ValuesIn(CraftedMaps()),
                         [](const ::testing::TestParamInfo<CraftedMap>& info) {
                             std::string name;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must be unique: "a count of 2^31" becomes
                             // a_count_of_2_31.
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace orvel::test
