// The shell verbs without the main window: the command line, import lists
// and the desktop entry that offers them.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <string>

#include "gui/mainwindow/shell_verbs.h"
#include "tests/support/test_support.h"

using namespace orvel::test;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a test can name a nested path directly.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    WriteWholeFile(path, text);
}

TEST(ShellVerbs, CommandLinesBecomeRecords)
{
    // Each row holds the arguments and then the expected record, with files as a count. A rejected
    // command leaves the whole record empty: EXTRACT_HERE without a destination gives no verb and
    // no image, though x.iso was named. EXTRACT_TO needs no destination, and /import without a
    // list name still leaves ADD_FILES valid.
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
        // Joined only to name the failing row in the messages.
        const std::string line = c.arguments.join(' ').toStdString();
        EXPECT_EQ(command.Verb, c.verb) << line;
        EXPECT_EQ(command.Image.toStdString(), c.image) << line;
        EXPECT_EQ(command.Destination.toStdString(), c.destination) << line;
        EXPECT_EQ(command.Files.size(), c.files) << line;
        EXPECT_EQ(command.ImportList.toStdString(), c.list) << line;
    }
    // The drive has a field of its own, which is why the MAKE_IMAGE row above expects an empty
    // image.
    EXPECT_EQ(ParseShellCommand({"/shext", "MAKE_IMAGE", "/dev/sr0"}).Drive, QStringLiteral("/dev/sr0"));
    // An overlong argument is cut to 1023 characters, not refused.
    EXPECT_EQ(ParseShellCommand({"/shext", "ADD_FILES", QString(2000, 'a')}).Files[0].size(), 1023);
}

TEST(ShellVerbs, QuotedTokensAndImportLists)
{
    std::string out;
    size_t pos = 0;
    // A backslash is an ordinary character here, not an escape. The token takes up five characters
    // with its quotes, so pos ends at 5, just past the closing one.
    EXPECT_TRUE(ReadQuotedToken("'a\\b' rest", &out, &pos));
    EXPECT_EQ(out, "a\\b");
    EXPECT_EQ(pos, 5u);
    // The position was moved by the call before, so it goes back to the start for the new text.
    pos = 0;
    EXPECT_FALSE(ReadQuotedToken("\"open", &out, &pos));
    // A missing closing quote returns false but still hands over the text read so far, and that
    // text replaces the earlier token instead of being added to it.
    EXPECT_EQ(out, "open");

    TempDir dir;
    const fs::path list = dir.path() / "list.txt";
    // Line ends, commas and stray punctuation between the paths are stepped
    // over; inside quotes everything but the quote counts.
    Write(list, "\"/tmp/a b.txt\" \t\"/c,d\"\r\nplain_name1, \"\" ;\"last");
    const QStringList paths = ReadImportList(QString::fromStdString(list.string()));
    // The comma ends plain_name1 because it is unquoted, while the one in /c,d stays. The empty
    // pair of quotes adds no entry, and the unclosed last path runs to the end of the text.
    EXPECT_EQ(paths, (QStringList{"/tmp/a b.txt", "/c,d", "plain_name1", "last"}));
    // Reading a list deletes its file, so each list can be read only once.
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(ReadImportList(QString::fromStdString((dir.path() / "missing").string())).isEmpty());
}

}  // namespace

namespace {

// The desktop entry that offers the verbs in file managers.
TEST(ShellVerbs, TheDesktopEntryValidates)
{
    const std::string entry = std::string(ORVEL_SOURCE_DIR) + "/resources/desktop/orveliso.desktop";
    CommandResult r = RunCommand("desktop-file-validate " + ShellQuote(entry) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The validator can print warnings or hints and still exit with 0, so its output has to be
    // empty as well.
    EXPECT_EQ(r.output, "");
    const std::vector<uint8_t> bytes = ReadWholeFile(entry);
    const std::string text(bytes.begin(), bytes.end());
    // In a desktop entry %F passes several files and %f a single one, which fits ADD_FILES taking
    // a list and EXTRACT_TO one image.
    for (const char* verb : {"MAKE_IMAGE", "ADD_FILES %F", "EXTRACT_TO %f", "EXTRACT_HERE"})
        EXPECT_NE(text.find(std::string("/shext ") + verb), std::string::npos) << verb;
}

}  // namespace
