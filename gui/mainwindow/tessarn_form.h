// The main window: the hub of the graphical program.  It owns the image
// document, the run's temporary folder and the language object every window
// translates itself with.  Every component keeps its component name as its
// objectName, so language texts and tests find it by that name.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/common/multi_language.h"
#include "gui/common/tree_edit_guard.h"
#include "gui/mainwindow/language_table.h"
#include "imagefiles/orvel_file.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QToolBar;
class QTreeView;
class OrvelFileDialogSettings;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelImageListModel;
class OrvelImageTreeModel;
class OrvelPaneIcons;
class OrvelQtTranslations;
class QCloseEvent;
class OrvelPrompter;
class OrvelSettings;
class CImpIDataObject;
class CImpIDropSource;
class CImpIDropTarget;
class TExplorerPane;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

// Where the windows and documents that come later plug into the main window.
// Every hook is optional: while it is empty the main window does without it
// (an image that only such a document could open is reported as not opened,
// a command that needs one stays disabled).
struct TTessarnFormHooks {
    // The audio CD document: whether a path is an audio cue image, then the
    // document opened from it (null when none could be made), then showing
    // it in view mode 4.
    std::function<bool(const std::string& path, ImageFileCallback callback, void* user)> IsAudioCueImage;
    std::function<void*(const std::string& path, ImageFileCallback callback, void* user)> OpenAudioImage;
    std::function<void(void* document)> ShowAudioImage;
    // The disk-image (FAT) engine: the document opened from a path or null,
    // then showing it in view mode 1.
    std::function<void*(const std::string& path)> OpenDiskImage;
    std::function<void(void* document)> ShowDiskImage;
    // The Video CD reload offer, run by ShowImage on an image with a path
    // after the tree is shown: -1 when the image is no Video CD, 0 when the
    // general image stays, 1 when a Video CD document took ImageControl's
    // place (the general one is then freed by ShowImage).
    std::function<int(const std::string& path, const std::string& shownPath)> OfferVideoCDReload;
    // The track panels and the burn-now button follow the view mode.
    std::function<void(int mode)> ViewModePanels;
    // True while the audio track panel exists.
    std::function<bool()> AudioPanelPresent;
    // Capacity of the disk-image and audio documents; false without one.
    std::function<bool(uint64_t* usedBytes, uint64_t* totalBytes, bool* modified)> DiskCapacity;
    std::function<bool(uint64_t* totalSectors, bool* modified)> AudioCapacity;
    // The save question of a disk-image or audio document on show (view
    // modes 1 and 4): the answer as QuerySaveChanges gives it.
    std::function<int()> QuerySaveOtherDocument;
    // Saves the image document: 0 when saved; a failed or cancelled save
    // gives non-zero.
    std::function<int()> SaveImage;
    // Load Boot Image (the bootable New kind runs it).
    std::function<void()> LoadBootImage;
    // The window layout, the drive menus with the burn-now button, the burn
    // dialog (Tools and /cdburner) and the shell verbs (/shext).
    std::function<void()> RestoreLayout;
    std::function<void()> SaveLayout;
    std::function<void()> BuildDriveMenus;
    std::function<void()> BurnDialog;
    std::function<void(const QStringList& arguments)> ShellCommand;
    // A search window over a folder; the item properties of nodes (true when
    // the dialog ended with OK).
    std::function<void(OrvelISONodeTree* folder)> OpenSearchWindow;
    std::function<bool(const std::vector<OrvelISONodeObject*>& nodes)> ItemProperties;
    // ---- drag and drop, keys, rename, explorer ----
    // Another window may refuse an in-place rename of an image node (true:
    // refused; it has told the user why).
    std::function<bool(OrvelISONodeObject* node, bool inTree)> RefuseRename;
    // The disk-image pane's share: its items dropped on the explorer pane
    // go into folder, each one that would replace an item there asked about
    // first (names receives the items extracted); the explorer's
    // selection added to the disk image or the audio document on show.
    std::function<void(const std::string& folder, std::vector<std::string>* names)> ExtractDiskItemsTo;
    std::function<void(const std::vector<std::string>& paths)> AddPathsToDisk;
    std::function<void(const std::vector<std::string>& paths)> AddPathsToAudio;
    // ---- audio track panel ----
    // The Save commands in view mode 4.  (The explorer pane's add button
    // there goes through AddPathsToAudio above.)
    std::function<void()> SaveAudioImage;
};

