// The table grid: the engine has no table layout, so every table the cascade displays as
// one is placed on a grid of rows and columns, its rows and cells moved under the table.
// A table that does not fit keeps its children and is translated as ordinary boxes.
#include <algorithm>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

constexpr std::uint8_t kTableGridBr = 14, kTd = 97, kTh = 101, kWbr = 111;
// Elements whose own content replaces the table box.
constexpr std::uint8_t kNoGridElements[] = {7 /*audio*/,    16 /*canvas*/, 32 /*embed*/,   50 /*iframe*/,
                                            51 /*img*/,     52 /*input*/,  64 /*meter*/,   67 /*object*/,
                                            75 /*progress*/, 85 /*select*/, 99 /*textarea*/, 110 /*video*/};
constexpr std::uint16_t kColspan = 20, kRowspan = 106;
constexpr std::uint32_t kMaxColumns = 1000, kMaxRowSpan = 65534, kMaxRows = 10000, kMaxAttribute = 65536;

struct TableGridIds {
    std::uint16_t display = PropertyId("display"), position = PropertyId("position");
    std::uint16_t table = KeywordId("table"), inlineTable = KeywordId("inline-table"),
                  rowGroup = KeywordId("table-row-group"), headerGroup = KeywordId("table-header-group"),
                  footerGroup = KeywordId("table-footer-group"), row = KeywordId("table-row"),
                  cell = KeywordId("table-cell"), caption = KeywordId("table-caption"),
                  column = KeywordId("table-column"), columnGroup = KeywordId("table-column-group"),
                  relative = KeywordId("relative"), sticky = KeywordId("sticky"), absolute = KeywordId("absolute"),
                  fixed = KeywordId("fixed"), none = KeywordId("none"), block = KeywordId("block"),
                  flowRoot = KeywordId("flow-root");
};
const TableGridIds& TableGridId() {
    static const TableGridIds ids;
    return ids;
}

}  // namespace

// The keyword of p for the part and position kinds; 0 where those kinds are 0 anyway.
std::uint16_t Translator::PartKeyword(std::uint32_t e, std::uint16_t p) const {
    if (Namespace(e) == 0) return 0;
    if ((IsHtml(e, kTableGridBr) && !ContentHasUrl(e)) || IsHtml(e, kWbr)) return 0;
    const CssValue v = Value(e, p);
    return v.kind == CssValueKind::Keyword ? std::uint16_t(v.a) : 0;
}

std::uint8_t Translator::TablePart(std::uint32_t e) const {
    const TableGridIds& id = TableGridId();
    const std::uint16_t k = PartKeyword(e, id.display);
    if (k == 0) return 0;
    if (k == id.table || k == id.inlineTable) return 1;
    if (k == id.rowGroup) return 2;
    if (k == id.headerGroup) return 3;
    if (k == id.footerGroup) return 4;
    if (k == id.row) return 5;
    if (k == id.cell) return 6;
    if (k == id.caption) return 7;
    if (k == id.column || k == id.columnGroup) return 8;
    return 0;
}

std::uint8_t Translator::PositionKind(std::uint32_t e) const {
    const TableGridIds& id = TableGridId();
    const std::uint16_t k = PartKeyword(e, id.position);
    if (k == 0) return 0;
    if (k == id.relative) return 1;
    if (k == id.sticky) return 2;
    if (k == id.absolute) return 3;
    if (k == id.fixed) return 4;
    return 0;
}

