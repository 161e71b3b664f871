// A save record the disk fails to read (EIO, injected by strace: the tests
// run as root, so no file mode can make a read fail) tells nothing of the
// save it stands for: the image beside it is refused as holding a save that
// cannot be finished, and neither the image nor the record is touched.  Once
// the record reads again, the same open finishes the save.  The built vrel
// opens the image as a user does; xorriso and isoinfo judge it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/apple_volume.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::DescribeDifference;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::RunVrelStopped;
using orvel::test::SaveRecordOf;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kCannotBeFinished[] = "holds a save that was stopped and can't be finished";
const std::string kSave = "-a added.bin";

// A Rock Ridge and Joliet image of a few folders made by genisoimage, and
// the file the save adds.
fs::path MakeSource(const TempDir& dir)
{
    const fs::path tree = dir / "tree";
    for (int f = 0; f < 3; ++f) {
        fs::create_directories(tree / ("dir" + std::to_string(f)));
        for (int i = 0; i < 6; ++i)
            WriteWholeFile(tree / ("dir" + std::to_string(f)) / ("file_" + std::to_string(i) + ".txt"),
                           PatternBytes(2500 + static_cast<size_t>(i) * 97, static_cast<unsigned>(f * 10 + i)));
    }
    const fs::path source = dir / "source.iso";
    MustRunCommand("genisoimage -quiet -R -J -V UNREAD -o " + Q(source) + " " + Q(tree));
    WriteWholeFile(dir / "added.bin", PatternBytes(300 * 1024, 77));
    return source;
}

// vrel under strace, which fails the reads of the record from the when-th
// on.  The leak checker does not run under a tracer.
CommandResult OpenWithFailingRecordReads(const fs::path& image, const fs::path& out, const std::string& when)
{
    const std::string tracer = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 strace -f -qq -o /dev/null -P " +
                               Q(SaveRecordOf(image)) + " -e inject=pread64,read:error=EIO:when=" + when + " ";
    return RunVrelStopped(image, "-x " + Q(out), 0, tracer);
}

}  // namespace

// Sealed records whose reads fail from the first one on (nothing of it is
// read) and from the second on (its header read, its seal and pieces not):
// either way the open fails, nothing is extracted, and image and record stay
// byte for byte.
TEST(SaveRecordUnreadable, AnImageBesideARecordThatCannotBeReadNeverOpens)
{
    TempDir dir;
    const fs::path source = MakeSource(dir);
    const fs::path probe = dir / "probe.iso";
    fs::copy_file(source, probe);
    ASSERT_EQ(1, RunVrelStopped(probe, kSave, 0).exit_code);
    const std::string after = ReadersSee(probe, dir.path());

    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(orvel::test::StopAtTheSeal(source, image, kSave));
    const std::vector<uint8_t> torn = ReadWholeFile(image);
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));

    for (const char* when : {"1+", "2+"}) {
        SCOPED_TRACE(std::string("reads failing from the ") + when);
        const fs::path out = dir / "out";
        fs::remove_all(out);
        const CommandResult opened = OpenWithFailingRecordReads(image, out, when);
        EXPECT_EQ(0, opened.exit_code) << opened.output;
        EXPECT_TRUE(Has(opened.output, kCannotBeFinished)) << opened.output;
        EXPECT_TRUE(Has(opened.output, "cannot be read: Input/output error")) << opened.output;
        EXPECT_FALSE(fs::exists(out / "added.bin")) << opened.output;
        EXPECT_EQ("", DescribeDifference(torn, ReadWholeFile(image)));
        ASSERT_TRUE(fs::exists(SaveRecordOf(image)));
        EXPECT_TRUE(record == ReadWholeFile(SaveRecordOf(image))) << "the record was changed";
    }

    const CommandResult opened = RunVrelStopped(image, "-x " + Q(dir / "out"), 0);
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    EXPECT_EQ(after, ReadersSee(image, dir.path()));
}
