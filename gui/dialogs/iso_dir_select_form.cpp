/*
 * Lets the user pick a folder inside an open image and hands back a pointer to its node. The
 * constructor builds the window, then fills the tree from the document's root, with each row
 * carrying its node pointer under Qt::UserRole. Moving the current row runs ISODirTreeViewChange,
 * which reads that pointer back through FolderOf, shows the path and enables or disables OK. OK
 * stores the node in SelectedFolder before ending the dialog, and ChooseImageFolder reads it only
 * when exec returned kResultOk.
 */
#include "gui/dialogs/iso_dir_select_form.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/convert_form_parts.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Gives null for a null item, which is what currentItem returns in an empty tree, so callers test
// only the result.
OrvelISONodeTree* FolderOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<OrvelISONodeTree*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// A volume name is padded with blanks; the padding is no part of the name.
QString WithoutTrailingBlanks(std::string name)
{
    // The argument is a copy, so the node keeps its padded name; a name made only of blanks comes
    // out empty.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return QString::fromStdString(name);
}

}  // namespace

TISODirSelectForm::TISODirSelectForm(QWidget* owner, OrvelISOControl* document, const OrvelMultiLanguage* language)
    : QDialog(owner), Document(document)
{
    setObjectName(QStringLiteral("ISODirSelectForm"));
    setWindowTitle(QStringLiteral("Choose directory from cd image file"));
    fcLabel1 = NamedComponent(new QLabel(QStringLiteral("Choose directory")), "fcLabel1");
    DirLabel = NamedComponent(new QLabel, "DirLabel");
    DirLabel->setTextFormat(Qt::PlainText);
    ISODirTreeView = NamedComponent(new QTreeWidget, "ISODirTreeView", QStringLiteral("Folders of the image"));
    ISODirTreeView->setHeaderHidden(true);
    ISODirTreeView->setRootIsDecorated(false);
    ISODirTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    OkBitBtn = NamedComponent(new QPushButton(QStringLiteral("OK")), "OkBitBtn");
    OkBitBtn->setEnabled(false);
    OkBitBtn->setDefault(true);
    BitBtn2 = NamedComponent(new QPushButton(QStringLiteral("Cancel")), "BitBtn2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fcLabel1);
    layout->addWidget(DirLabel);
    layout->addWidget(ISODirTreeView, 1);
    layout->addLayout(buttons);
    connect(OkBitBtn, &QPushButton::clicked, this, &TISODirSelectForm::OkBitBtnClick);
    connect(BitBtn2, &QPushButton::clicked, this, [this] { done(kResultCancel); });
    connect(ISODirTreeView, &QTreeWidget::currentItemChanged, this, &TISODirSelectForm::ISODirTreeViewChange);
    resize(308, 364);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    if (language)
        language->ApplyToForm(this);

    OrvelISONodeTree* root = document ? document->RootFolder : nullptr;
    if (!root)
        return;
    OkBitBtn->setEnabled(true);
    auto* top = new QTreeWidgetItem(ISODirTreeView, {WithoutTrailingBlanks(root->Name)});
    top->setIcon(0, style()->standardIcon(QStyle::SP_DriveCDIcon));
    top->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(root)));
    AddFolders(top, root);
    // The change signal is already connected, so this also fills DirLabel with the path of the
    // root.
    ISODirTreeView->setCurrentItem(top);
    top->setExpanded(true);
}

void TISODirSelectForm::AddFolders(QTreeWidgetItem* item, OrvelISONodeTree* folder)
{
    // Iterative: a deep tree must not run the stack out.
    std::vector<std::pair<QTreeWidgetItem*, OrvelISONodeTree*>> pending{{item, folder}};
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    while (!pending.empty()) {
        // The pair is copied out because pop_back destroys the entry and emplace_back below may
        // move the storage.
        auto [at, parent] = pending.back();
        pending.pop_back();
        for (OrvelISONodeObject* child : parent->Children) {
            if (!child->IsFolder())
                continue;
            auto* sub = new QTreeWidgetItem(at, {QString::fromStdString(child->Name)});
            sub->setIcon(0, closed);
            sub->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(child)));
            // Rows were attached to their parent above, so taking the last folder first changes
            // only the order of work: with A and B pending, B is filled first, yet A still stands
            // above B.
            pending.emplace_back(sub, static_cast<OrvelISONodeTree*>(child));
        }
    }
}

void TISODirSelectForm::ISODirTreeViewChange()
{
    OrvelISONodeTree* folder = FolderOf(ISODirTreeView->currentItem());
    OkBitBtn->setEnabled(folder != nullptr);
    std::string path;
    if (folder)
        GetNodePath(folder, path, false);
    // Without a folder the path stays empty, which clears the label.
    DirLabel->setText(QString::fromStdString(path));
}

void TISODirSelectForm::OkBitBtnClick()
{
    OrvelISONodeTree* folder = FolderOf(ISODirTreeView->currentItem());
    if (!folder)
        return;
    SelectedFolder = folder;
    done(kResultOk);
}

OrvelISONodeTree* ChooseImageFolder(QWidget* owner, OrvelISOControl* document, const OrvelMultiLanguage* language)
{
    TISODirSelectForm form(owner, document, language);
    // The node belongs to the document's tree, so the pointer outlives the form, which is
    // destroyed on return.
    return form.exec() == kResultOk ? form.SelectedFolder : nullptr;
}
