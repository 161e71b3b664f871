#include "tests/gui/real_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>

#include "tests/gui/waits.h"

namespace orvel::test {

namespace {

const QString kDriverScript = QStringLiteral(ORVEL_SOURCE_DIR "/tests/tools/atspi_driver/atspi_driver.py");
// The system's own Python: the one first on PATH may be a build without
// the GObject bindings the driver reads AT-SPI with.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Waits for a started process's first line (a bus address, a display
// number).
QString FirstLine(QProcess& process, const QString& what)
{
    if (!WaitStarted(process, what))
        return {};
    return WaitLine(process, what + " to print its first line").value_or(QString());
}

}  // namespace

RealProgram::RealProgram(const QStringList& arguments, const QString& settings, const QProcessEnvironment& extra)
{
    if (display_.Name().isEmpty()) {
        ADD_FAILURE() << "no virtual display";
        return;
    }
    if (!StartSessionBus())
        return;
    if (!settings.isEmpty()) {
        QDir().mkpath(QFileInfo(SettingsPath()).path());
        QFile file(SettingsPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(settings.toUtf8()) < 0) {
            ADD_FAILURE() << "cannot write " << SettingsPath().toStdString();
            return;
        }
    }
    QProcessEnvironment env = Environment();
    for (const QString& name : extra.keys())
        env.insert(name, extra.value(name));
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(QStringLiteral(ORVEL_GUI_PATH), arguments);
    if (!WaitStarted(program_, "OrvelISO"))
        return;
    pid_ = program_.processId();
    started_ = StartDriver();
}

RealProgram::~RealProgram()
{
    Stop(program_);
    if (driver_.state() != QProcess::NotRunning) {
        // The driver ends at the end of its input.
        driver_.closeWriteChannel();
        if (!WaitFinished(driver_, "the AT-SPI driver to end at the end of its input"))
            Stop(driver_);
    }
    if (bus_.state() != QProcess::NotRunning) {
        // The bus started the accessibility bus launcher, which started the
        // accessibility bus and its registry: all of them are in the bus's
        // own process group.
        ::kill(-static_cast<pid_t>(bus_.processId()), SIGTERM);
        if (!WaitFinished(bus_, "the D-Bus session bus to end"))
            Stop(bus_);
    }
}

bool RealProgram::StartSessionBus()
{
    bus_.setProcessEnvironment(display_.Environment(home_.path()));
    bus_.setChildProcessModifier([] { ::setpgid(0, 0); });
    // The buses log every service they start and every limit they cannot
    // raise as root: nothing a test reads.
    bus_.setStandardErrorFile(QProcess::nullDevice());
    bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    busAddress_ = FirstLine(bus_, "the D-Bus session bus");
    if (busAddress_.isEmpty()) {
        ADD_FAILURE() << "no D-Bus session bus";
        return false;
    }
    // Asking for the accessibility bus has the session bus start its
    // launcher now, on this display and in this home, so that it is there
    // when the program looks for it at start-up.
    QProcess ask;
    ask.setProcessEnvironment(Environment());
    ask.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ask.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--reply-timeout=2147483647",
                                            "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
    if (!WaitStarted(ask, "dbus-send") || !WaitFinished(ask, "the accessibility bus's address") ||
        ask.exitStatus() != QProcess::NormalExit || ask.exitCode() != 0) {
        ADD_FAILURE() << "no accessibility bus";
        return false;
    }
    return true;
}

bool RealProgram::StartDriver()
{
    driver_.setProcessEnvironment(Environment());
    driver_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver_.start(kPython, {kDriverScript, QString::number(pid_)});
    return WaitStarted(driver_, "the AT-SPI driver");
}

QProcessEnvironment RealProgram::Environment() const
{
    QProcessEnvironment env = display_.Environment(home_.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    // The accessibility bus is the one this session's launcher gives.
    env.remove("AT_SPI_BUS_ADDRESS");
    // Qt reads its windows out only for a screen reader that it knows
    // runs; nothing here tells it one does.
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return env;
}

QString RealProgram::SettingsPath() const { return QDir(home_.path()).filePath("OrvelISO/OrvelISO.ini"); }

QJsonValue RealProgram::Ask(const QJsonArray& request)
{
    if (!started_ || driver_.state() != QProcess::Running) {
        ADD_FAILURE() << "the AT-SPI driver is not running";
        return QJsonValue::Undefined;
    }
    driver_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    const QString asked = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    if (!WaitWritten(driver_, "the request " + asked + " to reach the AT-SPI driver"))
        return QJsonValue::Undefined;
    const QString line = WaitLine(driver_, "the AT-SPI driver's answer to " + asked).value_or(QString());
    if (WaitMissed())
        return QJsonValue::Undefined;
    const QJsonObject reply = QJsonDocument::fromJson(line.toUtf8()).object();
    if (reply.contains("ok"))
        return reply.value("ok");
    ADD_FAILURE() << QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString() << ": "
                  << (line.isEmpty() ? std::string("the driver ended") : reply.value("error").toString().toStdString());
    return QJsonValue::Undefined;
}

QStringList RealProgram::Windows()
{
    QStringList captions;
    for (const QJsonValue& caption : Ask({"windows"}).toArray())
        captions << caption.toString();
    return captions;
}

QString RealProgram::WaitFor(const std::function<std::optional<QString>(const QStringList&)>& done,
                             const QString& what)
{
    // After a failure nothing is waited for: a step that failed may never
    // bring the window, and waiting would only hold the run until its time
    // limit.
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "not waiting for " << what.toStdString() << " after a failure";
        return {};
    }
    QStringList seen;
    const QDeadlineTimer deadline = WaitDeadline();
    while (started_ && !WaitMissed()) {
        const QStringList captions = Windows();
        if (const std::optional<QString> result = done(captions))
            return *result;
        if (captions != seen) {
            std::cerr << "[OrvelISO windows] " << captions.join(" | ").toStdString() << " (waiting for "
                      << what.toStdString() << ")\n";
            seen = captions;
        }
        // Between two looks the program gets the time it needs; its end
        // ends the wait.
        if (program_.state() == QProcess::NotRunning || program_.waitForFinished(100)) {
            ADD_FAILURE() << "OrvelISO ended while the test waited for " << what.toStdString();
            break;
        }
        if (deadline.hasExpired()) {
            ReportMiss(what, "the windows shown: " + captions.join(" | "));
            break;
        }
    }
    return {};
}

QString RealProgram::WaitForWindow(const QString& caption)
{
    return WaitForWindow(QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(caption))));
}

