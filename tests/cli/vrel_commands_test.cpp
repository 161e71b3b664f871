// vrel run as built, on images of its own and of xorriso: the messages and
// exit codes of failing commands, extraction, and the overwrite query when
// no answer can be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace fs = std::filesystem;

namespace {

// The output after the banner's three lines and its empty line.
std::string AfterBanner(const std::string& output)
{
    size_t at = 0;
    for (int line = 0; line < 4 && at != std::string::npos; ++line)
        at = output.find('\n', at) + 1;
    return at == std::string::npos ? output : output.substr(at);
}

// Runs vrel with standard input from /dev/null, or from a pipe that gives
// the answer as a line.
orvel::test::CommandResult Vrel(const std::string& arguments, const char* answer = nullptr)
{
    const std::string vrel = ShellQuote(ORVEL_VREL_PATH) + " " + arguments;
    if (!answer)
        return RunCommand(vrel + " </dev/null");
    return RunCommand("printf '%s\\n' " + ShellQuote(answer) + " | " + vrel);
}

// The drive list made of one simulated drive that cannot be opened: no
// drive at all, whatever the machine has.
struct NoDrives {
    NoDrives() { setenv("ORVEL_SIM_DRIVES", "/nonexistent/no-drive.state", 1); }
    ~NoDrives() { unsetenv("ORVEL_SIM_DRIVES"); }
};

// The drive list's notices about the state file that does not open (one
// for every opening of the list, on standard error, so they may land
// anywhere in the output), taken out.
std::string WithoutSimNotice(std::string text)
{
    for (size_t at = text.find("simulated drive: "); at != std::string::npos; at = text.find("simulated drive: ")) {
        size_t end = text.find('\n', at);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    return text;
}

void MustRun(const std::string& command)
{
    auto result = RunCommand(command);
    ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
}

// A small tree made into an image by xorriso, with Rock Ridge and Joliet.
struct XorrisoImage : testing::Test {
    void SetUp() override
    {
        fs::create_directories(dir / "src" / "sub" / "deeper");
        WriteWholeFile(dir / "src" / "README", "read me\n");
        WriteWholeFile(dir / "src" / "a.txt", "alpha\n");
        WriteWholeFile(dir / "src" / "sub" / "b.txt", "beta\n");
        WriteWholeFile(dir / "src" / "sub" / "deeper" / "c.dat", std::string(5000, 'c'));
        MustRun("xorriso -as mkisofs -quiet -J -R -V XORR -o " + ShellQuote(image()) + " " +
                ShellQuote((dir / "src").string()) + " 2>&1");
        original = ReadWholeFile(image());
    }
    std::string image() const { return (dir / "x.iso").string(); }
    void ExpectImageUnchanged() const { EXPECT_TRUE(ReadWholeFile(image()) == original) << "the image changed"; }
    TempDir dir;
    std::vector<uint8_t> original;
};

}  // namespace

TEST(VrelCommands, FailureMessagesAndExitCodes)
{
    TempDir dir;
    const std::string image = ShellQuote((dir / "new.iso").string());
    struct Case {
        std::string arguments;
        std::string output;  // after the banner
        int exitCode;
    } cases[] = {
        {"foo -py", "Error: Unknown command foo\n", 0},
        {"-AJ", "Error: Unknown command -AJ\n", 0},   // names are case-sensitive
        {"\"-zz\"", "Error: Unknown command -zz\n", 0},
        {"-py -f", "Error: Uncompleted command -f\n", 0},
        {"-x", "Error: Uncompleted command -x\n", 0},
        {"-ab", "Error: Uncompleted command -ab\n", 0},
        {"-f nothing -py", "Error: Path 'nothing' is not exist\n", 0},
        {"-f tools\\\\", "Error: Path 'tools\\' is not exist\n", 0},
        {"-ab /nonexistent/boot.img", "Set bootable file '/nonexistent/boot.img': Can't open bootable image file.\n", 0},
        {"-a /nonexistent/file.txt", "Error: Path '/nonexistent/file.txt' is not exist\n", 0},
        {"-py -pn", "", 1},
        {"-i", "", 1},  // no drive number: nothing to do
        {"-i -py", "Error: Uncompleted command -i\n", 0},
        {"-cd", "The following is all of the present CD/DVD drivers.\n\n\n* Red is CD/DVD recordable driver.\n\n", 1},
        // Erasing comes before burning; with no drive the first one ends the
        // program.
        {"-b 2 -e", "Failed to open device!", 0},
    };
    NoDrives none;
    for (const Case& c : cases) {
        auto result = Vrel(image + " " + c.arguments);
        EXPECT_EQ(AfterBanner(WithoutSimNotice(result.output)), c.output) << c.arguments;
        EXPECT_EQ(result.exit_code, c.exitCode) << c.arguments;
        EXPECT_FALSE(fs::exists(dir / "new.iso")) << c.arguments;
    }
}

TEST(VrelCommands, ImageThatDoesNotOpenIsLeftAlone)
{
    TempDir dir;
    std::string junk(64 * 1024, '\0');
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>(i * 7 + 3);
    WriteWholeFile(dir / "bad.iso", junk);
    WriteWholeFile(dir / "file.txt", "data");
    const std::string image = ShellQuote((dir / "bad.iso").string());

    auto result = Vrel(image + " -a " + ShellQuote((dir / "file.txt").string()) + " -l X");
    const std::string out = AfterBanner(result.output);
    EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line, then the program ends
    EXPECT_EQ(result.exit_code, 0);
    // Drive commands still pass the gate (and report their own state).
    NoDrives none;
    result = Vrel(image + " -b 1");
    EXPECT_EQ(AfterBanner(WithoutSimNotice(result.output)), "Failed to open device!");
    EXPECT_TRUE(ReadWholeFile(dir / "bad.iso") == std::vector<uint8_t>(junk.begin(), junk.end()));
}

TEST_F(XorrisoImage, ExtractWithAndWithoutWildcard)
{
    fs::create_directory(dir / "out1");
    auto result = Vrel(ShellQuote(image()) + " -x " + ShellQuote((dir / "out1").string()) + " '*.*'");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(AfterBanner(result.output), "extracting 'a.txt': ok\r\n");
    EXPECT_FALSE(fs::exists(dir / "out1" / "README"));  // "*.*" wants a dot here

    fs::create_directory(dir / "out2");
    result = Vrel(ShellQuote(image()) + " -f \"\\sub\" -x " + ShellQuote((dir / "out2").string()));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(ReadWholeFile(dir / "out2" / "b.txt") == ReadWholeFile(dir / "src" / "sub" / "b.txt"));
    EXPECT_TRUE(ReadWholeFile(dir / "out2" / "deeper" / "c.dat") ==
                ReadWholeFile(dir / "src" / "sub" / "deeper" / "c.dat"));

    fs::create_directory(dir / "out3");
    result = Vrel(ShellQuote(image()) + " -x " + ShellQuote((dir / "out3").string()));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(fs::exists(dir / "out3" / "README"));
    EXPECT_TRUE(fs::exists(dir / "out3" / "sub" / "deeper" / "c.dat"));
    ExpectImageUnchanged();
}

TEST_F(XorrisoImage, ExtractionMakesAMissingTargetAndRefusesOneThatIsNoFolder)
{
    // A missing target is made with its parents.
    const fs::path deep = dir / "absent" / "deeper" / "out";
    auto result = Vrel(ShellQuote(image()) + " -x " + ShellQuote(deep.string()));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(AfterBanner(result.output), "extracting 'a.txt': ok\r\nextracting 'README': ok\r\n"
                                          "extracting 'sub': ok\r\n");
    EXPECT_TRUE(ReadWholeFile(deep / "README") == ReadWholeFile(dir / "src" / "README"));
    EXPECT_TRUE(ReadWholeFile(deep / "sub" / "deeper" / "c.dat") ==
                ReadWholeFile(dir / "src" / "sub" / "deeper" / "c.dat"));

    // A file where the target or one of its parents should be is named and
    // left alone; nothing is extracted.
    WriteWholeFile(dir / "plain", "keep me\n");
    const std::string plain = (dir / "plain").string();
    result = Vrel(ShellQuote(image()) + " -x " + ShellQuote(plain));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(AfterBanner(result.output), "Error: '" + plain + "' is not a folder\n");
    result = Vrel(ShellQuote(image()) + " -x " + ShellQuote(plain + "/below"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(AfterBanner(result.output).rfind("Error: Can't create folder '" + plain + "/below': ", 0), 0u)
        << result.output;
    EXPECT_EQ(ReadWholeFile(dir / "plain"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'}));
    ExpectImageUnchanged();
}

// xorriso's own HFS+ hybrids count their Apple partition map in 2048-byte
// blocks (apple_partition_test finds the volume).  Without Rock Ridge or
// Joliet the names shown are the Apple volume's, so the files come out
// under their Mac names "a.txt" and "readme", not the ISO 9660 ones.
TEST(VrelCommands, NativeXorrisoHfsPlusHybridExtractsItsAppleNames)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    WriteWholeFile(dir / "src" / "a.txt", "alpha\n");
    WriteWholeFile(dir / "src" / "sub" / "readme", "read me\n");
    const std::string image = ShellQuote((dir / "hybrid.iso").string());
    MustRun("xorriso -rockridge off -hfsplus on -outdev " + image + " -map " + ShellQuote((dir / "src").string()) +
            " / 2>&1");
    const fs::path out = dir / "out";
    auto result = Vrel(image + " -x " + ShellQuote(out.string()));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(AfterBanner(result.output), "extracting 'a.txt': ok\r\nextracting 'sub': ok\r\n");
    EXPECT_TRUE(ReadWholeFile(out / "a.txt") == ReadWholeFile(dir / "src" / "a.txt"));
    EXPECT_TRUE(ReadWholeFile(out / "sub" / "readme") == ReadWholeFile(dir / "src" / "sub" / "readme"));
}

TEST_F(XorrisoImage, OverwriteQueryWithoutAnAnswerQuits)
{
    fs::create_directory(dir / "new");
    WriteWholeFile(dir / "new" / "a.txt", "replacement\n");
    const std::string add = ShellQuote(image()) + " -a " + ShellQuote((dir / "new" / "a.txt").string());
    const std::string query =
        "Adding 'a.txt': Query - 'a.txt' has already been existed! do you want to overwrite it? "
        "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):";

    // End of input: the safe way out is Quit, never a yes and never a spin.
    auto result = Vrel(add + " -l CHANGED");
    EXPECT_EQ(AfterBanner(result.output), query + "\n\n");
    EXPECT_EQ(result.exit_code, 0);
    ExpectImageUnchanged();

    // An answered no, and a key that answers nothing with no earlier answer,
    // refuse the item; nothing changed, so nothing is saved.
    for (const char* input : {"n", "x"}) {
        result = Vrel(add, input);
        EXPECT_EQ(AfterBanner(result.output),
                  query + input + "\nerror - 'a.txt' has already been existed!\n") << input;
        EXPECT_EQ(result.exit_code, 0) << input;
    }
    // The answer can be scripted as a line of its own.
    result = Vrel(add, "q");
    EXPECT_EQ(AfterBanner(result.output), query + "q\n\n");
    EXPECT_EQ(result.exit_code, 0);
    ExpectImageUnchanged();
}

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

// A root of many files (written side by side) and a folder: every item gets
// its line in order, and the files equal the source.  A file standing where
// the folder goes ends the run with that item's error, after the lines of
// the items before it.
TEST(VrelCommands, ExtractRootOfManyFiles)
{
    TempDir dir;
    constexpr int kFiles = 600;
    fs::create_directories(dir / "src" / "zsub");
    for (int i = 0; i < kFiles; ++i)
        WriteWholeFile(dir / "src" / ("f" + std::to_string(i) + ".txt"), std::string(100 + i * 37 % 5000, char('a' + i % 26)));
    WriteWholeFile(dir / "src" / "zsub" / "inner", "inner\n");
    const std::string image = ShellQuote((dir / "many.iso").string());
    MustRun("xorriso -as mkisofs -R -o " + image + " " + ShellQuote((dir / "src").string()) + " 2>&1");

    const fs::path out = dir / "out";
    auto result = Vrel(image + " -x " + ShellQuote(out.string()));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const std::vector<std::string> lines = Lines(AfterBanner(result.output));
    ASSERT_EQ(lines.size(), size_t(kFiles + 1)) << result.output;
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(line.size() - 5), "': ok") << line;
    EXPECT_EQ(lines.back(), "extracting 'zsub': ok");
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_TRUE(ReadWholeFile(out / name) == ReadWholeFile(dir / "src" / name)) << name;
    }
    EXPECT_TRUE(ReadWholeFile(out / "zsub" / "inner") == ReadWholeFile(dir / "src" / "zsub" / "inner"));

    const fs::path blocked = dir / "blocked";
    fs::create_directory(blocked);
    WriteWholeFile(blocked / "zsub", "a file where the folder goes");
    result = Vrel(image + " -x " + ShellQuote(blocked.string()));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::vector<std::string> failed = Lines(AfterBanner(result.output));
    ASSERT_EQ(failed.size(), size_t(kFiles + 1)) << result.output;
    EXPECT_EQ(failed.back().rfind("extracting 'zsub': error - '", 0), 0u) << failed.back();
    EXPECT_EQ(std::vector<std::string>(failed.begin(), failed.end() - 1),
              std::vector<std::string>(lines.begin(), lines.end() - 1));
    EXPECT_TRUE(ReadWholeFile(blocked / "f7.txt") == ReadWholeFile(dir / "src" / "f7.txt"));
}

}  // namespace

namespace {

// The image's paths as isoinfo reads them through Rock Ridge, sorted.
std::vector<std::string> IsoinfoPaths(const std::string& image)
{
    auto result = RunCommand("isoinfo -R -f -i " + ShellQuote(image));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::vector<std::string> paths;
    for (size_t at = 0; at < result.output.size();) {
        size_t end = result.output.find('\n', at);
        if (end == std::string::npos)
            end = result.output.size();
        if (end > at)
            paths.push_back(result.output.substr(at, end - at));
        at = end + 1;
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// -d, -h+ and -x take paths inside the image ('/' or '\' between folders,
// from the working folder or, after a leading separator, the root): a path
// names the item it names.  A name or path without wildcard characters that
// names nothing is an error (as is a trailing separator, and a file given
// to -a that is not on disk): the run does not end with the success code
// and the image is left as it was.  A pattern that selects nothing, in the
// image or on disk, is silent and no error, and does not keep the other
// commands' changes from being saved.  Judged by isoinfo's listing of the
// saved image.
TEST_F(XorrisoImage, PathsInsideTheImageAndNamesThatSelectNothing)
{
    const std::string onDisk = (dir / "src").string();
    struct Case {
        std::string arguments;
        std::vector<std::string> gone;
        std::string error;  // the line that reports what names nothing, when one does
    } cases[] = {
        {"-d sub/b.txt", {"/sub/b.txt"}, ""},
        {"-d 'sub\\deeper\\c.dat'", {"/sub/deeper/c.dat"}, ""},
        {"-d 'sub/*.txt'", {"/sub/b.txt"}, ""},
        {"-f sub -d 'deeper/*.dat'", {"/sub/deeper/c.dat"}, ""},
        {"-f sub -d '\\a.txt'", {"/a.txt"}, ""},
        {"-d '*.tmp' -d sub/b.txt", {"/sub/b.txt"}, ""},
        {"-d '*.tmp'", {}, ""},
        {"-d 'sub/*.none'", {}, ""},
        {"-d 'absent/*'", {}, ""},
        {"-h+ 'sub/?.none' -h- '*.none'", {}, ""},
        {"-a " + ShellQuote(onDisk + "/*.none"), {}, ""},
        {"-a " + ShellQuote(onDisk + "/absent/*.txt"), {}, ""},
        {"-d nonexistent.txt", {}, "Error: Path 'nonexistent.txt' is not exist\n"},
        {"-d sub/", {}, "Error: Path 'sub/' is not exist\n"},
        {"-d 'sub\\none\\b.txt'", {}, "Error: Path 'sub\\none\\b.txt' is not exist\n"},
        {"-h+ sub/missing.txt", {}, "Error: Path 'sub/missing.txt' is not exist\n"},
        {"-a " + ShellQuote(onDisk + "/no-such.txt"), {}, "Error: Path '" + onDisk + "/no-such.txt' is not exist\n"},
    };
    const std::vector<std::string> all = IsoinfoPaths(image());
    ASSERT_EQ(all.size(), 6u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        WriteWholeFile(image(), original.data(), original.size());
        auto result = Vrel(ShellQuote(image()) + " " + c.arguments);
        std::vector<std::string> left;
        for (const std::string& path : all)
            if (std::find(c.gone.begin(), c.gone.end(), path) == c.gone.end())
                left.push_back(path);
        EXPECT_EQ(IsoinfoPaths(image()), left);
        if (!c.error.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.output;
            EXPECT_EQ(AfterBanner(result.output), c.error);
            ExpectImageUnchanged();
        } else {
            EXPECT_EQ(result.exit_code, 1) << result.output;
            if (c.gone.empty()) {
                EXPECT_EQ(AfterBanner(result.output), "");
                ExpectImageUnchanged();
            }
        }
    }

    // -x of a path extracts that item; of a pattern that selects nothing it
    // is silent and makes no target; of a name that names nothing it fails.
    WriteWholeFile(image(), original.data(), original.size());
    auto result = Vrel(ShellQuote(image()) + " -x " + ShellQuote((dir / "out").string()) + " sub/deeper/c.dat");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(ReadWholeFile(dir / "out" / "c.dat") == ReadWholeFile(dir / "src" / "sub" / "deeper" / "c.dat"));
    result = Vrel(ShellQuote(image()) + " -x " + ShellQuote((dir / "none").string()) + " 'sub/*.none'");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_EQ(AfterBanner(result.output), "");
    result = Vrel(ShellQuote(image()) + " -x " + ShellQuote((dir / "none").string()) + " sub/none.txt");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(AfterBanner(result.output), "Error: Path 'sub/none.txt' is not exist\n");
    EXPECT_FALSE(fs::exists(dir / "none"));
}

// -x of a pattern stops at the first item that fails: the items before it
// are extracted with their lines, its error line ends the output, and
// nothing of the items after it is written, not even the files of a folder
// that the workers could have written beside the failing file.  The
// failures are made by what stands on disk: a folder where a file goes, a
// file where a folder goes.
TEST(VrelCommands, ExtractOfAPatternStopsAtTheFirstFailure)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "c.dat");
    fs::create_directories(dir / "src" / "d.dat");
    WriteWholeFile(dir / "src" / "a.dat", "alpha\n");
    WriteWholeFile(dir / "src" / "b.dat", "beta\n");
    WriteWholeFile(dir / "src" / "README", "read me\n");
    for (int i = 0; i < 40; ++i) {
        WriteWholeFile(dir / "src" / "c.dat" / ("c" + std::to_string(i)), std::string(3000, 'c'));
        WriteWholeFile(dir / "src" / "d.dat" / ("d" + std::to_string(i)), std::string(3000, 'd'));
    }
    const std::string image = ShellQuote((dir / "four.iso").string());
    MustRun("xorriso -as mkisofs -quiet -R -o " + image + " " + ShellQuote((dir / "src").string()) + " 2>&1");
    const std::vector<uint8_t> original = ReadWholeFile(dir / "four.iso");

    struct Case {
        const char* blocker;  // what stands on disk in the way
        bool blockerIsFolder;
        std::string output;
        std::vector<const char*> extracted, absent;
    } cases[] = {
        {"b.dat", true, "extracting 'a.dat': ok\r\nextracting 'b.dat': error - 'ISO action is Failed'",
         {"a.dat"}, {"c.dat", "d.dat"}},
        {"c.dat", false,
         "extracting 'a.dat': ok\r\nextracting 'b.dat': ok\r\nextracting 'c.dat': error - 'ISO action is Failed'",
         {"a.dat", "b.dat"}, {"d.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocker);
        const fs::path out = dir / "out" / c.blocker;
        fs::create_directories(out);
        if (c.blockerIsFolder)
            fs::create_directory(out / c.blocker);
        else
            WriteWholeFile(out / c.blocker, "keep me\n");
        auto result = Vrel(image + " -x " + ShellQuote(out.string()) + " '*.dat'");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(AfterBanner(result.output), c.output);
        for (const char* name : c.extracted)
            EXPECT_TRUE(ReadWholeFile(out / name) == ReadWholeFile(dir / "src" / name)) << name;
        for (const char* name : c.absent)
            EXPECT_FALSE(fs::exists(out / name)) << name;
        EXPECT_FALSE(fs::exists(out / "README"));
        if (!c.blockerIsFolder) {
            EXPECT_TRUE(ReadWholeFile(out / c.blocker) == std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'}));
        }
        EXPECT_TRUE(ReadWholeFile(dir / "four.iso") == original);
    }
}
