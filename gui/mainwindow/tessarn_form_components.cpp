// The components of the main window with their design texts: what the form
// resource holds.  The English language text's section of this window names
// the same texts, so a switch back to English restores every one of them.
#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "gui/common/file_dialog_settings.h"
#include "gui/common/named_component.h"
#include "gui/mainwindow/tessarn_form.h"

namespace {

// Built-in standard pixmap values start at zero, so -1 cannot collide with one of them.
// AddToolButton leaves the icon unset when it gets this value.
constexpr int kNoIcon = -1;

// Decodes the literal as UTF-8 and turns a null pointer into a null string. Callers here rely on
// the null case: AddToolButton passes a null caption to AddItem, and the boot label and the status
// panels start with no text.
QString Text(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Makes a plain container whose vertical layout stacks what AddToolBar and AddView put into it, in
// call order and without gaps. The layout has to be installed here, because those two helpers look
// for parent->layout() and add nothing when there is none. The group itself is not placed in its
// own parent's layout; the caller does that.
QWidget* AddGroup(QWidget* parent, const char* name)
{
    auto* group = new QWidget(parent);
    NamedComponent(group, name);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return group;
}

QSplitter* AddSplitter(QWidget* parent, const char* name, Qt::Orientation orientation)
{
    auto* splitter = new QSplitter(orientation, parent);
    NamedComponent(splitter, name);
    // Keeps the user from dragging a pane down to zero size, where it would vanish from sight.
    splitter->setChildrenCollapsible(false);
    return splitter;
}

}  // namespace

// A null parent puts the menu on the menu bar, otherwise it becomes a submenu of parent. The name
// is stored both as object name and as accessible description, so the closing loop of
// BuildComponents leaves these menus alone. Unlike AddItem, this does not disable what it makes.
QMenu* TTessarnForm::AddMenu(QMenu* parent, const char* name, const char* caption)
{
    QMenu* menu = parent ? parent->addMenu(Text(caption)) : menuBar()->addMenu(Text(caption));
    menu->setObjectName(QLatin1String(name));
    menu->setAccessibleDescription(QLatin1String(name));
    return menu;
}

// Commands start disabled: each is enabled by the code that carries it out.
QAction* TTessarnForm::AddItem(QMenu* menu, const char* name, const char* caption, const char* hint)
{
    // The form owns the action whichever menu shows it, so actions made without a menu have an
    // owner too. A null hint leaves the tool tip and status tip unset, and a null menu leaves the
    // placing to the caller, as AddToolButton does.
    auto* action = new QAction(Text(caption), this);
    action->setObjectName(QLatin1String(name));
    if (hint) {
        action->setToolTip(Text(hint));
        action->setStatusTip(Text(hint));
    }
    action->setEnabled(false);
    if (menu)
        menu->addAction(action);
    return action;
}

// Builds on AddItem with no menu and no caption, so a tool button is an action of its own that
// starts disabled like a menu command. It shares nothing with the menu item of the same purpose:
// Save1 and SaveToolButton are two separate actions, and enabling one does not enable the other.
QAction* TTessarnForm::AddToolButton(QToolBar* bar, const char* name, const char* hint, int standardIcon)
{
    QAction* action = AddItem(nullptr, name, nullptr, hint);
    action->setText(Text(hint));
    // A tool button shows its hint as its text where it has no picture, so a
    // translated hint is its text too.
    action->setProperty("orvelToolButton", true);
    if (standardIcon != kNoIcon)
        action->setIcon(style()->standardIcon(static_cast<QStyle::StandardPixmap>(standardIcon)));
    bar->addAction(action);
    // The bar creates the button widget when the action is added, so this lookup has to follow
    // addAction. The button gets no object name; the component name sits on the action as object
    // name and on the button only as accessible description.
    if (QWidget* button = bar->widgetForAction(action)) {
        button->setAccessibleDescription(QLatin1String(name));
        button->setAccessibleName(Text(hint));
    }
    return action;
}

QToolBar* TTessarnForm::AddToolBar(QWidget* parent, const char* name)
{
    auto* bar = new QToolBar(parent);
    NamedComponent(bar, name);
    bar->setIconSize(QSize(16, 16));
    bar->setMovable(false);
    // Only a parent with a layout, such as one from AddGroup, receives the bar here. BuildToolBar
    // passes null and docks its bar with addToolBar instead.
    if (parent && parent->layout())
        parent->layout()->addWidget(bar);
    return bar;
}

// The view comes back without a model; AddColumns supplies one for the lists, while the folder
// trees get none during the build. A splitter has no layout, so a view made directly in one, as
// ExploreShellList is, skips the layout step and is placed by the splitter.
QTreeView* TTessarnForm::AddView(QWidget* parent, const char* name, const char* accessibleName)
{
    auto* view = new QTreeView(parent);
    NamedComponent(view, name);
    view->setAccessibleName(Text(accessibleName));
    if (parent && parent->layout())
        parent->layout()->addWidget(view);
    return view;
}

void TTessarnForm::AddColumns(QTreeView* view, const std::initializer_list<std::pair<const char*, int>>& columns)
{
    // The column count must be right from the start, since the model refuses header data for a
    // section it does not have: with five columns the last caption goes to section 4. The view is
    // the model's parent because setModel does not take ownership.
    auto* model = new QStandardItemModel(0, static_cast<int>(columns.size()), view);
    int i = 0;
    for (const auto& [caption, width] : columns) {
        model->setHeaderData(i, Qt::Horizontal, Text(caption));
        ++i;
    }
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Widths need a second pass after setModel, because the header has no sections to resize until
    // the view has its model. The index starts again from 0 so that each width meets the caption
    // it was listed with.
    i = 0;
    for (const auto& [caption, width] : columns)
        view->header()->resizeSection(i++, width);
}

QLabel* TTessarnForm::AddLabel(QWidget* parent, const char* name, const char* caption)
{
    // Giving the label a parent does not place it. On a tool bar or status bar the caller still
    // has to call addWidget, as the callers in this class do.
    auto* label = new QLabel(Text(caption), parent);
    NamedComponent(label, name);
    return label;
}

OrvelFileDialogSettings* TTessarnForm::AddFileDialog(const char* name, const char* title, const char* filter,
                                                     const char* suffix)
{
    return new OrvelFileDialogSettings(this, QLatin1String(name), Text(title), Text(filter), Text(suffix));
}

// Builds the whole window in one pass. The order of the menu, bar and pane steps is mostly free,
// but the loop over the child widgets has to stay last, because it only reaches widgets that
// already exist. Something named after it would miss its accessible description unless it set one
// itself.
void TTessarnForm::BuildComponents()
{
    setObjectName(QStringLiteral("TessarnForm"));
    setWindowTitle(QStringLiteral("Orvel Tessarn"));
    resize(800, 600);
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    menuBar()->setAccessibleDescription(QStringLiteral("MainMenu1"));
    BuildMainMenu();
    BuildPopupMenus();
    BuildPanePopupMenus();
    BuildToolBar();
    BuildPanes();
    BuildStatusBar();
    BuildFileDialogs();
    auto* timer = new QTimer(this);  // the capacity gauge, started by FormCreate
    timer->setObjectName(QStringLiteral("RefreshTimer"));
    // Sets the period to half a second, that is two ticks a second once running. Setting the
    // interval does not start the timer.
    timer->setInterval(500);
    // The pop-up menus and the rest named above; Qt's own inner widgets
    // ("qt_...") are not components.
    for (QWidget* widget : findChildren<QWidget*>()) {
        // The search goes through all levels of children, so it also finds the pop-up menus, which
        // are created with an object name alone. A description that is already there is kept, as
        // with the menus from AddMenu. Actions and the timer are not widgets and are not visited.
        QString name = widget->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && widget->accessibleDescription().isEmpty())
            widget->setAccessibleDescription(name);
    }
}

