// vrel's -b, -be and -e end to end: the program as built, against simulated
// drives kept in state files, whose discs are read back afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "drives/sim/sim_device.h"
#include "tests/drives/sim_fixture.h"
#include "tests/support/test_support.h"

using namespace orvel::sim;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;

namespace {

// Checks burning and erasing by running the built program against a simulated drive whose state
// lives in a file, then loading that file back to see what reached the disc. A test inserts a
// disc, which writes the state file, runs the program as a child process with that file as its
// drive, and compares the output, exit code, disc contents and command log. The state path ties
// these together: the log and the injected faults sit beside it under added suffixes. In these
// tests exit code 1 means success and 0 means failure.
class VrelBurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        iso_ = orvel::test::MakeIso(dir_, "image.iso", 150000);
        image_ = orvel::test::ReadWholeFile(iso_);
        state_ = (dir_.path() / "drive.state").string();
    }
    // An ASSERT that fails here returns from this helper only, so the calling test carries on with
    // the failure recorded.
    void Insert(const SimDisc& disc)
    {
        std::string error;
        ASSERT_TRUE(CreateSimulatedDrive(state_, disc, &error)) << error;
    }
    void InsertBlank(uint16_t profile, uint32_t capacity)
    {
        SimDisc disc;
        disc.MakeBlank(profile, capacity);
        Insert(disc);
    }
    void InsertWritten(uint16_t profile)
    {
        SimDisc disc;
        std::string error;
        ASSERT_TRUE(disc.LoadIso(iso_, profile, &error)) << error;
        Insert(disc);
    }
    orvel::test::CommandResult Vrel(const std::string& image, const std::string& commands,
                                    const std::string& input = "")
    {
        // Without input the program reads end of file at once instead of waiting on a terminal.
        // The here-string adds a newline after the key and is a bash feature, hence the explicit
        // bash.
        std::string feed = input.empty() ? " </dev/null" : " <<< " + ShellQuote(input);
        // Two layers of quoting: the inner one for bash, the outer one to carry the whole script
        // through the shell that starts bash. The variable is set for this one command only.
        return RunCommand("bash -c " + ShellQuote("ORVEL_SIM_DRIVES=" + ShellQuote(state_) + " " +
                                                  ShellQuote(ORVEL_VREL_PATH) + " " + ShellQuote(image) + " " +
                                                  commands + feed));
    }
    SimDisc Disc()
    {
        SimDisc disc;
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(disc.Load(state_, &error)) << error;
        return disc;
    }
    std::vector<uint8_t> DiscData(const SimDisc& disc, size_t blocks)
    {
        std::vector<uint8_t> out(blocks * 2048);
        // A block that can't be read records a failure and stays zero in the result, so the
        // remaining blocks are still read.
        for (size_t i = 0; i < blocks; ++i)
            if (!disc.ReadUser(int32_t(i), out.data() + i * 2048)) ADD_FAILURE() << "block " << i;
        return out;
    }
    std::vector<std::string> LogLines()
    {
        std::vector<std::string> lines;
        // A log that doesn't open gives no lines, so a later count of its commands is 0.
        std::ifstream in(state_ + ".log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    TempDir dir_;
    std::string iso_, state_;
    std::vector<uint8_t> image_;
};

size_t Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so bytes later
    // in a logged command are not counted.
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace

TEST_F(VrelBurn, BurnsAnIsoOntoABlankCdR)
{
    InsertBlank(kCdR, 359849);
    auto r = Vrel(iso_, "-b 1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc - Detected CD-R disc.\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Burning " + iso_ + " :   0%"), std::string::npos) << r.output;
    // The backspaces step back over "closing session" so that OK and its trailing spaces overwrite
    // it on screen.
    EXPECT_NE(r.output.find("closing session\b\b\b\b\b\b\b\b\b\b\b\b\b\b\bOK               \n"), std::string::npos)
        << r.output;
    SimDisc disc = Disc();
    EXPECT_TRUE(DiscData(disc, image_.size() / 2048) == image_);
    // The console's page: track at once, Mode 2 Form 1 with its sub-header;
    // written at 704 kB/s; the session closed; the tray opened.
    std::vector<std::string> log = LogLines();
    // 3C is the parameter length, 60 bytes: an 8-byte header, the 2 bytes 05 32 that open the
    // page, and the 0x32 = 50 bytes that follow them.
    EXPECT_EQ(Count(log, "55 10 00 00 00 00 00 00 3C 00 | out 60 | GOOD | 00 00 00 00 00 00 00 00 05 32 01 C4 0A"), 2u);
    // The write speed is the last two bytes, 0x02C0 = 704; FF FF before it is the read speed.
    EXPECT_EQ(Count(log, "BB 00 FF FF 02 C0"), 1u);
    EXPECT_EQ(Count(log, "5B 00 02 00 00 00"), 1u);
    EXPECT_EQ(Count(log, "1B 00 00 00 02"), 1u);
}

