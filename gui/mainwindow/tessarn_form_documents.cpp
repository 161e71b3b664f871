// The documents of the main window: opening a path, putting an image on
// show, the view modes, the capacity gauge with the caption's modified mark,
// the save question and the New kinds.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <algorithm>

#include "core/background_work.h"
#include "core/format_thousands.h"
#include "drives/forms/orvel_input_password_form.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/mainwindow/drive_menus.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagefiles/cue_file.h"
#include "imagefiles/uif_file.h"
#include "imagetree/dvd_control.h"
#include "imagetree/dvd_names.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

constexpr char kDiscMark[] = "?*\\";  // the three characters in front of a disc in a drive
constexpr size_t kPasswordMost = 127;
// 80 minutes at 75 sectors a second give 360000. UpdateCapacity uses the number twice: as the full
// scale of the CD gauge and as the count from which an image is measured against the DVD scale.
constexpr uint32_t kCDSectors = 360000;
constexpr uint32_t kDVDSectors = 5247000;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Paths keep the mark inside the program and lose it where a person reads them: "?*\D:" gives
// "D:". A path shorter than three characters, or an empty one, compares unequal and comes back
// whole.
std::string WithoutDiscMark(const std::string& path)
{
    return path.compare(0, 3, kDiscMark) == 0 ? path.substr(3) : path;
}

// A language text with one number put in for its "%d": the texts come from
// files anyone can edit, so they are never used as printf formats.
QString WithNumber(QString text, const QString& number)
{
    // Every "%d" is swapped, and a text without one comes back unchanged, so a faulty translation
    // costs the number on show and nothing more.
    return text.replace(QLatin1String("%d"), number);
}

// The password question of the UIF reader; remembered says whether the
// sequence may answer from its memory.
int AnswerPassword(OrvelFile* file, uintptr_t retry, QWidget* owner, OrvelPrompter& prompter, OpenContext* memory)
{
    // The result is 0 once a password has been handed to the reader, and 1 when the file is not a
    // UIF file or the question was cancelled.
    auto* uif = dynamic_cast<OrvelUIFFile*>(file);
    if (!uif)
        return 1;
    std::string password;
    // The remembered password answers the first request of a reader alone. A retry above 0 means
    // that the last answer was refused, so the user is asked again, under the caption for an
    // invalid password.
    if (memory && memory->PasswordRemembered && retry == 0) {
        password = memory->Password;
    } else {
        QString caption = QString::fromUtf8(retry == 0 ? kPasswordCaption : kPasswordInvalidCaption);
        QString typed;
        if (!prompter.Password(owner, caption, &typed))
            return 1;
        password = typed.left(static_cast<int>(kPasswordMost)).toStdString();
        // The password is kept before anyone knows whether it fits. A wrong one does no lasting
        // harm: the retry skips the memory, asks, and overwrites it here. A cancelled question has
        // returned above and leaves the memory as it was.
        if (memory) {
            memory->PasswordRemembered = true;
            memory->Password = password;
        }
    }
    uif->SetPassword(password.c_str());
    return 0;
}

// Chooses the session of a cue file. The result is 0 when there is nothing to ask (another kind of
// file, or no place for the answer) or a choice was made, and 1 when the question was cancelled.
int AnswerSession(OrvelFile* file, int* value, QWidget* owner, OrvelPrompter& prompter)
{
    if (!dynamic_cast<OrvelCUEFile*>(file) || !value)
        return 0;
    return prompter.ChooseImageSession(owner, file, value) ? 0 : 1;
}

}  // namespace

