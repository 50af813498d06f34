#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "Css/CssVocabulary.h"
#include "Html/NameTables.h"
#include "PageHarness.h"
#include "Translate/Emitter.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Core = Oskeldar::Brevanta::Core;
namespace Names = Oskeldar::Brevanta::Html::ElementNames;
using TranslateTesting::PageHarness;

namespace {

std::uint8_t EmitterId(const char* name) { return *Names::Lookup(1, name); }

// The lines between the canvas line and the end, one string each.
std::vector<std::string> EmitterLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The document parses, holds lineCount + 1 declarations, and its names are unique.
void ExpectParses(const QU::TranslationOutput& out, std::size_t faces = 0) {
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out.text);
    ASSERT_TRUE(parsed.ok) << parsed.message << " at line " << parsed.line << "\n" << out.text.substr(0, 3000);
    EXPECT_TRUE(parsed.message.empty()) << parsed.message;
    EXPECT_EQ(parsed.declarations.size(), out.lineCount + 1);
    EXPECT_EQ(parsed.font_faces.size(), faces);
    std::set<std::string> names;
    for (const auto& d : parsed.declarations) EXPECT_TRUE(names.insert(d.name).second) << d.name;
}

// A harness page run through the driver's phases, with hooks between the pre-pass and
// the line list for the columns later analyses fill.
struct Phases {
    explicit Phases(PageHarness& page, QU::Viewport vp = Viewport(1280, 720)) : h(page), block(4 << 20) {
        h.Build();
        viewport = QU::EffectiveViewport(h.page, vp);
        t = std::make_unique<QU::Translator>(h.page, viewport, QU::DefaultOptions(), faces, out, block.data(),
                                             block.size(), nullptr);
        EXPECT_TRUE(t->BuildElements());
    }
    static QU::Viewport Viewport(std::uint32_t w, std::uint32_t hgt) {
        QU::Viewport v;
        v.width = w;
        v.height = hgt;
        return v;
    }
    Core::Status Finish() {
        status = t->BuildLines();
        if (!status) return status;
        t->StackOrder();
        QU::UiDocEmitter(*t).EmitLines();
        return status;
    }
    std::uint32_t E(std::uint32_t row) const {
        // The element table is fixed after the pre-pass; a table found stale (a test moved
        // a row's entry) falls back to the scan.
        if (rowElement_.empty()) rowElement_ = PageHarness::RowElements(*t, h.Rows());
        std::uint32_t e = row < rowElement_.size() ? rowElement_[row] : QU::kNoIndex;
        if (e >= t->Count() || t->_node[e] != row) e = PageHarness::ElementOf(*t, row);
        EXPECT_NE(e, QU::kNoIndex) << "no element for row " << row;
        return e == QU::kNoIndex ? 0 : e;
    }
    std::uint32_t First(const char* tag) const { return E(h.Find(EmitterId(tag))); }
    std::string LineOf(std::uint32_t e) const {
        const auto lines = EmitterLines(out.text);
        const std::string name = std::string(t->NamePrefix(e)) + "#" + std::to_string(t->NodeNumber(e));
        for (const auto& l : lines)
            if (l.find(" " + name + " ") != std::string::npos || l.ends_with(" " + name)) return l.substr(l.find_first_not_of(' '));
        return {};
    }
    PageHarness& h;
    std::span<const QU::FontFaceEntry> faces;
    std::vector<std::byte> block;
    QU::Viewport viewport;
    QU::TranslationOutput out;
    std::unique_ptr<QU::Translator> t;
    Core::Status status;
    mutable std::vector<std::uint32_t> rowElement_;
};

TEST(Emitter, CanvasLine) {
    const std::uint16_t hidden = *Oskeldar::Brevanta::Css::CssKeywords::Find("hidden");
    const std::uint16_t visible = 458;
    struct Case {
        std::uint32_t w, h;
        bool own;
        std::uint16_t x, y;
        const char* want;
    } cases[] = {
        {1920, 1080, false, visible, visible, "canvas document space=screen scale=pixel scroll=both blend=display"},
        {1920, 1000, false, visible, visible,
         "canvas document space=screen refw=1920 refh=1000 scale=pixel scroll=both blend=display"},
        {1920, 1080, true, hidden, visible, "canvas document space=screen scale=height scroll=y blend=display"},
        {1920, 1080, false, visible, hidden, "canvas document space=screen scale=pixel scroll=x blend=display"},
        {1920, 1080, false, hidden, hidden, "canvas document space=screen scale=pixel blend=display"},
    };
    for (const Case& c : cases) {
        PageHarness h("<p>x</p>");
        if (c.own) {
            h.page.viewportChanged = true;
            h.page.viewport.width = c.w;
            h.page.viewport.height = c.h;
        }
        Phases r(h, Phases::Viewport(c.w, c.h));
        r.t->_overflowKeywords[0] = c.x;
        r.t->_overflowKeywords[1] = c.y;
        ASSERT_TRUE(r.Finish());
        EXPECT_EQ(EmitterLines(r.out.text)[0], c.want);
        EXPECT_EQ(r.out.text.find('\n'), std::string(c.want).size());
        ExpectParses(r.out);
    }
}

TEST(Emitter, ViewportPanelTakesTheRootsOrTheFirstBodysTint) {
    const std::string head = "  panel viewport#1 position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=";
    for (int variant = 0; variant < 4; ++variant) {
        PageHarness h("<p>x</p>");
        if (variant == 3) h.page.nodes.elementId[h.Find(EmitterId("head"))] = Names::kBody;  // an earlier "body" without tint
        Phases r(h);
        const std::uint32_t root = 0, body = r.E(r.h.All(Names::kBody).back());
        if (variant == 0) r.t->_tint[root] = {0xFF0000FFu, 1};
        if (variant == 0 || variant >= 2) r.t->_tint[body] = {0xFF00FF00u, 1};
        ASSERT_TRUE(r.Finish());
        const auto lines = EmitterLines(r.out.text);
        const char* want[] = {"1,0,0,1", "1,1,1,1", "0,1,0,1", "1,1,1,1"};
        EXPECT_EQ(lines[1], head + want[variant]) << variant;
        if (variant == 2) {
            EXPECT_EQ(r.LineOf(body).find("tint="), std::string::npos);  // the source writes none
        }
        if (variant == 0) {
            EXPECT_NE(r.LineOf(body).find("tint=0,1,0,1"), std::string::npos);
        }
        ExpectParses(r.out);
    }
}

TEST(Emitter, FontFacesFollowTheLargestNodeNumberAndAreNotCounted) {
    PageHarness h("<p>x</p>");
    const std::vector<QU::FontFaceEntry> entries = {{"Web Font", "/fonts/a.woff2", 400, 400, 0},
                                                    {"Other", "/fonts/b b.ttf", 700, 700, 1}};
    Phases r(h);
    r.t->_faceSpan = entries;
    r.t->_usedFaces.push_back({0, 400, 0, 0});
    r.t->_usedFaces.push_back({1, 700, 1, 0});
    // Row numbers above the kept rows still count toward the largest node number.
    ASSERT_TRUE(r.Finish());
    const std::uint32_t largest = r.h.page.nodes.treeOrder.back();
    const auto lines = EmitterLines(r.out.text);
    EXPECT_EQ(lines[1], "  fontface fontface#" + std::to_string(largest + 1) + " family=\"Web Font\" src=/fonts/a.woff2");
    EXPECT_EQ(lines[2], "  fontface fontface#" + std::to_string(largest + 2) +
                            " family=Other src=\"/fonts/b b.ttf\" weight=700 italic=1");
    EXPECT_EQ(r.out.lineCount, r.t->_lines.size());
    EXPECT_EQ(lines.size(), r.t->_lines.size() + 3);
    ExpectParses(r.out, 2);
}

