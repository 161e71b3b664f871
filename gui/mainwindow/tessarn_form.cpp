#include "gui/mainwindow/tessarn_form.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include "generation/background_threads.h"
#include "gui/mainwindow/orvel_settings.h"
#include "gui/mainwindow/prompter.h"
#include "gui/mainwindow/translated_error_text.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"

TTessarnForm* TessarnForm = nullptr;

namespace {

const QString kLanguageKey = QStringLiteral("Language");

// Only web pages are opened from the settings: an address there must not
// start a program or open a local file.
bool IsWebAddress(const QString& address)
{
    QUrl url(address);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

QString Qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string GetTranslatedErrorText(ImageError code)
{
    static const OrvelMultiLanguage english;
    return GetTranslatedErrorText(TessarnForm ? TessarnForm->Language : english, code);
}

TTessarnForm::TTessarnForm(OrvelPrompter& prompter, OrvelSettings& settings, LanguageTextSource textSource,
                           QWidget* parent)
    : QMainWindow(parent), prompter_(prompter), settings_(settings), textSource_(std::move(textSource))
{
    BuildComponents();
    ImageControl = new OrvelISOControl();
    ImageControl->NewImage();
    InitSerialNumberOptions(&SerialNumberOptions);
    TessarnForm = this;
}

TTessarnForm::~TTessarnForm()
{
    if (tempFolderMade_)
        RemoveFolderTree(TempFolder);
    delete ImageControl;
    if (TessarnForm == this)
        TessarnForm = nullptr;
}

void TTessarnForm::FormCreate()
{
    Language.ApplyToForm(this);
    TempFolder = CreateTempWorkFolder();
    tempFolderMade_ = !TempFolder.empty();
    BuildLanguageMenu();
    QString saved;
    if (ReadLanguageSetting(&saved))
        LoadLanguage(saved);
    EnableLandedCommands();
    setWindowTitle(Qs(Language.GetString("1", "Orvel Tessarn - New image file")));
}

void TTessarnForm::EnableLandedCommands()
{
    // The rest stays disabled until the code that carries it out is there.
    if (QAction* exit = findChild<QAction*>(QStringLiteral("Exit1"))) {
        exit->setEnabled(true);
        connect(exit, &QAction::triggered, this, &QWidget::close);
    }
    if (QAction* help = findChild<QAction*>(QStringLiteral("OnlineHelp1"))) {
        help->setEnabled(IsWebAddress(settings_.TutorialsPage()));
        connect(help, &QAction::triggered, this, &TTessarnForm::OnlineHelp1Click);
    }
}

void TTessarnForm::BuildLanguageMenu()
{
    QMenu* view = findChild<QMenu*>(QStringLiteral("View1"));
    QList<QAction*> existing = view->actions();
    QAction* first = existing.isEmpty() ? nullptr : existing.first();
    auto* menu = new QMenu(QStringLiteral("Language"), view);  // fixed English
    menu->setObjectName(QStringLiteral("LanguageMenu"));
    menu->setAccessibleDescription(QStringLiteral("LanguageMenu"));
    view->insertMenu(first, menu);
    view->insertSeparator(first);
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    for (int i = 0; i < 16; ++i) {
        QString name = QLatin1String(LanguageTable[i].Name);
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

bool TTessarnForm::LoadLanguage(const QString& name)
{
    int row = FindLanguageRow(name);
    QByteArray stored;
    if (row < 0 || !textSource_(LanguageTable[row].ResourceId, &stored))
        return false;
    if (!Language.LoadFromText(DecodeLanguageText(stored))) {
        prompter_.Message(this, QStringLiteral("Failed to change language!"), QStringLiteral("ERROR"),
                          OrvelButtons::Ok, OrvelIcon::Error);
        return false;
    }
    Language.ApplyToForm(this);
    TranslateLanguageItems();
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
        SaveLanguageSetting(item->toolTip());
        return;
    }
    // The menu ticks the clicked item by itself; a language that did not load
    // must not look chosen.
    LanguageItems[static_cast<size_t>(checkedRow_)]->setChecked(true);
}

bool TTessarnForm::ReadLanguageSetting(QString* name) { return settings_.ReadText(kLanguageKey, name); }

void TTessarnForm::SaveLanguageSetting(const QString& name) { settings_.WriteText(kLanguageKey, name); }

void TTessarnForm::TranslateItemClick()
{
    QString page = settings_.TranslatorsPage();
    if (IsWebAddress(page))
        prompter_.OpenUrl(page);
}

void TTessarnForm::OnlineHelp1Click()
{
    QString page = settings_.TutorialsPage();
    if (IsWebAddress(page))
        prompter_.OpenUrl(page);
}
