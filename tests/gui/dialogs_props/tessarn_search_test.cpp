// The search window and its worker: hits compared with find and grep on the
// same tree, boundaries of the text search, dates, sorting, renames, deletes
// and drops through the tree-edit guard while searches run.
#include <gtest/gtest.h>

#include <QUrl>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "gui/common/image_drag_data.h"
#include "gui/common/multi_language.h"
#include "gui/common/tree_edit_guard.h"
#include "gui/dialogs/iso_search_thread.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/common/text_view_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// Drives the search window on small images and disk files and checks its rows and edits against
// find and grep on an extracted copy, the document's nodes and the messages kept by a scripted
// prompter. ImageFixture holds the document, guard, prompter and language that the windows of one
// test share. Most tests fill it, open a window, let RunSearch serve events until the walk has
// ended, read the rows and finish with CloseNow, so that the window is gone before the fixture is
// destroyed.
const std::string kNeedle = "NeedleText";

// Data of size bytes of filler with the needle (in the case given) at offset.
std::string WithNeedleAt(size_t size, size_t offset, const std::string& needle)
{
    std::string data(size, '.');
    // The needle replaces filler, so the size stays as asked provided that offset plus needle
    // length does not exceed it. With size 5000 and offset 4990, the ten letters fill the last ten
    // bytes. An offset of npos leaves plain filler.
    if (offset != std::string::npos)
        data.replace(offset, needle.size(), needle);
    return data;
}

// A tree whose files hold the needle across the 64-sector and 256 KiB
// boundaries, at their ends, as their whole content, or not at all.
void MakeTree(const fs::path& root)
{
    fs::create_directories(root / "Docs" / "Deep");
    // Only the name of this folder holds the needle, and a.bin inside it does not, so a text
    // search that looked at names or paths would show up here.
    fs::create_directories(root / "NeedleText folder");
    fs::create_directories(root / "empty");
    // The boundary lies at 64 * 2048 = 131072, so "Ne" is in front of it and "edleText" behind it.
    WriteWholeFile(root / "cross64.txt", WithNeedleAt(300000, 131072 - 2, kNeedle));
    // Needle and extension are written in another case, so this file is found only if both
    // comparisons ignore case.
    WriteWholeFile(root / "Docs" / "cross256.TXT", WithNeedleAt(600000, 262144 - 2, "nEEDLEtEXT"));
    WriteWholeFile(root / "Docs" / "end.dat", WithNeedleAt(5000, 5000 - kNeedle.size(), kNeedle));
    WriteWholeFile(root / "Docs" / "Deep" / "whole.txt", kNeedle);
    // Holds the first six letters of the needle: a hit for "Needle", but too short for the full
    // text.
    WriteWholeFile(root / "Docs" / "Deep" / "short.txt", "Needle");
    WriteWholeFile(root / "Docs" / "Deep" / "none.txt", WithNeedleAt(400000, std::string::npos, kNeedle));
    WriteWholeFile(root / "NeedleText folder" / "a.bin", WithNeedleAt(10, std::string::npos, kNeedle));
    WriteWholeFile(root / "zeta.TxT", "z");
}

// The three paths are built from dir, so dir must be declared before them. It is also destroyed
// last, after the document that has the image open.
struct ImageFixture {
    TempDir dir;
    fs::path tree = dir / "tree";
    fs::path image = dir / "search.iso";
    fs::path extracted = dir / "extracted";
    OrvelISOControl document;
    OrvelTreeEditGuard guard;
    ScriptedPrompter prompter;
    OrvelMultiLanguage language;