TEST(Emitter, LineLimitsCountFontFaces) {
    for (std::size_t faces : {0u, 2u}) {
        PageHarness h("<p>x</p>");
        Phases r(h);
        for (std::size_t i = 0; i < faces; ++i) r.t->_usedFaces.push_back({0, 400, 0});
        QU::UiDocEmitter emitter(*r.t);
        // 65535 declarations less the browser's frame panel.
        r.t->_lines.assign(65532 - faces, QU::LineRecord{0, 0, 1});
        EXPECT_TRUE(emitter.AddLine(4, 0, 1));
        // Past the budget lines are left out (never a refusal), each element line counted.
        EXPECT_TRUE(emitter.AddLine(4, 0, 1));
        EXPECT_TRUE(emitter.AddLine(1, 0, 1));
        EXPECT_TRUE(emitter.AddLine(1, 0, 1));
        EXPECT_EQ(r.t->_lines.size(), 65533 - faces);
        EXPECT_EQ(r.t->_pastBudget, 2u);
    }
    PageHarness h("<p>x</p>");
    Phases r(h);
    QU::UiDocEmitter emitter(*r.t);
    EXPECT_TRUE(emitter.AddLine(1, 1, 63));
    EXPECT_EQ(r.t->_depth[1], 63u);
    EXPECT_EQ(r.t->_line[1], 0u);
    // Deeper lines sit at the deepest level the framed page holds.
    EXPECT_TRUE(emitter.AddLine(1, 1, 65));
    EXPECT_EQ(r.t->_depth[1], 63u);
    EXPECT_EQ(r.t->_lines.back().depth, 63u);
}

// Blocks nested past the limit translate: the element lines beyond the flattening depth
// sit at that depth, one after another in document order, and no line passes 63 levels
// (the browser frames the page one level down within the runtime's 64); 50,000 levels
// end without a walk as deep as the page.
TEST(Emitter, NestingDepth) {
    for (int n : {58, 62, 63, 70, 300, 50000}) {
        SCOPED_TRACE(n);
        std::string html;
        for (int i = 0; i < n; ++i) html += "<div>";
        PageHarness h(html);
        // Blocks all the way down: an inline box may not hold block lines.
        for (std::uint32_t row = 0; row < h.Rows(); ++row)
            if (h.page.nodes.kind[row] == 1) h.Style(row, "display: block");
        Phases r(h);
        ASSERT_TRUE(r.Finish());
        ExpectParses(r.out);
        EXPECT_EQ(r.t->_pastBudget, 0u);
        std::uint32_t deepest = 0, flat = 0, previous = 0;
        for (const QU::LineRecord& line : r.t->_lines) {
            deepest = std::max(deepest, line.depth);
            if (line.kind != 1) continue;
            EXPECT_GE(line.index, previous) << "document order";
            previous = line.index;
            flat += line.depth == QU::kFlatElementDepth;
        }
        EXPECT_LE(deepest, QU::kMaxLineDepth);
        const auto divs = h.All(EmitterId("div"));
        ASSERT_EQ(divs.size(), std::size_t(n));
        for (std::uint32_t row : divs) EXPECT_NE(r.t->_line[r.E(row)], QU::kNoIndex) << "every div has its line";
        // Past the table's depth an element follows its parent as a sibling.
        const std::uint32_t last = r.E(divs.back());
        std::uint32_t up = 0;
        for (std::uint32_t a = last; r.t->_parent[a] != QU::kNoIndex; a = r.t->_parent[a]) ++up;
        EXPECT_EQ(up, std::min<std::uint32_t>(std::uint32_t(n) + 1, QU::kMaxTreeDepth));
        // html and body stand above the divs: div k is at depth k + 2 until the flattening.
        const int above = int(QU::kFlatElementDepth) - 3;
        EXPECT_EQ(flat, std::uint32_t(std::max(0, n - above))) << "divs at the flattening depth";
    }
}

// Runs past the flattening depth keep their text and inline boxes together; an image or
// an inline block, which has element lines of its own, follows its run (the fuzzer's
// find: flattened inside the run, it broke the run's indentation).
TEST(Emitter, DeepRunsKeepTheirMembersTogether) {
    for (int n : {58, 59, 60, 61, 62, 70}) {
        // Blocks around the paragraph, or inline boxes nested in it, as deep as n.
        for (bool blocks : {true, false}) {
            SCOPED_TRACE(testing::Message() << n << (blocks ? " blocks" : " inline boxes"));
            std::string html;
            for (int i = 0; i < n; ++i) html += blocks ? "<div>" : "";
            html += "<p>";
            for (int i = 0; i < n; ++i) html += blocks ? "" : "<b>x ";
            html += "a <img width=10 height=10> b <em>c <span>d</span></em> e <i>f</i> g</p>";
            PageHarness h(html);
            for (std::uint32_t row = 0; row < h.Rows(); ++row)
                if (h.page.nodes.kind[row] == 1) h.Style(row, "display: block");
            for (const char* tag : {"b", "em", "span", "img"})
                for (std::uint32_t row : h.All(EmitterId(tag))) h.Style(row, "display: inline");
            h.Style(h.Find(EmitterId("i")), "display: inline-block");
            auto r = QU::TranslateInto((h.Build(), h.page), Phases::Viewport(800, 600), QU::DefaultOptions(), {}, {});
            ASSERT_TRUE(r.has_value());
            ExpectParses(*r);
            EXPECT_NE(r->text.find(" img#"), std::string::npos);
            EXPECT_NE(r->text.find(" i#"), std::string::npos);
            EXPECT_NE(r->text.find("text=\" g\""), std::string::npos) << "the run's last text";
        }
    }
}

TEST(Emitter, TheLargestDocumentThatTranslatesParses) {
    std::string html;
    for (int i = 0; i < 65540; ++i) html += "<i></i>";
    const std::vector<QU::FontFaceEntry> entries = {{"A", "/a.ttf", 400, 400, 0}};
    for (std::size_t faces : {0u, 2u}) {
        for (std::uint32_t extra : {0u, 1u}) {
            PageHarness h(html);
            const std::uint32_t elements = 65532 - std::uint32_t(faces) + extra;
            for (std::uint32_t row = elements; row < h.Rows(); ++row) h.Keep(row, false);
            Phases r(h);
            r.t->_faceSpan = entries;
            for (std::size_t i = 0; i < faces; ++i) r.t->_usedFaces.push_back({0, 400, 0});
            // One element over: the page is written up to the budget, the rest counted.
            ASSERT_TRUE(r.Finish()) << faces;
            ExpectParses(r.out, faces);
            EXPECT_EQ(r.t->_pastBudget, extra) << faces;
        }
    }
}

