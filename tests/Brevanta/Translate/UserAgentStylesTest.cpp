// The user-agent sheet element by element against Chromium's computed style: one page of
// the elements the sheet styles, each wrapped so that no margin collapses into its parent,
// measured by Chromium (the page's own script reads getComputedStyle) and translated by
// the browser (compile, cascade, translation) into the uidoc lines whose keys are read back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Compile/PageCompile.h"
#include "PageHarness.h"
#include "PrePass.h"
#include "Support/ChromiumReference.h"
#include "Support/EngineTestSupport.h"
#include "Support/LoopbackPeers.h"
#include "Translate/Translator.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Compile = Oskeldar::Brevanta::Compile;

namespace {

using TranslateTesting::Screen;

struct Element {
    const char* marker;  // the element's own text, unique in the page; its id in the measuring page
    const char* tag;
    const char* html;    // the element with the marker as its content
};

// Every element once, in the order of the sheet's sections.
const Element kElements[] = {
    {"k01", "p", "<p>k01</p>"},
    {"k02", "blockquote", "<blockquote>k02</blockquote>"},
    {"k03", "figure", "<figure>k03</figure>"},
    {"k04", "address", "<address>k04</address>"},
    {"k05", "center", "<center>k05</center>"},
    {"k06", "pre", "<pre>k06</pre>"},
    {"k07", "listing", "<listing>k07</listing>"},
    {"k08", "xmp", "<xmp>k08</xmp>"},
    {"k09", "code", "<p><code>k09</code></p>"},
    {"k10", "kbd", "<p><kbd>k10</kbd></p>"},
    {"k11", "samp", "<p><samp>k11</samp></p>"},
    {"k12", "tt", "<p><tt>k12</tt></p>"},
    {"k13", "big", "<p><big>k13</big></p>"},
    {"k14", "small", "<p><small>k14</small></p>"},
    {"k15", "em", "<p><em>k15</em></p>"},
    {"k16", "b", "<p><b>k16</b></p>"},
    {"k17", "code", "<h1>h <code>k17</code></h1>"},
    {"k18", "code", "<div style=\"font-size: 14px\"><code>k18</code></div>"},
    {"k19", "code", "<p><code style=\"font-family: monospace, monospace\">k19</code></p>"},
    {"k20", "h1", "<h1>k20</h1>"},
    {"k21", "h2", "<h2>k21</h2>"},
    {"k22", "h3", "<h3>k22</h3>"},
    {"k23", "h4", "<h4>k23</h4>"},
    {"k24", "h5", "<h5>k24</h5>"},
    {"k25", "h6", "<h6>k25</h6>"},
    {"k26", "li", "<ul><li>k26</li></ul>"},
    {"k27", "li", "<dir><li>k27</li></dir>"},
    {"k28", "dd", "<dl><dd>k28</dd></dl>"},
    {"k29", "td", "<table><tr><td>k29</td></tr></table>"},
    {"k30", "th", "<table><tr><th>k30</th></tr></table>"},
    {"k31", "fieldset", "<fieldset>k31</fieldset>"},
    {"k32", "legend", "<fieldset><legend>k32</legend>x</fieldset>"},
    {"k33", "hr", "<hr>"},
    {"k34", "nobr", "<p><nobr>k34</nobr></p>"},
};

// Chromium's view of one element, in px and words.
struct UserAgentStylesComputed {
    double margin[4] = {}, padding[4] = {};  // top, right, bottom, left
    double borderTop = 0, borderLeft = 0, fontSize = 0;
    bool bold = false, italic = false, monospace = false, pre = false, nowrap = false, centred = false;
};

std::string UserAgentStylesMeasuringPage(bool withScript) {
    std::string page = "<!DOCTYPE html><html><body>\n";
    for (const Element& e : kElements) {
        std::string html = e.html;
        if (withScript && html == "<hr>") html = "<hr id=k33>";
        // The measuring copy names its element by the marker.
        const std::string open = std::string("<") + e.tag;
        const std::size_t at = html.rfind(open, html.find(e.marker));
        if (withScript && at != std::string::npos && html != "<hr id=k33>")
            html.insert(at + open.size(), std::string(" id=") + e.marker);
        page += "<div style=\"padding: 1px\">" + html + "</div>\n";
    }
    if (withScript)
        page += "<pre id=out></pre><script>\n"
                "const props = ['margin-top', 'margin-right', 'margin-bottom', 'margin-left', 'padding-top',\n"
                "  'padding-right', 'padding-bottom', 'padding-left', 'border-top-width', 'border-left-width',\n"
                "  'font-size', 'font-weight', 'font-style', 'font-family', 'white-space', 'text-align'];\n"
                "let s = '';\n"
                "for (const e of document.querySelectorAll('[id^=k]')) {\n"
                "  const c = getComputedStyle(e);\n"
                "  s += e.id + '|' + props.map(p => c.getPropertyValue(p)).join('|') + '\\n';\n"
                "}\n"
                "document.getElementById('out').textContent = 'BEGIN\\n' + s + 'END';\n"
                "</script>\n";
    return page + "</body></html>\n";
}

std::map<std::string, UserAgentStylesComputed> UserAgentStylesReadChromium(const std::string& dom) {
    std::map<std::string, UserAgentStylesComputed> out;
    const std::size_t begin = dom.find("BEGIN\n"), end = dom.find("END", begin);
    if (begin == std::string::npos || end == std::string::npos) return out;
    std::istringstream in(dom.substr(begin + 6, end - begin - 6));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) f.push_back(cell);
        if (f.size() != 17) continue;
        UserAgentStylesComputed c;
        for (int i = 0; i < 4; ++i) c.margin[i] = std::stod(f[1 + i]), c.padding[i] = std::stod(f[5 + i]);
        c.borderTop = std::stod(f[9]);
        c.borderLeft = std::stod(f[10]);
        c.fontSize = std::stod(f[11]);
        c.bold = std::stoi(f[12]) >= 600;
        c.italic = f[13] == "italic";
        c.monospace = f[14].find("monospace") != std::string::npos;
        c.pre = f[15] == "pre";
        c.nowrap = f[15] == "nowrap";
        c.centred = f[16] == "center" || f[16] == "-webkit-center";
        out[f[0]] = c;
    }
    return out;
}

