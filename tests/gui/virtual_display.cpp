/*
 * Drives windows on an X display by running xdotool as a child process, and reports what it last
 * saw when a wait runs out. Keyboard input goes through Focus and clicks through PointAt; both
 * look again and again until the window is ready or the deadline passes, and an empty id from them
 * means no input is sent. Every tool call made through Run is skipped once WaitMissed() holds.
 * Dragging builds on the same steps: press, small moves until a drag is seen to begin, moves to
 * the target, then release.
 */
#include "tests/gui/virtual_display.h"

#include <chrono>

#include "tests/gui/drag_start_watch.h"
#include "tests/support/wait_deadline.h"

namespace orvel::test {

namespace {

// Between two looks at the screen: the program gets the time to map or
// focus its window; never a stand-in for that itself.
constexpr std::chrono::milliseconds kBetweenLooks{20};

// How long a press and its moves get to become a drag before the mouse moves
// once more: time for a busy program to read one move, short against the
// deadline.
constexpr std::chrono::milliseconds kMoveAgainAfter{500};

}  // namespace

// Returns the tool's exit code, or -1 when a wait was already missed, the process did not start or
// finish in time, or it crashed. The output is cleared first, so a caller that ignores the code
// reads an empty string after a failure, not an older answer.
int VirtualDisplay::Run(const QString& tool, const QStringList& arguments, const QString& home,
                        QString& output) const
{
    output.clear();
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
    output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// xdotool takes the caption as a regular expression, so a caption that is part of a longer title
// matches that window too. No match gives an empty list, since empty parts are dropped.
QStringList VirtualDisplay::Shown(const QString& caption, const QString& home) const
{
    QString ids;
    // 1 only says that no window matches.
    Run("xdotool", {"search", "--onlyvisible", "--name", caption}, home, ids);
    return ids.split('\n', Qt::SkipEmptyParts);
}

// Returns the id of the window that holds the keyboard, or an empty string. Callers send keys
// without naming a window, so they must not go on after an empty answer.
QString VirtualDisplay::Focus(const QString& caption, const QString& home) const
{
    if (WaitMissed())
        return {};
    QString id;
    QString seen = "no window of that caption shown";
    const bool focused = WaitUntilDeadline(
        [&] {
            // True here only ends the waiting; the check after the loop tells a missed wait from
            // real focus.
            if (WaitMissed())
                return true;
            const QStringList shown = Shown(caption, home);
            if (shown.isEmpty()) {
                seen = "no window of that caption shown";
                return false;
            }
            // The newest window of the caption is the top one.
            id = shown.last();
            QString focus;
            Run("xdotool", {"getwindowfocus", "-f"}, home, focus);
            if (focus == id)
                return true;
            // Refused while the window is not yet (or no longer) viewable;
            // the next look tells.
            Run("xdotool", {"windowfocus", id}, home);
            // The focus is read back because asking for it does not prove that the window got it.
            // If it is still elsewhere, the next look starts over with a fresh window list.
            Run("xdotool", {"getwindowfocus", "-f"}, home, focus);
            seen = "window " + id + " shown, the keyboard on window " + (focus.isEmpty() ? "(none)" : focus);
            return focus == id;
        },
        kBetweenLooks);
    if (WaitMissed())
        return {};
    if (!focused) {
        ReportMiss("the window " + caption + " to have the keyboard", seen);
        return {};
    }
    return id;
}

bool VirtualDisplay::Key(const QString& caption, const QStringList& keys, const QString& home) const
{
    if (Focus(caption, home).isEmpty())
        return false;
    const int code = Xdotool(QStringList{"key", "--clearmodifiers"} + keys, home);
    EXPECT_EQ(code, 0) << "xdotool key " << keys.join(' ').toStdString() << " on " << caption.toStdString();
    return code == 0;
}

bool VirtualDisplay::Type(const QString& caption, const QString& text, const QString& home) const
{
    if (Focus(caption, home).isEmpty())
        return false;
    // The "--" ends the options, so text that begins with a dash is typed, not parsed.
    const int code = Xdotool({"type", "--", text}, home);
    EXPECT_EQ(code, 0) << "xdotool type " << text.toStdString() << " on " << caption.toStdString();
    return code == 0;
}

// Moves the mouse and returns the id of the window under it, once that is one of the caption's
// windows. The point is asked for on each look, so it can follow a widget that is still moving.
QString VirtualDisplay::PointAt(const QString& caption, const std::function<QPoint()>& at, const QString& home) const
{
    if (WaitMissed())
        return {};
    QString id;
    QString seen = "no window of that caption shown";
    QPoint point;
    const bool over = WaitUntilDeadline(
        [&] {
            if (WaitMissed())
                return true;
            const QStringList shown = Shown(caption, home);
            if (shown.isEmpty()) {
                seen = "no window of that caption shown";
                return false;
            }
            point = at();
            // A negative x from the caller gives up without reporting a miss. Since the point
            // starts at 0,0, a window that never shows still ends in the report.
            if (point.x() < 0)
                return true;
            QString where;
            if (Run("xdotool",
                    {"mousemove", QString::number(point.x()), QString::number(point.y()), "getmouselocation", "--shell"},
                    home, where) != 0) {
                seen = "the mouse could not be moved there";
                return false;
            }
            QString under;
            // The --shell form prints NAME=value lines; "WINDOW=" has seven characters, so
            // "WINDOW=123" leaves "123".
            for (const QString& line : where.split('\n'))
                if (line.startsWith("WINDOW="))
                    under = line.mid(7);
            // Any shown window of the caption will do here, whereas Focus insists on the last one
            // listed.
            if (shown.contains(under)) {
                id = under;
                return true;
            }
            QString name;
            Run("xdotool", {"getwindowname", under}, home, name);
            seen = "windows " + shown.join(' ') + " shown; under the pointer window " + under + " '" + name + "'";
            return false;
        },
        kBetweenLooks);
    if (WaitMissed() || point.x() < 0)
        return {};
    if (!over) {
        ReportMiss(QStringLiteral("the window %1 under the pointer at %2,%3").arg(caption).arg(point.x()).arg(point.y()),
                   seen);
        return {};
    }
    return id;
}

bool VirtualDisplay::Click(const QString& caption, const std::function<QPoint()>& at, const QString& home,
                           int button) const
{
    if (PointAt(caption, at, home).isEmpty())
        return false;
    const int code = Xdotool({"click", QString::number(button)}, home);
    EXPECT_EQ(code, 0) << "xdotool click " << button << " on " << caption.toStdString();
    return code == 0;
}

bool VirtualDisplay::Click(const QString& caption, QPoint at, const QString& home, int button) const
{
    return Click(caption, [at] { return at; }, home, button);
}

// On success the button stays down; the caller has to release it.
bool VirtualDisplay::Press(const QString& caption, QPoint at, const QString& home, int button) const
{
    if (PointAt(caption, [at] { return at; }, home).isEmpty())
        return false;
    const int code = Xdotool({"mousedown", QString::number(button)}, home);
    EXPECT_EQ(code, 0) << "xdotool mousedown " << button << " on " << caption.toStdString();
    return code == 0;
}

bool VirtualDisplay::MoveTo(QPoint at, const QString& home) const
{
    const int code = Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}, home);
    EXPECT_EQ(code, 0) << "xdotool mousemove " << at.x() << " " << at.y();
    return code == 0;
}