// An image counts as DVD-Video when it has both the audio and the video folder and the manager
// file in the video folder starts with the right identifier. The folder names alone are not
// enough, and a manager file that cannot be read gives false.
bool HoldsDVDVideo(OrvelISOControl* document)
{
    if (!document || !document->HasImage())
        return false;
    OrvelISONodeTree* root = document->RootFolder;
    if (!orvel::dvd::FindFolder(root, orvel::dvd::kAudioFolder))
        return false;
    OrvelISONodeTree* video = orvel::dvd::FindFolder(root, orvel::dvd::kVideoFolder);
    OrvelISONodeFile* ifo = video ? orvel::dvd::FindFile(video, orvel::dvd::kManagerIfo) : nullptr;
    // Just the first 12 bytes are read, enough for the identifier test. The chain below stops at a
    // null ifo before ReadData is reached.
    char head[12] = {};
    return ifo && OrvelISONodeFile::ReadData(ifo, head, 0, sizeof head) == 0 &&
           orvel::dvd::HasIdentifier(head, orvel::dvd::kManagerIdentifier);
}

// Answers a reader's questions during OpenPath. CallbackUser must point to an OpenContext here,
// while ReloadCallback takes the same pointer for the form: the cast is unchecked, so the callback
// and its user pointer have to be passed as a matching pair.
int TTessarnForm::OpenCallback(OrvelFile* file, int event, uintptr_t argument, int* value)
{
    auto* context = static_cast<OpenContext*>(file->CallbackUser);
    if (!context)
        return 1;
    if (event == kUIFPasswordEvent)
        return AnswerPassword(file, argument, context->Owner, *context->Prompter, context);
    // With NoTrackChoice set the session event falls through to the 0 below, and the reader goes
    // on without a question.
    if (event == 1 && !context->NoTrackChoice)
        return AnswerSession(file, value, context->Owner, *context->Prompter);
    return 0;
}

// The same questions for images opened through OpenImageDocument and OfferDVDReload. There is no
// OpenContext and so no memory: each reader that needs a password makes the user type it.
int TTessarnForm::ReloadCallback(OrvelFile* file, int event, uintptr_t argument, int* value)
{
    auto* form = static_cast<TTessarnForm*>(file->CallbackUser);
    if (!form)
        return 1;
    if (event == kUIFPasswordEvent)
        return AnswerPassword(file, argument, form, form->prompter_, nullptr);
    if (event == 1)
        return AnswerSession(file, value, form, form->prompter_);
    return 0;
}

// The save question belongs here and not in OpenPath, which replaces the document without asking.
// Whoever calls OpenPath directly has to ask first, as Open1Click does.
bool TTessarnForm::OpenImage(const std::string& path)
{
    if (QuerySaveChanges() == kResultCancel)
        return false;
    return OpenPath(path);
}

void TTessarnForm::Open1Click()
{
    auto* dialog = findChild<OrvelFileDialogSettings*>(QStringLiteral("ISOOpenDialog"));
    QStringList chosen = prompter_.OpenFiles(this, *dialog, false);
    if (!chosen.isEmpty()) {
        // The question comes after the file dialog, so a user who closes the dialog is not asked
        // about saving. Cancel leaves the document and the gauge as they are.
        if (QuerySaveChanges() == kResultCancel)
            return;
        OpenPath(chosen.front().toStdString());
    }
    UpdateCapacity();
}

