// Tells a test when a drag has begun on a virtual display.
//
// A test that drags with xdotool cannot see the moment the program under
// test turns a press and some moves into a drag: a busy program reads the
// press, the moves and the release at once, its window system layer keeps
// only the last of the moves, and the view, which needs two moves to begin a
// drag, never begins one; the release then drops nothing.  So the test moves
// the mouse on until the drag has begun, and only then to the target.
//
// A Qt program on X takes the selection drags go through (XdndSelection)
// each time one of its drags begins; the X server's XFIXES extension tells
// every client that asked of each such take, the same owner taking it again
// included.
#pragma once

#include <QString>
#include <chrono>

namespace orvel::test {

class DragStartWatch {
public:
    // Starts watching the display (":N").  Watching() is false when the
    // display or its XFIXES extension could not be reached.
    explicit DragStartWatch(const QString& display);
    ~DragStartWatch();
    DragStartWatch(const DragStartWatch&) = delete;
    DragStartWatch& operator=(const DragStartWatch&) = delete;

    bool Watching() const { return display_ != nullptr; }
    // Whether a drag has begun since the watch started, waiting up to for for
    // one to begin; the caller moves the mouse again when none did.
    bool Started(std::chrono::milliseconds forAtMost);

private:
    void* display_ = nullptr;  // the Xlib Display, kept out of this header
    int eventBase_ = 0;
    bool started_ = false;
};

}  // namespace orvel::test
