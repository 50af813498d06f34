// Table containers: the in-flow children are a flat list of rows, groups, cells and
// captions. The cell grid is built by auto-placement, columns are sized from the cells'
// contributions, rows from the cells' heights, captions stack above and below the grid.
#include <algorithm>
#include <cmath>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr uint32_t kMaxTableColumns = 10000;
constexpr uint8_t kCell = 0, kRow = 1, kGroup = 2, kCaption = 3, kCaptionBottom = 4;

}  // namespace

UiTableWork& UiLayoutSolver::TableWork() {
    if (!cache->table_work) cache->table_work = std::make_shared<UiTableWork>();
    return *cache->table_work;
}

uint8_t UiLayoutSolver::TablePartKind(uint32_t i) const {
    const auto k = static_cast<uint8_t>((in.ui_bflags[i] >> 11) & 7u);
    return k > kCaptionBottom ? kCell : k;
}

bool UiLayoutSolver::FixedTableLayout(uint32_t i) const {
    return (ct.ui_fdir[i] & 64u) && !(in.ui_szm[i] & 1u);
}

float UiLayoutSolver::TableSpacing(uint32_t i, int axis) const {
    return (ct.ui_fdir[i] & 128u) ? 0.0f : Gap(i, axis);
}

void UiLayoutSolver::PlaceTableCell(uint32_t k, uint32_t i, UiTableCursor& cur) {
    UiTableWork& w = TableWork();
    const UiLayout::UiTableLineSpan rows = UiLayout::DecodeLineSpan(in.ui_grs[i], in.ui_gre[i]);
    const UiLayout::UiTableLineSpan cols = UiLayout::DecodeLineSpan(in.ui_gcs[i], in.ui_gce[i]);
    const uint32_t row = rows.has_start ? rows.start : cur.cr;
    const uint32_t rowEnd = row + rows.span;
    uint32_t col = cols.start;
    if (!cols.has_start) {
        col = cur.cc;
        while (col < w.occupancy.size() && w.occupancy[col] > row) ++col;
    }
    const uint32_t colEnd = std::min(col + cols.span, kMaxTableColumns);
    if (colEnd > w.occupancy.size()) w.occupancy.resize(colEnd, 0);
    for (uint32_t c = col; c < colEnd; ++c) w.occupancy[c] = std::max(w.occupancy[c], rowEnd);
    w.row_start[k] = row;
    w.row_end[k] = rowEnd;
    w.column_start[k] = col;
    w.column_end[k] = colEnd;
    cur.cc = colEnd;
    cur.nr = std::max(cur.nr, row + 1);
    cur.r = cur.nr;
    w.column_count = std::max(w.column_count, colEnd);
    w.row_count = std::max(w.row_count, rowEnd);
}

uint32_t UiLayoutSolver::BuildTableGrid(uint32_t T) {
    const UiLayoutCache& c = *cache;
    UiTableWork& w = TableWork();
    const uint32_t b = c.first_child[T];
    const uint32_t n = c.inflow_end[T] - b;
    w.kind.resize(n);
    w.column_start.assign(n, 0);
    w.column_end.assign(n, 0);
    w.row_start.assign(n, 0);
    w.row_end.assign(n, 0);
    w.occupancy.clear();
    w.column_count = 0;
    w.row_count = 0;
    UiTableCursor cur;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = c.slot_input[b + k];
        const uint8_t kind = TablePartKind(i);
        w.kind[k] = kind;
        if (kind == kCell) {
            PlaceTableCell(k, i, cur);
        } else if (kind == kRow) {
            const UiLayout::UiTableLineSpan l = UiLayout::DecodeLineSpan(in.ui_grs[i], in.ui_gre[i]);
            const uint32_t start = l.has_start ? l.start : cur.r;
            w.row_start[k] = start;
            w.row_end[k] = start + l.span;
            cur.cr = start;
            cur.cc = 0;
            cur.r = cur.nr = start + l.span;
            w.row_count = std::max(w.row_count, start + l.span);
        } else if (kind == kGroup) {
            const UiLayout::UiTableLineSpan l = UiLayout::DecodeLineSpan(in.ui_grs[i], in.ui_gre[i]);
            const uint32_t start = l.has_start ? l.start : cur.r;
            w.row_start[k] = start;
            w.row_end[k] = l.has_start ? start + l.span : UiTableWork::kOpen;
        }
    }
    // Open groups run to the next group's start, the last one to the row count.
    uint32_t next = UiTableWork::kOpen;
    for (uint32_t k = n; k-- > 0;) {
        if (w.kind[k] != kGroup) continue;
        if (w.row_end[k] == UiTableWork::kOpen)
            w.row_end[k] = std::max(w.row_start[k], next == UiTableWork::kOpen ? w.row_count : next);
        next = w.row_start[k];
    }
    for (uint32_t k = 0; k < n; ++k)
        if (w.kind[k] == kGroup) w.row_count = std::max(w.row_count, w.row_end[k]);
    return w.column_count;
}

