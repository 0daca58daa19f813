#include "shell/ShutdownDeadline.h"

#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

namespace murmo {
namespace {

using namespace std::chrono_literals;

// A shut-down stuck for good (here a futex wait nobody ends, as a lock whose holder is gone)
// still ends, at the deadline, with status 1 and a line that says why. Should the deadline not
// fire, the alarm ends the child by a signal and the test fails instead of hanging.
TEST(ShutdownDeadlineTest, AShutDownThatNeverReturnsEndsAtTheDeadlineAndSaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            ::alarm(60);
            ShutdownDeadline::arm(200ms);
            // Arming again keeps the first deadline.
            ShutdownDeadline::arm(1h);
            std::promise<void> never;
            never.get_future().wait();
        },
        testing::ExitedWithCode(1), "Murmo did not end within 0.2 s of quitting; ending it now");
}

}  // namespace
}  // namespace murmo
