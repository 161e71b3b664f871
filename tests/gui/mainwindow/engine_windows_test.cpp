// The windows beside the main window reach it through its commands: each
// wired command is enabled, a converter command opens its dialog, and the
// item properties hook shows the file properties of the chosen nodes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/scripted_prompter.h"

using orvel::test::OnNextDialog;

namespace {

// Each test gets a newly wired window over a settings file in its own temporary folder. The form
// is declared last and so destroyed first, while the prompter and settings handed to its
// constructor still exist.
class TTessarnFormEngineWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        ConnectEngineWindows(*form, prompter, *settings);
        form->FormCreate();
    }
    void TearDown() override { form->FormDestroy(); }

    QTemporaryDir dir;
    ScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

TEST_F(TTessarnFormEngineWindows, WiredCommandsAreEnabled)
{
    for (const char* name : {"ISOtoBIN1", "BINtoISO1", "Otherformatconvert1", "AnyformattoBIN1",
                             "MakeBootImageFromDisk1", "MakeFloppyDiskImage1", "WriteFloppyDiskImage1",
                             "CompressCDDVDimage1", "DecompressUIFImage1", "About2", "MakeISOfromCDROM1",
                             "BurnCDDVDwithISO1", "Property1", "LoadBootImage1", "MultiBootItem",
                             "BootableCDDVDImage1", "ToolButton5", "MultiBootBtn", "MakeBootImageBtn"}) {
        SCOPED_TRACE(name);
        auto* action = form->findChild<QAction*>(QLatin1String(name));
        // A missing action ends the whole test here, before the pointer is used; a disabled one is
        // only recorded and the loop goes on.
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isEnabled());
    }
}

TEST_F(TTessarnFormEngineWindows, BootCommandsOpenTheBootWindows)
{
    // The trigger runs inside the callback handed to OnNextDialog, whose result names the dialog
    // that came up, so each command is matched to its own window.
    EXPECT_EQ(OnNextDialog([this] { form->findChild<QAction*>(QStringLiteral("LoadBootImage1"))->trigger(); }),
              "TISOBootOptionForm");
    EXPECT_EQ(OnNextDialog([this] { form->findChild<QAction*>(QStringLiteral("MultiBootItem"))->trigger(); }),
              "TISOMultiBootForm");
}

TEST_F(TTessarnFormEngineWindows, AConverterCommandOpensItsDialog)
{
    EXPECT_EQ(OnNextDialog([this] { form->findChild<QAction*>(QStringLiteral("ISOtoBIN1"))->trigger(); }),
              "TISOConvertorForm");
}

TEST_F(TTessarnFormEngineWindows, ItemPropertiesShowTheChosenNodes)
{
    ASSERT_TRUE(form->Hooks.ItemProperties);
    std::vector<OrvelISONodeObject*> nodes{form->ImageControl->RootFolder};
    // Starts as true so that the false expected below can only come from the hook's return value;
    // a hook that never ran would leave it true.
    bool accepted = true;
    EXPECT_EQ(OnNextDialog([&] { accepted = form->Hooks.ItemProperties(nodes); }), "TISOFilePropForm");
    EXPECT_FALSE(accepted);
}

// File > "Open CD/DVD Driver" lists the simulated drive; choosing it opens
// its disc as the image on show.
TEST(TTessarnFormDriveMenus, ADrivesDiscOpensAsTheImage)
{
    orvel::test::TempDir dir;
    orvel::test::SimDrivesEnv env;
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(orvel::test::MakeIso(dir, "disc.iso", 5000), orvel::sim::kCdRom, &error)) << error;
    // The simulated drive is started before the window is built, and is the one entry its menu is
    // expected to hold.
    env.Start({{"reader", disc}}, dir);

    QTemporaryDir home;
    ScriptedPrompter prompter;
    OrvelSettings settings(home.filePath("OrvelISO.ini"));
    TTessarnForm form(prompter, settings);
    ConnectEngineWindows(form, prompter, settings);
    form.FormCreate();
    auto* menu = form.findChild<QMenu*>(QStringLiteral("OpenCDDVDDriver1"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isEnabled());
    // One action for the one drive started above; the check also guards front(), which must not be
    // called on an empty list.
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().front()->trigger();
    ASSERT_NE(form.ImageControl, nullptr);
    ASSERT_NE(form.ImageControl->RootFolder, nullptr);
    bool found = false;
    // Either spelling of the name counts, and |= keeps a match through the children that follow.
    for (const OrvelISONodeObject* child : form.ImageControl->RootFolder->Children)
        found |= child->Name == "data.bin" || child->Name == "DATA.BIN";
    EXPECT_TRUE(found);
    // The disc must open without the prompter recording a message.
    EXPECT_TRUE(prompter.Messages.empty());
    // No fixture tears this window down, so the test ends it itself, as TearDown does for the
    // others.
    form.FormDestroy();
}

}  // namespace
