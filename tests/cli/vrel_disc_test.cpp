// vrel's disc commands against simulated drives named by ORVEL_SIM_DRIVES:
// listing the drives, choosing one, waiting for a disc, and -i.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/drive_choice.h"
#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "tests/drives/sim_fixture.h"

using namespace orvel::sim;
using namespace orvel::test;

namespace fs = std::filesystem;

namespace {

// The size check comes first because the subtraction below it would wrap for a text shorter than
// the ending, and compare throws when its start lies past the end of the text.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Drops the first four lines, so "a\nb\nc\nd\nrest" gives "rest" and a test can match the very
// start of what a command prints.
std::string AfterBanner(const std::string& output)
{
    size_t at = 0;
    for (int line = 0; line < 4 && at != std::string::npos; ++line)
        at = output.find('\n', at) + 1;
    return at == std::string::npos ? output : output.substr(at);
}

// Saves the disc as a simulated drive's state file and returns its path.
std::string MakeDrive(const TempDir& dir, const std::string& name, const SimDisc& disc,
                      const SimFaults* faults = nullptr)
{
    std::string state = (dir.path() / name).string();
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. A
    // failure is recorded and the path is still returned.
    EXPECT_TRUE(CreateSimulatedDrive(state, disc, &error)) << error;
    if (faults) {
        // The faults file sits beside the state file, under the same name with ".faults" added.
        EXPECT_TRUE(faults->Save(state + ".faults"));
    }
    return state;
}

// Runs the built vrel with the given drives, a colon-separated list of state files. The arguments
// go to the shell as they are, so callers quote each path themselves.
CommandResult Vrel(const std::string& drives, const std::string& arguments, const std::string& input = "")
{
    // The variable is set as a prefix of the vrel command, so in the piped form below it reaches
    // vrel and not printf.
    const std::string run = "ORVEL_SIM_DRIVES=" + ShellQuote(drives) + " " + ShellQuote(ORVEL_VREL_PATH) + " " +
                            arguments;
    // With no input given, vrel reads from /dev/null and meets end of input at its first read
    // instead of waiting on the terminal of the test run.
    if (input.empty())
        return RunCommand(run + " </dev/null");
    // The input is printf's format string, so a percent sign or a backslash in it would be
    // interpreted and not passed on. The exit code of the pipe is that of vrel, its last command.
    return RunCommand("printf " + ShellQuote(input) + " | " + run);
}

// Loads the image as a disc of the given profile, so one ISO can stand in for a CD-ROM, a DVD-ROM
// or a rewritable disc. A failed load is recorded as a test failure, but the disc is returned all
// the same.
SimDisc IsoDisc(const std::string& iso, uint16_t profile = kCdRom)
{
    SimDisc disc;
    std::string error;
    EXPECT_TRUE(disc.LoadIso(iso, profile, &error)) << error;
    return disc;
}

// The names in parentheses come from the state files: first.state is listed as "(first)". Matching
// the text between two entries as well as the names fixes their order and the line breaks.
TEST(VrelDisc, ListsEveryDrive)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 50000);
    std::string one = MakeDrive(dir, "first.state", IsoDisc(iso));
    std::string two = MakeDrive(dir, "second.state", IsoDisc(iso, kDvdRom));
    CommandResult r = Vrel(one + ":" + two, ShellQuote((dir.path() / "x.iso").string()) + " -cd");
    // Throughout these tests vrel ends with 1 when its commands went through and with 0 when it
    // gave up, was aborted or met an error, the reverse of the usual shell convention.
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const std::string out = AfterBanner(r.output);
    // Calling rfind with position 0 can match at the start only, so this checks that the list
    // opens the output after the banner.
    EXPECT_EQ(out.rfind("The following is all of the present CD/DVD drivers.\n\n[1] ", 0), 0u) << out;
    EXPECT_NE(out.find("(first)\n[2] "), std::string::npos) << out;
    EXPECT_NE(out.find("(second)\n\n* Red is CD/DVD recordable driver.\n\n"), std::string::npos) << out;

    // A drive that cannot be opened gets no entry and no number: the heading and the closing note
    // are printed with nothing between them.
    r = Vrel("/nonexistent/none.state", ShellQuote((dir.path() / "x.iso").string()) + " -cd");
    EXPECT_TRUE(EndsWith(r.output,
                         "\nThe following is all of the present CD/DVD drivers.\n\n\n* Red is CD/DVD recordable driver.\n\n"))
        << r.output;
}

