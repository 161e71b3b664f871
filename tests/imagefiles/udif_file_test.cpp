// UDIF disk images: read against the volume they were built from and against
// what dmg2img and 7-Zip make of the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "imagefiles/image_file_factory.h"
#include "imagefiles/udif_file.h"
#include "imagefiles/udif_layout.h"
#include "tests/imagefiles/dmg_builder.h"
#include "tests/support/test_support.h"

using namespace orvel::test;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads from the current position until the file gives no more. The result is cut to the bytes
// received, so a read that stops early shows up as a difference in length.
Bytes ReadAll(OrvelFile& file)
{
    Bytes out(file.Size);
    size_t got = 0;
    while (got < out.size()) {
        // 100000 is not a multiple of 512, so later reads start inside a sector and run across
        // chunk borders.
        size_t n = file.Read(out.data() + got, std::min<size_t>(out.size() - got, 100000));
        if (n == 0)
            break;
        got += n;
    }
    out.resize(got);
    return out;
}

// The seed fixes the content, because the standard defines the output of mt19937 exactly; a
// failure therefore repeats with the same bytes.
Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out)
        b = uint8_t(rng());
    return out;
}

// A small volume: 64 sectors of patterns, random bytes and zeros, whose
// chunks of 8 sectors are given the kinds asked for.
Bytes PatternVolume()
{
    // In chunks of 8 sectors, 0 and 1 hold a pattern, 2 is zero, 3 and 4 are random, 5 is zero,
    // and 6 and 7 hold a second pattern.
    Bytes v(64 * 512, 0);
    // i * 7 alone repeats every 256 bytes and would make the sectors alike. Adding the sector
    // number makes each of them different, so data from a wrong sector is noticed.
    for (size_t i = 0; i < 16 * 512; ++i)
        v[i] = uint8_t(i * 7 + i / 512);
    Bytes r = RandomBytes(16 * 512, 5);
    std::copy(r.begin(), r.end(), v.begin() + 24 * 512);
    for (size_t i = 48 * 512; i < 64 * 512; ++i)
        v[i] = uint8_t(i / 3);
    return v;
}

std::filesystem::path WriteDmg(const TempDir& dir, const Bytes& volume, const DmgLayout& layout,
                               const char* name = "x.dmg")
{
    // Calls with the same name in one folder replace the earlier image, which the loops over cases
    // rely on.
    auto path = dir / name;
    Bytes dmg = BuildDmg(volume, layout);
    WriteWholeFile(path, dmg.data(), dmg.size());
    return path;
}

// An HFS volume made by hformat with a few files copied in by hcopy.
Bytes MakeHfsVolume(const TempDir& dir)
{
    auto vol = dir / "vol.hfs";
    Bytes zeros(3 * 1024 * 1024, 0);
    WriteWholeFile(vol, zeros.data(), zeros.size());
    // Random bytes hardly compress and the number text does, while the unused rest of the 3 MiB
    // stays zero. That gives the chunk planner both data and empty chunks to work with.
    Bytes random = RandomBytes(400000, 11);
    WriteWholeFile(dir / "r.bin", random.data(), random.size());
    std::string text;
    for (int i = 0; i < 30000; ++i)
        text += std::to_string(i) + "\n";
    WriteWholeFile(dir / "t.txt", text);
    // The hfsutils commands remember the mounted volume in a file in the home directory. Pointing
    // HOME at the temporary folder carries that state from one command to the next and keeps it
    // apart from the user's own.
    std::string home = "HOME=" + ShellQuote(dir.path().string()) + " ";
    // A failing command is recorded with its output, but the commands after it still run.
    auto run = [&](const std::string& cmd) {
        auto r = RunCommand(home + cmd);
        EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.output;
    };
    run("hformat -l OrvelTest " + ShellQuote(vol.string()));
    // hcopy writes to the volume mounted last, so the mount comes before the copies, and the
    // unmount comes before the file is read back.
    run("hmount " + ShellQuote(vol.string()));
    run("hcopy -r " + ShellQuote((dir / "r.bin").string()) + " :r.bin");
    run("hcopy -r " + ShellQuote((dir / "t.txt").string()) + " :t.txt");
    run("humount");
    return ReadWholeFile(vol);
}

}  // namespace

