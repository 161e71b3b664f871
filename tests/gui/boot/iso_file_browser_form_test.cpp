// The in-image file browser: the folder tree, the sorted list over its own
// copy of a folder's entries, OK only for files, moving between folders, and
// the wizard taking the chosen node.
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "boot/forms/iso_boot_wizard_form.h"
#include "boot/forms/iso_file_browser_form.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/boot/boot_form_fixture.h"

namespace {

class TISOFileBrowserFormTest : public BootFormTest {
protected:
    void SetUp() override
    {
        BootFormTest::SetUp();
        std::filesystem::create_directories(dir / "src" / "sub");
        std::filesystem::create_directories(dir / "src" / "zeta");
        Write("src/b.txt", std::string(300, 'b'));
        Write("src/A.bin", std::string(5000, 'a'));
        Write("src/sub/inner.img", std::string(2048, 'i'));
        // Added in an order that is sorted neither by name nor by size, so a sorted list in the
        // browser cannot be a by-product of the order in the image. A failed ASSERT in SetUp also
        // keeps the test body from running.
        for (const char* name : {"zeta", "b.txt", "sub", "A.bin"}) {
            OrvelISONodeObject* node = nullptr;
            ASSERT_EQ(Document.RootFolder->AddDiskItem((dir / "src" / name).c_str(), &node), 0) << name;
        }
    }
    static std::vector<std::string> Rows(const TISOFileBrowserForm& browser)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < browser.ListModel->rowCount(); ++row)
            rows.push_back(browser.ListModel->index(row, 0).data().toString().toStdString());
        return rows;
    }
    // ClearAndSelect drops the previous selection, so one row is selected at a time. The function
    // is static so that the captureless callback of the wizard test can call it too.
    static void SelectRow(TISOFileBrowserForm& browser, int row)
    {
        browser.ISOListView->selectionModel()->select(browser.ListModel->index(row, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

TEST_F(TISOFileBrowserFormTest, ListsFoldersFirstAndSortsByTheClickedColumn)
{
    // Copies the order of the node pointers, to be compared after the sorting below.
    const std::vector<OrvelISONodeObject*> before = Document.RootFolder->Children;
    TISOFileBrowserForm browser(Context);
    ASSERT_EQ(browser.ISOTreeView->topLevelItemCount(), 1);
    QTreeWidgetItem* top = browser.ISOTreeView->topLevelItem(0);
    EXPECT_TRUE(top->isExpanded());
    ASSERT_EQ(top->childCount(), 2) << "folders only";
    EXPECT_EQ(browser.ShownFolder, Document.RootFolder);
    EXPECT_EQ(Rows(browser), (std::vector<std::string>{"sub", "zeta", "A.bin", "b.txt"}));
    EXPECT_EQ(browser.ListModel->index(0, 2).data().toString(), QStringLiteral("Directory"));
    EXPECT_EQ(browser.ListModel->index(0, 1).data().toString(), QString());
    EXPECT_EQ(browser.ListModel->index(2, 1).data().toString(), QStringLiteral("5,000"));
    EXPECT_FALSE(browser.ListModel->index(2, 3).data().toString().isEmpty());

    // Emits the header's signal directly, which has the effect of a mouse click on that column
    // without needing a visible window.
    browser.ISOListView->header()->sectionClicked(1);
    EXPECT_EQ(Rows(browser), (std::vector<std::string>{"sub", "zeta", "b.txt", "A.bin"})) << "by size";
    browser.ISOListView->header()->sectionClicked(1);
    // Folders are not pinned to the top: by size they count as smaller than the files, so they
    // come first in ascending order and last in descending order. sub stays ahead of zeta, so rows
    // with equal keys must not be reversed along with the rest.
    EXPECT_EQ(Rows(browser), (std::vector<std::string>{"A.bin", "b.txt", "sub", "zeta"})) << "the same column flips; folders of one size keep their order";
    browser.ISOListView->header()->sectionClicked(0);
    EXPECT_EQ(Rows(browser), (std::vector<std::string>{"sub", "zeta", "A.bin", "b.txt"})) << "a new column ascends";
    EXPECT_EQ(Document.RootFolder->Children, before) << "the image's own list is never sorted";
}

TEST_F(TISOFileBrowserFormTest, OkOnlyForAFileAndMovingBetweenFolders)
{
    TISOFileBrowserForm browser(Context);
    EXPECT_FALSE(browser.OkBitBtn->isEnabled());
    SelectRow(browser, 0);
    EXPECT_FALSE(browser.OkBitBtn->isEnabled()) << "a folder";
    EXPECT_EQ(browser.ChosenNode, nullptr);
    // Row 3 is b.txt in the starting order, after the two folders and A.bin.
    SelectRow(browser, 3);
    EXPECT_TRUE(browser.OkBitBtn->isEnabled());
    ASSERT_NE(browser.ChosenNode, nullptr);
    EXPECT_EQ(browser.ChosenNode->Name, "b.txt");

    // Row 0 is the folder sub. Opening it from the list has to move the tree's current item along
    // and clear the chosen file, or OK could return a node of the folder just left.
    browser.ISOListViewDblClick(browser.ListModel->index(0, 0));
    EXPECT_EQ(browser.ISOTreeView->currentItem()->text(0), QStringLiteral("sub"));
    EXPECT_EQ(Rows(browser), std::vector<std::string>{"inner.img"});
    EXPECT_FALSE(browser.OkBitBtn->isEnabled()) << "nothing selected in the new folder";
    browser.ToolButton1->click();
    EXPECT_EQ(browser.ShownFolder, Document.RootFolder);
    browser.ToolButton1->click();
    EXPECT_EQ(browser.ShownFolder, Document.RootFolder) << "the root has no parent";
}

TEST_F(TISOFileBrowserFormTest, TheWizardTakesTheChosenNode)
{
    TISOBootWizardForm wizard(Context, nullptr);
    wizard.NextBtn->click();
    ASSERT_TRUE(wizard.FromFileRadioBtn->isChecked()) << "a new item starts from the open image";
    // Set up before the button is clicked, because the click opens the browser as a modal window
    // and returns after it has closed. Row 0 means two things here: first the folder sub, then
    // inner.img inside it.
    WhenModal<TISOFileBrowserForm>([](TISOFileBrowserForm* browser) {
        browser->ISOListViewDblClick(browser->ListModel->index(0, 0));
        SelectRow(*browser, 0);
        browser->OkBitBtn->click();
    });
    wizard.ImageFileBrwBtn->click();
    EXPECT_EQ(wizard.ImageFileEdit->text(), QStringLiteral("\\sub\\inner.img"));
    wizard.NextBtn->click();
    ASSERT_EQ(wizard.BWPageControl->currentWidget(), wizard.DescTabSheet);
    ASSERT_NE(wizard.Item.ImageNode, nullptr);
    EXPECT_EQ(wizard.Item.ImageNode->Name, "inner.img");
    EXPECT_EQ(wizard.Item.Source, _ORVEL_BOOT_ITEM::kSourceNode);

    // Editing the item again without the browser keeps its node.
    wizard.Item.HotKey = 'I';
    TISOBootWizardForm again(Context, &wizard.Item);
    EXPECT_EQ(again.ImageFileEdit->text(), QStringLiteral("\\sub\\inner.img"));
    again.NextBtn->click();
    again.NextBtn->click();
    again.BootDescEdit->setText("Inner");
    again.FinishBtn->click();
    ASSERT_EQ(again.result(), 1);
    // The same pointer, not merely the same path: the item refers to the node in the open image's
    // tree.
    EXPECT_EQ(again.Item.ImageNode, wizard.Item.ImageNode);

    // A path typed without the browser leaves the item without a node.
    TISOBootWizardForm typed(Context, nullptr);
    typed.NextBtn->click();
    // The node comes from the browser, so setting the text does not look one up in the image.
    typed.ImageFileEdit->setText("\\typed.img");
    typed.NextBtn->click();
    EXPECT_EQ(typed.Item.ImageNode, nullptr);
}

TEST(TISOFileBrowserFormThousands, CommasBeforeEveryGroupOfThree)
{
    // 999 and 1000 lie on either side of the first comma, and the minus sign must not count as a
    // digit of a group. INT64_MIN has no positive counterpart in 64 bits, so simply negating the
    // value before formatting would overflow.
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1474560, "1,474,560"}, {-1234, "-1,234"},
                 {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& c : cases) EXPECT_EQ(FormatThousandsText(c.value).toStdString(), c.text);
}

}  // namespace
