/*
 * Searches a node tree on a worker thread and lists the hits as rows that can be viewed,
 * extracted, renamed, deleted, dragged or copied. The worker's callbacks touch no widget directly:
 * each call is parked in pendingCall_ and run on the window's thread by ServeCall, or by StopWalk
 * while the window waits for the worker to end. Rows hold addresses of nodes they do not own, so
 * ForgetNode has to drop them before a node goes. Commands that change the tree or read the image
 * call guard_.BeforeTreeEdit first. The hooks are optional, and each is tested before use.
 */
#include "gui/dialogs/tessarn_search.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QDir>
#include <QDrag>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "core/temp_work_folder.h"
#include "gui/common/image_drag_data.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/common/text_viewer.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/dialog_texts.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file_time.h"


namespace {

enum Column { kName = 0, kLocation = 1, kSize = 2, kType = 3, kTime = 4 };
constexpr int kNodeRole = Qt::UserRole;
constexpr int kCollapsedHeight = 275;

// A system object's icon: the plain icon with a small mark in its corner.
QIcon MarkedIcon(const QIcon& icon)
{
    // The mark covers pixels 9 to 14 in both directions, the lower right of a 16 by 16 icon. An
    // icon without a pixmap gets a transparent one, because the painter needs a real surface.
    QPixmap pixmap = icon.pixmap(16, 16);
    if (pixmap.isNull())
        pixmap = QPixmap(16, 16), pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawEllipse(QRect(9, 9, 6, 6));
    return QIcon(pixmap);
}

// True when ancestor is node or lies above it.
bool IsAtOrAbove(const OrvelISONodeObject* ancestor, const OrvelISONodeObject* node)
{
    for (const OrvelISONodeObject* p = node; p; p = p->GetParent())
        if (p == ancestor)
            return true;
    return false;
}

}  // namespace

// The widgets are built before FormCreate, which writes to them. WA_DeleteOnClose makes Qt delete
// the window once it closes, so it must be created with new. The guard is used as late as the
// destructor and must outlive the window.
TTessarnSearch::TTessarnSearch(OrvelISOControl& document, OrvelISONodeTree* root, OrvelTreeEditGuard& guard,
                               OrvelPrompter& prompter, const OrvelMultiLanguage& language, std::string tempFolder,
                               Hooks hooks, QWidget* owner)
    : QDialog(owner), SearchRoot(root), document_(document), guard_(guard), prompter_(prompter),
      language_(language), tempFolder_(std::move(tempFolder)), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("TessarnSearch"));
    setWindowTitle(QStringLiteral("Search ..."));
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);
    BuildComponents();
    FormCreate();
}

// The walk ends first, while the widgets that its last calls write to still exist. After the join
// the worker can no longer reach this object, and Qt discards notices still queued for it. The
// drag folders last until now because a program that took a drop may read the files after the drag
// is over.
TTessarnSearch::~TTessarnSearch()
{
    running_ = false;
    StopWalk();
    guard_.Unregister(this);
    for (const std::string& folder : dragFolders_)
        RemoveFolderTree(folder);
}

// The callback holds the window through a QPointer because the data can be asked for files after
// the window is gone; the answer is then 0 and an empty name list.
CImpIDataObject* TTessarnSearch::MakeDragData(CImpIDropSource* dropSource)
{
    auto* data = new CImpIDataObject(dropSource, [search = QPointer<TTessarnSearch>(this)](
                                                     const std::string& folder, std::vector<std::string>* names) {
        names->clear();
        return search ? search->ExtractSelectedTo(folder, names) : 0;
    });
    data->FromSearch = true;
    data->Search = this;
    return data;
}

// Used when the host sets no StartDrag hook. exec runs an event loop of its own, in which the drag
// and its data may be deleted, so both are held in QPointers and tested afterwards. Dropped and
// ButtonHeld describe a drag in progress and are reset as soon as exec returns.
void TTessarnSearch::RunOwnDrag()
{
    if (!dropSource_)
        dropSource_ = std::make_unique<CImpIDropSource>();
    dropSource_->Dropped = false;
    dropSource_->ButtonHeld = LeftButtonHeld;
    CImpIDataObject* data = MakeDragData(dropSource_.get());
    data->KeepUntilExit = [this](const std::string& folder) { dragFolders_.push_back(folder); };
    QPointer<CImpIDataObject> dragged = data;
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    // target() is null when no widget of this program took the drop. With an accepted action that
    // means another program did; an ignored drag writes nothing at this point.
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    dropSource_->Dropped = true;
    dropSource_->ButtonHeld = nullptr;
    // Another program asks for the files only after this loop: they are
    // written now, while the dragged hits are still the selected ones.
    if (action != Qt::IgnoreAction && drag && !drag->target() && dragged)
        dragged->ExtractOnce();
}

