/*
 * Each watch owns one X connection, which the constructor subscribes to ownership changes of
 * XdndSelection. Started drains that connection's events and sleeps in poll between them, and
 * started_ keeps a drag once seen. A failed setup leaves display_ null, so Started returns false
 * at once and the destructor closes nothing.
 */
#include "tests/gui/drag_start_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

namespace orvel::test {

namespace {

Display* Xdisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

DragStartWatch::DragStartWatch(const QString& display)
{
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x)
        return;
    int errorBase = 0;
    if (!XFixesQueryExtension(x, &eventBase_, &errorBase)) {
        XCloseDisplay(x);
        return;
    }
    XFixesSelectSelectionInput(x, DefaultRootWindow(x), XInternAtom(x, "XdndSelection", False),
                               XFixesSetSelectionOwnerNotifyMask);
    // The server has taken the request once a round trip has come back: a
    // drag that begins from now on is told.
    XSync(x, False);
    display_ = x;
}

DragStartWatch::~DragStartWatch()
{
    if (display_)
        XCloseDisplay(Xdisplay(display_));
}

bool DragStartWatch::Started(std::chrono::milliseconds forAtMost)
{
    if (!display_ || started_)
        return started_;
    Display* x = Xdisplay(display_);
    const auto end = std::chrono::steady_clock::now() + forAtMost;
    for (;;) {
        // Xlib may already have read events off the socket, where poll no longer sees them, so its
        // queue is emptied before each sleep. Even a wait of zero looks here once.
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == eventBase_ + XFixesSelectionNotify)
                started_ = true;
        }
        if (started_)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd connection{ConnectionNumber(x), POLLIN, 0};
        poll(&connection, 1, int(left.count()));
    }
}

}  // namespace orvel::test
