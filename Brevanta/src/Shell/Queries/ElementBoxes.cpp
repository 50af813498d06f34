// Element rectangles read from the UiElement and UiCanvas rows, and the shown boxes after
// the CSS transforms of each element and its ancestors.
#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Shell/Queries/UiQueries.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextStore/UiContextTable.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

using Quorvane::Ecs::DoDB::TableHandle;
namespace UiStore = Quorvane::Ui::UiStore;
namespace UiTables = Quorvane::Ui::UiTables;

constexpr std::uint8_t kNoRectBits = 0x10 | 0x20;
constexpr std::uint8_t kContextBit = 0x40;

struct ElementColumns {
    const std::uint64_t* entity = nullptr;
    const std::uint64_t* canvas = nullptr;
    const std::uint16_t* rx = nullptr;
    const std::uint16_t* ry = nullptr;
    const std::uint16_t* rw = nullptr;
    const std::uint16_t* rh = nullptr;
    const std::uint8_t* state = nullptr;
    std::uint64_t rows = 0;

    bool Bind() {
        const TableHandle t = TableHandle::FromName("UiElement");
        if (!t.Found()) return false;
        entity = static_cast<const std::uint64_t*>(t.ColumnData("entity_id"));
        canvas = static_cast<const std::uint64_t*>(t.ColumnData("ui_canvas"));
        rx = static_cast<const std::uint16_t*>(t.ColumnData("ui_rx"));
        ry = static_cast<const std::uint16_t*>(t.ColumnData("ui_ry"));
        rw = static_cast<const std::uint16_t*>(t.ColumnData("ui_rw"));
        rh = static_cast<const std::uint16_t*>(t.ColumnData("ui_rh"));
        state = static_cast<const std::uint8_t*>(t.ColumnData("ui_state"));
        rows = t.RowCount();
        return entity && canvas && rx && ry && rw && rh && state;
    }
};

ElementRect Decode(const ElementColumns& c, std::uint64_t row, float cw, float ch) {
    ElementRect r;
    if (cw == 0 || ch == 0) return r;
    r.x = DecodeRectField(c.rx[row], cw);
    r.y = DecodeRectField(c.ry[row], ch);
    r.width = DecodeRectField(c.rw[row], cw);
    r.height = DecodeRectField(c.rh[row], ch);
    r.valid = true;
    return r;
}

// The state and context-table steps shared by the single and the bulk reads; true when
// they settled the answer.
bool FromState(const ElementColumns& c, std::uint64_t row, ElementRect& out) {
    const std::uint8_t state = c.state[row];
    if (state & kNoRectBits) {
        out = {};
        return true;
    }
    Quorvane::Ui::UiContextRect full;
    if ((state & kContextBit) && Quorvane::Ui::UiContextTable::Instance().Find(c.entity[row], full)) {
        out = {full.x, full.y, full.width, full.height, true};
        return true;
    }
    return false;
}

}  // namespace

float DecodeRectField(std::uint16_t v, float canvasSize) noexcept {
    // 196611 x 2^-32 is 3/65535 to float precision.
    constexpr float kStep = 196611.0f / 4294967296.0f;
    return static_cast<float>(static_cast<int>(v) - 21845) * kStep * canvasSize;
}

ElementRect ElementScreenRect(std::uint64_t entity) {
    if (entity == 0) return {};
    ++UiQueryCounters::Instance().shown_boxes;
    std::uint64_t row = 0;
    if (!UiStore::FindEntityRow(UiTables::kElement, entity, row)) return {};
    ElementColumns c;
    if (!c.Bind() || row >= c.rows) return {};
    ElementRect out;
    if (FromState(c, row, out)) return out;
    std::uint16_t cw = 0, ch = 0;
    if (!UiStore::ReadCell(UiTables::kCanvas, c.canvas[row], "ui_cw", &cw, 2) ||
        !UiStore::ReadCell(UiTables::kCanvas, c.canvas[row], "ui_ch", &ch, 2))
        return {};
    return Decode(c, row, cw, ch);
}

