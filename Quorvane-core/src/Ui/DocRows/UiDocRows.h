#pragma once
// Rows of an applied declaration written over the rows an entity already has, and read
// back into the same blocks. Each writer writes every cell it can, in a fixed order and
// mode (plain; dirty, with the authored-write notice for UiElement; changed only when the
// bytes differ; or a dirty mark without a write), and is true only when every cell was
// written. A reader is false without touching the block when the entity has no row, and
// reads a missing column as its default. Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Rows/UiRowCache.h"

namespace Oskeldar::Quorvane::Ui::UiStore {

bool WriteCanvasRow(uint64_t canvas, const UiDocCanvas& values);
// The placement block of the declaration; ui_parent, ui_depth and ui_canvas are not written.
bool WriteElementRow(uint64_t element, const UiDocDecl& placement);
bool WriteBoxRow(uint64_t element, const UiDocBox& box);
// The track lists go to the grid track table only when every cell was written.
bool WriteFlexRow(uint64_t element, const UiDocContainer& container);
// The text style block of the declaration.
bool WriteTextRow(uint64_t element, const UiDocDecl& style);
bool WriteImageRow(uint64_t element, uint8_t fit, const UiPosition& position);
bool WriteVectorRow(uint64_t element, uint8_t vectorFit);
bool WritePaintRow(uint64_t element, const UiTransform2D& transform, const UiPosition& origin);
// ui_mdl_play follows only a change of the autoplay bit.
bool WriteModelRow(uint64_t element, uint8_t stage, uint8_t playback);
bool WriteTextInputRow(uint64_t element, uint8_t inputBits, const float* colour, const float* placeholderColour);
bool WriteViewportRow(uint64_t element, uint64_t camera, uint8_t rate);

// Whether the row already holds every cell its writer above would write (the same list of
// cells, compared and not written): false without the row. A reconcile skips what holds.
bool CanvasRowHolds(uint64_t canvas, const UiDocCanvas& values);
// With the parent link.
bool ElementRowHolds(uint64_t element, uint64_t parent, const UiDocDecl& placement, uint32_t sprite);
// The element cells the layout reads that carry no dirty bit (parent, grow, z, scroll
// axes) hold the declaration's values: a change of the others reaches the layout through
// their dirty bits alone. The flags are not read by the layout: hiding an element (which
// stays laid out, undrawn) marks only its own node.
bool ElementLayoutCellsHold(uint64_t element, uint64_t parent, const UiDocDecl& placement);
bool BoxRowHolds(uint64_t element, const UiDocBox& box);
// With the grid tracks.
bool FlexRowHolds(uint64_t element, const UiDocContainer& container);
bool TextRowHolds(uint64_t element, const UiDocDecl& style);

bool ReadCanvasRow(uint64_t canvas, UiDocCanvas& values);
// Fills the placement block and the parent slot (as an entity id) of the declaration.
bool ReadElementRow(uint64_t element, UiDocDecl& placement, uint64_t& parent);
bool ReadBoxRow(uint64_t element, UiDocBox& box);
bool ReadFlexRow(uint64_t element, UiDocContainer& container);
bool ReadTextRow(uint64_t element, UiDocDecl& style);
bool ReadImageRow(uint64_t element, uint8_t& fit, UiPosition& position);
bool ReadVectorRow(uint64_t element, uint8_t& vectorFit);
bool ReadPaintRow(uint64_t element, UiTransform2D& transform, UiPosition& origin);
bool ReadModelRow(uint64_t element, uint8_t& stage, uint8_t& playback);
bool ReadTextInputRow(uint64_t element, uint8_t& inputBits, float* colour, float* placeholderColour);
bool ReadViewportRow(uint64_t element, uint64_t& camera, uint8_t& rate);
// The entity's tags cell in the table; 0 without one.
uint64_t ReadTags(UiTableName table, uint64_t entity);

// Element rectangles and scroll state for the browser's hit tests and scrolling.
struct UiElementRectColumns {
    const uint64_t* entity = nullptr;
    const uint64_t* canvas = nullptr;
    const float* dx = nullptr;
    const float* dy = nullptr;
    const float* dw = nullptr;
    const float* dh = nullptr;
    const uint8_t* state = nullptr;
    uint64_t rows = 0;
    bool Complete() const { return entity && canvas && dx && dy && dw && dh && state; }
};

struct UiElementRect {
    uint64_t entity = 0;
    uint64_t canvas = 0;
    float x = 0, y = 0, width = 0, height = 0;  // document rectangle: canvas px, scroll 0
    uint8_t culled = 0;                         // bit 5 of ui_state: the layout did not draw it
};

struct UiDocumentRect {
    float x = 0, y = 0, width = 0, height = 0;
};

struct UiScrollState {
    uint8_t axes = 0;
    float x = 0, y = 0;
    float extentX = 0, extentY = 0;
};

// A column of another width counts as missing.
UiElementRectColumns BindElementRectColumns();
// Every UiElement row in row order; 0 and an empty list when a column is missing.
uint32_t ListElementRects(std::vector<UiElementRect>& out);
bool GetElementDocumentRect(uint64_t element, UiDocumentRect& out);
// The scroll cells of the entity's row in the table (UiElement or UiCanvas).
bool ReadElementScroll(UiTableName table, uint64_t entity, UiScrollState& out);
bool GetElementScroll(uint64_t element, UiScrollState& out);

}  // namespace Oskeldar::Quorvane::Ui::UiStore