std::uint32_t Translator::ReadUnsignedAttribute(std::uint32_t e, std::uint16_t attribute, std::uint32_t fallback) const {
    const Html::DomStorage* doc = _page->document.get();
    const std::uint32_t row = _node[e];
    if (!doc || _nodes->pseudo[row] != 0) return fallback;
    const Html::AttributeLookup found = doc->FindAttribute(_nodes->node[row], attribute, {});
    if (!found.found) return fallback;
    const Html::AttributeValue& value = doc->views.attributeValue.data[found.index];
    if (value.kind == Html::AttributeValueKind::Integer || value.kind == Html::AttributeValueKind::NonNegativeInteger) {
        const std::int32_t n = doc->AttributeInteger(found.index);
        return n > 0 ? std::min<std::uint32_t>(std::uint32_t(n), kMaxAttribute) : fallback;
    }
    const std::string_view text = doc->AttributeValue(found.index);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == '\t' || text[i] == '\n' || text[i] == '\f' || text[i] == '\r' || text[i] == ' '))
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    std::uint32_t n = 0;
    bool digit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digit = true;
        n = std::min<std::uint32_t>(n * 10 + std::uint32_t(text[i] - '0'), kMaxAttribute);
    }
    return digit && n != 0 ? n : fallback;
}

std::uint32_t Translator::SpanAttribute(std::uint32_t e, std::uint16_t attribute, std::uint32_t cap) const {
    if (!IsHtml(e, kTd) && !IsHtml(e, kTh)) return 1;
    if (attribute == kRowspan) {
        const Html::DomStorage* doc = _page->document.get();
        const std::uint32_t row = _node[e];
        if (doc && _nodes->pseudo[row] == 0) {
            const Html::AttributeLookup found = doc->FindAttribute(_nodes->node[row], attribute, {});
            if (found.found) {
                const Html::AttributeValue& value = doc->views.attributeValue.data[found.index];
                const bool integer = value.kind == Html::AttributeValueKind::Integer ||
                                     value.kind == Html::AttributeValueKind::NonNegativeInteger;
                if (integer && doc->AttributeInteger(found.index) == 0) return 0;
            }
        }
    }
    return std::min(cap, ReadUnsignedAttribute(e, attribute, 1));
}

void Translator::BuildTables() {
    const std::uint32_t n = Count();
    _tableRole.assign(n, 0);
    _tableCells.clear();
    bool built = false;
    for (std::uint32_t e = 0; e < n; ++e) {
        // A block whose children are all table parts holds them in an anonymous table
        // (CSS 2.1's table model, 17.2.1): the block is drawn as that table.
        if (TablePart(e) != 1 && !HoldsOnlyTableParts(e)) continue;
        if (e < _modelRow.size() && _modelRow[e] != kNoIndex) continue;
        bool replaced = false;
        for (std::uint8_t id : kNoGridElements) replaced = replaced || IsHtml(e, id);
        if (replaced) continue;
        built = BuildTable(e) || built;
    }
    if (!built) return;
    std::stable_sort(_tableCells.begin(), _tableCells.end(),
                     [](const TableCellRecord& a, const TableCellRecord& b) { return a.element < b.element; });
    IndexChildren();
}

// White space between table parts and boxes that are not drawn take no place in the grid.
bool Translator::IgnoredInTable(std::uint32_t c) const {
    if (Namespace(c) == 0) return TextOf(c).find_first_not_of(" \t\n\f\r") == std::string_view::npos;
    const std::uint16_t d = PartKeyword(c, TableGridId().display);
    return d != 0 && d == TableGridId().none;
}

bool Translator::HoldsOnlyTableParts(std::uint32_t e) const {
    const TableGridIds& id = TableGridId();
    if (Namespace(e) != 1 || TablePart(e) != 0) return false;
    const std::uint16_t d = PartKeyword(e, id.display);
    if (d == 0 || (d != id.block && d != id.flowRoot)) return false;
    for (std::uint8_t r : kNoGridElements)
        if (IsHtml(e, r)) return false;
    bool part = false;
    for (std::uint32_t c : Children(e)) {
        if (IgnoredInTable(c)) continue;
        const std::uint8_t k = TablePart(c);
        if (k < 2 || k > 8) return false;
        part = part || k != 7;
    }
    return part;
}

