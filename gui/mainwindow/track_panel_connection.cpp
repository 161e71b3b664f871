/*
 * Builds the Video CD and audio track panels and ties them to the main window through menu
 * commands and hooks. The panels reach the window by a context of pointers and callbacks; the
 * window reaches them through lambdas that hold the raw panel pointer, so form, prompter and panel
 * must outlive those hooks. The view-mode, rename, save-question and shell hooks keep the handler
 * that was there before and still call it where it applies, while the others are simply assigned.
 * View modes 2 and 3 bring up the Video CD panel, mode 4 the audio panel.
 */
#include "gui/mainwindow/track_panel_connection.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <functional>

#include "avdiscs/audio_control.h"
#include "avdiscs/forms/audio_track_panel.h"
#include "avdiscs/forms/track_panel_context.h"
#include "avdiscs/forms/track_panel_pictures.h"
#include "avdiscs/forms/vcd_track_panel.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/normal_image_list.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/mainwindow/image_pane_edit_guards.h"
#include "gui/mainwindow/shell_verbs.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_node_tree.h"

namespace {

// Most pointers lead to the form's own members, so a panel sees later changes, such as another
// current folder, without needing a new context.
TrackPanelContext TrackContext(TTessarnForm& form, OrvelPrompter& prompter)
{
    TrackPanelContext context;
    context.Window = &form;
    context.Prompter = &prompter;
    context.Language = &form.Language;
    context.TempFolder = &form.TempFolder;
    context.Guard = &form.TreeEditGuard;
    context.ImageControl = &form.ImageControl;
    context.CurrentFolder = &form.CurrentFolder;
    // Both models are fetched once, here: the panel works with the ones the form has at connection
    // time.
    context.TreeModel = form.TreeModel();
    context.ListModel = form.ListModel();
    context.ReloadCallback = &TTessarnForm::ReloadCallback;
    context.SetCaption = [&form](const QString& caption) {
        form.setWindowTitle(caption);
        // Reset together with the title, so a caption set by a panel counts as unmarked.
        form.CaptionMarked = false;
    };
    context.SetViewMode = [&form](int mode) { form.SetViewMode(mode); };
    context.QuerySaveChanges = [&form] { return form.QuerySaveChanges(); };
    context.ShowImage = [&form](OrvelISOControl* document) { form.ShowImage(document); };
    context.ShowEmptyImage = [&form] { form.ShowEmptyImage(); };
    context.AddRecentFile = [&form](const std::string& path) { form.AddRecentFile(path); };
    context.UpdateCapacity = [&form] { form.UpdateCapacity(); };
    context.RebuildImageTree = [&form] { form.RebuildImageTree(); };
    context.ShowFolder = [&form](OrvelISONodeTree* folder) { form.ShowFolder(folder); };
    context.ForgetNodeInSearches = [&form](const OrvelISONodeObject* node) { form.ForgetNodeInSearches(node); };
    return context;
}

// ---- the Video CD panel ----

void ConnectItem(TTessarnForm& form, const char* name, std::function<void()> handler)
{
    form.ConnectCommand(name, &form, std::move(handler));
}

// The image models never start a rename of a system object; a rename that
// ends anyway (by a key of the pane) is refused here too.
void GuardRenames(TTessarnForm& form)
{
    // Copied before the hook is replaced, because the new lambda calls the earlier rule first and
    // only adds to it.
    auto refuse = form.Hooks.RefuseRename;
    form.Hooks.RefuseRename = [&form, refuse](OrvelISONodeObject* node, bool inTree) {
        // A refusal by the earlier hook is final; the guards below are asked only when it lets the
        // rename pass.
        if (refuse && refuse(node, inTree))
            return true;
        // Stays true for a null node, which is therefore not refused.
        bool allow = true;
        // IsFolder must be tested before the cast, which does no checking of its own. The tree's
        // guard takes an index and the list's a row; a node that fits neither, such as one without
        // a row in the list, is judged by its system flag alone.
        if (inTree && node && node->IsFolder())
            ISOTreeViewEditing(form, form.TreeModel()->IndexOf(static_cast<OrvelISONodeTree*>(node)), &allow);
        else if (!inTree && node && form.ListModel()->RowOf(node) >= 0)
            ISOListViewEditing(form, form.ListModel()->RowOf(node), &allow);
        else if (node)
            allow = (node->Flags & kNodeSystemObject) == 0;
        // The guards say whether to allow, the hook says whether to refuse, hence the negation.
        return !allow;
    };
}

// ---- the audio panel ----

// The menu items of the audio view; its pop-up menu switches them as the
// track list changes.
void ConnectAudioItem(TTessarnForm& form, TAudioTrackPanel* panel, const char* name, void (TAudioTrackPanel::*click)())
{
    form.ConnectCommand(name, panel, [panel, click] { (panel->*click)(); });
}

void ChainViewModes(TTessarnForm& form, TAudioTrackPanel* panel)
{
    // The old handler moves into the new lambda and runs first, so panels connected earlier have
    // already reacted to the mode when this one does.
    auto previous = std::move(form.Hooks.ViewModePanels);
    form.Hooks.ViewModePanels = [panel, previous](int mode) {
        if (previous)
            previous(mode);
        // Torn down on each mode change, even from 4 to 4, so mode 4 starts with a newly created
        // panel.
        panel->DestroyAudioTrackPanel();
        if (mode == 4)
            panel->CreateAudioTrackPanel();
    };
    // A changed audio document is asked about before it goes, as the image
    // and disk documents are.
    auto query = std::move(form.Hooks.QuerySaveOtherDocument);
    // In mode 4 the audio panel alone answers and the earlier hook is not called. In other modes
    // the earlier hook decides, and without one the answer is kResultYes.
    form.Hooks.QuerySaveOtherDocument = [&form, panel, query] {
        if (form.GetViewMode() == 4)
            return panel->QuerySaveAudioImage();
        return query ? query() : int(kResultYes);
    };
}

// Fills the callbacks through which ShellAudioExtract does its work, then places it ahead of the
// earlier shell hook.
void ChainShellVerbs(TTessarnForm& form, OrvelPrompter& prompter, TAudioTrackPanel* panel)
{
    ShellAudioHooks hooks;
    hooks.IsAudioImage = [](const QString& image) {
        return IsAudioCueImage(image.toStdString().c_str(), nullptr, nullptr);
    };
    hooks.OpenAndShow = [&form, &prompter, panel](const QString& image) {
        // Lives on the stack, so it is valid only while OpenAudioImage runs.
        OpenContext context;
        context.Owner = &form;
        context.Prompter = &prompter;
        TOrvelAudioControl* document =
            panel->OpenAudioImage(image.toStdString(), &TTessarnForm::OpenCallback, &context);
        // Tested before the steps below, so a failed open neither empties the image view here nor
        // adds a recent file.
        if (!document)
            return false;
        form.ShowEmptyImage();
        form.AddRecentFile(image.toStdString());
        panel->ShowAudioImage(document);
        return true;
    };
    hooks.ExtractTo = [panel] { panel->Extract3Click(); };
    hooks.ExtractHere = [panel](const QString& destination) {
        // Makes the folder and its missing parents before extraction; a folder that already exists
        // is fine.
        QDir().mkpath(destination);
        return panel->ExtractAllTracks(destination);
    };
    hooks.Message = [&form, &prompter](const QString& text, const QString& caption) {
        prompter.Message(&form, text, caption, OrvelButtons::Ok, OrvelIcon::Error);
    };
    hooks.ShowStatus = [&form, &prompter](int status) {
        prompter.Message(&form, QString::fromStdString(GetTranslatedErrorText(form.Language, status)),
                         QString::fromStdString(form.Language.GetString("2", "ERROR")), OrvelButtons::Ok,
                         OrvelIcon::Error);
    };
    auto previous = std::move(form.Hooks.ShellCommand);
    form.Hooks.ShellCommand = [hooks, previous](const QStringList& arguments) {
        // The hook gets the arguments after "/shext".
        const int handled = ShellAudioExtract(ParseShellCommand(QStringList{"/shext"} + arguments), hooks);
        // Zero ends the program, a negative result passes the command on to the earlier hook, and
        // a positive one does neither, so the window stays open.
        if (handled == 0)
            QCoreApplication::quit();
        else if (handled < 0 && previous)
            previous(arguments);
    };
}

// The audio documents' share of the main window's hooks.
void HandAudioDocuments(TTessarnForm& form, TAudioTrackPanel* panel)
{
    form.Hooks.IsAudioCueImage = [](const std::string& path, ImageFileCallback callback, void* user) {
        return IsAudioCueImage(path.c_str(), callback, user);
    };
    form.Hooks.OpenAudioImage = [panel](const std::string& path, ImageFileCallback callback, void* user) {
        // The hook's type knows no audio class, so the document travels as void*. ShowAudioImage
        // casts it back, so it must be given only pointers that came from here.
        return static_cast<void*>(panel->OpenAudioImage(path, callback, user));
    };
    form.Hooks.ShowAudioImage = [panel](void* document) {
        panel->ShowAudioImage(static_cast<TOrvelAudioControl*>(document));
    };
    form.Hooks.AudioPanelPresent = [panel] { return panel->PanelPresent(); };
    // Without an audio document the answer is false and both outputs keep their old values.
    // Otherwise both are written, so neither pointer may be null.
    form.Hooks.AudioCapacity = [panel](uint64_t* totalSectors, bool* modified) {
        if (!panel->AudioControl)
            return false;
        *totalSectors = panel->AudioControl->TotalSectors;
        *modified = panel->AudioControl->Modified != 0;
        return true;
    };
    form.Hooks.SaveAudioImage = [panel] { panel->SaveAudioImage(); };
    // The main window's Save and Save As in view mode 4: an audio CD is
    // always written to a new BIN/CUE.
    form.SaveAudioDocument = [panel](bool) { return panel->SaveAudioImage(); };
    form.Hooks.AddPathsToAudio = [panel](const std::vector<std::string>& paths) {
        QStringList list;
        // fromStdString reads UTF-8, so the paths must arrive in that encoding.
        for (const std::string& path : paths)
            list.append(QString::fromStdString(path));
        panel->AddDroppedFiles(list);
    };
}

}  // namespace

