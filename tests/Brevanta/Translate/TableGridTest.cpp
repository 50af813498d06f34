#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Html/NameTables.h"
#include "PageHarness.h"
#include "PrePass.h"
#include "Translate/Emitter.h"
#include "Translate/Translator.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Core = Oskeldar::Brevanta::Core;
using TranslateTesting::PageHarness;
using namespace Oskeldar::Brevanta::Html::ElementNames;

namespace {

// Gives every table element of the page its table display, and each div the next of
// `divs` (declaration text) in document order.
void StyleTables(PageHarness& h, const std::vector<std::string>& divs = {}) {
    const std::pair<std::uint8_t, const char*> roles[] = {
        {kTable, "display: table"},      {kTbody, "display: table-row-group"},
        {kThead, "display: table-header-group"}, {kTfoot, "display: table-footer-group"},
        {kTr, "display: table-row"},     {kTd, "display: table-cell"},
        {kTh, "display: table-cell"},    {kCaption, "display: table-caption"},
        {kCol, "display: table-column"}, {kColgroup, "display: table-column-group"}};
    for (auto [id, style] : roles)
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1 && h.page.nodes.elementId[r] == id) h.Style(r, style);
    std::size_t next = 0;
    for (std::uint32_t r = 0; r < h.Rows() && next < divs.size(); ++r)
        if (h.page.nodes.kind[r] == 1 && h.page.nodes.elementId[r] == kDiv) h.Style(r, divs[next++]);
}

struct Grid : TranslateTesting::PrePass {
    using PrePass::PrePass;
    // {kind, rowStart, rowEnd, colStart, colEnd} of the row's element; kind 0 when none.
    std::array<std::uint32_t, 5> Rec(std::uint32_t row) const {
        const std::uint32_t e = E(row);
        const std::uint32_t i = t->FindTableCell(e);
        if (i >= t->_tableCells.size() || t->_tableCells[i].element != e) return {0, 0, 0, 0, 0};
        const QU::TableCellRecord& r = t->_tableCells[i];
        return {r.kind, r.rowStart, r.rowEnd, r.colStart, r.colEnd};
    }
    std::uint8_t Role(std::uint32_t row) const { return t->_tableRole[E(row)]; }
};

using Rec = std::array<std::uint32_t, 5>;

}  // namespace

TEST(TableGrid, HeaderFirstFooterLastAndRowsMovedUnderTheTable) {
    PageHarness h(
        "<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>a</td></tr></tbody>"
        "<tbody><tr><td>b</td><td>c</td></tr></tbody><thead><tr><th>h</th></tr></thead></table>");
    StyleTables(h);
    Grid g(h);
    ASSERT_TRUE(g.status);
    const auto bodies = h.All(kTbody), rows = h.All(kTr), cells = h.All(kTd);
    EXPECT_EQ(g.Rec(h.Find(kTable)), (Rec{1, 1, 5, 1, 3}));
    EXPECT_EQ(g.Rec(h.Find(kThead)), (Rec{4, 1, 2, 1, 3}));
    EXPECT_EQ(g.Rec(bodies[0]), (Rec{4, 2, 3, 1, 3}));
    EXPECT_EQ(g.Rec(bodies[1]), (Rec{4, 3, 4, 1, 3}));
    EXPECT_EQ(g.Rec(h.Find(kTfoot)), (Rec{4, 4, 5, 1, 3}));
    EXPECT_EQ(g.Rec(rows[0]), (Rec{5, 4, 5, 1, 3}));  // the footer's row
    EXPECT_EQ(g.Rec(h.Find(kTh)), (Rec{6, 1, 2, 1, 2}));
    EXPECT_EQ(g.Rec(cells[3]), (Rec{6, 3, 4, 2, 3}));
    EXPECT_EQ(g.Role(h.Find(kTable)), 1);
    EXPECT_EQ(g.Role(cells[0]), 6);
    // Rows and cells are the table's children in element order; the records are sorted.
    const std::uint32_t table = g.E(h.Find(kTable));
    std::vector<std::uint32_t> expected;
    for (std::uint32_t r : rows) expected.push_back(g.E(r));
    for (std::uint32_t r : cells) expected.push_back(g.E(r));
    expected.push_back(g.E(h.Find(kTh)));
    for (std::uint32_t r : bodies) expected.push_back(g.E(r));
    expected.push_back(g.E(h.Find(kThead)));
    expected.push_back(g.E(h.Find(kTfoot)));
    std::sort(expected.begin(), expected.end());
    const auto kids = g.t->Children(table);
    EXPECT_EQ(std::vector<std::uint32_t>(kids.begin(), kids.end()), expected);
    for (std::size_t i = 1; i < g.t->_tableCells.size(); ++i)
        EXPECT_LT(g.t->_tableCells[i - 1].element, g.t->_tableCells[i].element);
    // A cell's owner is its row, the row's its group: the style parent before the move.
    const QU::TableCellRecord& cell = g.t->_tableCells[g.t->FindTableCell(g.E(cells[0]))];
    EXPECT_EQ(cell.owner, std::int32_t(g.E(rows[0])));
}

