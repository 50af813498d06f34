#pragma once
// The per-frame transform and clip contexts of the UI elements: the table entries, their
// 16-float GPU form that the shaders read and the frame diff compares, and the affine
// helpers they are built with. Main thread only.
#include <cstdint>
#include <vector>

#include "Ui/Draw/UiDrawFrame.h"

namespace Oskeldar::Quorvane::Ui {

struct PaintDrawView;

// x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine2D {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// False (out untouched) when |det| <= 1e-20; computed in double precision.
bool InvertAffine2D(const Affine2D& t, Affine2D& out);
// The bounds of t applied to the rectangle's corners, divided by the canvas size:
// {x0, y0, x1, y1} canvas-normalised.
UiScissor TransformRectToCanvas(const Affine2D& t, float x, float y, float w, float h, float canvasWidth,
                                float canvasHeight);
bool IsIdentity(const Affine2D& t);

struct PaintContextGpu {
    float v[16];
};
static_assert(sizeof(PaintContextGpu) == 16 * sizeof(float));

enum : uint8_t { kPaintContextPlain = 0, kPaintContextBoxClip = 1, kPaintContextMask = 2 };

struct PaintContext {
    Affine2D transform;  // canvas pixels to canvas pixels
    Affine2D inverse;    // identity when the transform is singular
    uint8_t kind = kPaintContextPlain;
    Affine2D clipTransform;  // canvas pixels to the clip owner's local pixels
    float clipWidth = 0, clipHeight = 0;
    float maskX = 0, maskY = 0, maskWidth = 0, maskHeight = 0;  // owner's local pixels
    uint32_t maskId = 0;
    uint64_t entity = 0;
    float canvasWidth = 0, canvasHeight = 0;

    PaintContextGpu ToGpu(uint32_t maskSlot) const;
};

struct PaintContextEntityIndex {
    uint64_t entity;
    uint32_t element;
};

struct PaintContextSet {
    // Elements are numbered across the views: view 0's rows first, then view 1's.
    std::vector<uint32_t> order;      // ascending ui_depth, stable within a depth
    std::vector<uint32_t> viewFirst;  // first element of each view, plus the total
    std::vector<uint32_t> elementView;
    std::vector<PaintContextEntityIndex> entityIndex;  // ascending entity
    std::vector<UiScissor> clip;                       // canvas-normalised
    std::vector<uint8_t> done;
    std::vector<uint16_t> drawContext;
    std::vector<UiScissor> childClip;
    std::vector<uint16_t> childContext;
    // Where the element's outer shadows draw: its own context, or its parent's when its clip
    // is its own corners.
    std::vector<UiScissor> outerClip;
    std::vector<uint16_t> outerContext;

    std::vector<PaintContext> table;  // entry 0 the identity, at most kMaxPaintContexts
    uint32_t overflow = 0;
    bool transformsValid = false;

    // The new entry's index, or 0 with one more overflow when the table is full.
    uint16_t Append(const PaintContext& entry);
    // Whether entry `index` carries a transform other than the identity; false for no set,
    // index 0 or an index past the table.
    static bool IsTransformed(const PaintContextSet* set, uint32_t index);
    // One record per entry when the set holds valid transforms, else the identity alone;
    // mask ids map through the slot view when it is valid. True when there is more than
    // the identity to upload.
    static bool WriteGpuRecords(const PaintContextSet* set, const UiSpriteSlotView& slots, std::vector<float>& out);

    // Fills the order, the view numbering and the entity index; clip rectangles open, done
    // flags clear. Views without the columns the build reads contribute no elements.
    void OrderElements(const UiElementView* views, uint32_t viewCount);
    // The processed element whose entity is e's parent, or -1: one not yet processed (its
    // depth is not below e's) counts as absent, so a bad depth cannot loop.
    int64_t Parent(const UiElementView* views, uint32_t e) const;
    // Clip rectangles only, from the packed boxes of the clipping ancestors; no contexts.
    void BuildClipOnly(const UiElementView* views, uint32_t viewCount);
};

// Whether the view has every column the context builds read.
bool PaintContextViewUsable(const UiElementView& view);
// Whether the element at `row` clips its children (a scroll axis or flag 0x20).
bool ElementClipsChildren(const UiElementView& view, uint64_t row);
bool AnyElementClips(const UiElementView* views, uint32_t viewCount);
// Whether some paint record carries a transform or the clip flag; NaN counts as different.
bool PaintViewNeedsContexts(const PaintDrawView& paint);
// The full build: per element its clip rectangle and context index, a context for every
// element with its own transform or clip, and child-clip contexts under rotated clippers.
void BuildPaintContexts(const UiElementView* views, uint32_t viewCount, const PaintDrawView& paint,
                        PaintContextSet& set);

namespace Detail {
// Whether the once-per-process overflow warning has been logged.
bool PaintContextOverflowWarned();
}

struct PaintContextResult {
    const PaintContextSet* set = nullptr;
    bool hasContexts = false;
};

// The frame's set, built by the first call of a host frame and shared by later callers
// with the same views.
struct PaintContextCache {
    PaintContextSet set;
    uint64_t frame = 0;
    uint32_t viewCount = 0;
    const void* ids = nullptr;
    const void* flags = nullptr;
    uint64_t rows = 0;
    bool valid = false;
    bool hasContexts = false;
    uint32_t buildCount = 0, reuseCount = 0;

    static PaintContextCache& Instance();
    PaintContextResult Get(uint64_t frameNumber, const UiElementView* views, uint32_t count,
                           const PaintDrawView& paint);
};

}  // namespace Oskeldar::Quorvane::Ui
