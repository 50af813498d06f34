// Three cases for the filtered-run wrapper's check: two that pass, one that fails.
#include <gtest/gtest.h>

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }
TEST(Probe, AlsoPasses) { EXPECT_EQ(2 * 2, 4); }
TEST(ProbeFailing, Fails) { EXPECT_EQ(1 + 1, 3); }
