// The in-image file browser: the open image's folders in a tree and the
// shown folder's entries in a sortable list, from which the boot item wizard
// takes a file of the image as a boot image.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <vector>

class QPushButton;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class OrvelISOControl;
class OrvelISONodeFile;
class OrvelISONodeObject;
class OrvelISONodeTree;
struct BootFormContext;

// "1234567" → "1,234,567".
QString FormatThousandsText(int64_t value);

// The list of the shown folder: a copy of its children that the model sorts,
// never the image's own list.
class BootBrowserListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    BootBrowserListModel(const BootFormContext& context, QObject* parent);

    void SetFolder(const OrvelISONodeTree* folder);
    OrvelISONodeObject* Entry(int row) const;
    // Sorts by a column: a new column ascending, the current one reversed.
    void ColumnClick(int column);
    int SortColumn() const { return sortColumn_; }
    bool Descending() const { return descending_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    struct Row {
        OrvelISONodeObject* Node;
        QString TypeText;
        QString DateText;
    };
    void Sort();
    QString TypeName(const OrvelISONodeObject* node) const;
    QIcon FileIcon(const OrvelISONodeObject* node) const;

    const BootFormContext& context_;
    std::vector<Row> entries_;
    int sortColumn_ = 0;
    bool descending_ = false;
    QString headers_[4];
    mutable QHash<QString, QString> typeNames_;  // by extension
    mutable QHash<QString, QIcon> icons_;        // by extension
};

class TISOFileBrowserForm : public QDialog {
    Q_OBJECT

public:
    TISOFileBrowserForm(const BootFormContext& context, QWidget* owner = nullptr);

    void FormCreate();
    void ISOTreeViewChange();
    void ISOListViewChange();
    void ISOListViewDblClick(const QModelIndex& index);
    void ISOListViewColumnClick(int column);
    void ToolButton1Click();
    // Selects the tree node of a folder of the image.
    void SelectFolder(const OrvelISONodeTree* folder);
    void reject() override { done(2); }

    OrvelISOControl* Document = nullptr;
    const OrvelISONodeTree* ShownFolder = nullptr;
    OrvelISONodeFile* ChosenNode = nullptr;

    QToolButton* ToolButton1 = nullptr;
    QTreeWidget* ISOTreeView = nullptr;
    QTreeView* ISOListView = nullptr;
    BootBrowserListModel* ListModel = nullptr;
    QPushButton* OkBitBtn = nullptr;
    QPushButton* CancelBitBtn = nullptr;

private:
    void AddFolders(QTreeWidgetItem* parent, const OrvelISONodeTree* folder);
    QTreeWidgetItem* FindTreeItem(QTreeWidgetItem* from, const OrvelISONodeTree* folder) const;

    const BootFormContext& context_;
};
