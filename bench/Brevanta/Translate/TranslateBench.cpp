// Translating a generated page: 20,000 elements of nested blocks, inline content and
// tables, against parsing the same page with our HTML parser; and the held-positioned
// passes on 10,000 list items with markers plus 10,000 absolute boxes against half of
// that page. Each run first checks that the translation succeeds with one line per kept
// element plus the viewport panel. The same generated page is laid out and painted by
// headless Chromium (served on loopback, scripts refused), timed from its own trace: each
// run first checks that Chromium laid out as many objects as the translator kept nodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compile/ParseDocument.h"
#define TRANSLATE_HARNESS_CHECK(ok, what) \
    do {                                  \
                                          \
        if (!(ok)) throw std::runtime_error(std::string("page harness step failed: ") + std::string(what)); \
    } while (0)
#include "PageHarness.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"
#include "Support/ChromiumReference.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Compile = Oskeldar::Brevanta::Compile;

namespace {

std::string GeneratedPage(int elements) {
    std::string html;
    int made = 0;
    while (made < elements) {
        html += "<div><section><p>text <a>link</a> more <em>x</em></p></section>";
        html += "<table><tr><td>a</td><td>b</td></tr></table></div>";
        made += 9;
    }
    return html;
}

std::uint32_t Kept(const Compile::CompiledPage& page) {
    std::uint32_t n = 0;
    for (std::uint8_t k : page.nodes.rendered) n += k != 0;
    return n;
}

// The document parses with one declaration per counted line, and every text node of the
// page (none is blank) is written as one text or span line.
bool EveryTextWritten(const Compile::CompiledPage& page, const QU::TranslationOutput& out) {
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out.text);
    if (!parsed.ok || parsed.declarations.size() != out.lineCount + 1) return false;
    std::size_t texts = 0, written = 0;
    for (std::size_t r = 0; r < page.nodes.Size(); ++r) texts += page.nodes.kind[r] == 0 && page.nodes.rendered[r];
    for (const auto& d : parsed.declarations) written += (d.has_text || d.is_span) && !d.text.empty();
    return texts == written;
}

void TranslatePage(benchmark::State& state) {
    TranslateTesting::PageHarness h(GeneratedPage(20000));
    h.Build();
    QU::Viewport vp;
    auto check = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    if (!check || !EveryTextWritten(h.page, *check)) throw std::runtime_error("translation check failed");
    std::string buffer;
    for (auto _ : state) {
        auto out = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, std::move(buffer));
        buffer = std::move(out->text);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["scratch_peak_bytes"] = double(QU::TranslateScratch::ForThread().peak);
    state.counters["elements"] = double(Kept(h.page));
}

void ParsePage(benchmark::State& state) {
    const std::string html = GeneratedPage(20000);
    const auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size());
    Compile::CompileMemory memory;
    for (auto _ : state) {
        auto page = Oskeldar::Brevanta::Html::ParseDocument(bytes, std::move(memory));
        if (!page) throw std::runtime_error("parse failed");
        memory = std::move(page->memory);
    }
}

// One Chromium load of `html` at 1920x1080, its trace (devtools timeline, JSON, one event a
// line) read for the complete events of the page's frame from its first parse on: layout
// is "Layout", paint is "PrePaint" plus "Paint", style "UpdateLayoutTree".
struct ChromiumRun {
    double layoutMs = 0, paintMs = 0, styleMs = 0;
    std::uint64_t objects = 0;  // the largest layout's object count
    bool missing = false;
    std::string failure;
};

std::string Field(const std::string& line, const std::string& key, bool last) {
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = last ? line.rfind(quoted) : line.find(quoted);
    if (at == std::string::npos) return {};
    std::size_t b = at + quoted.size(), e = b;
    if (b < line.size() && line[b] == '"') {
        e = line.find('"', ++b);
        return e == std::string::npos ? std::string{} : line.substr(b, e - b);
    }
    while (e < line.size() && line[e] >= '0' && line[e] <= '9') ++e;
    return line.substr(b, e - b);
}