// True means that a drag has begun and the pointer is at the target with button 1 still held, so
// the caller can look at the hover state before releasing.
bool VirtualDisplay::DragOver(const QString& caption, QPoint from, QPoint to, const QString& home,
                              const std::function<void()>& waiting) const
{
    // The watch has to exist before the press, or a drag that begins during the first moves could
    // be missed.
    DragStartWatch watch(name_);
    if (!watch.Watching()) {
        ADD_FAILURE() << "no XFIXES watch on the display " << name_.toStdString();
        return false;
    }
    // Without a caption the press lands on whatever is at that point, with no check of the window
    // under it.
    if (caption.isEmpty()) {
        if (!MoveTo(from, home) || Xdotool({"mousedown", "1"}, home) != 0)
            return false;
    } else if (!Press(caption, from, home)) {
        return false;
    }
    // Away from the press towards the target, so the first moves stay on the
    // pressed item's side of the screen.
    const int way = to.x() < from.x() ? -1 : 1;
    // A press at x 100 with the target to its right moves through 108, 116, 124, 132 and 140, at
    // the same height.
    for (int step = 1; step <= 5; ++step)
        if (!MoveTo(QPoint(from.x() + way * 8 * step, from.y()), home))
            return false;
    if (waiting)
        waiting();
    // Each move beside the last, so the program reads moves of its own until
    // it begins the drag.
    const QDeadlineTimer deadline = WaitDeadline();
    for (int moves = 0; !watch.Started(kMoveAgainAfter); ++moves) {
        if (WaitMissed() || deadline.hasExpired()) {
            if (!WaitMissed())
                ReportMiss(QStringLiteral("a drag to begin from %1,%2 on %3 (the mouse moved %4 times more)")
                               .arg(from.x())
                               .arg(from.y())
                               .arg(caption.isEmpty() ? QStringLiteral("the display") : caption)
                               .arg(moves));
            Xdotool({"mouseup", "1"}, home);
            return false;
        }
        // Even counts go 40 pixels from the press and odd ones 48, so the pointer swings between
        // two near points however long the wait lasts.
        if (!MoveTo(QPoint(from.x() + way * (40 + 8 * (moves % 2)), from.y()), home))
            return false;
    }
    // The drag reads every move from here on; the last one before the
    // release tells it the target.
    for (int step = 0; step <= 2; ++step)
        if (!MoveTo(QPoint(to.x() + 4 * step, to.y()), home))
            return false;
    return true;
}

// The release happens where DragOver stopped, 8 pixels right of the target: for x 300 the last
// moves are 300, 304 and 308. The drop area must reach that far.
bool VirtualDisplay::Drag(const QString& caption, QPoint from, QPoint to, const QString& home,
                          const std::function<void()>& waiting) const
{
    if (!DragOver(caption, from, to, home, waiting))
        return false;
    const int code = Xdotool({"mouseup", "1"}, home);
    EXPECT_EQ(code, 0) << "xdotool mouseup 1";
    return code == 0;
}

}  // namespace orvel::test
