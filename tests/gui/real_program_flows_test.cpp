// Everyday flows through the built program as a user runs them: a script
// and a launcher of an image shown as text when no text viewer is set, a file
// dragged from the explorer pane into the image, a disk-image file dragged
// onto a file of the user's in the explorer pane, a DVD+RW in a drive edited
// and saved in place.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <filesystem>
#include <future>
#include <sys/inotify.h>
#include <unistd.h>
#include <thread>

#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "imagefiles/uif_compress.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/real_program.h"
#include "tests/support/installer_images.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using orvel::test::RealProgram;

const QString kSearch = QStringLiteral("Search ...");

void Shoot(RealProgram& program)
{
    EXPECT_TRUE(program.Screenshot(
        QString("real_program_flows_%1.png").arg(::testing::UnitTest::GetInstance()->current_test_info()->name())));
}

// The window of the image named imageName, and an added.bin of the user's
// (40,000 bytes unless told) dragged from the explorer pane into it: the
// window's caption before the edit and after it (empty when the edit did
// not show).
std::pair<QString, QString> DragAddedFileIn(RealProgram& program, const QString& imageName, size_t bytes = 40000)
{
    const QString name = QRegularExpression::escape(imageName);
    const QString main = program.WaitForWindow(QRegularExpression(name + "$"));
    if (main.isEmpty())
        return {};
    orvel::test::WriteWholeFile(fs::path(program.Home().toStdString()) / "added.bin", std::string(bytes, 'a'));
    const QPoint from = program.WaitForItem(main, "ExploreShellDetails", "added.bin");
    const QPoint to = program.Point(main, "ISOListView");
    if (from == QPoint(-1, -1) || to == QPoint(-1, -1) || !program.Drag(main, from, to)) {
        ADD_FAILURE() << "added.bin could not be dragged into " << main.toStdString();
        return {main, {}};
    }
    return {main, program.WaitForWindow(QRegularExpression(name + "\\*$"))};
}

// The one box of a refused save of image is up: dismissed, the edit stays
// unsaved and on show, no second box follows, and the image is byte for
// byte as it was.  shot: the screenshot taken of the window then.
void ExpectTheRefusalToldOnce(RealProgram& program, const QString& marked, const fs::path& image,
                              const std::vector<uint8_t>& before, const QString& shot)
{
    program.Click("ERROR", "OK");
    const QString name = QRegularExpression::escape(QString::fromStdString(image.filename().string()));
    EXPECT_EQ(program.WaitForWindow(QRegularExpression(name + "\\*$")), marked) << "the edit stays unsaved";
    // The list is filled again in the same turn that would show a second
    // box, so once the item is found such a box is up: the failure is told
    // once.
    EXPECT_NE(program.WaitForItem(marked, "ISOListView", "added.bin"), QPoint(-1, -1));
    EXPECT_FALSE(program.Windows().contains("ERROR")) << program.Windows().join(" | ").toStdString();
    EXPECT_TRUE(program.Screenshot(shot));
    EXPECT_TRUE(orvel::test::ReadWholeFile(image) == before) << "the refused save changed the image";
}

// A stand-in for the desktop's opener, first on PATH, that opens files by
// their own type as a desktop set up for it does: it runs a script and
// starts what a launcher's Exec line names.  It writes down every call.
struct DesktopOpener {
    explicit DesktopOpener(const fs::path& dir) : calls(dir / "opener_calls.txt")
    {
        fs::create_directories(dir / "bin");
        orvel::test::WriteWholeFile(dir / "bin" / "xdg-open",
                                    "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + calls.string() +
                                        "'\nfile=$(printf '%s' \"$1\" | sed 's|^file://||')\n"
                                        "case \"$file\" in\n"
                                        "*.desktop) sh -c \"$(sed -n 's/^Exec=//p' \"$file\")\" ;;\n"
                                        "*) sh \"$file\" ;;\nesac\n");
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        env.insert("PATH", QString::fromStdString((dir / "bin").string()) + ":" + qEnvironmentVariable("PATH"));
    }
    fs::path calls;
    QProcessEnvironment env;
};

