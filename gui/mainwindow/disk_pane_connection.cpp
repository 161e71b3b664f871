/*
 * Joins the disk-image pane and the main window in both directions. The pane reaches the window
 * through a context of pointers and callbacks, while the window reaches the pane through hooks
 * that capture the pane's pointer. The callbacks capture the form by reference and read it when
 * they run, so the form has to live as long as the pane does. Disk documents cross the hooks as
 * void pointers, which keeps their type out of the window's interface.
 */
#include "gui/mainwindow/disk_pane_connection.h"

#include <QStringList>
#include <functional>

#include "fat/disk_image.h"
#include "fat/forms/disk_pane.h"
#include "fat/forms/disk_pane_context.h"
#include "gui/common/prompter.h"
#include "gui/mainwindow/tessarn_form.h"

namespace {

DiskPaneContext DiskContext(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings* settings)
{
    DiskPaneContext context;
    context.Window = &form;
    context.Prompter = &prompter;
    context.Settings = settings;
    context.Language = &form.Language;
    context.TempFolder = &form.TempFolder;
    context.TempFiles = &form.TempFiles;
    // Wrapped in a function so that the pane gets the value of the moment it asks, not the one
    // from start-up.
    context.DropSource = [&form] { return form.DropSource; };
    context.ConnectCommand = [&form](const char* name, const QObject* receiver, std::function<void()> handler) {
        form.ConnectCommand(name, receiver, std::move(handler));
    };
    context.SetCaption = [&form](const QString& caption) {
        form.setWindowTitle(caption);
        // The new title replaces the whole caption, so the flag is cleared along with it.
        form.CaptionMarked = false;
    };
    context.SetViewMode = [&form](int mode) { form.SetViewMode(mode); };
    context.CloseSearchWindows = [&form] { form.CloseSearchWindows(); };
    context.UpdateCapacity = [&form] { form.UpdateCapacity(); };
    context.QuerySaveChanges = [&form] { return form.QuerySaveChanges(); };
    context.ShowImage = [&form](OrvelISOControl* document) { form.ShowImage(document); };
    context.AddRecentFile = [&form](const std::string& path) { form.AddRecentFile(path); };
    return context;
}

}  // namespace

TTessarnFormDiskPane* ConnectDiskPane(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings* settings)
{
    auto* pane = new TTessarnFormDiskPane(DiskContext(form, prompter, settings));
    form.Hooks.OpenDiskImage = [pane](const std::string& path) -> void* { return pane->OpenDiskImage(path); };
    form.Hooks.ExtractDiskItemsTo = [pane](const std::string& folder, std::vector<std::string>* names) {
        pane->DropDiskItemsInto(folder, names);
    };
    form.Hooks.AddPathsToDisk = [pane](const std::vector<std::string>& paths) {
        QStringList list;
        for (const std::string& path : paths)
            list.append(QString::fromStdString(path));
        pane->AddLocalPaths(list);
    };
    form.Hooks.ShowDiskImage = [pane](void* document) {
        // The cast is unchecked: the caller must pass a pointer that came from an OrvelDIControl.
        pane->ShowDiskImage(static_cast<OrvelDIControl*>(document));
    };
    form.Hooks.DiskCapacity = [pane](uint64_t* used, uint64_t* total, bool* modified) {
        // The tests run in this order, so a busy pane's control is not queried. On false, modified
        // is left unwritten.
        if (!pane->DiskControl || pane->Busy || pane->DiskControl->GetSpace(used, total) != 0)
            return false;
        *modified = pane->DiskControl->Modified;
        return true;
    };
    // The earlier hook is copied before it is replaced, because it still answers outside view mode
    // 1. In mode 4, for example, previous is called if it was set, and otherwise the answer is
    // kResultYes.
    std::function<int()> previous = form.Hooks.QuerySaveOtherDocument;
    form.Hooks.QuerySaveOtherDocument = [&form, pane, previous] {
        if (form.GetViewMode() == 1)
            return pane->QuerySaveDiskImage();
        return previous ? previous() : int(kResultYes);
    };
    // Save and Save As of the main window hand the disk document to the pane
    // while it is shown; in the other views they stay the image commands.
    form.SaveDiskDocument = [pane](bool saveAs) { return saveAs ? pane->SaveDiskImageAs() : pane->SaveDiskImage(); };
    return pane;
}
