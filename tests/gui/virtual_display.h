// A virtual X server (Xvfb) on a display number of its own, so tests
// running side by side never share one, for the tests that show windows on a
// real display: drags with xdotool, screenshots with ImageMagick.
#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <unistd.h>

#include <chrono>
#include <functional>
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
        QString output;
        return Run(tool, arguments, home, output);
    }
    int Xdotool(const QStringList& arguments, const QString& home) const { return Run("xdotool", arguments, home); }
    // As Run, with what the tool printed on its output (trimmed) in output.
    int Run(const QString& tool, const QStringList& arguments, const QString& home, QString& output) const;

    // Input for a window on this display, named by an expression its
    // caption matches (xdotool's --name).  Each waits, up to the deadline,
    // for the state the input needs, as the X server sees it, and tries
    // again while it is not there: a window that is still being mapped, or
    // one that another window took the keyboard from, is no failure yet.
    // A miss fails the test, naming the window and what was seen instead.
    //
    // Gives the window the keyboard, unless it has it already; its X window
    // id, empty after a failure.
    QString Focus(const QString& caption, const QString& home) const;
    // Presses keys on the window (xdotool's names: "Escape", "ctrl+a") once
    // it has the keyboard.
    bool Key(const QString& caption, const QStringList& keys, const QString& home) const;
    // Types text on the window once it has the keyboard.
    bool Type(const QString& caption, const QString& text, const QString& home) const;
    // Moves the mouse to at and, once the window is the one under the
    // pointer there, presses the button and lets it go (a click), or only
    // presses it (the start of a drag).
    bool Click(const QString& caption, QPoint at, const QString& home, int button = 1) const;
    bool Press(const QString& caption, QPoint at, const QString& home, int button = 1) const;
    // As above, at a point asked afresh at each look (a component's, which
    // moves with its window).  The point (-1, -1) ends the wait: the test
    // failed in asking.
    bool Click(const QString& caption, const std::function<QPoint()>& at, const QString& home, int button = 1) const;
    // Presses the left button at from (once the window of caption is under
    // the pointer there; an empty caption presses at once), moves in steps
    // until a drag has begun (DragStartWatch), then over to, still held;
    // false when a step failed or no drag began by the deadline.  waiting,
    // when given, is called once all is sent that needs no answer of the
    // program (the press and the first moves), before the first wait for the
    // drag.  Drag also lets go there.
    bool DragOver(const QString& caption, QPoint from, QPoint to, const QString& home,
                  const std::function<void()>& waiting = {}) const;
    bool Drag(const QString& caption, QPoint from, QPoint to, const QString& home,
              const std::function<void()>& waiting = {}) const;

private:
    bool MoveTo(QPoint at, const QString& home) const;
    // The viewable windows whose caption matches, bottom to top.
    QStringList Shown(const QString& caption, const QString& home) const;
    // Waits until the window is under the pointer at at; its X window id.
    QString PointAt(const QString& caption, const std::function<QPoint()>& at, const QString& home) const;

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
