// The stats board's entries stamped with the drawn-frame count, publication from many
// threads, and the occlusion record's frame switch won by exactly one caller.
#include "Systems/Stats/StatsBoard.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "Host/Redraw.h"

namespace {

using Oskeldar::Quorvane::OcclusionFrameStats;
using Oskeldar::Quorvane::StatsBoard;

// Reports a drawn outcome for a default decision, with no real drawing. The tests read
// DrawnFrameCount afterwards instead of assuming by how much it moved.
void DrawOneFrame() { Oskeldar::Quorvane::RecordDrawOutcome(Oskeldar::Quorvane::DrawDecision{}, true); }

class Stats : public ::testing::Test {
protected:
    // The board is shared by the whole process, so entries published by another test would upset
    // the exact size checks below.
    void SetUp() override { StatsBoard::Instance().ClearForTesting(); }
    void TearDown() override { StatsBoard::Instance().ClearForTesting(); }
};

TEST_F(Stats, EntriesKeepTheLastValueWithTheFrameItWasPublishedIn) {
    struct Step {
        const char* name;
        uint64_t value;
        bool drawFirst;
    } steps[] = {{"SortedRS.Cull", 10, false}, {"SortedRS.Cull", 20, false}, {"SortedRS.Draw", 5, true},
                 {"SortedRS.Cull", 30, true},  {"SortedRS.Cull", 31, false}};
    struct Want {
        uint64_t value, frame;
    };
    std::vector<std::pair<std::string, Want>> expected;
    for (const Step& s : steps) {
        if (s.drawFirst) DrawOneFrame();
        StatsBoard::Publish(s.name, s.value);
        bool found = false;
        // The model keeps one row per name. The frame is read after Publish, which is valid
        // because nothing here draws between the two calls.
        for (auto& e : expected)
            if (e.first == s.name) e.second = {s.value, Oskeldar::Quorvane::DrawnFrameCount()}, found = true;
        if (!found) expected.push_back({s.name, {s.value, Oskeldar::Quorvane::DrawnFrameCount()}});
        // The whole board is compared after each step, so a publish that restamped other names
        // would show. After step three SortedRS.Draw has the newer frame while SortedRS.Cull must
        // still hold the frame of its value 20.
        const auto entries = StatsBoard::Instance().Entries();
        ASSERT_EQ(entries.size(), expected.size());
        for (const auto& [name, want] : expected) {
            auto it = entries.find(name);
            ASSERT_NE(it, entries.end()) << name;
            EXPECT_EQ(it->second.value, want.value) << name;
            EXPECT_EQ(it->second.frame, want.frame) << name;
        }
    }
    StatsBoard::Entry e;
    ASSERT_TRUE(StatsBoard::Instance().Find("SortedRS.Cull", e));
    EXPECT_EQ(e.value, 31u);
    EXPECT_FALSE(StatsBoard::Instance().Find("SortedRS.Pack", e));
}

TEST_F(Stats, ManyThreadsPublishingLoseNoName) {
    // A tenth of the names under ThreadSanitizer: sixteen threads still publish at once.
#ifdef __SANITIZE_THREAD__
    constexpr int kThreads = 16, kNames = 10000;
#else
    constexpr int kThreads = 16, kNames = 100000;
#endif
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The dot keeps names unique: without it thread 1 with 11 and thread 11 with 1 would
            // both give t111. The value is unique as well: with 100000 names, thread 2 and i 5
            // give 200005.
            for (int i = 0; i < kNames; ++i) StatsBoard::Publish("t" + std::to_string(t) + "." + std::to_string(i), uint64_t(t) * kNames + i);
        });
    for (auto& th : threads) th.join();
    const auto entries = StatsBoard::Instance().Entries();
    // A lost insertion shows in the size, so the loop below only samples values: 101 per thread at
    // 100000 names, 11 at 10000.
    ASSERT_EQ(entries.size(), size_t(kThreads) * kNames);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kNames; i += 997) {
            auto it = entries.find("t" + std::to_string(t) + "." + std::to_string(i));
            ASSERT_NE(it, entries.end());
            EXPECT_EQ(it->second.value, uint64_t(t) * kNames + i);
        }
}

// Each counter gets a different nonzero value and the frame number is left alone, so BeginFrame
// still compares against the frame it last began.
void Fill(OcclusionFrameStats& s, uint64_t v) {
    s.rowsOccluded = v;
    s.meshletsTested = v + 1;
    s.instancesRejectedByMeshlet = v + 2;
    s.rasterSetting = 777;
    s.occludersRasterised = v + 3;
    s.trianglesRasterised = v + 4;
}

// The raster setting is left out on purpose, since it has to survive a new frame.
bool AllCountersZero(const OcclusionFrameStats& s) {
    return s.rowsOccluded == 0 && s.meshletsTested == 0 && s.instancesRejectedByMeshlet == 0 &&
           s.occludersRasterised == 0 && s.trianglesRasterised == 0;
}

TEST(OcclusionStats, BeginFrameZeroesOnlyOnANewFrameAndKeepsTheSetting) {
    OcclusionFrameStats s;
    struct Case {
        uint64_t frame;
        bool starts;
    } cases[] = {{1, true}, {1, false}, {2, true}, {2, false}, {0, true}, {0, false}};
    // The step from 2 back to 0 shows that any different number starts a frame, not just a larger
    // one. The record is refilled each round; otherwise zeros from an earlier start would hide a
    // missing reset.
    for (const Case& c : cases) {
        Fill(s, 40);
        EXPECT_EQ(s.BeginFrame(c.frame), c.starts) << c.frame;
        EXPECT_EQ(s.frame.load(), c.frame);
        EXPECT_EQ(AllCountersZero(s), c.starts) << c.frame;
        EXPECT_EQ(s.rasterSetting.load(), 777u);
        if (!c.starts) {
            EXPECT_EQ(s.meshletsTested.load(), 41u);
        }
    }
    OcclusionFrameStats::Add(s.rowsOccluded, 5);
    OcclusionFrameStats::Add(s.rowsOccluded, 6);
    // The last case did not start a frame, so rowsOccluded still holds 40, and 40 + 5 + 6 is 51.
    EXPECT_EQ(s.rowsOccluded.load(), 51u);
}

TEST(OcclusionStats, EightThreadsBeginningOneFrameZeroItExactlyOnce) {
    constexpr int kThreads = 8, kRepetitions = 10000;
    OcclusionFrameStats& s = OcclusionFrameStats::Instance();
    std::atomic<int> winners{0};
    std::atomic<uint64_t> frame{0};
    int badRepetitions = 0;
    // The main thread is the ninth party. The first wait of a round releases the workers onto a
    // filled record, the second holds the main thread until all of them have called BeginFrame.
    std::barrier sync(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < kRepetitions; ++r) {
                sync.arrive_and_wait();  // the main thread has filled the record
                if (s.BeginFrame(frame.load())) winners.fetch_add(1);
                sync.arrive_and_wait();
            }
        });
    for (int r = 0; r < kRepetitions; ++r) {
        Fill(s, 100 + r);
        winners = 0;
        // The number changes each round, from 1000 to 10999; a repeated one would have no winner.
        frame = uint64_t(r) + 1000;
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        // The workers are parked at the next round's first wait here, so the record is quiet. Bad
        // rounds are counted, not asserted: an early return would destroy threads that are still
        // joinable.
        if (winners.load() != 1 || !AllCountersZero(s) || s.rasterSetting.load() != 777 || s.frame.load() != frame.load())
            ++badRepetitions;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(badRepetitions, 0);
}

}  // namespace
