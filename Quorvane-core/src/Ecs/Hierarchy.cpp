#include "Ecs/Hierarchy.h"

#include <algorithm>
#include <unordered_map>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityRows.h"

namespace Oskeldar::Quorvane::Ecs::Hierarchy {
namespace {
std::unordered_map<uint64_t, int32_t>& Parented() {
    static std::unordered_map<uint64_t, int32_t> map;
    return map;
}

// v rotated by the unit quaternion q, in double precision.
void Rotate(const float q[4], const double v[3], double out[3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// Hamilton product a * b.
void Multiply(const float a[4], const float b[4], float out[4]) {
    const float ax = a[0], ay = a[1], az = a[2], aw = a[3];
    const float bx = b[0], by = b[1], bz = b[2], bw = b[3];
    out[0] = aw * bx + ax * bw + ay * bz - az * by;
    out[1] = aw * by - ax * bz + ay * bw + az * bx;
    out[2] = aw * bz + ax * by - ay * bx + az * bw;
    out[3] = aw * bw - ax * bx - ay * by - az * bz;
}

float DivideUnlessZero(float value, float by) { return by == 0.0f ? value : value / by; }

}  // namespace

TrsTransform Combine(const TrsTransform& p, const TrsTransform& c) {
    TrsTransform out;
    for (int i = 0; i < 3; ++i) out.scale[i] = p.scale[i] * c.scale[i];
    Multiply(p.rotation, c.rotation, out.rotation);
    const double scaled[3] = {double(p.scale[0] * c.position[0]), double(p.scale[1] * c.position[1]),
                              double(p.scale[2] * c.position[2])};
    double turned[3];
    Rotate(p.rotation, scaled, turned);
    for (int i = 0; i < 3; ++i) out.position[i] = p.position[i] + float(turned[i]);
    return out;
}

TrsTransform Relative(const TrsTransform& p, const TrsTransform& w) {
    TrsTransform out;
    for (int i = 0; i < 3; ++i) out.scale[i] = DivideUnlessZero(w.scale[i], p.scale[i]);
    const float conj[4] = {-p.rotation[0], -p.rotation[1], -p.rotation[2], p.rotation[3]};
    Multiply(conj, w.rotation, out.rotation);
    const double offset[3] = {double(w.position[0] - p.position[0]), double(w.position[1] - p.position[1]),
                              double(w.position[2] - p.position[2])};
    double turned[3];
    Rotate(conj, offset, turned);
    for (int i = 0; i < 3; ++i) out.position[i] = DivideUnlessZero(float(turned[i]), p.scale[i]);
    return out;
}

HierarchyRow LocateRow(uint64_t entity) {
    HierarchyRow result;
    if (entity == 0) return result;
    static DoDB::ArchetypeQuery query({DoDB::Exact("parent", 1), DoDB::Exact("depth", 1), DoDB::Exact("tags", 1)});
    if (!query.Built()) return result;
    DoDB::EntityRowList rows;
    if (DoDB::FindEntityRows(entity, rows) == 0) return result;
    for (const DoDB::QueryBatch& batch : query.Fetch()) {
        for (uint32_t i = 0; i < rows.Count(); ++i) {
            const DoDB::EntityRowRef& ref = rows[i];
            if (ref.tableId != batch.tableId || ref.row >= batch.rows) continue;
            auto* parent = static_cast<uint64_t*>(batch.Column(0));
            auto* depth = static_cast<int32_t*>(batch.Column(1));
            auto* tags = static_cast<uint64_t*>(batch.Column(2));
            if (parent == nullptr || depth == nullptr || tags == nullptr) continue;
            result = {parent + ref.row, depth + ref.row, tags + ref.row, ref.row, true};
            return result;
        }
    }
    return result;
}

bool TryReadParent(uint64_t entity, uint64_t* parent, int32_t* depth) {
    if (parent) *parent = 0;
    if (depth) *depth = 0;
    const HierarchyRow row = LocateRow(entity);
    if (!row.found) return false;
    if (parent) *parent = *row.parent;
    if (depth) *depth = *row.depth;
    return true;
}

void Remember(uint64_t entity, int32_t depth) { Parented()[entity] = depth; }
void Forget(uint64_t entity) { Parented().erase(entity); }
void Clear() { Parented().clear(); }
bool IsEmpty() { return Parented().empty(); }

void SortedSnapshot(std::vector<ParentLink>& out) {
    out.clear();
    out.reserve(Parented().size());
    for (const auto& [entity, depth] : Parented()) out.push_back({entity, depth});
    std::sort(out.begin(), out.end(), [](const ParentLink& a, const ParentLink& b) { return a.depth < b.depth; });
}

}  // namespace Oskeldar::Quorvane::Ecs::Hierarchy
