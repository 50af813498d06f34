/*
 * Turns text elements that sit on world canvases into glyph quads and draws them one canvas at a
 * time. Render does the CPU work and the upload once per frame: it collects the canvases, joins
 * UiText rows to their UiElement rows as runs, sorts the runs by canvas and emits them into a
 * single glyph stream. The stream's batches are grouped into ranges, each belonging to a single
 * canvas. LabelRanges hands those ranges to the caller and DrawCanvas replays one of them, so both
 * depend on a Render that uploaded in the current frame. All of them share the
 * UiTextWorldPassState singleton.
 */
#include <algorithm>
#include <unordered_set>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Systems/UiRendering/UiWorldPass.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/TextStore/UiTextLayout.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderObjects.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

using C = UiElementView;
using Ecs::DoDB::TableHandle;
namespace Psc = Graphics::PipelineStateCache;
namespace Rs = Rendering::Systems;

// The three sets hold ids of text elements already reported. insert().second is true only for a
// new id, so an element that stays broken logs once per cause instead of every frame.
std::unordered_set<uint64_t>& NoAtlasWarned() {
    static std::unordered_set<uint64_t> s;
    return s;
}
std::unordered_set<uint64_t>& NoRunWarned() {
    static std::unordered_set<uint64_t> s;
    return s;
}
std::unordered_set<uint64_t>& NoCanvasWarned() {
    static std::unordered_set<uint64_t> s;
    return s;
}
// Latches for problems that concern the whole pass rather than one element; each allows a single
// warning until ResetWarningsForTesting clears it.
bool g_surplusWarned = false, g_missingAtlasWarned = false, g_uploadWarned = false, g_psoWarned = false,
     g_bindingWarned = false;

// Scans the UiCanvas table and is called only for text whose canvas is not in this frame's list.
// It separates a world canvas that failed to resolve, which deserves a warning, from any other
// canvas, which this pass ignores silently. A missing column or an unknown id counts as not world.
bool IsWorldCanvasRow(uint64_t canvas) {
    const TableHandle t = TableHandle::FromName("UiCanvas");
    const uint64_t* ids = t.Cells<uint64_t>("entity_id");
    const uint8_t* space = t.Cells<uint8_t>("ui_space");
    if (!ids || !space) return false;
    const uint64_t n = t.RowCount();
    for (uint64_t i = 0; i < n; ++i)
        if (ids[i] == canvas) return space[i] == 1;
    return false;
}

// Binary search, so paint.records must be sorted by ascending entity. Without a match, or with a
// shadow count of zero, the template keeps the shadow fields it came with.
void AttachShadows(const PaintDrawView& paint, uint64_t entity, UiTextRunTemplate& t) {
    if (!paint.records || !paint.textShadows) return;
    const PaintRecord* end = paint.records + paint.recordCount;
    const PaintRecord* it =
        std::lower_bound(paint.records, end, entity, [](const PaintRecord& r, uint64_t id) { return r.entity < id; });
    // lower_bound stops at the first record not below the id, so equality still has to be tested:
    // with records 3, 7, 9 and entity 5 it lands on 7, which must be rejected.
    if (it != end && it->entity == entity && it->textShadowCount) {
        t.shadows = paint.textShadows + it->textShadowStart;
        t.shadowCount = it->textShadowCount;
    }
}