ChromiumRun RunChromium(const std::string& html) {
    ChromiumRun run;
    QvTest::ScratchDir dir("brevanta-translate-bench");
    dir.MakeDir("site");
    dir.Write("site/page.html", html);
    const std::string trace = dir / "trace.json";
    const QvTest::ChromiumShot shot =
        QvTest::ChromiumScreenshot(dir / "site", "page.html", 1920, 1080, dir / "page.png",
                                   {"--trace-startup=devtools.timeline", "--trace-startup-format=json",
                                    "--trace-startup-file=" + trace, "--trace-startup-duration=0"});
    if (!shot.ok) {
        run.missing = shot.missing;
        run.failure = shot.failure;
        return run;
    }
    std::ifstream in(trace);
    std::vector<std::string> events;
    for (std::string line; std::getline(in, line);)
        if (line.find("\"ph\":\"X\"") != std::string::npos) events.push_back(std::move(line));
    // Top-level keys come after "args", so the last "name", "dur" and "ts" are the event's own.
    std::string frame;
    unsigned long long from = ~0ull;
    for (const std::string& e : events)
        if (Field(e, "name", true) == "ParseHTML" && Field(e, "url", false).ends_with("/page.html")) {
            frame = Field(e, "frame", false);
            from = std::min(from, std::strtoull(Field(e, "ts", true).c_str(), nullptr, 10));
        }
    if (frame.empty()) {
        run.failure = "the chromium trace holds no parse of the page";
        return run;
    }
    for (const std::string& e : events) {
        if (Field(e, "frame", false) != frame || std::strtoull(Field(e, "ts", true).c_str(), nullptr, 10) < from)
            continue;
        const std::string name = Field(e, "name", true);
        const double ms = std::strtod(Field(e, "dur", true).c_str(), nullptr) / 1000.0;
        if (name == "Layout") {
            run.layoutMs += ms;
            run.objects = std::max<std::uint64_t>(run.objects, std::strtoull(Field(e, "totalObjects", false).c_str(), nullptr, 10));
        } else if (name == "PrePaint" || name == "Paint") {
            run.paintMs += ms;
        } else if (name == "UpdateLayoutTree") {
            run.styleMs += ms;
        }
    }
    if (run.paintMs == 0) run.failure = "the chromium trace holds no paint of the page";
    return run;
}