TEST(TableGrid, SecondHeaderStaysInPlace) {
    PageHarness h(
        "<table><tbody><tr><td>a</td></tr></tbody><thead><tr><td>h1</td></tr></thead>"
        "<thead><tr><td>h2</td></tr></thead><tbody><tr><td>b</td></tr></tbody></table>");
    StyleTables(h);
    Grid g(h);
    const auto heads = h.All(kThead), bodies = h.All(kTbody);
    EXPECT_EQ(g.Rec(heads[0]), (Rec{4, 1, 2, 1, 2}));
    EXPECT_EQ(g.Rec(bodies[0]), (Rec{4, 2, 3, 1, 2}));
    EXPECT_EQ(g.Rec(heads[1]), (Rec{4, 3, 4, 1, 2}));
    EXPECT_EQ(g.Rec(bodies[1]), (Rec{4, 4, 5, 1, 2}));
}

TEST(TableGrid, LooseCellsMakeAnonymousRowsSplitByARow) {
    PageHarness h("<div><div>a</div><div>b</div><div>c</div><div><div>r</div></div><div>d</div><div>e</div></div>");
    const std::string cell = "display: table-cell";
    StyleTables(h, {"display: table", cell, cell, cell, "display: table-row", cell, cell, cell});
    Grid g(h);
    const auto divs = h.All(kDiv);
    EXPECT_EQ(g.Rec(divs[0]), (Rec{1, 1, 4, 1, 4}));
    EXPECT_EQ(g.Rec(divs[1]), (Rec{6, 1, 2, 1, 2}));
    EXPECT_EQ(g.Rec(divs[3]), (Rec{6, 1, 2, 3, 4}));
    EXPECT_EQ(g.Rec(divs[4]), (Rec{5, 2, 3, 1, 4}));
    EXPECT_EQ(g.Rec(divs[5]), (Rec{6, 2, 3, 1, 2}));
    EXPECT_EQ(g.Rec(divs[6]), (Rec{6, 3, 4, 1, 2}));
    EXPECT_EQ(g.Rec(divs[7]), (Rec{6, 3, 4, 2, 3}));
}

TEST(TableGrid, RowspanEndsAtItsGroupAndLaterCellsSkipOccupiedColumns) {
    PageHarness h(
        "<table><tbody><tr><td>a</td><td>b</td></tr><tr><td rowspan=3>c</td><td>d</td></tr></tbody>"
        "<tbody><tr><td>e</td></tr></tbody></table>"
        "<table><tbody><tr><td rowspan=2>x</td><td>y</td></tr><tr><td>z</td></tr></tbody></table>"
        "<table><tbody><tr><td rowspan=0>p</td></tr><tr><td>q</td></tr><tr><td>r</td></tr></tbody></table>");
    StyleTables(h);
    Grid g(h);
    const auto cells = h.All(kTd);
    EXPECT_EQ(g.Rec(cells[2]), (Rec{6, 2, 3, 1, 2}));  // capped at its group's end
    EXPECT_EQ(g.Rec(cells[4]), (Rec{6, 3, 4, 1, 2}));  // the next group starts free
    EXPECT_EQ(g.Rec(cells[5]), (Rec{6, 1, 3, 1, 2}));
    EXPECT_EQ(g.Rec(cells[7]), (Rec{6, 2, 3, 2, 3}));  // placed after the occupied column
    EXPECT_EQ(g.Rec(cells[8]), (Rec{6, 1, 4, 1, 2}));  // rowspan 0 runs to the group's end
    EXPECT_EQ(g.Rec(cells[10]), (Rec{6, 3, 4, 2, 3}));
}

