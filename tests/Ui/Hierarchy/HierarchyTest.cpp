// Parent chains resolved to depths and canvases, detaching, the missing-canvas warning,
// canvas marking, the fresh-spawn fast path and a randomized comparison with a plain
// recursive model, against the manifest's UiElement and UiCanvas tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Ecs/EntityRows.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;
using uirowstest::NewEntities;

namespace {

class Hierarchy : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiHierarchy::NoteParentWrite();
        UiHierarchy::Update();
        UiDirtyCanvases::Clear();
    }

    static void AddCanvas(uint64_t canvas) { uirowstest::AppendRows("UiCanvas", {canvas}); }

    // Element rows in the given order, then their parents; the hierarchy is told.
    static void AddElements(const std::vector<uint64_t>& ids, const std::vector<uint64_t>& parents) {
        const uint64_t first = uirowstest::AppendRows("UiElement", ids);
        auto* p = Column<uint64_t>("ui_parent");
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < ids.size(); ++i) p[first + i] = parents[i];
        UiHierarchy::NoteParentWrite();
    }

    template <typename T>
    static T* Column(const char* name) {
        return static_cast<T*>(TableHandle("UiElement", 9).ColumnForWriteData(name));
    }
    static uint64_t Rows() { return TableHandle("UiElement", 9).RowCount(); }
    static uint64_t RowOf(uint64_t entity) {
        const uint64_t* e = Column<uint64_t>("entity_id");
        for (uint64_t i = 0; i < Rows(); ++i)
            if (e[i] == entity) return i;
        ADD_FAILURE() << "no row for " << entity;
        return 0;
    }
    static int Depth(uint64_t entity) { return Column<uint8_t>("ui_depth")[RowOf(entity)]; }
    static uint64_t CanvasOf(uint64_t entity) { return Column<uint64_t>("ui_canvas")[RowOf(entity)]; }
    static uint64_t ParentOf(uint64_t entity) { return UiStore::GetElementParent(entity); }

    static std::vector<uint64_t> TakeDirty() {
        std::vector<uint64_t> out;
        UiDirtyCanvases::Take(out);
        return out;
    }

    static std::string Line(uint64_t entity, const char* text) {
        return "[Ui] entity " + std::to_string(entity) + " " + text + ".";
    }
    static size_t Occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    static constexpr const char* kDetach =
        "sits on a UI parent chain that does not terminate; detaching it to a root";
    static constexpr const char* kNoCanvas =
        "resolves to a UI parent chain whose root is not a live UiCanvas row; it will not lay out until that parent "
        "exists";

    // Update with the standard error captured.
    static std::string UpdateLogged(uint32_t* result = nullptr) {
        ::testing::internal::CaptureStderr();
        const uint32_t r = UiHierarchy::Update();
        if (result) *result = r;
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(Hierarchy, RootsAndChainsBelowACanvas) {
    const std::vector<uint64_t> ids = NewEntities(5);
    const uint64_t k = ids[0], a = ids[1], b = ids[2], c = ids[3], loose = ids[4];
    AddCanvas(k);
    AddElements({a, b, c, loose}, {b, c, k, 0});
    uint32_t n = 0;
    const std::string log = UpdateLogged(&n);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(log.find("[Ui]"), std::string::npos) << log;
    EXPECT_EQ(Depth(c), 0);
    EXPECT_EQ(Depth(b), 1);
    EXPECT_EQ(Depth(a), 2);
    for (uint64_t e : {a, b, c}) EXPECT_EQ(CanvasOf(e), k);
    EXPECT_EQ(Depth(loose), 0);
    EXPECT_EQ(CanvasOf(loose), 0u);
    EXPECT_EQ(TakeDirty(), std::vector<uint64_t>{k});
    UiHierarchyRecord r;
    ASSERT_TRUE(UiHierarchy::FindRecord(a, r));
    EXPECT_EQ(r, (UiHierarchyRecord{a, 2, k}));
    EXPECT_FALSE(UiHierarchy::FindRecord(0, r));
    EXPECT_FALSE(UiHierarchy::FindRecord(k, r)) << "a canvas has no record";
}

TEST_F(Hierarchy, SelfParentIsDetachedOnceAndThenASilentRoot) {
    const std::vector<uint64_t> ids = NewEntities(2);
    const uint64_t k = ids[0], e = ids[1];
    AddCanvas(k);
    AddElements({e}, {e});
    // A canvas left in the cell is marked when the element is detached from it.
    Column<uint64_t>("ui_canvas")[RowOf(e)] = k;
    std::string log = UpdateLogged();
    EXPECT_EQ(Occurrences(log, Line(e, kDetach)), 1u) << log;
    EXPECT_EQ(ParentOf(e), 0u);
    EXPECT_EQ(CanvasOf(e), 0u);
    EXPECT_EQ(TakeDirty(), std::vector<uint64_t>{k});
    EXPECT_FALSE(UiHierarchy::IsCurrent()) << "a detach leaves the hierarchy stale";
    log = UpdateLogged();
    EXPECT_EQ(log.find("[Ui]"), std::string::npos) << log;
    EXPECT_TRUE(UiHierarchy::IsCurrent());
    UiHierarchyRecord r;
    ASSERT_TRUE(UiHierarchy::FindRecord(e, r));
    EXPECT_EQ(r, (UiHierarchyRecord{e, 0, 0}));
}

TEST_F(Hierarchy, AChainIntoACycleDetachesTheWholeTail) {
    const std::vector<uint64_t> ids = NewEntities(4);
    const uint64_t k = ids[0], a = ids[1], b = ids[2], c = ids[3];
    AddCanvas(k);
    AddElements({a, b, c}, {b, c, b});
    const std::string log = UpdateLogged();
    for (uint64_t e : {a, b, c}) {
        EXPECT_EQ(Occurrences(log, Line(e, kDetach)), 1u) << e;
        EXPECT_EQ(ParentOf(e), 0u);
        EXPECT_EQ(Depth(e), 0);
    }
}

TEST_F(Hierarchy, SixtyFourLevelsResolveAndTheSixtyFifthIsDetached) {
    const std::vector<uint64_t> ids = NewEntities(67);
    const uint64_t k = ids[0];
    AddCanvas(k);
    std::vector<uint64_t> chain(ids.begin() + 1, ids.end());  // 66 elements
    std::vector<uint64_t> parents;
    for (size_t i = 0; i < chain.size(); ++i) parents.push_back(i == 0 ? k : chain[i - 1]);
    // Deepest first, so the walk starts at the bottom of the chain.
    std::vector<uint64_t> rowsIds(chain.rbegin(), chain.rend());
    std::vector<uint64_t> rowsParents(parents.rbegin(), parents.rend());
    AddElements(rowsIds, rowsParents);
    const std::string log = UpdateLogged();
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(Depth(chain[i]), int(i)) << i;
        EXPECT_EQ(CanvasOf(chain[i]), k) << i;
    }
    for (size_t i = 64; i < chain.size(); ++i) {
        EXPECT_EQ(ParentOf(chain[i]), 0u) << i;
        EXPECT_EQ(Occurrences(log, Line(chain[i], kDetach)), 1u) << i;
    }
    EXPECT_EQ(Occurrences(log, "[Ui] entity"), 2u);
}

