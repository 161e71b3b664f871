// The main window's layout between runs, its View toggles, the burn-now
// button, the image properties command, the search windows and the shell
// verbs, connected to the window's hooks.
#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QCoreApplication>
#include <QHeaderView>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <memory>

#include "avdiscs/vcd_cdi_files.h"
#include "core/status_codes.h"
#include "drives/forms/iso_cdrom_progress_form.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/common/text_viewer.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/iso_dir_select_form.h"
#include "gui/dialogs/iso_extract_form.h"
#include "gui/dialogs/iso_multi_sel_form.h"
#include "gui/dialogs/orvel_property_form.h"
#include "gui/dialogs/tessarn_search.h"
#include "gui/mainwindow/drive_menus.h"
#include "gui/mainwindow/main_layout.h"
#include "gui/mainwindow/shell_verbs.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/window_messages.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "imagetree/ucs2_text.h"
#include "imagetree/volume_descriptor.h"

namespace {

// Hands the window's own events to WndProc before the window sees them.
class WindowMessageFilter : public QObject {
public:
    explicit WindowMessageFilter(TTessarnForm& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the window's own events: the rest also arrive while the
        // window is being destroyed, when it must not be called.
        const QEvent::Type type = event->type();
        if (watched != &form_ || (type != kRestoreLayoutEvent && type != kPlayStoppedEvent))
            return false;
        return form_.WndProc(event);
    }

private:
    TTessarnForm& form_;
};

// The size a pane had when last shown, kept while it is hidden.
constexpr char kShownSize[] = "orvelShownSize";

// The splitter a pane sits in, and its place there.
QSplitter* SplitterOf(QWidget* pane, int* index)
{
    auto* splitter = pane ? qobject_cast<QSplitter*>(pane->parentWidget()) : nullptr;
    *index = splitter ? splitter->indexOf(pane) : -1;
    return *index >= 0 ? splitter : nullptr;
}

// A pane's size along its splitter; a hidden one keeps the size it had.
int PaneSize(QWidget* pane)
{
    int index = 0;
    QSplitter* splitter = SplitterOf(pane, &index);
    if (!splitter)
        return 0;
    const int stored = splitter->sizes().value(index);
    if (stored > 0)
        return stored;
    // A hidden pane has no room in its splitter: the size it had when shown.
    const QVariant shown = pane->property(kShownSize);
    if (shown.isValid())
        return shown.toInt();
    return splitter->orientation() == Qt::Horizontal ? pane->width() : pane->height();
}

// Gives a pane its size; the other panes of the splitter share the rest.
void SetPaneSize(QWidget* pane, int size)
{
    int index = 0;
    QSplitter* splitter = SplitterOf(pane, &index);
    if (!splitter)
        return;
    pane->setProperty(kShownSize, size);
    QList<int> sizes = splitter->sizes();
    int total = 0;
    for (int value : sizes)
        total += value;
    // A pane just shown has no room yet: the splitter's own extent counts,
    // less the handles between the panes on show.
    if (splitter->isVisible()) {
        int shown = 0;
        for (int i = 0; i < splitter->count(); ++i)
            shown += splitter->widget(i)->isHidden() ? 0 : 1;
        const int extent = splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
        total = extent - splitter->handleWidth() * std::max(0, shown - 1);
    }
    const int others = static_cast<int>(sizes.size()) - 1;
    for (int i = 0; i < sizes.size(); ++i)
        sizes[i] = i == index ? size : (others > 0 ? std::max(30, (total - size) / others) : 0);
    splitter->setSizes(sizes);
}

// The volume label after the properties dialog: the Joliet identifier when
// Joliet is written, else the primary one.
std::string EditedVolumeLabel(const OrvelISOControl& document)
{
    if (document.JolietEnabled != 1)
        return TOrvelPropertyForm::VolumeIdentifier(document);
    const auto& field = orvel::iso9660::kVolumeTextFields[0];
    std::string text = orvel::text::DecodeIdentifier(
        document.VolumeTexts.data() + OrvelISOControl::kVolumeTextsHalf + field.textOffset, field.size, true);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Whether folder is node or lies below it.
bool IsWithin(const OrvelISONodeTree* folder, const OrvelISONodeObject* node)
{
    for (const OrvelISONodeObject* at = folder; at; at = at->GetParent())
        if (at == node)
            return true;
    return false;
}

// Shows a folder in both panes.
void SelectFolder(TTessarnForm& form, OrvelISONodeTree* folder)
{
    auto* tree = form.findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
    const QModelIndex at = form.TreeModel()->IndexOf(folder);
    if (at.isValid())
        tree->setCurrentIndex(at);
    if (form.CurrentFolder != folder)
        form.ShowFolder(folder);
}

// The search window over a folder of the image on show, with the main
// window's share of its commands.
void OpenSearchWindow(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings& settings, OrvelISONodeTree* folder)
{
    if (!form.ImageControl || !folder)
        return;
    // Where the panes go back to after a removal: the folder on show, or
    // the nearest folder above it that stays.
    struct Removal {
        bool letGo = false;
        OrvelISONodeTree* back = nullptr;
    };
    auto removal = std::make_shared<Removal>();
    TTessarnSearch::Hooks hooks;
    hooks.ShowFolder = [&form](OrvelISONodeTree* shown) {
        SelectFolder(form, shown);
        form.raise();
        form.activateWindow();
    };
    hooks.OpenFile = [&prompter](const QString& path) { return prompter.OpenUrl(QUrl::fromLocalFile(path).toString()); };
    hooks.NodeRenamed = [&form](OrvelISONodeObject* node) {
        if (OrvelISONodeTree* parent = node->GetParent(); parent && node->IsFolder())
            form.AddFolderNodes(parent);
        if (form.CurrentFolder)
            form.ShowFolder(form.CurrentFolder);
    };
    // The panes hold nodes: before one goes they let go of the whole tree,
    // and are filled again once the window's edit is done.
    hooks.NodeRemoving = [&form, removal](OrvelISONodeObject* node) {
        form.ForgetNodeInSearches(node);
        if (!removal->letGo)
            removal->back = form.CurrentFolder;
        if (IsWithin(removal->back, node))
            removal->back = node->GetParent();
        form.DropHighlight = nullptr;
        // The document changed now, not once the folder's memory is let go
        // in the background: a New right after must ask to save.
        if (form.ImageControl)
            form.ImageControl->SetModified(1);
        form.ListModel()->ShowFolder(nullptr);
        form.TreeModel()->SetRoot(nullptr);
        form.CurrentFolder = nullptr;
        removal->letGo = true;
    };
    hooks.NodeCopied = [&form](OrvelISONodeTree* target, OrvelISONodeObject*) { form.AddFolderNodes(target); };
    hooks.TreeChanged = [&form, removal] {
        if (removal->letGo || !form.CurrentFolder) {
            form.RebuildImageTree();
            if (removal->back && removal->back != form.CurrentFolder)
                SelectFolder(form, removal->back);
        } else {
            form.ShowFolder(form.CurrentFolder);
        }
        *removal = Removal();
        form.UpdateCapacity();
    };
    hooks.AskExtract = [&form](QWidget* owner, bool hasSelection, std::string* destination, bool* overwrite,
                               bool* selectedOnly, bool* openFolder) {
        TISOExtractForm options(owner, hasSelection, false, &form.Language);
        if (options.exec() != kResultOk || options.SelectedPath().isEmpty())
            return false;
        *destination = options.SelectedPath().toStdString();
        *overwrite = options.OWCheckBox->isChecked();
        *selectedOnly = !options.AllRadioButton->isChecked();
        *openFolder = options.FolderCheckBox->isChecked();
        return true;
    };
    hooks.ExtractNodes = [&form](QWidget* owner, const std::vector<OrvelISONodeObject*>& nodes,
                                 const std::string& destination, bool overwrite) {
        return ExtractImageNodes(owner, nodes, overwrite, destination, &form.Language);
    };
    hooks.ChooseFolder = [&form](QWidget* owner) {
        return ChooseImageFolder(owner, form.ImageControl, &form.Language);
    };
    hooks.TextViewer = [&settings] { return TextViewerSetting(settings); };
    // ---- drags of the search windows ----
    if (form.DropSource)
        hooks.StartDrag = [&form](TTessarnSearch* search) { form.StartSearchDrag(search); };
    auto* search = new TTessarnSearch(*form.ImageControl, folder, form.TreeEditGuard, prompter, form.Language,
                                      form.TempFolder, std::move(hooks), &form);
    search->show();
}

}  // namespace

void PostPlayStopped(QObject* form)
{
    if (form)
        QCoreApplication::postEvent(form, new QEvent(kPlayStoppedEvent));
}

bool TTessarnForm::WndProc(QEvent* event)
{
    if (event->type() == kRestoreLayoutEvent) {
        RestoreLayout();
        return true;
    }
    if (event->type() == kPlayStoppedEvent) {
        if (UpdateAudioPlayButtons)
            UpdateAudioPlayButtons();
        return true;
    }
    return false;
}

void TTessarnForm::SaveLayout()
{
    QSettings store(settings_.Path(), QSettings::IniFormat);
    MainLayout layout;
    layout.Maximized = isMaximized();
    layout.Normal = QRect(pos(), size());
    auto* explorer = findChild<QWidget*>(QStringLiteral("WEViewerGroup"));
    layout.WEViewerGroup = PaneSize(explorer);
    layout.PTGroup9 = PaneSize(findChild<QWidget*>(QStringLiteral("PTGroup9")));
    layout.PTGroup5 = PaneSize(findChild<QWidget*>(QStringLiteral("PTGroup5")));
    layout.PTGroup3 = PaneSize(findChild<QWidget*>(QStringLiteral("PTGroup3")));
    layout.ExplorerVisible = !explorer->isHidden();
    layout.ToolbarVisible = !findChild<QToolBar*>(QStringLiteral("ISOToolBar"))->isHidden();
    // A layout that could not be written is simply not kept.
    ::SaveLayout(store, layout);
}

void TTessarnForm::RestoreLayout()
{
    QSettings store(settings_.Path(), QSettings::IniFormat);
    const RestoredLayout stored = ::RestoreLayout(store);
    if (stored.Left || stored.Top)
        move(stored.Left.value_or(x()), stored.Top.value_or(y()));
    if (stored.Width || stored.Height)
        resize(stored.Width.value_or(width()), stored.Height.value_or(height()));
    auto* explorer = findChild<QWidget*>(QStringLiteral("WEViewerGroup"));
    const std::pair<const char*, std::optional<int>> panes[] = {{"WEViewerGroup", stored.WEViewerGroup},
                                                                {"PTGroup9", stored.PTGroup9},
                                                                {"PTGroup5", stored.PTGroup5},
                                                                {"PTGroup3", stored.PTGroup3}};
    for (const auto& [name, size] : panes)
        if (size)
            SetPaneSize(findChild<QWidget*>(QLatin1String(name)), *size);
    if (stored.ExplorerVisible && *stored.ExplorerVisible == explorer->isHidden())
        Explorer1Click();
    if (stored.ToolbarVisible && *stored.ToolbarVisible == findChild<QToolBar*>(QStringLiteral("ISOToolBar"))->isHidden())
        Toolbar1Click();
    if (stored.Maximized && *stored.Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TTessarnForm::Explorer1Click()
{
    // The explorer pane shares the viewer's splitter: hiding it gives its
    // room to the image panes and the status bar stays at the bottom.
    auto* explorer = findChild<QWidget*>(QStringLiteral("WEViewerGroup"));
    if (!explorer->isHidden())
        explorer->setProperty(kShownSize, PaneSize(explorer));
    explorer->setVisible(explorer->isHidden());
    const bool shown = !explorer->isHidden();
    // Shown again at the height it had.
    if (shown && explorer->property(kShownSize).toInt() > 0)
        SetPaneSize(explorer, explorer->property(kShownSize).toInt());
    findChild<QAction*>(QStringLiteral("Explorer1"))->setChecked(shown);
    findChild<QAction*>(QStringLiteral("ExploreToolButton"))->setChecked(shown);
}

void TTessarnForm::Toolbar1Click()
{
    auto* bar = findChild<QToolBar*>(QStringLiteral("ISOToolBar"));
    bar->setVisible(bar->isHidden());
    findChild<QAction*>(QStringLiteral("Toolbar1"))->setChecked(!bar->isHidden());
}

void TTessarnForm::CreateBurnNowButton()
{
    RemoveBurnNowButton();
    // The list's tool bar ends with the search button: the new one follows it.
    auto* bar = findChild<QToolBar*>(QStringLiteral("ToolBar2"));
    BurnNowButton = AddToolButton(bar, "BurnNowButton", "Burn the current CD/DVD image without saving ...",
                                  QStyle::SP_DriveDVDIcon);
    BurnNowButton->setEnabled(true);
    connect(BurnNowButton, &QAction::triggered, this, &TTessarnForm::BurnNowClick);
}

void TTessarnForm::RemoveBurnNowButton()
{
    if (!BurnNowButton)
        return;
    QAction* button = BurnNowButton;
    BurnNowButton = nullptr;
    // It may be the sender of the signal running now: it goes once that ends.
    button->setObjectName(QString());
    if (auto* bar = findChild<QToolBar*>(QStringLiteral("ToolBar2")))
        bar->removeAction(button);
    button->deleteLater();
}

void TTessarnForm::BurnNowClick()
{
    if (ImageControl)
        ::BurnNowClick(this, ImageControl, prompter_, &Language, TempFolder);
}

void TTessarnForm::ToolButton35Click()
{
    if (GetViewMode() != 0 || !ImageControl || !ImageControl->RootFolder) {
        prompter_.Message(this, QStringLiteral("Doesn't support the current opened image file!"),
                          QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
        return;
    }
    TOrvelPropertyForm dialog(*ImageControl, SerialNumberOptions, prompter_, Language, this);
    if (dialog.exec() != kResultOk)
        return;
    const std::string label = EditedVolumeLabel(*ImageControl);
    // The root's name shows in every search window's locations.
    TreeEditGuard.BeforeTreeEdit();
    ImageControl->RootFolder->SetName(label.c_str());
    ImageControl->VolumeLabel = label.substr(0, 32);
    treeModel_->RefreshIcon(ImageControl->RootFolder);
}

void TTessarnForm::RunShellCommand(const QStringList& arguments)
{
    const ShellCommand command = ParseShellCommand(QStringList{QStringLiteral("/shext")} + arguments);
    switch (command.Verb) {
    case ShellVerb::None: return;
    case ShellVerb::MakeImage:
        // The program stays open after the dialog.
        MakeImageFromDisc(this, prompter_, settings_, &Language, command.Drive);
        return;
    case ShellVerb::AddFiles:
        // Into the new image on show; the program stays open so that the
        // user can save it.
        if (ImageControl && ImageControl->RootFolder && GetViewMode() == 0)
            AddFileList(ImageControl->RootFolder, ShellCommandFiles(command));
        return;
    case ShellVerb::ExtractTo:
        // The image goes on show (a failure is shown by the open), then the
        // extract dialog of its kind runs as if its button was clicked.
        if (OpenImage(command.Image.toStdString())) {
            QAction* diskExtract = findChild<QAction*>(QStringLiteral("DIExtractBtn"));
            const int mode = GetViewMode();
            if (mode == 0 || mode == 5)
                ToolButton11Click();
            else if (mode == 1 && diskExtract && diskExtract->isEnabled())
                diskExtract->trigger();
        }
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    case ShellVerb::AddTo: RunShellAddTo(*this, prompter_, command); break;
    case ShellVerb::ExtractHere: RunShellExtractHere(*this, command); break;
    }
    // These verbs end the program once their work is done.
    QTimer::singleShot(0, this, &QWidget::close);
}

bool ChooseConversionSession(QWidget* owner, OrvelFile* image, int* session, OrvelPrompter& prompter)
{
    TISOMultiSelForm chooser(owner, image, prompter);
    chooser.SelectedSession = *session;
    // The reader's session starts selected, so OK alone keeps it.
    auto* tree = chooser.findChild<QTreeWidget*>(QStringLiteral("SessionTreeView"));
    const QString preset = QStringLiteral("Session %1").arg(*session);
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == preset)
            tree->setCurrentItem(tree->topLevelItem(i));
    if (chooser.exec() != kResultOk)
        return false;
    *session = chooser.SelectedSession;
    return true;
}

void ConnectWindowWiring(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings& settings)
{
    form.installEventFilter(new WindowMessageFilter(form));
    // The Video CD documents copy the CD-i player's files from the folder
    // the user names; the program carries none of its own.
    SetCDiFilesFolder(settings.CDiFilesFolder().trimmed().toStdString());
    form.Hooks.SaveLayout = [&form] { form.SaveLayout(); };
    form.Hooks.RestoreLayout = [&form] { form.RestoreLayout(); };
    form.Hooks.ShellCommand = [&form](const QStringList& arguments) { form.RunShellCommand(arguments); };
    auto panels = form.Hooks.ViewModePanels;
    form.Hooks.ViewModePanels = [&form, panels](int mode) {
        if (panels)
            panels(mode);
        if (BurnNowButtonShown(mode))
            form.CreateBurnNowButton();
        else
            form.RemoveBurnNowButton();
    };
    form.Hooks.OpenSearchWindow = [&form, &prompter, &settings](OrvelISONodeTree* folder) {
        OpenSearchWindow(form, prompter, settings, folder);
    };
    const std::pair<const char*, void (TTessarnForm::*)()> commands[] = {
        {"Explorer1", &TTessarnForm::Explorer1Click},     {"ExploreToolButton", &TTessarnForm::Explorer1Click},
        {"Toolbar1", &TTessarnForm::Toolbar1Click},       {"ToolButton35", &TTessarnForm::ToolButton35Click},
        {"Properties2", &TTessarnForm::ToolButton35Click}};
    for (const auto& [name, handler] : commands)
        form.ConnectCommand(name, &form, [&form, handler = handler] { (form.*handler)(); });
    // The pane shows at start, and so does the button's pressed state.
    form.findChild<QAction*>(QStringLiteral("ExploreToolButton"))->setChecked(true);
}
