// The built program extracting a file of a compressed image while a search
// window is still reading another file of the same image: the extracted file
// is the file, byte for byte, and the program lives on.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrl>
#include <filesystem>
#include <random>

#include "imagefiles/orvel_file.h"
#include "tests/gui/real_program.h"
#include "tests/support/test_support.h"
#include "tests/support/uif_from_image.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::RealProgram;

const QString kSearch = QStringLiteral("Search ...");

void Shoot(RealProgram& program, const QString& step)
{
    EXPECT_TRUE(program.Screenshot(QStringLiteral("real_program_search_extract_%1.png").arg(step)));
}

std::string RandomText(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// race.uif: a.bin, which starts with the searched text, and z.bin, which
// does not hold it and so is read to its end.  The UIF's blocks are small,
// so its reader changes the block it holds all the time.
fs::path MakeRaceImage(const fs::path& dir, std::string* a)
{
    fs::create_directories(dir / "tree");
    *a = "needle at the start\n" + RandomText(3 * 1024 * 1024, 1);
    orvel::test::WriteWholeFile(dir / "tree" / "a.bin", *a);
    orvel::test::WriteWholeFile(dir / "tree" / "z.bin", RandomText(4 * 1024 * 1024, 2));
    const fs::path iso = dir / "race.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -V RACE -o " + orvel::test::ShellQuote(iso.string()) +
                                " " + orvel::test::ShellQuote((dir / "tree").string()));
    const fs::path uif = dir / "race.uif";
    EXPECT_TRUE(orvel::test::CompressToUif(iso, uif, 16));
    return uif;
}

// Steps: open race.uif, search a.bin's folder for the text "needle"; while
// Stop is still enabled (the search reading z.bin over again until the test
// lets it end), select a.bin in the main list, press the tool bar's Extract
// and OK.  The desktop's opener, called with the folder once the extraction
// has ended, says when it has.
TEST(RealProgramSearchExtract, AFileExtractedWhileASearchReadsTheImageComesOutWhole)
{
    orvel::test::TempDir dir;
    std::string a;
    const fs::path uif = MakeRaceImage(dir.path(), &a);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const fs::path opened = dir.path() / "opener_calls.txt";
    fs::create_directories(dir.path() / "bin");
    orvel::test::WriteWholeFile(dir.path() / "bin" / "xdg-open",
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
    fs::permissions(dir.path() / "bin" / "xdg-open", fs::perms::owner_all);
    const fs::path release = dir.path() / "release_search";
    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString((dir.path() / "bin").string()) + ":" + qEnvironmentVariable("PATH"));
    env.insert("ORVEL_TEST_SEARCH_HOLD", QString::fromStdString(release.string()));

    RealProgram program({QString::fromStdString(uif.string())},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=510\nMain_Height=700\n", env);
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("race\\.uif"));
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(program.Click(main, "ToolButton37"));
    ASSERT_FALSE(program.WaitForWindow(kSearch).isEmpty());
    // Beside the main window, so that both can be clicked.
    ASSERT_EQ(program.Xdotool({"search", "--sync", "--name", "^Search \\.\\.\\.$", "windowmove", "515", "0"}), 0);
    ASSERT_TRUE(program.SetText(kSearch, "TextEdit", "needle"));
    ASSERT_TRUE(program.Click(kSearch, "StartBtn"));
    ASSERT_NE(program.WaitForItem(kSearch, "ISOSearchListView", "a.bin"), QPoint(-1, -1));
    ASSERT_TRUE(program.States(kSearch, "StopBtn").contains("enabled"));

    const QPoint row = program.WaitForItem(main, "ISOListView", "a.bin");
    ASSERT_NE(row, QPoint(-1, -1));
    ASSERT_TRUE(program.ClickAt(main, row));
    ASSERT_TRUE(program.Click(main, "ToolButton11"));
    const QString extract = program.WaitForWindow(QStringLiteral("Extract to ..."));
    ASSERT_FALSE(extract.isEmpty());
    // The dialog opens at the home folder.
    ASSERT_TRUE(program.Click(extract, "OkBitBtn"));
    ASSERT_TRUE(program.WaitUntil([&opened] { return fs::exists(opened); }, "the extraction to end"));
    // The search read all along.
    EXPECT_TRUE(program.States(kSearch, "StopBtn").contains("enabled"));
    Shoot(program, "during_the_search");
    // The folder the dialog opened at, which the opener was given.
    const std::vector<uint8_t> call = orvel::test::ReadWholeFile(opened);
    const QString folder = QUrl(QString::fromUtf8(reinterpret_cast<const char*>(call.data()),
                                                  static_cast<qsizetype>(call.size())).trimmed())
                               .toLocalFile();
    ASSERT_FALSE(folder.isEmpty());
    const std::vector<uint8_t> got = orvel::test::ReadWholeFile(fs::path(folder.toStdString()) / "a.bin");
    EXPECT_EQ(orvel::test::DescribeDifference(got, std::vector<uint8_t>(a.begin(), a.end())), "");
    EXPECT_FALSE(program.Windows().contains("ERROR"));

    orvel::test::WriteWholeFile(release, "");
    ASSERT_TRUE(program.WaitUntil([&program] { return !program.States(kSearch, "StopBtn").contains("enabled"); },
                                  "the search to end"));
    Shoot(program, "after_the_search");
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
