// The control files of a Video CD: their content from the track list, the
// nearest-access-point tables, and the protocol of the data callback that
// builds, serves and frees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "avdiscs/vcd_control_files.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/avdiscs/mpeg_test_streams.h"
#include "tests/support/test_support.h"

using namespace orvel::test;

namespace {

// Braced lists such as {1, 1, 288} in the tests become one track through this constructor. What a
// list leaves out falls back to audio layout 0, no access points and 100 packs, so a test names
// just the fields it is about.
struct TrackFields {
    TrackFields(double d, int v, int h, int a = 0, std::vector<_aps_data> ap = {}, int p = 100)
        : duration(d), videoFormat(v), height(h), audioLayout(a), access(std::move(ap)), packs(p)
    {
    }
    double duration;
    int videoFormat;
    int height;
    int audioLayout;
    std::vector<_aps_data> access;
    int packs;
};

// A document whose tracks carry the fields given, laid out as AddSource
// would lay them out, with the track area at 300.
class Disc {
public:
    explicit Disc(uint8_t type, const std::vector<TrackFields>& tracks = {}) : doc(type)
    {
        SetCDiFilesFolder("");
        for (const TrackFields& t : tracks) {
            auto* source = new TOrvelMPEGSource;
            source->Duration = t.duration;
            source->VideoFormat = static_cast<uint8_t>(t.videoFormat);
            source->Height = t.height;
            source->AudioLayout = static_cast<uint8_t>(t.audioLayout);
            source->AccessPoints = t.access;
            source->PackCount = t.packs;
            // TrackStart counts from the start of the track area, not of the disc, and has to be
            // taken before the area grows. It lies past the pregap but before the front margin.
            source->TrackStart = doc.TrackAreaSize + doc.Pregap;
            // With a pregap of 152 and margins of 30 and 45, a first track of 10 packs makes the
            // area 237 sectors long, so the second track starts at 237 + 152 = 389.
            doc.TrackAreaSize += doc.Pregap + doc.FrontMargin + t.packs + doc.RearMargin;
            doc.Tracks.push_back(source);
        }
        // Absolute sectors come from adding this to a TrackStart, which is why the tests below add
        // 300 themselves.
        doc.TrackAreaStart = 300;
    }
    TOrvelVCDControl doc;
};

Bytes Info(const TOrvelVCDControl& doc)
{
    // The builder is given no length, so the buffer has to be a whole 2048-byte sector. It starts
    // zeroed.
    Bytes s(2048);
    BuildVCDInfo(&doc, s.data());
    return s;
}

Bytes Entries(const TOrvelVCDControl& doc)
{
    Bytes s(2048);
    BuildVCDEntries(&doc, s.data());
    return s;
}

Bytes Msf(uint32_t sectors)
{
    Bytes out(3);
    FramesToBcdMsf(sectors, out.data());
    return out;
}

// Nothing is checked here: at + n must not pass the end of bytes, so the tests assert a content's
// size first where it can vary.
Bytes Slice(const Bytes& bytes, size_t at, size_t n) { return Bytes(bytes.begin() + at, bytes.begin() + at + n); }

_aps_data Point(uint32_t pack, double time) { return _aps_data{pack, 0, time}; }

}  // namespace

