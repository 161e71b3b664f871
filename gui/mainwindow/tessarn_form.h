// The main window: the hub of the graphical program.  It owns the image
// document, the run's temporary folder and the language object every window
// translates itself with.  Every component keeps its component name as its
// objectName, so language texts and tests find it by that name.
#pragma once

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>

#include "gui/dialogs/multi_language.h"
#include "gui/mainwindow/language_table.h"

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
class OrvelPrompter;
class OrvelSettings;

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

    OrvelMultiLanguage Language;
    OrvelISOControl* ImageControl = nullptr;
    std::string TempFolder;
    // The menu items of the language rows, in table order.
    std::array<QAction*, 16> LanguageItems{};

private:
    void BuildComponents();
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
    void EnableLandedCommands();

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

    OrvelPrompter& prompter_;
    OrvelSettings& settings_;
    LanguageTextSource textSource_;
    QActionGroup* languageGroup_ = nullptr;
    QAction* translateItem_ = nullptr;
    bool tempFolderMade_ = false;
    int checkedRow_ = 0;  // the row whose language is in force
};

// The main window of the run, for every window and worker that needs its
// language or its temporary folder; null before it is made and after it goes.
extern TTessarnForm* TessarnForm;
