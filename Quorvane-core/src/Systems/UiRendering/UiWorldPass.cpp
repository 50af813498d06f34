/*
 * Builds the boxes, images, paint layers and borders of elements on world canvases, and draws them
 * together with the labels of the text pass. Draw is the entry point: it runs both Render
 * functions, sorts the canvases for the given view, and replays each canvas's element batches
 * followed by its labels. Render works once per frame, while the sorting and drawing repeat for
 * every view. Ranges tie a canvas index to a run of batches, and both passes must number the
 * canvases alike. The state lives in the UiWorldPassState singleton.
 */
#include "Systems/UiRendering/UiWorldPass.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Draw/ElementInstances.h"
#include "Ui/Draw/UiInstances.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/BindlessBindings.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

using WorldPassC = UiElementView;
namespace Psc = Graphics::PipelineStateCache;
namespace Rs = Rendering::Systems;

// These sets hold canvas ids, unlike those of the text pass, which hold element ids.
std::unordered_set<uint64_t>& ZeroTintWarned() {
    static std::unordered_set<uint64_t> s;
    return s;
}
std::unordered_set<uint64_t>& NoFrameWarned() {
    static std::unordered_set<uint64_t> s;
    return s;
}
bool g_worldPassSurplusWarned = false;
bool g_clipChildrenWarned = false;

// Colours are packed with alpha in the top byte: 0x80FFFFFF gives 0x80.
uint8_t Alpha(uint32_t c) { return uint8_t(c >> 24); }

// The screen writers take a canvas record; a world canvas never snaps to pixels.
UiScreenCanvas AsWriterCanvas(const UiWorldCanvas& c) {
    UiScreenCanvas s;
    s.entity = c.entity;
    s.sortLayer = c.sortLayer;
    s.width = c.width;
    s.height = c.height;
    s.tint = c.tint;
    s.pixelSnap = false;
    return s;
}

// Returns the paint context of an element row, or 0 when there is none. drawContext is shared by
// views, so the row is offset by the start of this view's slice: with viewFirst {10, 25}, row 3
// reads entry 13, and row 15 is out of range and gives 0.
uint16_t ContextOf(const PaintContextSet* set, uint64_t row) {
    if (!set || !set->transformsValid || set->viewFirst.size() < 2) return 0;
    const uint64_t first = set->viewFirst[0], end = set->viewFirst[1];
    if (row >= end - first || first + row >= set->drawContext.size()) return 0;
    return set->drawContext[first + row];
}

// True when the element should be clipped by a mask that has no id. Callers leave such elements
// out instead of drawing them unmasked.
bool MaskMissing(const PaintContextSet* set, uint16_t c) {
    return set && c != 0 && c < set->table.size() && set->table[c].kind == kPaintContextMask &&
           set->table[c].maskId == 0;
}

// Needs paint.records sorted by ascending entity. The returned pointer refers into the paint view
// and is null if the entity has no record.
const PaintRecord* FindPaint(const PaintDrawView& paint, uint64_t entity) {
    if (!paint.records) return nullptr;
    const PaintRecord* end = paint.records + paint.recordCount;
    const PaintRecord* it =
        std::lower_bound(paint.records, end, entity, [](const PaintRecord& r, uint64_t id) { return r.entity < id; });
    return it != end && it->entity == entity ? it : nullptr;
}

// Slot 0 marks an unused layer. A null record is accepted, but i is not range-checked.
bool HasLayer(const PaintRecord* r, int i) { return r && r->layers[i].slot != 0; }

// The same sorted lookup for any record type, with the id field passed as a member pointer. The
// array must be in ascending order of that field; a null array simply finds nothing.
template <typename T>
const T* FindByEntity(const T* first, uint64_t count, uint64_t entity, uint64_t T::* key) {
    if (!first) return nullptr;
    const T* end = first + count;
    const T* it = std::lower_bound(first, end, entity, [key](const T& e, uint64_t id) { return e.*key < id; });
    return it != end && (*it).*key == entity ? it : nullptr;
}

