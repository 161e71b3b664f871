// Every way the main window replaces the document on show (the New kinds,
// Open, Reopen, a double click in the explorer, closing the window), from
// each kind of changed document (image, Video CD, audio CD, disk image): a
// changed document is always asked about; Cancel keeps everything as it
// was, No lets it go, Yes lets it go only once it is saved.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QtEndian>
#include <fstream>
#include <functional>

#include "avdiscs/audio_control.h"
#include "avdiscs/forms/audio_track_panel.h"
#include "avdiscs/forms/vcd_track_panel.h"
#include "avdiscs/vcd_cdi_files.h"
#include "avdiscs/vcd_control.h"
#include "fat/disk_image.h"
#include "fat/forms/disk_pane.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;

namespace {

enum class Changed { Image, VideoCD, Audio, Disk };

const char* NameOf(Changed kind)
{
    switch (kind) {
    case Changed::Image: return "image";
    case Changed::VideoCD: return "Video CD";
    case Changed::Audio: return "audio CD";
    case Changed::Disk: return "disk image";
    }
    return "";
}

// What was on show before a command: enough to tell whether it is still
// there, unchanged in its place.
struct Shown {
    void* Document = nullptr;
    int Mode = 0;
};

class DocumentSwitch : public MainWindowFixture {
protected:
    void SetUp() override
    {
        SetCDiFilesFolder("");
        MakeWired();
        audio = Part<TAudioTrackPanel>();
        video = Part<TVCDTrackPanel>();
        disk = Part<TTessarnFormDiskPane>();
        ASSERT_TRUE(audio && video && disk);
        fs::create_directories(files.path() / "src");
        std::ofstream(files.path() / "src" / "hello.txt") << "hello";
        image = MakeIso(files.path() / "src", "other.iso");
        std::ofstream(files.path() / "added.txt") << "added";
    }
    void TearDown() override { form.reset(); }

