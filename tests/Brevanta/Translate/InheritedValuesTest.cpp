// Inherited and own values from HTML through the cascade to the translator's computed font
// sizes, weights, line heights and indents, against a table and against Chromium's
// getComputedStyle of the same page. The translator's own tests build rows by hand, so the
// cascade's inherited mark is crossed only here.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Compile/PageCompile.h"
#include "PrePass.h"
#include "Support/ChromiumReference.h"
#include "Support/EngineTestSupport.h"
#include "Translate/Translator.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Compile = Oskeldar::Brevanta::Compile;

namespace {

struct Case {
    const char* marker;  // the measured element's only text, and its id in the measuring page
    const char* html;    // the element is the one whose text is the marker
    double size;
    int weight;
    double lineHeight;  // px, 0 for normal
    double indent;
};

const char* const kSheet =
    ".a{font-size:10px;line-height:2em} .a .b{font-size:30px;line-height:2em}"
    " .c{font-size:10px;text-indent:2em} .c .d{font-size:30px;text-indent:2em}"
    " .w{font-weight:bolder} .l{font-weight:lighter}";

const Case kCases[] = {
    // smaller/larger are computed once, where they are said.
    {"k01", "<div style=\"font-size: smaller\"><ul><li><a href=x>k01</a></li></ul></div>", 16 / 1.2, 400, 0, 0},
    {"k02", "<div style=\"font-size: larger\"><div><div><div><span>k02</span></div></div></div></div>", 19.2, 400, 0, 0},
    {"k03", "<p><small><a href=x>k03</a></small></p>", 16 / 1.2, 400, 0, 0},
    {"k04", "<p><small><small>k04</small></small></p>", 16 / 1.44, 400, 0, 0},
    {"k05", "<div style=\"font-size: smaller\"><p style=\"font-size: 2em\">k05</p></div>", 32 / 1.2, 400, 0, 0},
    // An own em equal in text to the parent's is of the element's own size.
    {"k06", "<div class=a><div class=b>k06</div></div>", 30, 400, 60, 0},
    {"k07", "<div class=a><div class=b><span>k07</span></div></div>", 30, 400, 60, 0},
    {"k08", "<div class=a><div><span>k08</span></div></div>", 10, 400, 20, 0},
    {"k09", "<div style=\"font-size:20px;line-height:2em\"><div style=\"font-size:10px;line-height:inherit\">k09</div></div>",
     10, 400, 40, 0},
    {"k10", "<div style=\"font-size: larger; line-height: 1.5em\"><div>k10</div></div>", 19.2, 400, 28.8, 0},
    {"k11", "<div class=c><div class=d>k11</div></div>", 30, 400, 0, 60},
    {"k12", "<div class=c><div class=d><div style=\"font-size:5px\">k12</div></div></div>", 5, 400, 0, 60},
    {"k13", "<div class=c><div style=\"font-size:40px\">k13</div></div>", 40, 400, 0, 20},
    // Own bolder and lighter apply again; an inherited one does not.
    {"k14", "<div class=w><div class=w>k14</div></div>", 16, 900, 0, 0},
    {"k15", "<div class=w><div class=w><span>k15</span></div></div>", 16, 900, 0, 0},
    {"k16", "<div style=\"font-weight:700\"><div class=l><div class=l>k16</div></div></div>", 16, 100, 0, 0},
    {"k17", "<div class=l><div>k17</div></div>", 16, 100, 0, 0},
    {"k18", "<div style=\"font-size: 2em\"><p>k18</p></div>", 32, 400, 0, 0},
};

std::string MeasuringPage(bool withScript) {
    std::string page = "<!DOCTYPE html><html><head><style>";
    page += kSheet;
    page += "</style></head><body>\n";
    for (const Case& c : kCases) {
        std::string html = c.html;
        if (withScript) {
            // The marker's element takes the marker as its id.
            const std::size_t text = html.find(c.marker);
            const std::size_t open = html.rfind('<', text);
            const std::size_t name = html.find_first_of(" >", open);
            html.insert(name, std::string(" id=") + c.marker);
        }
        page += "<div>" + html + "</div>\n";
    }
    if (withScript)
        page += "<pre id=out></pre><script>\n"
                "let s = '';\n"
                "for (const e of document.querySelectorAll('[id^=k]')) {\n"
                "  const c = getComputedStyle(e);\n"
                "  s += [e.id, c.fontSize, c.fontWeight, c.lineHeight, c.textIndent].join('|') + '\\n';\n"
                "}\n"
                "document.getElementById('out').textContent = 'BEGIN\\n' + s + 'END';\n"
                "</script>\n";
    return page + "</body></html>\n";
}

struct Computed {
    double size = 0, lineHeight = 0, indent = 0;
    int weight = 0;
};

std::map<std::string, Computed> ReadChromium(const std::string& dom) {
    std::map<std::string, Computed> out;
    const std::size_t begin = dom.find("BEGIN\n"), end = dom.find("END", begin);
    if (begin == std::string::npos || end == std::string::npos) return out;
    std::istringstream in(dom.substr(begin + 6, end - begin - 6));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) f.push_back(cell);
        if (f.size() != 5) continue;
        Computed c;
        c.size = std::stod(f[1]);
        c.weight = std::stoi(f[2]);
        c.lineHeight = f[3] == "normal" ? 0 : std::stod(f[3]);
        c.indent = std::stod(f[4]);
        out[f[0]] = c;
    }
    return out;
}