void TTessarnSearch::BuildComponents()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildMainPanel());
    LVPanel = NamedComponent(new QWidget, "LVPanel");
    auto* listLayout = new QVBoxLayout(LVPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    ISOSearchListView = NamedComponent(new QTreeWidget, "ISOSearchListView");
    ISOSearchListView->setAccessibleName(QStringLiteral("Search results"));
    ISOSearchListView->setColumnCount(5);
    ISOSearchListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Location"), QStringLiteral("Size"),
                                        QStringLiteral("Type"), QStringLiteral("Time")});
    const int widths[] = {145, 110, 100, 100, 100};
    for (int i = 0; i < 5; ++i) ISOSearchListView->setColumnWidth(i, widths[i]);
    ISOSearchListView->headerItem()->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    ISOSearchListView->setRootIsDecorated(false);
    ISOSearchListView->setUniformRowHeights(true);
    ISOSearchListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No click or key opens an editor by itself. Editing starts in Rename, which turns system
    // objects away first.
    ISOSearchListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ISOSearchListView->setContextMenuPolicy(Qt::CustomContextMenu);
    ISOSearchListView->header()->setSectionsClickable(true);
    // Both filters are needed: key presses arrive at the list, mouse events at its viewport.
    ISOSearchListView->installEventFilter(this);
    ISOSearchListView->viewport()->installEventFilter(this);
    listLayout->addWidget(ISOSearchListView);
    layout->addWidget(LVPanel, 1);
    SearchStatusBar = NamedComponent(new QStatusBar, "SearchStatusBar");
    SearchStatusBar->setSizeGripEnabled(false);
    layout->addWidget(SearchStatusBar);
    BuildPopupMenu();

    connect(ISOSearchListView->header(), &QHeaderView::sectionClicked, this, &TTessarnSearch::SortByColumn);
    connect(ISOSearchListView, &QTreeWidget::itemChanged, this, &TTessarnSearch::RowEdited);
    connect(ISOSearchListView, &QTreeWidget::itemDoubleClicked, this, [this] { View(); });
    connect(ISOSearchListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuOpening();
        ISOSearchPopupMenu->popup(ISOSearchListView->viewport()->mapToGlobal(at));
    });
    setMinimumWidth(400);
    resize(501, 500);
}

QWidget* TTessarnSearch::BuildMainPanel()
{
    auto* panel = NamedComponent(new QWidget, "MainPanel");
    auto* grid = new QGridLayout(panel);
    auto* pathLabel = NamedComponent(new QLabel(QStringLiteral("Path:")), "Label3");
    ISOSearchPath = NamedComponent(new QLineEdit, "ISOSearchPath");
    ISOSearchPath->setEnabled(false);
    pathLabel->setBuddy(ISOSearchPath);
    BrowserBitBtn = NamedComponent(new QPushButton(QStringLiteral("Browser ...")), "BrowserBitBtn");
    grid->addWidget(pathLabel, 0, 0);
    grid->addWidget(ISOSearchPath, 0, 1);
    grid->addWidget(BrowserBitBtn, 0, 2);

    auto* pages = NamedComponent(new QTabWidget, "MainPageControl");
    auto* page = NamedComponent(new QWidget, "TabSheet1");
    auto* form = new QGridLayout(page);
    NameEdit = NamedComponent(new QLineEdit, "NameEdit");
    TextEdit = NamedComponent(new QLineEdit, "TextEdit");
    auto addRow = [&](int row, const char* labelName, const char* caption, QWidget* field) {
        auto* label = NamedComponent(new QLabel(QString::fromUtf8(caption)), labelName);
        label->setBuddy(field);
        form->addWidget(label, row, 0);
        form->addWidget(field, row, 1);
    };
    addRow(0, "Label1", "&Name:", NameEdit);
    addRow(1, "Label2", "Text to find:", TextEdit);
    // Makes a tick box and its picker and hands both back through the last two arguments. The
    // connection enables the picker only while the box is ticked. PickerTime goes by the box, so a
    // date left in a disabled picker has no effect.
    auto makeDate = [&](const char* checkName, const char* caption, const char* dateName, QCheckBox** check,
                        QDateTimeEdit** date) {
        *check = NamedComponent(new QCheckBox(QString::fromUtf8(caption)), checkName);
        *date = NamedComponent(new QDateTimeEdit(QDateTime::currentDateTime()), dateName);
        (*date)->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm"));
        (*date)->setEnabled(false);
        (*date)->setAccessibleName(QString::fromUtf8(caption));
        connect(*check, &QCheckBox::toggled, *date, &QWidget::setEnabled);
    };
    makeDate("Label4", "Date after", "AfterDate", &AfterCheck, &AfterDate);
    makeDate("Label5", "before", "BeforeDate", &BeforeCheck, &BeforeDate);
    form->addWidget(AfterCheck, 2, 0);
    form->addWidget(AfterDate, 2, 1);
    form->addWidget(BeforeCheck, 3, 0);
    form->addWidget(BeforeDate, 3, 1);
    SubFoldCheckBox = NamedComponent(new QCheckBox(QStringLiteral("Include sub folder")), "SubFoldCheckBox");
    SubFoldCheckBox->setChecked(true);
    form->addWidget(SubFoldCheckBox, 4, 0, 1, 4);
    pages->addTab(page, QStringLiteral("Name"));
    grid->addWidget(pages, 1, 0, 4, 2);

    StartBtn = NamedComponent(new QPushButton(QStringLiteral("Start")), "StartBtn");
    StopBtn = NamedComponent(new QPushButton(QStringLiteral("Stop")), "StopBtn");
    ResetBtn = NamedComponent(new QPushButton(QStringLiteral("Reset")), "ResetBtn");
    StartBtn->setDefault(true);
    StopBtn->setEnabled(false);
    grid->addWidget(StartBtn, 1, 2);
    grid->addWidget(StopBtn, 2, 2);
    grid->addWidget(ResetBtn, 3, 2);
    grid->setRowStretch(4, 1);
    connect(StartBtn, &QPushButton::clicked, this, &TTessarnSearch::StartBtnClick);
    connect(StopBtn, &QPushButton::clicked, this, &TTessarnSearch::StopBtnClick);
    connect(ResetBtn, &QPushButton::clicked, this, &TTessarnSearch::ResetBtnClick);
    connect(BrowserBitBtn, &QPushButton::clicked, this, &TTessarnSearch::BrowserBitBtnClick);
    return panel;
}

