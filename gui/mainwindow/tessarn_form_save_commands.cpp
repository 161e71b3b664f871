// The main window's Save, Save As and Extract commands, and the boot-image
// commands Clear and Save.
#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <string>
#include <vector>

#include "avdiscs/vcd_control.h"
#include "core/status_codes.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_save_form.h"
#include "gui/dialogs/orvel_save_as_form.h"
#include "gui/dialogs/orvel_uif_save_form.h"
#include "gui/mainwindow/panes_at_rest.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file.h"

// Saves the image on show, extracts files from it, and clears or writes out its boot image. Save
// and Save As pass disk and audio documents to the window's hooks; for other documents they fill a
// SaveRequest, which one routine carries out. During that save the panes hold no nodes and the
// refresh timer stands still. Success opens the written file in the document's place, while
// failure puts the old tree back. Both commands return 0 when nothing is left to do, kResultCancel
// when the user backs out, and an error code otherwise.
PanesAtRest::PanesAtRest(TTessarnForm& form) : form_(form), shown_(form.CurrentFolder)
{
    form.TreeEditGuard.BeforeTreeEdit();
    timer_ = form.findChild<QTimer*>(QStringLiteral("RefreshTimer"));
    // The save dialogs run their own event loop, so a running timer would still fire while the
    // panes are empty. A window without this timer is accepted here and in the destructor.
    if (timer_)
        timer_->stop();
    form.ListModel()->ShowFolder(nullptr);
    form.TreeModel()->SetRoot(nullptr);
    form.CurrentFolder = nullptr;
}

// Runs on each way out of the save, so no return path has to restart the timer itself. The panes
// are not refilled here; that takes ShowAgain or opening another document.
PanesAtRest::~PanesAtRest()
{
    if (timer_)
        timer_->start();
}

// Refills the panes from the document and goes back to the folder that was on show. Call it only
// while that document is still the window's own, because shown_ is a bare pointer into its tree.
void PanesAtRest::ShowAgain()
{
    form_.RebuildImageTree();
    // The rebuild may already have landed on the right folder, or none was on show before.
    if (!shown_ || shown_ == form_.CurrentFolder)
        return;
    auto* tree = form_.findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    QModelIndex at = form_.TreeModel()->IndexOf(shown_);
    tree->expand(at.parent());
    tree->setCurrentIndex(at);
}