void TTessarnForm::BuildMainMenu()
{
    // Menus appear on the bar in the order of these AddMenu calls: File, Tools, View, About.
    // AddMenu returns the menu, which is passed straight on to be filled.
    BuildFileMenu(AddMenu(nullptr, "File1", "File"));
    BuildToolsMenu(AddMenu(nullptr, "Tools1", "Tools"));
    QMenu* view = AddMenu(nullptr, "View1", "View");
    QAction* toolbar = AddItem(view, "Toolbar1", "Toolbar");
    // Both view toggles start ticked, yet they are still disabled by AddItem, so the tick shows a
    // state that the user cannot change until the item is enabled.
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    QAction* explorer = AddItem(view, "Explorer1", "Windows Explorer");
    explorer->setCheckable(true);
    explorer->setChecked(true);
    AddItem(view, "LeftrightMode1", "Left-right Mode");
    QMenu* about = AddMenu(nullptr, "About1", "About");
    AddItem(about, "Help1", "Help");
    AddItem(about, "OnlineHelp1", "Online Help");
    AddItem(about, "OrvelISOHomePage1", "OrvelISO Home Page");
    AddItem(about, "ProductSupport1", "Product Support");
    AddItem(about, "DVDtoVCDAVIDivXConverter1", "DVD to VCD AVI DivX Converter ...");
    about->addSeparator();
    AddItem(about, "About2", "About OrvelISO ...");
}

