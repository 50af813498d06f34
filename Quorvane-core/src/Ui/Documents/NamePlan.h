#pragma once
// The plan of a reconciling apply, made from names alone before any row is touched: one
// spawn or update per declaration in document order, then one delete per scene entity the
// document no longer names, deepest first. A name that is a canvas on one side and an
// element on the other refuses the whole document.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiDocDecl;

struct UiDocSceneEntity {
    std::string name;
    uint8_t is_canvas = 0;
    // The parent element's name; the canvas's name for a direct child of the canvas and
    // for an element without a parent; empty for the canvas.
    std::string parent_name;
};

struct UiDocNameAction {
    enum : uint8_t { kSpawn = 0, kUpdate = 1, kDelete = 2 };
    uint8_t action = kSpawn;
    int32_t index = -1;  // the declaration's index; -1 for a delete
    std::string name;
    int32_t scene = -1;  // the scene entity's index for an update or a delete; not compared
    bool operator==(const UiDocNameAction& o) const { return action == o.action && index == o.index && name == o.name; }
};

struct UiDocWarning {
    uint32_t line = 0;
    std::string name;
    std::string message;
    bool operator==(const UiDocWarning&) const = default;
};

struct UiDocNamePlan {
    std::vector<UiDocNameAction> actions;
    std::vector<UiDocWarning> warnings;
    bool refused = false;
    uint32_t line = 0;
    std::string message;
};

namespace UiDoc {

// Reads only the name, the canvas flag and the line of each declaration.
UiDocNamePlan ReconcileNames(const std::vector<UiDocDecl>& declarations, const std::vector<UiDocSceneEntity>& scene);
// One depth per scene entity: the parent links above it, 1 for a parent name that names no
// scene entity, at most n + 1 (parent names in a circle).
std::vector<uint32_t> ComputeSceneDepths(const std::vector<UiDocSceneEntity>& scene);

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