// Only a disc command or a drive path looks at the drives: a command on an
// image file sends the drives nothing (the simulated drive logs every
// command it gets) and reports nothing about a drive that cannot be opened.
TEST(VrelDisc, CommandsOnAnImageFileLeaveTheDrivesAlone)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 50000);
    std::string state = MakeDrive(dir, "drive.state", IsoDisc(iso));
    const std::string extracted = (dir.path() / "extracted").string();
    fs::create_directory(extracted);
    // Standard error is merged in, so a complaint about a drive would be seen whichever stream it
    // went to.
    CommandResult r = Vrel(state, ShellQuote(iso) + " -x " + ShellQuote(extracted) + " 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_FALSE(fs::exists(state + ".log")) << r.output;
    EXPECT_FALSE(fs::is_empty(extracted));

    r = Vrel("/nonexistent/none.state", ShellQuote(iso) + " -x " + ShellQuote(extracted) + " 2>&1");
    EXPECT_EQ(r.output.find("simulated drive"), std::string::npos) << r.output;

    // The drive is still there for a disc command.
    r = Vrel(state, ShellQuote((dir.path() / "x.iso").string()) + " -cd");
    EXPECT_NE(r.output.find("(drive)\n"), std::string::npos) << r.output;
    // The log now exists, which shows that its absence after the extraction meant an untouched
    // drive and not a drive that keeps no log.
    EXPECT_TRUE(fs::exists(state + ".log"));
}

// The commands run in order on one image: -i 1 fills out.iso from the first drive, then -x unpacks
// that new file. The extraction can succeed only if the finished image was opened in between.
TEST(VrelDisc, ImageFromTheDiscByNumberIsTheDiscAndOpensForTheNextCommands)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 400000);
    std::string state = MakeDrive(dir, "drive.state", IsoDisc(iso));
    const std::string out = (dir.path() / "out.iso").string();
    fs::create_directory(dir.path() / "extracted");
    CommandResult r = Vrel(state, ShellQuote(out) + " -i 1 -x " + ShellQuote((dir.path() / "extracted").string()));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The disc was loaded with the CD-ROM profile, yet the message expected for it is the one for
    // CD-R.
    EXPECT_NE(r.output.find("Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc - Detected CD-R disc.\n"), std::string::npos)
        << r.output;
    // The backspaces make the progress text redraw itself in place, and the blanks after OK paint
    // over what is left of the longer text.
    EXPECT_NE(r.output.find("\b\b\b\b100%\b\b\b\b\b\b\b\b\b\b\b\b\b\b\bOK               \n"), std::string::npos)
        << r.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out), ReadWholeFile(iso)), "");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "extracted" / "data.bin"),
                                 ReadWholeFile(dir.path() / "tree" / "data.bin")),
              "");
}

TEST(VrelDisc, TheDriveChoiceReadsKeysAndTakesEndOfInputAsAbort)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 50000);
    std::string one = MakeDrive(dir, "first.state", IsoDisc(iso));
    std::string two = MakeDrive(dir, "second.state", IsoDisc(iso));
    const std::string out = (dir.path() / "out.iso").string();

    // -i 3 names no drive: the list, then keys; 'x' and '7' are ignored.
    CommandResult r = Vrel(one + ":" + two, ShellQuote(out) + " -i 3", "x7\n2");
    // The keys arrive as x, 7, newline and 2. With two drives just 1 and 2 are valid, so the first
    // key that counts is the last one.
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("Press 1 - 2 to select. or press 'a' to abort\n"), std::string::npos) << r.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out), ReadWholeFile(iso)), "");
    // Both drives hold the same image, so the bytes of out.iso cannot tell which one was read. The
    // log of the second drive can.
    EXPECT_NE(ReadWholeFile(two + ".log").size(), 0u) << "the second drive was read";

    // The image from the first run has to go, or the check below that an abort writes nothing
    // would find the old file.
    fs::remove(out);
    // No input is passed, so the prompt meets end of input at once. That counts as an abort, and
    // the -l after it has no image to work on.
    r = Vrel(one + ":" + two, ShellQuote(out) + " -i 0 -l LABEL");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(EndsWith(r.output, "\nPress 1 - 2 to select. or press 'a' to abort\n\n")) << r.output;
    EXPECT_FALSE(fs::exists(out)) << "an abort ends the program before anything is written";

    r = Vrel("/nonexistent/none.state", ShellQuote(out) + " -i 1");
    EXPECT_TRUE(EndsWith(r.output, "\nFailed to open device!")) << r.output;
    EXPECT_EQ(r.exit_code, 0);
}

