// The Video CD track panel of the main window: while a Video CD or Super
// Video CD is on show (view modes 2 and 3) a list of its MPEG tracks sits
// below the image panes, with a pop-up menu and a burn button on the image
// list's tool bar.  The panel is made in code when the view mode changes and
// removed again, and it carries the commands that make new Video CD images,
// add, delete, extract and burn tracks, and the offer to reload an opened
// Video CD image as such.  All the panel knows of the main window is its
// TrackPanelContext; the main window connects it (ConnectVCDTrackPanel),
// with the edit guards that keep the panes' system objects (a Video CD's
// fixed folders and generated files) from being renamed.
#pragma once

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "avdiscs/forms/track_panel_context.h"
#include "imagefiles/orvel_file.h"

class QAction;
class QSplitter;
class QTreeWidget;
class QWidget;
class OrvelISONodeObject;
class OrvelPrompter;
class TOrvelVCDControl;

class TVCDTrackPanel : public QObject {
    Q_OBJECT
public:
    explicit TVCDTrackPanel(TrackPanelContext context);
    ~TVCDTrackPanel() override;

    // The panel below the image panes (view modes 2 and 3).
    void CreateVCDTrackPanel();
    void DestroyVCDTrackPanel();
    void RefreshVCDTrackList();
    bool Present() const { return VCDTrackListView != nullptr; }

    // The Video CD document on show, or null.
    TOrvelVCDControl* Document() const;

    // File > New > Video CD image and Super Video CD Image.
    void VideoCDimagefilebin1Click();
    void SuperVideoCDImage1Click();
    void AddVideoFile1Click();
    // The files of an add (from the file dialog or a drop), in their order.
    void AddVideoFiles(const QStringList& paths);
    void VCDPopupMenuPopup();
    void BurnVCDimageonthefly1Click();
    void Delete3Click();
    void Extract4Click();
    void VCDTrackListViewChange();
    // Files dropped onto the list: the local files of the drop, in order.
    void DropFiles(const QStringList& paths);

    // The offer to reload an image on show as a Video CD: -1 when it is none,
    // 0 when the general image stays, 1 when the Video CD document took
    // ImageControl's place.
    int OfferVideoCDReload(const std::string& path, const std::string& shownPath);
    // The open callback of the reload: passwords as the main window's reload
    // callback (the context's), the rescan of the found tracks (the file's
    // user value, or the request's window, is the main window).
    static int VCDLoadCallback(OrvelFile* file, int event, uintptr_t argument, int* value);

    // Before a node leaves the tree (installed as the Video CD document's
    // node-removed hook).
    void NodeRemovedHandler(OrvelISONodeObject* node);

    QWidget* VCDTrackGroup = nullptr;
    QSplitter* VCDTrackSplitter = nullptr;
    QTreeWidget* VCDTrackListView = nullptr;
    QAction* VCDBurnButton = nullptr;

protected:
    // The list's drops (its own window procedure in the old design): every
    // event goes on to the list after the panel's own handling.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NewVideoCD(uint8_t type, int mode);
    void StepOffTrackFolder(TOrvelVCDControl* document);
    void ReportAddFailure(const QStringList& paths, int index, int code);
    void SetHeights(int before);
    void GiveBackHeight(int height);
    void RescanTracks(void* request);
    OrvelISONodeObject* TrackNode(int row) const;
    int SelectedRow() const;

    TrackPanelContext context_;
    QWidget* window_;
    OrvelPrompter& prompter_;
};
