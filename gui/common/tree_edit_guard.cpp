#include "gui/common/tree_edit_guard.h"

#include <algorithm>

void OrvelTreeEditGuard::Register(OrvelTreeWalker* walker) {
    if (std::find(walkers_.begin(), walkers_.end(), walker) == walkers_.end()) walkers_.push_back(walker);
}

void OrvelTreeEditGuard::Unregister(OrvelTreeWalker* walker) {
    walkers_.erase(std::remove(walkers_.begin(), walkers_.end(), walker), walkers_.end());
}

void OrvelTreeEditGuard::BeforeTreeEdit() {
    // A copy: a walker may sign off while it stops.
    const std::vector<OrvelTreeWalker*> walkers = walkers_;
    for (OrvelTreeWalker* walker : walkers) walker->StopWalk();
}

void OrvelTreeEditGuard::ForgetNode(const OrvelISONodeObject* node) {
    const std::vector<OrvelTreeWalker*> walkers = walkers_;
    for (OrvelTreeWalker* walker : walkers) walker->ForgetNode(node);
}

void OrvelTreeEditGuard::CloseAll() {
    // Closing a window unregisters it, so take them from a copy.
    const std::vector<OrvelTreeWalker*> walkers = walkers_;
    for (OrvelTreeWalker* walker : walkers) walker->CloseWalker();
}