UiLayoutEdges UiLayoutSolver::TableEdges(uint32_t T, const float* e) const {
    const uint32_t i = cache->slot_input[T];
    if (ct.ui_fdir[i] & 128u)
        return {in.ui_bdl[i] / 64.0f, in.ui_bdt[i] / 64.0f, in.ui_bdr[i] / 64.0f, in.ui_bdb[i] / 64.0f};
    return {e[0], e[1], e[2], e[3]};
}

float UiLayoutSolver::TableSpacingWidth(uint32_t T) {
    return static_cast<float>(TableWork().columns.CountAll() + 1) * TableSpacing(cache->slot_input[T], 0);
}

float UiLayoutSolver::CellPercent(uint32_t i) const {
    double p;
    if ((in.size_agreement[i] & 1u) && ((in.ui_bunits[i] >> UiLayoutLen::kBw) & 1u))
        p = static_cast<double>(in.box[UiLayoutLen::kBw][i]) / 16777216.0 * 100.0;
    else
        p = static_cast<double>(ElementWidth(i)) * ((in.ui_units[i] & 4u) ? 0.390625 : 1.0);
    p = p * 10000.0;
    p = (p < 0.0 ? -std::floor(-p + 0.5) : std::floor(p + 0.5)) / 10000.0;
    return static_cast<float>(p);
}

UiTableCellContribution UiLayoutSolver::CellWidthContribution(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    const float D = e.left + e.right;
    const bool bb = BorderBoxSizing(i);
    auto borderBox = [&](float v) { return bb ? std::max(v, D) : v + D; };
    UiTableCellContribution r;
    r.min = std::max(borderBox(AxisMinSize(i, kWidth, -1.0f)), c.min_content_width[s]);
    r.max = c.max_content_width[s];
    if ((in.ui_szm[i] & 1u) || (in.ui_units[i] & 4u)) {
        if (in.ui_units[i] & 4u) r.percent = CellPercent(i);
    } else {
        const float d = DeclaredSize(i, kWidth, 0.0f);
        r.max = bb ? std::max(d, D) : std::max(d, 0.0f) + D;
        r.has_specified_width = 1;
    }
    const float mx = AxisMaxSize(i, kWidth, -1.0f);
    if (mx < kLayoutInfinity) {
        const float L = borderBox(mx);
        r.min = std::min(r.min, L);
        r.max = std::min(r.max, L);
    }
    r.max = std::max(r.max, r.min);
    return r;
}

void UiLayoutSolver::AutoColumnWidths(uint32_t T) {
    UiTableWork& w = TableWork();
    UiTableColumns& cols = w.columns;
    const float s = TableSpacing(cache->slot_input[T], 0);
    const uint32_t b = cache->first_child[T];
    const auto n = static_cast<uint32_t>(w.kind.size());
    std::fill(cols.empty.begin(), cols.empty.end(), uint8_t{1});
    for (uint32_t k = 0; k < n; ++k)
        if (w.kind[k] == kCell && w.column_start[k] < w.column_end[k]) cols.empty[w.column_start[k]] = 0;
    w.spanning.clear();
    for (uint32_t k = 0; k < n; ++k) {
        if (w.kind[k] != kCell) continue;
        // A cell that starts at or past the last column spans none and gives nothing.
        if (w.column_start[k] >= w.column_end[k]) continue;
        if (cols.CountColumns(w.column_start[k], w.column_end[k]) < 2)
            cols.AddCell(w.column_start[k], CellWidthContribution(b + k));
        else
            w.spanning.push_back(k);
    }
    std::stable_sort(w.spanning.begin(), w.spanning.end(), [&](uint32_t a, uint32_t z) {
        return cols.CountColumns(w.column_start[a], w.column_end[a]) <
               cols.CountColumns(w.column_start[z], w.column_end[z]);
    });
    for (uint32_t k : w.spanning)
        UiLayout::DistributeSpanningCell(cols, w.column_start[k], w.column_end[k], CellWidthContribution(b + k), s,
                                         w.scratch);
}

