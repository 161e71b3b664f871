// The window's Save and Save As of a document whose every file system is
// switched off: the save writes nothing (the image stays byte for byte, no
// new file appears), the window says why, and the document stays as it was
// with its changes, so the user can switch a file system on and save.
#include <QAction>
#include <QLineEdit>

#include "core/status_codes.h"
#include "gui/dialogs/orvel_save_as_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;
using orvel::test::DescribeDifference;
using orvel::test::ReadWholeFile;
using orvel::test::WhenModalShows;
using orvel::test::WriteWholeFile;

namespace {

class TTessarnFormNoVolumeSave : public MainWindowFixture {
protected:
    void SetUp() override
    {
        Make();
        fs::create_directories(files / "source/docs");
        WriteWholeFile(files / "source/docs/readme.txt", "read me");
        image = MakeIso(files / "source", "one.iso");
        ASSERT_TRUE(form->OpenImage(image));
        bytes = ReadWholeFile(image);
    }
    void TearDown() override
    {
        if (form)
            form->FormDestroy();
    }
    // The message the window showed for the refusal, once.
    void ExpectRefusalShown()
    {
        const QString text = QString::fromUtf8(ErrorText(kImageNoVolumeLeft));
        size_t shown = 0;
        for (const ShownMessage& message : prompter.Messages)
            shown += message.Text == text ? 1 : 0;
        EXPECT_EQ(shown, 1u);
        prompter.Messages.clear();
    }

    std::string image;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST_F(TTessarnFormNoVolumeSave, SaveAndSaveAsAreRefusedAndWriteNothing)
{
    struct Switch {
        const char* name;
        void (*apply)(OrvelISOControl&);
    };
    const Switch switches[] = {
        {"ISO 9660 and UDF off", [](OrvelISOControl& d) { d.ISO9660Enabled = 0, d.UDFEnabled = 0; }},
        {"ISO 9660 off, Joliet on", [](OrvelISOControl& d) { d.ISO9660Enabled = 0, d.JolietEnabled = 1; }},
    };
    WriteWholeFile(files / "new.txt", "new");
    ASSERT_EQ(form->AddFileList(form->ImageControl->RootFolder, {QString::fromStdString((files / "new.txt").string())}),
              0);
    for (const Switch& way : switches) {
        SCOPED_TRACE(way.name);
        OrvelISOControl* document = form->ImageControl;
        way.apply(*document);
        document->SetModified(1);

        EXPECT_EQ(form->SaveToolButtonClick(), kImageNoVolumeLeft);
        ExpectRefusalShown();
        EXPECT_EQ(DescribeDifference(ReadWholeFile(image), bytes), "");
        EXPECT_EQ(form->ImageControl, document);
        EXPECT_TRUE(document->RootFolder->HasChildNamed("new.txt"));

        const fs::path copy = files / "copy.iso";
        WhenModalShows([&copy](QWidget* modal) {
            auto* saveAs = qobject_cast<TOrvelSaveAsForm*>(modal);
            ASSERT_NE(saveAs, nullptr);
            saveAs->ShowFolder(QString::fromStdString(copy.parent_path().string()));
            saveAs->SAEdit->setText(QStringLiteral("copy.iso"));
            saveAs->SaveBtnClick();
        });
        EXPECT_EQ(form->SaveAs1Click(), kImageNoVolumeLeft);
        ExpectRefusalShown();
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(form->ImageControl, document);
        EXPECT_EQ(document->SourcePath, image);
        for (const auto& entry : fs::directory_iterator(files.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("copy", 0), std::string::npos) << entry.path();

        // Switched on again, the same document saves in place.
        document->ISO9660Enabled = 1;
    }
    EXPECT_EQ(form->SaveToolButtonClick(), 0);
    EXPECT_TRUE(prompter.Messages.empty()) << prompter.Messages.front().Text.toStdString();
    auto listed = orvel::test::RunCommand("isoinfo -J -l -i " + orvel::test::ShellQuote(image) + " 2>&1");
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_NE(listed.output.find("new.txt"), std::string::npos) << listed.output;
}
