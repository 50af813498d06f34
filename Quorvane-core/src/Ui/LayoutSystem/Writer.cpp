// The derived columns of one node: cull state bits of ui_state, the normalized rectangle,
// the view origin, and the context table entry of a rectangle cut to the encodable range.
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/LayoutSystem/CanvasLayout.h"
#include "Ui/LayoutSystem/UiRect.h"
#include "Ui/TextStore/UiContextTable.h"

namespace Oskeldar::Quorvane::Ui {

namespace {
template <typename T>
T* WCol(const UiLayoutTableBlock& b, uint32_t c) {
    return static_cast<T*>(b.cols[c]);
}
}  // namespace

uint64_t FindCanvasRow(const UiLayoutTableBlock& cv, uint64_t canvas) {
    const auto* ids = WCol<uint64_t>(cv, UiCanvasCol::kEntityId);
    for (uint64_t r = 0; ids && r < cv.rows; ++r)
        if (ids[r] == canvas) return r;
    return kNoRow;
}

void UiLayoutWriter::WriteNode(uint32_t node, const UiLayoutRect& r, const float v[4]) {
    const UiLayoutTableBlock& e = *element;
    const uint64_t row = layout->nodeRows[node];
    const uint64_t entity = layout->nodeEntities[node];
    if (UiInlineFragments::Count() != 0) {
        const UiLayoutRect& solved = layout->rects[node];
        UiInlineFragments::SetOrigin(entity, solved.x - r.x, solved.y - r.y, W, H);
    }
    const UiLayout::UiCullResult cull = UiLayout::CullRect(r, v[0], v[1], v[2], v[3], W, H);
    const float gx0 = v[0] - W, gx1 = v[2] + W, gy0 = v[1] - H, gy1 = v[3] + H;
    const bool near = gx0 <= gx1 && gy0 <= gy1 && r.x <= gx1 && r.x + r.w >= gx0 && r.y <= gy1 && r.y + r.h >= gy0;
    const uint8_t bits = cull.state == 1 ? (near ? 0x20 : 0xA0) : cull.state == 2 ? 0x40 : 0;
    uint8_t* state = WCol<uint8_t>(e, UiElementCol::kState);
    const uint8_t old = state[row];
    const uint8_t now = uint8_t((old & 0x1F) | bits);
    state[row] = now;
    if ((old ^ now) & 0x80) UiCullGeneration::Bump();
    UiContextTable::Instance().Update(entity, old, now, UiContextRect{r.x, r.y, r.w, r.h});
    if (cull.state != 0) overhang = true;
    if (bits & 0x20) {
        ++culled;
        return;
    }
    const UiLayoutRect& d = cull.rect;
    const UiRectCodes codes = UiRect::EncodeNormalized(d.x, d.y, d.w, d.h, W, H);
    WCol<uint16_t>(e, UiElementCol::kRx)[row] = codes.x;
    WCol<uint16_t>(e, UiElementCol::kRy)[row] = codes.y;
    WCol<uint16_t>(e, UiElementCol::kRw)[row] = codes.w;
    WCol<uint16_t>(e, UiElementCol::kRh)[row] = codes.h;
    WCol<float>(e, UiElementCol::kVx)[row] = d.x;
    WCol<float>(e, UiElementCol::kVy)[row] = d.y;
}

bool CanvasLayout::WriteScrolled(const UiLayoutTables& t, bool refresh, UiLayoutWriter& writer) {
    const UiLayoutTableBlock& e = t.blocks[UiLayoutTable::kElement];
    const UiLayoutTableBlock& cv = t.blocks[UiLayoutTable::kCanvas];
    const uint32_t n = Count();
    const uint64_t canvasRow = FindCanvasRow(cv, canvas);
    auto canvasCell = [&](uint32_t c) -> void* { return canvasRow == kNoRow ? nullptr : cv.cols[c]; };
    const auto* canvasScroll = static_cast<const uint8_t*>(canvasCell(UiCanvasCol::kScroll));
    const uint8_t b = canvasScroll ? canvasScroll[canvasRow] : 0;

    const auto* scrollCol = WCol<uint8_t>(e, UiElementCol::kScroll);
    if (!scrollGathered || refresh) {
        scrollBits.resize(n);
        someNodeScrolls = false;
        for (uint32_t i = 0; i < n; ++i) {
            scrollBits[i] = scrollCol[nodeRows[i]];
            someNodeScrolls |= (scrollBits[i] & 3) != 0;
        }
        scrollGathered = true;
    }
    // One more pass after the last scroll container went, so its extents and offsets reset.
    const bool lastPass = !(b & 3) && !someNodeScrolls;
    if (lastPass && !scrollPathUsed) return false;
    auto* scx = WCol<float>(e, UiElementCol::kScx);
    auto* scy = WCol<float>(e, UiElementCol::kScy);
    auto* cex = WCol<float>(e, UiElementCol::kCex);
    auto* cey = WCol<float>(e, UiElementCol::kCey);
    if (!scx || !scy || !cex || !cey) return false;
    const auto* ccx = static_cast<const float*>(canvasCell(UiCanvasCol::kScx));
    const auto* ccy = static_cast<const float*>(canvasCell(UiCanvasCol::kScy));
    UiScrollCanvas sc;
    sc.width = writer.W;
    sc.height = writer.H;
    sc.scroll_flags = b;
    sc.scroll_x = ccx ? ccx[canvasRow] : 0.0f;
    sc.scroll_y = ccy ? ccy[canvasRow] : 0.0f;
    scrollX.resize(n);
    scrollY.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        scrollX[i] = scx[nodeRows[i]];
        scrollY[i] = scy[nodeRows[i]];
    }
    const UiLayoutNodeInputs arrays = NodeArrays();
    UiScrollInputs in;
    in.scroll_flags = scrollBits.data();
    in.scroll_x = scrollX.data();
    in.scroll_y = scrollY.data();
    in.ui_fpad = fpad.size() == n ? fpad.data() : nullptr;
    in.box_present = arrays.box_present;
    in.ui_bflags = arrays.ui_bflags;
    in.ui_bunits = arrays.ui_bunits;
    in.ui_mgl = arrays.box[UiLayoutLen::kMgl];
    in.ui_mgt = arrays.box[UiLayoutLen::kMgt];
    in.ui_mgr = arrays.box[UiLayoutLen::kMgr];
    in.ui_mgb = arrays.box[UiLayoutLen::kMgb];
    in.ui_inl = arrays.box[UiLayoutLen::kInl];
    in.ui_int = arrays.box[UiLayoutLen::kInt];
    in.ui_inr = arrays.box[UiLayoutLen::kInr];
    in.ui_inb = arrays.box[UiLayoutLen::kInb];
    in.ui_bdl = arrays.ui_bdl;
    in.ui_bdt = arrays.ui_bdt;
    in.ui_bdr = arrays.ui_bdr;
    in.ui_bdb = arrays.ui_bdb;
    in.box_edges = solver.box_edges.size() >= size_t(n) * 4 ? solver.box_edges.data() : nullptr;
    solver.ResolveScroll(parents.data(), rects.data(), in, sc, scrollOut);