// PopupMenuOpening finds the actions by the object names given here. An action added or renamed
// here needs its line there too, or its enabled state is not updated.
void TTessarnSearch::BuildPopupMenu()
{
    ISOSearchPopupMenu = NamedComponent(new QMenu(this), "ISOSearchPopupMenu");
    auto add = [this](const char* name, const char* caption, void (TTessarnSearch::*slot)()) {
        QAction* action = ISOSearchPopupMenu->addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add("OpenContainedFolder1", "Open contained folder", &TTessarnSearch::OpenContainedFolder);
    ISOSearchPopupMenu->addSeparator();
    add("Extract1", "Extract ...", &TTessarnSearch::Extract);
    add("View1", "View", &TTessarnSearch::View);
    add("ViewWith1", "View with text viewer", &TTessarnSearch::ViewWith);
    ISOSearchPopupMenu->addSeparator();
    add("Rename1", "Rename", &TTessarnSearch::Rename);
    add("Delete1", "Delete", &TTessarnSearch::Delete);
    ISOSearchPopupMenu->addSeparator();
    add("SelectAll1", "Select All", &TTessarnSearch::SelectAll);
}

// Needs the finished widgets. Registering with the guard comes last, when the window is ready to
// be told of tree edits. A null SearchRoot is allowed: the path stays empty and Start disabled
// until a folder is chosen.
void TTessarnSearch::FormCreate()
{
    language_.ApplyToForm(this);
    std::string path;
    if (SearchRoot)
        GetNodePath(SearchRoot, path, false);
    ISOSearchPath->setText(QString::fromStdString(path));
    BrowserBitBtn->setEnabled(static_cast<bool>(hooks_.ChooseFolder));
    StartBtn->setEnabled(SearchRoot != nullptr);
    ShowResults(false);
    running_ = false;
    deleting_ = false;
    guard_.Register(this);
}

// Switches between a fixed height without results and a taller, resizable window with them. The
// limits change before resize because Qt keeps a new size within them: expanding asks for 275 +
// 240 = 515 with a minimum of 365, collapsing sets both limits to 275. A call that changes nothing
// returns at once, so a height the user chose survives the next search.
void TTessarnSearch::ShowResults(bool show)
{
    if (show == expanded_)
        return;
    expanded_ = show;
    LVPanel->setVisible(show);
    SearchStatusBar->setVisible(show);
    if (show) {
        setMinimumHeight(365);
        setMaximumHeight(QWIDGETSIZE_MAX);
        resize(width(), kCollapsedHeight + 240);
    } else {
        setMinimumHeight(kCollapsedHeight);
        setMaximumHeight(kCollapsedHeight);
        resize(width(), kCollapsedHeight);
    }
}

QString TTessarnSearch::Text(const char* key, const char* english) const
{
    return orvel::dialogs::LanguageText(language_, key, english);
}

// Gives 0 for an unticked box and also for a value that can not be converted. A picker at
// 2020-05-04 13:30 is passed on field by field as year 2020, month 5, day 4, hour 13, minute 30.
uint64_t TTessarnSearch::PickerTime(QCheckBox* check, QDateTimeEdit* picker) const
{
    if (!check->isChecked())
        return 0;
    // The picker's value as it stands, without a time-zone conversion, as
    // the node dates are compared.
    const QDateTime value = picker->dateTime();
    orvel::platform::SystemTime time;
    time.year = static_cast<uint16_t>(value.date().year());
    time.month = static_cast<uint16_t>(value.date().month());
    time.day = static_cast<uint16_t>(value.date().day());
    time.hour = static_cast<uint16_t>(value.time().hour());
    time.minute = static_cast<uint16_t>(value.time().minute());
    time.second = static_cast<uint16_t>(value.time().second());
    time.milliseconds = static_cast<uint16_t>(value.time().msec());
    orvel::platform::FileTime out;
    return orvel::platform::SystemTimeToFileTime(time, out) ? out.value : 0;
}

// Resets the shared state and creates the thread object last, because the worker may call back at
// once. running_ must be true and workerDone_ false before that: otherwise the walk could stop
// early, or EndHandler could take an old notice for the end of this walk. A worker not yet joined,
// shown by thread_, blocks a second start.
void TTessarnSearch::StartBtnClick()
{
    if (thread_ || !SearchRoot)
        return;
    ShowResults(true);
    StartBtn->setEnabled(false);
    ResetBtn->setEnabled(false);
    BrowserBitBtn->setEnabled(false);
    StopBtn->setEnabled(true);
    ClearRows();
    // No column counts as sorted now, so the first click on any header sorts ascending.
    sortColumn_ = -1;
    SearchCriteria criteria;
    criteria.NamePattern = NameEdit->text().toStdString();
    criteria.TextPattern = TextEdit->text().toStdString();
    criteria.IncludeSubfolders = SubFoldCheckBox->isChecked();
    criteria.BeforeTime = PickerTime(BeforeCheck, BeforeDate);
    criteria.AfterTime = PickerTime(AfterCheck, AfterDate);
    running_ = true;
    {
        std::lock_guard<std::mutex> lock(callLock_);
        workerDone_ = false;
        pendingCall_ = nullptr;
    }
    TISOSearchThread::Calls calls;
    const QString searching = Text("49", "Searching ");
    calls.ShowFolder = [this, searching](const std::string& path) {
        CallOnWindow([this, searching, path] {
            SearchStatusBar->showMessage(searching + QString::fromStdString(path) + QStringLiteral(" ..."));
        });
    };
    calls.AddHit = [this](OrvelISONodeObject* node, const std::string& location) {
        CallOnWindow([this, node, location] { AddHit(node, location); });
    };
    calls.Finished = [this] { WorkerFinished(); };
    // A walk that ends at once still finds thread_ set: WorkerFinished only queues EndHandler,
    // which runs after this function has returned to the event loop.
    thread_ = std::make_unique<TISOSearchThread>(SearchRoot, std::move(criteria), running_, std::move(calls));
}

// Lets the worker run one piece of code on the window's thread and returns when it has run. Two
// ways lead to the parked call: the queued ServeCall while the event loop runs, and windowWake_
// while the window is blocked in StopWalk. Since the worker waits here, at most one call is
// pending. Called on the window's own thread, this would wait for itself forever.
void TTessarnSearch::CallOnWindow(std::function<void()> call)
{
    std::unique_lock<std::mutex> lock(callLock_);
    pendingCall_ = std::move(call);
    callDone_ = false;
    windowWake_.notify_all();
    QMetaObject::invokeMethod(this, [this] { ServeCall(); }, Qt::QueuedConnection);
    // The wait gives up callLock_ while it sleeps, so the window can take the call. Testing
    // callDone_ keeps a stray wake-up from ending the wait.
    callServed_.wait(lock, [this] { return callDone_; });
}

// Takes the call out under the lock but runs it without the lock. callDone_ is set only after the
// call has returned, because the worker then goes on and may park its next call.
void TTessarnSearch::ServeCall()
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(callLock_);
        if (!pendingCall_)
            return;  // already served while the window joined the worker
        call = std::move(pendingCall_);
        pendingCall_ = nullptr;
    }
    call();
    {
        std::lock_guard<std::mutex> lock(callLock_);
        callDone_ = true;
    }
    callServed_.notify_all();
}

