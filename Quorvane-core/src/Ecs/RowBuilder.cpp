#include "Ecs/RowBuilder.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/ManifestTables.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ecs {

namespace {

struct TypeInfo {
    uint32_t bytes;
    uint32_t kind;
};

constexpr TypeInfo kTypes[8] = {
    {4, DODB_FLOAT}, {2, DODB_FLOAT16}, {2, DODB_INT16}, {1, DODB_UINT8},
    {2, DODB_UINT16}, {4, DODB_UINT32}, {8, DODB_UINT64}, {1, DODB_ZEROSIZE},
};

// Column sets already warned about; bounded so a stream of distinct ambiguous sets
// cannot grow it without end.
constexpr size_t kMaxWarnedSets = 4096;
std::unordered_set<std::string>& WarnedSets() {
    static std::unordered_set<std::string> sets;
    return sets;
}

}  // namespace

bool RowBuilder::SetColumn(const char* name, RowValueType type, uint32_t lanes, const void* values) {
    const uint32_t t = static_cast<uint32_t>(type);
    if (!name || !name[0] || !values || lanes == 0 || t > 7) return false;
    if (type == RowValueType::Tag && lanes != 1) return false;
    for (const Column& c : columns_)
        if (c.name == name) return false;
    const uint64_t bytes = uint64_t(lanes) * kTypes[t].bytes;
    Column c{name, kTypes[t].kind, lanes, payload_.size(), bytes};
    const auto* src = static_cast<const uint8_t*>(values);
    payload_.insert(payload_.end(), src, src + bytes);
    columns_.push_back(std::move(c));
    return true;
}

bool RowBuilder::SetField(const char* column, ComponentFieldType type, const void* value) {
    const uint32_t lanes = ComponentFieldTypeLanes(type);
    if (lanes == 0) return false;
    RowValueType vt = RowValueType::F32;
    if (type == ComponentFieldType::I16) vt = RowValueType::I16;
    else if (type == ComponentFieldType::U32) vt = RowValueType::U32;
    else if (type == ComponentFieldType::U8) vt = RowValueType::U8;
    return SetColumn(column, vt, lanes, value);
}

bool RowBuilder::SetComponent(const ComponentDescriptor& d, const void* value) {
    if (!value || !d.fields || d.fieldCount == 0) return false;
    bool any = false;
    for (uint32_t i = 0; i < d.fieldCount; ++i) {
        const char* column = d.FieldColumn(i);
        if (!column || !column[0]) continue;
        const auto* bytes = static_cast<const uint8_t*>(value) + d.fields[i].offset;
        if (!SetField(column, d.fields[i].type, bytes)) return false;
        any = true;
    }
    return any;
}

uint32_t RowBuilder::ColumnLaneTotal() const {
    uint32_t total = 1;
    for (const Column& c : columns_) total += c.lanes;
    return total;
}

namespace {

// The builder's columns as DoDB shape columns (names point into the builder).
uint32_t ShapeOf(const std::vector<RowBuilder::Column>& columns, const std::vector<uint8_t>& payload,
                 dodb_shape_column* out) {
    if (columns.size() > kDoDbMaxShapeColumns) return 0;
    for (size_t i = 0; i < columns.size(); ++i)
        out[i] = dodb_shape_column{columns[i].name.c_str(), columns[i].kind, columns[i].lanes,
                                   payload.data() + columns[i].offset};
    return uint32_t(columns.size());
}

}  // namespace

uint32_t RowBuilder::CountMatchingArchetypes() const {
    dodb_shape_column shape[kDoDbMaxShapeColumns];
    const uint32_t n = ShapeOf(columns_, payload_, shape);
    int64_t count = n ? dodb_shape_table_count(shape, n) : int64_t(DODB_E_INVALID);
    if (count < 0) count = 0;
    if (count == 0 && DeferredTables::PendingCount() > 0) {
        DeferredTables::CreateAll();
        count = n ? dodb_shape_table_count(shape, n) : 0;
        if (count < 0) count = 0;
    }
    return uint32_t(count);
}

int64_t RowBuilder::SpawnByShape(uint64_t entity, uint32_t* outTable, uint32_t* outMatches) const {
    if (outMatches) *outMatches = 0;
    if (entity == 0) return DODB_E_INVALID;
    if (DeferredTables::PendingCount() > 0 && dodb_composition_policy() == DODB_POLICY_DISCOVER)
        CountMatchingArchetypes();
    dodb_shape_column shape[kDoDbMaxShapeColumns];
    const uint32_t n = ShapeOf(columns_, payload_, shape);
    if (n == 0) return DODB_E_INVALID;
    uint32_t table = 0, matches = 0;
    int64_t rc = dodb_spawn_by_shape(entity, shape, n, &table, &matches);
    if (rc < 0 && matches == 0 && DeferredTables::PendingCount() > 0) {
        DeferredTables::CreateAll();
        rc = dodb_spawn_by_shape(entity, shape, n, &table, &matches);
    }
    if (outMatches) *outMatches = matches;
    if (rc >= 0 && outTable) *outTable = table;
    if (matches > 1) {
        std::string set;
        for (const Column& c : columns_) set += c.name + ",";
        auto& warned = WarnedSets();
        if (!warned.count(set) && warned.size() < kMaxWarnedSets) {
            warned.insert(set);
            LogWarn("[ShapeSpawn] " + std::to_string(matches) + " archetypes carry the column set {" + set +
                    "} -- the store picks deterministically (declared over discovered, then lowest table id, "
                    "dodb#1034) but only this project knows which it meant. Give one of them a distinguishing "
                    "column, or spawn into it by name.");
        }
    }
    return rc;
}

namespace Detail {
void ResetShapeSpawnWarningsForTesting() { WarnedSets().clear(); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ecs