TEST_F(Hierarchy, ARootThatIsNoCanvasWarnsOncePerEntity) {
    const std::vector<uint64_t> ids = NewEntities(4);
    const uint64_t ghost = ids[0], a = ids[1], b = ids[2], c = ids[3];
    AddElements({c, b, a}, {b, a, ghost});
    std::string log = UpdateLogged();
    for (uint64_t e : {a, b, c}) {
        EXPECT_EQ(Occurrences(log, Line(e, kNoCanvas)), 1u) << e << log;
        EXPECT_EQ(Depth(e), 0);
        EXPECT_EQ(CanvasOf(e), 0u);
    }
    EXPECT_EQ(ParentOf(a), ghost) << "the parent is kept";
    UiHierarchy::NoteParentWrite();
    log = UpdateLogged();
    EXPECT_EQ(log.find("[Ui]"), std::string::npos) << "reported once per entity: " << log;
    // The canvas appears: the next update resolves them without a word.
    AddCanvas(ghost);
    log = UpdateLogged();
    EXPECT_EQ(log.find("[Ui]"), std::string::npos) << log;
    EXPECT_EQ(Depth(c), 2);
    EXPECT_EQ(CanvasOf(c), ghost);
}

TEST_F(Hierarchy, AnUnchangedUpdateWritesAndMarksNothing) {
    const std::vector<uint64_t> ids = NewEntities(3);
    const uint64_t k = ids[0], a = ids[1], b = ids[2];
    AddCanvas(k);
    AddElements({a, b}, {k, a});
    const uint32_t first = UiHierarchy::Update();
    TakeDirty();
    const uint32_t generation = UiHierarchy::Generation();
    Column<uint8_t>("ui_depth")[RowOf(b)] = 9;  // only a resolution would put 1 back
    EXPECT_EQ(UiHierarchy::Update(), first);
    EXPECT_EQ(Depth(b), 9);
    EXPECT_EQ(UiDirtyCanvases::Count(), 0u);
    EXPECT_EQ(UiHierarchy::Generation(), generation);
    UiHierarchy::NoteParentWrite();
    EXPECT_GT(UiHierarchy::Generation(), generation);
    EXPECT_EQ(UiHierarchy::Update(), first);
    EXPECT_EQ(Depth(b), 1);
    EXPECT_EQ(TakeDirty(), std::vector<uint64_t>{k}) << "the repaired row changed its depth";
    UiHierarchy::NoteParentWrite();
    UiHierarchy::Update();
    EXPECT_EQ(UiDirtyCanvases::Count(), 0u) << "a resolution that changes nothing marks nothing";
}

