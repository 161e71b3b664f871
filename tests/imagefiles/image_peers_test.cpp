// Our image streams against independent tools: an ISO made by xorriso is read
// back whatever is put in front of it or cut from it, and BIN tracks written
// by us are read by bchunk, iat and cd-read.
#include "imagefiles/bin_file.h"
#include "imagefiles/cif_file.h"
#include "imagefiles/iso_file.h"
#include "tests/imagefiles/image_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace orvel::test;

namespace {

// The xorriso image is built once for the suite and shared through static pointers, so the tests
// alter copies of it and give their files distinct names in the common directory.
class ImagePeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        std::filesystem::create_directories(*dir_ / "src/docs");
        WriteWholeFile(*dir_ / "src/readme.txt", std::string("peer image\n"));
        std::string big(300000, '\0');
        // The i >> 9 term shifts the pattern every 512 bytes, which keeps neighbouring sectors of
        // the file different.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char(i * 131 + (i >> 9));
        WriteWholeFile(*dir_ / "src/docs/data.bin", big);
        std::string command = "xorriso -as mkisofs -J -R -V PEERS -o " + ShellQuote((*dir_ / "peer.iso").string()) +
                              " " + ShellQuote((*dir_ / "src").string()) + " 2>&1";
        CommandResult made = RunCommand(command);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        iso_ = new std::vector<uint8_t>(ReadWholeFile(*dir_ / "peer.iso"));
        // WriteBin's callers and the raw size check count in whole 2048-byte sectors, so a partial
        // last sector would upset them.
        ASSERT_EQ(iso_->size() % 2048, 0u);
    }
    static void TearDownTestSuite()
    {
        delete iso_;
        delete dir_;
        iso_ = nullptr;
        dir_ = nullptr;
    }

    static std::vector<uint8_t> ReadStream(OrvelFile& file)
    {
        // Seeking to the end and asking Tell gives the length of the stream, which can differ from
        // the file on disk: cut.iso is 32768 bytes shorter than what is read from it.
        EXPECT_EQ(file.Seek(0, 2), 0);
        std::vector<uint8_t> out(file.Tell());
        EXPECT_EQ(file.Seek(0, 0), 0);
        // In pieces that do not line up with sectors.
        size_t at = 0;
        while (at < out.size()) {
            // 70001 bytes are 34 sectors and 369 bytes, so the second piece starts 369 bytes into
            // a sector and the third 738.
            size_t n = std::min<size_t>(70001, out.size() - at);
            size_t got = file.Read(out.data() + at, n);
            EXPECT_EQ(got, n);
            // The failure is already recorded; going on would only compare data read from the
            // wrong place.
            if (got < n)
                break;
            at += n;
        }
        return out;
    }

    // Writes the ISO through a new OrvelBINFile of the given mode.
    static void WriteBin(const std::filesystem::path& path, int mode)
    {
        OrvelBINFile bin;
        ASSERT_TRUE(bin.Create(path.c_str()));
        // The choice of layout has to be made before the first Write. Without it the new file is
        // written as mode 2.
        if (mode == 1)
            bin.DescriptorOffset = OrvelBINFile::kMode1DescriptorOffset;
        ASSERT_EQ(bin.Write(iso_->data(), iso_->size()), iso_->size());
        // The file must be closed before other programs and readers open it by name.
        ASSERT_EQ(bin.Close(), 0);
    }

    static TempDir* dir_;
    static std::vector<uint8_t>* iso_;
};

TempDir* ImagePeers::dir_ = nullptr;
std::vector<uint8_t>* ImagePeers::iso_ = nullptr;

}  // namespace

TEST_F(ImagePeers, IsoWithAHeaderOrWithoutItsSystemAreaReadsAsTheOriginal)
{
    std::vector<uint8_t> header(512, 0x3C);
    // A prefix of 512 bytes is no whole sector, so sector 16 moves from byte 32768 to 33280 and
    // the reader has to find the descriptor there.
    std::vector<uint8_t> prefixed = header;
    prefixed.insert(prefixed.end(), iso_->begin(), iso_->end());
    // This file begins with the descriptors: its byte 0 is byte 32768 of the stream, and the
    // reader must supply zeros for everything before.
    std::vector<uint8_t> cut(iso_->begin() + 32768, iso_->end());
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"plain.iso", iso_, *iso_},
        {"prefixed.iso", &prefixed, WithoutSystemArea(*iso_)},
        {"cut.iso", &cut, WithoutSystemArea(*iso_)},
    };
    for (const Case& c : cases) {
        WriteWholeFile(*dir_ / c.name, c.bytes->data(), c.bytes->size());
        OrvelISOFile iso;
        ASSERT_TRUE(iso.Open((*dir_ / c.name).c_str(), "rb")) << c.name;
        EXPECT_EQ("", DescribeDifference(ReadStream(iso), c.expected)) << c.name;
        // The generic reader sees the same stream, system area kept out.
        OrvelCIFFile cif;
        ASSERT_TRUE(cif.Open((*dir_ / c.name).c_str(), "rb")) << c.name;
        EXPECT_EQ(cif.Stride, 2048u);
        EXPECT_EQ("", DescribeDifference(ReadStream(cif), WithoutSystemArea(*iso_))) << c.name;
    }
}

