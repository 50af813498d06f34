/*
 * Answers a layout solver's questions about text nodes and, after the solve, writes measured text
 * sizes and inline element rectangles back. A context is built first, tying solver nodes to text
 * rows and store entries; the hooks then carry a pointer to it through their `user` field. During
 * a solve the hooks refresh an entry's inline box sizes and exclusions before asking for a size,
 * because both live on the entry and feed its layout. Results are cached on the entries, so the
 * order of calls decides which layout a baseline query reads. After the solve each text node is
 * laid out at its solved width, and the inline pass then places spans, boxes and anchored items
 * from that stored layout.
 */
#include "Ui/TextLayout/MeasureContext.h"

#include <algorithm>

#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/RichText/UiRichText.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextLayout/TextMeasure.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {
namespace {

UiTextMeasureContext& Ctx(void* user) { return *static_cast<UiTextMeasureContext*>(user); }

// Vertical alignment bits of ui_talign; 3 reads as top.
uint32_t VerticalAlign(const UiTextRowValues& row) {
    // Bits 2 and 3 hold the vertical value, the two bits below them the horizontal one: align 9
    // (binary 1001) gives 2 here and 1 for the horizontal.
    const uint32_t v = (row.align >> 2) & 3u;
    return v == 3 ? 0 : v;
}

// Tells QuantisedWidth which kind of paragraph it rounds for. The entry may be null, in which case
// the row's values alone decide.
bool IsRich(const UiTextNodeValues& v) {
    return v.row.lineHeightMode != 0 || v.row.whiteSpace != 0 || v.row.clamp != 0 || v.row.indent != 0 ||
           (v.entry && !v.entry->inlineItems.empty());
}

// The process-wide list inline box sizes are assembled in (all callers are on the main thread).
std::vector<UiInlineBoxSize>& BoxScratch() {
    static std::vector<UiInlineBoxSize> list;
    return list;
}

// Binary search, so entityNodes must be sorted already. Searching for {entity, 0} lands on the
// first pair of that entity: of several nodes with one entity the lowest index wins. The pointer
// goes into entityNodes and dies when the context is rebuilt.
const uint32_t* FindNode(const UiTextMeasureContext& ctx, uint64_t entity) {
    auto it = std::lower_bound(ctx.entityNodes.begin(), ctx.entityNodes.end(), std::pair<uint64_t, uint32_t>{entity, 0});
    return it != ctx.entityNodes.end() && it->first == entity ? &it->second : nullptr;
}

// The node's inline box sizes, each measured by size(node, w, h); false when unchanged.
template <class SizeOf>
bool RefreshInlineItems(UiTextMeasureContext& ctx, UiTextEntry& entry, bool recompute, SizeOf size) {
    std::vector<UiInlineBoxSize>& list = BoxScratch();
    list.clear();
    for (const UiInlineRow& item : entry.inlineItems) {
        // Only atomic items (kind 1) get a size, so an entry's position in the list is the item's
        // ordinal among those, the same number ApplyParagraph counts as `object`.
        if (item.kind != 1) continue;
        UiInlineBoxSize b;
        // -1 means no baseline. An item whose node is not found is still pushed below with this
        // value, otherwise every later item would slip one ordinal down.
        b.v[2] = -1;
        if (const uint32_t* node = FindNode(ctx, item.entity)) {
            float w = 0, h = 0;
            if (size(*node, w, h)) {
                b.v[0] = w;
                b.v[1] = h;
            }
            // Must follow the size query: a text node's baseline is aligned within the height just
            // stored in v[1].
            b.v[2] = InlineItemBaseline(ctx, *node, b.v[1], recompute);
        }
        list.push_back(b);
    }
    return entry.SetInlineBoxes(list.data(), uint32_t(list.size()));
}

// On failure w and h are left untouched, and the caller then keeps the box's initial size.
bool QuerySize(const UiLayoutSizeQuery& q, uint32_t node, float& w, float& h) {
    UiLayoutSize s;
    if (!q.size || !q.size(q.solver, node, &s)) return false;
    w = s.width;
    h = s.height;
    return true;
}

// Width 0 asks for max-content. A text node without an entry or face is 0 x 0 but still returns
// true, since false from the hooks means that the node holds no text.
bool Sized(UiTextMeasureContext& ctx, const UiTextNodeValues& v, float width, UiLayoutSize* out) {
    *out = {};
    if (!v.entry || !v.face) return true;
    if (width == 0) {
        *out = MaxContent(ctx, v);
        return true;
    }
    const TextLayout* l = LayoutForWidth(ctx, v, width);
    if (l) *out = {l->widestLine, l->height};
    return true;
}

// The incoming value of inOut is an input to MinContent and is then overwritten with its result.
// layoutCount moves only when MinContent reports that it really measured.
bool MinWidth(UiTextMeasureContext& ctx, const UiTextNodeValues& v, float* inOut) {
    if (!v.entry || !v.face) {
        *inOut = 0;
        return true;
    }
    bool measured = false;
    *inOut = MinContent(*v.face, *v.entry, BuildKey(v.row, v.entry, 0), *inOut, &measured);
    if (measured) ++ctx.layoutCount;
    return true;
}

}  // namespace

