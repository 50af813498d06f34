// Collapsed table borders merged onto the grid edges, and border spacing stored on the
// table's grid record and written as its gaps.
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

std::vector<std::pair<const char*, std::string>> Table(std::string table, std::vector<std::string> cells,
                                                       std::string col = {}) {
    std::vector<std::pair<const char*, std::string>> styles{{"table", "display: table; " + table},
                                                            {"tbody", "display: table-row-group"},
                                                            {"tr", "display: table-row"}};
    for (auto& c : cells) styles.push_back({"td", "display: table-cell; " + c});
    if (!col.empty()) {
        styles.push_back({"colgroup", "display: table-column-group"});
        styles.push_back({"col", "display: table-column; " + col});
    }
    return styles;
}

std::array<double, 4> Borders(const Page& p, const char* tag, std::size_t n = 0) { return p.t->_borders[p.E(tag, n)]; }

}  // namespace

TEST(TableBorders, NeighboursShareTheWidestBorder) {
    Page p("<table><tr><td>a</td><td>b</td></tr></table>",
           Table("border-collapse: collapse", {"border: 2px solid black", "border: 4px solid black"}));
    EXPECT_EQ(Borders(p, "td", 0), (std::array<double, 4>{1, 1, 2, 1}));
    EXPECT_EQ(Borders(p, "td", 1), (std::array<double, 4>{2, 2, 2, 2}));
    EXPECT_TRUE(Has(p.Keys("td", 0), "bl=1 bt=1 br=2 bb=1")) << p.Keys("td", 0);
    EXPECT_TRUE(Has(p.Keys("td", 1), "bw=2")) << p.Keys("td", 1);
    EXPECT_EQ(Borders(p, "tr"), (std::array<double, 4>{0, 0, 0, 0}));
}

// Each half of a shared segment is drawn in the colour and style of the border that won
// the segment: the table's outer halves take its cells' borders, a cell beside a wider
// border takes that one, and at equal widths the cell's wins over the table's.
TEST(TableBorders, EachHalfDrawsTheWinningBordersColourAndStyle) {
    struct Case {
        const char* what;
        std::string table;
        std::vector<std::string> cells;
        const char* element;
        std::size_t n;
        const char* keys;
    };
    const std::vector<Case> cases = {
        {"a table without a border of its own", "border-collapse: collapse; color: black",
         {"border: 6px solid red", "border: 6px solid red"}, "table", 0, "bw=3 bc=1,0,0,1"},
        {"the cells keep their own", "border-collapse: collapse",
         {"border: 6px solid red", "border: 6px solid red"}, "td", 0, "bw=3 bc=1,0,0,1"},
        {"a cell without a border beside a blue one", "border-collapse: collapse; color: black",
         {"", "border: 4px dashed blue"}, "td", 0, "br=2 brc=0,0,1,1 bstyle=solid,solid,dashed,solid"},
        {"a wider table border wins the outer edge", "border-collapse: collapse; border: 8px solid lime",
         {"border: 2px solid red"}, "td", 0, "bw=4 bc=0,1,0,1"},
        {"at equal widths the cell's wins", "border-collapse: collapse; border: 2px solid lime",
         {"border: 2px solid red"}, "table", 0, "bw=1 bc=1,0,0,1"},
    };
    for (const Case& k : cases) {
        std::string row;
        for (std::size_t i = 0; i < k.cells.size(); ++i) row += "<td>c</td>";
        const std::string html = "<table><tr>" + row + "</tr></table>";
        Page p(html.c_str(), Table(k.table, k.cells));
        EXPECT_TRUE(Has(p.Keys(k.element, k.n), k.keys)) << k.what << ": " << p.Keys(k.element, k.n);
    }
}

TEST(TableBorders, HiddenWinsForBothNeighbours) {
    Page p("<table><tr><td>a</td><td>b</td></tr></table>",
           Table("border-collapse: collapse",
                 {"border: 2px solid black", "border: 4px solid black; border-left-style: hidden"}));
    EXPECT_EQ(Borders(p, "td", 0)[2], 0);
    EXPECT_EQ(Borders(p, "td", 1)[0], 0);
    EXPECT_EQ(p.Keys("td", 0).find(" br="), std::string::npos) << p.Keys("td", 0);
}

TEST(TableBorders, TheTableKeepsHalfItsOuterBorderAndLosesItsPadding) {
    Page p("<table><tr><td>a</td></tr></table>",
           Table("border-collapse: collapse; border: 3px solid black; padding: 10px", {""}));
    EXPECT_EQ(Borders(p, "table"), (std::array<double, 4>{1.5, 1.5, 1.5, 1.5}));
    EXPECT_EQ(Borders(p, "td"), (std::array<double, 4>{1.5, 1.5, 1.5, 1.5}));
    EXPECT_TRUE(Has(p.Keys("table"), "bw=1.5")) << p.Keys("table");
    EXPECT_EQ(p.Keys("table").find(" pl="), std::string::npos) << p.Keys("table");
    EXPECT_TRUE(Has(p.Keys("table"), "collapse=1")) << p.Keys("table");
    EXPECT_EQ(p.Reports("border-collapse"), 0);
}

TEST(TableBorders, ColumnBordersAreReportedOnce) {
    Page p("<table><colgroup><col><col></colgroup><tr><td>a</td><td>b</td></tr></table>",
           Table("border-collapse: collapse", {"", ""}, "border: 1px solid black"));
    EXPECT_EQ(p.Reports("border-collapse", 5), 1);
}

TEST(TableBorders, LargeGridsHalveTheirBorders) {
    std::string html = "<table><tr><td colspan=600>a</td></tr>";
    for (int r = 1; r < 600; ++r) html += "<tr><td>b</td></tr>";
    html += "</table>";
    auto styles = Table("border-collapse: collapse; border: 6px solid black",
                        std::vector<std::string>(600, "border: 4px solid black"));
    for (int r = 1; r < 600; ++r) styles.push_back({"tr", "display: table-row"});
    Page p(html.c_str(), styles);
    EXPECT_EQ(p.Reports("border-collapse", 5), 1);
    EXPECT_EQ(Borders(p, "td"), (std::array<double, 4>{2, 2, 2, 2}));
    EXPECT_EQ(Borders(p, "table"), (std::array<double, 4>{3, 3, 3, 3}));
}

TEST(TableBorders, SpacingIsStoredAndWritten) {
    struct Case {
        const char* spacing;
        std::uint64_t x, y;
        const char* keys;
    } cases[] = {
        {"border-spacing: 4px 2px", 256, 128, "gapx=4 gapy=2"},
        {"border-spacing: 2px", 128, 128, "gap=2"},
        {"border-spacing: 70000px", 4194240, 4194240, "gap=65535"},
        {"border-spacing: 1em 0", 1024, 0, "gapx=16"},
    };
    for (const Case& c : cases) {
        Page p("<table><tr><td>a</td></tr></table>", Table(std::string(c.spacing) + "; font-size: 16px", {""}));
        const std::uint32_t at = p.t->FindTableCell(p.E("table"));
        ASSERT_LT(at, p.t->_tableCells.size());
        EXPECT_EQ(p.t->_tableCells[at].spacing[0], c.x) << c.spacing;
        EXPECT_EQ(p.t->_tableCells[at].spacing[1], c.y) << c.spacing;
        EXPECT_TRUE(Has(p.Keys("table"), c.keys)) << c.spacing << p.Keys("table");
    }
}
