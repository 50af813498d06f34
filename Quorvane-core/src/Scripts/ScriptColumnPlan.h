#pragma once
// Which DoDB columns a compiled script touches: each Get, Set and UI node's component
// request resolved through the component registry into a column and its float lanes, the
// slots those lanes take in a handler's parameters, and one slot per add or remove
// operation. Reads only the registry (read-only after start-up), so any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Scripts/ScriptGraph.h"

namespace Oskeldar::Quorvane {

struct ScriptColumnResolution {
    bool ok = false;
    std::string column;      // when ok
    uint32_t laneCount = 0;  // when ok
    std::string refusal;     // when not ok: the message, without the "node N" prefix
};

struct ScriptColumnRequest {
    std::string text;  // empty: the node makes no request
    uint32_t lanes = 0;
    bool writes = false;
};

struct ScriptColumnPlan {
    std::vector<ScriptLaneColumn> columns;  // in order of first request
    std::vector<ScriptComponentOp> ops;     // in node order
    uint32_t slotCount = 0;

    // First slot of the node's resolved column; kNoIndex when refused or not planned.
    uint32_t SlotOf(const ScriptGraph& graph, uint32_t index) const;
    // Slot of the first operation of the node's kind and component; kNoIndex when none.
    uint32_t OpSlotOf(const ScriptGraph& graph, uint32_t index) const;
};

// GetPosition, SetPosition, GetVelocity, SetVelocity, the two UI tests, Get/SetNumber, Get/SetVec3.
bool ScriptNodeMakesRequest(uint16_t type);
// The request a node at dense `index` makes (empty text for nodes that make none).
ScriptColumnRequest ScriptNodeColumnRequest(const ScriptGraph& graph, uint32_t index);
// The node's attribute, or the catalogue default when it is empty.
std::string_view ScriptNodeAttribute(const ScriptGraph& graph, uint32_t index);

ScriptColumnResolution ScriptPlanColumns(std::string_view request, uint32_t lanes, bool writes);
// Both walks in dense order; every refusal is appended as a diagnostic on its node.
ScriptColumnPlan ScriptBuildColumnPlan(const ScriptGraph& graph, std::vector<ScriptDiagnostic>& diagnostics);

}  // namespace Oskeldar::Quorvane
