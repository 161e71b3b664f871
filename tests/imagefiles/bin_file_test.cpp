/*
 * Checks that OrvelBINFile presents a raw CD track as a plain stream of 2048-byte user sectors and
 * turns writes back into complete raw sectors. The tests build an ISO stream, wrap it into raw
 * sectors with fixtures, pass it through the class, and compare either the user data read back or
 * the raw bytes on disk. Opening has to find the volume start before any position makes sense,
 * since user offset 0 maps to the raw sector 16 places ahead of it. The last test runs the same
 * writes through OrvelCIFFile as well, using the common OrvelFile interface.
 */
#include "imagefiles/bin_file.h"

#include "core/status_codes.h"
#include "imagefiles/cif_file.h"
#include "imagefiles/raw_sector.h"
#include "tests/imagefiles/image_fixtures.h"
#include "tests/support/ecma130_sectors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

using namespace orvel::test;

namespace {

// Takes the length from the position after seeking to the end, so it also relies on Tell counting
// user bytes rather than raw ones. The base class reference lets it serve both the BIN and the CIF
// class. It leaves the position at the end of the file.
std::vector<uint8_t> ReadAll(OrvelFile& file)
{
    EXPECT_EQ(file.Seek(0, 2), 0);
    std::vector<uint8_t> out(file.Tell());
    EXPECT_EQ(file.Seek(0, 0), 0);
    EXPECT_EQ(file.Read(out.data(), out.size()), out.size());
    return out;
}

// Counts from the first byte, so it fits only tracks without a leading header. The pointer goes
// stale once the vector is resized or destroyed.
const uint8_t* RawSector(const std::vector<uint8_t>& bytes, size_t sector)
{
    return bytes.data() + sector * kRaw;
}

}  // namespace

// The expected offset is that of sector 16's user data: 16 * 2352 = 37632, plus 16 bytes of sync
// and header in Mode 1 (37648), or plus 24 in Mode 2, where a subheader follows (37656). The third
// case shifts the Mode 1 value by its 1000 leading bytes to 38648.
TEST(BinFile, OpensRawTracksOfBothModesAndWithAHeader)
{
    TempDir dir;
    auto stream = MakeIsoStream(30);
    struct Case {
        int mode;
        size_t header;
        int64_t offset;
    } cases[] = {{1, 0, 37648}, {2, 0, 37656}, {1, 1000, 38648}};
    for (const Case& c : cases) {
        auto raw = MakeRawTrack(stream, c.mode);
        raw.insert(raw.begin(), c.header, 0x5A);
        WriteWholeFile(dir / "t.bin", raw.data(), raw.size());
        OrvelBINFile bin;
        ASSERT_TRUE(bin.Open((dir / "t.bin").c_str(), "rb")) << c.mode;
        EXPECT_EQ(bin.DescriptorOffset, c.offset);
        EXPECT_EQ(bin.Size, raw.size());
        EXPECT_EQ(bin.NoSaveInPlace, c.header == 0 ? 0 : 1) << "only the two standard layouts can be rewritten";
        // The system area is expected blank, because the class does not hand out the bytes of
        // sectors 0 to 15.
        EXPECT_EQ("", DescribeDifference(ReadAll(bin), WithoutSystemArea(stream)));
    }
}