void UiLayoutSolver::FixedColumnWidths(uint32_t T) {
    UiTableWork& w = TableWork();
    UiTableColumns& cols = w.columns;
    const float s = TableSpacing(cache->slot_input[T], 0);
    const uint32_t b = cache->first_child[T];
    for (uint32_t k = 0; k < w.kind.size(); ++k) {
        if (w.kind[k] != kCell || w.row_start[k] != 0 || w.column_start[k] >= w.column_end[k]) continue;
        const uint32_t i = cache->slot_input[b + k];
        const uint32_t first = w.column_start[k], end = w.column_end[k];
        const uint32_t n = std::max(cols.CountColumns(first, end), 1u);
        if (in.ui_units[i] & 4u) {
            const float p = CellPercent(i) / static_cast<float>(n);
            for (uint32_t c = first; c < end; ++c)
                if (!cols.empty[c]) cols.percent[c] = p;
        } else if (!(in.ui_szm[i] & 1u)) {
            const UiLayoutEdges e = ContentEdges(i, -1.0f);
            const float D = e.left + e.right;
            const float d = DeclaredSize(i, kWidth, 0.0f);
            const float width = BorderBoxSizing(i) ? std::max(D, d) : std::max(d, 0.0f) + D;
            const double each = (static_cast<double>(width) - static_cast<double>(n - 1) * s) / n;
            const float v = std::max(static_cast<float>(std::trunc(each * 64.0) / 64.0), 0.0f);
            for (uint32_t c = first; c < end; ++c)
                if (!cols.empty[c]) {
                    cols.max[c] = v;
                    cols.fixed[c] = 1;
                }
        }
    }
}

void UiLayoutSolver::MeasureTableColumns(uint32_t T) {
    UiTableWork& w = TableWork();
    BuildTableGrid(T);
    w.columns.Reset(w.column_count);
    if (FixedTableLayout(cache->slot_input[T])) FixedColumnWidths(T);
    else AutoColumnWidths(T);
}

void UiLayoutSolver::TableColumnWidths(uint32_t T, float width, const UiLayoutEdges& e) {
    UiTableWork& w = TableWork();
    const uint32_t i = cache->slot_input[T];
    const uint32_t n = w.columns.Size();
    w.width.assign(n, 0.0f);
    const float avail = std::max(width - e.left - e.right - TableSpacingWidth(T), 0.0f);
    if (n == 0) return;
    if (FixedTableLayout(i)) w.columns.FixedLayoutWidths(avail, w.width.data());
    else UiLayout::DistributeWidth(w.columns, 0, n, avail, w.width.data());
}

void UiLayoutSolver::TableColumnPositions(uint32_t T, float x) {
    UiTableWork& w = TableWork();
    const float s = TableSpacing(cache->slot_input[T], 0);
    const uint32_t n = w.columns.Size();
    w.x.assign(n, 0.0f);
    x += s;
    for (uint32_t k = 0; k < n; ++k) {
        w.x[k] = x;
        if (!w.columns.empty[k]) x += w.width[k] + s;
    }
}

void UiLayoutSolver::TableRowPositions(uint32_t T, float y) {
    UiTableWork& w = TableWork();
    const float s = TableSpacing(cache->slot_input[T], 1);
    w.y.assign(w.row_count, 0.0f);
    y += s;
    for (uint32_t r = 0; r < w.row_count; ++r) {
        w.y[r] = y;
        y += w.height[r] + s;
    }
}

void UiLayoutSolver::SetTablePartWidths(uint32_t T) {
    UiLayoutCache& c = *cache;
    UiTableWork& w = TableWork();
    const float R = c.rects[T].w;
    const uint32_t b = c.first_child[T];
    const uint32_t n = w.columns.Size();
    auto span = [&](uint32_t first, uint32_t end) {
        if (first >= end || end > n) return 0.0f;
        return w.x[end - 1] + w.width[end - 1] - w.x[first];
    };
    for (uint32_t k = 0; k < w.kind.size(); ++k) {
        const uint32_t s = b + k;
        if (w.kind[k] == kCell) {
            c.rects[s].w = span(w.column_start[k], w.column_end[k]);
        } else if (w.kind[k] == kRow || w.kind[k] == kGroup) {
            c.rects[s].w = span(0, n);
        } else {
            const UiLayoutMargins m = HorizontalMarginPair(s, R);
            c.rects[s].w = std::max(R - m.start - m.end, 0.0f);
        }
    }
}

