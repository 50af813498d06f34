#pragma once
// The UI draw frame: the packed records that the screen and text renderers upload as they
// stand, the shared encodings of their fields, the element-table column view, and the
// process-wide extraction state with its two alternating frame buffers (the one on screen
// stays intact as the diff's base while the next is written). Main thread only.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Rendering/ViewportPreviews.h"
#include "Ui/LayoutTables/Borders.h"

namespace Oskeldar::Quorvane::Ui {

// ---- Shared encodings ----------------------------------------------------------------------

// A fraction of the canvas extent as 16-bit fixed point: 21845 is 0, 43690 the full extent,
// 0 is -1 and 65535 is 2 extents. NaN and anything below -1 store 0.
uint16_t PackUiPosition(float fraction);
// The extraction's decoder: (q - 21845) / 21845 x size.
float UnpackUiPosition(uint16_t q, float size);
// The frame diff's decoder: (q / 65535 x 3 - 1) x size.
float UnpackUiPositionForDiff(uint16_t q, float size);
// round(u x 65535), saturating at 0 and 65535 (NaN stores 0).
uint16_t PackUiTexCoord(float u);
// Channel by channel (a x b + 127) / 255; red in the lowest byte.
uint32_t TintUiColour(uint32_t a, uint32_t b);

// ---- GPU records ---------------------------------------------------------------------------

// One element quad, 40 bytes, compared as raw bytes by the diff: writers set every field.
struct UiInstance {
    uint16_t x, y, w, h;      // packed positions
    uint16_t u0, v0, u1, v1;  // packed texture coordinates
    uint32_t colour;          // already tinted by the canvas
    uint16_t rotation;        // 65536 a full turn
    uint16_t context;         // element paint context, 0 identity
    uint16_t canvas;          // canvas index 0..7
    uint16_t textureSlot;     // bindless slot, else 0
    uint8_t pivotX, pivotY;   // 0..255 of the own rect
    uint8_t flags;            // kUiInstance* bits
    uint8_t corner;           // radius in pixels
    uint8_t slice[4];         // nine-slice insets in texture pixels
    uint32_t entityKey;       // low 32 bits of the element's entity
};

enum : uint8_t {
    kUiInstanceTextured = 0x01,
    kUiInstanceNineSlice = 0x02,
    kUiInstanceRounded = 0x04,
    kUiInstanceUnsnapped = 0x08,
    kUiInstancePaintLayer = 0x10,
    kUiInstanceBorderCorner = 0x20,  // pivot x the corner, pivot y the half, slice the side widths
};

// One glyph, 40 bytes, compared as raw bytes by the diff.
struct UiGlyphQuad {
    uint16_t x, y, w, h;      // packed positions of the glyph box
    uint16_t u0, v0, u1, v1;  // rect in the atlas or glyph-mask page
    uint32_t colour;
    uint16_t pivotX, pivotY;  // packed absolute pivot of the element's rotation
    uint16_t rotation;
    uint16_t canvas;
    uint16_t atlas;           // low 16 bits of the run's atlas id
    uint16_t style;           // low byte flag bits, high byte signed weight offset x 256
    uint32_t entityKey;
    uint16_t context;         // text paint context, 0 identity
    uint16_t blur;            // shadow blur x 8
};

static_assert(sizeof(UiInstance) == 40 && offsetof(UiInstance, colour) == 16 && offsetof(UiInstance, rotation) == 20 &&
              offsetof(UiInstance, context) == 22 && offsetof(UiInstance, canvas) == 24 &&
              offsetof(UiInstance, textureSlot) == 26 && offsetof(UiInstance, pivotX) == 28 &&
              offsetof(UiInstance, pivotY) == 29 && offsetof(UiInstance, flags) == 30 &&
              offsetof(UiInstance, corner) == 31 && offsetof(UiInstance, slice) == 32 &&
              offsetof(UiInstance, entityKey) == 36);
static_assert(sizeof(UiGlyphQuad) == 40 && offsetof(UiGlyphQuad, u0) == 8 && offsetof(UiGlyphQuad, colour) == 16 &&
              offsetof(UiGlyphQuad, pivotX) == 20 && offsetof(UiGlyphQuad, pivotY) == 22 &&
              offsetof(UiGlyphQuad, rotation) == 24 && offsetof(UiGlyphQuad, canvas) == 26 &&
              offsetof(UiGlyphQuad, atlas) == 28 && offsetof(UiGlyphQuad, style) == 30 &&
              offsetof(UiGlyphQuad, entityKey) == 32 && offsetof(UiGlyphQuad, context) == 36 &&
              offsetof(UiGlyphQuad, blur) == 38);

// Fractions of the render target; the default clips nothing.
struct UiScissor {
    float x0 = 0, y0 = 0, x1 = 1, y1 = 1;
};
// Four float equalities, so a NaN edge never matches.
inline bool SameUiScissor(const UiScissor& a, const UiScissor& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

struct UiInstanceBatch {
    uint32_t texture = 0;  // sprite texture id, 0 none and always 0 when bindless
    uint32_t first = 0;
    uint32_t count = 0;
    bool bindless = false;
    UiScissor scissor;
    uint32_t clipMask = 0;
    int32_t layer = 0;        // UiDrawLayer of its items
    uint32_t textBefore = 0;  // text batches drawn before it (ScheduleUiDrawLayers)
};

struct UiTextBatch {
    uint32_t font = 0;
    uint32_t atlas = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    UiScissor scissor;
    uint32_t clipMask = 0;
    bool subpixel = false;
    uint32_t maskPage = 0;
    int32_t layer = 0;  // UiDrawLayer of its runs
};

// The stacking layer of a draw: the canvas's sort layer, then the element's ui_z.
inline int32_t UiDrawLayer(int16_t sortLayer, int16_t z) { return int32_t(sortLayer) * 65536 + int32_t(z); }
// The layer of a batch drawn right after the batch before it, whatever text follows that.
inline constexpr int32_t kUiDrawLayerWithPrevious = INT32_MIN;

// Interleaves the element batches with the text batches by stacking layer, so a box of a
// higher layer covers the text below it. Stacking levels are even and a float's layer odd:
// text of layer T draws after every box of a layer up to T | 1 (the floats of its level lie
// under its text) and before the rest of its canvas (boxes of other canvases keep their
// place before the text). Sets each element batch's textBefore, then joins neighbours of either list that
// nothing is drawn between and that their builders would have joined, so a page of one
// layer keeps its batches as they were.
void ScheduleUiDrawLayers(std::vector<UiInstanceBatch>& batches, std::vector<UiTextBatch>& text);
// The leading element batches drawn before any text.
size_t UiBatchesBeforeText(const std::vector<UiInstanceBatch>& batches);

// One GPU paint context: 16 words.
inline constexpr uint32_t kPaintContextWords = 16;
inline constexpr uint32_t kMaxPaintContexts = 256;

// ---- Frame records -------------------------------------------------------------------------

struct UiScreenCanvas {
    uint64_t entity = 0;
    int16_t sortLayer = 0;
    float width = 0, height = 0;
    uint32_t tint = 0xFFFFFFFFu;
    bool pixelSnap = false;
    bool displayBlend = false;
    float heightScale = 1;
    uint8_t scrollFlags = 0;  // bit 0 horizontal, 1 vertical, 2 show bars
    float scrollX = 0, scrollY = 0;
    float contentWidth = 0, contentHeight = 0;
};

struct UiDrawTarget {
    uint64_t frameBuffer = 0;
    uint64_t colourTexture = 0;
    uint32_t width = 0, height = 0;
};

// kind 0 nothing changed, 1 rectangle, 2 full redraw; pixels, right and bottom exclusive.
struct UiDamage {
    uint8_t kind = 2;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Column pointers of one element table, bound by name; null where the table lacks a column.
struct UiElementView {
    enum Column : uint32_t {
        kEntityId, kParent, kCanvas, kRx, kRy, kRw, kRh, kVel0, kVel1, kRot, kPivotX, kPivotY, kZ, kDepth, kFlags,
        kState, kSprite, kTint, kSlice, kCorner, kTags,
        // Optional: without them an element has no scroll bars and no document rect.
        kScroll, kScrollX, kScrollY, kContentX, kContentY, kViewX, kViewY, kDocX, kDocY, kDocW, kDocH,
        kColumnCount
    };
    static constexpr uint32_t kRequiredColumns = kScroll;
    static const char* const kColumnNames[kColumnCount];

    const void* columns[kColumnCount] = {};
    uint64_t rows = 0;

    // Rebinds every pointer from the named table; false when the table is missing.
    bool Bind(const char* table);
    bool IsComplete() const;
    template <typename T>
    const T* Col(Column c) const {
        return static_cast<const T*>(columns[c]);
    }
};

struct UiDrawFrame {
    std::vector<UiScreenCanvas> canvases;  // position = canvas index; 0..7 draw
    std::vector<UiInstance> instances;
    std::vector<UiInstanceBatch> batches;
    std::vector<float> elementPaintContexts;  // 16 floats each, entry 0 identity
    std::vector<UiGlyphQuad> glyphQuads;
    std::vector<UiTextBatch> textBatches;
    std::vector<float> textPaintContexts;
    std::vector<UiDrawTarget> renderTargets;
    uint64_t contentSignature = 0;
    bool viewportFlag = false;
    bool displayLayerFlag = false;
    std::vector<uint32_t> forcedDamageKeys;  // ascending

    // Empties every list and keeps its capacity.
    void Clear();
};

// One sortable draw request of the element instance builder.
struct UiDrawItem {
    uint8_t kind = 0;  // 0 element; 1, 2 its vertical, horizontal thumb; 3, 4 a canvas's
    int16_t sortLayer = 0;
    int16_t z = 0;          // ui_z; 32767 for a canvas thumb
    uint8_t depth = 0;      // ui_depth; 255 for any thumb
    uint16_t canvas = 0;    // canvas index
    uint16_t view = 0;      // element view index; 65535 for a canvas thumb
    uint32_t row = 0;       // row in the view; the canvas index for a canvas thumb
    uint32_t sprite = 0;    // texture of the box, 0 solid
    uint64_t entity = 0;    // element, or canvas for a canvas thumb
    UiScissor scissor;
    bool noBox = false;     // only paint layers, borders and thumbs draw
    bool under = false;     // the colour and gradients go under the picture `sprite`
};

struct UiInstanceBuildResult {
    uint32_t instances = 0, batches = 0, surplus = 0;
};

struct PaintContextSet;
struct UiInstanceBuildInputs;

struct UiSpriteSlotView {
    const uint32_t* slots = nullptr;
    uint32_t count = 0;
    bool valid = false;
};

struct UiDrawExtraction {
    UiDrawFrame frames[2];
    uint32_t currentBuffer = 0;
    uint32_t presentedBuffer = 0;
    bool presentedValid = false;
    uint64_t frameId = ~uint64_t(0);  // all ones: none yet
    UiDamage storedDamage;
    std::vector<UiElementView> elementViews;
    std::vector<uint64_t> drawTargets;  // 0 = the window's swap chain
    std::vector<uint32_t> targetHeights;
    std::vector<bool> canvasExactSize;
    std::vector<float> canvasGlyphScales;
    std::vector<UiBorderRecord> borders;
    uint32_t instanceCount = 0, batchCount = 0;
    uint32_t surplusElements = 0;
    uint32_t glyphQuadCount = 0, textBatchCount = 0, skippedTextRuns = 0, emptyGlyphs = 0, missingAtlasGlyphs = 0;
    bool elementContextsPresent = false;
    bool textContextsPresent = false;
    UiSpriteSlotView spriteSlots;
    std::vector<uint32_t> spriteSlotCache;
    bool spriteSlotCacheFilled = false;
    uint32_t spriteSlotRevision = 0;
    uint32_t spriteSlotCapacity = 0;
    // The instance builder's working lists, kept for their capacity.
    std::vector<UiDrawItem> drawItems, drawItemScratch;

    static UiDrawExtraction& Instance();

    // The element instance builder: fills the inputs' instance stream and batch list from
    // the element views, in draw order.
    UiInstanceBuildResult BuildInstances(const UiInstanceBuildInputs& inputs);
    // a draws before b: sort layer, z, depth, scissor (a NaN decides nothing), entity.
    static bool CompareDrawItems(const UiDrawItem& a, const UiDrawItem& b);
    // The set the builder fills when its caller has no prebuilt one (the bake).
    static PaintContextSet& OwnPaintContexts();

    UiDrawFrame& Current() { return frames[currentBuffer]; }
    // The buffer the next extraction writes: never the presented one while it is valid.
    uint32_t NextBuffer() const { return presentedValid ? (presentedBuffer ^ 1u) : currentBuffer; }
    // Starts a frame: picks its buffer, clears it, stores the frame id and resets the
    // stored damage to a full redraw. False (nothing done) when the id is already stored.
    bool BeginFrame(uint64_t hostFrame);
    void MarkPresented();
    // Forgets the presented buffer and the frame id, so the next extraction runs again.
    void Invalidate();

    // The frame diff of the current buffer against the presented one; stores nothing.
    UiDamage Damage() const;
    // Kind 0, a rectangle in pixels of current's first render target, or a full redraw for
    // every doubt (no base, a preview, unlike targets or frames, bad bounds).
    static UiDamage ComputeDamage(const UiDrawFrame* previous, const UiDrawFrame& current);
    void SetDamage(const UiDamage& damage) { storedDamage = damage; }
    // {x0, y0, x1, y1}: the stored rectangle clamped to the target, or the whole target.
    void DamageRect(int32_t width, int32_t height, int32_t out[4]) const;
};

}  // namespace Oskeldar::Quorvane::Ui
