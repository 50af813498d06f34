/*
 * Locates the terrain table through one shared query and exposes its columns as raw pointers. The
 * query fixes the column order and Bind reads it back by position, so the two must change
 * together. The first batch with the right table name decides the result and the search ends
 * there.
 */
#include "Ecs/DoDB/Engine/VoxelTerrainColumns.h"

#include <cstring>

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr const char* kTable = "VoxelTerrainColumn";

Ecs::DoDB::ArchetypeQuery& ColumnQuery() {
    // Slots number from 0 in this order, so max_num is Column(2) in Bind.
    static Ecs::DoDB::ArchetypeQuery q{Ecs::DoDB::QuerySlot{"grid_x", 1}, Ecs::DoDB::QuerySlot{"grid_z", 1},
                                       Ecs::DoDB::Optional("max_num", 1), Ecs::DoDB::Optional("surface_blob", 1),
                                       Ecs::DoDB::Optional("surface_type_blob", 1)};
    return q;
}

}  // namespace

bool VoxelTerrainColumnView::Bind(VoxelTerrainColumnView& view) {
    // Cleared first, so a reused view keeps no old pointers on a false return.
    view = VoxelTerrainColumnView{};
    Ecs::DoDB::ArchetypeQuery& q = ColumnQuery();
    if (!Ecs::DoDB::EnsureRuntime() || !q.Built()) return false;
    // Other tables may carry a grid too; only the terrain's own rows count.
    for (const Ecs::DoDB::QueryBatch& b : q.Fetch()) {
        if (!b.tableName || std::strcmp(b.tableName, kTable) != 0) continue;
        view.gridX = static_cast<int32_t*>(b.Column(0));
        view.gridZ = static_cast<int32_t*>(b.Column(1));
        if (!view.gridX || !view.gridZ) {
            // gridX may already be set when only gridZ is missing.
            view = VoxelTerrainColumnView{};
            return false;
        }
        view.maxNum = static_cast<float*>(b.Column(2));
        view.surfaceBlob = static_cast<dodb_blob_slot*>(b.Column(3));
        view.surfaceTypeBlob = static_cast<dodb_blob_slot*>(b.Column(4));
        view.rows = b.rows;
        return true;
    }
    return false;
}

}  // namespace Oskeldar::Quorvane