// Tries the readers in a fixed order: audio cue image, image reader, the same reader forced, disk
// image. The first one that succeeds replaces the document, and until then the old one stays on
// show. The error box appears when the last of them has failed.
bool TTessarnForm::OpenPath(const std::string& path)
{
    // One context serves every try of this call, so a password typed for the first reader also
    // answers the next one's first request. It lives on the stack and is gone when the call
    // returns.
    OpenContext context;
    context.Owner = this;
    context.Prompter = &prompter_;
    if (Hooks.IsAudioCueImage && Hooks.OpenAudioImage && Hooks.ShowAudioImage &&
        Hooks.IsAudioCueImage(path, OpenCallback, &context)) {
        void* audio = Hooks.OpenAudioImage(path, OpenCallback, &context);
        // Once the path is known as an audio cue image the other readers are not tried: a failed
        // open ends here, with the old document still on show.
        if (!audio)
            return false;
        // The empty image takes the place of the old document, which ShowImage then releases,
        // before the audio panel comes up. Doing this before the open had succeeded would lose the
        // old document on a failure.
        ShowEmptyImage();
        AddRecentFile(path);
        Hooks.ShowAudioImage(audio);
        return true;
    }
    // From here on a cue file may ask for its session through OpenCallback.
    context.NoTrackChoice = false;
    int status = 0;
    std::vector<std::string> notices;
    for (bool forced : {false, true}) {
        auto* document = new OrvelISOControl();
        status = document->OpenImage(path.c_str(), forced, OpenCallback, &context);
        // The generic reader's second try meets the same record: it is told once.
        for (std::string& notice : document->Notices)
            if (std::find(notices.begin(), notices.end(), notice) == notices.end())
                notices.push_back(std::move(notice));
        document->Notices.clear();
        // On success ShowImage takes over the document, so it must not be deleted here. The
        // notices wait until the new image is on show.
        if (status == 0) {
            AddRecentFile(path);
            ShowImage(document);
            ReportNotices(notices);
            return true;
        }
        // A document whose open failed is of no further use; the forced try starts with a fresh
        // one.
        delete document;
    }
    ReportNotices(notices);
    // The disk reader gives no status of its own. If it fails too, the error shown below is the
    // one left by the forced try of the image reader.
    if (Hooks.OpenDiskImage && Hooks.ShowDiskImage) {
        if (void* disk = Hooks.OpenDiskImage(path)) {
            ShowEmptyImage();
            AddRecentFile(path);
            Hooks.ShowDiskImage(disk);
            return true;
        }
    }
    ShowErrorStatus(status);
    return false;
}

// The two image tries of OpenPath without the audio and disk readers. A failure is returned as a
// status and not shown, so the caller has to report it; notices are shown here either way. Unsaved
// changes are not asked about.
int TTessarnForm::OpenImageDocument(const std::string& path, bool addRecent)
{
    int status = 0;
    std::vector<std::string> notices;
    for (bool forced : {false, true}) {
        auto* document = new OrvelISOControl();
        status = document->OpenImage(path.c_str(), forced, ReloadCallback, this);
        for (std::string& notice : document->Notices)
            if (std::find(notices.begin(), notices.end(), notice) == notices.end())
                notices.push_back(std::move(notice));
        document->Notices.clear();
        if (status == 0) {
            if (addRecent)
                AddRecentFile(path);
            ShowImage(document);
            ReportNotices(notices);
            return 0;
        }
        delete document;
    }
    ReportNotices(notices);
    return status;
}

void TTessarnForm::ShowEmptyImage()
{
    auto* empty = new OrvelISOControl();
    empty->NewImage();
    ShowImage(empty);
}

// Puts a document on show and becomes its owner, so it must come from new and the caller must not
// delete it. The former document is released at the end, after the panes have let go of it. Null
// changes nothing.
void TTessarnForm::ShowImage(OrvelISOControl* document)
{
    if (!document)
        return;
    SetViewMode(0);
    // Search windows hold nodes of the former image, so they close while that image still exists.
    CloseSearchWindows();
    OrvelISOControl* previous = ImageControl;
    ImageControl = document;
    ShowBootState(document->HasBootImage() ? 1 : 0);
    // Documents to release at the end: the former one, which may be null, and the new one as well
    // if a Video CD or DVD document replaces it further down.
    std::vector<OrvelISOControl*> going{previous};
    QString caption;
    if (!document->SourcePath.empty()) {
        const std::string path = document->SourcePath;
        const std::string shown = WithoutDiscMark(path);
        caption = QStringLiteral("Orvel Tessarn - %1").arg(ImageCaptionName(Qs(path)));
        OrvelISOControl* reloaded = nullptr;
        // A positive answer means that another document took this one's place, zero that the DVD
        // question is skipped too. A negative one, which is also the value when the hook is not
        // set, lets the DVD question follow.
        int videoCD = -1;
        if (Hooks.OfferVideoCDReload) {
            // The hook's question stands over the window, so the tree already shows the image it
            // is about.
            RebuildImageTree();
            videoCD = Hooks.OfferVideoCDReload(path, shown);
        }
        if (videoCD > 0 || (videoCD < 0 && HoldsDVDVideo(document) && OfferDVDReload(document, &reloaded)))
            going.push_back(document);
    } else {
        caption = Lang("1", "Orvel Tessarn - New image file");
    }
    SetCaption(caption);
    // The new caption carries no asterisk. The flag has to be reset with it, or UpdateCapacity
    // would take the mark for already set and a later change would not show.
    CaptionMarked = false;
    RebuildImageTree();
    // The panes show the new document now; the old ones can go, their
    // image's lock at once, so that the one on show may save the image
    // before the old ones are freed.
    for (OrvelISOControl* old : going)
        if (old && old != ImageControl) {
            old->ReleaseImageLock();
            DeleteInBackground(old);
        }
}

