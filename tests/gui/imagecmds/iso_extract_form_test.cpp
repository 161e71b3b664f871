// The extract dialogs: the progress dialog over real images against the
// peers' extraction, its overwrite, failure, Cancel and close rules, the
// gauge over sizes past 4 GiB, and the options dialog; the folder chooser of
// the image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <cstring>
#include <functional>
#include <future>

#include "core/status_codes.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_dir_select_form.h"
#include "gui/dialogs/iso_extract_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::ReadWholeFile;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::WriteWholeFile;
using orvel::test::WhenModalShows;

namespace {

// The data of a callback file, and what the test does when the worker reads
// it (on the worker's thread).
struct Source {
    // AddSource copies its size into the node's record, so fill it in before that call and leave
    // its length alone afterwards.
    std::string Data;
    // Left empty when a read needs no side effect. It runs before each copy, but not when the size
    // is asked for.
    std::function<void()> OnRead;
};

// Serves two kinds of call. With a null buffer it is a question, and position names which one;
// only kNodeDataSize gets an answer in value, the others return 0 and leave value as it was. With
// a buffer it copies count bytes from position. The first cast holds because AddSource and the
// tests attach it to file nodes only.
int SourceData(OrvelISONodeObject* node, uint64_t position, void* buffer, uint32_t count, uint64_t* value)
{
    auto* source = static_cast<Source*>(static_cast<OrvelISONodeFile*>(node)->GetDataContext());
    if (!buffer) {
        if (position == kNodeDataSize)
            *value = source->Data.size();
        return 0;
    }
    // Calling an empty std::function throws, so sources built with nullptr must skip this.
    if (source->OnRead)
        source->OnRead();
    std::memcpy(buffer, source->Data.data() + position, count);
    return 0;
}

// Gives each test an empty new image and a temporary folder of its own.
class TISOExtractNotifyFormTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(document.NewImage(), 0); }

    // Puts a file into the root folder that has no counterpart on disk: name and size come from
    // the record, the bytes from SourceData. The node keeps the address of source, not a copy, so
    // source must outlive the extraction, and a test may still set OnRead after this call.
    OrvelISONodeObject* AddSource(Source& source, const char* name)
    {
        _WIN32_FIND_DATA_RECORD record;
        record.FileName = name;
        record.FileSizeLow = static_cast<uint32_t>(source.Data.size());
        OrvelISONodeObject* node = nullptr;
        // EXPECT rather than ASSERT, since the fatal form needs a function that returns void.
        EXPECT_EQ(document.RootFolder->AddFileFromFindData(record, &node), 0);
        auto* file = static_cast<OrvelISONodeFile*>(node);
        file->SetDataCallback(SourceData);
        file->SetDataContext(&source);
        return node;
    }
    std::string Out(const std::string& name) const { return (out / name).string(); }

    OrvelISOControl document;
    orvel::test::TempDir files;
    // Initialised from files, so it must stay declared below it. This is only a path; tests that
    // write there create the folder themselves.
    fs::path out = files / "out";
};

