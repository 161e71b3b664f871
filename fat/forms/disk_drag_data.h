// The data of a drag out of the disk-image pane: the image panes' data
// object over disk items.  The dragged items become files only when a
// target asks for them after the mouse button was released: they are then
// extracted once into a new work folder, and the answer names exactly what
// was written there.
#pragma once

#include <QPointer>

#include "gui/common/image_drag_data.h"

class OrvelDIObject;
class TTessarnFormDiskPane;

class CImpDIDataObject : public CImpIDataObject {
    Q_OBJECT

public:
    // sourceFolder: for a drag from the list the folder on show, for one
    // from the tree its parent.  The drop source is the main window's.
    CImpDIDataObject(TTessarnFormDiskPane* owner, OrvelDIObject* sourceFolder, bool fromList);

    QPointer<TTessarnFormDiskPane> Owner;
    // A disk folder in place of the image panes' one (which stays null).
    OrvelDIObject* SourceFolder;

protected:
    std::string WrittenName(const std::string& name) const override;

private:
    int Extract(const std::string& folder, std::vector<std::string>* names);
};