// Chromium's layout and paint of the page TranslatePage translates, one load an iteration.
void ChromiumLayoutPaint(benchmark::State& state) {
    const std::string html = GeneratedPage(20000);
    TranslateTesting::PageHarness h(html);
    h.Build();
    QU::Viewport vp;
    auto check = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    if (!check || !EveryTextWritten(h.page, *check)) throw std::runtime_error("translation check failed");
    double layout = 0, paint = 0, style = 0;
    for (auto _ : state) {
        const ChromiumRun run = RunChromium(html);
        if (!run.failure.empty()) {
            state.SkipWithError(run.failure.c_str());
            return;
        }
        if (run.objects != Kept(h.page)) {
            const std::string why = "chromium laid out " + std::to_string(run.objects) + " objects, the translator kept " +
                                    std::to_string(Kept(h.page)) + " nodes";
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime((run.layoutMs + run.paintMs) / 1000.0);
        layout += run.layoutMs;
        paint += run.paintMs;
        style += run.styleMs;
    }
    const double n = double(state.iterations());
    state.counters["layout_ms"] = layout / n;
    state.counters["paint_ms"] = paint / n;
    state.counters["style_ms"] = style / n;
    state.counters["elements"] = double(Kept(h.page));
}

// The style pass (box classification, style resolution, box style analysis) over 20,000
// divs whose declarations come from 5,000 distinct sets, so 5,000 distinct cascade rows;
// against Chromium's style recalculation of the same page with the sets as style
// attributes. Each run first checks every div's width and tint and the row count.
// Layout-group declarations from one half of the key, box-group ones from the other: the
// row store holds at most 4,096 rows a group, so the 5,000 rows are 2,500 of each.
std::string StyleOf(int i) {
    const int k = i % 5000, a = k % 2500, b = k / 2;
    return "display: block; width: " + std::to_string(100 + a) + "px; margin-left: " + std::to_string(a % 13) +
           "px; padding-top: " + std::to_string(a % 7) + "%; background-color: rgb(" + std::to_string(b % 256) + ", 0, " +
           std::to_string(b / 256) + "); opacity: 1";
}

std::string StyledPage(bool attributes) {
    std::string html;
    for (int i = 0; i < 20000; ++i)
        html += attributes ? "<div style=\"" + StyleOf(i) + "\">x</div>" : std::string("<div>x</div>");
    return html;
}

TranslateTesting::PageHarness& StyledHarness() {
    static TranslateTesting::PageHarness* h = [] {
        auto* page = new TranslateTesting::PageHarness(StyledPage(false));
        const auto divs = page->All(Oskeldar::Brevanta::Html::ElementNames::kDiv);
        for (std::size_t i = 0; i < divs.size(); ++i) page->Style(divs[i], StyleOf(int(i)));
        page->Build();
        return page;
    }();
    return *h;
}

void StylePass(benchmark::State& state) {
    TranslateTesting::PageHarness& h = StyledHarness();
    const auto divs = h.All(Oskeldar::Brevanta::Html::ElementNames::kDiv);
    std::vector<std::byte> block(std::size_t(Kept(h.page) + 16) * 1024);
    QU::Viewport vp;
    vp.width = 1920;
    vp.height = 1080;
    {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.Analyze()) throw std::runtime_error("style pass failed");
        std::set<std::uint32_t> rows;
        for (std::size_t i = 0; i < divs.size(); ++i) {
            const std::uint32_t e = TranslateTesting::PageHarness::ElementOf(t, divs[i]);
            const int k = int(i) % 5000, a = k % 2500, b = k / 2;
            const std::uint32_t rgba = std::uint32_t(b % 256) | std::uint32_t(b / 256) << 16 | 0xFF000000u;
            if (e == QU::kNoIndex || t._width[e].kind != 2 || t._width[e].px != 100 + a || t._tint[e].colour != rgba ||
                t._paddings[e].v[1].fraction != (a % 7) / 100.0 || t._margins[e].v[0].px != a % 13)
                throw std::runtime_error("style pass check failed at div " + std::to_string(i));
            rows.insert(h.page.nodes.layoutRow[divs[i]]);
            rows.insert(0x80000000u | h.page.nodes.boxRow[divs[i]]);
        }
        if (rows.size() != 5000) throw std::runtime_error("expected 5,000 distinct cascade rows, got " + std::to_string(rows.size()));
    }
    for (auto _ : state) {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.Analyze()) throw std::runtime_error("style pass failed");
        benchmark::DoNotOptimize(t._tint.data());
    }
    state.counters["elements"] = double(divs.size());
    state.counters["ns_per_element"] =
        benchmark::Counter(double(divs.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Chromium's style recalculation ("UpdateLayoutTree") of the styled page, one load an iteration.
void ChromiumStyle(benchmark::State& state) {
    const std::string html = StyledPage(true);
    const std::uint32_t kept = Kept(StyledHarness().page);
    double style = 0;
    for (auto _ : state) {
        const ChromiumRun run = RunChromium(html);
        if (!run.failure.empty()) {
            state.SkipWithError(run.failure.c_str());
            return;
        }
        if (run.objects != kept) {
            const std::string why = "chromium laid out " + std::to_string(run.objects) + " objects, the translator kept " +
                                    std::to_string(kept) + " nodes";
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(run.styleMs / 1000.0);
        style += run.styleMs;
    }
    state.counters["style_ms"] = style / double(state.iterations());
    state.counters["ns_per_element"] = style / double(state.iterations()) * 1e6 / 20000.0;
}

// Text: 10,000 paragraphs of mixed inline markup (runs of text with a link or a bold box
// as spans, line breaks), styled as the user-agent sheet would; the three kinds of
// paragraph keep the page under the element and line limits. Each run first checks that
// the document parses and that the first paragraphs' texts read back as collapsed.
constexpr const char* kParagraphs[3] = {"<p>Intro  text <a>a link</a><br>\n more</p>", "<p>Then <b>bold</b>  end </p>",
                                        "<p> plain words<br>on two lines</p>"};
constexpr const char* kParagraphSheet =
    "p { display: block } b { font-weight: 700 } em { font-style: italic } a { color: rgb(0, 0, 238) } "
    "html, body { display: block }";

TranslateTesting::PageHarness& TextHarness() {
    static TranslateTesting::PageHarness* h = [] {
        std::string html;
        for (int i = 0; i < 10000; ++i) html += kParagraphs[i % 3];
        auto* page = new TranslateTesting::PageHarness(html);
        namespace Names = Oskeldar::Brevanta::Html::ElementNames;
        const std::pair<std::uint8_t, const char*> styles[] = {
            {Names::kHtml, "display: block"}, {Names::kBody, "display: block"}, {Names::kP, "display: block"},
            {*Names::Lookup(1, "b"), "display: inline; font-weight: 700"},
            {*Names::Lookup(1, "em"), "display: inline; font-style: italic"},
            {*Names::Lookup(1, "a"), "display: inline; color: rgb(0, 0, 238)"},
            {*Names::Lookup(1, "br"), "display: inline"}};
        for (auto [id, style] : styles)
            for (std::uint32_t r : page->All(id)) page->Style(r, style);
        page->Build();
        return page;
    }();
    return *h;
}

void CheckTextDocument(const QU::TranslationOutput& out) {
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out.text);
    if (!parsed.ok) throw std::runtime_error("the text document does not parse: " + parsed.message);
    std::vector<std::string> texts;
    for (const auto& d : parsed.declarations)
        if ((d.has_text || d.is_span) && texts.size() < 9) texts.push_back(d.text);
    // The break after the link is a span of its own: its last text sits in another parent.
    const std::vector<std::string> want = {"Intro text ", "a link", "\n", "more", "Then ", "bold", " end", "plain words\n",
                                           "on two lines"};
    if (texts != want) {
        std::string got;
        for (const auto& t : texts) got += "[" + t + "]";
        throw std::runtime_error("the first paragraphs' texts differ: " + got);
    }
}

void TranslateText(benchmark::State& state) {
    TranslateTesting::PageHarness& h = TextHarness();
    QU::Viewport vp;
    auto check = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    if (!check) throw std::runtime_error("text translation failed: " + std::to_string(int(check.error())) + " kept " + std::to_string(Kept(h.page)));
    CheckTextDocument(*check);
    std::string buffer;
    for (auto _ : state) {
        auto out = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, std::move(buffer));
        buffer = std::move(out->text);
        benchmark::DoNotOptimize(buffer.data());
    }
    // The memo hit rates of one translation, run by phases to reach the memos.
    std::vector<std::byte> block(std::size_t(Kept(h.page) + 16) * 1024);
    QU::TranslationOutput out;
    QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
    if (!t.Analyze()) throw std::runtime_error("analysis failed");
    state.counters["font_memo_hit_rate"] = double(t._fontKeys.hits) / double(std::max<std::uint64_t>(1, t._fontKeys.lookups));
    state.counters["text_memo_hit_rate"] = double(t._textKeys.hits) / double(std::max<std::uint64_t>(1, t._textKeys.lookups));
    state.counters["runs"] = double(t._runs.size());
    state.counters["elements"] = double(Kept(h.page));
}

// Chromium's layout and paint of the same paragraphs (the styles as a sheet), one load an iteration.
void ChromiumText(benchmark::State& state) {
    std::string html = std::string("<style>") + kParagraphSheet + "</style>";
    for (int i = 0; i < 10000; ++i) html += kParagraphs[i % 3];
    const std::uint32_t kept = Kept(TextHarness().page);
    double layout = 0, paint = 0;
    for (auto _ : state) {
        const ChromiumRun run = RunChromium(html);
        if (!run.failure.empty()) {
            state.SkipWithError(run.failure.c_str());
            return;
        }
        // The style element and its text are Chromium's own two extra objects at most.
        if (run.objects < kept || run.objects > kept + 2) {
            const std::string why = "chromium laid out " + std::to_string(run.objects) + " objects, the translator kept " +
                                    std::to_string(kept) + " nodes";
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime((run.layoutMs + run.paintMs) / 1000.0);
        layout += run.layoutMs;
        paint += run.paintMs;
    }
    state.counters["layout_ms"] = layout / double(state.iterations());
    state.counters["paint_ms"] = paint / double(state.iterations());
}

// Phases run by hand so the columns a later analysis fills can be set.
void HeldPositioned(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string html = "<ul>";
    for (int i = 0; i < n; ++i) html += "<li><p><b></b></p></li>";
    html += "</ul>";
    TranslateTesting::PageHarness h(html);
    h.Build();
    std::vector<std::byte> block(std::size_t(Kept(h.page) + 16) * 1024);
    QU::Viewport vp;
    for (auto _ : state) {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.BuildElements()) throw std::runtime_error("pre-pass failed");
        for (std::uint32_t e = 0; e < t.Count(); ++e) {
            if (t.IsHtml(e, 57)) t._markerText[e] = {0, 1};
            if (t.IsHtml(e, *Oskeldar::Brevanta::Html::ElementNames::Lookup(1, "b"))) {
                t._position[e] = 3;
                t._insets[e].v[0] = t._insets[e].v[1] = QU::Length{2, 0, 0};
            }
        }
        if (!t.BuildLines()) throw std::runtime_error("line list failed");
        t.StackOrder();
        QU::UiDocEmitter(t).EmitLines();
        if (t._absPairs.size() != std::size_t(n)) throw std::runtime_error("held boxes not found");
        benchmark::DoNotOptimize(out.text.data());
    }
}

// The pre-pass over one table of `rows` rows of 100 cells, with the table displays (the
// grid built) and without them (the same pre-pass, no grid): the difference is the grid.
// 600 rows keep the page under the translator's element limit.
void TableGrid(benchmark::State& state) {
    const int rows = 600, cols = 100;
    const bool grid = state.range(0) != 0;
    std::string html = "<table><tbody>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < cols; ++c) html += "<td></td>";
        html += "</tr>";
    }
    html += "</tbody></table>";
    TranslateTesting::PageHarness h(html);
    namespace Names = Oskeldar::Brevanta::Html::ElementNames;
    if (grid) {
        const std::pair<std::uint8_t, const char*> roles[] = {{Names::kTable, "display: table"},
                                                              {Names::kTbody, "display: table-row-group"},
                                                              {Names::kTr, "display: table-row"},
                                                              {Names::kTd, "display: table-cell"}};
        for (auto [id, style] : roles)
            for (std::uint32_t r : h.All(id)) h.Style(r, style);
    }
    h.Build();
    std::vector<std::byte> block(std::size_t(Kept(h.page) + 16) * 2048);
    QU::Viewport vp;
    {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.BuildElements()) throw std::runtime_error("pre-pass failed");
        const std::size_t want = grid ? 1 + 1 + rows + std::size_t(rows) * cols : 0;
        if (t._tableCells.size() != want) throw std::runtime_error("grid check failed");
        if (grid && t._tableCells.front().kind != 1) throw std::runtime_error("grid check failed");
    }
    for (auto _ : state) {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.BuildElements()) throw std::runtime_error("pre-pass failed");
        benchmark::DoNotOptimize(t._tableCells.data());
    }
    state.counters["cells"] = double(rows) * cols;
}

BENCHMARK(TranslateText)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumText)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(StylePass)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumStyle)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(TableGrid)->Arg(1)->Arg(0)->ArgNames({"grid"})->Unit(benchmark::kMillisecond);
BENCHMARK(TranslatePage)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(ParsePage)->Unit(benchmark::kMillisecond);
BENCHMARK(ChromiumLayoutPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(HeldPositioned)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