TEST_F(Hierarchy, DeletingAndMovingElementsMarkTheirCanvases) {
    const std::vector<uint64_t> ids = NewEntities(5);
    const uint64_t k1 = ids[0], k2 = ids[1], a = ids[2], b = ids[3], c = ids[4];
    AddCanvas(k1);
    AddCanvas(k2);
    AddElements({a, b, c}, {k1, k1, k2});
    UiHierarchy::Update();
    TakeDirty();
    ASSERT_GE(Oskeldar::Quorvane::Ecs::DoDB::DeleteRow("UiElement", RowOf(a)), 0);
    UiHierarchy::Update();
    EXPECT_EQ(TakeDirty(), std::vector<uint64_t>{k1});
    Column<uint64_t>("ui_parent")[RowOf(b)] = k2;
    UiHierarchy::NoteParentWrite();
    UiHierarchy::Update();
    const std::vector<uint64_t> marked = TakeDirty();
    EXPECT_EQ(std::set<uint64_t>(marked.begin(), marked.end()), (std::set<uint64_t>{k1, k2}));
    EXPECT_EQ(CanvasOf(b), k2);
}

TEST_F(Hierarchy, AdoptCanvasRecordsAnswersByItsCounts) {
    const std::vector<uint64_t> ids = NewEntities(8);
    const uint64_t k = ids[0], k2 = ids[1];
    AddCanvas(k);
    AddElements({ids[2], ids[3]}, {k, ids[2]});
    UiHierarchy::Update();
    ASSERT_TRUE(UiHierarchy::IsCurrent());
    // A fresh canvas of three elements, spawned without a ui_parent write notice.
    AddCanvas(k2);
    const uint64_t first = uirowstest::AppendRows("UiElement", {ids[4], ids[5], ids[6]});
    Column<uint64_t>("ui_parent")[first] = k2;
    Column<uint64_t>("ui_parent")[first + 1] = ids[4];
    Column<uint64_t>("ui_parent")[first + 2] = ids[4];
    const std::vector<UiHierarchyRecord> spawned = {{ids[4], 0, k2}, {ids[5], 1, k2}, {ids[6], 1, k2}};
    EXPECT_TRUE(UiHierarchy::AdoptCanvasRecords(k2, 0, spawned));
    EXPECT_TRUE(UiHierarchy::IsCurrent());
    UiHierarchyRecord r;
    ASSERT_TRUE(UiHierarchy::FindRecord(ids[5], r));
    EXPECT_EQ(r, spawned[1]);
    const std::vector<UiHierarchyRecord>& sorted = UiHierarchy::SortedCanvases();
    ASSERT_EQ(sorted.size(), 5u);
    for (size_t i = 1; i < sorted.size(); ++i) {
        const auto& p = sorted[i - 1];
        const auto& q = sorted[i];
        EXPECT_TRUE(p.canvas < q.canvas || (p.canvas == q.canvas && (p.depth < q.depth ||
                                                                      (p.depth == q.depth && p.entity < q.entity))))
            << i;
    }

    // A count that disagrees: false, and after the notice the next update resolves all.
    EXPECT_FALSE(UiHierarchy::AdoptCanvasRecords(k2, 1, {{ids[4], 0, k2}}));
    EXPECT_FALSE(UiHierarchy::AdoptCanvasRecords(k2, 1, {{ids[4], 0, k2}})) << "one removed but rows disagree";
    UiHierarchy::NoteParentWrite();
    EXPECT_EQ(UiHierarchy::Update(), 5u);
    ASSERT_TRUE(UiHierarchy::FindRecord(ids[6], r));
    EXPECT_EQ(r, (UiHierarchyRecord{ids[6], 1, k2}));
    EXPECT_EQ(Depth(ids[6]), 1);
    EXPECT_EQ(CanvasOf(ids[6]), k2);
}