// What one open sequence remembers between the readers' questions.
struct OpenContext {
    QWidget* Owner = nullptr;
    class OrvelPrompter* Prompter = nullptr;
    bool PasswordRemembered = false;
    std::string Password;  // at most 127 characters
    bool NoTrackChoice = true;
};

class TTessarnForm : public QMainWindow {
    Q_OBJECT

public:
    // prompter and settings outlive the window.  textSource gives the stored
    // language texts (the built-in resources unless a test brings its own).
    TTessarnForm(OrvelPrompter& prompter, OrvelSettings& settings,
                 LanguageTextSource textSource = BuiltInLanguageText, QWidget* parent = nullptr);
    ~TTessarnForm() override;

    // Start-up once the components stand: translation, work folder, the
    // language menu and the saved language, the caption.
    void FormCreate();

    // The language menu of the View menu.
    void BuildLanguageMenu();
    // Loads the named language (any letter case) and applies it; false when no
    // row has that name, the row has no text, or the text does not parse (that
    // last one is reported to the user).
    bool LoadLanguage(const QString& name);
    bool ReadLanguageSetting(QString* name);
    void SaveLanguageSetting(const QString& name);
    void LanguageItemClick(QAction* item);
    void TranslateItemClick();
    void OnlineHelp1Click();

    // ---- documents and view modes ----
    // Opens a path after the save question: the audio image test, the image
    // readers (the generic one last), the disk-image engine.  True when a
    // document was put on show.
    bool OpenImage(const std::string& path);
    // The File > Open command.
    void Open1Click();
    // Puts an image document on show; the one it replaces goes.
    void ShowImage(OrvelISOControl* document);
    // Opens path as an image document (by its kind, then with the generic
    // reader; passwords and sessions asked for) and puts it on show, listed
    // among the recent files when addRecent.  0, or the status of the second
    // attempt with the document on show unchanged.
    int OpenImageDocument(const std::string& path, bool addRecent);
    // A new empty image on show in view mode 0.  Another document goes on
    // show only after the save question, with this empty image behind it:
    // a changed image never waits out of sight where nothing asks about it.
    void ShowEmptyImage();
    int GetViewMode() const;
    void SetViewMode(int mode);
    // The mode last set (2, 3 and 5 included).
    int ShownViewMode() const { return viewMode_; }
    void UpdateCapacity();
    // Yes (6) when the document on show may go, No (7) when the user lets
    // its changes go, Cancel (2) when it must stay.
    int QuerySaveChanges();
    // The text of a status code in a box captioned "ERROR", in the language
    // in force.
    void ShowErrorStatus(int status);
    // What an open or a save found beside the image, in one box; cleared.
    void ReportNotices(std::vector<std::string>& notices);
    // A save that failed, in one box captioned "ERROR": the text of its
    // status in the language in force, then what the save found beside the
    // image (notices, cleared), as vrel prints them under its error.
    void ShowSaveFailure(int status, std::vector<std::string>& notices);
    // Enables the command of that name (a menu item or tool button of the
    // window) and runs handler whenever it is chosen, for as long as
    // receiver lives.  Nothing happens when the window has no such command.
    void ConnectCommand(const char* name, const QObject* receiver, std::function<void()> handler);
    static int OpenCallback(OrvelFile* file, int event, uintptr_t argument, int* value);
    static int ReloadCallback(OrvelFile* file, int event, uintptr_t argument, int* value);
    // The New kinds; false when nothing was made.
    bool New2Click();
    void BootableCDDVDImage1Click();
    void UDFCDDVDImage1Click();
    void HybridItemClick();
    void UnixLinuxCDDVDImage1Click();
    void XBOXDVDimage1Click();
    void PSP1Click();
    void DVDVideoimage1Click();
    // The picture of the boot indicator: 0 not bootable, 1 bootable, 2 Video
    // CD, 3 Super Video CD, 5 DVD-Video.
    void ShowBootState(int picture);
    int BootPicture() const { return bootPicture_; }

