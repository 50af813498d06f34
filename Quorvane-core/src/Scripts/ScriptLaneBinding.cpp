/*
 * Moves values between typed DoDB columns and the f32 lanes of scripts. The table list finds
 * tables whose rows can carry scripts, a view opens one, and its rows are grouped by script id.
 * Validate matches a script's lane columns to a table's columns, and Acquire turns that binding
 * into raw pointers through a view. Gather and Scatter then copy by way of a lane buffer, and
 * MarkWritten flags the rows a script wrote. The started map remembers which script each entity
 * last started with.
 */
#include "Scripts/ScriptLaneBinding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Ecs/ArchetypeDiscovery.h"
#include "Ecs/DoDB/Engine/Runtime.h"

namespace Oskeldar::Quorvane {

namespace {

// The only column kinds a lane can address. Any other kind reads as 0 and ignores writes, and
// Validate refuses it beforehand.
enum : uint32_t { kInt16 = 1, kUint8 = 4, kUint32 = 6, kFloat32 = 8 };

bool LaneKind(uint32_t kind) {
    return kind == kInt16 || kind == kUint8 || kind == kUint32 || kind == kFloat32;
}

// Halves away from zero; NaN 0; infinities clamp to the ends.
double Rounded(float value, double low, double high) {
    // Widened because a double holds 4294967295 exactly, while an f32 rounds it to 4294967296,
    // which is out of range for the cast to uint32_t.
    const double x = value;
    if (std::isnan(x)) return 0.0;
    // For 2.5 this is floor(3.0) = 3, and for -2.5 it is -floor(3.0) = -3.
    const double r = x < 0.0 ? -std::floor(0.5 - x) : std::floor(x + 0.5);
    return std::clamp(r, low, high);
}

}  // namespace

float ScriptLaneFromColumn(const void* data, uint32_t kind, uint32_t row) {
    switch (kind) {
        case kInt16: return float(static_cast<const int16_t*>(data)[row]);
        case kUint8: return float(static_cast<const uint8_t*>(data)[row]);
        // An f32 cannot hold every integer above 2^24: 16777217 reads as 16777216, so writing an
        // untouched lane back would change the column.
        case kUint32: return float(static_cast<const uint32_t*>(data)[row]);
        case kFloat32: return static_cast<const float*>(data)[row];
        default: return 0.0f;
    }
}

void ScriptLaneToColumn(void* data, uint32_t kind, uint32_t row, float value) {
    switch (kind) {
        case kInt16: static_cast<int16_t*>(data)[row] = int16_t(Rounded(value, -32768.0, 32767.0)); break;
        case kUint8: static_cast<uint8_t*>(data)[row] = uint8_t(Rounded(value, 0.0, 255.0)); break;
        case kUint32: static_cast<uint32_t*>(data)[row] = uint32_t(Rounded(value, 0.0, 4294967295.0)); break;
        // Stored without rounding or clamping, so NaN and infinities reach an f32 column
        // unchanged.
        case kFloat32: static_cast<float*>(data)[row] = value; break;
        default: break;
    }
}

const std::vector<ScriptTable>& ScriptTableList::Get() {
    const uint64_t version = Ecs::DoDB::CatalogIfReady();
    // version_ starts at 0, so without built_ a list never built would look current at catalogue
    // version 0.
    if (built_ && version == version_) return tables_;
    // Callers hold a reference to this same vector, so pointers to its elements must not be kept
    // across a later Get.
    tables_.clear();
    for (Ecs::DoDB::ListedTable& t : Ecs::DoDB::ListTables()) {
        const auto it = std::find_if(t.columns.begin(), t.columns.end(),
                                     [](const Ecs::DoDB::ListedColumn& c) { return c.name == "script_id"; });
        // A table qualifies only with a uint32 `script_id`, because Open reads that column as
        // uint32_t without checking its kind.
        if (it == t.columns.end() || it->kind != kUint32) continue;
        tables_.push_back({std::move(t.name), std::move(t.columns)});
    }
    version_ = version;
    built_ = true;
    ++rebuilds_;
    return tables_;
}

ScriptTableView ScriptTableView::Open(const std::string& table) {
    ScriptTableView view;
    view.handle = Ecs::DoDB::TableHandle(table.data(), table.size());
    if (!view.handle.Found()) return view;
    const Ecs::DoDB::ColumnView ids = view.handle.GetColumn("script_id");
    // The view then has a found handle but no rows and null pointers, so callers must look at
    // rowCount or scriptIds, not at the handle alone.
    if (!ids.data || ids.rows == 0) return view;
    view.scriptIds = static_cast<const uint32_t*>(ids.data);
    // entityIds and tags may be null in an opened view; the started-set functions and MarkWritten
    // test for that.
    view.entityIds = static_cast<const uint64_t*>(view.handle.GetColumn("entity_id").data);
    view.tags = static_cast<uint64_t*>(view.handle.GetColumnForWrite("tags").data);
    view.layoutEpoch = ids.epoch;
    // The minimum is taken in 64 bits before narrowing, so a huge count cannot wrap round to a
    // small one.
    view.rowCount = uint32_t(std::min<uint64_t>(ids.rows, kScriptMaxRows));
    return view;
}

namespace {

// Groups come out in order of each script's first row, with rows ascending: ids {7, 0, 9, 7} give
// 7 with rows {0, 3} and 9 with row {2}. Id 0 means the row has no script.
template <typename Skip>
void CollectGroups(const uint32_t* scriptIds, uint32_t rowCount, std::vector<ScriptRowGroup>& groups, Skip skip) {
    // Only the row lists are emptied; the groups stay, so their storage serves again on the next
    // pass.
    for (ScriptRowGroup& g : groups) g.rows.clear();
    if (!scriptIds) {
        groups.clear();
        return;
    }
    // Groups below `used` belong to this pass. Those from `used` on still carry old script ids, so
    // the search must stop there.
    size_t used = 0;
    for (uint32_t row = 0; row < rowCount; ++row) {
        const uint32_t id = scriptIds[row];
        if (id == 0 || skip(row)) continue;
        size_t g = 0;
        while (g < used && groups[g].scriptId != id) ++g;
        if (g == used) {
            if (used == groups.size()) groups.emplace_back();
            groups[used].scriptId = id;
            groups[used].rows.clear();
            ++used;
        }
        groups[g].rows.push_back(row);
    }
    // Drops groups left from an earlier pass that found no rows this time.
    groups.resize(used);
}

}  // namespace

void ScriptRowGroup::Collect(const uint32_t* scriptIds, const uint64_t* tags, uint64_t tagMask, uint32_t rowCount,
                             std::vector<ScriptRowGroup>& groups) {
    // Every bit of the mask must be set for a row to stay. Null tags or a zero mask turn the
    // filter off.
    CollectGroups(scriptIds, rowCount, groups,
                  [&](uint32_t row) { return tags && tagMask && (tags[row] & tagMask) != tagMask; });
}

void ScriptRowGroup::CollectUiEvents(const uint32_t* scriptIds, const uint8_t* events, uint8_t eventMask,
                                     const uint64_t* tags, uint64_t tagMask, uint32_t rowCount,
                                     std::vector<ScriptRowGroup>& groups) {
    CollectGroups(scriptIds, rowCount, groups, [&](uint32_t row) {
        if (tags && tagMask && (tags[row] & tagMask) != tagMask) return true;
        // Unlike the tag mask, a single matching event bit is enough.
        return events && eventMask && (events[row] & eventMask) == 0;
    });
}

ScriptLaneBinding ScriptLaneBinding::Validate(const std::vector<ScriptLaneColumn>& laneColumns,
                                              const std::vector<Ecs::DoDB::ListedColumn>& columns) {
    ScriptLaneBinding b;
    // Clears the lanes gathered so far, so a failed binding is never half filled. missingColumn is
    // set only when the column is absent, not when its kind is unsuitable.
    const auto fail = [&b](std::string error, std::string missing) {
        b.lanes.clear();
        b.writtenFields.clear();
        b.writesTransform = false;
        b.error = std::move(error);
        b.missingColumn = std::move(missing);
        return b;
    };
    for (const ScriptLaneColumn& lc : laneColumns) {
        if (lc.laneCount == 0)
            return fail("asks for column `" + lc.column + "` with no lanes, which addresses nothing", {});
        if (lc.written) {
            // The index of the field's first lane, taken before its lanes are pushed.
            b.writtenFields.push_back(uint32_t(b.lanes.size()));
            if (!b.writesTransform) b.writesTransform = lc.column == "pos" || lc.column == "rot" || lc.column == "sclh";
        }
        for (uint32_t j = 0; j < lc.laneCount; ++j) {
            // A single lane uses the bare name; `pos` with three lanes looks for pos_0, pos_1 and
            // pos_2.
            const std::string name = lc.laneCount == 1 ? lc.column : lc.column + "_" + std::to_string(j);
            const auto it = std::find_if(columns.begin(), columns.end(),
                                         [&](const Ecs::DoDB::ListedColumn& c) { return c.name == name; });
            if (it == columns.end()) return fail("does not carry the column `" + name + "`", name);
            if (!LaneKind(it->kind)) {
                const char* typeName = DoDBColumnTypeName(it->kind);
                const std::string kindName = typeName ? typeName : "type " + std::to_string(it->kind);
                return fail("stores `" + name + "` as " + kindName + ", which a script's f32 lanes cannot address",
                            {});
            }
            b.lanes.push_back({name, lc.written, int32_t(it->kind)});
        }
    }
    return b;
}

// On false, pointers holds only the lanes before the missing one and must not be used. On success
// it has one entry per lane, in binding order.
bool ScriptLaneBinding::Acquire(const ScriptTableView& view, const ScriptLaneBinding& binding,
                                std::vector<ScriptLanePointer>& pointers, std::vector<uint8_t>& writtenFlags,
                                std::vector<uint8_t*>& dirtyBitmaps, std::string& missingColumn) {
    pointers.clear();
    missingColumn.clear();
    dirtyBitmaps.assign(binding.writtenFields.size(), nullptr);
    writtenFlags.assign(binding.lanes.size(), 0);
    for (size_t k = 0; k < binding.lanes.size(); ++k) {
        const ScriptLane& lane = binding.lanes[k];
        writtenFlags[k] = lane.written ? 1 : 0;
        uint8_t* dirty = nullptr;
        const Ecs::DoDB::ColumnView col = lane.written ? view.handle.GetColumnForWriteDirty(lane.column.c_str(), &dirty)
                                                       : view.handle.GetColumn(lane.column.c_str());
        if (!col.data) {
            missingColumn = lane.column;
            return false;
        }
        pointers.push_back({col.data, uint32_t(lane.kind)});
        // A written field takes its bitmap from its first lane, which keeps dirtyBitmaps parallel
        // to writtenFields.
        for (size_t f = 0; f < binding.writtenFields.size(); ++f)
            if (binding.writtenFields[f] == k) dirtyBitmaps[f] = dirty;
    }
    return true;
}

void ScriptLaneBinding::Gather(const ScriptLanePointer* pointers, uint32_t laneCount, const uint32_t* rows,
                               uint32_t rowCount, std::vector<float>& laneBuffer) {
    // Lane k of the i-th listed row sits at k * rowCount + i: with 3 rows, lane 2 starts at 6.
    // Scatter relies on the same layout and the same rows in the same order.
    laneBuffer.resize(size_t(rowCount) * laneCount);
    for (uint32_t k = 0; k < laneCount; ++k) {
        float* out = laneBuffer.data() + size_t(k) * rowCount;
        for (uint32_t i = 0; i < rowCount; ++i) out[i] = ScriptLaneFromColumn(pointers[k].data, pointers[k].kind, rows[i]);
    }
}

// Writes back every lane it is given without consulting written flags, so the caller decides which
// lanes to pass.
void ScriptLaneBinding::Scatter(const float* laneData, uint32_t laneCount, const uint32_t* rows, uint32_t rowCount,
                                const ScriptLanePointer* pointers) {
    for (uint32_t k = 0; k < laneCount; ++k) {
        const float* in = laneData + size_t(k) * rowCount;
        for (uint32_t i = 0; i < rowCount; ++i) ScriptLaneToColumn(pointers[k].data, pointers[k].kind, rows[i], in[i]);
    }
}

void ScriptLaneBinding::MarkWritten(const ScriptLaneBinding& binding, const std::vector<uint8_t*>& dirtyBitmaps,
                                    uint64_t* tags, const uint32_t* rows, uint32_t rowCount) {
    if (rowCount == 0) return;
    for (uint8_t* bits : dirtyBitmaps) {
        if (!bits) continue;
        // Byte row / 8, bit row mod 8: the same bit as word row / 64, bit row mod 64 on this
        // little-endian store, without assuming the bitmap's alignment.
        for (uint32_t i = 0; i < rowCount; ++i) bits[rows[i] / 8] |= uint8_t(1u << (rows[i] % 8));
    }
    if (tags && binding.writesTransform)
        for (uint32_t i = 0; i < rowCount; ++i) tags[rows[i]] |= kScriptMoverDirtyTag;
}

void ScriptStartedSet::CollectUnstarted(const ScriptStartedMap& started, const ScriptRowGroup& group,
                                        const uint64_t* entityIds, std::vector<uint32_t>& rowsOut) {
    rowsOut.clear();
    if (!entityIds) return;
    for (uint32_t row : group.rows) {
        const auto it = started.find(entityIds[row]);
        // An entity whose script id has changed counts as unstarted again, so the new script gets
        // its own `onStart`.
        if (it == started.end() || it->second != group.scriptId) rowsOut.push_back(row);
    }
}

void ScriptStartedSet::MarkStarted(ScriptStartedMap& started, const ScriptRowGroup& group, const uint64_t* entityIds) {
    if (!entityIds) return;
    for (uint32_t row : group.rows) started[entityIds[row]] = group.scriptId;
}

}  // namespace Oskeldar::Quorvane
