// A record the open leaves alone never makes a read write: with such a
// record beside the image (another file's, one the image no longer fits,
// a file that is no record) or a mark whose record is gone, every pure read
// opens the image read-only, so file watchers see no write, and the user is
// told what was found at each open.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/file_watch.h"
#include "tests/support/apple_volume.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::FileWatch;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadWholeFile;
using orvel::test::RunVrelStopped;
using orvel::test::SaveRecordOf;
using orvel::test::ShellQuote;
using orvel::test::StopAtTheSeal;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Each case plants one situation beside the same image path, then has the built vrel extract it
// twice while an inotify watch stands on the image. The two runs prove that the first leaves the
// situation as it found it, so the second has to say the same words again.
TEST(SaveRecordLeftAlone, AReadBesideARecordLeftAloneOpensTheImageReadOnly)
{
    TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "dir0");
    for (int i = 0; i < 4; ++i)
        WriteWholeFile(tree / "dir0" / ("file_" + std::to_string(i) + ".txt"), PatternBytes(3000, i));
    const fs::path source = dir / "source.iso";
    MustRunCommand("genisoimage -quiet -R -J -o " + Q(source) + " " + Q(tree));
    WriteWholeFile(dir / "added.bin", PatternBytes(200 * 1024, 7));
    const fs::path other = dir / "other.iso";
    ASSERT_TRUE(StopAtTheSeal(source, other, "-a added.bin"));
    // Held as bytes, so the record can be planted beside an image it was not made for.
    const std::vector<uint8_t> otherRecord = ReadWholeFile(SaveRecordOf(other));
    const fs::path image = dir / "img.iso";
    struct Case {
        const char* what;
        // Returns void because ASSERT_TRUE inside it needs that; a failed one leaves only the
        // lambda, not the test.
        std::function<void()> make;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"another file's record",
         [&] {
             fs::copy_file(source, image);
             WriteWholeFile(SaveRecordOf(image), otherRecord.data(), otherRecord.size());
         },
         "made for another file"},
        {"a record the image no longer fits",
         [&] {
             ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
             MustRunCommand("cp " + Q(source) + " " + Q(image));  // keeps the inode
         },
         "does not fit the image any more"},
        {"a file that is no record",
         [&] {
             fs::copy_file(source, image);
             WriteWholeFile(SaveRecordOf(image), "notes");
         },
         "is not a save record"},
        {"a mark whose record is gone",
         [&] {
             ASSERT_TRUE(StopAtTheSeal(source, image, "-a added.bin"));
             // Only the record goes: the mark is an extended attribute of the image and stays with
             // it.
             fs::remove(SaveRecordOf(image));
         },
         "is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // copy_file throws when its target exists, so the last case's image must go first; remove
        // just returns false when there is nothing there, as in the first round.
        fs::remove(image);
        fs::remove(SaveRecordOf(image));
        c.make();
        // Read after the case is made and before the watch starts, so neither the setup's writes
        // nor this read's own close counts as vrel's.
        const std::vector<uint8_t> was = ReadWholeFile(image);
        FileWatch watch(image);
        for (int read = 0; read < 2; ++read) {
            const CommandResult opened = RunVrelStopped(image, "-x " + Q(dir / "out"), 0);
            EXPECT_EQ(1, opened.exit_code) << opened.output;
            EXPECT_TRUE(Has(opened.output, c.told)) << opened.output;
            EXPECT_TRUE(fs::exists(dir / "out" / "dir0" / "file_3.txt")) << opened.output;
            const uint32_t seen = watch.Seen();
            // Without this check a watch that saw nothing at all would pass the next one.
            EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the watch saw no close of the reads";
            // IN_CLOSE_WRITE comes from closing any writable descriptor, so an open for writing is
            // caught even if no byte was written.
            EXPECT_EQ(0u, seen & (IN_CLOSE_WRITE | IN_MODIFY)) << "a read opened the image for writing";
            // Otherwise the first run's file_3.txt would satisfy the second run's check.
            fs::remove_all(dir / "out");
        }
        // Catches what inotify does not report, such as a write through a memory mapping.
        EXPECT_TRUE(ReadWholeFile(image) == was);
    }
}
