// Windows whose workers walk the image tree (the search windows) sign up with
// the main window's guard.  A tree edit must never run while such a walk is
// under way, and a node that is about to go must leave every window that shows
// it, so every edit of the document first calls BeforeTreeEdit(), and every
// removal calls ForgetNode() before the node is freed.
#pragma once

#include <vector>

class OrvelISONodeObject;

class OrvelTreeWalker {
public:
    virtual ~OrvelTreeWalker() = default;
    // Stops the walk and joins its worker.  The wait keeps serving the
    // worker's blocking calls but takes no user input.  Rows already found
    // stay.
    virtual void StopWalk() = 0;
    // Drops every row that shows node or lies below it.
    virtual void ForgetNode(const OrvelISONodeObject* node) = 0;
    // Closes the window (after stopping its walk).
    virtual void CloseWalker() = 0;
};

class OrvelTreeEditGuard {
public:
    void Register(OrvelTreeWalker* walker);
    void Unregister(OrvelTreeWalker* walker);

    // Stops and joins every running walk; call before changing the tree.
    void BeforeTreeEdit();
    // Tells every walker that node (and everything below it) is going.
    void ForgetNode(const OrvelISONodeObject* node);
    // Closes every signed-up window.
    void CloseAll();

    bool Empty() const { return walkers_.empty(); }
    // The signed-up windows, in the order they signed up.
    const std::vector<OrvelTreeWalker*>& Walkers() const { return walkers_; }

private:
    std::vector<OrvelTreeWalker*> walkers_;
};
