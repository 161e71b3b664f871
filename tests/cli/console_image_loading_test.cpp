// The console program opens multi-track images without asking for a session,
// and an image whose chosen session has no data track does not open at all.
#include <gtest/gtest.h>

#include <string>

#include "core/status_codes.h"
#include "imagefiles/cue_file.h"
#include "tests/support/test_support.h"

using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// Restores the graphical program's default when a test ends.
struct DataTrackRequiredScope {
    explicit DataTrackRequiredScope(bool on) { OrvelCUEFile::DataTrackRequired = on; }
    ~DataTrackRequiredScope() { OrvelCUEFile::DataTrackRequired = false; }
};

void WriteAudioOnlyCue(const TempDir& dir)
{
    WriteWholeFile(dir / "audio.bin", std::string(2352 * 300, '\0'));
    WriteWholeFile(dir / "audio.cue",
                   "FILE \"audio.bin\" BINARY\n"
                   "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
}

}  // namespace

TEST(ConsoleImageLoading, SessionWithoutDataTrackFailsOnlyWhenRequired)
{
    TempDir dir;
    WriteAudioOnlyCue(dir);
    const std::string cue = (dir / "audio.cue").string();
    {
        OrvelCUEFile file;  // the graphical program's way: the sheet opens
        EXPECT_TRUE(file.Open(cue.c_str(), "rb"));
    }
    DataTrackRequiredScope required(true);
    OrvelCUEFile file;
    EXPECT_FALSE(file.Open(cue.c_str(), "rb"));
    EXPECT_EQ(file.OpenStatus, kImageInvalidDiskFormat);
    EXPECT_EQ(file.RawFile, nullptr);  // the track file is closed again
    EXPECT_FALSE(file.IsOpen());
}

TEST(ConsoleImageLoading, VrelRefusesAnAudioOnlyCue)
{
    TempDir dir;
    WriteAudioOnlyCue(dir);
    auto result = orvel::test::RunCommand(orvel::test::ShellQuote(ORVEL_VREL_PATH) + " " +
                                          orvel::test::ShellQuote((dir / "audio.cue").string()) +
                                          " -l X </dev/null");
    // The opening's failure, and the program ends before any command runs.
    EXPECT_NE(result.output.find("\nError: "), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Set Volume Label"), std::string::npos) << result.output;
    EXPECT_EQ(result.exit_code, 0);
}

// A file of zeros under every name a plain or raw track gets: one of 16
// sectors is too small to be an image, one sector more holds no volume.
// Neither is told as a file that cannot be found.
TEST(ConsoleImageLoading, AFileOfZerosIsToldTooSmallOrWithoutAVolume)
{
    TempDir dir;
    struct Case {
        size_t bytes;
        const char* told;
    };
    for (const Case& c : {Case{32768, "The ISO file size must be large 32K"},
                          Case{34816, "Missing primary volumn in the ISO file"}}) {
        for (const char* name : {"zeros.iso", "zeros.img", "zeros.bin"}) {
            SCOPED_TRACE(std::to_string(c.bytes) + " " + name);
            WriteWholeFile(dir / name, std::string(c.bytes, '\0'));
            auto result = orvel::test::RunCommand(orvel::test::ShellQuote(ORVEL_VREL_PATH) + " " +
                                                  orvel::test::ShellQuote((dir / name).string()) +
                                                  " -x " + orvel::test::ShellQuote((dir / "out").string()) +
                                                  " </dev/null");
            EXPECT_NE(result.output.find(std::string("Error: ") + c.told), std::string::npos) << result.output;
            EXPECT_EQ(result.exit_code, 0);
        }
    }
}