// The system area is free for any use (a boot program, another file
// system): bytes there that spell a UDF recognition descriptor, at no
// sector boundary, once shifted a whole image so that its descriptors were
// no longer found.  Where the layout puts sector 16, a descriptor there wins.
TEST_F(ImagePeers, BytesInTheSystemAreaThatSpellADescriptorShiftNothing)
{
    // These bytes have the same form that PutDescriptor writes: a type, five identifier letters
    // and a version.
    const uint8_t stray[] = {0, 'B', 'E', 'A', '0', '1', 1};
    std::vector<uint8_t> iso = *iso_;
    // Byte 17441 is 1057 bytes into sector 8, well before sector 16 at byte 32768.
    std::memcpy(iso.data() + 17441, stray, sizeof stray);
    WriteWholeFile(*dir_ / "stray.iso", iso.data(), iso.size());
    OrvelISOFile plain;
    ASSERT_TRUE(plain.Open((*dir_ / "stray.iso").c_str(), "rb"));
    EXPECT_EQ(plain.HeaderOffset, 32768);
    // The ISO reader returns the system area with the stray bytes still in it, while the generic
    // reader below shows zeros there.
    EXPECT_EQ("", DescribeDifference(ReadStream(plain), iso));
    OrvelCIFFile cif;
    ASSERT_TRUE(cif.Open((*dir_ / "stray.iso").c_str(), "rb"));
    EXPECT_EQ(cif.Stride, 2048u);
    EXPECT_EQ("", DescribeDifference(ReadStream(cif), WithoutSystemArea(*iso_)));
    for (int mode : {1, 2}) {
        const auto path = *dir_ / ("stray" + std::to_string(mode) + ".bin");
        WriteBin(path, mode);
        std::vector<uint8_t> raw = ReadWholeFile(path);
        // In a raw track the same offset falls 977 bytes into sector 7, which starts at 7 * 2352 =
        // 16464; sector 16 starts at 37632.
        std::memcpy(raw.data() + 17441, stray, sizeof stray);
        WriteWholeFile(path, raw.data(), raw.size());
        OrvelBINFile bin;
        ASSERT_TRUE(bin.Open(path.c_str(), "rb")) << mode;
        EXPECT_EQ(bin.DescriptorOffset,
                  mode == 1 ? OrvelBINFile::kMode1DescriptorOffset : OrvelBINFile::kMode2DescriptorOffset);
    }
}

TEST_F(ImagePeers, BinTracksWeWriteAreReadByBchunkIatAndCdRead)
{
    struct Case {
        int mode;
        const char* cueMode;
        const char* cdReadMode;
    } cases[] = {{1, "MODE1/2352", "m1f1"}, {2, "MODE2/2352", "m2f1"}};
    for (const Case& c : cases) {
        std::string base = "track" + std::to_string(c.mode);
        auto bin = *dir_ / (base + ".bin");
        auto cue = *dir_ / (base + ".cue");
        WriteBin(bin, c.mode);
        // The sheet names the BIN without a directory, so both must lie side by side; bchunk and
        // iat are run from that directory.
        WriteWholeFile(cue, "FILE \"" + base + ".bin\" BINARY\n  TRACK 01 " + c.cueMode + "\n    INDEX 01 00:00:00\n");
        auto raw = ReadWholeFile(bin);
        ASSERT_EQ(raw.size(), iso_->size() / 2048 * kRaw);
        // Checking the EDC and parity here first separates a badly written sector from a
        // disagreement with one of the tools below.
        for (size_t s = 0; s < raw.size() / kRaw; ++s)
            ASSERT_TRUE(RawSectorVerifies(raw.data() + s * kRaw)) << "mode " << c.mode << " sector " << s;

        auto expected = WithoutSystemArea(*iso_);
        std::string dir = ShellQuote(dir_->path().string());
        ASSERT_TRUE(RunOk("cd " + dir + " && bchunk " + base + ".bin " + base + ".cue " + base + "-bchunk >/dev/null"));
        EXPECT_EQ("", DescribeDifference(ReadWholeFile(*dir_ / (base + "-bchunk01.iso")), expected))
            << "bchunk, mode " << c.mode;
        // Unlike bchunk, iat is given no cue sheet and has to work out the sector layout from the
        // BIN itself.
        ASSERT_TRUE(RunOk("cd " + dir + " && iat " + base + ".bin " + base + "-iat.iso >/dev/null 2>&1"));
        EXPECT_EQ("", DescribeDifference(ReadWholeFile(*dir_ / (base + "-iat.iso")), expected)) << "iat, mode " << c.mode;

        auto sector16 = *dir_ / (base + "-16");
        // Extracts one sector, number 16, which holds the primary volume descriptor, in the mode
        // named by the table; its 2048 user bytes are then compared with the ISO.
        ASSERT_TRUE(RunOk("cd-read --no-header --no-hexdump -c " + ShellQuote(cue.string()) + " -m " + c.cdReadMode +
                        " -s 16 -n 1 -o " + ShellQuote(sector16.string()) + " >/dev/null 2>&1"));
        auto got = ReadWholeFile(sector16);
        ASSERT_GE(got.size(), 2048u);
        EXPECT_EQ(0, std::memcmp(got.data(), iso_->data() + 16 * 2048, 2048)) << "cd-read, mode " << c.mode;

        // And our own reader gives the stream back.
        OrvelBINFile reader;
        ASSERT_TRUE(reader.Open(bin.c_str(), "rb"));
        // Raw sector 16 starts at 16 * 2352 = 37632. The user data begins 16 bytes later in mode 1
        // and 24 in mode 2, giving 37648 and 37656.
        EXPECT_EQ(reader.DescriptorOffset, c.mode == 1 ? 37648 : 37656);
        EXPECT_EQ("", DescribeDifference(ReadStream(reader), expected));
    }
}
