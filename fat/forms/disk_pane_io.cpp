// The pane's commands that read or write the image as a whole: saving,
// extracting, viewing, and the save question.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTreeView>
#include <QUrl>
#include <cstdlib>

#include "fat/disk_image.h"
#include "fat/forms/disk_pane.h"
#include "fat/forms/disk_pane_models.h"
#include "fat/forms/disk_work_form.h"
#include "gui/dialogs/file_dialog_settings.h"
#include "gui/dialogs/iso_file_prop_form.h"
#include "gui/mainwindow/orvel_settings.h"
#include "gui/mainwindow/prompter.h"
#include "gui/mainwindow/tessarn_form.h"

namespace {

QString Qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool IsFolder(const OrvelDIObject* node) { return node && node->Kind == OrvelDIObject::KindFolder; }

int SaveEvent(OrvelDIOuputControl*, void* user, int event, uintptr_t value1, uintptr_t value2)
{
    auto* window = static_cast<OrvelDiskWorkForm*>(user);
    if (event == 1)
        window->Progress(value1, value2);
    else if (event == 3 && value1 != 0)
        window->Status(Qs(reinterpret_cast<OrvelDIObject*>(value1)->Name));
    return 0;
}

void ExtractEvent(void* user, OrvelDIObject* node, uint64_t done)
{
    if (done == 0 && node)
        static_cast<OrvelDiskWorkForm*>(user)->Status(Qs(node->Name));
}

// A fresh folder below parent, so that a view never meets what an earlier
// one left there; empty when none can be made.
std::string FreshSubfolder(const std::string& parent)
{
    if (parent.empty())
        return {};
    std::string pattern = parent + "/view_XXXXXX";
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
        pane_.Busy = true;
        pane_.TreeModel()->SetFrozen(true);
        pane_.ListModel()->SetFrozen(true);
    }
    ~DiskBusyScope()
    {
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
    DiskBusyScope busy(*this);
    OrvelDiskWorkForm window(&form_, QStringLiteral("Save disk image file"), nullptr);
    OrvelDIControl* control = DiskControl;
    return window.Run([control, target](OrvelDiskWorkForm& self) {
        return target.empty() ? control->Save(SaveEvent, &self) : control->SaveAs(target.c_str(), SaveEvent, &self);
    });
}

int TTessarnFormDiskPane::SaveDiskImage()
{
    if (!DiskControl || Busy)
        return 0;
    if (DiskControl->IsNew())
        return SaveDiskImageAs();
    if (!DiskControl->Modified)
        return 0;
    if (const int status = RunSave({})) {
        ErrorStatus(status);
        return status;
    }
    if (OrvelDIControl* reopened = OpenDiskImage(DiskControl->ImagePath))
        ShowDiskImage(reopened);
    return 0;
}

int TTessarnFormDiskPane::SaveDiskImageAs()
{
    auto* dialog = form_.findChild<OrvelFileDialogSettings*>(QStringLiteral("DiskSaveDialog"));
    if (!DiskControl || !dialog || Busy)
        return kResultCancel;
    const QString chosen = prompter_.SaveFile(&form_, *dialog);
    if (chosen.isEmpty())
        return kResultCancel;
    const std::string target = chosen.toStdString();
    if (const int status = RunSave(target)) {
        ErrorStatus(status);
        return status;
    }
    if (OrvelDIControl* reopened = OpenDiskImage(target)) {
        form_.AddRecentFile(target);
        ShowDiskImage(reopened);
    }
    return 0;
}

int TTessarnFormDiskPane::QuerySaveDiskImage()
{
    if (!DiskControl || !DiskControl->Modified)
        return kResultYes;
    const QString question =
        DiskControl->IsNew()
            ? Lang("22", "Do you want to save new image file?")
            : Lang("21", "Do you want to save %s?").replace(QLatin1String("%s"), Qs(DiskControl->ImagePath));
    const int answer =
        prompter_.Message(&form_, question, Lang("23", "Query"), OrvelButtons::YesNoCancel, OrvelIcon::Question);
    if (answer == kResultNo)
        return kResultNo;
    if (answer != kResultYes)
        return kResultCancel;
    // Only a save that went through lets the document go.
    return SaveDiskImage() == 0 ? kResultYes : kResultCancel;
}

// ---- extracting ----------------------------------------------------------------

void TTessarnFormDiskPane::Extract(const std::vector<OrvelDIObject*>& items, const std::string& folder,
                                   bool overwrite)
{
    if (items.empty() || !DiskControl)
        return;
    DiskBusyScope busy(*this);
    OrvelDIControl* control = DiskControl;
    control->CancelRequested = false;
    OrvelDiskWorkForm window(&form_, QStringLiteral("Extract"), &control->CancelRequested);
    const int status = window.Run([&items, folder, overwrite](OrvelDiskWorkForm& self) {
        int result = 0;
        for (size_t i = 0; i < items.size() && result == 0; ++i) {
            result = items[i]->ExtractTo(folder.c_str(), overwrite, ExtractEvent, &self);
            self.Progress(i + 1, items.size());
        }
        return result;
    });
    control->CancelRequested = false;
    if (status != 0)
        ErrorStatus(status);
}

void TTessarnFormDiskPane::DIExtractBtnClick()
{
    if (!DiskControl || !DiskControl->Root || Busy)
        return;
    std::vector<OrvelDIObject*> items = SelectedListItems();
    if (items.empty())
        items = {DiskControl->Root};
    const QString folder = prompter_.Folder(&form_, Lang("25", "Please choose folder"));
    if (folder.isEmpty())
        return;
    // What stands in the folder stays: the folder choice has no overwrite
    // box to ask with.
    Extract(items, folder.toStdString(), false);
}

void TTessarnFormDiskPane::DITreeExtractItemClick()
{
    OrvelDIObject* folder = OrvelDiskTreeModel::FolderAt(tree_->currentIndex());
    if (!folder || Busy)
        return;
    const QString destination = prompter_.Folder(&form_, Lang("25", "Please choose folder"));
    if (destination.isEmpty())
        return;
    Extract({folder}, destination.toStdString(), false);
}

// ---- viewing -------------------------------------------------------------------

QString TTessarnFormDiskPane::ExtractForView(OrvelDIObject* node)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string folder = FreshSubfolder(form_.TempFolder);
    const int status = folder.empty() ? 1 : node->ExtractTo(folder.c_str(), true, nullptr, nullptr);
    QApplication::restoreOverrideCursor();
    if (status != 0)
        return {};
    // The file as it was written: extraction may have had to change a name
    // that cannot stand on disk.
    const QStringList written =
        QDir(Qs(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    return written.size() == 1 ? Qs(folder) + QLatin1Char('/') + written.front() : QString();
}

void TTessarnFormDiskPane::DIListViewDblClick()
{
    const QModelIndex current = list_->currentIndex();
    OrvelDIObject* node = current.isValid() && !Busy ? listModel_->NodeAt(current.row()) : nullptr;
    if (!node)
        return;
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
    if (items.empty() || IsFolder(items.front()) || Busy)
        return;
    QString program;
    if (settings_)
        settings_->ReadText(QStringLiteral("TextViewer"), &program);
    if (program.isEmpty()) {
        Error(QStringLiteral("No text viewer is set."));
        return;
    }
    const QString path = ExtractForView(items.front());
    if (path.isEmpty())
        return;
    // The path is the program's one argument; no shell sees it.
    if (!QProcess::startDetached(program, {path}))
        Error(QStringLiteral("Can not start %1").arg(program));
}

// ---- properties ------------------------------------------------------------------

void TTessarnFormDiskPane::ShowProperties(const std::vector<OrvelDIObject*>& objects)
{
    if (objects.empty() || Busy)
        return;
    TISOFilePropForm dialog(&form_, form_.Language, objects);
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

void TTessarnFormDiskPane::DITreePropItemClick() { ShowProperties(SelectedTreeFolders()); }
