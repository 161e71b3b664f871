// The built OrvelISO program, run by a test as a user runs it: on a virtual
// display of its own, with its own home, settings folder, temporary folder
// and D-Bus session and accessibility buses, driven by real keys and mouse
// (xdotool) and read through AT-SPI, the way a screen reader reads it.
//
// Windows are named by their captions and components by their component
// names (the program makes every widget's accessible description its
// objectName); a message box's buttons are named by their texts.  Every
// wait waits for the thing itself, up to the tests' wait deadline: a program
// that never shows what the test waits for fails the test then, with the
// windows it did show (printed as they change, too).  After a test failure
// the waits return at once.
#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "tests/gui/virtual_display.h"

namespace orvel::test {

class RealProgram {
public:
    // Starts OrvelISO with arguments.  settings, when given, is written as
    // the program's OrvelISO.ini before it starts; extra is added to (and
    // overrides) the environment it starts with.
    explicit RealProgram(const QStringList& arguments = {}, const QString& settings = {},
                         const QProcessEnvironment& extra = {});
    ~RealProgram();
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    // False when a piece could not be started (the reason is a test failure).
    bool Started() const { return started_; }

    // Waits until a window of this exact caption, or one matching the
    // expression, is shown; its caption, which names it in the calls below.
    // Empty when the program ended first.
    QString WaitForWindow(const QString& caption);
    QString WaitForWindow(const QRegularExpression& caption);
    // Waits until no window of this caption is shown any more.
    void WaitForWindowGone(const QString& caption);
    // Waits until done holds (a file the program writes, a state it shows);
    // false when the program ended first.
    bool WaitUntil(const std::function<bool()>& done, const QString& what);
    // The captions of the program's shown top-level windows.
    QStringList Windows();

    // What a component shows: an input's text, a label's or a button's text.
    QString Text(const QString& window, const QString& component);
    // Waits until the component shows this text (a status that a worker
    // or a drive check sets); false when the program ended first.
    bool WaitForText(const QString& window, const QString& component, const QString& text);
    // Every label text of a window in order (a message box's message).
    QStringList Texts(const QString& window);
    // The component's state names as AT-SPI gives them: "enabled",
    // "checked", "focused", "showing" ...
    QStringList States(const QString& window, const QString& component);
    // The screen centre of a component, for the mouse and for drags.
    QPoint Point(const QString& window, const QString& component);
    // Waits until a list or tree component shows a row cell of this text
    // (a search hit the worker adds); the cell's screen centre, or (-1, -1)
    // when the program ended first.
    QPoint WaitForItem(const QString& window, const QString& component, const QString& text);

    // The commands below report a failure to the test themselves; they
    // return false after one.  Each waits, as the X server sees it, for
    // the state its input needs: the window shown and under the pointer
    // for the mouse, the window holding the keyboard for keys (given it
    // when it does not); a window that is still being mapped, or that a
    // window of the program's own took the keyboard from, is waited for.
    //
    // Clicks the component with the real mouse.
    bool Click(const QString& window, const QString& component);
    // Clicks a screen point of the window (a row found with WaitForItem);
    // button 3 opens a pop-up menu.
    bool ClickAt(const QString& window, QPoint at, int button = 1);
    // Replaces an input's text.
    bool SetText(const QString& window, const QString& component, const QString& text);
    // Runs a main-window menu command by the texts the menus show (without
    // "&"), e.g. {"File", "New", "Audio CD Image"}.  Returns at once: what the
    // command shows is waited for with WaitForWindow.
    bool Trigger(const QStringList& menuPath);
    // Presses keys on the window, in xdotool's names: "Return", "ctrl+s",
    // "alt+f Down Return".  A pop-up menu or list the window opened takes
    // them.
    bool Key(const QString& window, const QString& keys);
    // Types text on the window.
    bool Type(const QString& window, const QString& text);
    // Runs xdotool with these arguments on the program's display; its exit
    // code (moves of the mouse that need no window).
    int Xdotool(const QStringList& arguments);
    // Presses at from on the window, moves in steps until the program has
    // begun a drag, then over to and releases there; false when a step
    // failed or no drag began by the deadline.  waiting, when given, is
    // called once all is sent that needs no answer of the program (the
    // press and the first moves), before the first wait for the drag.
    bool Drag(const QString& window, QPoint from, QPoint to, const std::function<void()>& waiting = {});
    // A picture of the whole screen as the PNG file name in the build's
    // screenshots folder.
    bool Screenshot(const QString& name);

    // Waits until the program ends; its exit code, -1 when it crashed.
    int WaitForExit();
    qint64 Pid() const { return pid_; }
    // ":N", for a second program on the same display; its environment
    // (with this program's buses) comes from Environment().
    QString Display() const { return display_.Name(); }
    QProcessEnvironment Environment() const;
    QString Home() const { return home_.path(); }
    // Where the program keeps its settings (OrvelISO.ini).
    QString SettingsPath() const;

private:
    bool StartSessionBus();
    bool StartDriver();
    // One request to the driver; the reply's value, or an invalid value
    // after reporting the driver's error as a test failure.
    QJsonValue Ask(const QJsonArray& request);
    // Looks at the shown windows until done gives a result.
    QString WaitFor(const std::function<std::optional<QString>(const QStringList&)>& done, const QString& what);

    QTemporaryDir home_;
    VirtualDisplay display_;
    QProcess bus_;
    QString busAddress_;
    QProcess program_;
    QProcess driver_;
    qint64 pid_ = 0;
    bool started_ = false;
    int exitCode_ = -1;
    bool exited_ = false;
};

}  // namespace orvel::test