TEST(UdifFile, HfsVolumeReadsAsDmg2ImgAnd7ZipRead)
{
    TempDir dir;
    const Bytes volume = MakeHfsVolume(dir);
    ASSERT_EQ(volume.size(), 3u * 1024 * 1024);
    // Zero chunks of both zero kinds, raw chunks and zlib chunks.
    DmgLayout layout = PlanDmgChunks(volume, 256, [](size_t i, bool allZero) -> uint32_t {
        // Zero chunks take their kind from whether their index is odd or even, and chunks with
        // data are raw at each third index and zlib otherwise.
        if (allZero)
            return i % 2 ? udif::kIgnored : udif::kZeroFill;
        return i % 3 == 0 ? udif::kRaw : udif::kZlib;
    });
    auto path = WriteDmg(dir, volume, layout);
    // The slots count zero fill, ignored, raw and the rest, which is zlib here. An empty slot
    // would mean that the comparison below leaves a kind untested.
    size_t kinds[4] = {};
    for (const auto& c : layout.chunks)
        ++kinds[c.type == udif::kZeroFill ? 0 : c.type == udif::kIgnored ? 1 : c.type == udif::kRaw ? 2 : 3];
    for (size_t k : kinds)
        ASSERT_GT(k, 0u) << "the volume must give every chunk kind";

    ASSERT_EQ(IsUDIFImage(path.c_str()), 1);
    std::unique_ptr<OrvelFile> opened(CreateImageFile(path.c_str(), 0));
    ASSERT_NE(dynamic_cast<OrvelUDIFFile*>(opened.get()), nullptr) << "the factory gives UDIF .dmg paths to us";
    OrvelFile& file = *opened;
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    EXPECT_EQ(file.Size, volume.size());
    EXPECT_EQ(file.NoSaveInPlace, 1);
    const Bytes ours = ReadAll(file);
    EXPECT_EQ(DescribeDifference(ours, volume), "");

    auto img = dir / "dmg2img.img";
    auto r = RunCommand("dmg2img " + ShellQuote(path.string()) + " " + ShellQuote(img.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(DescribeDifference(ours, ReadWholeFile(img)), "");

    auto out = dir / "7z";
    // The type is forced to dmg so that 7-Zip unpacks the UDIF layer. The one item expected in the
    // output folder is the volume, whatever name it is given.
    r = RunCommand("7zz x -tdmg -y " + ShellQuote(path.string()) + " -o" + ShellQuote(out.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::filesystem::path> items(std::filesystem::directory_iterator(out), {});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(DescribeDifference(ours, ReadWholeFile(items[0])), "");
}

TEST(UdifFile, TrailerProbe)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    const Bytes good = BuildDmg(volume, PlanDmgChunks(volume, 8, [](size_t, bool) { return udif::kRaw; }));
    struct Case {
        // Each case changes one thing in a valid image. The trailer is the last 512 bytes, hence
        // the offsets from b.size() - 512.
        const char* what;
        std::function<void(Bytes&)> damage;
        int expected;
    } cases[] = {
        {"valid", [](Bytes&) {}, 1},
        {"no koly", [](Bytes& b) { b[b.size() - 512] = 'K'; }, 0},
        {"data fork longer than the file",
         [](Bytes& b) { udif::StoreBE64(&b[b.size() - 512 + udif::koly::kDataForkLength], b.size()); }, 0},
        {"resource fork at the trailer",
         [](Bytes& b) { udif::StoreBE64(&b[b.size() - 512 + udif::koly::kRsrcForkOffset], b.size() - 512); }, 0},
        {"only the trailer", [](Bytes& b) { b.erase(b.begin(), b.end() - 512); }, 0},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the damage of one from reaching the next.
        Bytes b = good;
        c.damage(b);
        auto path = dir / "p.dmg";
        WriteWholeFile(path, b.data(), b.size());
        EXPECT_EQ(IsUDIFImage(path.c_str()), c.expected) << c.what;
        OrvelUDIFFile file;
        // Open must come to the same verdict as the probe in each of these cases.
        EXPECT_EQ(file.Open(path.c_str(), "rb"), c.expected == 1) << c.what;
    }
    EXPECT_EQ(IsUDIFImage((dir / "missing.dmg").c_str()), 0);
}

TEST(UdifFile, BlockTableOnlyAsXmlDoesNotOpen)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    DmgLayout layout = PlanDmgChunks(volume, 8, [](size_t, bool) { return udif::kRaw; });
    // Without the resource fork the trailer still satisfies the probe, but Open finds no block
    // table it can use. A positive probe is therefore no promise that Open succeeds.
    layout.resourceFork = false;
    auto path = WriteDmg(dir, volume, layout);
    EXPECT_EQ(IsUDIFImage(path.c_str()), 1);
    OrvelUDIFFile file;
    EXPECT_FALSE(file.Open(path.c_str(), "rb"));
    EXPECT_FALSE(file.IsOpen());
}

// Each kind decided by its exact value: zero kinds give zeros without
// reading the file, raw and zlib their data, anything else fails the read.
TEST(UdifFile, ChunkKinds)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    struct Case {
        uint32_t type;
        bool readable;
        bool zeros;
    } cases[] = {
        {udif::kZeroFill, true, true}, {udif::kIgnored, true, true}, {udif::kRaw, true, false},
        {udif::kZlib, true, false},    {0x80000004, false, false},  // ADC
        {0x80000006, false, false},    {0x80000007, false, false},  // bzip2, LZFSE
        {0x80000008, false, false},    {0x00000003, false, false},  // LZMA, a neighbour of the zero kinds
        {0x80000001, false, false},    {0x00000005, false, false},  // bits of raw and zlib, not their values
    };
    for (const Case& c : cases) {
        // Chunk 1 (sectors 8 to 15) gets the kind under test; the rest raw.
        DmgLayout layout = PlanDmgChunks(volume, 8, [&](size_t i, bool) { return i == 1 ? c.type : udif::kRaw; });
        auto path = WriteDmg(dir, volume, layout);
        OrvelUDIFFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb")) << std::hex << c.type;
        Bytes all(volume.size());
        // One read spans the whole volume, so it has to pass from chunk 0 into the chunk under
        // test and beyond it.
        const size_t got = file.Read(all.data(), all.size());
        if (!c.readable) {
            // A failure inside a read is reported as a short count: the 4096 bytes of chunk 0 are
            // delivered and nothing after them.
            EXPECT_EQ(got, 8u * 512) << std::hex << c.type << ": the read stops at the chunk";
            continue;
        }
        ASSERT_EQ(got, all.size()) << std::hex << c.type;
        Bytes expected = volume;
        // Chunk 1 holds a pattern in the source volume, so zeros can come only from the chunk's
        // kind.
        if (c.zeros)
            std::fill(expected.begin() + 8 * 512, expected.begin() + 16 * 512, 0);
        EXPECT_EQ(DescribeDifference(all, expected), "") << std::hex << c.type;
    }
}

TEST(UdifFile, DamagedChunksStopTheRead)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    struct Case {
        const char* what;
        uint32_t type;
        std::function<Bytes()> data;
    } cases[] = {
        {"zlib data damaged", udif::kZlib,
         [&] {
             // 0x78 0x9c is a valid zlib header, since 0x789c is 30876, a multiple of 31. The
             // damage is thus met in the compressed data and not in the header.
             Bytes z(100, 0x55);
             z[0] = 0x78;
             z[1] = 0x9c;
             return z;
         }},
        {"zlib data inflating to fewer bytes", udif::kZlib,
         [&] {
             // The right sectors less one: a good stream of the wrong length.
             Bytes fewer(volume.begin() + 8 * 512, volume.begin() + 15 * 512);
             // Seven sectors in chunks of seven make a single chunk, so the data fork is one zlib
             // stream. It inflates to 3584 bytes where the table promises 4096.
             Bytes dmg = BuildDmg(fewer, PlanDmgChunks(fewer, 7, [](size_t, bool) { return udif::kZlib; }));
             // The zlib data is the data fork of that image.
             uint64_t length = udif::LoadBE64(&dmg[dmg.size() - 512 + udif::koly::kDataForkLength]);
             return Bytes(dmg.begin(), dmg.begin() + length);
         }},
        {"zlib data inflating to more bytes", udif::kZlib,
         [&] {
             // Nine sectors inflate to 4608 bytes, 512 more than the chunk may hold. The surplus
             // has to fail the read and not be cut off.
             Bytes more(volume.begin(), volume.begin() + 9 * 512);
             Bytes dmg = BuildDmg(more, PlanDmgChunks(more, 9, [](size_t, bool) { return udif::kZlib; }));
             uint64_t length = udif::LoadBE64(&dmg[dmg.size() - 512 + udif::koly::kDataForkLength]);
             return Bytes(dmg.begin(), dmg.begin() + length);
         }},
    };
    for (const Case& c : cases) {
        DmgLayout layout = PlanDmgChunks(volume, 8, [](size_t, bool) { return udif::kRaw; });
        // Type and data are replaced after planning, while the chunk keeps its count of 8 sectors.
        // That is what makes the stream and the table disagree.
        layout.chunks[1].type = c.type;
        layout.chunks[1].data = c.data();
        auto path = WriteDmg(dir, volume, layout);
        OrvelUDIFFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb")) << c.what;
        Bytes all(volume.size());
        EXPECT_EQ(file.Read(all.data(), all.size()), 8u * 512) << c.what;
        // Past the damaged chunk the image reads again.
        file.Seek(16 * 512, 0);
        EXPECT_EQ(file.Read(all.data(), 512), 512u) << c.what;
    }
}