// The translator over the compiled page, analysed, with each marker's element.
struct Ours {
    Ours() : block(1 << 22) {
        const std::string html = MeasuringPage(false);
        Compile::PageSource source;
        source.url = "https://example.test/page.html";
        auto compiled = Compile::ParseAndCompile(
            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()), source,
            Compile::CompileMemory());
        if (!compiled) return;
        page = std::make_unique<Compile::CompiledPage>(std::move(*compiled));
        t = std::make_unique<QU::Translator>(*page, TranslateTesting::Screen(), QU::DefaultOptions(),
                                             std::span<const QU::FontFaceEntry>{}, out, block.data(), block.size(),
                                             nullptr);
        if (!t->BuildElements()) return;
        t->ResolveStyles();
        t->AnalyzeElements();
        ok = true;
    }
    std::uint32_t ElementOf(const char* marker) const {
        for (std::uint32_t e = 0; e < t->Count(); ++e)
            if (t->Namespace(e) == 0 && t->TextOf(e) == marker) return t->_parent[e];
        return QU::kNoIndex;
    }
    Computed Of(std::uint32_t e) const {
        Computed c;
        c.size = t->_fontSize[e];
        c.weight = t->_fontWeight[e];
        c.lineHeight = t->_textStyle[e].lineHeightKind == 0 ? 0 : t->_lineHeightPx[e];
        // As the text lines resolve it: against the element the value was inherited from.
        const std::uint16_t indent = QU::PropertyId("text-indent");
        const auto r = QU::EvalLength(*t->_styles, t->Value(e, indent), t->ContextOf(t->InheritSource(e, indent)),
                                      QU::Basis{});
        c.indent = r.ok ? r.px : -1;
        return c;
    }
    std::vector<std::byte> block;
    std::unique_ptr<Compile::CompiledPage> page;
    QU::TranslationOutput out;
    std::unique_ptr<QU::Translator> t;
    bool ok = false;
};

void ExpectSame(const Computed& got, const Computed& want, const char* who) {
    EXPECT_NEAR(got.size, want.size, 0.01) << who << " font-size";
    EXPECT_EQ(got.weight, want.weight) << who << " font-weight";
    EXPECT_NEAR(got.lineHeight, want.lineHeight, 0.01) << who << " line-height (0 = normal)";
    EXPECT_NEAR(got.indent, want.indent, 0.01) << who << " text-indent";
}

TEST(InheritedValues, ThroughTheCascadeAsTheTableSays) {
    const Ours ours;
    ASSERT_TRUE(ours.ok);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.html));
        const std::uint32_t e = ours.ElementOf(c.marker);
        ASSERT_NE(e, QU::kNoIndex);
        ExpectSame(ours.Of(e), Computed{c.size, c.lineHeight, c.indent, c.weight}, "ours");
    }
    // The inherited indent is found on the element that said it.
    const std::uint16_t indent = QU::PropertyId("text-indent");
    const std::uint32_t k12 = ours.ElementOf("k12");
    EXPECT_EQ(ours.t->InheritSource(k12, indent), ours.t->_parent[k12]);
    const std::uint32_t k11 = ours.ElementOf("k11");
    EXPECT_EQ(ours.t->InheritSource(k11, indent), k11);
}

TEST(InheritedValues, TheTableIsChromiumsComputedStyle) {
    QvTest::ScratchDir dir("brevanta-inherited");
    const std::string measuring = dir / "measure.html";
    QvTest::WriteWhole(measuring, MeasuringPage(true));
    const QvTest::ChromiumDom dom = QvTest::ChromiumDumpDom(measuring, 1280, 800);
    if (dom.missing) GTEST_SKIP() << dom.failure;
    ASSERT_TRUE(dom.failure.empty()) << dom.failure;
    const std::map<std::string, Computed> chromium = ReadChromium(dom.dom);
    ASSERT_EQ(chromium.size(), std::size(kCases)) << dom.dom.substr(0, 3000);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.html));
        ExpectSame(chromium.at(c.marker), Computed{c.size, c.lineHeight, c.indent, c.weight}, "chromium");
    }
}

}  // namespace
