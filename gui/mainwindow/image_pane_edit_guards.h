// Whether an in-place rename may start: the edit guards of the main
// window's two image panes.  A row of the folder on show (or, with no row,
// the answer left as it stands) and a tree folder: system objects (flag bit
// 2, such as a Video CD's fixed folders and generated files) keep their
// names, and a tree item without an image node may not be renamed either.
#pragma once

class QModelIndex;
class TTessarnForm;

void ISOListViewEditing(TTessarnForm& form, int row, bool* allowEdit);
void ISOTreeViewEditing(TTessarnForm& form, const QModelIndex& item, bool* allowEdit);