void TTessarnForm::BuildFileMenu(QMenu* file)
{
    QMenu* create = AddMenu(file, "New1", "New");
    AddItem(create, "ISOimagefile1", "Data CD/DVD image");
    AddItem(create, "BootableCDDVDImage1", "Bootable CD/DVD Image");
    AddItem(create, "UDFCDDVDImage1", "UDF CD/DVD Image");
    AddItem(create, "HybridItem", "Hybrid CD/DVD Image");
    AddItem(create, "UnixLinuxCDDVDImage1", "Unix/Linux CD/DVD Image");
    AddItem(create, "XBOXDVDimage1", "XBOX DVD image");
    // Hidden, not left out: the action still exists under its name and keeps its place in the
    // menu, so it can be found and shown later. CDDVDImageConversion1 in the Tools menu is treated
    // the same way.
    AddItem(create, "PSP1", "PSP UMD DVD image")->setVisible(false);
    AddItem(create, "DVDVideoimage1", "DVD Video image");
    create->addSeparator();
    AddItem(create, "AudioCDImage1", "Audio CD Image", "Create Audio CD image with MP3  and WAV files");
    AddItem(create, "VideoCDimagefilebin1", "Video CD image", "Create VCD image file");
    AddItem(create, "SuperVideoCDImage1", "Super Video CD Image", "Create SVCD Image file");
    create->addSeparator();
    QMenu* disk = AddMenu(create, "DiskImage1", "Disk Image");
    AddItem(disk, "N288MB1", "2.88 MB");
    AddItem(disk, "N144MB1", "1.44 MB");
    AddItem(disk, "N12MB1", "1.2 MB");
    // Object names are lookup keys and need not match the caption: N760KB1 shows 720 KB and N31
    // shows 360 KB. Go by the caption for the size and keep the name as it is, since other code
    // can only find the action by that name.
    AddItem(disk, "N760KB1", "720 KB");
    AddItem(disk, "N31", "360 KB");
    AddItem(file, "Open1", "Open ...");
    // These three submenus are created empty. They have to be disabled explicitly, because AddMenu
    // leaves a menu enabled where AddItem would have disabled a command.
    AddMenu(file, "OpenCDDVDDriver1", "Open CD/DVD Driver")->setEnabled(false);
    AddMenu(file, "ContinueMultiSessionDisc1", "Continue MultiSession Disc")->setEnabled(false);
    AddMenu(file, "Reopen1", "Reopen")->setEnabled(false);
    file->addSeparator();
    AddItem(file, "Save1", "Save");
    AddItem(file, "SaveAs1", "Save As ...");
    file->addSeparator();
    AddItem(file, "Exit1", "Exit");
}