    // Writes the tree into an ISO image with Joliet names, extracts that image again for find and
    // grep, and opens it as the document. Both sides thus look at what the image holds, not at the
    // source folder. Files put into the tree beforehand are kept. It uses fatal asserts, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Make()
    {
        MakeTree(tree);
        auto made = RunCommand("xorriso -outdev " + ShellQuote(image.string()) + " -joliet on -map " +
                               ShellQuote(tree.string()) + " / 2>&1");
        ASSERT_EQ(made.exit_code, 0) << made.output;
        // Without -osirrox on, xorriso refuses to copy files from the image to disk.
        auto out = RunCommand("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                              ShellQuote(extracted.string()) + " 2>&1");
        ASSERT_EQ(out.exit_code, 0) << out.output;
        ASSERT_EQ(0, document.OpenImage(image.c_str(), false, nullptr, nullptr));
    }
    // A null root means the whole image. The window is not owned by the fixture, so the test has
    // to close it, as CloseNow does.
    TTessarnSearch* Window(OrvelISONodeTree* root = nullptr, TTessarnSearch::Hooks hooks = {})
    {
        return new TTessarnSearch(document, root ? root : document.RootFolder, guard, prompter, language,
                                  dir.path().string(), std::move(hooks));
    }
};

// The name must be the object name of a child of type T. A miss is recorded with that name, but
// null is still returned, and callers use the result without a check.
template <class T>
T* Find(QWidget* form, const char* name)
{
    T* widget = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Starts a search and serves it until its end handler has run.
void RunSearch(TTessarnSearch* search, const QString& name, const QString& text)
{
    // Both fields are set each time, so an empty argument clears what an earlier search in the
    // same window left behind.
    Find<QLineEdit>(search, "NameEdit")->setText(name);
    Find<QLineEdit>(search, "TextEdit")->setText(text);
    // The worker hands its results over through calls that block until this thread serves them.
    // Waiting without processing events would therefore never end.
    search->StartBtnClick();
    while (search->Searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QTreeWidget* List(TTessarnSearch* search) { return Find<QTreeWidget>(search, "ISOSearchListView"); }

// Every hit as "/location/name" with '/' separators.
std::set<std::string> HitPaths(TTessarnSearch* search)
{
    // A set, because the walk and the peer tools list their paths in different orders.
    std::set<std::string> paths;
    QTreeWidget* list = List(search);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        std::string location = list->topLevelItem(i)->text(1).toStdString();
        for (char& c : location)
            if (c == '\\')
                c = '/';
        // A hit directly in the root has the location "\", which already ends in a separator after
        // the replacement. "\Docs" needs one added, so that end.dat gives "/Docs/end.dat". The
        // location must not be empty, as back() needs a character.
        if (location.back() != '/')
            location += '/';
        paths.insert(location + list->topLevelItem(i)->text(0).toStdString());
    }
    return paths;
}

// The lines of a peer's output as paths below root, "/a/b".
std::set<std::string> PeerPaths(const std::string& output, const fs::path& root)
{
    std::set<std::string> paths;
    std::istringstream lines(output);
    std::string line;
    // Cutting off the root leaves the leading slash, the same form that HitPaths gives. A line
    // equal to the root, or one that does not start with it, is left out.
    const std::string prefix = root.string();
    while (std::getline(lines, line))
        if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0)
            paths.insert(line.substr(prefix.size()));
    return paths;
}

// Ends the window and delivers its deferred deletion at once, since no event loop runs in these
// tests to do it. The pointer must not be used afterwards.
void CloseNow(TTessarnSearch* search)
{
    search->CloseWalker();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TTessarnSearch, NameAndTextHitsEqualFindAndGrep)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    TTessarnSearch* search = f.Window();
    const std::string root = f.extracted.string();
    // Covers an extension in mixed case, a letter inside the name, a single unknown character and
    // a name without wildcards, which must match as a whole.
    for (const char* pattern : {"*.txt", "*e*", "?eta.txt", "Docs"}) {
        SCOPED_TRACE(pattern);
        RunSearch(search, QString::fromLatin1(pattern), {});
        // The starting folder is no hit in the window, so -mindepth 1 keeps it out of find's list
        // too.
        auto peer = RunCommand("find " + ShellQuote(root) + " -mindepth 1 -iname " + ShellQuote(pattern));
        ASSERT_EQ(peer.exit_code, 0);
        EXPECT_EQ(HitPaths(search), PeerPaths(peer.output, f.extracted));
        // Two empty sets would also be equal, so each pattern must find something.
        EXPECT_FALSE(HitPaths(search).empty());
    }
    // The needle as written, in lower case, and its first six letters, which short.txt holds as
    // well.
    for (const std::string& text : {kNeedle, std::string("needletext"), std::string("Needle")}) {
        SCOPED_TRACE(text);
        RunSearch(search, {}, QString::fromStdString(text));
        // The options make grep take the text literally, ignore case, treat binary data as text
        // and print just the file names.
        auto peer = RunCommand("grep -rlai -F " + ShellQuote(text) + " " + ShellQuote(root));
        EXPECT_EQ(HitPaths(search), PeerPaths(peer.output, f.extracted));
    }
    // Folders never match a text, and a file shorter than it never does.
    RunSearch(search, {}, QString::fromStdString(kNeedle));
    // The edge files are also named one by one, so that the result does not rest on grep alone.
    const std::set<std::string> hits = HitPaths(search);
    EXPECT_EQ(hits.count("/NeedleText folder"), 0u);
    EXPECT_EQ(hits.count("/Docs/Deep/short.txt"), 0u);
    EXPECT_EQ(hits.count("/Docs/Deep/whole.txt"), 1u);
    EXPECT_EQ(hits.count("/Docs/end.dat"), 1u);
    EXPECT_EQ(hits.count("/cross64.txt"), 1u);
    EXPECT_EQ(hits.count("/Docs/cross256.TXT"), 1u);
    EXPECT_EQ(Find<QStatusBar>(search, "SearchStatusBar")->currentMessage(),
              QStringLiteral("Found %1 files or directories").arg(hits.size()));
    CloseNow(search);
}

// Calls the text test directly, with no window or worker, on files that are in the document but
// still lie on disk.
TEST(TTessarnSearch, TextOfDiskFilesIsFoundAcrossRoundsAndAtEnds)
{
    TempDir dir;
    struct Case {
        const char* name;
        size_t size;
        size_t at;
        bool found;
    };
    // A round reads 256 KiB, or 262144 bytes. Offset 262142 leaves two letters in the first round;
    // 2 * 262144 - 5 puts five letters on each side of the second boundary. In the third case the
    // needle fills the last ten bytes of a file that reaches only 100 bytes into its second round.
    const Case cases[] = {
        {"across 256 KiB", 600000, 262144 - 2, true},   {"across two rounds", 800000, 2 * 262144 - 5, true},
        {"at the end", 262144 + 100, 262144 + 90, true}, {"whole content", 10, 0, true},
        {"absent", 300000, std::string::npos, false},
    };
    OrvelISOControl document;
    ASSERT_EQ(0, document.NewImage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".bin");
        // The letters differ in case from kNeedle, so each expected hit also shows that case is
        // ignored.
        WriteWholeFile(path, WithNeedleAt(c.size, c.at, "needleTEXT"));
        OrvelISONodeObject* node = nullptr;
        ASSERT_EQ(0, document.RootFolder->AddDiskItem(path.c_str(), &node));
        EXPECT_EQ(NodeContainsText(node, kNeedle), c.found);
    }
    // A file whose data on disk is shorter than its size reads short: no match.
    WriteWholeFile(dir / "gone.bin", kNeedle);
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(0, document.RootFolder->AddDiskItem((dir / "gone.bin").c_str(), &node));
    // The node was added while the file held ten bytes and keeps that size, but now one byte can
    // be read.
    WriteWholeFile(dir / "gone.bin", "x");
    EXPECT_FALSE(NodeContainsText(node, kNeedle));
    // A folder has no data to search, so the answer is false and not an error.
    EXPECT_FALSE(NodeContainsText(document.RootFolder, kNeedle));
}