// Builds one run for each drawable UiText row. Rows are dropped in stages, and only causes a scene
// author can act on are logged. The runs are cleared first, so a missing table or column leaves an
// empty list rather than last frame's runs.
void GatherRuns(UiTextWorldPassState& s, uint64_t frame) {
    s.runs.clear();
    const TableHandle text = TableHandle::FromName("UiText");
    const uint64_t* ids = text.Cells<uint64_t>("entity_id");
    const uint8_t* fonts = text.Cells<uint8_t>("ui_font");
    const uint8_t* aligns = text.Cells<uint8_t>("ui_talign");
    if (!ids || !fonts || !aligns) return;
    UiElementView view;
    if (!view.Bind("UiElement") || !view.IsComplete()) return;
    // Text rows and element rows are numbered independently, so each text entity is looked up in
    // this index to find its element row.
    UiEntityRowIndex::Build(view.Col<uint64_t>(C::kEntityId), view.rows, s.entityRows);
    const PaintDrawView paint = UiPaintState::Instance().DrawView();
    const PaintContextResult contexts = PaintContextCache::Instance().Get(frame, &view, 1, paint);
    const PaintContextSet* set = contexts.hasContexts ? contexts.set : nullptr;
    const uint64_t rows = text.RowCount();
    for (uint64_t t = 0; t < rows; ++t) {
        const uint64_t e = ids[t];
        uint64_t row = 0;
        if (!UiEntityRowIndex::Find(s.entityRows, e, row)) continue;
        if (!(view.Col<uint64_t>(C::kTags)[row] & 1)) continue;
        // Bit 0x08 is tested here but not in UiWorldPass::BuildInstances, which masks with 0x81.
        // An element with flags 0x08 therefore loses its label while its box can still be drawn.
        if (view.Col<uint16_t>(C::kFlags)[row] & (0x01 | 0x08 | 0x80)) continue;
        if (view.Col<uint8_t>(C::kState)[row] & 0x30) continue;
        const uint64_t canvasId = view.Col<uint64_t>(C::kCanvas)[row];
        uint32_t ci = 0;
        while (ci < s.canvases.size() && s.canvases[ci].entity != canvasId) ++ci;
        if (ci >= s.canvases.size()) {
            // The order of the conditions matters: the canvas test comes before the insert, so an
            // element on a non-world canvas never enters the warned set and can still be reported
            // if it later moves to an unresolved world canvas.
            if (IsWorldCanvasRow(canvasId) && NoCanvasWarned().insert(e).second)
                LogLine::BeginWarn() << "[Ui] world Text element " << e << " sits on canvas " << canvasId
                                     << ", for which this frame draws nothing -- the canvas is inactive, is not a "
                                        "world canvas, or its ui_ppm / ui_cw / ui_ch resolve to no valid frame.";
            continue;
        }
        uint16_t context = 0;
        // viewFirst[0] and viewFirst[1] bound this view's slice of drawContext. With bounds 0 and
        // 40, row 39 is read while row 40 falls outside and keeps context 0, meaning no context.
        if (set && set->transformsValid && set->viewFirst.size() >= 2 && row < set->viewFirst[1] - set->viewFirst[0] &&
            set->viewFirst[0] + row < set->drawContext.size())
            context = set->drawContext[set->viewFirst[0] + row];
        uint32_t clipMask = 0;
        if (set && context != 0 && context < set->table.size()) {
            const PaintContext& pc = set->table[context];
            // A mask context whose maskId is 0 has no mask to clip with. The label is left out,
            // since drawing it would show text that should be masked.
            if (pc.kind == kPaintContextMask && pc.maskId == 0) continue;
            clipMask = pc.maskId;
        }
        const UiWorldCanvas& canvas = s.canvases[ci];
        UiTextRunTemplate tpl;
        // Without the clamp the narrowing would wrap: index 65536 would become 0 and put the label
        // on the first canvas.
        tpl.canvas = uint16_t(std::min<uint32_t>(ci, 65535));  // past 65535 they are surplus either way
        tpl.sortLayer = canvas.sortLayer;
        tpl.canvasWidth = canvas.width, tpl.canvasHeight = canvas.height;
        tpl.canvasTint = canvas.tint;
        tpl.context = context;
        tpl.clipMask = clipMask;
        tpl.align = aligns[t];
        tpl.font = fonts[t] != 0 ? fonts[t] : FontRegistry::DefaultId();
        AttachShadows(paint, e, tpl);
        // This checks the run's own font only. Spans inside the run can name other fonts, and
        // glyphs lost that way are counted by BuildGlyphs in missingAtlasGlyphs.
        if (!FontRegistry::FindAtlas(tpl.font)) {
            if (NoAtlasWarned().insert(e).second)
                LogLine::BeginWarn() << "[Ui] world Text element " << e
                                     << " has no font atlas, so its label is not drawn. Check that a font registered "
                                        "at boot and that ui_font names one of them.";
            continue;
        }
        UiTextEntry* entry = UiTextStore::FindEntry(e);
        // An element the text store does not know is skipped without a log; an entry that exists
        // but has no valid layout is reported below.
        if (!entry) continue;
        if (!entry->layoutValid) {
            if (NoRunWarned().insert(e).second)
                LogLine::BeginWarn() << "[Ui] world Text element " << e
                                     << " has no shaped run, so its label is not drawn. The scene must list "
                                        "-UiTextShape, and the element needs a non-empty text and a positive ui_tpx.";
            continue;
        }
        // The template borrows the address of the layout inside the store's entry; no quads are
        // copied here.
        tpl.layout = &entry->layout;
        s.runs.push_back(BuildTextRun(view, row, tpl));
    }
    // Canvas must be the first key, because BuildGlyphs starts a new range at each change of
    // canvas and the draw order looks up just one range per canvas. Within a canvas, z, then
    // depth, then entity decide which label is emitted later.
    std::stable_sort(s.runs.begin(), s.runs.end(), [](const UiTextRun& a, const UiTextRun& b) {
        if (a.canvas != b.canvas) return a.canvas < b.canvas;
        if (a.z != b.z) return a.z < b.z;
        if (a.depth != b.depth) return a.depth < b.depth;
        return a.entity < b.entity;
    });
}

