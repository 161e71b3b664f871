// The search window: searches the image tree below a folder by a name
// pattern, a text contained in files and a range of dates, lists the hits,
// and lets the user open, view, extract, rename, delete, drag out or drop
// the hits into a folder of the image.
//
// The window signs up with the main window's tree-edit guard.  Its own
// renames, deletes and drops go through the guard like every other edit, so
// no search (of this window or another) walks the tree while it changes, and
// every removal first takes the removed nodes out of every search window.
#pragma once

#include <QDialog>
#include <QItemSelection>
#include <QPoint>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/common/tree_edit_guard.h"
#include "gui/dialogs/iso_search_thread.h"

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelMultiLanguage;
class OrvelPrompter;
class CImpIDataObject;
class CImpIDropSource;

class TTessarnSearch : public QDialog, public OrvelTreeWalker {
    Q_OBJECT

public:
    // What the window needs of the main window; any left empty does nothing
    // (the commands that need it are then disabled or report so).
    struct Hooks {
        // Selects a folder's tree node in the main window and raises it.
        std::function<void(OrvelISONodeTree* folder)> ShowFolder;
        // Opens a file with the desktop's program for it.
        std::function<bool(const QString& path)> OpenFile;
        // The text viewer program of the settings (empty: the program's own
        // read-only text window).
        std::function<QString()> TextViewer;
        // The extract dialog: asks for a folder and the overwrite choice;
        // false when cancelled.  hasSelection says whether "Selected files"
        // may be chosen; *selectedOnly receives the choice.
        std::function<bool(QWidget* owner, bool hasSelection, std::string* folder, bool* overwrite,
                           bool* selectedOnly, bool* openFolder)>
            AskExtract;
        // Extracts nodes below folder with progress; a status code.  Without
        // it the nodes are extracted here, without progress.
        std::function<int(QWidget* owner, const std::vector<OrvelISONodeObject*>& nodes, const std::string& folder,
                          bool overwrite)>
            ExtractNodes;
        // The folder chooser of the image (Browser); null when cancelled.
        std::function<OrvelISONodeTree*(QWidget* owner)> ChooseFolder;
        // Starts dragging the selected hits out from the main window (whose
        // panes then take them as image items); without it the window runs
        // the drag itself.
        std::function<void(TTessarnSearch* search)> StartDrag;
        // The main window's share of an edit: a node renamed, a node about to
        // be removed (still whole), a folder copied in, and the refresh of
        // its list and capacity afterwards.
        std::function<void(OrvelISONodeObject* node)> NodeRenamed;
        std::function<void(OrvelISONodeObject* node)> NodeRemoving;
        std::function<void(OrvelISONodeTree* target, OrvelISONodeObject* copy)> NodeCopied;
        std::function<void()> TreeChanged;
    };

    // document, guard, prompter and language outlive the window; tempFolder
    // is the run's temporary folder (View extracts below it).
    TTessarnSearch(OrvelISOControl& document, OrvelISONodeTree* root, OrvelTreeEditGuard& guard,
                   OrvelPrompter& prompter, const OrvelMultiLanguage& language, std::string tempFolder,
                   Hooks hooks = {}, QWidget* owner = nullptr);
    ~TTessarnSearch() override;

    // OrvelTreeWalker.
    void StopWalk() override;
    void ForgetNode(const OrvelISONodeObject* node) override;
    void CloseWalker() override;

    void StartBtnClick();
    void StopBtnClick();
    void ResetBtnClick();
    void BrowserBitBtnClick();
    void ShowResults(bool show);

    // Commands on the hits.
    void OpenContainedFolder();
    void View();
    void ViewWith();
    void Extract();
    void Rename();
    void Delete();
    void SelectAll();
    // Sorts by a column (a second click on the sort column reverses).
    void SortByColumn(int column);