// Resets the per-node arrays and counters but leaves nodeRects, solver and modes as they are;
// those belong to the caller, who sets them once a solve has produced them.
void BuildMeasureContext(UiTextMeasureContext& ctx, const UiTextColumns& columns, const uint64_t* nodeEntities,
                         uint32_t nodeCount, float reference) {
    ctx.columns = columns;
    ctx.reference = reference;
    ctx.textRow.assign(nodeCount, -1);
    ctx.entries.assign(nodeCount, nullptr);
    // Until a recomputing pass fills this, nodes without text report no baseline to the paragraphs
    // that hold them.
    ctx.baselineCache.assign(nodeCount, -1.0f);
    ctx.entityNodes.clear();
    ctx.layoutCount = 0;
    ctx.changed = 0;
    std::vector<std::pair<uint64_t, uint64_t>> rows;
    const auto* entities = static_cast<const uint64_t*>(columns.cols[UiTextCol::kEntityId]);
    if (entities) {
        // Sorted (entity, row) pairs make each node's lookup a binary search. If two rows carry
        // one entity, the lower row is found first and used.
        rows.reserve(columns.rows);
        for (uint64_t r = 0; r < columns.rows; ++r) rows.push_back({entities[r], r});
        std::sort(rows.begin(), rows.end());
    }
    for (uint32_t n = 0; n < nodeCount; ++n) {
        const uint64_t e = nodeEntities ? nodeEntities[n] : 0;
        // Entity 0 leaves the node without text and out of entityNodes, so no inline item can
        // resolve to it.
        if (e == 0) continue;
        // Recorded before the text row is looked up: an inline item's node is often a plain box
        // without text, and FindNode has to reach it too.
        ctx.entityNodes.push_back({e, n});
        auto it = std::lower_bound(rows.begin(), rows.end(), std::pair<uint64_t, uint64_t>{e, 0});
        if (it == rows.end() || it->first != e) continue;
        ctx.textRow[n] = int64_t(it->second);
        // May be null while textRow is set. Such a node still counts as text and measures as zero.
        ctx.entries[n] = UiTextStore::FindByEntity(e);
    }
    // FindNode relies on this order, and the loop above appends in node order, not entity order.
    std::sort(ctx.entityNodes.begin(), ctx.entityNodes.end());
}

// False means the node has no readable text row. True does not promise an entry or a face, so
// callers check both before laying out.
bool ReadTextNode(const UiTextMeasureContext& ctx, uint32_t node, UiTextNodeValues& out) {
    if (node >= ctx.textRow.size() || ctx.textRow[node] < 0) return false;
    out = {};
    if (!ReadRow(ctx.columns, uint64_t(ctx.textRow[node]), out.row)) return false;
    out.entry = ctx.entries[node];
    out.face = out.entry ? FontRegistry::Find(out.row.font) : nullptr;
    return true;
}

