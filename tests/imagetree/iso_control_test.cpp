/*
 * Exercises the document object of an ISO image through its life: empty, new, backed by a source
 * file, and closed again. The tests set its public fields directly and check the status codes and
 * the sector count that follow. Reading sectors depends on that state: without an image, with an
 * image but no source file, and with a source file it gives different results. The last test
 * checks the conversion of a file time into the six-byte date of a node.
 */
#include "imagetree/iso_control.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace {

TEST(OrvelISOControl, NewImageDefaults)
{
    OrvelISOControl doc;
    EXPECT_FALSE(doc.HasImage());
    const auto before = orvel::platform::FileTimeNow();
    ASSERT_EQ(doc.NewImage(), 0);
    ASSERT_TRUE(doc.HasImage());
    EXPECT_TRUE(doc.IsNewImage());
    EXPECT_EQ(doc.UsedSectors.load(), 21u);
    EXPECT_EQ(doc.JolietInUse, 1);
    EXPECT_EQ(doc.JolietEnabled, 1);
    EXPECT_EQ(doc.ISO9660Enabled, 1);
    EXPECT_EQ(doc.Modified.load(), 0);
    EXPECT_EQ(doc.ISOLevel, 0);
    EXPECT_EQ(doc.BootMediaType, 2);
    EXPECT_EQ(doc.BootSectorCount, 1);
    EXPECT_EQ(doc.BootSystemType, 6);
    // The label is the UTC time the image was made.
    EXPECT_TRUE(std::regex_match(doc.VolumeLabel, std::regex("[0-9]{8}_[0-9]{4}"))) << doc.VolumeLabel;
    // Only the year is compared with the clock. The remaining digits are checked for their form
    // alone.
    orvel::platform::SystemTime now;
    orvel::platform::FileTimeToSystemTime(before, now);
    EXPECT_EQ(doc.VolumeLabel.substr(0, 4), std::to_string(now.year));
    EXPECT_EQ(doc.RootFolder->Name, doc.VolumeLabel);
    EXPECT_TRUE(doc.RootFolder->Attributes & kNodeDirectory);
    EXPECT_EQ(doc.RootFolder->Size, 2048u);
    // The system area is held.
    EXPECT_NE(doc.SectorMap.FindUsedExtent(0), nullptr);
    EXPECT_NE(doc.SectorMap.FindUsedExtent(15), nullptr);
    // Sector 16 is free in the map although UsedSectors already stands at 21, so the count cannot
    // be read off the map.
    EXPECT_EQ(doc.SectorMap.FindUsedExtent(16), nullptr);
}

TEST(OrvelISOControl, CloseAndReadsWithoutSource)
{
    OrvelISOControl doc;
    std::vector<uint8_t> buffer;
    EXPECT_EQ(doc.ReadSectorsToBuffer(0, 1, buffer), kImageNothingOpen);
    ASSERT_EQ(doc.NewImage(), 0);
    // A new image has no source file to read from, which gives another code than having no image
    // at all.
    EXPECT_EQ(doc.ReadSectorsToBuffer(0, 1, buffer), kImageCannotOpenFile);
    // Moved off its default so that the check after closing proves the reset.
    doc.ISOLevel = 2;
    EXPECT_EQ(doc.CloseImage(), 0);
    EXPECT_FALSE(doc.HasImage());
    EXPECT_EQ(doc.ISOLevel, 0);
    EXPECT_EQ(doc.UsedSectors.load(), 16u);
    EXPECT_EQ(doc.ReadSectorsToBuffer(0, 1, buffer), kImageNothingOpen);
    // Until the file-system readers stand, an open is refused clearly.
    EXPECT_EQ(doc.OpenImage("/nonexistent.iso", false, nullptr, nullptr), kImageNotFound);
    EXPECT_FALSE(doc.HasImage());
}