std::unordered_map<std::uint64_t, std::pair<float, float>> CanvasSizes() {
    std::unordered_map<std::uint64_t, std::pair<float, float>> out;
    const TableHandle t = TableHandle::FromName("UiCanvas");
    if (!t.Found()) return out;
    const auto* ids = static_cast<const std::uint64_t*>(t.ColumnData("entity_id"));
    const auto* cw = static_cast<const std::uint16_t*>(t.ColumnData("ui_cw"));
    const auto* ch = static_cast<const std::uint16_t*>(t.ColumnData("ui_ch"));
    if (!ids || !cw || !ch) return out;
    const std::uint64_t rows = t.RowCount();
    out.reserve(rows);
    for (std::uint64_t r = 0; r < rows; ++r) out[ids[r]] = {static_cast<float>(cw[r]), static_cast<float>(ch[r])};
    return out;
}

std::unordered_map<std::uint64_t, std::uint64_t> ElementParents() {
    std::unordered_map<std::uint64_t, std::uint64_t> out;
    const TableHandle t = TableHandle::FromName("UiElement");
    if (!t.Found()) return out;
    const auto* ids = static_cast<const std::uint64_t*>(t.ColumnData("entity_id"));
    const auto* parents = static_cast<const std::uint64_t*>(t.ColumnData("ui_parent"));
    if (!ids || !parents) return out;
    const std::uint64_t rows = t.RowCount();
    out.reserve(rows);
    for (std::uint64_t r = 0; r < rows; ++r) out[ids[r]] = parents[r];
    return out;
}

std::unordered_map<std::uint64_t, ElementRect> ElementScreenRects() {
    std::unordered_map<std::uint64_t, ElementRect> out;
    ElementColumns c;
    if (!c.Bind()) return out;
    const auto canvases = CanvasSizes();
    out.reserve(c.rows);
    for (std::uint64_t r = 0; r < c.rows; ++r) {
        ElementRect rect;
        if (!FromState(c, r, rect)) {
            const auto it = canvases.find(c.canvas[r]);
            if (it == canvases.end()) continue;
            rect = Decode(c, r, it->second.first, it->second.second);
        }
        if (rect.valid) out[c.entity[r]] = rect;
    }
    return out;
}

std::vector<ShownBox> ComputeShownBoxes(std::span<const ShownBoxInput> elements) {
    // An affine map p -> [a c; b d] p + (e, f), in doubles.
    struct Map {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
        Map Then(const Map& outer) const {  // outer(this(p))
            return {outer.a * a + outer.c * b, outer.b * a + outer.d * b, outer.a * c + outer.c * d,
                    outer.b * c + outer.d * d, outer.a * e + outer.c * f + outer.e, outer.b * e + outer.d * f + outer.f};
        }
    };
    const std::size_t n = elements.size();
    std::vector<Map> acc(n);
    std::vector<std::uint8_t> done(n, 0);  // 0 not yet, 1 on the current chain, 2 done
    std::vector<std::size_t> chain;
    auto local = [&](std::size_t i) {
        const ShownBoxInput& el = elements[i];
        const ElementTransform& t = el.transform;
        const double x = el.x, y = el.y, w = el.w, h = el.h;
        const double ox = x + t.ox + t.ox_pct * w / 100, oy = y + t.oy + t.oy_pct * h / 100;
        const double tx = t.tx + t.tx_w * w / 100 + t.tx_h * h / 100;
        const double ty = t.ty + t.ty_w * w / 100 + t.ty_h * h / 100;
        Map m{t.a, t.b, t.c, t.d, 0, 0};
        // M (p - o) + o + t
        m.e = ox + tx - (m.a * ox + m.c * oy);
        m.f = oy + ty - (m.b * ox + m.d * oy);
        return m;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (done[i] == 2) continue;
        chain.clear();
        std::size_t at = i;
        // Walk up to the first element done; a cycle in the parents is cut where it closes.
        while (true) {
            chain.push_back(at);
            done[at] = 1;
            const std::uint32_t p = elements[at].parent;
            if (p == kNoParent || p >= n || done[p] != 0) break;
            at = p;
        }
        for (std::size_t k = chain.size(); k-- > 0;) {
            const std::size_t e = chain[k];
            const std::uint32_t p = elements[e].parent;
            const Map parent = (p != kNoParent && p < n && done[p] == 2) ? acc[p] : Map{};
            acc[e] = local(e).Then(parent);
            done[e] = 2;
        }
    }
    std::vector<ShownBox> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ShownBoxInput& el = elements[i];
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        const double xs[2] = {el.x, double(el.x) + el.w}, ys[2] = {el.y, double(el.y) + el.h};
        for (double px : xs)
            for (double py : ys) {
                const Map& m = acc[i];
                const double qx = m.a * px + m.c * py + m.e, qy = m.b * px + m.d * py + m.f;
                minX = std::min(minX, qx);
                maxX = std::max(maxX, qx);
                minY = std::min(minY, qy);
                maxY = std::max(maxY, qy);
            }
        out[i] = {minX, minY, maxX - minX, maxY - minY};
    }
    return out;
}

