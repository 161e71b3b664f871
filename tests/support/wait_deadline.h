// How long a test waits for what another process or thread does.  Every wait
// in the tests has this deadline: far above what a machine under full load
// needs (the longest step seen there takes seconds), so that a miss means
// the awaited thing will never come, and the test fails at once saying what
// it waited for instead of holding the run until the test runner's limit.
#pragma once

#include <chrono>
#include <thread>

namespace orvel::test {

inline constexpr std::chrono::seconds kWaitDeadline{120};

// Looks at done until it holds or the deadline passes; between two looks a
// short pause, never a stand-in for the event itself.  False on a miss: the
// caller reports what it waited for.
template <class Done>
bool WaitUntilDeadline(Done done, std::chrono::milliseconds between = std::chrono::milliseconds(5),
                       std::chrono::steady_clock::duration deadline = kWaitDeadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(between);
    }
}

}  // namespace orvel::test
