/*
 * Checks the reading of MDS images in two layers: ParseMdsDescriptorFile turns descriptor bytes
 * into entries and a data file name, while BuildMdsDescriptor starts from a path, takes in the
 * data file too, and yields bytes that CheckDescriptor reads into a summary. Both work on one
 * small disc with a data and an audio track. Refusals are provoked by changing bytes at fixed
 * offsets, which hold only while the fixtures keep their layout.
 */
#include "imagefiles/mds_image_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/imagefiles/cd_sectors.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Track 1 is 20 data sectors in the given mode, track 2 is 10 audio sectors behind a 150-sector
// pregap. Three lead-in entries precede them in the parsed lists, so the tracks are entries 3 and
// 4.
Disc SmallDisc(uint8_t mode = 1)
{
    std::vector<uint8_t> user;
    for (uint32_t lba = 0; lba < 20; ++lba) {
        auto sector = PatternUserData(lba, 4);
        user.insert(user.end(), sector.begin(), sector.end());
    }
    Disc disc;
    disc.Tracks.push_back(DataTrack(user, 0, mode));
    disc.Tracks.push_back(AudioTrack(10, 150, 5));
    return disc;
}

// Low byte first and in place: 0x1234 becomes 34 12 00 00. The four bytes must already exist, as
// the vector is not grown.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

TEST(MdsDescriptorFile, WalksSessionsEntriesAndBlocks)
{
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> mds = MdsBytes(SmallDisc(), 2352, "*.mdf", &offsets);
    MdsDescription d;
    ASSERT_EQ(ParseMdsDescriptorFile(mds.data(), mds.size(), d), kImageOk);
    EXPECT_EQ(d.DataFileName, "*.mdf");
    ASSERT_EQ(d.Entries.size(), 5u);
    EXPECT_EQ(d.Entries[2].Point, 0xA2);
    const _ORVEL_TRACK_STRUCTURE& t2 = d.Entries[4];
    EXPECT_EQ(t2.Point, 2);
    EXPECT_EQ(t2.AdrControl, 0x10);
    // The 20 sectors of track 1, the pregap of 150, and the 150 frames (two seconds) by which disc
    // time runs ahead of sector 0.
    EXPECT_EQ(EntryPMsfToFrames(t2), 20u + 150 + 150);
    EXPECT_EQ(t2.Pregap, 150u);
    EXPECT_EQ(t2.Length, 10u);
    EXPECT_EQ(t2.FileOffset, offsets[1]);
    EXPECT_EQ(t2.Stride, 2352u);
}

TEST(MdsDescriptorFile, EveryOffsetIsCheckedAgainstTheFile)
{
    const std::vector<uint8_t> good = MdsBytes(SmallDisc(), 2352, "*.mdf");
    // Offsets in MdsBytes' layout: sessions at 88, entries at 112, 80 each.
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
        ImageError want;
    };
    // Some offsets leave room for only part of a structure: entries at size - 79 are one byte
    // short of an 80-byte entry. The file block at 0xFFFFFFF0 catches a bounds check done in 32
    // bits, where adding 16 wraps to 0. Track 1's entry is at 112 + 240, track 2's at 112 + 320.
    // The file ends in a 16-byte file block and the 6-byte name with its terminator.
    const Case cases[] = {
        {"lower-case signature", [](auto& b) { std::memcpy(b.data(), "media descriptor", 16); }, kImageNotFound},
        {"shorter than the header", [](auto& b) { b.resize(60); }, kImageInvalidDiskFormat},
        {"session block outside", [](auto& b) { Put32(b, 80, uint32_t(b.size() - 10)); }, kImageInvalidDiskFormat},
        {"sessions numbered 1, 3", [](auto& b) { b[20] = 2; }, kImageInvalidDiskFormat},
        {"entries outside",
         [](auto& b) { Put32(b, 88 + 20, uint32_t(b.size() - 79)); }, kImageInvalidDiskFormat},
        {"extra block outside",
         [](auto& b) { Put32(b, 112 + 240 + 12, uint32_t(b.size() - 4)); }, kImageInvalidDiskFormat},
        {"file block outside",
         [](auto& b) { Put32(b, 112 + 240 + 52, 0xFFFFFFF0u); }, kImageInvalidDiskFormat},
        {"name outside", [](auto& b) { Put32(b, b.size() - 6 - 16, uint32_t(b.size())); }, kImageInvalidDiskFormat},
        {"name not terminated", [](auto& b) { b.back() = 'x'; }, kImageInvalidDiskFormat},
        {"tracks skip", [](auto& b) { b[112 + 320 + 4] = 3; }, kImageInvalidDiskFormat},
        {"no track", [](auto& b) { b[88 + 10] = 3; }, kImageInvalidDiskFormat},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        MdsDescription d;
        EXPECT_EQ(ParseMdsDescriptorFile(bytes.data(), bytes.size(), d), c.want) << c.name;
    }
    // Every prefix of the file is refused without reading past it.
    for (size_t size = 0; size < good.size(); ++size) {
        // The copy holds exactly size bytes, so a memory checker can notice a read past its end; a
        // pointer into good would hide it.
        std::vector<uint8_t> prefix(good.begin(), good.begin() + size);
        MdsDescription d;
        EXPECT_NE(ParseMdsDescriptorFile(prefix.data(), prefix.size(), d), kImageOk) << size;
    }
}

