// The multi-boot menu editor: the items of a boot menu, its default item,
// wait time, title block and help page; saves and opens them as a project
// file, previews the menu screen and applies the menu to the open image.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "boot/multi_boot_image.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class OrvelFileDialogSettings;
struct BootFormContext;

// The "Command" column of an item.
std::string GetBootItemCaption(const _ORVEL_BOOT_ITEM& item);
// True when both paths name the same existing file (device and inode).
bool SameFileIdentity(const std::string& a, const std::string& b);

class TISOMultiBootForm : public QDialog {
    Q_OBJECT

public:
    TISOMultiBootForm(const BootFormContext& context, QWidget* owner = nullptr);

    void FormCreate();
    void ShowProject();
    void RefreshItemList();
    void ShowItem(int row);
    void CollectProject();
    void SetModified(bool modified);

    void AddBitBtnClick();
    void DeleteBtnClick();
    void ModifyBtnClick();
    void MoveUpBtnClick();
    void MoveDownBtnClick();
    void DefaultBtnClick();
    void BootListViewChange();
    void HelpCheckBoxClick();
    void WaitForCheckBoxClick();
    void NewBtnClick();
    void OpenBtnClick();
    void SaveBtnClick();
    void SaveAsBtnClick();
    void ApplyBtnClick();
    void PrevBtnClick();
    void reject() override;

    // Opens a project file; false (with the message shown) leaves the editor
    // as it was.
    bool OpenProject(const QString& path);
    // Saves to path and reloads from it; false after a shown failure.
    bool SaveProjectTo(const std::string& path);

    std::unique_ptr<OrvelMultiBootImage> Project;
    std::string ProjectPath;
    bool Modified = false;

    QTabWidget* PageControl1 = nullptr;
    QTreeWidget* BootListView = nullptr;
    QPushButton* AddBitBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    QPushButton* ModifyBtn = nullptr;
    QPushButton* MoveUpBtn = nullptr;
    QPushButton* MoveDownBtn = nullptr;
    QPushButton* DefaultBtn = nullptr;
    QPlainTextEdit* InfoMemo = nullptr;
    QCheckBox* HelpCheckBox = nullptr;
    QPlainTextEdit* HelpMemo = nullptr;
    QCheckBox* WaitForCheckBox = nullptr;
    QSpinBox* TimeoutSpinEdit = nullptr;
    QPushButton* PrevBtn = nullptr;
    QPushButton* NewBtn = nullptr;
    QPushButton* OpenBtn = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* SaveAsBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    OrvelFileDialogSettings* BootOpenDialog = nullptr;
    OrvelFileDialogSettings* BootSaveDialog = nullptr;

private:
    QWidget* BuildItemsPage();
    QWidget* BuildInfoPage();
    QWidget* BuildHelpPage();
    QWidget* BuildOptionPage();
    void BuildBottomRow(class QVBoxLayout* layout);
    int SelectedRow() const;
    void SelectRow(int row);
    void SwapItems(int a, int b);
    // Loads path into a new project and takes it on success.
    int LoadProject(const std::string& path);

    const BootFormContext& context_;
    QString captionBase_;  // the window's caption before the project path
};