TEST(UdifFile, RawChunkShorterThanItsSectorsEndsInZeros)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    DmgLayout layout = PlanDmgChunks(volume, 8, [](size_t, bool) { return udif::kRaw; });
    // The chunk stores 1000 bytes for 4096 bytes of sectors, so the reader has to supply the other
    // 3096 as zeros.
    layout.chunks[0].data = Bytes(volume.begin(), volume.begin() + 1000);
    auto path = WriteDmg(dir, volume, layout);
    OrvelUDIFFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    Bytes first(8 * 512);
    ASSERT_EQ(file.Read(first.data(), first.size()), first.size());
    Bytes expected(volume.begin(), volume.begin() + 1000);
    expected.resize(8 * 512, 0);
    EXPECT_EQ(DescribeDifference(first, expected), "");
}

// Every offset in the table is bounded by the file: a chunk pointing past
// the end, or with counts that overflow, never reads outside the file.
TEST(UdifFile, ChunkOffsetsOutsideTheFile)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    DmgLayout layout = PlanDmgChunks(volume, 8, [](size_t i, bool) { return i == 2 ? udif::kZlib : udif::kRaw; });
    Bytes dmg = BuildDmg(volume, layout);
    // The block table follows the data fork, resource fork header (256) and
    // the entry's length word; chunk i+1 lies at 204 + 40 * (i + 1).
    uint64_t fork = udif::LoadBE64(&dmg[dmg.size() - 512 + udif::koly::kRsrcForkOffset]);
    uint64_t table = fork + 256 + 4;
    // Returns a pointer into dmg, which must not change its size while these pointers are in use.
    auto chunk = [&](int i) { return &dmg[table + udif::mish::kChunks + udif::chunk::kSize * (i + 1)]; };
    // Adding the chunk's 4096 bytes to this offset wraps round to 4085, so a check of the sum
    // alone would take it for a place inside the file.
    udif::StoreBE64(chunk(1) + udif::chunk::kDataOffset, UINT64_MAX - 10);   // raw, overflowing
    udif::StoreBE64(chunk(2) + udif::chunk::kDataLength, uint64_t(1) << 40);  // zlib, huge
    udif::StoreBE64(chunk(3) + udif::chunk::kDataOffset, dmg.size());         // raw, at the end
    auto path = dir / "o.dmg";
    WriteWholeFile(path, dmg.data(), dmg.size());
    OrvelUDIFFile file;
    // Bad data offsets do not stop the image from opening; they show when the chunk is read.
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    Bytes buf(512);
    for (int c = 1; c <= 3; ++c) {
        file.Seek(c * 8 * 512, 0);
        EXPECT_EQ(file.Read(buf.data(), buf.size()), 0u) << "chunk " << c;
    }
    file.Seek(4 * 8 * 512, 0);
    // Chunk 4 is intact and still reads, so the three failures before it leave no lasting error in
    // the object.
    EXPECT_EQ(file.Read(buf.data(), buf.size()), 512u);

    // Counts whose sum overflows make the table unusable.
    udif::StoreBE64(chunk(4) + udif::chunk::kFirstSector, UINT64_MAX - 3);
    WriteWholeFile(path, dmg.data(), dmg.size());
    // The first sector is now 2^64 - 4, and adding 8 sectors wraps to 4. Unlike a bad data offset
    // this is refused when opening, here on an object that was already open.
    EXPECT_FALSE(file.Open(path.c_str(), "rb"));
}

