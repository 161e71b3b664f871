// The properties of the items selected in the image panes: name or counts,
// type and icon, location, sizes, contents, date, and the Hide box, which OK
// applies to the selected items (not to what lies below them).
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class OrvelISONodeObject;
class OrvelDIObject;
class OrvelMultiLanguage;

class TISOFilePropForm : public QDialog {
    Q_OBJECT

public:
    // The nodes stay owned by their document, which the caller keeps alive
    // and unchanged while the dialog is shown.
    TISOFilePropForm(QWidget* owner, const std::vector<OrvelISONodeObject*>& items,
                     const OrvelMultiLanguage& language);

    // The same for items of the disk-image pane, owned by the disk document
    // (the language comes second, so that a braced list of items always
    // means image items above).
    TISOFilePropForm(QWidget* owner, const OrvelMultiLanguage& language, const std::vector<OrvelDIObject*>& items);

    // Without items the dialog is not shown and ends with Cancel.
    int exec() override;
    void OkBtnClick();

    std::vector<OrvelISONodeObject*> ImageItems;
    std::vector<OrvelDIObject*> DiskItems;
    int ForImageItems = 1;

private:
    struct Totals {
        uint64_t files = 0;
        uint64_t folders = 0;
        uint64_t size = 0;
        uint64_t sizeOnDisk = 0;
    };
    void BuildComponents();
    void FormCreate();
    void SumImageItem(const OrvelISONodeObject* node, Totals* totals) const;
    void SumDiskItem(const OrvelDIObject* node, Totals* totals) const;
    void FillDiskItems();
    void ApplyDiskHide(Qt::CheckState state);
    void ShowTypeByName(const QString& name);
    void ShowTypeOf(const OrvelISONodeObject* node);

    QLabel* ObjImage = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* TypefcLabel = nullptr;
    QLabel* LocationLabel = nullptr;
    QLabel* SizeLabel = nullptr;
    QLabel* SizeOnLabel = nullptr;
    QLabel* ContainsLabel = nullptr;
    QLabel* CreatedLabel = nullptr;
    QLabel* ModifiedLablel = nullptr;
    QLabel* AccessLabel = nullptr;
    QCheckBox* HideCheckBox = nullptr;
    const OrvelMultiLanguage& language_;
};