namespace {

constexpr char kUnsupported[] = "Doesn't support the current opened image file!";

// What one save writes: a target (empty: in place) and its format.
struct SaveRequest {
    QString Target;
    int Format = 0;  // 0 ISO, 1 UIF
    bool UsePassword = false;
    QString Password;
    int CompressionLevel = -1;
    bool KeepProtection = false;
    bool AddRecent = false;
};

// An empty result means no file: the callers treat it as a cancel, and a missing dialog component
// gives the same.
QString FileChoice(TTessarnForm& form, OrvelPrompter& prompter, const char* dialogName)
{
    auto* dialog = form.findChild<OrvelFileDialogSettings*>(QLatin1String(dialogName));
    return dialog ? prompter.SaveFile(&form, *dialog) : QString();
}

// Runs the save of the image document on show and puts the written file on
// show; the result code (shown, in one box, when not 0).
int SaveImageDocument(TTessarnForm& form, OrvelPrompter& prompter, const SaveRequest& request)
{
    OrvelISOControl* document = form.ImageControl;
    // Lives until this function returns, so the timer also stays stopped while the written file is
    // opened and the messages are shown.
    PanesAtRest rest(form);
    int result = 0;
    std::string written;
    if (request.Format == 1) {
        result = RunUIFSave(&form, document, request.Target, request.UsePassword, request.Password,
                            request.KeepProtection, request.CompressionLevel, QString::fromStdString(form.TempFolder));
        written = request.Target.isEmpty() ? document->SourcePath : request.Target.toStdString();
    } else {
        // Kept in a named variable because the dialog receives a pointer into it, which must stay
        // valid through exec().
        const std::string target = request.Target.toStdString();
        TISOSaveForm dialog(&form, prompter, request.Target.isEmpty() ? nullptr : target.c_str(), document,
                            &form.Language);
        dialog.exec();
        result = dialog.ImageResult;
        written = dialog.WrittenPath();
    }
    if (result != 0) {
        rest.ShowAgain();
        form.ShowSaveFailure(result, document->Notices);
        return result;
    }
    // Compared by file, not by an empty Target: Save As onto the document's own source also counts
    // as in place. It has to be worked out before the open below, which may replace the document
    // and its SourcePath.
    const bool inPlace = orvel::platform::IsSameFile(written, document->SourcePath);
    // A save that succeeded may still have left something out (a way of
    // booting the new file lost).  It is told once the window shows what it
    // is about, the written file (or the document again), so the box never
    // sits over empty panes; the notices are taken first, since the written
    // file replaces the document.
    std::vector<std::string> notices = std::move(document->Notices);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
    document->Notices.clear();
    if (form.OpenImageDocument(written, request.AddRecent) == 0) {
        form.ReportNotices(notices);
        return 0;
    }
    // The new file was written elsewhere, so the old document still matches its own source and can
    // go back on show. The result is 0 because the save itself worked.
    if (!inPlace) {
        rest.ShowAgain();
        form.ReportNotices(notices);
        return 0;
    }
    form.ReportNotices(notices);
    // The old document described the file as it was before the save; it
    // must not be saved over the new contents.
    prompter.Message(&form,
                     QStringLiteral("The image was saved, but it could not be opened again. "
                                    "A new empty image is shown instead."),
                     QString::fromStdString(form.Language.GetString("2", "ERROR")), OrvelButtons::Ok,
                     OrvelIcon::Error);
    auto* empty = new OrvelISOControl();
    empty->NewImage();
    form.ShowImage(empty);
    return 0;
}

// The Save As window's choice as a request; false when cancelled.
bool AskSaveAs(TTessarnForm& form, OrvelPrompter& prompter, SaveRequest* request)
{
    OrvelSaveAsChoice choice;
    if (!RunSaveAs(&form, prompter, &choice))
        return false;
    request->Target = choice.FileName;
    request->Format = choice.Format;
    request->UsePassword = choice.UsePassword;
    request->Password = choice.Password;
    request->CompressionLevel = choice.CompressionLevel;
    // An empty name must not get through, since SaveImageDocument would take it as a save in
    // place.
    return !request->Target.isEmpty();
}

}  // namespace

int TTessarnForm::SaveToolButtonClick()
{
    const int mode = GetViewMode();
    if (mode == 1)
        return SaveDiskDocument ? SaveDiskDocument(false) : kImageFailed;
    if (mode == 4)
        return SaveAudioDocument ? SaveAudioDocument(false) : kImageFailed;
    if (!ImageControl)
        return kImageFailed;
    // These views ask for a target even when nothing was modified, because this test comes before
    // the Modified check.
    const int shown = ShownViewMode();
    if (shown == 2 || shown == 3 || shown == 5)
        return SaveAs1Click();
    if (!ImageControl->Modified.load())
        return 0;
    SaveRequest request;
    if (ImageControl->IsNewImage()) {
        if (!AskSaveAs(*this, prompter_, &request))
            return kResultCancel;
    } else {
        // Target stays empty, so the file is rewritten in place in its own format. For a UIF
        // source, Format is 1 and the written path becomes SourcePath; any other source gets
        // Format 0 and the ISO save window.
        request.Format = IsUIFSource(*ImageControl) ? 1 : 0;
        request.KeepProtection = true;
    }
    return SaveImageDocument(*this, prompter_, request);
}

