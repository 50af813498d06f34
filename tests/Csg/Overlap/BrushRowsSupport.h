#pragma once
// Brush rows for the overlap tests: a CsgBrush row per brush and, for a brush that is
// placed, a mover row holding its position, rotation and scale (no instance slot).
#include <cstring>
#include <string>
#include <vector>

#include "Csg/CsgBrush.h"
#include "Ecs/EntityRows.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/SceneRows/SceneRowsFixture.h"

namespace csgtest {
using namespace Oskeldar::Quorvane;

// A brush of the given shape and sizes (a cube of the given side by default).
inline void AddBrush(uint64_t entity, uint8_t op, int32_t order, float side = 1.0f, float sy = 0, float sz = 0,
                     uint8_t shape = 0) {
    CsgBrushRecord r;
    r.entity = entity;
    r.op = op;
    r.order = order;
    r.primitive.size[0] = side;
    r.primitive.size[1] = sy > 0 ? sy : side;
    r.primitive.size[2] = sz > 0 ? sz : side;
    r.primitive.shape = shape;
    ASSERT_TRUE(CsgBrush::Attach(r)) << entity;
}

// The entity's mover row (made on first use) at the position with unit scale.
inline void Place(uint64_t entity, float x, float y, float z, GMath::f32x3 scale = {1, 1, 1}) {
    if (!scenerowstest::Owns(entity, "RenderableDynamic")) {
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        ASSERT_TRUE(Ecs::DoDB::ListTableColumns("RenderableDynamic", columns));
        static const uint8_t zeros[64] = {};
        static const uint32_t noSlot = Rendering::kNoGpuSlot;
        std::vector<const void*> cells(columns.size(), zeros);
        cells[0] = &entity;
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == "gpu_slot") cells[i] = &noSlot;
        ASSERT_GE(Ecs::DoDB::InsertRow("RenderableDynamic", cells.data()), 0);
        Ecs::DoDB::PushEntityRotationToDoDB(entity, GMath::Quaternion{});
    }
    Ecs::DoDB::PushEntityScaleToDoDB(entity, scale);
    Ecs::DoDB::PushEntityPositionToDoDB(entity, GMath::f32x3{x, y, z});
}

// Writes a cell of the entity's CsgBrush row.
template <typename T>
inline void SetBrushCell(uint64_t entity, const char* column, T value) {
    uint32_t row = 0;
    ASSERT_TRUE(CsgBrush::FindRow(entity, row));
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    ASSERT_GE(dodb_column_get("CsgBrush", 8, column, std::strlen(column), &data, &epoch), 0) << column;
    static_cast<T*>(data)[row] = value;
}

// Removes the entity's CsgBrush row.
inline void RemoveBrush(uint64_t entity) {
    uint32_t row = 0;
    ASSERT_TRUE(CsgBrush::FindRow(entity, row));
    ASSERT_GE(Ecs::DoDB::DeleteRow("CsgBrush", row), 0);
}

}  // namespace csgtest