// An image holding a script and a launcher of an untrusted disc, each of
// which leaves a marker file beside the image when it runs.
struct UntrustedImage {
    explicit UntrustedImage(const fs::path& dir)
        : iso((dir / "untrusted.iso").string()), scriptMarker(dir / "script_ran"), launcherMarker(dir / "launcher_ran")
    {
        script = "#!/bin/sh\ntouch '" + scriptMarker.string() + "'\n";
        launcher = "[Desktop Entry]\nType=Application\nName=Start\nExec=touch " + launcherMarker.string() + "\n";
        fs::create_directories(dir / "tree");
        orvel::test::WriteWholeFile(dir / "tree" / "run.sh", script);
        fs::permissions(dir / "tree" / "run.sh", fs::perms::owner_all);
        orvel::test::WriteWholeFile(dir / "tree" / "start.desktop", launcher);
        const auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -J -R -V UNTRUSTED -o " +
                                                  orvel::test::ShellQuote(iso) + " " +
                                                  orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
        EXPECT_EQ(made.exit_code, 0) << made.output;
    }
    std::string iso;
    fs::path scriptMarker, launcherMarker;
    std::string script, launcher;
};

// Waits until the text window of the file is shown or the opener was called
// (the fault this guards against); true for the text window.
bool WaitForTextWindow(RealProgram& program, const QString& name, const DesktopOpener& opener)
{
    bool shown = false;
    program.WaitUntil(
        [&] {
            shown = program.Windows().contains(name);
            return shown || fs::exists(opener.calls);
        },
        "the text window " + name);
    return shown;
}