void TTessarnForm::BuildToolsMenu(QMenu* tools)
{
    AddItem(tools, "ISOtoBIN1", "ISO to BIN ...");
    AddItem(tools, "BINtoISO1", "BIN to ISO ...");
    AddItem(tools, "Otherformatconvert1", "Any format to ISO ...");
    AddItem(tools, "AnyformattoBIN1", "Any format to BIN ...");
    AddItem(tools, "CDDVDImageConversion1", "CD/DVD Image Conversion ...")->setVisible(false);
    tools->addSeparator();
    AddItem(tools, "CompressCDDVDimage1", "Compress CD/DVD Image ...");
    AddItem(tools, "DecompressUIFImage1", "Decompress UIF Image ...");
    tools->addSeparator();
    AddItem(tools, "MakeBootImageFromDisk1", "Make Boot Image From Floppy Disk ...");
    AddItem(tools, "MakeFloppyDiskImage1", "Make Floppy Disk Image ...");
    AddItem(tools, "WriteFloppyDiskImage1", "Write Floppy Disk Image ...");
    tools->addSeparator();
    AddItem(tools, "LoadBootImage1", "Load Boot Image ...");
    AddItem(tools, "ClearBootImage1", "Clear Boot Image");
    AddItem(tools, "SaveBootImage1", "Save Boot Image ...");
    AddItem(tools, "MultiBootItem", "Multi-Boot ...");
    tools->addSeparator();
    AddItem(tools, "MakeISOfromCDROM1", "Make ISO from CD/DVD-ROM ...");
    AddItem(tools, "BurnCDDVDwithISO1", "Burn CD/DVD with ISO ...");
    tools->addSeparator();
    AddItem(tools, "Properties2", "Properties ...");
}

void TTessarnForm::BuildPopupMenus()
{
    // A pop-up menu is a child of the form, which owns it, but is not on the menu bar. Only the
    // object name is set here; the accessible description follows from the loop in
    // BuildComponents.
    auto* list = new QMenu(this);
    list->setObjectName(QStringLiteral("ISOViewPopupMenu"));
    AddItem(list, "AddFiles1", "Add Files ...");
    AddItem(list, "Adddirectory1", "Add directory ...");
    AddItem(list, "Extract1", "Extract ...");
    list->addSeparator();
    AddItem(list, "View3", "View");
    AddItem(list, "ViewwithNotepadexe1", "View with text viewer");
    list->addSeparator();
    AddItem(list, "Rename1", "Rename");
    AddItem(list, "Delete1", "Delete");
    AddItem(list, "SelectAll1", "Select All");
    AddItem(list, "NewFolder1", "New Folder");
    list->addSeparator();
    AddItem(list, "Search2", "Search ...");
    AddItem(list, "Properties3", "Properties ...");
    auto* tree = new QMenu(this);
    tree->setObjectName(QStringLiteral("ISOTreePopupMenu"));
    // The same captions return in several menus, so the names carry the difference: Extract1
    // belongs to the list menu and Extract2 to this tree menu. A new item needs a name not yet
    // used anywhere on the form, or a lookup by name could return the wrong action.
    AddItem(tree, "Extract2", "Extract ...");
    AddItem(tree, "Rename2", "Rename");
    AddItem(tree, "Delete2", "Delete");
    tree->addSeparator();
    AddItem(tree, "Search1", "Search ...");
    AddItem(tree, "Property1", "Properties");
    auto* disk = new QMenu(this);
    disk->setObjectName(QStringLiteral("DIViewPopupMenu"));
    AddItem(disk, "AddDIFilesItem", "Add Files ...");
    AddItem(disk, "AddDIFolderItem", "Add directory ...");
    AddItem(disk, "ExtractDIItem", "Extract ...");
    disk->addSeparator();
    AddItem(disk, "DIViewItem", "View");
    AddItem(disk, "DIViewAsNotepadItem", "View with text viewer");
    disk->addSeparator();
    AddItem(disk, "DIRenameItem", "Rename");
    AddItem(disk, "DIDeleteItem", "Delete");
    AddItem(disk, "DISelAllItem", "Select All");
    AddItem(disk, "DINewFolderItem", "New Folder");
    disk->addSeparator();
    AddItem(disk, "DIPropItem", "Properties ...");
    auto* diskTree = new QMenu(this);
    diskTree->setObjectName(QStringLiteral("DITreePopupMenu"));
    AddItem(diskTree, "DITreeExtractItem", "Extract ...");
    AddItem(diskTree, "DITreeRenameItem", "Rename");
    AddItem(diskTree, "DITreeDeleteItem", "Delete");
    AddItem(diskTree, "DITreePropItem", "Properties");
}