// Emits the sorted runs into s.glyphs and cuts their batches into canvas ranges. Runs on canvases
// 0, 0, 2 give two ranges, for 0 and for 2. It expects glyphs, batches and ranges to be empty on
// entry, as Render leaves them.
UiTextWorldBuildResult BuildGlyphs(UiTextWorldPassState& s) {
    UiTextWorldBuildResult r;
    r.canvases = std::min<uint32_t>(uint32_t(s.canvases.size()), kMaxUiWorldCanvases);
    uint32_t current = kUiWorldNone;
    s.rangeBatches.clear();
    // The start index is taken before the batches are appended. With 3 batches stored and 2
    // gathered, the range becomes {canvas, 3, 2}. Before the first drawable run, current is
    // kUiWorldNone and nothing is recorded.
    auto close = [&] {
        if (current == kUiWorldNone) return;
        s.ranges.push_back({current, uint32_t(s.batches.size()), uint32_t(s.rangeBatches.size())});
        s.batches.insert(s.batches.end(), s.rangeBatches.begin(), s.rangeBatches.end());
        s.rangeBatches.clear();
    };
    for (const UiTextRun& run : s.runs) {
        if (run.canvas >= s.canvases.size()) {
            ++r.skippedRuns;
            continue;
        }
        // Surplus runs are counted in glyphs as well, because the warning in Render reports
        // glyphs.
        if (run.canvas >= kMaxUiWorldCanvases) {
            ++r.surplusRuns;
            if (run.layout) r.surplusGlyphs += uint32_t(run.layout->quads.size());
            continue;
        }
        // Writing the size tests as !(x > 0) rejects NaN along with zero and negative sizes. The
        // top byte of the colour is its alpha, so a fully transparent run costs no quads.
        if (!run.layout || run.layout->quads.empty() || run.fontKey == 0 || !(run.canvasWidth > 0) ||
            !(run.canvasHeight > 0) || (run.colour >> 24) == 0) {
            ++r.skippedRuns;
            continue;
        }
        // Reached only by runs that passed the filters, so a canvas whose labels were all skipped
        // opens no range.
        if (run.canvas != current) {
            close();
            current = run.canvas;
        }
        // Batches of one canvas are gathered apart, so that no batch spans two canvases.
        const UiGlyphEmitResult e = EmitGlyphQuads(&run, 1, s.glyphs, s.rangeBatches);
        r.glyphs += e.glyphQuads;
        r.missingAtlasGlyphs += e.missingAtlasGlyphs;
    }
    // No change of canvas follows the last run, so its range has to be closed here.
    close();
    // Scissor, subpixel and mask page are reset on every batch, while clipMask is kept: it is what
    // DrawCanvas binds for clipping.
    for (UiTextBatch& b : s.batches) {
        b.scissor = UiScissor{};
        b.subpixel = false;
        b.maskPage = 0;
    }
    r.glyphQuads = uint32_t(s.glyphs.size());
    r.textBatches = uint32_t(s.batches.size());
    r.labelRanges = uint32_t(s.ranges.size());
    return r;
}

}  // namespace