    // The window's part of this class (not all of them are Qt classes of
    // their own, so findChild cannot tell them apart).
    template <class T>
    T* Part()
    {
        for (QObject* child : form->findChildren<QObject*>())
            if (auto* part = dynamic_cast<T*>(child))
                return part;
        return nullptr;
    }
    QString Added() const { return QString::fromStdString((files.path() / "added.txt").string()); }
    // One sector of silence at 44.1 kHz.
    QString Wav()
    {
        const QString path = QString::fromStdString((files.path() / "track.wav").string());
        QByteArray bytes(44 + 2352, '\0');
        auto put32 = [&](int at, uint32_t value) { qToLittleEndian<quint32>(value, bytes.data() + at); };
        auto put16 = [&](int at, uint16_t value) { qToLittleEndian<quint16>(value, bytes.data() + at); };
        bytes.replace(0, 4, "RIFF");
        put32(4, 36 + 2352);
        bytes.replace(8, 8, "WAVEfmt ");
        put32(16, 16);
        put16(20, 1);
        put16(22, 2);
        put32(24, 44100);
        put32(28, 176400);
        put16(32, 4);
        put16(34, 16);
        bytes.replace(36, 4, "data");
        put32(40, 2352);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A program stream of padding packs: a track the Video CD takes.
    QString Mpeg()
    {
        const fs::path path = files.path() / "clip.mpg";
        std::ofstream out(path, std::ios::binary);
        const char header[] = {0x00, 0x00, 0x01, char(0xBA), 0x21, 0x00, 0x01, 0x00, 0x01,
                               char(0x80), 0x00, 0x01, 0x00, 0x00, 0x01, char(0xBE), 0x09, 0x02};
        for (int pack = 0; pack < 4; ++pack) {
            out.write(header, sizeof header);
            out << std::string(2306, char(0xFF));
        }
        return QString::fromStdString(path.string());
    }
    void Trigger(const char* name)
    {
        QAction* action = form->findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }

    // Puts a changed document of the kind on show, the way a user makes one.
    Shown MakeChanged(Changed kind)
    {
        prompter.Answers.clear();
        // What the case before left changed is let go without a question.
        form->ImageControl->SetModified(0);
        if (audio->AudioControl)
            audio->AudioControl->Modified = 0;
        if (disk->DiskControl)
            disk->DiskControl->SetModified(false);
        form->New2Click();
        switch (kind) {
        case Changed::Image:
            form->AddFileList(form->ImageControl->RootFolder, {Added()});
            EXPECT_TRUE(form->ImageControl->Modified.load());
            return {form->ImageControl, 0};
        case Changed::VideoCD:
            Trigger("VideoCDimagefilebin1");
            video->AddVideoFiles({Mpeg()});
            EXPECT_EQ(video->Document()->Tracks.size(), 1u);
            EXPECT_TRUE(form->ImageControl->Modified.load());
            return {form->ImageControl, 2};
        case Changed::Audio:
            Trigger("AudioCDImage1");
            audio->AddDroppedFiles({Wav()});
            EXPECT_EQ(audio->AudioControl->Tracks.size(), 1u);
            return {audio->AudioControl, 4};
        case Changed::Disk:
            Trigger("N144MB1");
            disk->AddLocalPaths({Added()});
            EXPECT_TRUE(disk->DiskControl->Modified);
            return {disk->DiskControl, 1};
        }
        return {};
    }
    // The document is on show as it was, changes and all.
    void ExpectStillShown(Changed kind, const Shown& shown)
    {
        EXPECT_EQ(form->ShownViewMode(), shown.Mode);
        switch (kind) {
        case Changed::Image:
        case Changed::VideoCD:
            EXPECT_EQ(form->ImageControl, shown.Document);
            EXPECT_TRUE(form->ImageControl->Modified.load());
            break;
        case Changed::Audio:
            EXPECT_EQ(form->GetViewMode(), 4);
            EXPECT_EQ(audio->AudioControl, shown.Document);
            EXPECT_TRUE(audio->AudioControl->Modified);
            break;
        case Changed::Disk:
            EXPECT_EQ(form->GetViewMode(), 1);
            EXPECT_EQ(disk->DiskControl, shown.Document);
            EXPECT_TRUE(disk->DiskControl->Modified);
            break;
        }
    }
    // The document no longer holds the window: it is neither on show nor
    // waiting behind another view.
    void ExpectGone(Changed kind, const Shown& shown)
    {
        switch (kind) {
        case Changed::Image:
        case Changed::VideoCD: EXPECT_NE(form->ImageControl, shown.Document); break;
        case Changed::Audio: EXPECT_TRUE(form->GetViewMode() != 4 || audio->AudioControl != shown.Document); break;
        case Changed::Disk: EXPECT_TRUE(form->GetViewMode() != 1 || disk->DiskControl != shown.Document); break;
        }
        // Whatever view is on show now, the image behind it has no changes
        // that nothing would ask about.
        if (form->GetViewMode() != 0) {
            EXPECT_FALSE(form->ImageControl->Modified.load());
        }
    }

    struct Path {
        const char* name;
        std::function<void()> run;
    };
    std::vector<Path> Paths()
    {
        return {
            {"New Data CD/DVD", [this] { Trigger("ISOimagefile1"); }},
            {"New UDF", [this] { Trigger("UDFCDDVDImage1"); }},
            {"New Hybrid", [this] { Trigger("HybridItem"); }},
            {"New Unix/Linux", [this] { Trigger("UnixLinuxCDDVDImage1"); }},
            {"New XBOX", [this] { Trigger("XBOXDVDimage1"); }},
            {"New PSP (hidden in the menu)", [this] { form->PSP1Click(); }},
            {"New Audio CD", [this] { Trigger("AudioCDImage1"); }},
            {"New Video CD", [this] { Trigger("VideoCDimagefilebin1"); }},
            {"New Super Video CD", [this] { Trigger("SuperVideoCDImage1"); }},
            {"New floppy", [this] { Trigger("N144MB1"); }},
            {"Open", [this] {
                 prompter.Files.push_back({QString::fromStdString(image)});
                 Trigger("Open1");
             }},
            {"Reopen", [this] {
                 form->AddRecentFile(image);
                 form->BuildReopenMenu();
                 QMenu* reopen = form->findChild<QMenu*>(QStringLiteral("Reopen1"));
                 ASSERT_FALSE(reopen->actions().isEmpty());
                 reopen->actions().front()->trigger();
             }},
            {"explorer double click", [this] { form->ExploreShellList_oldDblClickOpen(QString::fromStdString(image)); }},
        };
    }

    TAudioTrackPanel* audio = nullptr;
    TVCDTrackPanel* video = nullptr;
    TTessarnFormDiskPane* disk = nullptr;
    std::string image;
};

// Each path from each kind of changed document, answered Cancel (the
// document stays as it was) and No (it goes).
TEST_F(DocumentSwitch, EveryPathAsksAboutAChangedDocument)
{
    for (int answer : {kResultCancel, kResultNo}) {
        for (Changed kind : {Changed::Image, Changed::VideoCD, Changed::Audio, Changed::Disk}) {
            for (const Path& path : Paths()) {
                SCOPED_TRACE(std::string(NameOf(kind)) + " then " + path.name + (answer == kResultNo ? ", No" : ", Cancel"));
                const Shown shown = MakeChanged(kind);
                prompter.Messages.clear();
                prompter.Answers = {answer};
                path.run();
                ASSERT_EQ(prompter.Messages.size(), 1u);
                EXPECT_EQ(prompter.Messages[0].Caption, "Query");
                EXPECT_TRUE(prompter.Answers.empty());
                if (answer == kResultCancel)
                    ExpectStillShown(kind, shown);
                else
                    ExpectGone(kind, shown);
            }
        }
    }
}

// The window's close runs the same question; Cancel keeps the window open.
TEST_F(DocumentSwitch, ClosingAsksAboutEveryKindOfChangedDocument)
{
    form->show();
    for (Changed kind : {Changed::Image, Changed::VideoCD, Changed::Audio, Changed::Disk}) {
        SCOPED_TRACE(NameOf(kind));
        const Shown shown = MakeChanged(kind);
        prompter.Messages.clear();
        prompter.Answers = {kResultCancel};
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
        ASSERT_EQ(prompter.Messages.size(), 1u);
        ExpectStillShown(kind, shown);
    }
    prompter.Answers = {kResultNo};
    EXPECT_TRUE(form->close());
}

// The reported way to lose an image: a changed one, then New > Audio CD,
// then Exit.  The image is asked about at the audio command; answered No it
// is gone for good, so Exit has nothing more to ask.
TEST_F(DocumentSwitch, ChangedImageBeforeAnAudioCDIsAskedAboutOnceAndNotAgainAtExit)
{
    form->show();
    MakeChanged(Changed::Image);
    prompter.Messages.clear();
    prompter.Answers = {kResultNo};
    Trigger("AudioCDImage1");
    ASSERT_EQ(prompter.Messages.size(), 1u);
    EXPECT_EQ(prompter.Messages[0].Text, "Do you want to save new image file?");
    EXPECT_EQ(form->GetViewMode(), 4);
    EXPECT_FALSE(form->ImageControl->Modified.load());
    EXPECT_TRUE(form->close());
    EXPECT_EQ(prompter.Messages.size(), 1u);
}

// Yes runs the save of the document asked about: one that fails or is
// cancelled keeps everything; one that goes through lets the command on.
TEST_F(DocumentSwitch, YesLetsADocumentGoOnlyOnceItIsSaved)
{
    // An image whose save fails (the save is the injected failure).
    Shown shown = MakeChanged(Changed::Image);
    form->Hooks.SaveImage = [] { return 5; };
    prompter.Answers = {kResultYes};
    Trigger("AudioCDImage1");
    ExpectStillShown(Changed::Image, shown);
    // An audio CD whose file choice is cancelled.
    shown = MakeChanged(Changed::Audio);
    prompter.Answers = {kResultYes};
    prompter.SaveFiles = {QString()};
    Trigger("ISOimagefile1");
    ExpectStillShown(Changed::Audio, shown);
    // The same audio CD written to a BIN/CUE, after which New goes on.
    const QString cue = QString::fromStdString((files.path() / "disc.cue").string());
    prompter.Answers = {kResultYes};
    prompter.SaveFiles = {cue};
    Trigger("ISOimagefile1");
    EXPECT_EQ(form->GetViewMode(), 0);
    EXPECT_TRUE(QFile::exists(cue));
    EXPECT_GT(QFileInfo(QString(cue).replace(".cue", ".bin")).size(), 0);
}

}  // namespace
