#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Html/NameTables.h"
#include "PageHarness.h"
#include "PrePass.h"
#include "Translate/Translator.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
using TranslateTesting::PageHarness;
using namespace Oskeldar::Brevanta::Html::ElementNames;

namespace {

// Classifies and analyses every element in element order, as the style pass does.
struct Styled : TranslateTesting::PrePass {
    explicit Styled(PageHarness& h) : PrePass(h) {
        for (std::uint32_t e = 0; e < t->Count(); ++e) {
            t->_position[e] = t->PositionKind(e);
            t->ClassifyBox(e);
            t->AnalyseBoxStyle(e);
        }
    }
};

// One div in a block body; the div's declarations are the case.
struct OneDiv {
    explicit OneDiv(const std::string& style, const char* html = "<div><div>x</div></div>") : h(html) {
        h.Style(h.Find(kHtml), "display: block");
        h.Style(h.Find(kBody), "display: block");
        h.Style(h.Find(kDiv), "display: block");
        h.Style(h.All(kDiv)[1], style);
        s = std::make_unique<Styled>(h);
        e = s->E(h.All(kDiv)[1]);
    }
    QU::Translator& T() { return *s->t; }
    PageHarness h;
    std::unique_ptr<Styled> s;
    std::uint32_t e = 0;
};

}  // namespace

TEST(BoxStyle, BorderWidths) {
    struct Case {
        const char* style;
        double width;
        int styleReports, widthReports;
    };
    const Case cases[] = {
        {"border-left-style: solid; border-left-width: 0.5px", 1, 0, 0},
        {"border-left-style: solid; border-left-width: 2.7px", 2, 0, 0},
        {"border-left-style: dashed; border-left-width: 4px", 4, 0, 0},
        {"border-left-style: dotted; border-left-width: 1px", 1, 0, 0},
        {"border-left-style: double; border-left-width: 4px", 4, 0, 0},
        {"border-left-style: groove; border-left-width: 3px", 3, 0, 0},
        {"border-left-style: ridge; border-left-width: 2px", 2, 0, 0},
        {"border-left-style: none; border-left-width: 4px", 0, 0, 0},
        {"border-left-style: hidden; border-left-width: 4px", 0, 0, 0},
        {"border-left-style: solid; border-left-width: thin", 1, 0, 0},
        {"border-left-style: solid; border-left-width: medium", 3, 0, 0},
        {"border-left-style: solid; border-left-width: thick", 5, 0, 0},
        {"border-left-style: solid; border-left-width: 0px", 0, 0, 0},
    };
    for (const Case& c : cases) {
        OneDiv d(c.style);
        EXPECT_EQ(d.T()._borders[d.e][0], c.width) << c.style;
        EXPECT_EQ(d.T()._borders[d.e][2], 0) << c.style;
        EXPECT_EQ(d.s->Reports("border-left-style"), c.styleReports) << c.style;
        EXPECT_EQ(d.s->Reports("border-left-width"), c.widthReports) << c.style;
    }
}

TEST(BoxStyle, EdgesAndSizes) {
    OneDiv d("margin-left: auto; margin-top: 4px; padding-left: 10%; padding-top: 8px; width: fit-content; "
             "height: 20px; max-width: none; min-height: 50%");
    const QU::Translator& t = d.T();
    EXPECT_EQ(t._margins[d.e].v[0].kind, 1);
    EXPECT_EQ(t._margins[d.e].v[1].kind, 2);
    EXPECT_EQ(t._margins[d.e].v[1].px, 4);
    EXPECT_EQ(t._paddings[d.e].v[0].kind, 2);
    EXPECT_DOUBLE_EQ(t._paddings[d.e].v[0].fraction, 0.1);
    EXPECT_EQ(t._paddings[d.e].v[0].px, 0);
    EXPECT_EQ(t._paddings[d.e].v[1].px, 8);
    EXPECT_EQ(t._width[d.e].kind, 1);
    EXPECT_EQ(t._sizeKeywords[d.e][0], QU::KeywordId("fit-content"));
    EXPECT_EQ(t._height[d.e].kind, 2);
    EXPECT_EQ(t._height[d.e].px, 20);
    EXPECT_EQ(t._minMax[d.e].v[1].kind, 0);
    EXPECT_DOUBLE_EQ(t._minMax[d.e].v[2].fraction, 0.5);
    EXPECT_EQ(d.s->Reports("width"), 0);

    OneDiv stretch("width: stretch");
    EXPECT_EQ(stretch.T()._width[stretch.e].kind, 1);
    EXPECT_EQ(stretch.T()._sizeKeywords[stretch.e][0], 0);
    EXPECT_EQ(stretch.s->Reports("width"), 1);
}

