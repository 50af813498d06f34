/*
 * Builds small HTML pages in a harness, runs the translator over them and checks either the
 * emitted text or the per-element columns behind it. Tests of the output hand a built page to
 * TranslateInto, Translate or TranslatePage. Tests of the internals go through Prepared, which
 * stops after BuildElements so that the columns can be read directly. Two numberings meet here:
 * rows index the nodes of the page, elements index the kept rows, and PageHarness::ElementOf maps
 * a row to its element. Styles must be set before the page is built, whether the test builds it or
 * Prepared does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "Css/PhaseTimer.h"
#include "Html/NameTables.h"
#include "PageHarness.h"
#include "Translate/Translator.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Core = Oskeldar::Brevanta::Core;
using TranslateTesting::PageHarness;

namespace {

// The exact output, newline included, for a page that draws nothing. A change to the canvas line
// in the translator has to be repeated here.
constexpr std::string_view kEmpty = "canvas document space=screen blend=display\n";

QU::Viewport Vp(std::uint32_t w, std::uint32_t h, float font = 16) {
    QU::Viewport v;
    v.width = w;
    v.height = h;
    v.font_size = font;
    return v;
}

// A translator over a harness page after its pre-pass.
struct Prepared {
    // Calls Build itself, so styles, keep flags and image or model rows must be in place before a
    // Prepared is made. The members are declared so that t is destroyed first, before the block,
    // viewport and output it was constructed with.
    explicit Prepared(PageHarness& h, QU::Viewport vp = Vp(1280, 720)) : block(1 << 20) {
        h.Build();
        // The page's own layout viewport can replace the requested one, so the translator gets the
        // result of this call and not vp.
        viewport = QU::EffectiveViewport(h.page, vp);
        t = std::make_unique<QU::Translator>(h.page, viewport, QU::DefaultOptions(), std::span<const QU::FontFaceEntry>{},
                                             out, block.data(), block.size(), nullptr);
        // Kept for the test to assert on, because a fatal gtest assertion cannot be used in a
        // constructor.
        status = t->BuildElements();
    }
    std::uint32_t Element(std::uint32_t row) const {
        const std::uint32_t e = PageHarness::ElementOf(*t, row);
        EXPECT_NE(e, QU::kNoIndex) << "row " << row << " has no element";
        // EXPECT_NE only records the failure and carries on, so element 0 is returned to keep the
        // caller's column lookups away from kNoIndex.
        return e == QU::kNoIndex ? 0 : e;
    }
    std::vector<std::byte> block;
    QU::Viewport viewport;
    QU::TranslationOutput out;
    std::unique_ptr<QU::Translator> t;
    Core::Status status;
};

TEST(TranslateDriver, InvalidViewportsFailWithLengthOverBudget) {
    PageHarness h("<p>x</p>");
    h.Build();
    // A zero side, a side of 70000, and a font size that is zero, negative or NaN. NaN needs its
    // own case because each ordered comparison with it is false, so a plain "size <= 0" test would
    // not catch it. The largest side shown to be accepted is 65535, below.
    const QU::Viewport bad[] = {Vp(0, 600), Vp(70000, 600), Vp(600, 0), Vp(600, 600, 0), Vp(600, 600, -1),
                                Vp(600, 600, std::nanf(""))};
    for (const QU::Viewport& v : bad) {
        auto r = QU::TranslateInto(h.page, v, QU::DefaultOptions(), {}, std::string(100000, 'x'));
        ASSERT_FALSE(r.has_value()) << v.width << "x" << v.height << " " << v.font_size;
        EXPECT_EQ(r.error(), Core::Error::LengthOverBudget);
    }
    EXPECT_TRUE(QU::TranslateInto(h.page, Vp(65535, 65535), QU::DefaultOptions(), {}, {}).has_value());
}

TEST(TranslateDriver, APageWithoutAKeptDocumentIsTheCanvasLineAlone) {
    PageHarness unkept("<p style=x>hello</p>");
    // Only row 0 loses its flag, and that alone must leave out the paragraph under it.
    unkept.Keep(0, false);
    unkept.Build();
    Oskeldar::Brevanta::Compile::CompiledPage bare;  // no keep flags at all
    for (const auto* page : {&unkept.page, &bare}) {
        // The string passed in already holds text, and none of it may remain in the result.
        auto r = QU::TranslateInto(*page, Vp(800, 600), QU::DefaultOptions(), {}, std::string("old text"));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->text, kEmpty);
        EXPECT_EQ(r->lineCount, 0u);
        EXPECT_TRUE(r->untranslated.empty());
        EXPECT_TRUE(r->approximations.empty());
        EXPECT_TRUE(r->containerSizes.empty());
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(r->text);
        EXPECT_TRUE(parsed.ok) << parsed.message;
        // The canvas line is a valid document by itself and counts as its one declaration.
        EXPECT_EQ(parsed.declarations.size(), 1u);
    }
}

TEST(TranslateDriver, OwnLayoutViewportReplacesTheRequestedWidth) {
    PageHarness h("<div>x</div>");
    h.page.viewportChanged = true;
    h.page.viewport.width = 980;
    h.page.viewport.height = 1000;
    h.Style(h.Find(Oskeldar::Brevanta::Html::ElementNames::kDiv), "width: 50vw");
    Prepared p(h, Vp(400, 700));
    ASSERT_TRUE(p.status);
    const std::uint32_t e = p.Element(h.Find(Oskeldar::Brevanta::Html::ElementNames::kDiv));
    QU::Length acc;
    ASSERT_TRUE(p.t->ResolveLengthPct(e, p.t->Value(e, QU::PropertyId("width")), acc));
    // 50vw of the page's own 980 is 490; the requested width of 400 would have given 200.
    EXPECT_DOUBLE_EQ(acc.px, 490);
    EXPECT_EQ(p.viewport.font_size, 16.0f);  // font size stays
}

TEST(TranslateDriver, TranslatePageWithoutContainerQueriesGivesAnEmptyList) {
    PageHarness h("<div><p>a</p></div>");
    h.Build();
    auto r = QU::TranslatePage(h.page, Vp(800, 600), QU::DefaultOptions(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
}

TEST(TranslateDriver, TimesThePrePassIntoItsSlotOnlyWithATarget) {
    PageHarness h("<div><p>a</p><p>b</p></div>");
    h.Build();
    std::uint64_t slots[Oskeldar::Brevanta::Css::kCompileTimingSlots] = {};
    // A nonzero fill lets an untouched slot, still 5, be told from one that was written.
    for (auto& s : slots) s = 5;
    // The reference binds to the timing pointer itself, so assigning to target redirects where the
    // timings go.
    auto& target = Oskeldar::Brevanta::Css::ThreadCompileTimings();
    uint64_t* before = target;
    target = slots;
    auto r = QU::TranslateInto(h.page, Vp(800, 600), QU::DefaultOptions(), {}, {});
    // Restored before the first assertion that can leave the test, otherwise the pointer would go
    // on pointing at the local slots array after it is gone.
    target = before;
    ASSERT_TRUE(r.has_value());
    EXPECT_GT(slots[27], 5u);
    // Slot 27 was checked above, and slots 28 to 32 may change or not; the others must still hold
    // 5.
    for (std::uint32_t i = 0; i < Oskeldar::Brevanta::Css::kCompileTimingSlots; ++i)
        if (i < 27 || i > 32) {
            EXPECT_EQ(slots[i], 5u) << i;
        }
    // Without a target nothing is written anywhere.
    ASSERT_EQ(Oskeldar::Brevanta::Css::ThreadCompileTimings(), before);
    EXPECT_TRUE(QU::TranslateInto(h.page, Vp(800, 600), QU::DefaultOptions(), {}, {}).has_value());
    EXPECT_EQ(slots[27] > 5u, true);
}

TEST(TranslateDriver, ScratchKeepsTheLargestNeedAndCountsOverflow) {
    // Every element has its own rows: the value blocks outgrow the block sized from the
    // node count, so the arena allocates outside it.
    std::string html;
    for (int i = 0; i < 300; ++i) html += "<p>x</p>";
    PageHarness big(html);
    int width = 0;
    for (std::uint32_t row : big.All(Oskeldar::Brevanta::Html::ElementNames::kP)) {
        ++width;
        // Widths run from 1px to 300px, so no two paragraphs have equal declarations. The colour
        // repeats after 250 (paragraphs 1 and 251 match), which is why the width is needed as
        // well.
        big.Style(row, "width: " + std::to_string(width) + "px; color: rgb(1, 2, " + std::to_string(width % 250) + ")");
    }
    big.Build();
    QU::TranslateScratch scratch;
    ASSERT_TRUE(QU::Translate(big.page, Vp(800, 600), scratch, QU::DefaultOptions(), {}, {}, true).has_value());
    // Copied now because the next Translate call with this scratch may change the capacity.
    const std::uint64_t firstCapacity = scratch.capacity;
    EXPECT_GT(scratch.peak, firstCapacity);  // the outside allocations count
    PageHarness tiny("<b>t</b>");
    tiny.Build();
    // This page needs very little, so a larger capacity afterwards can only come from the peak
    // that the scratch remembers from the big page.
    ASSERT_TRUE(QU::Translate(tiny.page, Vp(800, 600), scratch, QU::DefaultOptions(), {}, {}, true).has_value());
    EXPECT_GE(scratch.capacity, scratch.peak);
    // The new capacity is the peak plus an eighth, in integer division: a peak of 1001 gives 1001
    // + 125 = 1126.
    EXPECT_EQ(scratch.capacity, scratch.peak + scratch.peak / 8);
    EXPECT_TRUE(scratch.nested != nullptr);
}

TEST(TranslateDriver, EightThreadsTranslateAtOnce) {
    namespace Names = Oskeldar::Brevanta::Html::ElementNames;
    PageHarness h("<div><p>a  <b>b</b><br>c</p><span>b</span><ol><li>x</ol></div>");
    h.Style(h.Find(Names::kDiv), "display: block; width: 3em; mix-blend-mode: multiply");
    h.Style(h.Find(Names::kP), "display: block; font-size: 2em; text-shadow: 1px 1px red");
    // The result of Lookup is dereferenced at once, so the name must be one that the table holds.
    h.Style(h.Find(*Names::Lookup(1, "b")), "display: inline; font-weight: bolder");
    h.Style(h.Find(*Names::Lookup(1, "ol")), "display: block");
    h.Style(h.Find(*Names::Lookup(1, "li")), "display: list-item; list-style-type: decimal");
    h.Build();
    // Every thread writes the same text, fonts, runs and markers included.
    const auto reference = QU::TranslateInto(h.page, Vp(800, 600), QU::DefaultOptions(), {}, {});
    ASSERT_TRUE(reference.has_value());
    // Makes sure the reference text contains a list marker, so that the comparisons in the threads
    // cover markers too.
    ASSERT_NE(reference->text.find("text marker#"), std::string::npos);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                const auto r = QU::TranslateInto(h.page, Vp(800, 600), QU::DefaultOptions(), {}, {});
                // A failed translation and a differing text both leave the counter alone, so
                // either one shows up in the final count.
                if (r.has_value() && r->text == reference->text) ++ok;
            }
        });
    // No fatal assertion may stand between starting the threads and this join: an early return
    // would destroy joinable std::thread objects, which ends the process.
    for (auto& t : threads) t.join();
    // 8 threads with 20 rounds each make 160 matches.
    EXPECT_EQ(ok.load(), 160);
}

TEST(Translator, ConstructionState) {
    PageHarness h("<div>x</div>");
    Prepared p(h, Vp(800, 600, 16));
    // With a 16px font the root ch comes out at half the font size.
    EXPECT_DOUBLE_EQ(p.t->_rootCh, 8.0);
    EXPECT_DOUBLE_EQ(p.t->_rootFontSize, 16.0);
    EXPECT_EQ(p.t->_lineClampProp, QU::kNoIndex);
    EXPECT_EQ(p.t->_overflowKeywords[0], 458);
    EXPECT_EQ(p.t->_tintSource, -1);

    // The first page does not use line clamp and reads kNoIndex; a page that declares it gets a
    // real index.
    PageHarness clamp("<div>x</div>");
    clamp.Style(clamp.Find(Oskeldar::Brevanta::Html::ElementNames::kDiv), "-webkit-line-clamp: 3");
    Prepared q(clamp);
    EXPECT_NE(q.t->_lineClampProp, QU::kNoIndex);
}

TEST(PrePass, ElementLimit) {
    std::string html;
    // Each "<i></i>" is 7 characters long.
    html.reserve(65600 * 7);
    for (int i = 0; i < 65600; ++i) html += "<i></i>";
    PageHarness h(html);
    ASSERT_GT(h.Rows(), 65534u);
    // Leaves at most rows 0 to 65532 kept, and this page must still fit whole.
    for (std::uint32_t r = 65533; r < h.Rows(); ++r) h.Keep(r, false);
    h.Build();
    auto ok = QU::TranslateInto(h.page, Vp(800, 600), QU::DefaultOptions(), {}, {});
    EXPECT_TRUE(ok.has_value());
    EXPECT_EQ(ok->elementsNotDrawn, 0u);
    // Past the element table's budget the page is translated up to it, the rest counted.
    for (std::uint32_t r = 65533; r < 65540; ++r) h.Keep(r, true);
    // The flags changed after Build and the page is not built again, so the translator has to read
    // them afresh on each call.
    auto over = QU::TranslateInto(h.page, Vp(800, 600), QU::DefaultOptions(), {}, {});
    ASSERT_TRUE(over.has_value()) << Core::ErrorName(over.error());
    // The seven rows switched back on, 65533 to 65539, are all counted as left over, so the
    // earlier page had already filled the table exactly.
    EXPECT_EQ(over->elementsNotDrawn, 7u);
    EXPECT_TRUE(Oskeldar::Quorvane::Ui::UiDoc::Parse(over->text).ok);
}

TEST(PrePass, ParentsEntriesChildrenAndValueBlocks) {
    using namespace Oskeldar::Brevanta::Html::ElementNames;
    PageHarness h("<div id=a><p>one</p><span>two</span><p>three</p></div><section><em>x</em></section>");
    const std::uint32_t div = h.Find(kDiv);
    const auto ps = h.All(kP);
    ASSERT_EQ(ps.size(), 2u);
    h.Style(div, "width: 10px; color: red");
    h.Style(ps[0], "margin-top: 4px");
    // The same declaration as on the first paragraph, so that the sharing of value blocks can be
    // checked below.
    h.Style(ps[1], "margin-top: 4px");
    // The section is not kept: its em has no parent element.
    const std::uint32_t section = h.Find(*Lookup(1, "section"));
    const std::uint32_t em = h.Find(*Lookup(1, "em"));
    ASSERT_EQ(h.page.nodes.parent[em], section);
    ASSERT_NE(em, 0u);
    h.Keep(section, false);
    Prepared p(h);
    ASSERT_TRUE(p.status);
    QU::Translator& t = *p.t;

    // Every kept row once, in row order, parents before children.
    std::uint32_t kept = 0;
    for (std::uint32_t r = 0; r < h.Rows(); ++r) kept += h.page.nodes.rendered[r] != 0;
    EXPECT_EQ(t.Count(), kept);
    // Strictly rising rows also rule out a row that is listed twice.
    for (std::uint32_t e = 1; e < t.Count(); ++e) EXPECT_LT(t._node[e - 1], t._node[e]);

    const std::uint32_t eDiv = p.Element(div), eP0 = p.Element(ps[0]), eP1 = p.Element(ps[1]);
    // An element's parent is its direct one or none: the em is not moved up to an ancestor above
    // the dropped section.
    EXPECT_EQ(t._parent[p.Element(em)], QU::kNoIndex);
    // A text node takes its parent's cascade entry and so its value bases.
    const std::uint32_t text = p.Element(ps[0] + 1);
    EXPECT_EQ(h.page.nodes.kind[ps[0] + 1], 0);
    EXPECT_EQ(t._entry[text], t._entry[eP0]);
    EXPECT_EQ(t._valueBase[text], t._valueBase[eP0]);
    // Equal rows share one block; different ones do not.
    EXPECT_EQ(t._valueBase[eP0], t._valueBase[eP1]);
    EXPECT_NE(t._valueBase[eP0][0], t._valueBase[eDiv][0]);
    // Lengths are held in 64ths of a pixel, so 4px is stored as 256.
    EXPECT_EQ(t.Value(eP0, QU::PropertyId("margin-top")), Oskeldar::Brevanta::Css::CssValue::Length(1, 4 * 64));
    // Opaque red has FF in its first and last byte, so this value is the same in RGBA and ABGR
    // order.
    EXPECT_EQ(t.Value(eDiv, QU::PropertyId("color")), Oskeldar::Brevanta::Css::CssValue::Color(0xFF0000FFu));
    EXPECT_TRUE(t._present[QU::PropertyId("width")]);
    EXPECT_FALSE(t._present[QU::PropertyId("height")]);
    for (const auto& base : t._valueBase)
        for (std::uint32_t g = 0; g < 3; ++g)
            EXPECT_LE(base[g] + t._slotMap->properties[g].size(), t._values.size());
    // Children in element order.
    const auto kids = t.Children(eDiv);
    // The two paragraphs and the span; their texts are children of those, not of the div.
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0], eP0);
    EXPECT_EQ(kids[2], eP1);
    EXPECT_LT(kids[0], kids[1]);
    EXPECT_LT(kids[1], kids[2]);
    // Defaults of the columns.
    EXPECT_EQ(t._boxClass[eDiv], 1);
    EXPECT_EQ(t._width[eDiv].kind, 1);
    // NaN marks a used width that is not set at this stage. It needs isnan, because NaN does not
    // compare equal even to itself.
    EXPECT_TRUE(std::isnan(t._usedWidth[eDiv]));
    EXPECT_EQ(t._line[eDiv], QU::kNoIndex);
    EXPECT_EQ(t._fontSize[eDiv], 16.0);
    EXPECT_TRUE(t._modelRow.empty());  // no model rows: readers take -1
}

TEST(PrePass, ImageAndModelRows) {
    using namespace Oskeldar::Brevanta::Html::ElementNames;
    PageHarness h("<img src=a><div>b</div><model></model>");
    const std::uint32_t img = h.Find(kImg), div = h.Find(kDiv);
    auto& images = h.page.images;
    auto addImage = [&](std::uint32_t row, std::uint8_t kind) {
        images.row.push_back(row);
        images.kind.push_back(kind);
    };
    addImage(img, 0);
    // Kind 1 lands in the background column, while kinds 0 and 2 both land in the image column.
    addImage(div, 1);
    addImage(img, 2);  // the later row of the img wins
    addImage(9999, 0);  // a row without an element is skipped
    auto& models = h.page.models;
    // The div's row has state 1 and gets no entry. The model element has two rows in state 2, and
    // the later one, index 2, wins.
    models.row = {div, h.Find(kModel), h.Find(kModel)};
    models.state = {1, 2, 2};
    Prepared p(h);
    ASSERT_TRUE(p.status);
    // The column holds an index into the image table, not a page row: the third entry added is 2.
    EXPECT_EQ(p.t->_imageRow[p.Element(img)], 2u);
    EXPECT_EQ(p.t->_backgroundImageRow[p.Element(div)], 1u);
    EXPECT_EQ(p.t->_imageRow[p.Element(div)], QU::kNoIndex);
    // Once the page has model rows the column has an entry for every element; without them it
    // stays empty.
    ASSERT_EQ(p.t->_modelRow.size(), p.t->Count());
    EXPECT_EQ(p.t->_modelRow[p.Element(div)], QU::kNoIndex);  // not of the loaded kind
    EXPECT_EQ(p.t->_modelRow[p.Element(h.Find(kModel))], 2u);
}

// Random harness pages: random trees, random keep flags and values from a table of
// declarations over the handled properties.
TEST(PrePass, RandomPagesKeepTheInvariants) {
    const char* declarations[] = {
        "display: block", "display: inline", "display: none", "display: flex", "display: grid", "position: absolute",
        "position: relative", "top: 10px", "left: 50%", "width: calc(50% + 3em)", "height: min(10px, 5vh)",
        "min-width: 0", "max-width: 100%", "margin: auto", "margin-left: -5px", "padding: 1em 2em",
        "box-sizing: border-box", "flex-direction: column", "flex: 1 1 0", "justify-content: center",
        "align-items: stretch", "gap: 4px", "grid-template-columns: 1fr 2fr", "z-index: 5", "overflow: hidden",
        "vertical-align: middle", "visibility: hidden", "background-color: #abc", "background-image: url(a.png)",
        "border: 1px solid red", "border-radius: 4px 8px", "color: rgba(1,2,3,0.5)", "font-size: 2rem",
        "font-family: serif", "font-weight: bold", "line-height: 1.5", "letter-spacing: 0.1em",
        "text-align: right", "white-space: pre-wrap", "text-transform: uppercase", "list-style-type: square",
        "float: left", "opacity: 0.3", "aspect-ratio: 16 / 9", "clear: both", "transform: rotate(10deg)",
        "translate: 10px 20%", "box-shadow: 1px 2px 3px red", "clip-path: circle(50%)", "content: 'x'",
        "counter-reset: a 2", "container-type: inline-size", "contain: strict", "column-count: 3",
        "mix-blend-mode: screen", "will-change: transform", "fill: red", "stroke-width: 2", "animation-delay: 1s",
        "-webkit-line-clamp: 2", "cursor: pointer", "width: 1cqw", "height: 3ex", "top: clamp(1px, 2vw, 3px)"};
    const char* tags[] = {"div", "span", "p", "a", "img", "table", "tr", "td", "ul", "li", "svg", "x-y", "b"};
    // The fixed seed and the standard's definition of mt19937 make the draws repeatable, so a
    // failing round can be run again. An added or removed draw changes the pages that come after
    // it.
    std::mt19937 rng(8585);
    for (int round = 0; round < 30; ++round) {
        std::string html;
        std::vector<std::string> open;
        const int n = 5 + int(rng() % 120);
        for (int i = 0; i < n; ++i) {
            // 0 closes the innermost open tag, 1 adds text, 2 and 3 open a tag. A 0 with nothing
            // open falls through to opening one. Tags still open at the end are left for the
            // parser to close.
            const int what = int(rng() % 4);
            if (what == 0 && !open.empty()) {
                html += "</" + open.back() + ">";
                open.pop_back();
            } else if (what == 1) {
                html += "text" + std::to_string(i) + " ";
            } else {
                const std::string tag = tags[rng() % std::size(tags)];
                html += "<" + tag + ">";
                open.push_back(tag);
            }
        }
        PageHarness h(html);
        // Starts at 1 so that row 0 stays kept; without it the page would shrink to the canvas
        // line.
        for (std::uint32_t r = 1; r < h.Rows(); ++r) {
            if (rng() % 7 == 0) h.Keep(r, false);
            // Kind 0 is text, which gets no style.
            if (h.page.nodes.kind[r] != 0 && rng() % 2) {
                std::string style;
                // Counts down to 0 inclusive, so a draw of 3 gives four declarations and a draw of
                // 0 gives one. The same property may come up twice in a style.
                for (int k = int(rng() % 4); k >= 0; --k) style += std::string(declarations[rng() % std::size(declarations)]) + ";";
                h.Style(r, style);
            }
        }
        // Row 3 exists only when there are more than three rows.
        if (rng() % 3 == 0 && h.Rows() > 3) h.Generate(3, std::uint8_t(1 + rng() % 3), "gen");
        Prepared p(h);
        ASSERT_TRUE(p.status);
        const QU::Translator& t = *p.t;
        std::set<std::uint32_t> seen;
        for (std::uint32_t e = 0; e < t.Count(); ++e) {
            EXPECT_TRUE(seen.insert(t._node[e]).second);
            EXPECT_TRUE(h.page.nodes.rendered[t._node[e]]);
            if (t._parent[e] != QU::kNoIndex) {
                EXPECT_LT(t._parent[e], e);
            }
            for (std::uint32_t g = 0; g < 3; ++g) EXPECT_LE(t._valueBase[e][g] + t._slotMap->properties[g].size(), t._values.size());
            // Checks the link from the other side: each listed child must name this element as its
            // parent.
            for (std::uint32_t c : t.Children(e)) EXPECT_EQ(t._parent[c], e);
            // Every predicate answers without failing.
            (void)t.HasInlineContent(e, 0);
            (void)t.Containment(e);
            (void)t.StretchesInAxis(e, 0);
            (void)t.HasRoundedCorners(e);
            (void)t.ContentHasUrl(e);
            (void)t.NodeName(e);
        }
        std::uint32_t kept = 0;
        for (std::uint32_t r = 0; r < h.Rows(); ++r) kept += h.page.nodes.rendered[r] != 0;
        // The rows seen are distinct and kept, so an equal count means that no kept row was
        // missed.
        EXPECT_EQ(seen.size(), kept);
        // Runs the whole translation on the page that Prepared has already built, at a different
        // viewport size.
        auto full = QU::TranslateInto(h.page, Vp(640, 480), QU::DefaultOptions(), {}, {});
        EXPECT_TRUE(full.has_value());
    }
}

}  // namespace