TEST(UdifFile, InflatedChunksAreCached)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    auto path = WriteDmg(dir, volume, PlanDmgChunks(volume, 8, [](size_t, bool) { return udif::kZlib; }));
    OrvelUDIFFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    Bytes sector(512);
    // The eight sectors lie in chunk 0, so eight separate reads must cost one inflation.
    for (int s = 0; s < 8; ++s) {
        file.Seek(s * 512, 0);
        ASSERT_EQ(file.Read(sector.data(), 512), 512u);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), volume.begin() + s * 512));
    }
    EXPECT_EQ(file.InflateCount(), 1u);
    // Jumping between a few chunks, as a catalog walk does, inflates each once.
    for (int round = 0; round < 5; ++round)
        for (int c : {0, 3, 6}) {
            file.Seek(c * 8 * 512 + round * 512, 0);
            ASSERT_EQ(file.Read(sector.data(), 512), 512u);
        }
    // Chunk 0 is still held from the loop above, so just 3 and 6 are added to the count of 1. The
    // cache must keep at least three chunks for this to hold over five rounds.
    EXPECT_EQ(file.InflateCount(), 3u);
}

TEST(UdifFile, SeekAndReadAtTheEnd)
{
    TempDir dir;
    const Bytes volume = PatternVolume();
    auto path = WriteDmg(dir, volume, PlanDmgChunks(volume, 8, [](size_t, bool) { return udif::kRaw; }));
    OrvelUDIFFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    Bytes buf(512);
    // Seek returns 0 when it moves and 1 when it refuses. The origins are 0 for the start, 1 for
    // the current position and 2 for the end.
    ASSERT_EQ(file.Seek(-100, 2), 0);
    EXPECT_EQ(file.Tell(), volume.size() - 100);
    EXPECT_EQ(file.Read(buf.data(), 512), 100u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, volume.end() - 100));
    EXPECT_EQ(file.Read(buf.data(), 512), 0u);
    // A target behind the end is pulled back to the size of the volume.
    file.Seek(1000, 2);
    EXPECT_EQ(file.Tell(), volume.size());
    file.Seek(700, 0);
    // A target before the start is refused and the position stays at 700, unlike the move past the
    // end above.
    EXPECT_EQ(file.Seek(-5000, 1), 1);
    EXPECT_EQ(file.Tell(), 700u);
    file.Seek(-200, 1);
    EXPECT_EQ(file.Tell(), 500u);
    EXPECT_EQ(file.Seek(0, 3), 1);
    EXPECT_EQ(file.Tell(), 500u);
    // The refused origin left the position at 500, and this read crosses from sector 0 into sector
    // 1.
    ASSERT_EQ(file.Read(buf.data(), 512), 512u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), volume.begin() + 500));
    EXPECT_EQ(file.Close(), 0);
    EXPECT_FALSE(file.IsOpen());
}