// The DVD-Video question over a general image on show; true when the DVD
// document took its place.
bool TTessarnForm::OfferDVDReload(OrvelISOControl* general, OrvelISOControl** shown)
{
    RebuildImageTree();
    const std::string path = general->SourcePath;
    const QString name = Qs(WithoutDiscMark(path));
    QString question = QStringLiteral("OrvelISO has detected '%1' is a DVD Video image file. \n"
                                      "Do you want to load it DVD Video image file? \n"
                                      "Click OK to try to load it as DVD Video image file. \n"
                                      "Click Cancel to load it as general CD/DVD image file. \n")
                           .arg(name);
    // Any answer but OK keeps the general document, which is already in ImageControl.
    if (prompter_.Message(this, question, QStringLiteral("Query"), OrvelButtons::OkCancel, OrvelIcon::Question) !=
        kResultOk)
        return false;
    auto* dvd = new TOrvelDVDControl();
    // A failed DVD open is not reported: the question spoke of a try, and the general image simply
    // stays.
    if (dvd->OpenImage(path.c_str(), false, ReloadCallback, this) != 0) {
        delete dvd;
        return false;
    }
    // The general document is not freed here. The true result makes ShowImage put it on its list
    // and release it once the tree has been rebuilt.
    ImageControl = dvd;
    dvd->SetModified(0);
    // ShowImage has already set mode 0 and the boot picture; mode 5 also changes that picture to
    // DVD-Video, through ShowBootState.
    SetViewMode(5);
    *shown = dvd;
    return true;
}

// Derived from the panels on show and not from viewMode_, so the result is 0, 1 or 4 and no other:
// Video CD, Super Video CD and DVD-Video (2, 3 and 5) all read as 0, the image panes.
int TTessarnForm::GetViewMode() const
{
    if (Hooks.AudioPanelPresent && Hooks.AudioPanelPresent())
        return 4;
    auto* iso = findChild<QWidget*>(QStringLiteral("ISOPageGroup"));
    auto* disk = findChild<QWidget*>(QStringLiteral("DIPageGroup"));
    // isHidden() tells what was set on the panel itself. isVisible() would also be false while the
    // main window is not shown yet, and would give a wrong mode then.
    if (iso->isHidden() && !disk->isHidden())
        return 1;
    return 0;
}

void TTessarnForm::SetViewMode(int mode)
{
    if (mode < 0 || mode > 5)
        mode = 0;
    viewMode_ = mode;
    if (Hooks.ViewModePanels)
        Hooks.ViewModePanels(mode);
    auto* iso = findChild<QWidget*>(QStringLiteral("ISOPageGroup"));
    auto* disk = findChild<QWidget*>(QStringLiteral("DIPageGroup"));
    iso->setVisible(mode != 1 && mode != 4);
    disk->setVisible(mode == 1);
    // These three modes are also indexes into the tables of ShowBootState. Modes 0, 1 and 4 leave
    // the picture alone, which is how the bootable state set by ShowImage survives.
    if (mode == 2 || mode == 3 || mode == 5)
        ShowBootState(mode);
}

