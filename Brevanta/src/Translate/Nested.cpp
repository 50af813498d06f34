// SVG images as nested documents: each distinct source of a page's images is compiled
// and translated by itself once per thread, and the first SVG root's vector lines are
// kept for the image elements that show it. Nothing is fetched for a nested document and
// nested documents do not nest further.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "Compile/DomView.h"
#include "Compile/PageCompile.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {
// Collects the vector sources a page shows as images, list markers and background layers, compiles
// the ones the cache lacks, and builds sorted lookup tables from them. RunNestedDocuments does
// this through the three source getters, and the Find methods then answer from the tables, so they
// give null until it has run. CompileNestedDocument parses one source and runs a second Translator
// over it, whose TranslateNested returns the result. The cache owns the documents, while the
// tables hold plain pointers into it. It also lends its parser memory and a scratch block to one
// compile after another.
constexpr std::uint8_t kHtmlImg = 44, kHtmlVideo = 107;

// Bisection over an ascending owner list and the documents parallel to it.
template <typename Owners, typename Documents>
const NestedDocument* FindOwnedDocument(const Owners& owners, const Documents& documents, std::uint32_t e) {
    const auto it = std::lower_bound(owners.begin(), owners.end(), e);
    if (it == owners.end() || *it != e) return nullptr;
    return documents[std::size_t(it - owners.begin())];
}

// The fallback is used only when the name table doesn't know the name.
std::uint8_t NestedHtmlId(const char* name, std::uint8_t fallback) {
    const auto id = Html::ElementNames::Lookup(std::uint8_t(Html::NodeKind::HtmlElement), name);
    return id ? *id : fallback;
}
}  // namespace

// An empty view means there is nothing to compile, and callers test just that. An img needs a
// nonzero inner layout, an object or generated image needs exactly 3, and a video has no such
// condition.
std::string_view Translator::NestedSource(std::uint32_t e) const {
    static const std::uint8_t img = NestedHtmlId("img", kHtmlImg), video = NestedHtmlId("video", kHtmlVideo);
    const bool candidate = (IsHtml(e, img) && _innerLayout[e] != 0) || IsHtml(e, video) ||
                           (IsHtml(e, Html::ElementNames::kObject) && _innerLayout[e] == 3) ||
                           (GeneratedImage(e) && _innerLayout[e] == 3);
    if (!candidate || !_imageRows || _imageRow.empty()) return {};
    const std::uint32_t row = _imageRow[e];
    if (row == kNoIndex || row >= _imageRows->svgText.size()) return {};
    return _imageRows->svgText[row];
}

// With a first row of 12, layer 2 reads row 14. The missing row is tested before the addition,
// because kNoIndex plus k would no longer be recognised.
std::string_view Translator::BackgroundNestedSource(std::uint32_t e, std::uint32_t k) const {
    if (!_imageRows || _backgroundImageRow.empty() || _backgroundImageRow[e] == kNoIndex) return {};
    // The layers' rows follow the first one's.
    const std::uint32_t row = _backgroundImageRow[e] + k;
    if (row >= _imageRows->svgText.size()) return {};
    return _imageRows->svgText[row];
}

std::string_view Translator::MarkerNestedSource(std::uint32_t e) const {
    if (!_imageRows || _markerImageRow.empty()) return {};
    const std::uint32_t row = _markerImageRow[e];
    if (row == kNoIndex || row >= _imageRows->svgText.size()) return {};
    return _imageRows->svgText[row];
}