TEST(LineList, ShapesOfTheList) {
    {  // an empty body: viewport and root at level 1
        PageHarness h("");
        Phases r(h);
        ASSERT_TRUE(r.Finish());
        ASSERT_GE(r.t->_lines.size(), 2u);
        EXPECT_EQ(r.t->_lines[0].kind, 0);
        EXPECT_EQ(r.t->_lines[0].depth, 1u);
        EXPECT_EQ(r.t->_lines[1].kind, 1);
        EXPECT_EQ(r.t->_lines[1].index, 0u);
        EXPECT_EQ(r.t->_lines[1].depth, 1u);
        ExpectParses(r.out);
    }
    for (bool autoInsets : {false, true}) {  // an absolute box held by a list item with a marker
        PageHarness h("<ul><li><p>one</p><b>abs</b></li><li>two</li></ul>");
        Phases r(h);
        const std::uint32_t li = r.First("li"), abs = r.First("b");
        r.t->_markerText[li] = {0, 1};
        r.t->_position[abs] = 3;
        r.t->_insets[abs].v[0] = {2, 0, 0};
        r.t->_insets[abs].v[1] = {2, 0, 0};
        if (autoInsets) r.t->_insets[abs].v[0].kind = r.t->_insets[abs].v[2].kind = 1;
        ASSERT_TRUE(r.Finish());
        const std::uint32_t absLine = r.t->_line[abs], liLine = r.t->_line[li];
        if (!autoInsets) {
            EXPECT_EQ(r.t->_depth[abs], r.t->_depth[li]);
            EXPECT_GT(absLine, r.t->_line[r.First("p")]);
            EXPECT_EQ(r.t->_lines[liLine + 1].kind, 8);  // the marker line
            // The held box comes right after the list item's subtree.
            EXPECT_EQ(r.t->_lines[absLine - 1].depth, r.t->_depth[li] + 2);  // the paragraph's text
            EXPECT_LT(absLine, r.t->_line[r.E(r.h.All(EmitterId("li"))[1])]);
        } else {
            EXPECT_EQ(r.t->_depth[abs], r.t->_depth[li] + 1);
        }
        ExpectParses(r.out);
    }
    {  // a run of three texts and a link: a run line and four member lines one deeper
        PageHarness h("<div>one<wbr>two<wbr>three<a>link</a></div>");
        Phases r(h);
        const std::uint32_t div = r.First("div");
        const auto kids = r.t->Children(div);
        std::vector<std::uint32_t> members;
        for (std::uint32_t c : kids)
            if (r.t->Namespace(c) == 0 || r.t->IsHtml(c, 1)) members.push_back(c);
        ASSERT_EQ(members.size(), 4u);
        r.t->_runs.push_back(QU::RunRecord{div, kids.front(), kids.back(), 0, 0, -1, 0, 0});
        for (std::uint32_t c : kids) {
            r.t->_run[c] = 0;
            r.t->_boxClass[c] = r.t->Namespace(c) == 0 ? 4 : 2;
            if (r.t->Namespace(c) == 0) r.t->_collapsedText[c] = "t";
        }
        for (std::uint32_t c : kids)
            if (r.t->IsHtml(c, EmitterId("wbr"))) r.t->_boxClass[c] = 5;  // empty breaks write nothing
        const std::uint32_t linkText = r.t->Children(members[3])[0];
        r.t->_boxClass[linkText] = 4;
        r.t->_collapsedText[linkText] = "link";
        ASSERT_TRUE(r.Finish());
        const std::uint32_t divLine = r.t->_line[div];
        EXPECT_EQ(r.t->_lines[divLine + 1].kind, 3);
        const std::uint32_t runDepth = r.t->_lines[divLine + 1].depth;
        std::vector<std::uint8_t> memberKinds;
        for (std::size_t i = divLine + 2; i < r.t->_lines.size() && r.t->_lines[i].depth == runDepth + 1; ++i)
            memberKinds.push_back(r.t->_lines[i].kind);
        EXPECT_EQ(memberKinds, (std::vector<std::uint8_t>{4, 4, 4, 1}));
        // An inline box ends after its stacking keys, tint, flags and corner.
        EXPECT_EQ(r.LineOf(members[3]), "panel a#" + std::to_string(r.t->NodeNumber(members[3])) + " inline=box interactive=1 flags=0");
        ExpectParses(r.out);
    }
    {  // a closed details element
        PageHarness h("<details><summary>s</summary><p>x</p></details>");
        Phases r(h);
        const std::uint32_t details = r.First("details"), summary = r.First("summary"), p = r.First("p");
        r.t->_detailsFlag[details] = 1;
        ASSERT_TRUE(r.Finish());
        const std::uint32_t d = r.t->_depth[details];
        EXPECT_EQ(r.t->_depth[summary], d + 1);
        std::size_t panel = 0;
        for (std::size_t i = 0; i < r.t->_lines.size(); ++i)
            if (r.t->_lines[i].kind == 5) panel = i;
        ASSERT_NE(panel, 0u);
        EXPECT_EQ(r.t->_lines[panel].depth, d + 1);
        EXPECT_GT(panel, r.t->_line[summary]);
        EXPECT_EQ(r.t->_depth[p], d + 2);
        EXPECT_GT(r.t->_line[p], panel);
        ExpectParses(r.out);
    }
    for (bool flex : {false, true}) {  // a clearing br
        PageHarness h("<div>a<br style=x>b</div>");
        h.Style(h.Find(Names::kBr), "clear: both");
        Phases r(h);
        if (flex) r.t->_innerLayout[r.First("div")] = 1;
        ASSERT_TRUE(r.Finish());
        const std::uint32_t br = r.First("br");
        std::size_t clears = 0;
        for (const auto& l : r.t->_lines) clears += l.kind == 9;
        EXPECT_EQ(clears, flex ? 0u : 1u);
        if (!flex) {
            EXPECT_EQ(r.t->_lines[r.t->_line[br] + 1].kind, 9);
            EXPECT_NE(r.out.text.find("panel clear#" + std::to_string(r.t->NodeNumber(br)) + " w=auto h=0 clear=both"),
                      std::string::npos);
        }
        ExpectParses(r.out);
    }
}

// A text run inside an element past the flattening depth: the element at that depth, its
// run line one below and the text at the deepest level the framed page holds.
TEST(LineList, TextOnlyRunUnderAFlattenedElementStaysWithinTheLevels) {
    std::string html;
    for (int i = 0; i < 61; ++i) html += "<div>";
    html += "deep";
    PageHarness h(html);
    Phases r(h);
    std::uint32_t inner = 0;
    for (std::uint32_t e = 0; e < r.t->Count(); ++e)
        if (r.t->IsHtml(e, Names::kDiv)) inner = e;
    const std::uint32_t text = r.t->Children(inner)[0];
    r.t->_runs.push_back(QU::RunRecord{inner, text, text, 0, 0, -1, 1, 0});
    r.t->_run[text] = 0;
    r.t->_boxClass[text] = 4;
    r.t->_collapsedText[text] = "deep";
    ASSERT_TRUE(r.Finish());
    ASSERT_GE(r.t->_lines.size(), 3u);
    const QU::LineRecord& last = r.t->_lines.back();
    const QU::LineRecord& run = r.t->_lines[r.t->_lines.size() - 2];
    EXPECT_EQ(last.kind, 4);
    EXPECT_EQ(last.depth, QU::kMaxLineDepth);
    EXPECT_EQ(run.kind, 3);
    EXPECT_EQ(run.depth, QU::kMaxLineDepth - 1);
    EXPECT_EQ(r.t->_depth[inner], QU::kFlatElementDepth);
    ExpectParses(r.out);
}

TEST(LineList, DeepBoxlessChainsFinish) {
    std::string html;
    // As deep as the element table allows.
    for (int i = 0; i < 65500; ++i) html += "<i></i>";
    PageHarness h(html);
    const auto is = h.All(EmitterId("i"));
    for (std::size_t k = 1; k < is.size(); ++k) h.page.nodes.parent[is[k]] = is[k - 1];  // one long chain
    Phases r(h);
    for (std::uint32_t row : is) r.t->_boxClass[r.E(row)] = 0;
    r.t->_position[r.E(is.back())] = 4;  // found at the bottom of the chain
    r.t->_boxClass[r.E(is.back())] = 1;
    ASSERT_TRUE(r.Finish());
    EXPECT_NE(r.t->_line[r.E(is.back())], QU::kNoIndex);
}

