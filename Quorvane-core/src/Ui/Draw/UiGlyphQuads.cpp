/*
 * Turns laid-out text into packed quads and the batches that draw them, working on each run in two
 * stages. PrepareRun sorts the glyphs into dropped, atlas and mask glyphs and counts the kept ones
 * per atlas or mask page. EmitRunPasses uses those counts to open or extend batches and to size
 * the output, which WriteRunGlyphs fills once per shadow and once for the text. Slots and counts
 * travel between the stages in a per-thread RunTables, so both must see the same run and an
 * unchanged layout. BuildTextRun makes a run from an element's row, and the entity index finds
 * rows by entity id.
 */
#include "Ui/Draw/UiGlyphQuads.h"

#include <algorithm>
#include <cmath>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/TextStore/UiContextTable.h"
#include "Ui/TextStore/UiTextLayout.h"

namespace Oskeldar::Quorvane::Ui {

// Replaces whatever out held; a null entity column leaves it empty.
void UiEntityRowIndex::Build(const uint64_t* entities, uint64_t rows, std::vector<UiEntityRow>& out) {
    out.clear();
    if (!entities) return;
    out.reserve(rows);
    for (uint64_t r = 0; r < rows; ++r) out.push_back({entities[r], r});
    // Sorting by row within an entity makes Find return the lowest row when an entity occurs
    // twice.
    std::sort(out.begin(), out.end(), [](const UiEntityRow& a, const UiEntityRow& b) {
        return a.entity != b.entity ? a.entity < b.entity : a.row < b.row;
    });
}

// Needs an index in the order Build leaves it. On a miss, row keeps its old value.
bool UiEntityRowIndex::Find(const std::vector<UiEntityRow>& index, uint64_t e, uint64_t& row) {
    const auto it = std::lower_bound(index.begin(), index.end(), e,
                                     [](const UiEntityRow& p, uint64_t id) { return p.entity < id; });
    if (it == index.end() || it->entity != e) return false;
    row = it->row;
    return true;
}

// Reads the element's columns at row without a range check, so row must lie inside the view.
// Shadows and layout are carried as plain pointers and must live until the run has been emitted.
UiTextRun BuildTextRun(const UiElementView& v, uint64_t row, const UiTextRunTemplate& t) {
    using C = UiElementView;
    UiTextRun r;
    r.entity = v.Col<uint64_t>(C::kEntityId)[row];
    r.canvas = t.canvas;
    r.sortLayer = t.sortLayer;
    // Undoes the 16-bit packing: 21845 is 0, 43690 is 1 and 0 is -1.
    const float k = 1.0f / 21845.0f;
    r.x = float(int32_t(v.Col<uint16_t>(C::kRx)[row]) - 21845) * k;
    r.y = float(int32_t(v.Col<uint16_t>(C::kRy)[row]) - 21845) * k;
    r.w = float(int32_t(v.Col<uint16_t>(C::kRw)[row]) - 21845) * k;
    r.h = float(int32_t(v.Col<uint16_t>(C::kRh)[row]) - 21845) * k;
    const float W = t.canvasWidth, H = t.canvasHeight;
    // Guards every division by the canvas size below. An unsized canvas keeps the packed rect, and
    // EmitGlyphQuads later skips its run.
    const bool sized = W > 0 && H > 0;
    const float* vx = v.Col<float>(C::kViewX);
    const float* vy = v.Col<float>(C::kViewY);
    const float* dw = v.Col<float>(C::kDocW);
    const float* dh = v.Col<float>(C::kDocH);
    if (vx && vy && dw && dh && sized) {
        // The packed rect is within one unit of the exact one; take the exact one then.
        auto exact = [k](float& packed, float e) {
            if (std::fabs(packed - e) <= k) packed = e;
        };
        exact(r.x, vx[row] / W);
        exact(r.y, vy[row] / H);
        exact(r.w, dw[row] / W);
        exact(r.h, dh[row] / H);
    }
    UiContextRect rect;
    // A rect found in the context table overrides both earlier sources, so this has to come after
    // them. The table is searched only for rows with the cut bit.
    if ((v.Col<uint8_t>(C::kState)[row] & UiContextTable::kCutBit) && sized &&
        UiContextTable::Instance().Find(r.entity, rect))
        r.x = rect.x / W, r.y = rect.y / H, r.w = rect.width / W, r.h = rect.height / H;
    r.canvasWidth = W;
    r.canvasHeight = H;
    r.colour = TintUiColour(v.Col<uint32_t>(C::kTint)[row], t.canvasTint);
    r.canvasTint = t.canvasTint;
    r.rotation = v.Col<uint16_t>(C::kRot)[row];
    r.pivotX = v.Col<uint8_t>(C::kPivotX)[row];
    r.pivotY = v.Col<uint8_t>(C::kPivotY)[row];
    r.z = v.Col<int16_t>(C::kZ)[row];
    r.depth = v.Col<uint8_t>(C::kDepth)[row];
    r.font = t.font;
    // Shifted by one so that 0 can mean no font; a font of 0xFFFFFFFF wraps to 0 and its run is
    // skipped.
    r.fontKey = t.font + 1;
    // Two bits each: an align of 6 is horizontal 2 (end) and vertical 1 (middle). A vertical 3
    // becomes 0 here, while a horizontal 3 is kept and later gets no offset, like 0.
    r.horizontalAlign = t.align & 3;
    r.verticalAlign = (t.align >> 2) & 3;
    if (r.verticalAlign == 3) r.verticalAlign = 0;
    r.scissor = t.scissor;
    r.layout = t.layout;
    r.context = t.context;
    r.clipMask = t.clipMask;
    r.shadows = t.shadows;
    r.shadowCount = t.shadowCount;
    r.pixelExact = t.pixelExact;
    r.subpixel = t.subpixel;
    r.glyphMasks = t.glyphMasks;
    r.masksWithDisplayLayers = t.masksWithDisplayLayers;
    r.glyphScale = t.glyphScale;
    return r;
}

// The clamp is 2^24, up to which a float holds every whole number.
float MaskBaselineRow(float baseline, float top) {
    return std::floor(std::clamp(baseline + top + 0.5f, -16777216.0f, 16777216.0f));
}

// W and H must be above zero. Fields not set here stay zero, and the caller adds colour, style,
// canvas, entity key and context.
UiGlyphQuad WriteMaskGlyph(const GlyphMaskEntry& e, float penX, float left, float baselineRow, float W, float H) {
    // Counts the pen in quarter pixels, rounded to the nearest. A pen at 10.3 gives 41, which is
    // pixel 10 and bin 1; one at -0.3 gives -1, which is pixel -1 and bin 3. The clamp keeps the
    // conversion to int32 in range.
    const int32_t p = int32_t(std::floor(std::clamp((penX + left) * 4.0f + 0.5f, -16777216.0f, 16777216.0f)));
    const int32_t bin = p & 3;
    // >> on a negative count floors, as the bins need.
    const int32_t pixelX = (p >> 2) + e.left;
    UiGlyphQuad q{};
    q.x = PackUiPosition(float(pixelX) / W);
    q.y = PackUiPosition((baselineRow + float(e.top)) / H);
    q.w = PackUiPosition(float(e.width) / W);
    q.h = PackUiPosition(float(e.height) / H);
    // Texels over 512 as a rounded 16-bit fraction: 256 gives 32768 and 512 gives 65535.
    auto uv = [](int64_t texels) { return uint16_t(std::min<int64_t>((texels * 65535 + 256) >> 9, 65535)); };
    // The bins of a glyph lie side by side on the page, so bin 2 of an entry at x 100 and 8 wide
    // covers 116 to 124.
    const int64_t u = int64_t(e.x) + int64_t(bin) * e.width;
    q.u0 = uv(u);
    q.v0 = uv(e.y);
    q.u1 = uv(u + e.width);
    q.v1 = uv(int64_t(e.y) + e.height);
    return q;
}

namespace {

// Marks a span without an atlas; it is never a valid index into atlasRuns.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// One group of glyphs that can share a batch. Page 0 means a font atlas named by key, any other
// page a glyph-mask page with font and key 0.
struct AtlasRun {
    uint32_t font, key, count, page;
};

enum : uint8_t { kGlyphDropped = 0, kGlyphAtlas = 1, kGlyphMask = 2 };

// One per quad of the layout. The entry is borrowed from the mask tables and set only for mask
// glyphs.
struct GlyphSlot {
    uint8_t kind = kGlyphDropped;
    uint32_t atlasRun = kNone;
    const GlyphMaskEntry* entry = nullptr;
};

// Per-thread working tables of one run, reused from run to run.
struct RunTables {
    std::vector<AtlasRun> atlasRuns;
    std::vector<uint32_t> spanAtlas;
    std::vector<uint32_t> spanColour;
    std::vector<uint16_t> spanStyle;
    std::vector<GlyphMasks::GlyphTableView> spanMasks;
    std::vector<GlyphSlot> glyphs;
    std::vector<uint32_t> cursor;
    uint32_t toEmit = 0, empty = 0, missing = 0;
    // usesMasks means some span has a mask table, so masks are looked up and requested. drawsMasks
    // says they may also be drawn; without it the glyphs still come from the font atlas.
    bool usesMasks = false, drawsMasks = false;
};

// Each call on a thread returns the same tables, so a run must be fully written before the next
// one is prepared.
RunTables& Tables() {
    thread_local RunTables t;
    return t;
}

// Returns an index, not a pointer, because a later push_back may move the vector. Spans with the
// same key and page share one entry, which keeps the font it was first added with.
uint32_t FindOrAddAtlasRun(RunTables& t, uint32_t font, uint32_t key, uint32_t page) {
    for (uint32_t i = 0; i < t.atlasRuns.size(); ++i) {
        const AtlasRun& a = t.atlasRuns[i];
        if (a.key == key && a.page == page) return i;
    }
    t.atlasRuns.push_back({font, key, 0, page});
    return uint32_t(t.atlasRuns.size() - 1);
}

bool Unrotated(const UiTextRun& r) { return r.rotation == 0; }

// Resolves atlas, colour, style and mask table for each span, then sorts every glyph. The tables
// are cleared rather than rebuilt, which keeps their memory between runs.
void PrepareRun(const UiTextRun& run, RunTables& t) {
    const TextLayout& L = *run.layout;
    t.atlasRuns.clear();
    t.spanAtlas.clear();
    t.spanColour.clear();
    t.spanStyle.clear();
    t.spanMasks.clear();
    t.toEmit = t.empty = t.missing = 0;
    t.usesMasks = t.drawsMasks = false;

    // Span 0 is the element's own font; span k the layout's draw entry k - 1.
    const uint32_t spans = uint32_t(L.runDrawInfo.size()) + 1;
    const bool styled = run.subpixel && Unrotated(run);
    for (uint32_t k = 0; k < spans; ++k) {
        uint32_t font = run.font, key = run.fontKey, colour = run.colour;
        if (k > 0) {
            const RunDrawInfo& d = L.runDrawInfo[k - 1];
            font = d.font, key = d.atlas;
            // An inherited tint needs no work, as the run's colour already includes the canvas
            // tint; a tint of the span's own must still be multiplied by it.
            if (!d.tintInherited) colour = TintUiColour(d.tint, run.canvasTint);
        }
        t.spanAtlas.push_back(key != 0 ? FindOrAddAtlasRun(t, font, key, 0) : kNone);
        t.spanColour.push_back(colour);
        uint16_t style = 0;
        if (styled) {
            // Size is judged after scaling: 40 pixels at a scale of 1.5 is 60, over the limit, so
            // the style stays 0. A span without a recorded size counts as small.
            const bool small = k >= L.runSizes.size() || L.runSizes[k].pixelSize * run.glyphScale <= 48.0f;
            if (small) style = (k < L.maskSmoothing.size() && L.maskSmoothing[k] == 1) ? 48 : 16;
        }
        t.spanStyle.push_back(style);
    }

    // Masks hold upright glyphs at fixed pixel positions, so rotated, unsnapped or shadowed runs
    // stay on the font atlas.
    if (run.glyphMasks && run.pixelExact && Unrotated(run) && run.shadowCount == 0) {
        // Entries are looked up below in either case; a layout from another mask generation only
        // gets its entity queued as well.
        if (GlyphMasks::Epoch() != L.maskGeneration) GlyphMasks::QueueEntity(run.entity);
        for (uint32_t k = 0; k < spans; ++k) {
            const GlyphMasks::GlyphTableView view =
                k < L.runSizes.size() ? GlyphMasks::GlyphTable(L.runSizes[k].maskFace) : GlyphMasks::GlyphTableView{};
            t.spanMasks.push_back(view);
            if (view.blocks && view.glyphCount) t.usesMasks = true;
        }
        t.drawsMasks = t.usesMasks && run.masksWithDisplayLayers;
    }

    t.glyphs.assign(L.quads.size(), GlyphSlot{});
    for (size_t i = 0; i < L.quads.size(); ++i) {
        const GlyphQuad& q = L.quads[i];
        GlyphSlot& s = t.glyphs[i];
        const uint32_t span = q.run;
        if (t.usesMasks && !q.skip && q.codePoint != 0 && q.glyph >= 0 && span < t.spanMasks.size()) {
            const GlyphMasks::GlyphTableView& view = t.spanMasks[span];
            const uint32_t g = uint32_t(q.glyph);
            // The table has two levels, and a null block means none of its glyphs has an entry
            // yet.
            const GlyphMaskEntry* block =
                (view.blocks && g < view.glyphCount) ? view.blocks[g / GlyphMasks::kBlockGlyphs] : nullptr;
            const GlyphMaskEntry* e = block ? &block[g % GlyphMasks::kBlockGlyphs] : nullptr;
            if (e && e->state == uint8_t(GlyphMaskState::Ready) && t.drawsMasks) {
                // A ready mask on page 0 has nothing to draw, so the glyph is dropped and not
                // looked for in the font atlas.
                if (e->page == 0) {
                    ++t.empty;
                    continue;
                }
                s.kind = kGlyphMask;
                s.entry = e;
                s.atlasRun = FindOrAddAtlasRun(t, 0, 0, e->page);
                ++t.atlasRuns[s.atlasRun].count;
                ++t.toEmit;
                continue;
            }
            // Only a glyph with no entry or an untouched one is requested, so one already under
            // way isn't asked for again each frame. Meanwhile it falls through to the font atlas.
            if (!e || e->state == uint8_t(GlyphMaskState::None))
                GlyphMasks::RequestGlyph(span < L.runSizes.size() ? L.runSizes[span].maskFace : 0, g);
        }
        // A missing atlas is tested before the size, so even a blank glyph of such a span counts
        // as missing.
        const uint32_t atlas = span < t.spanAtlas.size() ? t.spanAtlas[span] : kNone;
        if (atlas == kNone) {
            ++t.missing;
        } else if (q.x1 - q.x0 > 0 && q.y1 - q.y0 > 0) {
            s.kind = kGlyphAtlas;
            s.atlasRun = atlas;
            ++t.atlasRuns[atlas].count;
            ++t.toEmit;
        } else {
            ++t.empty;
        }
    }
}

// The negated test sends NaN to 0 along with negatives, and the upper cut keeps the conversion in
// range. 0.5 becomes 32768.
uint16_t TexCoord(float u) {
    const float v = u * 65535.0f + 0.5f;
    if (!(v > 0)) return 0;
    if (v >= 65535.0f) return 65535;
    return uint16_t(v);
}

// The glyph's weight offset x 256 rounded half away from zero, as a signed byte.
uint16_t WeightByte(float offset) {
    float v = std::round(offset * 256.0f);
    // NaN would pass through clamp and has no defined conversion to an integer. For ordinary
    // values, -0.25 gives -64, stored as byte 192.
    if (!(v == v)) v = 0;
    v = std::clamp(v, -127.0f, 127.0f);
    return uint16_t(uint8_t(int8_t(v)));
}

// Stores the radius in eighths, rounded: 2.5 gives 20, and anything below 1/16 gives 0.
uint16_t Blur(float radius) {
    const float b = 8.0f * radius + 0.5f;
    if (!(b >= 1.0f)) return 0;  // also NaN
    if (b >= 65535.0f) return 65535;
    return uint16_t(b);
}

// Writes one pass's glyphs into their atlas runs' blocks starting at `base`.
void WriteRunGlyphs(const UiTextRun& run, const RunTables& t, const UiTextShadow* shadow, UiGlyphQuad* base,
                    std::vector<uint32_t>& cursor) {
    const TextLayout& L = *run.layout;
    const float W = run.canvasWidth, H = run.canvasHeight;
    cursor.resize(t.atlasRuns.size());
    uint32_t sum = 0;
    // Running sums give each atlas run its own block: counts of 3, 0 and 2 start at 0, 3 and 3.
    // EmitRunPasses lays out its batches by the same sums in the same order, so the two must
    // change together.
    for (size_t i = 0; i < t.atlasRuns.size(); ++i) cursor[i] = sum, sum += t.atlasRuns[i].count;

    const float freeW = run.w * W - L.layoutWidth, freeH = run.h * H - L.height;
    // Text larger than its box gets no offset and overflows at the end. Text 140 wide centred in
    // 200 starts at 30.
    auto offset = [](float room, uint8_t align) {
        if (!(room > 0)) return 0.0f;
        return align == 1 ? room * 0.5f : align == 2 ? room : 0.0f;
    };
    const float hoff = offset(freeW, run.horizontalAlign), voff = offset(freeH, run.verticalAlign);
    // The pivot belongs to the whole text box and is the same in every quad, so rotated text turns
    // as one piece.
    const uint16_t pivotX = PackUiPosition(run.x + float(run.pivotX) * (1.0f / 255.0f) * run.w);
    const uint16_t pivotY = PackUiPosition(run.y + float(run.pivotY) * (1.0f / 255.0f) * run.h);
    const float dx = shadow ? shadow->x : 0, dy = shadow ? shadow->y : 0;
    const uint32_t shadowColour = shadow ? TintUiColour(shadow->colour, run.canvasTint) : 0;
    const uint16_t blur = shadow ? Blur(shadow->blur) : 0;
    // The shadow's x offset is part of left and is snapped together with the pen. Its y offset is
    // added after the baseline snap and keeps its fraction.
    const float left = W * run.x + hoff + dx, top = H * run.y + voff;
    const bool snap = run.pixelExact && Unrotated(run);
    const uint16_t rotated = Unrotated(run) ? 0 : 1;
    const uint32_t entityKey = uint32_t(run.entity);

    bool haveLine = false;
    float lineBaseline = 0, b = 0, maskRow = 0;
    for (size_t i = 0; i < L.quads.size(); ++i) {
        const GlyphSlot& s = t.glyphs[i];
        if (s.kind == kGlyphDropped) continue;
        const GlyphQuad& g = L.quads[i];
        // The snap is worked out once per line and reused while the baseline stays the same. A
        // baseline plus top of 20.3 gives a b of -0.3. haveLine is needed because 0 can be a real
        // baseline.
        if (!haveLine || g.baseline != lineBaseline) {
            haveLine = true;
            lineBaseline = g.baseline;
            b = snap ? std::floor(g.baseline + top + 0.5f) - (g.baseline + top) : 0.0f;
            maskRow = MaskBaselineRow(g.baseline, top);
        }
        const uint32_t span = g.run;
        // Glyphs go to the next free place in their atlas run's block, so quads end up grouped by
        // atlas and in layout order within each group.
        UiGlyphQuad& q = base[cursor[s.atlasRun]++];
        if (s.kind == kGlyphMask) {
            q = WriteMaskGlyph(*s.entry, g.penX, left, maskRow, W, H);
            // The span index is in range because PrepareRun keeps only glyphs whose span it has
            // tables for. No shadow colour is needed, since runs with shadows never use masks.
            q.colour = t.spanColour[span];
            q.style = uint16_t(t.spanStyle[span] & 16);
            q.canvas = run.canvas;
            q.entityKey = entityKey;
            q.context = run.context;
            continue;
        }
        // A field glyph of a face standing in for an italic leans in the vertex stage about its
        // box's middle row (kStyleLeans): moved here by the lean at that row, so that its
        // baseline stays on the pen.
        const bool leans = span < L.runSynthesis.size() && (L.runSynthesis[span] & kSynthesisOblique) != 0;
        // A box from 8 to 20 on a baseline of 20 has its middle at 14, so it moves by 6 times the
        // slant.
        const float lean = leans ? kSyntheticObliqueSlant * (g.baseline - 0.5f * (g.y0 + g.y1)) : 0.0f;
        float x;
        // Only the pen is snapped; the distance from pen to box edge keeps its fraction. A pen at
        // 10.3 goes to 10.25, the position WriteMaskGlyph picks as bin 1, so a glyph doesn't shift
        // when its mask replaces it.
        if (snap)
            // The pen on a quarter pixel, the bins of the mask pages.
            x = (std::floor((left + g.penX) * 4.0f + 0.5f) / 4.0f + (g.x0 - g.penX) + lean) / W;
        else
            x = (g.x0 + hoff + dx + lean) / W + run.x;
        const float y = (g.y0 + voff + dy + b) / H + run.y;
        q = UiGlyphQuad{};
        q.x = PackUiPosition(x);
        q.y = PackUiPosition(y);
        q.w = PackUiPosition((g.x1 - g.x0) / W);
        q.h = PackUiPosition((g.y1 - g.y0) / H);
        q.u0 = TexCoord(g.u0), q.v0 = TexCoord(g.v0), q.u1 = TexCoord(g.u1), q.v1 = TexCoord(g.v1);
        q.colour = shadow ? shadowColour : t.spanColour[span];
        q.pivotX = pivotX;
        q.pivotY = pivotY;
        q.rotation = run.rotation;
        q.canvas = run.canvas;
        q.atlas = uint16_t(t.atlasRuns[s.atlasRun].key & 0xFFFFu);
        // The low byte holds the flags and the high byte the weight: style 16 with an embolden of
        // 0.25 gives 0x4010. A shadow pass uses 4 in place of the span's style.
        const uint16_t low = uint16_t((shadow ? 4 : t.spanStyle[span]) | rotated | (leans ? kStyleLeans : 0));
        q.style = uint16_t((low & 0xFFu) | (WeightByte(g.embolden) << 8));
        q.entityKey = entityKey;
        q.context = run.context;
        q.blur = blur;
    }
}

// Appends the batches of each pass first and then its quads; both rely on the counts left by
// PrepareRun.
void EmitRunPasses(const UiTextRun& run, RunTables& t, std::vector<UiGlyphQuad>& glyphs,
                   std::vector<UiTextBatch>& batches) {
    const bool subpixel = run.subpixel && Unrotated(run);
    const uint32_t passes = run.shadowCount + 1;
    const int32_t layer = UiDrawLayer(run.sortLayer, run.z);
    for (uint32_t p = 0; p < passes; ++p) {
        // Shadows from the last record to the first, then the text.
        const UiTextShadow* shadow = p < run.shadowCount ? &run.shadows[run.shadowCount - 1 - p] : nullptr;
        const uint32_t start = uint32_t(glyphs.size());
        uint32_t earlier = 0;
        // Atlas runs without kept glyphs are passed over, so no empty batch is made.
        for (const AtlasRun& a : t.atlasRuns) {
            if (a.count == 0) continue;
            UiTextBatch* last = batches.empty() ? nullptr : &batches.back();
            // A pass never joins the batch of an earlier pass of its own run, and smoothed
            // text never joins an LCD batch (nor the other way round).
            const bool joins = p == 0 && earlier == 0 && last && last->font == a.font && last->atlas == a.key &&
                               SameUiScissor(last->scissor, run.scissor) && last->clipMask == run.clipMask &&
                               last->maskPage == a.page && last->subpixel == subpixel &&
                               last->first + last->count == start && last->layer == layer;
            // Only the first atlas run of the first pass can extend the last batch, and only if
            // that batch ends where this run starts. A batch with first 10 and count 5 can be
            // joined at start 15.
            if (!joins) {
                UiTextBatch b;
                b.font = a.font;
                b.atlas = a.key;
                b.first = start + earlier;
                b.count = 0;
                b.scissor = run.scissor;
                b.clipMask = run.clipMask;
                b.subpixel = false;
                b.maskPage = a.page;
                b.layer = layer;
                batches.push_back(b);
            }
            // A new batch starts with count 0, so this one line serves both new and joined
            // batches.
            batches.back().count += a.count;
            batches.back().subpixel = subpixel;
            earlier += a.count;
        }
        // The resize may move the vector, so the write pointer is taken after it. toEmit is the
        // sum of the atlas runs' counts, exactly what WriteRunGlyphs fills.
        glyphs.resize(size_t(start) + t.toEmit);
        WriteRunGlyphs(run, t, shadow, glyphs.data() + start, t.cursor);
    }
}

}  // namespace

UiGlyphEmitResult EmitGlyphQuads(const UiTextRun* runs, uint32_t count, std::vector<UiGlyphQuad>& glyphs,
                                 std::vector<UiTextBatch>& batches) {
    UiGlyphEmitResult out;
    // Both vectors are appended to, so the totals are taken as differences from their sizes on
    // entry.
    const size_t glyphsBefore = glyphs.size(), batchesBefore = batches.size();
    RunTables& t = Tables();
    for (uint32_t i = 0; i < count; ++i) {
        const UiTextRun& run = runs[i];
        // Keeps the later stages free of a null layout and of division by zero; the negated
        // comparisons also catch NaN sizes.
        if (!run.layout || run.layout->quads.empty() || run.fontKey == 0 || !(run.canvasWidth > 0) ||
            !(run.canvasHeight > 0) || (run.colour >> 24) == 0) {
            ++out.skippedRuns;
            continue;
        }
        PrepareRun(run, t);
        // Empty and missing glyphs are counted once per run, while glyphQuads counts each pass: 10
        // glyphs with 2 shadows make 30 quads.
        out.emptyGlyphs += t.empty;
        out.missingAtlasGlyphs += t.missing;
        EmitRunPasses(run, t, glyphs, batches);
    }
    out.glyphQuads = uint32_t(glyphs.size() - glyphsBefore);
    out.textBatches = uint32_t(batches.size() - batchesBefore);
    return out;
}

}  // namespace Oskeldar::Quorvane::Ui
