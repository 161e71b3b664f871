// The recent-files list with its Reopen menu, help and the About menu's
// links, the command line, and closing the window.
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QUrlQuery>

#include "gui/common/orvel_settings.h"
#include "gui/common/prompter.h"
#include "gui/mainwindow/tessarn_form.h"

namespace {

constexpr int kRecentMost = 10;
const QString kRecentGroup = QStringLiteral("Reopen");

bool IsDiscPath(const QString& path) { return path.startsWith(QLatin1String("?*\\")); }

bool IsWebPage(const QString& address)
{
    QUrl url(address, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Only a plain address: anything that would add headers or recipients to the
// message is refused.
bool IsMailAddress(const QString& address)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$"));
    return plain.match(address).hasMatch();
}

QString SupportMail(const QString& address)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("I need help for OrvelISO!!!"));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

void TTessarnForm::LoadRecentFiles()
{
    RecentFiles.clear();
    for (const QString& path : settings_.ReadList(kRecentGroup, kRecentMost))
        if (!IsDiscPath(path))
            RecentFiles << path;
    BuildReopenMenu();
}

void TTessarnForm::SaveRecentFiles() { settings_.WriteList(kRecentGroup, RecentFiles, kRecentMost); }

void TTessarnForm::AddRecentFile(const std::string& path)
{
    QString entry = QString::fromStdString(path);
    if (IsDiscPath(entry) || entry.isEmpty())
        return;
    // Paths are compared exactly: two spellings are two files here.
    qsizetype at = RecentFiles.indexOf(entry);
    if (at >= 0 && at == RecentFiles.size() - 1)
        return;
    if (at >= 0)
        RecentFiles.removeAt(at);
    else if (RecentFiles.size() >= kRecentMost)
        RecentFiles.removeFirst();
    RecentFiles << entry;
    BuildReopenMenu();
}

void TTessarnForm::BuildReopenMenu()
{
    auto* menu = findChild<QMenu*>(QStringLiteral("Reopen1"));
    for (QAction* old : menu->actions()) {
        menu->removeAction(old);
        old->deleteLater();
    }
    for (qsizetype i = RecentFiles.size() - 1; i >= 0; --i) {
        const QString& path = RecentFiles[i];
        auto* item = new QAction(QString(path).replace(QLatin1Char('&'), QLatin1String("&&")), menu);
        item->setToolTip(path);
        item->setStatusTip(path);
        item->setData(path);
        connect(item, &QAction::triggered, this, [this, item] { ReopenItemClick(item); });
        menu->addAction(item);
    }
    menu->setEnabled(!RecentFiles.isEmpty());
}

void TTessarnForm::ReopenItemClick(QAction* item)
{
    if (!item || QuerySaveChanges() == kResultCancel)
        return;
    const std::string path = item->data().toString().toStdString();
    OpenPath(path);
    // Also a path that no longer opens moves up: the user just asked for it.
    AddRecentFile(path);
    UpdateCapacity();
}

void TTessarnForm::Help1Click()
{
    QString help = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("OrvelISO.html"));
    prompter_.OpenUrl(QUrl::fromLocalFile(help).toString());
}

void TTessarnForm::OrvelISOHomePage1Click()
{
    if (IsWebPage(settings_.HomePage()))
        prompter_.OpenUrl(settings_.HomePage());
}

void TTessarnForm::ProductSupport1Click()
{
    if (IsMailAddress(settings_.SupportAddress()))
        prompter_.OpenUrl(SupportMail(settings_.SupportAddress()));
}

void TTessarnForm::DVDtoVCDAVIDivXConverter1Click()
{
    if (IsWebPage(settings_.ConverterPage()))
        prompter_.OpenUrl(settings_.ConverterPage());
}

void TTessarnForm::Exit1Click() { close(); }

void TTessarnForm::HandleCommandLine(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return;
    const QString first = arguments.front();
    if (first.compare(QLatin1String("/cdburner"), Qt::CaseInsensitive) == 0) {
        if (Hooks.BurnDialog) {
            Hooks.BurnDialog();
            QTimer::singleShot(0, this, &QWidget::close);
        }
        return;
    }
    if (first.compare(QLatin1String("/shext"), Qt::CaseInsensitive) == 0) {
        if (arguments.size() > 1 && Hooks.ShellCommand) {
            QStringList rest = arguments.mid(1);
            QTimer::singleShot(0, this, [this, rest] { Hooks.ShellCommand(rest); });
        }
        return;
    }
    // The path may have been split at its spaces by whoever started us.
    QString path = arguments.join(QLatin1Char(' '));
    if (path.startsWith(QLatin1Char('"'))) {
        qsizetype end = path.indexOf(QLatin1Char('"'), 1);
        path = path.mid(1, end < 0 ? -1 : end - 1);
    }
    if (!path.isEmpty())
        OpenImage(path.toStdString());
}

void TTessarnForm::closeEvent(QCloseEvent* event)
{
    if (QuerySaveChanges() == kResultCancel) {
        event->ignore();
        return;
    }
    event->accept();
}

bool TTessarnForm::eventFilter(QObject* watched, QEvent* event)
{
    // The capacity gauge takes what the tool bar has to spare: fitted again
    // when the bar is resized and when what it holds changes size (a label's
    // new text), or the bar would put the gauge in its overflow.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Resize || type == QEvent::LayoutRequest) &&
        watched->objectName() == QLatin1String("ISOToolBar"))
        FitCapacityGauge();
    return QMainWindow::eventFilter(watched, event);
}

void TTessarnForm::FitCapacityGauge()
{
    auto* bar = findChild<QToolBar*>(QStringLiteral("ISOToolBar"));
    auto* gauge = findChild<QProgressBar*>(QStringLiteral("CapabilityProgressBar"));
    // What the buttons and labels need, whatever the style makes of them.
    int others = 0;
    for (QAction* action : bar->actions()) {
        QWidget* item = bar->widgetForAction(action);
        if (item && item != gauge)
            others += item->sizeHint().width() + bar->layout()->spacing();
    }
    gauge->setFixedWidth(std::max(0, bar->width() - others - 24));
}