TEST_F(TISOExtractNotifyFormTest, WholeImageEqualsThePeersExtraction)
{
    const fs::path tree = files / "tree";
    // Level 0 writes straight into tree, level 3 into tree/level0/level1/level2. i runs on across
    // the levels, giving 20 files of 100 to 803 bytes (100 + 19 * 37), filled with the letters a
    // to t, so a mixed-up file shows as a difference.
    for (int level = 0, i = 0; level < 4; ++level) {
        fs::path at = tree;
        for (int d = 0; d < level; ++d)
            at /= "level" + std::to_string(d);
        fs::create_directories(at);
        for (int f = 0; f < 5; ++f, ++i)
            WriteWholeFile(at / ("file" + std::to_string(f) + ".txt"), std::string(100 + i * 37, char('a' + i % 26)));
    }
    const std::string image = (files / "tree.iso").string();
    auto made = RunCommand("xorriso -as mkisofs -J -R -o " + ShellQuote(image) + " " + ShellQuote(tree.string()) +
                           " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    OrvelISOControl opened;
    ASSERT_EQ(opened.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
    fs::create_directories(out);
    // Starts as true so that the check below proves the call itself stored false.
    bool cancelled = true;
    // The root's contents must land directly in out, with no folder for the root itself; otherwise
    // the comparison with the peer's folder would fail.
    EXPECT_EQ(ExtractImageNodes(nullptr, {opened.RootFolder}, false, out.string(), nullptr, &cancelled), 0);
    EXPECT_FALSE(cancelled);
    auto peer = RunCommand("7zz x -y -o" + ShellQuote((files / "peer").string()) + " " + ShellQuote(image) + " 2>&1");
    ASSERT_EQ(peer.exit_code, 0) << peer.output;
    // diff ends with 0 only if both trees hold the same names with the same contents, so files
    // missing on either side count too.
    auto diff = RunCommand("diff -r " + ShellQuote(out.string()) + " " + ShellQuote((files / "peer").string()));
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
}

// Nobody presses a button here, so exec has to return by itself; a form that waited for a worker's
// end would hang the test. The destination is not even created.
TEST_F(TISOExtractNotifyFormTest, EmptyListEndsAtOnce)
{
    TISOExtractNotifyForm form(nullptr, std::vector<OrvelISONodeObject*>{}, false, out.string());
    EXPECT_EQ(form.exec(), kResultOk);
    EXPECT_EQ(form.ImageResult, 0);
}

TEST_F(TISOExtractNotifyFormTest, ExistingFilesStayWithoutOverwriteAndFolderInTheWayFails)
{
    Source a{"new contents", nullptr};
    OrvelISONodeObject* file = AddSource(a, "a.txt");
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(document.RootFolder->NewFolder(&folder, "sub"), 0);
    fs::create_directories(out);
    WriteWholeFile(out / "a.txt", "kept");
    WriteWholeFile(out / "sub", "a file where the folder goes");
    EXPECT_EQ(ExtractImageNodes(nullptr, {file}, false, out.string()), 0);
    // Size tells the two apart: "kept" has 4 bytes, "new contents" 12.
    EXPECT_EQ(ReadWholeFile(out / "a.txt").size(), 4u);
    EXPECT_EQ(ExtractImageNodes(nullptr, {file}, true, out.string()), 0);
    EXPECT_EQ(ReadWholeFile(out / "a.txt").size(), a.Data.size());
    // Overwriting replaces files by files only. The plain file named sub blocks the folder, and
    // the whole call reports failure although a.txt in the same list could be written.
    EXPECT_EQ(ExtractImageNodes(nullptr, {folder, file}, true, out.string()), kImageFailed);
}

// Names from inside an image never lead out of the destination.
TEST_F(TISOExtractNotifyFormTest, DotDotFolderStaysInsideTheDestination)
{
    auto* up = new OrvelISONodeTree(&document, document.RootFolder, "..");
    ASSERT_EQ(up->InitEmpty(), 0);
    ASSERT_EQ(document.RootFolder->AddChild(up), 0);
    // Set again after AddChild so that the extraction meets exactly this name, whatever the steps
    // above made of it.
    up->Name = "..";  // as a crafted Rock Ridge name would give it
    Source inside{"escaped?", nullptr};
    _WIN32_FIND_DATA_RECORD record;
    record.FileName = "victim.txt";
    record.FileSizeLow = static_cast<uint32_t>(inside.Data.size());
    OrvelISONodeObject* node = nullptr;
    ASSERT_EQ(up->AddFileFromFindData(record, &node), 0);
    static_cast<OrvelISONodeFile*>(node)->SetDataCallback(SourceData);
    static_cast<OrvelISONodeFile*>(node)->SetDataContext(&inside);
    // One level below out, so a ".." that was followed would write into out, still inside the
    // temporary folder where the search below finds it.
    const fs::path deep = out / "deep";
    fs::create_directories(deep);
    // The result is left unchecked: refusing the folder or writing it under another name are both
    // fine, only the place of the file counts.
    ExtractImageNodes(nullptr, {document.RootFolder}, true, deep.string());
    EXPECT_FALSE(fs::exists(out / "victim.txt"));
    for (const auto& entry : fs::recursive_directory_iterator(files.path()))
        if (entry.path().filename() == "victim.txt") {
            // rfind from position 0 is a prefix test. The added slash keeps a sibling such as
            // "deep2" from passing as deep.
            EXPECT_EQ(entry.path().string().rfind(deep.string() + "/", 0), 0u) << entry.path();
        }
}

// Cancel while the second of three items is written: the first stays, the
// third never comes, and a cancelled extraction is no error.
TEST_F(TISOExtractNotifyFormTest, CancelInTheSecondItemKeepsTheFirst)
{
    Source one{"first", nullptr}, three{"third", nullptr};
    Source two{std::string(300000, 'x'), nullptr};
    OrvelISONodeObject* nodes[] = {AddSource(one, "one.txt"), AddSource(two, "two.txt"), AddSource(three, "three.txt")};
    fs::create_directories(out);
    TISOExtractNotifyForm form(nullptr, std::vector<OrvelISONodeObject*>{nodes[0], nodes[1], nodes[2]}, false, out.string());
    // Set only now because it needs the form; the read that runs it comes during exec, while the
    // form is alive.
    two.OnRead = [&form] { form.CancelBitBtnClick(); };  // the flag is a byte any thread may set
    EXPECT_EQ(form.exec(), kResultCancel);
    EXPECT_EQ(form.ImageResult, 0);
    // Nothing is expected of two.txt, which was interrupted midway.
    EXPECT_TRUE(fs::exists(out / "one.txt"));
    EXPECT_FALSE(fs::exists(out / "three.txt"));
    EXPECT_EQ(document.CancelExtract.load(), 1);
}

// Closing the window while the worker runs asks it to stop; the window stays
// until the worker has ended.
TEST_F(TISOExtractNotifyFormTest, ClosingTheWindowCancels)
{
    // Holds the worker in its first read until the window has been told to close; otherwise it
    // could finish both files first. The future is shared because std::function needs a callable
    // that can be copied, which a plain future would prevent.
    std::promise<void> closed;
    std::shared_future<void> released = closed.get_future().share();
    Source one{"first", [released] { released.wait(); }}, two{"second", nullptr};
    OrvelISONodeObject* nodes[] = {AddSource(one, "one.txt"), AddSource(two, "two.txt")};
    fs::create_directories(out);
    TISOExtractNotifyForm form(nullptr, std::vector<OrvelISONodeObject*>{nodes[0], nodes[1]}, false, out.string());
    bool stayedOpen = false;
    WhenModalShows([&](QWidget* modal) {
        modal->close();
        // Must be looked at before the promise is fulfilled: once released, the worker may end and
        // the window with it.
        stayedOpen = modal->isVisible() && document.CancelExtract.load() == 1;
        closed.set_value();
    });
    EXPECT_EQ(form.exec(), kResultCancel);
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(fs::exists(out / "two.txt"));
}

// Sizes past what the gauge's int holds are scaled into its range.
TEST_F(TISOExtractNotifyFormTest, GaugeScalesSizesPastFourGiB)
{
    OrvelISONodeObject big(&document);
    big.Name = "big.bin";
    // About 6.4 billion, where a 32-bit int ends at 2,147,483,647.
    big.Size = (uint64_t{6} << 30) + 12345;
    TISOExtractNotifyForm form(nullptr, std::vector<OrvelISONodeObject*>{&big}, false, out.string());
    // Not started as a thread; Report is called directly from the test.
    TISOExtractThread reporter(&form);
    reporter.Report(&big, big.Size / 2, big.Size);
    // Lets a report that was queued for the window arrive before the gauge is read.
    QApplication::processEvents();
    QProgressBar* gauge = form.ExtractProgressBar;
    EXPECT_GT(gauge->maximum(), 0);
    EXPECT_NEAR(double(gauge->value()) / gauge->maximum(), 0.5, 0.001);
    EXPECT_EQ(form.NameLabel->text(), QStringLiteral("big.bin"));
}

TEST(TISOExtractFormTest, ChoicesFollowTheSelectionAndTheFolder)
{
    TISOExtractForm none(nullptr, false);
    EXPECT_FALSE(none.SelRadioButton->isEnabled());
    EXPECT_TRUE(none.AllRadioButton->isChecked());
    EXPECT_TRUE(none.FolderCheckBox->isChecked());
    EXPECT_FALSE(none.OWCheckBox->isChecked());
    // The box exists only when the third argument asks for it, so users of the pointer must expect
    // null.
    EXPECT_EQ(none.Mp3CheckBox, nullptr);

    orvel::test::TempDir dir;
    TISOExtractForm some(nullptr, true, true);
    EXPECT_TRUE(some.SelRadioButton->isChecked());
    ASSERT_NE(some.Mp3CheckBox, nullptr);
    some.SelectFolder(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(some.SelectedPath(), QString::fromStdString(dir.path().string()));
    EXPECT_EQ(some.PathLabel->text(), some.SelectedPath());
    EXPECT_TRUE(some.OkBitBtn->isEnabled());
}

// The tree opens with a folder chosen, every folder above it open and OK
// usable: the folder of the last extraction while it exists, else the home
// folder (no image on show here).
TEST(TISOExtractFormTest, OpensAtTheLastFolderElseHome)
{
    // Builds a new form on each call, since the folder is chosen as the form opens.
    auto expectChosen = [](const QString& folder) {
        TISOExtractForm form(nullptr, true);
        EXPECT_EQ(form.SelectedPath(), folder);
        EXPECT_EQ(form.PathLabel->text(), folder);
        EXPECT_TRUE(form.OkBitBtn->isEnabled());
        const QModelIndex chosen = form.ExtractShellTree->currentIndex();
        // The parent of a top-level item is an invalid index, which ends the climb.
        for (QModelIndex above = chosen.parent(); above.isValid(); above = above.parent())
            EXPECT_TRUE(form.ExtractShellTree->isExpanded(above)) << above.data().toString().toStdString();
        return form.SelectedPath();
    };
    // LastFolder is static and shared by all forms of the process, so it is emptied here and again
    // at the end to keep tests independent of their order.
    TISOExtractForm::LastFolder.clear();
    expectChosen(QDir::homePath());
    {
        // The folder is deleted with dir at the end of this block, while LastFolder still names
        // it; that sets up the last check.
        orvel::test::TempDir dir;
        const QString last = QString::fromStdString((dir / "last").string());
        std::filesystem::create_directories(dir / "last");
        TISOExtractForm used(nullptr, true);
        used.SelectFolder(last);
        // Must be arranged before exec, which blocks until the dialog ends.
        WhenModalShows([](QWidget* modal) { static_cast<TISOExtractForm*>(modal)->OkBitBtn->click(); });
        EXPECT_EQ(used.exec(), kResultOk);
        EXPECT_EQ(TISOExtractForm::LastFolder, last);
        expectChosen(last);
    }
    // The last folder is gone: home again.
    expectChosen(QDir::homePath());
    TISOExtractForm::LastFolder.clear();
}

TEST(TISODirSelectFormTest, ShowsFoldersOnlyAndTrimsTheVolumeName)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    document.RootFolder->Name = "MYDISC   ";
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(document.RootFolder->NewFolder(&folder, "docs  "), 0);
    OrvelISONodeObject* inner = nullptr;
    ASSERT_EQ(static_cast<OrvelISONodeTree*>(folder)->NewFolder(&inner, "inner"), 0);
    _WIN32_FIND_DATA_RECORD record;
    record.FileName = "file.txt";
    ASSERT_EQ(document.RootFolder->AddFileFromFindData(record, nullptr), 0);

    TISODirSelectForm form(nullptr, &document);
    QTreeWidgetItem* top = form.ISODirTreeView->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    // Only the volume name loses its padding; the folder below keeps the two blanks of "docs  ",
    // here and in the path label.
    EXPECT_EQ(top->text(0), QStringLiteral("MYDISC"));
    ASSERT_EQ(top->childCount(), 1);  // the file is not shown
    EXPECT_EQ(top->child(0)->text(0), QStringLiteral("docs  "));
    EXPECT_EQ(form.DirLabel->text(), QStringLiteral("\\"));
    form.ISODirTreeView->setCurrentItem(top->child(0)->child(0));
    // The path starts below the root, so the volume name is not part of it.
    EXPECT_EQ(form.DirLabel->text(), QStringLiteral("\\docs  \\inner"));
    form.OkBitBtn->click();
    EXPECT_EQ(form.result(), kResultOk);
    // The choice is the node of the document itself, not a copy.
    EXPECT_EQ(form.SelectedFolder, inner);
}

TEST(TISODirSelectFormTest, RootOfFilesOnlyYieldsTheRootAndNoImageOnlyCancels)
{
    OrvelISOControl document;
    ASSERT_EQ(document.NewImage(), 0);
    _WIN32_FIND_DATA_RECORD record;
    record.FileName = "only.txt";
    ASSERT_EQ(document.RootFolder->AddFileFromFindData(record, nullptr), 0);
    // Clicks OK without selecting anything, so the root must already be the current choice when
    // the dialog opens.
    WhenModalShows([](QWidget* modal) { static_cast<TISODirSelectForm*>(modal)->OkBitBtn->click(); });
    EXPECT_EQ(ChooseImageFolder(nullptr, &document), document.RootFolder);

    // A null document is allowed: the tree stays empty and OK is disabled, leaving no folder to
    // return.
    TISODirSelectForm empty(nullptr, nullptr);
    EXPECT_EQ(empty.ISODirTreeView->topLevelItemCount(), 0);
    EXPECT_FALSE(empty.OkBitBtn->isEnabled());
}

}  // namespace