// The width is snapped to the grid before the key is built, so nearby widths yield the same key
// and hit the cache. The result is the entry's cached layout and lasts only until a layout under
// another key replaces it.
const TextLayout* LayoutForWidth(UiTextMeasureContext& ctx, const UiTextNodeValues& v, float width) {
    if (!v.entry || !v.face) return nullptr;
    const float request = QuantisedWidth(width, ctx.reference, IsRich(v));
    bool laidOut = false;
    const TextLayout& l = LayoutCached(*v.face, *v.entry, BuildKey(v.row, v.entry, request), &laidOut);
    if (laidOut) ++ctx.layoutCount;
    return &l;
}

// Tries the cheapest source first: the cached measure, then a cached layout under the same key,
// then a fresh measurement. Only the last counts in layoutCount. Width 0 goes into the key
// directly, without the grid.
UiLayoutSize MaxContent(UiTextMeasureContext& ctx, const UiTextNodeValues& v) {
    if (!v.entry || !v.face) return {};
    const TextLayoutKey key = BuildKey(v.row, v.entry, 0);
    float size[2];
    if (v.entry->CachedMeasure(key, size)) return {size[0], size[1]};
    if (const TextLayout* l = v.entry->CachedLayout(key)) {
        // Kept as the measure too: the layout at the box's width replaces this one, and the
        // next solve asks for max-content again.
        size[0] = l->widestLine;
        size[1] = l->height;
        v.entry->SetCachedMeasure(key, size);
        return {size[0], size[1]};
    }
    const TextMeasureResult m = Measure(*v.face, *v.entry, key);
    ++ctx.layoutCount;
    size[0] = m.widestLine;
    size[1] = m.height;
    v.entry->SetCachedMeasure(key, size);
    return {size[0], size[1]};
}

bool SizeAtWidth(UiTextMeasureContext& ctx, uint32_t node, float width, UiLayoutSize* out) {
    UiTextNodeValues v;
    if (!ReadTextNode(ctx, node, v)) return false;
    // Drops exclusions left by an earlier call, so a plain width query is not narrowed by floats.
    // A max-content query (width 0) leaves them in place.
    if (v.entry && width != 0) SetNodeExclusions(*v.entry, nullptr, 0);
    return Sized(ctx, v, width, out);
}

bool MeasureInlineItems(UiTextMeasureContext& ctx, UiTextEntry& entry, bool recompute, const UiLayoutSizeQuery& query) {
    return RefreshInlineItems(ctx, entry, recompute,
                              [&](uint32_t node, float& w, float& h) { return QuerySize(query, node, w, h); });
}

// Sizes come from the solved rectangles, so nodeRects must be set. A node beyond nodeRectCount
// keeps the initial box size.
bool InlineItemsFromNodes(UiTextMeasureContext& ctx, UiTextEntry& entry, bool recompute) {
    return RefreshInlineItems(ctx, entry, recompute, [&](uint32_t node, float& w, float& h) {
        if (!ctx.nodeRects || node >= ctx.nodeRectCount) return false;
        w = ctx.nodeRects[node].w;
        h = ctx.nodeRects[node].h;
        return true;
    });
}

