/*
 * Runs the Save As dialog: the user browses to a folder, names the image, picks a format and its
 * options, and RunSaveAs copies the result into the caller's choice. Folder changes go through
 * ShowFolder, which records them for the Back button, or through ShowFolderQuietly, which does
 * not. Two list views share one file model and take turns being visible, depending on the view
 * style. SaveBtnClick is the gate: it resolves the typed name, browses instead of saving when the
 * name is a folder or a pattern, and ends the dialog with result 1 once the passwords pass. The
 * last folder used lives in static members, so it outlasts the dialog.
 */
#include "gui/dialogs/orvel_save_as_form.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <utility>

#include "gui/common/prompter.h"
#include "gui/dialogs/first_folder.h"
#include "gui/dialogs/uif_form_parts.h"


// Shared by successive dialogs in the process: SaveBtnClick writes it, while the constructor and
// the recent documents link read it. Its value counts only when LastFolderKnown is true.
QString TOrvelSaveAsForm::LastFolder;
bool TOrvelSaveAsForm::LastFolderKnown = false;

namespace {

QString HomeFolder() { return QDir::homePath(); }

// Falls back to the home folder when the system names no such location, or names one that does not
// exist as a folder, so a quick link does not lead to a missing desktop or documents folder.
QString StandardFolder(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    return QFileInfo(path).isDir() ? path : HomeFolder();
}

}  // namespace

// The order of the steps matters. The models must exist before BuildBrowser hands them to the
// views, BuildTopBar must create ToolButton4 before BuildMenus gives it a menu, and BuildBrowser
// must create Splitter1 before the layout takes it. Showing the first folder and setting the style
// come last because they touch widgets from several of these steps.
TOrvelSaveAsForm::TOrvelSaveAsForm(QWidget* owner, OrvelPrompter& prompter) : QDialog(owner), prompter_(prompter)
{
    setObjectName(QStringLiteral("OrvelSaveAsForm"));
    setWindowTitle(QStringLiteral("Save As ..."));
    setSizeGripEnabled(true);
    listModel_ = new QFileSystemModel(this);
    // AllDirs lists folders whatever the name filter says. With Dirs instead, the *.iso and *.uif
    // filters would hide the folders the user needs for browsing.
    listModel_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    // Files that miss the name filter disappear from the list; with true they would stay visible
    // but greyed out.
    listModel_->setNameFilterDisables(false);
    treeModel_ = new QFileSystemModel(this);
    treeModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    treeModel_->setRootPath(QStringLiteral("/"));

    auto* bar = new QWidget(this);
    BuildTopBar(bar);
    BuildBrowser();
    BuildFilePanel();
    BuildMenus();
    auto* middle = new QHBoxLayout;
    middle->addWidget(BuildQuickLinks());
    middle->addWidget(Splitter1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bar);
    layout->addLayout(middle, 1);
    layout->addWidget(SAFilePanel);
    resize(640, 480);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The computer's folder tree starts open at the folder on show.
    const QString first = orvel::dialogs::FirstFolder(LastFolderKnown ? LastFolder : QString());
    // Goes through ShowFolder, not the quiet variant, so the starting folder becomes the first
    // entry of FolderHistory and Back can return to it.
    ShowFolder(first);
    orvel::dialogs::ShowFolderInTree(SAShellTree, treeModel_, first);
    SetViewStyle(2);
    // Called by hand because the combo box took its first index before its signal was connected.
    // Without this call the name filter and the enabled state of the UIF options would not match
    // the format on show.
    SAFormatComboBoxChange();
}

