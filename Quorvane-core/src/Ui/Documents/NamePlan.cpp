#include "Ui/Documents/NamePlan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "Ui/Documents/UiDoc.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

using NameIndex = std::unordered_map<std::string_view, uint32_t>;

// The first of several equal names keeps the index.
NameIndex SceneIndex(const std::vector<UiDocSceneEntity>& scene) {
    NameIndex index;
    index.reserve(scene.size());
    for (uint32_t i = 0; i < scene.size(); ++i) index.emplace(scene[i].name, i);
    return index;
}

const char* Kind(uint8_t isCanvas) { return isCanvas ? "canvas" : "element"; }

}  // namespace

std::vector<uint32_t> ComputeSceneDepths(const std::vector<UiDocSceneEntity>& scene) {
    const uint32_t n = static_cast<uint32_t>(scene.size());
    const uint32_t cap = n + 1;
    constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    const NameIndex index = SceneIndex(scene);
    std::vector<uint32_t> depth(n, kUnknown);
    std::vector<uint8_t> visited(n, 0);
    std::vector<uint32_t> path;
    for (uint32_t e = 0; e < n; ++e) {
        path.clear();
        uint32_t p = e;
        uint32_t d = 0;
        for (;;) {
            if (depth[p] != kUnknown) {
                d = depth[p];
                break;
            }
            if (visited[p]) {
                d = cap;
                break;
            }
            visited[p] = 1;
            const std::string& parent = scene[p].parent_name;
            const auto it = parent.empty() ? index.end() : index.find(parent);
            if (parent.empty() || it == index.end()) {
                depth[p] = parent.empty() ? 0 : 1;
                d = depth[p];
                break;
            }
            path.push_back(p);
            p = it->second;
        }
        for (size_t k = path.size(); k-- > 0;) {
            d = std::min(d + 1, cap);
            depth[path[k]] = d;
        }
    }
    return depth;
}

UiDocNamePlan ReconcileNames(const std::vector<UiDocDecl>& declarations, const std::vector<UiDocSceneEntity>& scene) {
    UiDocNamePlan plan;
    NameIndex declared;
    declared.reserve(declarations.size());
    for (uint32_t i = 0; i < declarations.size(); ++i) declared.emplace(declarations[i].name, i);
    const NameIndex inScene = SceneIndex(scene);
    plan.actions.reserve(declarations.size() + scene.size());

    for (uint32_t i = 0; i < declarations.size(); ++i) {
        const UiDocDecl& d = declarations[i];
        const auto found = inScene.find(d.name);
        if (found != inScene.end() && (scene[found->second].is_canvas != 0) != (d.is_canvas != 0)) {
            plan.actions.clear();
            plan.warnings.clear();
            plan.refused = true;
            plan.line = d.line;
            plan.message = "'" + d.name + "' is a " + Kind(scene[found->second].is_canvas) + " in the scene and a " +
                           Kind(d.is_canvas) +
                           " in the document; a name is one kind of thing, so the whole document is refused rather "
                           "than half applied";
            return plan;
        }
        plan.actions.push_back({found != inScene.end() ? UiDocNameAction::kUpdate : UiDocNameAction::kSpawn, int32_t(i),
                                d.name, found != inScene.end() ? int32_t(found->second) : -1});
    }

    std::vector<uint32_t> gone;
    for (uint32_t i = 0; i < scene.size(); ++i)
        if (!declared.count(scene[i].name)) gone.push_back(i);
    if (gone.empty()) return plan;
    const std::vector<uint32_t> depth = ComputeSceneDepths(scene);
    std::stable_sort(gone.begin(), gone.end(), [&](uint32_t a, uint32_t b) { return depth[a] > depth[b]; });
    for (uint32_t i : gone) {
        const UiDocSceneEntity& e = scene[i];
        plan.actions.push_back({UiDocNameAction::kDelete, -1, e.name, int32_t(i)});
        if (!e.parent_name.empty() && !declared.count(e.parent_name))
            plan.warnings.push_back({0, e.name,
                                     "'" + e.name + "' is deleted because its parent '" + e.parent_name +
                                         "' is absent from the document"});
    }
    return plan;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