// A node without text takes its baseline from the solver's container search, a text node from the
// last line of its stored layout; -1 stands for none in both.
float InlineItemBaseline(UiTextMeasureContext& ctx, uint32_t node, float boxHeight, bool recompute) {
    UiTextNodeValues v;
    if (!ReadTextNode(ctx, node, v)) {
        if (node >= ctx.baselineCache.size()) return -1;
        // The hooks pass recompute as false while a solve is running and get the value of the
        // previous pass; MeasureTextNode passes true once the rectangles are solved.
        if (!recompute) return ctx.baselineCache[node];
        float found = -1;
        if (ctx.solver) {
            const UiLayoutBaselineHook hook = BaselineHook(ctx);
            float y = 0;
            if (ctx.solver->ElementBaseline(ctx.modes, node, &hook, &y)) found = y;
        }
        // Compared exactly, so `changed` is raised only when the value differs from the one the
        // solve used. Once a repeated solve gives the same baselines, this no longer asks for
        // another.
        if (found != ctx.baselineCache[node]) {
            ctx.baselineCache[node] = found;
            ctx.changed = 1;
        }
        return found;
    }
    // Reads the layout the entry already has and never makes one, so an item not yet laid out has
    // no baseline.
    if (!v.entry || !v.entry->layoutValid || v.entry->layout.lines.empty()) return -1;
    const TextLayout& l = v.entry->layout;
    return l.lines.back().baseline + AlignOffset(VerticalAlign(v.row), boxHeight, l.height);
}

// Works from the stored layout only and fails when it is not valid. The `baseline` hook of
// MeasureHooks differs: it lays the text out at the width it is given.
bool TextBaseline(UiTextMeasureContext& ctx, uint32_t node, bool last, float boxHeight, float* out) {
    UiTextNodeValues v;
    if (!ReadTextNode(ctx, node, v) || !v.entry || !v.entry->layoutValid) return false;
    const TextLayout& l = v.entry->layout;
    if (l.lines.empty()) return false;
    *out = AlignOffset(VerticalAlign(v.row), boxHeight, l.height) + (last ? l.lines.back() : l.lines.front()).baseline;
    return true;
}

bool SetNodeExclusions(UiTextEntry& entry, const UiTextExclusion* records, uint32_t count) {
    UiTextRect rects[kMaxNodeExclusions];
    // Null records count as zero, which is how callers clear the exclusions. With 10 records the
    // first 8 are kept.
    const uint32_t n = records ? std::min(count, kMaxNodeExclusions) : 0;
    for (uint32_t k = 0; k < n; ++k)
        rects[k] = {{records[k].top, records[k].bottom, records[k].left_inset, records[k].right_inset}};
    return entry.SetRects(rects, n);
}

// Inline box sizes and exclusions are set on the entry before LayoutForWidth, because the layout
// key is built from the entry; setting them later would leave this layout on old values.
float MeasureTextNode(UiTextMeasureContext& ctx, uint32_t node, const UiLayoutRect& rect) {
    UiTextNodeValues v;
    if (!ReadTextNode(ctx, node, v)) return 0;
    const uint64_t row = uint64_t(ctx.textRow[node]);
    auto* tmw = static_cast<uint16_t*>(ctx.columns.cols[UiTextCol::kTmw]);
    auto* tmh = static_cast<uint16_t*>(ctx.columns.cols[UiTextCol::kTmh]);
    if (!v.entry || !v.face) {
        // Zeros are written so that a node which lost its entry or face does not keep its former
        // measured size.
        tmw[row] = tmh[row] = 0;
        return 0;
    }
    if (ctx.nodeRects) InlineItemsFromNodes(ctx, *v.entry, true);
    const UiLayoutCache* c = ctx.solver;
    // The range is checked in size_t so that start plus count cannot wrap in a narrower type:
    // start 6 with count 3 needs at least 9 records. When the check fails the node is laid out
    // without exclusions.
    if (c && node < c->exclusion_count.size() && node < c->exclusion_start.size() &&
        size_t(c->exclusion_start[node]) + c->exclusion_count[node] <= c->text_exclusions.size())
        SetNodeExclusions(*v.entry, c->text_exclusions.data() + c->exclusion_start[node], c->exclusion_count[node]);
    else
        SetNodeExclusions(*v.entry, nullptr, 0);
    const TextLayout* l = LayoutForWidth(ctx, v, rect.w);
    tmw[row] = EncodeMeasured(l->widestLine);
    tmh[row] = EncodeMeasured(l->height);
    return l->height;
}

