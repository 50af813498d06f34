#pragma once
// Shared by the translation benchmarks: the page harness with failures thrown, a count of
// document lines that hold a key, and the timed loop over one page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#define TRANSLATE_HARNESS_CHECK(ok, what) \
    do {                                  \
        if (!(ok)) throw std::runtime_error(std::string("page harness step failed: ") + std::string(what)); \
    } while (0)
#include "Html/NameTables.h"
#include "PageHarness.h"
#include "Translate/ScratchArena.h"
#include "Translate/Translate.h"
#include "Ui/Documents/UiDoc.h"

namespace TranslateBench {

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;

// Lines of the parsed document that contain `start` and hold `key` after it.
inline std::size_t CountLines(const QU::TranslationOutput& out, const std::string& start, const std::string& key) {
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out.text);
    if (!parsed.ok || parsed.declarations.size() != out.lineCount + 1) throw std::runtime_error("document refused");
    std::size_t n = 0;
    for (std::size_t at = 0; (at = out.text.find(start, at)) != std::string::npos;) {
        const std::size_t end = std::min(out.text.find('\n', at), out.text.size());
        if (std::string_view(out.text).substr(at, end - at).find(key) != std::string_view::npos) ++n;
        at = end;
    }
    return n;
}

inline void TimeTranslation(benchmark::State& state, TranslateTesting::PageHarness& h) {
    QU::Viewport vp;
    std::string buffer;
    QU::TranslateScratch::ForThread().peak = 0;
    for (auto _ : state) {
        auto out = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, std::move(buffer));
        if (!out) throw std::runtime_error("translation failed");
        buffer = std::move(out->text);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["scratch_peak_bytes"] = double(QU::TranslateScratch::ForThread().peak);
}

}  // namespace TranslateBench