void TTessarnForm::BuildPanePopupMenus()
{
    // The number at the end of a name does not identify the menu. Here the video menu has Extract4
    // and Delete3, while the audio menu below has Extract3 and Delete4, so check both when
    // connecting them.
    auto* video = new QMenu(this);
    video->setObjectName(QStringLiteral("VCDPopupMenu"));
    AddItem(video, "AddVideoFile1", "Add Video File ...");
    AddItem(video, "Extract4", "Extract ...");
    AddItem(video, "Delete3", "Delete");
    video->addSeparator();
    AddItem(video, "BurnVCDimageonthefly1", "Burn VCD image on the fly ...");
    auto* audio = new QMenu(this);
    audio->setObjectName(QStringLiteral("AudioPopupMenu"));
    AddItem(audio, "AddAudioFile1", "Add Audio Files ...");
    AddItem(audio, "Extract3", "Extract ...");
    AddItem(audio, "Delete4", "Delete");
    audio->addSeparator();
    AddItem(audio, "Burnonthefly1", "Burn audio image on the fly");
    auto* views = new QMenu(this);
    views->setObjectName(QStringLiteral("ExplorePopupMenu"));
    // The first entry spells out std::pair so that the element type of the list can be deduced, as
    // a pair of const char pointers; the bare braces after it then convert to that type. With bare
    // braces throughout, the loop would not compile.
    for (auto [name, caption] : {std::pair{"LargeIcons1", "Large Icons"}, {"SmallIcons1", "Small Icons"},
                                 {"List1", "List"}, {"Detail1", "Details"}})
        AddItem(views, name, caption);
    auto* explorer = new QMenu(this);
    explorer->setObjectName(QStringLiteral("ExpPopupMenu"));
    // These view modes are a second set of actions, ending in 2, beside the set ending in 1 in
    // ExplorePopupMenu. A change of state made to one set is not seen in the other.
    QMenu* view = AddMenu(explorer, "View2", "View");
    for (auto [name, caption] : {std::pair{"LargeIcons2", "Large Icons"}, {"SmallIcons2", "Small Icons"},
                                 {"List2", "List"}, {"Detail2", "Details"}})
        AddItem(view, name, caption);
    QMenu* arrange = AddMenu(explorer, "ArrangeIcons1", "Arrange Icons");
    AddItem(arrange, "ByName1", "By Name");
    AddItem(arrange, "BySize1", "By Size");
    AddItem(arrange, "ByType1", "By Type");
    AddItem(arrange, "ByDate1", "By Date");
    AddItem(explorer, "Refresh1", "Refresh");
    explorer->addSeparator();
    QMenu* create = AddMenu(explorer, "New3", "New");
    AddItem(create, "NewFolder2", "New Folder");
    AddItem(explorer, "Paste1", "Paste");
    explorer->addSeparator();
    AddItem(explorer, "Properties1", "Properties");
}

void TTessarnForm::BuildToolBar()
{
    // The bar is made without a parent; addToolBar then docks it at the top and the main window
    // takes it over.
    QToolBar* bar = AddToolBar(nullptr, "ISOToolBar");
    addToolBar(Qt::TopToolBarArea, bar);
    AddToolButton(bar, "ToolButton2", "New Data CD/DVD image", QStyle::SP_FileIcon);
    AddToolButton(bar, "ToolButton1", "Open image file", QStyle::SP_DialogOpenButton);
    AddToolButton(bar, "SaveToolButton", "Save", QStyle::SP_DialogSaveButton);
    AddToolButton(bar, "ToolButton26", "Save As", QStyle::SP_DriveFDIcon);
    bar->addSeparator();
    AddToolButton(bar, "ToolButton4", "Add Files", QStyle::SP_FileLinkIcon);
    AddToolButton(bar, "ToolButton28", "Add directory", QStyle::SP_DirLinkIcon);
    AddToolButton(bar, "ToolButton11", "Extract", QStyle::SP_ArrowDown);
    bar->addSeparator();
    AddToolButton(bar, "ToolButton5", "Load Boot Image", QStyle::SP_DriveHDIcon);
    AddToolButton(bar, "ToolButton6", "Clear Boot Image", QStyle::SP_DialogDiscardButton);
    AddToolButton(bar, "BootSaveToolButton", "Save Boot Image", QStyle::SP_DialogApplyButton);
    AddToolButton(bar, "MultiBootBtn", "Multi-Boot", QStyle::SP_FileDialogListView);
    AddToolButton(bar, "ToolButton35", "Properties", QStyle::SP_FileDialogInfoView);
    bar->addSeparator();
    AddToolButton(bar, "ToolButton30", "Make ISO from CD/DVD-ROM", QStyle::SP_DriveCDIcon);
    AddToolButton(bar, "ToolButton33", "Burn CD/DVD with ISO", QStyle::SP_DriveDVDIcon);
    AddToolButton(bar, "MakeBootImageBtn", "Make boot image file from floppy disk..", QStyle::SP_DriveFDIcon);
    AddToolButton(bar, "ExploreToolButton", "Windows Explorer", QStyle::SP_ComputerIcon)->setCheckable(true);
    bar->addSeparator();
    auto* size = AddLabel(bar, "CapabilityLabel", "Total Size: ");
    // A tool bar lays out only its actions and the widgets handed to addWidget, so the label would
    // not get a place in the row merely by being a child of the bar.
    bar->addWidget(size);
    auto* gauge = new QProgressBar(bar);
    NamedComponent(gauge, "CapabilityProgressBar");
    gauge->setAccessibleName(QStringLiteral("Total size of the image"));
    // The fill is the value's share of this range, so 180000 would fill half of the gauge. Code
    // that sets the value has to stay in the same unit and within 0 to 360000, because
    // QProgressBar ignores values outside its range.
    gauge->setRange(0, 360000);
    gauge->setValue(0);
    gauge->setTextVisible(false);
    gauge->setMaximumHeight(14);
    bar->addWidget(gauge);
    bar->addWidget(AddLabel(bar, "fcLabel1", "Max. 700M (10G for DVD)"));
}

