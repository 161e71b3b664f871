// The drive menus of the File menu ("Open CD/DVD Driver" lists every
// drive, "Continue MultiSession Disc" the writers), opening the disc of a
// chosen drive as an image, and the burn commands (the burn-now button,
// which burns the image on show unsaved, and burning an image file).  The
// main window owns the menus and the document; what it must do is handed in
// as callbacks.
#pragma once

#include <QAction>
#include <QString>
#include <functional>
#include <string>

class QMenu;
class QWidget;
class OrvelISOControl;
class OrvelMultiLanguage;
class OrvelPrompter;

// A drive's menu item: it keeps the drive's name to find the drive again
// when clicked.
class TCDDriverMenuItem : public QAction {
    Q_OBJECT
public:
    explicit TCDDriverMenuItem(QObject* owner);

    QString DriveName;
};

// Fills both menus from the drive list: "%d, %s" with the drive's place and
// name; writers (of CD-R or CD-RW) appear in both.  continueMenu is enabled
// exactly when it got an item.  Each item's click runs onClick.  The number
// of drives.
int BuildDriveMenus(QMenu* openMenu, QMenu* continueMenu, const std::function<void(TCDDriverMenuItem*)>& onClick);

// The path under which a disc in a drive opens as an image.
QString DiscPath(const std::string& devicePath);
// The name the caption shows for an image path: "CD/DVD Disc" for a disc in
// a drive, else the path itself.
QString ImageCaptionName(const QString& path);

struct DriveItemHooks {
    OrvelPrompter* Prompter = nullptr;
    // The save question for a changed image on show; false keeps it and
    // opens nothing.
    std::function<bool()> ConfirmDiscard;
    // The main window's open of an image path; its status code.
    std::function<int(const QString& path)> OpenImage;
};

// Opens the disc of the item's drive: not found does nothing, not ready
// asks for a disc, a changed image on show is asked about first.  The open's
// status, or -1 when nothing was opened.
int DriveItemClick(const TCDDriverMenuItem& item, const DriveItemHooks& hooks);

// View modes 0 (image) and 5 show the burn-now button; the disk-image, Video
// CD, audio CD and other modes do not.
bool BurnNowButtonShown(int viewMode);

// The burn-now button: the burn dialog in open-image mode over document.
int BurnNowClick(QWidget* owner, OrvelISOControl* document, OrvelPrompter& prompter,
                 const OrvelMultiLanguage* language, const std::string& workFolder);
// "Burn CD/DVD with ISO ...": the burn dialog in image-file mode.
int BurnImageFileClick(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage* language,
                       const std::string& workFolder);
