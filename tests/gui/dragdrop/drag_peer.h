// Pieces of the tests that drag with the real mouse (xdotool on a virtual X
// display) from one program into another: a program on the display talked
// to line by line (a drag driver or the drop host), the drag itself, and the
// lists the drop host writes, and the large files dragged.
#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace orvel::test {

inline const QString kDropHost = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/drop_host/orvel_drop_host");

using Xdotool = std::function<int(const QStringList&)>;

// The words after prefix when the line starts with it.
inline std::optional<QStringList> WordsAfter(const QString& line, const QString& prefix)
{
    if (line == prefix || line.startsWith(prefix + ' '))
        return line.mid(prefix.size()).split(' ', Qt::SkipEmptyParts);
    return std::nullopt;
}

// Reads lines of a program on the display until one starts with the words of
// prefix; the words after them.  Empty, after a test failure, when the
// program ended or printed no such line by the deadline.
inline QStringList WaitForWords(QProcess& process, const QString& prefix)
{
    const QDeadlineTimer deadline = WaitDeadline();
    while (std::optional<QString> line = WaitLine(process, "the line " + prefix, AtEnd::Fail, deadline))
        if (std::optional<QStringList> words = WordsAfter(*line, prefix))
            return *words;
    return {};
}

// As WaitForWords, while a drag is on its way to at: each time no such line
// came for a while the mouse moves again near at.  nullopt after a failure.  A drag that began only
// after the last move (the press and the moves reached a busy program at
// once) has seen no move over its target yet, and the target reports nothing
// until one comes.
inline std::optional<QStringList> WaitWhileMoving(QProcess& process, const QString& prefix, const Xdotool& xdotool, QPoint at)
{
    // How long a drag gets to report before the mouse moves again: time
    // enough for a busy program to answer one move, short against the
    // deadline.
    constexpr std::chrono::milliseconds kMoveAgainAfter{1500};
    const QDeadlineTimer deadline = WaitDeadline();
    for (int moves = 0; !WaitMissed(); ++moves) {
        QDeadlineTimer slice(kMoveAgainAfter);
        if (slice.deadline() > deadline.deadline())
            slice = deadline;
        while (std::optional<QString> line = WaitLineFor(process, slice))
            if (std::optional<QStringList> words = WordsAfter(*line, prefix))
                return *words;
        if (process.state() == QProcess::NotRunning) {
            ADD_FAILURE() << "the program ended while the test waited for the line " << prefix.toStdString() << "\n"
                          << Describe(process).toStdString();
            break;
        }
        if (deadline.hasExpired()) {
            ReportMiss(QStringLiteral("the line %1 (the mouse moved %2 times more)").arg(prefix).arg(moves),
                       Describe(process));
            break;
        }
        // A few pixels either way: a move to where the pointer already is
        // makes no motion at all.
        const int x = at.x() + (moves % 2 ? 2 : 6);
        if (xdotool({"mousemove", QString::number(x), QString::number(at.y())}) != 0) {
            ADD_FAILURE() << "xdotool mousemove failed while waiting for " << prefix.toStdString();
            break;
        }
    }
    return std::nullopt;
}

// One program on the display, talked to line by line.
class DragPeer {
public:
    DragPeer(const QProcessEnvironment& env, const QString& program, const QStringList& arguments)
    {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        WaitStarted(process_, program);
    }
    ~DragPeer() { Stop(process_); }
    DragPeer(const DragPeer&) = delete;
    DragPeer& operator=(const DragPeer&) = delete;

    QStringList WaitFor(const QString& prefix) { return WaitForWords(process_, prefix); }
    std::optional<QStringList> WaitWhileMoving(const QString& prefix, const Xdotool& xdotool, QPoint at)
    {
        return orvel::test::WaitWhileMoving(process_, prefix, xdotool, at);
    }
    QStringList Ask(const QString& command, const QString& answer)
    {
        process_.write((command + "\n").toUtf8());
        if (!WaitWritten(process_, "the command " + command + " to reach " + process_.program()))
            return {};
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
        WaitWritten(process_, "quit to reach " + process_.program());
        process_.closeWriteChannel();
        if (!WaitFinished(process_, process_.program() + " after quit") ||
            process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }

private:
    QProcess process_;
};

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
    host.WaitWhileMoving("OVER", xdotool, at);
    EXPECT_EQ(xdotool({"mousemove", QString::number(at.x() + 9), QString::number(at.y())}), 0);
    host.WaitWhileMoving("OVER", xdotool, at + QPoint(9, 0));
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