TEST(TTessarnSearch, EqualDateBoundsListOnlyThatDate)
{
    ImageFixture f;
    ASSERT_EQ(0, f.document.NewImage());
    // The first byte counts years from 1900, so 124 stands for 2024; the month counts from 1.
    const std::array<uint8_t, 6> day = {124, 5, 17, 10, 30, 0};  // 2024-05-17 10:30:00
    const char* const names[] = {"before.txt", "exact.txt", "after.txt", "exactdir"};
    // One second before the bound, on it and one second after it, so a limit that is off by a
    // second or leaves out its own value changes the result.
    const std::array<uint8_t, 6> dates[] = {{124, 5, 17, 10, 29, 59}, day, {124, 5, 17, 10, 30, 1}, day};
    for (int i = 0; i < 4; ++i) {
        OrvelISONodeObject* node = nullptr;
        if (i == 3) {
            ASSERT_EQ(0, f.document.RootFolder->NewFolder(&node, names[i]));
        } else {
            WriteWholeFile(f.dir / names[i], "x");
            ASSERT_EQ(0, f.document.RootFolder->AddDiskItem((f.dir / names[i]).c_str(), &node));
        }
        // Set on the node after it was added, so the time of the file on disk plays no part.
        node->Date = dates[i];
    }
    TTessarnSearch* search = f.Window();
    const QDateTime bound(QDate(2024, 5, 17), QTime(10, 30, 0));
    for (const char* picker : {"AfterDate", "BeforeDate"}) Find<QDateTimeEdit>(search, picker)->setDateTime(bound);
    Find<QCheckBox>(search, "Label4")->setChecked(true);
    Find<QCheckBox>(search, "Label5")->setChecked(true);
    // With no name and no text the dates alone decide, and folders can be hits too.
    RunSearch(search, {}, {});
    EXPECT_EQ(HitPaths(search), (std::set<std::string>{"/exact.txt", "/exactdir"}));
    // Unticking this box lifts the upper bound: after.txt comes in, while before.txt is still kept
    // out by the lower one.
    Find<QCheckBox>(search, "Label5")->setChecked(false);
    RunSearch(search, {}, {});
    EXPECT_EQ(HitPaths(search), (std::set<std::string>{"/exact.txt", "/exactdir", "/after.txt"}));
    CloseNow(search);
}

