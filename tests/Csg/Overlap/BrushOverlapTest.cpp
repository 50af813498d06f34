// The brush overlap pass on the real store with the engine's manifest, its cost watched
// through the pass's counters and the recorded statements: what an unchanged world, a
// move, an added row and a failed refit cost; the receiver lists and dirty marks over
// scripted frames; the pair buffer's growth; the reset of a scene load.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BrushRowsSupport.h"
#include "Csg/BrushOverlap.h"
#include "Csg/CsgDeferredAttach.h"
#include "Ecs/SceneTables.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace csgtest;
namespace Overlap = Csg::BrushOverlap;

namespace {

// Stands in for the store's refit through the function pointer in the pass's state. The code it
// returns must turn up in the log message.
int32_t FailingRefit(const char*) { return -7; }

// The pass keeps its state in one global object that outlives a test. The fixture therefore resets
// it before and after each test and puts the real refit function back, since a test may have
// swapped it.
class BrushOverlapPass : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        // The store has to be running before the manifest is applied, so the base class is set up
        // first; tearing down goes the other way round.
        scenerowstest::ApplyEngineManifest();
        Overlap::Reset();
        Overlap::State().counters = {};
        Overlap::State().refit = &Ecs::DoDB::RefitSpatialIndex;
    }
    void TearDown() override {
        Overlap::Reset();
        Overlap::State().refit = &Ecs::DoDB::RefitSpatialIndex;
        SceneRows::TearDown();
    }
    static Csg::BrushOverlapCounters& Counters() { return Overlap::State().counters; }
    // An unknown receiver yields 999999, so that it cannot be mistaken for a known receiver with
    // no operands.
    static std::vector<uint64_t> Operands(uint64_t receiver) {
        uint32_t i = 0;
        std::vector<uint64_t> out;
        if (!Overlap::IndexOfReceiver(receiver, i)) return {999999};
        for (uint32_t j = 0; j < Overlap::BrushCount(i); ++j) out.push_back(Overlap::BrushAt(i, j));
        return out;
    }
    static std::vector<uint64_t> Receivers() {
        std::vector<uint64_t> out;
        for (uint32_t i = 0; i < Overlap::ReceiverCount(); ++i) out.push_back(Overlap::ReceiverAt(i));
        return out;
    }
    static std::vector<uint64_t> Dirty() { return Overlap::State().dirty; }
    // Receivers() returns a copy, so clearing marks does not disturb the loop.
    static void ClearAllDirty() {
        for (uint64_t e : Receivers()) Overlap::ClearDirty(e);
    }
    // Matches whole statements; any difference in spacing or column order counts as no match.
    static size_t Count(const std::string& statement) {
        return size_t(std::count(scenerowstest::Statements().begin(), scenerowstest::Statements().end(), statement));
    }
};

constexpr const char* kDrop = "DROP SPATIAL INDEX IF EXISTS CsgBrush_aabb_idx ON CsgBrush";
constexpr const char* kCreate = "CREATE SPATIAL INDEX CsgBrush_aabb_idx ON CsgBrush (bsx, bsy, bsz, bex, bey, bez)";

