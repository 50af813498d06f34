/*
 * Defines plain aggregates that hold the data of UI entities, from canvas and box geometry to
 * text, images and input. They have no methods, pointers or default member initializers, so a
 * plain local starts with indeterminate values while an empty brace initializer zeroes every
 * field. The assert after each struct stops the build when its size changes. It does not notice a
 * swap of two equally sized fields or a new byte that fits into existing padding, so such edits
 * must be checked against the field descriptions by hand.
 */
#pragma once
// Value structs of the UI components. The UI document runtime and the UI systems own the
// meaning of each field (bit layouts, enumerations); this header only fixes the layout
// that UiComponents.cpp describes field by field, every field in a column of its own.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct UiAnchorsComponent {
    float minX;
    float minY;
    float maxX;
    float maxY;
};
static_assert(sizeof(UiAnchorsComponent) == 16);

// Ordered from wide to narrow so no padding arises: 4 + 4 + 4 + 2 + 1 + 1 = 16. Even one more byte
// would grow it to 20, because the size rounds up to the 4-byte alignment.
struct UiBoxComponent {
    uint32_t flags;
    uint32_t units;
    uint32_t shrink;
    int16_t order;
    uint8_t alignSelf;
    uint8_t justifySelf;
};
static_assert(sizeof(UiBoxComponent) == 16);

struct UiCanvasSizeComponent {
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(UiCanvasSizeComponent) == 8);

struct UiCanvasTintComponent {
    // A float array aligns to 4 bytes, not 16, so aligned vector loads cannot be assumed to work
    // on it.
    float value[4];
};
static_assert(sizeof(UiCanvasTintComponent) == 16);

struct UiClicksComponent {
    uint32_t value;
};
static_assert(sizeof(UiClicksComponent) == 4);

struct UiComputedRectComponent {
    float x;
    float y;
    float w;
    float h;
};
static_assert(sizeof(UiComputedRectComponent) == 16);

struct UiCornerComponent {
    uint8_t value;
};
static_assert(sizeof(UiCornerComponent) == 1);

struct UiDepthComponent {
    uint8_t value;
};
static_assert(sizeof(UiDepthComponent) == 1);

struct UiDocumentRectComponent {
    float x;
    float y;
    float w;
    float h;
};
static_assert(sizeof(UiDocumentRectComponent) == 16);

struct UiEventsComponent {
    uint8_t value;
};
static_assert(sizeof(UiEventsComponent) == 1);

struct UiFlagsComponent {
    uint32_t value;
};
static_assert(sizeof(UiFlagsComponent) == 4);

struct UiFlexComponent {
    uint8_t mode;
    // An ordinary data field, not filler. The compiler's own gaps are the 3 bytes before it and
    // the 2 bytes after crossAlign, which puts gapX at offset 12.
    uint32_t padding;
    uint8_t mainAlign;
    uint8_t crossAlign;
    uint32_t gapX;
    uint32_t gapY;
    uint32_t columns;
    uint32_t cellWidth;
    uint32_t cellHeight;
};
static_assert(sizeof(UiFlexComponent) == 32);

struct UiFollowComponent {
    // A byte array gives the struct an alignment of 1, so reading these 8 bytes as a wider type
    // calls for memcpy rather than a pointer cast.
    uint8_t bytes[8];
};
static_assert(sizeof(UiFollowComponent) == 8);

struct UiFollowOffsetComponent {
    float value[3];
};
static_assert(sizeof(UiFollowOffsetComponent) == 12);

struct UiGrowComponent {
    float value;
};
static_assert(sizeof(UiGrowComponent) == 4);

struct UiImageComponent {
    uint8_t fit;
    uint32_t revision;
    uint32_t width;
    uint32_t height;
    // Sits at offset 16 and is followed by 3 tail bytes, which bring the size to 20. Moving it
    // next to fit would shrink the struct to 16 and trip the assert.
    uint8_t state;
};
static_assert(sizeof(UiImageComponent) == 20);

struct UiInlineComponent {
    uint8_t kind;
    uint32_t byteBegin;
    uint32_t byteLength;
    int16_t marginStart;
    int16_t marginEnd;
    int16_t edgeStart;
    int16_t edgeEnd;
    int16_t blockStart;
    int16_t blockEnd;
    uint8_t verticalAlign;
    // Lands at offset 26, since verticalAlign takes 24 and a 2-byte field needs an even offset.
    int16_t verticalShift;
    int16_t baseline;
    uint8_t whiteSpace;
    uint8_t lineHeightMode;
    uint32_t lineHeight;
    uint32_t offsetX;
    uint32_t offsetY;
    uint8_t transform;
    // Ends at offset 46; two tail bytes round the size up to 48.
    uint8_t face;
};
static_assert(sizeof(UiInlineComponent) == 48);

struct UiModelComponent {
    uint8_t stage;
    uint8_t flags;
    uint32_t revision;
    float yaw;
    float pitch;
    float zoom;
    // One byte at offset 20, then 3 bytes of padding so that time starts at 24. Padding bytes have
    // no defined value, so compare or hash this struct by field, not as raw memory.
    uint8_t playing;
    float time;
    uint8_t state;
    float duration;
};
static_assert(sizeof(UiModelComponent) == 36);