int TTessarnForm::SaveAs1Click()
{
    const int mode = GetViewMode();
    if (mode == 1)
        return SaveDiskDocument ? SaveDiskDocument(true) : kImageFailed;
    if (mode == 4)
        return SaveAudioDocument ? SaveAudioDocument(true) : kImageFailed;
    if (!ImageControl)
        return kImageFailed;
    SaveRequest request;
    request.AddRecent = true;
    const int shown = ShownViewMode();
    if (shown == 2 || shown == 3) {
        auto* video = dynamic_cast<TOrvelVCDControl*>(ImageControl);
        if (!video || video->Tracks.empty()) {
            Message(QStringLiteral("There is no track in the video image file!"), QStringLiteral("ERROR"));
            return kImageFailed;
        }
        // Format keeps its default 0 here and in view 5, so both go through TISOSaveForm.
        request.Target = FileChoice(*this, prompter_, "VCDSaveDialog");
    } else if (shown == 5) {
        request.Target = FileChoice(*this, prompter_, "ISOSaveDialog");
    } else if (!AskSaveAs(*this, prompter_, &request)) {
        return kResultCancel;
    }
    // Catches a cancelled file dialog in views 2, 3 and 5; AskSaveAs has already refused an empty
    // name.
    if (request.Target.isEmpty())
        return kResultCancel;
    return SaveImageDocument(*this, prompter_, request);
}

void TTessarnForm::ToolButton11Click()
{
    if (!ImageControl || !ImageControl->RootFolder)
        return;
    auto* list = findChild<QTreeView*>(QStringLiteral("ISOListView"));
    QModelIndexList rows = list->selectionModel()->selectedRows();
    // Selected rows come in no promised order, so sorting makes the extraction follow the list
    // from top to bottom.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<OrvelISONodeObject*> selected;
    if (CurrentFolder)
        for (const QModelIndex& row : rows)
            if (OrvelISONodeObject* node = ListModel()->NodeAt(row.row()))
                selected.push_back(node);
    TISOExtractForm options(this, !selected.empty(), false, &Language);
    if (options.exec() != kResultOk)
        return;
    const std::string destination = options.SelectedPath().toStdString();
    // Extracting everything passes just the root folder; otherwise the nodes picked before the
    // dialog opened are used.
    std::vector<OrvelISONodeObject*> items =
        options.AllRadioButton->isChecked() ? std::vector<OrvelISONodeObject*>{ImageControl->RootFolder} : selected;
    if (items.empty() || destination.empty())
        return;
    if (int status = ExtractImageNodes(this, items, options.OWCheckBox->isChecked(), destination, &Language))
        ShowErrorStatus(status);
    if (options.FolderCheckBox->isChecked())
        prompter_.OpenUrl(QUrl::fromLocalFile(QString::fromStdString(destination)).toString());
}

void TTessarnForm::ToolButton6Click()
{
    const int mode = GetViewMode();
    if (mode == 1 || mode == 4 || !ImageControl) {
        Message(QLatin1String(kUnsupported), QStringLiteral("ERROR"));
        return;
    }
    ImageControl->RemoveBootImage();
    // The state is read back from the document, so the display follows what it holds after the
    // removal.
    ShowBootState(ImageControl->HasBootImage() ? 1 : 0);
    UpdateCapacity();
}

void TTessarnForm::BootSaveToolButtonClick()
{
    if (!ImageControl || !ImageControl->HasBootImage())
        return;
    const QString chosen = FileChoice(*this, prompter_, "BootSaveDialog");
    if (chosen.isEmpty())
        return;
    const std::string target = chosen.toStdString();
    // Writing starts by emptying the target: it must be neither the image
    // the boot image is read from nor the boot image file itself.
    if (orvel::platform::IsSameFile(target, ImageControl->SourcePath) ||
        (!ImageControl->BootImagePath.empty() && orvel::platform::IsSameFile(target, ImageControl->BootImagePath))) {
        ShowErrorStatus(kImageTargetIsSource);
        return;
    }
    // Zero means written and is not announced; any other status is shown.
    if (int status = ImageControl->SaveBootImage(target.c_str()))
        ShowErrorStatus(status);
}
