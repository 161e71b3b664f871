#include "imagefiles/edc_ecc.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Sector = std::array<uint8_t, 2352>;

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Reference arithmetic written straight from ECMA-130, bit by bit, sharing
// nothing with the table-driven routines under test.
uint32_t BitwiseEdc(const uint8_t* data, size_t length)
{
    uint32_t edc = 0;
    for (size_t i = 0; i < length; ++i) {
        edc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
    }
    return edc;
}

uint8_t GfMultiply(uint8_t a, uint8_t b)
{
    unsigned product = 0;
    unsigned x = a;
    for (; b; b >>= 1) {
        if (b & 1)
            product ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    return static_cast<uint8_t>(product);
}

uint8_t GfAlphaPower(unsigned n)
{
    uint8_t value = 1;
    while (n--)
        value = GfMultiply(value, 2);
    return value;
}

// Both check equations of ECMA-130 (the all-ones row and the row of powers
// of alpha) over one Reed-Solomon vector whose last two bytes are parity.
bool VectorChecks(const std::vector<uint8_t>& vector)
{
    uint8_t s0 = 0;
    uint8_t s1 = 0;
    const size_t n = vector.size();
    for (size_t i = 0; i < n; ++i) {
        s0 ^= vector[i];
        s1 ^= GfMultiply(vector[i], GfAlphaPower(static_cast<unsigned>(n - 1 - i)));
    }
    return s0 == 0 && s1 == 0;
}

// True when every P column and every Q diagonal of the sector (as seen with
// the header bytes it holds) satisfies its check equations.
bool ParityChecks(const Sector& sector)
{
    const uint8_t* h = sector.data() + 12;
    for (size_t column = 0; column < 86; ++column) {
        std::vector<uint8_t> v;
        for (size_t row = 0; row < 26; ++row)
            v.push_back(h[column + 86 * row]);
        if (!VectorChecks(v))
            return false;
    }
    for (size_t diagonal = 0; diagonal < 52; ++diagonal) {
        std::vector<uint8_t> v;
        for (size_t row = 0; row < 43; ++row)
            v.push_back(h[((diagonal / 2) * 86 + (diagonal % 2) + 88 * row) % 2236]);
        v.push_back(h[2236 + diagonal]);
        v.push_back(h[2236 + 52 + diagonal]);
        if (!VectorChecks(v))
            return false;
    }
    return true;
}

uint32_t StoredEdc(const Sector& sector, size_t offset)
{
    return uint32_t(sector[offset]) | uint32_t(sector[offset + 1]) << 8 | uint32_t(sector[offset + 2]) << 16 |
           uint32_t(sector[offset + 3]) << 24;
}

void StoreEdc(Sector& sector, size_t offset, uint32_t edc)
{
    for (int i = 0; i < 4; ++i)
        sector[offset + i] = uint8_t(edc >> (8 * i));
}

// The callers' share of the work, as the BIN writer and the converters do it.
void CompleteMode1(Sector& sector)
{
    StoreEdc(sector, kMode1EdcOffset, ComputeEdc(sector.data(), kMode1EdcOffset));
    std::memset(sector.data() + 2068, 0, 8);
    ComputeEccP(sector.data() + 12);
    ComputeEccQ(sector.data() + 12);
}

void CompleteMode2Form1(Sector& sector)
{
    StoreEdc(sector, kMode2Form1EdcOffset, ComputeEdc(sector.data() + 16, kMode2Form1EdcOffset - 16));
    uint8_t header[4];
    std::memcpy(header, sector.data() + 12, 4);
    std::memset(sector.data() + 12, 0, 4);
    ComputeEccP(sector.data() + 12);
    ComputeEccQ(sector.data() + 12);
    std::memcpy(sector.data() + 12, header, 4);
}

void CompleteMode2Form2(Sector& sector)
{
    StoreEdc(sector, kMode2Form2EdcOffset, ComputeEdc(sector.data() + 16, kMode2Form2EdcOffset - 16));
}

enum class Fill { Zeros, Ones, Random };

Sector MakeSector(uint8_t minute, uint8_t second, uint8_t frame, uint8_t mode, Fill fill, unsigned seed)
{
    Sector sector{};
    std::memcpy(sector.data(), kSync, 12);
    sector[12] = minute;
    sector[13] = second;
    sector[14] = frame;
    sector[15] = mode;
    std::mt19937 random(seed);
    for (size_t i = 16; i < 16 + 2336; ++i)
        sector[i] = fill == Fill::Zeros ? 0 : fill == Fill::Ones ? 0xFF : uint8_t(random());
    return sector;
}

TEST(EdcEcc, EdcHasTheCatalogueCheckValue)
{
    // The check value of this CRC (reflected 0x8001801B, initial 0, no final
    // XOR) over the nine ASCII digits, as CRC catalogues list it.
    const char* digits = "123456789";
    EXPECT_EQ(ComputeEdc(reinterpret_cast<const uint8_t*>(digits), 9), 0x6EC2EDC4u);
    EXPECT_EQ(ComputeEdc(nullptr, 0), 0u);
}

TEST(EdcEcc, EveryPathGivesTheBitwiseEdcAtEveryLengthAndAlignment)
{
    // The folding path takes 64-byte steps, then 16-byte ones, then a tail:
    // every length up to a few steps past the sector ranges crosses each of
    // those seams, and odd starts check the unaligned loads.
    std::mt19937 random(23);
    std::vector<uint8_t> buffer(2400 + 16);
    for (auto& b : buffer)
        b = uint8_t(random());
    for (size_t length = 0; length <= 2400; length += length < 300 ? 1 : 37) {
        for (size_t start : {0, 1, 7}) {
            const uint8_t* data = buffer.data() + start;
            const uint32_t expected = BitwiseEdc(data, length);
            ASSERT_EQ(ComputeEdc(data, length), expected) << "length " << length << " start " << start;
            ASSERT_EQ(ComputeEdcByTables(data, length), expected) << "length " << length << " start " << start;
        }
    }
    for (size_t length : {2056, 2064, 2332}) {
        std::vector<uint8_t> ones(length, 0xFF);
        EXPECT_EQ(ComputeEdc(ones.data(), length), BitwiseEdc(ones.data(), length)) << length;
    }
}

TEST(EdcEcc, TheCarrylessPathIsTakenWhereTheProcessorHasIt)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(EdcFoldsWithCarrylessMultiply(), bool(__builtin_cpu_supports("pclmul")));
#else
    EXPECT_FALSE(EdcFoldsWithCarrylessMultiply());
#endif
}

