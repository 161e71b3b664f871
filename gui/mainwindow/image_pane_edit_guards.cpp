/*
 * Each guard settles on one item, the one passed in or else the pane's own selected or current
 * one, and writes through allowEdit whether its system flag is clear; with no item to judge, the
 * caller's answer stands.
 */
#include "gui/mainwindow/image_pane_edit_guards.h"

#include <QItemSelectionModel>
#include <QTreeView>

#include "gui/common/image_pane_models.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_node_tree.h"

void ISOListViewEditing(TTessarnForm& form, int row, bool* allowEdit)
{
    if (!form.CurrentFolder)
        return;
    if (row < 0) {
        auto* list = form.findChild<QTreeView*>(QStringLiteral("ISOListView"));
        const QModelIndexList selected = list ? list->selectionModel()->selectedRows() : QModelIndexList();
        if (selected.isEmpty())
            return;
        row = selected.front().row();
    }
    const OrvelISONodeObject* node = form.ListModel()->NodeAt(row);
    // A row without a node leaves the answer alone, whereas the tree guard refuses when there is
    // no folder.
    if (node)
        *allowEdit = (node->Flags & kNodeSystemObject) == 0;
}

void ISOTreeViewEditing(TTessarnForm& form, const QModelIndex& item, bool* allowEdit)
{
    QModelIndex at = item;
    if (!at.isValid()) {
        auto* tree = form.findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
        if (tree)
            at = tree->currentIndex();
    }
    if (!at.isValid())
        return;
    const OrvelISONodeTree* folder = OrvelImageTreeModel::FolderAt(at);
    *allowEdit = folder && (folder->Flags & kNodeSystemObject) == 0;
}
