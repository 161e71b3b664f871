// The pane's commands that read or write the image as a whole: saving,
// extracting, viewing, and the save question.
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QDir>
#include <QTreeView>
#include <QUrl>
#include <cstdlib>

#include "fat/disk_image.h"
#include "fat/forms/disk_pane.h"
#include "fat/forms/disk_pane_models.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/common/text_viewer.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_file_prop_form.h"
#include "gui/dialogs/iso_save_form.h"

namespace {

QString Qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool IsFolder(const OrvelDIObject* node) { return node && node->Kind == OrvelDIObject::KindFolder; }

// A fresh folder below parent, so that a view never meets what an earlier
// one left there; empty when none can be made.
std::string FreshSubfolder(const std::string& parent)
{
    // An empty parent would make the pattern start at the file system's root.
    if (parent.empty())
        return {};
    std::string pattern = parent + "/view_XXXXXX";
    // mkdtemp replaces the six X in place with characters that make the name unique and creates
    // the folder, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

}  // namespace

// While a worker has the document, the views show nothing of it and the
// commands refuse.
class DiskBusyScope {
public:
    DiskBusyScope(TTessarnFormDiskPane& pane) : pane_(pane)
    {
        // Busy makes the commands refuse while the window's event loop still delivers clicks;
        // freezing the models keeps repaints away from the document.
        pane_.Busy = true;
        pane_.TreeModel()->SetFrozen(true);
        pane_.ListModel()->SetFrozen(true);
    }
    ~DiskBusyScope()
    {
        // Sets the flags back to false and not to their earlier values, so two of these scopes
        // must not be nested: the inner one would release the pane too early.
        pane_.Busy = false;
        pane_.TreeModel()->SetFrozen(false);
        pane_.ListModel()->SetFrozen(false);
    }

private:
    TTessarnFormDiskPane& pane_;
};

// ---- saving ------------------------------------------------------------------

int TTessarnFormDiskPane::RunSave(const std::string& target)
{
    // Declared before the window, so it is destroyed after it and the views come back only once
    // the window is gone.
    DiskBusyScope busy(*this);
    TISOSaveForm window(window_, prompter_, target.empty() ? nullptr : target.c_str(), DiskControl, context_.Language);
    window.exec();
    return window.DiskResult;
}

int TTessarnFormDiskPane::SaveDiskImage()
{
    if (!DiskControl || Busy)
        return 0;
    // A new image has no file of its own yet, so the user must choose one; the result may then
    // also be kResultCancel.
    if (DiskControl->IsNew())
        return SaveDiskImageAs();
    if (!DiskControl->Modified)
        return 0;
    if (const int status = RunSave({})) {
        ErrorStatus(status);
        return status;
    }
    // The saved file is opened again, so the pane goes on with what is on disk. If that fails, the
    // current document stays and the save still counts as done.
    if (OrvelDIControl* reopened = OpenDiskImage(DiskControl->ImagePath))
        ShowDiskImage(reopened);
    return 0;
}

int TTessarnFormDiskPane::SaveDiskImageAs()
{
    auto* dialog = window_->findChild<OrvelFileDialogSettings*>(QStringLiteral("DiskSaveDialog"));
    // A cancel result, and not 0, tells the caller that nothing was saved.
    if (!DiskControl || !dialog || Busy)
        return kResultCancel;
    const QString chosen = prompter_.SaveFile(window_, *dialog);
    if (chosen.isEmpty())
        return kResultCancel;
    const std::string target = chosen.toStdString();
    if (const int status = RunSave(target)) {
        ErrorStatus(status);
        return status;
    }
    if (OrvelDIControl* reopened = OpenDiskImage(target)) {
        // Remembered only after the new file could be opened again.
        context_.AddRecentFile(target);
        ShowDiskImage(reopened);
    }
    return 0;
}

int TTessarnFormDiskPane::QuerySaveDiskImage()
{
    // Nothing would be lost, so the answer is the one that lets the caller go on.
    if (!DiskControl || !DiskControl->Modified)
        return kResultYes;
    const QString question =
        DiskControl->IsNew()
            ? Lang("22", "Do you want to save new image file?")
            : Lang("21", "Do you want to save %s?").replace(QLatin1String("%s"), Qs(DiskControl->ImagePath));
    return AskToSaveFirst(prompter_, window_, question, Lang("23", "Query"), [this] { return SaveDiskImage(); });
}

// ---- extracting ----------------------------------------------------------------

int TTessarnFormDiskPane::RunExtract(const std::vector<OrvelDIObject*>& items, const std::string& folder,
                                     bool overwrite)
{
    // Without items no window appears, and the result counts as success.
    if (items.empty() || !DiskControl)
        return 0;
    DiskBusyScope busy(*this);
    TISOExtractNotifyForm window(window_, items, overwrite, folder, context_.Language);
    window.exec();
    return window.DiskResult;
}

void TTessarnFormDiskPane::ExtractWithOptions(const std::vector<OrvelDIObject*>& selected, bool fromTree)
{
    TISOExtractForm options(window_, !selected.empty(), false, context_.Language);
    // From the tree the selected folders are what the user asked for, so that choice is preset.
    if (fromTree) {
        options.SelRadioButton->setEnabled(true);
        options.SelRadioButton->setChecked(true);
    }
    // The document is tested again because the dialog ran an event loop since the caller's own
    // test.
    if (options.exec() != kResultOk || !DiskControl || !DiskControl->Root)
        return;
    const std::string destination = options.SelectedPath().toStdString();
    // The whole image is extracted through its root as the single item.
    const std::vector<OrvelDIObject*> items =
        options.AllRadioButton->isChecked() ? std::vector<OrvelDIObject*>{DiskControl->Root} : selected;
    if (items.empty() || destination.empty())
        return;
    if (const int status = RunExtract(items, destination, options.OWCheckBox->isChecked()))
        ErrorStatus(status);
    if (options.FolderCheckBox->isChecked())
        prompter_.OpenUrl(QUrl::fromLocalFile(Qs(destination)).toString());
}

void TTessarnFormDiskPane::DIExtractBtnClick()
{
    if (!DiskControl || !DiskControl->Root || Busy)
        return;
    // An empty selection is passed on as well, since the dialog can still extract everything.
    ExtractWithOptions(SelectedListItems(), false);
}

void TTessarnFormDiskPane::DITreeExtractItemClick()
{
    // Only the outermost folders are taken, as extracting a folder brings those below it along.
    const std::vector<OrvelDIObject*> folders = OutermostTreeFolders();
    if (folders.empty() || !DiskControl || Busy)
        return;
    ExtractWithOptions(folders, true);
}

// ---- viewing -------------------------------------------------------------------

QString TTessarnFormDiskPane::ExtractForView(OrvelDIObject* node)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string folder = FreshSubfolder(*context_.TempFolder);
    // Any value but 0 means failure; 1 stands in when no folder could be made.
    const int status = folder.empty() ? 1 : node->ExtractTo(folder.c_str(), true, nullptr, nullptr);
    QApplication::restoreOverrideCursor();
    if (status != 0)
        return {};
    // The file as it was written: extraction may have had to change a name
    // that cannot stand on disk.
    const QStringList written =
        QDir(Qs(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    // The folder was fresh, so exactly one file is expected in it; any other count gives an empty
    // path, which the callers take as nothing to open. The folder stays, because the program that
    // shows the file reads it after this method returns.
    return written.size() == 1 ? Qs(folder) + QLatin1Char('/') + written.front() : QString();
}

void TTessarnFormDiskPane::DIListViewDblClick()
{
    const QModelIndex current = list_->currentIndex();
    OrvelDIObject* node = current.isValid() && !Busy ? listModel_->NodeAt(current.row()) : nullptr;
    if (!node)
        return;
    // A folder is opened in the pane itself, and only a file is extracted and handed to the
    // system.
    if (IsFolder(node)) {
        SelectFolder(node);
        return;
    }
    const QString path = ExtractForView(node);
    if (!path.isEmpty())
        prompter_.OpenUrl(QUrl::fromLocalFile(path).toString());
}

void TTessarnFormDiskPane::DIViewAsNotepadItemClick()
{
    const std::vector<OrvelDIObject*> items = SelectedListItems();
    // Only the first selected item is viewed, and a folder in that place ends the command.
    if (items.empty() || IsFolder(items.front()) || Busy)
        return;
    const QString path = ExtractForView(items.front());
    if (!path.isEmpty())
        OpenWithTextViewer(window_, prompter_, settings_ ? TextViewerSetting(*settings_) : QString(), path,
                           Lang("2", "ERROR"));
}

// ---- properties ------------------------------------------------------------------

void TTessarnFormDiskPane::ShowProperties(const std::vector<OrvelDIObject*>& objects)
{
    if (objects.empty() || Busy)
        return;
    TISOFilePropForm dialog(window_, *context_.Language, objects);
    // Icons and capacity are refreshed only after OK; other results leave the views alone.
    if (dialog.exec() == kResultOk) {
        UpdateDiskFolderIcons(objects);
        UpdateCapacity();
    }
}

void TTessarnFormDiskPane::DIPropItemClick()
{
    if (!DiskCurrentFolder)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DiskListChangeEnabled = false;
    std::vector<OrvelDIObject*> objects = SelectedListItems();
    DiskListChangeEnabled = true;
    QApplication::restoreOverrideCursor();
    if (objects.empty())
        objects = {DiskCurrentFolder};
    ShowProperties(objects);
}

// Uses the full tree selection, nested folders included, where deleting and extracting take only
// the outermost ones.
void TTessarnFormDiskPane::DITreePropItemClick() { ShowProperties(SelectedTreeFolders()); }
