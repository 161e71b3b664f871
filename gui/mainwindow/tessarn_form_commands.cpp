// The main window's edit commands on the image document: adding disk files
// and folders (with the overwrite question), new folder, removing a node, up
// one level, select all and viewing a file with the text viewer.
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QProcess>
#include <QTreeView>
#include <QUrl>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/status_codes.h"
#include "generation/background_threads.h"
#include "gui/dialogs/file_dialog_settings.h"
#include "gui/mainwindow/image_commands.h"
#include "gui/mainwindow/image_pane_models.h"
#include "gui/mainwindow/orvel_settings.h"
#include "gui/mainwindow/prompter.h"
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

// The name a disk path gets in the image: its last component, trailing
// slashes left out, cut as the tree cuts long names.
std::string DiskItemName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return CutUtf8Characters(name, kNodeNameMaxCharacters);
}

// Whether the tree could take path: a regular file under 4 GB that opens for
// reading, or a folder that can be listed.  Checked before an existing item
// is replaced, so that a refused add never costs the user the old item.
int CheckAddable(const std::string& path)
{
    const auto status = orvel::platform::StatPath(path, true);
    if (!status || (!status->isRegular && !status->isDirectory))
        return kImageCannotLoadFile;
    if (status->isRegular && status->size > kLargestAddedFile)
        return kImageFileTooLarge;
    if (status->isDirectory) {
        DIR* folder = opendir(path.c_str());
        if (!folder)
            return kImageCannotLoadFile;
        closedir(folder);
        return 0;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kImageCannotLoadFile;
    close(fd);
    return 0;
}

// Descriptors of the folders a list of paths lies in, each opened once: a
// drop's files mostly share a few folders, and a status call relative to its
// folder does not walk the whole path again.
class ParentFolders {
public:
    ParentFolders() = default;
    ParentFolders(const ParentFolders&) = delete;
    ParentFolders& operator=(const ParentFolders&) = delete;
    ~ParentFolders()
    {
        for (const auto& [folder, fd] : fds_)
            if (fd >= 0)
                close(fd);
    }

    // The descriptor of folder (-1 when it cannot be opened: the whole path
    // is stat'ed then, with the same outcome).
    int Of(std::string_view folder)
    {
        if (lastFd_ != -2 && folder == last_)
            return lastFd_;
        auto [at, made] = fds_.try_emplace(std::string(folder), -1);
        if (made)
            at->second = open(at->first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        last_ = at->first;
        lastFd_ = at->second;
        return lastFd_;
    }

private:
    std::unordered_map<std::string, int> fds_;
    std::string_view last_;
    int lastFd_ = -2;  // nothing looked up yet
};

// Where a path's last component starts, or npos when the path is stat'ed
// whole (no folder part, or a trailing slash, which asks for a folder).
size_t LeafStart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return std::string::npos;
    return slash + 1;
}

// The status of each path (links followed), taken on a few threads: a drop
// of thousands of files waits on one stat each, and the file system answers
// several at once.  Nothing for a path that cannot be stat'ed.
std::vector<std::optional<orvel::platform::FileStatus>> StatAll(const std::vector<std::string>& paths)
{
    ParentFolders folders;
    std::vector<int> fds(paths.size(), -1);
    std::vector<size_t> leaves(paths.size(), std::string::npos);
    for (size_t i = 0; i < paths.size(); ++i) {
        leaves[i] = LeafStart(paths[i]);
        if (leaves[i] != std::string::npos)
            fds[i] = folders.Of(leaves[i] == 1 ? std::string_view("/")
                                               : std::string_view(paths[i]).substr(0, leaves[i] - 1));
    }
    std::vector<std::optional<orvel::platform::FileStatus>> statuses(paths.size());
    constexpr size_t kPerThread = 512;
    constexpr unsigned kMostThreads = 4;
    ForEachOnFewThreads(paths.size(), kPerThread, kMostThreads, [&](size_t i) {
        statuses[i] = fds[i] >= 0 ? orvel::platform::StatAt(fds[i], paths[i].c_str() + leaves[i])
                                  : orvel::platform::StatPath(paths[i], true);
    });
    return statuses;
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

// Makes a landed command of action name run handler.
void Land(TTessarnForm& form, const char* name, std::function<void()> handler)
{
    QAction* action = form.findChild<QAction*>(QLatin1String(name));
    if (!action)
        return;
    action->setEnabled(true);
    action->setProperty("orvelLanded", true);
    QObject::connect(action, &QAction::triggered, &form, std::move(handler));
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
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(paths.size()));
    for (const QString& entry : paths)
        list.push_back(entry.toStdString());
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const std::string& path : list)
        names.push_back(DiskItemName(path));
    // Only an item whose name was in the folder before, or comes again in
    // the list, can meet a namesake: the others need no look-up (a first
    // look-up would index the whole folder).  The folder is checked while
    // the statuses are taken; neither touches what the other reads.
    std::vector<bool> repeated;
    std::vector<OrvelISONodeObject*> namesakes;
    std::vector<std::optional<orvel::platform::FileStatus>> statuses;
    RunSideBySide([&] { namesakes = target->FindChildren(names, &repeated); }, [&] { statuses = StatAll(list); });
    int forAll = 0;  // 0 ask, kResultYesToAll or kResultNoToAll
    int result = 0;
    bool foldersChanged = false;
    target->Control->LeftOutEntries.clear();
    std::vector<OrvelISONodeObject*> added;
    added.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& path = list[i];
        const std::string& name = names[i];
        if ((namesakes[i] || repeated[i]) && target->HasChildNamed(name.c_str())) {
            int answer = forAll;
            if (answer == 0)
                answer = prompter_.OverwriteQuery(
                    this, Lang("82", "'%s' has already been existed. Do you want to overwrite it?")
                              .replace(QLatin1String("%s"), Qs(name)));
            if (answer == kResultNoToAll || answer == kResultYesToAll)
                forAll = answer;
            if (answer == kResultNo || answer == kResultNoToAll)
                continue;
            if (answer != kResultYes && answer != kResultYesToAll) {
                result = 1;
                break;
            }
            OrvelISONodeObject* existing = target->FindChild(name.c_str());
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
        const int status = statuses[i] ? target->AddDiskItem(path.c_str(), *statuses[i], &node)
                                       : target->AddDiskItem(path.c_str(), &node);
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
    const QString written = Qs(folder + "/" + SafeComponent(node->Name));
    QString viewer;
    if (settings_.ReadText(QStringLiteral("TextViewer"), &viewer) && !viewer.trimmed().isEmpty()) {
        // The path goes over as one argument: no shell ever reads it.
        if (!QProcess::startDetached(viewer.trimmed(), {written}))
            Message(QStringLiteral("The text viewer '%1' could not be started.").arg(viewer.trimmed()),
                    Lang("2", "ERROR"));
        return;
    }
    prompter_.OpenUrl(QUrl::fromLocalFile(written).toString());
}

void ConnectImageCommands(TTessarnForm& form)
{
    for (const char* name : {"AddFiles1", "ToolButton4"})
        Land(form, name, [&form] { form.AddFiles1Click(); });
    for (const char* name : {"Adddirectory1", "ToolButton28"})
        Land(form, name, [&form] { form.Adddirectory1Click(); });
    for (const char* name : {"NewFolder1", "NewFoldButton"})
        Land(form, name, [&form] { form.NewFoldButtonClick(); });
    Land(form, "ISOUpButton", [&form] { form.ISOUpButtonClick(); });
    Land(form, "SelectAll1", [&form] { form.SelectAll1Click(); });
    Land(form, "ViewwithNotepadexe1", [&form] { form.ViewwithNotepadexe1Click(); });
    for (const char* name : {"Save1", "SaveToolButton"})
        Land(form, name, [&form] { form.SaveToolButtonClick(); });
    for (const char* name : {"SaveAs1", "ToolButton26"})
        Land(form, name, [&form] { form.SaveAs1Click(); });
    for (const char* name : {"Extract1", "ToolButton11"})
        Land(form, name, [&form] { form.ToolButton11Click(); });
    for (const char* name : {"ClearBootImage1", "ToolButton6"})
        Land(form, name, [&form] { form.ToolButton6Click(); });
    for (const char* name : {"SaveBootImage1", "BootSaveToolButton"})
        Land(form, name, [&form] { form.BootSaveToolButtonClick(); });
    form.Hooks.SaveImage = [&form] { return form.SaveToolButtonClick(); };
    // The tool button of Make ISO from CD/DVD-ROM runs the menu command.
    Land(form, "ToolButton30", [&form] {
        if (QAction* command = form.findChild<QAction*>(QStringLiteral("MakeISOfromCDROM1")))
            command->trigger();
    });
    // Save Boot Image follows the boot state from here on.
    form.ShowBootState(form.BootPicture());
}