void TTessarnForm::ShowBootState(int picture)
{
    // Indexed by the same numbers as the view modes, with 0 and 1 for the boot state. The empty
    // text at 4 keeps DVD-Video at 5; both tables must keep the same length.
    static const char* const kTexts[] = {"Not bootable", "Bootable", "Video CD", "Super Video CD", "", "DVD-Video"};
    static const QStyle::StandardPixmap kPictures[] = {QStyle::SP_DriveCDIcon, QStyle::SP_DriveHDIcon,
                                                       QStyle::SP_MediaPlay, QStyle::SP_MediaPlay,
                                                       QStyle::SP_DriveCDIcon, QStyle::SP_DriveDVDIcon};
    // The clamp keeps any number inside both tables: -1 becomes 0 and 9 becomes 5.
    bootPicture_ = std::clamp(picture, 0, 5);
    auto* label = findChild<QLabel*>(QStringLiteral("BootImager"));
    label->setPixmap(style()->standardIcon(kPictures[bootPicture_]).pixmap(16, 16));
    label->setToolTip(QLatin1String(kTexts[bootPicture_]));
    // The picture's name is the state it shows, so that a screen reader
    // says it too.
    label->setAccessibleName(QLatin1String(kTexts[bootPicture_]));
    label->setEnabled(bootPicture_ != 0);
    // ---- image commands ----
    for (const char* name : {"BootSaveToolButton", "SaveBootImage1"})
        if (QAction* save = findChild<QAction*>(QLatin1String(name)))
            save->setEnabled(bootPicture_ == 1);
}

// Fills the size label, the limit label and the gauge from the document the view mode points to,
// then marks the caption if that document has changed. It has to be called after each edit;
// nothing here watches the document.
void TTessarnForm::UpdateCapacity()
{
    auto* size = findChild<QLabel*>(QStringLiteral("CapabilityLabel"));
    auto* limit = findChild<QLabel*>(QStringLiteral("fcLabel1"));
    auto* gauge = findChild<QProgressBar*>(QStringLiteral("CapabilityProgressBar"));
    bool modified = false;
    // A total of 10,000,000,000 bytes needs a shift of 3, giving a range of 1,250,000,000; the
    // value is shifted by the same 3, so the proportion holds. A value above the total is cut to
    // it first and shows a full bar.
    auto setGauge = [gauge](uint64_t most, uint64_t value) {
        // The bar counts in int: large values are scaled down together.
        int shift = 0;
        while ((most >> shift) > static_cast<uint64_t>(INT32_MAX))
            ++shift;
        gauge->setRange(0, static_cast<int>(most >> shift));
        gauge->setValue(static_cast<int>(std::min(value, most) >> shift));
    };
    const int mode = GetViewMode();
    if (mode == 1) {
        uint64_t used = 0, total = 0;
        if (!Hooks.DiskCapacity || !Hooks.DiskCapacity(&used, &total, &modified))
            return;
        limit->setText(QStringLiteral("Max. %1K").arg(Qs(FormatThousands(static_cast<int64_t>(total / 1024)))));
        size->setText(LanguageCaption("CapabilityLabel", "Total Size: ") +
                      Qs(FormatThousands(static_cast<int64_t>(used / 1024))) + QLatin1Char('K'));
        setGauge(total, used);
    } else if (mode == 4) {
        uint64_t sectors = 0;
        if (!Hooks.AudioCapacity || !Hooks.AudioCapacity(&sectors, &modified))
            return;
        limit->setText(QStringLiteral("Max. 700M"));
        // An audio sector holds 2352 bytes: 100000 sectors are 235,200,000 bytes, shown as 224.
        size->setText(WithNumber(Lang("3", "Total Size: %dM"), QString::number(sectors * 2352 / 1048576)));
        setGauge(kCDSectors, sectors);
    } else {
        if (!ImageControl)
            return;
        // Read once into a local, so that the label, the limit and the gauge agree even if the
        // counter moves meanwhile.
        const uint64_t used = ImageControl->UsedSectors.load();
        const uint64_t megabytes = used * ImageControl->SectorSize / 1048576;
        size->setText(WithNumber(Lang("3", "Total Size: %dM"), QString::number(megabytes)));
        // 359999 sectors still use the CD scale; 360000 switch to the DVD scale, and the bar falls
        // back to about 7 percent.
        const bool cd = used < kCDSectors;
        limit->setText(cd ? LanguageCaption("fcLabel1", "Max. 700M (10G for DVD)")
                          : QStringLiteral("Max. 10G (DVD image)"));
        setGauge(cd ? kCDSectors : kDVDSectors, used);
        modified = ImageControl->Modified.load() != 0;
    }
    // The flag keeps a second asterisk from being added on later calls. The mark is not taken away
    // here: it goes when ShowImage sets a new caption.
    if (!CaptionMarked && modified) {
        CaptionMarked = true;
        setWindowTitle(windowTitle() + QLatin1Char('*'));
    }
}