bool Translator::BuildTable(std::uint32_t t) {
    const std::span<const std::uint32_t> kids = Children(t);
    std::size_t first = 0;
    while (first < kids.size() && (TablePart(kids[first]) <= 1 || IgnoredInTable(kids[first]))) ++first;
    if (first == kids.size()) {
        _tableRole[t] = 2;
        return false;
    }
    bool captionsOnly = true;
    for (std::size_t i = first; i < kids.size() && captionsOnly; ++i) {
        if (IgnoredInTable(kids[i])) continue;
        const std::uint8_t part = TablePart(kids[i]);
        const std::uint8_t pos = PositionKind(kids[i]);
        captionsOnly = pos != 3 && pos != 4 && (part <= 1 || part == 7);
    }
    if (captionsOnly) {
        BuildCaptionOnlyTable(t);
        return true;
    }
    Column<TableGroup> groups(&_arena);
    Column<std::uint32_t> captions(&_arena), columns(&_arena);
    if (!GroupTableChildren(t, groups, captions, columns)) return false;

    std::uint32_t total = 0;
    for (TableGroup& g : groups) {
        const std::span<const std::uint32_t> members = GroupMembers(g);
        if (members.empty()) return false;
        bool previousCell = false;
        for (std::uint32_t m : members) {
            if (IgnoredInTable(m)) continue;
            const std::uint8_t part = TablePart(m);
            const std::uint8_t pos = PositionKind(m);
            if ((part != 5 && part != 6) || pos == 3 || pos == 4) return false;
            if (part == 5 || !previousCell) ++g.rows;
            previousCell = part == 6;
        }
        total += g.rows;
        if (total >= kMaxRows) return false;
    }
    if (groups.empty()) return false;

    Column<std::uint32_t> occupied(&_arena);
    Column<TableCellRecord> records(&_arena);
    TableOccupancy occ;
    occ.columns = &occupied;
    for (const TableGroup& g : groups)
        if (!PlaceRowGroup(g, occ, records)) return false;
    const std::uint32_t cols = std::uint32_t(occupied.size());
    if (cols == 0) return false;

    _tableCells.push_back({t, 1, 1, total + 1, 1, cols + 1, {0, 0}, -1});
    _tableRole[t] = 1;
    for (TableCellRecord r : records) {
        ++r.rowStart;
        ++r.rowEnd;
        if (r.kind == 6) {
            ++r.colStart;
            ++r.colEnd;
        } else {
            r.colStart = 1;
            r.colEnd = cols + 1;
        }
        r.owner = _parent[r.element] == kNoIndex ? -1 : std::int32_t(_parent[r.element]);
        _tableCells.push_back(r);
        _tableRole[r.element] = std::uint8_t(r.kind);
        _parent[r.element] = t;
    }
    for (std::uint32_t c : captions) {
        _tableCells.push_back({c, 7, 0, 0, 0, 0, {0, 0}, std::int32_t(_parent[c])});
        _tableRole[c] = 7;
        _parent[c] = t;
    }
    for (std::uint32_t c : columns) {
        _tableRole[c] = 8;
        for (std::uint32_t k : Children(c)) _tableRole[k] = 8;
    }
    return true;
}

void Translator::BuildCaptionOnlyTable(std::uint32_t t) {
    _tableRole[t] = 3;
    _tableCells.push_back({t, 3, 1, 2, 1, 2, {0, 0}, -1});
    for (std::uint32_t c : Children(t)) {
        if (TablePart(c) != 7) continue;
        _tableCells.push_back({c, 7, 0, 0, 0, 0, {0, 0}, std::int32_t(_parent[c])});
        _tableRole[c] = 7;
        _parent[c] = t;
    }
}

std::span<const std::uint32_t> Translator::GroupMembers(const TableGroup& g) const {
    return std::span<const std::uint32_t>(_children.data() + g.first, g.count);
}