// Runs on the worker as its final report. It uses both ways of reaching the window, as the window
// may be in its event loop or blocked in StopWalk. Unlike CallOnWindow it does not wait, since the
// window may already be waiting to join this very thread.
void TTessarnSearch::WorkerFinished()
{
    {
        std::lock_guard<std::mutex> lock(callLock_);
        workerDone_ = true;
    }
    windowWake_.notify_all();
    QMetaObject::invokeMethod(this, [this] { EndHandler(); }, Qt::QueuedConnection);
}

// Returns only after the worker has been joined; call it on the window's thread. The worker may be
// waiting in CallOnWindow, so a plain join would never return. If a hit is parked when this
// starts, the loop adds its row and sets callDone_; the worker goes on and later reports
// WorkerFinished, which ends the loop.
void TTessarnSearch::StopWalk()
{
    running_ = false;
    if (!thread_)
        return;
    // Serve the worker's calls until it is done; nothing else runs here, so
    // no user input arrives and no command re-enters while the walk ends.
    std::unique_lock<std::mutex> lock(callLock_);
    while (!workerDone_) {
        if (pendingCall_) {
            std::function<void()> call = std::move(pendingCall_);
            pendingCall_ = nullptr;
            // The worker can not park another call while the lock is open, because it still waits
            // for callDone_.
            lock.unlock();
            call();
            lock.lock();
            callDone_ = true;
            callServed_.notify_all();
            continue;
        }
        windowWake_.wait(lock);
    }
    lock.unlock();
    EndHandler();
}

// Joins the worker and returns the buttons to their idle state. StopWalk calls it directly, yet
// the notice queued by WorkerFinished still arrives later, perhaps when the next walk has begun.
// The two tests sort out such late notices, so the join does not freeze the window behind a walk
// still at work.
void TTessarnSearch::EndHandler()
{
    if (!thread_)
        return;  // a late notice of a walk already joined
    {
        std::lock_guard<std::mutex> lock(callLock_);
        if (!workerDone_)
            return;  // the notice of an earlier walk; this one still runs
    }
    thread_->Join();
    thread_.reset();
    running_ = false;
    StartBtn->setEnabled(SearchRoot != nullptr);
    ResetBtn->setEnabled(true);
    BrowserBitBtn->setEnabled(static_cast<bool>(hooks_.ChooseFolder));
    StopBtn->setEnabled(false);
    SearchStatusBar->showMessage(QString::fromStdString(FormatLanguageText(
        language_, "50", "Found %d files or directories", ISOSearchListView->topLevelItemCount())));
}

// Asks the walk to end without waiting for it. Hits on their way still arrive, and the buttons
// change back in EndHandler.
void TTessarnSearch::StopBtnClick() { running_ = false; }

// Keeps SearchRoot and the dates in the pickers; unticking the boxes is enough to take the dates
// out of the search.
void TTessarnSearch::ResetBtnClick()
{
    if (thread_)
        return;
    ShowResults(false);
    NameEdit->clear();
    TextEdit->clear();
    AfterCheck->setChecked(false);
    BeforeCheck->setChecked(false);
    SubFoldCheckBox->setChecked(true);
    ClearRows();
    sortColumn_ = -1;
}

