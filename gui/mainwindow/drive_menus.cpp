/*
 * Lists the CD/DVD drives in two menus, opens the disc of a clicked drive and starts the burn
 * dialogs. A menu item stores just the drive's name, so a click opens the drive list afresh and
 * looks the name up again. The disc is then passed on as a path with a special prefix, which the
 * caption code recognises later.
 */
#include "gui/mainwindow/drive_menus.h"

#include <QMenu>

#include "drive_commands/drive_list.h"
#include "drive_commands/mmc_commands.h"
#include "drives/forms/iso_burn_cd_form.h"
#include "gui/common/prompter.h"

namespace {

// Three characters once the escape is read: a question mark, an asterisk and one backslash.
// DiscPath writes the prefix and ImageCaptionName tests for it, so both must share this constant.
const char kDiscPrefix[] = "?*\\";

// Holds the drive list open for one use.
class OpenDriveList {
public:
    OpenDriveList()
    {
        // The drives are opened before the list is read, and the destructor releases them on every
        // way out of the using function.
        CDC_OpenDrives();
        CDC_GetDriveList(drives);
    }
    ~OpenDriveList() { CDC_ReleaseDrives(); }
    // A copy would release the drives a second time.
    OpenDriveList(const OpenDriveList&) = delete;
    OpenDriveList& operator=(const OpenDriveList&) = delete;

    _Array<_CDC_CDROM_INFO> drives{28};
};

TCDDriverMenuItem* AddDriveItem(QMenu* menu, const QString& caption, const QString& name,
                                const std::function<void(TCDDriverMenuItem*)>& onClick)
{
    // The menu owns the item, so the clear() in BuildDriveMenus deletes it and rebuilding does not
    // pile up old items.
    auto* item = new TCDDriverMenuItem(menu);
    item->setText(caption);
    item->DriveName = name;
    // onClick is captured by value, since the caller's function object may be gone by the time of
    // the click.
    QObject::connect(item, &QAction::triggered, item, [item, onClick] {
        if (onClick)
            onClick(item);
    });
    menu->addAction(item);
    return item;
}

}  // namespace

TCDDriverMenuItem::TCDDriverMenuItem(QObject* owner) : QAction(owner) {}

int BuildDriveMenus(QMenu* openMenu, QMenu* continueMenu, const std::function<void(TCDDriverMenuItem*)>& onClick)
{
    OpenDriveList list;
    openMenu->clear();
    continueMenu->clear();
    int writers = 0;
    for (int i = 0; i < list.drives.GetCount(); ++i) {
        const QString name = QString::fromUtf8(list.drives[i].name);
        // The name is inserted last, so a percent sign in it is not taken for a place marker.
        // Drive 0 named X gives "0, X".
        const QString caption = QStringLiteral("%1, %2").arg(i).arg(name);
        AddDriveItem(openMenu, caption, name, onClick);
        _CDC_CAPABILITIES caps{};
        // A drive whose capabilities cannot be read counts as no writer and stays in the open menu
        // alone.
        if (CDC_ReadCapabilities(list.drives[i].handle, &caps) && (caps.writeCdR || caps.writeCdRw)) {
            AddDriveItem(continueMenu, caption, name, onClick);
            ++writers;
        }
    }
    continueMenu->setEnabled(writers > 0);
    continueMenu->menuAction()->setEnabled(writers > 0);
    return list.drives.GetCount();
}

QString DiscPath(const std::string& devicePath)
{
    return QLatin1String(kDiscPrefix) + QString::fromStdString(devicePath);
}

QString ImageCaptionName(const QString& path)
{
    return path.startsWith(QLatin1String(kDiscPrefix)) ? QStringLiteral("CD/DVD Disc") : path;
}

int DriveItemClick(const TCDDriverMenuItem& item, const DriveItemHooks& hooks)
{
    OpenDriveList list;
    const std::string name = item.DriveName.toStdString();
    for (int i = 0; i < list.drives.GetCount(); ++i) {
        // Matched by name and not by place, because the list may have changed since the menu was
        // built.
        if (name != list.drives[i].name)
            continue;
        _CDC_HANDLE1* drive = list.drives[i].handle;
        uint8_t ready = 0;
        // The command has to succeed and the drive has to report itself ready.
        if (!CDC_TestUnitReady(drive, &ready) || !ready) {
            if (hooks.Prompter != nullptr)
                hooks.Prompter->Message(nullptr, QStringLiteral("Please insert a disk into drive."),
                                        QStringLiteral("Insert Disk"), OrvelButtons::Ok, OrvelIcon::Information);
            return -1;
        }
        // Opening the disc replaces the image on show: a changed one is asked
        // about first, as for any other open.
        if (hooks.ConfirmDiscard && !hooks.ConfirmDiscard())
            return -1;
        // The list is released after this call returns, so the drives stay open while the image is
        // being opened.
        return hooks.OpenImage ? hooks.OpenImage(DiscPath(drive->path)) : -1;
    }
    return -1;
}

bool BurnNowButtonShown(int viewMode) { return viewMode == 0 || viewMode == 5; }

int BurnNowClick(QWidget* owner, OrvelISOControl* document, OrvelPrompter& prompter,
                 const OrvelMultiLanguage* language, const std::string& workFolder)
{
    auto form = TISOBurnCDForm::CreateForOpenImage(owner, 1, document, prompter, language, workFolder);
    return form->exec();
}

int BurnImageFileClick(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage* language,
                       const std::string& workFolder)
{
    TISOBurnCDForm form(owner, prompter, language, workFolder);
    return form.exec();
}