// With no text viewer set, "View with text viewer" of the image list shows
// a script of the image as plain text in the program's own window: the
// desktop's opener is never called and the script never runs.
TEST(RealProgramFlows, ImageListViewWithoutATextViewerShowsAScriptAsText)
{
    orvel::test::TempDir dir;
    const DesktopOpener opener(dir.path());
    const UntrustedImage image(dir.path());
    ASSERT_FALSE(::testing::Test::HasFailure());
    RealProgram program({QString::fromStdString(image.iso)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n", opener.env);
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("untrusted\\.iso"));
    ASSERT_FALSE(main.isEmpty());
    const QPoint row = program.WaitForItem(main, "ISOListView", "run.sh");
    ASSERT_NE(row, QPoint(-1, -1));
    // Chosen with a left click, then the pop-up menu from a right click; its
    // fifth command is "View with text viewer".
    ASSERT_TRUE(program.ClickAt(main, row));
    ASSERT_TRUE(program.ClickAt(main, row, 3));
    ASSERT_TRUE(program.Key(main, "Down Down Down Down Down Return"));
    ASSERT_TRUE(WaitForTextWindow(program, "run.sh", opener)) << "the desktop's opener was called";
    EXPECT_EQ(program.Text("run.sh", "run.sh").toStdString(), image.script);  // by its accessible name
    Shoot(program);
    EXPECT_FALSE(fs::exists(opener.calls));
    EXPECT_FALSE(fs::exists(image.scriptMarker));
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// The same through the search window, with a launcher whose Exec line the
// desktop would start: it is shown as text and nothing starts.
TEST(RealProgramFlows, SearchViewWithoutATextViewerShowsALauncherAsText)
{
    orvel::test::TempDir dir;
    const DesktopOpener opener(dir.path());
    const UntrustedImage image(dir.path());
    ASSERT_FALSE(::testing::Test::HasFailure());
    RealProgram program({QString::fromStdString(image.iso)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=640\nMain_Height=560\n", opener.env);
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("untrusted\\.iso"));
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(program.Click(main, "ToolButton37"));
    ASSERT_FALSE(program.WaitForWindow(kSearch).isEmpty());
    ASSERT_TRUE(program.SetText(kSearch, "NameEdit", "start.desktop"));
    ASSERT_TRUE(program.Click(kSearch, "StartBtn"));
    const QPoint hit = program.WaitForItem(kSearch, "ISOSearchListView", "start.desktop");
    ASSERT_NE(hit, QPoint(-1, -1));
    // Chosen with a left click, then the pop-up menu from a right click; its
    // fourth command is "View with text viewer".
    ASSERT_TRUE(program.ClickAt(kSearch, hit));
    ASSERT_TRUE(program.ClickAt(kSearch, hit, 3));
    ASSERT_TRUE(program.Key(kSearch, "Down Down Down Down Return"));
    ASSERT_TRUE(WaitForTextWindow(program, "start.desktop", opener)) << "the desktop's opener was called";
    EXPECT_EQ(program.Text("start.desktop", "start.desktop").toStdString(), image.launcher);
    Shoot(program);
    EXPECT_FALSE(fs::exists(opener.calls));
    EXPECT_FALSE(fs::exists(image.launcherMarker));
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// After a switch to a language with longer words, at the same window size,
// the capacity gauge and the limit beside it are still on the tool bar, not
// in its overflow.
TEST(RealProgramFlows, CapacityGaugeStaysOnTheToolBarAfterALanguageSwitch)
{
    RealProgram program({}, "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=1000\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString english = program.WaitForWindow("Orvel Tessarn - New image file");
    ASSERT_FALSE(english.isEmpty());
    EXPECT_TRUE(program.States(english, "CapabilityProgressBar").contains("showing"));
    ASSERT_TRUE(program.Trigger({"View", "Language", "Albanian"}));
    const QString albanian = program.WaitForWindow("Orvel Tessarn - Skedar i ri imazhi");
    ASSERT_FALSE(albanian.isEmpty());
    ASSERT_TRUE(program.WaitForText(albanian, "CapabilityLabel", "Madhësia gjithsej: 0M"));
    EXPECT_TRUE(program.States(albanian, "CapabilityProgressBar").contains("showing"));
    EXPECT_TRUE(program.States(albanian, "fcLabel1").contains("showing"));
    Shoot(program);
    ASSERT_TRUE(program.Trigger({"Skedar", "Dalje"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// The explorer pane starts in the home folder with its Details view; a file
// dragged from there with the mouse onto the image list is added to the
// image, which is marked changed.
TEST(RealProgramFlows, FileDraggedFromTheExplorerDetailsJoinsTheImage)
{
    RealProgram program({}, "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString fresh = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - New image file$"));
    ASSERT_FALSE(fresh.isEmpty());
    // Written once the program runs: the explorer shows it as it comes.
    orvel::test::WriteWholeFile(fs::path(program.Home().toStdString()) / "dragged_in.txt", std::string(300, 'd'));
    EXPECT_TRUE(program.States(fresh, "ExploreShellDetails").contains("showing"));
    const QPoint from = program.WaitForItem(fresh, "ExploreShellDetails", "dragged_in.txt");
    ASSERT_NE(from, QPoint(-1, -1));
    const QPoint to = program.Point(fresh, "ISOListView");
    ASSERT_NE(to, QPoint(-1, -1));
    // Pressed on the row, moved in steps until it is a drag, then over the
    // list and released there.
    ASSERT_TRUE(program.Drag(fresh, from, to));
    const QString marked = program.WaitForWindow(QRegularExpression("^Orvel Tessarn - New image file\\*$"));
    ASSERT_FALSE(marked.isEmpty());
    EXPECT_NE(program.WaitForItem(marked, "ISOListView", "dragged_in.txt"), QPoint(-1, -1));
    Shoot(program);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    ASSERT_EQ(program.WaitForWindow("Query"), "Query");
    ASSERT_TRUE(program.Click("Query", "No"));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// A file of a FAT image dragged from the disk pane onto the explorer pane,
// whose folder already holds a file of that name: the overwrite question
// comes first; No keeps the user's file, Yes replaces it.
TEST(RealProgramFlows, DiskFileDroppedOnTheExplorerAsksBeforeReplacingTheUsersFile)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "src");
    orvel::test::WriteWholeFile(dir / "src" / "note.txt", std::string("from the disk"));
    const std::string image = (dir / "disk.img").string();
    const auto made = orvel::test::RunCommand(
        "env MTOOLS_SKIP_CHECK=1 sh -c " +
        orvel::test::ShellQuote("mkfs.fat -C " + orvel::test::ShellQuote(image) + " 1440 && mcopy -i " +
                                orvel::test::ShellQuote(image) + " " +
                                orvel::test::ShellQuote((dir / "src" / "note.txt").string()) + " ::/") +
        " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;

    RealProgram program({QString::fromStdString(image)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow(QRegularExpression("disk\\.img$"));
    ASSERT_FALSE(main.isEmpty());
    // The explorer shows the home folder, which holds a note of the user's.
    const fs::path mine = fs::path(program.Home().toStdString()) / "note.txt";
    orvel::test::WriteWholeFile(mine, std::string("my own note"));
    ASSERT_NE(program.WaitForItem(main, "ExploreShellDetails", "note.txt"), QPoint(-1, -1));
    // Dropped below the explorer's rows: into the folder on show.
    const QPoint list = program.Point(main, "ExploreShellDetails");
    const QPoint to(list.x(), list.y() + 60);
    auto drag = [&] {
        const QPoint from = program.WaitForItem(main, "DIListView", "note.txt");
        ASSERT_NE(from, QPoint(-1, -1));
        ASSERT_TRUE(program.Drag(main, from, to));
    };
    auto content = [&mine] {
        const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(mine);
        return std::string(bytes.begin(), bytes.end());
    };
    const QString query = QStringLiteral("Query for overwriting");
    drag();
    ASSERT_EQ(program.WaitForWindow(query), query);
    EXPECT_TRUE(program.Screenshot("real_program_flows_disk_drop_overwrite_question.png"));
    ASSERT_TRUE(program.Click(query, "NoBtn"));
    program.WaitForWindowGone(query);
    EXPECT_EQ(content(), "my own note");

    drag();
    ASSERT_EQ(program.WaitForWindow(query), query);
    ASSERT_TRUE(program.Click(query, "YesBtn"));
    program.WaitForWindowGone(query);
    // The extraction runs in its progress window; the file is replaced whole.
    const std::string wanted = "from the disk";
    program.WaitUntil([&] { return content() == wanted; }, "the extracted file to hold the disk's text");
    EXPECT_EQ(content(), wanted);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

// A DVD+RW in a (simulated) drive that writes at random, opened from the
// command line by its drive path: a file dragged from the explorer joins the
// image, File > Save writes it onto the disc, and the disc, exported and read
// by the peer after the program ended, holds it beside the file it had.
TEST(RealProgramFlows, AFileAddedToADvdPlusRwInADriveIsSavedOntoTheDisc)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(5000, 'r'));
    const std::string iso = (dir / "disc.iso").string();
    const auto made = orvel::test::RunCommand("xorriso -as mkisofs -quiet -J -R -V REWRITABLE -o " +
                                              orvel::test::ShellQuote(iso) + " " +
                                              orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(iso, orvel::sim::kDvdPlusRw, &error)) << error;
    const std::string state = (dir / "rewritable.simdrive").string();
    ASSERT_TRUE(orvel::sim::CreateSimulatedDrive(state, disc, &error)) << error;
    QProcessEnvironment env;
    env.insert(kSimDrivesVariable, QString::fromStdString(state));

    RealProgram program({QString::fromStdString("?*\\" + state)},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n", env);
    ASSERT_TRUE(program.Started());
    const QString main = program.WaitForWindow("Orvel Tessarn - CD/DVD Disc");
    ASSERT_FALSE(main.isEmpty());
    orvel::test::WriteWholeFile(fs::path(program.Home().toStdString()) / "onto_the_disc.txt", std::string(700, 'd'));
    const QPoint from = program.WaitForItem(main, "ExploreShellDetails", "onto_the_disc.txt");
    ASSERT_NE(from, QPoint(-1, -1));
    const QPoint to = program.Point(main, "ISOListView");
    ASSERT_NE(to, QPoint(-1, -1));
    ASSERT_TRUE(program.Drag(main, from, to));
    const QString marked = program.WaitForWindow("Orvel Tessarn - CD/DVD Disc*");
    ASSERT_FALSE(marked.isEmpty());

    ASSERT_TRUE(program.Trigger({"File", "Save"}));
    program.WaitForWindowGone(marked);
    ASSERT_EQ(program.WaitForWindow("Orvel Tessarn - CD/DVD Disc"), main);
    EXPECT_NE(program.WaitForItem(main, "ISOListView", "onto_the_disc.txt"), QPoint(-1, -1));
    Shoot(program);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);

    orvel::sim::SimDisc after;
    ASSERT_TRUE(after.Load(state, &error)) << error;
    const std::string exported = (dir / "exported.iso").string();
    ASSERT_TRUE(after.ExportIso(exported, &error)) << error;
    const auto extracted = orvel::test::RunCommand("osirrox -indev " + orvel::test::ShellQuote(exported) +
                                                   " -extract / " + orvel::test::ShellQuote((dir / "out").string()) +
                                                   " 2>&1");
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "readme.txt"), std::vector<uint8_t>(5000, 'r'));
    EXPECT_EQ(orvel::test::ReadWholeFile(dir / "out" / "onto_the_disc.txt"), std::vector<uint8_t>(700, 'd'));
}

}  // namespace

// A save record beside the image that the program does not apply is told
// in a box that names it: one that no longer fits the image (another image
// copied into its place) while the image opens as it is, and a damaged one
// that may hold a half-finished save, whose image then does not open.
TEST(RealProgramFlows, ASaveRecordBesideTheImageIsReported)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    orvel::test::WriteWholeFile(dir / "added.bin", std::string(40000, 'a'));
    const fs::path source = dir / "source.iso", other = dir / "other.iso", image = dir / "kept.iso";
    for (const auto& [made, label] : {std::pair{source, "SOURCE"}, std::pair{other, "OTHER"}})
        orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -J -R -V " + std::string(label) + " -o " +
                                    orvel::test::ShellQuote(made.string()) + " " +
                                    orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_TRUE(orvel::test::StopAtTheSeal(source, image, "-a added.bin"));
    const fs::path record = orvel::test::SaveRecordOf(image);
    const std::vector<uint8_t> sealed = orvel::test::ReadWholeFile(record);

    {
        orvel::test::MustRunCommand("cp " + orvel::test::ShellQuote(other.string()) + " " +
                                    orvel::test::ShellQuote(image.string()));
        RealProgram program({QString::fromStdString(image.string())},
                            "[General]\nMain_Width=760\nMain_Height=560\n");
        ASSERT_TRUE(program.Started());
        ASSERT_EQ(program.WaitForWindow("OrvelISO"), "OrvelISO");
        const QString told = program.Texts("OrvelISO").join('\n');
        EXPECT_TRUE(told.contains("does not fit the image any more")) << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromStdString(record.filename().string()))) << told.toStdString();
        Shoot(program);
        program.Click("OrvelISO", "OK");
        EXPECT_FALSE(program.WaitForWindow(QRegularExpression("kept\\.iso")).isEmpty());
        EXPECT_TRUE(fs::exists(record));
    }
    {
        std::vector<uint8_t> damaged = sealed;
        damaged[damaged.size() - 64 + 2] ^= 0x20;
        orvel::test::WriteWholeFile(record, damaged.data(), damaged.size());
        RealProgram program({QString::fromStdString(image.string())},
                            "[General]\nMain_Width=760\nMain_Height=560\n");
        ASSERT_TRUE(program.Started());
        ASSERT_EQ(program.WaitForWindow("OrvelISO"), "OrvelISO");
        const QString told = program.Texts("OrvelISO").join('\n');
        EXPECT_TRUE(told.contains("is damaged")) << told.toStdString();
        program.Click("OrvelISO", "OK");
        ASSERT_EQ(program.WaitForWindow("ERROR"), "ERROR");
        EXPECT_EQ(program.Texts("ERROR"), QStringList{"The image holds a save that was stopped and can't be finished!"});
        EXPECT_TRUE(program.Screenshot("real_program_flows_ADamagedSaveRecordRefusesTheImage.png"));
        program.Click("ERROR", "OK");
    }
}

// A save stopped past its seal whose record was then deleted: the window
// opens the image as it is and says, in one box, that a save of it
// stopped and its record is gone; it says so again at the next open.
TEST(RealProgramFlows, AnImageWhoseStoppedSaveLostItsRecordOpensWithAWarning)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    orvel::test::WriteWholeFile(dir / "added.bin", std::string(40000, 'a'));
    const fs::path source = dir / "source.iso", image = dir / "stopped.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -J -R -V SOURCE -o " +
                                orvel::test::ShellQuote(source.string()) + " " +
                                orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_TRUE(orvel::test::StopAtTheSeal(source, image, "-a added.bin"));
    const fs::path record = orvel::test::SaveRecordOf(image);
    ASSERT_TRUE(fs::remove(record));
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        RealProgram program({QString::fromStdString(image.string())},
                            "[General]\nMain_Width=760\nMain_Height=560\n");
        ASSERT_TRUE(program.Started());
        ASSERT_EQ(program.WaitForWindow("OrvelISO"), "OrvelISO");
        const QString told = program.Texts("OrvelISO").join('\n');
        EXPECT_TRUE(told.contains("A save of this image stopped before it was done, and its record"))
            << told.toStdString();
        EXPECT_TRUE(told.contains(QString::fromStdString(record.filename().string()))) << told.toStdString();
        EXPECT_TRUE(told.contains("is gone")) << told.toStdString();
        if (open == 0) {
            EXPECT_TRUE(program.Screenshot("real_program_flows_AStoppedSavesRecordIsGone.png"));
        }
        program.Click("OrvelISO", "OK");
        const QString main = program.WaitForWindow(QRegularExpression("stopped\\.iso$"));
        ASSERT_FALSE(main.isEmpty());
        EXPECT_NE(program.WaitForItem(main, "ISOListView", "readme.txt"), QPoint(-1, -1));
        EXPECT_FALSE(program.Windows().contains("ERROR")) << program.Windows().join(" | ").toStdString();
        ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    }
    EXPECT_FALSE(fs::exists(record));
}

// An image that vrel is saving in place is not opened by the program: the
// box says so, and the save goes on and finishes as if alone.
TEST(RealProgramFlows, AnImageBeingSavedByAnotherProgramIsNotOpened)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    orvel::test::WriteWholeFile(dir / "added.bin", std::string(40000, 'a'));
    const fs::path image = dir / "busy.iso", hold = dir / "hold";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -J -R -o " + orvel::test::ShellQuote(image.string()) +
                                " " + orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    auto save = std::async(std::launch::async, [&] {
        return orvel::test::RunVrelStopped(image, "-a added.bin", 0,
                                           "ORVEL_TEST_SAVE_HOLD=" + orvel::test::ShellQuote(hold.string()) + " ");
    });
    // The save waits at its hold once its record is written; release it
    // however this test ends.
    struct Release {
        fs::path hold;
        ~Release() { orvel::test::WriteWholeFile(hold, ""); }
    } release{hold};
    while (!fs::exists(dir / "hold.reached"))
        ASSERT_NE(save.wait_for(std::chrono::milliseconds(5)), std::future_status::ready) << save.get().output;
    const std::vector<uint8_t> during = orvel::test::ReadWholeFile(image);
    {
        RealProgram program({QString::fromStdString(image.string())}, "[General]\nMain_Width=760\nMain_Height=560\n");
        ASSERT_TRUE(program.Started());
        // One box says it; no notice box says it first.
        ASSERT_EQ(program.WaitForWindow(QRegularExpression("^(ERROR|OrvelISO)$")), "ERROR");
        EXPECT_EQ(program.Texts("ERROR"),
                  QStringList{"The image is being saved by another program, please try again when it is done!"});
        Shoot(program);
        program.Click("ERROR", "OK");
    }
    EXPECT_TRUE(orvel::test::ReadWholeFile(image) == during) << "the program changed an image being saved";
    orvel::test::WriteWholeFile(hold, "");
    const orvel::test::CommandResult saved = save.get();
    EXPECT_EQ(saved.exit_code, 1) << saved.output;
    EXPECT_FALSE(fs::exists(orvel::test::SaveRecordOf(image)));
    const auto listed = orvel::test::RunCommand("isoinfo -R -f -i " + orvel::test::ShellQuote(image.string()));
    EXPECT_NE(listed.output.find("/added.bin"), std::string::npos) << listed.output;
}


