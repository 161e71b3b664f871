// A multi-session CD in the simulated drive: the session and full tables
// of contents the disc reader relies on.
#include <gtest/gtest.h>

#include "drive_commands/mmc_commands.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace {

TEST(MultiSession, TocsListBothSessionsAndTheNextOneIsOpen)
{
    TempDir dir;
    std::string first = MakeIso(dir, "one.iso", 60000);
    std::string second = MakeIso(dir, "two.iso", 90000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(first, kCdR, &error)) << error;
    sim.disc().finalized = false;
    ASSERT_TRUE(sim.disc().AppendIsoSession(second, &error)) << error;
    uint32_t firstBlocks = sim.disc().tracks[0].length;
    int32_t secondStart = static_cast<int32_t>(firstBlocks) + 11400;
    EXPECT_EQ(sim.disc().tracks[1].start, secondStart);

    int8_t from = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc;
    ASSERT_EQ(CDC_ReadToc(sim.get(), &from, &last, toc), 1);
    ASSERT_EQ(toc.GetCount(), 2);
    EXPECT_EQ(toc[1].start, static_cast<uint32_t>(secondStart));

    _bufferPtr<char> session = CDC_ReadSessionInfo(sim.get(), 0);
    ASSERT_EQ(session.GetSize(), 32);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(session.GetData());
    EXPECT_EQ(s[3], 2);  // last complete session
    EXPECT_EQ(s[6], 2);  // its first track
    EXPECT_EQ(CdcGet32(s + 8), static_cast<uint32_t>(secondStart));

    _bufferPtr<char> full = CDC_ReadFullToc(sim.get(), 1);
    ASSERT_GT(full.GetSize(), 4);
    const uint8_t* f = reinterpret_cast<const uint8_t*>(full.GetData());
    uint32_t entries = (CdcGet16(f) - 2) / 11;
    ASSERT_EQ(entries, 10u);  // A0, A1, A2, one track and B0 per session
    EXPECT_EQ(f[3], 2);
    EXPECT_EQ(f[4 + 11 * 5 + 0], 2);     // the sixth entry belongs to session 2
    EXPECT_EQ(f[4 + 11 * 5 + 3], 0xA0);
    // Each B0 names the next program area: session 2's pre-gap, then the
    // pre-gap of the session still to come.
    const uint8_t* b1 = f + 4 + 11 * 4;
    const uint8_t* b2 = f + 4 + 11 * 9;
    ASSERT_EQ(b1[3], 0xB0);
    ASSERT_EQ(b2[3], 0xB0);
    EXPECT_EQ(b1[1] >> 4, 5);
    EXPECT_EQ(MsfToLba(b1[4], b1[5], b1[6]), secondStart - 150);
    EXPECT_EQ(MsfToLba(b2[4], b2[5], b2[6]), sim.disc().NextWritable() - 150);

    _CDC_DISC_INFO info{};
    ASSERT_EQ(CDC_ReadDiscInformation(sim.get(), &info), 1);
    EXPECT_EQ(info.discStatus, 1);
    EXPECT_EQ(info.sessions, 3);
    EXPECT_EQ(info.lastSessionState, 0);
}

}  // namespace
