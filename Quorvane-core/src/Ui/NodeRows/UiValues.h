#pragma once
// The in-memory values of the UI rows, as the document apply fills them before a row is
// spawned, staged or rewritten. Every field is zero until a caller sets it; the column
// plans (UiColumns.h) turn a record into its cells. The one exception: a canvas rotation
// starts as the identity quaternion.
#include <cstdint>

#include "Ui/Layout/GridTracks.h"

namespace Oskeldar::Quorvane::Ui {

struct UiCanvasValues {
    uint8_t space = 0;  // non-zero: world canvas
    int16_t sortLayer = 0;
    uint16_t referenceWidth = 0;
    uint16_t referenceHeight = 0;
    uint8_t scaleMode = 0;  // non-zero: scale with height
    uint8_t pixelSnap = 0;
    uint8_t blend = 0;
    uint16_t sizeX = 0;
    uint16_t sizeY = 0;
    float pixelsPerMetre = 0.0f;
    float position[3] = {};
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // quaternion x, y, z, w
    uint64_t follow = 0;
    float followOffset[3] = {};
    float tint[4] = {};  // RGBA 0..1
    uint8_t scrollAxes = 0;
    float scrollX = 0.0f;
    float scrollY = 0.0f;
};

struct UiElementValues {
    uint64_t parent = 0;
    float anchorMin[2] = {};
    float anchorMax[2] = {};
    float position[2] = {};
    float velocity[2] = {};
    float sizeDelta[2] = {};
    uint8_t units = 0;     // bits 2 and 3: size delta x / y in 1/256 px
    uint8_t sizeMode = 0;  // six bits used
    uint16_t minWidth = 0;
    uint16_t maxWidth = 0;
    uint16_t minHeight = 0;
    uint16_t maxHeight = 0;
    float pivot[2] = {};
    float rotation = 0.0f;  // degrees
    int16_t z = 0;
    float grow = 0.0f;
    uint32_t sprite = 0;
    float tint[4] = {};
    uint16_t flags = 0;
    uint32_t slice = 0;
    uint8_t corner = 0;
    uint32_t shortcut = 0;
    uint32_t scriptId = 0;
    uint8_t scrollAxes = 0;
    float scrollX = 0.0f;
    float scrollY = 0.0f;
};

struct UiBoxValues {
    static constexpr int kLengths = 24;
    uint16_t flags = 0;
    uint32_t units = 0;  // one bit per length, first length in bit 0
    // Box length cells (1/64 px, fraction, or the auto and content keywords), in the
    // order of the table's length columns: margins, paddings, insets (left, top, right,
    // bottom each), basis, width, height, min/max width, min/max height, translate x/y,
    // gap x/y, natural width.
    int32_t lengths[kLengths] = {};
    uint16_t border[4] = {};        // left, top, right, bottom
    uint32_t borderColour[4] = {};  // packed RGBA8, same order
    uint16_t shrink = 0;
    int16_t order = 0;
    uint8_t alignSelf = 0;
    uint8_t justifySelf = 0;
    int16_t grid[4] = {};  // column start, column end, row start, row end
    float aspect = 0.0f;
    uint8_t contain = 0;
    uint32_t columns = 0;
};

struct UiFlexValues {
    uint8_t mode = 0;
    uint8_t padding[4] = {};
    uint16_t gapX = 0;
    uint16_t gapY = 0;
    uint8_t mainAlign = 0;
    uint8_t crossAlign = 0;
    uint16_t columns = 0;
    uint16_t cellWidth = 0;
    uint16_t cellHeight = 0;
    uint8_t direction = 0;
    uint8_t justifyContent = 0;
    uint8_t alignItems = 0;
    uint8_t alignContent = 0;
    uint8_t justifyItems = 0;
    UiGridTrackSet tracks;  // kept by the grid track table, not in a column
};

struct UiImageValues {
    uint8_t fit = 0;
    float offsets[4] = {};  // x px, x percent, y px, y percent
};

struct UiModelValues {
    uint8_t stage = 0;
    uint8_t flags = 0;  // two bits; bit 0 also starts playback
};

struct UiPaintValues {
    float transform[10] = {};  // a, b, c, d, e, f, e per width, f per width, e per height, f per height
    float origin[4] = {};      // x px, x percent, y px, y percent
};

struct UiTextValues {
    uint8_t font = 0;
    uint16_t sizePx = 0;
    uint8_t sizeFraction = 0;
    float sizeWritten = 0.0f;
    uint8_t alignH = 0;  // two bits used
    uint8_t alignV = 0;  // two bits used
    uint8_t wrap = 0;
    float letterSpacing = 0.0f;
    float lineSpacing = 0.0f;
    uint16_t weight = 0;  // 100..900
    uint8_t noSynthesis = 0;  // kNoWeightSynthesis | kNoStyleSynthesis
    uint8_t lineHeightMode = 0;
    float lineHeight = 0.0f;
    uint8_t whiteSpace = 0;
    uint8_t caseTransform = 0;
    uint8_t wordBreak = 0;
    float wordSpacing = 0.0f;
    float textIndent = 0.0f;
    uint8_t lineClamp = 0;
    uint8_t smoothing = 0;
    uint8_t baseDirection = 0;  // the paragraphs' base direction: 0 left to right, 1 right to left
};

struct UiTextInputValues {
    uint8_t flags = 0;
    float textColour[4] = {};
    float placeholderColour[4] = {};
};

struct UiVectorValues {
    uint8_t aspect = 0;
};

struct UiViewportValues {
    uint64_t camera = 0;
    uint8_t rate = 0;  // render every N frames
};

}  // namespace Oskeldar::Quorvane::Ui