TEST(TTessarnSearch, SortPutsFoldersFirstAndReversesOnSecondClick)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    TTessarnSearch* search = f.Window();
    RunSearch(search, QStringLiteral("*"), {});
    QTreeWidget* list = List(search);
    // Copies a column's texts in their present order, so a copy taken before a sort does not
    // change with it.
    auto column = [&](int c) {
        std::vector<std::string> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(c).toStdString());
        return out;
    };
    search->SortByColumn(2);
    std::vector<std::string> bySize = column(0);
    // MakeTree's four folders (Docs, Deep, NeedleText folder, empty) and eight files. The start
    // folder is not counted.
    ASSERT_EQ(bySize.size(), 12u);
    EXPECT_EQ(column(2)[0], "");  // folders first
    // At 600000 bytes this is the largest file, so it ends the ascending order and starts the
    // reversed one.
    EXPECT_EQ(bySize.back(), "cross256.TXT");
    EXPECT_EQ(column(2).back(), "600,000");
    search->SortByColumn(2);
    EXPECT_EQ(column(0).front(), "cross256.TXT");
    EXPECT_EQ(column(2).back(), "");  // the whole order reversed, folders last
    // A different column starts in ascending order again, although the last sort was reversed.
    // Otherwise zeta.TxT would come first.
    search->SortByColumn(0);
    std::vector<std::string> names = column(0);
    EXPECT_EQ(names.front(), "Deep");
    EXPECT_EQ(names.back(), "zeta.TxT");
    CloseNow(search);
}

TEST(TTessarnSearch, RenameRefusesCaseOnlyAndEmptyNamesAndRenamesOtherwise)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    std::vector<OrvelISONodeObject*> renamed;
    TTessarnSearch::Hooks hooks;
    // Collects the nodes the window reports as renamed; the two refused names below must add none.
    hooks.NodeRenamed = [&](OrvelISONodeObject* node) { renamed.push_back(node); };
    TTessarnSearch* search = f.Window(nullptr, hooks);
    RunSearch(search, QStringLiteral("zeta.txt"), {});
    QTreeWidget* list = List(search);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    // Changing the text of a row runs the same rename handling that the window applies to an
    // edited name. The new name differs from the old one in case alone, and this counts as a
    // clash.
    row->setText(0, QStringLiteral("ZETA.TXT"));
    ASSERT_EQ(f.prompter.Messages.size(), 1u);
    EXPECT_EQ(f.prompter.Messages[0].Text, QStringLiteral("ZETA.TXT has already been existed!"));
    EXPECT_EQ(f.prompter.Messages[0].Caption, QStringLiteral("ERROR"));
    EXPECT_EQ(row->text(0), QStringLiteral("zeta.TxT"));
    row->setText(0, QString());
    EXPECT_EQ(f.prompter.Messages.back().Text, QStringLiteral("Name can not be empty!"));
    EXPECT_EQ(row->text(0), QStringLiteral("zeta.TxT"));
    row->setText(0, QStringLiteral("omega.txt"));
    // Still the two messages from before: neither putting the old text back nor the successful
    // rename adds one.
    EXPECT_EQ(f.prompter.Messages.size(), 2u);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]->Name, "omega.txt");
    EXPECT_NE(f.document.RootFolder->FindChild("omega.txt"), nullptr);
    CloseNow(search);
}