// Works as mark and sweep over the cache: marks are cleared, sources in use are marked or
// compiled, and the rest is dropped. The tables are filled only after that, so they hold no
// pointer to a dropped document. An icon shown by ten images is compiled once and found nine
// times.
void Translator::RunNestedDocuments() {
    if (!_nested) return;
    NestedCache& cache = *_nested;
    for (NestedCacheEntry& entry : cache.entries) entry.used = 0;
    auto find = [&](std::string_view source) -> NestedCacheEntry* {
        for (NestedCacheEntry& entry : cache.entries)
            if (entry.source == source) return &entry;
        return nullptr;
    };
    const auto compile = [&](std::string_view source) {
        if (source.empty()) return;
        if (NestedCacheEntry* entry = find(source)) {
            entry->used = 1;
            return;
        }
        // The key is a copy of the source text, independent of the image rows. A compile that
        // fails is kept too, as an empty document, so later uses of the same source don't repeat
        // it.
        auto document = std::make_unique<NestedDocument>(CompileNestedDocument(*this, source, cache));
        cache.entries.push_back(NestedCacheEntry{std::string(source), std::move(document), 1});
    };
    for (std::uint32_t e = 0; e < Count(); ++e) {
        compile(NestedSource(e));
        compile(MarkerNestedSource(e));
        for (std::uint32_t k = 0, n = BackgroundImageCount(e); k < n; ++k) compile(BackgroundNestedSource(e, k));
    }
    // Has to follow the whole marking loop, or a source first met on a later element would be
    // thrown away and compiled again.
    std::erase_if(cache.entries, [](const NestedCacheEntry& entry) { return entry.used == 0; });
    for (std::uint32_t e = 0; e < Count(); ++e) {
        const std::string_view source = NestedSource(e);
        if (source.empty()) continue;
        const NestedCacheEntry* entry = find(source);
        if (!entry || entry->document->vectorText.empty()) continue;
        _nestedOwners.push_back(e);
        // The document is a separate heap object, so this pointer stays good when entries move
        // within the cache. It ends when a later run sweeps the entry away.
        _nestedDocs.push_back(entry->document.get());
    }
    const auto compiled = [&](std::string_view source) -> const NestedDocument* {
        if (source.empty()) return nullptr;
        const NestedCacheEntry* entry = find(source);
        return entry && !entry->document->vectorText.empty() ? entry->document.get() : nullptr;
    };
    // Background layers by image row, markers by element.
    std::vector<std::pair<std::uint32_t, const NestedDocument*>> layers;
    for (std::uint32_t e = 0; e < Count(); ++e) {
        if (const NestedDocument* d = compiled(MarkerNestedSource(e))) {
            _nestedMarkerOwners.push_back(e);
            _nestedMarkers.push_back(d);
        }
        for (std::uint32_t k = 0, n = BackgroundImageCount(e); k < n; ++k)
            if (const NestedDocument* d = compiled(BackgroundNestedSource(e, k)))
                layers.emplace_back(_backgroundImageRow[e] + k, d);
    }
    // The lookup bisects, and rows need not rise with the element index, so they are sorted here.
    // The element-keyed tables are filled in ascending order and need no sort. Elements sharing a
    // row are harmless duplicates: the same row means the same source and document.
    std::sort(layers.begin(), layers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [row, d] : layers) {
        _nestedBackgroundOwners.push_back(row);
        _nestedBackgrounds.push_back(d);
    }
}

// Backgrounds are keyed by image row, unlike the other two tables, because one element can have
// several layers.
const NestedDocument* Translator::FindNestedBackground(std::uint32_t e, std::uint32_t k) const {
    if (_backgroundImageRow.empty() || _backgroundImageRow[e] == kNoIndex) return nullptr;
    return FindOwnedDocument(_nestedBackgroundOwners, _nestedBackgrounds, _backgroundImageRow[e] + k);
}

const NestedDocument* Translator::FindNestedMarker(std::uint32_t e) const {
    return FindOwnedDocument(_nestedMarkerOwners, _nestedMarkers, e);
}

const NestedDocument* Translator::FindNestedDocument(std::uint32_t e) const {
    return FindOwnedDocument(_nestedOwners, _nestedDocs, e);
}

