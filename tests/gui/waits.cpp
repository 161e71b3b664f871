/*
 * Blocks a test on a child process or on the Qt event loop up to a deadline, and turns a miss into
 * a gtest failure that carries the process's state and output. The waits share one pointer,
 * missedIn: ReportMiss sets it to the running test, and the waits that ask WaitMissed then give up
 * early until another test starts. WaitLineFor does the reading and stores what it read on the
 * process object, where Describe finds it for the failure text; WaitLine adds the reporting on
 * top.
 */
#include "tests/gui/waits.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <climits>

namespace orvel::test {

namespace {

// The test whose wait missed its deadline.  A test is one object for the
// whole run, and --gtest_repeat runs that same object again: each start of a
// test forgets the miss, or every later run of a test that missed once would
// skip its waits and fail at once.
const ::testing::TestInfo* missedIn = nullptr;

class ForgetMissAtTestStart : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { missedIn = nullptr; }
};

// The initialiser runs before main, so the listener is in place for the first test. gtest's
// listener list owns it from then on and deletes it.
[[maybe_unused]] const bool kForgetsMisses = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetMissAtTestStart);
    return true;
}();

// The lines a process printed that a wait read, kept on the process object.
constexpr const char* kLinesProperty = "orvelLinesRead";
constexpr int kLinesKept = 12;
constexpr qint64 kTailBytes = 2000;

// The result is never negative, because Qt's wait functions take a negative time as no limit at
// all.
int Remaining(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

// A process that could not be run is NotRunning too, and its exit code means nothing, so the start
// error is looked at before the exit status.
QString StateName(const QProcess& process)
{
    switch (process.state()) {
    case QProcess::NotRunning:
        if (process.error() == QProcess::FailedToStart)
            return "did not start (" + process.errorString() + ")";
        return process.exitStatus() == QProcess::NormalExit ? QStringLiteral("ended with %1").arg(process.exitCode())
                                                            : QStringLiteral("crashed");
    case QProcess::Starting:
        return QStringLiteral("still starting");
    case QProcess::Running:
        break;
    }
    return QStringLiteral("still running");
}

// What the process printed that nobody read yet, from its end.
QString UnreadTail(QProcess& process, QProcess::ProcessChannel channel)
{
    // bytesAvailable and peek act on the current read channel. It is put back afterwards, or the
    // next line wait would read from the wrong stream; peek leaves the bytes there for that wait.
    const QProcess::ProcessChannel was = process.readChannel();
    process.setReadChannel(channel);
    const QByteArray all = process.peek(process.bytesAvailable());
    process.setReadChannel(was);
    return QString::fromUtf8(all.right(kTailBytes)).trimmed();
}

// Past kLinesKept the oldest line goes. A QProcess object that is started again still holds the
// lines of its earlier run.
void Remember(QProcess& process, const QString& line)
{
    QStringList lines = process.property(kLinesProperty).toStringList();
    lines.append(line);
    while (lines.size() > kLinesKept)
        lines.removeFirst();
    process.setProperty(kLinesProperty, lines);
}

}  // namespace

QDeadlineTimer WaitDeadline() { return QDeadlineTimer(std::chrono::milliseconds(kWaitDeadline)); }

bool WaitMissed()
{
    // Outside a test both pointers are null; the first check keeps that from counting as a miss.
    return missedIn && missedIn == ::testing::UnitTest::GetInstance()->current_test_info();
}

void ReportMiss(const QString& what, const QString& detail)
{
    missedIn = ::testing::UnitTest::GetInstance()->current_test_info();
    ADD_FAILURE() << "waited " << kWaitDeadline.count() << " s for " << what.toStdString()
                  << (detail.isEmpty() ? std::string() : "\n" + detail.toStdString());
}

QString Describe(QProcess& process)
{
    QString text = QStringLiteral("process: %1 %2 (%3)")
                       .arg(process.program(), process.arguments().join(' '), StateName(process));
    const QStringList lines = process.property(kLinesProperty).toStringList();
    if (!lines.isEmpty())
        text += "\nits last lines read:\n  " + lines.join("\n  ");
    const QProcess::ProcessChannelMode mode = process.processChannelMode();
    const bool outForwarded = mode == QProcess::ForwardedChannels || mode == QProcess::ForwardedOutputChannel;
    const bool errForwarded = mode == QProcess::ForwardedChannels || mode == QProcess::ForwardedErrorChannel;
    if (!outForwarded) {
        const QString out = UnreadTail(process, QProcess::StandardOutput);
        if (!out.isEmpty())
            text += "\nits output not yet read:\n" + out;
    }
    // Forwarded channels never reach the QProcess buffers, and merged error output has already
    // been shown as part of the standard output.
    if (!errForwarded && mode != QProcess::MergedChannels) {
        const QString err = UnreadTail(process, QProcess::StandardError);
        if (!err.isEmpty())
            text += "\nits error output:\n" + err;
    }
    if (outForwarded || errForwarded)
        text += "\n(what it printed to the terminal is in the test's output above)";
    return text;
}