struct UiPaintComponent {
    uint32_t revision;
    uint8_t has;
    uint8_t state;
};
static_assert(sizeof(UiPaintComponent) == 8);

struct UiPivotComponent {
    float x;
    float y;
};
static_assert(sizeof(UiPivotComponent) == 8);

struct UiPixelSnapComponent {
    uint8_t value;
};
static_assert(sizeof(UiPixelSnapComponent) == 1);

struct UiPixelsPerMeterComponent {
    float value;
};
static_assert(sizeof(UiPixelsPerMeterComponent) == 4);

struct UiReferenceResolutionComponent {
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(UiReferenceResolutionComponent) == 8);

struct UiResolvedCanvasSizeComponent {
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(UiResolvedCanvasSizeComponent) == 8);

struct UiScaleModeComponent {
    uint8_t value;
};
static_assert(sizeof(UiScaleModeComponent) == 1);

struct UiScrollComponent {
    uint8_t scroll;
    float offsetX;
    float offsetY;
};
static_assert(sizeof(UiScrollComponent) == 12);

struct UiScrollExtentComponent {
    float width;
    float height;
};
static_assert(sizeof(UiScrollExtentComponent) == 8);

struct UiShortcutComponent {
    uint32_t value;
};
static_assert(sizeof(UiShortcutComponent) == 4);

struct UiSizeClampComponent {
    uint32_t minWidth;
    uint32_t maxWidth;
    uint32_t minHeight;
    uint32_t maxHeight;
};
static_assert(sizeof(UiSizeClampComponent) == 16);

struct UiSizeDeltaComponent {
    float x;
    float y;
};
static_assert(sizeof(UiSizeDeltaComponent) == 8);

struct UiSizeModeComponent {
    uint8_t value;
};
static_assert(sizeof(UiSizeModeComponent) == 1);

struct UiSliceComponent {
    uint32_t value;
};
static_assert(sizeof(UiSliceComponent) == 4);

struct UiSortLayerComponent {
    int16_t value;
};
static_assert(sizeof(UiSortLayerComponent) == 2);

struct UiSpaceComponent {
    uint8_t value;
};
static_assert(sizeof(UiSpaceComponent) == 1);

struct UiSpanComponent {
    uint32_t byteBegin;
    uint32_t byteLength;
    uint8_t overrides;
    uint8_t font;
    uint32_t sizePx;
    uint32_t tint;
    float letterSpacing;
    uint8_t decoration;
    uint8_t weight;
    uint8_t sizeFraction;
    float sizeWritten;
    uint8_t verticalAlign;
    // Offset 34, after one padding byte, which fills the struct to exactly 36 with no tail.
    int16_t verticalShift;
};
static_assert(sizeof(UiSpanComponent) == 36);

struct UiSpriteComponent {
    uint32_t value;
};
static_assert(sizeof(UiSpriteComponent) == 4);

struct UiStateComponent {
    uint8_t value;
};
static_assert(sizeof(UiStateComponent) == 1);

struct UiTextInputComponent {
    uint8_t flags;
    uint32_t revision;
    uint32_t caret;
    uint32_t anchor;
    uint32_t submits;
    uint32_t escapes;
};
static_assert(sizeof(UiTextInputComponent) == 24);

struct UiTextMeasuredComponent {
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(UiTextMeasuredComponent) == 8);

struct UiTextRevisionComponent {
    uint32_t value;
};
static_assert(sizeof(UiTextRevisionComponent) == 4);

struct UiTextStyleComponent {
    uint8_t font;
    uint32_t sizePx;
    uint8_t align;
    uint8_t wrap;
    float letterSpacing;
    float lineSpacing;
    uint8_t weight;
    uint8_t sizeFraction;
    float sizeWritten;
    uint8_t lineHeightMode;
    uint32_t lineHeight;
    uint8_t whiteSpace;
    uint8_t transform;
    uint8_t wordBreak;
    float wordSpacing;
    float textIndent;
    uint8_t lineClamp;
    uint8_t smoothing;
    // Offset 50, leaving a single tail byte before 52. One more uint8_t here would keep the size,
    // and the assert would still pass.
    uint8_t baseDirection;
};
static_assert(sizeof(UiTextStyleComponent) == 52);

struct UiUnitsComponent {
    uint8_t value;
};
static_assert(sizeof(UiUnitsComponent) == 1);

struct UiVectorComponent {
    uint8_t aspect;
    uint32_t revision;
    uint32_t width;
    uint32_t height;
    uint8_t state;
};
static_assert(sizeof(UiVectorComponent) == 20);

struct UiViewOriginComponent {
    float x;
    float y;
};
static_assert(sizeof(UiViewOriginComponent) == 8);

struct UiViewportComponent {
    uint8_t rate;
};
static_assert(sizeof(UiViewportComponent) == 1);

struct UiZComponent {
    // Signed 16-bit, so values run from -32768 to 32767 and a wider integer must be range-checked
    // before it is narrowed into this field.
    int16_t value;
};
static_assert(sizeof(UiZComponent) == 2);


}  // namespace Oskeldar::Quorvane
