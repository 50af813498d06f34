/*
 * Checks the structure the layout solver builds from a flat parent array, and the length and clamp
 * helpers that work on single boxes. The structure tests solve a canvas and read the cache, where
 * nodes are renumbered into breadth-first slots and containers are listed by mode. The cache lives
 * on between solves, so build_count tells a reused structure from a rebuilt one. The length tests
 * drive a one-node solver by hand: inputs are set first, then the solver is made ready again.
 * Float results are compared exactly, since 1/64 px steps have exact float values at these sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Ui/LayoutSolver/Solver.h"
#include "Ui/LayoutSolver/TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using LayoutTest::Canvas;
using LayoutTest::kRoot;

namespace {

// The position class sits from bit 8 up in the box flags, and bit 0 of the same word selects
// border-box sizing. Assigning one of these constants therefore also clears border-box sizing.
constexpr uint16_t kSolverStructureAbsolute = 2 << 8;
constexpr uint16_t kSolverStructureFixed = 3 << 8;
constexpr uint16_t kSolverStructureRelative = 1 << 8;

// Breadth-first numbering puts the children of a slot next to each other, so one range covers
// them. The end is the first child of the following slot, which is why first_child needs an entry
// past the last slot.
std::vector<uint32_t> ChildrenInputs(const UiLayoutCache& c, uint32_t input) {
    const uint32_t s = c.input_slot[input];
    std::vector<uint32_t> out;
    for (uint32_t k = c.first_child[s]; k < c.first_child[s + 1]; ++k) out.push_back(c.slot_input[k]);
    return out;
}

}  // namespace

// A parent index counts only when it is below the node's own index, which rules out cycles. Nodes
// 5 and 6 break that rule and become roots beside 0, so the roots take slots 0 to 2, their
// children 1, 2 and 7 take slots 3 to 5, and 3 and 4 come last.
TEST(LayoutStructure, RootsAndBreadthFirstSlots) {
    Canvas cv;
    cv.Add(kRoot);   // 0
    cv.Add(0);       // 1
    cv.Add(0);       // 2
    cv.Add(1);       // 3
    cv.Add(2);       // 4
    cv.Add(5);       // 5: self-parented, a root
    cv.Add(7);       // 6: parent above its own index (names node 7), a root
    cv.Add(6);       // 7
    UiLayoutCache cache;
    cv.Solve(100, 100, cache);
    ASSERT_EQ(cache.built, 1);
    EXPECT_EQ(cache.slot_input, (std::vector<uint32_t>{0, 5, 6, 1, 2, 7, 3, 4}));
    EXPECT_EQ(cache.parent_slot[1], kRoot);
    EXPECT_EQ(cache.parent_slot[2], kRoot);
    EXPECT_EQ(cache.parent_slot[cache.input_slot[7]], cache.input_slot[6]);
    // The closing entry 8 is the slot count, so level d spans depth_start[d] up to depth_start[d +
    // 1], the deepest level included.
    EXPECT_EQ(cache.depth_start, (std::vector<uint32_t>{0, 3, 6, 8}));
    EXPECT_EQ(cache.slot_depth, (std::vector<int32_t>{0, 0, 0, 1, 1, 1, 2, 2}));
    // The two maps must be inverses of each other, or results would be written back to the wrong
    // nodes.
    for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(cache.input_slot[cache.slot_input[s]], s);
}

// Modes 1 to 3 sort by ui_z, modes 5 and 6 by ui_order, and the others listed keep input order.
// Ties keep input order too: children 2 and 4 share z 0 and stay in that sequence, and 2 and 3
// share order 3.
TEST(LayoutStructure, ChildOrderByMode) {
    struct Case {
        uint8_t mode;
        bool box;
        std::vector<uint32_t> expected;  // children inputs in sorted order
    };
    // Children 1..5 with ui_z {2, 0, 1, 0, -1} and ui_order {0, 3, 3, -2, 1}.
    const Case cases[] = {
        {1, false, {5, 2, 4, 3, 1}}, {2, false, {5, 2, 4, 3, 1}}, {3, true, {5, 2, 4, 3, 1}},
        {5, true, {4, 1, 5, 2, 3}},  {6, true, {4, 1, 5, 2, 3}},  {4, true, {1, 2, 3, 4, 5}},
        {7, true, {1, 2, 3, 4, 5}},  {0, false, {1, 2, 3, 4, 5}}, {9, false, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        Canvas cv;
        cv.box = c.box;
        cv.Add(kRoot, 100, 100, c.mode);
        const int16_t z[] = {2, 0, 1, 0, -1};
        const int16_t order[] = {0, 3, 3, -2, 1};
        for (int k = 0; k < 5; ++k) {
            // The container is input 0, so the five children get inputs 1 to 5 and z[k] belongs to
            // child k + 1.
            const uint32_t i = cv.Add(0, 10, 10);
            cv.z[i] = z[k];
            cv.order[i] = order[k];
        }
        UiLayoutCache cache;
        cv.Solve(100, 100, cache);
        EXPECT_EQ(ChildrenInputs(cache, 0), c.expected) << "mode " << int(c.mode);
    }
}

// The static anchor of an out-of-flow box is the in-flow sibling before it, and abs_container is
// its nearest positioned ancestor. In both arrays kRoot doubles as the value for none.
TEST(LayoutStructure, StaticAnchorsAndContainingBlocks) {
    Canvas cv;
    cv.box = true;
    cv.Add(kRoot, 200, 200);           // 0
    const uint32_t rel = cv.Add(0, 100, 100);  // 1, relative
    cv.bflags[rel] = kSolverStructureRelative;
    const uint32_t a0 = cv.Add(rel);   // 2 absolute, first in its list
    cv.bflags[a0] = kSolverStructureAbsolute;
    const uint32_t f1 = cv.Add(rel);   // 3 in flow
    const uint32_t f2 = cv.Add(rel);   // 4 in flow
    const uint32_t a1 = cv.Add(rel);   // 5 absolute behind two in-flow siblings
    cv.bflags[a1] = kSolverStructureAbsolute;
    const uint32_t fx = cv.Add(f1);    // 6 fixed inside a positioned ancestor
    cv.bflags[fx] = kSolverStructureFixed;
    const uint32_t a2 = cv.Add(f2);    // 7 absolute, nearest positioned ancestor = rel
    cv.bflags[a2] = kSolverStructureAbsolute;
    const uint32_t top = cv.Add(0);    // 8 absolute with no positioned ancestor
    cv.bflags[top] = kSolverStructureAbsolute;
    UiLayoutCache cache;
    cv.Solve(200, 200, cache);
    auto slot = [&](uint32_t i) { return cache.input_slot[i]; };
    // No in-flow sibling precedes a0, so it has no anchor, although f1 ends up ahead of it in the
    // sorted child list.
    EXPECT_EQ(cache.static_anchor[slot(a0)], kRoot);
    EXPECT_EQ(cache.static_anchor[slot(a1)], slot(f2));
    EXPECT_EQ(cache.abs_container[slot(a1)], slot(rel));
    EXPECT_EQ(cache.abs_container[slot(a2)], slot(rel));
    // A fixed box skips the relative ancestor that a2, at the same depth, resolves to.
    EXPECT_EQ(cache.abs_container[slot(fx)], kRoot);
    EXPECT_EQ(cache.abs_container[slot(top)], kRoot);
    EXPECT_EQ(cache.abs_container[slot(f1)], kRoot);
    // Out-of-flow children sit behind the in-flow ones, both groups in order.
    EXPECT_EQ(ChildrenInputs(cache, rel), (std::vector<uint32_t>{f1, f2, a0, a1}));
    // inflow_end splits the child range: the two in-flow children come before it, the two absolute
    // ones from it on.
    EXPECT_EQ(cache.inflow_end[slot(rel)], cache.first_child[slot(rel)] + 2);
}

// Compares each per-mode slot list, cut to one level, with a plain scan over that level. The fixed
// seed makes a failing round repeatable.
TEST(LayoutStructure, LevelSliceMatchesLinearScan) {
    std::mt19937 rng(68);
    for (int round = 0; round < 20; ++round) {
        Canvas cv;
        const uint32_t n = 1 + rng() % 400;
        for (uint32_t i = 0; i < n; ++i) {
            // A parent drawn as rng() % i is below the node's own index, so it is valid. About one
            // node in nine becomes a further root, which gives levels several trees wide.
            const uint32_t p = (i == 0 || rng() % 9 == 0) ? kRoot : rng() % i;
            cv.Add(p, 5, 5, static_cast<uint8_t>(rng() % 10));
        }
        UiLayoutCache cache;
        cv.Solve(100, 100, cache);
        // This solver only borrows the lists already in the cache from the solve above; Init is
        // enough for LevelSlice and no second build is run.
        UiLayoutSolver solver;
        solver.Init(cv.Nodes(), cv.Containers(), 100, 100, cache, nullptr);
        const UiLayoutSlotList* lists[] = {&cache.free_nodes, &cache.hstack_containers,
                                           &cache.vstack_containers, &cache.grid_containers,
                                           &cache.flow_containers, &cache.flex_containers,
                                           &cache.table_containers, &cache.track_containers};
        // Runs parallel to the lists above, so the two must change together. The last two entries
        // are 7 and then 6, because the table list stands before the track list.
        const uint8_t modes[] = {0, 1, 2, 3, 4, 5, 7, 6};
        for (size_t l = 0; l < 8; ++l) {
            // The last entry of depth_start closes the final level and starts none, hence d + 1 in
            // the condition.
            for (uint32_t d = 0; d + 1 < cache.depth_start.size(); ++d) {
                const uint32_t first = cache.depth_start[d];
                const uint32_t end = cache.depth_start[d + 1];
                std::vector<uint32_t> scan;
                for (uint32_t s = first; s < end; ++s) {
                    const uint32_t i = cache.slot_input[s];
                    const uint8_t m = cv.fmode[i] >= 8 ? 0 : cv.fmode[i];
                    bool member;
                    // Free nodes are chosen by the parent's mode, not their own: roots and
                    // children of a container whose mode is 0 or reads as 0.
                    if (l == 0) {
                        const uint32_t p = cache.parent_slot[s];
                        const uint8_t pm = p == kRoot ? 0 : cv.fmode[cache.slot_input[p]];
                        member = p == kRoot || pm == 0 || pm >= 8;
                    } else {
                        // Mode 6 is listed as soon as it has a child of either kind, while the
                        // other container modes need one in flow. A container without such
                        // children is left out of its list.
                        const bool kids = modes[l] == 6 ? cache.first_child[s + 1] > cache.first_child[s]
                                                        : cache.inflow_end[s] > cache.first_child[s];
                        member = m == modes[l] && kids;
                    }
                    if (member) scan.push_back(s);
                }
                const auto sl = solver.LevelSlice(*lists[l], d, first, end);
                EXPECT_EQ(std::vector<uint32_t>(sl.begin, sl.end), scan) << "list " << l << " depth " << d;
            }
        }
    }
}

// A refused solve must clear last_valid and leave the output array as it was. The -7 rectangle is
// a marker that a write would overwrite.
TEST(LayoutStructure, RefusedSolvesWriteNothing) {
    Canvas cv;
    cv.Add(kRoot, 10, 10);
    UiLayoutCache cache;
    cv.Solve(50, 50, cache);
    ASSERT_EQ(cache.last_valid, 1);
    std::vector<UiLayoutRect> out(1, UiLayoutRect{-7, -7, -7, -7});
    // Null rectangle array.
    UiLayout::SolveCanvas(cv.Nodes(), cv.Containers(), 50, 50, cache, nullptr, nullptr);
    EXPECT_EQ(cache.last_valid, 0);
    // No nodes.
    cv.Solve(50, 50, cache);
    UiLayoutNodeInputs none = cv.Nodes();
    none.count = 0;
    UiLayout::SolveCanvas(none, cv.Containers(), 50, 50, cache, out.data(), nullptr);
    EXPECT_EQ(cache.last_valid, 0);
    EXPECT_EQ(out[0].x, -7);
    // Each required input missing in turn.
    for (int k = 0; k < 14; ++k) {
        // A good solve first sets last_valid back to 1, so the 0 checked below comes from the
        // refused call and not from the round before.
        cv.Solve(50, 50, cache);
        // A fresh copy each round restores the pointer cleared in the previous one, so exactly one
        // input is missing at a time.
        UiLayoutNodeInputs in = cv.Nodes();
        const void** fields[] = {
            reinterpret_cast<const void**>(&in.parent), reinterpret_cast<const void**>(&in.ui_anx0),
            reinterpret_cast<const void**>(&in.ui_any0), reinterpret_cast<const void**>(&in.ui_anx1),
            reinterpret_cast<const void**>(&in.ui_any1), reinterpret_cast<const void**>(&in.pos_0),
            reinterpret_cast<const void**>(&in.pos_1), reinterpret_cast<const void**>(&in.ui_sdx),
            reinterpret_cast<const void**>(&in.ui_sdy), reinterpret_cast<const void**>(&in.ui_units),
            reinterpret_cast<const void**>(&in.ui_pvx), reinterpret_cast<const void**>(&in.ui_pvy),
            reinterpret_cast<const void**>(&in.ui_grow), reinterpret_cast<const void**>(&in.ui_z)};
        *fields[k] = nullptr;
        UiLayout::SolveCanvas(in, cv.Containers(), 50, 50, cache, out.data(), nullptr);
        EXPECT_EQ(cache.last_valid, 0) << k;
        EXPECT_EQ(out[0].x, -7) << k;
    }
    // Optional arrays may all be missing.
    UiLayoutContainerInputs empty;
    UiLayout::SolveCanvas(cv.Nodes(), empty, 50, 50, cache, out.data(), nullptr);
    EXPECT_EQ(cache.last_valid, 1);
    EXPECT_EQ(cache.last_width, 50);
    EXPECT_EQ(out[0].w, 10);
}

// Values such as positions are read anew on each solve, while a change of order, mode, parent or
// position class forces a rebuild. The counter must rise by one for each such change and stand
// still otherwise.
TEST(LayoutStructure, ReuseCheck) {
    Canvas cv;
    cv.Add(kRoot, 100, 100, 1);
    cv.Add(0, 10, 10);
    cv.Add(0, 20, 10);
    UiLayoutCache cache;
    cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 1u);
    cv.pos0[1] = 5;
    auto r = cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 1u);
    EXPECT_EQ(r[1].x, 5);
    cv.z[1] = 3;  // order changes: the structure is rebuilt
    r = cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 2u);
    // With z 3 child 1 now sorts behind child 2, so 2 starts at 0 and 1 follows at its width of 20
    // plus the offset of 5.
    EXPECT_EQ(r[2].x, 0);
    EXPECT_EQ(r[1].x, 25);
    cv.fmode[0] = 2;
    cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 3u);
    cv.parent[2] = kRoot;
    cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 4u);
    // A second solve with unchanged input must not rebuild, which shows that the new parent was
    // recorded as the state to compare with.
    cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 4u);
    cv.box = true;  // box data appearing rebuilds, and so does a class change under it
    cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 5u);
    cv.bflags[1] = kSolverStructureAbsolute;
    cv.Solve(100, 100, cache);
    EXPECT_EQ(cache.build_count, 6u);
}

// A box length in 1/64 px replaces the whole-pixel value only when it rounds to the same number
// and uses the same unit. Otherwise the coarser value stands.
TEST(LayoutSizes, AgreementAndGaps) {
    Canvas cv;
    cv.box = true;
    cv.Add(kRoot, 100, 50);
    struct Case {
        int32_t bw;
        bool bwPercent;
        int16_t sdx;
        bool sdxPercent;
        bool agrees;
        float agreed;
    };
    // 6410 / 64 is 100.15625, which rounds to 100 and agrees, so the finer value is taken. 6450 /
    // 64 is about 100.78, which rounds to 101, so the width stays 100. Row four differs in unit
    // alone, and the two most negative values are keywords.
    const Case cases[] = {
        {6400, false, 100, false, true, 100.0f},
        {6410, false, 100, false, true, 100.15625f},
        {6450, false, 100, false, false, 100.0f},
        {6400, true, 100, false, false, 100.0f},
        {static_cast<int32_t>(0x80000000u), false, 0, false, false, 0.0f},
        {static_cast<int32_t>(0x80000001u), false, 0, false, false, 0.0f},
        {8388608, true, 128, true, true, 128.0f},  // 50 % as 128/256
    };
    for (const Case& c : cases) {
        cv.len[UiLayoutLen::kBw][0] = c.bw;
        cv.bunits[0] = c.bwPercent ? 1u << 13 : 0u;
        cv.sdx[0] = c.sdx;
        cv.units[0] = c.sdxPercent ? 4 : 0;
        const UiLayoutSizeSummary s = UiLayout::SizeAgreement(cv.Nodes(), 0);
        EXPECT_EQ((s.bits & 1) != 0, c.agrees) << c.bw;
        EXPECT_EQ(s.agreed_width, c.agreed) << c.bw;
    }
    cv.bunits[0] = 0;
    cv.units[0] = 0;
    // Limits: a pixel length rounds to the whole-px value; a percentage agrees only with 0.
    cv.len[UiLayoutLen::kBmaxw][0] = 64 * 30 + 20;
    cv.maxw[0] = 30;
    cv.len[UiLayoutLen::kBminh][0] = 8388608;
    cv.bunits[0] = 1u << 17;
    // The maximum of 1940 / 64 = 30.3125 rounds to 30 and sets bit 8. Bit 16 stands for the
    // minimum height.
    EXPECT_EQ(UiLayout::SizeAgreement(cv.Nodes(), 0).bits & (8 | 16), 8 | 16);
    cv.minh[0] = 1;
    EXPECT_EQ(UiLayout::SizeAgreement(cv.Nodes(), 0).bits & 16, 0);
    // Without box data the summary is the element's own size.
    cv.box = false;
    const UiLayoutSizeSummary plain = UiLayout::NodeSizeSummary(cv.Nodes(), 0);
    EXPECT_EQ(plain.bits, 0);
    EXPECT_EQ(plain.agreed_height, 50.0f);

    cv.box = true;
    cv.fgapx[0] = 10;
    // The same rounding rule for gaps: 650 / 64 = 10.15625 rounds to the container's 10 and is
    // used, while 700 / 64 = 10.9375 rounds to 11 and is dropped. Negative values and keywords
    // fall back to 10 as well.
    const struct {
        int32_t b;
        float gap;
    } gaps[] = {{650, 10.15625f}, {700, 10.0f}, {640, 10.0f}, {-650, 10.0f},
                {static_cast<int32_t>(0x80000000u), 10.0f}};
    for (const auto& g : gaps) {
        cv.len[UiLayoutLen::kBgapx][0] = g.b;
        EXPECT_EQ(UiLayout::EffectiveGap(cv.Nodes(), cv.Containers(), 0, 0), g.gap) << g.b;
    }
}

namespace {

// A one-node solver with box data, for the length helpers.
struct OneBox {
    Canvas cv;
    UiLayoutCache cache;
    UiLayoutSolver s;
    OneBox() {
        cv.box = true;
        cv.Add(kRoot, 100, 100);
    }
    // Starts from a new solver, so anything a test wrote into the old one is lost, and inputs must
    // be set before the call. BuildNodes runs before PrepareSolve, which takes the node count. The
    // reference returned is to the same member each time, so names such as s, s2 and s3 in one
    // test are one object.
    UiLayoutSolver& Ready() {
        s = UiLayoutSolver();
        s.Init(cv.Nodes(), cv.Containers(), 500, 400, cache, nullptr);
        s.BuildNodes();
        cache.PrepareSolve(s.n);
        return s;
    }
};

}  // namespace

// A length is a pixel count or a percentage of a reference, and a negative reference means
// unknown. A percentage then yields the fallback, while pixels resolve regardless: 640 / 64 = 10.
TEST(LayoutLengths, ResolveAndDeclare) {
    OneBox b;
    b.cv.len[UiLayoutLen::kMgl][0] = 8388608;
    b.cv.bunits[0] = 1u;
    b.cv.len[UiLayoutLen::kMgt][0] = 640;
    UiLayoutSolver& s = b.Ready();
    // Half of 100.01 is 50.005, cut down to a whole 1/64 px, which gives 50.
    EXPECT_EQ(s.ResolveLength(0, UiLayoutLen::kMgl, 100.01f, 7.0f), 50.0f);
    EXPECT_EQ(s.ResolveLength(0, UiLayoutLen::kMgl, -1.0f, 7.0f), 7.0f);
    EXPECT_EQ(s.ResolveLengthOrZero(0, UiLayoutLen::kMgl, -1.0f), 0.0f);
    EXPECT_EQ(s.ResolveLengthOrZero(0, UiLayoutLen::kMgt, -1.0f), 10.0f);
    // Keywords are never lengths.
    EXPECT_EQ(s.ResolveLengthOrZero(0, UiLayoutLen::kInl, 100.0f), 0.0f);
    EXPECT_EQ(s.ResolveLength(0, UiLayoutLen::kBmaxw, 100.0f, kLayoutInfinity), kLayoutInfinity);

    b.cv.sdx[0] = 100;
    b.cv.units[0] = 4;
    UiLayoutSolver& s2 = b.Ready();
    // The plain percent width counts in 256ths: 100 / 256 of 300 is 117.1875.
    EXPECT_EQ(s2.DeclaredSize(0, UiLayoutSolver::kWidth, 300.0f), 117.1875f);
    b.cv.units[0] = 0;
    UiLayoutSolver& s3 = b.Ready();
    EXPECT_EQ(s3.DeclaredSize(0, UiLayoutSolver::kWidth, 300.0f), 100.0f);
    // A vouched UiBox width takes the finer value.
    b.cv.len[UiLayoutLen::kBw][0] = 6410;
    UiLayoutSolver& s4 = b.Ready();
    EXPECT_EQ(s4.DeclaredSize(0, UiLayoutSolver::kWidth, 300.0f), 100.15625f);
}

TEST(LayoutLengths, Clamps) {
    OneBox b;
    UiLayoutSolver& s = b.Ready();
    // ui_maxw 0 is no maximum.
    EXPECT_EQ(s.AxisMaxSize(0, UiLayoutSolver::kWidth, 100.0f), kLayoutInfinity);
    EXPECT_EQ(s.ClampBoxSize(0, UiLayoutSolver::kWidth, 5000.0f, 0.0f, 100.0f), 5000.0f);
    // A UiBox maximum counts only when the agreement bit vouches for it.
    b.cv.len[UiLayoutLen::kBmaxw][0] = 64 * 40;
    UiLayoutSolver& s1 = b.Ready();
    // ui_maxw is still 0 here, so the 40 px maximum of the box has no whole-pixel value to agree
    // with and is ignored.
    EXPECT_EQ(s1.AxisMaxSize(0, UiLayoutSolver::kWidth, 100.0f), kLayoutInfinity);
    b.cv.maxw[0] = 40;
    b.cv.minw[0] = 60;  // min above max: min wins
    b.cv.len[UiLayoutLen::kBminw][0] = 64 * 60;
    UiLayoutSolver& s2 = b.Ready();
    EXPECT_EQ(s2.AxisMaxSize(0, UiLayoutSolver::kWidth, 100.0f), 40.0f);
    // Content-box limits grow by the edges of 10: the maximum becomes 50 and the minimum 70. The
    // minimum is applied last and lifts 50 to 70.
    EXPECT_EQ(s2.ClampBoxSize(0, UiLayoutSolver::kWidth, 50.0f, 10.0f, 100.0f), 70.0f);
    b.cv.bflags[0] = 1;  // border-box sizing
    UiLayoutSolver& s3 = b.Ready();
    // Border-box limits already contain the edges, so the minimum stays 60. In the next check
    // edges of 90 exceed both limits, and a box never gets smaller than its edges.
    EXPECT_EQ(s3.ClampBoxSize(0, UiLayoutSolver::kWidth, 50.0f, 10.0f, 100.0f), 60.0f);
    EXPECT_EQ(s3.ClampBoxSize(0, UiLayoutSolver::kWidth, 50.0f, 90.0f, 100.0f), 90.0f);
    EXPECT_EQ(s3.ClampToMaxSize(0, UiLayoutSolver::kWidth, 50.0f, 100.0f), 50.0f);
    float lo = 0, hi = 0;
    // The bounds are for the content, so the edges of 10 come off: 60 becomes 50 and 40 becomes
    // 30. They may come back crossed, so a caller has to apply the minimum after the maximum.
    s3.MinMaxBounds(0, UiLayoutSolver::kWidth, 10.0f, 100.0f, lo, hi);
    EXPECT_EQ(lo, 50.0f);
    EXPECT_EQ(hi, 30.0f);
}

TEST(LayoutLengths, AspectDistributeAndOffsets) {
    OneBox b;
    b.cv.bflags[0] = 1;
    UiLayoutSolver& s = b.Ready();
    // No pass has computed edges for this solver, so four zeros, one per side, are put in by hand.
    // This has to follow Ready, as does the ratio pointer below.
    b.cache.box_edges.assign(4, 0.0f);
    std::vector<float> aspect{2.0f};
    s.in.ui_aspect = aspect.data();
    EXPECT_EQ(s.HeightFromAspect(0, 101.0f), 50.5f);
    // 100.999 px is 6463 whole 64ths; half of that, cut down again, is 3231, or 50.484375 px.
    EXPECT_EQ(s.HeightFromAspect(0, 100.999f), 50.484375f);
    EXPECT_EQ(s.WidthFromAspect(0, 0.0f, 0.0f, 2.0f, 25.0f), 50.0f);

    // Mode 6 gives each of 3 items 10 px with half of it in front, mode 5 splits 30 over the 3
    // gaps between 4 items, and mode 7 counts 3 equal gaps around 2 items. With -10 free, mode 6
    // centres the overflow at -5 and adds no spacing. A single item in mode 5 has no gap to divide
    // by.
    const struct {
        uint8_t mode;
        float free;
        uint32_t count;
        float lead, gap;
    } dist[] = {
        {6, -10.0f, 3, -5.0f, 0.0f}, {6, 30.0f, 3, 5.0f, 10.0f}, {5, 30.0f, 1, 0.0f, 0.0f},
        {5, 30.0f, 4, 0.0f, 10.0f},  {7, 30.0f, 2, 10.0f, 10.0f}, {7, 0.0f, 2, 0.0f, 0.0f},
        {2, 30.0f, 2, 30.0f, 0.0f},  {3, 30.0f, 2, 15.0f, 0.0f},  {0, 30.0f, 2, 0.0f, 0.0f},
    };
    for (const auto& d : dist) {
        const auto r = UiLayout::DistributeContent(d.mode, d.free, d.count);
        EXPECT_EQ(r.lead, d.lead) << int(d.mode) << " " << d.free;
        EXPECT_EQ(r.spacing, d.gap) << int(d.mode) << " " << d.free;
    }

    // Relative offsets: left wins over right, top over bottom; both auto stays.
    b.cv.bflags[0] = kSolverStructureRelative;
    b.cv.len[UiLayoutLen::kInl][0] = 64 * 5;
    b.cv.len[UiLayoutLen::kInr][0] = 64 * 7;
    b.cv.len[UiLayoutLen::kInb][0] = 64 * 3;
    UiLayoutSolver& s2 = b.Ready();
    UiLayoutRect r{10, 10, 20, 20};
    s2.RelativeOffset(0, UiLayoutRect{0, 0, 100, 100}, r);
    // Left moves the box right by 5, and the 7 on the right is ignored. Top is auto, so the bottom
    // offset of 3 moves the box up from 10 to 7.
    EXPECT_EQ(r.x, 15.0f);
    EXPECT_EQ(r.y, 7.0f);
    b.cv.len[UiLayoutLen::kInt][0] = 8388608;
    b.cv.bunits[0] = 1u << UiLayoutLen::kInt;
    UiLayoutSolver& s3 = b.Ready();
    r = {10, 10, 20, 20};
    s3.RelativeOffset(0, UiLayoutRect{0, 0, 100, 60}, r);
    // Half of the containing height of 60 is 30, added to 10; the bottom offset of 3, still set,
    // no longer counts.
    EXPECT_EQ(r.y, 40.0f);
    b.cv.len[UiLayoutLen::kInl][0] = static_cast<int32_t>(0x80000000u);
    b.cv.len[UiLayoutLen::kInr][0] = static_cast<int32_t>(0x80000000u);
    UiLayoutSolver& s4 = b.Ready();
    r = {10, 10, 20, 20};
    s4.RelativeOffset(0, UiLayoutRect{0, 0, 100, 60}, r);
    EXPECT_EQ(r.x, 10.0f);
}

TEST(LayoutLengths, AspectLimits) {
    // Content-box sizing, 2:1, edges 4 px on each side.
    OneBox b;
    b.cv.fpad.push_back(0);
    std::vector<float> aspect{2.0f};
    // Ready discards the solver and with it the ratio pointer, so both the ratio and the edges are
    // put back before each check.
    auto ready = [&]() -> UiLayoutSolver& {
        UiLayoutSolver& s = b.Ready();
        s.in.ui_aspect = aspect.data();
        b.cache.box_edges.assign({4, 4, 4, 4});
        return s;
    };
    b.cv.szm[0] = 1;  // width from content, height 100 declared
    b.cv.len[UiLayoutLen::kPdl][0] = b.cv.len[UiLayoutLen::kPdt][0] = 64 * 4;
    b.cv.len[UiLayoutLen::kPdr][0] = b.cv.len[UiLayoutLen::kPdb][0] = 64 * 4;
    float w = 0;
    ASSERT_TRUE(ready().AspectWidth(0, w));
    EXPECT_EQ(w, 208.0f);  // content height 100 -> content width 200, plus 8
    b.cv.szm[0] = 0;
    EXPECT_FALSE(ready().AspectWidth(0, w)) << "a declared width takes no width from the ratio";
    b.cv.szm[0] = 1 | 2;
    EXPECT_FALSE(ready().AspectWidth(0, w)) << "a content height gives no ratio width";

    // A maximum height of 30 caps the width at 60 + 8; a minimum height of 50 raises it.
    b.cv.szm[0] = 1;
    b.cv.maxh[0] = 30;
    EXPECT_EQ(ready().AspectClampWidth(0, 500.0f, 300.0f), 68.0f);
    b.cv.maxh[0] = 0;
    b.cv.minh[0] = 50;
    EXPECT_EQ(ready().AspectClampWidth(0, 20.0f, 300.0f), 108.0f);
    // A minimum height gives a lower bound alone: 500 is already above 108 and passes unchanged.
    EXPECT_EQ(ready().AspectClampWidth(0, 500.0f, 300.0f), 500.0f);

    // The content height may not pass the declared 100, nor fall below the minimum 50.
    EXPECT_EQ(ready().MaxContentHeightLimit(0), 100.0f);
    b.cv.minh[0] = 150;
    // A minimum of 150 outranks the declared height of 100, in the same way as a minimum outranks
    // a maximum.
    EXPECT_EQ(ready().MaxContentHeightLimit(0), 150.0f);
    b.cv.minh[0] = 0;
    b.cv.szm[0] = 2;
    // With the height taken from content and neither limit set, nothing bounds the content height.
    EXPECT_EQ(ready().MaxContentHeightLimit(0), kLayoutInfinity);
    b.cv.maxh[0] = 70;
    EXPECT_EQ(ready().MaxContentHeightLimit(0), 70.0f);
}

// Values out of range read as 0 instead of being clamped to the nearest valid one: mode 8 becomes
// 0, not 7. A canvas size that is NaN or negative counts as 0.
TEST(LayoutBadInput, ReadsAndCanvasSize) {
    EXPECT_EQ(UiLayout::ReadMode(8), 0);
    EXPECT_EQ(UiLayout::ReadMode(255), 0);
    EXPECT_EQ(UiLayout::ReadMode(7), 7);
    EXPECT_EQ(UiLayout::ReadStackAlign(5), 0);
    EXPECT_EQ(UiLayout::ReadStackAlign(4), 4);
    EXPECT_EQ(UiLayout::ReadAlign(11), 0);
    EXPECT_EQ(UiLayout::ReadAlign(10), 10);
    EXPECT_FALSE(UiLayout::IsKeyword(0x7fffffff));
    EXPECT_TRUE(UiLayout::IsKeyword(static_cast<int32_t>(0x80000001u)));

    // A container of mode 9 places its child by anchors; an alignment of 7 reads as start.
    Canvas cv;
    cv.Add(kRoot, 100, 100, 9);
    const uint32_t c = cv.Add(0, 10, 10);
    // Both horizontal anchors at 65535 pin the child to the parent's right edge, and a pivot of
    // 255 puts its own right edge there: 100 - 10 = 90.
    cv.anx0[c] = cv.anx1[c] = 65535;
    cv.pvx[c] = 255;
    cv.Add(kRoot, 100, 100, 1);
    const uint32_t d = cv.Add(2, 10, 10);
    cv.fmain[2] = 7;
    cv.fcross[2] = 200;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    UiLayoutCache cache;
    auto r = cv.Solve(nan, 100, cache);
    // The root has a declared width of 100, so the NaN canvas width does not reach it.
    EXPECT_EQ(r[0].w, 100);
    EXPECT_EQ(r[c].x, 90);  // anchored to the right edge of its parent
    EXPECT_EQ(r[d].x, 0);
    EXPECT_EQ(r[d].y, 0);
    // The canvas rectangle of a NaN size is empty: a root anchored across it has no width.
    Canvas fill;
    const uint32_t f = fill.Add(kRoot);
    // The far anchors alone are moved, so the root stretches over the canvas and its size shows
    // the canvas size the solver used.
    fill.anx1[f] = fill.any1[f] = 65535;
    r = fill.Solve(nan, nan);
    EXPECT_EQ(r[f].w, 0);
    EXPECT_EQ(r[f].h, 0);
    // The axes are handled apart: -5 empties the width while the height of 30 is kept.
    r = fill.Solve(-5, 30);
    EXPECT_EQ(r[f].w, 0);
    EXPECT_EQ(r[f].h, 30);
}
