// Waits of the window tests, each with a deadline (kWaitDeadline): on
// another process (a program under test, a test driver, the drop host, a
// tool such as xdotool or ImageMagick) and on the test's own event loop.
//
// A miss fails the test at once, naming what was waited for and, for a
// process, its command line, its state and its last output.  After a miss
// the waits of the same test that follow return at once: a step that never
// came leaves the steps after it nothing to wait for, and waiting for each of
// them in turn would only hold the run.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "tests/support/wait_deadline.h"

namespace orvel::test {

// A deadline of kWaitDeadline from now.
QDeadlineTimer WaitDeadline();

// Whether a wait of the running test has missed its deadline.
bool WaitMissed();

// Fails the test: what was waited for was not there by the deadline.  For
// waits the helpers below do not cover (a window's state on a display).
void ReportMiss(const QString& what, const QString& detail = {});

// The process has started; false (and a test failure) when it could not.
bool WaitStarted(QProcess& process, const QString& what);
// The process has ended (normally or not).
bool WaitFinished(QProcess& process, const QString& what);
// Everything written to the process's input has gone to it.
bool WaitWritten(QProcess& process, const QString& what);

// What happens when the process ends before it printed the line.
enum class AtEnd { Fail, Quiet };

// The next line the process prints, without its line end; nullopt when it
// ended first (a test failure unless atEnd is Quiet) or by the deadline (a
// failure).  The lines read are kept as the process's last output.
std::optional<QString> WaitLine(QProcess& process, const QString& what, AtEnd atEnd = AtEnd::Fail,
                                QDeadlineTimer deadline = WaitDeadline());
// As above, but a miss of this deadline is no failure: the caller acts and
// waits again (a drag moved once more).
std::optional<QString> WaitLineFor(QProcess& process, QDeadlineTimer deadline);

// Ends the process if it still runs: kill, then a bounded wait.
void Stop(QProcess& process);

// Runs this thread's event loop until done holds (a worker's result arrives
// through queued calls).
bool WaitUntil(const std::function<bool()>& done, const QString& what);

// The process's command line, state and last output, for a failure message.
QString Describe(QProcess& process);

}  // namespace orvel::test
