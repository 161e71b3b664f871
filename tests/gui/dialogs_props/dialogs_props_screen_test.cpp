// Pictures of the property, chooser and search windows as they are drawn,
// kept in the build folder (screens/) for a person to look at; the test
// checks that each holds a drawn window and not an empty area.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <set>

#include "gui/common/multi_language.h"
#include "gui/common/tree_edit_guard.h"
#include "gui/dialogs/iso_file_prop_form.h"
#include "gui/dialogs/iso_multi_sel_form.h"
#include "gui/dialogs/orvel_property_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/imagefiles/multitrack_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// Builds a small document and a generated disc image, opens the property, file-properties, chooser
// and search windows on them in turn, and saves a PNG of each. One helper does the work for each
// picture: it shows the window, grabs it, counts colours and hides it again. The document, the
// disc image and the prompter are locals declared before the windows that use them, so they
// outlive those windows. The search window is the exception in ownership: it is made with new and
// goes away through a deferred delete at the end.
const QString kScreens = QStringLiteral(ORVEL_BINARY_DIR "/screens");

// Saves the window's picture and checks it shows more than a few colours.
void Shoot(QWidget* window, const QString& name)
{
    // Pending layout and paint events have to run before the grab, or the picture could show a
    // window that is not yet laid out.
    window->show();
    QCoreApplication::processEvents();
    QDir().mkpath(kScreens);
    const QImage image = window->grab().toImage();
    // A failed save leaves only this helper, so the test goes on to the next window.
    ASSERT_TRUE(image.save(kScreens + "/" + name + ".png")) << name.toStdString();
    std::set<QRgb> colours;
    // Sampling each third pixel both ways is enough to tell a drawn window: 300 by 200 pixels give
    // 100 x 67 = 6700 samples.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << name.toStdString();
    window->hide();
}

TEST(DialogsPropsScreens, EveryWindowIsDrawn)
{
    orvel::test::TempDir dir;
    OrvelISOControl document;
    ASSERT_EQ(0, document.NewImage());
    // Sizes run from 1000 to 12000 bytes, and indices 0, 3, 6 and 9 become .png, so the lists show
    // two file types.
    for (int i = 0; i < 12; ++i) {
        const auto path = dir / ("file " + std::to_string(i) + (i % 3 ? ".txt" : ".png"));
        orvel::test::WriteWholeFile(path, std::string(1000u * static_cast<unsigned>(i + 1), 'x'));
        ASSERT_EQ(0, document.RootFolder->AddDiskItem(path.c_str(), nullptr));
    }
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(0, document.RootFolder->NewFolder(&folder, "Pictures"));
    ScriptedPrompter prompter;
    OrvelMultiLanguage language;
    _SERIAL_NUMBER_OPTIONS serials{};
    InitSerialNumberOptions(&serials);

    TOrvelPropertyForm properties(document, serials, prompter, language);
    Shoot(&properties, "OrvelPropertyForm_ISO");
    properties.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(0);
    Shoot(&properties, "OrvelPropertyForm_Label");
    properties.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(2);
    Shoot(&properties, "OrvelPropertyForm_Optimize");

    TISOFilePropForm one(nullptr, {document.RootFolder->Children[1]}, language);
    Shoot(&one, "ISOFilePropForm_file");
    TISOFilePropForm several(nullptr, {document.RootFolder->Children[0], folder}, language);
    Shoot(&several, "ISOFilePropForm_several");

    orvel::test::Disc disc;
    disc.Tracks.push_back(orvel::test::DataTrack(orvel::test::MakeIsoImage(dir.path(), "SHOT", 2), 0));
    disc.Tracks.push_back(orvel::test::AudioTrack(4000, 0, 3));
    std::vector<uint8_t> bin;
    for (const auto& track : disc.Tracks)
        for (const auto& sector : track.Raw) bin.insert(bin.end(), sector.begin(), sector.end());
    orvel::test::WriteWholeFile(dir / "disc.bin", bin.data(), bin.size());
    const uint32_t second = disc.Start(1);
    char msf[16];
    // The cue sheet wants minutes, seconds and frames at 75 frames a second: sector 5000 becomes
    // 01:06:50.
    std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", second / 4500, second / 75 % 60, second % 75);
    orvel::test::WriteWholeFile(dir / "disc.cue", "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                                                  "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 " +
                                                      std::string(msf) + "\r\n");
    OrvelCUEFile image;
    ASSERT_TRUE(image.Open((dir / "disc.cue").c_str(), "rb"));
    TISOMultiSelForm chooser(nullptr, &image, prompter);
    auto* tree = chooser.findChild<QTreeWidget*>(QStringLiteral("SessionTreeView"));
    // Item 0 is the session and its child 1 the audio track, so the picture shows the chooser with
    // a track selected.
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    Shoot(&chooser, "ISOMultiSelForm");

    OrvelTreeEditGuard guard;
    auto* search = new TTessarnSearch(document, document.RootFolder, guard, prompter, language, dir.path().string());
    Shoot(search, "TessarnSearch_collapsed");
    search->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("*"));
    // The click only starts the search. The loop then sleeps between events until Searching()
    // turns false, so the results are in before the picture is taken.
    search->StartBtnClick();
    while (search->Searching()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Shoot(search, "TessarnSearch_results");
    search->CloseWalker();
    // Deferred deletes wait for an event loop to take control again, and none does here, so they
    // are delivered by hand while the document and guard still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
