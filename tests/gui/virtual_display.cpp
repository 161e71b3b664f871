#include "tests/gui/virtual_display.h"

#include <chrono>

#include "tests/support/wait_deadline.h"

namespace orvel::test {

namespace {

// Between two looks at the screen: the program gets the time to map or
// focus its window; never a stand-in for that itself.
constexpr std::chrono::milliseconds kBetweenLooks{20};

}  // namespace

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
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QStringList VirtualDisplay::Shown(const QString& caption, const QString& home) const
{
    QString ids;
    // 1 only says that no window matches.
    Run("xdotool", {"search", "--onlyvisible", "--name", caption}, home, ids);
    return ids.split('\n', Qt::SkipEmptyParts);
}

QString VirtualDisplay::Focus(const QString& caption, const QString& home) const
{
    if (WaitMissed())
        return {};
    QString id;
    QString seen = "no window of that caption shown";
    const bool focused = WaitUntilDeadline(
        [&] {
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
    const int code = Xdotool({"type", "--", text}, home);
    EXPECT_EQ(code, 0) << "xdotool type " << text.toStdString() << " on " << caption.toStdString();
    return code == 0;
}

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
            for (const QString& line : where.split('\n'))
                if (line.startsWith("WINDOW="))
                    under = line.mid(7);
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

bool VirtualDisplay::Press(const QString& caption, QPoint at, const QString& home, int button) const
{
    if (PointAt(caption, [at] { return at; }, home).isEmpty())
        return false;
    const int code = Xdotool({"mousedown", QString::number(button)}, home);
    EXPECT_EQ(code, 0) << "xdotool mousedown " << button << " on " << caption.toStdString();
    return code == 0;
}

}  // namespace orvel::test