// Nests the central area: the group holds a vertical splitter, with the viewer on top and the
// explorer pane below. The viewer stacks the image panes and the disk panes in one layout, so
// hiding one of them gives its room to the other.
void TTessarnForm::BuildPanes()
{
    auto* central = AddGroup(this, "ClientGroup");
    auto* splitter = AddSplitter(central, "ViewerSplitter", Qt::Vertical);
    central->layout()->addWidget(splitter);
    auto* viewer = AddGroup(splitter, "ISOViewerGroup");
    viewer->layout()->addWidget(BuildImagePanes());
    QWidget* disk = BuildDiskPanes();
    viewer->layout()->addWidget(disk);
    disk->setVisible(false);  // shown while a disk image is open
    splitter->addWidget(viewer);
    splitter->addWidget(BuildExplorerPane());
    // The indexes refer to the splitter's order, 0 for the viewer and 1 for the explorer pane, so
    // these calls must come after both widgets have been added. The larger factor favours the
    // viewer when the window grows.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    setCentralWidget(central);
}

// Returns a splitter that has no parent yet; it gets one when BuildPanes adds it to the viewer's
// layout. The same holds for BuildDiskPanes and BuildExplorerPane, so a caller that never places
// the result would have to delete it.
QWidget* TTessarnForm::BuildImagePanes()
{
    QSplitter* pages = AddSplitter(nullptr, "ISOPageGroup", Qt::Horizontal);
    QWidget* left = AddGroup(pages, "PTGroup5");
    QToolBar* treeBar = AddToolBar(left, "ToolBar3");
    // The label starts without text, so it takes up hardly any room until something sets it.
    auto* boot = AddLabel(treeBar, "BootImager", nullptr);
    treeBar->addWidget(boot);
    AddToolButton(treeBar, "ToolButton37", "Search ...", QStyle::SP_FileDialogContentsView);
    QTreeView* tree = AddView(left, "ISOTreeView", "Folders of the image");
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    QWidget* right = AddGroup(pages, "PTGroup4");
    QToolBar* listBar = AddToolBar(right, "ToolBar2");
    AddToolButton(listBar, "ISOUpButton", "Up one level", QStyle::SP_FileDialogToParent);
    AddToolButton(listBar, "NewFoldButton", "New folder", QStyle::SP_FileDialogNewFolder);
    AddToolButton(listBar, "ToolButton7", "Delete", QStyle::SP_TrashIcon);
    AddToolButton(listBar, "ToolButton8", "Rename", QStyle::SP_FileDialogDetailedView);
    AddToolButton(listBar, "ToolButton38", "Search ...", QStyle::SP_FileDialogContentsView);
    QTreeView* list = AddView(right, "ISOListView", "Files of the image folder");
    // The order here fixes the column numbers that code filling the list has to use: Name is 0 and
    // LBA is 4. The disk image list has the same first four columns but no LBA, so column 4 exists
    // only here.
    AddColumns(list, {{"Name", 145}, {"Size", 115}, {"Type", 135}, {"Time", 150}, {"LBA", 80}});
    // Both groups were created as children of the splitter, which takes such children in by
    // itself. Adding them again moves each to the end, so the last two calls settle the order:
    // folders left, files right.
    pages->addWidget(left);
    pages->addWidget(right);
    // The splitter shares its real width out in proportion to these numbers, so the tree gets
    // about a quarter, 200 of 800, and the list the rest.
    pages->setSizes({200, 600});
    return pages;
}