TEST_F(VrelBurn, DvdMinusRGetsTheConsolePadding)
{
    InsertBlank(kDvdR, 50000);
    auto r = Vrel(iso_, "-b 1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    SimDisc disc = Disc();
    size_t blocks = image_.size() / 2048;
    // Adds 4096 blocks, then rounds down to a multiple of 16, the blocks in one DVD
    // error-correction unit. For 100 blocks: 4196 / 16 = 262, and 262 * 16 = 4192.
    size_t padded = (blocks + 4096) / 16 * 16;
    ASSERT_EQ(disc.tracks.size(), 1u);
    EXPECT_EQ(disc.tracks[0].length, padded);
    std::vector<uint8_t> expected = image_;
    // The padding must read back as zeros, so the expected data is extended with them.
    expected.resize(padded * 2048, 0);
    EXPECT_TRUE(DiscData(disc, padded) == expected);
}

TEST_F(VrelBurn, RewritableDiscWithDataIsErasedFirstOnlyWithBe)
{
    InsertWritten(kCdRw);
    auto plain = Vrel(iso_, "-b 1");
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_NE(plain.output.find("The disc is not blank!\n"), std::string::npos) << plain.output;

    // Relies on the refused burn having left the disc written; on a blank disc there would be
    // nothing to force.
    auto forced = Vrel(iso_, "-be 1");
    EXPECT_EQ(forced.exit_code, 1) << forced.output;
    EXPECT_NE(forced.output.find("The disc is not blank, Force to erase.\nWaiting for CD-RW,DVD-RW or DVD+RW disc "
                                 "- Detected CD-RW disc.\nErasing now : OK\n"),
              std::string::npos)
        << forced.output;
    SimDisc disc = Disc();
    // The disc started out with this same ISO, so the erase is shown by the output above; a single
    // track shows that nothing was appended to the old one.
    ASSERT_EQ(disc.tracks.size(), 1u);
    EXPECT_TRUE(DiscData(disc, image_.size() / 2048) == image_);
}

TEST_F(VrelBurn, EraseBlanksACdRwAndReportsARefusal)
{
    InsertWritten(kCdRw);
    auto r = Vrel(iso_, "-e 1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("Erasing now : OK\n"), std::string::npos) << r.output;
    EXPECT_TRUE(Disc().tracks.empty());

    // Erasing succeeds on the CD-RW above, but the same command on a DVD+RW has to end in an error
    // and the failure code.
    InsertWritten(kDvdPlusRw);
    auto refused = Vrel(iso_, "-e 1");
    EXPECT_EQ(refused.exit_code, 0) << refused.output;
    EXPECT_NE(refused.output.find("Erasing now : error - 'ISO action is Failed'"), std::string::npos)
        << refused.output;
}

TEST_F(VrelBurn, FailuresAreReportedNeverOk)
{
    // A write error part-way: the red line instead of OK, the tray open.
    InsertBlank(kCdR, 359849);
    SimFaults faults;
    faults.mediumErrors.push_back({40, 2});
    // The faults must be on disk before the run, since the drive is simulated inside the child
    // process.
    ASSERT_TRUE(faults.Save(state_ + ".faults"));
    auto r = Vrel(iso_, "-b 1");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("\b\b\b\berror - 'ISO action is Failed'\r\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("OK"), std::string::npos);
    // No close command may follow the failed write.
    EXPECT_EQ(Count(LogLines(), "5B"), 0u);

    // A drive busy with a long write for a few commands is waited for.
    InsertBlank(kCdR, 359849);
    // Starts from empty faults so that the medium error above doesn't carry over into this burn.
    faults = SimFaults{};
    faults.longWrite = 4;
    ASSERT_TRUE(faults.Save(state_ + ".faults"));
    auto busy = Vrel(iso_, "-b 1");
    EXPECT_EQ(busy.exit_code, 1) << busy.output;

    // A disc too small for the image.
    InsertBlank(kCdR, uint32_t(image_.size() / 2048));
    auto small = Vrel(iso_, "-b 1");
    EXPECT_EQ(small.exit_code, 0);
    EXPECT_NE(small.output.find("Burning " + iso_ + " : error - 'No enough disk space!'"), std::string::npos)
        << small.output;

    // A written CD-R.
    InsertWritten(kCdR);
    auto used = Vrel(iso_, "-b 1");
    EXPECT_EQ(used.exit_code, 0);
    EXPECT_NE(used.output.find("The disc is not bland!\n"), std::string::npos) << used.output;
}

TEST_F(VrelBurn, CueImagesBurnOnCdAndAreRefusedOnDvd)
{
    std::vector<uint8_t> raw(75 * 2352);
    // Multiplying by 13 makes neighbouring sectors differ: sector 0 starts with 0, sector 1 with
    // 2352 * 13 mod 256 = 112. A read that is off by one sector would not match.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 13);
    orvel::test::WriteWholeFile(dir_.path() / "audio.bin", raw.data(), raw.size());
    std::string cue = (dir_.path() / "audio.cue").string();
    orvel::test::WriteWholeFile(cue, "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");

    InsertBlank(kCdR, 359849);
    auto r = Vrel(cue, "-b 1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    SimDisc disc = Disc();
    ASSERT_EQ(disc.tracks.size(), 1u);
    std::vector<uint8_t> stored;
    // Block 74 is the last of the 75 sectors, so it is compared with the final 2352 bytes of the
    // source.
    ASSERT_TRUE(disc.ReadStored(74, &stored));
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), raw.end() - 2352));

    InsertBlank(kDvdR, 50000);
    auto dvd = Vrel(cue, "-b 1");
    EXPECT_EQ(dvd.exit_code, 0);
    EXPECT_NE(dvd.output.find("Can't burn CUE image file!\n"), std::string::npos) << dvd.output;
}

TEST_F(VrelBurn, DriveChosenByKeyOrAborted)
{
    InsertBlank(kCdR, 359849);
    auto chosen = Vrel(iso_, "-b", "1");
    EXPECT_EQ(chosen.exit_code, 1) << chosen.output;
    EXPECT_NE(chosen.output.find("Please choose CD/DVD drivers.\n\n[1] "), std::string::npos) << chosen.output;
    // The range is "1 - 1" because the list holds one drive; the 1 on the next line is the key
    // echoed back.
    EXPECT_NE(chosen.output.find("Press 1 - 1 to select. or press 'a' to abort\n1\n"), std::string::npos);

    // A fresh disc is needed because the burn above wrote to the last one, and the check below
    // expects no tracks.
    InsertBlank(kCdR, 359849);
    auto aborted = Vrel(iso_, "-b", "a");
    EXPECT_EQ(aborted.exit_code, 0);
    EXPECT_TRUE(Disc().tracks.empty());
}

TEST_F(VrelBurn, BurningFollowsACommandErrorThatEndedTheLoop)
{
    // The unknown command ends the loop with its error; the burn still runs
    // on the image file as it stands.
    InsertBlank(kCdR, 359849);
    auto r = Vrel(iso_, "-b 1 -nosuch");
    // The code reports the command error even though the burn itself completed, as the disc
    // contents show.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("Error: Unknown command -nosuch\n"), std::string::npos) << r.output;
    EXPECT_TRUE(DiscData(Disc(), image_.size() / 2048) == image_);
}
