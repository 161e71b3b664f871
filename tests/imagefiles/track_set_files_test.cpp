// Which data files are one part of a set described from beside them: the
// files whose in-place save would break the set (a grown data track over the
// audio a cue sheet lays behind it, a length a CCD or MDS set records).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imagefiles/track_set_files.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

TEST(TrackSetFiles, ASheetBesideGivingTheFileMoreThanOneTrackMakesItPartOfASet)
{
    const std::string two = "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:41\n";
    struct Case {
        const char* what;
        const char* besideName;  // the file beside disc.bin
        std::string text;
        bool partOfASet;
    } cases[] = {
        {"nothing beside", nullptr, "", false},
        {"a CCD set", "disc.ccd", "[CloneCD]\n", true},
        {"an MDS set", "DISC.MDS", "MEDIA DESCRIPTOR", true},
        {"one track", "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", false},
        {"data and audio", "disc.cue", "FILE \"disc.bin\" BINARY\n" + two, true},
        {"named in other case, CR LF", "Disc.CUE",
         "file 'DISC.BIN' binary\r\n  track 01 mode1/2352\r\n  index 01 00:00:00\r\n  track 02 audio\r\n", true},
        {"a sheet this system does not open", "disc.cue",
         "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n", true},
        {"each track in a file of its own", "disc.cue",
         "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "FILE \"disc.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n",
         false},
        {"the tracks lie in another file", "disc.cue", "FILE \"audio.bin\" BINARY\n" + two, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteWholeFile(dir / "disc.bin", std::string(4096, '\0'));
        WriteWholeFile(dir / "audio.bin", std::string(4096, '\0'));
        if (c.besideName)
            WriteWholeFile(dir / c.besideName, c.text);
        EXPECT_EQ(IsDataFileOfATrackSet((dir / "disc.bin").string()), c.partOfASet);
    }
}