// The keys of a uidoc line (values may be quoted), and its indentation.
struct Line {
    std::size_t indent = 0;
    std::string kind;
    std::map<std::string, std::string> keys;
};

Line ParseLine(const std::string& text) {
    Line l;
    l.indent = text.find_first_not_of(' ');
    std::size_t i = l.indent;
    std::vector<std::string> words;
    while (i < text.size()) {
        std::string w;
        bool quoted = false;
        for (; i < text.size() && (quoted || text[i] != ' '); ++i) {
            if (text[i] == '"') quoted = !quoted;
            else w += text[i];
        }
        words.push_back(w);
        ++i;
    }
    if (!words.empty()) l.kind = words[0] + (words.size() > 1 ? " " + words[1] : "");
    for (const std::string& w : words)
        if (const std::size_t eq = w.find('='); eq != std::string::npos) l.keys[w.substr(0, eq)] = w.substr(eq + 1);
    return l;
}

double UserAgentStylesPx(const std::map<std::string, std::string>& keys, const char* key) {
    const auto it = keys.find(key);
    if (it == keys.end() || it->second == "auto") return 0;
    return std::stod(it->second);
}

// Our view of the element: its panel's box keys and the text keys of its marker's run,
// inherited from the enclosing text lines where the run does not repeat them.
struct UserAgentStylesOurs {
    bool found = false;
    UserAgentStylesComputed c;
};