// Canvas comes first so that the items of one canvas are adjacent, which BuildInstances needs to
// give each canvas a single range. The entity id settles ties, so the order does not change from
// frame to frame.
bool ItemBefore(const UiDrawItem& a, const UiDrawItem& b) {
    if (a.canvas != b.canvas) return a.canvas < b.canvas;
    if (a.z != b.z) return a.z < b.z;
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.entity < b.entity;
}

// Keeps a table from sprite id to bindless slot and refills it only when the sprite revision or
// the texture table's capacity has changed. The view points into s.spriteSlots, so it must not be
// used after the next refill.
void RefreshSpriteSlots(UiWorldPassState& s, UiSpriteSlotView& view) {
    view = {};
    if (!Rendering::SortedRenderPath::UseUiWorldBindless()) {
        // Forces a refill when bindless drawing is turned on again, even if revision and capacity
        // still match the cached values.
        s.spriteSlotsFilled = false;
        return;
    }
    const uint32_t revision = SpriteTextureTable::Revision();
    const uint32_t capacity = Graphics::BindlessTextureTable::Instance().Capacity();
    if (!s.spriteSlotsFilled || s.spriteRevision != revision || s.spriteCapacity != capacity) {
        const uint32_t n = SpriteTextureTable::Count();
        s.spriteSlots.resize(n);
        for (uint32_t i = 0; i < n; ++i) s.spriteSlots[i] = SpriteTextureTable::BindlessSlot(i);
        s.spriteRevision = revision, s.spriteCapacity = capacity;
        s.spriteSlotsFilled = true;
    }
    view = {s.spriteSlots.data(), uint32_t(s.spriteSlots.size()), true};
}

}  // namespace

UiWorldPassState& UiWorldPassState::Instance() {
    static UiWorldPassState s;
    return s;
}