    // ---- the image panes ----
    void RebuildImageTree();
    // folder's subfolders changed.
    void AddFolderNodes(OrvelISONodeTree* folder);
    void ShowFolder(OrvelISONodeTree* folder);
    void ISOListViewColumnClick(int column);
    void ISOListViewChange();
    void ISOListViewDblClick();
    void UpdateISOFolderIcons(const std::vector<OrvelISONodeObject*>& nodes);
    void ISOTreePopupMenuPopup();
    void ISOViewPopupMenuPopup();
    void Property1Click();
    // The list's item properties: the selected rows in list order, or the
    // folder on show when no row is selected.
    void Properties3Click();
    void Search1Click();
    void Search2Click();
    OrvelImageTreeModel* TreeModel() const { return treeModel_; }
    OrvelImageListModel* ListModel() const { return listModel_; }
    // The folder the list's drop target hovers over (null: none).
    OrvelISONodeObject* DropHighlight = nullptr;

    // ---- recent files, help, links, search windows ----
    void LoadRecentFiles();
    void SaveRecentFiles();
    void AddRecentFile(const std::string& path);
    void BuildReopenMenu();
    void ReopenItemClick(QAction* item);
    void Help1Click();
    void OrvelISOHomePage1Click();
    void ProductSupport1Click();
    void DVDtoVCDAVIDivXConverter1Click();
    void Exit1Click();
    void ForgetNodeInSearches(const OrvelISONodeObject* node);
    void CloseSearchWindows();