TEST(FramesToBcdMsf, SplitsSectorsIntoBcdMinutesSecondsAndFrames)
{
    // The cases sit on the carries: 74 is the last frame of a second, 602 is 8 x 75 + 2, and 4500
    // is one minute. 359999 + 150 is 80 x 4500 + 149, hence 80:01:74.
    const struct {
        uint32_t sectors;
        Bytes msf;
    } cases[] = {
        {0, {0x00, 0x00, 0x00}},     {74, {0x00, 0x00, 0x74}},   {75, {0x00, 0x01, 0x00}},
        {602, {0x00, 0x08, 0x02}},   {4500, {0x01, 0x00, 0x00}}, {359999 + 150, {0x80, 0x01, 0x74}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.msf, Msf(c.sectors)) << c.sectors;
    EXPECT_EQ(0x99, BinaryToBcd(99));
}

TEST(WriteVCDInfoFile, EmptyDiscsHoldOnlyTheirHeadersAndTheEndOfList)
{
    Disc vcd(kVcdType20);
    // Without tracks the play list file is just its 8-byte end list.
    EXPECT_EQ((Bytes{0x1F, 0, 0, 0, 0, 0, 0, 0}), BuildVCDPsd(&vcd.doc));
    const Bytes lot = BuildVCDLot(&vcd.doc);
    ASSERT_EQ(65536u, lot.size());
    // Table entries are two bytes, high byte first. Entry 0 is zero and an unused entry is 0xFFFF.
    EXPECT_EQ((Bytes{0, 0, 0xFF, 0xFF}), Slice(lot, 0, 4));
    EXPECT_EQ(0xFF, lot.back());
    const Bytes entries = Entries(vcd.doc);
    EXPECT_EQ("ENTRYVCD", std::string(entries.begin(), entries.begin() + 8));
    EXPECT_EQ((Bytes{2, 0, 0, 0, 0, 0}), Slice(entries, 8, 6));

    Disc svcd(kVcdTypeSvcd);
    const Bytes search = BuildSVCDSearch(&svcd.doc);
    EXPECT_EQ(13u, search.size());
    EXPECT_EQ("SEARCHSV", std::string(search.begin(), search.begin() + 8));
    // Bytes 10 and 11 are the number of search points, here 0. The points would begin at byte 13,
    // so an empty file ends there.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 1}), Slice(search, 8, 5));
    const Bytes scan = BuildVCDScanData(&svcd.doc);
    EXPECT_EQ(20u, scan.size());
    EXPECT_EQ("SCAN_VCD", std::string(scan.begin(), scan.begin() + 8));
    // The sizes are computed apart from the builders, so a change to either layout has to be made
    // in both places or these two lines fail.
    EXPECT_EQ(SearchFileSize(&svcd.doc), search.size());
    EXPECT_EQ(ScanDataSize(&svcd.doc), scan.size());
}

TEST(WriteVCDInfoFile, VersionsProfilesAndPalFlagsFollowTheType)
{
    const std::vector<TrackFields> palThenNtsc = {{1, 1, 288}, {1, 2, 240}};
    // The PAL track here has format 0 and height 576, unlike the format 1 and height 288 above, so
    // the flag has to be found for both descriptions.
    const std::vector<TrackFields> ntscThenPal = {{1, 2, 240}, {1, 0, 576}};

    // The temporary Disc lives to the end of the full expression, and Info returns its own copy of
    // the bytes, so nothing refers to the destroyed document.
    const Bytes v11 = Info(Disc(kVcdType11, palThenNtsc).doc);
    EXPECT_EQ("VIDEO_CD", std::string(v11.begin(), v11.begin() + 8));
    EXPECT_EQ((Bytes{1, 1}), Slice(v11, 8, 2));
    EXPECT_EQ(std::string(16, ' '), std::string(v11.begin() + 10, v11.begin() + 26));
    EXPECT_EQ((Bytes{0, 1, 0, 1}), Slice(v11, 26, 4));
    // Type 1.1 leaves everything from byte 30 on at zero, the PAL flags included, although its
    // first track is PAL.
    EXPECT_EQ(Bytes(2048 - 30, 0), Slice(v11, 30, 2048 - 30));

    Disc two(kVcdType20, palThenNtsc);
    const Bytes v20 = Info(two.doc);
    EXPECT_EQ((Bytes{2, 0}), Slice(v20, 8, 2));
    // Bit k of this byte stands for the track with index k: 0x01 when the first is PAL, 0x02 when
    // the second is.
    EXPECT_EQ(0x01, v20[30]);
    // Big-endian fields: the play list size, 2 x 16 + 8 = 40, at byte 44; the offset unit, 8, at
    // byte 51; and the three lists, two tracks and the end list, at byte 52.
    EXPECT_EQ((Bytes{0, 0, 0, 40, 0, 0, 0, 8, 0, 3, 0, 0}), Slice(v20, 44, 12));
    EXPECT_EQ(0x02, Info(Disc(kVcdType20, ntscThenPal).doc)[30]);

    const Bytes sv = Info(Disc(kVcdTypeSvcd, palThenNtsc).doc);
    EXPECT_EQ("SUPERVCD", std::string(sv.begin(), sv.begin() + 8));
    EXPECT_EQ((Bytes{1, 0}), Slice(sv, 8, 2));
}

TEST(WriteVCDEntriesFile, EntriesAndThePlayListChainTheTracks)
{
    Disc disc(kVcdType20, {{1, 1, 288, 0, {}, 10}, {1, 1, 288, 0, {}, 20}});
    const Bytes entries = Entries(disc.doc);
    EXPECT_EQ((Bytes{0, 2}), Slice(entries, 10, 2));
    // The first track: TrackStart 152 in an area at 300 is 602 + 150 frames.
    EXPECT_EQ((Bytes{0x02, 0x00, 0x08, 0x02}), Slice(entries, 12, 4));
    // 389 within the area, plus 300 for its start and 150 for the address offset, gives 839
    // frames, or 00:11:14.
    const uint32_t second = 152 + 30 + 10 + 45 + 152 + 300 + 150;
    Bytes want{0x03};
    const Bytes msf = Msf(second);
    want.insert(want.end(), msf.begin(), msf.end());
    EXPECT_EQ(want, Slice(entries, 16, 4));

    const Bytes psd = BuildVCDPsd(&disc.doc);
    ASSERT_EQ(40u, psd.size());
    // List offsets are in units of 8 bytes: next 2 is byte 16, the second list, and return 4 is
    // byte 32, the end list. 0xFFFF says there is no previous list, and the final 2 is the CD
    // track played.
    EXPECT_EQ((Bytes{0x10, 1, 0, 1, 0xFF, 0xFF, 0, 2, 0, 4, 0, 0, 5, 0, 0, 2}), Slice(psd, 0, 16));
    // Previous 0 is the first list's offset. The last track has no successor, so its next offset
    // is the end list's, 4.
    EXPECT_EQ((Bytes{0x10, 1, 0, 2, 0, 0, 0, 4, 0, 4, 0, 0, 5, 0, 0, 3}), Slice(psd, 16, 16));
    EXPECT_EQ((Bytes{0x1F, 0, 0, 0, 0, 0, 0, 0}), Slice(psd, 32, 8));
    // Entry 1 gives the first list's offset 0 and entry 2 the second's, 16 / 8 = 2. The end list
    // gets no entry of its own.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 2, 0xFF, 0xFF}), Slice(BuildVCDLot(&disc.doc), 0, 8));
}

TEST(TrackScanPoints, TheNearestAccessPointOfEachHalfSecondWithTiesToTheEarlier)
{
    Disc disc(kVcdTypeSvcd, {{1.2, 4, 576, 1, {Point(3, 0.0), Point(9, 0.48), Point(15, 1.02)}},
                             {1.0, 4, 576, 1, {Point(0, 0.25), Point(6, 0.75)}},
                             {1.5, 4, 576, 1, {}}});
    // A track gets ceil(2 x duration) points: 1.2 s gives three, at 0, 0.5 and 1.0 s. The nearest
    // access points are those at 0.0, 0.48 and 1.02 s.
    EXPECT_EQ((std::vector<int>{3, 9, 15}), TrackScanPoints(&disc.doc, disc.doc.Tracks[0]));
    // t = 0.5 lies as far from 0.25 as from 0.75: the earlier is kept.
    EXPECT_EQ((std::vector<int>{0, 0}), TrackScanPoints(&disc.doc, disc.doc.Tracks[1]));
    // No access points: every point stays at the first pack.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), TrackScanPoints(&disc.doc, disc.doc.Tracks[2]));

    std::vector<int> table;
    // The search table runs on one clock over the whole disc, while TrackScanPoints starts at zero
    // in each track. The point at 1.5 s is therefore 0.3 s into track 2 and picks its access point
    // at 0.25 s.
    BuildSearchTable(&disc.doc, table);
    ASSERT_EQ(static_cast<size_t>(SearchPointCount(&disc.doc)), table.size());
    ASSERT_EQ(8u, table.size());  // ceil(2 x 3.7)
    // Table entries are absolute sectors without the 150 offset. This type has no front margin, so
    // a pack's index is added straight to the track's start.
    auto sector = [&](int track, int pack) { return disc.doc.Tracks[track]->TrackStart + 300 + pack; };
    // Track 2 starts at 1.2 s, track 3 (no access points) at 2.2 s.
    EXPECT_EQ((std::vector<int>{sector(0, 3), sector(0, 9), sector(0, 15), sector(1, 0), sector(1, 6), sector(2, 0),
                                sector(2, 0), sector(2, 0)}),
              table);
}

TEST(WriteSVCDTracksFile, PlayingTimesHoldAt99MinutesWhileScanDataWraps)
{
    // 6,001.5 s is 100:01.5, just past what two BCD digits of minutes can hold.
    Disc disc(kVcdTypeSvcd, {{6001.5, 4, 576, 1, {Point(1, 0)}}, {2.5, 5, 480, 2, {Point(2, 0), Point(8, 1.0)}}});
    const Bytes tracks = BuildSVCDTracks(&disc.doc);
    EXPECT_EQ("TRACKSVD", std::string(tracks.begin(), tracks.begin() + 8));
    EXPECT_EQ((Bytes{1, 0, 2}), Slice(tracks, 8, 3));
    // The first time is held at 99:59.74. The second drops the part frame: 0.5 x 75 = 37.5 becomes
    // 37. All times come first and the contents bytes follow, from 11 + 3 x 2 = 17.
    EXPECT_EQ((Bytes{0x99, 0x59, 0x74, 0x00, 0x02, 0x37}), Slice(tracks, 11, 6));
    // Contents: PAL (7) and NTSC (3) in bits 2-4, the audio layout in bits 0-1.
    EXPECT_EQ((Bytes{0x1D, 0x0E}), Slice(tracks, 17, 2));

    const Bytes scan = BuildVCDScanData(&disc.doc);
    // Two points a second: 2 x 6,001.5 and 2 x 2.5.
    const size_t p0 = 12003, p1 = 5;
    // The fixed 20 bytes are 18 before the tables and 2 after them. A track adds 6, a time and a
    // table reference of 3 bytes each, and a point adds 3.
    ASSERT_EQ(6 * 2 + 20 + 3 * (p0 + p1), scan.size());
    EXPECT_EQ((Bytes{0x2E, 0xE8, 0, 2, 0, 0}), Slice(scan, 10, 6));  // 12,008 search points
    // 6,001.5 s wraps to 00:01.37; 6,004 s to 00:04.00.
    EXPECT_EQ((Bytes{0x00, 0x01, 0x37, 0x00, 0x04, 0x00}), Slice(scan, 16, 6));
    EXPECT_EQ((Bytes{0, 0, 2, 0, 0, 3}), Slice(scan, 22, 6));
    // Offsets count bytes from the start of the first table. 3 x 12,003 = 36,009 still fits the
    // two bytes stored.
    const uint32_t second = static_cast<uint32_t>(3 * p0);
    EXPECT_EQ((Bytes{3, static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)}), Slice(scan, 27, 3));
    const size_t table = 18 + 6 * 2;
    EXPECT_EQ(Msf(disc.doc.Tracks[0]->TrackStart + 300 + 1 + 150), Slice(scan, table, 3));
    const size_t secondTable = table + 3 * p0;
    // The third point of track 2 is at 1.0 s, which is exactly its access point at pack 8.
    EXPECT_EQ(Msf(disc.doc.Tracks[1]->TrackStart + 300 + 8 + 150), Slice(scan, secondTable + 3 * 2, 3));
    EXPECT_EQ((Bytes{0, 0}), Slice(scan, scan.size() - 2, 2));
}