TEST_F(Hierarchy, RandomForestsMatchARecursiveModel) {
    std::mt19937_64 rng(20261217);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        uirowstest::UiTablesTest::SetUp();
        const size_t n = 100 + rng() % 200;
        const std::vector<uint64_t> ids = NewEntities(n + 6);
        const std::vector<uint64_t> canvases(ids.begin() + n, ids.begin() + n + 3);
        const std::vector<uint64_t> ghosts(ids.begin() + n + 3, ids.end());
        for (uint64_t c : canvases) AddCanvas(c);
        std::vector<uint64_t> elements(ids.begin(), ids.begin() + n);
        std::vector<uint64_t> parents(n);
        size_t run = 0;  // rows left in a deliberate long chain, some past 64 levels
        for (size_t i = 0; i < n; ++i) {
            if (run == 0 && i > 0 && rng() % 40 == 0) run = 50 + rng() % 40;
            if (run > 0 && i > 0) {
                --run;
                parents[i] = elements[i - 1];
                continue;
            }
            const uint64_t pick = rng() % 100;
            if (pick < 8) parents[i] = 0;
            else if (pick < 20) parents[i] = canvases[rng() % canvases.size()];
            else if (pick < 24) parents[i] = ghosts[rng() % ghosts.size()];
            else if (pick < 70 && i > 0) parents[i] = elements[i - 1];  // long chains
            else parents[i] = elements[rng() % n];                      // cycles and self-parents
        }
        // Model: plain recursion over the original parents.
        std::map<uint64_t, size_t> rowOf;
        for (size_t i = 0; i < n; ++i) rowOf[elements[i]] = i;
        const std::set<uint64_t> live(canvases.begin(), canvases.end());
        std::vector<int> mark(n, 0);  // 0 new, 1 in progress, 2 done
        std::vector<bool> bad(n, false);
        std::vector<int> depth(n, 0);
        std::vector<uint64_t> root(n, 0);
        std::function<void(size_t)> solve = [&](size_t i) {
            if (mark[i] == 2) return;
            if (mark[i] == 1) {
                bad[i] = true;
                return;
            }
            mark[i] = 1;
            const auto it = rowOf.find(parents[i]);
            if (parents[i] == 0 || it == rowOf.end()) {
                root[i] = parents[i];
            } else {
                const size_t j = it->second;
                if (mark[j] == 1) {
                    bad[i] = true;
                    bad[j] = true;
                } else {
                    solve(j);
                    if (bad[j] || depth[j] + 1 > 63) bad[i] = true;
                    else {
                        depth[i] = depth[j] + 1;
                        root[i] = root[j];
                    }
                }
            }
            mark[i] = 2;
        };
        for (size_t i = 0; i < n; ++i) solve(i);
        // A cycle member found in progress is bad; everything depending on it follows.
        for (size_t pass = 0; pass < n; ++pass)
            for (size_t i = 0; i < n; ++i) {
                const auto it = rowOf.find(parents[i]);
                if (!bad[i] && it != rowOf.end() && bad[it->second]) bad[i] = true;
            }

        AddElements(elements, parents);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(UiHierarchy::Update(), n);
        ::testing::internal::GetCapturedStderr();
        size_t mismatches = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t e = elements[i];
            uint64_t wantParent = parents[i];
            int wantDepth = depth[i];
            uint64_t wantCanvas = root[i];
            if (bad[i]) {
                wantParent = 0;
                wantDepth = 0;
                wantCanvas = 0;
            } else if (wantCanvas != 0 && !live.count(wantCanvas)) {
                wantDepth = 0;
                wantCanvas = 0;
            }
            UiHierarchyRecord r;
            const bool found = UiHierarchy::FindRecord(e, r);
            if (ParentOf(e) != wantParent || Depth(e) != wantDepth || CanvasOf(e) != wantCanvas || !found ||
                r.depth != wantDepth || r.canvas != wantCanvas)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

}  // namespace