    // ---- image commands ----
    // Save and Save As of the document on show (toolbar, File menu); 0 when
    // the document was written and the written file is on show.
    int SaveToolButtonClick();
    int SaveAs1Click();
    // Extract: the options dialog, then the items to the chosen folder.
    void ToolButton11Click();
    void ISOUpButtonClick();
    void NewFoldButtonClick();
    void SelectAll1Click();
    // Writes the selected file into a fresh folder under TempFolder and opens
    // what was written with the text viewer of the settings ("TextViewer";
    // empty: the program's own read-only text window).
    void ViewwithNotepadexe1Click();
    void AddFiles1Click();
    void Adddirectory1Click();
    // Clear and save the boot image.
    void ToolButton6Click();
    void BootSaveToolButtonClick();
    // Takes node and everything below it out of the tree and the panes (the
    // search windows forget it first).  System objects and the root stay.
    // 0 when removed.
    int RemoveNode(OrvelISONodeObject* node);
    // A new empty folder called name in parent, shown in the panes; the
    // status of the tree's NewFolder (the name taken: non-zero).
    int AddFolderNode(OrvelISONodeTree* parent, const char* name, OrvelISONodeTree** node);
    // Adds disk files and folders to target in order, asking the overwrite
    // question for names already there (Yes/No To All hold for this call).
    // An existing item is replaced only once the new one is known to be
    // addable.  0 when the list ran to its end (skipped items included), 1
    // when Cancel or a failure (already shown) ended it early.
    int AddFileList(OrvelISONodeTree* target, const QStringList& paths);
    // The saves of the other documents, set by their panes: the disk image
    // of view mode 1 and the audio CD of view mode 4 (saveAs: a new file).
    // 0 when saved; while one is empty its Save reports 1 and does nothing.
    std::function<int(bool saveAs)> SaveDiskDocument;
    std::function<int(bool saveAs)> SaveAudioDocument;
    // ---- drag and drop, keys, rename, explorer ----
    // The drag under way out of the image panes or a search window (null:
    // none); the program's own drop targets read it.
    CImpIDataObject* DragData = nullptr;
    CImpIDropSource* DropSource = nullptr;
    CImpIDropTarget* ListDropTarget = nullptr;
    CImpIDropTarget* TreeDropTarget = nullptr;
    TExplorerPane* ExplorerPane = nullptr;
    // Installs the drop targets, keys, in-place rename, drag starts and the
    // explorer pane (once, from ConnectEngineWindows).
    void ConnectDragDrop();
    // A new data object of the selected items of a pane; the caller owns it.
    CImpIDataObject* MakePaneDragData(bool fromList);
    // Starts a drag out of a pane (the tree never drags its root).
    void StartPaneDrag(bool fromList);
    // Whether own items may go into folder: 0 yes, 1 refused (the folder
    // they come from, a dragged folder or one inside it).
    int CanDropIntoFolder(OrvelISONodeTree* folder) const;
    void ISODragEnter(QDragEnterEvent* event);
    void ISOListDragOver(QDragMoveEvent* event);
    void ISOTreeDragOver(QDragMoveEvent* event);
    void ISOListDragLeave();
    void ISOTreeDragLeave();
    void ISOListDrop(QDropEvent* event);
    void ISOTreeDrop(QDropEvent* event);
    // Adds disk paths to target with the overwrite question.
    void ImportPaths(OrvelISONodeTree* target, const QStringList& paths);
    void MoveDraggedItems(OrvelISONodeTree* target, bool move);
    int ExtractDraggedItems(const std::string& folder, std::vector<std::string>* names);
    void DeleteSelectedListItems();
    void DeleteSelectedTreeFolders();
    // The end of an in-place rename: false when refused (the old name stays).
    bool ISOListViewEdited(OrvelISONodeObject* node, const QString& text);
    bool ISOTreeViewEdited(OrvelISONodeTree* node, const QString& text);
    // Keys of the panes; true when the key was used.
    bool ISOListViewKeyDown(int key, Qt::KeyboardModifiers shift);
    bool ISOTreeViewKeyDown(int key, Qt::KeyboardModifiers shift);
    void Rename2Click();
    void Delete2Click();
    // The helpers of the above.
    void ImportDrop(OrvelISONodeTree* target, const class QMimeData* data);
    void RemovePaneNodes(const std::vector<OrvelISONodeObject*>& nodes);
    void AfterPaneEdit(OrvelISONodeTree* target, bool foldersChanged);
    // The list's rows were brought up to date: the counts and the capacity.
    void AfterListRowsChanged();
    void ShowAddedRows(const std::vector<OrvelISONodeObject*>& added);
    bool MayReplace(OrvelISONodeObject* existing, const OrvelISONodeTree* keep);
    bool DragStartsOnCurrent(const QPoint& at) const;
    void RenameListRow();
    void SelectAllRows();
    // ---- window messages, layout, shell verbs, burn-now, image properties ----
    // The program's own events posted to the window (window_messages.h);
    // true when the event was one of them.
    bool WndProc(QEvent* event);
    // The window's place, size, pane sizes and shown panes between runs.
    void SaveLayout();
    void RestoreLayout();
    void Explorer1Click();
    void Toolbar1Click();
    // The burn-now button of the list's tool bar, there in view modes 0 and 5.
    void CreateBurnNowButton();
    void RemoveBurnNowButton();
    void BurnNowClick();
    QAction* BurnNowButton = nullptr;
    // The image properties command.
    void ToolButton35Click();
    // A shell verb: the arguments after "/shext".
    void RunShellCommand(const QStringList& arguments);
    // Re-enables the audio preview buttons once playback ended; the audio
    // panel sets it.
    std::function<void()> UpdateAudioPlayButtons;
    void Extract2Click();
    // The explorer pane's side: its selection added to the document on show;
    // a double click that opens an image file (true when it was one); own
    // items dropped on it, extracted into folder after the overwrite
    // question for names already there.
    void ToolButton24Click();
    bool ExploreShellList_oldDblClickOpen(const QString& path);
    void ExtractDraggedInto(const std::string& folder);
    OrvelPrompter& Prompter() { return prompter_; }
    QString OverwriteQuestion(const std::string& name) const;

    // ---- languages ----
    // The texts the window's code composes (capacity, status panels, the
    // list's folder type) made again from the language in force, after a
    // switch.
    void RetranslateComposedTexts();
    // Qt's own texts in the windows follow the language of that row.
    void UseQtTranslations(int row);
    // The Caption the language in force gives this window's component, or
    // english when it gives none.
    QString LanguageCaption(const char* component, const char* english) const;

    // ---- drags of the search windows ----
    // A drag of a search window's selected hits, run by the main window so
    // that its panes take them as image items.
    void StartSearchDrag(class TTessarnSearch* search);
    CImpIDataObject* MakeSearchDragData(TTessarnSearch* search);
    // A drag's work folder stays until the program ends once it was handed
    // to another program; no folder at all is told to the user.
    void KeepDragFolders(CImpIDataObject* data);