TEST(BoxStyle, Overflow) {
    struct Case {
        const char* style;
        int scrollBits, clips, flags;
    };
    const Case cases[] = {
        {"overflow-x: hidden; overflow-y: visible", 2, 0, 0x3},
        {"overflow-x: clip; overflow-y: visible", 0, 1, 0},
        {"overflow-x: scroll; overflow-y: scroll", 3, 0, 0x3},
        {"overflow-x: hidden; overflow-y: hidden", 0, 1, 0x3},
        {"overflow-x: visible; overflow-y: visible", 0, 0, 0},
    };
    for (const Case& c : cases) {
        OneDiv d(std::string("display: block; ") + c.style);
        EXPECT_EQ(d.T()._scrollBits[d.e], c.scrollBits) << c.style;
        EXPECT_EQ(d.T()._clips[d.e], c.clips) << c.style;
        EXPECT_EQ(d.T()._flags[d.e] & 0x3, c.flags) << c.style;
    }
}

TEST(BoxStyle, BodyOverflowGoesToTheViewport) {
    struct Case {
        const char* html;
        const char* body;
        const char* viewport[2];
    };
    const Case cases[] = {
        {"overflow-x: visible; overflow-y: visible", "overflow-x: hidden; overflow-y: hidden", {"hidden", "hidden"}},
        {"overflow-x: hidden; overflow-y: hidden", "overflow-x: scroll; overflow-y: scroll", {"hidden", "hidden"}},
        {"overflow-x: visible; overflow-y: visible", "overflow-x: visible; overflow-y: visible", {"visible", "visible"}},
    };
    for (const Case& c : cases) {
        PageHarness h("<div>x</div>");
        h.Style(h.Find(kHtml), std::string("display: block; ") + c.html);
        h.Style(h.Find(kBody), std::string("display: block; ") + c.body);
        Styled s(h);
        const std::uint32_t body = s.E(h.Find(kBody));
        EXPECT_EQ(s.t->_overflowKeywords[0], QU::KeywordId(c.viewport[0])) << c.body;
        EXPECT_EQ(s.t->_overflowKeywords[1], QU::KeywordId(c.viewport[1])) << c.body;
        const bool rootScrolls = std::string(c.html).find("hidden") != std::string::npos;
        // Under a root with its own overflow the body keeps its own.
        EXPECT_EQ(s.t->_flags[body] & 0x3, rootScrolls ? 0x3 : 0) << c.body;
        EXPECT_EQ(s.t->_scrollBits[body], rootScrolls ? 3 : 0) << c.body;
    }
}