TEST(VrelDisc, FailuresOfTheDiscReadAreReported)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 400000);
    const std::string out = (dir.path() / "out.iso").string();

    SimFaults faults;
    // Each entry is a first sector and a count: sectors 30 and 31 fail, which gives the 2 in the
    // message. The image is about 196 sectors long, so both lie inside it.
    faults.mediumErrors = {{30, 2}};
    std::string bad = MakeDrive(dir, "bad.state", IsoDisc(iso), &faults);
    CommandResult r = Vrel(bad, ShellQuote(out) + " -i 1");
    // The copy is carried through with zeros in place of the bad sectors, yet the run still ends
    // with 0, so a script can tell it from a clean copy.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("\nError: 2 unreadable sectors were written as zeros\n"), std::string::npos) << r.output;

    // An audio disc has no ISO to load, so it is put together by hand: one track over all 1000
    // sectors, with a control value of 0, which lacks the bit that marks a CD track as data.
    SimDisc audio;
    audio.MakeBlank(kCdRom, 1000);
    SimTrack track;
    track.length = 1000;
    track.control = 0;
    track.mode = 0;
    audio.tracks = {track};
    audio.finalized = true;
    std::string audioDrive = MakeDrive(dir, "audio.state", audio);
    const std::string none = (dir.path() / "none.iso").string();
    r = Vrel(audioDrive, ShellQuote(none) + " -i 1");
    EXPECT_NE(r.output.find("It's Audio CD!"), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(none));
}

// The second argument picks the prompt: false asks for any recordable disc, true for a rewritable
// one. The last one is true for a caller that just reads, and that is what lets a drive without a
// writer pass.
TEST(WaitForDisc, ADriveThatCannotWriteIsAcceptedOnlyForReading)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 50000);
    SimHandle sim;
    std::string error;
    ASSERT_TRUE(sim.disc().LoadIso(iso, kCdRom, &error)) << error;
    sim.drive().recordable = false;
    // Starts at a value that is no media code, so the check for kMediaNone below proves that
    // WaitForDisc stored a result.
    int media = -1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(WaitForDisc(sim.get(), false, &media, true));
    EXPECT_FALSE(WaitForDisc(sim.get(), true, &media, false)) << "writing can never happen: no endless wait";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(media, kMediaNone);
    EXPECT_EQ(out, "Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc - Detected Non-recordable driver.\n"
                   "Waiting for CD-RW,DVD-RW or DVD+RW disc - Detected Non-recordable driver.\n");
}

// Each case gets a fresh simulated drive with a blank disc, so nothing carries over from the case
// before. The code and the printed name are checked together: kDvdR has to give kMediaDvdMinusR
// and "DVD-R".
TEST(WaitForDisc, ClassifiesTheMedium)
{
    struct Case {
        uint16_t profile;
        int code;
        const char* message;
    } cases[] = {
        {kCdR, kMediaCdR, "- Detected CD-R disc.\n"},
        {kCdRw, kMediaCdRw, "- Detected CD-RW disc.\n"},
        {kDvdPlusRw, kMediaDvdPlusRw, "- Detected DVD+RW disc.\n"},
        {kDvdR, kMediaDvdMinusR, "- Detected DVD-R disc.\n"},
    };
    for (const Case& c : cases) {
        SimHandle sim;
        sim.disc().MakeBlank(c.profile, 100000);
        int media = -1;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(WaitForDisc(sim.get(), false, &media, false));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(media, c.code) << c.message;
        EXPECT_EQ(out, std::string("Waiting for CD-R/RW,DVD-R/RW,DVD+R/RW disc ") + c.message);
    }
}

}  // namespace

namespace {

TEST(VrelDisc, TheDiscOpensAsAnImageThroughItsDrivePath)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 200000);
    std::string state = MakeDrive(dir, "drive.state", IsoDisc(iso, kDvdRom));
    fs::create_directory(dir.path() / "extracted");
    CommandResult r = Vrel(state, ShellQuote("?*\\" + state) + " -x " + ShellQuote((dir.path() / "extracted").string()));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "extracted" / "data.bin"),
                                 ReadWholeFile(dir.path() / "tree" / "data.bin")),
              "");
}