UiTextWorldPassState& UiTextWorldPassState::Instance() {
    static UiTextWorldPassState s;
    return s;
}

namespace UiTextWorldPass {

// Safe to call from each camera pass: the first call in a frame builds and uploads, later ones
// return at once and keep the result.
void Render() {
    UiTextWorldPassState& s = UiTextWorldPassState::Instance();
    const uint64_t frame = GetTotalFrames();
    if (s.frameId == frame) return;
    s.frameId = frame;
    // Cleared before any early return, so a frame that builds nothing cannot draw from buffers
    // filled earlier.
    s.uploaded = false;
    s.glyphQuadsBuilt = s.drawCalls = 0;
    s.runs.clear();
    s.glyphs.clear();
    s.batches.clear();
    s.ranges.clear();
    s.canvasTable.clear();
    s.last = {};
    // The element pass uses the same collector, so a canvas index means the same canvas in both
    // passes as long as the frames do not change in between. Passing false leaves canvas warnings
    // to ResolveCanvas.
    UiWorldPass::CollectCanvases(s.canvases, false);
    if (s.canvases.empty()) return;
    GatherRuns(s, frame);
    const UiTextWorldBuildResult r = BuildGlyphs(s);
    s.last = r;
    if (r.surplusRuns != 0 && !g_surplusWarned) {
        g_surplusWarned = true;
        // The count is of glyphs, as the text says (not of the runs that hold them).
        LogLine::BeginWarn() << "[Ui] more than " << kMaxUiWorldCanvases << " world canvases are active; "
                             << r.surplusGlyphs
                             << " glyph(s) on the surplus canvases are not drawn. Merge canvases, or raise "
                                "kMaxUiWorldCanvases.";
    }
    if (r.missingAtlasGlyphs != 0 && !g_missingAtlasWarned) {
        g_missingAtlasWarned = true;
        LogLine::BeginWarn() << "[Ui] " << r.missingAtlasGlyphs
                             << " world glyph(s) name a span font with no atlas texture and are not drawn; FontBoot "
                                "logged the failed atlas upload.";
    }
    // The table keeps the order of s.canvases and stops at the cap, so a canvas index below the
    // cap is also its index in the uploaded table.
    for (uint32_t i = 0; i < r.canvases; ++i) s.canvasTable.push_back(s.canvases[i].block);
    const uint32_t quads = uint32_t(s.glyphs.size()), blocks = uint32_t(s.canvasTable.size());
    if (quads != 0 && blocks != 0) {
        bool ok = false;
        if (quads <= kMaxUiWorldInstances && blocks <= kMaxUiWorldCanvasBlocks) {
            const bool a = Psc::UploadTextWorldInstances(s.glyphs.data(), quads * uint32_t(sizeof(UiGlyphQuad)));
            const bool b =
                Psc::UploadTextWorldCanvases(s.canvasTable.data(), blocks * uint32_t(sizeof(UiWorldCanvasBlock)));
            // Both uploads must succeed, since the quads are of no use without the canvas table
            // they refer to.
            ok = a && b;
        }
        s.uploaded = ok;
        if (!ok && !g_uploadWarned) {
            g_uploadWarned = true;
            LogLine::BeginWarn() << "[Ui] the world glyph stream (" << quads
                                 << " quad(s)) could not be uploaded, so no world label is drawn. The batch exceeded "
                                    "the UI world buffer cap, or the device refused the structured buffer.";
        }
    }
    s.glyphQuadsBuilt = r.glyphQuads;
}

// The pointer refers to the singleton's vector and is valid until the next rebuild or Reset. If
// nothing was uploaded the count is 0 and the pointer null.
const UiWorldRange* LabelRanges(uint32_t& count) {
    const UiTextWorldPassState& s = UiTextWorldPassState::Instance();
    if (!s.uploaded) {
        count = 0;
        return nullptr;
    }
    count = uint32_t(s.ranges.size());
    return s.ranges.data();
}

// index selects an entry of the array from LabelRanges, not a canvas. False means the device's
// pipeline was left alone; true means it was switched, even if no batch could be drawn.
bool DrawCanvas(uint32_t index) {
    using namespace Graphics;
    UiTextWorldPassState& s = UiTextWorldPassState::Instance();
    if (!s.uploaded || index >= s.ranges.size() || s.ranges[index].batchCount == 0) return false;
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) return false;
    IPipelineState* pso = Psc::GetPSO(PipelineType::UiTextWorld);
    IShaderResourceBinding* srb = Psc::GetSRB(PipelineType::UiTextWorld);
    if (!pso || !srb) {
        if (!g_psoWarned) {
            g_psoWarned = true;
            LogLine::BeginWarn() << "[Ui] the UiTextWorld PSO is unavailable, so world-canvas labels are not drawn. "
                                    "On web this means UiText.hlsl has no committed WGSL bake for UI_TEXT_WORLD.";
        }
        return false;
    }
    ctx->SetPipelineState(pso);
    IBuffer* instances = Psc::TextWorldInstanceBuffer();
    IBuffer* canvases = Psc::TextWorldCanvasBuffer();
    // This pass uploads no paint contexts of its own. Index 2 is the one UiWorldPass::Render
    // uploads to, so that must have run earlier in the frame.
    IBuffer* contexts = Psc::PaintContextBuffer(2);
    IBufferView* iv = instances ? instances->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr;
    IBufferView* cv = canvases ? canvases->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr;
    IBufferView* pv = contexts ? contexts->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr;
    if (!iv || !cv || !pv || !srb->GetVariableByName(SHADER_TYPE_VERTEX, "uiTextInstances") ||
        !srb->GetVariableByName(SHADER_TYPE_VERTEX, "uiTextCanvases")) {
        if (!g_bindingWarned) {
            g_bindingWarned = true;
            LogLine::BeginWarn() << "[Ui] the UiTextWorld SRB exposes no uiTextInstances / uiTextCanvases variable, or "
                                    "their buffers are absent, so world labels are not drawn.";
        }
        return true;
    }
    Rs::SetBindingVariable(srb, false, "uiTextPaintContexts", pv);
    Rs::SetBindingVariable(srb, false, "uiTextInstances", iv);
    Rs::SetBindingVariable(srb, false, "uiTextCanvases", cv);
    const UiWorldRange& r = s.ranges[index];
    for (uint32_t i = 0; i < r.batchCount; ++i) {
        const UiTextBatch& b = s.batches[r.firstBatch + i];
        if (b.count == 0) continue;
        Texture* atlas = FontRegistry::FindAtlas(b.font);
        // The atlas is looked up per batch, and a batch without one is skipped while the others
        // still draw.
        if (!atlas || !atlas->view) continue;
        Rs::SetBindingVariable(srb, true, "atlasSampler", atlas->view);
        // If the clip mask cannot be bound the batch is dropped rather than drawn unclipped. The
        // commit comes after both bindings, so each draw uses its own atlas and mask.
        if (!Rs::BindClipMask(srb, b.clipMask)) continue;
        ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Rs::DrawQuads(b.first, b.count);
        ++s.drawCalls;
    }
    return true;
}

// Also forgets the frame id, but leaves the warning latches set, so a reset does not repeat old
// log lines.
void Reset() { UiTextWorldPassState::Instance() = UiTextWorldPassState{}; }

void Detail::ResetWarningsForTesting() {
    NoAtlasWarned().clear();
    NoRunWarned().clear();
    NoCanvasWarned().clear();
    g_surplusWarned = g_missingAtlasWarned = g_uploadWarned = g_psoWarned = g_bindingWarned = false;
}

}  // namespace UiTextWorldPass
}  // namespace Oskeldar::Quorvane::Ui