void UiLayoutSolver::TableCellHeights(uint32_t T) {
    const UiLayoutCache& c = *cache;
    UiTableWork& w = TableWork();
    const uint32_t b = c.first_child[T];
    const auto n = static_cast<uint32_t>(w.kind.size());
    w.cell_height.assign(n, 0.0f);
    w.cell_baseline.assign(n, 0.0f);
    w.spanning.clear();
    for (uint32_t k = 0; k < n; ++k) {
        if (w.kind[k] != kCell) continue;
        const uint32_t s = b + k;
        const uint32_t i = c.slot_input[s];
        const UiLayoutEdges e = EdgesOf(s);
        const float V = e.top + e.bottom;
        float h = std::max(V, c.measured_height[s]);
        if (!(in.ui_szm[i] & 2u) && !(in.ui_units[i] & 8u)) {
            const float d = DeclaredSize(i, kHeight, 0.0f);
            h = std::max(h, BorderBoxSizing(i) ? std::max(V, d) : std::max(d, 0.0f) + V);
        }
        w.cell_height[k] = h;
        const uint32_t row = w.row_start[k];
        const bool single = w.row_end[k] - row == 1;
        const uint8_t a = in.ui_aself[i];
        if (a == 0 || a == 8 || a > 10) {
            const BaselineResult fb = FirstBaseline(s, h, 0);
            const float base = fb.found ? fb.baseline : std::max(h - e.bottom, 0.0f);
            w.cell_baseline[k] = base;
            if (row < w.row_count) {
                w.ascent[row] = std::max(w.ascent[row], base);
                if (single) w.descent[row] = std::max(w.descent[row], h - base);
            }
        }
        if (single) {
            if (row < w.row_count) w.height[row] = std::max(w.height[row], h);
        } else {
            w.spanning.push_back(k);
        }
    }
}

void UiLayoutSolver::DistributeSpanningRows(uint32_t T) {
    UiTableWork& w = TableWork();
    const float s = TableSpacing(cache->slot_input[T], 1);
    std::stable_sort(w.spanning.begin(), w.spanning.end(), [&](uint32_t a, uint32_t z) {
        return w.row_end[a] - w.row_start[a] < w.row_end[z] - w.row_start[z];
    });
    for (uint32_t k : w.spanning) {
        const uint32_t first = w.row_start[k], end = std::min(w.row_end[k], w.row_count);
        if (first >= end) continue;
        float sum = static_cast<float>(end - first - 1) * s;
        for (uint32_t r = first; r < end; ++r) sum += w.height[r];
        UiLayout::DistributeRowExtra(&w.height[first], &w.explicit_rows[first], end - first, w.cell_height[k] - sum,
                                     true);
    }
}

void UiLayoutSolver::TableRowHeights(uint32_t T) {
    const UiLayoutCache& c = *cache;
    UiTableWork& w = TableWork();
    const uint32_t rows = w.row_count;
    w.height.assign(rows, 0.0f);
    w.ascent.assign(rows, 0.0f);
    w.descent.assign(rows, 0.0f);
    w.explicit_rows.assign(rows, 0);
    const uint32_t b = c.first_child[T];
    for (uint32_t k = 0; k < w.kind.size(); ++k) {
        if (w.kind[k] != kRow || w.row_start[k] >= rows) continue;
        const uint32_t s = b + k;
        const uint32_t i = c.slot_input[s];
        if ((in.ui_szm[i] & 2u) || (in.ui_units[i] & 8u)) continue;
        const UiLayoutEdges e = EdgesOf(s);
        const float V = e.top + e.bottom;
        const float d = DeclaredSize(i, kHeight, 0.0f);
        const float h = BorderBoxSizing(i) ? std::max(V, d) : std::max(d, 0.0f) + V;
        w.height[w.row_start[k]] = std::max(w.height[w.row_start[k]], h);
        w.explicit_rows[w.row_start[k]] = 1;
    }
    TableCellHeights(T);
    for (uint32_t r = 0; r < rows; ++r) w.height[r] = std::max(w.height[r], w.ascent[r] + w.descent[r]);
    DistributeSpanningRows(T);
}