TEST(BinFile, ReadAcrossASectorBoundaryGivesUserDataOnly)
{
    TempDir dir;
    auto stream = MakeIsoStream(30);
    auto raw = MakeRawTrack(stream, 2);
    WriteWholeFile(dir / "t.bin", raw.data(), raw.size());
    OrvelBINFile bin;
    ASSERT_TRUE(bin.Open((dir / "t.bin").c_str(), "rb"));
    std::vector<uint8_t> got(100);
    // Byte 2000 of sector 16: the first 48 bytes come from that sector and the other 52 from
    // sector 17, so the read has to step over the raw bytes between the two user areas.
    ASSERT_EQ(bin.Seek(32768 + 2000, 0), 0);
    ASSERT_EQ(bin.Read(got.data(), 100), 100u);
    EXPECT_EQ(0, std::memcmp(got.data(), stream.data() + 32768 + 2000, 100));
    EXPECT_EQ(bin.Tell(), 32768u + 2100);
    // Reading past the end delivers what the file holds.
    ASSERT_EQ(bin.Seek(-10, 2), 0);
    EXPECT_EQ(bin.Read(got.data(), 100), 10u);
    // 7 is none of the three seek origins, and -1 from the start lies before the file; both have
    // to be refused.
    EXPECT_NE(bin.Seek(0, 7), 0);
    EXPECT_NE(bin.Seek(-1, 0), 0);
}

TEST(BinFile, RejectsFilesWithoutAVolumeStart)
{
    TempDir dir;
    std::vector<uint8_t> bytes(100000, 0);
    // Large enough to hold sector 16, so the refusal has to come from the descriptor's type, 0,
    // and not from the size.
    PutDescriptor(bytes, 40000, 0, "CD001");  // a boot record in first place
    WriteWholeFile(dir / "a.bin", bytes.data(), bytes.size());
    // 5000 bytes end well before sector 16, which starts at 37632 in a raw track.
    WriteWholeFile(dir / "b.bin", std::vector<uint8_t>(5000, 0).data(), 5000);
    OrvelBINFile bin;
    EXPECT_FALSE(bin.Open((dir / "a.bin").c_str(), "rb"));
    EXPECT_FALSE(bin.Open((dir / "b.bin").c_str(), "rb"));
    EXPECT_FALSE(bin.IsOpen());
}

TEST(BinFile, CreatedTrackEndsAsCompleteMode2Form1Sectors)
{
    TempDir dir;
    auto stream = MakeIsoStream(300);
    {
        OrvelBINFile bin;
        ASSERT_TRUE(bin.Create((dir / "new.bin").c_str()));
        // The whole stream, system area included, in pieces of mixed sizes
        // so whole-sector batches and partial sectors both occur.
        size_t at = 0;
        // 4096 is two whole sectors, and 100 + 1948 fill one in two steps. 300000 then covers 146
        // sectors and 992 bytes, so the 6000 and 2048 that follow start inside a sector. The
        // second round reaches the end of the stream during its 300000 piece, which is cut to
        // 294064.
        const size_t pieces[] = {4096, 100, 1948, 300000, 6000, 2048};
        for (size_t i = 0; at < stream.size(); ++i) {
            size_t n = std::min(pieces[i % 6], stream.size() - at);
            ASSERT_EQ(bin.Write(stream.data() + at, n), n);
            at += n;
        }
        // A writer patches a descriptor after laying out the image.
        std::vector<uint8_t> patch(64, 0x77);
        // Seeks back to byte 100 of sector 16, long since written, so the EDC and parity of that
        // sector have to be made anew for the patched data.
        ASSERT_EQ(bin.Seek(16 * 2048 + 100, 0), 0);
        ASSERT_EQ(bin.Write(patch.data(), patch.size()), 64u);
        // The expected stream gets the same patch, or the comparisons below would fail at sector
        // 16.
        std::memcpy(stream.data() + 16 * 2048 + 100, patch.data(), 64);
        EXPECT_EQ(bin.Close(), 0);
    }
    auto raw = ReadWholeFile(dir / "new.bin");
    ASSERT_EQ(raw.size(), 300 * kRaw);
    for (size_t s = 0; s < 300; ++s) {
        const uint8_t* sector = RawSector(raw, s);
        ASSERT_TRUE(RawSectorVerifies(sector)) << "sector " << s;
        // Byte 15 is the mode byte, the last of the four header bytes after the 12-byte sync.
        EXPECT_EQ(sector[15], 2);
        // Disc addresses start at 00:02:00, which is 2 * 75 = 150 frames, so sector 0 carries 150.
        EXPECT_EQ(HeaderFrames(sector), s + 150) << "sector " << s;
        const uint8_t* expected = s < 16 ? std::vector<uint8_t>(2048, 0).data() : stream.data() + s * 2048;
        if (s < 16)
            EXPECT_EQ(std::vector<uint8_t>(sector + 24, sector + 24 + 2048), std::vector<uint8_t>(2048, 0));
        else
            ASSERT_EQ(0, std::memcmp(sector + 24, expected, 2048)) << "sector " << s;
    }
    OrvelBINFile again;
    ASSERT_TRUE(again.Open((dir / "new.bin").c_str(), "rb"));
    EXPECT_EQ(again.DescriptorOffset, 37656);
    EXPECT_EQ("", DescribeDifference(ReadAll(again), WithoutSystemArea(stream)));
}

