// The Save As window of the main window: a folder browser with quick links,
// the file name, the output format (ISO or UIF) and, for UIF, the
// compression level and an optional password.  It checks the name and
// leaves the full target path in FileName; the caller reads that and the
// option controls after an OK result and starts the save.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;
class QPushButton;
class QRadioButton;
class QSplitter;
class QToolButton;
class QTreeView;
class QWidget;
class OrvelPrompter;

class TOrvelSaveAsForm : public QDialog {
    Q_OBJECT
public:
    TOrvelSaveAsForm(QWidget* owner, OrvelPrompter& prompter);

    void SAFormatComboBoxChange();
    void PwdCheckBoxClick();
    void SAEditChange();
    void SaveBtnClick();
    void ToolButton1Click();  // Back
    void ToolButton2Click();  // up one level
    void ToolButton3Click();  // new folder
    void FolderViewBtnClick();
    // The pop-up's folder verbs on the folder on show.
    void PasteClick();
    void PropertiesClick();
    // Shows folder in the list (and the combo and tree) and records it.
    void ShowFolder(const QString& folder);
    QString CurrentFolder() const { return currentFolder_; }
    // 0 large icons, 1 small icons, 2 list, 3 details.
    void SetViewStyle(int style);
    int ViewStyle() const { return viewStyle_; }
    // Sort column 1 name, 2 size, 3 type, 4 date.
    void SortBy(int column);
    // The level of the chosen compression button: 9 best compression, 1 best
    // speed, -1 the compressor's default.
    int CompressionLevel() const;

    // Valid after an OK result: the target with its extension.
    QString FileName;
    QStringList FolderHistory;
    // The folder of the last accepted name, for every Save As window of one
    // run of the program.
    static QString LastFolder;
    static bool LastFolderKnown;

    QComboBox* SAShellCombo;
    QToolButton* ToolButton1;
    QToolButton* ToolButton2;
    QToolButton* ToolButton3;
    QToolButton* ToolButton4;
    QToolButton* FolderViewBtn;
    QWidget* QuickLinkGroup;
    QSplitter* Splitter1;
    QTreeView* SAShellTree;
    QListView* SAShellList;
    QTreeView* SAShellDetails;  // the list in the details view style
    QWidget* SAFilePanel;
    QLineEdit* SAEdit;
    QComboBox* SAFormatComboBox;
    QGroupBox* SAPwdGroupBox;
    QCheckBox* PwdCheckBox;
    QLabel* PwdLabel;
    QLineEdit* PwdEdit;
    QLabel* CPwdLabel;
    QLineEdit* CPwdEdit;
    QGroupBox* SAGroupBox;
    QRadioButton* DefaultRadioButton;
    QRadioButton* BCRadioButton;
    QRadioButton* BSRadioButton;
    QPushButton* SaveBtn;
    QPushButton* CancelBtn;
    QMenu* ExplorePopupMenu;
    QMenu* ExpPopupMenu;
    QAction* PasteAction = nullptr;

private:
    void BuildTopBar(QWidget* bar);
    QWidget* BuildQuickLinks();
    void BuildBrowser();
    void BuildFilePanel();
    void BuildMenus();
    void AddViewActions(QMenu* menu, QActionGroup* group);
    void ItemActivated(const QModelIndex& index);
    void ItemSelected(const QModelIndex& index);
    void ShowFolderQuietly(const QString& folder);
    void CheckViewStyle();
    bool CheckPasswords();
    static QStringList ClipboardFiles();
    static bool CopyItem(const QString& source, const QString& target);

    OrvelPrompter& prompter_;
    QFileSystemModel* listModel_;
    QFileSystemModel* treeModel_;
    QString currentFolder_;
    int viewStyle_ = 2;
    QList<QAction*> viewActions_;
};

// What the Save As window left for its caller.
struct OrvelSaveAsChoice {
    QString FileName;
    int Format = 0;  // 0 ISO, 1 UIF
    bool UsePassword = false;
    QString Password;
    int CompressionLevel = -1;
};

// The Save As command: shows the window; true with the choice after OK.
bool RunSaveAs(QWidget* owner, OrvelPrompter& prompter, OrvelSaveAsChoice* choice);
