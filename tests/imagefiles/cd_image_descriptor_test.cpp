/*
 * Checks how track entries are packed into a descriptor block and read back, and how cached sector
 * blocks are kept and dropped. Entry makes a track entry from a session, a control byte, a point
 * and a frame address, and TwoSessions strings seven of them into a list. The acceptance and
 * rejection tests pack that list with BuildDescriptorBytes and give the bytes to CheckDescriptor,
 * the rejections after spoiling entries or bytes first. The cache test stands apart: it feeds
 * zero-filled blocks to an OrvelCacheArray and asks which ranges are still found.
 */
#include "imagefiles/cd_image_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imagefiles/cache_array.h"

namespace {

_ORVEL_TRACK_STRUCTURE Entry(uint8_t session, uint8_t adrControl, uint8_t point, uint32_t frames)
{
    _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(session);
    e.AdrControl = adrControl;
    e.Point = point;
    SetEntryPMsf(e, frames);
    return e;
}

TEST(CdImageDescriptor, FrameAddressesRoundTrip)
{
    struct Case {
        uint32_t frames;
        uint8_t zero, min, sec, frame;
    };
    // A minute has 60 * 75 = 4500 frames, so 9150 is 2 * 4500 + 2 * 75, or 02:02:00. In the last
    // row the minute count 256 leaves 0 in PMin and 1 in Zero, and the remaining 76 frames are one
    // second and one frame.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {150, 0, 0, 2, 0},
        {9150, 0, 2, 2, 0},
        {4500 * 79 + 75 * 59 + 74, 0, 79, 59, 74},
        // Beyond 255 minutes the ZERO byte carries the high minutes.
        {256 * 4500 + 76, 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        _ORVEL_TRACK_STRUCTURE e{};
        SetEntryPMsf(e, c.frames);
        EXPECT_EQ(e.Zero, c.zero) << c.frames;
        EXPECT_EQ(e.PMin, c.min) << c.frames;
        EXPECT_EQ(e.PSec, c.sec) << c.frames;
        EXPECT_EQ(e.PFrame, c.frame) << c.frames;
        EXPECT_EQ(EntryPMsfToFrames(e), c.frames);
    }
    uint8_t msf[3];
    FramesToBcdMsf(msf, 150);
    EXPECT_EQ(msf[0], 0x00);
    EXPECT_EQ(msf[1], 0x02);
    EXPECT_EQ(msf[2], 0x00);
    // BCD keeps the decimal digits as nibbles, so minute 74 must come out as 0x74 and not as the
    // binary 0x4A.
    FramesToBcdMsf(msf, 74 * 4500 + 59 * 75 + 74);
    EXPECT_EQ(msf[0], 0x74);
    EXPECT_EQ(msf[1], 0x59);
    EXPECT_EQ(msf[2], 0x74);
}

TEST(CdImageDescriptor, RecordsRoundTripByteForByte)
{
    uint8_t bytes[kTrackEntrySize];
    // Because 37 is odd, the values do not repeat within 256 bytes, so fields that trade places or
    // lose a byte change the comparison below.
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = uint8_t(i * 37 + 1);
    _ORVEL_TRACK_STRUCTURE entry;
    ReadTrackEntry(bytes, entry);
    EXPECT_EQ(entry.Point, bytes[3]);
    // The field is little-endian. The top byte is widened to uint32_t before the shift, since a
    // set high bit would otherwise land in the sign bit of an int.
    EXPECT_EQ(entry.Length, uint32_t(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | uint32_t(bytes[15]) << 24));
    uint8_t again[kTrackEntrySize];
    WriteTrackEntry(again, entry);
    EXPECT_EQ(0, std::memcmp(bytes, again, sizeof bytes));

    uint8_t head[kDescriptorHeaderSize];
    for (size_t i = 0; i < sizeof head; ++i)
        head[i] = uint8_t(i * 11 + 5);
    _CD_IMAGE_DESCRIPTOR header;
    ReadDescriptorHeader(head, header);
    EXPECT_EQ(header.EntriesOffset, uint32_t(head[12] | head[13] << 8 | head[14] << 16 | uint32_t(head[15]) << 24));
    uint8_t headAgain[kDescriptorHeaderSize];
    WriteDescriptorHeader(headAgain, header);
    EXPECT_EQ(0, std::memcmp(head, headAgain, sizeof head));
}

TEST(CdImageDescriptor, BuiltBlockHasPathsThenEntries)
{
    std::vector<_ORVEL_TRACK_STRUCTURE> entries = {Entry(1, 0x14, 1, 150), Entry(1, 0x14, 0xA2, 1000)};
    std::vector<uint8_t> bytes = BuildDescriptorBytes("/a/b.img", "/a/b.ccd", entries);
    // The 66 is the 64-byte header plus one terminating zero for each path. With two 8-character
    // paths and two 120-byte entries the block has 66 + 16 + 240 = 322 bytes.
    ASSERT_EQ(bytes.size(), 66u + 8 + 8 + 2 * 120);
    _CD_IMAGE_DESCRIPTOR header;
    ReadDescriptorHeader(bytes.data(), header);
    EXPECT_EQ(header.TotalSize, bytes.size());
    EXPECT_EQ(header.DataPathOffset, 64u);
    // The first path takes 8 characters and its zero, so the second starts at 64 + 9 = 73 and the
    // entries at 64 + 18 = 82.
    EXPECT_EQ(header.SourcePathOffset, 64u + 9);
    EXPECT_EQ(header.EntriesOffset, 64u + 18);
    EXPECT_EQ(header.EntryCount, 2u);
    EXPECT_EQ(header.OpenFileField, 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 64), "/a/b.img");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 73), "/a/b.ccd");

    // Without paths (an open file travels beside) the entries start at 64.
    std::vector<uint8_t> bare = BuildDescriptorBytes("", "", entries);
    ReadDescriptorHeader(bare.data(), header);
    // An offset of 0 stands for an absent path; it cannot be mistaken for a real one, because the
    // header occupies the first 64 bytes.
    EXPECT_EQ(header.DataPathOffset, 0u);
    EXPECT_EQ(header.SourcePathOffset, 0u);
    EXPECT_EQ(header.EntriesOffset, 64u);
    EXPECT_EQ(bare.size(), 64u + 240);
}