namespace UiWorldPass {

// Position in out is the canvas index used by items, ranges and the uploaded table, so it follows
// the order of WorldFrames after inactive and invalid frames are removed.
void CollectCanvases(std::vector<UiWorldCanvas>& out, bool warn) {
    out.clear();
    for (const UiWorldCanvasFrame& f : UiCanvasMetrics::WorldFrames()) {
        if (!f.active) continue;
        if (!f.valid) {
            // warn is tested before the insert, so a quiet call never marks a canvas as reported
            // and cannot swallow the warning of a later call.
            if (warn && NoFrameWarned().insert(f.canvas).second)
                LogLine::BeginWarn() << "[Ui] world canvas " << f.canvas
                                     << " has no valid frame -- check ui_ppm and the resolved ui_cw / ui_ch. Its "
                                        "elements are not drawn.";
            continue;
        }
        // A canvas with zero alpha is reported but stays in the list and keeps its index; its
        // elements drop out later through their colour.
        if (warn && Alpha(f.tint) == 0 && ZeroTintWarned().insert(f.canvas).second)
            LogLine::BeginWarn() << "[Ui] world canvas " << f.canvas
                                 << " has a zero-alpha ui_tint, so none of its elements draw. If that is a deliberate "
                                    "fade this is expected; if the canvas was never given a tint, write 1,1,1,1.";
        UiWorldCanvas c;
        c.entity = f.canvas;
        c.sortLayer = f.sortLayer;
        c.width = f.width;
        c.height = f.height;
        c.tint = f.tint;
        // The centre comes from the elements starting at 12 and is used by OrderCanvases to
        // measure the distance to the eye.
        std::memcpy(c.centre, f.gpuRows + 12, sizeof c.centre);
        std::memcpy(c.block.v, f.gpuRows, sizeof c.block.v);
        // Only the copy bound for the GPU is changed; the source frame is const.
        c.block.v[11] = 0;
        out.push_back(c);
    }
}

void ResolveCanvas() { CollectCanvases(UiWorldPassState::Instance().canvases, true); }

// Fills instances, batches, ranges and canvas table on the CPU; uploading is left to Render. It
// works in two steps: element rows are first filtered into items and sorted, then each item is
// expanded into quads. s.canvases and s.view must already be set up.
UiWorldBuildResult BuildInstances(UiWorldPassState& s, const PaintContextResult& contexts, const UiSpriteSlotView& slots) {
    using namespace UiElementInstances;
    UiWorldBuildResult result;
    s.instances.clear();
    s.batches.clear();
    s.ranges.clear();
    s.canvasTable.clear();
    s.items.clear();
    const uint32_t n = std::min<uint32_t>(uint32_t(s.canvases.size()), kMaxUiWorldCanvases);
    result.canvases = n;
    // Filled before any element is looked at, so entry i belongs to canvas i whether or not that
    // canvas ends up with quads.
    for (uint32_t i = 0; i < n; ++i) s.canvasTable.push_back(s.canvases[i].block);

    const UiElementView& v = s.view;
    if (!v.IsComplete()) return result;
    const PaintContextSet* set = contexts.hasContexts ? contexts.set : nullptr;
    const PaintDrawView paint = UiPaintState::Instance().DrawView();
    UiImageDrawList images = UiImageState::Instance().DrawList();
    // Vector entries join the image entries in one list, so a single FindImageEntry call covers
    // both kinds.
    UiVectorState::Instance().AppendDrawList(images);

    const uint64_t* ids = v.Col<uint64_t>(WorldPassC::kEntityId);
    const uint64_t* canvasIds = v.Col<uint64_t>(WorldPassC::kCanvas);
    const uint64_t* tags = v.Col<uint64_t>(WorldPassC::kTags);
    const uint16_t* flags = v.Col<uint16_t>(WorldPassC::kFlags);
    const uint8_t* state = v.Col<uint8_t>(WorldPassC::kState);
    const uint32_t* tints = v.Col<uint32_t>(WorldPassC::kTint);
    const uint32_t* sprites = v.Col<uint32_t>(WorldPassC::kSprite);
    for (uint64_t row = 0; row < v.rows; ++row) {
        // An element needs tag bit 0 and none of the listed flag and state bits. Flags 0x09 are
        // rejected because of bit 0x01, while 0x08 alone passes.
        if (!(tags[row] & 1u) || (flags[row] & 0x81u) || (state[row] & 0x30u)) continue;
        uint32_t ci = 0;
        while (ci < s.canvases.size() && s.canvases[ci].entity != canvasIds[row]) ++ci;
        if (ci >= s.canvases.size()) continue;
        if (ci >= kMaxUiWorldCanvases) {
            // Counted only for elements that passed the filter above; Render reports the sum.
            ++result.surplus;
            continue;
        }
        if (MaskMissing(set, ContextOf(set, row))) continue;
        const UiWorldCanvas& canvas = s.canvases[ci];
        const uint64_t entity = ids[row];
        // Combines the tint of the canvas with that of the element, so either one can fade the box
        // out.
        const uint32_t colour = TintUiColour(canvas.tint, tints[row]);
        bool boxed = false;
        if (Alpha(colour) != 0) {
            if (flags[row] & 0x20u) ++result.clipChildren;
            // A box is drawn for flag bit 2 or for a sprite. With a transparent colour boxed stays
            // false, but the element can still be kept for its paint layers.
            boxed = (flags[row] & 2u) || sprites[row] != 0;
        }
        const PaintRecord* r = FindPaint(paint, entity);
        // Layers depend on the canvas tint alone, so an element whose own tint is transparent
        // still shows them.
        const bool layers = Alpha(canvas.tint) != 0 && (HasLayer(r, 0) || HasLayer(r, 1) || HasLayer(r, 2));
        if (!boxed && !FindImageEntry(&images, entity) && !layers) continue;
        UiDrawItem item;
        item.kind = 0;
        item.sortLayer = 0;
        item.z = v.Col<int16_t>(WorldPassC::kZ)[row];
        item.depth = v.Col<uint8_t>(WorldPassC::kDepth)[row];
        item.canvas = uint16_t(ci);
        item.view = 0;
        item.row = uint32_t(row);
        // Flag bit 2 wins over the sprite: flags 2 with sprite 7 stores 0, and the box is drawn as
        // a plain fill.
        item.sprite = (sprites[row] != 0 && !(flags[row] & 2u)) ? sprites[row] : 0;
        item.entity = entity;
        item.noBox = !boxed;
        s.items.push_back(item);
    }
    std::stable_sort(s.items.begin(), s.items.end(), ItemBefore);

    const UiInlineFragmentFlat fragments = UiInlineFragments::Flat();
    // Static, so the storage is kept between calls; two threads must therefore not build at the
    // same time.
    static std::vector<UiBorderRecord> borderScratch;
    const UiBorderList borders = UiBorders::Gather(borderScratch);
    const UiScissor full;
    // Batches of one canvas are gathered apart, so that no batch spans two canvases.
    const UiInstanceStream stream{&s.instances, &s.rangeBatches, slots, set};
    // kUiWorldNone means that no range is open yet, which makes the first closeRange a no-op.
    uint32_t current = kUiWorldNone;
    auto closeRange = [&] {
        if (current == kUiWorldNone) return;
        // The size of s.batches before the insert is the index of the first batch to be added: 4
        // stored and 3 gathered give {canvas, 4, 3}.
        s.ranges.push_back({current, uint32_t(s.batches.size()), uint32_t(s.rangeBatches.size())});
        s.batches.insert(s.batches.end(), s.rangeBatches.begin(), s.rangeBatches.end());
        s.rangeBatches.clear();
    };
    s.rangeBatches.clear();
    // Takes the instance by value so the flag can be added to a copy. Every quad goes through
    // here, which is what guarantees that none of them is snapped to pixels.
    auto append = [&](UiInstance q, uint32_t texture, uint16_t context, const UiInlineFragmentSpan* fragment = nullptr) {
        q.flags |= kUiInstanceUnsnapped;
        AppendUiInstance(stream, q, texture, full, context, fragment, fragments.codes);
    };
    for (const UiDrawItem& item : s.items) {
        if (item.canvas != current) {
            closeRange();
            current = item.canvas;
        }
        const UiScreenCanvas canvas = AsWriterCanvas(s.canvases[item.canvas]);
        const uint64_t row = item.row;
        // Keeps only the low 32 bits: entity 0x100000005 gives key 5. The lookups below use the
        // full id.
        const uint32_t key = uint32_t(item.entity);
        const uint16_t c = ContextOf(set, row);
        const UiLayoutRect rect = ElementRect(v, row, canvas);
        // With a transparent canvas the record is treated as absent, which turns off all layers at
        // once.
        const PaintRecord* r = Alpha(canvas.tint) != 0 ? FindPaint(paint, item.entity) : nullptr;
        auto layer = [&](int i) {
            if (!HasLayer(r, i)) return;
            append(PaintLayerInstance(r->layers[i], rect, canvas, item.canvas, slots, key), r->layers[i].slot, c);
        };
        // The appends fix the order within an element: layer 1, the box, layers 0 and 2, then the
        // border. Moving one changes what covers what.
        layer(1);
        if (!item.noBox) {
            const UiInlineFragmentSpan* fragment =
                FindByEntity(fragments.entries, fragments.count, item.entity, &UiInlineFragmentSpan::entity);
            // An image entry is used only with a sprite; a plain fill passes null.
            const ImageDrawEntry* image = item.sprite ? FindImageEntry(&images, item.entity) : nullptr;
            append(BoxInstance(v, row, canvas, item.canvas, item.sprite, slots, nullptr, image), item.sprite, c,
                   fragment);
        }
        layer(0);
        layer(2);
        if (const UiBorderRecord* b = FindByEntity(borders.first, borders.count, item.entity, &UiBorderRecord::entity)) {
            // BorderQuads may write at most four quads here, and k says how many of them are
            // filled.
            UiInstance quads[4];
            const uint32_t k = BorderQuads(*b, rect, canvas, item.canvas, true, key, quads);
            for (uint32_t i = 0; i < k; ++i) append(quads[i], 0, c);
        }
    }
    // Closes the range of the last canvas, which no later item would trigger.
    closeRange();
    result.instances = uint32_t(s.instances.size());
    result.batches = uint32_t(s.batches.size());
    return result;
}

// Does the per-frame work: canvases, view, sprite slots, paint contexts, quads and upload, in that
// order because each step reads the ones before it. Further calls in the same frame return
// immediately.
void Render() {
    UiWorldPassState& s = UiWorldPassState::Instance();
    const uint64_t frame = GetTotalFrames();
    if (s.frameId == frame) return;
    s.frameId = frame;
    s.uploaded = false;
    s.instancesBuilt = s.canvasesDrawn = s.drawCalls = 0;
    s.instances.clear();
    s.batches.clear();
    s.ranges.clear();
    s.canvasTable.clear();
    // Runs before the element table is checked, because Draw also needs the canvases to order
    // labels when there are no element quads.
    ResolveCanvas();
    if (s.canvases.empty()) return;
    if (!s.view.Bind("UiElement") || s.view.rows == 0 || !s.view.IsComplete()) return;
    ++s.builds;
    UiSpriteSlotView slots;
    RefreshSpriteSlots(s, slots);
    const PaintDrawView paint = UiPaintState::Instance().DrawView();
    const PaintContextResult contexts = PaintContextCache::Instance().Get(frame, &s.view, 1, paint);
    const UiWorldBuildResult built = BuildInstances(s, contexts, slots);
    // The shader reads a context for every quad: without own records the identity goes up.
    const bool own = PaintContextSet::WriteGpuRecords(contexts.hasContexts ? contexts.set : nullptr, slots,
                                                      s.paintContexts);
    // Not tied to the number of element quads: the label pass reads the same context buffer, so it
    // is needed even where only text is drawn.
    if (Graphics::ImmediateContext()) Rs::UploadUiPaintContexts(2, own, s.paintContexts);
    if (built.surplus != 0 && !g_worldPassSurplusWarned) {
        g_worldPassSurplusWarned = true;
        LogLine::BeginWarn() << "[Ui] more than " << kMaxUiWorldCanvases << " world canvases are active; "
                             << built.surplus
                             << " element(s) on the surplus canvases are not drawn. Merge canvases, or raise "
                                "kMaxUiWorldCanvases.";
    }
    if (built.clipChildren != 0 && !g_clipChildrenWarned) {
        g_clipChildrenWarned = true;
        LogLine::BeginWarn() << "[Ui] " << built.clipChildren
                             << " world-canvas element(s) ask for ClipChildren, which the world pass does not "
                                "implement (design 17.15). Their children draw past the viewport rect.";
    }
    s.instancesBuilt = built.instances;
    const uint32_t quads = uint32_t(s.instances.size()), blocks = uint32_t(s.canvasTable.size());
    // An empty stream, or one above a cap, leaves uploaded false. Draw then passes no element
    // ranges but still handles labels.
    if (quads >= 1 && quads <= kMaxUiWorldInstances && blocks >= 1 && blocks <= kMaxUiWorldCanvasBlocks) {
        const bool a = Psc::UploadWorldInstances(s.instances.data(), quads * uint32_t(sizeof(UiInstance)));
        const bool b = Psc::UploadWorldCanvases(s.canvasTable.data(), blocks * uint32_t(sizeof(UiWorldCanvasBlock)));
        s.uploaded = a && b;
    }
}

// Recovers the eye point from a view matrix with its translation in m[12] to m[14], by applying
// the transposed rotation to the negated translation. That equals the inverse only if the upper
// 3x3 part is a pure rotation. With identity rotation and translation (0, 0, 5) the eye is at (0,
// 0, -5).
void CameraPosition(const float m[16], float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = -(m[12] * m[i * 4] + m[13] * m[i * 4 + 1] + m[14] * m[i * 4 + 2]);
}

// Decides the back-to-front order of the canvases for one eye position and pairs each with its
// element range and label range. A null range array counts as having no ranges.
void OrderCanvases(const std::vector<UiWorldCanvas>& canvases, const UiWorldRange* elementRanges, uint32_t elementCount,
                   const UiWorldRange* labelRanges, uint32_t labelCount, const float eye[3],
                   std::vector<UiWorldDrawOrder>& out) {
    out.clear();
    // The cap also protects the fixed-size arrays below from being overrun.
    const uint32_t n = std::min<uint32_t>(uint32_t(canvases.size()), kMaxUiWorldCanvases);
    float distance[kMaxUiWorldCanvases];
    uint32_t index[kMaxUiWorldCanvases];
    for (uint32_t i = 0; i < n; ++i) {
        const float dx = canvases[i].centre[0] - eye[0], dy = canvases[i].centre[1] - eye[1],
                    dz = canvases[i].centre[2] - eye[2];
        // The squared distance sorts the same way as the true one, so no square root is needed.
        distance[i] = dx * dx + dy * dy + dz * dz;
        index[i] = i;
    }
    // Lower sort layers come first, and within a layer the farther canvas. Squared distances 25
    // and 100 in layer 0 and 400 in layer 1 are drawn as 100, 25, 400: the layer outweighs
    // distance.
    std::stable_sort(index, index + n, [&](uint32_t a, uint32_t b) {
        if (canvases[a].sortLayer != canvases[b].sortLayer) return canvases[a].sortLayer < canvases[b].sortLayer;
        if (distance[a] != distance[b]) return distance[a] > distance[b];
        return a < b;
    });
    // Returns a position in the range array, not a batch index. Ranges without batches are treated
    // as missing, so they cause no pipeline changes.
    auto find = [](const UiWorldRange* r, uint32_t count, uint32_t canvas) {
        for (uint32_t i = 0; r && i < count; ++i)
            if (r[i].canvas == canvas && r[i].batchCount != 0) return i;
        return kUiWorldNone;
    };
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = index[k];
        UiWorldDrawOrder e{c, find(elementRanges, elementCount, c), find(labelRanges, labelCount, c)};
        // A canvas with neither elements nor labels is left out, so s.order holds only canvases
        // with something to draw.
        if (e.elementRange != kUiWorldNone || e.labelRange != kUiWorldNone) out.push_back(e);
    }
}

