/*
 * Turns the component requests of script nodes into a plan of store columns and parameter slots. A
 * request passes from the node's type and attribute to the component registry, which yields either
 * a column with its lane count or a refusal text that becomes a diagnostic on the node. Columns
 * take the first slots and add or remove operations take the ones after them, so the order of the
 * two walks fixes the layout. Slot lookups repeat the same resolution and match on the column
 * name, so they need the graph as it was planned.
 */
#include "Scripts/ScriptColumnPlan.h"

#include <cstring>

#include "Ecs/ComponentDescriptor.h"

namespace Oskeldar::Quorvane {
namespace {

ScriptColumnResolution ColumnPlanRefuse(std::string text) {
    ScriptColumnResolution r;
    r.refusal = std::move(text);
    return r;
}

std::string Quoted(std::string_view before, std::string_view name, std::string_view after) {
    std::string s(before);
    s += name;
    s += after;
    return s;
}

// Operations take one slot each and resolve to no column, so they are planned in a walk of their
// own.
bool IsOperation(uint16_t type) {
    return type == ScriptNodeCatalog::AddComponent || type == ScriptNodeCatalog::RemoveComponent;
}

}  // namespace

// The bound on the type is tested before Get, which indexes the catalogue unchecked. A component
// attribute defaults to empty text in the catalogue, so leaving it unset still reaches the refusal
// for naming no component.
std::string_view ScriptNodeAttribute(const ScriptGraph& graph, uint32_t index) {
    const std::string_view text = graph.Text(graph.attributes[index]);
    const uint16_t type = graph.nodeTypes[index];
    if (!text.empty() || type >= ScriptNodeCatalog::kCount) return text;
    return ScriptNodeCatalog::Get(type).attributeDefault;
}

// Fixed nodes carry their component and lane count here, while the Get/Set nodes for numbers and
// vectors take the text from their attribute. Two nodes on the same component, such as GetPosition
// and SetPosition, differ just in the write flag.
ScriptColumnRequest ScriptNodeColumnRequest(const ScriptGraph& graph, uint32_t index) {
    using C = ScriptNodeCatalog;
    const std::string attribute(ScriptNodeAttribute(graph, index));
    switch (graph.nodeTypes[index]) {
        case C::GetPosition: return {"Position", 3, false};
        case C::SetPosition: return {"Position", 3, true};
        case C::GetVelocity: return {"Velocity", 3, false};
        case C::SetVelocity: return {"Velocity", 3, true};
        case C::UiClicked:
        case C::UiHoverEnter: return {"UiEvents", 1, false};
        case C::GetNumber: return {attribute, 1, false};
        case C::SetNumber: return {attribute, 1, true};
        case C::GetVec3: return {attribute, 3, false};
        case C::SetVec3: return {attribute, 3, true};
        default: return {};
    }
}

// Empty request text cannot tell a node that needs no column from a GetNumber whose attribute is
// unset; this test can. Its list must match the cases above: a type missing here would be skipped
// by the plan without a diagnostic.
bool ScriptNodeMakesRequest(uint16_t type) {
    using C = ScriptNodeCatalog;
    switch (type) {
        case C::GetPosition: case C::SetPosition: case C::GetVelocity: case C::SetVelocity:
        case C::UiClicked: case C::UiHoverEnter: case C::GetNumber: case C::SetNumber:
        case C::GetVec3: case C::SetVec3: return true;
        default: return false;
    }
}

ScriptColumnResolution ScriptPlanColumns(std::string_view request, uint32_t lanes, bool writes) {
    if (request.empty()) return ColumnPlanRefuse("names no component -- set its `component` attribute");
    // The first dot splits the request: "Health.max" gives component "Health" and field "max".
    // Without a dot, substr(0, npos) keeps the whole text and the field stays empty.
    const size_t dot = request.find('.');
    const std::string_view component = request.substr(0, dot);
    const std::string_view field = dot == std::string_view::npos ? std::string_view() : request.substr(dot + 1);
    const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(component);
    if (d == nullptr) return ColumnPlanRefuse(Quoted("names component '", component, "', which is not registered"));
    if (d->fieldCount == 0 || d->fields == nullptr)
        return ColumnPlanRefuse(Quoted("names component '", component,
                             "', which has no fields (a tag carries no value to read or write)"));
    // Stays 0 when no field is named, which is right for a component with one field; with several
    // fields the request is refused as ambiguous.
    uint32_t index = 0;
    if (!field.empty()) {
        while (index < d->fieldCount && field != d->fields[index].name) ++index;
        if (index == d->fieldCount)
            return ColumnPlanRefuse(Quoted("names field '", field, "' on component '") + std::string(component) +
                          "', which has no such field");
    } else if (d->fieldCount > 1) {
        return ColumnPlanRefuse(Quoted("names component '", component, "', which has ") + std::to_string(d->fieldCount) +
                      " fields -- say which, as '" + std::string(component) + "." + d->fields[0].name + "'");
    }
    const ComponentField& f = d->fields[index];
    if (f.assetKind != nullptr)
        return ColumnPlanRefuse(Quoted("names '", component, "', which holds an asset reference (") + f.assetKind +
                      ") rather than a quantity -- a script cannot compute with an id, and f32 cannot carry one "
                      "exactly");
    const char* column = d->FieldColumn(index);
    const uint32_t fieldLanes = d->FieldLaneCount(index);
    if (column == nullptr || column[0] == 0 || fieldLanes == 0)
        return ColumnPlanRefuse(Quoted("names component '", component,
                             "', which has no DoDB storage -- a script can only reach data the store holds"));
    // The span flag is consulted for single-field components, and a component without info counts
    // as not spanning.
    if (d->fieldCount == 1) {
        const ComponentInfo* info = ComponentDescriptorRegistry::FindInfo(component);
        if (info != nullptr && info->spansColumns)
            return ColumnPlanRefuse(Quoted("names component '", component, "', whose storage spans several columns -- '") +
                          column + "' is only the representative one, so there is no single column a script "
                          "could address");
    }
    // Derived components can still be read; the refusal covers writes.
    if (writes && d->derived)
        return ColumnPlanRefuse(Quoted("writes component '", component,
                             "', which the engine derives -- the value would be recomputed before anything could "
                             "read it"));
    // A GetNumber node on a three-lane field fails here, since it handles 1 lane.
    if (fieldLanes != lanes)
        return ColumnPlanRefuse(Quoted("names '", component, "', which occupies ") + std::to_string(fieldLanes) +
                      " lane(s), but this node handles " + std::to_string(lanes) +
                      " -- use the matching Get/Set node type");
    ScriptColumnResolution r;
    r.ok = true;
    r.column = column;
    r.laneCount = fieldLanes;
    return r;
}

// With GetPosition, GetNumber on a one-lane column and one AddComponent, the columns start at
// slots 0 and 3, the operation takes slot 4, and slotCount is 5.
ScriptColumnPlan ScriptBuildColumnPlan(const ScriptGraph& graph, std::vector<ScriptDiagnostic>& diagnostics) {
    ScriptColumnPlan plan;
    uint32_t nextSlot = 0;
    for (uint32_t i = 0; i < graph.NodeCount(); ++i) {
        if (!ScriptNodeMakesRequest(graph.nodeTypes[i])) continue;
        const ScriptColumnRequest request = ScriptNodeColumnRequest(graph, i);
        const ScriptColumnResolution r = ScriptPlanColumns(request.text, request.lanes, request.writes);
        // A refused node takes no slot and the walk goes on, so one call reports the refusals of
        // all nodes.
        if (!r.ok) {
            diagnostics.push_back({0, graph.nodeIds[i], ScriptNodeMessage(graph.nodeIds[i], r.refusal)});
            continue;
        }
        bool found = false;
        for (ScriptLaneColumn& c : plan.columns) {
            // Nodes that reach the same column share its slots. The write flag only ever turns on,
            // so a read after a write keeps the column marked as written.
            if (c.column != r.column) continue;
            c.written = c.written || request.writes;
            found = true;
            break;
        }
        if (found) continue;
        plan.columns.push_back({r.column, r.laneCount, nextSlot, request.writes});
        nextSlot += r.laneCount;
    }
    for (uint32_t i = 0; i < graph.NodeCount(); ++i) {
        const uint16_t type = graph.nodeTypes[i];
        if (!IsOperation(type)) continue;
        const std::string_view name = ScriptNodeAttribute(graph, i);
        const uint32_t id = graph.nodeIds[i];
        if (name.empty()) {
            // Called with an empty request just to reuse its refusal text, so both walks word the
            // error alike.
            diagnostics.push_back({0, id, ScriptNodeMessage(id, ScriptPlanColumns("", 0, false).refusal)});
        } else if (ComponentDescriptorRegistry::Find(name) == nullptr) {
            diagnostics.push_back(
                {0, id, ScriptNodeMessage(id, Quoted("names component '", name, "', which is not registered"))});
        } else {
            // Being registered is enough here, so a tag without fields, refused as a column, can
            // be added or removed. Each accepted node takes a slot, even when it repeats an
            // earlier operation.
            plan.ops.push_back({std::string(name), type == ScriptNodeCatalog::AddComponent, nextSlot++});
        }
    }
    plan.slotCount = nextSlot;
    return plan;
}

// Resolves the node's request again, as the plan stores no slot per node. Kinds that request
// nothing and refused requests both end in kNoIndex.
uint32_t ScriptColumnPlan::SlotOf(const ScriptGraph& graph, uint32_t index) const {
    const ScriptColumnRequest request = ScriptNodeColumnRequest(graph, index);
    if (request.text.empty()) return kNoIndex;
    const ScriptColumnResolution r = ScriptPlanColumns(request.text, request.lanes, request.writes);
    if (!r.ok) return kNoIndex;
    for (const ScriptLaneColumn& c : columns)
        if (c.column == r.column) return c.firstSlot;
    return kNoIndex;
}

// Any type other than AddComponent is looked up as a removal, so the index must belong to an add
// or remove node.
uint32_t ScriptColumnPlan::OpSlotOf(const ScriptGraph& graph, uint32_t index) const {
    const bool add = graph.nodeTypes[index] == ScriptNodeCatalog::AddComponent;
    const std::string_view name = ScriptNodeAttribute(graph, index);
    for (const ScriptComponentOp& op : ops)
        if (op.add == add && op.component == name) return op.slot;
    return kNoIndex;
}

}  // namespace Oskeldar::Quorvane
