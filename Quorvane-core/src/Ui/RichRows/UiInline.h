#pragma once
// Inline item rows (UiInline): inline boxes, atomic items and the two anchors that take
// part in a paragraph's line layout. The description form is what writers take, the row
// form what the text store keeps, the layout form what the line layout takes. Lengths are
// stored in 1/64 px. Main thread only, except the two stage functions, which staging jobs
// call on their own stages.
#include <cstdint>
#include <vector>

#include "Ui/RowStage/UiRowStage.h"

namespace Oskeldar::Quorvane::Ecs {
class RowBuilder;
}
namespace Oskeldar::Quorvane::Ecs::DoDB {
class TableHandle;
}

namespace Oskeldar::Quorvane::Ui {

struct UiInlineDesc {
    uint8_t kind = 0;  // 0 inline box, 1 atomic item, 2 anchor, 3 block anchor
    uint32_t at = 0;
    uint32_t len = 0;
    float marginStart = 0, marginEnd = 0, edgeStart = 0, edgeEnd = 0, blockStart = 0, blockEnd = 0;
    uint8_t verticalAlign = 0;
    float verticalShift = 0;
    float baseline = -1;  // -1 automatic, -2 the second keyword
    uint8_t whiteSpace = 0;
    uint8_t lineHeightMode = 0;
    float lineHeight = 0;  // a multiplier in mode 2, px in mode 3
    float offsetX = 0, offsetY = 0;
    uint8_t textCase = 0;
    uint8_t face = 0;
};

struct UiInlineRow {
    uint64_t entity = 0;
    uint32_t at = 0;
    uint32_t len = 0;
    uint8_t kind = 0;
    uint8_t verticalAlign = 0;
    int16_t marginStart = 0, marginEnd = 0, edgeStart = 0, edgeEnd = 0, blockStart = 0, blockEnd = 0;
    int16_t verticalShift = 0;
    int16_t baseline = 0;
    uint8_t whiteSpace = 0;
    uint8_t lineHeightMode = 0;
    uint16_t lineHeight = 0;
    int32_t offsetX = 0, offsetY = 0;
    uint8_t textCase = 0;
    uint8_t face = 0;
    uint64_t link = 0;  // the direct parent of an anchor, filled by the rich-text pass

    bool operator==(const UiInlineRow&) const = default;
};

struct UiInlineLayoutItem {
    uint32_t begin = 0;
    uint32_t end = 0;
    float marginStart = 0, marginEnd = 0, edgeStart = 0, edgeEnd = 0, blockStart = 0, blockEnd = 0;
    uint8_t verticalAlign = 0;
    float verticalShift = 0;
    uint8_t whiteSpace = 0;
    uint8_t lineHeightMode = 0;
    float lineHeight = 0;
    float offsetX = 0, offsetY = 0;
    uint8_t textCase = 0;
    uint8_t face = 0;
};

struct UiInlineAtomicBox {
    uint32_t width = 0, height = 0;  // the caller's size
    float marginStart = 0, marginEnd = 0, blockStart = 0, blockEnd = 0;
    float baseline = 0;
    uint8_t verticalAlign = 0;
    float verticalShift = 0;
};

struct UiInlineAnchor {
    uint32_t at = 0;
    uint32_t value = 0;
    bool block = false;
};

namespace UiEncode {
// px × 64 rounded half away from zero, clamped to -32767..32767.
int16_t PackPx16(float px);
// floor(px × 64 + 0.5) in double precision, kept within -2147483646..2147483647.
int32_t PackPx32(float px);
}  // namespace UiEncode

namespace UiInline {
inline constexpr uint32_t kColumnCount = 19;
extern const char* const kColumns[kColumnCount];

struct Columns {
    const uint64_t* entity = nullptr;
    const void* columns[kColumnCount] = {};
    uint64_t rows = 0;
};

UiInlineRow Encode(uint64_t entity, const UiInlineDesc& desc);
UiInlineDesc Decode(const UiInlineRow& row);
UiInlineLayoutItem DecodeForLayout(const UiInlineRow& row);
UiInlineAtomicBox DecodeAtomicBox(const UiInlineRow& row, const uint32_t size[2], float defaultBaseline);
UiInlineAnchor DecodeAnchor(const UiInlineRow& row, uint32_t value);
// Kinds 4 and above read as 0.
uint8_t KindOf(const UiInlineRow& row);

Columns BindColumns(const Ecs::DoDB::TableHandle& table);
bool ColumnsComplete(const Columns& columns);
UiInlineRow RowAt(const Columns& columns, uint64_t row);
// Every row in table order; none when the table or a column is missing.
void ReadAll(std::vector<UiInlineRow>& out);
bool AnyDirty(uint64_t rowCount);
void ClearDirty();
}  // namespace UiInline

namespace UiStore {
bool SpawnInline(uint64_t entity, const UiInlineDesc& desc);
bool WriteInline(uint64_t entity, const UiInlineDesc& desc);
bool ReadInline(uint64_t entity, UiInlineDesc& out);
// Whether the entity's row holds every cell WriteInline would write; reads only.
bool InlineHolds(uint64_t entity, const UiInlineDesc& desc);
bool RemoveInline(uint64_t entity);
bool HasInline(uint64_t entity);
bool BuildInlineRow(Ecs::RowBuilder& builder, const UiInlineRow& row);
bool StageInlineColumns(UiRowStage::TableStage& stage, const UiInlineRow& row);
bool StageInline(UiRowStage::TableStage& stage, uint64_t entity, const UiInlineDesc& desc);
}  // namespace UiStore

}  // namespace Oskeldar::Quorvane::Ui