bool Translator::GroupTableChildren(std::uint32_t t, Column<TableGroup>& groups, Column<std::uint32_t>& captions,
                                    Column<std::uint32_t>& columns) {
    const std::uint32_t start = _childStart[t], end = _childStart[t + 1];
    std::uint32_t runStart = start, runCount = 0;
    std::int64_t header = -1, footer = -1;
    TableGroup headerGroup, footerGroup;
    auto closeRun = [&] {
        if (runCount) groups.push_back({-1, runStart, runCount, 0});
        runCount = 0;
    };
    for (std::uint32_t i = start; i < end; ++i) {
        const std::uint32_t c = _children[i];
        if (IgnoredInTable(c)) {
            if (runCount) ++runCount;  // inside a run of loose rows and cells
            continue;
        }
        const std::uint8_t part = TablePart(c);
        const std::uint8_t pos = PositionKind(c);
        if (pos == 3 || pos == 4 || part <= 1) return false;
        if (part == 5 || part == 6) {
            if (!runCount) runStart = i;
            ++runCount;
            continue;
        }
        closeRun();
        const TableGroup own{std::int32_t(c), _childStart[c], _childStart[c + 1] - _childStart[c], 0};
        if (part == 7) {
            captions.push_back(c);
        } else if (part == 8) {
            columns.push_back(c);
        } else if (part == 3 && header < 0) {
            header = c;
            headerGroup = own;
        } else if (part == 4 && footer < 0) {
            footer = c;
            footerGroup = own;
        } else {
            groups.push_back(own);
        }
    }
    closeRun();
    if (header >= 0) groups.insert(groups.begin(), headerGroup);
    if (footer >= 0) groups.push_back(footerGroup);
    return true;
}

bool Translator::PlaceRowGroup(const TableGroup& g, TableOccupancy& occ, Column<TableCellRecord>& records) {
    const std::uint32_t end = occ.rows + g.rows;
    if (g.element >= 0) records.push_back({std::uint32_t(g.element), 4, occ.rows, end, 0, 0, {0, 0}, -1});
    bool previousCell = false;
    for (std::uint32_t m : GroupMembers(g)) {
        if (IgnoredInTable(m)) continue;
        const std::uint8_t part = TablePart(m);
        if (part == 5 || !previousCell) {
            occ.row = occ.rows;
            ++occ.rows;
            occ.cursor = 0;
        }
        previousCell = part == 6;
        if (part == 5) {
            records.push_back({m, 5, occ.row, occ.row + 1, 0, 0, {0, 0}, -1});
            for (std::uint32_t c : Children(m))
                if (!IgnoredInTable(c) && (TablePart(c) != 6 || !PlaceLooseCell(c, end, occ, records))) return false;
        } else if (!PlaceLooseCell(m, end, occ, records)) {
            return false;
        }
    }
    return true;
}

bool Translator::PlaceLooseCell(std::uint32_t c, std::uint32_t end, TableOccupancy& occ,
                                Column<TableCellRecord>& records) {
    const std::uint8_t pos = PositionKind(c);
    if (pos == 3 || pos == 4) return false;
    Column<std::uint32_t>& columns = *occ.columns;
    const std::uint32_t span = SpanAttribute(c, kColspan, kMaxColumns);
    std::uint32_t rowEnd = end;
    const std::uint32_t rs = SpanAttribute(c, kRowspan, kMaxRowSpan);
    if (rs != 0) rowEnd = std::min(occ.row + rs, end);
    while (occ.cursor < columns.size() && columns[occ.cursor] > occ.row) ++occ.cursor;
    const std::uint32_t colEnd = occ.cursor + span;
    if (colEnd > kMaxColumns) return false;
    if (columns.size() < colEnd) columns.resize(colEnd, 0);
    for (std::uint32_t k = occ.cursor; k < colEnd; ++k) columns[k] = rowEnd;
    records.push_back({c, 6, occ.row, rowEnd, occ.cursor, colEnd, {0, 0}, -1});
    occ.cursor = colEnd;
    return true;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
