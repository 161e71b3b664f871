// The pictures of the image panes: fading and the system marker pixel by
// pixel, pictures and type names per type, folder pictures by flags.
#include <gtest/gtest.h>

#include <QImage>
#include <QTreeView>

#include "gui/common/image_pane_models.h"
#include "gui/common/pane_icons.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace {

TEST(OrvelPaneIcons, FadingMovesEveryColourButWhiteTowardsWhite)
{
    QImage source(2, 2, QImage::Format_RGB32);
    source.setPixel(0, 0, qRgb(100, 50, 0));
    source.setPixel(1, 0, qRgb(255, 255, 255));
    source.setPixel(0, 1, qRgb(254, 255, 255));
    source.setPixel(1, 1, qRgb(0, 0, 0));
    // At 50 percent a channel of 100 gives 50 + 127 = 177, 50 gives 25 + 127 = 152 and 0 gives
    // 127.
    QImage half = FadedImage(source, 50);
    // (100 - 50) * c / 100 + 50 * 255 / 100, in integers.
    EXPECT_EQ(half.pixel(0, 0), qRgb(177, 152, 127));
    EXPECT_EQ(half.pixel(1, 0), qRgb(255, 255, 255));
    // Only pure white is left out. In this nearly white pixel even the 255 channels are computed,
    // and integer division makes them 127 + 127 = 254.
    EXPECT_EQ(half.pixel(0, 1), qRgb(254, 254, 254));
    EXPECT_EQ(half.pixel(1, 1), qRgb(127, 127, 127));
    // Capped at 100: everything but white becomes 255.
    EXPECT_EQ(FadedImage(source, 250).pixel(1, 1), qRgb(255, 255, 255));
    // At 0 percent the formula gives each channel back unchanged.
    EXPECT_EQ(FadedImage(source, 0).pixel(0, 0), qRgb(100, 50, 0));
}

TEST(OrvelPaneIcons, MarkerCopiesItsNonWhitePixelsOverTheSmallerSize)
{
    QImage picture(3, 3, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    // Narrower but taller than the picture, so the two overlap in 2 by 3 pixels and both size
    // limits are tried.
    QImage marker(2, 4, QImage::Format_RGB32);
    marker.fill(qRgb(255, 255, 255));
    marker.setPixel(1, 0, qRgb(200, 0, 0));
    marker.setPixel(0, 3, qRgb(0, 200, 0));  // below the picture: ignored
    QImage marked = MarkedImage(picture, marker);
    ASSERT_EQ(marked.size(), QSize(3, 3));
    EXPECT_EQ(marked.pixel(1, 0), qRgb(200, 0, 0));
    // The marker is white here, so the picture shows through; the next pixel, at x = 2, lies
    // beyond the marker's width.
    EXPECT_EQ(marked.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(marked.pixel(2, 2), qRgb(10, 20, 30));
    // The system marker has a mark and leaves most of the picture alone.
    QImage system = SystemMarkerImage();
    int marks = 0;
    for (int y = 0; y < system.height(); ++y)
        for (int x = 0; x < system.width(); ++x)
            marks += (system.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(marks, 10);
    EXPECT_LT(marks, 128);
}

TEST(OrvelPaneIcons, TypesAreLookedUpByNameOnceAndCreateNoFile)
{
    OrvelPaneIcons icons;
    // A new set already has its fixed pictures, so growth is measured from this count.
    const int fixed = icons.Count();
    std::string type1, type2, type3;
    int a = icons.ForName("one.txt", OrvelPaneIcons::Variant::Plain, &type1);
    int b = icons.ForName("two.TXT", OrvelPaneIcons::Variant::Plain, &type2);
    int c = icons.ForName("two.txt", OrvelPaneIcons::Variant::Faded, &type3);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(type1, type2);
    EXPECT_FALSE(type1.empty());
    // Three lookups add two pictures: one plain, shared by both spellings of the extension, and
    // one faded.
    EXPECT_EQ(icons.Count(), fixed + 2);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "one.txt"));
    // Folder pictures follow the flags: system 2/3, hidden +4.
    EXPECT_EQ(OrvelPaneIcons::FolderIcon(false, false, false), 0);
    // System gives 2 and the last flag adds 1, making 3; with hidden as well it is 2 + 1 + 4 = 7.
    EXPECT_EQ(OrvelPaneIcons::FolderIcon(true, false, true), 3);
    EXPECT_EQ(OrvelPaneIcons::FolderIcon(false, true, false), 4);
    EXPECT_EQ(OrvelPaneIcons::FolderIcon(true, true, true), 7);
}

class TTessarnFormIcons : public MainWindowFixture {};

// The picture a view shows for an index, as pixels over white.
QImage Shown(const QModelIndex& index)
{
    return WhiteBacked(index.data(Qt::DecorationRole).value<QIcon>());
}

TEST_F(TTessarnFormIcons, HiddenFolderIsFadedInBothPanesUntilItsPropertiesChange)
{
    Make();
    OrvelISONodeObject* made = nullptr;
    ASSERT_EQ(form->ImageControl->RootFolder->NewFolder(&made, "secret"), 0);
    // The flag is set on the node directly, so the panes are rebuilt afterwards to pick it up.
    made->Attributes |= kNodeHidden;
    form->RebuildImageTree();
    OrvelPaneIcons reference;
    QImage faded = WhiteBacked(reference.Icon(OrvelPaneIcons::FolderIcon(false, true, false)));
    QImage plain = WhiteBacked(reference.Icon(OrvelPaneIcons::FolderIcon(false, false, false)));
    // If the two pictures were equal, the comparisons below could not tell a faded folder from a
    // plain one.
    ASSERT_NE(faded, plain);
    // This index is read again after UpdateISOFolderIcons, so that call has to refresh the picture
    // while leaving the tree's indexes valid.
    QModelIndex treeItem = form->TreeModel()->IndexOf(static_cast<OrvelISONodeTree*>(made));
    EXPECT_EQ(Shown(treeItem), faded);
    EXPECT_EQ(Shown(Rows()->index(0, 0)), faded);
    made->Attributes &= ~kNodeHidden;
    // Clearing the flag is followed by this call alone, with no rebuild, and both panes must then
    // show the plain folder.
    form->UpdateISOFolderIcons({made});
    EXPECT_EQ(Shown(treeItem), plain);
    EXPECT_EQ(Shown(Rows()->index(0, 0)), plain);
}

}  // namespace
