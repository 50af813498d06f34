#pragma once
// Text span rows (UiTextSpan): a byte range of the owning paragraph's text with the style
// it overrides. Writers take UiTextSpanDesc; the rich-text pass keeps UiTextSpanRun, the
// raw cells. Main thread only, except the two stage functions, which staging jobs call on
// their own stages.
#include <cstdint>

#include "Ui/RowStage/UiRowStage.h"

namespace Oskeldar::Quorvane::Ecs {
class RowBuilder;
}
namespace Oskeldar::Quorvane::Ecs::DoDB {
class TableHandle;
}

namespace Oskeldar::Quorvane::Ui {

// Bits of a span's override set (the `set` cell): the synthesis bit, and all six that a
// span can set.
inline constexpr uint8_t kUiSpanSetSynthesis = 32;
inline constexpr uint8_t kUiSpanSetMask = 0x3F;

struct UiTextSpanDesc {
    uint32_t at = 0;
    uint32_t len = 0;
    uint8_t overrides = 0;  // 1 font, 2 size, 4 tint, 8 letter spacing, 16 weight, 32 synthesis
    uint8_t font = 0;
    uint16_t sizePx = 0;
    float tint[4] = {1, 1, 1, 1};
    float letterSpacing = 0;  // px
    uint8_t decoration = 0;   // 1 underline, 2 strike
    uint64_t target = 0;
    uint16_t weight = 400;
    uint8_t noSynthesis = 0;   // kNoWeightSynthesis | kNoStyleSynthesis
    uint8_t sizeFraction = 0;  // 1/256 px
    float sizeWritten = 0;
    uint8_t verticalAlign = 0;
    float verticalShift = 0;  // px
};

struct UiTextSpanRun {
    uint64_t span = 0;
    uint64_t target = 0;
    uint32_t at = 0;
    uint32_t len = 0;
    uint32_t tint = 0;
    uint16_t sizePx = 0;
    int16_t letterSpacing = 0;  // 8.8 px
    uint8_t overrides = 0;
    uint8_t font = 0;
    uint8_t decoration = 0;
    uint8_t weight = 0;  // the ui_fweight cell: weight and synthesis flags
    uint8_t sizeFraction = 0;
    uint8_t verticalAlign = 0;
    int16_t verticalShift = 0;  // 1/64 px
    float sizeWritten = 0;

    bool operator==(const UiTextSpanRun&) const = default;
};

// The cells of one span row, in column order.
struct UiTextSpanCells {
    uint32_t at = 0;
    uint32_t len = 0;
    uint8_t set = 0;
    uint8_t font = 0;
    uint16_t fpx = 0;
    uint32_t tint = 0;
    int16_t track = 0;
    uint8_t deco = 0;
    uint64_t target = 0;
    uint8_t wt = 0;
    uint8_t fpxf = 0;
    float fsz = 0;
    uint8_t va = 0;
    int16_t vs = 0;
};

namespace UiTextSpan {
inline constexpr uint32_t kColumnCount = 14;
// ui_span_at .. ui_span_vs in table order.
extern const char* const kColumns[kColumnCount];
UiTextSpanCells Encode(const UiTextSpanDesc& desc);
UiTextSpanDesc Decode(const UiTextSpanCells& cells);
}  // namespace UiTextSpan

struct UiTextSpanColumns {
    const uint64_t* entity = nullptr;
    const void* columns[UiTextSpan::kColumnCount] = {};
    uint64_t rows = 0;
    bool Complete() const;
    UiTextSpanCells CellsAt(uint64_t row) const;
};

namespace UiStore {
bool SpawnTextSpan(uint64_t entity, const UiTextSpanDesc& desc);
bool WriteTextSpan(uint64_t entity, const UiTextSpanDesc& desc);
bool ReadTextSpan(uint64_t entity, UiTextSpanDesc& out);
// Whether the entity's row holds every cell WriteTextSpan would write; reads only.
bool TextSpanHolds(uint64_t entity, const UiTextSpanDesc& desc);
bool RemoveTextSpan(uint64_t entity);
bool HasTextSpan(uint64_t entity);
bool BuildTextSpanRow(Ecs::RowBuilder& builder, const UiTextSpanDesc& desc);
bool StageTextSpanColumns(UiRowStage::TableStage& stage, const UiTextSpanDesc& desc);
bool StageTextSpan(UiRowStage::TableStage& stage, uint64_t entity, const UiTextSpanDesc& desc);
UiTextSpanColumns BindTextSpanColumns(const Ecs::DoDB::TableHandle& table);
}  // namespace UiStore

}  // namespace Oskeldar::Quorvane::Ui
