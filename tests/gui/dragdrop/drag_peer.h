// Pieces of the tests that drag with the real mouse (xdotool on a virtual X
// display) from one program into another: a program on the display talked
// to line by line (a drag driver or the drop host), the drag itself, and the
// lists the drop host writes.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>

#include "tests/gui/virtual_display.h"

namespace orvel::test {

inline const QString kDropHost = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/drop_host/orvel_drop_host");

// One program on the display, talked to line by line.
class DragPeer {
public:
    DragPeer(const QProcessEnvironment& env, const QString& program, const QStringList& arguments)
    {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        process_.waitForStarted(-1);
    }
    ~DragPeer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }
    DragPeer(const DragPeer&) = delete;
    DragPeer& operator=(const DragPeer&) = delete;

    // Reads lines until one starts with the words of prefix; the words
    // after them.
    QStringList WaitFor(const QString& prefix)
    {
        while (process_.state() == QProcess::Running || process_.canReadLine()) {
            const QString line = ReadLine(process_);
            if (line == prefix || line.startsWith(prefix + ' '))
                return line.mid(prefix.size()).split(' ', Qt::SkipEmptyParts);
        }
        ADD_FAILURE() << "no line " << prefix.toStdString();
        return {};
    }
    QStringList Ask(const QString& command, const QString& answer)
    {
        process_.write((command + "\n").toUtf8());
        process_.waitForBytesWritten(-1);
        return WaitFor(answer);
    }
    QPoint Point(const QString& command)
    {
        const QStringList xy = Ask(command, "POINT");
        return QPoint(xy.value(0).toInt(), xy.value(1).toInt());
    }
    // Closes the program and waits until it ended.
    int Quit()
    {
        process_.write("quit\n");
        process_.waitForBytesWritten(-1);
        process_.closeWriteChannel();
        if (!process_.waitForFinished(-1) || process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }

private:
    QProcess process_;
};

using Xdotool = std::function<int(const QStringList&)>;

// Presses at from and moves in small steps (so the press becomes a drag)
// then onto to; the button stays down: the drop waits for the target to say
// it took the drag.
inline void DragTo(const Xdotool& xdotool, QPoint from, QPoint to)
{
    ASSERT_EQ(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}), 0);
    for (int step = 1; step <= 5; ++step)
        ASSERT_EQ(xdotool({"mousemove", QString::number(from.x() + 8 * step), QString::number(from.y())}), 0);
    ASSERT_EQ(xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())}), 0);
    ASSERT_EQ(xdotool({"mousemove", QString::number(to.x() + 4), QString::number(to.y())}), 0);
}

// Drags from a point onto the drop host, released only once the host has
// answered two positions: a release before the source has the host's
// acceptance ends the drag without a drop.  The host's "DROPPED" words.
inline QStringList DropOnHost(const Xdotool& xdotool, DragPeer& host, QPoint from)
{
    const QStringList target = host.WaitFor("TARGET");
    const QPoint at(target.value(0).toInt(), target.value(1).toInt());
    DragTo(xdotool, from, at);
    if (::testing::Test::HasFatalFailure())
        return {};
    host.WaitFor("OVER");
    EXPECT_EQ(xdotool({"mousemove", QString::number(at.x() + 9), QString::number(at.y())}), 0);
    host.WaitFor("OVER");
    EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
    return host.WaitFor("DROPPED");
}

// The lines of a file the drop host wrote.
inline QStringList ReadLines(const std::filesystem::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace orvel::test