QWidget* TTessarnForm::BuildDiskPanes()
{
    QSplitter* pages = AddSplitter(nullptr, "DIPageGroup", Qt::Horizontal);
    QWidget* left = AddGroup(pages, "PTGroup9");
    QToolBar* treeBar = AddToolBar(left, "ToolBar5");
    AddToolButton(treeBar, "ToolButton39", "New folder", QStyle::SP_FileDialogNewFolder);
    AddToolButton(treeBar, "ToolButton40", "Delete", QStyle::SP_TrashIcon);
    AddToolButton(treeBar, "ToolButton42", "Rename", QStyle::SP_FileDialogDetailedView);
    QTreeView* tree = AddView(left, "DITreeView", "Folders of the disk image");
    tree->setHeaderHidden(true);
    QWidget* right = AddGroup(pages, "PTGroup10");
    QToolBar* listBar = AddToolBar(right, "ToolBar6");
    AddToolButton(listBar, "DIUpBtn", "Up one level", QStyle::SP_FileDialogToParent);
    AddToolButton(listBar, "AddDIFileBtn", "Add Files", QStyle::SP_FileLinkIcon);
    AddToolButton(listBar, "AddDIFolderBtn", "Add directory", QStyle::SP_DirLinkIcon);
    AddToolButton(listBar, "NewDIFolderBtn", "New folder", QStyle::SP_FileDialogNewFolder);
    AddToolButton(listBar, "DelDIFileBtn", "Delete the current selected files", QStyle::SP_TrashIcon);
    AddToolButton(listBar, "RenameDIBtn", "Rename", QStyle::SP_FileDialogDetailedView);
    AddToolButton(listBar, "DIExtractBtn", "Extract ...", QStyle::SP_ArrowDown);
    QTreeView* list = AddView(right, "DIListView", "Files of the disk image folder");
    AddColumns(list, {{"Name", 145}, {"Size", 115}, {"Type", 135}, {"Time", 150}});
    pages->addWidget(left);
    pages->addWidget(right);
    return pages;
}

QWidget* TTessarnForm::BuildExplorerPane()
{
    QWidget* pane = AddGroup(nullptr, "WEViewerGroup");
    QToolBar* bar = AddToolBar(pane, "ExploreToolBar");
    AddToolButton(bar, "ExplorerUpToolButton", "Up one level", QStyle::SP_FileDialogToParent);
    AddToolButton(bar, "ToolButton13", "Refresh", QStyle::SP_BrowserReload);
    AddToolButton(bar, "ExploreNewFoldToolButton", "New Folder", QStyle::SP_FileDialogNewFolder);
    AddToolButton(bar, "ExploreDeleteToolButton", "Delete the current selected file.", QStyle::SP_TrashIcon);
    // These three buttons have no icon, so the hint that AddToolButton set as the action's text is
    // what the user sees on them.
    AddToolButton(bar, "ToolButton18", "Cut", kNoIcon);
    AddToolButton(bar, "ToolButton20", "Copy", kNoIcon);
    AddToolButton(bar, "ToolButton21", "Paste", kNoIcon);
    AddToolButton(bar, "ExploreViewToolButton", "View", QStyle::SP_FileDialogListView);
    AddToolButton(bar, "ToolButton24", "Add files to the current image file.", QStyle::SP_ArrowUp);
    auto* combo = new QComboBox(bar);
    NamedComponent(combo, "ExploreShellCombo");
    combo->setAccessibleName(QStringLiteral("Location"));
    combo->setMinimumWidth(200);
    // The box is a plain widget and not an action from AddItem, so it has to be disabled here to
    // start out like the commands beside it.
    combo->setEnabled(false);
    bar->addWidget(combo);
    QSplitter* split = AddSplitter(pane, "ExploreSplitter", Qt::Horizontal);
    pane->layout()->addWidget(split);
    QWidget* left = AddGroup(split, "PTGroup3");
    QTreeView* tree = AddView(left, "ExploreShellTree", "Folders of the computer");
    tree->setHeaderHidden(true);
    // The list goes straight into the splitter without a group around it, since it has no tool bar
    // to stack above it. Both sides are then added again below to fix their order, as in
    // BuildImagePanes.
    QTreeView* list = AddView(split, "ExploreShellList", "Files of the chosen folder");
    AddColumns(list, {{"Name", 200}, {"Size", 100}, {"Type", 135}, {"Modified", 150}});
    split->addWidget(left);
    split->addWidget(list);
    split->setSizes({200, 600});
    return pane;
}