TEST(TableGrid, SpanLimitsAndAttributeText) {
    struct Case {
        const char* colspan;
        std::uint32_t width;  // columns of a lone cell; 0 for no grid
    } cases[] = {{"5000", 1000}, {"3", 3}, {" +3x", 3}, {"0", 1}, {"-2", 1}, {"x3", 1}, {"", 1}, {"99999999999", 1000}};
    for (const Case& c : cases) {
        PageHarness h(std::string("<table><tbody><tr><td colspan=\"") + c.colspan + "\">a</td></tr></tbody></table>");
        StyleTables(h);
        Grid g(h);
        EXPECT_EQ(g.Rec(h.Find(kTd)), (Rec{6, 1, 2, 1, 1 + c.width})) << c.colspan;
    }
    PageHarness h("<table><tbody><tr><td>a</td><td colspan=1000>b</td></tr></tbody></table>");
    StyleTables(h);
    Grid g(h);
    EXPECT_EQ(g.Role(h.Find(kTable)), 0);
    EXPECT_EQ(g.Rec(h.Find(kTd)), (Rec{0, 0, 0, 0, 0}));
    EXPECT_EQ(g.t->_parent[g.E(h.Find(kTd))], g.E(h.Find(kTr)));  // children stay where they are
}

TEST(TableGrid, CaptionOnlyAndEmptyTables) {
    PageHarness h("<table><caption>c</caption><div>x</div></table><table><div>y</div></table>");
    StyleTables(h, {"display: block", "display: block"});
    Grid g(h);
    const auto tables = h.All(kTable), divs = h.All(kDiv);
    EXPECT_EQ(g.Rec(tables[0]), (Rec{3, 1, 2, 1, 2}));
    EXPECT_EQ(g.Rec(h.Find(kCaption)), (Rec{7, 0, 0, 0, 0}));
    EXPECT_EQ(g.Role(tables[0]), 3);
    EXPECT_EQ(g.t->_parent[g.E(divs[0])], g.E(tables[0]));
    EXPECT_EQ(g.Role(tables[1]), 2);
    EXPECT_EQ(g.Rec(tables[1]), (Rec{0, 0, 0, 0, 0}));
}

TEST(TableGrid, ModelBreakersGiveNoGrid) {
    const char* pages[] = {
        "<table><tbody><tr><td>a</td></tr>text<tr><td>b</td></tr></tbody></table>",
        "<table><tbody><tr><td>a</td></tr><tr class=abs><td>b</td></tr></tbody></table>",
        "<table><tbody><tr><td>a</td><span>s</span></tr></tbody></table>",
        "<table><tbody></tbody></table>",
    };
    for (const char* html : pages) {
        PageHarness h(html);
        StyleTables(h);
        const auto rows = h.All(kTr);
        if (rows.size() == 2 && std::string_view(html).find("abs") != std::string_view::npos)
            h.Style(rows[1], "display: table-row; position: absolute");
        Grid g(h);
        ASSERT_TRUE(g.status);
        EXPECT_EQ(g.Role(h.Find(kTable)), 0) << html;
        EXPECT_TRUE(g.t->_tableCells.empty()) << html;
    }
}

TEST(TableGrid, ColumnsAreMarkedAndReplacedElementsAreSkipped) {
    PageHarness h("<table><colgroup><col></colgroup><tbody><tr><td>a</td></tr></tbody></table><img>");
    StyleTables(h);
    h.Style(h.Find(kImg), "display: table");
    Grid g(h);
    EXPECT_EQ(g.Role(h.Find(kColgroup)), 8);
    EXPECT_EQ(g.Role(h.Find(kCol)), 8);
    EXPECT_EQ(g.Rec(h.Find(kTable)), (Rec{1, 1, 2, 1, 2}));
    EXPECT_EQ(g.Role(h.Find(kImg)), 0);
}

TEST(TableGrid, DocumentsOfGridTablesParse) {
    const char* pages[] = {
        "<table><caption>c</caption><thead><tr><th>h</th></tr></thead><tbody><tr><td rowspan=2>a</td><td>b</td></tr>"
        "<tr><td colspan=3>c</td></tr></tbody></table>",
        "<table><caption>only</caption></table><table></table>",
        "<div><div>a</div><div>b</div><div><div>r</div></div></div>",
    };
    for (const char* html : pages) {
        PageHarness h(html);
        const std::string cell = "display: table-cell";
        StyleTables(h, {"display: table", cell, cell, "display: table-row", cell});
        Grid g(h);
        ASSERT_TRUE(g.status);
        EXPECT_NE(g.t->_tableCells.size(), 0u) << html;
        ASSERT_TRUE(g.t->BuildLines()) << html;
        g.t->StackOrder();
        QU::UiDocEmitter(*g.t).EmitLines();
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(g.out.text);
        EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << g.out.text;
        EXPECT_EQ(parsed.declarations.size(), g.out.lineCount + 1) << g.out.text;
    }
}