TEST(Stacking, FlattensZIndexAndReportsConflicts) {
    const std::uint16_t zIndex = QU::PropertyId("z-index");
    auto reported = [&](const Phases& r) {
        std::vector<std::uint32_t> out;
        for (const auto& u : r.out.untranslated)
            if (u.property == zIndex) out.push_back(std::uint32_t(u.node));
        return out;
    };
    {  // z 6 for a relatively positioned child with z-index 5; 7 and 6 below it
        PageHarness h("<div><b>a</b><i>b</i></div>");
        Phases r(h);
        const std::uint32_t div = r.First("div"), b = r.First("b"), i = r.First("i");
        r.t->_paintOrder[div] = 6;
        r.t->_zValue[div] = 5;
        r.t->_hasZIndex[div] = 1;
        r.t->_position[b] = 3;
        r.t->_paintOrder[b] = 1;
        r.t->_position[i] = 1;
        ASSERT_TRUE(r.Finish());
        EXPECT_EQ(r.t->_z[div], 6);
        EXPECT_EQ(r.t->_z[b], 7);
        EXPECT_EQ(r.t->_z[i], 6);
        EXPECT_TRUE(reported(r).empty());
        EXPECT_NE(r.LineOf(b).find(" z=7"), std::string::npos);
    }
    {  // the cap
        PageHarness h("<div><b>a</b></div>");
        Phases r(h);
        r.t->_paintOrder[r.First("div")] = 32767;
        r.t->_paintOrder[r.First("b")] = 5;
        ASSERT_TRUE(r.Finish());
        EXPECT_EQ(r.t->_z[r.First("b")], 32767);
        EXPECT_EQ(reported(r).size(), 1u);
    }
    for (bool swapped : {false, true}) {  // sibling contexts 1 and 2 in either order
        PageHarness h("<div>a</div><p>b</p>");
        Phases r(h);
        const std::uint32_t first = r.First("div"), second = r.First("p");
        const int za = swapped ? 2 : 1, zb = swapped ? 1 : 2;
        r.t->_paintOrder[first] = za + 1;
        r.t->_zValue[first] = za;
        r.t->_paintOrder[second] = zb + 1;
        r.t->_zValue[second] = zb;
        r.t->_hasZIndex[first] = r.t->_hasZIndex[second] = 1;
        ASSERT_TRUE(r.Finish());
        EXPECT_EQ(r.t->_z[first], za + 1);
        EXPECT_EQ(r.t->_z[second], zb + 1);
        EXPECT_TRUE(reported(r).empty()) << swapped;
    }
    {  // a positioned descendant with z-index 2 inside the first of two z-index 1 siblings
        PageHarness h("<div><b></b></div><p>y</p>");
        Phases r(h);
        const std::uint32_t a = r.First("div"), b = r.First("p"), inner = r.First("b");
        for (std::uint32_t e : {a, b}) {
            r.t->_paintOrder[e] = 2;
            r.t->_zValue[e] = 1;
            r.t->_hasZIndex[e] = 1;
        }
        r.t->_paintOrder[inner] = 3;
        r.t->_zValue[inner] = 2;
        r.t->_hasZIndex[inner] = 1;
        ASSERT_TRUE(r.Finish());
        EXPECT_EQ(r.t->_z[inner], 5);
        EXPECT_EQ(reported(r), (std::vector<std::uint32_t>{r.h.page.nodes.node[r.t->_node[inner]]}));
    }
    {  // a context inside a positioned box without z-index counts from its holder's levels,
       // under a later sibling of higher z-index
        PageHarness h("<div><b>x</b></div><p>y</p>");
        Phases r(h);
        const std::uint32_t abs = r.First("div"), inner = r.First("b"), sibling = r.First("p");
        r.t->_position[abs] = 3;
        r.t->_paintOrder[abs] = 1;
        r.t->_paintOrder[inner] = 2;
        r.t->_zValue[inner] = 1;
        r.t->_hasZIndex[inner] = 1;
        r.t->_paintOrder[sibling] = 3;
        r.t->_zValue[sibling] = 2;
        r.t->_hasZIndex[sibling] = 1;
        ASSERT_TRUE(r.Finish());
        EXPECT_EQ(r.t->_z[inner], 2);
        EXPECT_EQ(r.t->_z[sibling], 3);
        EXPECT_TRUE(reported(r).empty());
    }
    {  // nothing stacked: z 0 everywhere
        PageHarness h("<div><p>a</p></div>");
        Phases r(h);
        ASSERT_TRUE(r.Finish());
        for (std::uint32_t e = 0; e < r.t->Count(); ++e) EXPECT_EQ(r.t->_z[e], 0);
        EXPECT_TRUE(reported(r).empty());
    }
}

TEST(ElementLines, GoldenAttributes) {
    PageHarness h("<div>a</div><section>b</section><article>c</article><span>d</span><a>e</a><p>f</p>"
                  "<nav>g</nav><main>h</main><video></video><header>r</header><footer>s</footer><aside>t</aside>");
    h.Style(h.Find(EmitterId("header")), "border-radius: 10px 20px 10px 10px");
    h.Style(h.Find(EmitterId("footer")), "border-radius: 300px");
    h.Style(h.Find(EmitterId("nav")), "clear: inline-end");
    h.Style(h.Find(EmitterId("main")), "clear: inline-end");
    Phases r(h);
    QU::Translator& t = *r.t;
    const std::uint32_t div = r.First("div"), section = r.First("section"), article = r.First("article"),
                        span = r.First("span"), a = r.First("a"), p = r.First("p"), nav = r.First("nav"),
                        mainE = r.First("main"), header = r.First("header"), footer = r.First("footer"),
                        aside = r.First("aside");
    t._tint[section] = {0xFF0000FFu, 1};
    t._clips[section] = 1;
    t._clips[article] = 1;
    t._position[mainE] = 3;
    t._flags[p] = 0x4;
    t._flags[aside] = 0x4;
    t._flags[div] = 0x4;
    t._translates.push_back({div, {2, 10, 0}, {2, 0, 0.5}});
    t._translates.push_back({p, {2, 10, 0}, {2, 0, 0}});
    t._translates.push_back({aside, {2, 10, 0.5}, {2, 0, 0}});
    std::sort(t._translates.begin(), t._translates.end(), [](const auto& x, const auto& y) { return x.element < y.element; });
    t._floatSide[nav] = 2;
    t._scrollBits[article] = 2;
    ASSERT_TRUE(r.Finish());
    struct Case {
        std::uint32_t e;
        const char* want;
    } cases[] = {
        {div, "panel div#N w=auto h=auto translate=10,50% flags=0 layout=flow"},
        {section, "panel section#N w=auto h=auto tint=1,0,0,1 flags=34 layout=flow"},
        {article, "panel article#N w=auto h=auto flags=32 layout=flow scroll=y"},
        {span, "panel span#N w=auto h=auto flags=0 layout=flow"},
        {a, "panel a#N w=auto h=auto interactive=1 flags=0 layout=flow"},
        {p, "panel p#N w=auto h=auto translate=10 flags=0 layout=flow"},
        {aside, "panel aside#N w=auto h=auto transform=\"translate(50%+10px, 0)\" flags=0 layout=flow"},
        {nav, "panel nav#N w=auto h=auto float=right clear=right flags=0 layout=flow"},
        {mainE, "panel main#N position=absolute w=auto h=auto flags=0 layout=flow"},
        {header, "panel header#N w=auto h=auto flags=0 corner=20 layout=flow"},
        {footer, "panel footer#N w=auto h=auto flags=0 corner=255 layout=flow"},
        {r.First("video"), "panel video#N w=auto h=auto flags=0 layout=flow"},
    };
    for (const Case& c : cases) {
        std::string want = c.want;
        want.replace(want.find("#N"), 2, "#" + std::to_string(t.NodeNumber(c.e)));
        EXPECT_EQ(r.LineOf(c.e), want);
    }
    bool radiusReport = false;
    for (const auto& u : r.out.untranslated) radiusReport |= u.property == QU::PropertyId("border-top-left-radius");
    EXPECT_TRUE(radiusReport);
    ExpectParses(r.out);
}

