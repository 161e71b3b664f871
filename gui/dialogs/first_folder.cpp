#include "gui/dialogs/first_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTreeView>
#include <memory>

#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"

namespace orvel::dialogs {

namespace {

bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// The folder of the image file on show; empty for a new image, a disc in a
// drive (its path is no file) or a document of another kind.
QString ImageFolder()
{
    if (!TessarnForm || !TessarnForm->ImageControl)
        return QString();
    const std::string& path = TessarnForm->ImageControl->SourcePath;
    if (path.empty() || path.front() != '/')
        return QString();
    return QFileInfo(QString::fromStdString(path)).absolutePath();
}

}  // namespace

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
    tree->scrollTo(at);
    // The model reads folders on a thread of its own: rows above the chosen
    // one arrive later and push it out of sight, so it is scrolled to again
    // as each folder on its way is read.
    const QString wanted = QDir::cleanPath(folder);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        model, &QFileSystemModel::directoryLoaded, tree, [tree, model, wanted, connection](const QString& loaded) {
            const QString path = QDir::cleanPath(loaded);
            const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
            if (wanted != path && !wanted.startsWith(prefix))
                return;
            const QModelIndex chosen = tree->currentIndex();
            if (chosen.isValid() && model->filePath(chosen) == wanted)
                tree->scrollTo(chosen);
            // The chosen folder's own contents come last on its way.
            if (wanted == path)
                QObject::disconnect(*connection);
        });
}

}  // namespace orvel::dialogs