TEST(TTessarnSearch, DeletedFolderRowsLeaveEveryWindow)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    std::vector<std::string> removing;
    TTessarnSearch::Hooks hooks;
    hooks.NodeRemoving = [&](OrvelISONodeObject* node) { removing.push_back(node->Name); };
    TTessarnSearch* a = f.Window(nullptr, hooks);
    TTessarnSearch* b = f.Window();
    auto* docs = dynamic_cast<OrvelISONodeTree*>(f.document.RootFolder->FindChild("Docs"));
    // This window starts at the folder that is deleted later, so it loses its starting point and
    // not just rows.
    TTessarnSearch* below = f.Window(docs);
    RunSearch(a, QStringLiteral("*"), {});
    RunSearch(b, QStringLiteral("*"), {});
    RunSearch(below, QStringLiteral("*"), {});
    EXPECT_FALSE(HitPaths(below).empty());
    ASSERT_EQ(HitPaths(b).count("/Docs/Deep/whole.txt"), 1u);
    QTreeWidget* list = List(a);
    // Selects a folder and also a file two levels below it. Deleting the folder frees that file,
    // so the selected file must not be deleted a second time.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == QStringLiteral("Docs") ||
                                           list->topLevelItem(i)->text(0) == QStringLiteral("whole.txt"));
    a->Delete();
    EXPECT_EQ(removing, std::vector<std::string>{"Docs"});  // whole.txt went with its folder
    for (TTessarnSearch* search : {a, b}) {
        // rfind with position 0 returns 0 just for paths that begin with "/Docs", which covers the
        // folder and all that was below it.
        for (const std::string& path : HitPaths(search)) EXPECT_NE(path.rfind("/Docs", 0), 0u) << path;
        EXPECT_EQ(HitPaths(search).count("/zeta.TxT"), 1u);
    }
    EXPECT_EQ(f.document.RootFolder->FindChild("Docs"), nullptr);
    // A window searching below the deleted folder loses its rows and its
    // starting folder: it cannot start a walk over freed nodes.
    EXPECT_TRUE(HitPaths(below).empty());
    EXPECT_EQ(below->SearchRoot, nullptr);
    EXPECT_FALSE(Find<QWidget>(below, "StartBtn")->isEnabled());
    // Called directly, past the disabled button, so the handler itself has to refuse when there is
    // no starting folder.
    below->StartBtnClick();
    EXPECT_FALSE(below->Searching());
    CloseNow(a);
    CloseNow(b);
    CloseNow(below);
}