// The sections build on one another: each keeps the world and index the last one left and clears
// only the counters or statements it is about to check.
TEST_F(BrushOverlapPass, WhatEachKindOfFrameCosts) {
    AddBrush(1, 0, 0);
    AddBrush(2, 1, 0);
    AddBrush(3, 1, 0);
    Place(1, 0, 0, 0);
    Place(2, 0.5f, 0, 0);
    Place(3, 10, 0, 0);
    scenerowstest::Statements().clear();
    Overlap::Update();
    EXPECT_EQ(Count(kDrop), 0u) << "no index yet: nothing to drop";
    EXPECT_EQ(Count(kCreate), 1u);
    // Brush 3 is still at x = 10, out of reach of receiver 1.
    EXPECT_EQ(Operands(1), std::vector<uint64_t>{2});
    EXPECT_EQ(scenerowstest::CellOf<float>("CsgBrush", "bsx", 2), 0.5f) << "the world box went into the bounds columns";

    // Unchanged: one pass over the rows and nothing else.
    Counters() = {};
    scenerowstest::Statements().clear();
    for (int frame = 0; frame < 3; ++frame) Overlap::Update();
    EXPECT_EQ(Counters().rowPasses, 3u);
    // Every pass still has to read the rows to find out that nothing changed; what it must skip is
    // the work after that.
    EXPECT_EQ(Counters().refits + Counters().rebuilds + Counters().searches + Counters().adjacencies, 0u);
    EXPECT_TRUE(scenerowstest::Statements().empty());

    // One brush moved: one refit and one search, no rebuild.
    Counters() = {};
    Place(3, 0, 0.5f, 0);
    Overlap::Update();
    EXPECT_EQ(Counters().refits, 1u);
    EXPECT_EQ(Counters().searches, 1u);
    EXPECT_EQ(Counters().rebuilds, 0u);
    // Both operands have order 0, so the entity id decides.
    EXPECT_EQ(Operands(1), (std::vector<uint64_t>{2, 3}));

    // A row added: rebuilt, not refit.
    Counters() = {};
    scenerowstest::Statements().clear();
    AddBrush(4, 2, 0);
    Overlap::Update();
    EXPECT_EQ(Counters().refits, 0u);
    EXPECT_EQ(Counters().rebuilds, 1u);
    ASSERT_EQ(Count(kDrop), 1u);
    ASSERT_EQ(Count(kCreate), 1u);
    const auto& st = scenerowstest::Statements();
    // Both statements name the same index, so the old one has to go before the new one is created.
    EXPECT_LT(std::find(st.begin(), st.end(), kDrop) - st.begin(), std::find(st.begin(), st.end(), kCreate) - st.begin());
    EXPECT_EQ(Operands(1), (std::vector<uint64_t>{2, 3, 4})) << "the unplaced brush sits at the origin";

    // A failed refit: the WARN with its code and a rebuild in the same pass.
    Counters() = {};
    // The failing function stays installed until the fixture restores the real one.
    Overlap::State().refit = &FailingRefit;
    Place(2, 0.25f, 0, 0);
    const std::string log = QvTest::CaptureLog([] { Overlap::Update(); });
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"CsgBrush: BVH refit failed (-7) -- rebuilding"})
        << log;
    // The failed attempt is counted as a refit, the fallback as a rebuild, and the search runs
    // once, after the index is good again.
    EXPECT_EQ(Counters().refits, 1u);
    EXPECT_EQ(Counters().rebuilds, 1u);
    EXPECT_EQ(Counters().searches, 1u);
}

TEST_F(BrushOverlapPass, NoTableOrAnEmptiedOneCostsOnlyTheRowCount) {
    for (int frame = 0; frame < 3; ++frame) Overlap::Update();
    // Without any rows the pass ends before it reads one, so not even a row pass is counted.
    EXPECT_EQ(Counters().rowPasses, 0u);
    AddBrush(1, 0, 0);
    AddBrush(2, 1, 0);
    Overlap::Update();
    EXPECT_EQ(Receivers(), std::vector<uint64_t>{1});
    RemoveBrush(2);
    RemoveBrush(1);
    // This pass cannot take the short way out: the rows are gone, but the lists of the previous
    // pass still name receiver 1 and have to be emptied.
    Overlap::Update();  // lists both as changed, finds no receivers
    EXPECT_TRUE(Receivers().empty());
    EXPECT_TRUE(Dirty().empty());
    Counters() = {};
    for (int frame = 0; frame < 3; ++frame) Overlap::Update();
    // Now both the table and the remembered state are empty, and the cost is back to that of the
    // missing table.
    EXPECT_EQ(Counters().rowPasses, 0u);
    EXPECT_EQ(Counters().searches, 0u);
}