TEST(CdImageDescriptor, StoredLayoutTable)
{
    struct Case {
        uint8_t mode;
        uint32_t bytes;
        bool known;
        // In these five columns 1 means the part is stored in the sector and -1 that it is not.
        int32_t sync, header, sub, user, edc;
        // The mode and submode expected in the default header and subheader. They are nonzero just
        // in rows whose sectors lack the part in question.
        uint8_t defaultMode, subMode;
    };
    const Case cases[] = {
        {15, 2352, true, -1, -1, -1, 1, -1, 0, 0},
        {1, 2352, true, 1, 1, -1, 1, 1, 0, 0},
        {1, 2048, true, -1, -1, -1, 1, -1, 1, 0},
        {2, 2352, true, 1, 1, 1, 1, 1, 0, 0},
        {2, 2336, true, -1, -1, 1, 1, 1, 2, 0},
        {2, 2048, true, -1, -1, -1, 1, -1, 2, 0x08},
        {2, 2324, true, -1, -1, -1, 1, -1, 2, 0x28},
        {15, 2048, false, 0, 0, 0, 0, 0, 0, 0},
        {1, 2336, false, 0, 0, 0, 0, 0, 0, 0},
        {1, 2448, false, 0, 0, 0, 0, 0, 0, 0},
        {3, 2352, false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        _ORVEL_TRACK_STRUCTURE e = NewTrackEntry(1);
        // For an unknown pair of mode and size the return value is the whole check; the zeros in
        // those rows are never compared.
        ASSERT_EQ(SetStoredLayout(e, c.mode, c.bytes), c.known) << int(c.mode) << "/" << c.bytes;
        if (!c.known)
            continue;
        EXPECT_EQ(e.Mode, c.mode);
        EXPECT_EQ(e.SectorBytes, c.bytes);
        EXPECT_EQ(e.SyncStored, c.sync);
        EXPECT_EQ(e.HeaderStored, c.header);
        EXPECT_EQ(e.SubHeaderStored, c.sub);
        EXPECT_EQ(e.UserDataStored, c.user);
        EXPECT_EQ(e.EdcEccStored, c.edc);
        EXPECT_EQ(e.DefaultHeader[3], c.defaultMode);
        // A CD-ROM XA subheader holds its four bytes twice, so the submode has to appear at index
        // 2 and again at index 6.
        EXPECT_EQ(e.DefaultSubHeader[2], c.subMode);
        EXPECT_EQ(e.DefaultSubHeader[6], c.subMode);
    }
}

// A two-session descriptor with lead-in entries, as a reader builds it.
std::vector<_ORVEL_TRACK_STRUCTURE> TwoSessions()
{
    // The tests below address these entries by index: 2 and 4 are the lead-outs, 3 and 6 are
    // tracks 1 and 2, and 5 carries ADR 5. Changing the order means changing those indexes too.
    return {Entry(1, 0x14, 0xA0, 1 * 4500), Entry(1, 0x14, 0xA1, 1 * 4500), Entry(1, 0x14, 0xA2, 5000),
            Entry(1, 0x14, 1, 150),         Entry(2, 0x14, 0xA2, 20000),    Entry(2, 0x54, 0xB0, 0),
            Entry(2, 0x14, 2, 16000)};
}

TEST(CdImageDescriptor, CheckAcceptsWellFormedAndFillsStartFrames)
{
    std::vector<uint8_t> bytes = BuildDescriptorBytes("d", "s", TwoSessions());
    DescriptorSummary summary;
    ASSERT_EQ(CheckDescriptor(bytes.data(), bytes.size(), summary), kImageOk);
    EXPECT_EQ(summary.DataPath, "d");
    EXPECT_EQ(summary.LeadOutFrame, 20000u);  // the last session's lead-out counts
    EXPECT_EQ(summary.FirstTrackFrame, 150u);
    EXPECT_EQ(summary.LastTrack, 2u);
    EXPECT_EQ(summary.LastSession, 2u);
    ASSERT_EQ(summary.Entries.size(), 7u);
    // Point 0xA0 does not describe a position on the disc, so its PMSF value of 4500 must not turn
    // up as a start frame.
    EXPECT_EQ(summary.Entries[0].StartFrame, -1);
    EXPECT_EQ(summary.Entries[2].StartFrame, 5000);
    EXPECT_EQ(summary.Entries[3].StartFrame, 150);
    EXPECT_EQ(summary.Entries[5].StartFrame, -1);  // ADR 5
    EXPECT_EQ(summary.Entries[6].StartFrame, 16000);
}

TEST(CdImageDescriptor, CheckRejectsBadDescriptors)
{
    struct Case {
        const char* name;
        // Gets the entries and the packed bytes by reference. A case either patches the bytes
        // directly or changes the entries and packs them again; changed entries alone would have
        // no effect.
        void (*spoil)(std::vector<_ORVEL_TRACK_STRUCTURE>&, std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"last entry runs past the total size",
         [](auto&, std::vector<uint8_t>& b) { b[0] = uint8_t(b[0] - 1); }},
        {"total size beyond the block", [](auto&, std::vector<uint8_t>& b) { b.pop_back(); }},
        {"sessions fall",
         [](auto& e, std::vector<uint8_t>& b) {
             // Entry 3 now has session 3 while entry 4 after it still has session 2.
             e[3].Session = 3;
             b = BuildDescriptorBytes("d", "s", e);
         }},
        {"tracks fall",
         [](auto& e, std::vector<uint8_t>& b) {
             e[6].Point = 0;
             e[3].Point = 2;
             // Track 2 now stands in entry 3 and track 1 comes after it in the appended entry, so
             // the numbers go down.
             e.push_back(Entry(2, 0x14, 1, 17000));
             b = BuildDescriptorBytes("d", "s", e);
         }},
        {"no track",
         [](auto& e, std::vector<uint8_t>& b) {
             // Entry 3 loses its track number and entry 6 changes to ADR 5, which leaves no entry
             // that counts as a track.
             e[3].Point = 0xB0;
             e[6].AdrControl = 0x54;
             b = BuildDescriptorBytes("d", "s", e);
         }},
        {"no lead-out",
         [](auto& e, std::vector<uint8_t>& b) {
             // Both lead-outs have to go, since either one left at ADR 1 would still be a
             // lead-out.
             e[2].AdrControl = 0x54;
             e[4].AdrControl = 0x54;
             b = BuildDescriptorBytes("d", "s", e);
         }},
        {"lead-out before track 1",
         [](auto& e, std::vector<uint8_t>& b) {
             // Frame 100 lies before track 1 at 150. The first session's lead-out stays at 5000,
             // so the last session's one decides.
             SetEntryPMsf(e[4], 100);
             b = BuildDescriptorBytes("d", "s", e);
         }},
        {"data path not terminated inside",
         [](auto& e, std::vector<uint8_t>& b) {
             b = BuildDescriptorBytes("d", "s", e);
             // Bytes 4 to 7 hold the data path offset. It is pointed at the block's last byte,
             // which then becomes 'x', so the string meets no zero before the block ends.
             const uint32_t last = uint32_t(b.size() - 1);
             for (int i = 0; i < 4; ++i)
                 b[4 + i] = uint8_t(last >> (8 * i));
             b.back() = 'x';
         }},
        {"shorter than a header", [](auto&, std::vector<uint8_t>& b) { b.resize(63); }},
    };
    for (const Case& c : cases) {
        std::vector<_ORVEL_TRACK_STRUCTURE> entries = TwoSessions();
        std::vector<uint8_t> bytes = BuildDescriptorBytes("d", "s", entries);
        // The intact block has 64 + 2 + 2 + 7 * 120 = 908 bytes. The first case lowers the stored
        // total to 907, one short of the last entry's end; the second keeps 908 stored over 907
        // bytes.
        c.spoil(entries, bytes);
        DescriptorSummary summary;
        EXPECT_EQ(CheckDescriptor(bytes.data(), bytes.size(), summary), kImageInvalidDiskFormat) << c.name;
    }
    // Equal track numbers are accepted.
    std::vector<_ORVEL_TRACK_STRUCTURE> entries = TwoSessions();
    entries[6].Point = 1;
    std::vector<uint8_t> bytes = BuildDescriptorBytes("d", "s", entries);
    DescriptorSummary summary;
    EXPECT_EQ(CheckDescriptor(bytes.data(), bytes.size(), summary), kImageOk);
}

_ORVEL_CACHE_BLOCK Block(uint32_t first, uint32_t last)
{
    _ORVEL_CACHE_BLOCK block;
    block.FirstSector = first;
    block.LastSector = last;
    // Both ends belong to the block, hence the + 1: sectors 0 to 15 need 16 * 2352 bytes. The
    // trailing parentheses zero the buffer.
    block.Data.reset(new uint8_t[(last - first + 1) * 2352]());
    return block;
}

TEST(OrvelCacheArray, KeepsNewestBlocksWithinLimits)
{
    // At most two blocks, and 0 sets no sector limit: the two 16-sector blocks left at the end
    // both stay.
    OrvelCacheArray cache(2, 0);
    cache.AddBlock(Block(0, 15));
    cache.AddBlock(Block(16, 31));
    cache.AddBlock(Block(8, 23));
    EXPECT_EQ(cache.GetCount(), 2);
    EXPECT_EQ(cache.FindBlock(0, 1), nullptr);  // oldest went
    ASSERT_NE(cache.FindBlock(16, 20), nullptr);
    EXPECT_EQ(cache.FindBlock(16, 20)->FirstSector, 8u);  // newest first
    // A range must lie inside a single block to be found; 16 to 31 covers just part of 20 to 40.
    EXPECT_EQ(cache.FindBlock(20, 40), nullptr);

    OrvelCacheArray limited(8, 20);
    limited.AddBlock(Block(0, 30));  // more sectors than the limit: not kept
    EXPECT_EQ(limited.GetCount(), 0);
    limited.AddBlock(Block(0, 9));
    limited.AddBlock(Block(10, 19));
    // Reaching the limit exactly is allowed: 10 + 10 = 20.
    EXPECT_EQ(limited.CachedSectors(), 20u);
    // Five more sectors would make 25, so block 0 to 9 goes and 10 + 5 = 15 remain.
    limited.AddBlock(Block(20, 24));  // the oldest makes room
    EXPECT_EQ(limited.GetCount(), 2);
    EXPECT_EQ(limited.CachedSectors(), 15u);
    EXPECT_EQ(limited.FindBlock(0, 0), nullptr);
}

}  // namespace
