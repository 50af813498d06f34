// The fixed panels between an element and its content, byte for byte: the cell of a
// caption-only table, the hidden content of a closed details, and the pseudo-element panel.
#include "ElementLinePage.h"

using namespace TranslateTesting;

namespace {

// The document line whose name is `name`, from its type word on.
std::string PanelsLineOf(const Page& p, const std::string& name) {
    std::istringstream in(p.out.text);
    for (std::string l; std::getline(in, l);) {
        const std::size_t start = l.find_first_not_of(' ');
        const std::size_t at = l.find(" " + name);
        if (at != std::string::npos && (l.size() == at + 1 + name.size() || l[at + 1 + name.size()] == ' '))
            return l.substr(start);
    }
    return {};
}

std::string Numbered(const Page& p, const char* prefix, const char* tag) {
    return std::string(prefix) + "#" + std::to_string(p.h.page.nodes.treeOrder[p.h.All(Id(tag)).at(0)]);
}

}  // namespace

TEST(Panels, CaptionOnlyTableCell) {
    struct Case {
        const char* style;
        const char* want;
    } cases[] = {
        {"display: table", "panel cell w=auto h=auto layout=flow gc=1/2 gr=1/2"},
        // collapsed outer borders are halved on the table: 2 px and 4 px give 1 and 2
        {"display: table; border-collapse: collapse; border-left: 2px solid red; border-bottom: 4px solid red",
         "panel cell w=auto h=auto bl=1 bb=2 layout=flow gc=1/2 gr=1/2"},
    };
    for (const Case& c : cases) {
        Page p("<table><caption>c</caption></table>", {{"table", c.style}, {"caption", "display: table-caption"}});
        std::string want = c.want;
        want.replace(want.find("cell"), 4, Numbered(p, "cell", "table"));
        EXPECT_EQ(PanelsLineOf(p, Numbered(p, "cell", "table")), want) << p.out.text;
    }
}

TEST(Panels, CellTakesTheTablesStackingValue) {
    Page p("<table><caption>c</caption></table>",
           {{"table", "display: table; z-index: 3; position: relative"}, {"caption", "display: table-caption"}});
    const std::int32_t z = p.t->_z[p.E("table")];
    ASSERT_NE(z, 0);
    EXPECT_EQ(PanelsLineOf(p, Numbered(p, "cell", "table")),
              "panel " + Numbered(p, "cell", "table") + " w=auto h=auto z=" + std::to_string(z) +
                  " layout=flow gc=1/2 gr=1/2");
}

TEST(Panels, ClosedDetailsContent) {
    Page p("<details><summary>s</summary><p>hidden</p></details>", {});
    EXPECT_EQ(PanelsLineOf(p, Numbered(p, "details-content", "details")),
              "panel " + Numbered(p, "details-content", "details") + " w=auto h=0 hidden=1 flags=32 layout=flow")
        << p.out.text;
}