// A file added to an installer-style image, whose EFI partition lies right
// behind its volume, cannot be saved in place: the box says why, and the
// image, the partition with it, stays byte for byte as it was.
TEST(RealProgramFlows, ASaveThatNeedsThePartitionBehindTheVolumeIsRefused)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    const fs::path efi = dir / "efi.img", image = dir / "installer.iso";
    orvel::test::MustRunCommand("mkfs.fat -C " + orvel::test::ShellQuote(efi.string()) + " 2048 >/dev/null");
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -J -R -o " + orvel::test::ShellQuote(image.string()) +
                                " -append_partition 2 0xef " + orvel::test::ShellQuote(efi.string()) + " " +
                                orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    const std::vector<uint8_t> before = orvel::test::ReadWholeFile(image);

    RealProgram program({QString::fromStdString(image.string())},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const auto [main, marked] = DragAddedFileIn(program, "installer.iso");
    ASSERT_FALSE(marked.isEmpty());

    ASSERT_TRUE(program.Trigger({"File", "Save"}));
    ASSERT_EQ(program.WaitForWindow("ERROR"), "ERROR");
    EXPECT_EQ(program.Texts("ERROR"),
              QStringList{"Saving in place needs the room where the image keeps a partition behind its volume (such "
                          "as its EFI partition), which must stay where its partition table points, please save it "
                          "as a new file!"});
    Shoot(program);
    ExpectTheRefusalToldOnce(program, marked, image, before, "real_program_flows_ARefusedSaveKeepsTheEdit.png");
}

