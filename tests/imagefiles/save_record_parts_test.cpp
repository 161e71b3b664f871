// Where a record cuts its pieces into the parts a disk writes whole, and
// which readers put a record's bytes at the same file offsets.  The save
// and the open that finishes it must cut alike, so the cuts are pinned
// here for each kind of layout.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "imagefiles/save_record.h"

using orvel::save_record::PartsOf;
using orvel::save_record::PlacesAlike;
using orvel::save_record::StreamLayout;
using Parts = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(SaveRecordParts, PiecesAreCutAtTheFilesOwn512ByteBoundaries)
{
    struct Case {
        const char* what;
        StreamLayout layout;
        uint64_t offset;
        uint64_t length;
        Parts parts;
    };
    const std::vector<Case> cases = {
        {"a plain image: stream and file offsets agree", {true, 32768, 2048, 0, true}, 1000, 2000,
         {{0, 24}, {24, 512}, {536, 512}, {1048, 512}, {1560, 440}}},
        {"a piece inside one part", {true, 32768, 2048, 0, true}, 40960 + 10, 20, {{0, 20}}},
        // Sector 16 at file byte 100: the file's boundaries fall at stream
        // offsets 412 past each multiple of 512.
        {"a shifted image", {true, 100, 2048, 0, false}, 32768, 1024, {{0, 412}, {412, 512}, {924, 100}}},
        // Sector 17's user bytes start at file byte 37648 + 2352 = 40000
        // and sector 18's at 42352, 368 past a boundary; every sector's
        // end cuts as well.
        {"a raw track", {true, 16 * 2352 + 16, 2352, 1, false}, 17 * 2048 + 1900, 300,
         {{0, 84}, {84, 64}, {148, 144}, {292, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parts parts;
        PartsOf(c.layout, c.offset, c.length, parts);
        EXPECT_EQ(c.parts, parts);
        uint64_t covered = 0;
        for (const auto& [start, length] : parts) {
            EXPECT_EQ(covered, start);
            covered += length;
        }
        EXPECT_EQ(c.length, covered);
    }
}

TEST(SaveRecordParts, ReadersThatPlaceBytesAlike)
{
    const StreamLayout iso{true, 32768, 2048, 0, true};
    const StreamLayout generic{true, 32768, 2048, 0, false};
    const StreamLayout shifted{true, 0, 2048, 0, false};
    const StreamLayout raw{true, 16 * 2352 + 16, 2352, 1, false};
    EXPECT_TRUE(PlacesAlike(iso, generic, 16 * 2048));
    EXPECT_FALSE(PlacesAlike(iso, generic, 16 * 2048 - 1)) << "one keeps the system area, the other drops it";
    EXPECT_TRUE(PlacesAlike(iso, iso, 0));
    EXPECT_FALSE(PlacesAlike(iso, shifted, 16 * 2048));
    EXPECT_FALSE(PlacesAlike(iso, raw, 16 * 2048));
    EXPECT_FALSE(PlacesAlike(StreamLayout{}, StreamLayout{}, 16 * 2048)) << "an unknown layout places nothing";
}
