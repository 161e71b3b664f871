// The file-properties dialog on image items: counts, sizes, location and the
// Hide box with its three states.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_file_prop_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace {

// Checks the file-properties dialog on a fresh document with one folder of three files and two
// more files at the root. The fixture builds that tree, keeps the nodes in creation order and
// clears the modified flag last, so a test can tell a change made by OK from the setup itself. The
// tests construct the dialog on a list of nodes, read labels and boxes by object name and call the
// OK handler directly; just the empty selection is run with exec.
struct Fixture {
    orvel::test::TempDir dir;
    OrvelISOControl document;
    OrvelMultiLanguage language;
    OrvelISONodeTree* folder = nullptr;
    std::vector<OrvelISONodeObject*> files;  // three in the folder, two at the root

    Fixture()
    {
        EXPECT_EQ(0, document.NewImage());
        OrvelISONodeObject* made = nullptr;
        EXPECT_EQ(0, document.RootFolder->NewFolder(&made, "Folder"));
        folder = static_cast<OrvelISONodeTree*>(made);
        for (int i = 0; i < 5; ++i) {
            const auto path = dir / ("f" + std::to_string(i) + ".txt");
            // File 0 holds a single byte, which makes its size and the space it takes on the disc
            // clearly different.
            orvel::test::WriteWholeFile(path, std::string(i == 0 ? 1 : 100, 'x'));
            OrvelISONodeObject* node = nullptr;
            EXPECT_EQ(0, (i < 3 ? folder : document.RootFolder)->AddDiskItem(path.c_str(), &node));
            files.push_back(node);
        }
        document.SetModified(0);
    }
    QString Label(TISOFilePropForm& form, const char* name)
    {
        return form.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
};

TEST(TISOFilePropForm, CountsSizesAndLocation)
{
    Fixture f;
    TISOFilePropForm one(nullptr, {f.folder}, f.language);
    // The count covers what the folder contains and not the folder itself.
    EXPECT_EQ(f.Label(one, "ContainsLabel"), QStringLiteral("3 Files, 0 folders"));
    EXPECT_EQ(f.Label(one, "NameLabel"), QStringLiteral("Folder"));
    EXPECT_EQ(f.Label(one, "TypefcLabel"), QStringLiteral("Folder"));
    EXPECT_EQ(f.Label(one, "LocationLabel"), QStringLiteral("\\"));

    TISOFilePropForm several(nullptr, {f.files[3], f.files[4], f.folder}, f.language);
    // Here the selected folder counts too: two root files and three inside it give 5 files, and
    // the folder gives 1.
    EXPECT_EQ(f.Label(several, "NameLabel"), QStringLiteral("5 Files, 1 folders"));

    TISOFilePropForm tiny(nullptr, {f.files[0]}, f.language);
    EXPECT_EQ(f.Label(tiny, "SizeLabel"), QStringLiteral("1 bytes (1 bytes)"));
    // Space on the disc is counted in whole 2048-byte sectors, so one byte takes 2,048.
    EXPECT_EQ(f.Label(tiny, "SizeOnLabel"), QStringLiteral("2.0 KB (2,048 bytes)"));
    EXPECT_EQ(f.Label(tiny, "LocationLabel"), QStringLiteral("\\Folder"));
    EXPECT_EQ(f.Label(tiny, "TypefcLabel"), QStringLiteral("plain text document"));
    EXPECT_EQ(f.Label(tiny, "ModifiedLablel"), QString::fromStdString(OrvelISONodeObject::FormatDate(f.files[0])));
}

TEST(TISOFilePropForm, HideBoxAppliesOnlyWhenNotGrayed)
{
    Fixture f;
    // One hidden and one visible file give the box its third, partly checked state.
    f.files[3]->Attributes |= kNodeHidden;
    {
        TISOFilePropForm form(nullptr, {f.files[3], f.files[4]}, f.language);
        auto* hide = form.findChild<QCheckBox*>(QStringLiteral("HideCheckBox"));
        EXPECT_EQ(hide->checkState(), Qt::PartiallyChecked);
        // OK with the box still in the third state must write no attribute and leave the document
        // unmodified.
        form.OkBtnClick();
        EXPECT_EQ(form.result(), kResultOk);
        EXPECT_TRUE(f.files[3]->Attributes & kNodeHidden);
        EXPECT_FALSE(f.files[4]->Attributes & kNodeHidden);
        EXPECT_EQ(f.document.Modified.load(), 0);
    }
    {
        TISOFilePropForm form(nullptr, {f.files[3], f.files[4]}, f.language);
        // A definite state goes to both files. The first is hidden already, so the modified flag
        // comes from the change to the second.
        form.findChild<QCheckBox*>(QStringLiteral("HideCheckBox"))->setCheckState(Qt::Checked);
        form.OkBtnClick();
        EXPECT_TRUE(f.files[4]->Attributes & kNodeHidden);
        EXPECT_EQ(f.document.Modified.load(), 1);
    }
    // The next block relies on both files having been left hidden by the one before.
    f.document.SetModified(0);
    {
        // All hidden already: checked stays checked and nothing changes.
        TISOFilePropForm form(nullptr, {f.files[3], f.files[4]}, f.language);
        EXPECT_EQ(form.findChild<QCheckBox*>(QStringLiteral("HideCheckBox"))->checkState(), Qt::Checked);
        form.OkBtnClick();
        EXPECT_EQ(f.document.Modified.load(), 0);
    }
    {
        // The folder's children are never changed.
        TISOFilePropForm form(nullptr, {f.folder}, f.language);
        form.findChild<QCheckBox*>(QStringLiteral("HideCheckBox"))->setCheckState(Qt::Checked);
        form.OkBtnClick();
        EXPECT_TRUE(f.folder->Attributes & kNodeHidden);
        EXPECT_FALSE(f.files[0]->Attributes & kNodeHidden);
    }
}

TEST(TISOFilePropForm, RootShowsBackslashAndDisablesHideAndEmptySelectionCancels)
{
    Fixture f;
    TISOFilePropForm root(nullptr, {f.document.RootFolder}, f.language);
    EXPECT_EQ(f.Label(root, "LocationLabel"), QStringLiteral("\\"));
    EXPECT_FALSE(root.findChild<QCheckBox*>(QStringLiteral("HideCheckBox"))->isEnabled());
    TISOFilePropForm none(nullptr, {}, f.language);
    // exec has to return by itself for an empty selection; if it waited for a user, the test would
    // hang here.
    EXPECT_EQ(none.exec(), kResultCancel);
}

}  // namespace
