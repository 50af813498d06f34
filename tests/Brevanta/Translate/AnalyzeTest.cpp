#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Cascade/CascadeDriver.h"
#include "Html/NameTables.h"
#include "PageHarness.h"
#include "PrePass.h"
#include "Translate/Translator.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
using TranslateTesting::PageHarness;
using namespace Oskeldar::Brevanta::Html::ElementNames;

namespace {

std::uint8_t AnalyzeHtml(const char* name) { return Lookup(1, name).value(); }

// The pre-pass, then the style resolution driver.
struct Resolved : TranslateTesting::PrePass {
    explicit Resolved(PageHarness& h) : PrePass(h) {
        if (status) t->ResolveStyles();
    }
    int Reports(std::uint8_t reason, const char* property) const {
        int n = 0;
        for (const auto& u : out.untranslated) n += u.code == reason && u.property == QU::PropertyId(property);
        return n;
    }
};

using TranslateTesting::Screen;

void Blocks(PageHarness& h) {
    for (std::uint32_t row = 0; row < h.Rows(); ++row)
        if (h.page.nodes.kind[row] == 1) h.Style(row, "display: block");
}

}  // namespace

TEST(AnalysisDrivers, UnhandledDeclarationsAreReportedOncePerRow) {
    PageHarness h("<div>a</div><div>b</div><p>c</p>");
    Blocks(h);
    const auto divs = h.All(kDiv);
    for (std::uint32_t d : divs) h.Style(d, "display: block; mix-blend-mode: multiply");
    Resolved r(h);
    ASSERT_TRUE(r.status);
    ASSERT_EQ(r.Reports(0, "mix-blend-mode"), 1);
    for (const auto& u : r.out.untranslated) {
        if (u.code != 0 || u.property != QU::PropertyId("mix-blend-mode")) continue;
        EXPECT_EQ(u.node, std::int32_t(h.page.nodes.node[divs[0]]));
        EXPECT_EQ(u.detail, 2) << "the box group";
        EXPECT_EQ(u.source, 3);
    }
    EXPECT_EQ(r.Reports(0, "display"), 0);
}

TEST(AnalysisDrivers, TextAndWbrInheritTheParentsTextStyle) {
    PageHarness h("<p>a<wbr>b</p>");
    Blocks(h);
    h.Style(h.Find(kP), "display: block; letter-spacing: 12px; color: rgb(255, 0, 0); font-size: 22px; text-indent: 2em");
    TranslateTesting::PrePass p(h);
    ASSERT_TRUE(p.status);
    const std::uint32_t wbr = p.E(h.Find(AnalyzeHtml("wbr")));
    p.t->ResolveStyles();
    const std::uint32_t text = p.E(h.Find(kP) + 1);
    EXPECT_EQ(p.t->_textStyle[text].letterSpacing, 12);
    EXPECT_EQ(p.t->_textStyle[wbr].letterSpacing, 0);
    EXPECT_EQ(p.t->_textStyle[wbr].colour, 0xFF0000FFu);
    EXPECT_EQ(p.t->_fontSize[wbr], 22);
    EXPECT_EQ(p.t->_boxClass[text], 4);
    EXPECT_EQ(p.t->_boxClass[wbr], 5);
}

TEST(AnalysisDrivers, TableRoleFixes) {
    struct Case {
        const char* col;
        const char* table;
        const char* cell;
        int boxClassOfCol, widthReports, tableKeyword, cellWidthKind;
    };
    const Case cases[] = {
        {"width: 50px", "", "", 0, 1, 123, 1},
        {"", "", "", 0, 0, 123, 1},
        {"", "width: 300px", "width: calc(50% + 10px)", 0, 1, 0, 1},
        {"", "", "width: 50%", 0, 0, 123, 2},
        {"", "", "width: 40px", 0, 0, 123, 2},
    };
    for (const Case& c : cases) {
        PageHarness h("<table><colgroup><col></colgroup><tbody><tr><td>x</td></tr></tbody></table>");
        Blocks(h);
        h.Style(h.Find(kTable), std::string("display: table; ") + c.table);
        h.Style(h.Find(kColgroup), "display: table-column-group");
        h.Style(h.Find(kCol), std::string("display: table-column; ") + c.col);
        h.Style(h.Find(kTbody), "display: table-row-group");
        h.Style(h.Find(kTr), "display: table-row");
        h.Style(h.Find(kTd), std::string("display: table-cell; ") + c.cell);
        Resolved r(h);
        ASSERT_TRUE(r.status);
        const std::uint32_t col = r.E(h.Find(kCol)), table = r.E(h.Find(kTable)), cell = r.E(h.Find(kTd));
        ASSERT_EQ(r.t->_tableRole[col], 8);
        EXPECT_EQ(r.t->_boxClass[col], c.boxClassOfCol) << c.col;
        EXPECT_EQ(r.Reports(5, "width"), c.widthReports) << c.col << c.cell;
        EXPECT_EQ(r.t->_sizeKeywords[table][0], c.tableKeyword) << c.table;
        EXPECT_EQ(r.t->_width[cell].kind, c.cellWidthKind) << c.cell;
    }
    EXPECT_EQ(QU::KeywordId("fit-content"), 123);
}