void TOrvelSaveAsForm::BuildTopBar(QWidget* bar)
{
    auto* label = new QLabel(QStringLiteral("Save in:"), bar);
    SAShellCombo = new QComboBox(bar);
    NamedComponent(SAShellCombo, "SAShellCombo", QStringLiteral("Folder"));
    SAShellCombo->setEditable(true);
    label->setBuddy(SAShellCombo);
    // Uses one text as both label and tooltip. Buttons that need a shorter label override it
    // afterwards with setText, which leaves the long text in the tooltip.
    auto makeButton = [bar](const char* name, const QString& text) {
        auto* button = new QToolButton(bar);
        NamedComponent(button, name, text);
        button->setText(text);
        button->setToolTip(text);
        return button;
    };
    ToolButton1 = makeButton("ToolButton1", QStringLiteral("Back"));
    ToolButton1->setArrowType(Qt::LeftArrow);
    ToolButton2 = makeButton("ToolButton2", QStringLiteral("Up One Level"));
    ToolButton2->setArrowType(Qt::UpArrow);
    ToolButton3 = makeButton("ToolButton3", QStringLiteral("Create New Folder"));
    ToolButton3->setText(QStringLiteral("New"));
    ToolButton4 = makeButton("ToolButton4", QStringLiteral("View Menu"));
    ToolButton4->setText(QStringLiteral("View"));
    ToolButton4->setPopupMode(QToolButton::InstantPopup);
    FolderViewBtn = makeButton("FolderViewBtn", QStringLiteral("Folders"));
    FolderViewBtn->setCheckable(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    row->addWidget(SAShellCombo, 1);
    for (QToolButton* button : {ToolButton1, ToolButton2, ToolButton3, ToolButton4})
        row->addWidget(button);
    row->addSpacing(8);
    row->addWidget(FolderViewBtn);
    connect(ToolButton1, &QToolButton::clicked, this, &TOrvelSaveAsForm::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TOrvelSaveAsForm::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TOrvelSaveAsForm::ToolButton3Click);
    connect(FolderViewBtn, &QToolButton::clicked, this, &TOrvelSaveAsForm::FolderViewBtnClick);
    // Text that does not name an existing folder is ignored, and the list keeps its folder.
    connect(SAShellCombo, &QComboBox::textActivated, this, [this](const QString& text) {
        if (QFileInfo(text).isDir())
            ShowFolder(text);
    });
}

// The quick links of this system: the folder of the last saved image (the
// recent documents), the desktop, the documents and the root folder; there
// are no network places here.
QWidget* TOrvelSaveAsForm::BuildQuickLinks()
{
    QuickLinkGroup = new QWidget(this);
    NamedComponent(QuickLinkGroup, "QuickLinkGroup", QStringLiteral("Places"));
    auto* column = new QVBoxLayout(QuickLinkGroup);
    // The folder is a function, not a string, so it is looked up at the click. The recent
    // documents link depends on this, since LastFolder can change between dialogs.
    struct Link {
        const char* name;
        QString text;
        std::function<QString()> folder;
    };
    const Link links[] = {
        {"RecentBtn", QStringLiteral("My Recent Documents"), [] { return LastFolderKnown ? LastFolder : HomeFolder(); }},
        {"DesktopBtn", QStringLiteral("Desktop"), [] { return StandardFolder(QStandardPaths::DesktopLocation); }},
        {"DocumentsBtn", QStringLiteral("My Documents"), [] { return StandardFolder(QStandardPaths::DocumentsLocation); }},
        {"ComputerBtn", QStringLiteral("My Computer"), [] { return QStringLiteral("/"); }},
    };
    for (const Link& link : links) {
        auto* button = new QToolButton(QuickLinkGroup);
        NamedComponent(button, link.name);
        button->setText(link.text);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setMinimumSize(150, 56);
        // The click handler captures this copy by value, because the links array is gone once
        // BuildQuickLinks returns.
        auto folder = link.folder;
        connect(button, &QToolButton::clicked, this, [this, folder] { ShowFolder(folder()); });
        column->addWidget(button);
    }
    column->addStretch(1);
    return QuickLinkGroup;
}

void TOrvelSaveAsForm::BuildBrowser()
{
    Splitter1 = new QSplitter(this);
    NamedComponent(Splitter1, "Splitter1");
    SAShellTree = new QTreeView(Splitter1);
    NamedComponent(SAShellTree, "SAShellTree", QStringLiteral("Folder tree"));
    SAShellTree->setModel(treeModel_);
    // Hides the model's size, type and date columns, leaving the name alone in the tree.
    for (int column = 1; column < 4; ++column) SAShellTree->hideColumn(column);
    SAShellTree->setHeaderHidden(true);
    // Starts hidden to agree with FolderViewBtn, which starts unchecked; FolderViewBtnClick keeps
    // the two in step from then on.
    SAShellTree->setVisible(false);
    auto* listArea = new QWidget(Splitter1);
    auto* stack = new QVBoxLayout(listArea);
    stack->setContentsMargins(0, 0, 0, 0);
    SAShellList = new QListView(listArea);
    NamedComponent(SAShellList, "SAShellList", QStringLiteral("Files"));
    SAShellList->setModel(listModel_);
    // A second view on the same model, for the Details style. Sorting or filtering the model
    // therefore affects both views, but a root index belongs to one view and must be set on both,
    // as ShowFolderQuietly does.
    SAShellDetails = new QTreeView(listArea);
    NamedComponent(SAShellDetails, "SAShellDetails", QStringLiteral("Files"));
    SAShellDetails->setModel(listModel_);
    SAShellDetails->setRootIsDecorated(false);
    SAShellDetails->setSortingEnabled(true);
    stack->addWidget(SAShellList);
    stack->addWidget(SAShellDetails);
    // Widget 1 of the splitter is the file list, so extra width goes there and not to the folder
    // tree.
    Splitter1->setStretchFactor(1, 1);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(SAShellList),
                                    static_cast<QAbstractItemView*>(SAShellDetails)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QAbstractItemView::activated, this, &TOrvelSaveAsForm::ItemActivated);
        connect(view, &QAbstractItemView::clicked, this, &TOrvelSaveAsForm::ItemSelected);
        // ExpPopupMenu is created later, in BuildMenus. That works because the handler captures
        // this and reads the member when the menu is requested. The position is relative to the
        // viewport, hence the mapping through it.
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            CheckViewStyle();
            ExpPopupMenu->popup(view->viewport()->mapToGlobal(at));
        });
    }
    connect(SAShellTree, &QTreeView::clicked, this,
            [this](const QModelIndex& index) { ShowFolder(treeModel_->filePath(index)); });
}