// The two parity bytes of one vector, solved byte by byte from the two
// check equations: what a plain per-vector encoder writes.
void ReferenceParity(const std::vector<uint8_t>& data, uint8_t* first, uint8_t* second)
{
    // With n = data + 2: sum d_i + p + q = 0 and sum d_i a^(n-1-i) + p a + q = 0,
    // so p (1 + a) = S + A where S and A are the two data sums.
    const size_t n = data.size() + 2;
    uint8_t s = 0;
    uint8_t a = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        s ^= data[i];
        a ^= GfMultiply(data[i], GfAlphaPower(static_cast<unsigned>(n - 1 - i)));
    }
    uint8_t p = 0;
    while (GfMultiply(p, 3) != uint8_t(s ^ a))
        ++p;
    *first = p;
    *second = uint8_t(p ^ s);
}

// P and Q parity of the sector laid by the reference encoder.
Sector ReferenceEcc(Sector sector)
{
    uint8_t* h = sector.data() + 12;
    for (size_t column = 0; column < 86; ++column) {
        std::vector<uint8_t> v;
        for (size_t row = 0; row < 24; ++row)
            v.push_back(h[column + 86 * row]);
        ReferenceParity(v, h + 2064 + column, h + 2064 + 86 + column);
    }
    for (size_t diagonal = 0; diagonal < 52; ++diagonal) {
        std::vector<uint8_t> v;
        for (size_t step = 0; step < 43; ++step)
            v.push_back(h[((diagonal / 2) * 86 + (diagonal % 2) + 88 * step) % 2236]);
        ReferenceParity(v, h + 2236 + diagonal, h + 2236 + 52 + diagonal);
    }
    return sector;
}

TEST(EdcEcc, RandomSectorsOfEveryFormMatchThePlainEncoderByteForByte)
{
    std::mt19937 random(29);
    for (int round = 0; round < 40; ++round) {
        Sector sector = MakeSector(uint8_t(random() % 0x75), uint8_t(random() % 0x60), uint8_t(random() % 0x75),
                                   uint8_t(1 + round % 2), Fill::Random, unsigned(random()));
        const int form = round % 2 == 0 ? 0 : (round % 4 == 1 ? 1 : 2);
        Sector expected = sector;
        if (form == 0) {
            StoreEdc(expected, kMode1EdcOffset, BitwiseEdc(expected.data(), 2064));
            std::memset(expected.data() + 2068, 0, 8);
            expected = ReferenceEcc(expected);
            CompleteMode1(sector);
        } else if (form == 1) {
            sector[18] = sector[22] = expected[18] = expected[22] = 0x08;
            StoreEdc(expected, kMode2Form1EdcOffset, BitwiseEdc(expected.data() + 16, 2056));
            std::memset(expected.data() + 12, 0, 4);
            expected = ReferenceEcc(expected);
            std::memcpy(expected.data() + 12, sector.data() + 12, 4);
            CompleteMode2Form1(sector);
        } else {
            sector[18] = sector[22] = expected[18] = expected[22] = 0x20;
            StoreEdc(expected, kMode2Form2EdcOffset, BitwiseEdc(expected.data() + 16, 2332));
            CompleteMode2Form2(sector);
        }
        ASSERT_EQ(orvel::test::DescribeDifference(expected.data(), expected.size(), sector.data(), sector.size()), "")
            << "round " << round << " form " << form;
    }
}