TEST(BinFile, CreatedTrackWithGapsAndTheSystemAreaOnly)
{
    TempDir dir;
    OrvelBINFile bin;
    ASSERT_TRUE(bin.Create((dir / "gap.bin").c_str()));
    // Only sector 20 is written; 16 to 19 are left out.
    std::vector<uint8_t> data(2048, 0xC3);
    ASSERT_EQ(bin.Seek(20 * 2048, 0), 0);
    ASSERT_EQ(bin.Write(data.data(), data.size()), 2048u);
    EXPECT_EQ(bin.Close(), 0);
    auto raw = ReadWholeFile(dir / "gap.bin");
    // Sector 20 is the last one written, so the file holds sectors 0 to 20, with the skipped ones
    // filled in as complete sectors.
    ASSERT_EQ(raw.size(), 21 * kRaw);
    for (size_t s = 0; s < 21; ++s) {
        EXPECT_TRUE(RawSectorVerifies(RawSector(raw, s))) << s;
        EXPECT_EQ(HeaderFrames(RawSector(raw, s)), s + 150);
    }

    // Writes into the system area alone still leave 16 complete sectors.
    ASSERT_TRUE(bin.Create((dir / "sys.bin").c_str()));
    // The write reports all 2048 bytes as taken, yet the check below finds zeros: system area data
    // is accepted but not stored.
    ASSERT_EQ(bin.Write(data.data(), 2048), 2048u);
    EXPECT_EQ(bin.Close(), 0);
    raw = ReadWholeFile(dir / "sys.bin");
    ASSERT_EQ(raw.size(), 16 * kRaw);
    for (size_t s = 0; s < 16; ++s) {
        EXPECT_TRUE(RawSectorVerifies(RawSector(raw, s))) << s;
        EXPECT_EQ(std::vector<uint8_t>(RawSector(raw, s) + 24, RawSector(raw, s) + 24 + 2048),
                  std::vector<uint8_t>(2048, 0));
    }
}

