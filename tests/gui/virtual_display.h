// A virtual X server (Xvfb) on a display number of its own, so tests
// running side by side never share one, for the tests that show windows on a
// real display: drags with xdotool, screenshots with ImageMagick.
#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "tests/gui/waits.h"

namespace orvel::test {

class VirtualDisplay {
public:
    explicit VirtualDisplay(const QString& screen = QStringLiteral("1024x768x24"))
    {
        // Each server gets a display number of its own, spread by process:
        // when the lowest free number is taken instead, a server that has
        // just ended on that number can still remove the socket file of the
        // one that follows it there, and the program under test then finds
        // no display.  A number that is in use makes Xvfb exit at once, and
        // the next one is tried.  The server never resets: by default it
        // starts over each time its last client leaves (a short xdotool or
        // an accessibility helper), and a program that connects while it
        // does so finds no display.  A server that does not start (it
        // cannot be run, or it never says it is ready) is started once more
        // before the test fails.
        static int sequence = 0;
        int failures = 0;
        for (int attempt = 0; attempt < 64 && name_.isEmpty() && failures < 2; ++attempt) {
            const int number = kFirstNumber + int((unsigned(getpid()) * 64u + unsigned(sequence++)) % kNumbers);
            server_.setProgram("Xvfb");
            server_.setArguments({":" + QString::number(number), "-displayfd", "1", "-screen", "0", screen,
                                  "-nolisten", "tcp", "-noreset"});
            server_.start();
            if (!server_.waitForStarted(int(std::chrono::milliseconds(kWaitDeadline).count()))) {
                ++failures;
                Stop(server_);
                continue;
            }
            const QDeadlineTimer deadline = WaitDeadline();
            const std::optional<QString> ready = WaitLineFor(server_, deadline);
            if (ready && !ready->isEmpty()) {
                name_ = ":" + *ready;
            } else {
                if (server_.state() != QProcess::NotRunning)
                    ++failures;  // never said it was ready
                Stop(server_);
            }
        }
        if (name_.isEmpty())
            ADD_FAILURE() << "no virtual display after " << failures << " failed starts\n"
                          << Describe(server_).toStdString();
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        if (!server_.waitForFinished(int(std::chrono::milliseconds(kWaitDeadline).count())))
            Stop(server_);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", empty when the server did not start.
    QString Name() const { return name_; }

    // The environment of a program shown on this display, with its home,
    // settings, runtime and temporary files in home: a program the test ends
    // by a signal cannot remove its work folder, home goes with the test, and
    // nothing the program shows or writes is the machine's own home.
    QProcessEnvironment Environment(const QString& home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home);
        env.insert("XDG_RUNTIME_DIR", home);
        env.insert("TMPDIR", home);
        return env;
    }

    // Runs a tool against the display and gives its exit code (-1 when it
    // did not run or died).  A tool that does not end by the deadline (an
    // "xdotool search --sync" for a window that never shows) is ended and
    // fails the test, named with its arguments.
    int Run(const QString& tool, const QStringList& arguments, const QString& home) const
    {
        if (WaitMissed())
            return -1;
        QProcess process;
        process.setProcessEnvironment(Environment(home));
        process.start(tool, arguments);
        const QString what = tool + " " + arguments.join(' ');
        if (!WaitStarted(process, what) || !WaitFinished(process, what)) {
            Stop(process);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    int Xdotool(const QStringList& arguments, const QString& home) const { return Run("xdotool", arguments, home); }

private:
    static constexpr int kFirstNumber = 100;
    static constexpr int kNumbers = 30000;
    QProcess server_;
    QString name_;
};

// The next line a driver program prints, without its line end; empty (and a
// test failure) when it ended first or printed nothing by the deadline.
inline QString ReadLine(QProcess& process)
{
    return WaitLine(process, "a line from " + process.program()).value_or(QString());
}

}  // namespace orvel::test