// Scripted frames: each step edits the world, runs one pass and checks the lists.
TEST_F(BrushOverlapPass, ReceiverListsAndDirtyMarksOverScriptedFrames) {
    // Receivers 1 and 10 at 0 and 20; operands 2, 3 over 1; 5 over 10; add 4 overlapping 1.
    AddBrush(1, 0, 0);
    AddBrush(10, 0, 0);
    AddBrush(2, 1, 5);
    AddBrush(3, 2, 5);
    AddBrush(4, 0, 0);
    AddBrush(5, 1, 0);
    Place(1, 0, 0, 0);
    Place(10, 20, 0, 0);
    Place(2, 0.3f, -0.5f, 0);
    Place(3, -0.3f, -0.5f, 0);
    Place(4, 0, 0.9f, 0);
    Place(5, 20, 0.3f, 0);
    // An edit is a plain function pointer, so its lambda captures nothing and uses literal entity
    // ids. The expected lists are the state after that step, on top of all the steps before it.
    struct Step {
        const char* what;
        void (*edit)();
        std::vector<uint64_t> operandsOf1, operandsOf10, operandsOf4, dirty;
    };
    // As an unsigned number -1 is 4294967295, the last possible place. In the two steps that rely
    // on it the list of receiver 1 stays {2, 3}, yet the receiver is marked: a changed operand
    // marks its receivers even when their lists come out the same. An operand that moves marks the
    // receivers it leaves, known from the previous lists, as well as those it reaches.
    const Step steps[] = {
        {"first pass: every receiver dirty; equal orders by entity id; add 4 leaves 1 alone", [] {},
         {2, 3}, {5}, {}, {1, 10, 4}},
        {"unchanged: nothing marked (dirty cleared before)", [] {}, {2, 3}, {5}, {}, {}},
        {"order of 3 to -1 sorts after 5 (taken as u32)", [] { SetBrushCell<int32_t>(3, "csg_order", -1); },
         {2, 3}, {5}, {}, {1}},
        {"order of 2 to 7: still before 3 (-1 as u32)", [] { SetBrushCell<int32_t>(2, "csg_order", 7); },
         {2, 3}, {5}, {}, {1}},
        {"order of 3 to 6: now first", [] { SetBrushCell<int32_t>(3, "csg_order", 6); }, {3, 2}, {5}, {}, {1}},
        {"operand 5 moved away from 10: marked through the previous lists", [] { Place(5, 60, 0, 0); }, {3, 2}, {},
         {}, {10}},
        {"operand 2 moved from 1 onto 10 and 4", [] { Place(2, 20, 0, 0); }, {3}, {2}, {}, {1, 10}},
        {"the add brush 4 moved: only itself", [] { Place(4, 0, 0.95f, 0); }, {3}, {2}, {}, {4}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared before the edit, so the marks checked below come from this step's pass alone.
        // Before the first pass there are no receivers and this does nothing.
        ClearAllDirty();
        step.edit();
        Overlap::Update();
        EXPECT_EQ(Operands(1), step.operandsOf1);
        EXPECT_EQ(Operands(10), step.operandsOf10);
        EXPECT_EQ(Operands(4), step.operandsOf4);
        EXPECT_EQ(Dirty(), step.dirty);
    }
    // Receivers keep the order in which their rows were added, not that of their ids: 4 was added
    // after 10. The dirty list of the first step has the same order.
    EXPECT_EQ(Receivers(), (std::vector<uint64_t>{1, 10, 4}));
}

TEST_F(BrushOverlapPass, OrderingByTheLowHalfOfTheEntityIdAndTheOrderAsUnsigned) {
    // This id is 4294967297. Compared whole it would sort after 7; its low 32 bits are 1, so it
    // sorts before.
    const uint64_t high = (uint64_t(1) << 32) | 1;  // low half 1: before 7
    AddBrush(100, 0, 0);
    AddBrush(7, 1, 3);
    AddBrush(high, 1, 3);
    AddBrush(8, 1, -1);
    AddBrush(9, 2, 5);
    Overlap::Update();
    // Order 3 comes first with the low halves 1 and 7, then order 5, then -1 read as 4294967295.
    // The operation plays no part, as 9 differs in it and still takes its place by order.
    EXPECT_EQ(Operands(100), (std::vector<uint64_t>{high, 7, 9, 8}));
}

TEST_F(BrushOverlapPass, DirtyMarksStayUntilClearedAndLeaveWithTheReceiver) {
    AddBrush(1, 0, 0);
    AddBrush(2, 0, 0);
    AddBrush(3, 1, 0);
    Place(2, 5, 0, 0);
    Overlap::Update();
    EXPECT_EQ(Dirty(), (std::vector<uint64_t>{1, 2}));
    // Passes over an unchanged world neither drop marks nor add them twice.
    Overlap::Update();
    Overlap::Update();
    EXPECT_TRUE(Overlap::IsDirty(1));
    EXPECT_TRUE(Overlap::ClearDirty(1));
    // The return value tells whether there was a mark to clear, so a second call gives false.
    EXPECT_FALSE(Overlap::ClearDirty(1));
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{2});
    RemoveBrush(2);
    Overlap::Update();
    EXPECT_EQ(Receivers(), std::vector<uint64_t>{1});
    EXPECT_TRUE(Dirty().empty()) << "the deleted receiver left the dirty list in the same pass";
    // Out of range readers.
    EXPECT_EQ(Overlap::ReceiverAt(5), 0u);
    EXPECT_EQ(Overlap::BrushCount(5), 0u);
    EXPECT_EQ(Overlap::BrushAt(0, 9), 0u);
}