float UiLayoutSolver::CaptionsHeight(uint32_t T) const {
    const UiLayoutCache& c = *cache;
    float sum = 0.0f;
    for (uint32_t s = c.first_child[T]; s < c.inflow_end[T]; ++s) {
        const uint8_t kind = TablePartKind(c.slot_input[s]);
        if (kind != kCaption && kind != kCaptionBottom) continue;
        const UiLayoutMargins m = MarginPair(s, UiLayoutLen::kMgt, UiLayoutLen::kMgb, c.rects[s].w, false);
        sum += BorderBoxHeight(s, -1.0f) + m.start + m.end;
    }
    return sum;
}

float UiLayoutSolver::PlaceCaptions(uint32_t T, uint8_t kind, float y) {
    UiLayoutCache& c = *cache;
    const UiLayoutRect R = c.rects[T];
    for (uint32_t s = c.first_child[T]; s < c.inflow_end[T]; ++s) {
        const uint32_t i = c.slot_input[s];
        if (TablePartKind(i) != kind) continue;
        const UiLayoutMargins hm = HorizontalMarginPair(s, R.w);
        const UiLayoutMargins vm = MarginPair(s, UiLayoutLen::kMgt, UiLayoutLen::kMgb, R.w, false);
        const float w = c.rects[s].w;
        const float free = R.w - w - (hm.start_auto ? 0.0f : hm.start) - (hm.end_auto ? 0.0f : hm.end);
        float off;
        if (hm.start_auto && hm.end_auto) off = free > 0.0f ? free / 2.0f : 0.0f;
        else if (hm.start_auto) off = std::max(free, 0.0f);
        else off = hm.start;
        const float x = R.x + off;
        const float top = y + (vm.start_auto ? 0.0f : vm.start);
        const float h = BorderBoxHeight(s, -1.0f);
        c.static_x[s] = x;
        c.static_y[s] = top;
        UiLayoutRect r{x, top, w, h};
        ApplyOffsets(s, R, r);
        c.rects[s] = r;
        uint8_t definite = 1;
        if ((in.ui_szm[i] & 2u) || (in.ui_units[i] & 8u))
            definite = in.ui_aspect[i] > 0.0f && (in.ui_szm[i] & 2u) &&
                       (!(in.ui_bflags[i] & 4u) || c.measured_height[s] <= HeightFromAspect(s, w));
        c.height_definite[s] = definite;
        y = top + h + (vm.end_auto ? 0.0f : vm.end);
    }
    return y;
}

float UiLayoutSolver::TableGridHeight(uint32_t T, const UiLayoutEdges& e) {
    const UiTableWork& w = TableWork();
    float sum = 0.0f;
    for (float h : w.height) sum += h;
    return e.top + e.bottom + static_cast<float>(w.row_count + 1) * TableSpacing(cache->slot_input[T], 1) + sum;
}

void UiLayoutSolver::PlaceTableParts(uint32_t T, const UiLayoutRect& area) {
    UiLayoutCache& c = *cache;
    UiTableWork& w = TableWork();
    const uint32_t b = c.first_child[T];
    const uint32_t n = w.columns.Size();
    for (uint32_t k = 0; k < w.kind.size(); ++k) {
        const uint8_t kind = w.kind[k];
        if (kind == kCaption || kind == kCaptionBottom) continue;
        const uint32_t s = b + k;
        const uint32_t i = c.slot_input[s];
        const uint32_t cf = kind == kCell ? w.column_start[k] : 0, ce = kind == kCell ? w.column_end[k] : n;
        float x = area.x, wd = 0.0f;
        if (cf < ce && ce <= n) {
            x = w.x[cf];
            wd = w.x[ce - 1] + w.width[ce - 1] - x;
        }
        const uint32_t rf = w.row_start[k], re = std::min(w.row_end[k], w.row_count);
        float y = area.y, ht = 0.0f;
        if (rf < re) {
            y = w.y[rf];
            ht = w.y[re - 1] + w.height[re - 1] - y;
        }
        c.static_x[s] = x;
        c.static_y[s] = y;
        UiLayoutRect r{x, y, wd, ht};
        ApplyOffsets(s, area, r);
        c.rects[s] = r;
        const bool contentHeight = (in.ui_szm[i] & 2u) || (in.ui_units[i] & 8u);
        c.height_definite[s] = kind == kCell && contentHeight ? 0 : 1;
        if (kind != kCell) continue;
        // The cell's content aligns vertically by growing its top and bottom edges.
        float* e = &c.box_edges[4ull * s];
        const float free = ht - std::max(e[1] + e[3], c.measured_height[s]);
        const uint8_t a = in.ui_aself[i];
        float m;
        if (a == 1 || a == 4 || a == 9) m = 0.0f;
        else if (a == 2 || a == 10) m = UiLayout::RoundTo64(free, false);
        else if (a == 3) m = UiLayout::RoundTo64(free, true);
        else m = rf < w.row_count ? UiLayout::RoundTo64(w.ascent[rf] - w.cell_baseline[k], false) : 0.0f;
        e[1] += m;
        e[3] += std::max(free - m, 0.0f);
    }
}