void TOrvelSaveAsForm::BuildFilePanel()
{
    SAFilePanel = new QWidget(this);
    NamedComponent(SAFilePanel, "SAFilePanel");
    auto* nameLabel = new QLabel(QStringLiteral("File Name: "), SAFilePanel);
    SAEdit = new QLineEdit(SAFilePanel);
    NamedComponent(SAEdit, "SAEdit", QStringLiteral("File name"));
    nameLabel->setBuddy(SAEdit);
    auto* formatLabel = new QLabel(QStringLiteral("Format: "), SAFilePanel);
    SAFormatComboBox = new QComboBox(SAFilePanel);
    NamedComponent(SAFormatComboBox, "SAFormatComboBox", QStringLiteral("Format"));
    // The order of the items is a contract: index 1 means UIF wherever the format is tested, and
    // RunSaveAs returns the index as Format. A new format belongs at the end, or those tests must
    // change with it.
    SAFormatComboBox->addItems({QStringLiteral("Standard ISO Image (*.ISO)"),
                                QStringLiteral("Universal Image Format (*.UIF)")});
    formatLabel->setBuddy(SAFormatComboBox);
    auto* optionsLabel = new QLabel(QStringLiteral("Options: "), SAFilePanel);

    SAPwdGroupBox = new QGroupBox(SAFilePanel);
    NamedComponent(SAPwdGroupBox, "SAPwdGroupBox", QStringLiteral("Password protection"));
    PwdCheckBox = new QCheckBox(QStringLiteral("Enable Password Protection"), SAPwdGroupBox);
    NamedComponent(PwdCheckBox, "PwdCheckBox");
    PwdLabel = new QLabel(QStringLiteral("Password(Max 31):"), SAPwdGroupBox);
    PwdEdit = new QLineEdit(SAPwdGroupBox);
    NamedComponent(PwdEdit, "PwdEdit", QStringLiteral("Password"));
    CPwdLabel = new QLabel(QStringLiteral("Confirm Password: "), SAPwdGroupBox);
    CPwdEdit = new QLineEdit(SAPwdGroupBox);
    NamedComponent(CPwdEdit, "CPwdEdit", QStringLiteral("Confirm password"));
    for (QLineEdit* edit : {PwdEdit, CPwdEdit}) {
        // Must agree with the limit named in the label. Both edits get the same limit, so a long
        // password is cut alike in each and can still match.
        edit->setMaxLength(31);
        edit->setEchoMode(QLineEdit::Password);
    }
    PwdLabel->setBuddy(PwdEdit);
    CPwdLabel->setBuddy(CPwdEdit);
    auto* pwdGrid = new QGridLayout(SAPwdGroupBox);
    pwdGrid->addWidget(PwdCheckBox, 0, 0, 1, 2);
    pwdGrid->addWidget(PwdLabel, 1, 0);
    pwdGrid->addWidget(PwdEdit, 1, 1);
    pwdGrid->addWidget(CPwdLabel, 2, 0);
    pwdGrid->addWidget(CPwdEdit, 2, 1);

    SAGroupBox = new QGroupBox(QStringLiteral("Compression:"), SAFilePanel);
    NamedComponent(SAGroupBox, "SAGroupBox");
    DefaultRadioButton = new QRadioButton(QStringLiteral("Default"), SAGroupBox);
    NamedComponent(DefaultRadioButton, "DefaultRadioButton");
    BCRadioButton = new QRadioButton(QStringLiteral("Best Compression"), SAGroupBox);
    NamedComponent(BCRadioButton, "BCRadioButton");
    BSRadioButton = new QRadioButton(QStringLiteral("Best Speed"), SAGroupBox);
    NamedComponent(BSRadioButton, "BSRadioButton");
    DefaultRadioButton->setChecked(true);
    auto* radios = new QVBoxLayout(SAGroupBox);
    for (QRadioButton* radio : {DefaultRadioButton, BCRadioButton, BSRadioButton}) radios->addWidget(radio);

    SaveBtn = new QPushButton(QStringLiteral("Save"), SAFilePanel);
    NamedComponent(SaveBtn, "SaveBtn");
    SaveBtn->setDefault(true);
    // The name edit starts empty; SAEditChange enables the button once it holds text.
    SaveBtn->setEnabled(false);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), SAFilePanel);
    NamedComponent(CancelBtn, "CancelBtn");

    auto* grid = new QGridLayout(SAFilePanel);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(SAEdit, 0, 1, 1, 2);
    grid->addWidget(SaveBtn, 0, 3);
    grid->addWidget(formatLabel, 1, 0);
    grid->addWidget(SAFormatComboBox, 1, 1, 1, 2);
    grid->addWidget(CancelBtn, 1, 3);
    grid->addWidget(optionsLabel, 2, 0, Qt::AlignTop);
    grid->addWidget(SAPwdGroupBox, 2, 1);
    grid->addWidget(SAGroupBox, 2, 2, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(SAEdit, &QLineEdit::textChanged, this, &TOrvelSaveAsForm::SAEditChange);
    connect(SAEdit, &QLineEdit::returnPressed, this, &TOrvelSaveAsForm::SaveBtnClick);
    connect(SAFormatComboBox, &QComboBox::currentIndexChanged, this, &TOrvelSaveAsForm::SAFormatComboBoxChange);
    connect(PwdCheckBox, &QCheckBox::toggled, this, &TOrvelSaveAsForm::PwdCheckBoxClick);
    connect(SaveBtn, &QPushButton::clicked, this, &TOrvelSaveAsForm::SaveBtnClick);
    // Ends with 2, while a successful save ends with 1. RunSaveAs treats whatever is not 1 as
    // cancelled, which also covers closing the dialog with Escape.
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
}

