// The pictures of the track panels: drawn for every place the panels use,
// put into the main window's picture list at those places, and shown by the
// panels' buttons and rows.
#include <gtest/gtest.h>

#include <QAction>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>
#include <set>

#include "avdiscs/forms/audio_track_panel.h"
#include "avdiscs/forms/track_panel_pictures.h"
#include "avdiscs/forms/vcd_track_panel.h"
#include "gui/common/normal_image_list.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/track_panel_connection.h"
#include "tests/gui/scripted_prompter.h"

namespace orvel::test {
namespace {

// Every place of the list that the two panels name.
const int kPanelPictures[] = {116, 117, 120, 121, 122, 123, 125, 126};

int OpaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    return count;
}

// Each picture is a real drawing: some of it opaque, with transparent room
// around it, and no two alike.
TEST(TrackPanelPicturesTest, EveryPictureIsDrawnAndDiffersFromTheOthers)
{
    EXPECT_EQ(TrackPanelPictureIndexes(), std::vector<int>(std::begin(kPanelPictures), std::end(kPanelPictures)));
    std::set<QByteArray> seen;
    for (int index : kPanelPictures) {
        SCOPED_TRACE(index);
        const QImage picture = DrawTrackPanelPicture(index);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(16, 16));
        const int opaque = OpaquePixels(picture);
        EXPECT_GT(opaque, 30);
        EXPECT_LT(opaque, 16 * 16 - 10);
        EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()),
                                           picture.sizeInBytes())).second);
        EXPECT_EQ(DrawTrackPanelPicture(index, 32).size(), QSize(32, 32));
    }
    EXPECT_TRUE(DrawTrackPanelPicture(118).isNull());
    EXPECT_TRUE(DrawTrackPanelPicture(116, 0).isNull());
}

TEST(TrackPanelPicturesTest, TheListKeepsPicturesAtTheirPlaces)
{
    OrvelNormalImageList list;
    EXPECT_TRUE(list.Icon(-1).isNull());
    EXPECT_TRUE(list.Icon(200).isNull());
    list.Put(-1, QIcon(QPixmap(16, 16)));
    list.Put(1 << 20, QIcon(QPixmap(16, 16)));
    EXPECT_EQ(list.Count(), 0);
    QPixmap own(16, 16);
    own.fill(Qt::red);
    list.Put(kPlayPicture, QIcon(own));
    AddTrackPanelPictures(list);
    // A picture already in place stays.
    EXPECT_EQ(list.Icon(kPlayPicture).pixmap(16, 16).toImage().pixel(8, 8), QColor(Qt::red).rgb());
    EXPECT_TRUE(list.Icon(124).isNull());
    EXPECT_TRUE(list.Icon(115).isNull());
}

class TrackPanelPicturesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        ConnectVCDTrackPanel(*form, prompter);
        ConnectAudioTrackPanel(*form, prompter);
        form->FormCreate();
    }
    QAction* Action(const char* name) const { return form->findChild<QAction*>(QLatin1String(name)); }
    QIcon Picture(int index) const { return OrvelNormalImageList::Of(*form).Icon(index); }

    QTemporaryDir dir;
    ScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

TEST_F(TrackPanelPicturesWindowTest, ThePanelsShowTheWindowsPictures)
{
    OrvelNormalImageList& list = OrvelNormalImageList::Of(*form);
    EXPECT_EQ(&list, &OrvelNormalImageList::Of(*form));
    EXPECT_EQ(list.objectName(), QStringLiteral("NormalImageList"));
    for (int index : kPanelPictures) {
        SCOPED_TRACE(index);
        ASSERT_FALSE(list.Icon(index).isNull());
        EXPECT_EQ(list.Icon(index).pixmap(16, 16).size(), QSize(16, 16));
    }
    Action("SuperVideoCDImage1")->trigger();
    ASSERT_NE(Action("VCDBurnButton"), nullptr);
    EXPECT_EQ(Action("VCDBurnButton")->icon().cacheKey(), Picture(kBurnPicture).cacheKey());

    // The Video CD document on show is asked about before the audio one
    // takes its place; No lets it go.
    prompter.Answers.push_back(kResultNo);
    Action("AudioCDImage1")->trigger();
    ASSERT_EQ(form->GetViewMode(), 4);
    const struct {
        const char* button;
        int picture;
    } buttons[] = {{"AudioAddButton", kAddAudioPicture}, {"AudioMoveUpButton", kMoveUpPicture},
                   {"AudioMoveDownButton", kMoveDownPicture}, {"AudioBurnButton", kBurnPicture},
                   {"AudioStopButton", kStopPicture}, {"AudioPlayButton", kPlayPicture}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button);
        ASSERT_NE(Action(b.button), nullptr);
        EXPECT_EQ(Action(b.button)->icon().cacheKey(), Picture(b.picture).cacheKey());
    }
}

}  // namespace
}  // namespace orvel::test