TEST(TTessarnSearch, ClashingDropStopsAndKeepsEverySource)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    auto* target = dynamic_cast<OrvelISONodeTree*>(f.document.RootFolder->FindChild("empty"));
    ASSERT_NE(target, nullptr);
    WriteWholeFile(f.dir / "end.dat", "clash");
    // The target already holds an end.dat before the drop, which makes the second of the three
    // chosen rows clash.
    ASSERT_EQ(0, target->AddDiskItem((f.dir / "end.dat").c_str(), nullptr));
    TTessarnSearch* search = f.Window();
    RunSearch(search, QStringLiteral("*"), {});
    QTreeWidget* list = List(search);
    // Rows in walk order: cross256.TXT and end.dat (in Docs), then whole.txt.
    const std::set<QString> chosen = {QStringLiteral("cross256.TXT"), QStringLiteral("end.dat"),
                                      QStringLiteral("whole.txt")};
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setSelected(chosen.count(list->topLevelItem(i)->text(0)) != 0);
    const size_t before = list->topLevelItemCount();
    // The argument true asks for a move. cross256.TXT goes in first, end.dat clashes and ends the
    // drop, and whole.txt is never tried.
    search->CopySelectedInto(target, true);
    ASSERT_EQ(f.prompter.Messages.size(), 1u);
    EXPECT_EQ(f.prompter.Messages[0].Text, QStringLiteral("end.dat has already been existed!"));
    EXPECT_NE(target->FindChild("cross256.TXT"), nullptr);
    EXPECT_EQ(target->FindChild("whole.txt"), nullptr);
    auto* docs = dynamic_cast<OrvelISONodeTree*>(f.document.RootFolder->FindChild("Docs"));
    ASSERT_NE(docs, nullptr);
    EXPECT_NE(docs->FindChild("cross256.TXT"), nullptr);  // the move became a copy
    EXPECT_NE(docs->FindChild("end.dat"), nullptr);
    // No source was removed, so no row may vanish either.
    EXPECT_EQ(static_cast<size_t>(list->topLevelItemCount()), before);

    // Dropping hits into the folder that holds them changes nothing, also
    // with a move.
    list->clearSelection();
    // Picks the hits directly in Docs: Deep, cross256.TXT and end.dat.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(1) == QStringLiteral("\\Docs"));
    const size_t children = docs->Children.size();
    search->CopySelectedInto(docs, true);
    EXPECT_EQ(docs->Children.size(), children);
    // Still the one message from the first drop. The names do exist in the folder, but a hit
    // dropped where it already lies does not count as a clash.
    EXPECT_EQ(f.prompter.Messages.size(), 1u);

    // A move without a clash removes the sources and their rows.
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == QStringLiteral("zeta.TxT"));
    search->CopySelectedInto(target, true);
    EXPECT_NE(target->FindChild("zeta.TxT"), nullptr);
    EXPECT_EQ(f.document.RootFolder->FindChild("zeta.TxT"), nullptr);
    EXPECT_EQ(HitPaths(search).count("/zeta.TxT"), 0u);
    CloseNow(search);
}

TEST(TTessarnSearch, CloseIsRefusedWhileRunningAndTheGuardStopsWithoutEventLoop)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    // A QPointer turns null when the window is deleted, so the test can tell a refused close from
    // one that went through.
    QPointer<TTessarnSearch> search = f.Window();
    search->show();
    Find<QLineEdit>(search, "NameEdit")->setText(QStringLiteral("*"));
    search->StartBtnClick();
    // The worker now waits in its first blocking call: nothing was served.
    EXPECT_TRUE(search->Running());
    search->close();
    // Had close() scheduled a deletion, it would be carried out here and the next check would see
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(search.isNull());
    EXPECT_TRUE(search->isVisible());
    // The guard joins the worker while serving its calls, without an event
    // loop; the rows found so far stay.
    f.guard.BeforeTreeEdit();
    EXPECT_FALSE(search->Running());
    EXPECT_FALSE(search->Searching());
    EXPECT_TRUE(Find<QWidget>(search, "StartBtn")->isEnabled());
    // Taken after the walk was joined, so a notice that arrives later and still adds a row would
    // change the count.
    const int rows = List(search)->topLevelItemCount();
    QCoreApplication::processEvents();  // late notices of the joined walk change nothing
    EXPECT_EQ(List(search)->topLevelItemCount(), rows);
    search->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(search.isNull());
    // A closed window must also leave the guard, which would otherwise go on calling into freed
    // memory.
    EXPECT_TRUE(f.guard.Empty());
}

