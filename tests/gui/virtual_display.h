// A virtual X server (Xvfb) on a display number of its own, so tests
// running side by side never share one, for the tests that show windows on a
// real display: drags with xdotool, screenshots with ImageMagick.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <unistd.h>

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
        // does so finds no display.
        static int sequence = 0;
        for (int attempt = 0; attempt < 64 && name_.isEmpty(); ++attempt) {
            const int number = kFirstNumber + int((unsigned(getpid()) * 64u + unsigned(sequence++)) % kNumbers);
            server_.setProgram("Xvfb");
            server_.setArguments({":" + QString::number(number), "-displayfd", "1", "-screen", "0", screen,
                                  "-nolisten", "tcp", "-noreset"});
            server_.start();
            if (!server_.waitForStarted(-1))
                return;
            while (!server_.canReadLine() && server_.state() == QProcess::Running)
                server_.waitForReadyRead(-1);
            const QString ready = QString::fromUtf8(server_.readLine()).trimmed();
            if (!ready.isEmpty())
                name_ = ":" + ready;
            else
                server_.waitForFinished(-1);
        }
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        server_.waitForFinished(-1);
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
    // did not run or died).
    int Run(const QString& tool, const QStringList& arguments, const QString& home) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment(home));
        process.start(tool, arguments);
        if (!process.waitForFinished(-1))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    int Xdotool(const QStringList& arguments, const QString& home) const { return Run("xdotool", arguments, home); }

private:
    static constexpr int kFirstNumber = 100;
    static constexpr int kNumbers = 30000;
    QProcess server_;
    QString name_;
};

// The next line a driver program prints, without its line end.
inline QString ReadLine(QProcess& process)
{
    while (!process.canReadLine() && process.state() == QProcess::Running)
        process.waitForReadyRead(-1);
    return QString::fromUtf8(process.readLine()).trimmed();
}

}  // namespace orvel::test