// An installer image (isohybrid MBR and GPT) with another program's data
// behind its backup GPT: a file that needs the backup's room cannot be
// saved in place.  The window tells it in one box, with the reason vrel
// gives (its save is held at the backup while it runs, and the writers
// report that on the way), and the image stays byte for byte as it was.
TEST(RealProgramFlows, ASaveThatNeedsTheBackupGptsRoomIsRefusedInOneBox)
{
    orvel::test::TempDir dir;
    const fs::path image = dir / "installer.iso";
    orvel::test::MakeDebianIsohybrid(dir / "tree", image);
    orvel::test::MustRunCommand("yes 'another program' | head -c 2048 >> " +
                                orvel::test::ShellQuote(image.string()));
    const std::vector<uint8_t> before = orvel::test::ReadWholeFile(image);
    // The reason vrel gives for the same save of a copy.
    fs::copy_file(image, dir / "copy.iso");
    orvel::test::WriteWholeFile(dir / "added.bin", std::string(3'000'000, 'a'));
    const auto vrel = orvel::test::RunVrelOnImage(dir / "copy.iso", "-a " + (dir / "added.bin").string());
    const size_t at = vrel.output.find("error - '");
    ASSERT_NE(at, std::string::npos) << vrel.output;
    const size_t from = at + 9, to = vrel.output.rfind('\'', vrel.output.find('\n', from));
    ASSERT_GT(to, from) << vrel.output;
    const QString reason = QString::fromStdString(vrel.output.substr(from, to - from));
    EXPECT_EQ(reason, "Saving in place needs the room where the image keeps its backup GPT, which can't be moved as "
                      "other data lies behind it, please save it as a new file!");

    RealProgram program({QString::fromStdString(image.string())},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const auto [main, marked] = DragAddedFileIn(program, "installer.iso", 3'000'000);
    ASSERT_FALSE(marked.isEmpty());

    ASSERT_TRUE(program.Trigger({"File", "Save"}));
    ASSERT_EQ(program.WaitForWindow("ERROR"), "ERROR");
    EXPECT_EQ(program.Texts("ERROR"), QStringList{reason});
    EXPECT_TRUE(program.Screenshot("real_program_flows_ABackupGptThatCannotMoveIsToldOnce.png"));
    ExpectTheRefusalToldOnce(program, marked, image, before,
                             "real_program_flows_ARefusedSaveOfAnInstallerKeepsTheEdit.png");
}

// A user who switches the image's only file system off in its properties
// is told at OK, and the properties stay open: the window never gets to a
// save with no volume to write (the save's own refusal of that state is
// the engine's and the form's to test).  Cancelled, the edit saves.
TEST(RealProgramFlows, EveryFileSystemSwitchedOffIsToldInThePropertiesBeforeAnySave)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    const fs::path image = dir / "plain.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -o " + orvel::test::ShellQuote(image.string()) + " " +
                                orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");

    RealProgram program({QString::fromStdString(image.string())},
                        "[General]\nMain_Left=0\nMain_Top=0\nMain_Width=800\nMain_Height=600\n");
    ASSERT_TRUE(program.Started());
    const auto [main, marked] = DragAddedFileIn(program, "plain.iso");
    ASSERT_FALSE(marked.isEmpty());

    ASSERT_TRUE(program.Trigger({"Tools", "Properties ..."}));
    ASSERT_EQ(program.WaitForWindow("Properties"), "Properties");
    ASSERT_TRUE(program.Click("Properties", "ISOCheckBox"));
    ASSERT_TRUE(program.Click("Properties", "BitBtn1"));
    ASSERT_EQ(program.WaitForWindow("error"), "error");
    EXPECT_EQ(program.Texts("error"), QStringList{"At least one cd files system must be selected."});
    EXPECT_TRUE(program.Screenshot("real_program_flows_NoFileSystemLeftIsTold.png"));
    program.Click("error", "OK");
    program.WaitForWindowGone("error");
    EXPECT_TRUE(program.Windows().contains("Properties")) << program.Windows().join(" | ").toStdString();
    ASSERT_TRUE(program.Click("Properties", "BitBtn2"));
    program.WaitForWindowGone("Properties");

    ASSERT_TRUE(program.Trigger({"File", "Save"}));
    program.WaitForWindowGone(marked);
    ASSERT_EQ(program.WaitForWindow(main), main);
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
    const auto listed =
        orvel::test::RunCommand("isoinfo -l -i " + orvel::test::ShellQuote(image.string()) + " 2>&1");
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_NE(listed.output.find("ADDED.BIN"), std::string::npos) << listed.output;
}