TEST(ElementLines, BoxLengthsAndKinds) {
    PageHarness h("<div>a</div><model></model>");
    h.page.models.row = {h.Find(Names::kModel)};
    h.page.models.state = {2};
    Phases r(h);
    ASSERT_TRUE(r.Finish());
    EXPECT_TRUE(r.LineOf(r.First("model")).starts_with("model model#"));
    auto box = [&](QU::Length l) {
        std::string doc;
        QU::Translator& t = *r.t;
        const std::size_t at = r.out.text.size();
        QU::UiDocText saved = t._text;
        t._text = QU::UiDocText(&doc);
        QU::UiDocEmitter(t).AttrBoxLength("w", l);
        t._text.Finish();
        t._text = saved;
        (void)at;
        return doc;
    };
    EXPECT_EQ(box({2, 40000000, 0}), " w=33554431");
    EXPECT_EQ(box({2, -40000000, 0}), " w=-33554431");
    EXPECT_EQ(box({2, 0, 0.5}), " w=50%");
    EXPECT_EQ(box({1, 0, 0}), " w=auto");
    EXPECT_EQ(box({2, 12.5, 0}), " w=12.5");

    // Mixed lengths: resolved against a known base with a note, else the percentage stays.
    QU::Translator& t = *r.t;
    const std::uint32_t div = r.First("div");
    const std::uint16_t width = QU::PropertyId("width");
    const std::size_t notes = r.out.approximations.size(), reports = r.out.untranslated.size();
    const QU::Length known = t.ResolveLength(div, width, {2, -20, 1}, 300);
    EXPECT_EQ(known.px, 280);
    EXPECT_EQ(known.fraction, 0);
    EXPECT_EQ(r.out.approximations.size(), notes + 1);
    const QU::Length unknown = t.ResolveLength(div, width, {2, -20, 1}, NAN);
    EXPECT_EQ(unknown.px, 0);
    EXPECT_EQ(unknown.fraction, 1);
    EXPECT_EQ(r.out.untranslated.size(), reports + 1);
    EXPECT_EQ(t.ResolveLength(div, width, {2, -400, 1}, 300).px, 0);  // widths do not go negative
    // Holder sizes: the positioned ancestor's used size plus its paddings.
    const std::uint32_t body = r.First("body");
    t._position[body] = 1;
    t._usedWidth[body] = 500;
    t._paddings[body].v[0] = {2, 10, 0};
    t._paddings[body].v[2] = {2, 0, 0.1};
    t._usedWidth[0] = 1000;
    t._paddings[0].v[0] = t._paddings[0].v[2] = {2, 0, 0};
    t._position[div] = 3;
    EXPECT_DOUBLE_EQ(t.HolderSize(div, 0), 500 + 10 + 100);  // 10% of the html's used 1000
    EXPECT_DOUBLE_EQ(t.ContainingWidth(div), t.HolderSize(div, 0));
    t._position[div] = 4;
    EXPECT_DOUBLE_EQ(t.HolderSize(div, 0), 1280);
    EXPECT_TRUE(std::isnan(t.HolderSize(r.First("model"), 1)));  // the holder's height is not known
}

TEST(Promotion, BackgroundHoldersBecomeContainingBlocks) {
    const std::uint16_t bg = QU::PropertyId("background-image");
    for (bool relativeBetween : {false, true}) {
        PageHarness h("<div><p><b>abs</b></p></div>");
        h.page.images.row = {h.Find(Names::kDiv)};
        h.page.images.kind = {1};
        Phases r(h);
        const std::uint32_t div = r.First("div"), p = r.First("p"), b = r.First("b");
        r.t->_position[b] = 3;
        r.t->_insets[b].v[0].kind = r.t->_insets[b].v[2].kind = 1;  // stays in place
        if (relativeBetween) r.t->_position[p] = 1;
        ASSERT_TRUE(r.Finish());
        EXPECT_EQ(r.t->_promoted[div], 1);
        std::size_t reports = 0;
        for (const auto& u : r.out.untranslated) reports += u.property == bg;
        EXPECT_EQ(reports, relativeBetween ? 0u : 1u);
        ExpectParses(r.out);
    }
}

TEST(Names, ElementsNamedLikeFixedLinesGetADistinctPrefix) {
    PageHarness h("<inline>a</inline><background>b</background><marker>c</marker><cell>d</cell>");
    Phases r(h);
    // Give each a line kind whose fixed prefix would collide.
    for (std::uint32_t e = 0; e < r.t->Count(); ++e) {
        const std::string_view prefix = r.t->NamePrefix(e);
        if (prefix == "marker") r.t->_markerText[e] = {0, 1};
        if (prefix == "background") {
            r.h.page.images.row.push_back(r.t->_node[e]);
            r.h.page.images.kind.push_back(1);
            r.t->_backgroundImageRow[e] = std::uint32_t(r.h.page.images.row.size() - 1);
        }
    }
    ASSERT_TRUE(r.Finish());
    EXPECT_NE(r.out.text.find("inline-#"), std::string::npos);
    EXPECT_NE(r.out.text.find("marker-#"), std::string::npos);
    EXPECT_NE(r.out.text.find("background-#"), std::string::npos);
    ExpectParses(r.out);
}

}  // namespace

namespace {

TEST(LineList, PositionedBoxesInsideRunsAndPlaceholders) {
    const std::uint16_t position = QU::PropertyId("position");
    for (bool anchored : {true, false}) {
        // text, an inline box holding an absolute box, text
        PageHarness h("<div>one<span><b>abs</b></span>two</div>");
        Phases r(h);
        QU::Translator& t = *r.t;
        const std::uint32_t div = r.First("div"), span = r.First("span"), b = r.First("b");
        const auto kids = t.Children(div);
        t._runs.push_back(QU::RunRecord{div, kids.front(), kids.back(), 0, 0, -1, 0, 0});
        for (std::uint32_t c : kids) {
            t._run[c] = 0;
            t._boxClass[c] = t.Namespace(c) == 0 ? 4 : 2;
            if (t.Namespace(c) == 0) t._collapsedText[c] = "t";
        }
        t._position[span] = 1;
        t._position[b] = 3;
        if (anchored) t._anchorKind[b] = 1;
        ASSERT_TRUE(r.Finish());
        std::size_t reports = 0;
        for (const auto& u : r.out.untranslated) reports += u.property == position;
        EXPECT_EQ(reports, anchored ? 0u : 1u);
        if (anchored) {
            EXPECT_EQ(t._depth[b], t._depth[span] + 1);
        } else {
            EXPECT_EQ(t._anchorKind[b], 4);
            EXPECT_GT(t._line[b], t._line[span]);
            const std::uint32_t runLine = t._line[div] + 1;
            EXPECT_EQ(t._lines[runLine].kind, 3);
            EXPECT_EQ(t._depth[b], t._lines[runLine].depth);  // follows the run at its level
        }
    }
    {  // a field that takes no typing with a generated placeholder: panel and text lines
        PageHarness h("<input readonly>");
        const std::uint32_t input = h.Find(52);
        h.Generate(input, 3, "type here");
        Phases r(h);
        QU::Translator& t = *r.t;
        const std::uint32_t e = r.E(input);
        t._innerLayout[e] = 3;
        ASSERT_TRUE(r.Finish());
        const std::uint32_t line = t._line[e];
        ASSERT_LT(line + 2, t._lines.size());
        EXPECT_EQ(t._lines[line + 1].kind, 10);
        EXPECT_EQ(t._lines[line + 1].depth, t._depth[e] + 1);
        EXPECT_EQ(t._lines[line + 2].kind, 11);
        EXPECT_EQ(t._lines[line + 2].depth, t._depth[e] + 2);
        ExpectParses(r.out);
        // the panel sits inside the control's paddings (none here) and clips
        EXPECT_NE(r.out.text.find(" position=absolute left=0 top=0 right=0 bottom=0 w=auto h=auto flags=32\n"),
                  std::string::npos)
            << r.out.text;
    }
}

}  // namespace