// The disc as an independent reader sees it: the simulated drive's disc
// exported as an ISO and extracted by osirrox.
fs::path ExtractDisc(const TempDir& dir, const std::string& state, const std::string& name)
{
    SimDisc disc;
    std::string error;
    // Reads the state file as the last vrel run left it, so this has to be called after that run
    // has ended.
    EXPECT_TRUE(disc.Load(state, &error)) << error;
    const std::string exported = (dir.path() / (name + ".iso")).string();
    EXPECT_TRUE(disc.ExportIso(exported, &error)) << error;
    const fs::path out = dir.path() / name;
    CommandResult r = RunCommand("osirrox -indev " + ShellQuote(exported) + " -extract / " + ShellQuote(out.string()) +
                                 " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return out;
}

// Looks for the SCSI command WRITE(10), opcode 2A, at the start of a log line. The first line has
// no newline before it and needs its own test. A bare search for 2A would also hit that byte
// further along in other commands.
bool LogHasWrites(const std::string& state)
{
    const std::vector<uint8_t> log = ReadWholeFile(state + ".log");
    const std::string text(log.begin(), log.end());
    return text.rfind("2A ", 0) == 0 || text.find("\n2A ") != std::string::npos;
}

// A DVD+RW in a drive that writes at random is saved in place through its
// drive path (longer than any fixed record), twice, and keeps every file.
TEST(VrelDisc, ADvdPlusRwIsEditedInPlaceAndKeepsItsOtherFiles)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 200000);
    std::string state = MakeDrive(dir, "rewritable-disc-in-a-drive.state", IsoDisc(iso, kDvdPlusRw));
    ASSERT_GT(state.size() + 3, 24u);
    const fs::path added = dir.path() / "b.txt";
    WriteWholeFile(added, std::string("added on the disc\n"));
    std::vector<uint8_t> big(300000);
    // i * 31 alone repeats every 256 bytes. Adding i / 4096 raises each 4096-byte piece by one
    // over the piece before it: byte 0 is 0 and byte 4096 is 1. The 74 pieces all differ, so one
    // written to the wrong place shows up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + i / 4096);
    const fs::path grown = dir.path() / "big.bin";
    WriteWholeFile(grown, big.data(), big.size());

    CommandResult r = Vrel(state, ShellQuote("?*\\" + state) + " -a " + ShellQuote(added.string()));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("ok"), std::string::npos) << r.output;
    EXPECT_TRUE(LogHasWrites(state));
    // More than the image had room for: the disc takes it past the old end.
    r = Vrel(state, ShellQuote("?*\\" + state) + " -a " + ShellQuote(grown.string()));
    EXPECT_EQ(r.exit_code, 1) << r.output;

    // The files are compared after both saves, so the second one must have kept b.txt from the
    // first as well as the original data.bin.
    const fs::path out = ExtractDisc(dir, state, "after");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out / "data.bin"), ReadWholeFile(dir.path() / "tree" / "data.bin")), "");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out / "b.txt"), ReadWholeFile(added)), "");
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out / "big.bin"), big), "");
}

// A disc that cannot take writes where they are aimed is refused with the
// in-place message before anything is sent to be written.
TEST(VrelDisc, DiscsThatCannotBeWrittenInPlaceRefuseTheSaveBeforeWriting)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 100000);
    const fs::path added = dir.path() / "b.txt";
    WriteWholeFile(added, std::string("never written\n"));
    for (uint16_t profile : {kCdRw, kDvdRom, kCdR}) {
        // The profile number in the name gives each disc a state file and log of its own, so
        // writes to one cannot be mistaken for writes to another.
        std::string state = MakeDrive(dir, "drive" + std::to_string(profile) + ".state", IsoDisc(iso, profile));
        CommandResult r = Vrel(state, ShellQuote("?*\\" + state) + " -a " + ShellQuote(added.string()));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("This kind of image file can't be saved in place, please save it as a new file!"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(LogHasWrites(state)) << profile;
        SimDisc disc;
        std::string error;
        // Fatal, because an empty written list means nothing if the state file did not load.
        ASSERT_TRUE(disc.Load(state, &error)) << error;
        // Checks the disc itself as well as the log, which is searched for one write opcode.
        EXPECT_TRUE(disc.written.empty()) << profile;
    }
}

