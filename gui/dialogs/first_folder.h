// Where the folder choosers of the windows start when the user has not
// chosen yet: the folder used last in this run, else the folder of the image
// on show, else the home folder.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QFileSystemModel;
class QTreeView;

namespace orvel::dialogs {

// What the choosers know of the main window: the source path of the image
// it has on show (empty for none, a new image or a document of another
// kind).  The main window sets it once; while it is empty no image is on
// show.
struct FirstFolderContext {
    std::function<std::string()> ShownImagePath;
};
void SetFirstFolderContext(FirstFolderContext context);

// last is the folder the chooser used last (empty when none); it counts only
// while it still exists.
QString FirstFolder(const QString& last);

// Selects folder in a tree over model with every folder above it expanded,
// and keeps it in sight while the model fills those folders in.
void ShowFolderInTree(QTreeView* tree, QFileSystemModel* model, const QString& folder);

}  // namespace orvel::dialogs