namespace {

// A harness page styled from CSS text, every element a block unless its text says
// otherwise, translated by the driver as it ships.
struct FromCss {
    explicit FromCss(const char* html, std::vector<std::pair<const char*, std::string>> styles,
                     QU::Viewport vp = Phases::Viewport(1920, 1080))
        : h(html) {
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1) h.Style(r, "display: block");
        std::map<std::string, int> seen;
        for (auto& [tag, style] : styles) {
            const auto all = h.All(EmitterId(tag));
            const std::uint32_t row = all.at(std::size_t(seen[tag]++));
            h.Style(row, "display: block; " + style);
        }
        h.Build();
        auto r = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
        EXPECT_TRUE(r.has_value());
        if (r) out = std::move(*r);
        ExpectParses(out);
        lines = EmitterLines(out.text);
    }
    // The line of the n-th element with the tag, without its indent.
    std::string LineOf(const char* tag, std::size_t n = 0) const {
        const std::uint32_t row = h.All(EmitterId(tag)).at(n);
        const std::string name = std::string(tag) + "#" + std::to_string(h.page.nodes.treeOrder[row]);
        for (const auto& l : lines)
            if (l.find(" " + name + " ") != std::string::npos || l.ends_with(" " + name)) return l.substr(l.find_first_not_of(' '));
        return {};
    }
    std::vector<std::uint32_t> Reported(const char* property) const {
        std::vector<std::uint32_t> nodes;
        for (const auto& u : out.untranslated)
            if (u.property == QU::PropertyId(property)) nodes.push_back(std::uint32_t(u.node));
        return nodes;
    }
    PageHarness h;
    QU::TranslationOutput out;
    std::vector<std::string> lines;
};

}  // namespace

TEST(FromCssText, ModelLinesCarryTheLoadedFileStageAndPlayback) {
    struct Case {
        const char* name;
        std::uint8_t orbit, autoplay, loop;
        std::string style;
        const char* keys;
        bool backgroundReported;
    } cases[] = {
        {"orbit, autoplay, no loop", 1, 1, 0, "", " src=\"http://127.0.0.1:1/m 1.glb\" stage=orbit autoplay=1 loop=0", false},
        {"still, looping", 0, 0, 1, "", " src=\"http://127.0.0.1:1/m 1.glb\" stage=none autoplay=0 loop=1", false},
        {"rounded, with a background", 0, 1, 1, "border-radius: 12px; background-color: rgb(0, 0, 255)",
         " src=\"http://127.0.0.1:1/m 1.glb\" stage=none autoplay=1 loop=1 corner=12", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHarness h("<div>a</div><model></model>");
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1) h.Style(r, "display: block");
        const std::uint32_t row = h.Find(Names::kModel);
        h.Style(row, "display: block; width: 200px; height: 100px; " + c.style);
        auto& m = h.page.models;
        m.row = {row};
        m.state = {2};
        m.loaded = {"http://127.0.0.1:1/m 1.glb"};
        m.orbit = {c.orbit};
        m.autoplay = {c.autoplay};
        m.loop = {c.loop};
        h.Build();
        auto r = QU::TranslateInto(h.page, Phases::Viewport(1280, 720), QU::DefaultOptions(), {}, {});
        ASSERT_TRUE(r.has_value());
        std::string line;
        for (const auto& l : EmitterLines(r->text))
            if (l.find("model model#") != std::string::npos) line = l;
        ASSERT_FALSE(line.empty()) << r->text;
        EXPECT_TRUE(line.ends_with(c.keys)) << line;
        bool reported = false;
        for (const auto& u : r->untranslated) reported |= u.property == QU::PropertyId("background-color");
        EXPECT_EQ(reported, c.backgroundReported);
        ExpectParses(*r);
        // The model's keys reach its declaration.
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(r->text);
        bool found = false;
        for (const auto& d : parsed.declarations) {
            if (!d.has_model_src) continue;
            found = true;
            EXPECT_EQ(d.model_src, "http://127.0.0.1:1/m 1.glb");
            EXPECT_EQ(d.stage, c.orbit);
            EXPECT_EQ(d.playback, std::uint8_t(c.autoplay | (c.loop << 1)));
        }
        EXPECT_TRUE(found);
    }
}

TEST(FromCssText, CanvasLineScrollsAsTheRootOrBodyOverflows) {
    struct Case {
        const char* html;
        const char* body;
        const char* want;
    } cases[] = {
        {"", "", "canvas document space=screen scale=pixel scroll=both blend=display"},
        {"overflow-x: hidden", "", "canvas document space=screen scale=pixel scroll=y blend=display"},
        {"overflow-y: hidden", "", "canvas document space=screen scale=pixel scroll=x blend=display"},
        {"overflow: hidden", "", "canvas document space=screen scale=pixel blend=display"},
        // A visible root passes the body's overflow to the viewport.
        {"", "overflow: hidden", "canvas document space=screen scale=pixel blend=display"},
        {"overflow: hidden", "overflow-x: hidden", "canvas document space=screen scale=pixel blend=display"},
    };
    for (const Case& c : cases) {
        FromCss r("<p>x</p>", {{"html", c.html}, {"body", c.body}});
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines[0], c.want) << c.html << " | " << c.body;
        // A body whose overflow went to the viewport scrolls nothing itself.
        if (std::string(c.html).empty() && !std::string(c.body).empty()) {
            EXPECT_EQ(r.LineOf("body").find("scroll="), std::string::npos) << r.LineOf("body");
        }
    }
}

TEST(FromCssText, ViewportPanelTint) {
    const std::string head = "panel viewport#1 position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=";
    struct Case {
        const char* html;
        const char* body;
        const char* want;
    } cases[] = {
        {"background-color: rgb(255, 0, 0)", "background-color: rgb(0, 255, 0)", "1,0,0,1"},
        {"", "background-color: rgb(0, 255, 0)", "0,1,0,1"},
        {"", "", "1,1,1,1"},
    };
    for (const Case& c : cases) {
        FromCss r("<p>x</p>", {{"html", c.html}, {"body", c.body}});
        ASSERT_GT(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[1].substr(r.lines[1].find_first_not_of(' ')), head + c.want) << c.html << " | " << c.body;
    }
}