TEST(AnalysisDrivers, FloatsLoseAutoMargins) {
    struct Case {
        const char* style;
        int kinds[4];
    };
    const Case cases[] = {
        {"float: left; margin-left: auto; margin-top: auto; margin-right: auto; margin-bottom: auto", {2, 2, 2, 2}},
        {"float: right; margin-left: auto; margin-top: 3px", {2, 2, 2, 2}},
        {"margin-left: auto; margin-right: auto", {1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        PageHarness h("<div><div>x</div></div>");
        Blocks(h);
        h.Style(h.All(kDiv)[1], std::string("display: block; ") + c.style);
        Resolved r(h);
        const std::uint32_t e = r.E(h.All(kDiv)[1]);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(r.t->_margins[e].v[s].kind, c.kinds[s]) << c.style << " side " << s;
            if (c.kinds[s] == 2 && s != 1) {
                EXPECT_EQ(r.t->_margins[e].v[s].px, 0) << c.style;
            }
        }
    }
}

TEST(AnalysisDrivers, ClosedDetails) {
    struct Case {
        const char* html;
        const char* style;
        int flag, displayReports;
    };
    const Case cases[] = {
        {"<details><summary>s</summary>c</details>", "display: block", 1, 0},
        {"<details><summary>s</summary>c</details>", "display: flex", 0, 1},
        {"<details open><summary>s</summary>c</details>", "display: flex", 0, 0},
        {"<details><summary>s</summary>c</details>", "display: block; position: absolute", 0, 1},
    };
    for (const Case& c : cases) {
        PageHarness h(c.html);
        Blocks(h);
        h.Style(h.Find(AnalyzeHtml("details")), c.style);
        Resolved r(h);
        EXPECT_EQ(r.t->_detailsFlag[r.E(h.Find(AnalyzeHtml("details")))], c.flag) << c.html << c.style;
        EXPECT_EQ(r.Reports(5, "display"), c.displayReports) << c.html << c.style;
    }
}

TEST(AnalysisDrivers, QueryContainersThroughTheTranslation) {
    for (bool queries : {false, true}) {
        PageHarness h("<div>a</div><div>b</div><section>c</section>");
        Blocks(h);
        for (std::uint32_t d : h.All(kDiv)) h.Style(d, "display: block; container-type: inline-size");
        h.Style(h.Find(AnalyzeHtml("section")), "display: block; container-type: size");
        h.Build();
        if (queries) h.page.memory.cascade->Output().passFlags |= Oskeldar::Brevanta::Css::kPassHasContainerConditions;
        auto out = QU::TranslateInto(h.page, Screen(), QU::DefaultOptions(), {}, {});
        ASSERT_TRUE(out.has_value());
        int reasonOne = 0;
        for (const auto& u : out->untranslated) reasonOne += u.source == 3 && u.code == 1 && u.property == QU::PropertyId("container-type");
        // The inline-size containers have known widths; the size container's height is unknown.
        EXPECT_EQ(reasonOne, 1);
        ASSERT_EQ(out->containerSizes.size(), queries ? 3u : 0u);
        for (const QU::ContainerSize& c : out->containerSizes) {
            EXPECT_EQ(c.blockSize, -1.0f);
            EXPECT_EQ(c.inlineSize, float(Screen().width));
            EXPECT_EQ(c.fontSize, 16.0f);
            EXPECT_NE(c.element, 0xFFFFFFFFu);
        }
        if (queries) {
            EXPECT_NE(out->containerSizes[0].element, out->containerSizes[1].element);
        }
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out->text);
        EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << out->text;
    }
}

TEST(AnalysisDrivers, InlineBoxesHoldingBlocksBecomeBlocks) {
    struct Case {
        const char* span;
        int reasonTwo;
    };
    const Case cases[] = {
        {"display: inline", 0},
        {"display: inline; padding-left: 4px", 1},
        {"display: inline; background-color: rgb(0, 0, 255)", 1},
    };
    for (const Case& c : cases) {
        PageHarness h("<section>a<span>b<div>c</div></span></section>");
        Blocks(h);
        h.Style(h.Find(AnalyzeHtml("span")), c.span);
        Resolved r(h);
        const std::uint32_t span = r.E(h.Find(AnalyzeHtml("span")));
        EXPECT_EQ(r.t->_boxClass[span], 1) << c.span;
        EXPECT_EQ(r.t->_flags[span] & 0x40, 0x40) << c.span;
        EXPECT_EQ(r.t->_paddings[span].v[0].px, 0) << c.span;
        int reasonTwo = 0;
        for (const auto& u : r.out.untranslated) reasonTwo += u.code == 2 && u.source == 3;
        EXPECT_EQ(reasonTwo, c.reasonTwo) << c.span;
    }
    // Without the promotion the engine would get a block panel inside an inline box.
    PageHarness h("<section>a<span>b<div>c</div></span></section>");
    Blocks(h);
    h.Style(h.Find(AnalyzeHtml("span")), "display: inline");
    h.Build();
    auto out = QU::TranslateInto(h.page, Screen(), QU::DefaultOptions(), {}, {});
    ASSERT_TRUE(out.has_value());
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out->text);
    EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << out->text;
}

TEST(AnalysisDrivers, UnstyledInlineContentParses) {
    const char* pages[] = {"<div>a<span>b</span><img alt=\"x\">c</div>", "", "<p>t<wbr>u<br>v</p>", "<input alt=\"\">",
                           "<span><img><b>x<input></b></span>"};
    for (const char* html : pages) {
        PageHarness h(html);  // no styles: every element takes the initial inline display
        h.Build();
        auto out = QU::TranslateInto(h.page, Screen(), QU::DefaultOptions(), {}, {});
        ASSERT_TRUE(out.has_value()) << html;
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out->text);
        EXPECT_TRUE(parsed.ok) << html << ": " << parsed.message << "\n" << out->text;
    }
}
