/*
 * Connects the converters, floppy copies, drive menus, boot windows, burn dialog and properties to
 * the main window's commands and hooks. The handlers keep references to the form, prompter and
 * settings, so those must outlive the connections. The document, temporary folder and view mode
 * are read from the form when a command runs. ConnectEngineWindows runs the groups in a fixed
 * order, because some later ones build on hooks that earlier ones have set.
 */
#include "gui/mainwindow/engine_windows.h"

#include <QAction>
#include <QMenu>
#include <functional>

#include "boot/forms/boot_form_context.h"
#include "boot/forms/boot_windows.h"
#include "core/status_codes.h"
#include "drives/forms/iso_cdrom_progress_form.h"
#include "gui/common/file_dialog_settings.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_file_prop_form.h"
#include "gui/dialogs/orvel_iso_compress_form.h"
#include "gui/dialogs/orvel_iso_decompress_form.h"
#include "gui/dialogs/tools_convert_commands.h"
#include "gui/mainwindow/disk_pane_connection.h"
#include "gui/mainwindow/drive_menus.h"
#include "gui/mainwindow/image_commands.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/track_panel_connection.h"
#include "gui/mainwindow/window_messages.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"

namespace {

QString ImageOpenFilter(const TTessarnForm& form)
{
    // The filter belongs to a dialog settings object found by name under the form. Without that
    // object the filter is empty.
    auto* dialog = form.findChild<OrvelFileDialogSettings*>(QStringLiteral("ISOOpenDialog"));
    return dialog != nullptr ? dialog->Filter : QString();
}

void ConnectConverters(TTessarnForm& form, OrvelPrompter& prompter)
{
    const std::pair<const char*, OrvelFileConverter> converters[] = {
        {"ISOtoBIN1", OrvelFileConverter::IsoToBin},
        {"BINtoISO1", OrvelFileConverter::BinToIso},
        {"Otherformatconvert1", OrvelFileConverter::AnyToIso},
        {"AnyformattoBIN1", OrvelFileConverter::AnyToBin},
    };
    // The capture is written kind = kind because a structured binding cannot be captured by its
    // plain name in C++17. The copy also outlives the loop.
    for (const auto& [name, kind] : converters)
        form.ConnectCommand(name, &form, [&form, &prompter, kind = kind] {
            RunFileConverter(&form, prompter, form.Language, kind, ImageOpenFilter(form));
        });
    form.ConnectCommand("CDDVDImageConversion1", &form, [&form, &prompter] {
        auto chooseSession = [&prompter](QWidget* owner, OrvelFile* image, int* session) {
            return ChooseConversionSession(owner, image, session, prompter);
        };
        RunImageConversionCommand(&form, prompter, form.Language, chooseSession);
    });
}

void ConnectFloppyCopies(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings& settings)
{
    // Three commands share one handler. The device path is worked out from the settings at each
    // click, so a changed setting counts at once.
    for (const char* name : {"MakeBootImageFromDisk1", "MakeFloppyDiskImage1", "MakeBootImageBtn"})
        form.ConnectCommand(name, &form, [&form, &prompter, &settings] {
            RunFloppyToImage(&form, prompter, form.Language, FloppyDevicePath(settings));
        });
    form.ConnectCommand("WriteFloppyDiskImage1", &form, [&form, &prompter, &settings] {
        RunImageToFloppy(&form, prompter, form.Language, FloppyDevicePath(settings));
    });
}

// File > "Open CD/DVD Driver" and "Continue MultiSession Disc": a drive's
// disc opens as an image.
void ConnectDriveMenus(TTessarnForm& form, OrvelPrompter& prompter)
{
    // Only stores the builder; the menus are filled each time the hook runs, and both of them must
    // exist.
    form.Hooks.BuildDriveMenus = [&form, &prompter] {
        auto* open = form.findChild<QMenu*>(QStringLiteral("OpenCDDVDDriver1"));
        auto* next = form.findChild<QMenu*>(QStringLiteral("ContinueMultiSessionDisc1"));
        if (open == nullptr || next == nullptr)
            return;
        const int drives = BuildDriveMenus(open, next, [&form, &prompter](TCDDriverMenuItem* item) {
            DriveItemHooks hooks;
            hooks.Prompter = &prompter;
            // OpenImage asks the save question itself; asking here too would
            // ask twice.
            hooks.ConfirmDiscard = [] { return true; };
            // Turns the bool into the status that DriveItemClick returns: true becomes 0 and false
            // becomes 1.
            hooks.OpenImage = [&form](const QString& path) { return form.OpenImage(path.toStdString()) ? 0 : 1; };
            DriveItemClick(*item, hooks);
        });
        // The count covers all drives, not just writers: with two drives and no writer this menu
        // is enabled and the other is not.
        open->setEnabled(drives > 0);
    };
}

// The boot windows' share of the main window, for the document on show now.
BootFormContext BootContext(TTessarnForm& form, OrvelPrompter& prompter)
{
    BootFormContext context;
    context.Prompter = &prompter;
    context.Language = &form.Language;
    // The pointer is taken now, so a context must not be kept for a later document.
    // ConnectBootWindows makes a new one for each window.
    context.Document = form.ImageControl;
    context.TempFolder = form.TempFolder;
    context.Guard = &form.TreeEditGuard;
    context.RemoveNode = [&form](OrvelISONodeObject* node) {
        // The guard, the searches and both models are dealt with while the node still exists;
        // removing it first would leave them holding a dead pointer.
        form.TreeEditGuard.BeforeTreeEdit();
        form.ForgetNodeInSearches(node);
        // The panes let go of the tree before a node goes; UpdateCapacity
        // fills them again once the boot windows' change is done.
        form.ListModel()->ShowFolder(nullptr);
        form.TreeModel()->SetRoot(nullptr);
        form.CurrentFolder = nullptr;
        OrvelISONodeTree* parent = node->GetParent();
        // A node without a parent, such as a root, cannot be removed this way and gives
        // kImageFailed.
        return parent != nullptr ? parent->RemoveChild(node) : kImageFailed;
    };
    context.ShowBootState = [&form](bool bootable) { form.ShowBootState(bootable ? 1 : 0); };
    context.UpdateCapacity = [&form] {
        // RemoveNode has emptied both panes, so the tree is rebuilt before the capacity is worked
        // out.
        form.RebuildImageTree();
        form.UpdateCapacity();
    };
    context.ChooseImageFile = [&form, &prompter](QWidget* owner) {
        auto* dialog = form.findChild<OrvelFileDialogSettings*>(QStringLiteral("ISOOpenDialog"));
        // value(0) is an empty string for an empty list, so choosing nothing and having no dialog
        // look the same to the caller.
        return dialog != nullptr ? prompter.OpenFiles(owner, *dialog, false).value(0) : QString();
    };
    return context;
}

// Load Boot Image and the multi-boot menu editor act on the image document;
// the editor refuses the other views.
void ConnectBootWindows(TTessarnForm& form, OrvelPrompter& prompter)
{
    form.Hooks.LoadBootImage = [&form, &prompter] {
        // Without an image nothing happens and no message is shown, unlike the multi-boot editor
        // below.
        if (form.ImageControl != nullptr)
            ShowBootOptionDialog(BootContext(form, prompter), &form);
    };
    // The commands go through the hook, so they follow whatever it holds at the time of the click.
    for (const char* name : {"LoadBootImage1", "ToolButton5"})
        form.ConnectCommand(name, &form, [&form] { form.Hooks.LoadBootImage(); });
    for (const char* name : {"MultiBootItem", "MultiBootBtn"})
        form.ConnectCommand(name, &form, [&form, &prompter] {
            // Both tests are needed: view mode 0 alone does not mean that an image is loaded.
            if (form.GetViewMode() != 0 || form.ImageControl == nullptr) {
                prompter.Message(&form, QStringLiteral("Doesn't support the current opened image file!"),
                                 QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
                return;
            }
            ShowMultiBootEditor(BootContext(form, prompter), &form);
        });
}

}  // namespace

void ConnectEngineWindows(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings& settings)
{
    ConnectConverters(form, prompter);
    ConnectFloppyCopies(form, prompter, settings);
    form.ConnectCommand("CompressCDDVDimage1", &form, [&form, &prompter] { ShowCompressImageWindow(&form, prompter); });
    form.ConnectCommand("DecompressUIFImage1", &form,
                        [&form, &prompter] { ShowDecompressImageWindow(&form, prompter); });
    form.ConnectCommand("About2", &form, [&form] { ShowAboutBox(&form, form.Language); });
    form.ConnectCommand("MakeISOfromCDROM1", &form, [&form, &prompter, &settings] {
        MakeImageFromDisc(&form, prompter, settings, &form.Language);
    });
    ConnectDriveMenus(form, prompter);
    ConnectBootWindows(form, prompter);
    form.ConnectDragDrop();
    ConnectVCDTrackPanel(form, prompter);
    ConnectImageCommands(form);
    form.Hooks.BurnDialog = [&form, &prompter] {
        BurnImageFileClick(&form, prompter, &form.Language, form.TempFolder);
    };
    ConnectWindowWiring(form, prompter, settings);
    // After the window wiring: the audio panel wraps the shell verbs it set.
    ConnectAudioTrackPanel(form, prompter);
    // The hook answers true only when the dialog was closed with OK, so a caller can tell an
    // accepted change from a cancelled one.
    form.Hooks.ItemProperties = [&form](const std::vector<OrvelISONodeObject*>& nodes) {
        TISOFilePropForm dialog(&form, nodes, form.Language);
        return dialog.exec() == kResultOk;
    };
    // ConnectDiskPane keeps the QuerySaveOtherDocument hook it finds and calls it outside view
    // mode 1. Anything that sets this hook by plain assignment therefore has to be connected
    // earlier, or it would cut the disk pane out.
    ConnectDiskPane(form, prompter, &settings);
}