TEST(MdsImage, DataFileNamesAndModes)
{
    TempDir dir;
    CdImageDescriptor descriptor;
    DescriptorSummary summary;
    // "*.mdf" is the descriptor's own name; another name lies beside it.
    WriteMdsImage(dir / "game.mds", SmallDisc(), 2352);
    ASSERT_EQ(BuildMdsDescriptor((dir / "game.mds").c_str(), descriptor), kImageOk);
    ASSERT_EQ(CheckDescriptor(descriptor.Bytes.data(), descriptor.Bytes.size(), summary), kImageOk);
    EXPECT_EQ(summary.DataPath, (dir / "game.mdf").string());
    EXPECT_EQ(summary.Entries[3].Mode, 1);
    EXPECT_EQ(summary.Entries[4].Mode, kTrackModeAudio);

    WriteMdsImage(dir / "other.mds", SmallDisc(2), 2352, "data.bin");
    ASSERT_EQ(BuildMdsDescriptor((dir / "other.mds").c_str(), descriptor), kImageOk);
    ASSERT_EQ(CheckDescriptor(descriptor.Bytes.data(), descriptor.Bytes.size(), summary), kImageOk);
    EXPECT_EQ(summary.DataPath, (dir / "data.bin").string());
    EXPECT_EQ(summary.Entries[3].Mode, 2);  // from the first sector's header

    // 2048 bytes per sector is Mode 1 whatever the sectors hold.
    WriteMdsImage(dir / "cooked.mds", SmallDisc(2), 2048);
    ASSERT_EQ(BuildMdsDescriptor((dir / "cooked.mds").c_str(), descriptor), kImageOk);
    ASSERT_EQ(CheckDescriptor(descriptor.Bytes.data(), descriptor.Bytes.size(), summary), kImageOk);
    EXPECT_EQ(summary.Entries[3].Mode, 1);
    EXPECT_EQ(summary.Entries[3].SectorBytes, 2048u);
}

TEST(MdsImage, RefusedLayouts)
{
    TempDir dir;
    CdImageDescriptor descriptor;
    // Different data files for two tracks; the same name in other case passes.
    std::vector<uint8_t> mds = MdsBytes(SmallDisc(), 2352, "*.mdf");
    std::vector<uint8_t> two = mds;
    const uint8_t other[] = {'x', '.', 'm', 'd', 'f', 0};
    two.insert(two.end(), other, other + sizeof other);
    two.insert(two.end(), 16, 0);
    // The new file block points at the name appended where the old file ended. Only track 2's
    // entry is turned to this block, so track 1 keeps "*.mdf".
    Put32(two, two.size() - 16, uint32_t(mds.size()));
    Put32(two, 112 + 320 + 52, uint32_t(two.size() - 16));
    MdsDescription d;
    EXPECT_EQ(ParseMdsDescriptorFile(two.data(), two.size(), d), kImageInvalidDiskFormat);
    std::memcpy(two.data() + mds.size(), "*.MDF", 5);
    EXPECT_EQ(ParseMdsDescriptorFile(two.data(), two.size(), d), kImageOk);

    // A raw data track whose first sector has no sync.
    WriteMdsImage(dir / "nosync.mds", SmallDisc(), 2352);
    {
        std::vector<uint8_t> mdf = ReadWholeFile(dir / "nosync.mdf");
        mdf[0] = 0x55;
        WriteWholeFile(dir / "nosync.mdf", mdf.data(), mdf.size());
    }
    EXPECT_EQ(BuildMdsDescriptor((dir / "nosync.mds").c_str(), descriptor), kImageInvalidDiskFormat);

    // Sub-channel stored (2448 bytes per sector).
    mds = MdsBytes(SmallDisc(), 2352, "*.mdf");
    for (size_t track : {0, 1}) {
        // 2448 is 0x990, stored low byte first as 90 09.
        mds[112 + (3 + track) * 80 + 16] = 2448 & 0xFF;
        mds[112 + (3 + track) * 80 + 17] = 2448 >> 8;
    }
    WriteWholeFile(dir / "sub.mds", mds.data(), mds.size());
    // Another image lends its data file under the name "*.mdf" stands for beside sub.mds, so the
    // refusal cannot come from a missing file.
    WriteMdsImage(dir / "tmp.mds", SmallDisc(), 2352);
    std::filesystem::rename(dir / "tmp.mdf", dir / "sub.mdf");
    EXPECT_EQ(BuildMdsDescriptor((dir / "sub.mds").c_str(), descriptor), kImageInvalidDiskFormat);

    // The data file missing.
    std::filesystem::remove(dir / "sub.mdf");
    // The descriptor still gives 2448-byte sectors, so the missing file is reported ahead of the
    // sector size.
    EXPECT_EQ(BuildMdsDescriptor((dir / "sub.mds").c_str(), descriptor), kImageCannotLoadFile);
}

}  // namespace