bool WaitStarted(QProcess& process, const QString& what)
{
    // An earlier miss skips the waiting but not the verdict: the state decides below, so a process
    // that is still starting adds a failure.
    if (process.state() == QProcess::Starting && !WaitMissed())
        process.waitForStarted(Remaining(WaitDeadline()));
    if (process.state() == QProcess::Running)
        return true;
    if (process.state() == QProcess::Starting) {
        ReportMiss(what + " to start", Describe(process));
        return false;
    }
    ADD_FAILURE() << what.toStdString() << " did not start\n" << Describe(process).toStdString();
    return false;
}

bool WaitFinished(QProcess& process, const QString& what)
{
    // Tested before the miss, so a process that has ended gives true even after another wait
    // failed.
    if (process.state() == QProcess::NotRunning)
        return true;
    if (WaitMissed())
        return false;
    process.waitForFinished(Remaining(WaitDeadline()));
    if (process.state() == QProcess::NotRunning)
        return true;
    ReportMiss(what + " to end", Describe(process));
    return false;
}

bool WaitWritten(QProcess& process, const QString& what)
{
    const QDeadlineTimer deadline = WaitDeadline();
    // One wait may pass on just a part of the data, so its result is ignored and the remaining
    // count is asked again.
    while (process.bytesToWrite() > 0) {
        if (WaitMissed())
            return false;
        if (process.state() != QProcess::Running) {
            ADD_FAILURE() << what.toStdString() << ": the process ended before it read its input\n"
                          << Describe(process).toStdString();
            return false;
        }
        if (deadline.hasExpired()) {
            ReportMiss(what, Describe(process));
            return false;
        }
        process.waitForBytesWritten(Remaining(deadline));
    }
    return true;
}

// Text without a line end stays in the buffer when the deadline passes, for a later call to
// complete. An empty line gives an empty string, which is not the nullopt of a miss.
std::optional<QString> WaitLineFor(QProcess& process, QDeadlineTimer deadline)
{
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning) {
            // A last line without its line end.
            if (process.bytesAvailable() == 0)
                return std::nullopt;
            break;
        }
        if (deadline.hasExpired())
            return std::nullopt;
        process.waitForReadyRead(Remaining(deadline));
    }
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    Remember(process, line);
    return line;
}

std::optional<QString> WaitLine(QProcess& process, const QString& what, AtEnd atEnd, QDeadlineTimer deadline)
{
    if (WaitMissed())
        return std::nullopt;
    if (std::optional<QString> line = WaitLineFor(process, deadline))
        return line;
    // Still running means the deadline passed; otherwise the process ended with nothing left to
    // read.
    if (process.state() != QProcess::NotRunning)
        ReportMiss(what, Describe(process));
    else if (atEnd == AtEnd::Fail)
        ADD_FAILURE() << "the process ended while the test waited for " << what.toStdString() << "\n"
                      << Describe(process).toStdString();
    return std::nullopt;
}

// Does not ask WaitMissed, so processes are still ended after a miss.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    if (!process.waitForFinished(Remaining(WaitDeadline())) && process.state() != QProcess::NotRunning)
        ADD_FAILURE() << "a process did not end when killed\n" << Describe(process).toStdString();
}

bool WaitUntil(const std::function<bool()>& done, const QString& what)
{
    // The timer wakes the loop between events, so the deadline is seen
    // while nothing happens.
    QTimer wake;
    wake.start(20);
    const QDeadlineTimer deadline = WaitDeadline();
    // done is asked before the miss and the deadline, so a condition that already holds gives true
    // after either. It runs again after each round of events and has to bear repeated calls.
    while (!done()) {
        if (WaitMissed())
            return false;
        if (deadline.hasExpired()) {
            ReportMiss(what);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace orvel::test