// Callers compare the result with kResultCancel and go on with anything else, so kResultYes stands
// for "nothing to ask" as well.
int TTessarnForm::QuerySaveChanges()
{
    const int mode = GetViewMode();
    if (mode == 1 || mode == 4)
        return Hooks.QuerySaveOtherDocument ? Hooks.QuerySaveOtherDocument() : kResultYes;
    if (!ImageControl || !ImageControl->Modified.load())
        return kResultYes;
    QString question = ImageControl->SourcePath.empty()
                           ? Lang("22", "Do you want to save new image file?")
                           : Lang("21", "Do you want to save %s?")
                                 .replace(QLatin1String("%s"), Qs(WithoutDiscMark(ImageControl->SourcePath)));
    // Until the save command is there the document stays.
    return AskToSaveFirst(prompter_, this, question, Lang("23", "Query"),
                          [this] { return Hooks.SaveImage ? Hooks.SaveImage() : 1; });
}

// True means that a fresh image is on show and ImageControl points to it. The New commands below
// set their options after that; on false ImageControl is still the user's old document and must
// not be touched.
bool TTessarnForm::New2Click()
{
    if (QuerySaveChanges() == kResultCancel)
        return false;
    ShowEmptyImage();
    UpdateCapacity();
    return true;
}

void TTessarnForm::BootableCDDVDImage1Click()
{
    if (New2Click() && Hooks.LoadBootImage)
        Hooks.LoadBootImage();
}

void TTessarnForm::UDFCDDVDImage1Click()
{
    if (!New2Click())
        return;
    ImageControl->XboxEnabled = 0;
    ImageControl->ISO9660Enabled = 0;
    ImageControl->UDFEnabled = 1;
    ImageControl->HFSPlusEnabled = 0;
    ImageControl->HFSEnabled = 0;
}

void TTessarnForm::HybridItemClick()
{
    if (!New2Click())
        return;
    // Both formats are added to whatever NewImage has switched on; the other settings keep their
    // defaults.
    ImageControl->UDFEnabled = 1;
    ImageControl->HFSPlusEnabled = 1;
}

void TTessarnForm::UnixLinuxCDDVDImage1Click()
{
    if (!New2Click())
        return;
    ImageControl->UDFEnabled = 0;
    ImageControl->RockRidgeEnabled = 1;
    ImageControl->ISOLevel = 1;
    ImageControl->NameCase = 1;
}

void TTessarnForm::XBOXDVDimage1Click()
{
    if (!New2Click())
        return;
    ImageControl->XboxEnabled = 1;
    ImageControl->ISO9660Enabled = 0;
    ImageControl->UDFEnabled = 0;
}