// While the window has an image open: QEMU, with its default locking, uses
// the file (read-only) beside it, since the window's lock lies on bytes no
// other program locks; file watchers see no write from the window's reads;
// and a save of the image by vrel is still refused.
TEST(RealProgramFlows, AnImageOpenInTheWindowLeavesOtherProgramsAlone)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "tree");
    orvel::test::WriteWholeFile(dir / "tree" / "readme.txt", std::string(3000, 'r'));
    orvel::test::WriteWholeFile(dir / "added.bin", std::string(40000, 'a'));
    const fs::path image = dir / "open.iso";
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -J -R -o " + orvel::test::ShellQuote(image.string()) +
                                " " + orvel::test::ShellQuote((dir / "tree").string()) + " 2>&1");
    const std::vector<uint8_t> before = orvel::test::ReadWholeFile(image);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, image.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CLOSE_NOWRITE), 0);
    {
        RealProgram program({QString::fromStdString(image.string())}, "[General]\nMain_Width=760\nMain_Height=560\n");
        ASSERT_TRUE(program.Started());
        ASSERT_FALSE(program.WaitForWindow(QRegularExpression("^Orvel Tessarn - .*open\\.iso$")).isEmpty());
        // A virtual machine given the image as a read-only drive starts
        // (paused) and quits.
        const auto qemu = orvel::test::RunCommand(
            "echo quit | qemu-system-x86_64 -nodefaults -display none -S -monitor stdio -drive "
            "if=none,id=disc,format=raw,readonly=on,file=" +
            orvel::test::ShellQuote(image.string()) + " 2>&1");
        EXPECT_EQ(qemu.exit_code, 0) << qemu.output;
        const auto saved = orvel::test::RunVrelOnImage(image, "-a added.bin");
        EXPECT_NE(saved.output.find("open in another program"), std::string::npos) << saved.output;
        Shoot(program);
    }
    // The program has ended: every close of the file is queued.
    uint32_t seen = 0;
    alignas(inotify_event) char events[8192];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            seen |= event->mask;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    ::close(watch);
    EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the watch saw no close of the window's reads";
    EXPECT_EQ(seen & (IN_CLOSE_WRITE | IN_MODIFY), 0u) << std::hex << seen;
    EXPECT_TRUE(orvel::test::ReadWholeFile(image) == before) << "the image changed while only read";
}

