// The objects of drag and drop out of and into the image panes.
//
// Dragged image items are nodes of an open image, not files on disk.  The
// data object offers file names, but the items become files only when a
// target asks for them after the mouse button was released: then they are
// extracted once into a new work folder.  The program's own targets tell an
// own drag by the data object itself (or, from another running copy, by the
// process id of the internal format) and never ask it for file names.
#pragma once

#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class OrvelISONodeObject;
class OrvelISONodeTree;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QEventLoop;
class QWidget;
class TTessarnSearch;

// The formats: the file list every file manager reads, the same list with the
// extraction folder in front (a copy of this program takes that folder over)
// and the process id of the dragging program.
extern const QString kUriListFormat;
extern const QString ClipboardFormatISO;
extern const QString ClipboardFormatInternal;

// The one drop source of the program's drags: whether the user has released
// the mouse button over a target.
class CImpIDropSource {
public:
    // Escape cancels; a button still held goes on; a release drops.  The
    // answers: 0 go on, 1 drop, 2 cancel.
    int QueryContinueDrag(bool escapePressed, bool leftButtonDown);
    // True once released (asked of ButtonHeld when not known yet).
    bool HasDropped();
    bool Dropped = false;
    // The pointer's left button as the window system has it now; set while
    // a drag of the panes runs.  A target of another program asks for the
    // files between the release and the end of the drag's loop, and only
    // the window system knows by then that the button went up.
    std::function<bool()> ButtonHeld;
};

// Whether the pointer's left button is down, asked of the X server where
// there is one: Qt gives the release to its drag first and to the
// application only after the drop, so its own button state still says
// "held" while a target of another program fetches the dropped data.
bool LeftButtonHeld();

// The data object of a drag out of the image panes or a search window.
class CImpIDataObject : public QMimeData {
    Q_OBJECT

public:
    // Writes the dragged items into folder and names the top-level items it
    // wrote (by their names in the image); a status code.
    using Extractor = std::function<int(const std::string& folder, std::vector<std::string>* names)>;

    CImpIDataObject(CImpIDropSource* dropSource, Extractor extract);
    ~CImpIDataObject() override;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    // Extracts the items unless done already; false when the button is still
    // held or no work folder could be made.  A request that comes while the
    // items are being written (the progress window's loop serves the
    // receiving program's requests) waits until they are all on disk: a list
    // handed over earlier names files that are not whole yet.
    bool ExtractOnce() const;
    // The items are all on disk, though the extraction may not have returned
    // yet (its progress window going): waiting requests are answered.
    void FilesWritten() const;
    // The paths really written below ExtractFolder, in the order of ItemNames.
    QStringList WrittenPaths() const;

    // Where a folder that gets a file list is kept until the program ends (a
    // file manager copies what it needs at the drop); without it the object
    // removes its folder when it goes.
    std::function<void(const std::string& folder)> KeepUntilExit;
    // Says that no work folder could be made (the drag then offers no files).
    std::function<void()> ReportNoWorkFolder;

    // Read by the program's drop targets to refuse drops of items into
    // themselves; not used by the object.
    TTessarnSearch* Search = nullptr;
    OrvelISONodeTree* SourceFolder = nullptr;
    // The pane's selection when the drag began: the view's own handling of
    // the release, which Qt passes on after the drop, can change the
    // selection before another program asks for the files.
    std::vector<OrvelISONodeObject*> DraggedNodes;
    bool FromList = false;
    bool FromSearch = false;

    // What the object did.
    mutable bool Extracted = false;
    mutable std::vector<std::string> ItemNames;
    mutable std::string ExtractFolder;
    mutable bool FolderHandedOver = false;
    mutable int Extractions = 0;
    mutable bool Written = false;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;
    // The name under which extraction writes an item of that name.
    virtual std::string WrittenName(const std::string& name) const;

private:
    bool Released() const;

    CImpIDropSource* dropSource_;
    Extractor extract_;
    // The loops of requests waiting for the files, innermost last.
    mutable std::vector<QEventLoop*> waiting_;
};


// What a drop brings in from outside: the paths and, from another running
// copy of this program, the folder it extracted them into and its process.
struct DroppedFiles {
    QStringList Paths;
    QString HandedOverFolder;  // empty unless the "Orvel ISO Format" list came
    int64_t SenderProcess = 0;  // 0 unknown
};

// Reads an outside drop: the "Orvel ISO Format" list when there is one, else
// the URL list (local files only).
DroppedFiles ReadDroppedFiles(const QMimeData* data);
// The process id of the internal format; 0 without one.
int64_t DragSenderProcess(const QMimeData* data);

// A drop target: the four closures of a pane.  An empty closure gives the
// default answer (enter refused, over copies, drop ignored).
class CImpIDropTarget {
public:
    std::function<void(QDragEnterEvent* event)> OnDragEnter;
    std::function<void(QDragMoveEvent* event)> OnDragOver;
    std::function<void(QDragLeaveEvent* event)> OnDragLeave;
    std::function<void(QDropEvent* event)> OnDrop;
    // The item the pane shows highlighted as the drop target (null: none).
    OrvelISONodeObject* HoverNode = nullptr;

    void DragEnter(QDragEnterEvent* event);
    void DragOver(QDragMoveEvent* event);
    void DragLeave(QDragLeaveEvent* event);
    void Drop(QDropEvent* event);
};