// Appends four actions to viewActions_ in the order of the style numbers 0 to 3. BuildMenus calls
// it twice, so entries 0 to 3 belong to the toolbar menu and 4 to 7 to the context menu.
// CheckViewStyle relies on this grouping by four.
void TOrvelSaveAsForm::AddViewActions(QMenu* menu, QActionGroup* group)
{
    const QString names[] = {QStringLiteral("Large Icons"), QStringLiteral("Small Icons"), QStringLiteral("List"),
                             QStringLiteral("Details")};
    for (int style = 0; style < 4; ++style) {
        QAction* action = menu->addAction(names[style]);
        action->setCheckable(true);
        // Each menu has a group of its own, so a tick in one menu does not clear the tick in the
        // other.
        action->setActionGroup(group);
        connect(action, &QAction::triggered, this, [this, style] { SetViewStyle(style); });
        viewActions_.push_back(action);
    }
}

void TOrvelSaveAsForm::BuildMenus()
{
    ExplorePopupMenu = new QMenu(this);
    ExplorePopupMenu->setObjectName(QStringLiteral("ExplorePopupMenu"));
    AddViewActions(ExplorePopupMenu, new QActionGroup(this));
    ToolButton4->setMenu(ExplorePopupMenu);
    connect(ExplorePopupMenu, &QMenu::aboutToShow, this, &TOrvelSaveAsForm::CheckViewStyle);

    ExpPopupMenu = new QMenu(this);
    ExpPopupMenu->setObjectName(QStringLiteral("ExpPopupMenu"));
    AddViewActions(ExpPopupMenu->addMenu(QStringLiteral("View")), new QActionGroup(this));
    QMenu* arrange = ExpPopupMenu->addMenu(QStringLiteral("Arrange Icons"));
    // The numbers are the one-based columns SortBy expects. They run 1, 3, 2, 4 because the menu
    // puts type before size while the model has size first.
    const std::pair<QString, int> sorts[] = {{QStringLiteral("By Name"), 1},
                                             {QStringLiteral("By Type"), 3},
                                             {QStringLiteral("By Size"), 2},
                                             {QStringLiteral("By Date"), 4}};
    for (const auto& sort : sorts) {
        const int column = sort.second;
        connect(arrange->addAction(sort.first), &QAction::triggered, this, [this, column] { SortBy(column); });
    }
    connect(ExpPopupMenu->addAction(QStringLiteral("Refresh")), &QAction::triggered, this, [this] {
        const QString folder = currentFolder_;
        // Setting the root path the model already has changes nothing, so the root is moved away
        // first and ShowFolderQuietly then sets it again. The quiet variant keeps a refresh out of
        // the Back history.
        listModel_->setRootPath(QString());
        ShowFolderQuietly(folder);
    });
    PasteAction = ExpPopupMenu->addAction(QStringLiteral("Paste"));
    connect(PasteAction, &QAction::triggered, this, &TOrvelSaveAsForm::PasteClick);
    QMenu* newMenu = ExpPopupMenu->addMenu(QStringLiteral("New"));
    connect(newMenu->addAction(QStringLiteral("New Folder")), &QAction::triggered, this,
            &TOrvelSaveAsForm::ToolButton3Click);
    connect(ExpPopupMenu->addAction(QStringLiteral("Properties")), &QAction::triggered, this,
            &TOrvelSaveAsForm::PropertiesClick);
    // Paste offers itself only while the clipboard holds files.
    connect(ExpPopupMenu, &QMenu::aboutToShow, this, [this] { PasteAction->setEnabled(!ClipboardFiles().isEmpty()); });
}