// A null answer from the chooser keeps the folder set before.
void TTessarnSearch::BrowserBitBtnClick()
{
    if (thread_ || !hooks_.ChooseFolder)
        return;
    if (OrvelISONodeTree* folder = hooks_.ChooseFolder(this)) {
        SearchRoot = folder;
        std::string path;
        GetNodePath(folder, path, false);
        ISOSearchPath->setText(QString::fromStdString(path));
        StartBtn->setEnabled(true);
    }
}

void TTessarnSearch::closeEvent(QCloseEvent* event)
{
    // thread_ is tested as well because Stop clears running_ at once, while the worker stays until
    // EndHandler has joined it.
    if (running_ || thread_) {
        event->ignore();  // a running search is stopped first
        return;
    }
    QDialog::closeEvent(event);
}

void TTessarnSearch::reject()
{
    // Escape reaches a dialog here, not through closeEvent (the dialog eats
    // its own close event on this path), so the refusal of the close box is
    // repeated: a search under way keeps its window and its hits.
    if (running_ || thread_)
        return;
    QDialog::reject();
}

// The walk must end first, since closeEvent refuses while one exists.
void TTessarnSearch::CloseWalker()
{
    StopWalk();
    close();
}

// Stores the node's address as a number in the name column, and rows_ leads from the address back
// to the row. Neither owns the node.
void TTessarnSearch::AddHit(OrvelISONodeObject* node, const std::string& location)
{
    auto* row = new QTreeWidgetItem;
    row->setText(kName, QString::fromStdString(node->Name));
    row->setData(kName, kNodeRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(node)));
    row->setText(kLocation, QString::fromStdString(location));
    row->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    QIcon icon;
    if (node->IsFolder()) {
        row->setText(kType, Text("5", "Directory"));
        icon = QFileIconProvider().icon(QFileIconProvider::Folder);
    } else {
        // By the name alone (its extension): no file is touched.
        const bool onDisk = (node->Flags & kNodeOutsideImage) && !node->Extras().SourcePath.empty();
        const QString name = QString::fromStdString(onDisk ? node->Extras().SourcePath : node->Name);
        const QString suffix = QFileInfo(name).suffix().toLower();
        // Type text and icon are looked up once per lower-case suffix: after README.TXT has filled
        // the entry txt, notes.txt takes both from the caches. The two maps are filled together,
        // so an entry in typeCache_ means that iconCache_ has one too.
        auto cached = typeCache_.find(suffix);
        if (cached == typeCache_.end()) {
            const QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
            cached = typeCache_.emplace(suffix, mime.comment()).first;
            iconCache_[suffix] = QIcon::fromTheme(
                mime.iconName(),
                QIcon::fromTheme(mime.genericIconName(), QFileIconProvider().icon(QFileIconProvider::File)));
        }
        row->setText(kType, cached->second);
        icon = iconCache_[suffix];
        row->setText(kSize, orvel::dialogs::ThousandsText(node->Size));
    }
    row->setIcon(kName, (node->Flags & kNodeSystemObject) ? MarkedIcon(icon) : icon);
    row->setText(kTime, QString::fromStdString(OrvelISONodeObject::FormatDate(node)));
    // editItem opens no editor on a row without this flag.
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    settingText_ = true;
    ISOSearchListView->addTopLevelItem(row);
    settingText_ = false;
    rows_[node] = row;
}

OrvelISONodeObject* TTessarnSearch::NodeOf(const QTreeWidgetItem* row) const
{
    return reinterpret_cast<OrvelISONodeObject*>(row->data(kName, kNodeRole).value<quintptr>());
}

// The map entry goes first because its key is read from the row. Only the address of the node is
// used, so this also works when the node itself has been deleted.
void TTessarnSearch::RemoveRow(QTreeWidgetItem* row)
{
    rows_.erase(NodeOf(row));
    delete row;
}

void TTessarnSearch::ClearRows()
{
    // The map holds plain pointers to the items that clear() deletes, so the two are emptied
    // together.
    rows_.clear();
    ISOSearchListView->clear();
    iconCache_.clear();
    typeCache_.clear();
}

// Follows the display order from top to bottom. The result is a separate list, so callers can
// delete rows while going through it.
std::vector<OrvelISONodeObject*> TTessarnSearch::RowNodes(bool selectedOnly) const
{
    std::vector<OrvelISONodeObject*> nodes;
    for (int i = 0; i < ISOSearchListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ISOSearchListView->topLevelItem(i);
        if (!selectedOnly || row->isSelected())
            nodes.push_back(NodeOf(row));
    }
    return nodes;
}

// Drops what the window holds of a node about to leave the tree. It must run while the node is
// still in place, because IsAtOrAbove follows the parents of the listed nodes. Forgetting a folder
// /A also removes the rows of /A/b and /A/C/d. The rows are gathered first and removed afterwards,
// since RemoveRow erases from the map that the loop goes through.
void TTessarnSearch::ForgetNode(const OrvelISONodeObject* node)
{
    std::vector<QTreeWidgetItem*> doomed;
    for (const auto& [shown, row] : rows_) {
        if (shown == node) {
            if (!deleting_)
                doomed.push_back(row);  // a window deleting its own hits removes that row itself
        } else if (node->IsFolder() && IsAtOrAbove(node, shown)) {
            doomed.push_back(row);
        }
    }
    // The folder a search starts from may go too.
    if (SearchRoot && IsAtOrAbove(node, SearchRoot)) {
        // With a null root StartBtnClick returns at once and EndHandler leaves Start disabled, so
        // the old folder is not searched again.
        SearchRoot = nullptr;
        ISOSearchPath->clear();
        StartBtn->setEnabled(false);
    }
    if (doomed.empty())
        return;
    ISOSearchListView->setUpdatesEnabled(false);
    for (QTreeWidgetItem* row : doomed) RemoveRow(row);
    ISOSearchListView->setUpdatesEnabled(true);
}