TEST(FromCssText, StackingFromZIndex) {
    {
        FromCss r("<div><b>a</b><i>b</i></div>",
                  {{"div", "position: relative; z-index: 5"}, {"b", "position: absolute"}, {"i", "position: relative"}});
        EXPECT_NE(r.LineOf("div").find(" z=12"), std::string::npos) << r.LineOf("div");
        EXPECT_NE(r.LineOf("b").find(" z=14"), std::string::npos) << r.LineOf("b");
        EXPECT_NE(r.LineOf("i").find(" z=14"), std::string::npos) << r.LineOf("i");
        ASSERT_GT(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[1].find(" z="), std::string::npos) << "no negative layer, the canvas as ever: " << r.lines[1];
        EXPECT_TRUE(r.Reported("z-index").empty());
    }
    for (bool swapped : {false, true}) {  // sibling contexts in either order keep their keys
        const std::string a = swapped ? "2" : "1", b = swapped ? "1" : "2";
        FromCss r("<div>a</div><p>b</p>",
                  {{"div", "position: relative; z-index: " + a}, {"p", "position: relative; z-index: " + b}});
        EXPECT_NE(r.LineOf("div").find(" z=" + std::to_string(2 * std::stoi(a) + 2)), std::string::npos) << r.LineOf("div");
        EXPECT_NE(r.LineOf("p").find(" z=" + std::to_string(2 * std::stoi(b) + 2)), std::string::npos) << r.LineOf("p");
        EXPECT_TRUE(r.Reported("z-index").empty()) << swapped;
    }
    {  // a positioned descendant with z-index 2 inside the first of two z-index 1 siblings
        FromCss r("<div><b></b></div><p>y</p>", {{"div", "position: relative; z-index: 1"},
                                                 {"b", "position: relative; z-index: 2"},
                                                 {"p", "position: relative; z-index: 1"}});
        EXPECT_NE(r.LineOf("b").find(" z=10"), std::string::npos) << r.LineOf("b");
        EXPECT_EQ(r.Reported("z-index"), (std::vector<std::uint32_t>{r.h.page.nodes.node[r.h.Find(EmitterId("b"))]}));
    }
    {  // a negative z-index lies under the page's blocks, counted from its stacking context
        FromCss r("<h1>x</h1><section><div>a<p>c</p></div></section>",
                  {{"section", "position: relative"}, {"div", "position: relative; z-index: -1"}});
        EXPECT_NE(r.LineOf("section").find(" z=2"), std::string::npos) << r.LineOf("section");
        EXPECT_NE(r.LineOf("div").find(" z=-2"), std::string::npos) << r.LineOf("div");
        EXPECT_NE(r.LineOf("p").find(" z=-2"), std::string::npos) << r.LineOf("p");
        EXPECT_TRUE(r.Reported("z-index").empty());
        ASSERT_GT(r.lines.size(), 1u);
        EXPECT_NE(r.lines[1].find("viewport#"), std::string::npos) << r.lines[1];
        EXPECT_NE(r.lines[1].find(" z=-32768"), std::string::npos) << "the canvas colour under them: " << r.lines[1];
    }
    {  // the children of a box with window-fixed layers lie one layer over those layers
        FromCss r("<div><p>a</p></div><h1>b</h1>",
                  {{"div", "background: linear-gradient(rgb(0, 0, 0), rgb(9, 9, 9)) fixed"}, {"p", "background-color: rgb(1, 2, 3)"}});
        EXPECT_EQ(r.LineOf("div").find(" z="), std::string::npos) << r.LineOf("div");
        EXPECT_NE(r.LineOf("p").find(" z=1"), std::string::npos) << r.LineOf("p");
        EXPECT_EQ(r.LineOf("h1").find(" z="), std::string::npos) << r.LineOf("h1");
    }
}

namespace {
// The layer a line asks for: its z, 0 without one.
int LayerOfLine(const std::string& line) {
    const std::size_t at = line.find(" z=");
    return at == std::string::npos ? 0 : std::stoi(line.substr(at + 3));
}
// The layer of the text line that draws `text`.
int LayerOfText(const FromCss& r, const std::string& text) {
    for (const auto& l : r.lines)
        if (l.ends_with(" text=" + text)) return LayerOfLine(l);
    ADD_FAILURE() << "no text line of " << text;
    return 0;
}
}  // namespace

// Stacking contexts nest: what a context holds is drawn within its place among its
// holder's levels, floats in floats keep their float's layer, and positioned boxes count
// from a stacking level wherever they sit.
TEST(FromCssText, StackingContextsNest) {
    for (const bool painted : {false, true}) {  // a negative level over its context's own box, under its text
        FromCss r("<h1>h</h1><section>s<div>a</div></section>",
                  {{"section", std::string("position: relative; z-index: 1") + (painted ? "; background-color: rgb(9, 9, 9)" : "")},
                   {"div", "position: relative; z-index: -3"}});
        const int box = LayerOfLine(r.LineOf("section")), under = LayerOfLine(r.LineOf("div"));
        const int text = LayerOfText(r, "s");
        EXPECT_GT(under, LayerOfLine(r.LineOf("h1")) + 1) << "over the page's blocks and floats: " << r.LineOf("div");
        EXPECT_GT(text, under) << painted;
        EXPECT_EQ(text % 2, 0);
        if (painted) EXPECT_LT(box, under) << r.LineOf("section");
        else EXPECT_EQ(box, text) << "a context drawing nothing of its own keeps one layer: " << r.LineOf("section");
        EXPECT_TRUE(r.Reported("z-index").empty()) << r.LineOf("section");
    }
    {  // a positioned box inside a box of negative z-index stays under the page's blocks
        FromCss r("<h1>h</h1><div><b>b</b></div><p>p</p>",
                  {{"div", "position: absolute; z-index: -1"}, {"b", "position: absolute"}, {"p", "position: relative"}});
        const int under = LayerOfLine(r.LineOf("div")), inner = LayerOfLine(r.LineOf("b"));
        EXPECT_LT(under, inner);
        EXPECT_LT(inner, LayerOfLine(r.LineOf("h1"))) << r.LineOf("b");
        EXPECT_EQ(LayerOfLine(r.LineOf("p")), 2) << "the page's positioned level keeps its value: " << r.LineOf("p");
        EXPECT_EQ(inner % 2, 0);
    }
    {  // a float in a float, and in a box with window-fixed layers, keeps a float's layer
        FromCss r("<div><nav>n</nav></div><section><aside>a</aside></section>",
                  {{"div", "float: left"}, {"nav", "float: left"},
                   {"section", "background: linear-gradient(rgb(0, 0, 0), rgb(9, 9, 9)) fixed"}, {"aside", "float: left"}});
        EXPECT_EQ(LayerOfLine(r.LineOf("div")), 1) << r.LineOf("div");
        EXPECT_EQ(LayerOfLine(r.LineOf("nav")), 1) << r.LineOf("nav");
        EXPECT_EQ(LayerOfLine(r.LineOf("aside")), 1) << r.LineOf("aside");
    }
    {  // positioned boxes in a float or over window-fixed layers stand on the page's positioned level
        FromCss r("<div><b>b</b></div><section><i>i</i></section><p>p</p>",
                  {{"div", "float: left"}, {"b", "position: absolute"},
                   {"section", "background: linear-gradient(rgb(0, 0, 0), rgb(9, 9, 9)) fixed"}, {"i", "position: absolute"},
                   {"p", "position: relative"}});
        EXPECT_EQ(LayerOfLine(r.LineOf("b")), 2) << r.LineOf("b");
        EXPECT_EQ(LayerOfLine(r.LineOf("i")), LayerOfLine(r.LineOf("p"))) << r.LineOf("i");
    }
}