QString RealProgram::WaitForWindow(const QRegularExpression& caption)
{
    return WaitFor(
        [&caption](const QStringList& shown) -> std::optional<QString> {
            for (const QString& one : shown)
                if (caption.match(one).hasMatch())
                    return one;
            return std::nullopt;
        },
        "the window " + caption.pattern());
}

void RealProgram::WaitForWindowGone(const QString& caption)
{
    WaitFor(
        [&caption](const QStringList& shown) -> std::optional<QString> {
            return shown.contains(caption) ? std::nullopt : std::optional<QString>(caption);
        },
        "the window " + caption + " to close");
}

bool RealProgram::WaitUntil(const std::function<bool()>& done, const QString& what)
{
    return !WaitFor([&done](const QStringList&) -> std::optional<QString> {
                return done() ? std::optional<QString>(QStringLiteral("done")) : std::nullopt;
            },
                    what)
                .isEmpty();
}

QString RealProgram::Text(const QString& window, const QString& component)
{
    return Ask({"text", window, component}).toString();
}

bool RealProgram::WaitForText(const QString& window, const QString& component, const QString& text)
{
    QString shown;
    const QString what = window + " " + component + " showing '" + text + "'";
    const QString found = WaitFor(
        [&](const QStringList& captions) -> std::optional<QString> {
            if (!captions.contains(window))
                return std::nullopt;
            shown = Text(window, component);
            return shown == text ? std::optional<QString>(window) : std::nullopt;
        },
        what);
    if (found.isEmpty())
        ADD_FAILURE() << "last shown: '" << shown.toStdString() << "'";
    return !found.isEmpty();
}