TEST(OrvelISOControl, UsedSectorCount)
{
    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    const uint32_t start = doc.UsedSectors.load();
    struct Step {
        int64_t bytes;
        int64_t sectors;
    };
    // Bytes are rounded away from zero to whole sectors, in both directions: 1 byte adds 1 sector
    // and -2,049 bytes take away 2. The first two steps are 3 GiB, more than a signed 32-bit
    // number holds. The steps sum to 0 + 1 - 2 + 1 - 1 = -1.
    for (const Step& step : {Step{3221225472LL, 1572864}, Step{-3221225472LL, -1572864}, Step{1, 1},
                             Step{-2049, -2}, Step{2048, 1}, Step{-1, -1}}) {
        const uint32_t before = doc.UsedSectors.load();
        ASSERT_EQ(doc.AddUsedBytes(step.bytes), 0) << step.bytes;
        EXPECT_EQ(static_cast<int64_t>(doc.UsedSectors.load()) - before, step.sectors) << step.bytes;
    }
    EXPECT_EQ(doc.UsedSectors.load(), start - 1);
    // The count stands at 20 here. One change would pass the capacity and the next would go below
    // zero; both are refused and leave the count alone. Filling up to exactly the capacity is
    // allowed.
    EXPECT_EQ(doc.AddUsedSectors(OrvelISOMemMgr::kImageCapacity), kImageNoSpace);
    EXPECT_EQ(doc.AddUsedSectors(-100000), kImageNoSpace);
    EXPECT_EQ(doc.UsedSectors.load(), start - 1);
    EXPECT_EQ(doc.AddUsedSectors(OrvelISOMemMgr::kImageCapacity - doc.UsedSectors.load()), 0);
    EXPECT_EQ(doc.UsedSectors.load(), OrvelISOMemMgr::kImageCapacity);
}

TEST(OrvelISOControl, ReadSectorsOfTheSource)
{
    orvel::test::TempDir dir;
    std::vector<uint8_t> image(20 * 2048);
    // The i / 2048 term tells sectors apart. 7 * 2048 is a multiple of 256, so i * 7 alone would
    // give the same bytes in each sector and a read from the wrong place would pass.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    orvel::test::WriteWholeFile(dir / "source.iso", image.data(), image.size());

    OrvelISOControl doc;
    ASSERT_EQ(doc.NewImage(), 0);
    // The test does not delete this file object. CloseImage takes care of the pointer and leaves
    // it null.
    doc.SourceFile = new OrvelFile;
    ASSERT_TRUE(doc.SourceFile->Open((dir / "source.iso").c_str(), "rb"));
    doc.SourcePath = (dir / "source.iso").string();
    EXPECT_FALSE(doc.IsNewImage());
    std::vector<uint8_t> got;
    ASSERT_EQ(doc.ReadSectorsToBuffer(3, 2, got), 0);
    EXPECT_EQ(orvel::test::DescribeDifference(got, std::vector<uint8_t>(image.begin() + 3 * 2048,
                                                                         image.begin() + 5 * 2048)),
              "");
    EXPECT_EQ(doc.ReadSectorsToBuffer(19, 2, got), kImageReadFailed);  // runs past the end
    // Asking for no sectors succeeds and must empty the buffer, which has been used by the reads
    // before.
    ASSERT_EQ(doc.ReadSectorsToBuffer(0, 0, got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(doc.CloseImage(), 0);
    EXPECT_EQ(doc.SourceFile, nullptr);
}

TEST(OrvelISOControl, NodeDateFromFileTime)
{
    orvel::platform::SystemTime time;
    time.year = 2006;
    time.month = 12;
    time.day = 13;
    time.hour = 14;
    time.minute = 56;
    time.second = 7;
    orvel::platform::FileTime fileTime;
    ASSERT_TRUE(orvel::platform::SystemTimeToFileTime(time, fileTime));
    uint8_t date[6];
    EXPECT_EQ(OrvelISOControl::FileTimeToNodeDate(fileTime, date), 0);
    // The year is stored as years since 1900, so 2006 becomes 106, while the month keeps its
    // number from 1 to 12.
    EXPECT_EQ(std::vector<uint8_t>(date, date + 6), (std::vector<uint8_t>{106, 12, 13, 14, 56, 7}));
}

}  // namespace
