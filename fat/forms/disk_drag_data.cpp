#include "fat/forms/disk_drag_data.h"

#include <QScopedValueRollback>
#include <QTimer>

#include "fat/fat_names.h"
#include "fat/forms/disk_pane.h"

CImpDIDataObject::CImpDIDataObject(TTessarnFormDiskPane* owner, OrvelDIObject* sourceFolder, bool fromList)
    : CImpIDataObject(owner && owner->Context().DropSource ? owner->Context().DropSource() : nullptr,
                      [this](const std::string& folder, std::vector<std::string>* names) {
                          return Extract(folder, names);
                      }),
      Owner(owner), SourceFolder(sourceFolder)
{
    FromList = fromList;
    if (!owner)
        return;
    std::vector<std::string>* tempFiles = owner->Context().TempFiles;
    KeepUntilExit = [tempFiles](const std::string& folder) { tempFiles->push_back(folder); };
    ReportNoWorkFolder = [owner] {
        // Not inside the target's request: the message waits for the loop.
        QTimer::singleShot(0, owner, [owner] { owner->NoWorkFolder(); });
    };
}

// A target of another program asks for the files after the drag's loop has
// ended; until it has them the drag is still the pane's own.
int CImpDIDataObject::Extract(const std::string& folder, std::vector<std::string>* names)
{
    if (!Owner)
        return 1;
    CImpDIDataObject* running = Owner->DiskDragData ? Owner->DiskDragData : this;
    if (running != this)
        return 1;
    QScopedValueRollback<CImpDIDataObject*> current(Owner->DiskDragData, this);
    return Owner->ExtractDiskItemsTo(folder, names);
}

std::string CImpDIDataObject::WrittenName(const std::string& name) const { return orvel::fat::SafeLocalComponent(name); }
