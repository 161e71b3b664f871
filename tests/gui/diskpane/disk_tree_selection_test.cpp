// The disk pane's tree with several folders selected, and the pane's
// deletes on an image that refuses edits.
#include <QAction>
#include <QItemSelectionModel>
#include <QMouseEvent>

#include "fat/fat_control.h"
#include "fat/fat_status.h"
#include "fat/forms/disk_drag_data.h"
#include "tests/gui/diskpane/disk_pane_fixture.h"

namespace fs = std::filesystem;

namespace {

using FolderList = std::vector<OrvelDIObject*>;

class TTessarnFormDiskPaneTreeSelection : public DiskPaneFixture {
protected:
    // mkfs.fat and mcopy make the image: four folders, one with a folder
    // inside, and a file.
    std::string MakeImage()
    {
        const fs::path source = files / "tree_src";
        for (const char* folder : {"Alpha/Deep", "Beta", "Gamma", "Delta"})
            fs::create_directories(source / folder);
        orvel::test::WriteWholeFile(source / "Alpha" / "Deep" / "deep.txt", std::string("deep"));
        orvel::test::WriteWholeFile(source / "Beta" / "b.txt", std::string("bee"));
        orvel::test::WriteWholeFile(source / "top.txt", std::string(1500, 't'));
        const std::string image = (files / "tree.img").string();
        auto made = Peer("mkfs.fat -C " + Q(image) + " 1440");
        EXPECT_EQ(made.exit_code, 0) << made.output;
        made = Peer("mcopy -s -m -i " + Q(image) + " " + Q(source) + "/* ::/");
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return image;
    }
    // A click on the folder's tree node as the mouse gives it.
    void Click(OrvelDIObject* folder, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QModelIndex index = pane->TreeModel()->IndexOf(folder);
        ASSERT_TRUE(index.isValid());
        Tree()->scrollTo(index);
        QWidget* viewport = Tree()->viewport();
        const QPointF at = Tree()->visualRect(index).center();
        const QPointF global = viewport->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, modifiers);
        QApplication::sendEvent(viewport, &release);
    }
    static std::vector<std::string> NamesOf(const FolderList& folders)
    {
        std::vector<std::string> names;
        for (const OrvelDIObject* folder : folders)
            names.push_back(folder->Name);
        return names;
    }
};

