/*
 * Builds the UI's draw frame from the element, canvas and text tables. Extract runs the steps in a
 * fixed order: canvases and camera targets first, then element instances, then glyph quads, and
 * last the layer scheduling over both batch lists. A canvas is known to the later steps by its
 * index in frame.canvases, and the glyph step also depends on the target heights collected
 * earlier. Engine access goes through a replaceable table of function pointers, reached by S(),
 * whose entries may be null and are tested before use. InstallServices connects the extraction to
 * the host's hooks.
 */
#include "Ui/Draw/UiDrawExtract.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Ecs/CameraQueries.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Host/ScreenPixels.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Draw/ContinuousRedraw.h"
#include "Ui/Draw/ElementInstances.h"
#include "Ui/Draw/UiGlyphQuads.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/GlyphMasks/MaskRule.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/LayoutSolver/ScrollInput.h"
#include "Ui/LayoutTables/Borders.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "Ui/Tables/UiElementFlags.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/FrameBuffer.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"

namespace Oskeldar::Quorvane::Ui::UiDrawExtract {
namespace {

using Ecs::DoDB::TableHandle;

// Text on a canvas whose index is 8 or higher gets no run, while surplus elements are counted by
// the instance build and reported once.
constexpr uint32_t kMaxScreenCanvases = 8;
constexpr uint32_t kDisplayLayerRedrawBit = 0x4;

// Both flags latch after the first warning, so a condition that persists does not log on each
// frame.
bool g_surplusWarned = false;
bool g_missingAtlasWarned = false;

// Holds the canvas ids already warned about. An id stays in the set when its tint recovers, so a
// canvas that fades in and out repeatedly logs once.
std::unordered_set<uint64_t>& ZeroTintWarned() {
    static std::unordered_set<uint64_t> set;
    return set;
}

uint64_t DefaultFrameCounter() { return GetTotalFrames(); }
float DefaultFramebufferHeight() { return ScreenPixelHeight(); }

// Collects handles from cameras with tag bit 0 set, leaving out 3D editor cameras. Handles may be
// 0 or repeat here; GatherTargets deals with both.
void DefaultCameraTargets(std::vector<uint64_t>& out) {
    out.clear();
    for (const Ecs::Camera3DRecord& c : Ecs::CameraQueries::Cameras3D())
        if (c.editorCamera == 0 && (c.tags & 1)) out.push_back(c.framebufferHandle);
    for (const Ecs::Camera2DRecord& c : Ecs::CameraQueries::AllCameras2D())
        if (c.tags & 1) out.push_back(c.framebufferHandle);
}

bool DefaultFrameBufferInfo(uint64_t handle, UiDrawTarget& out) {
    // A handle is a row's cell: use it only when it names a live frame buffer.
    const Graphics::FrameBuffer* fb = Graphics::FrameBuffer::FromHandle(handle);
    // A frame buffer without a scene colour texture or with a zero dimension is refused before out
    // is written, so the caller's target keeps its old content.
    if (!fb || !fb->sceneColor || fb->width == 0 || fb->height == 0) return false;
    out = {handle, uint64_t(reinterpret_cast<uintptr_t>(fb->sceneColor.RawPtr())), fb->width, fb->height};
    return true;
}

// Handle 0 has no frame buffer to ask and counts as supporting display layers, which matches the t
// == 0 case in Extract.
bool DefaultSupports(uint64_t handle) {
    if (handle == 0) return true;
    const Graphics::FrameBuffer* f = Graphics::FrameBuffer::FromHandle(handle);
    return f != nullptr && UiDisplayLayers::Supports(f);
}

// These wrappers give the revision sources one common signature, so that they fit the revisions
// slots of Services.
uint32_t FontRevision() { return FontRegistry::Revision(); }
uint32_t SpriteRevision() { return SpriteTextureTable::Revision(); }
uint32_t BindlessCapacity() { return Graphics::BindlessTextureTable::Instance().Capacity(); }
uint32_t ImageRevision() { return UiImageState::Instance().Revision(); }
uint32_t VectorRevision() { return UiVectorState::Instance().Revision(); }
uint32_t PaintRevision() { return UiPaintState::Instance().Revision(); }

// The model elements whose picture is drawn anew this frame.
void ModelsDrawn(std::vector<uint64_t>& out) {
    out.clear();
    const UiModelDrawList list = UiModelState::Instance().DrawList();
    for (uint32_t i = 0; i < list.Count; ++i) out.push_back(list.Records[i].Entity);
}

Services Defaults() {
    Services s;
    s.frameCounter = &DefaultFrameCounter;
    s.framebufferHeight = &DefaultFramebufferHeight;
    s.cameraTargets = &DefaultCameraTargets;
    s.frameBufferInfo = &DefaultFrameBufferInfo;
    s.displayLayerSupports = &DefaultSupports;
    s.pollDisplayLayerBuild = &Graphics::PipelineStateCache::PollDisplayLayerBuild;
    s.displayLayerBuildInFlight = &Graphics::PipelineStateCache::DisplayLayerBuildInFlight;
    s.displayLayerUsable = &Graphics::PipelineStateCache::DisplayLayerUsable;
    // The slot order must match the parameter order of ContentSignature, because Extract passes
    // v[0] to v[5] by position.
    s.revisions[0] = &FontRevision;
    s.revisions[1] = &SpriteRevision;
    s.revisions[2] = &BindlessCapacity;
    s.revisions[3] = &ImageRevision;
    s.revisions[4] = &VectorRevision;
    s.revisions[5] = &PaintRevision;
    s.modelEntities = &ModelsDrawn;
    s.screenBindless = &Rendering::SortedRenderPath::UseUiScreenBindless;
    return s;
}

// The table is filled on first use and then stays mutable, so a replaced entry takes effect at the
// next call through S().
Services& S() {
    static Services s = Defaults();
    return s;
}

// The cast is unchecked: T must be the column's stored element type. Callers test the result for
// null before they index it.
template <typename T>
const T* Col(const TableHandle& t, const char* name) {
    return static_cast<const T*>(t.ColumnData(name));
}

}  // namespace

Services& MutableServices() { return S(); }
void ResetServices() { S() = Defaults(); }

// Folds the six values as digits in base 31, so the position of a value matters as well as its
// size. For 1, 2, 3, 4, 5, 6 the steps are 33, 1026, 31810, 986115 and 30569571. The arithmetic is
// unsigned 64-bit, so overflow wraps in a defined way.
uint64_t ContentSignature(uint32_t fonts, uint32_t sprites, uint32_t bindlessCapacity, uint32_t images,
                          uint32_t vectors, uint32_t paint) {
    uint64_t s = fonts;
    for (uint32_t v : {sprites, bindlessCapacity, images, vectors, paint}) s = s * 31u + uint64_t(v);
    return s;
}

// Keeps the canvases in table row order, and that position becomes the canvas index of the text
// runs. A missing table, no rows or a missing required column leaves the list empty, which makes
// the element and glyph steps return early.
void GatherCanvases(UiDrawFrame& frame) {
    frame.canvases.clear();
    const TableHandle t = TableHandle::FromName("UiCanvas");
    if (!t.Found()) return;
    const uint64_t rows = t.RowCount();
    if (rows == 0) return;
    const auto* ids = Col<uint64_t>(t, "entity_id");
    const auto* space = Col<uint8_t>(t, "ui_space");
    const auto* layer = Col<int16_t>(t, "ui_sort_layer");
    const auto* snap = Col<uint8_t>(t, "ui_pixel_snap");
    const auto* blend = Col<uint8_t>(t, "ui_blend");
    const auto* tint = Col<uint32_t>(t, "ui_tint");
    const auto* cw = Col<uint16_t>(t, "ui_cw");
    const auto* ch = Col<uint16_t>(t, "ui_ch");
    const auto* tags = Col<uint64_t>(t, "tags");
    const auto* scroll = Col<uint8_t>(t, "ui_scroll");
    const auto* scx = Col<float>(t, "ui_scx");
    const auto* scy = Col<float>(t, "ui_scy");
    const auto* cex = Col<float>(t, "ui_cex");
    const auto* cey = Col<float>(t, "ui_cey");
    // ui_blend and the scroll columns are absent from this test because they are optional: without
    // them a canvas simply has no display blend or scroll values.
    if (!ids || !space || !layer || !snap || !tint || !cw || !ch || !tags) return;
    // Scrolling is all or nothing. One absent column leaves the scroll fields of every canvas at
    // their defaults.
    const bool scrolls = scroll && scx && scy && cex && cey;
    const float fbHeight = S().framebufferHeight ? S().framebufferHeight() : 1080.0f;
    for (uint64_t r = 0; r < rows; ++r) {
        if (space[r] != 0 || !(tags[r] & 1)) continue;
        // The top byte of the tint is its alpha. The insert runs only for a zero alpha and reports
        // true the first time an id is added; the canvas is still gathered afterwards.
        if ((tint[r] >> 24) == 0 && ZeroTintWarned().insert(ids[r]).second)
            LogLine::BeginWarn() << "[Ui] screen canvas " << ids[r]
                                 << " has a zero-alpha ui_tint, so none of its elements draw. If that is a deliberate "
                                    "fade this is expected; if the canvas was never given a tint, write 1,1,1,1.";
        UiScreenCanvas c;
        c.entity = ids[r];
        c.sortLayer = layer[r];
        c.width = float(cw[r]);
        c.height = float(ch[r]);
        c.tint = tint[r];
        c.pixelSnap = snap[r] != 0;
        c.displayBlend = blend && blend[r] == 1;
        // Framebuffer pixels per canvas unit: a 2160-pixel framebuffer over a canvas 1080 high
        // gives 2. A zero height on either side falls back to 1 and avoids the division.
        c.heightScale = (fbHeight > 0 && c.height > 0) ? fbHeight / c.height : 1.0f;
        if (scrolls) {
            c.scrollFlags = scroll[r];
            c.scrollX = scx[r], c.scrollY = scy[r];
            c.contentWidth = cex[r], c.contentHeight = cey[r];
        }
        frame.canvases.push_back(c);
    }
}

// Fills two lists of different reach. drawTargets receives each distinct camera handle that is not
// a preview, including 0 and handles that cannot be described; renderTargets and targetHeights
// receive just the described ones and stay parallel to each other.
void GatherTargets(UiDrawExtraction& state, UiDrawFrame& frame) {
    state.drawTargets.clear();
    state.targetHeights.clear();
    frame.renderTargets.clear();
    // The vector is static to reuse its storage between frames. A replacement cameraTargets
    // service must therefore clear it itself, or the previous frame's handles remain in it.
    static std::vector<uint64_t> cameras;
    if (S().cameraTargets)
        S().cameraTargets(cameras);
    else
        cameras.clear();
    const std::vector<uint64_t>& previews = UiViewportFrameBuffers();
    for (const uint64_t fb : cameras) {
        if (std::find(previews.begin(), previews.end(), fb) != previews.end()) continue;
        // Several cameras may share one frame buffer; the first occurrence fixes its place. That
        // order matters because ExtractGlyphs takes its glyph scale from targetHeights[0].
        if (std::find(state.drawTargets.begin(), state.drawTargets.end(), fb) != state.drawTargets.end()) continue;
        state.drawTargets.push_back(fb);
        UiDrawTarget target;
        if (fb != 0 && S().frameBufferInfo && S().frameBufferInfo(fb, target) && target.width && target.height) {
            state.targetHeights.push_back(target.height);
            frame.renderTargets.push_back(target);
        }
    }
}

void GatherModelKeys(UiDrawFrame& frame) {
    frame.forcedDamageKeys.clear();
    static std::vector<uint64_t> entities;
    if (S().modelEntities)
        S().modelEntities(entities);
    else
        entities.clear();
    // The key is the low 32 bits of the entity id, so 0x100000007 becomes 7. Keys are sorted after
    // this truncation, since the order of the full ids need not survive it.
    for (const uint64_t e : entities) frame.forcedDamageKeys.push_back(uint32_t(e));
    std::sort(frame.forcedDamageKeys.begin(), frame.forcedDamageKeys.end());
}

// All outputs are reset before the first early return, so a frame without canvases or usable
// elements does not show what the reused buffers held before.
void ExtractScreenCanvases(UiDrawExtraction& state, UiDrawFrame& frame) {
    frame.instances.clear();
    frame.batches.clear();
    state.instanceCount = state.batchCount = state.surplusElements = 0;
    state.elementContextsPresent = false;
    state.elementViews.clear();
    frame.elementPaintContexts.clear();
    // The identity entry stands also for a frame without elements, so the diff compares alike.
    PaintContextSet::WriteGpuRecords(nullptr, UiSpriteSlotView{}, frame.elementPaintContexts);
    if (frame.canvases.empty()) return;
    UiElementView view;
    if (!view.Bind("UiElement") || view.rows == 0 || !view.IsComplete()) return;
    state.elementViews.push_back(view);

    state.spriteSlots = UiSpriteSlotView{};
    if (S().screenBindless && S().screenBindless()) {
        const uint32_t revision = SpriteTextureTable::Revision(), capacity = BindlessCapacity();
        // The slot table is refilled when the sprite revision or the bindless capacity changes,
        // and otherwise reused. Both values are read before the fill and stored with it.
        if (!state.spriteSlotCacheFilled || state.spriteSlotRevision != revision ||
            state.spriteSlotCapacity != capacity) {
            const uint32_t n = SpriteTextureTable::Count();
            state.spriteSlotCache.resize(n);
            for (uint32_t i = 0; i < n; ++i) state.spriteSlotCache[i] = SpriteTextureTable::BindlessSlot(i);
            state.spriteSlotRevision = revision, state.spriteSlotCapacity = capacity;
            state.spriteSlotCacheFilled = true;
        }
        // This view borrows the cache's storage, so it must be set again after any resize of
        // spriteSlotCache.
        state.spriteSlots = {state.spriteSlotCache.data(), uint32_t(state.spriteSlotCache.size()), true};
    } else {
        // Forgetting the cache while bindless drawing is off forces a full refill when it comes
        // back, even if revision and capacity look unchanged.
        state.spriteSlotCacheFilled = false;
    }

    // The same paint view feeds the contexts and the instance build, so both work from the same
    // records.
    const PaintDrawView paint = UiPaintState::Instance().DrawView();
    const PaintContextResult contexts = PaintContextCache::Instance().Get(
        state.frameId, state.elementViews.data(), uint32_t(state.elementViews.size()), paint);
    // The inputs are mostly borrowed pointers, some of them to locals such as images, contexts and
    // paint. BuildInstances must run while those are still in scope.
    UiInstanceBuildInputs in;
    in.views = state.elementViews.data();
    in.viewCount = uint32_t(state.elementViews.size());
    in.canvases = frame.canvases.data();
    in.canvasCount = uint32_t(frame.canvases.size());
    in.slots = state.spriteSlots;
    in.fallbackContexts = &UiDrawExtraction::OwnPaintContexts();
    in.prebuilt = &contexts;
    in.instances = &frame.instances;
    in.batches = &frame.batches;
    in.bakedRects = UiBakeQuadUvs::Instance().Data();
    in.bakedCount = UiBakeQuadUvs::Instance().Count();
    UiImageDrawList images = UiImageState::Instance().DrawList();
    // Vector pictures are appended to the image list, so the instance build receives a single list
    // for both kinds.
    UiVectorState::Instance().AppendDrawList(images);
    in.images = &images;
    in.borders = UiBorders::Gather(state.borders);
    in.fragments = UiInlineFragments::Flat();
    in.paint = &paint;
    const UiInstanceBuildResult built = state.BuildInstances(in);
    state.instanceCount = built.instances;
    state.batchCount = built.batches;
    state.surplusElements = built.surplus;
    if (state.surplusElements != 0 && !g_surplusWarned) {
        g_surplusWarned = true;
        LogLine::BeginWarn() << "[Ui] more than " << kMaxScreenCanvases << " screen canvases are active; "
                             << state.surplusElements
                             << " element(s) on the surplus canvases are not drawn. Merge canvases, or raise "
                                "kMaxUiScreenCanvases together with UiScreenCBData and Ui.hlsl's UI_MAX_CANVASES.";
    }
    state.elementContextsPresent =
        PaintContextSet::WriteGpuRecords(contexts.set, state.spriteSlots, frame.elementPaintContexts);
}

// Adds one run to the glyph pass state and returns true, or returns false without adding when the
// font has no atlas or the entity has no valid layout. The caller must pass a canvas index within
// frame.canvases, and must have set the pass flags and contexts beforehand.
bool AddTextRun(UiDrawExtraction& state, const UiDrawFrame& frame, uint16_t canvas, const UiElementView& view,
                uint64_t row, const UiScissor& scissor, uint32_t font, uint8_t align, uint16_t context,
                uint32_t clipMask, bool smoothing) {
    UiGlyphPassState& g = UiGlyphPassState::Instance();
    const UiScreenCanvas& c = frame.canvases[canvas];
    UiTextRunTemplate t;
    t.canvas = canvas;
    t.sortLayer = c.sortLayer;
    t.canvasWidth = c.width, t.canvasHeight = c.height;
    t.canvasTint = c.tint;
    t.scissor = scissor;
    t.context = context;
    t.clipMask = clipMask;
    t.align = align;
    const uint64_t entity = view.Col<uint64_t>(UiElementView::kEntityId)[row];
    // The paint view is the one this frame's contexts were built from.
    const PaintDrawView paint = UiPaintState::Instance().DrawView();
    if (paint.records) {
        const PaintRecord* end = paint.records + paint.recordCount;
        // The binary search relies on the paint records ascending by entity. lower_bound yields
        // the first record not below the id, so the equality test that follows is what tells a
        // match from a neighbour.
        const PaintRecord* it = std::lower_bound(paint.records, end, entity,
                                                 [](const PaintRecord& r, uint64_t id) { return r.entity < id; });
        if (it != end && it->entity == entity && paint.textShadows && it->textShadowCount) {
            t.shadows = paint.textShadows + it->textShadowStart;
            t.shadowCount = it->textShadowCount;
        }
    }
    const bool transformed = PaintContextSet::IsTransformed(g.contexts.set, context);
    // Exact placement needs a canvas as high as a target and no transform, because a rotated or
    // scaled run no longer lands on whole pixels.
    t.pixelExact = canvas < state.canvasExactSize.size() && state.canvasExactSize[canvas] && !transformed;
    // Subpixel rendering needs the process-wide LCD rule, an untransformed run and a text row that
    // does not ask for smoothing.
    t.subpixel = g.subpixelAllowed && !transformed && !smoothing;
    t.glyphMasks = g.glyphMasks && t.pixelExact;
    t.masksWithDisplayLayers = g.masksWithDisplayLayers;
    t.glyphScale = canvas < state.canvasGlyphScales.size() ? state.canvasGlyphScales[canvas] : 1.0f;
    // Font 0 stands for the default font. The atlas check comes after this substitution, so it
    // tests the font that will really be used.
    t.font = font != 0 ? font : FontRegistry::DefaultId();
    if (!FontRegistry::FindAtlas(t.font)) return false;
    UiTextEntry* entry = UiTextStore::FindEntry(entity);
    if (!entry || !entry->layoutValid) return false;
    t.layout = &entry->layout;
    g.runs.push_back(BuildTextRun(view, row, t));
    return true;
}

// Joins the text rows to their element rows by entity id and turns the drawable ones into sorted
// runs. Text without an element row, an active tag or a gathered canvas is skipped.
void GatherTextRuns(UiDrawExtraction& state, UiDrawFrame& frame) {
    UiGlyphPassState& g = UiGlyphPassState::Instance();
    g.runs.clear();
    const TableHandle text = TableHandle::FromName("UiText");
    const TableHandle elements = TableHandle::FromName("UiElement");
    if (!text.Found() || !elements.Found() || text.RowCount() == 0 || elements.RowCount() == 0) return;
    const auto* ids = Col<uint64_t>(text, "entity_id");
    const auto* fonts = Col<uint8_t>(text, "ui_font");
    const auto* aligns = Col<uint8_t>(text, "ui_talign");
    const auto* smooth = Col<uint8_t>(text, "ui_tsmooth");
    if (!ids || !fonts || !aligns || !smooth) return;
    UiElementView view;
    if (!view.Bind("UiElement") || !view.IsComplete()) return;
    const uint64_t textRows = text.RowCount();

    const PaintDrawView paint = UiPaintState::Instance().DrawView();
    // Asks with the same frameId as the element step, so that both can share one context set.
    // AddTextRun later reads the result through g.contexts.
    g.contexts = PaintContextCache::Instance().Get(state.frameId, &view, 1, paint);
    UiEntityRowIndex::Build(view.Col<uint64_t>(UiElementView::kEntityId), view.rows, g.entityRows);

    g.warmList.clear();
    if (g.glyphMasks) {
        GlyphMasks::TakeLaidOut(g.warmList);
        // The sort is required by the binary_search below. With glyph masks off the list stays
        // empty, so warm-only elements are all passed over.
        std::sort(g.warmList.begin(), g.warmList.end());
    }

    using C = UiElementView;
    const PaintContextSet* set = g.contexts.set;
    for (uint64_t t = 0; t < textRows; ++t) {
        const uint64_t e = ids[t];
        uint64_t row = 0;
        if (!UiEntityRowIndex::Find(g.entityRows, e, row)) continue;
        if (!(view.Col<uint64_t>(C::kTags)[row] & 1)) continue;
        if (view.Col<uint16_t>(C::kFlags)[row] & kUiFlagsUndrawn) continue;
        const uint8_t st = view.Col<uint8_t>(C::kState)[row];
        // State bit 0x10 drops the text altogether. Bit 0x20 also keeps it from drawing, but still
        // lets a freshly laid out entity prepare its glyph masks.
        if (st & 0x10) continue;
        const bool warmOnly = (st & 0x20) != 0;
        if (warmOnly && !std::binary_search(g.warmList.begin(), g.warmList.end(), e)) continue;
        const uint64_t canvasId = view.Col<uint64_t>(C::kCanvas)[row];
        // Leaves canvas equal to the list size when no canvas has this id, which the next test
        // rejects together with surplus canvases.
        uint32_t canvas = 0;
        while (canvas < frame.canvases.size() && frame.canvases[canvas].entity != canvasId) ++canvas;
        if (canvas >= frame.canvases.size() || canvas >= kMaxScreenCanvases) continue;

        UiScissor scissor;
        uint16_t context = 0;
        // Without contexts the scissor keeps its default and the context stays 0, the identity
        // entry. The clip applies even if the set has no valid transforms; the context index does
        // not.
        if (g.contexts.hasContexts && set && row < set->clip.size()) {
            scissor = set->clip[row];
            if (set->transformsValid && row < set->drawContext.size()) context = set->drawContext[row];
        }
        uint32_t clipMask = 0;
        if (set && context != 0 && context < set->table.size()) {
            const PaintContext& pc = set->table[context];
            // A mask context without a mask id has nothing to clip against, so its text is skipped
            // instead of being drawn unmasked.
            if (pc.kind == kPaintContextMask && pc.maskId == 0) continue;
            clipMask = pc.maskId;
        }
        const size_t before = g.runs.size();
        if (!AddTextRun(state, frame, uint16_t(canvas), view, row, scissor, fonts[t], aligns[t], context, clipMask,
                        smooth[t] != 0))
            continue;
        // A warm-only run is built to learn whether it qualifies for masks, then removed again so
        // it emits no quads. The size comparison ensures that the popped run is the one just
        // added.
        if (warmOnly && g.runs.size() > before) {
            const UiTextRun& r = g.runs.back();
            // Masks are queued for plain runs alone: pixel exact, unrotated and without shadows.
            if (r.glyphMasks && r.pixelExact && r.rotation == 0 && r.shadowCount == 0)
                GlyphMasks::QueueEntity(r.entity);
            g.runs.pop_back();
        }
    }
    // Draw order is sort layer, then z, then depth. Ties are ordered by scissor, which brings runs
    // with equal clips together, and then by entity, so the result does not depend on the text
    // table's row order.
    std::stable_sort(g.runs.begin(), g.runs.end(), [](const UiTextRun& a, const UiTextRun& b) {
        if (a.sortLayer != b.sortLayer) return a.sortLayer < b.sortLayer;
        if (a.z != b.z) return a.z < b.z;
        if (a.depth != b.depth) return a.depth < b.depth;
        const float sa[4] = {a.scissor.x0, a.scissor.y0, a.scissor.x1, a.scissor.y1};
        const float sb[4] = {b.scissor.x0, b.scissor.y0, b.scissor.x1, b.scissor.y1};
        for (int i = 0; i < 4; ++i) {
            if (sa[i] < sb[i]) return true;
            if (sb[i] < sa[i]) return false;
        }
        return a.entity < b.entity;
    });
}

void ExtractGlyphs(UiDrawExtraction& state, UiDrawFrame& frame) {
    frame.glyphQuads.clear();
    frame.textBatches.clear();
    state.glyphQuadCount = state.textBatchCount = state.skippedTextRuns = state.emptyGlyphs =
        state.missingAtlasGlyphs = 0;
    state.textContextsPresent = false;
    UiGlyphPassState& g = UiGlyphPassState::Instance();
    // Runs and contexts are dropped before the early return, so the shared pass state does not
    // carry the last frame's set into a frame without canvases.
    g.runs.clear();
    g.contexts = {};
    frame.textPaintContexts.clear();
    PaintContextSet::WriteGpuRecords(nullptr, UiSpriteSlotView{}, frame.textPaintContexts);
    // These flags must be set before GatherTextRuns, since AddTextRun copies them into each run.
    g.subpixelAllowed = MaskRule::Process().lcd;
    g.glyphMasks = GlyphMasks::Enabled();
    g.masksWithDisplayLayers = g.glyphMasks && S().displayLayerUsable && S().displayLayerUsable();
    if (frame.canvases.empty()) return;

    const size_t n = frame.canvases.size();
    state.canvasExactSize.assign(n, false);
    state.canvasGlyphScales.assign(n, 1.0f);
    for (size_t i = 0; i < n; ++i) {
        const float h = frame.canvases[i].height;
        bool exact = false;
        // One matching target is enough. The half-pixel tolerance compares a whole target height
        // with a float canvas height: 1080 against 1080 is exact, 1080 against 1440 is not.
        for (const uint32_t T : state.targetHeights)
            if (std::fabs(float(T) - h) < 0.5f) exact = true;
        state.canvasExactSize[i] = exact;
        // An inexact canvas is scaled for the first target: a canvas 1080 high on a 1440-pixel
        // target gives about 1.33. With no targets or a zero height the scale stays 1.
        if (!exact && !state.targetHeights.empty() && h > 0)
            state.canvasGlyphScales[i] = float(state.targetHeights[0]) / h;
    }
    GatherTextRuns(state, frame);
    const UiGlyphEmitResult r =
        EmitGlyphQuads(g.runs.data(), uint32_t(g.runs.size()), frame.glyphQuads, frame.textBatches);
    state.glyphQuadCount = r.glyphQuads;
    state.textBatchCount = r.textBatches;
    state.skippedTextRuns = r.skippedRuns;
    state.emptyGlyphs = r.emptyGlyphs;
    state.missingAtlasGlyphs = r.missingAtlasGlyphs;
    if (r.missingAtlasGlyphs != 0 && !g_missingAtlasWarned) {
        g_missingAtlasWarned = true;
        LogLine::BeginWarn() << "[Ui] " << r.missingAtlasGlyphs
                             << " glyph(s) name a span font with no atlas texture and are not drawn; FontBoot logged "
                                "the failed atlas upload.";
    }
    state.textContextsPresent =
        PaintContextSet::WriteGpuRecords(g.contexts.set, UiSpriteSlotView{}, frame.textPaintContexts);
}

void Extract(UiDrawExtraction& state) {
    const uint64_t counter = S().frameCounter ? S().frameCounter() : GetTotalFrames();
    // When BeginFrame declines the counter value, nothing is touched and the current frame remains
    // as it is.
    if (!state.BeginFrame(counter)) return;
    UiDrawFrame& frame = state.Current();
    GatherCanvases(frame);
    GatherTargets(state, frame);

    // The state byte: 2 when layers can be used, 1 while their build is running, 0 otherwise. A
    // finished build still gives 0 if one target lacks support.
    uint8_t d = 0;
    const bool blends = std::any_of(frame.canvases.begin(), frame.canvases.end(),
                                    [](const UiScreenCanvas& c) { return c.displayBlend; });
    if (blends && !state.drawTargets.empty()) {
        // The build is polled only while some canvas blends and there is a target, so an interface
        // without display blending does not drive it.
        const bool ready = S().pollDisplayLayerBuild && S().pollDisplayLayerBuild();
        bool all = true;
        for (const uint64_t t : state.drawTargets)
            if (!(t == 0 || (S().displayLayerSupports && S().displayLayerSupports(t)))) all = false;
        if (all) d = ready ? 2 : (S().displayLayerBuildInFlight && S().displayLayerBuildInFlight()) ? 1 : 0;
    }
    frame.displayLayerFlag = d == 2;
    // exchange stores the new state and returns the old one, so a redraw is requested on a change
    // alone. Going from 1 to 2 asks once, and later frames at 2 ask no more.
    if (UiContinuousRedrawState().exchange(d) != d) RequestRedraw(kDisplayLayerRedrawBit);

    uint32_t v[6] = {};
    // A missing revision service contributes a constant 0 and so cannot change the signature.
    for (int i = 0; i < 6; ++i) v[i] = S().revisions[i] ? S().revisions[i]() : 0;
    frame.contentSignature = ContentSignature(v[0], v[1], v[2], v[3], v[4], v[5]);
    frame.viewportFlag = !UiViewportFrameBuffers().empty();
    GatherModelKeys(frame);
    ExtractScreenCanvases(state, frame);
    ExtractGlyphs(state, frame);
    ScheduleUiDrawLayers(frame.batches, frame.textBatches);
    // The counts are taken again because scheduling works on the batch lists themselves, after the
    // two steps stored their own numbers.
    state.batchCount = uint32_t(frame.batches.size());
    state.textBatchCount = uint32_t(frame.textBatches.size());
}

// The hooks look up the extraction instance at each call instead of capturing it. Damage is copied
// field by field because the host and the UI each have their own UiDamage type.
void InstallServices() {
    EngineServices& s = MutableEngineServices();
    s.uiExtract = [] { Extract(UiDrawExtraction::Instance()); };
    s.uiExtractionFrame = [] { return UiDrawExtraction::Instance().frameId; };
    s.uiExtractionDamage = [] {
        const UiDamage d = UiDrawExtraction::Instance().Damage();
        return Quorvane::UiDamage{d.kind, d.x0, d.y0, d.x1, d.y1};
    };
    s.uiExtractionContinuous = [] {
        const UiDrawExtraction& e = UiDrawExtraction::Instance();
        return e.frames[e.currentBuffer].viewportFlag;
    };
    s.uiSetDamage = [](const Quorvane::UiDamage& d) {
        UiDrawExtraction::Instance().SetDamage(UiDamage{d.kind, d.x0, d.y0, d.x1, d.y1});
    };
    s.uiMarkPresented = [] { UiDrawExtraction::Instance().MarkPresented(); };
    s.uiInvalidate = [] { UiDrawExtraction::Instance().Invalidate(); };
    // The earlier hook is copied before it is replaced and captured by value, so the new one can
    // add to it without calling itself. If it reports 2 and a build is in flight, the total is 3.
    auto before = s.uiPendingWork;
    s.uiPendingWork = [before] {
        const int32_t others = before ? before() : 0;
        // The build is the work; the state byte only says how the last extraction drew.
        return others + (S().displayLayerBuildInFlight && S().displayLayerBuildInFlight() ? 1 : 0);
    };
}

bool Detail::SurplusWarned() { return g_surplusWarned; }

// Clearing the id set along with both flags lets each of these warnings fire again in the same
// process.
void Detail::ResetWarningsForTesting() {
    g_surplusWarned = false;
    g_missingAtlasWarned = false;
    ZeroTintWarned().clear();
}

}  // namespace Oskeldar::Quorvane::Ui::UiDrawExtract

namespace Oskeldar::Quorvane::Ui {

// One shared instance serves the glyph pass, so its vectors keep their storage from frame to
// frame. Its contents belong to the latest ExtractGlyphs call.
UiGlyphPassState& UiGlyphPassState::Instance() {
    static UiGlyphPassState state;
    return state;
}

// The flag has internal linkage, so this accessor has to be defined in the same source file.
bool Detail::MissingAtlasWarned() { return UiDrawExtract::g_missingAtlasWarned; }

}  // namespace Oskeldar::Quorvane::Ui