void TTessarnForm::PSP1Click()
{
    if (!New2Click())
        return;
    ImageControl->ISO9660Enabled = 1;
    ImageControl->PspEnabled = 1;
    ImageControl->JolietEnabled = 0;
    ImageControl->UDFEnabled = 0;
    ImageControl->XboxEnabled = 0;
    ImageControl->RockRidgeEnabled = 0;
}

void TTessarnForm::DVDVideoimage1Click()
{
    auto* dialog = findChild<OrvelFileDialogSettings*>(QStringLiteral("DVDNewDialog"));
    QStringList chosen = prompter_.OpenFiles(this, *dialog, false);
    // The order matters: without a chosen file the save question is not asked.
    if (chosen.isEmpty() || QuerySaveChanges() == kResultCancel)
        return;
    auto* dvd = new TOrvelDVDControl();
    // The document is built completely before it goes on show, so a folder that cannot be used
    // leaves the present image in place.
    int status = dvd->NewFromVideoTS(chosen.front().toStdString().c_str());
    if (status != 0) {
        delete dvd;
        ShowErrorStatus(status);
        return;
    }
    ShowImage(dvd);
    // This has to follow ShowImage, which puts the view mode back to 0.
    SetViewMode(5);
    UpdateCapacity();
}

void TTessarnForm::ShowErrorStatus(int status)
{
    Message(Qs(GetTranslatedErrorText(Language, status)), Lang("2", "ERROR"));
}

// A folder added from disk went in without some of its entries: one box
// names them (the first ten) with the reason for each, so that nothing is
// left out unseen.
void TTessarnForm::ReportLeftOutEntries(OrvelISOControl* document)
{
    constexpr size_t kNamed = 10;
    std::vector<OrvelISOControl::LeftOutEntry>& leftOut = document->LeftOutEntries;
    if (leftOut.empty())
        return;
    QStringList lines;
    for (size_t i = 0; i < leftOut.size() && i < kNamed; ++i)
        lines << QStringLiteral("%1: %2").arg(Qs(leftOut[i].Path), Qs(GetTranslatedErrorText(Language, leftOut[i].Status)));
    // Twelve entries give ten named lines and this one.
    if (leftOut.size() > kNamed)
        lines << QStringLiteral("...");
    // Cleared so that a later report does not name the same entries again.
    leftOut.clear();
    Message(lines.join(QLatin1Char('\n')), Lang("2", "ERROR"));
}

// What an open or a save found beside the image (a save record left alone,
// or why one stopped it): one box, so that nothing passes unseen.
void TTessarnForm::ReportNotices(std::vector<std::string>& notices)
{
    if (notices.empty())
        return;
    QStringList lines;
    for (const std::string& notice : notices) lines << Qs(notice);
    notices.clear();
    prompter_.Message(this, lines.join(QLatin1Char('\n')), QStringLiteral("OrvelISO"), OrvelButtons::Ok,
                      OrvelIcon::Warning);
}

// Every failed save of the window is told here, once: the reason is the
// save's result alone, whatever its worker reported on the way.
void TTessarnForm::ShowSaveFailure(int status, std::vector<std::string>& notices)
{
    QStringList paragraphs{Qs(GetTranslatedErrorText(Language, status))};
    for (const std::string& notice : notices) paragraphs << Qs(notice);
    notices.clear();
    Message(paragraphs.join(QStringLiteral("\n\n")), Lang("2", "ERROR"));
}

// Carries the error icon, which is why ReportNotices goes to the prompter itself for its warning.
void TTessarnForm::Message(const QString& text, const QString& caption)
{
    prompter_.Message(this, text, caption, OrvelButtons::Ok, OrvelIcon::Error);
}

QString TTessarnForm::Lang(const char* key, const char* english) const
{
    return Qs(Language.GetString(key, english));
}

void TTessarnForm::SetCaption(const QString& caption) { setWindowTitle(caption); }
