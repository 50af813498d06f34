#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Ui/Documents/NamePlan.h"
#include "Ui/Documents/UiDoc.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

std::vector<UiDocDecl> Declarations(const std::vector<std::string>& names, uint8_t canvasFirst = 1) {
    std::vector<UiDocDecl> out(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        out[i].name = names[i];
        out[i].is_canvas = i == 0 ? canvasFirst : 0;
        out[i].line = uint32_t(i + 1);
    }
    return out;
}

// {name, parent}; the first is the canvas.
std::vector<UiDocSceneEntity> Scene(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<UiDocSceneEntity> out;
    for (size_t i = 0; i < entries.size(); ++i) out.push_back({entries[i].first, uint8_t(i == 0), entries[i].second});
    return out;
}

using A = UiDocNameAction;

TEST(NamePlan, SameNamesUpdateEveryDeclarationInOrder) {
    const auto scene = Scene({{"root", ""}, {"a", "root"}, {"b", "a"}});
    const UiDocNamePlan plan = UiDoc::ReconcileNames(Declarations({"root", "a", "b"}), scene);
    EXPECT_FALSE(plan.refused);
    EXPECT_EQ(plan.actions, (std::vector<A>{{A::kUpdate, 0, "root"}, {A::kUpdate, 1, "a"}, {A::kUpdate, 2, "b"}}));
    EXPECT_TRUE(plan.warnings.empty());
}

TEST(NamePlan, ARenameDeletesTheOldNameAndSpawnsTheNew) {
    const auto scene = Scene({{"root", ""}, {"a", "root"}, {"b", "a"}});
    const UiDocNamePlan plan = UiDoc::ReconcileNames(Declarations({"root", "a", "c"}), scene);
    EXPECT_EQ(plan.actions,
              (std::vector<A>{{A::kUpdate, 0, "root"}, {A::kUpdate, 1, "a"}, {A::kSpawn, 2, "c"}, {A::kDelete, -1, "b"}}));
    EXPECT_TRUE(plan.warnings.empty());  // b's parent is still declared
}

TEST(NamePlan, ARemovedSubtreeGoesDeepestFirstWithWarningsBelowItsTop) {
    // top under root; mid1 and mid2 under top (equal depth, scene order kept); leaf under mid1.
    const auto scene = Scene({{"root", ""}, {"keep", "root"}, {"top", "root"}, {"mid1", "top"}, {"mid2", "top"},
                              {"leaf", "mid1"}});
    const UiDocNamePlan plan = UiDoc::ReconcileNames(Declarations({"root", "keep"}), scene);
    EXPECT_EQ(plan.actions, (std::vector<A>{{A::kUpdate, 0, "root"},
                                            {A::kUpdate, 1, "keep"},
                                            {A::kDelete, -1, "leaf"},
                                            {A::kDelete, -1, "mid1"},
                                            {A::kDelete, -1, "mid2"},
                                            {A::kDelete, -1, "top"}}));
    EXPECT_EQ(plan.warnings,
              (std::vector<UiDocWarning>{
                  {0, "leaf", "'leaf' is deleted because its parent 'mid1' is absent from the document"},
                  {0, "mid1", "'mid1' is deleted because its parent 'top' is absent from the document"},
                  {0, "mid2", "'mid2' is deleted because its parent 'top' is absent from the document"}}));
}

TEST(NamePlan, AKindChangeRefusesTheWholeDocument) {
    const auto scene = Scene({{"root", ""}, {"panel", "root"}});
    std::vector<UiDocDecl> decls = Declarations({"root", "x", "panel"});
    decls[2].is_canvas = 1;
    decls[2].line = 7;
    UiDocNamePlan plan = UiDoc::ReconcileNames(decls, scene);
    EXPECT_TRUE(plan.refused);
    EXPECT_EQ(plan.line, 7u);
    EXPECT_EQ(plan.message, "'panel' is a element in the scene and a canvas in the document; a name is one kind of "
                            "thing, so the whole document is refused rather than half applied");
    EXPECT_TRUE(plan.actions.empty());
    EXPECT_TRUE(plan.warnings.empty());

    plan = UiDoc::ReconcileNames(Declarations({"x", "root"}, 0), scene);
    EXPECT_TRUE(plan.refused);
    EXPECT_EQ(plan.line, 2u);
    EXPECT_EQ(plan.message, "'root' is a canvas in the scene and a element in the document; a name is one kind of "
                            "thing, so the whole document is refused rather than half applied");
    EXPECT_TRUE(plan.actions.empty());
}