float UiLayoutSolver::PlaceTable(uint32_t T) {
    UiLayoutCache& c = *cache;
    UiTableWork& w = TableWork();
    const UiLayoutRect R = c.rects[T];
    MeasureTableColumns(T);
    const UiLayoutEdges e = TableEdges(T, &c.box_edges[4ull * T]);
    TableColumnWidths(T, R.w, e);
    TableColumnPositions(T, R.x + e.left);
    SetTablePartWidths(T);
    TableRowHeights(T);
    const float avail = std::max(R.h - CaptionsHeight(T), 0.0f);
    UiLayout::DistributeRowExtra(w.height.data(), w.explicit_rows.data(), w.row_count, avail - TableGridHeight(T, e),
                                 false);
    const float y = PlaceCaptions(T, kCaption, R.y);
    const UiLayoutRect area{R.x + e.left, e.top + y, std::max(R.w - e.left - e.right, 0.0f),
                            std::max(avail - e.top - e.bottom, 0.0f)};
    TableRowPositions(T, area.y);
    PlaceTableParts(T, area);
    const float grid = std::max(TableGridHeight(T, e), avail);
    const float end = PlaceCaptions(T, kCaptionBottom, y + grid);
    const bool captioned = CaptionsHeight(T) > 0.0f;
    c.table_box_top[T] = captioned ? y - R.y : 0.0f;
    c.table_box_height[T] = captioned ? grid : -1.0f;
    return end;
}

void UiLayoutSolver::TableWidthStep(uint32_t T) {
    UiLayoutCache& c = *cache;
    MeasureTableColumns(T);
    const UiLayoutEdges e = TableEdges(T, &c.box_edges[4ull * T]);
    TableColumnWidths(T, c.rects[T].w, e);
    TableColumnPositions(T, c.rects[T].x + e.left);
    SetTablePartWidths(T);
}

float UiLayoutSolver::TableContentHeight(uint32_t T) {
    UiLayoutCache& c = *cache;
    MeasureTableColumns(T);
    const UiLayoutEdges e = TableEdges(T, &c.box_edges[4ull * T]);
    TableColumnWidths(T, c.rects[T].w, e);
    TableRowHeights(T);
    c.table_extra_height[T] = CaptionsHeight(T);
    return TableGridHeight(T, e) + c.table_extra_height[T];
}

float UiLayoutSolver::TableIntrinsicWidth(uint32_t T, bool minContent) {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[T];
    MeasureTableColumns(T);
    const UiTableColumns& cols = TableWork().columns;
    const float columns = FixedTableLayout(i) ? UiLayout::TableFixedWidth(cols)
                          : minContent        ? UiLayout::TableMinContentWidth(cols)
                                              : UiLayout::TableMaxContentWidth(cols);
    float edges;
    if (ct.ui_fdir[i] & 128u) {
        edges = (in.ui_bdl[i] + in.ui_bdr[i]) / 64.0f;
    } else {
        const UiLayoutEdges e = ContentEdges(i, -1.0f);
        edges = e.left + e.right;
    }
    float caption = 0.0f;
    for (uint32_t s = c.first_child[T]; s < c.inflow_end[T]; ++s) {
        const uint32_t si = c.slot_input[s];
        const uint8_t kind = TablePartKind(si);
        if (kind != kCaption && kind != kCaptionBottom) continue;
        const bool maxKind = ((in.ui_szm[si] >> 2) & 3u) == 2;
        caption = std::max(caption, ItemContribution(s, maxKind ? c.max_content_width[s] : c.min_content_width[s]));
    }
    return std::max(caption, TableSpacingWidth(T) + columns + edges);
}

}  // namespace Oskeldar::Quorvane::Ui