// Keeps the clipboard's local files that exist; other links and vanished files drop out, so the
// list may be empty. PasteClick copies this list, and the context menu uses it to enable Paste.
QStringList TOrvelSaveAsForm::ClipboardFiles()
{
    QStringList files;
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile()))
                files << QDir::cleanPath(url.toLocalFile());
    return files;
}

// Copies the files and folders on the clipboard into the folder on show.  A
// name that exists there is left as it is and reported, and a folder is never
// copied into itself.
void TOrvelSaveAsForm::PasteClick()
{
    // Taken once before copying. The loop stops at the first problem, and items copied before it
    // stay in place.
    const QStringList files = ClipboardFiles();
    for (const QString& source : files) {
        const QString target = QDir(currentFolder_).filePath(QFileInfo(source).fileName());
        QString problem;
        // exists() follows links and reports false for a link whose target is gone, so the link
        // itself is tested too.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            problem = QStringLiteral("%1 already exists!").arg(target);
        else if (currentFolder_ == source || currentFolder_.startsWith(source + QLatin1Char('/')))
            problem = QStringLiteral("Can not copy %1 into itself!").arg(source);
        else if (!CopyItem(source, target))
            problem = QStringLiteral("Can not copy %1 to %2!").arg(source, target);
        if (!problem.isEmpty()) {
            prompter_.Message(this, problem, QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
            return;
        }
    }
}

bool TOrvelSaveAsForm::CopyItem(const QString& source, const QString& target)
{
    namespace fs = std::filesystem;
    // Passing an error code makes the copy report failure through it instead of throwing a
    // filesystem exception. Links inside a copied folder are recreated as links and not followed.
    std::error_code error;
    fs::copy(fs::path(QFile::encodeName(source).toStdString()), fs::path(QFile::encodeName(target).toStdString()),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
}

// What the folder on show holds, counted one level deep.
void TOrvelSaveAsForm::PropertiesClick()
{
    const QFileInfo folder(currentFolder_);
    int files = 0, folders = 0;
    for (const QFileInfo& entry :
         QDir(currentFolder_).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A link to a folder counts as a file here, since it is tested before the entry is taken
        // as a folder.
        if (entry.isDir() && !entry.isSymLink())
            ++folders;
        else
            ++files;
    }
    // The root folder has an empty file name, so it is shown as "/".
    const QString name = folder.isRoot() ? QStringLiteral("/") : folder.fileName();
    const QString text = QStringLiteral("Name: %1\nType: Folder\nLocation: %2\nContains: %3 Files, %4 folders\nModified: %5")
                             .arg(name, folder.isRoot() ? QStringLiteral("/") : folder.absolutePath())
                             .arg(files)
                             .arg(folders)
                             .arg(folder.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    prompter_.Message(this, text, QStringLiteral("Properties"), OrvelButtons::Ok, OrvelIcon::Information);
}

void TOrvelSaveAsForm::CheckViewStyle()
{
    // The remainder turns a position into a style: entry 6 is the third action of the context
    // menu, style 2, List. setChecked does not emit triggered, so this does not call SetViewStyle
    // again.
    for (int i = 0; i < viewActions_.size(); ++i) viewActions_[i]->setChecked(i % 4 == viewStyle_);
}

// Styles are 0 large icons, 1 small icons, 2 list and 3 details. Style 3 shows the tree view with
// its columns, and the others share the list view with different settings.
void TOrvelSaveAsForm::SetViewStyle(int style)
{
    viewStyle_ = style;
    SAShellDetails->setVisible(style == 3);
    SAShellList->setVisible(style != 3);
    SAShellList->setViewMode(style == 0 ? QListView::IconMode : QListView::ListMode);
    SAShellList->setIconSize(style == 0 ? QSize(48, 48) : QSize(16, 16));
    // Small icons and list both use ListMode at 16 pixels and differ here: small icons fill rows
    // from left to right, the list fills columns from top to bottom.
    SAShellList->setFlow(style == 1 ? QListView::LeftToRight : QListView::TopToBottom);
    SAShellList->setWrapping(style != 3);
    SAShellList->setResizeMode(QListView::Adjust);
    // An empty size turns the grid off, so items outside the large icon style take their natural
    // size.
    SAShellList->setGridSize(style == 0 ? QSize(96, 80) : QSize());
    CheckViewStyle();
}

// Takes a one-based column and ignores values outside 1 to 4. By Type passes 3, which becomes
// model column 2.
void TOrvelSaveAsForm::SortBy(int column)
{
    if (column >= 1 && column <= 4) {
        // The model's columns are name, size, type, date.
        listModel_->sort(column - 1, Qt::AscendingOrder);
        // Keeps the arrow in the details header in agreement with the order just applied to the
        // shared model.
        SAShellDetails->header()->setSortIndicator(column - 1, Qt::AscendingOrder);
    }
}

// Returns 9 for best compression, 1 for best speed and -1 for the default. RunSaveAs passes the
// value on for ISO images too, although the choice is disabled for them.
int TOrvelSaveAsForm::CompressionLevel() const
{
    return BCRadioButton->isChecked() ? 9 : BSRadioButton->isChecked() ? 1 : -1;
}

// Shows a folder without recording it, for callers that manage the history themselves or must
// leave it alone, such as Back and Refresh. The path is cleaned first, so currentFolder_ ends in a
// slash only for the root.
void TOrvelSaveAsForm::ShowFolderQuietly(const QString& folder)
{
    currentFolder_ = QDir::cleanPath(folder);
    const QModelIndex root = listModel_->setRootPath(currentFolder_);
    SAShellList->setRootIndex(root);
    SAShellDetails->setRootIndex(root);
    SAShellCombo->setEditText(currentFolder_);
    const QModelIndex inTree = treeModel_->index(currentFolder_);
    // A folder the tree model can't find leaves the tree's selection where it was.
    if (inTree.isValid()) {
        SAShellTree->setCurrentIndex(inTree);
        SAShellTree->scrollTo(inTree);
    }
}

void TOrvelSaveAsForm::ShowFolder(const QString& folder)
{
    ShowFolderQuietly(folder);
    // The last entry of the history is the folder on show, which ToolButton1Click counts on.
    // Showing the same folder again adds another entry.
    FolderHistory.push_back(currentFolder_);
}

void TOrvelSaveAsForm::ToolButton1Click()
{
    // One entry is the current folder itself, so going back takes at least two.
    if (FolderHistory.size() < 2)
        return;
    // With history A, B, C this shows B and then drops C, leaving B as the last and current entry.
    // ShowFolder here would append B again, and Back would then swing between two folders.
    ShowFolderQuietly(FolderHistory[FolderHistory.size() - 2]);
    FolderHistory.removeLast();
}

void TOrvelSaveAsForm::ToolButton2Click()
{
    QDir folder(currentFolder_);
    // If moving up fails, the folder on show and the history stay as they are.
    if (folder.cdUp())
        ShowFolder(folder.absolutePath());
}

void TOrvelSaveAsForm::ToolButton3Click()
{
    QDir folder(currentFolder_);
    QString name = QStringLiteral("New Folder");
    // Looks for the first free name: "New Folder", then "New Folder (2)", "New Folder (3)" and so
    // on.
    for (int i = 2; folder.exists(name); ++i) name = QStringLiteral("New Folder (%1)").arg(i);
    if (!folder.mkdir(name)) {
        prompter_.Message(this, QStringLiteral("Can not create the folder %1!").arg(folder.filePath(name)),
                          QStringLiteral("ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
        return;
    }
    const QModelIndex created = listModel_->index(folder.filePath(name));
    QAbstractItemView* view = viewStyle_ == 3 ? static_cast<QAbstractItemView*>(SAShellDetails)
                                              : static_cast<QAbstractItemView*>(SAShellList);
    if (created.isValid())
        view->edit(created);
}

void TOrvelSaveAsForm::FolderViewBtnClick()
{
    SAShellTree->setVisible(FolderViewBtn->isChecked());
}

void TOrvelSaveAsForm::ItemSelected(const QModelIndex& index)
{
    // Selecting a folder leaves the typed name alone, so the user can browse without losing it.
    if (index.isValid() && !listModel_->isDir(index))
        SAEdit->setText(listModel_->fileName(index));
}

// A folder opens in the list; a file is taken as the name to save to.
void TOrvelSaveAsForm::ItemActivated(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (listModel_->isDir(index)) {
        ShowFolder(listModel_->filePath(index));
        return;
    }
    SAEdit->setText(listModel_->fileName(index));
    SaveBtnClick();
}

void TOrvelSaveAsForm::SAFormatComboBoxChange()
{
    const bool uif = SAFormatComboBox->currentIndex() == 1;
    PwdCheckBox->setEnabled(uif);
    SAGroupBox->setEnabled(uif);
    listModel_->setNameFilters({uif ? QStringLiteral("*.uif") : QStringLiteral("*.iso")});
    // The password fields depend on the format as well as on the check box, so their state is
    // worked out again after a format change.
    PwdCheckBoxClick();
}

void TOrvelSaveAsForm::PwdCheckBoxClick()
{
    // Switching to ISO disables the check box but does not clear it, so the format is tested too.
    // The typed passwords remain and come back into use with UIF.
    const bool on = SAFormatComboBox->currentIndex() == 1 && PwdCheckBox->isChecked();
    for (QWidget* widget : {static_cast<QWidget*>(PwdLabel), static_cast<QWidget*>(PwdEdit),
                            static_cast<QWidget*>(CPwdLabel), static_cast<QWidget*>(CPwdEdit)})
        widget->setEnabled(on);
}

void TOrvelSaveAsForm::SAEditChange()
{
    SaveBtn->setEnabled(!SAEdit->text().isEmpty());
}

// An empty password protects nothing: it is refused like a mismatch.
bool TOrvelSaveAsForm::CheckPasswords()
{
    // A tick left over from UIF has no effect on an ISO image, so nothing is checked then.
    if (SAFormatComboBox->currentIndex() != 1 || !PwdCheckBox->isChecked())
        return true;
    if (!PwdEdit->text().isEmpty() && PwdEdit->text() == CPwdEdit->text())
        return true;
    prompter_.Message(this, orvel::uifforms::PasswordMismatchText(), QStringLiteral("Error"), OrvelButtons::Ok,
                      OrvelIcon::Error);
    return false;
}

// Turns the typed text into a full path, splits it at the last slash, and then saves, browses or
// reports an error. With "/home/x" on show, "sub/a" becomes folder "/home/x/sub" and name "a". The
// returns before done(1) leave the dialog open.
void TOrvelSaveAsForm::SaveBtnClick()
{
    const QString typed = SAEdit->text();
    if (typed.isEmpty())
        return;
    // The root already ends in a slash, so none is added there; "a" typed in "/" gives "/a".
    // Either way the path holds at least one slash, and the search below finds it.
    const QString full = typed.startsWith(QLatin1Char('/'))
                             ? typed
                             : (currentFolder_.endsWith(QLatin1Char('/')) ? currentFolder_ : currentFolder_ + "/") + typed;
    const int slash = full.lastIndexOf(QLatin1Char('/'));
    QString folder = full.left(slash);
    const QString name = full.mid(slash + 1);
    // For "/a.iso" the last slash is at position 0 and the part before it is empty, which stands
    // for the root.
    if (folder.isEmpty())
        folder = QStringLiteral("/");
    if (!QFileInfo(folder).isDir()) {
        prompter_.Message(this, QStringLiteral("The Filename is invalid!"), QStringLiteral("OK"), OrvelButtons::Ok,
                          OrvelIcon::Error);
        return;
    }
    // The wildcards * and ? are left out on purpose, as they get their own treatment below. The
    // invalid characters are tested first, so "a:*" is reported as an error and not taken as a
    // pattern.
    static const QString kInvalid = QStringLiteral(":<>\\|");
    bool invalid = false, pattern = false;
    for (QChar c : name) {
        invalid = invalid || kInvalid.contains(c);
        pattern = pattern || c == QLatin1Char('*') || c == QLatin1Char('?');
    }
    if (invalid) {
        prompter_.Message(this, QStringLiteral("Invalidate file name!"), QStringLiteral("OK"), OrvelButtons::Ok,
                          OrvelIcon::Error);
        return;
    }
    if (pattern) {
        ShowFolder(folder);
        return;
    }
    // The name is empty when the text ends in a slash. That case and the name of an existing
    // folder both mean browsing, not saving.
    if (name.isEmpty() || QFileInfo(full).isDir()) {
        ShowFolder(QFileInfo(full).isDir() ? full : folder);
        return;
    }
    LastFolder = folder;
    LastFolderKnown = true;
    FileName = full;
    // A dot anywhere in the name counts as an extension: "disc" becomes "disc.iso" or "disc.uif"
    // by format, while "disc.v2" stays as typed.
    if (!name.contains(QLatin1Char('.')))
        FileName += SAFormatComboBox->currentIndex() == 1 ? QStringLiteral(".uif") : QStringLiteral(".iso");
    // FileName is already set here, but RunSaveAs reads it only after result 1, and the next press
    // of Save computes it afresh.
    if (!CheckPasswords())
        return;
    done(1);
}

// Returns true and fills the choice only when the dialog ended with a save; otherwise the caller's
// choice is untouched. The form is a local object, so its widgets can still be read after exec
// returns.
bool RunSaveAs(QWidget* owner, OrvelPrompter& prompter, OrvelSaveAsChoice* choice)
{
    TOrvelSaveAsForm form(owner, prompter);
    if (form.exec() != 1)
        return false;
    choice->FileName = form.FileName;
    choice->Format = form.SAFormatComboBox->currentIndex();
    // The check box may still be ticked from an earlier switch to UIF, so the format decides as
    // well. Without a password in use, the Password field is set to an empty string.
    choice->UsePassword = choice->Format == 1 && form.PwdCheckBox->isChecked();
    choice->Password = choice->UsePassword ? form.PwdEdit->text() : QString();
    choice->CompressionLevel = form.CompressionLevel();
    return true;
}
