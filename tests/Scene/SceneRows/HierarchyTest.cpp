// Parent links in the entities' own rows against a plain recursive model on random forests.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "Ecs/EntityRows.h"
#include "Rendering/Transforms/WorldTransforms.h"
#include "SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::Insert;
namespace H = Oskeldar::Quorvane::Ecs::Hierarchy;

namespace {

// Node carries the link columns, Loose does not.
const char* const kHierarchyManifest =
    "archetypes:\n"
    "  Node:\n    columns:\n      entity_id: UINT64\n      parent: UINT64\n      depth: INT32\n      tags: UINT64\n"
    "  Loose:\n    columns:\n      entity_id: UINT64\n      hp: INT32\n";

EngineManifest NodeManifest() { return scenerowstest::ManifestFromText(kHierarchyManifest); }

class Hierarchy : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        ASSERT_EQ(DeferredTables::ApplyManifest(NodeManifest(), {}).created, 2u);
        H::Clear();
    }
    void TearDown() override {
        H::Clear();
        SceneRows::TearDown();
    }
    static uint64_t Tags(uint64_t e) {
        const H::HierarchyRow r = H::LocateRow(e);
        return r.found ? *r.tags : ~0ull;
    }
};

// Depth of e in the model forest, capped like the links.
int32_t ModelDepth(const std::map<uint64_t, uint64_t>& parentOf, uint64_t e) {
    auto it = parentOf.find(e);
    if (it == parentOf.end() || it->second == 0) return 0;
    return std::min(1 + ModelDepth(parentOf, it->second), H::kMaxDepth);
}

TEST_F(Hierarchy, RefusalsWriteNothing) {
    for (uint64_t e : {1, 2, 3}) Insert("Node", e, 4);
    Insert("Loose", 9, 2);
    EXPECT_EQ(H::SetParent(2, 2, false), 2);
    EXPECT_EQ(H::SetParent(0, 2, false), 1);
    EXPECT_EQ(H::SetParent(9, 1, false), 1);   // no link columns
    EXPECT_EQ(H::SetParent(77, 1, false), 1);  // no rows
    ASSERT_EQ(H::SetParent(2, 1, false), 0);
    ASSERT_EQ(H::SetParent(3, 2, false), 0);
    EXPECT_EQ(H::SetParent(1, 3, false), 3);  // 3 descends from 1
    uint64_t parent = 5;
    int32_t depth = 5;
    ASSERT_TRUE(H::TryReadParent(1, &parent, &depth));
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(Tags(1), 0u);
    EXPECT_FALSE(H::TryReadParent(9, &parent, &depth));
    EXPECT_EQ(parent, 0u);
    ASSERT_TRUE(H::TryReadParent(3, &parent, &depth));
    EXPECT_EQ(parent, 2u);
    EXPECT_EQ(depth, 2);
}

TEST_F(Hierarchy, ChildFirstChainSettlesOnTheSecondPass) {
    for (uint64_t e : {10, 11, 12}) Insert("Node", e, 4);  // a, b, c
    const std::pair<uint64_t, uint64_t> links[] = {{12, 11}, {11, 10}};
    for (const auto& [c, p] : links) ASSERT_EQ(H::SetParent(c, p, false), 0);
    int32_t depth = 0;
    ASSERT_TRUE(H::TryReadParent(12, nullptr, &depth));
    EXPECT_EQ(depth, 1);  // b had no parent yet
    for (const auto& [c, p] : links) ASSERT_EQ(H::SetParent(c, p, false), 0);
    ASSERT_TRUE(H::TryReadParent(12, nullptr, &depth));
    EXPECT_EQ(depth, 2);
    ASSERT_TRUE(H::TryReadParent(11, nullptr, &depth));
    EXPECT_EQ(depth, 1);
    EXPECT_NE(Tags(12) & H::kMoverDirtyTag, 0u);

    // Unparenting writes zeros, leaves the map and still marks the mover.
    *H::LocateRow(12).tags = 0;
    ASSERT_EQ(H::SetParent(12, 0, false), 0);
    uint64_t parent = 1;
    ASSERT_TRUE(H::TryReadParent(12, &parent, &depth));
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(Tags(12), H::kMoverDirtyTag);
    std::vector<H::ParentLink> snapshot;
    H::SortedSnapshot(snapshot);
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].entity, 11u);
}

TEST_F(Hierarchy, DepthsCapAt64) {
    constexpr uint64_t kChain = 70;
    for (uint64_t e = 1; e <= kChain; ++e) Insert("Node", e, 4);
    for (uint64_t e = 2; e <= kChain; ++e) ASSERT_EQ(H::SetParent(e, e - 1, false), 0);  // parents first
    int32_t depth = 0;
    for (uint64_t e : {2ull, 64ull, 65ull, 70ull}) {
        ASSERT_TRUE(H::TryReadParent(e, nullptr, &depth));
        EXPECT_EQ(depth, std::min<int32_t>(int32_t(e - 1), 64)) << e;
    }
    // A cycle more than 64 links up is not seen.
    EXPECT_EQ(H::SetParent(1, kChain, false), 0);
}

TEST_F(Hierarchy, RandomForestsMatchTheModel) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        scenerowstest::DropAllTables();
        ASSERT_EQ(DeferredTables::ApplyManifest(NodeManifest(), {}).created, 2u);
        H::Clear();
        const uint64_t n = 40;
        for (uint64_t e = 1; e <= n; ++e) Insert("Node", e, 4);
        // A forest: every node's parent has a smaller id, or none.
        std::map<uint64_t, uint64_t> parentOf;
        std::vector<std::pair<uint64_t, uint64_t>> links;
        for (uint64_t e = 2; e <= n; ++e)
            if (rng() % 4 != 0) {
                parentOf[e] = 1 + rng() % (e - 1);
                links.push_back({e, parentOf[e]});
            }
        std::shuffle(links.begin(), links.end(), rng);
        // Scene loading's two passes over links in any order.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [c, p] : links) ASSERT_EQ(H::SetParent(c, p, false), 0);
        // Depth d settles only after d passes; apply enough passes for the model's deepest.
        int32_t deepest = 0;
        for (uint64_t e = 1; e <= n; ++e) deepest = std::max(deepest, ModelDepth(parentOf, e));
        for (int pass = 2; pass < deepest; ++pass)
            for (const auto& [c, p] : links) ASSERT_EQ(H::SetParent(c, p, false), 0);
        for (uint64_t e = 1; e <= n; ++e) {
            uint64_t parent = 0;
            int32_t depth = 0;
            ASSERT_TRUE(H::TryReadParent(e, &parent, &depth));
            EXPECT_EQ(parent, parentOf.count(e) ? parentOf[e] : 0u) << e;
            EXPECT_EQ(depth, ModelDepth(parentOf, e)) << e;
        }
        std::vector<H::ParentLink> snapshot;
        H::SortedSnapshot(snapshot);
        ASSERT_EQ(snapshot.size(), links.size());
        for (size_t i = 0; i < snapshot.size(); ++i) {
            EXPECT_EQ(snapshot[i].depth, ModelDepth(parentOf, snapshot[i].entity));
            if (i > 0) {
                EXPECT_LE(snapshot[i - 1].depth, snapshot[i].depth);
            }
        }
        // Linking a root under any of its descendants is a cycle.
        for (const auto& [c, p] : links) {
            uint64_t root = p;
            while (parentOf.count(root)) root = parentOf[root];
            EXPECT_EQ(H::SetParent(root, c, false), 3) << root << " under " << c;
        }
    }
}

}  // namespace
