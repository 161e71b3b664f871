/*
 * Checks that a raw sector's sync, address and check bytes are laid down and verified correctly,
 * and that SectorRangeSet joins and cuts sector ranges. The sector tests depend on an order: user
 * bytes first, then LayRawSectorHeader, then CompleteRawSector, which reads the laid header to
 * pick the form.
 */
#include "imagefiles/raw_sector.h"

#include "imagefiles/sector_range_set.h"
#include "tests/imagefiles/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace orvel::test;

TEST(RawSector, HeaderCarriesThePackedBcdAddress)
{
    struct Case {
        // Frames count 75 to the second and 4500 to the minute, so 150 is 00:02:00. BCD keeps the
        // decimal digits readable in hex: 61 minutes is 0x61.
        uint32_t frames;
        uint8_t m, s, f;
    } cases[] = {{150, 0x00, 0x02, 0x00}, {4500 * 61 + 75 * 59 + 74, 0x61, 0x59, 0x74},
                 // past 99 minutes the minutes wrap as packed BCD does
                 {4500 * 100 + 5, 0x00, 0x00, 0x05}};
    for (const Case& c : cases) {
        uint8_t sector[kRaw] = {};
        LayRawSectorHeader(sector, c.frames, 2);
        EXPECT_TRUE(HasSectorSync(sector));
        EXPECT_EQ(sector[12], c.m);
        EXPECT_EQ(sector[13], c.s);
        EXPECT_EQ(sector[14], c.f);
        EXPECT_EQ(sector[15], 2);
        // Mode 2 also gets a sub-header, four bytes stored twice, with 8 marking data.
        const uint8_t subHeader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
        EXPECT_EQ(0, std::memcmp(sector + 16, subHeader, 8));
    }
}

TEST(RawSector, CompletesEachFormFromItsOwnHeader)
{
    for (int form : {1, 2, 3}) {  // Mode 1, Mode 2 Form 1, Mode 2 Form 2
        std::vector<uint8_t> sector(kRaw);
        for (size_t i = 16; i < kRaw; ++i)
            sector[i] = uint8_t(i * 13 + form);
        // Comes after the fill because for Mode 2 it also writes the sub-header at byte 16, which
        // the pattern would overwrite.
        LayRawSectorHeader(sector.data(), 1234, form == 1 ? 1 : 2);
        // Bit 0x20 in both sub-header copies turns the sector into Form 2.
        if (form == 3)
            sector[18] = sector[22] = 0x20;
        ASSERT_TRUE(CompleteRawSector(sector.data()));
        EXPECT_TRUE(RawSectorVerifies(sector.data())) << form;
        if (form == 2) {
            // The header takes no part in a Form 1 sector's parity.
            sector[12] ^= 0x40;
            EXPECT_TRUE(RawSectorVerifies(sector.data()));
        }
    }
    uint8_t mode0[kRaw] = {};
    LayRawSectorHeader(mode0, 150, 0);
    std::vector<uint8_t> before(mode0, mode0 + kRaw);
    // Mode 0 is refused and the sector stays byte for byte as it was.
    EXPECT_FALSE(CompleteRawSector(mode0));
    EXPECT_EQ(std::vector<uint8_t>(mode0, mode0 + kRaw), before);
}

TEST(SectorRangeSet, MergesAndSplitsRanges)
{
    // Ranges include their start and exclude their end, and the map goes from start to end.
    SectorRangeSet set;
    set.Add(10, 20);
    set.Add(20, 25);  // adjacent: merged
    set.Add(30, 40);
    set.Add(5, 12);
    EXPECT_EQ(set.Ranges(), (std::map<uint64_t, uint64_t>{{5, 25}, {30, 40}}));
    // 24 to 31 overlaps both ranges and closes the hole from 25 to 30.
    set.Add(24, 31);
    EXPECT_EQ(set.Ranges(), (std::map<uint64_t, uint64_t>{{5, 40}}));
    // Taking sector 10 out of the middle leaves two ranges; the next removal runs past the end and
    // only trims.
    set.Remove(10, 11);
    set.Remove(38, 100);
    EXPECT_EQ(set.Ranges(), (std::map<uint64_t, uint64_t>{{5, 10}, {11, 38}}));
    EXPECT_TRUE(set.Contains(5));
    EXPECT_FALSE(set.Contains(10));
    EXPECT_TRUE(set.Contains(37));
    EXPECT_FALSE(set.Contains(38));
    set.Remove(0, 1000);
    EXPECT_TRUE(set.Empty());
}