TEST_F(BrushOverlapPass, AnOverflowingPairBufferGrowsUntilEveryPairIsListed) {
    // 300 operands on one receiver, all at the origin: 300 receiver pairs among 44850.
    AddBrush(1, 0, 0, 2.0f);
    for (uint64_t e = 2; e < 302; ++e) AddBrush(e, 1, 0);
    // Reset leaves the pair buffer at its size, so an earlier test may have grown it already. It
    // is emptied by hand to make the growth start from nothing.
    Overlap::State().pairs.clear();
    Overlap::State().pairs.shrink_to_fit();
    Overlap::Update();
    // The next smaller power of two, 32768, would not hold the pairs. A buffer that stopped
    // growing early would leave operands out of the list below.
    EXPECT_EQ(Overlap::State().pairs.size(), 65536u) << "44850 pairs need the largest buffer";
    EXPECT_EQ(Operands(1).size(), 300u);

    // Only the 300 pairs overlap once the operands are spread apart from one another.
    scenerowstest::StopStore();
    scenerowstest::StartStore();
    scenerowstest::ApplyEngineManifest();
    Overlap::Reset();
    // 300 pairs do not fit into 256 entries but do fit into 512, so a single growth is expected.
    Overlap::State().pairs.assign(256, 0);
    AddBrush(1, 0, 0, 2000.0f);
    for (uint64_t e = 2; e < 302; ++e) {
        AddBrush(e, 1, 0);
        // The operands stand 3 apart, from x = 6 to x = 903, all within the large receiver and
        // clear of one another.
        Place(e, float(e) * 3, 0, 0);
    }
    Overlap::Update();
    EXPECT_EQ(Overlap::State().pairs.size(), 512u);
    const std::vector<uint64_t> ops = Operands(1);
    ASSERT_EQ(ops.size(), 300u);
    // All orders are equal, so the list runs by ascending id: position 0 holds entity 2 and
    // position 299 entity 301.
    for (uint64_t e = 2; e < 302; ++e) EXPECT_EQ(ops[e - 2], e);
}

TEST_F(BrushOverlapPass, ASceneLoadResetsTheStateThroughItsDeferredEntry) {
    AddBrush(1, 0, 0);
    AddBrush(2, 1, 0);
    Overlap::Update();
    ASSERT_EQ(Receivers(), std::vector<uint64_t>{1});
    const size_t pairs = Overlap::State().pairs.size();
    // Runs the entries waiting for a scene load, among them the one that resets this pass. The
    // rows in the store are left alone; only what the pass remembers of them goes.
    CsgDeferredAttach::RunPending();
    EXPECT_TRUE(Receivers().empty());
    EXPECT_TRUE(Dirty().empty());
    EXPECT_TRUE(Overlap::State().snapshot.empty());
    EXPECT_EQ(Overlap::State().previousRows, 0u);
    EXPECT_EQ(Overlap::State().pairs.size(), pairs) << "the pair buffer keeps its size";
    Overlap::Update();
    // With the snapshot gone, rows that did not change count as new, so the lists are built again
    // and the receiver is marked dirty once more.
    EXPECT_EQ(Operands(1), std::vector<uint64_t>{2});
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{1});
}

TEST_F(BrushOverlapPass, AnOrderChangeMarksAndReordersEveryReceiverTheOperandOverlaps) {
    AddBrush(1, 0, 0);
    AddBrush(2, 0, 0);
    AddBrush(3, 1, 0);
    AddBrush(4, 2, 5);
    AddBrush(5, 0, 0);  // a receiver the operands do not reach
    Place(1, 0, 0, 0);
    Place(2, 1.5f, 0, 0);
    // Operands 3 and 4 sit halfway between receivers 1 and 2 and overlap both.
    Place(3, 0.75f, 0, 0);
    Place(4, 0.75f, 0.2f, 0);
    Place(5, 0, 9, 0);
    Overlap::Update();
    EXPECT_EQ(Operands(1), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(Operands(2), (std::vector<uint64_t>{3, 4}));
    ClearAllDirty();
    Counters() = {};
    // The order of 3 goes from 0 to 9 and so passes the 5 of brush 4, which swaps the two in both
    // lists.
    SetBrushCell<int32_t>(3, "csg_order", 9);
    Overlap::Update();
    // Receiver 5 has neither operand in its list, so it stays unmarked.
    EXPECT_EQ(Dirty(), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(Operands(1), (std::vector<uint64_t>{4, 3}));
    EXPECT_EQ(Operands(2), (std::vector<uint64_t>{4, 3}));
    EXPECT_TRUE(Operands(5).empty());
    EXPECT_EQ(Counters().refits, 1u) << "an order change alone still refits and searches again";
    EXPECT_EQ(Counters().searches, 1u);
}

}  // namespace
