// The exit signals in a child process of their own: the first of SIGINT, SIGTERM and SIGHUP
// is noted and wakes the eventfd, the process goes on; a second one ends it at once with
// 128 + the first one's number.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/ExitSignals.h"

namespace {

using namespace Oskeldar::Brevanta::Core;

TEST(ExitSignalsDeathTest, TheFirstIsNotedAndWakesTheSecondEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int first, second;
    } const cases[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGTERM}, {SIGHUP, SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EXIT(
            {
                InstallExitSignals();
                const int wake = eventfd(0, EFD_NONBLOCK);
                SetExitSignalWake(wake);
                if (ExitSignal() != 0) std::_Exit(2);
                raise(c.first);
                std::uint64_t count = 0;
                const bool woken = read(wake, &count, sizeof count) == sizeof count && count == 1;
                std::fprintf(stderr, "noted %d, woken %d\n", ExitSignal(), int(woken));
                std::fflush(stderr);
                raise(c.second);
                std::_Exit(3);  // the second signal never returns here
            },
            ::testing::ExitedWithCode(128 + c.first), "noted " + std::to_string(c.first) + ", woken 1");
    }
}

}  // namespace