void ConnectVCDTrackPanel(TTessarnForm& form, OrvelPrompter& prompter)
{
    AddTrackPanelPictures(OrvelNormalImageList::Of(form));
    auto* panel = new TVCDTrackPanel(TrackContext(form, prompter));
    ConnectItem(form, "VideoCDimagefilebin1", [panel] { panel->VideoCDimagefilebin1Click(); });
    ConnectItem(form, "SuperVideoCDImage1", [panel] { panel->SuperVideoCDImage1Click(); });
    ConnectItem(form, "AddVideoFile1", [panel] { panel->AddVideoFile1Click(); });
    ConnectItem(form, "Extract4", [panel] { panel->Extract4Click(); });
    ConnectItem(form, "Delete3", [panel] { panel->Delete3Click(); });
    ConnectItem(form, "BurnVCDimageonthefly1", [panel] { panel->BurnVCDimageonthefly1Click(); });
    // The menu is looked up by object name; if the form has none, only this connection is left
    // out.
    if (auto* menu = form.findChild<QMenu*>(QStringLiteral("VCDPopupMenu")))
        QObject::connect(menu, &QMenu::aboutToShow, panel, &TVCDTrackPanel::VCDPopupMenuPopup);
    auto previous = form.Hooks.ViewModePanels;
    form.Hooks.ViewModePanels = [panel, previous](int mode) {
        if (previous)
            previous(mode);
        // Modes 2 and 3 share one panel: going from 2 to 3 finds it present and keeps it, while
        // going to 1 or 4 destroys it.
        if (mode == 2 || mode == 3) {
            if (!panel->Present())
                panel->CreateVCDTrackPanel();
        } else {
            panel->DestroyVCDTrackPanel();
        }
    };
    GuardRenames(form);
    form.Hooks.OfferVideoCDReload = [panel](const std::string& path, const std::string& shown) {
        return panel->OfferVideoCDReload(path, shown);
    };
}

