#include "gui/dialogs/first_folder.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTimer>
#include <QTreeView>
#include <QVariant>
#include <utility>

namespace orvel::dialogs {

namespace {

bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

FirstFolderContext& Context()
{
    static FirstFolderContext context;
    return context;
}

// The folder of the image file on show; empty for a new image, a disc in a
// drive (its path is no file) or a document of another kind.
QString ImageFolder()
{
    const std::string path = Context().ShownImagePath ? Context().ShownImagePath() : std::string();
    if (path.empty() || path.front() != '/')
        return QString();
    return QFileInfo(QString::fromStdString(path)).absolutePath();
}

// Keeps the tree's chosen folder in sight until the user takes the tree in
// hand: a tree scrolled before its window is laid out has no height to
// scroll in, and the model reads and sorts folders on a thread of its own,
// so rows above the chosen one arrive later and push it out of sight.
class KeepChosenInSight : public QObject {
public:
    KeepChosenInSight(QTreeView* tree, QFileSystemModel* model) : QObject(tree), tree_(tree), model_(model)
    {
        tree->installEventFilter(this);
        tree->viewport()->installEventFilter(this);
        connect(model, &QFileSystemModel::layoutChanged, this, &KeepChosenInSight::Scroll);
        connect(model, &QFileSystemModel::directoryLoaded, this, &KeepChosenInSight::Scroll);
    }
    void Follow(const QString& folder)
    {
        wanted_ = QDir::cleanPath(folder);
        Scroll();
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            QTimer::singleShot(0, this, &KeepChosenInSight::Scroll);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
            wanted_.clear();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Scroll()
    {
        const QModelIndex chosen = tree_->currentIndex();
        if (!wanted_.isEmpty() && chosen.isValid() && model_->filePath(chosen) == wanted_)
            tree_->scrollTo(chosen, QAbstractItemView::PositionAtCenter);
    }

    QTreeView* tree_;
    QFileSystemModel* model_;
    QString wanted_;
};

}  // namespace

void SetFirstFolderContext(FirstFolderContext context) { Context() = std::move(context); }

QString FirstFolder(const QString& last)
{
    if (IsFolder(last))
        return QDir::cleanPath(last);
    const QString image = ImageFolder();
    if (IsFolder(image))
        return image;
    return QDir::homePath();
}

void ShowFolderInTree(QTreeView* tree, QFileSystemModel* model, const QString& folder)
{
    const QModelIndex at = model->index(folder);
    if (!at.isValid())
        return;
    for (QModelIndex above = at.parent(); above.isValid(); above = above.parent())
        tree->expand(above);
    tree->setCurrentIndex(at);
    // One keeper per tree, found again through a property: the class has no
    // meta-object of its own to be looked up by.
    static const char kKeeper[] = "orvelChosenKeeper";
    auto* keeper = static_cast<KeepChosenInSight*>(tree->property(kKeeper).value<QObject*>());
    if (!keeper) {
        keeper = new KeepChosenInSight(tree, model);
        tree->setProperty(kKeeper, QVariant::fromValue<QObject*>(keeper));
    }
    keeper->Follow(folder);
}

}  // namespace orvel::dialogs