// Ctrl+clicks select several folders; a drag of them moves each into the
// target in the order they were selected, a folder inside another selected
// one going along with it; Delete removes them; the peers read the result.
TEST_F(TTessarnFormDiskPaneTreeSelection, SeveralFoldersMoveAndDeleteInSelectionOrder)
{
    ASSERT_TRUE(form->OpenImage(MakeImage()));
    ShowWindow();
    OrvelDIObject* root = pane->DiskControl->Root;
    OrvelDIObject* alpha = Child(root, "Alpha");
    OrvelDIObject* beta = Child(root, "Beta");
    OrvelDIObject* gamma = Child(root, "Gamma");
    OrvelDIObject* delta = Child(root, "Delta");
    OrvelDIObject* deep = Child(alpha, "Deep");
    Tree()->expand(pane->TreeModel()->IndexOf(alpha));

    Click(beta);
    Click(alpha, Qt::ControlModifier);
    Click(deep, Qt::ControlModifier);
    EXPECT_EQ(NamesOf(pane->SelectedTreeFolders()), (std::vector<std::string>{"Beta", "Alpha", "Deep"}));
    EXPECT_EQ(NamesOf(pane->OutermostTreeFolders()), (std::vector<std::string>{"Beta", "Alpha"}));
    pane->DITreePopupMenuPopup();
    EXPECT_TRUE(form->findChild<QAction*>("DITreeDeleteItem")->isEnabled());

    // The pane's own drag, as it runs while the drag loop does.
    CImpDIDataObject drag(pane, pane->DiskCurrentFolder->Parent, false);
    pane->DiskDragData = &drag;
    const QPoint onGamma = Tree()->visualRect(pane->TreeModel()->IndexOf(gamma)).center();
    EXPECT_TRUE(pane->DITreeDragOver(onGamma));
    EXPECT_TRUE(pane->DITreeDrop(&drag, onGamma));
    pane->DiskDragData = nullptr;
    EXPECT_EQ(NamesOf(gamma->Children), (std::vector<std::string>{"Beta", "Alpha"}));
    EXPECT_EQ(deep->Parent, alpha) << "the inner folder went along with its folder";
    EXPECT_EQ(OrvelDiskTreeModel::FolderAt(pane->TreeModel()->IndexOf(alpha).parent()), gamma);
    EXPECT_EQ(OrvelDiskTreeModel::FolderAt(pane->TreeModel()->IndexOf(deep).parent()), alpha);

    // Gamma and Alpha inside it, and Delta: Delete takes them all.
    Tree()->expand(pane->TreeModel()->IndexOf(gamma));
    Click(gamma);
    Click(alpha, Qt::ControlModifier);
    Click(delta, Qt::ControlModifier);
    Key(Tree(), Qt::Key_Delete);
    EXPECT_EQ(NamesOf(root->Children), (std::vector<std::string>{"top.txt"}));
    EXPECT_EQ(pane->TreeModel()->rowCount(pane->TreeModel()->IndexOf(root)), 0);
    EXPECT_EQ(pane->DiskCurrentFolder, root);
    EXPECT_TRUE(prompter.Messages.empty());

    const std::string target = (files / "after.ima").string();
    prompter.SaveFiles = {QString::fromStdString(target)};
    Trigger("SaveAs1");
    EXPECT_EQ(Peer("fsck.fat -n " + Q(target)).exit_code, 0);
    EXPECT_EQ(TreeOf(PeerExtract(target, "after")),
              (std::map<std::string, std::string>{{"top.txt", std::string(1500, 't')}}));
}

// On an image whose chains loop (marked damaged at open), Delete in the list
// and in the tree says why nothing happens, and nothing is removed.
TEST_F(TTessarnFormDiskPaneTreeSelection, DeleteOnADamagedImageShowsTheRefusal)
{
    const std::string image = MakeImage();
    uint32_t first = 0;
    {
        OrvelFATControl control;
        ASSERT_EQ(control.Open(image.c_str()), 0);
        first = uint32_t(control.Root->FindChild("top.txt")->FirstCluster);
    }
    // top.txt's first cluster names itself in both FATs (FAT12: an entry of
    // an even cluster is the low 12 bits of the word at n * 3 / 2).
    std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(image);
    for (size_t fat : {0x200u, 0x200u + 9 * 512u}) {
        uint8_t* at = bytes.data() + fat + first * 3 / 2;
        uint16_t word = uint16_t(at[0] | at[1] << 8);
        word = first % 2 ? uint16_t((word & 0x000F) | first << 4) : uint16_t((word & 0xF000) | first);
        at[0] = uint8_t(word);
        at[1] = uint8_t(word >> 8);
    }
    orvel::test::WriteWholeFile(image, std::string(bytes.begin(), bytes.end()));

    ASSERT_TRUE(form->OpenImage(image));
    ShowWindow();
    OrvelDIObject* root = pane->DiskControl->Root;
    const QString refusal = QString::fromStdString(DiskImageStatusText(DI_ERR_CLUSTER_RANGE));
    SelectRows({"Beta", "top.txt"});
    Key(List(), Qt::Key_Delete);
    Click(Child(root, "Gamma"));
    Trigger("ToolButton40");
    ASSERT_EQ(prompter.Messages.size(), 2u);
    for (const ShownMessage& message : prompter.Messages) {
        EXPECT_EQ(message.Text, refusal);
        EXPECT_EQ(message.Caption, QStringLiteral("ERROR"));
    }
    EXPECT_EQ(root->Children.size(), 5u);
    EXPECT_EQ(pane->TreeModel()->rowCount(pane->TreeModel()->IndexOf(root)), 4);
}

}  // namespace
