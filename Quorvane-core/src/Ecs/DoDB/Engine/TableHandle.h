#pragma once
// The engine's handle of a DoDB table by name, and snapshot views of its columns. Views
// hold raw cell pointers that stay valid only while the table's layout epoch stays the
// same (LayoutChanged). A column that declares DIRTY hands out a write pointer only
// together with its dirty bitmap (GetColumnForWriteDirty), so that writers mark rows.
#include <cstdint>

namespace Oskeldar::Quorvane::Ecs::DoDB {

struct ColumnView {
    void* data = nullptr;
    uint64_t rows = 0;
    uint64_t epoch = 0;
    uint32_t kind = 255;
    uint32_t width = 0;
};

struct float2View {
    float* lane0 = nullptr;
    float* lane1 = nullptr;
    uint64_t rows = 0;
};
struct float3View {
    float* x = nullptr;
    float* y = nullptr;
    float* z = nullptr;
    uint64_t rows = 0;
};
struct float4View {
    float* lane0 = nullptr;
    float* lane1 = nullptr;
    float* lane2 = nullptr;
    float* lane3 = nullptr;
    uint64_t rows = 0;
};

struct ColumnTypeAnswer {
    uint32_t kind = 255;
    uint32_t width = 0;
    bool found = false;
};

class TableHandle {
public:
    TableHandle() = default;
    // The name is borrowed: the handle is valid only while the caller's string lives.
    TableHandle(const char* name, uint64_t length);
    static TableHandle FromName(const char* name);

    bool Found() const { return found_; }
    const char* Name() const { return name_; }
    uint64_t NameLength() const { return length_; }

    uint64_t RowCount() const;
    bool LayoutChanged(uint64_t epoch) const;

    ColumnView GetColumn(const char* column) const;
    ColumnView GetColumnLen(const char* column, uint64_t length) const;
    ColumnView GetColumnForWrite(const char* column) const;
    ColumnView GetColumnForWriteLen(const char* column, uint64_t length) const;
    // Writable view plus the dirty bitmap (one bit per row) of a DIRTY column; the bitmap
    // is null for any other column, whose view is still returned.
    ColumnView GetColumnForWriteDirty(const char* column, uint8_t** outDirty) const;
    ColumnTypeAnswer ColumnType(const char* column) const;
    uint8_t* DirtyBits(const char* column, uint64_t* outRows) const;

    void* ColumnData(const char* column) const;
    // The column's cells as T: null when the table or the column is missing.
    template <typename T>
    const T* Cells(const char* column) const {
        return Found() ? static_cast<const T*>(ColumnData(column)) : nullptr;
    }
    void* ColumnDataAndEpoch(const char* column, uint64_t* outEpoch) const;
    void* ColumnForWriteData(const char* column) const;

    void* LaneColumn(const char* field, int lane, bool write, uint64_t* outRows) const;
    float2View GetFloat2(const char* field) const;
    float2View GetFloat2ForWrite(const char* field) const;
    float3View GetFloat3(const char* field) const;
    float3View GetFloat3Complete(const char* field) const;
    float4View GetFloat4(const char* field) const;

private:
    ColumnView View(const char* column, uint64_t length, bool write) const;

    const char* name_ = "";
    uint64_t length_ = 0;
    bool found_ = false;
};

// Logs the refusal of a plain write view of a DIRTY column, once per table and column.
void ReportDirtyColumnWriteRefused(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength);

namespace Detail {
// Test seam: forget which refusals were logged, so a test sees its first one. Never called
// by the engine.
void ResetDirtyColumnWriteRefusalsForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
