// The items deferred to the next render: queued once, run in order, emptied by the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Ui/Layout/DeferredItems.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

std::vector<uint64_t>& Ran() {
    static std::vector<uint64_t> ran;
    return ran;
}
void Record(uint64_t item) { Ran().push_back(item); }
// Queues itself again while it runs: that run waits for the next Process.
void Requeue(uint64_t item) {
    Ran().push_back(item);
    UiDeferredItems::Queue(item, &Requeue);
}

class DeferredItems : public ::testing::Test {
protected:
    void SetUp() override {
        UiDeferredItems::Clear();
        Ran().clear();
    }
    void TearDown() override { UiDeferredItems::Clear(); }
};

TEST_F(DeferredItems, RunInQueueOrderOnceEachThenEmpty) {
    EXPECT_TRUE(UiDeferredItems::Queue(30, &Record));
    EXPECT_TRUE(UiDeferredItems::Queue(10, &Record));
    EXPECT_FALSE(UiDeferredItems::Queue(30, &Record));  // already queued
    EXPECT_FALSE(UiDeferredItems::Queue(40, nullptr));
    EXPECT_TRUE(UiDeferredItems::Queue(20, &Record));
    EXPECT_EQ(UiDeferredItems::Count(), 3u);
    UiDeferredItems::Process();
    EXPECT_EQ(Ran(), (std::vector<uint64_t>{30, 10, 20}));
    EXPECT_EQ(UiDeferredItems::Count(), 0u);
    // Once run, an item may be queued again.
    EXPECT_TRUE(UiDeferredItems::Queue(30, &Record));
    UiDeferredItems::Process();
    EXPECT_EQ(Ran(), (std::vector<uint64_t>{30, 10, 20, 30}));
}

TEST_F(DeferredItems, WorkQueuedByAStepWaitsForTheNextRender) {
    UiDeferredItems::Queue(7, &Requeue);
    UiDeferredItems::Process();
    EXPECT_EQ(Ran(), (std::vector<uint64_t>{7}));
    EXPECT_EQ(UiDeferredItems::Count(), 1u);
    UiDeferredItems::Process();
    EXPECT_EQ(Ran(), (std::vector<uint64_t>{7, 7}));
}

TEST_F(DeferredItems, ClearDropsTheQueueWithoutRunningIt) {
    UiDeferredItems::Queue(1, &Record);
    UiDeferredItems::Queue(2, &Record);
    UiDeferredItems::Clear();
    EXPECT_EQ(UiDeferredItems::Count(), 0u);
    UiDeferredItems::Process();
    EXPECT_TRUE(Ran().empty());
    EXPECT_TRUE(UiDeferredItems::Queue(1, &Record));
}

}  // namespace
}  // namespace Oskeldar::Quorvane::Ui