// Boxes that stack at one level paint in tree order, each with all it holds: a later
// stacking context of the same z-index over an earlier one's higher levels, a later
// positioned box over the text of the one nested in an earlier box. Siblings that hold
// nothing reaching out keep sharing one layer.
TEST(FromCssText, StackingSiblingsPaintInTurn) {
    {  // two contexts of z-index 1, the first holding a popup of z-index 5
        FromCss r("<div>a<b>b</b></div><p>p</p>", {{"div", "position: relative; z-index: 1"},
                                                   {"b", "position: absolute; z-index: 5"},
                                                   {"p", "position: relative; z-index: 1"}});
        const int popup = LayerOfLine(r.LineOf("b"));
        EXPECT_GT(popup, LayerOfLine(r.LineOf("div")));
        EXPECT_GT(LayerOfLine(r.LineOf("p")), popup) << r.LineOf("p");
        EXPECT_GT(LayerOfText(r, "p"), LayerOfText(r, "b"));
        EXPECT_TRUE(r.Reported("z-index").empty()) << r.LineOf("b");
    }
    {  // contexts of one z-index holding nothing over their own level share a layer
        FromCss r("<div>a<b>b</b></div><p>p</p>", {{"div", "position: relative; z-index: 1"},
                                                   {"b", "position: absolute; z-index: -1"},
                                                   {"p", "position: relative; z-index: 1"}});
        EXPECT_EQ(LayerOfLine(r.LineOf("p")), LayerOfLine(r.LineOf("div")));
        EXPECT_LT(LayerOfLine(r.LineOf("b")), LayerOfText(r, "a"));
    }
    {  // a later context's box and its negative level over all of an earlier one of its z-index
        FromCss r("<div>a<i>f</i><b>b</b><u>u</u></div><p>p<s>s</s></p>",
                  {{"div", "position: relative; z-index: 2"}, {"i", "float: left"},
                   {"b", "position: absolute; z-index: -1"}, {"u", "position: absolute"},
                   {"p", "position: relative; z-index: 2; background-color: rgb(9, 9, 9)"},
                   {"s", "position: absolute; z-index: -1"}});
        const int note = LayerOfText(r, "u");
        EXPECT_GT(note, LayerOfLine(r.LineOf("i")));
        EXPECT_GT(LayerOfLine(r.LineOf("i")), LayerOfLine(r.LineOf("b")));
        EXPECT_GT(LayerOfLine(r.LineOf("p")), note) << "the later context's own box: " << r.LineOf("p");
        EXPECT_GT(LayerOfLine(r.LineOf("s")), LayerOfLine(r.LineOf("p")));
        EXPECT_GT(LayerOfText(r, "p"), LayerOfLine(r.LineOf("s")));
    }
    {  // positioned boxes without z-index: the nested one over its box, the later sibling over both
        FromCss r("<nav>n</nav><div>a<b>b</b></div><p>p</p><h2>h</h2>",
                  {{"nav", "position: relative; z-index: 1"}, {"div", "position: relative"},
                   {"b", "position: absolute"}, {"p", "position: relative"}, {"h2", "position: relative"}});
        const int tip = LayerOfLine(r.LineOf("b"));
        EXPECT_GT(tip, LayerOfText(r, "a"));
        EXPECT_GT(LayerOfLine(r.LineOf("p")), LayerOfText(r, "b")) << r.LineOf("p");
        EXPECT_EQ(LayerOfLine(r.LineOf("h2")), LayerOfLine(r.LineOf("p"))) << "later siblings share the step";
        EXPECT_GT(LayerOfLine(r.LineOf("nav")), LayerOfLine(r.LineOf("p"))) << "z-index 1 over every box without one";
        EXPECT_EQ(LayerOfLine(r.LineOf("div")), 2);
    }
    {  // a box with text inside the nested one goes with it: the later sibling over it too
        FromCss r("<div>a<b>b<i>i</i></b></div><p>p</p>",
                  {{"div", "position: relative"}, {"b", "position: absolute"}, {"i", "position: relative"}, {"p", "position: relative"}});
        EXPECT_GT(LayerOfLine(r.LineOf("i")), LayerOfText(r, "b"));
        EXPECT_GT(LayerOfLine(r.LineOf("p")), LayerOfText(r, "i")) << r.LineOf("p");
    }
    {  // text clipped to no size, as kept for screen readers, lifts nothing
        FromCss r("<div>a<b><i>i</i></b></div><p>p</p>",
                  {{"div", "position: relative"}, {"b", "position: absolute"},
                   {"i", "position: absolute; overflow: hidden; width: 0; height: 0"}, {"p", "position: relative"}});
        EXPECT_EQ(LayerOfLine(r.LineOf("p")), 2) << r.LineOf("p");
    }
    {  // one lift a stacking context: the box after a second lifted one shares its step
        FromCss r("<div>a<b>b</b></div><p>p<i>i</i></p><h2>h</h2>",
                  {{"div", "position: relative"}, {"b", "position: absolute"}, {"p", "position: relative"},
                   {"i", "position: absolute"}, {"h2", "position: relative"}});
        EXPECT_GT(LayerOfLine(r.LineOf("p")), LayerOfText(r, "b"));
        EXPECT_EQ(LayerOfLine(r.LineOf("h2")), LayerOfLine(r.LineOf("p"))) << r.LineOf("h2");
    }
    {  // an out-of-flow box deep in nested contexts lifts the later sibling of the outermost
        FromCss r("<div>a<b>b<i>i</i></b></div><p>p</p>",
                  {{"div", "position: relative; z-index: 1"}, {"b", "position: relative; z-index: 2"},
                   {"i", "position: absolute"}, {"p", "position: relative; z-index: 1"}});
        EXPECT_GT(LayerOfLine(r.LineOf("p")), LayerOfText(r, "i")) << r.LineOf("p");
    }
    for (const char* inner : {"position: relative", "position: absolute; overflow: hidden; width: 0; height: 0",
                              "position: absolute; visibility: hidden"}) {
        // boxes in the flow, and boxes drawing nothing, lift no later sibling
        FromCss r("<div>a<b>b</b></div><p>p</p>", {{"div", "position: relative"}, {"b", inner}, {"p", "position: relative"}});
        EXPECT_EQ(LayerOfLine(r.LineOf("p")), 2) << inner << ": " << r.LineOf("p");
    }
}

TEST(FromCssText, ElementLines) {
    FromCss r("<section>b</section><article>c</article><nav>g</nav><header>r</header><footer>s</footer><aside>t</aside>"
              "<main>u</main>",
              {{"section", "background-color: rgb(255, 0, 0); overflow: clip"},
               {"article", "overflow-x: hidden; overflow-y: auto"},
               {"nav", "float: right; clear: inline-end"},
               {"header", "border-radius: 10px 20px 10px 10px"},
               {"footer", "border-radius: 300px"},
               {"aside", "position: absolute"},
               // An inline box's pieces keep one radius.
               {"main", "border-radius: 4px 8px; display: inline"}});
    struct Case {
        const char* tag;
        const char* want;
    } cases[] = {
        {"section", "panel section#N w=auto h=auto tint=1,0,0,1 flags="},
        {"article", "panel article#N w=auto h=auto flags="},
        {"nav", "panel nav#N w=auto h=auto float=right clear=right z=1 flags="},
        // Unequal corners clip to their shape over the smallest radius.
        {"header", "panel header#N w=auto h=auto flags=0 corner=10 clip=\"inset(0 round 10px 20px 10px 10px) own\""},
        {"footer", "panel footer#N w=auto h=auto flags=0 corner=255"},
        // The page has no doctype: the box of the line's only text writes its own line height.
        {"main", "panel main#N inline=box ilineheight=normal flags=0 corner=8"},
    };
    for (const Case& c : cases) {
        std::string want = c.want;
        want.replace(want.find("#N"), 2, "#" + std::to_string(r.h.page.nodes.treeOrder[r.h.Find(EmitterId(c.tag))]));
        EXPECT_TRUE(r.LineOf(c.tag).starts_with(want)) << r.LineOf(c.tag) << "\nwant " << want;
    }
    EXPECT_NE(r.LineOf("article").find(" scroll=y"), std::string::npos) << r.LineOf("article");
    EXPECT_EQ(r.LineOf("section").find(" scroll="), std::string::npos) << r.LineOf("section");
    EXPECT_FALSE(r.Reported("border-top-left-radius").empty());
}