QStringList RealProgram::Texts(const QString& window)
{
    QStringList texts;
    for (const QJsonValue& text : Ask({"texts", window}).toArray())
        texts << text.toString();
    return texts;
}

QStringList RealProgram::States(const QString& window, const QString& component)
{
    QStringList states;
    for (const QJsonValue& state : Ask({"states", window, component}).toArray())
        states << state.toString();
    return states;
}

QPoint RealProgram::Point(const QString& window, const QString& component)
{
    const QJsonArray xy = Ask({"point", window, component}).toArray();
    return QPoint(xy.at(0).toInt(-1), xy.at(1).toInt(-1));
}

QPoint RealProgram::WaitForItem(const QString& window, const QString& component, const QString& text)
{
    QPoint at(-1, -1);
    WaitFor(
        [&](const QStringList& captions) -> std::optional<QString> {
            if (!captions.contains(window))
                return std::nullopt;
            const QJsonValue found = Ask({"item", window, component, text});
            if (!found.isArray())
                return found.isUndefined() ? std::optional<QString>(QString()) : std::nullopt;
            at = QPoint(found.toArray().at(0).toInt(-1), found.toArray().at(1).toInt(-1));
            return window;
        },
        window + " " + component + " showing a row '" + text + "'");
    return at;
}

namespace {

// The caption as an extended regular expression for xdotool's search: the
// whole caption, each character as itself.  Only the expression's own
// characters are escaped: in GNU's expressions an escaped letter or "<"
// has a meaning of its own.
QString Exactly(const QString& caption)
{
    QString pattern = "^";
    for (const QChar c : caption) {
        if (QStringLiteral(".[]()*+?{}|^$\\").contains(c))
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

}  // namespace

bool RealProgram::Click(const QString& window, const QString& component)
{
    // The point is asked again at each look: a window the program (or the
    // test) has just moved may still show its component where it was.
    return display_.Click(
        Exactly(window), [&] { return Point(window, component); }, home_.path());
}

bool RealProgram::ClickAt(const QString& window, QPoint at, int button)
{
    return display_.Click(Exactly(window), at, home_.path(), button);
}

bool RealProgram::SetText(const QString& window, const QString& component, const QString& text)
{
    return !Ask({"settext", window, component, text}).isUndefined();
}

bool RealProgram::Trigger(const QStringList& menuPath)
{
    QJsonArray request{"trigger"};
    for (const QString& item : menuPath)
        request.append(item);
    return !Ask(request).isUndefined();
}

int RealProgram::Xdotool(const QStringList& arguments) { return display_.Run("xdotool", arguments, home_.path()); }

bool RealProgram::Drag(const QString& window, QPoint from, QPoint to, const std::function<void()>& waiting)
{
    return display_.Drag(Exactly(window), from, to, home_.path(), waiting);
}

bool RealProgram::Key(const QString& window, const QString& keys)
{
    return display_.Key(Exactly(window), keys.split(' ', Qt::SkipEmptyParts), home_.path());
}

bool RealProgram::Type(const QString& window, const QString& text)
{
    return display_.Type(Exactly(window), text, home_.path());
}

bool RealProgram::Screenshot(const QString& name)
{
    QDir shots(QStringLiteral(ORVEL_BINARY_DIR "/screenshots"));
    shots.mkpath(QStringLiteral("."));
    const QString path = shots.filePath(name);
    return display_.Run("import", {"-window", "root", path}, home_.path()) == 0 && QFileInfo(path).size() > 0;
}

int RealProgram::WaitForExit()
{
    if (!exited_ && program_.state() != QProcess::NotRunning)
        WaitFinished(program_, "OrvelISO to end");
    if (!exited_ && program_.state() == QProcess::NotRunning) {
        exited_ = true;
        exitCode_ = program_.exitStatus() == QProcess::NormalExit ? program_.exitCode() : -1;
    }
    return exitCode_;
}


}  // namespace orvel::test
