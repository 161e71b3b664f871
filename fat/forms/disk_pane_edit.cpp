// The pane's commands that change the document: delete, new folder, add
// files and folders, rename in the list and in the tree.
#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>
#include <filesystem>
#include <system_error>

#include "fat/disk_image.h"
#include "fat/fat_control.h"
#include "fat/forms/disk_pane.h"
#include "fat/forms/disk_pane_models.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/prompter.h"

namespace {

QString Qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool IsFolder(const OrvelDIObject* node) { return node && node->Kind == OrvelDIObject::KindFolder; }

// The part after the last separator (either kind).
std::string BaseName(const std::string& path)
{
    std::string trimmed = path;
    // Trailing separators go first, so "/home/docs/" gives "docs" and not an empty name. One
    // character is kept, so "/" stays as it is here and then yields an empty name.
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const size_t at = trimmed.find_last_of("/\\");
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// Counts node as inside itself and gives false for a null node, so DeleteDiskItem may pass
// DiskCurrentFolder even when no folder is shown.
bool Inside(const OrvelDIObject* node, const OrvelDIObject* folder)
{
    for (; node; node = node->Parent)
        if (node == folder)
            return true;
    return false;
}

// Rounds up: with clusters of 4096 bytes, 0 bytes need 0, 4096 need 1 and 4097 need 2. The cluster
// size must not be 0; CheckReplace returns before it gets here with one.
uint64_t Clusters(uint64_t bytes, uint64_t cluster) { return (bytes + cluster - 1) / cluster; }

// Clusters the image's item uses: its data, and one at least per folder
// below the root.
uint64_t ClustersOf(const OrvelDIObject* node, uint64_t cluster)
{
    if (!IsFolder(node))
        return Clusters(node->Size, cluster);
    // The folder's own cluster. With 4096-byte clusters, a folder holding a 5000-byte file and an
    // empty subfolder comes to 1 + 2 + 1 = 4.
    uint64_t total = 1;
    for (const OrvelDIObject* child : node->Children)
        total += ClustersOf(child, cluster);
    return total;
}

// Clusters a local item needs once added: every file's data and one per
// folder; links to folders are not followed, as adding does not follow them.
uint64_t ClustersFor(const std::filesystem::path& path, uint64_t cluster, std::error_code& error)
{
    // symlink_status does not follow a link, so a link to a folder is not walked as a folder.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error)))
        return Clusters(std::filesystem::file_size(path, error), cluster);
    // Starts with the cluster of the added folder itself, which the iterator does not list among
    // its entries.
    uint64_t total = 1;
    for (std::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (std::filesystem::is_directory(status))
            ++total;
        else if (std::filesystem::is_regular_file(status))
            total += Clusters(it->file_size(error), cluster);
    }
    return total;
}

}  // namespace

// ---- removing --------------------------------------------------------------

void TTessarnFormDiskPane::DeleteDiskItem(OrvelDIObject* node)
{
    // The root has no parent and is therefore never deleted.
    if (!node || !node->Parent || !DiskControl)
        return;
    // Returns without a message, because this runs once per item; the delete commands call
    // ShowEditRefusal once before their loops.
    if (auto* fat = dynamic_cast<OrvelFATControl*>(DiskControl); fat && fat->CheckEditable())
        return;
    if (IsFolder(node)) {
        // The tree lets go of the folder first; when the list shows it or a
        // folder below it, the tree's next selection takes its place.
        treeModel_->RemoveFolder(node);
        if (Inside(DiskCurrentFolder, node)) {
            OrvelDIObject* next = OrvelDiskTreeModel::FolderAt(tree_->currentIndex());
            // The tree's new current folder is used unless there is none or it still lies in the
            // doomed branch; then the parent takes over. Parent is read here, while node still
            // exists.
            ShowDiskFolder(next && !Inside(next, node) ? next : node->Parent);
        }
    }
    // Comes last, since every step above still reads node or its links. Callers must not use the
    // pointer afterwards.
    node->Discard();
}

void TTessarnFormDiskPane::DeleteSelectedDiskItems()
{
    if (!DiskCurrentFolder || Busy)
        return;
    DiskListChangeEnabled = false;
    // A copy of the selection, taken before the model changes, because deleting shifts the rows it
    // is read from.
    const std::vector<OrvelDIObject*> items = SelectedListItems();
    DiskListChangeEnabled = true;
    // The empty test comes first, so no refusal is shown when there was nothing to delete.
    if (items.empty() || ShowEditRefusal())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    listModel_->BeginChange();
    for (OrvelDIObject* node : items)
        DeleteDiskItem(node);
    listModel_->EndChange();
    list_->selectionModel()->clearSelection();
    ShowTotal();
    DIListViewChange();
    UpdateCapacity();
    QApplication::restoreOverrideCursor();
}

void TTessarnFormDiskPane::DeleteSelectedDiskFolders()
{
    if (Busy)
        return;
    // A folder inside another selected one goes with it (and must not be
    // looked at again once it has).
    std::vector<OrvelDIObject*> folders;
    // The root may be selected too; it is left out here, so a selection of the root alone ends
    // quietly below.
    for (OrvelDIObject* folder : OutermostTreeFolders())
        if (folder->Parent)
            folders.push_back(folder);
    if (folders.empty() || ShowEditRefusal())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The list may be showing one of these folders or their parent, so its model is held in a
    // change for the whole loop.
    listModel_->BeginChange();
    for (OrvelDIObject* folder : folders)
        DeleteDiskItem(folder);
    listModel_->EndChange();
    list_->selectionModel()->clearSelection();
    ShowTotal();
    UpdateCapacity();
    QApplication::restoreOverrideCursor();
}

// ---- new folders -----------------------------------------------------------

void TTessarnFormDiskPane::NewDIFolderBtnClick()
{
    if (!DiskCurrentFolder || Busy)
        return;
    OrvelDIObject* made = nullptr;
    // The command gets no name and reports the new folder through made. A failure ends quietly,
    // before the tree or the list has been touched.
    if (DiskCurrentFolder->FolderCommand(1, nullptr, &made) != 0 || !made)
        return;
    treeModel_->AddFolder(DiskCurrentFolder, made);
    // Must come before RowOf: the new folder has a row only once the list has taken up its new
    // count.
    ListCountChanged();
    const int row = listModel_->RowOf(made);
    if (row >= 0) {
        const QModelIndex at = listModel_->index(row, 0);
        list_->setCurrentIndex(at);
        list_->scrollTo(at);
        // Opens the name editor at once, so the user can replace the given name; the text then
        // goes through DIListViewEdited.
        list_->edit(at);
    }
    UpdateCapacity();
}

void TTessarnFormDiskPane::ToolButton39Click()
{
    if (!DiskCurrentFolder || Busy)
        return;
    OrvelDIObject* made = nullptr;
    if (DiskCurrentFolder->FolderCommand(1, nullptr, &made) != 0 || !made)
        return;
    treeModel_->AddFolder(DiskCurrentFolder, made);
    ListCountChanged();
    // Works like NewDIFolderBtnClick, but the name is edited in the tree, so the new folder must
    // be selected there before its editor opens.
    SelectFolder(made);
    tree_->edit(treeModel_->IndexOf(made));
    UpdateCapacity();
}

// ---- adding ------------------------------------------------------------------

void TTessarnFormDiskPane::AddedItem(OrvelDIObject* parent, OrvelDIObject* added)
{
    // The tree holds folders only. A parent without a TreeNode has no entry there to hang the new
    // folder under, so nothing is added.
    if (IsFolder(added) && parent && parent->TreeNode)
        treeModel_->AddFolder(parent, added);
}

bool TTessarnFormDiskPane::AskOverwrite(const std::string& name, bool* stop)
{
    *stop = false;
    // Once a "to all" answer was given, the question is skipped and overwrite_ holds that answer
    // for the rest of the batch. Whoever starts a batch must reset both fields first.
    if (!answerForAll_) {
        QString text = Lang("82", "'%s' has already been existed. Do you want to overwrite it?");
        text.replace(QLatin1String("%s"), Qs(name));
        switch (prompter_.OverwriteQuery(window_, text)) {
        case kResultYes: overwrite_ = true; break;
        case kResultNo: overwrite_ = false; break;
        case kResultYesToAll: overwrite_ = answerForAll_ = true; break;
        case kResultNoToAll:
            answerForAll_ = true;
            overwrite_ = false;
            break;
        // Any other result, such as a cancel, stops the whole batch. Callers must look at stop
        // when they get false, since a plain "no" skips just the one item.
        default: *stop = true; return false;
        }
    }
    return overwrite_;
}

// The old item goes only when the new one can take its place: a missing
// source or a volume too small would otherwise lose the old item for
// nothing.
int TTessarnFormDiskPane::CheckReplace(const std::string& path, OrvelDIObject* existing)
{
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return DI_ERR_FILE_NOT_FOUND;
    uint64_t used = 0, total = 0;
    // When the space cannot be told, the replacement goes ahead and the add command itself has to
    // report a full volume.
    if (DiskControl->GetSpace(&used, &total) != 0)
        return 0;
    auto* fat = dynamic_cast<OrvelFATControl*>(DiskControl);
    // FAT images give their cluster size directly, other kinds their allocation unit.
    const uint64_t cluster = fat ? fat->ClusterBytes : DiskControl->AllocationUnit;
    if (cluster == 0)
        return 0;
    const uint64_t needed = ClustersFor(path, cluster, error);
    if (error)
        return DI_ERR_FILE_NOT_FOUND;
    // The min keeps the unsigned subtraction from wrapping round when more is reported used than
    // the volume holds.
    const uint64_t free = (total - std::min(used, total)) / cluster;
    // The old item's clusters count as free, since it goes first. With 2 free clusters and an old
    // item of 3, a need of 5 passes and a need of 6 gives DI_ERR_NO_SPACE.
    return needed > free + ClustersOf(existing, cluster) ? DI_ERR_NO_SPACE : 0;
}

int TTessarnFormDiskPane::ImportPaths(OrvelDIObject* folder, const QStringList& paths)
{
    int looked = 0;
    for (const QString& entry : paths) {
        // Counts each entry reached, whatever becomes of it: with three paths, a "no" to the first
        // and a cancel at the second, the result is 2. Callers learn from it whether there was
        // work at all, not how many items were added.
        ++looked;
        const std::string path = entry.toStdString();
        const std::string name = BaseName(path);
        if (OrvelDIObject* existing = folder->FindChild(name.c_str())) {
            bool stop = false;
            if (!AskOverwrite(name, &stop)) {
                if (stop)
                    break;
                continue;
            }
            if (const int status = CheckReplace(path, existing)) {
                ErrorStatus(status);
                break;
            }
            // Kept in a variable because DeleteDiskItem may change DiskCurrentFolder; comparing
            // again afterwards could leave BeginChange and EndChange unpaired.
            const bool shown = folder == DiskCurrentFolder;
            if (shown)
                listModel_->BeginChange();
            DeleteDiskItem(existing);
            if (shown)
                listModel_->EndChange();
        }
        OrvelDIObject* added = nullptr;
        // The first failure ends the batch, and what was added before it stays in the image.
        if (const int status = folder->FolderCommand(3, path.c_str(), &added)) {
            ErrorStatus(status);
            break;
        }
        AddedItem(folder, added);
    }
    return looked;
}

void TTessarnFormDiskPane::AddDIFileBtnClick()
{
    auto* dialog = window_->findChild<OrvelFileDialogSettings*>(QStringLiteral("AddFileOpenDialog"));
    if (!DiskCurrentFolder || !dialog || Busy)
        return;
    // A cancelled dialog gives an empty list, which AddLocalPaths ignores.
    AddLocalPaths(prompter_.OpenFiles(window_, *dialog, true));
}

void TTessarnFormDiskPane::AddLocalPaths(const QStringList& paths)
{
    OrvelDIObject* folder = DiskCurrentFolder;
    if (!folder || Busy || paths.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    answerForAll_ = overwrite_ = false;
    ImportPaths(folder, paths);
    if (folder == DiskCurrentFolder)
        ListCountChanged();
    UpdateCapacity();
    QApplication::restoreOverrideCursor();
}

void TTessarnFormDiskPane::AddDIFolderBtnClick()
{
    OrvelDIObject* folder = DiskCurrentFolder;
    if (!folder || Busy)
        return;
    const QString chosen = prompter_.Folder(window_, Lang("25", "Please choose folder"));
    if (chosen.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::string path = chosen.toStdString();
    const std::string name = BaseName(path);
    // A name already in use is refused here with a message; this command does not offer to
    // overwrite as ImportPaths does.
    if (folder->HasChild(name.c_str())) {
        Error(Lang("6", "%s has already been existed!").replace(QLatin1String("%s"), Qs(name)));
    } else {
        OrvelDIObject* added = nullptr;
        if (const int status = folder->FolderCommand(3, path.c_str(), &added))
            ErrorStatus(status);
        else
            AddedItem(folder, added);
    }
    ListCountChanged();
    UpdateCapacity();
    QApplication::restoreOverrideCursor();
}

// ---- renaming ----------------------------------------------------------------

void TTessarnFormDiskPane::RenameDIBtnClick()
{
    const QModelIndex current = list_->currentIndex();
    // Qt keeps a current index after its row was deselected, so the selection is tested as well;
    // otherwise an item not marked on screen would be renamed.
    if (!DiskCurrentFolder || Busy || !current.isValid() || !list_->selectionModel()->isRowSelected(current.row()))
        return;
    list_->edit(listModel_->index(current.row(), 0));
}

void TTessarnFormDiskPane::DITreeRenameItemClick()
{
    const QModelIndex current = tree_->currentIndex();
    if (current.isValid() && !Busy)
        tree_->edit(current);
}

bool TTessarnFormDiskPane::DIListViewEdited(OrvelDIObject* node, const QString& text)
{
    if (!DiskCurrentFolder || !node)
        return false;
    const std::string name = text.toStdString();
    // Leaving the editor without a change is no rename.
    if (name == node->Name)
        return false;
    if (name.empty()) {
        Error(Lang("7", "Name can not be empty!"));
        return false;
    }
    if (DiskCurrentFolder->HasChild(name.c_str())) {
        Error(Lang("6", "%s has already been existed!").replace(QLatin1String("%s"), text));
        return false;
    }
    if (const int status = node->Rename(name.c_str())) {
        ErrorStatus(status);
        return false;
    }
    // A folder shows in the tree too, so its text there is brought up to date.
    if (IsFolder(node))
        treeModel_->RefreshFolder(node);
    UpdateCapacity();
    return true;
}

bool TTessarnFormDiskPane::DITreeViewEdited(OrvelDIObject* folder, const QString& text)
{
    if (!folder || !DiskControl)
        return false;
    std::string name = text.toStdString();
    if (!folder->Parent) {
        // The root's text is the volume label, which holds 11 characters.
        name = text.left(11).toStdString();
        // The root has no siblings, so no clash is looked for; the label is stored in the control
        // as well and the image is marked as modified.
        if (folder->Rename(name.c_str()) != 0)
            return false;
        DiskControl->VolumeLabel = name;
        DiskControl->SetModified(true);
        UpdateCapacity();
        return true;
    }
    if (name == folder->Name)
        return false;
    OrvelDIObject* parent = folder->Parent;
    if (parent->HasChild(name.c_str())) {
        Error(Lang("6", "%s has already been existed!").replace(QLatin1String("%s"), Qs(name)));
        return false;
    }
    if (const int status = folder->Rename(name.c_str())) {
        ErrorStatus(status);
        return false;
    }
    // The renamed folder is a row of the list when its parent is the folder shown.
    if (parent == DiskCurrentFolder)
        listModel_->Refill();
    UpdateCapacity();
    return true;
}