// The callbacks capture nothing and reach the context through `user`, so ctx must stay at its
// address for as long as the hooks are in use. Each returns false for a node without text.
UiLayoutMeasureHooks MeasureHooks(UiTextMeasureContext& ctx) {
    UiLayoutMeasureHooks h;
    h.user = &ctx;
    h.max_width = [](void* u, uint32_t i, float* out) {
        UiLayoutSize s;
        if (!SizeAtWidth(Ctx(u), i, 0, &s)) return false;
        *out = s.width;
        return true;
    };
    h.max_width_query = [](void* u, uint32_t i, const UiLayoutSizeQuery& q, float* out) {
        UiTextNodeValues v;
        if (!ReadTextNode(Ctx(u), i, v)) return false;
        // Inline boxes are refreshed first, as their widths are part of the paragraph's
        // max-content width. The form without a query uses whatever sizes the entry last received.
        if (v.entry) MeasureInlineItems(Ctx(u), *v.entry, false, q);
        UiLayoutSize s;
        Sized(Ctx(u), v, 0, &s);
        *out = s.width;
        return true;
    };
    h.min_width = [](void* u, uint32_t i, float* inOut) {
        UiTextNodeValues v;
        return ReadTextNode(Ctx(u), i, v) && MinWidth(Ctx(u), v, inOut);
    };
    h.min_width_query = [](void* u, uint32_t i, const UiLayoutSizeQuery& q, float* inOut) {
        UiTextNodeValues v;
        if (!ReadTextNode(Ctx(u), i, v)) return false;
        if (v.entry) MeasureInlineItems(Ctx(u), *v.entry, false, q);
        return MinWidth(Ctx(u), v, inOut);
    };
    h.first_line_width = [](void* u, uint32_t i, float* out) {
        UiTextNodeValues v;
        if (!ReadTextNode(Ctx(u), i, v)) return false;
        // Needs real lines, so it asks for a layout at width 0; MaxContent may hold nothing but
        // the two cached extents.
        const TextLayout* l = LayoutForWidth(Ctx(u), v, 0);
        if (!l || l->lines.empty()) return false;
        *out = l->lines.front().width;
        return true;
    };
    h.measure = [](void* u, uint32_t i, float w, UiLayoutSize* out) { return SizeAtWidth(Ctx(u), i, w, out); };
    h.measure_query = [](void* u, uint32_t i, float w, const UiLayoutSizeQuery& q, UiLayoutSize* out) {
        UiTextNodeValues v;
        if (!ReadTextNode(Ctx(u), i, v)) return false;
        if (v.entry) {
            MeasureInlineItems(Ctx(u), *v.entry, false, q);
            if (w != 0) SetNodeExclusions(*v.entry, nullptr, 0);
        }
        return Sized(Ctx(u), v, w, out);
    };
    h.measure_exclusions = [](void* u, uint32_t i, float w, const UiLayoutSizeQuery& q, const UiTextExclusion* r,
                              uint32_t n, UiLayoutSize* out) {
        UiTextNodeValues v;
        if (!ReadTextNode(Ctx(u), i, v)) return false;
        if (v.entry) {
            MeasureInlineItems(Ctx(u), *v.entry, false, q);
            // Set at every width, 0 included, unlike measure_query, which clears exclusions and
            // only for a non-zero width.
            SetNodeExclusions(*v.entry, r, n);
        }
        return Sized(Ctx(u), v, w, out);
    };
    h.baseline = [](void* u, uint32_t i, float w, float height, float* out) {
        UiTextNodeValues v;
        if (!ReadTextNode(Ctx(u), i, v)) return false;
        const TextLayout* l = LayoutForWidth(Ctx(u), v, w);
        if (!l || l->lines.empty()) return false;
        *out = AlignOffset(VerticalAlign(v.row), height, l->height) + l->lines.front().baseline;
        return true;
    };
    return h;
}