    for (uint32_t i = 0; i < scrollOut.count; ++i) {
        const UiLayoutClip& c = scrollOut.clip[i];
        const float bounds[4] = {c.left, c.top, c.right, c.bottom};
        writer.WriteNode(i, scrollOut.view[i], bounds);
    }
    for (uint32_t i = 0; i < scrollOut.count; ++i) {
        const uint64_t r = nodeRows[i];
        cex[r] = scrollOut.content_width[i];
        cey[r] = scrollOut.content_height[i];
        if (scrollBits[i] & 3) {
            scx[r] = scrollOut.scroll_x[i];
            scy[r] = scrollOut.scroll_y[i];
        }
    }
    auto* ccex = static_cast<float*>(canvasCell(UiCanvasCol::kCex));
    auto* ccey = static_cast<float*>(canvasCell(UiCanvasCol::kCey));
    auto* wcx = static_cast<float*>(canvasCell(UiCanvasCol::kScx));
    auto* wcy = static_cast<float*>(canvasCell(UiCanvasCol::kScy));
    if (ccex && ccey && wcx && wcy) {
        ccex[canvasRow] = (b & 3) ? scrollOut.canvas_extent_w : 0.0f;
        ccey[canvasRow] = (b & 3) ? scrollOut.canvas_extent_h : 0.0f;
        wcx[canvasRow] = scrollOut.canvas_scroll_x;
        wcy[canvasRow] = scrollOut.canvas_scroll_y;
    }
    scrollPathUsed = !lastPass;
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui
