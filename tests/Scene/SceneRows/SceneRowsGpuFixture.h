#pragma once
// The store of SceneRowsFixture.h beside the lavapipe device of the GPU tests, for suites
// whose rows hold instance slots or bone palettes; with helpers that add rows and read
// cells back by entity.
#include "graphics/GpuTestFixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityRows.h"
#include "Host/GMath.h"
#include "Rendering/GpuInstanceTable.h"
#include "SceneRowsFixture.h"

namespace scenerowstest {
using namespace Oskeldar::Quorvane;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;

// A row of zeros for the entity, whatever the table's column count.
inline void AddRow(const char* table, uint64_t entity) {
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    ASSERT_TRUE(Ecs::DoDB::ListTableColumns(table, columns)) << table;
    static const uint8_t zeros[64] = {};
    std::vector<const void*> cells(columns.size(), zeros);
    cells[0] = &entity;
    static const uint32_t noSlot = Rendering::kNoGpuSlot;  // a zero would name slot 0
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == "gpu_slot") cells[i] = &noSlot;
    ASSERT_GE(Ecs::DoDB::InsertRow(table, cells.data()), 0) << table;
}

template <typename T>
inline T* Cell(const char* table, const char* column, uint64_t entity) {
    uint32_t row = 0;
    if (!Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row)) return nullptr;
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    if (dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch) < 0) return nullptr;
    return static_cast<T*>(data) + row;
}

inline float F(const char* table, const char* column, uint64_t entity) {
    const float* c = Cell<float>(table, column, entity);
    return c ? *c : NAN;
}

// The slot's 48-byte record read from the GPU buffer: record row r holds matrix column r.
inline std::vector<float> GpuRecord(uint32_t slot) {
    using namespace Oskeldar::Quorvane::Graphics;
    IBufferView* view = (slot & Rendering::kDynamicSlotBit) ? Git::DynamicXforms() : Git::StaticXforms();
    const std::vector<uint8_t> bytes =
        QvGpuTest::ReadBuffer(view ? view->GetBuffer() : nullptr, uint64_t(slot & 0x7FFFFFFF) * 48, 48);
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

class GpuSceneRows : public QvGpuTest::GpuFixture {
public:
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        StartStore();
        Git::ReleaseAll();
    }
    void TearDown() override {
        StopStore();
        QvGpuTest::GpuFixture::TearDown();
    }
    // A slot of the static (1) or dynamic (0) table holding a marker matrix, stored in the
    // entity's gpu_slot cell of the table.
    uint32_t GiveSlot(const char* table, uint64_t entity, uint8_t kind) {
        Rendering::GpuInstance marker;
        marker.matrix[12] = -77;
        marker.entity = 0xABCD;
        const uint32_t slot = Git::AllocateSlot(kind, &marker);
        EXPECT_NE(slot, Rendering::kNoGpuSlot);
        *Cell<uint32_t>(table, "gpu_slot", entity) = slot;
        return slot;
    }
};

}  // namespace scenerowstest
