// The bake request scheduler: at most one request a pump, a request whose token matches the
// root's last bake dropped, others waiting out the re-bake interval unless forced.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Ui/Bake/UiBakeTypes.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Table rows feed the scheduler a list of past bakes, a queue and a clock value, then compare the
// roots handed back and the roots left queued. TakeDue edits the queue in place, so both results
// are read after the same call. A second test calls it repeatedly on one scheduler to show the
// queue emptying in order.
struct SchedulerCase {
    const char* name;
    std::vector<UiBakedPanel> baked;
    std::vector<UiBakeRequest> queue;
    uint64_t now;
    std::vector<uint64_t> due;   // roots, in order
    std::vector<uint64_t> kept;  // roots left queued, in order
};

std::vector<uint64_t> Roots(const std::vector<UiBakeRequest>& requests) {
    std::vector<uint64_t> out;
    for (const UiBakeRequest& r : requests) out.push_back(r.root);
    return out;
}

TEST(UiBakeScheduler, TakesAtMostOneDueRequestAPumpAndKeepsTheRestInOrder) {
    // Bake records hold root, token and bake time; requests hold root, token and the forced flag.
    // The rows at 39 and 40 pin the interval: with a bake at 10, 29 elapsed still waits and 30 is
    // enough.
    const std::vector<SchedulerCase> cases = {
        {"never baked: the first is due, the others wait", {}, {{7, 1, false}, {8, 2, false}, {9, 3, false}}, 5, {7}, {8, 9}},
        {"same token as the last bake: dropped, the next is due",
         {{7, 1, 1}},
         {{7, 1, false}, {8, 2, false}},
         100,
         {8},
         {}},
        {"same token and forced: still dropped", {{7, 1, 1}}, {{7, 1, true}}, 100, {}, {}},
        {"another token inside the interval waits", {{7, 1, 10}}, {{7, 2, false}}, 39, {}, {7}},
        {"another token once the interval has passed", {{7, 1, 10}}, {{7, 2, false}}, 40, {7}, {}},
        {"forced inside the interval", {{7, 1, 10}}, {{7, 2, true}}, 11, {7}, {}},
        {"a record from after now does not hold the request", {{7, 1, 50}}, {{7, 2, false}}, 20, {7}, {}},
        {"a waiting request lets the next one through",
         {{7, 1, 10}},
         {{7, 2, false}, {8, 5, false}},
         12,
         {8},
         {7}},
        {"once one is due a matching request stays queued, not dropped",
         {{8, 5, 1}},
         {{7, 1, false}, {8, 5, false}},
         100,
         {7},
         {8}},
        {"the first record of the root decides",
         {{7, 1, 10}, {7, 2, 0}},
         {{7, 2, false}},
         12,
         {},
         {7}},
    };
    for (const SchedulerCase& c : cases) {
        UiBakeScheduler s;
        s.baked = c.baked;
        s.queue = c.queue;
        // The scan stops judging requests once one is due, so a later match stays queued for
        // another pump.
        const std::vector<UiBakeRequest> due = s.TakeDue(c.now);
        EXPECT_EQ(Roots(due), c.due) << c.name;
        EXPECT_EQ(Roots(s.queue), c.kept) << c.name;
        // TakeDue must not record a bake itself, or the list would grow or shrink here.
        EXPECT_EQ(s.baked.size(), c.baked.size()) << c.name << ": the baked list is the pump's to change";
    }
}

TEST(UiBakeScheduler, DrainsOneRequestPerPumpUntilTheQueueIsEmpty) {
    UiBakeScheduler s;
    // No bake records exist, so neither the token match nor the interval can hold a request back.
    for (uint64_t r = 1; r <= 4; ++r) s.queue.push_back({r, r * 10, false});
    std::vector<uint64_t> order;
    // Six pumps for four requests: the last two run on an empty queue and must return nothing.
    for (uint64_t now = 1; now <= 6; ++now) {
        const std::vector<UiBakeRequest> due = s.TakeDue(now);
        ASSERT_LE(due.size(), 1u) << "pump " << now;
        for (const UiBakeRequest& r : due) {
            order.push_back(r.root);
            EXPECT_EQ(r.planToken, r.root * 10) << "the request comes back whole";
        }
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(s.queue.empty());
}

}  // namespace
