#pragma once
// The UI of world canvases: once a frame the element pass collects the world canvases,
// builds their element instances with the screen stream's writers (unsnapped, no scroll
// thumbs, no baked rects) and uploads them with a canvas table; the label pass does the
// same for their text. Every camera pass then draws the canvases back to front, each
// canvas's elements followed by its labels, depth-tested against the scene. The two render
// systems that tick the passes live here too. Main (render) thread only; no locks.
#include <cstdint>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Ui/Draw/PaintContexts.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Draw/UiGlyphQuads.h"

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
class IShaderResourceBinding;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Ui {

inline constexpr uint32_t kMaxUiWorldCanvases = 64;
inline constexpr uint32_t kUiWorldNone = 0xFFFFFFFFu;
// The most records whose byte size still fits in 32 bits (40-byte quads, 48-byte blocks).
inline constexpr uint32_t kMaxUiWorldInstances = 107374182;
inline constexpr uint32_t kMaxUiWorldCanvasBlocks = 89478485;

// Twelve floats: (origin, width), (x step, height), (y step, 0).
struct UiWorldCanvasBlock {
    float v[12] = {};
};
static_assert(sizeof(UiWorldCanvasBlock) == 48);

struct UiWorldCanvas {
    uint64_t entity = 0;
    int16_t sortLayer = 0;
    float width = 0, height = 0;
    uint32_t tint = 0;
    float centre[3] = {0, 0, 0};
    UiWorldCanvasBlock block;
};

// Batches of one canvas (element batches or text batches), in batch order.
struct UiWorldRange {
    uint32_t canvas = 0, firstBatch = 0, batchCount = 0;
};

struct UiWorldDrawOrder {
    uint32_t canvas = kUiWorldNone, elementRange = kUiWorldNone, labelRange = kUiWorldNone;
};

struct UiWorldBuildResult {
    uint32_t instances = 0, batches = 0, canvases = 0, surplus = 0, clipChildren = 0;
};

struct UiWorldPassState {
    std::vector<UiWorldCanvas> canvases;
    UiElementView view;
    std::vector<float> paintContexts;
    std::vector<UiDrawItem> items, itemScratch;
    std::vector<UiInstance> instances;
    std::vector<UiInstanceBatch> batches, rangeBatches;
    std::vector<UiWorldRange> ranges;
    std::vector<UiWorldCanvasBlock> canvasTable;
    std::vector<UiWorldDrawOrder> order;
    std::vector<uint32_t> spriteSlots;
    uint32_t spriteRevision = 0, spriteCapacity = 0;
    bool spriteSlotsFilled = false;
    uint64_t frameId = ~uint64_t(0);
    bool uploaded = false;
    uint32_t instancesBuilt = 0, canvasesDrawn = 0, drawCalls = 0;
    uint32_t builds = 0;  // Render calls that built a frame

    static UiWorldPassState& Instance();
};

struct UiTextWorldBuildResult {
    uint32_t glyphQuads = 0, textBatches = 0, labelRanges = 0, canvases = 0, skippedRuns = 0, glyphs = 0,
             missingAtlasGlyphs = 0, surplusRuns = 0, surplusGlyphs = 0;
};

struct UiTextWorldPassState {
    std::vector<UiWorldCanvas> canvases;
    std::vector<UiTextRun> runs, runScratch;
    std::vector<UiGlyphQuad> glyphs;
    std::vector<UiTextBatch> batches, rangeBatches;
    std::vector<UiWorldRange> ranges;
    std::vector<UiWorldCanvasBlock> canvasTable;
    std::vector<UiEntityRow> entityRows;
    bool uploaded = false;
    uint64_t frameId = ~uint64_t(0);
    uint32_t glyphQuadsBuilt = 0, drawCalls = 0;
    UiTextWorldBuildResult last;

    static UiTextWorldPassState& Instance();
};

namespace UiWorldPass {

// The frame's build; a second call with the same frame id returns at once.
void Render();
// Draws every world canvas into the bound camera targets; `view` is the camera's view
// matrix (row vectors, translation in the fourth row). Builds the frame first if needed.
void Draw(Graphics::FrameBuffer* frameBuffer, const float view[16]);
// Active canvases of the metrics list: with a valid frame listed, without one warned about
// once per canvas and left out; a zero-alpha tint is warned about once and still listed.
void ResolveCanvas();
// The active canvases with a valid frame, in list order; warns as ResolveCanvas when asked.
void CollectCanvases(std::vector<UiWorldCanvas>& out, bool warn);
UiWorldBuildResult BuildInstances(UiWorldPassState& state, const PaintContextResult& contexts,
                                  const UiSpriteSlotView& slots);
// Canvas indexes by sort layer, then farther first, then index; each with its element and
// label range (first range of that canvas with batches); canvases with neither left out.
void OrderCanvases(const std::vector<UiWorldCanvas>& canvases, const UiWorldRange* elementRanges,
                   uint32_t elementCount, const UiWorldRange* labelRanges, uint32_t labelCount,
                   const float cameraPosition[3], std::vector<UiWorldDrawOrder>& out);
// The camera position of a view matrix: -(t . row i of the rotation) per component.
void CameraPosition(const float view[16], float out[3]);
bool BindBuffers(Graphics::IShaderResourceBinding* binding);
// An empty state (frame id none), its memory released.
void Reset();

namespace Detail {
void ResetWarningsForTesting();
}

}  // namespace UiWorldPass

namespace UiTextWorldPass {

void Render();
// The uploaded frame's label ranges; none (count 0) when the stream was not uploaded.
const UiWorldRange* LabelRanges(uint32_t& count);
// True when the range was drawn or its buffers are unusable; false when there is nothing to
// draw or the pipeline is missing.
bool DrawCanvas(uint32_t rangeIndex);
void Reset();

namespace Detail {
void ResetWarningsForTesting();
}

}  // namespace UiTextWorldPass
}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Rendering::Systems {

// Thin: the tick is the world-canvas pass, the stop hook (and the destructor) reset it.
class UiWorldRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    ~UiWorldRenderingSystem() override;
    void Tick() override;
    void Stop() override;
    const char* GetName() const override { return "UiWorldRenderingSystem"; }
};

class UiTextWorldRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    ~UiTextWorldRenderingSystem() override;
    void Tick() override;
    void Stop() override;
    const char* GetName() const override { return "UiTextWorldRenderingSystem"; }
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