UserAgentStylesOurs ReadOurs(const std::vector<Line>& lines, const Element& e) {
    UserAgentStylesOurs o;
    std::size_t text = lines.size(), panel = lines.size();
    const std::string panelKind = std::string("panel ") + e.tag + "#";
    if (std::string(e.tag) == "hr") {
        for (std::size_t i = 0; i < lines.size() && panel == lines.size(); ++i)
            if (lines[i].kind.rfind(panelKind, 0) == 0) panel = i;
    } else {
        for (std::size_t i = 0; i < lines.size() && text == lines.size(); ++i) {
            const auto t = lines[i].keys.find("text");
            if (t != lines[i].keys.end() && t->second == e.marker) text = i;
        }
        if (text == lines.size()) return o;
        for (std::size_t i = text; i-- > 0 && panel == lines.size();)
            if (lines[i].indent < lines[text].indent && lines[i].kind.rfind(panelKind, 0) == 0) panel = i;
    }
    if (panel == lines.size()) return o;
    o.found = true;
    const auto& box = lines[panel].keys;
    const char* margins[4] = {"mt", "mr", "mb", "ml"};
    const char* paddings[4] = {"pt", "pr", "pb", "pl"};
    for (int i = 0; i < 4; ++i) o.c.margin[i] = UserAgentStylesPx(box, margins[i]), o.c.padding[i] = UserAgentStylesPx(box, paddings[i]);
    o.c.borderTop = box.count("bw") ? UserAgentStylesPx(box, "bw") : UserAgentStylesPx(box, "bt");
    o.c.borderLeft = box.count("bw") ? UserAgentStylesPx(box, "bw") : UserAgentStylesPx(box, "bl");
    o.c.fontSize = 16;
    if (text == lines.size()) return o;
    // The run's own keys first, then those of each enclosing text line.
    std::map<std::string, std::string> style = lines[text].keys;
    // An inline box carries its own white-space mode.
    if (box.count("iws")) style.emplace("ws", box.at("iws"));
    std::size_t indent = lines[text].indent;
    for (std::size_t i = text; i-- > 0;) {
        if (lines[i].indent >= indent) continue;
        indent = lines[i].indent;
        if (lines[i].kind.rfind("text ", 0) != 0) continue;
        for (const auto& [k, v] : lines[i].keys) style.emplace(k, v);
    }
    if (style.count("size")) o.c.fontSize = std::stod(style["size"]);
    o.c.bold = style.count("weight") && std::stoi(style["weight"]) >= 600;
    o.c.italic = style["italic"] == "1";
    const std::string family = style["family"];
    o.c.monospace = family == "Consolas" || family.find("Mono") != std::string::npos ||
                    family.find("Courier") != std::string::npos;
    o.c.pre = style["ws"] == "pre";
    o.c.nowrap = style["ws"] == "nowrap";
    o.c.centred = style["align"] == "center";
    return o;
}

TEST(UserAgentStyles, EachElementAsChromiumComputesIt) {
    QvTest::ScratchDir dir("brevanta-ua-styles");
    const std::string measuring = dir / "measure.html";
    QvTest::WriteWhole(measuring, UserAgentStylesMeasuringPage(true));
    const QvTest::ChromiumDom dom = QvTest::ChromiumDumpDom(measuring, 1280, 800);
    if (dom.missing) GTEST_SKIP() << dom.failure;
    ASSERT_TRUE(dom.failure.empty()) << dom.failure;
    const std::map<std::string, UserAgentStylesComputed> chromium = UserAgentStylesReadChromium(dom.dom);
    ASSERT_EQ(chromium.size(), std::size(kElements)) << dom.dom.substr(0, 3000);

    const std::string html = UserAgentStylesMeasuringPage(false);
    Compile::PageSource source;
    source.url = "https://example.test/page.html";
    auto page = Compile::ParseAndCompile(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()), source,
        Compile::CompileMemory());
    ASSERT_TRUE(page.has_value());
    auto r = QU::TranslateInto(*page, Screen(), QU::DefaultOptions(), {}, {});
    ASSERT_TRUE(r.has_value());
    std::vector<Line> lines;
    std::istringstream in(r->text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(ParseLine(line));

    for (const Element& e : kElements) {
        SCOPED_TRACE(std::string(e.html));
        const UserAgentStylesComputed& want = chromium.at(e.marker);
        const UserAgentStylesOurs ours = ReadOurs(lines, e);
        ASSERT_TRUE(ours.found) << "no line for the element";
        const UserAgentStylesComputed& got = ours.c;
        const char* sides[4] = {"top", "right", "bottom", "left"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got.margin[i], want.margin[i], 0.05) << "margin-" << sides[i];
            EXPECT_NEAR(got.padding[i], want.padding[i], 0.05) << "padding-" << sides[i];
        }
        EXPECT_NEAR(got.borderTop, want.borderTop, 0.05) << "border-top-width";
        EXPECT_NEAR(got.borderLeft, want.borderLeft, 0.05) << "border-left-width";
        EXPECT_NEAR(got.fontSize, want.fontSize, 0.01) << "font-size";
        EXPECT_EQ(got.bold, want.bold) << "font-weight";
        EXPECT_EQ(got.italic, want.italic) << "font-style";
        EXPECT_EQ(got.monospace, want.monospace) << "font-family";
        EXPECT_EQ(got.pre, want.pre) << "white-space";
        EXPECT_EQ(got.nowrap, want.nowrap) << "white-space";
        EXPECT_EQ(got.centred, want.centred) << "text-align";
    }
}

}  // namespace
