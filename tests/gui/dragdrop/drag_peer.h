// Pieces of the tests that drag with the real mouse (xdotool on a virtual X
// display) from one program into another: a program on the display talked
// to line by line (a drag driver or the drop host), the drag itself, and the
// lists the drop host writes, and the large files dragged.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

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

// A file of size bytes that takes almost no room on disk: holes, with marks
// at a few places, so that a copy cut short or put together wrongly differs
// from it.
inline void WriteLargeSparse(const std::filesystem::path& path, uint64_t size)
{
    {
        std::ofstream out(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, size);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (uint64_t at : {uint64_t{0}, uint64_t{4096} * 3 + 1, size / 2 + 5, size - 11}) {
        file.seekp(static_cast<std::streamoff>(at));
        file << "mark@" << at;
    }
}

// Whether two files hold the same bytes, read in pieces.
inline ::testing::AssertionResult SameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    if (std::filesystem::file_size(a, error) != std::filesystem::file_size(b, error) || error)
        return ::testing::AssertionFailure() << b << " is not as large as " << a;
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> one(1 << 20), two(1 << 20);
    for (uint64_t at = 0; left && right; at += static_cast<uint64_t>(left.gcount())) {
        left.read(one.data(), static_cast<std::streamsize>(one.size()));
        right.read(two.data(), static_cast<std::streamsize>(two.size()));
        if (left.gcount() != right.gcount() || !std::equal(one.begin(), one.begin() + left.gcount(), two.begin()))
            return ::testing::AssertionFailure() << b << " differs from " << a << " near byte " << at;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace orvel::test