TEST(EdcEcc, BothParityPathsMatchThePlainEncoder)
{
    // The parity by shifts runs wherever the processor lacks the affine
    // instruction; both must give what the plain encoder gives, also for
    // sectors of all ones, where every reduction is taken.
    std::mt19937 random(31);
    for (int round = 0; round < 24; ++round) {
        const Fill fill = round == 0 ? Fill::Zeros : round == 1 ? Fill::Ones : Fill::Random;
        Sector sector = MakeSector(uint8_t(random() % 0x75), uint8_t(random() % 0x60), uint8_t(random() % 0x75), 1,
                                   fill, unsigned(random()));
        StoreEdc(sector, kMode1EdcOffset, BitwiseEdc(sector.data(), 2064));
        std::memset(sector.data() + 2068, 0, 8);
        const Sector expected = ReferenceEcc(sector);
        Sector shifts = sector;
        ComputeEccPByShifts(shifts.data() + 12);
        ComputeEccQByShifts(shifts.data() + 12);
        Sector fast = sector;
        ComputeEccP(fast.data() + 12);
        ComputeEccQ(fast.data() + 12);
        ASSERT_EQ(orvel::test::DescribeDifference(expected.data(), expected.size(), shifts.data(), shifts.size()), "")
            << "round " << round;
        ASSERT_EQ(orvel::test::DescribeDifference(expected.data(), expected.size(), fast.data(), fast.size()), "")
            << "round " << round;
    }
}

TEST(EdcEcc, TheAffinePathIsTakenWhereTheProcessorHasIt)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(EccMultipliesWithAffineInstruction(), bool(__builtin_cpu_supports("gfni")));
#else
    EXPECT_FALSE(EccMultipliesWithAffineInstruction());
#endif
}

struct Mode1Case {
    const char* name;
    uint8_t minute, second, frame;
    Fill fill;
};

class Mode1Sectors : public ::testing::TestWithParam<Mode1Case> {};