std::vector<UiElementBox> ListUiElements(bool onScreen) {
    std::vector<UiElementBox> out;
    const TableHandle t = TableHandle::FromName("UiElement");
    if (!t.Found()) return out;
    const auto* ids = static_cast<const std::uint64_t*>(t.ColumnData("entity_id"));
    const auto* dx = static_cast<const float*>(t.ColumnData("ui_dx"));
    const auto* dy = static_cast<const float*>(t.ColumnData("ui_dy"));
    const auto* dw = static_cast<const float*>(t.ColumnData("ui_dw"));
    const auto* dh = static_cast<const float*>(t.ColumnData("ui_dh"));
    if (!ids || !dx || !dy || !dw || !dh) return out;
    const std::uint64_t rows = t.RowCount();
    const auto parents = ElementParents();
    std::unordered_map<std::uint64_t, std::uint32_t> rowOf;
    rowOf.reserve(rows);
    for (std::uint64_t r = 0; r < rows; ++r) rowOf.emplace(ids[r], static_cast<std::uint32_t>(r));
    const Quorvane::Ui::PaintDrawView view = Quorvane::Ui::UiPaintState::Instance().DrawView();
    const Quorvane::Ui::PaintRecord* recordsEnd = view.records + view.recordCount;
    std::vector<ShownBoxInput> in(rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
        ShownBoxInput& e = in[r];
        e.x = dx[r];
        e.y = dy[r];
        e.w = dw[r];
        e.h = dh[r];
        const auto p = parents.find(ids[r]);
        if (p != parents.end() && p->second != 0) {
            const auto pr = rowOf.find(p->second);
            if (pr != rowOf.end()) e.parent = pr->second;
        }
        if (view.records) {
            const auto* rec = std::lower_bound(view.records, recordsEnd, ids[r],
                                               [](const Quorvane::Ui::PaintRecord& a, std::uint64_t id) { return a.entity < id; });
            if (rec != recordsEnd && rec->entity == ids[r])
                e.transform = {rec->xa, rec->xb, rec->xc, rec->xd, rec->xe, rec->xf, rec->xew,
                               rec->xfw, rec->xeh, rec->xfh, rec->xox, rec->xoxp, rec->xoy, rec->xoyp};
        }
    }
    const std::vector<ShownBox> boxes = ComputeShownBoxes(in);
    std::unordered_map<std::uint64_t, ElementRect> screen;
    if (onScreen) screen = ElementScreenRects();
    out.reserve(rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
        float shiftX = 0, shiftY = 0;
        if (onScreen) {
            const auto s = screen.find(ids[r]);
            if (s == screen.end()) continue;
            shiftX = s->second.x - dx[r];
            shiftY = s->second.y - dy[r];
        }
        out.push_back({LookupEntityName(ids[r]), static_cast<float>(boxes[r].x) + shiftX,
                       static_cast<float>(boxes[r].y) + shiftY, static_cast<float>(boxes[r].w),
                       static_cast<float>(boxes[r].h)});
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