// Escape does what the close box does: refused while a search runs (the
// window and its hits stay), the window closed and freed once it has ended.
TEST(TTessarnSearch, EscapeIsRefusedWhileRunningAsTheCloseBoxIs)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    QPointer<TTessarnSearch> search = f.Window();
    search->show();
    // Sends the key and then delivers any deferred deletion, so that after the call the QPointer
    // shows whether the window has survived.
    auto escape = [&search] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // To the list, as the key comes while the user looks at the hits; the
        // list passes it on to its window.
        QApplication::sendEvent(List(search), &press);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    Find<QLineEdit>(search, "NameEdit")->setText(QStringLiteral("*"));
    search->StartBtnClick();
    // The worker waits in its first blocking call; serve it until hits show.
    while (search->Searching() && List(search)->topLevelItemCount() < 3)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The loop stops at three of the twelve hits, so the walk should still be under way. If it had
    // ended, Escape would rightly close the window and the test would prove nothing.
    ASSERT_TRUE(search->Searching());
    const int rows = List(search)->topLevelItemCount();
    escape();
    ASSERT_FALSE(search.isNull());
    EXPECT_TRUE(search->isVisible());
    // More hits may come in, but none of those already shown may go.
    EXPECT_GE(List(search)->topLevelItemCount(), rows);
    // The search goes on to its end with every hit.
    while (search->Searching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // All of MakeTree's entries are listed, so the refused Escape did not cut the walk short
    // either.
    EXPECT_EQ(List(search)->topLevelItemCount(), 12);
    escape();
    EXPECT_TRUE(search.isNull());
    EXPECT_TRUE(f.guard.Empty());
}

TEST(TTessarnSearch, ViewWithStartsTheViewerOnTheExtractedFile)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    const fs::path log = f.dir / "viewer.log";
    const fs::path viewer = f.dir / "viewer.sh";
    // The script records how many arguments it got and the first of them. It writes to a temporary
    // name and renames that, so the log is complete as soon as it exists.
    WriteWholeFile(viewer, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " + log.string() + ".tmp && mv " +
                               log.string() + ".tmp " + log.string() + "\n");
    fs::permissions(viewer, fs::perms::owner_all);
    std::vector<QString> opened;
    TTessarnSearch::Hooks hooks;
    hooks.TextViewer = [&] { return QString::fromStdString(viewer.string()); };
    // Stands in for opening the file: it notes the path and reports success, so no other program
    // starts.
    hooks.OpenFile = [&](const QString& path) {
        opened.push_back(path);
        return true;
    };
    TTessarnSearch* search = f.Window(nullptr, hooks);
    RunSearch(search, QStringLiteral("whole.txt"), {});
    ASSERT_EQ(List(search)->topLevelItemCount(), 1);
    List(search)->topLevelItem(0)->setSelected(true);
    search->View();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral("/whole.txt")));
    // The extracted file must still be there after View has returned, with all ten bytes.
    EXPECT_EQ(orvel::test::ReadWholeFile(opened[0].toStdString()).size(), kNeedle.size());
    search->ViewWith();
    // The viewer runs as a separate process, so its log is polled for up to 600 * 0.1 = 60
    // seconds. If it never appears, cat fails and so does the exit code check.
    auto waited = RunCommand("for i in $(seq 1 600); do [ -f " + ShellQuote(log.string()) +
                             " ] && break; sleep 0.1; done; cat " + ShellQuote(log.string()));
    ASSERT_EQ(waited.exit_code, 0) << waited.output;
    EXPECT_NE(waited.output.find("1\n"), std::string::npos);
    EXPECT_NE(waited.output.find("/whole.txt"), std::string::npos);
    EXPECT_EQ(waited.output.find(opened[0].toStdString()), std::string::npos);  // a fresh folder each time
    CloseNow(search);
}

// With no text viewer set, as on a fresh installation, the hit is shown as
// plain text in the program's own window, whatever its type: a launcher of
// the image is never handed to the desktop, which would run it.
TEST(TTessarnSearch, ViewWithoutATextViewerShowsTheFileAsText)
{
    ImageFixture f;
    const std::string launcher = "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c 'touch marker'\n";
    // Made before Make() runs, so that the launcher goes into the image along with the usual
    // files.
    fs::create_directories(f.tree);
    WriteWholeFile(f.tree / "start.desktop", launcher);
    ASSERT_NO_FATAL_FAILURE(f.Make());
    TTessarnSearch::Hooks hooks;
    hooks.TextViewer = [] { return QString(); };
    QPointer<TTessarnSearch> search = f.Window(nullptr, hooks);
    RunSearch(search, QStringLiteral("start.desktop"), {});
    ASSERT_EQ(List(search)->topLevelItemCount(), 1);
    List(search)->topLevelItem(0)->setSelected(true);
    search->ViewWith();
    // Neither a message nor a request to open a URL may reach the prompter.
    EXPECT_TRUE(f.prompter.Messages.empty());
    EXPECT_TRUE(f.prompter.OpenedUrls.empty());
    // The viewer is looked up as a child of the search window, so it goes away with that window in
    // CloseNow.
    TTextViewForm* shown = search->findChild<TTextViewForm*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("start.desktop"));
    EXPECT_EQ(shown->TextViewMemo->toPlainText().toStdString(), launcher);
    EXPECT_TRUE(shown->TextViewMemo->isReadOnly());
    CloseNow(search);
}

}  // namespace