// Rewriting an existing track touches only the sectors written, and each
// keeps its own header and form.
TEST(BinFile, RewriteCompletesOnlyWrittenSectorsKeepingTheirForm)
{
    TempDir dir;
    auto stream = MakeIsoStream(40);
    auto raw = MakeRawTrack(stream, 2);
    // Sector 25 is Form 2 with its own address; sector 30 has a deliberately
    // wrong EDC that nobody asked us to fix.
    uint8_t* form2 = raw.data() + 25 * kRaw;
    LayRawSectorHeader(form2, 12345, 2);
    // The subheader is stored twice, so the Form 2 bit 0x20 goes into both submode bytes, 18 and
    // 22. This has to come before CompleteRawSector, because the form decides how the sector is
    // completed.
    form2[18] = form2[22] = 0x20;
    CompleteRawSector(form2);
    // 2072 is 24 + 2048, the first EDC byte behind the user data of a Form 1 sector. Should a
    // rewrite complete untouched sectors too, this byte would change and the comparison would show
    // it.
    raw[30 * kRaw + 2072] ^= 0xFF;
    WriteWholeFile(dir / "t.bin", raw.data(), raw.size());

    OrvelBINFile bin;
    ASSERT_TRUE(bin.Open((dir / "t.bin").c_str(), "rb+"));
    EXPECT_EQ(bin.NoSaveInPlace, 0);
    std::vector<uint8_t> data(3000, 0x42);
    // Starting at byte 1000, 1048 bytes fill sector 20 to its end and the remaining 1952 open
    // sector 21.
    ASSERT_EQ(bin.Seek(20 * 2048 + 1000, 0), 0);
    ASSERT_EQ(bin.Write(data.data(), data.size()), 3000u);  // sectors 20 and 21
    ASSERT_EQ(bin.Seek(25 * 2048, 0), 0);
    ASSERT_EQ(bin.Write(data.data(), 10), 10u);
    EXPECT_EQ(bin.Close(), 0);

    auto after = ReadWholeFile(dir / "t.bin");
    ASSERT_EQ(after.size(), raw.size());
    for (size_t s = 0; s < 40; ++s) {
        bool written = s == 20 || s == 21 || s == 25;
        if (!written) {
            EXPECT_EQ(0, std::memcmp(RawSector(after, s), RawSector(raw, s), kRaw)) << "sector " << s << " changed";
            continue;
        }
        EXPECT_TRUE(RawSectorVerifies(RawSector(after, s))) << s;
        // The first 24 bytes are sync, header and subheader, which carry the address, mode and
        // form.
        EXPECT_EQ(0, std::memcmp(RawSector(after, s), RawSector(raw, s), 24)) << "header of " << s << " kept";
    }
    EXPECT_EQ(HeaderFrames(RawSector(after, 25)), 12345u);
    EXPECT_EQ(RawSector(after, 25)[18], 0x20) << "Form 2 stays Form 2";
    EXPECT_EQ(std::vector<uint8_t>(RawSector(after, 21) + 24, RawSector(after, 21) + 24 + 1952),
              std::vector<uint8_t>(1952, 0x42));
}

TEST(BinFile, WrittenSectorOfAnotherModeIsReportedNotSealed)
{
    TempDir dir;
    auto raw = MakeRawTrack(MakeIsoStream(30), 2);
    // Sector 20 claims Mode 1 inside a Mode 2 track.
    uint8_t* odd = raw.data() + 20 * kRaw;
    // The address is the right one for sector 20 (20 + 150 = 170), so only the mode disagrees with
    // the track.
    LayRawSectorHeader(odd, 170, 1);
    CompleteRawSector(odd);
    WriteWholeFile(dir / "t.bin", raw.data(), raw.size());
    OrvelBINFile bin;
    ASSERT_TRUE(bin.Open((dir / "t.bin").c_str(), "rb+"));
    ASSERT_EQ(bin.Seek(20 * 2048, 0), 0);
    // Refused at the write, before anything reaches the file.
    EXPECT_EQ(bin.Write("abc", 3), 0u);
    // The refused write leaves nothing pending, so Close succeeds.
    EXPECT_EQ(bin.Close(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "t.bin"), raw);
}

TEST(BinFile, LayoutItCannotCompleteRefusesWrites)
{
    TempDir dir;
    auto raw = MakeRawTrack(MakeIsoStream(30), 1);
    // The 100 bytes in front move each sector away from a multiple of 2352. Open still finds the
    // volume, but the layout is no longer one that can be rewritten.
    raw.insert(raw.begin(), 100, 0);
    WriteWholeFile(dir / "t.bin", raw.data(), raw.size());
    OrvelBINFile bin;
    ASSERT_TRUE(bin.Open((dir / "t.bin").c_str(), "rb+"));
    EXPECT_FALSE(bin.CanComplete());
    EXPECT_EQ(bin.NoSaveInPlace, 1);
    ASSERT_EQ(bin.Seek(20 * 2048, 0), 0);
    EXPECT_EQ(bin.Write("abc", 3), 0u);
    EXPECT_EQ(bin.Close(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "t.bin"), raw);
}