// A drive path shorter than the old fixed record is kept as it is (it was
// read past its end).
TEST(VrelDisc, AShortDrivePathOpensAndExtracts)
{
    // A writable array, because mkdtemp replaces the X characters in place. The path comes to 12
    // characters, and 14 with the "/c" added below.
    char pattern[] = "/tmp/oXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string shortDir = pattern;
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 50000);
    const std::string state = shortDir + "/c";
    std::string error;
    // Called directly because MakeDrive would put the state file in the TempDir, whose longer path
    // would defeat the test.
    ASSERT_TRUE(CreateSimulatedDrive(state, IsoDisc(iso, kDvdRom), &error)) << error;
    fs::create_directory(dir.path() / "extracted");
    CommandResult r = Vrel(state, ShellQuote("?*\\" + state) + " -x " + ShellQuote((dir.path() / "extracted").string()));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir.path() / "extracted" / "data.bin"),
                                 ReadWholeFile(dir.path() / "tree" / "data.bin")),
              "");
    // This directory is not a TempDir, so the test removes it itself.
    fs::remove_all(shortDir);
}

}  // namespace

namespace {

// The sector of the disc where data.bin of MakeIso begins.
int32_t DataSector(const std::string& iso)
{
    // Finds the file by its content: the first 2048 bytes are built again from the formula for
    // data.bin and looked for in the image. The formula has to stay in step with the one that
    // fills the file.
    const std::vector<uint8_t> image = ReadWholeFile(iso);
    std::vector<uint8_t> head(2048);
    for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    // Files in an ISO image begin on a sector boundary, so stepping by 2048 is enough. A match at
    // byte 40960 gives sector 20. The bound keeps the comparison inside the image.
    for (size_t at = 0; at + head.size() <= image.size(); at += 2048)
        if (std::equal(head.begin(), head.end(), image.begin() + static_cast<long>(at)))
            return static_cast<int32_t>(at / 2048);
    // Marks the test as failed but lets it run on, with sector 0 as the answer.
    ADD_FAILURE() << "data.bin is not in " << iso;
    return 0;
}

// A file of the disc that cannot be read to its end never stays under its
// own name: what came before the bad sector is kept as name.incomplete, and
// a file of which nothing came goes.
TEST(VrelDisc, AFileCutShortByAnUnreadableSectorIsNotLeftAsAWholeOne)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "src.iso", 400000);  // 196 sectors
    const int32_t data = DataSector(iso);
    const std::vector<uint8_t> source = ReadWholeFile(dir.path() / "tree" / "data.bin");
    struct Case {
        const char* name;
        int32_t badFrom;  // sectors into the file
        bool keepsPart;
    };
    // With the bad sector at 0 nothing can be read before it, so no partial file is expected. At
    // 150, up to 150 * 2048 = 307200 bytes come first.
    for (const Case& c : {Case{"at_the_start", 0, false}, Case{"past_the_first_piece", 150, true}}) {
        SCOPED_TRACE(c.name);
        SimFaults faults;
        // Faults are given in sectors of the disc, so the offset within the file is added to where
        // the file begins: for a file at sector 20, offset 150 is disc sector 170.
        faults.mediumErrors = {{data + c.badFrom, 1}};
        const std::string state = MakeDrive(dir, std::string(c.name) + ".state", IsoDisc(iso, kDvdRom), &faults);
        const fs::path out = dir.path() / c.name;
        fs::create_directory(out);
        CommandResult r = Vrel(state, ShellQuote("?*\\" + state) + " -x " + ShellQuote(out.string()));
        EXPECT_NE(r.output.find("Fail to read the ISO file"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out / "data.bin"));
        EXPECT_EQ(fs::exists(out / "data.bin.incomplete"), c.keepsPart);
        if (c.keepsPart) {
            const std::vector<uint8_t> part = ReadWholeFile(out / "data.bin.incomplete");
            EXPECT_GT(part.size(), 0u);
            // An upper bound and not an exact size: the part may end before the bad sector, but it
            // must never reach into it.
            EXPECT_LE(part.size(), size_t(c.badFrom) * 2048);
            // What was kept has to be a true beginning of the source file, with no filler for the
            // data that was lost.
            EXPECT_EQ(DescribeDifference(part, std::vector<uint8_t>(source.begin(), source.begin() +
                                                                               static_cast<long>(part.size()))),
                      "");
        }
    }
}

}  // namespace