TEST(NamePlan, AnEmptySceneSpawnsEveryDeclaration) {
    const UiDocNamePlan plan = UiDoc::ReconcileNames(Declarations({"root", "a", "b"}), {});
    EXPECT_EQ(plan.actions, (std::vector<A>{{A::kSpawn, 0, "root"}, {A::kSpawn, 1, "a"}, {A::kSpawn, 2, "b"}}));
}

TEST(NamePlan, DepthsOfOrphansCirclesAndChains) {
    const auto scene = Scene({{"root", ""}, {"orphan", "nobody"}, {"a", "b"}, {"b", "c"}, {"c", "a"}, {"d", "a"},
                              {"chain", "orphan"}, {"self", "self"}});
    const std::vector<uint32_t> depth = UiDoc::ComputeSceneDepths(scene);
    const uint32_t cap = uint32_t(scene.size()) + 1;
    EXPECT_EQ(depth, (std::vector<uint32_t>{0, 1, cap, cap, cap, cap, 2, cap}));
}

// Depth by walking parent links one at a time, at most n + 1 of them.
std::vector<uint32_t> ModelDepths(const std::vector<UiDocSceneEntity>& scene) {
    const uint32_t cap = uint32_t(scene.size()) + 1;
    std::vector<uint32_t> out;
    for (const auto& e : scene) {
        uint32_t links = 0;
        const UiDocSceneEntity* p = &e;
        for (;;) {
            if (p->parent_name.empty()) break;
            const auto it = std::find_if(scene.begin(), scene.end(),
                                         [&](const UiDocSceneEntity& s) { return s.name == p->parent_name; });
            ++links;
            if (it == scene.end() || links >= cap) break;
            p = &*it;
        }
        out.push_back(std::min(links, cap));
    }
    return out;
}

TEST(NamePlan, RandomScenesAgreeWithAPlainModel) {
    std::mt19937 rng(1217);
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 1 + rng() % 24;
        std::vector<std::pair<std::string, std::string>> entries = {{"c", ""}};
        for (uint32_t i = 1; i < n; ++i) {
            const uint32_t pick = rng() % (n + 2);  // past the end: a name the scene lacks
            entries.push_back({"e" + std::to_string(i), pick < n ? entries[std::min(pick, i - 1)].first
                                                                 : (pick == n ? "c" : "ghost")});
            if (rng() % 10 == 0) entries.back().second = "e" + std::to_string(rng() % n);  // may point forward: cycles
        }
        const auto scene = Scene(entries);
        const std::vector<uint32_t> depth = UiDoc::ComputeSceneDepths(scene);
        ASSERT_EQ(depth, ModelDepths(scene)) << "round " << round;

        std::vector<std::string> names = {"c"};
        for (uint32_t i = 1; i < n; ++i)
            if (rng() % 2) names.push_back(entries[i].first);
        names.push_back("new" + std::to_string(round));
        const UiDocNamePlan plan = UiDoc::ReconcileNames(Declarations(names), scene);
        ASSERT_FALSE(plan.refused);
        std::vector<uint32_t> gone;
        for (uint32_t i = 0; i < n; ++i)
            if (std::find(names.begin(), names.end(), entries[i].first) == names.end()) gone.push_back(i);
        std::stable_sort(gone.begin(), gone.end(), [&](uint32_t a, uint32_t b) { return depth[a] > depth[b]; });
        ASSERT_EQ(plan.actions.size(), names.size() + gone.size());
        for (size_t k = 0; k < gone.size(); ++k)
            EXPECT_EQ(plan.actions[names.size() + k], (A{A::kDelete, -1, entries[gone[k]].first})) << round;
        EXPECT_EQ(plan.actions[names.size() - 1].action, A::kSpawn);
    }
}

}  // namespace