namespace {

TEST(TTessarnSearch, ExtractWritesAllOrSelectedHits)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    const fs::path out = f.dir / "out";
    fs::create_directories(out);
    bool selectedOnly = true;
    bool offered = false;
    TTessarnSearch::Hooks hooks;
    // Answers in place of the extract dialog. It reads selectedOnly by reference, so the test can
    // change the answer between two calls, and it notes whether the window reported a selection.
    hooks.AskExtract = [&](QWidget*, bool hasSelection, std::string* folder, bool* overwrite, bool* selected,
                           bool* openFolder) {
        offered = hasSelection;
        *folder = out.string();
        *overwrite = true;
        *selected = selectedOnly;
        *openFolder = false;
        // True accepts the dialog, so the extraction goes ahead with the values set above.
        return true;
    };
    TTessarnSearch* search = f.Window(nullptr, hooks);
    RunSearch(search, QStringLiteral("*.txt"), {});
    QTreeWidget* list = List(search);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == QStringLiteral("whole.txt"));
    search->Extract();
    EXPECT_TRUE(offered);
    // The file comes from Docs/Deep but lands directly in the chosen folder, without its parent
    // folders.
    EXPECT_EQ(orvel::test::ReadWholeFile(out / "whole.txt").size(), kNeedle.size());
    EXPECT_FALSE(fs::exists(out / "zeta.TxT"));
    selectedOnly = false;
    // The row is still selected, but the answer now asks for all hits. whole.txt is written a
    // second time, and with overwrite set this brings up no message.
    search->Extract();
    EXPECT_TRUE(fs::exists(out / "zeta.TxT"));
    EXPECT_TRUE(fs::exists(out / "cross64.txt"));
    EXPECT_TRUE(f.prompter.Messages.empty());
    CloseNow(search);
}

TEST(TTessarnSearch, DraggedHitsBecomeFilesOnlyWhenTheTargetAsks)
{
    ImageFixture f;
    ASSERT_NO_FATAL_FAILURE(f.Make());
    TTessarnSearch* search = f.Window();
    RunSearch(search, QStringLiteral("*.dat"), {});
    ASSERT_EQ(List(search)->topLevelItemCount(), 1);
    List(search)->topLevelItem(0)->setSelected(true);
    // Declared before the data object that refers to it, so it is destroyed after it.
    CImpIDropSource source;
    // No QDrag takes the data over here, so the test owns it and decides when it is destroyed.
    auto data = std::unique_ptr<CImpIDataObject>(search->MakeDragData(&source));
    EXPECT_TRUE(data->FromSearch);
    EXPECT_EQ(data->Search, search);
    // The format is offered from the start, so a target can accept the drag before any file
    // exists.
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_TRUE(data->urls().isEmpty());  // the button is still held
    EXPECT_EQ(data->Extractions, 0);
    // Set by hand in place of the mouse release. From here on, asking for the URLs extracts the
    // hit.
    source.Dropped = true;
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_TRUE(urls[0].toLocalFile().endsWith(QStringLiteral("/end.dat")));
    EXPECT_EQ(orvel::test::ReadWholeFile(urls[0].toLocalFile().toStdString()),
              orvel::test::ReadWholeFile(f.tree / "Docs" / "end.dat"));
    // Asking again gives the same URLs, and the counter stays at one.
    EXPECT_EQ(data->urls(), urls);  // rendered once
    EXPECT_EQ(data->Extractions, 1);
    // Copied now, because the data object is gone by the time the folder is checked.
    const std::string folder = data->ExtractFolder;
    data.reset();
    EXPECT_FALSE(fs::exists(folder));  // nobody kept it
    CloseNow(search);
}

}  // namespace