// The shell's "add to" verb on a DVD-Video UIF image, run again and again
// as the desktop starts it: the image is loaded as DVD-Video (OK), the
// document first shown goes away on a thread of its own, and the save that
// follows at once is never refused as if another program had the image.
TEST(RealProgramFlows, AddToADvdVideoImageSavesItRunAfterRun)
{
    orvel::test::TempDir dir;
    fs::create_directories(dir / "video" / "AUDIO_TS");
    fs::create_directories(dir / "video" / "VIDEO_TS");
    orvel::test::WriteWholeFile(dir / "video" / "VIDEO_TS" / "VIDEO_TS.IFO",
                                "DVDVIDEO-VMG" + std::string(2036, '\0'));
    orvel::test::MustRunCommand("xorriso -as mkisofs -quiet -o " + orvel::test::ShellQuote((dir / "dvd.iso").string()) +
                                " " + orvel::test::ShellQuote((dir / "video").string()) + " 2>&1");
    UIFCompressRequest compress;
    compress.SourcePath = (dir / "dvd.iso").string();
    compress.TargetPath = (dir / "dvd.uif").string();
    ASSERT_EQ(CompressImageToUIF(compress), 0);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const fs::path added = dir / ("run" + std::to_string(run) + ".txt");
        orvel::test::WriteWholeFile(added, added.filename().string());
        RealProgram program({"/shext", "ADD_TO", QString::fromStdString((dir / "dvd.uif").string()),
                             QString::fromStdString(added.string())},
                            "[General]\nMain_Width=760\nMain_Height=560\n");
        ASSERT_TRUE(program.Started());
        ASSERT_EQ(program.WaitForWindow(QStringLiteral("Query")), QStringLiteral("Query"));
        program.Click(QStringLiteral("Query"), QStringLiteral("OK"));
        EXPECT_EQ(program.WaitForExit(), 0) << "windows: " << program.Windows().join(", ").toStdString();
        OrvelISOControl saved;
        ASSERT_EQ(saved.OpenImage((dir / "dvd.uif").c_str(), false, nullptr, nullptr), 0);
        for (int earlier = 0; earlier <= run; ++earlier)
            EXPECT_NE(saved.RootFolder->FindChild(("run" + std::to_string(earlier) + ".txt").c_str()), nullptr)
                << earlier;
    }
}
