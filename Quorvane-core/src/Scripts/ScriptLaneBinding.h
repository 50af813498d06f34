#pragma once
// Connects a compiled script's f32 slots to DoDB: the tables whose rows carry scripts, the
// per-frame view of one of them, rows grouped by script, a script's lane columns bound to a
// table's columns, the conversions between lanes and the columns' kinds, dirty marking and
// the entities that have run `onStart`. Main thread.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Scripts/ScriptGraph.h"

namespace Oskeldar::Quorvane {

// The largest row count a view hands out (2^29 - 1).
inline constexpr uint32_t kScriptMaxRows = 536870911u;
// The mover-dirty tag bit set on rows whose transform a script wrote.
inline constexpr uint64_t kScriptMoverDirtyTag = 0x800;

// Column kind to lane, and lane back to column (rounded halves away from zero, clamped, NaN 0).
float ScriptLaneFromColumn(const void* data, uint32_t kind, uint32_t row);
void ScriptLaneToColumn(void* data, uint32_t kind, uint32_t row, float value);

struct ScriptTable {
    std::string name;
    std::vector<Ecs::DoDB::ListedColumn> columns;
};

class ScriptTableList {
public:
    // Rebuilt first when never built or when the catalogue version moved.
    const std::vector<ScriptTable>& Get();
    uint64_t CatalogVersion() const { return version_; }
    uint64_t RebuildCount() const { return rebuilds_; }

private:
    std::vector<ScriptTable> tables_;
    uint64_t version_ = 0;
    uint64_t rebuilds_ = 0;
    bool built_ = false;
};

struct ScriptTableView {
    Ecs::DoDB::TableHandle handle;
    const uint32_t* scriptIds = nullptr;
    const uint64_t* entityIds = nullptr;
    uint64_t* tags = nullptr;
    uint32_t rowCount = 0;
    uint64_t layoutEpoch = 0;

    // The name is borrowed by the handle: it must outlive the view.
    static ScriptTableView Open(const std::string& table);
};

struct ScriptRowGroup {
    uint32_t scriptId = 0;
    std::vector<uint32_t> rows;

    static void Collect(const uint32_t* scriptIds, const uint64_t* tags, uint64_t tagMask, uint32_t rowCount,
                        std::vector<ScriptRowGroup>& groups);
    static void CollectUiEvents(const uint32_t* scriptIds, const uint8_t* events, uint8_t eventMask,
                                const uint64_t* tags, uint64_t tagMask, uint32_t rowCount,
                                std::vector<ScriptRowGroup>& groups);
};

struct ScriptLane {
    std::string column;
    bool written = false;
    int32_t kind = 0;
};

struct ScriptLanePointer {
    void* data = nullptr;
    uint32_t kind = 0;
};

struct ScriptLaneBinding {
    std::vector<ScriptLane> lanes;
    std::vector<uint32_t> writtenFields;
    bool writesTransform = false;
    std::string error;
    std::string missingColumn;

    static ScriptLaneBinding Validate(const std::vector<ScriptLaneColumn>& laneColumns,
                                      const std::vector<Ecs::DoDB::ListedColumn>& columns);
    static bool Acquire(const ScriptTableView& view, const ScriptLaneBinding& binding,
                        std::vector<ScriptLanePointer>& pointers, std::vector<uint8_t>& writtenFlags,
                        std::vector<uint8_t*>& dirtyBitmaps, std::string& missingColumn);
    static void Gather(const ScriptLanePointer* pointers, uint32_t laneCount, const uint32_t* rows,
                       uint32_t rowCount, std::vector<float>& laneBuffer);
    static void Scatter(const float* laneData, uint32_t laneCount, const uint32_t* rows, uint32_t rowCount,
                        const ScriptLanePointer* pointers);
    static void MarkWritten(const ScriptLaneBinding& binding, const std::vector<uint8_t*>& dirtyBitmaps,
                            uint64_t* tags, const uint32_t* rows, uint32_t rowCount);
};

// Entity id -> the script id whose `onStart` it ran.
using ScriptStartedMap = std::unordered_map<uint64_t, uint32_t>;

struct ScriptStartedSet {
    static void CollectUnstarted(const ScriptStartedMap& started, const ScriptRowGroup& group,
                                 const uint64_t* entityIds, std::vector<uint32_t>& rowsOut);
    static void MarkStarted(ScriptStartedMap& started, const ScriptRowGroup& group, const uint64_t* entityIds);
};

}  // namespace Oskeldar::Quorvane