// Returns the same panel that the hooks and menu items hold, so the caller can reach it directly.
TAudioTrackPanel* ConnectAudioTrackPanel(TTessarnForm& form, OrvelPrompter& prompter)
{
    AddTrackPanelPictures(OrvelNormalImageList::Of(form));
    auto* panel = new TAudioTrackPanel(TrackContext(form, prompter));
    HandAudioDocuments(form, panel);
    ChainViewModes(form, panel);
    ChainShellVerbs(form, prompter, panel);
    ConnectAudioItem(form, panel, "AudioCDImage1", &TAudioTrackPanel::AudioCDImage1Click);
    ConnectAudioItem(form, panel, "AddAudioFile1", &TAudioTrackPanel::AddAudioFile1Click);
    ConnectAudioItem(form, panel, "Extract3", &TAudioTrackPanel::Extract3Click);
    ConnectAudioItem(form, panel, "Delete4", &TAudioTrackPanel::Delete4Click);
    ConnectAudioItem(form, panel, "Burnonthefly1", &TAudioTrackPanel::Burnonthefly1Click);
    // Delete and burn wait for a selection and for tracks.
    for (const char* name : {"Delete4", "Burnonthefly1"})
        if (QAction* action = form.findChild<QAction*>(QLatin1String(name)))
            action->setEnabled(false);
    if (auto* menu = form.findChild<QMenu*>(QStringLiteral("AudioPopupMenu")))
        QObject::connect(menu, &QMenu::aboutToShow, panel, &TAudioTrackPanel::AudioPopupMenuPopup);
    return panel;
}