TEST(ProvideVCDFileContent, ContentIsBuiltAtSizeServedAndFreedAtTheEnd)
{
    Disc disc(kVcdType20, {{1, 1, 288}});
    const struct {
        const char* tag;
        // The play list size is 16 for the one track plus 8 for the end list.
        uint64_t size;
    } cases[] = {{"info", 2048}, {"entries", 2048}, {"lot", 65536}, {"psd", 24}};
    for (const auto& c : cases) {
        OrvelISONodeFile* node = nullptr;
        // The node is found by the tag in its data context rather than by its file name. The
        // context is tested first because a std::string must not be made from a null pointer.
        for (OrvelISONodeObject* folder : disc.doc.RootFolder->Children)
            if (folder->Name == "VCD")
                for (OrvelISONodeObject* child : static_cast<OrvelISONodeTree*>(folder)->Children)
                    if (static_cast<OrvelISONodeFile*>(child)->GetDataContext() &&
                        std::string(static_cast<const char*>(static_cast<OrvelISONodeFile*>(child)->GetDataContext())) ==
                            c.tag)
                        node = static_cast<OrvelISONodeFile*>(child);
        ASSERT_NE(nullptr, node) << c.tag;
        uint8_t byte = 0;
        uint64_t value = 0;
        // A read before the size request fails, so a reader has to ask for the size first.
        EXPECT_EQ(1, ProvideVCDFileContent(node, 0, &byte, 1, &value)) << c.tag << ": nothing built yet";
        // The size request is what builds the content, so it reflects the track list at that
        // moment, even though Disc fills Tracks without AddSource.
        ASSERT_EQ(0, ProvideVCDFileContent(node, kNodeDataSize, nullptr, 0, &value));
        EXPECT_EQ(c.size, value) << c.tag;
        Bytes tail(16);
        // Sixteen bytes are asked for where four remain. The call still succeeds, and value
        // carries the count delivered.
        ASSERT_EQ(0, ProvideVCDFileContent(node, c.size - 4, tail.data(), 16, &value));
        EXPECT_EQ(4u, value) << c.tag << ": a read stops at the content's end";
        // An offset beyond the end is an error, unlike a read that merely runs over it.
        EXPECT_EQ(1, ProvideVCDFileContent(node, c.size + 1, tail.data(), 1, &value));
        ASSERT_EQ(0, ProvideVCDFileContent(node, kNodeDataEndReads, nullptr, 0, nullptr));
        EXPECT_EQ(1, ProvideVCDFileContent(node, 0, &byte, 1, &value)) << c.tag << ": freed";
    }
}