    // ---- life cycle ----
    // The program's arguments after its own name.
    void HandleCommandLine(const QStringList& arguments);
    void FormDestroy();

    OrvelMultiLanguage Language;
    OrvelISOControl* ImageControl = nullptr;
    std::string TempFolder;
    OrvelISONodeTree* CurrentFolder = nullptr;
    bool CaptionMarked = false;
    bool ListChangeEnabled = true;
    // Oldest first, at most 10.
    QStringList RecentFiles;
    // Folders handed over by drags, removed at exit.
    std::vector<std::string> TempFiles;
    OrvelTreeEditGuard TreeEditGuard;
    TTessarnFormHooks Hooks;
    // The menu items of the language rows, in table order.
    std::array<QAction*, 16> LanguageItems{};

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The caption in two parts: the document's name, or the new document's
    // words of the language in force; and the modified mark.
    struct CaptionParts {
        QString Text;
        const char* NewKey = nullptr;  // English default of key "1" when the text is its words
    };
    CaptionParts TakeCaptionApart() const;
    void PutCaptionTogether(const CaptionParts& parts);
    void BuildComponents();
    void BuildPaneModels();
    void ConnectCommands();
    void SetCaption(const QString& caption);
    bool OpenPath(const std::string& path);
    bool OfferDVDReload(OrvelISOControl* general, OrvelISOControl** shown);
    void Message(const QString& text, const QString& caption);
    void ReportLeftOutEntries(OrvelISOControl* document);
    QString StatusText(int files, uint64_t bytes) const;
    void SetPanel(int panel, const QString& text);
    QString Lang(const char* key, const char* english) const;
    bool NeedsWorkFolder();
    void BuildMainMenu();
    void BuildFileMenu(QMenu* file);
    void BuildToolsMenu(QMenu* tools);
    void BuildPopupMenus();
    void BuildPanePopupMenus();
    void BuildToolBar();
    void BuildPanes();
    QWidget* BuildImagePanes();
    QWidget* BuildDiskPanes();
    QWidget* BuildExplorerPane();
    void BuildStatusBar();
    void BuildFileDialogs();
    void ConnectFormCommands();

    QMenu* AddMenu(QMenu* parent, const char* name, const char* caption);
    QAction* AddItem(QMenu* menu, const char* name, const char* caption, const char* hint = nullptr);
    QAction* AddToolButton(QToolBar* bar, const char* name, const char* hint, int standardIcon);
    QToolBar* AddToolBar(QWidget* parent, const char* name);
    QTreeView* AddView(QWidget* parent, const char* name, const char* accessibleName);
    void AddColumns(QTreeView* view, const std::initializer_list<std::pair<const char*, int>>& columns);
    QLabel* AddLabel(QWidget* parent, const char* name, const char* caption);
    OrvelFileDialogSettings* AddFileDialog(const char* name, const char* title, const char* filter,
                                           const char* suffix = nullptr);
    void TranslateLanguageItems();
    // Gives the capacity gauge what the tool bar has to spare beside its
    // buttons and labels as they are now sized.
    void FitCapacityGauge();

    OrvelPrompter& prompter_;
    OrvelSettings& settings_;
    LanguageTextSource textSource_;
    QActionGroup* languageGroup_ = nullptr;
    QAction* translateItem_ = nullptr;
    bool tempFolderMade_ = false;
    bool destroyed_ = false;
    int checkedRow_ = 0;  // the row whose language is in force
    int viewMode_ = 0;
    int bootPicture_ = 0;
    std::unique_ptr<OrvelPaneIcons> icons_;
    std::unique_ptr<OrvelQtTranslations> qtTranslations_;
    OrvelImageTreeModel* treeModel_ = nullptr;
    OrvelImageListModel* listModel_ = nullptr;
};

// Whether a general image holds DVD-Video: AUDIO_TS and VIDEO_TS in its root,
// and a VIDEO_TS.IFO beginning with "DVDVIDEO-VMG" in VIDEO_TS.
bool HoldsDVDVideo(OrvelISOControl* document);

// The main window of the run, for every window and worker that needs its
// language or its temporary folder; null before it is made and after it goes.
extern TTessarnForm* TessarnForm;