TEST(BinFile, CreateReportsAFailedWrite)
{
    // /dev/full opens normally but fails writes for lack of space, so Create itself has to notice
    // the failure and leave the object closed.
    OrvelBINFile bin;
    EXPECT_FALSE(bin.Create("/dev/full"));
    EXPECT_FALSE(bin.IsOpen());
}

// A save in place may stop after any of its writes.  Each write into an
// opened raw track leaves every sector of the file whole at once (sync,
// header with its address, EDC and parity, judged by the tests' own
// ECMA-130 reader), also the sectors between the old end and a write past
// it; Close then has nothing left to change.
TEST(BinFile, EveryWriteIntoAnOpenedTrackLeavesWholeSectors)
{
    // Positions and lengths count user bytes. The writes run in order on one open file, which
    // grows from 30 sectors to 31, then 41, then 301; the last gap alone spans sectors 41 to 299.
    struct Write {
        uint64_t at;
        size_t length;
    } writes[] = {
        {18 * kUser, 2 * kUser},        // whole sectors inside
        {22 * kUser + 100, 50},         // part of a sector inside
        {29 * kUser + 2000, 100},       // across the old end
        {40 * kUser, kUser},            // past the end, behind a gap
        {300 * kUser + 7, 10},          // behind a gap longer than a batch
    };
    for (const char* name : {"t.bin", "t.img"}) {
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            TempDir dir;
            std::vector<uint8_t> stream = MakeIsoStream(30);
            const std::vector<uint8_t> raw = MakeRawTrack(stream, mode);
            const fs::path path = dir / name;
            WriteWholeFile(path, raw.data(), raw.size());
            std::unique_ptr<OrvelFile> file(std::string(name) == "t.bin" ? static_cast<OrvelFile*>(new OrvelBINFile)
                                                                         : new OrvelCIFFile);
            ASSERT_TRUE(file->Open(path.c_str(), "rb+"));
            unsigned seed = 1;
            for (const Write& w : writes) {
                std::vector<uint8_t> data(w.length);
                for (auto& byte : data) byte = static_cast<uint8_t>(seed++ * 37);
                // Rounds the model up to whole sectors, with zeros for the gap and the unwritten
                // tail. The third write ends at 59392 + 2100 = 61492, which becomes 31 sectors or
                // 63488 bytes.
                if (stream.size() < w.at + w.length)
                    stream.resize((w.at + w.length + kUser - 1) / kUser * kUser, 0);
                std::copy(data.begin(), data.end(), stream.begin() + static_cast<long>(w.at));
                ASSERT_EQ(file->Seek(static_cast<int64_t>(w.at), 0), 0);
                ASSERT_EQ(file->Write(data.data(), data.size()), data.size());

                // Read through a second handle while the file is still open, so data or parity
                // held back until Close would show up as a wrong size or an unsound sector.
                const std::vector<uint8_t> now = ReadWholeFile(path);
                ASSERT_EQ(now.size(), stream.size() / kUser * kRaw) << "at " << w.at;
                std::string fault;
                EXPECT_EQ(Ecma130UnsoundSectors(now, &fault), 0u) << "after the write at " << w.at << ": " << fault;
            }
            const std::vector<uint8_t> beforeClose = ReadWholeFile(path);
            EXPECT_EQ(file->Close(), 0);
            EXPECT_EQ(DescribeDifference(ReadWholeFile(path), beforeClose), "");
            // Opening afresh checks the user data as a later reader would get it, with nothing
            // left over from the writing session.
            ASSERT_TRUE(file->Open(path.c_str(), "rb"));
            EXPECT_EQ(DescribeDifference(ReadAll(*file), WithoutSystemArea(stream)), "");
        }
    }
}
