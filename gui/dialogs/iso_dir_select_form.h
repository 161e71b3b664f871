// Choosing a folder inside the open image (not on disk): a tree of the
// image's folders, files left out.  The search window asks with it where to
// search.
#pragma once

#include <QDialog>

class OrvelISOControl;
class OrvelISONodeTree;
class OrvelMultiLanguage;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TISODirSelectForm : public QDialog {
    Q_OBJECT
public:
    // document: the image on show (null or without a root: an empty tree and
    // only Cancel).
    TISODirSelectForm(QWidget* owner, OrvelISOControl* document, const OrvelMultiLanguage* language = nullptr);

    void ISODirTreeViewChange();
    void OkBitBtnClick();

    // Valid after an OK result.
    OrvelISONodeTree* SelectedFolder = nullptr;
    OrvelISOControl* Document = nullptr;

    QLabel* fcLabel1 = nullptr;
    QLabel* DirLabel = nullptr;
    QTreeWidget* ISODirTreeView = nullptr;
    QPushButton* OkBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;

private:
    void AddFolders(QTreeWidgetItem* item, OrvelISONodeTree* folder);
};

// Shows the chooser modally; the chosen folder, or null when cancelled.
OrvelISONodeTree* ChooseImageFolder(QWidget* owner, OrvelISOControl* document,
                                    const OrvelMultiLanguage* language = nullptr);
