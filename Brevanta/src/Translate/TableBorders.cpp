// Collapsed table borders and border spacing. The engine draws each box's own border and
// knows no shared edges, so a collapsed table's borders are merged here onto the edges of
// its grid and each side gets half of the widest border of its edge, drawn in the colour
// and style of the box that border belongs to.
#include <algorithm>
#include <cmath>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

struct TableBordersIds {
    std::uint16_t collapse = PropertyId("border-collapse"), spacing = PropertyId("border-spacing");
    std::uint16_t collapseWord = KeywordId("collapse"), hidden = KeywordId("hidden");
};
const TableBordersIds& TableBordersId() {
    static const TableBordersIds ids;
    return ids;
}

// From (R + 1) × (C + 1) grid lines on, the edge grid is not built.
constexpr std::uint64_t kEdgeGridLimit = 262145;

}  // namespace

void Translator::CollapseTableBorders(const TableCellRecord& table) {
    const TableBordersIds& id = TableBordersId();
    const std::uint32_t t = table.element;
    const auto kids = Children(t);
    const auto role = [&](std::uint32_t c) { return c < _tableRole.size() ? _tableRole[c] : std::uint8_t(0); };
    if (table.rowEnd == 0 || table.colEnd == 0) return;
    if (std::uint64_t(table.rowEnd) * table.colEnd >= kEdgeGridLimit) {
        ReportUnsupported(t, id.collapse);
        for (std::uint32_t c : kids) {
            if (role(c) == 4 || role(c) == 5) _borders[c] = {0, 0, 0, 0};
            else if (role(c) == 6)
                for (double& b : _borders[c]) b *= 0.5;
        }
        for (double& b : _borders[t]) b *= 0.5;
        return;
    }
    const std::uint32_t rows = table.rowEnd - 1, cols = table.colEnd - 1;
    // Vertical segments by column line and row, horizontal ones by row line and column;
    // -1 marks a hidden segment.
    Column<float> vertical(std::size_t(cols + 1) * rows, 0.0f, &_arena);
    Column<float> horizontal(std::size_t(rows + 1) * cols, 0.0f, &_arena);
    // The box side each segment's width came from, as (box << 2 | side) + 1; 0 none.
    Column<std::uint32_t> verticalFrom(vertical.size(), 0u, &_arena);
    Column<std::uint32_t> horizontalFrom(horizontal.size(), 0u, &_arena);
    struct Rect {
        std::uint32_t x0, x1, y0, y1;
    };
    const auto rectOf = [&](const TableCellRecord& r) {
        const auto line = [](std::uint32_t v, std::uint32_t top) { return std::min(v == 0 ? 0 : v - 1, top); };
        Rect q{line(r.colStart, cols), line(r.colEnd, cols), line(r.rowStart, rows), line(r.rowEnd, rows)};
        q.x1 = std::max(q.x1, q.x0);
        q.y1 = std::max(q.y1, q.y0);
        return q;
    };
    // Calls f(segment, its owner, side) for every segment along the rectangle's four sides.
    const auto forSegments = [&](const Rect& q, auto&& f) {
        for (std::uint32_t x = q.x0; x < q.x1; ++x) {
            const std::size_t top = std::size_t(q.y0) * cols + x, bottom = std::size_t(q.y1) * cols + x;
            f(horizontal[top], horizontalFrom[top], 1);
            f(horizontal[bottom], horizontalFrom[bottom], 3);
        }
        for (std::uint32_t y = q.y0; y < q.y1; ++y) {
            const std::size_t left = std::size_t(q.x0) * rows + y, right = std::size_t(q.x1) * rows + y;
            f(vertical[left], verticalFrom[left], 0);
            f(vertical[right], verticalFrom[right], 2);
        }
    };
    const auto lay = [&](std::uint32_t e, const TableCellRecord& r) {
        bool hidden[4];
        for (int s = 0; s < 4; ++s) {
            const CssValue v = Value(e, SideProperties().borderStyle[s]);
            hidden[s] = v.kind == CssValueKind::Keyword && v.a == id.hidden;
        }
        const auto& width = _borders[e];
        forSegments(rectOf(r), [&](float& seg, std::uint32_t& from, int side) {
            if (hidden[side] || seg < 0) {
                seg = -1.0f;
                from = 0;
                return;
            }
            // The wider border wins its segment; at equal widths a cell's wins over the
            // table's (the table is laid first) and of two cells the earlier one's.
            const float w = float(width[side]);
            if (w > seg || (w == seg && w > 0 && from != 0 && (from - 1) >> 2 == t)) {
                seg = w;
                from = (e << 2 | std::uint32_t(side)) + 1;
            }
        });
    };
    const auto take = [&](std::uint32_t e, const TableCellRecord& r) {
        float widest[4] = {0, 0, 0, 0};
        std::uint32_t owner[4] = {0, 0, 0, 0};
        forSegments(rectOf(r), [&](float& seg, std::uint32_t& from, int side) {
            if (seg > widest[side]) {
                widest[side] = seg;
                owner[side] = from;
            }
        });
        for (int s = 0; s < 4; ++s) {
            _borders[e][s] = double(widest[s]) * 0.5;
            if (owner[s] != 0 && (owner[s] - 1) >> 2 != e) {
                auto [at, added] = _borderFrom.try_emplace(e, std::array<std::uint32_t, 4>{});
                at->second[s] = owner[s];
            }
        }
    };
    const auto recordOf = [&](std::uint32_t e) -> const TableCellRecord* {
        const std::uint32_t at = FindTableCell(e);
        return at < _tableCells.size() && _tableCells[at].element == e ? &_tableCells[at] : nullptr;
    };
    lay(t, table);
    for (std::uint32_t c : kids)
        if (role(c) >= 4 && role(c) <= 6)
            if (const TableCellRecord* r = recordOf(c)) lay(c, *r);
    take(t, table);
    for (std::uint32_t c : kids) {
        if (role(c) == 6) {
            if (const TableCellRecord* r = recordOf(c)) take(c, *r);
        } else if (role(c) == 4 || role(c) == 5) {
            _borders[c] = {0, 0, 0, 0};
        }
    }
    // Column borders are not merged: said once per table.
    for (std::uint32_t c : kids) {
        if (role(c) != 8) continue;
        bool bordered = false;
        const auto check = [&](std::uint32_t x) {
            for (double b : _borders[x]) bordered = bordered || b != 0;
        };
        check(c);
        for (std::uint32_t g : Children(c)) check(g);
        if (bordered) {
            ReportUnsupported(t, id.collapse);
            break;
        }
    }
}

