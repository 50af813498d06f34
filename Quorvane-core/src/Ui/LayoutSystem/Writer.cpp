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

}  // namespace Oskeldar::Quorvane::Ui