TEST_P(Mode1Sectors, CompleteSectorPassesEveryCheck)
{
    const Mode1Case& c = GetParam();
    Sector sector = MakeSector(c.minute, c.second, c.frame, 1, c.fill, 7);
    std::memset(sector.data() + 2064, 0xAA, 288);  // stale EDC/ECC must not matter
    CompleteMode1(sector);
    EXPECT_EQ(StoredEdc(sector, kMode1EdcOffset), BitwiseEdc(sector.data(), 2064));
    for (size_t i = 2068; i < 2076; ++i)
        EXPECT_EQ(sector[i], 0) << i;
    EXPECT_TRUE(ParityChecks(sector));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mode1Sectors,
    ::testing::Values(Mode1Case{"ZerosAt000200", 0x00, 0x02, 0x00, Fill::Zeros},
                      Mode1Case{"OnesAt000201", 0x00, 0x02, 0x01, Fill::Ones},
                      Mode1Case{"RandomAt595974", 0x59, 0x59, 0x74, Fill::Random},
                      Mode1Case{"RandomAt742312", 0x74, 0x23, 0x12, Fill::Random}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EdcEcc, ZeroMode1SectorParityIsNotTrivial)
{
    // 2048 zero bytes at 00:02:00: only the sync and header are non-zero, so
    // the parity must still pick them up.
    Sector sector = MakeSector(0x00, 0x02, 0x00, 1, Fill::Zeros, 0);
    CompleteMode1(sector);
    EXPECT_NE(StoredEdc(sector, kMode1EdcOffset), 0u);
    bool any_parity = false;
    for (size_t i = kEccPOffset; i < 2352; ++i)
        any_parity |= sector[i] != 0;
    EXPECT_TRUE(any_parity);
    EXPECT_TRUE(ParityChecks(sector));
}

TEST(EdcEcc, Mode2Form1ParityIsTakenWithTheHeaderZeroed)
{
    Sector sector = MakeSector(0x00, 0x02, 0x10, 2, Fill::Random, 11);
    sector[18] = sector[22] = 0x08;  // sub-header: data, Form 1
    CompleteMode2Form1(sector);
    EXPECT_EQ(StoredEdc(sector, kMode2Form1EdcOffset), BitwiseEdc(sector.data() + 16, 2056));

    EXPECT_FALSE(ParityChecks(sector)) << "the header must not be covered";
    Sector zeroed = sector;
    std::memset(zeroed.data() + 12, 0, 4);
    EXPECT_TRUE(ParityChecks(zeroed));

    // Computing with the address in place gives other (wrong) parity bytes.
    Sector with_header = sector;
    ComputeEccP(with_header.data() + 12);
    ComputeEccQ(with_header.data() + 12);
    EXPECT_NE(0, std::memcmp(with_header.data() + kEccPOffset, sector.data() + kEccPOffset, 276));
}

TEST(EdcEcc, Mode2Form2HasOnlyAnEdc)
{
    Sector sector = MakeSector(0x01, 0x00, 0x00, 2, Fill::Random, 13);
    sector[18] = sector[22] = 0x20;  // Form 2
    const Sector before = sector;
    CompleteMode2Form2(sector);
    EXPECT_EQ(StoredEdc(sector, kMode2Form2EdcOffset), BitwiseEdc(sector.data() + 16, 2332));
    EXPECT_EQ(0, std::memcmp(sector.data(), before.data(), kMode2Form2EdcOffset));
}

TEST(EdcEcc, ParityRoutinesStayInsideTheSector)
{
    // A sector at the very end of an allocation: the sanitizers catch any
    // access past byte 2351, and nothing before byte 2076 may change.
    std::vector<uint8_t> buffer(2352);
    Sector source = MakeSector(0x00, 0x02, 0x00, 1, Fill::Random, 17);
    std::memcpy(buffer.data(), source.data(), 2352);
    ComputeEccP(buffer.data() + 12);
    ComputeEccQ(buffer.data() + 12);
    EXPECT_EQ(0, std::memcmp(buffer.data(), source.data(), kEccPOffset));
}

// Sectors of a Video CD made by an independent mastering tool: stripping the
// EDC and parity and completing them again with ours gives its bytes back.
TEST(EdcEcc, RecomputesTheSectorsOfAVideoCdImage)
{
    orvel::test::TempDir dir;
    const auto mpeg = dir / "clip.mpg";
    const auto bin = dir / "videocd.bin";
    const auto cue = dir / "videocd.cue";
    auto made = orvel::test::RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc=size=352x240:rate=30000/1001 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -target ntsc-vcd -y " +
        orvel::test::ShellQuote(mpeg.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    made = orvel::test::RunCommand("vcdimager -t vcd2 --cue-file=" + orvel::test::ShellQuote(cue.string()) +
                                   " --bin-file=" + orvel::test::ShellQuote(bin.string()) + " " +
                                   orvel::test::ShellQuote(mpeg.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;

    const std::vector<uint8_t> original = orvel::test::ReadWholeFile(bin);
    ASSERT_EQ(original.size() % 2352, 0u);
    ASSERT_GT(original.size(), 0u);
    std::vector<uint8_t> rebuilt = original;
    size_t form1 = 0;
    size_t form2 = 0;
    for (size_t offset = 0; offset < rebuilt.size(); offset += 2352) {
        Sector sector;
        std::memcpy(sector.data(), rebuilt.data() + offset, 2352);
        ASSERT_EQ(0, std::memcmp(sector.data(), kSync, 12)) << "sector " << offset / 2352;
        ASSERT_EQ(sector[15], 2) << "sector " << offset / 2352;
        if (sector[18] & 0x20) {
            // The Form 2 EDC is optional; a mastering tool may leave it zero.
            if (StoredEdc(sector, kMode2Form2EdcOffset) != 0) {
                std::memset(sector.data() + kMode2Form2EdcOffset, 0, 4);
                CompleteMode2Form2(sector);
                ++form2;
            }
        } else {
            std::memset(sector.data() + kMode2Form1EdcOffset, 0, 2352 - kMode2Form1EdcOffset);
            CompleteMode2Form1(sector);
            ++form1;
        }
        std::memcpy(rebuilt.data() + offset, sector.data(), 2352);
    }
    EXPECT_GT(form1, 100u);
    EXPECT_GT(form2, 100u);
    EXPECT_EQ(orvel::test::DescribeDifference(original, rebuilt), "");
}

}  // namespace
