// The main window's edit commands on the image document: adding disk files
// and folders (with the overwrite question), new folder, removing a node, up
// one level, select all and viewing a file with the text viewer.
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/status_codes.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/common/text_viewer.h"
#include "gui/mainwindow/disk_item_batch.h"
#include "gui/mainwindow/image_commands.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file.h"

namespace {

constexpr uint64_t kLargestAddedFile = 0xFFFFFFFFull;  // the image's records hold 32-bit sizes

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The wait cursor for as long as a command runs.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Whether the tree could take path: a regular file under 4 GB that opens for
// reading, or a folder that can be listed.  Checked before an existing item
// is replaced, so that a refused add never costs the user the old item.
int CheckAddable(const char* path)
{
    const auto status = orvel::platform::StatPath(path, true);
    if (!status || (!status->isRegular && !status->isDirectory))
        return kImageCannotLoadFile;
    if (status->isRegular && status->size > kLargestAddedFile)
        return kImageFileTooLarge;
    if (status->isDirectory) {
        DIR* folder = opendir(path);
        if (!folder)
            return kImageCannotLoadFile;
        closedir(folder);
        return 0;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kImageCannotLoadFile;
    close(fd);
    return 0;
}

// Runs aside on a thread of its own while here runs on this one; aside runs
// here too, first, when no thread can be made.
void RunSideBySide(const std::function<void()>& aside, const std::function<void()>& here)
{
    std::thread helper;
    try {
        helper = std::thread(aside);
    } catch (const std::system_error&) {
        aside();
    }
    here();
    if (helper.joinable())
        helper.join();
}

// Adds item i of the batch to target: its built node linked in, or else the
// path added the ordinary way (a folder with its contents, or an entry whose
// refusal that way gives the reason).
int AddBatchItem(OrvelISONodeTree* target, OrvelDiskItemBatch& batch, size_t i, OrvelISONodeObject** added)
{
    if (OrvelISONodeFile* node = batch.TakeNode(i)) {
        if (int status = node->JoinParent(*batch.Status(i))) {
            delete node;
            return status;
        }
        *added = node;
        return 0;
    }
    const std::optional<orvel::platform::FileStatus>& status = batch.Status(i);
    return status ? target->AddDiskItem(batch.Path(i), *status, added) : target->AddDiskItem(batch.Path(i), added);
}

bool IsBelow(const OrvelISONodeObject* node, const OrvelISONodeObject* ancestor)
{
    for (const OrvelISONodeObject* at = node; at; at = at->GetParent())
        if (at == ancestor)
            return true;
    return false;
}

QTreeView* View(TTessarnForm& form, const char* name) { return form.findChild<QTreeView*>(QLatin1String(name)); }

// The subfolders of folder changed: the tree shows them again.  Reading its
// rows anew may move the tree's current item; the folder on show stays.
void RefreshTreeFolder(TTessarnForm& form, OrvelISONodeTree* folder)
{
    OrvelISONodeTree* shown = form.CurrentFolder;
    form.TreeModel()->RefreshFolder(folder);
    if (shown && form.CurrentFolder != shown) {
        QTreeView* tree = View(form, "ISOTreeView");
        QModelIndex at = form.TreeModel()->IndexOf(shown);
        tree->expand(at.parent());
        tree->setCurrentIndex(at);
        if (form.CurrentFolder != shown)
            form.ShowFolder(shown);
    }
}

void SelectTreeFolder(TTessarnForm& form, OrvelISONodeTree* folder)
{
    QTreeView* tree = View(form, "ISOTreeView");
    QModelIndex at = form.TreeModel()->IndexOf(folder);
    tree->expand(at.parent());
    tree->setCurrentIndex(at);
    if (form.CurrentFolder != folder)
        form.ShowFolder(folder);
}

}  // namespace

int TTessarnForm::RemoveNode(OrvelISONodeObject* node)
{
    if (!node || (node->Flags & kNodeSystemObject) != 0)
        return kImageFailed;
    OrvelISONodeTree* parent = node->GetParent();
    if (!parent)
        return kImageFailed;
    TreeEditGuard.BeforeTreeEdit();
    ForgetNodeInSearches(node);
    if (node == DropHighlight)
        DropHighlight = nullptr;
    // No pane may keep showing what goes: a folder on show (or one above
    // it) hands the panes to its parent first.
    if (node->IsFolder() && CurrentFolder && IsBelow(CurrentFolder, node))
        SelectTreeFolder(*this, parent);
    const bool listShowsParent = ListModel()->Folder() == parent;
    const bool folder = node->IsFolder();
    // The row goes before its node is freed; the other rows keep their
    // order, so replacing many items of a large folder sorts nothing again.
    if (listShowsParent) {
        ListChangeEnabled = false;
        listModel_->RemoveNodes({node});
        ListChangeEnabled = true;
    }
    const int status = parent->RemoveChild(node);
    if (listShowsParent && status != 0)
        listModel_->Refresh();
    if (listShowsParent && parent == CurrentFolder)
        AfterListRowsChanged();
    if (status != 0)
        return status;
    if (folder)
        RefreshTreeFolder(*this, parent);
    return 0;
}

int TTessarnForm::AddFolderNode(OrvelISONodeTree* parent, const char* name, OrvelISONodeTree** node)
{
    if (node)
        *node = nullptr;
    if (!parent)
        return kImageFailed;
    TreeEditGuard.BeforeTreeEdit();
    OrvelISONodeObject* made = nullptr;
    if (int status = parent->NewFolder(&made, name))
        return status;
    RefreshTreeFolder(*this, parent);
    if (parent == CurrentFolder) {
        ShowFolder(parent);
        UpdateCapacity();
    }
    if (node)
        *node = static_cast<OrvelISONodeTree*>(made);
    return 0;
}

int TTessarnForm::AddFileList(OrvelISONodeTree* target, const QStringList& paths)
{
    if (!target)
        return 1;
    TreeEditGuard.BeforeTreeEdit();
    WaitCursor wait;
    OrvelDiskItemBatch batch(paths);
    const std::vector<std::string_view>& names = batch.Names();
    // Only an item whose name was in the folder before, or comes again in
    // the list, can meet a namesake: the others need no look-up (a first
    // look-up would index the whole folder).  The folder is checked while
    // the statuses are taken and the files' nodes built; neither touches
    // what the other reads.
    std::vector<bool> repeated;
    std::vector<OrvelISONodeObject*> namesakes;
    RunSideBySide([&] { namesakes = target->FindChildren(names, &repeated); }, [&] { batch.StatAndBuild(target); });
    int forAll = 0;  // 0 ask, kResultYesToAll or kResultNoToAll
    int result = 0;
    bool foldersChanged = false;
    target->Control->LeftOutEntries.clear();
    std::vector<OrvelISONodeObject*> added;
    added.reserve(batch.Size());
    for (size_t i = 0; i < batch.Size(); ++i) {
        const char* path = batch.Path(i);
        const char* name = names[i].data();  // followed by a NUL
        if ((namesakes[i] || repeated[i]) && target->HasChildNamed(name)) {
            int answer = forAll;
            if (answer == 0)
                answer = prompter_.OverwriteQuery(
                    this, Lang("82", "'%s' has already been existed. Do you want to overwrite it?")
                              .replace(QLatin1String("%s"), QString::fromUtf8(names[i])));
            if (answer == kResultNoToAll || answer == kResultYesToAll)
                forAll = answer;
            if (answer == kResultNo || answer == kResultNoToAll)
                continue;
            if (answer != kResultYes && answer != kResultYesToAll) {
                result = 1;
                break;
            }
            OrvelISONodeObject* existing = target->FindChild(name);
            if (existing && (existing->Flags & kNodeSystemObject) != 0) {
                Message(QStringLiteral("'%1' is a system object so that it can't be replaced!").arg(Qs(existing->Name)),
                        QStringLiteral("ERROR"));
                continue;
            }
            if (int status = CheckAddable(path)) {
                ShowErrorStatus(status);
                result = 1;
                break;
            }
            if (existing) {
                foldersChanged |= existing->IsFolder();
                if (int status = RemoveNode(existing)) {
                    ShowErrorStatus(status);
                    result = 1;
                    break;
                }
            }
        }
        OrvelISONodeObject* node = nullptr;
        const int status = AddBatchItem(target, batch, i, &node);
        if (status != 0) {
            ShowErrorStatus(status);
            result = 1;
            break;
        }
        foldersChanged |= node->IsFolder();
        added.push_back(node);
    }
    if (foldersChanged)
        RefreshTreeFolder(*this, target);
    if (!paths.isEmpty() && target == CurrentFolder)
        ShowAddedRows(added);
    UpdateCapacity();
    ReportLeftOutEntries(target->Control);
    return result;
}

// The added rows go among the ones on show, in the order in force, without
// reading and sorting the whole folder again (a replaced item's row went
// with it).
void TTessarnForm::ShowAddedRows(const std::vector<OrvelISONodeObject*>& added)
{
    ListChangeEnabled = false;
    if (listModel_->Folder() == CurrentFolder &&
        listModel_->rowCount() + static_cast<int>(added.size()) == static_cast<int>(CurrentFolder->Children.size()))
        listModel_->InsertNodes(added);
    else
        listModel_->Refresh();
    ListChangeEnabled = true;
    AfterListRowsChanged();
}

void TTessarnForm::AddFiles1Click()
{
    OrvelISONodeTree* target = CurrentFolder;
    auto* dialog = findChild<OrvelFileDialogSettings*>(QStringLiteral("AddFileOpenDialog"));
    if (!target || !dialog)
        return;
    const QStringList chosen = prompter_.OpenFiles(this, *dialog, true);
    if (!chosen.isEmpty() && target == CurrentFolder)
        AddFileList(target, chosen);
}

void TTessarnForm::Adddirectory1Click()
{
    OrvelISONodeTree* target = CurrentFolder;
    if (!target)
        return;
    const QString chosen = prompter_.Folder(this, Lang("25", "Please choose folder"));
    if (chosen.isEmpty() || target != CurrentFolder)
        return;
    const std::string path = chosen.toStdString();
    const std::string name = DiskItemName(path);
    if (target->HasChildNamed(name.c_str())) {
        Message(Lang("6", "%s has already been existed!").replace(QLatin1String("%s"), Qs(name)), Lang("2", "ERROR"));
        return;
    }
    TreeEditGuard.BeforeTreeEdit();
    OrvelISONodeObject* added = nullptr;
    target->Control->LeftOutEntries.clear();
    {
        WaitCursor wait;
        if (int status = target->AddDiskItem(path.c_str(), &added)) {
            target->Control->LeftOutEntries.clear();
            ShowErrorStatus(status);
            return;
        }
    }
    if (added->IsFolder())
        RefreshTreeFolder(*this, target);
    ShowFolder(target);
    UpdateCapacity();
    ReportLeftOutEntries(target->Control);
}

void TTessarnForm::NewFoldButtonClick()
{
    OrvelISONodeTree* parent = CurrentFolder;
    OrvelISONodeTree* made = nullptr;
    if (!parent || AddFolderNode(parent, nullptr, &made) != 0)
        return;
    // The user names the new folder at once.
    QTreeView* list = View(*this, "ISOListView");
    const int row = ListModel()->RowOf(made);
    if (row >= 0) {
        const QModelIndex at = ListModel()->index(row, 0);
        list->setCurrentIndex(at);
        list->scrollTo(at);
        // Naming in place comes with the list's rename; until then the new
        // folder keeps its generated name.
        if (ListModel()->flags(at) & Qt::ItemIsEditable)
            list->edit(at);
    }
}

void TTessarnForm::ISOUpButtonClick()
{
    if (CurrentFolder && CurrentFolder->Parent)
        SelectTreeFolder(*this, CurrentFolder->Parent);
}

void TTessarnForm::SelectAll1Click()
{
    QTreeView* list = View(*this, "ISOListView");
    ListChangeEnabled = false;
    list->selectAll();
    ListChangeEnabled = true;
    ISOListViewChange();
}

void TTessarnForm::ViewwithNotepadexe1Click()
{
    QTreeView* list = View(*this, "ISOListView");
    if (!CurrentFolder || list->selectionModel()->selectedRows().isEmpty())
        return;
    OrvelISONodeObject* node = ListModel()->NodeAt(list->currentIndex().row());
    if (!node || !node->IsFile() || !NeedsWorkFolder())
        return;
    // A folder of its own for every view: nothing an earlier view left (or a
    // link planted in the work folder) stands where this file is written.
    std::string folder = TempFolder + "/view_XXXXXX";
    int status = kImageFailed;
    {
        WaitCursor wait;
        if (mkdtemp(folder.data()))
            status = node->Extract(folder, 1, nullptr, nullptr);
    }
    if (status != 0) {
        ShowErrorStatus(status);
        return;
    }
    OpenWithTextViewer(this, prompter_, TextViewerSetting(settings_), Qs(folder + "/" + SafeComponent(node->Name)),
                       Lang("2", "ERROR"));
}

void ConnectImageCommands(TTessarnForm& form)
{
    for (const char* name : {"AddFiles1", "ToolButton4"})
        form.ConnectCommand(name, &form, [&form] { form.AddFiles1Click(); });
    for (const char* name : {"Adddirectory1", "ToolButton28"})
        form.ConnectCommand(name, &form, [&form] { form.Adddirectory1Click(); });
    for (const char* name : {"NewFolder1", "NewFoldButton"})
        form.ConnectCommand(name, &form, [&form] { form.NewFoldButtonClick(); });
    form.ConnectCommand("ISOUpButton", &form, [&form] { form.ISOUpButtonClick(); });
    form.ConnectCommand("SelectAll1", &form, [&form] { form.SelectAll1Click(); });
    form.ConnectCommand("ViewwithNotepadexe1", &form, [&form] { form.ViewwithNotepadexe1Click(); });
    for (const char* name : {"Save1", "SaveToolButton"})
        form.ConnectCommand(name, &form, [&form] { form.SaveToolButtonClick(); });
    for (const char* name : {"SaveAs1", "ToolButton26"})
        form.ConnectCommand(name, &form, [&form] { form.SaveAs1Click(); });
    for (const char* name : {"Extract1", "ToolButton11"})
        form.ConnectCommand(name, &form, [&form] { form.ToolButton11Click(); });
    for (const char* name : {"ClearBootImage1", "ToolButton6"})
        form.ConnectCommand(name, &form, [&form] { form.ToolButton6Click(); });
    for (const char* name : {"SaveBootImage1", "BootSaveToolButton"})
        form.ConnectCommand(name, &form, [&form] { form.BootSaveToolButtonClick(); });
    form.Hooks.SaveImage = [&form] { return form.SaveToolButtonClick(); };
    // The tool button of Make ISO from CD/DVD-ROM runs the menu command.
    form.ConnectCommand("ToolButton30", &form, [&form] {
        if (QAction* command = form.findChild<QAction*>(QStringLiteral("MakeISOfromCDROM1")))
            command->trigger();
    });
    // Save Boot Image follows the boot state from here on.
    form.ShowBootState(form.BootPicture());
}