// Binds the buffers shared by all quads to the given binding object. False tells Draw to skip
// texture changes and draws until another pipeline is selected.
bool BindBuffers(Graphics::IShaderResourceBinding* srb) {
    using namespace Graphics;
    if (!srb) return false;
    IBuffer* instances = Psc::WorldInstanceBuffer();
    IBuffer* canvases = Psc::WorldCanvasBuffer();
    IBuffer* contexts = Psc::PaintContextBuffer(2);
    IBufferView* iv = instances ? instances->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr;
    IBufferView* cv = canvases ? canvases->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr;
    IBufferView* pv = contexts ? contexts->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr;
    if (!iv || !cv || !pv) return false;
    Rs::SetBindingVariable(srb, false, "uiPaintContexts", pv);
    return Rs::SetBindingVariable(srb, false, "uiInstances", iv) && Rs::SetBindingVariable(srb, false, "uiCanvases", cv);
}

void Draw(Graphics::FrameBuffer* /*frameBuffer: the camera pass bound its targets*/, const float view[16]) {
    using namespace Graphics;
    // Both passes build before anything is drawn, since ordering needs the ranges of both and the
    // labels read paint contexts uploaded by the first.
    Render();
    UiTextWorldPass::Render();
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !view) return;
    UiWorldPassState& s = UiWorldPassState::Instance();
    IPipelineState* plain = Psc::GetPSO(PipelineType::UiWorld);
    IShaderResourceBinding* plainSrb = Psc::GetSRB(PipelineType::UiWorld);
    // If element drawing is not possible only the element ranges are withheld, so labels still
    // appear.
    const bool elements = s.uploaded && !s.ranges.empty() && plain && plainSrb;
    float eye[3];
    CameraPosition(view, eye);
    uint32_t labelCount = 0;
    const UiWorldRange* labels = UiTextWorldPass::LabelRanges(labelCount);
    OrderCanvases(s.canvases, elements ? s.ranges.data() : nullptr, elements ? uint32_t(s.ranges.size()) : 0, labels,
                  labelCount, eye, s.order);
    std::vector<Rs::UiDrawCommand> commands;
    uint32_t drawn = 0;
    for (const UiWorldDrawOrder& e : s.order) {
        ++drawn;
        if (e.elementRange != kUiWorldNone) {
            const UiWorldRange& r = s.ranges[e.elementRange];
            commands.clear();
            // A fresh builder state for each canvas, because the labels of the previous canvas may
            // have switched the pipeline and nothing may be assumed to be still bound.
            Rs::UiCommandBuilderState st;
            Rs::BuildUiCommands(s.batches.data() + r.firstBatch, r.batchCount, st, commands);
            // Starts as not ready, so texture and draw commands do nothing until a pipeline has
            // been selected successfully.
            bool ready = false, textureReady = true;
            IShaderResourceBinding* srb = plainSrb;
            for (const Rs::UiDrawCommand& c : commands) {
                switch (c.kind) {
                    case Rs::UiCommandKind::SelectPipeline:
                        // A texture that failed under the previous pipeline must not block the
                        // draws of this one.
                        textureReady = true;
                        if (c.paint == 0) {
                            srb = plainSrb;
                            ctx->SetPipelineState(plain);
                            ready = BindBuffers(srb);
                        } else {
                            // The refresh comes before the binding object is fetched, so that the
                            // pointer used below is the current one.
                            Psc::RefreshUiWorldBindlessSrb();
                            IPipelineState* pso = Psc::GetPSO(PipelineType::UiWorldBindless);
                            srb = Psc::UiWorldBindlessSrb();
                            ready = pso && srb;
                            if (ready) {
                                ctx->SetPipelineState(pso);
                                ready = BindBuffers(srb);
                                // The bindless path commits as soon as its buffers are bound,
                                // without waiting for a Texture command. The plain path commits in
                                // the Texture case, after its texture and mask are set.
                                if (ready) ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                            }
                        }
                        break;
                    case Rs::UiCommandKind::ClipRect:
                        break;  // the world pipelines use no scissor
                    case Rs::UiCommandKind::Texture: {
                        if (!ready) break;
                        ITextureView* tv = nullptr;
                        // Texture 0 stands for a quad without a sprite, which gets the white map.
                        // An id without a texture leaves tv null and blocks the draws that follow.
                        if (c.texture == 0)
                            tv = Psc::DummyWhiteMaterialMap();
                        else if (Texture* t = SpriteTextureTable::Texture(c.texture))
                            tv = t->view;
                        // On failure the following draws are skipped until the next Texture or
                        // SelectPipeline command, so they cannot pick up the texture of an earlier
                        // batch.
                        textureReady = tv && Rs::SetBindingVariable(srb, true, "texSampler", tv) &&
                                       Rs::BindClipMask(srb, c.clipMask);
                        if (textureReady) ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
                        break;
                    }
                    case Rs::UiCommandKind::Draw:
                        if (!ready || !textureReady || c.count == 0) break;
                        Rs::DrawQuads(c.first, c.count);
                        ++s.drawCalls;
                        break;
                }
            }
        }
        // Labels follow their own canvas's elements at once instead of in a separate pass, so text
        // lies over its box and a canvas drawn later can cover both.
        if (e.labelRange != kUiWorldNone) UiTextWorldPass::DrawCanvas(e.labelRange);
    }
    // Draw can run several times in a frame, so this keeps the largest count of any view, whereas
    // drawCalls adds them up. Render sets both back to zero.
    s.canvasesDrawn = std::max(s.canvasesDrawn, drawn);
}

// Drops the cached sprite slots and the frame id too, so the next Render rebuilds everything.
// Warnings already given stay recorded.
void Reset() { UiWorldPassState::Instance() = UiWorldPassState{}; }

void Detail::ResetWarningsForTesting() {
    ZeroTintWarned().clear();
    NoFrameWarned().clear();
    g_worldPassSurplusWarned = g_clipChildrenWarned = false;
}

}  // namespace UiWorldPass
}  // namespace Oskeldar::Quorvane::Ui