void TTessarnForm::BuildStatusBar()
{
    // The main window creates its status bar on the first call to statusBar(), so the bar exists
    // and can be named from here on.
    QStatusBar* bar = statusBar();
    NamedComponent(bar, "ISOStatusBar");
    // Panel 0 takes the hints, 1 the selection, 2 the folder on show.
    const std::pair<const char*, int> panels[] = {{"ISOStatusPanel0", 350}, {"ISOStatusPanel1", 150},
                                                  {"ISOStatusPanel2", 50}};
    for (auto [name, width] : panels) {
        QLabel* panel = AddLabel(bar, name, nullptr);
        panel->setMinimumWidth(width);
        // Comparing pointers is enough, because name is a copy of the pointer held in the same
        // array. The first panel gets stretch 1 and takes the spare width; the others get 0. The
        // minimum widths add up to 550, which fits the initial window width of 800.
        bar->addWidget(panel, name == panels[0].first ? 1 : 0);
    }
}

void TTessarnForm::BuildFileDialogs()
{
    // A filter is a row of pairs parted by bars, a caption followed by its patterns. The two
    // literals join into one string with two pairs, the image files and all files. The bar that
    // opens the second literal parts caption from patterns, so it must stay.
    const char* images = "CD/DVD Image files(*.iso;*.bin;*.img;*.cue;*.nrg;*.mds;*.mdf;*.ccd;*.uif;*.dmg;*.cif)"
                         "|*.iso;*.bin;*.img;*.cue;*.nrg;*.mds;*.mdf;*.ccd;*.uif;*.dmg;*.cif|All Files(*.*)|*.*";
    AddFileDialog("ISOOpenDialog", "Open CD/DVD image file", images);
    // The last argument is the suffix without its dot, here matching the pattern in the filter. It
    // is left out where no single ending applies, as for the boot image and general file choices.
    AddFileDialog("ISOSaveDialog", "Save ISO File", "ISO Image(*.iso)|*.iso", "iso");
    AddFileDialog("BootOpenDialog", "Open boot image file", "Boot Image File(*.*)|*.*");
    AddFileDialog("BootSaveDialog", "Save boot image file", "Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*",
                  "bif");
    AddFileDialog("AddFileOpenDialog", "Add Files", "All Files(*.*)|*.*");
    AddFileDialog("OpenVideoDialog", "Add Video File",
                  "Video File(*.mpg;*.mpeg)|*.mpg;*.mpeg|Data File(*.dat)|*.dat|All Files(*.*)|*.*", "mpg");
    AddFileDialog("VCDSaveDialog", "Save VCD image file ...", "Cue/Bin File(*.cue)|*.cue", "cue");
    AddFileDialog("OpenMp3Dialog", "Add Audio Files", "*.mp3;*.wav|*.mp3;*.wav|*.m3u|*.m3u|All Files(*.*)|*.*",
                  "mp3");
    AddFileDialog("AudioSaveDialog", "Save Audio CD image file ...", "*.CUE(Cue/Bin File)|*.cue", "cue");
    AddFileDialog("DiskSaveDialog", "Save disk image file",
                  "Disk Image files(*.flp,*.ima,*.bif,*.wbt,*.img)|*.flp,*.ima,*.bif,*.wbt,*.img|All Files(*.*)|*.*",
                  "ima");
    AddFileDialog("DVDNewDialog", "Please Select IFO File", "VIDEO_TS.IFO|VIDEO_TS.IFO");
}