// Runs the translation steps in order, each on the results of the one before, and gives an empty
// document if there are no elements or no SVG root. Later roots are ignored.
NestedDocument Translator::TranslateNested() {
    _nestedDocument = true;
    if (!BuildElements()) return {};
    ResolveStyles();
    AnalyzeElements();
    TranslateSvgRoots();
    if (_svgRoots.empty()) return {};
    const SvgRoot& r = _svgRoots.front();
    UiDocEmitter(*this).EmitSvgRootLines(r, 0);
    _text.Finish();
    NestedDocument d;
    std::copy(r.viewBox, r.viewBox + 4, d.viewBox);
    d.aspectText = r.preserveAspectRatio;
    d.vectorText = std::move(_out->text);
    // Only the entries recorded for this root are taken, with code 9 left out. A code and property
    // pair is kept once, however often it occurs.
    for (std::uint32_t i = r.untranslatedBegin; i < r.untranslatedEnd && i < _out->untranslated.size(); ++i) {
        const Compile::Untranslated& u = _out->untranslated[i];
        if (u.code == 9) continue;
        const std::pair<std::uint8_t, std::uint16_t> key{u.code, u.property};
        if (std::find(d.untranslated.begin(), d.untranslated.end(), key) == d.untranslated.end())
            d.untranslated.push_back(key);
    }
    d.viewBoxFlag = r.hasViewBox;
    return d;
}

// Compiles one source into a self-contained result; the page, the output and the inner Translator
// are gone when it returns.
NestedDocument CompileNestedDocument(const Translator& t, std::string_view source, NestedCache& cache) {
    ++cache.compiles;
    // The memory is moved out of the cache for the compile and put back at the end. After a failed
    // parse it isn't returned, and the next call starts with a new one.
    Compile::CompileMemory memory = cache.memory ? std::move(*cache.memory) : Compile::CompileMemory();
    cache.memory.reset();
    Compile::PageSource pageSource;
    // The page's own viewport isn't used. Entries are found by source text alone, so a result that
    // varied with the page's size couldn't be shared.
    Viewport viewport;  // 1280 x 720 at 16 px, scale 1
    pageSource.SetViewport(viewport);
    auto compiled = Compile::ParseAndCompile(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(source.data()), source.size()), pageSource,
        std::move(memory));
    if (!compiled) return {};
    Compile::CompiledPage& page = *compiled;

    std::uint64_t kept = 0;
    for (std::uint8_t k : page.nodes.rendered) kept += k != 0;
    NestedCache::Scratch& s = cache.scratch;
    // Rounds the Translator's size up to a multiple of 64, so 1000 bytes would become 1024. The
    // arena begins right after it.
    constexpr std::uint64_t kHead = (sizeof(Translator) + 63) / 64 * 64;
    const std::uint64_t want = std::max({(kept + 16) * 1024, s.peak, 2 * kHead});
    // The block only grows, with an eighth to spare: 100 rendered nodes ask for 118784 bytes and,
    // if that is the largest need, get 133632. The old block is released first, so the two never
    // exist together.
    if (s.capacity < want) {
        s.block.reset();
        s.capacity = want + want / 8;
        s.block.reset(new std::byte[s.capacity]);
    }

    NestedDocument result;
    {
        TranslationOutput output;
        // The Translator is built at the head of the scratch block and its arena takes the
        // remainder. Since the block is kept for reuse, the destructor has to be called by hand,
        // after the result and the usage figures are read.
        Translator* nested = new (s.block.get()) Translator(page, viewport, t._options, {}, output,
                                                            s.block.get() + kHead, s.capacity - kHead, nullptr);
        result = nested->TranslateNested();
        // Overflow is counted as well, so the next block is large enough to hold what spilled over
        // this time.
        const std::uint64_t used = kHead + nested->_arena.Used() + nested->_arena.OverflowBytes();
        if (used > s.peak) s.peak = used;
        nested->~Translator();
    }
    // The DOM lives in the document arena: it goes before the arenas are kept.
    page.view.reset();
    page.document.reset();
    cache.memory.emplace(std::move(page.memory));
    return result;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
