/*
 * Runs the main window's life: it builds the widgets and a new image document, starts up, switches
 * languages and cleans up at the end. The constructor gives a usable form, then FormCreate fills
 * it, once the hooks are set, since it decides from them which commands are enabled. Menu and tool
 * bar actions are found by object name and tied to handlers. A language choice goes from the menu
 * item to a table row, then to the texts of the form, and into the settings only if it loaded.
 */
#include "gui/mainwindow/tessarn_form.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "core/temp_work_folder.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/common/pane_icons.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/dialogs/first_folder.h"
#include "gui/mainwindow/qt_translations.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"

// Set by the constructor and cleared by the destructor of the same form, so code that reads it
// must expect null before and after the form's life.
TTessarnForm* TessarnForm = nullptr;

namespace {

const QString kLanguageKey = QStringLiteral("Language");

// Only web pages are opened from the settings: an address there must not
// start a program or open a local file.
bool IsWebAddress(const QString& address)
{
    // QUrl lowercases the scheme, so "HTTPS" in capitals passes, while an empty address or a bare
    // host name without a scheme is refused.
    QUrl url(address);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string GetTranslatedErrorText(ImageError code)
{
    // Stands in while no main form exists, so an error can be worded before start-up is done or
    // after the form is gone.
    static const OrvelMultiLanguage english;
    return GetTranslatedErrorText(TessarnForm ? TessarnForm->Language : english, code);
}

TTessarnForm::TTessarnForm(OrvelPrompter& prompter, OrvelSettings& settings, LanguageTextSource textSource,
                           QWidget* parent)
    : QMainWindow(parent), prompter_(prompter), settings_(settings), textSource_(std::move(textSource))
{
    // The components come first: the tool bar looked up by name below is used without a null
    // check.
    BuildComponents();
    BuildPaneModels();
    ImageControl = new OrvelISOControl();
    // FormCreate asks the document for its boot image without a null check, so one must exist from
    // here on.
    ImageControl->NewImage();
    InitSerialNumberOptions(&SerialNumberOptions);
    findChild<QToolBar*>(QStringLiteral("ISOToolBar"))->installEventFilter(this);
    TessarnForm = this;
    // The dialogs' folder choosers start at the image on show of the run's
    // main window.
    orvel::dialogs::SetFirstFolderContext({[] {
        // The callback reads the global at each call and does not capture this form, so after the
        // form is gone it gives an empty path and touches no dead object.
        return TessarnForm && TessarnForm->ImageControl ? TessarnForm->ImageControl->SourcePath : std::string();
    }});
}

TTessarnForm::~TTessarnForm()
{
    // Clean-up runs while the document and the panes still exist, since it changes the view mode
    // and saves the layout.
    FormDestroy();
    // The panes let go of the tree before it goes.
    treeModel_->SetRoot(nullptr);
    listModel_->ShowFolder(nullptr);
    CurrentFolder = nullptr;
    delete ImageControl;
    if (TessarnForm == this)
        TessarnForm = nullptr;
}

// Call it once, after the hooks are set: a second call would build a second language menu and
// connect each command again.
void TTessarnForm::FormCreate()
{
    Language.ApplyToForm(this);
    TempFolder = CreateTempWorkFolder();
    // Remembers that this run made the folder; FormDestroy deletes it only on this flag.
    tempFolderMade_ = !TempFolder.empty();
    SetViewMode(0);
    ShowBootState(ImageControl->HasBootImage() ? 1 : 0);
    RebuildImageTree();
    UpdateCapacity();
    LoadRecentFiles();
    // The menu must stand before a language is loaded, because LoadLanguage ticks an entry of
    // LanguageItems and rewrites the texts of translateItem_.
    BuildLanguageMenu();
    QString saved;
    if (ReadLanguageSetting(&saved))
        LoadLanguage(saved);
    if (Hooks.BuildDriveMenus)
        Hooks.BuildDriveMenus();
    // The zero timer puts the layout off until events are processed, which lets main show the
    // window first. With the form as context, the call is dropped if the form dies before.
    if (Hooks.RestoreLayout)
        QTimer::singleShot(0, this, [this] { Hooks.RestoreLayout(); });
    ConnectFormCommands();
    // Set after the saved language is loaded, so the first caption is already in that language.
    setWindowTitle(Qs(Language.GetString("1", "Orvel Tessarn - New image file")));
    CaptionMarked = false;
    auto* timer = findChild<QTimer*>(QStringLiteral("RefreshTimer"));
    connect(timer, &QTimer::timeout, this, &TTessarnForm::UpdateCapacity);
    timer->start();
}

void TTessarnForm::FormDestroy()
{
    // The destructor calls this too, so the flag turns a second call into nothing and the layout
    // and recent files are saved once.
    if (destroyed_)
        return;
    destroyed_ = true;
    // Back to mode 0 before the layout hook runs, so that it meets the same view mode whatever was
    // on show.
    SetViewMode(0);
    if (Hooks.SaveLayout)
        Hooks.SaveLayout();
    SaveRecentFiles();
    // Only the folder start-up made goes; without one nothing is removed.
    if (tempFolderMade_ && RemoveFolderTree(TempFolder) == 0)
        TempFolder.clear();
    // Each entry is a folder and goes with all its contents; the list is emptied even if a removal
    // fails.
    for (const std::string& folder : TempFiles)
        RemoveFolderTree(folder);
    TempFiles.clear();
}

// An unknown name is passed over silently. The connection lasts as long as the receiver, and
// connecting the same name twice makes both handlers run.
void TTessarnForm::ConnectCommand(const char* name, const QObject* receiver, std::function<void()> handler)
{
    QAction* action = findChild<QAction*>(QLatin1String(name));
    if (!action)
        return;
    action->setEnabled(true);
    connect(action, &QAction::triggered, receiver, std::move(handler));
}

void TTessarnForm::ConnectFormCommands()
{
    // A link without an address, or a window whose hook nobody set, leaves
    // its command disabled: choosing it could do nothing.
    auto connectCommand = [this](const char* name, bool enabled, std::function<void()> handler) {
        if (enabled)
            ConnectCommand(name, this, std::move(handler));
        else if (QAction* action = findChild<QAction*>(QLatin1String(name)))
            action->setEnabled(false);
    };
    // A menu entry and its tool button are separate actions, so such a pair, like Open1 and
    // ToolButton1, needs two lines with the same handler.
    connectCommand("Exit1", true, [this] { Exit1Click(); });
    connectCommand("OnlineHelp1", IsWebAddress(settings_.TutorialsPage()), [this] { OnlineHelp1Click(); });
    connectCommand("Open1", true, [this] { Open1Click(); });
    connectCommand("ToolButton1", true, [this] { Open1Click(); });
    connectCommand("ISOimagefile1", true, [this] { New2Click(); });
    connectCommand("ToolButton2", true, [this] { New2Click(); });
    connectCommand("BootableCDDVDImage1", bool(Hooks.LoadBootImage), [this] { BootableCDDVDImage1Click(); });
    connectCommand("UDFCDDVDImage1", true, [this] { UDFCDDVDImage1Click(); });
    connectCommand("HybridItem", true, [this] { HybridItemClick(); });
    connectCommand("UnixLinuxCDDVDImage1", true, [this] { UnixLinuxCDDVDImage1Click(); });
    connectCommand("XBOXDVDimage1", true, [this] { XBOXDVDimage1Click(); });
    connectCommand("PSP1", true, [this] { PSP1Click(); });
    connectCommand("DVDVideoimage1", true, [this] { DVDVideoimage1Click(); });
    connectCommand("Help1", true, [this] { Help1Click(); });
    connectCommand("OrvelISOHomePage1", IsWebAddress(settings_.HomePage()), [this] { OrvelISOHomePage1Click(); });
    connectCommand("ProductSupport1", !settings_.SupportAddress().isEmpty(), [this] { ProductSupport1Click(); });
    connectCommand("DVDtoVCDAVIDivXConverter1", IsWebAddress(settings_.ConverterPage()),
                   [this] { DVDtoVCDAVIDivXConverter1Click(); });
    connectCommand("View3", true, [this] { ISOListViewDblClick(); });
    connectCommand("Search1", bool(Hooks.OpenSearchWindow), [this] { Search1Click(); });
    connectCommand("ToolButton37", bool(Hooks.OpenSearchWindow), [this] { Search1Click(); });
    connectCommand("Search2", bool(Hooks.OpenSearchWindow), [this] { Search2Click(); });
    connectCommand("ToolButton38", bool(Hooks.OpenSearchWindow), [this] { Search2Click(); });
    connectCommand("Property1", bool(Hooks.ItemProperties), [this] { Property1Click(); });
    connectCommand("Properties3", bool(Hooks.ItemProperties), [this] { Properties3Click(); });
    // The hook is tested here but read again at the click, so it must stay set while the command
    // is enabled.
    connectCommand("BurnCDDVDwithISO1", bool(Hooks.BurnDialog), [this] { Hooks.BurnDialog(); });
    connectCommand("ToolButton33", bool(Hooks.BurnDialog), [this] { Hooks.BurnDialog(); });
}

void TTessarnForm::BuildLanguageMenu()
{
    QMenu* view = findChild<QMenu*>(QStringLiteral("View1"));
    QList<QAction*> existing = view->actions();
    QAction* first = existing.isEmpty() ? nullptr : existing.first();
    auto* menu = new QMenu(QStringLiteral("Language"), view);  // fixed English
    menu->setObjectName(QStringLiteral("LanguageMenu"));
    menu->setAccessibleDescription(QStringLiteral("LanguageMenu"));
    // Both inserts go before the old first entry, giving the language menu, a separator, then the
    // old entries. With an empty menu first is null and Qt appends instead.
    view->insertMenu(first, menu);
    view->insertSeparator(first);
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    // The index ties everything together: entry i of LanguageItems stands for row i of
    // LanguageTable, and the 16 must match the size of both.
    for (int i = 0; i < 16; ++i) {
        QString name = QLatin1String(LanguageTable[i].Name);
        // An action whose parent is an action group joins it by itself, which keeps a single
        // language ticked.
        auto* item = new QAction(name, languageGroup_);
        item->setObjectName(QStringLiteral("LanguageItem%1").arg(i));
        item->setToolTip(name);
        item->setStatusTip(name);
        item->setCheckable(true);
        item->setChecked(i == 0);
        menu->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
        LanguageItems[static_cast<size_t>(i)] = item;
    }
    menu->addSeparator();
    translateItem_ = new QAction(this);
    translateItem_->setObjectName(QStringLiteral("TranslateItem"));
    translateItem_->setEnabled(IsWebAddress(settings_.TranslatorsPage()));
    connect(translateItem_, &QAction::triggered, this, &TTessarnForm::TranslateItemClick);
    menu->addAction(translateItem_);
    TranslateLanguageItems();
}

void TTessarnForm::TranslateLanguageItems()
{
    translateItem_->setText(Qs(Language.GetString("80", "Help us translate OrvelISO")));
    QString hint = Qs(Language.GetString(
        "81", "Translate OrvelISO into your native language or update exist native language."));
    translateItem_->setToolTip(hint);
    translateItem_->setStatusTip(hint);
}

// Switches everything on show to the named language and returns true, or returns false with the
// tick unchanged. An unknown name or a missing text fails silently; a text that cannot be loaded
// shows a message.
bool TTessarnForm::LoadLanguage(const QString& name)
{
    int row = FindLanguageRow(name);
    QByteArray stored;
    // The row is tested first because a negative one must not index the table.
    if (row < 0 || !textSource_(LanguageTable[row].ResourceId, &stored))
        return false;
    // The caption names the document on show; the language only gives the
    // words of a new document's caption.  Which one it is must be known in
    // the language still in force.
    const CaptionParts caption = TakeCaptionApart();
    if (!Language.LoadFromText(DecodeLanguageText(stored))) {
        prompter_.Message(this, QStringLiteral("Failed to change language!"), QStringLiteral("ERROR"),
                          OrvelButtons::Ok, OrvelIcon::Error);
        return false;
    }
    Language.ApplyToForm(this);
    PutCaptionTogether(caption);
    UseQtTranslations(row);
    // The open search windows follow the switch; other windows translate
    // themselves when they are next opened.
    for (OrvelTreeWalker* walker : TreeEditGuard.Walkers())
        if (auto* window = dynamic_cast<QObject*>(walker))
            Language.ApplyToForm(window);
    TranslateLanguageItems();
    RetranslateComposedTexts();
    // The tool bar's words are longer or shorter now; the gauge gives or
    // takes the difference at once, at the window's present size.
    FitCapacityGauge();
    // Recorded only after a full switch, so LanguageItemClick can go back to it. setChecked does
    // not emit triggered, so ticking the entry does not start another load.
    checkedRow_ = row;
    LanguageItems[static_cast<size_t>(row)]->setChecked(true);
    return true;
}

void TTessarnForm::LanguageItemClick(QAction* item)
{
    int row = -1;
    for (int i = 0; i < 16; ++i)
        if (LanguageItems[static_cast<size_t>(i)] == item)
            row = i;
    if (row < 0)
        return;
    if (LoadLanguage(QLatin1String(LanguageTable[row].Name))) {
        // The tool tip holds the table name given when the menu was built, which is what
        // LoadLanguage looks up at the next start. Saving only after success keeps a language that
        // failed out of the settings.
        SaveLanguageSetting(item->toolTip());
        return;
    }
    // The menu ticks the clicked item by itself; a language that did not load
    // must not look chosen.
    LanguageItems[static_cast<size_t>(checkedRow_)]->setChecked(true);
}

// False when no language was ever stored; FormCreate then loads none and the form keeps the texts
// it started with.
bool TTessarnForm::ReadLanguageSetting(QString* name) { return settings_.ReadText(kLanguageKey, name); }

void TTessarnForm::SaveLanguageSetting(const QString& name) { settings_.WriteText(kLanguageKey, name); }

void TTessarnForm::TranslateItemClick()
{
    // The address is read anew at the click and may differ from the one that enabled the entry, so
    // it is checked again.
    QString page = settings_.TranslatorsPage();
    if (IsWebAddress(page))
        prompter_.OpenUrl(page);
}

void TTessarnForm::OnlineHelp1Click()
{
    // Checked again for the same reason as the translators' page: ConnectFormCommands tested the
    // address only at start-up.
    QString page = settings_.TutorialsPage();
    if (IsWebAddress(page))
        prompter_.OpenUrl(page);
}
