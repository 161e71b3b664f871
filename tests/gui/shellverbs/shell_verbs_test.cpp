// The shell verbs without the main window: the command line, import lists,
// ADD_TO into a new UIF or an existing ISO, EXTRACT_HERE from a file (also
// one whose Rock Ridge names try to climb out) and from a disc in a drive.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <string>

#include "core/status_codes.h"
#include "drives/sim/sim_device.h"
#include "gui/mainwindow/shell_verbs.h"
#include "tests/drives/sim_fixture.h"
#include "tests/gui/drives/sim_drives_env.h"

using namespace orvel::test;
namespace fs = std::filesystem;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

void RunOk(const std::string& command)
{
    CommandResult r = RunCommand(command + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.output;
}

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    WriteWholeFile(path, text);
}

std::string Diff(const fs::path& a, const fs::path& b) { return RunCommand("diff -r " + Q(a) + " " + Q(b) + " 2>&1").output; }

TEST(ShellVerbs, CommandLinesBecomeRecords)
{
    struct Case {
        QStringList arguments;
        ShellVerb verb;
        const char* image;
        const char* destination;
        int files;
        const char* list;
    } cases[] = {
        {{"/shext", "extract_here", "x.iso", "out"}, ShellVerb::ExtractHere, "x.iso", "out", 0, ""},
        {{"/shext", "EXTRACT_HERE", "x.iso"}, ShellVerb::None, "", "", 0, ""},
        {{"/shext", "EXTRACT_TO", "\"my disc.iso\" junk"}, ShellVerb::ExtractTo, "my disc.iso", "", 0, ""},
        {{"/shext", "ADD_TO", "new.uif", "a", "b"}, ShellVerb::AddTo, "new.uif", "", 2, ""},
        {{"/shext", "ADD_TO", "new.uif", "/import", "list.txt"}, ShellVerb::AddTo, "new.uif", "", 0, "list.txt"},
        {{"/shext", "ADD_TO"}, ShellVerb::None, "", "", 0, ""},
        {{"/shext", "ADD_FILES", "/IMPORT"}, ShellVerb::AddFiles, "", "", 0, ""},
        {{"/shext", "MAKE_IMAGE", "/dev/sr0"}, ShellVerb::MakeImage, "", "", 0, ""},
        {{"/shext", "FORMAT_C"}, ShellVerb::None, "", "", 0, ""},
        {{"x.iso"}, ShellVerb::None, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        const ShellCommand command = ParseShellCommand(c.arguments);
        const std::string line = c.arguments.join(' ').toStdString();
        EXPECT_EQ(command.Verb, c.verb) << line;
        EXPECT_EQ(command.Image.toStdString(), c.image) << line;
        EXPECT_EQ(command.Destination.toStdString(), c.destination) << line;
        EXPECT_EQ(command.Files.size(), c.files) << line;
        EXPECT_EQ(command.ImportList.toStdString(), c.list) << line;
    }
    EXPECT_EQ(ParseShellCommand({"/shext", "MAKE_IMAGE", "/dev/sr0"}).Drive, QStringLiteral("/dev/sr0"));
    EXPECT_EQ(ParseShellCommand({"/shext", "ADD_FILES", QString(2000, 'a')}).Files[0].size(), 1023);
}

TEST(ShellVerbs, QuotedTokensAndImportLists)
{
    std::string out;
    size_t pos = 0;
    EXPECT_TRUE(ReadQuotedToken("'a\\b' rest", &out, &pos));
    EXPECT_EQ(out, "a\\b");
    EXPECT_EQ(pos, 5u);
    pos = 0;
    EXPECT_FALSE(ReadQuotedToken("\"open", &out, &pos));
    EXPECT_EQ(out, "open");

    TempDir dir;
    const fs::path list = dir.path() / "list.txt";
    // Line ends, commas and stray punctuation between the paths are stepped
    // over; inside quotes everything but the quote counts.
    Write(list, "\"/tmp/a b.txt\" \t\"/c,d\"\r\nplain_name1, \"\" ;\"last");
    const QStringList paths = ReadImportList(QString::fromStdString(list.string()));
    EXPECT_EQ(paths, (QStringList{"/tmp/a b.txt", "/c,d", "plain_name1", "last"}));
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(ReadImportList(QString::fromStdString((dir.path() / "missing").string())).isEmpty());
}

TEST(ShellVerbs, AddToANewPathWritesAUifThatVrelExtracts)
{
    TempDir dir;
    Write(dir.path() / "src" / "one.txt", std::string(70000, 'x'));
    Write(dir.path() / "src" / "two.bin", "second file");
    for (bool viaList : {false, true}) {
        const fs::path uif = dir.path() / (viaList ? "listed.uif" : "named.uif");
        ShellCommand command;
        if (viaList) {
            const fs::path list = dir.path() / "files.lst";
            Write(list, "\"" + (dir.path() / "src" / "one.txt").string() + "\" \"" +
                            (dir.path() / "src" / "two.bin").string() + "\"\n");
            command = ParseShellCommand({"/shext", "ADD_TO", QString::fromStdString(uif.string()), "/IMPORT",
                                         QString::fromStdString(list.string())});
        } else {
            command = ParseShellCommand({"/shext", "ADD_TO", QString::fromStdString(uif.string()),
                                         QString::fromStdString((dir.path() / "src" / "one.txt").string()),
                                         QString::fromStdString((dir.path() / "src" / "two.bin").string())});
        }
        ASSERT_EQ(command.Verb, ShellVerb::AddTo);
        EXPECT_EQ(ShellAddTo(command.Image, ShellCommandFiles(command), dir.path().string()), 0);
        EXPECT_FALSE(fs::exists(dir.path() / "files.lst"));
        EXPECT_FALSE(fs::exists(uif.string() + ".part"));
        const fs::path out = dir.path() / (viaList ? "out2" : "out1");
        // The console program ends with 1 when every command went well.
        CommandResult r = RunCommand(Q(ORVEL_VREL_PATH) + " " + Q(uif) + " -x " + Q(out) + " 2>&1");
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_EQ(Diff(dir.path() / "src", out), "");
    }

    // ADD_TO an existing UIF keeps it a UIF holding the old and new files.
    Write(dir.path() / "src" / "three.txt", "third");
    const fs::path uif = dir.path() / "named.uif";
    EXPECT_EQ(ShellAddTo(QString::fromStdString(uif.string()),
                         {QString::fromStdString((dir.path() / "src" / "three.txt").string())}, dir.path().string()),
              0);
    CommandResult r = RunCommand(Q(ORVEL_VREL_PATH) + " " + Q(uif) + " -x " + Q(dir.path() / "out3") + " 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(Diff(dir.path() / "src", dir.path() / "out3"), "");
}

TEST(ShellVerbs, AddToAnIsoKeepsItAnIsoAndAFileWithoutReaderIsRefused)
{
    TempDir dir;
    Write(dir.path() / "tree" / "old.txt", "old");
    const fs::path iso = dir.path() / "x.iso";
    RunOk("xorriso -as mkisofs -quiet -J -o " + Q(iso) + " " + Q(dir.path() / "tree"));
    Write(dir.path() / "new.txt", "added");
    EXPECT_EQ(ShellAddTo(QString::fromStdString(iso.string()),
                         {QString::fromStdString((dir.path() / "new.txt").string())}, dir.path().string()),
              0);
    CommandResult r = RunCommand("isoinfo -J -f -i " + Q(iso) + " 2>&1");
    EXPECT_NE(r.output.find("/new.txt"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/old.txt"), std::string::npos) << r.output;

    const fs::path notes = dir.path() / "notes.txt";
    Write(notes, "not an image at all");
    EXPECT_NE(ShellAddTo(QString::fromStdString(notes.string()),
                         {QString::fromStdString((dir.path() / "new.txt").string())}, dir.path().string()),
              0);
    EXPECT_EQ(ReadWholeFile(notes).size(), 19u);
}

TEST(ShellVerbs, ExtractHereEqualsXorrisoAndKeepsClimbingNamesInside)
{
    TempDir dir;
    Write(dir.path() / "tree" / "a.txt", "alpha");
    Write(dir.path() / "tree" / "sub" / "deep" / "b.bin", std::string(5000, 'b'));
    Write(dir.path() / "tree" / "zz", "climber");
    const fs::path iso = dir.path() / "x.iso";
    RunOk("xorriso -as mkisofs -quiet -R -J -o " + Q(iso) + " " + Q(dir.path() / "tree"));
    RunOk("xorriso -osirrox on -indev " + Q(iso) + " -extract / " + Q(dir.path() / "ref"));
    EXPECT_EQ(ShellExtractHere(QString::fromStdString(iso.string()), QString::fromStdString((dir.path() / "out").string())),
              0);
    EXPECT_EQ(Diff(dir.path() / "ref", dir.path() / "out"), "");

    // The Rock Ridge name "zz" becomes ".." in the image's bytes.
    std::vector<uint8_t> bytes = ReadWholeFile(iso);
    const std::string needle = std::string("NM\x07\x01\x00zz", 7);
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    at[5] = '.';
    at[6] = '.';
    const fs::path bad = dir.path() / "climb.iso";
    WriteWholeFile(bad, bytes.data(), bytes.size());
    const fs::path inner = dir.path() / "cage" / "here";
    ShellExtractHere(QString::fromStdString(bad.string()), QString::fromStdString(inner.string()));
    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(dir.path() / "cage"))
        outside.push_back(entry.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"here"});
    EXPECT_TRUE(fs::exists(inner / "a.txt"));
}

TEST(ShellVerbs, ExtractHereOfADiscInADrive)
{
    TempDir dir;
    std::string iso = MakeIso(dir, "disc.iso", 200000);
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(iso, orvel::sim::kCdRom, &error)) << error;
    SimDrivesEnv env;
    env.Start({{"reader", disc}}, dir);
    const fs::path out = dir.path() / "fromdisc";
    EXPECT_EQ(ShellExtractHere(QString::fromStdString("?*\\" + env.paths[0]), QString::fromStdString(out.string())),
              0);
    EXPECT_EQ(DescribeDifference(ReadWholeFile(out / "data.bin"), ReadWholeFile(dir.path() / "tree" / "data.bin")),
              "");
}

}  // namespace

namespace {

// The desktop entry that offers the verbs in file managers.
TEST(ShellVerbs, TheDesktopEntryValidates)
{
    const std::string entry = std::string(ORVEL_SOURCE_DIR) + "/resources/desktop/orveliso.desktop";
    CommandResult r = RunCommand("desktop-file-validate " + ShellQuote(entry) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");
    const std::vector<uint8_t> bytes = ReadWholeFile(entry);
    const std::string text(bytes.begin(), bytes.end());
    for (const char* verb : {"MAKE_IMAGE", "ADD_FILES %F", "EXTRACT_TO %f", "EXTRACT_HERE"})
        EXPECT_NE(text.find(std::string("/shext ") + verb), std::string::npos) << verb;
}

}  // namespace