// Serves the solver's container baseline search, which InlineItemBaseline starts. It answers from
// layouts already stored, so text that has none contributes no baseline.
UiLayoutBaselineHook BaselineHook(UiTextMeasureContext& ctx) {
    UiLayoutBaselineHook h;
    h.user = &ctx;
    h.baseline = [](void* u, uint32_t i, uint8_t last, float height, float* out) {
        return TextBaseline(Ctx(u), i, last != 0, height, out);
    };
    return h;
}

namespace {

// Compared with `>`: an offset of exactly -3e38 is unset, and anything greater, negative offsets
// included, is a real position.
constexpr float kUnsetOffset = -3e38f;

bool SameRect(const UiLayoutRect& a, const UiLayoutRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Records a node only when its rectangle really differs, which keeps the changed list short. The
// node's children are not moved.
void SetRect(UiInlineApplyCanvas& c, uint32_t node, const UiLayoutRect& r) {
    if (node >= c.count || SameRect(c.rects[node], r)) return;
    c.rects[node] = r;
    if (c.changed) c.changed->push_back(node);
}

// The self-comparisons reject NaN, which would otherwise spread to the whole subtree. With a
// solver the changed list is handed to TranslateSubtree; without one only this node moves and is
// recorded here.
void Move(UiInlineApplyCanvas& c, uint32_t node, float dx, float dy) {
    if (node >= c.count || (dx == 0 && dy == 0) || !(dx == dx) || !(dy == dy)) return;
    if (c.solver && node < c.solver->input_slot.size()) {
        c.solver->TranslateSubtree(node, dx, dy, c.rects, c.changed);
        return;
    }
    c.rects[node].x += dx;
    c.rects[node].y += dy;
    if (c.changed) c.changed->push_back(node);
}

}  // namespace

// Returns the number of fragments. With 0 the union is all zeros and means nothing, so callers
// test the count first.
uint32_t BoxElementRect(const TextLayout& layout, uint32_t box, float ox, float oy, std::vector<float>& fragments,
                        UiLayoutRect& u, std::vector<uint8_t>* sides) {
    fragments.clear();
    if (sides) sides->clear();
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t n = 0;
    for (const InlineBoxRect& r : layout.inlineBoxRects) {
        if (r.box != box) continue;
        const float a = ox + r.x0, b = oy + r.y0, c = ox + r.x1, d = oy + r.y1;
        fragments.insert(fragments.end(), {a, b, c - a, d - b});
        if (sides) {
            const bool opens = r.flags & 1, closes = r.flags & 2, rtl = r.flags & 4;
            // Turns start and end into left (1) and right (2). Flags 1, opening left to right,
            // give 1; flags 5, opening right to left, give 2; flags 3, a box on a single fragment,
            // give both sides, 3.
            sides->push_back(uint8_t(((rtl ? closes : opens) ? 1 : 0) | ((rtl ? opens : closes) ? 2 : 0)));
        }
        // The first fragment seeds the union; starting from the zeros would stretch it to the
        // canvas origin.
        if (n++ == 0) {
            x0 = a, y0 = b, x1 = c, y1 = d;
        } else {
            x0 = std::min(x0, a), y0 = std::min(y0, b), x1 = std::max(x1, c), y1 = std::max(y1, d);
        }
    }
    u = {x0, y0, x1 - x0, y1 - y0};
    return n;
}

void ApplyParagraph(UiTextMeasureContext& ctx, UiInlineApplyCanvas& canvas, uint32_t node, const UiTextEntry& entry) {
    UiTextNodeValues v;
    if (!entry.layoutValid || node >= canvas.count || !ReadTextNode(ctx, node, v)) return;
    const TextLayout& l = entry.layout;
    // A copy, so moving other nodes below cannot shift the origin while it is in use.
    const UiLayoutRect box = canvas.rects[node];
    const float ox = box.x + AlignOffset(v.row.align & 3u, box.w, l.layoutWidth);
    const float oy = box.y + AlignOffset(VerticalAlign(v.row), box.h, l.height);
    for (uint32_t i = 0; i < entry.spanRuns.size(); ++i) {
        const uint32_t* target = FindNode(ctx, entry.spanRuns[i].span);
        if (!target) continue;
        // A span without segments in the layout collapses to an empty rectangle at the text origin
        // instead of keeping its old one.
        UiLayoutRect u{ox, oy, 0, 0};
        bool any = false;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (const SpanSegment& seg : l.spanSegments) {
            if (seg.span != i) continue;
            if (!any) {
                x0 = seg.x0, y0 = seg.top, x1 = seg.x1, y1 = seg.bottom, any = true;
            } else {
                x0 = std::min(x0, seg.x0), y0 = std::min(y0, seg.top), x1 = std::max(x1, seg.x1),
                y1 = std::max(y1, seg.bottom);
            }
        }
        if (any) u = {ox + x0, oy + y0, x1 - x0, y1 - y0};
        SetRect(canvas, *target, u);
    }
    // The layout numbers objects, anchors and boxes separately. Items of kinds 1, 2, 1, 0 become
    // object 0, anchor 0, object 1, box 0. Each counter therefore advances before any `continue`,
    // or an item without a node would shift the ones after it.
    uint32_t object = 0, anchor = 0, boxIndex = 0;
    std::vector<float> fragments;
    std::vector<uint8_t> sides;
    for (const UiInlineRow& item : entry.inlineItems) {
        const uint32_t* target = FindNode(ctx, item.entity);
        if (item.kind == 1) {
            const uint32_t n = object++;
            if (!target || *target >= canvas.count) continue;
            for (const InlineObjectPlacement& p : l.inlineObjects)
                if (p.object == n) {
                    const UiLayoutRect& r = canvas.rects[*target];
                    // Moved by the difference so that the item's children follow: origin 100,
                    // placement 20 and a current x of 50 give a dx of 70.
                    Move(canvas, *target, ox + p.x - r.x, oy + p.y - r.y);
                    break;
                }
        } else if (item.kind == 2 || item.kind == 3) {
            const uint32_t n = anchor++;
            if (!target || *target >= canvas.count) continue;
            const float offX = canvas.staticOffsetX ? canvas.staticOffsetX[*target] : kUnsetOffset;
            const float offY = canvas.staticOffsetY ? canvas.staticOffsetY[*target] : kUnsetOffset;
            for (const AnchorPlacement& a : l.anchors)
                if (a.anchor == n) {
                    const UiLayoutRect& r = canvas.rects[*target];
                    // A block anchor is placed from the box's left edge, others from the aligned
                    // text origin; vertically both use the text origin.
                    const float baseX = a.block ? box.x : ox;
                    // An unset offset yields a zero delta, and Move leaves that axis alone.
                    const float dx = offX > kUnsetOffset ? baseX + a.x + offX - r.x : 0;
                    const float dy = offY > kUnsetOffset ? oy + a.y + offY - r.y : 0;
                    Move(canvas, *target, dx, dy);
                    break;
                }
        } else {
            const uint32_t n = boxIndex++;
            UiLayoutRect u;
            const uint32_t count = BoxElementRect(l, n, ox, oy, fragments, u, &sides);
            if (target && count > 0) SetRect(canvas, *target, u);
            // A box on one fragment is fully described by its rectangle. The fragment table is
            // kept for split boxes, and Remove clears the entry of a box that no longer splits.
            if (count >= 2)
                UiInlineFragments::Set(item.entity, fragments.data(), count, canvas.referenceWidth, canvas.referenceHeight,
                                       sides.data());
            else
                UiInlineFragments::Remove(item.entity);
        }
    }
}

void ApplyInlineLayouts(UiTextMeasureContext& ctx, UiInlineApplyCanvas& canvas, const uint32_t* nodes,
                        uint32_t nodeCount, bool all) {
    std::vector<uint8_t> listed;
    // With `all` set the list stays empty; the short-circuit in `run` below then keeps it from
    // being indexed.
    if (!all) {
        listed.assign(ctx.textRow.size(), 0);
        for (uint32_t k = 0; k < nodeCount; ++k)
            if (nodes[k] < listed.size()) listed[nodes[k]] = 1;
    }
    auto isListed = [&](uint64_t entity) {
        const uint32_t* n = FindNode(ctx, entity);
        return n && *n < listed.size() && listed[*n];
    };
    for (uint32_t node = 0; node < ctx.entries.size(); ++node) {
        const UiTextEntry* e = ctx.entries[node];
        if (!e || ctx.textRow[node] < 0 || (e->spanRuns.empty() && e->inlineItems.empty())) continue;
        bool run = all || listed[node];
        // A paragraph also has to run when only one of its spans or items was listed, since the
        // solve may have put that node somewhere other than its place in the text.
        for (size_t i = 0; !run && i < e->spanRuns.size(); ++i) run = isListed(e->spanRuns[i].span);
        for (size_t i = 0; !run && i < e->inlineItems.size(); ++i) run = isListed(e->inlineItems[i].entity);
        if (run) ApplyParagraph(ctx, canvas, node, *e);
    }
}

// Has no entry, so nothing is cached or counted and every call measures afresh. Width 0 in the key
// means no wrapping.
TextMeasureResult MeasurePrefix(const FontFace& face, const UiTextRowValues& row, std::string_view text,
                                size_t bytes) {
    const TextLayoutKey key = BuildKey(row, nullptr, 0);
    const TextLayoutParams params = ParamsFromKey(key, nullptr);
    const FontFaceView view = FontFace::View(face);
    // The cut counts bytes, not code points; a count past the end measures the whole text.
    const std::string_view prefix = text.substr(0, std::min(bytes, text.size()));
    if (NeedsRich(key, nullptr)) return MeasureRich(view, prefix, params, nullptr, 0, {});
    return MeasurePlain(view, prefix, params, nullptr, 0);
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout

namespace Oskeldar::Quorvane::Ui::UiLayout {

UiCullResult CullRect(const UiLayoutRect& r, float x0, float y0, float x1, float y1, float W, float H) {
    UiCullResult out{r, 0};
    // An empty or NaN view puts everything outside. The comparisons are strict, so a rectangle
    // that only touches the view's edge still counts as visible.
    if (!(x1 > x0) || !(y1 > y0) || r.x > x1 || r.x + r.w < x0 || r.y > y1 || r.y + r.h < y0) {
        out.state = 1;
        return out;
    }
    // Without a usable canvas extent there is no range to cut to, so the rectangle passes
    // unchanged.
    if (!(W > 0) || !(H > 0)) return out;
    const float ax0 = -W, ay0 = -H, ax1 = 2 * W, ay1 = 2 * H;
    if (r.x >= ax0 && r.y >= ay0 && r.x + r.w <= ax1 && r.y + r.h <= ay1) return out;
    if (r.x > ax1 || r.x + r.w < ax0 || r.y > ay1 || r.y + r.h < ay0) {
        out.state = 1;
        return out;
    }
    // With W = 1000 the range is -1000 to 2000: a rectangle at x -5000 with width 10000 becomes x
    // -1000 with width 3000.
    const float cx0 = std::max(r.x, ax0), cy0 = std::max(r.y, ay0);
    const float cx1 = std::min(r.x + r.w, ax1), cy1 = std::min(r.y + r.h, ay1);
    out.rect = {cx0, cy0, std::max(cx1 - cx0, 0.0f), std::max(cy1 - cy0, 0.0f)};
    out.state = 2;
    return out;
}

}  // namespace Oskeldar::Quorvane::Ui::UiLayout