// Ascending order puts folders before files. A second click on the column swaps the arguments of
// less, which turns the whole order round, folders included: folder D, file b of 9 bytes and file
// a of 10 sort by size as D, b, a and then as a, b, D. Equal rows keep their previous order both
// ways.
void TTessarnSearch::SortByColumn(int column)
{
    if (column == sortColumn_) {
        sortDescending_ = !sortDescending_;
    } else {
        sortColumn_ = column;
        sortDescending_ = false;
    }
    std::vector<QTreeWidgetItem*> rows;
    // Rows lose their selection when taken out of the list, so it is noted here and set again at
    // the end.
    const QList<QTreeWidgetItem*> selected = ISOSearchListView->selectedItems();
    while (ISOSearchListView->topLevelItemCount() > 0)
        rows.push_back(ISOSearchListView->takeTopLevelItem(ISOSearchListView->topLevelItemCount() - 1));
    auto less = [this, column](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const OrvelISONodeObject* na = NodeOf(a);
        const OrvelISONodeObject* nb = NodeOf(b);
        if (na->IsFolder() != nb->IsFolder())
            return na->IsFolder();
        // Sizes compare as numbers; as text, 10 would come before 9.
        if (column == kSize)
            return na->Size < nb->Size;
        return QString::localeAwareCompare(a->text(column), b->text(column)) < 0;
    };
    // The rows were taken from the last to the first. Turning them round restores the shown order,
    // which stable_sort then keeps for equal rows.
    std::reverse(rows.begin(), rows.end());
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return sortDescending_ ? less(b, a) : less(a, b);
    });
    for (QTreeWidgetItem* row : rows) ISOSearchListView->addTopLevelItem(row);
    for (QTreeWidgetItem* row : selected) row->setSelected(true);
}

// Judges by the current row if it is selected, otherwise by the first selected one, the same
// choice as in Rename. In a mixed selection RemoveNodes still skips system objects one by one.
// Extract needs no selection, because it can take the whole list.
void TTessarnSearch::PopupMenuOpening()
{
    const QList<QTreeWidgetItem*> selected = ISOSearchListView->selectedItems();
    const bool any = !selected.isEmpty();
    QTreeWidgetItem* first = ISOSearchListView->currentItem() && ISOSearchListView->currentItem()->isSelected()
                                 ? ISOSearchListView->currentItem()
                                 : (any ? selected.first() : nullptr);
    const bool system = first && (NodeOf(first)->Flags & kNodeSystemObject);
    auto set = [this](const char* name, bool on) {
        if (auto* action = ISOSearchPopupMenu->findChild<QAction*>(QString::fromLatin1(name)))
            action->setEnabled(on);
    };
    set("OpenContainedFolder1", any && hooks_.ShowFolder);
    set("View1", any);
    set("ViewWith1", any);
    set("Rename1", any && !system);
    set("Delete1", any && !system);
    set("Extract1", static_cast<bool>(hooks_.AskExtract));
    set("SelectAll1", true);
}

