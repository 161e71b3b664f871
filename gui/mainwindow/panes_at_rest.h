// While a save thread runs, the writer sorts folders and places nodes: the
// image panes and the capacity timer let go of the tree until it is done.
#pragma once

class OrvelISONodeTree;
class QTimer;
class TTessarnForm;

class PanesAtRest {
public:
    // Stops the searches walking the tree, then empties the panes.
    explicit PanesAtRest(TTessarnForm& form);
    // The capacity timer runs again.
    ~PanesAtRest();
    PanesAtRest(const PanesAtRest&) = delete;
    PanesAtRest& operator=(const PanesAtRest&) = delete;

    // After a failed save the same document stays on show: the panes show
    // it again, in the folder that was on show.
    void ShowAgain();

private:
    TTessarnForm& form_;
    OrvelISONodeTree* shown_;
    QTimer* timer_ = nullptr;
};