TEST(BoxStyle, OpacityGroupsAndStacking) {
    {
        PageHarness h("<div><div><div>x</div></div><div>y</div></div>");
        const auto divs = h.All(kDiv);
        h.Style(divs[0], "display: block");
        h.Style(divs[1], "display: block; opacity: 0.5");
        h.Style(divs[2], "display: block");
        h.Style(divs[3], "display: block; opacity: 0.5");
        Styled s(h);
        EXPECT_EQ(s.t->_groupMode[s.E(divs[0])], 0);
        EXPECT_EQ(s.t->_groupMode[s.E(divs[1])], 1);
        EXPECT_EQ(s.t->_groupMode[s.E(divs[2])], 1);
        EXPECT_EQ(s.t->_hidden[s.E(divs[1])], 0);
        EXPECT_EQ(s.Reports("opacity"), 1);
    }
    {
        PageHarness h("<div><div>x</div></div>");
        const auto divs = h.All(kDiv);
        h.Style(divs[0], "display: block; opacity: 0");
        h.Style(divs[1], "display: block");
        Styled s(h);
        EXPECT_EQ(s.t->_hidden[s.E(divs[0])], 1);
        EXPECT_EQ(s.t->_groupMode[s.E(divs[1])], 2);
        EXPECT_EQ(s.t->_hidden[s.E(divs[1])], 0);
        EXPECT_EQ(s.Reports("opacity"), 0);
    }
    struct Case {
        const char* style;
        int hasZ, paintOrder, zReports;
    };
    const Case cases[] = {
        {"position: relative; z-index: 5", 1, 12, 0},
        {"position: relative; z-index: -1", 1, -2, 0},
        {"position: absolute; z-index: -40000", 1, -65534, 0},
        {"position: relative; z-index: 0", 1, 2, 0},
        {"z-index: 5", 0, 0, 0},
        {"position: absolute", 0, 2, 0},
        {"position: relative", 0, 2, 0},
        {"position: sticky", 0, 2, 0},
        {"float: left", 0, 1, 0},
        {"float: right; position: relative", 0, 2, 0},
        {"float: left; position: absolute", 0, 2, 0},
        {"translate: 10px 0px", 1, 2, 0},
        {"position: relative; z-index: 40000", 1, 65536, 0},
    };
    for (const Case& c : cases) {
        OneDiv d(std::string("display: block; ") + c.style);
        EXPECT_EQ(d.T()._hasZIndex[d.e], c.hasZ) << c.style;
        EXPECT_EQ(d.T()._paintOrder[d.e], c.paintOrder) << c.style;
        EXPECT_EQ(d.s->Reports("z-index"), c.zReports) << c.style;
    }
}

TEST(BoxStyle, AspectRatioTintAndContainment) {
    struct Case {
        const char* style;
        double ratio;
        int autoFlag;
    };
    const Case cases[] = {
        {"aspect-ratio: auto 16 / 9", 16.0 / 9.0, 1},
        {"aspect-ratio: 4 / 2", 2, 0},
        {"aspect-ratio: 0 / 2", 0, 0},
        {"aspect-ratio: auto", 0, 0},
    };
    for (const Case& c : cases) {
        OneDiv d(std::string("display: block; ") + c.style);
        EXPECT_NEAR(d.T()._aspectRatio[d.e], c.ratio, 1e-12) << c.style;
        EXPECT_EQ(d.T()._aspectFlags[d.e][0], c.autoFlag) << c.style;
    }
    OneDiv red("background-color: rgba(255, 0, 0, 1)");
    EXPECT_EQ(red.T()._tint[red.e].set, 1);
    EXPECT_EQ(red.T()._tint[red.e].colour & 0xFFFFFFu, 0xFFu);
    OneDiv clear("background-color: rgba(255, 0, 0, 0)");
    EXPECT_EQ(clear.T()._tint[clear.e].set, 0);

    struct Bits {
        const char* style;
        std::uint32_t bits;
    };
    const Bits bits[] = {
        {"container-type: inline-size", 5}, {"container-type: size", 6}, {"contain: paint", 8},
        {"contain: strict", 14},            {"container-type: normal", 0},
    };
    for (const Bits& b : bits) {
        OneDiv d(std::string("display: block; ") + b.style);
        EXPECT_EQ(d.T().ContainmentBits(d.e), b.bits) << b.style;
    }
}

TEST(BoxStyle, Decorations) {
    OneDiv d("text-decoration-line: underline line-through");
    EXPECT_EQ(d.T()._decorations[d.e], 3);
    OneDiv o("text-decoration-line: overline");
    EXPECT_EQ(o.T()._decorations[o.e], 0);
    EXPECT_EQ(o.s->Reports("text-decoration-line"), 1);
}
