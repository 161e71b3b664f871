/*
 * Drives a tree edit guard with two walkers that write to one shared log, so a single string shows
 * which calls arrived and in what order. The walkers sign on when built and sign off from inside
 * CloseWalker, so the list changes during CloseAll.
 */
#include "gui/common/tree_edit_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A walker that records the calls and, like a closing window, signs off.
class RecordingWalker : public OrvelTreeWalker {
public:
    RecordingWalker(OrvelTreeEditGuard& guard, std::string& log, char id) : guard_(guard), log_(log), id_(id) {
        guard_.Register(this);
    }
    void StopWalk() override { log_ += std::string("s") + id_; }
    void ForgetNode(const OrvelISONodeObject*) override { log_ += std::string("f") + id_; }
    void CloseWalker() override {
        log_ += std::string("c") + id_;
        guard_.Unregister(this);
    }

private:
    OrvelTreeEditGuard& guard_;
    std::string& log_;
    char id_;
};

TEST(OrvelTreeEditGuard, TellsEveryWalkerAndSurvivesWalkersSigningOff) {
    OrvelTreeEditGuard guard;
    std::string log;
    RecordingWalker a(guard, log, 'a');
    RecordingWalker b(guard, log, 'b');
    guard.Register(&a);  // twice: still one entry
    guard.BeforeTreeEdit();
    guard.ForgetNode(nullptr);
    guard.CloseAll();
    // Reads in pairs of call and walker: sa sb, fa fb, ca cb. A second entry for a would add
    // another sa.
    EXPECT_EQ(log, "sasbfafbcacb");
    EXPECT_TRUE(guard.Empty());
    guard.BeforeTreeEdit();
    EXPECT_EQ(log, "sasbfafbcacb");
}

}  // namespace