    // Extracts the selected hits into destination, overwriting; names
    // receives their names.  Always 0; failures are shown.
    int ExtractSelectedTo(const std::string& destination, std::vector<std::string>* names);
    // The data object of a drag of the selected hits: the items become
    // files only when a target asks for them after the release.
    CImpIDataObject* MakeDragData(CImpIDropSource* dropSource);
    // Copies (or moves) the selected hits into target; a clash of names or
    // a failed copy stops the rest and keeps every source.
    void CopySelectedInto(OrvelISONodeTree* target, bool move);

    bool Running() const { return running_.load(); }
    // A worker exists (running, or ended and not yet joined).
    bool Searching() const { return thread_ != nullptr; }
    OrvelISONodeTree* SearchRoot = nullptr;
    // The nodes of the rows in row order (all, or only the selected).
    std::vector<OrvelISONodeObject*> RowNodes(bool selectedOnly) const;

    // Escape: closes the window as its close box does, refused likewise
    // while a search is under way.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildComponents();
    QWidget* BuildMainPanel();
    void BuildPopupMenu();
    void FormCreate();
    void PopupMenuOpening();
    // A drag of the hits without the main window.
    void RunOwnDrag();

    // The worker's blocking calls: the worker leaves one call and waits; the
    // window runs it from its event loop, or from StopWalk while joining.
    void CallOnWindow(std::function<void()> call);
    void ServeCall();
    void WorkerFinished();
    void EndHandler();

    void AddHit(OrvelISONodeObject* node, const std::string& location);
    void RemoveRow(QTreeWidgetItem* row);
    void ClearRows();
    OrvelISONodeObject* NodeOf(const QTreeWidgetItem* row) const;
    bool HasRow(const OrvelISONodeObject* node) const { return rows_.count(node) != 0; }
    void RowEdited(QTreeWidgetItem* row, int column);
    void RemoveNodes(const std::vector<OrvelISONodeObject*>& nodes);
    QString ExtractForView(OrvelISONodeObject* node);
    int ExtractNodes(const std::vector<OrvelISONodeObject*>& nodes, const std::string& folder, bool overwrite);
    void ShowError(int status);
    QString Text(const char* key, const char* english) const;
    uint64_t PickerTime(QCheckBox* check, QDateTimeEdit* picker) const;

    OrvelISOControl& document_;
    OrvelTreeEditGuard& guard_;
    OrvelPrompter& prompter_;
    const OrvelMultiLanguage& language_;
    std::string tempFolder_;
    Hooks hooks_;
    // The drags the window runs itself: the folders handed to another
    // program stay until the window goes.
    std::unique_ptr<CImpIDropSource> dropSource_;
    std::vector<std::string> dragFolders_;

    bool expanded_ = true;
    bool deleting_ = false;
    bool settingText_ = false;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    std::atomic<bool> running_{false};
    std::unique_ptr<TISOSearchThread> thread_;

    std::mutex callLock_;
    std::condition_variable callServed_;
    std::condition_variable windowWake_;
    std::function<void()> pendingCall_;
    bool callDone_ = false;
    bool workerDone_ = true;

    std::unordered_map<const OrvelISONodeObject*, QTreeWidgetItem*> rows_;
    std::unordered_map<QString, QIcon> iconCache_;
    std::unordered_map<QString, QString> typeCache_;

    QLineEdit* ISOSearchPath = nullptr;
    QPushButton* BrowserBitBtn = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* TextEdit = nullptr;
    QCheckBox* AfterCheck = nullptr;
    QDateTimeEdit* AfterDate = nullptr;
    QCheckBox* BeforeCheck = nullptr;
    QDateTimeEdit* BeforeDate = nullptr;
    QCheckBox* SubFoldCheckBox = nullptr;
    QPushButton* StartBtn = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* ResetBtn = nullptr;
    QWidget* LVPanel = nullptr;
    QTreeWidget* ISOSearchListView = nullptr;
    QStatusBar* SearchStatusBar = nullptr;
    QMenu* ISOSearchPopupMenu = nullptr;
    QPoint pressAt_;  // where the left button went down over the list
    QItemSelection heldSelection_;  // the hits chosen when it went down on one
};