bool TTessarnSearch::eventFilter(QObject* watched, QEvent* event)
{
    // While a caption is edited the keys go to the editor, not to the list.
    if (watched == ISOSearchListView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            Delete();
            return true;
        }
        if (key->key() == Qt::Key_F2) {
            Rename();
            return true;
        }
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            SelectAll();
            return true;
        }
    }
    if (watched == ISOSearchListView->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            pressAt_ = mouse->position().toPoint();
            // A press on a chosen hit makes the list choose that hit alone;
            // when the press turns into a drag, every chosen hit goes.
            QTreeWidgetItem* row = ISOSearchListView->itemAt(pressAt_);
            const bool plain = !(mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
            // The filter runs before the list handles the press, so this is still the old
            // selection. With Shift or Ctrl, or on a row not selected, nothing is held and the
            // list's own choice stands.
            heldSelection_ = plain && row && row->isSelected() ? ISOSearchListView->selectionModel()->selection()
                                                               : QItemSelection();
        }
        if (event->type() == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if ((mouse->buttons() & Qt::LeftButton) && !ISOSearchListView->selectedItems().isEmpty() &&
                (mouse->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
                if (!heldSelection_.isEmpty())
                    ISOSearchListView->selectionModel()->select(heldSelection_,
                                                                QItemSelectionModel::ClearAndSelect);
                heldSelection_.clear();
                if (hooks_.StartDrag) {
                    hooks_.StartDrag(this);
                } else {
                    RunOwnDrag();
                }
                // The list must not see this move, or it could change the selection as well.
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TTessarnSearch::SelectAll() { ISOSearchListView->selectAll(); }

void TTessarnSearch::ShowError(int status)
{
    prompter_.Message(this, QString::fromStdString(GetTranslatedErrorText(language_, status)), Text("2", "ERROR"),
                      OrvelButtons::Ok, OrvelIcon::Error);
}

void TTessarnSearch::OpenContainedFolder()
{
    const std::vector<OrvelISONodeObject*> nodes = RowNodes(true);
    if (nodes.empty() || !hooks_.ShowFolder)
        return;
    // A hit without a parent has no containing folder; if it is a folder itself, that one is
    // shown.
    OrvelISONodeTree* parent = nodes.front()->GetParent();
    if (!parent)
        parent = dynamic_cast<OrvelISONodeTree*>(nodes.front());
    if (parent)
        hooks_.ShowFolder(parent);
}

// Returns 0 on success. The loop here stops at the first error and returns its code, leaving the
// later nodes unwritten. A host that sets the ExtractNodes hook replaces the loop altogether.
int TTessarnSearch::ExtractNodes(const std::vector<OrvelISONodeObject*>& nodes, const std::string& folder,
                                 bool overwrite)
{
    // Extraction reads the image, which a walk reads too: stop the walks.
    guard_.BeforeTreeEdit();
    if (hooks_.ExtractNodes)
        return hooks_.ExtractNodes(this, nodes, folder, overwrite);
    for (OrvelISONodeObject* node : nodes)
        if (int status = node->Extract(folder, overwrite ? 1 : 0, nullptr, nullptr))
            return status;
    return 0;
}

// Returns the full path of the written file, or an empty string after an error that has already
// been shown, so callers need not report it. The name is read back from the folder because
// extraction may write a different one than the node carries. Anything but exactly one file counts
// as a failure.
QString TTessarnSearch::ExtractForView(OrvelISONodeObject* node)
{
    // A fresh folder for every view: the file opened is exactly the one
    // written, never an older file of the same name.
    std::string pattern = (tempFolder_.empty() ? QDir::tempPath().toStdString() : tempFolder_) + "/viewXXXXXX";
    if (!mkdtemp(pattern.data())) {
        ShowError(kImageFailed);
        return {};
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int status = ExtractNodes({node}, pattern, true);
    QApplication::restoreOverrideCursor();
    if (status) {
        ShowError(status);
        return {};
    }
    const QStringList written = QDir(QString::fromStdString(pattern)).entryList(QDir::Files | QDir::Hidden);
    if (written.size() != 1) {
        ShowError(kImageFailed);
        return {};
    }
    return QString::fromStdString(pattern) + QLatin1Char('/') + written.front();
}

// Acts on the topmost selected hit, which need not be the current row: a folder is shown by the
// host, a file is extracted and opened.
void TTessarnSearch::View()
{
    const std::vector<OrvelISONodeObject*> nodes = RowNodes(true);
    if (nodes.empty())
        return;
    if (auto* folder = dynamic_cast<OrvelISONodeTree*>(nodes.front())) {
        if (hooks_.ShowFolder)
            hooks_.ShowFolder(folder);
        return;
    }
    const QString path = ExtractForView(nodes.front());
    if (!path.isEmpty() && hooks_.OpenFile && !hooks_.OpenFile(path))
        prompter_.Message(this, QStringLiteral("Can not open %1").arg(path), Text("2", "ERROR"), OrvelButtons::Ok,
                          OrvelIcon::Error);
}

void TTessarnSearch::ViewWith()
{
    const std::vector<OrvelISONodeObject*> nodes = RowNodes(true);
    if (nodes.empty() || !nodes.front()->IsFile())
        return;
    const QString path = ExtractForView(nodes.front());
    if (!path.isEmpty())
        OpenWithTextViewer(this, prompter_, hooks_.TextViewer ? hooks_.TextViewer() : QString(), path,
                           Text("2", "ERROR"));
}

void TTessarnSearch::Extract()
{
    if (!hooks_.AskExtract)
        return;
    const bool hasSelection = !ISOSearchListView->selectedItems().isEmpty();
    std::string folder;
    bool overwrite = false, selectedOnly = hasSelection, openFolder = false;
    if (!hooks_.AskExtract(this, hasSelection, &folder, &overwrite, &selectedOnly, &openFolder))
        return;
    // Without a selection the whole list goes, whatever the host put in selectedOnly. Of 5 hits
    // with 2 selected, selectedOnly gives those 2; with none selected, all 5 are extracted.
    const std::vector<OrvelISONodeObject*> nodes = RowNodes(selectedOnly && hasSelection);
    if (nodes.empty())
        return;
    if (int status = ExtractNodes(nodes, folder, overwrite))
        ShowError(status);
    if (openFolder && hooks_.OpenFile)
        hooks_.OpenFile(QString::fromStdString(folder));
}

// Serves the drags. The names are those in the tree and may differ from the ones on disk, which is
// why TSearchDragData lists the folder instead. A failed extraction is shown to the user here; the
// return value does not tell of it.
int TTessarnSearch::ExtractSelectedTo(const std::string& destination, std::vector<std::string>* names)
{
    names->clear();
    const std::vector<OrvelISONodeObject*> nodes = RowNodes(true);
    for (OrvelISONodeObject* node : nodes) names->push_back(node->Name);
    if (nodes.empty())
        return 0;
    if (int status = ExtractNodes(nodes, destination, true))
        ShowError(status);
    return 0;
}

// Only opens the editor; RowEdited checks and sets the new name when the edit is committed.
void TTessarnSearch::Rename()
{
    QTreeWidgetItem* row = ISOSearchListView->currentItem();
    if (!row || !row->isSelected()) {
        const QList<QTreeWidgetItem*> selected = ISOSearchListView->selectedItems();
        row = selected.isEmpty() ? nullptr : selected.first();
    }
    if (!row)
        return;
    OrvelISONodeObject* node = NodeOf(row);
    if (node->Flags & kNodeSystemObject) {
        SearchStatusBar->showMessage(
            QStringLiteral("'%1' is system object so that it can't be renamed").arg(QString::fromStdString(node->Name)));
        return;
    }
    ISOSearchListView->editItem(row, kName);
}

// Reached through itemChanged, which also fires when the program sets a text; settingText_ filters
// those changes out. The typed text already stands in the row, so each refusal has to put the
// node's name back with restore.
void TTessarnSearch::RowEdited(QTreeWidgetItem* row, int column)
{
    if (settingText_ || column != kName)
        return;
    OrvelISONodeObject* node = NodeOf(row);
    const std::string name = row->text(kName).toStdString();
    if (name == node->Name)
        return;
    auto restore = [&] {
        settingText_ = true;
        row->setText(kName, QString::fromStdString(node->Name));
        settingText_ = false;
    };
    if (name.empty()) {
        prompter_.Message(this, Text("7", "Name can not be empty!"), Text("2", "ERROR"), OrvelButtons::Ok,
                          OrvelIcon::Error);
        restore();
        return;
    }
    OrvelISONodeTree* parent = node->GetParent();
    if (!parent) {
        restore();
        return;
    }
    // Case is ignored, and the node itself counts: a change of case alone
    // is refused.
    if (parent->HasChildNamed(name.c_str())) {
        prompter_.Message(this,
                          QString::fromStdString(FormatLanguageText(language_, "6", "%s has already been existed!",
                                                                    name.c_str())),
                          Text("2", "ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
        restore();
        return;
    }
    // Comes after the checks, so a name they refuse does not disturb a running walk.
    guard_.BeforeTreeEdit();
    if (int status = node->SetName(name.c_str())) {
        ShowError(status);
        restore();
        return;
    }
    restore();  // shows the name as the node took it
    if (hooks_.NodeRenamed)
        hooks_.NodeRenamed(node);
}

// The order matters: the guard hears of the node while it is still in the tree, then the host
// does, and only then does the parent drop it. A failed removal is shown and the loop goes on with
// the next node.
void TTessarnSearch::RemoveNodes(const std::vector<OrvelISONodeObject*>& nodes)
{
    for (OrvelISONodeObject* node : nodes) {
        // A node below one removed before has gone with it, and so has its
        // row: only nodes that still have a row are still there.
        if (!HasRow(node) || (node->Flags & kNodeSystemObject))
            continue;
        guard_.ForgetNode(node);
        OrvelISONodeTree* parent = node->GetParent();
        if (!parent)
            continue;
        if (hooks_.NodeRemoving)
            hooks_.NodeRemoving(node);
        auto row = rows_.find(node);
        if (int status = parent->RemoveChild(node)) {
            ShowError(status);
            continue;
        }
        // In Delete the row is still there, because deleting_ made ForgetNode leave it. In a move
        // that flag is off, and the row may have gone already. The node may no longer exist here,
        // so only the row is used.
        if (row != rows_.end())
            RemoveRow(row->second);
    }
}

// BeforeTreeEdit comes before RowNodes, so rows added while a walk is being stopped are in place
// before the selection is read. deleting_ stays set for exactly the run of RemoveNodes, which
// removes the rows of the deleted nodes itself.
void TTessarnSearch::Delete()
{
    guard_.BeforeTreeEdit();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    deleting_ = true;
    RemoveNodes(RowNodes(true));
    deleting_ = false;
    ISOSearchListView->clearSelection();
    if (hooks_.TreeChanged)
        hooks_.TreeChanged();
    QApplication::restoreOverrideCursor();
}

// A move removes the originals only after all copies have succeeded. With hits a, b and c and a
// target that already has a b, a is copied, b is reported and c is not tried; all three originals
// stay.
void TTessarnSearch::CopySelectedInto(OrvelISONodeTree* target, bool move)
{
    if (!target)
        return;
    guard_.BeforeTreeEdit();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<OrvelISONodeObject*> toCopy;
    for (OrvelISONodeObject* node : RowNodes(true)) {
        // Leaves out hits already in target, target itself and folders that contain it, which
        // would be copied into themselves. For target /A/B the hits /A, /A/B and /A/B/x are left
        // out, while /C/y is copied.
        const bool alone = node->GetParent() == target || node == target ||
                           (node->IsFolder() && IsAtOrAbove(node, target));
        if (!alone)
            toCopy.push_back(node);
    }
    std::vector<OrvelISONodeObject*> copied;
    for (OrvelISONodeObject* node : toCopy) {
        if (target->HasChildNamed(node->Name.c_str())) {
            prompter_.Message(this,
                              QString::fromStdString(FormatLanguageText(language_, "6", "%s has already been existed!",
                                                                        node->Name.c_str())),
                              Text("2", "ERROR"), OrvelButtons::Ok, OrvelIcon::Error);
            move = false;
            break;
        }
        OrvelISONodeObject* copy = nullptr;
        if (int status = target->AddCopyOf(node, &copy)) {
            ShowError(status);
            move = false;
            break;
        }
        if (copy && copy->IsFolder() && hooks_.NodeCopied)
            hooks_.NodeCopied(target, copy);
        copied.push_back(node);
    }
    if (move)
        RemoveNodes(copied);
    // Told even after an error, because hits before the failing one may have been copied.
    if (hooks_.TreeChanged)
        hooks_.TreeChanged();
    QApplication::restoreOverrideCursor();
}