void Translator::ResolveBorderSpacing(std::uint32_t t, bool collapsed) {
    const TableBordersIds& id = TableBordersId();
    if (collapsed) {
        for (Length& p : _paddings[t].v) p = Length{2, 0, 0};
        return;
    }
    const std::uint32_t at = FindTableCell(t);
    if (at >= _tableCells.size() || _tableCells[at].element != t || !_styles) return;
    const CssValue v = Value(t, id.spacing);
    if (v.kind == CssValueKind::None) return;
    CssValue parts[2] = {v, v};
    if (v.kind == CssValueKind::List) {
        if (std::uint64_t(v.a) + v.count > _styles->_listValues.count || v.count == 0) return;
        parts[0] = _styles->_listValues.items[v.a];
        parts[1] = _styles->_listValues.items[v.a + (v.count > 1 ? 1 : 0)];
    }
    std::uint64_t stored[2];
    for (int i = 0; i < 2; ++i) {
        const Resolved r = EvalLength(*_styles, parts[i], ContextOf(t), Basis{});
        if (!r.ok || !(r.px >= 0)) {
            ReportUnsupportedValue(t, id.spacing, v);
            return;
        }
        if (HasRelativeUnit(*_styles, parts[i])) NoteApproximation(t, id.spacing, parts[i], r.px);
        stored[i] = std::uint64_t(float(std::min(r.px, 65535.0)) * 64.0f);
    }
    _tableCells[at].spacing[0] = stored[0];
    _tableCells[at].spacing[1] = stored[1];
}

bool Translator::CollapsesBorders(std::uint32_t table) const {
    const TableBordersIds& id = TableBordersId();
    const CssValue c = Value(table, id.collapse);
    return c.kind == CssValueKind::Keyword && c.a == id.collapseWord;
}

void Translator::ResolveTableBorders() {
    for (std::size_t i = 0; i < _tableCells.size(); ++i) {
        const TableCellRecord r = _tableCells[i];
        if (r.kind != 1 && r.kind != 3) continue;
        const bool collapsed = CollapsesBorders(r.element);
        if (collapsed) CollapseTableBorders(r);
        ResolveBorderSpacing(r.element, collapsed);
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
