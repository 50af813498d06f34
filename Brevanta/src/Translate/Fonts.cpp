// Fonts: which face draws an element's text (page faces from font-face rules, installed
// faces with aliases and generic families), and the font size, line height, weight and
// text style of every element, memoised by the inputs that decide them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Cascade/CascadeMemory.h"
#include "Compile/WebFontFaces.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Css/StyleRecords.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"
#include "Ui/Fonts/SystemFonts.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

constexpr FamilyMetricsRow kMetrics[] = {
    {"Times New Roman", 1825, 443, 87, 1024, 5354, 1}, {"Arial", 1854, 434, 67, 1024, 5457, 1},
    {"Arial Black", 2254, 634, 0, 1366, 3853, 0},      {"Segoe UI", 2210, 514, 0, 940, 5267, 0},
    {"Consolas", 1884, 514, 0, 1126, 2272, 0},         {"Courier New", 1705, 615, 0, 1229, 1524, 0},
    {"Georgia", 1878, 449, 0, 1034, 2744, 0},          {"Verdana", 2059, 430, 0, 1212, 4265, 0},
    {"Tahoma", 2049, 423, 0, 1014, 5021, 0},           {"Trebuchet MS", 1923, 455, 0, 1026, 3774, 0},
    {"Calibri", 1950, 550, 0, 887, 3570, 0},           {"Comic Sans MS", 2257, 597, 0, 1209, 6564, 0},
    {"Impact", 2066, 432, 0, 888, 3159, 0},            {"Lucida Console", 1616, 432, 0, 1234, 1291, 0},
    {"Palatino Linotype", 2150, 613, 0, 1057, 3255, 0}, {"Cascadia Code", 1900, 480, 0, 1200, 4635, 0},
    {"Cascadia Mono", 1900, 480, 0, 1200, 4635, 0},
};
static_assert(std::size(kMetrics) == 17);

// Chromium sizes a text control by the face it draws: its OS/2 average advance and the
// width of its head table's bounding box. The faces the table families are drawn with
// here: Liberation Sans, Serif and Mono for Arial, Times New Roman and Courier New.
struct DrawnAdvanceRow {
    std::string_view family;
    std::uint16_t average, widest;
};
constexpr DrawnAdvanceRow kDrawnAdvances[] = {
    {"Arial", 1187, 3780}, {"Times New Roman", 1124, 3732}, {"Courier New", 1229, 2508}};

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"Helvetica", "Arial"}, {"Times", "Times New Roman"}, {"Courier", "Courier New"}};

constexpr std::string_view kFormats[] = {"truetype",           "opentype",           "woff",
                                         "woff2",              "truetype-variations", "opentype-variations",
                                         "woff-variations",    "woff2-variations"};
constexpr std::string_view kExtensions[] = {".ttf", ".otf", ".ttc", ".woff", ".woff2"};

bool SameFolded(std::string_view a, std::string_view b) noexcept { return Css::EqualsIgnoringAsciiCase(a, b); }

bool EndsWithFolded(std::string_view s, std::string_view tail) noexcept {
    return s.size() >= tail.size() && SameFolded(s.substr(s.size() - tail.size()), tail);
}

std::span<const CssValue> ListItems(const Css::StyleContext* styles, const CssValue& v) {
    if (!styles || v.kind != CssValueKind::List || std::uint64_t(v.a) + v.count > styles->_listValues.count) return {};
    return {styles->_listValues.items + v.a, v.count};
}

std::string_view StringOf(const Css::StyleContext* styles, const CssValue& v) {
    if (!styles || (v.kind != CssValueKind::String && v.kind != CssValueKind::Identifier)) return {};
    return styles->TextAt(v.a, v.b);
}

struct FontsIds {
    std::uint16_t fontSize = PropertyId("font-size"), fontWeight = PropertyId("font-weight"),
                  lineHeight = PropertyId("line-height"), fontFamily = PropertyId("font-family"),
                  fontStyle = PropertyId("font-style"), color = PropertyId("color"),
                  textAlign = PropertyId("text-align"), collapse = PropertyId("white-space-collapse"),
                  wrapMode = PropertyId("text-wrap-mode"), transform = PropertyId("text-transform"),
                  wordBreak = PropertyId("word-break"), overflowWrap = PropertyId("overflow-wrap"),
                  lineBreak = PropertyId("line-break"),
                  letterSpacing = PropertyId("letter-spacing"), wordSpacing = PropertyId("word-spacing"),
                  paddingLeft = PropertyId("padding-left"), paddingRight = PropertyId("padding-right"),
                  paddingTop = PropertyId("padding-top"), paddingBottom = PropertyId("padding-bottom"),
                  decoration = PropertyId("text-decoration-line"), visibility = PropertyId("visibility"),
                  opacity = PropertyId("opacity"), synthesisWeight = PropertyId("font-synthesis-weight"),
                  synthesisStyle = PropertyId("font-synthesis-style");
    std::uint16_t normal = KeywordId("normal"), bold = KeywordId("bold"), bolder = KeywordId("bolder"),
                  lighter = KeywordId("lighter"), italic = KeywordId("italic"), oblique = KeywordId("oblique"),
                  center = KeywordId("center"), end = KeywordId("end"), right = KeywordId("right"),
                  left = KeywordId("left"), start = KeywordId("start"), nowrap = KeywordId("nowrap"),
                  preserve = KeywordId("preserve"), preserveBreaks = KeywordId("preserve-breaks"),
                  none = KeywordId("none"), uppercase = KeywordId("uppercase"), lowercase = KeywordId("lowercase"),
                  capitalize = KeywordId("capitalize"), breakAll = KeywordId("break-all"),
                  keepAll = KeywordId("keep-all"), breakWord = KeywordId("break-word"),
                  anywhere = KeywordId("anywhere"), visible = KeywordId("visible"), loose = KeywordId("loose"),
                  strict = KeywordId("strict"), autoKeyword = KeywordId("auto");
    std::uint8_t th = Html::ElementNames::Lookup(1, "th").value_or(0);
    std::uint16_t placeholder = Html::AttributeNames::Id("placeholder").value_or(0);
    // Properties a placeholder honours.
    std::uint8_t honoured[428] = {};
    FontsIds() {
        for (std::string_view name :
             {"color", "opacity", "visibility", "font-size", "font-family", "font-weight", "font-style", "line-height",
              "letter-spacing", "word-spacing", "text-align", "text-transform", "white-space-collapse",
              "text-wrap-mode", "padding-left", "padding-right", "word-break", "overflow-wrap", "line-break", "text-indent",
              "text-shadow", "list-style-type", "list-style-position", "border-spacing", "border-collapse",
              "caption-side", "quotes", "fill", "fill-opacity", "fill-rule", "stroke", "stroke-width",
              "stroke-opacity", "stroke-dasharray", "stroke-dashoffset", "stroke-miterlimit", "stroke-linecap",
              "stroke-linejoin", "stop-color", "stop-opacity", "clip-rule"}) {
            const std::uint16_t p = PropertyId(name);
            if (p != 0 && p < 428) honoured[p] = 1;
        }
    }
};
const FontsIds& FontsId() {
    static const FontsIds ids;
    return ids;
}

bool FontsIsKeyword(const CssValue& v, std::uint16_t k) { return v.kind == CssValueKind::Keyword && v.a == k && k != 0; }

std::uint32_t Low(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return std::uint32_t(bits);
}
std::uint32_t High(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return std::uint32_t(bits >> 32);
}

std::uint32_t RowOfGroup(const Css::CascadeEntry* entry, std::uint32_t g);

}  // namespace

// --- faces ---

bool Options::HasFamily(std::string_view family) const noexcept {
    for (const SystemFace& f : faces)
        if (SameFolded(f.family, family)) return true;
    return false;
}

std::uint32_t Options::FindSystemFace(std::string_view family, std::uint16_t weight, std::uint8_t italic) const noexcept {
    bool anyItalicMatch = false, any = false;
    for (const SystemFace& f : faces)
        if (SameFolded(f.family, family)) {
            any = true;
            anyItalicMatch = anyItalicMatch || f.italic == italic;
        }
    if (!any) return std::uint32_t(defaultFace) | (1u << 24);
    const SystemFace* best = nullptr;
    std::uint32_t bestScore = 0;
    for (const SystemFace& f : faces) {
        if (!SameFolded(f.family, family) || (anyItalicMatch && f.italic != italic)) continue;
        const std::uint32_t score = WeightDistance(weight, f.weight);
        if (!best || score < bestScore) best = &f, bestScore = score;
    }
    std::uint32_t r = best->id;
    if (best->weight != weight) r |= 1u << 16;
    if (!anyItalicMatch) r |= 1u << 24;
    return r;
}

const FamilyMetricsRow* Options::FamilyMetrics(std::uint32_t id) const noexcept {
    const std::string_view family = FaceFamily(id);
    if (family.empty()) return nullptr;
    for (const FamilyMetricsRow& row : kMetrics)
        if (SameFolded(row.family, family)) return &row;
    return nullptr;
}

bool Options::DrawnAdvances(std::uint32_t id, std::uint16_t& average, std::uint16_t& widest) const noexcept {
    const std::string_view family = FaceFamily(id);
    for (const DrawnAdvanceRow& row : kDrawnAdvances)
        if (!family.empty() && SameFolded(row.family, family)) {
            average = row.average;
            widest = row.widest;
            return true;
        }
    return false;
}

std::string_view Options::FaceFamily(std::uint32_t id) const noexcept {
    for (const SystemFace& f : faces)
        if (f.id == id) return f.family;
    return {};
}

bool IsLoadableFontSource(std::string_view hint, std::string_view url) noexcept {
    if (!hint.empty()) {
        for (std::string_view f : kFormats)
            if (SameFolded(hint, f)) return true;
        return false;
    }
    const std::size_t cut = url.find_first_of("?#");
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    for (std::string_view x : kExtensions)
        if (EndsWithFolded(url, x)) return true;
    return false;
}

std::uint32_t WeightDistance(std::uint32_t w, std::uint32_t f) noexcept {
    std::uint32_t d = f > w ? f - w : w - f;
    if (w < 400) {
        if (f > w) d += 2048;
    } else if (w > 500) {
        if (f < w) d += 2048;
    } else {
        if (f < w) d += 2048;
        else if (f > 500) d += 4096;
    }
    return d;
}

std::uint16_t BolderWeight(std::uint16_t w) noexcept { return w < 350 ? 400 : w < 550 ? 700 : w < 900 ? 900 : w; }
std::uint16_t LighterWeight(std::uint16_t w) noexcept { return w < 100 ? w : w < 550 ? 100 : w < 750 ? 400 : 700; }

std::int32_t SelectPageFace(std::span<const FontFaceEntry> faces, std::string_view family, std::uint16_t w,
                            std::uint8_t italic) noexcept {
    bool italicMatch = false;
    for (const FontFaceEntry& f : faces) italicMatch = italicMatch || (SameFolded(f.family, family) && f.italic == italic);
    std::int32_t best = -1;
    std::uint32_t bestScore = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const FontFaceEntry& f = faces[i];
        if (!SameFolded(f.family, family) || (italicMatch && f.italic != italic)) continue;
        const std::uint16_t hi = std::max(f.weightMin, f.weightMax);
        const std::uint32_t score = WeightDistance(w, std::clamp<std::uint16_t>(w, f.weightMin, hi));
        if (best < 0 || score < bestScore) best = std::int32_t(i), bestScore = score;
    }
    return best;
}

MappedFamily MapFamily(const Options& options, const Css::StyleContext* styles, CssValue item) noexcept {
    if (item.kind == CssValueKind::String || item.kind == CssValueKind::Identifier) {
        const std::string_view name = StringOf(styles, item);
        for (auto [alias, target] : kAliases)
            if (SameFolded(name, alias) && !options.HasFamily(name)) return {target, true};
        return {name, true};
    }
    if (item.kind == CssValueKind::Keyword)
        for (const GenericFamily& g : options.generics)
            if (g.keyword == item.a) return {g.family, true};
    return {};
}

namespace {

namespace FontLoad = Quorvane::Ui::FontLoad;

bool IsTableFamily(std::string_view name) noexcept {
    for (const FamilyMetricsRow& row : kMetrics)
        if (SameFolded(row.family, name)) return true;
    return false;
}

// A table family counts when fontconfig finds it (or its stand-in); any other name is the
// installed family fontconfig finds for it.
SystemFamilyChoice ChooseNamed(std::string_view name, bool generic) {
    if (!generic && IsTableFamily(name)) return {FontLoad::FindInstalledFamily(name) ? name : std::string_view()};
    const FontLoad::InstalledFamily* f = FontLoad::FindInstalledFamily(name, generic);
    if (!f) return {};
    return {f->family, f};
}

}  // namespace

SystemFamilyChoice ChooseSystemFamily(const Options& options, const Css::StyleContext* styles, CssValue item) {
    if (item.kind == CssValueKind::String || item.kind == CssValueKind::Identifier) {
        const std::string_view name = StringOf(styles, item);
        // Helvetica, Times and Courier stand for Arial, Times New Roman and Courier New unless a
        // family of that very name is installed: Chromium draws them with the Windows
        // families' faces, not fontconfig's URW stand-ins (Nimbus Sans, Roman, Mono PS), whose
        // line metrics differ.
        std::string_view windowsFamily;
        for (auto [alias, target] : kAliases)
            if (SameFolded(name, alias)) windowsFamily = target;
        if (const SystemFamilyChoice own = ChooseNamed(name, false);
            !own.family.empty() && (windowsFamily.empty() || SameFolded(own.family, name)))
            return own;
        return windowsFamily.empty() ? SystemFamilyChoice{} : ChooseNamed(windowsFamily, false);
    }
    if (item.kind == CssValueKind::Keyword)
        for (const GenericFamily& g : options.generics)
            if (g.keyword == item.a) return ChooseNamed(g.family, g.fontconfig);
    return {};
}

std::int32_t ResolvePageFace(const Options& options, std::span<const FontFaceEntry> faces,
                             const Css::StyleContext* styles, CssValue families, std::uint16_t w,
                             std::uint8_t italic) noexcept {
    if (faces.empty()) return -1;
    for (const CssValue& item : ListItems(styles, families)) {
        if (item.kind == CssValueKind::String || item.kind == CssValueKind::Identifier) {
            const std::int32_t asWritten = SelectPageFace(faces, StringOf(styles, item), w, italic);
            if (asWritten >= 0) return asWritten;
        }
        const MappedFamily m = MapFamily(options, styles, item);
        if (!m.found) continue;
        const std::int32_t mapped = SelectPageFace(faces, m.family, w, italic);
        if (mapped >= 0) return mapped;
        // An installed family comes before the page faces of later items.
        if (!ChooseSystemFamily(options, styles, item).family.empty()) return -1;
    }
    return -1;
}

namespace {

using Locate = std::function<std::string_view(std::string_view)>;
using Probe = std::function<std::uint32_t(std::string_view)>;

// The fetched location of a source the engine can load and draw; empty otherwise.
std::string_view UsableLocation(bool local, std::string_view hint, std::string_view url, const Locate& locate,
                                const Probe& probe) {
    if (local || !IsLoadableFontSource(hint, url)) return {};
    const std::string_view location = locate ? locate(url) : std::string_view();
    if (location.empty()) return {};
    // An OpenType font with CFF outlines is one the engine cannot draw.
    if (probe && probe(location) == 0x4F54544Fu) return {};
    return location;
}

bool CoversEverything(std::uint32_t first, std::uint32_t last) noexcept { return first == 0 && last >= 0x10FFFF; }

std::uint8_t ItalicStyle(std::uint16_t style) noexcept {
    static const std::uint16_t italic = KeywordId("italic"), oblique = KeywordId("oblique");
    return std::uint8_t(style != 0 && (style == italic || style == oblique));
}

}  // namespace

std::vector<FontFaceEntry> CollectFontFaces(const Css::StyleContext& styles, const Locate& locate,
                                            const Probe& probe) {
    std::vector<FontFaceEntry> out;
    for (std::uint32_t i = 0; i < styles._fontFaces.count; ++i) {
        const Css::FontFaceRecord& rule = styles._fontFaces.items[i];
        if (rule.rangeCount != 0) {
            bool everything = false;
            for (std::uint32_t r = 0; r < rule.rangeCount; ++r) {
                const std::uint64_t at = std::uint64_t(rule.firstRange) + r;
                if (at >= styles._fontRanges.count) break;
                const Css::UnicodeRangeRecord& range = styles._fontRanges.items[at];
                everything = everything || CoversEverything(range.first, range.last);
            }
            if (!everything) continue;
        }
        for (std::uint32_t k = 0; k < rule.sourceCount; ++k) {
            const std::uint64_t at = std::uint64_t(rule.firstSource) + k;
            if (at >= styles._fontSources.count) break;
            const Css::FontSourceRecord& src = styles._fontSources.items[at];
            const std::string_view location = UsableLocation(
                src.isLocal, src.formatLength ? styles.TextAt(src.formatOffset, src.formatLength) : std::string_view(),
                styles.TextAt(src.locationOffset, src.locationLength), locate, probe);
            if (location.empty()) continue;
            out.push_back(FontFaceEntry{styles.TextAt(rule.familyOffset, rule.familyLength), location, rule.weightMin,
                                        rule.weightMax, ItalicStyle(rule.style)});
            break;
        }
    }
    return out;
}

std::vector<FontFaceEntry> CollectFontFaces(const Compile::WebFontFaces& faces, const Locate& locate,
                                            const Probe& probe) {
    std::vector<FontFaceEntry> out;
    for (std::size_t i = 0; i < faces.Size(); ++i) {
        if (faces.rangeCount[i] != 0) {
            bool everything = false;
            for (std::uint32_t r = 0; r < faces.rangeCount[i]; ++r) {
                const std::size_t at = std::size_t(faces.firstRange[i]) + r;
                if (at >= faces.ranges.size()) break;
                everything = everything || CoversEverything(std::uint32_t(faces.ranges[at]),
                                                            std::uint32_t(faces.ranges[at] >> 32));
            }
            if (!everything) continue;
        }
        for (std::uint32_t k = 0; k < faces.sourceCount[i]; ++k) {
            const std::size_t at = std::size_t(faces.firstSource[i]) + k;
            if (at >= faces.sourceUrl.size()) break;
            const std::string_view location =
                UsableLocation(faces.sourceLocal[at] != 0, faces.sourceFormat[at], faces.sourceUrl[at], locate, probe);
            if (location.empty()) continue;
            out.push_back(FontFaceEntry{faces.family[i], location, faces.weightMin[i], faces.weightMax[i],
                                        ItalicStyle(faces.style[i])});
            break;
        }
    }
    return out;
}

// --- font metrics ---

namespace {
std::uint32_t RowOfGroup(const Css::CascadeEntry* entry, std::uint32_t g) {
    if (!entry) return kNoIndex;
    return g == 1 ? entry->layoutRow : g == 2 ? entry->boxRow : entry->textRow;
}
}  // namespace

void Translator::ResetFontMemo(std::uint32_t elements) {
    _fontKeys.Reset(elements);
    _textKeys.Reset(elements);
}

// Table parts inherit from the parent they had before the grid moved them.
std::uint32_t Translator::StyleParent(std::uint32_t e) const {
    std::uint32_t up = _parent[e];
    if (e < _tableRole.size()) {
        const std::uint8_t role = _tableRole[e];
        if (role != 0 && role != 1 && role != 2 && role != 3 && role != 8) {
            const std::uint32_t cell = FindTableCell(e);
            if (cell < _tableCells.size() && _tableCells[cell].element == e && _tableCells[cell].owner >= 0)
                up = std::uint32_t(_tableCells[cell].owner);
        }
    }
    return up;
}

std::array<std::uint32_t, 12> Translator::FontKey(std::uint32_t e) const {
    const FontsIds& id = FontsId();
    const std::uint32_t p = StyleParent(e);
    std::array<std::uint32_t, 12> k{};
    k[0] = RowOfGroup(_entry[e], _slotMap->Group(id.fontSize));
    k[1] = RowOfGroup(_entry[e], _slotMap->Group(id.lineHeight));
    k[2] = RowOfGroup(_entry[e], _slotMap->Group(id.fontWeight));
    if (p != kNoIndex) {
        k[3] = Low(_fontSize[p]);
        k[4] = High(_fontSize[p]);
        // The parent's face too: an ex or cap font size is of its x or cap height.
        k[5] = _fontWeight[p] | std::uint32_t(_fontSizeMode[p]) << 16 | std::uint32_t(_textStyle[p].face) << 24;
        const CssValue w = Value(p, id.fontWeight);
        std::memcpy(&k[6], &w, sizeof w);
        k[11] = RowOfGroup(_entry[p], _slotMap->Group(id.lineHeight));
    } else {
        k[11] = kNoIndex;
    }
    k[9] = Low(_rootFontSize);
    k[10] = High(_rootFontSize);
    return k;
}

void Translator::ComputeFontMetrics(std::uint32_t e) {
    const std::uint32_t p = StyleParent(e);
    if (p == kNoIndex) {
        ComputeFontMetricsUncached(e);
        return;
    }
    const std::uint32_t first = _fontKeys.FindOrInsert(FontKey(e), e);
    if (first == kNoIndex) {
        ComputeFontMetricsUncached(e);
        return;
    }
    _fontSize[e] = _fontSize[first];
    _lineHeightPx[e] = _lineHeightPx[first];
    _chPx[e] = _chPx[first];
    _zeroFontSize[e] = _zeroFontSize[first];
    _fontSizeMode[e] = _fontSizeMode[first];
    _fontWeight[e] = _fontWeight[first];
    _textStyle[e].lineHeightKind = _textStyle[first].lineHeightKind;
    _textStyle[e].lineHeight = _textStyle[first].lineHeight;
}

void Translator::ComputeFontMetricsUncached(std::uint32_t e) {
    const std::uint32_t p = StyleParent(e);
    const double pf = p == kNoIndex ? double(_viewport->font_size) : _fontSize[p];
    _fontSize[e] = ResolveFontSize(e, pf);
    double ratio;
    if (p == kNoIndex) {
        _rootFontSize = _fontSize[e];
        ratio = _options.ChRatio(_options.defaultFace);
    } else {
        ratio = pf > 0 ? _chPx[p] / pf : 0.5;
    }
    _chPx[e] = ratio * _fontSize[e];
    const LineHeight lh = ResolveLineHeight(e);
    _textStyle[e].lineHeightKind = lh.kind;
    _textStyle[e].lineHeight = lh.value;
    _lineHeightPx[e] = lh.kind == 1 ? lh.value * _fontSize[e] : lh.kind == 2 ? lh.value : 1.2 * _fontSize[e];
    _fontWeight[e] = ResolveFontWeight(e);
}

namespace {

constexpr std::uint8_t kSizeAbsolute = 1, kSizeMonospace = 1 << 5;

// Chromium sizes the generic monospace family alone from 13 px where others take 16 px.
constexpr double kMonospaceScale = 13.0 / 16.0;

}  // namespace

bool Translator::IsMonospaceOnly(std::uint32_t e) const {
    static const std::uint16_t monospace = KeywordId("monospace");
    const auto items = ListItems(_styles, Value(e, FontsId().fontFamily));
    if (items.size() != 1) return false;
    const CssValue& item = items[0];
    if (item.kind == CssValueKind::Keyword) return item.a == monospace;
    return item.kind == CssValueKind::Identifier && SameFolded(StringOf(_styles, item), "monospace");
}

double Translator::ResolveFontSize(std::uint32_t e, double pf) {
    const FontsIds& id = FontsId();
    const CssValue v = Value(e, id.fontSize);
    const std::uint32_t p = StyleParent(e);
    const std::uint8_t parentMode = p == kNoIndex ? std::uint8_t(4 << 1) : _fontSizeMode[p];
    const bool mono = IsMonospaceOnly(e);
    const std::uint8_t monoBit = mono ? kSizeMonospace : 0;
    std::string_view name;
    if (v.kind == CssValueKind::Keyword) name = Css::CssKeywords::Name(v.a);
    else if (v.kind == CssValueKind::RawText || v.kind == CssValueKind::Identifier) name = StringOf(_styles, v);
    if (v.kind == CssValueKind::RawText && _styles) name = _styles->TextAt(v.a, v.b);
    static constexpr std::pair<std::string_view, double> kSizes[] = {
        {"xx-small", 0.5625}, {"x-small", 0.625}, {"small", 0.8125}, {"medium", 1.0},
        {"large", 1.125},     {"x-large", 1.5},   {"xx-large", 2.0}, {"xxx-large", 3.0}};
    const double base = _viewport->font_size;
    // A size that is neither a keyword nor absolute follows a change between monospace and
    // other families in Chromium's ratio.
    const auto relative = [&](double size) {
        _fontSizeMode[e] = std::uint8_t((parentMode & kSizeAbsolute) | monoBit);
        if (!(parentMode & kSizeAbsolute) && mono != ((parentMode & kSizeMonospace) != 0))
            size = mono ? size * kMonospaceScale : size / kMonospaceScale;
        return size;
    };
    if (!name.empty()) {
        for (std::size_t k = 0; k < std::size(kSizes); ++k)
            if (SameFolded(name, kSizes[k].first)) {
                _fontSizeMode[e] = std::uint8_t((k + 1) << 1 | monoBit);
                return kSizes[k].second * base * (mono ? kMonospaceScale : 1.0);
            }
        if (SameFolded(name, "smaller")) return relative(pf / 1.2);
        if (SameFolded(name, "larger")) return relative(pf * 1.2);
    }
    const bool root = p == kNoIndex;
    const double rootSize = root ? base : _rootFontSize;
    const double ch = root ? double(_options.ChRatio(_options.defaultFace)) * base : _chPx[p];
    LengthContext c{pf, rootSize, 1.2 * pf, 1.2 * rootSize, double(_viewport->width), double(_viewport->height),
                    ch, root ? ch : _rootCh};
    // ex, cap and ic in a font size are of the parent's face and size.
    const std::uint8_t parentFace = root ? _options.defaultFace : _textStyle[p].face;
    c.ex = _options.ExHeight(parentFace, pf);
    c.cap = _options.CapHeight(parentFace, pf);
    c.ic = pf;
    c.rootEx = root ? c.ex : _rootEx;
    c.rootCap = root ? c.cap : _rootCap;
    c.rootIc = rootSize;
    SetContainerSize(e, c);
    const Resolved r = _styles ? EvalLength(*_styles, v, c, Basis{pf, true}) : Resolved{};
    if (!r.ok) {
        ReportUnsupportedValue(e, id.fontSize, v);
        _fontSizeMode[e] = std::uint8_t((parentMode & ~kSizeMonospace) | monoBit);
        return pf;
    }
    double size = std::max(0.0, r.px);
    // Only a size of the parent's font follows it between monospace and other families: one
    // in rem or viewport units is as fixed as one in px.
    const bool relativeUnits = _styles && (HasParentFontUnit(*_styles, v) || HasPercentage(*_styles, v));
    if (relativeUnits) size = relative(size);
    else _fontSizeMode[e] = std::uint8_t(kSizeAbsolute | monoBit);
    if (_styles && HasRelativeUnit(*_styles, v)) NoteApproximation(e, id.fontSize, v, size);
    // The document's size key holds less than 65535; larger sizes are written as 65534.
    if (size >= 65535) {
        const auto [a, b] = ReportKey(id.fontSize, v);
        if (_reported.Insert(a | (1ull << 57), b)) ReportUntranslated(4, e, id.fontSize, v);
    }
    _zeroFontSize[e] = size == 0 ? 1 : 0;
    return size;
}

std::uint16_t Translator::ResolveFontWeight(std::uint32_t e) const {
    const FontsIds& id = FontsId();
    const std::uint32_t p = StyleParent(e);
    const std::uint16_t pw = p == kNoIndex ? 400 : _fontWeight[p];
    const CssValue v = Value(e, id.fontWeight);
    if (FontsIsKeyword(v, id.bolder) || FontsIsKeyword(v, id.lighter)) {
        // The keyword inherited from a parent that applied it already.
        if (p != kNoIndex && Inherited(e, id.fontWeight)) return pw;
        return FontsIsKeyword(v, id.bolder) ? BolderWeight(pw) : LighterWeight(pw);
    }
    double n = 400;
    if (FontsIsKeyword(v, id.bold)) n = 700;
    else if (v.kind == CssValueKind::Number) n = v.FloatB();
    else if (v.kind == CssValueKind::Integer) n = v.SignedA();
    if (std::isnan(n)) n = 400;
    return std::uint16_t(std::clamp(std::nearbyint(n), 1.0, 1000.0));
}

LineHeight Translator::ResolveLineHeight(std::uint32_t e) {
    const FontsIds& id = FontsId();
    const CssValue v = Value(e, id.lineHeight);
    if (FontsIsKeyword(v, id.normal) || v.kind == CssValueKind::None) return {0, 0};
    if (v.kind == CssValueKind::Number) return {1, double(v.FloatB())};
    if (v.kind == CssValueKind::Integer) return {1, double(v.SignedA())};
    const std::uint32_t p = StyleParent(e);
    if (p != kNoIndex && Inherited(e, id.lineHeight)) return {_textStyle[p].lineHeightKind, _textStyle[p].lineHeight};
    const double fs = _fontSize[e];
    LengthContext c{fs, _rootFontSize, 1.2 * fs, 1.2 * _rootFontSize, double(_viewport->width),
                    double(_viewport->height), _chPx[e], _rootCh};
    // The element's face is chosen after its line height; the parent's stands in.
    const std::uint8_t face = p != kNoIndex ? _textStyle[p].face : _options.defaultFace;
    c.ex = _options.ExHeight(face, fs);
    c.cap = _options.CapHeight(face, fs);
    c.ic = fs;
    c.rootEx = _rootEx;
    c.rootCap = _rootCap;
    c.rootIc = _rootFontSize;
    SetContainerSize(e, c);
    const Resolved r = _styles ? EvalLength(*_styles, v, c, Basis{fs, true}) : Resolved{};
    if (r.ok && r.px >= 0) {
        if (HasRelativeUnit(*_styles, v)) NoteApproximation(e, id.lineHeight, v, r.px);
        return {2, r.px};
    }
    ReportUnsupportedValue(e, id.lineHeight, v);
    return {0, 0};
}

// --- text style ---

void Translator::ComputeTextStyle(std::uint32_t e) {
    const FontsIds& id = FontsId();
    std::array<std::uint32_t, 7> k{};
    k[0] = RowOfGroup(_entry[e], 3);
    k[1] = Low(_fontSize[e]);
    k[2] = High(_fontSize[e]);
    k[3] = Low(_lineHeightPx[e]);
    k[4] = High(_lineHeightPx[e]);
    k[5] = _fontWeight[e];
    k[6] = _textStyle[e].lineHeightKind;
    const std::uint32_t first = _textKeys.FindOrInsert(k, e);
    if (first == kNoIndex) {
        ComputeTextStyleUncached(e);
        return;
    }
    const std::uint8_t kind = _textStyle[e].lineHeightKind;
    const double lh = _textStyle[e].lineHeight;
    _textStyle[e] = _textStyle[first];
    _textStyle[e].lineHeightKind = kind;
    _textStyle[e].lineHeight = lh;
    const std::uint32_t p = StyleParent(e);
    if (p != kNoIndex) {
        if (Value(e, id.letterSpacing).kind == CssValueKind::Inherit) _textStyle[e].letterSpacing = _textStyle[p].letterSpacing;
        if (Value(e, id.wordSpacing).kind == CssValueKind::Inherit) _textStyle[e].wordSpacing = _textStyle[p].wordSpacing;
    }
    _chPx[e] = _chPx[first];
}

void Translator::ComputeTextStyleUncached(std::uint32_t e) {
    const FontsIds& id = FontsId();
    TextStyle& s = _textStyle[e];
    s.size = _fontSize[e];
    s.weight = _fontWeight[e];
    const CssValue colour = Value(e, id.color);
    s.colour = colour.kind == CssValueKind::Color ? colour.b : 0xFF000000u;

    s.rightToLeft = RightToLeft(e) ? 1 : 0;
    const CssValue align = Value(e, id.textAlign);
    s.align = 0;
    if (align.kind == CssValueKind::Keyword) {
        // start and end follow the element's direction.
        const bool rtl = RightToLeft(e);
        if (align.a == id.center) s.align = 1;
        else if (align.a == id.right) s.align = 2;
        else if (align.a == id.left) s.align = 0;
        else if (align.a == id.start) s.align = rtl ? 2 : 0;
        else if (align.a == id.end) s.align = rtl ? 0 : 2;
        else s.align = 3;
    } else if (align.kind != CssValueKind::None) {
        ReportUnsupportedValue(e, id.textAlign, align);
    }

    const bool nowrap = FontsIsKeyword(Value(e, id.wrapMode), id.nowrap);
    const CssValue collapse = Value(e, id.collapse);
    if (collapse == Css::CssProperties::Initial(id.collapse) || collapse.kind == CssValueKind::None ||
        collapse.kind == CssValueKind::Initial) {
        s.whiteSpace = nowrap ? 1 : 0;
    } else {
        s.whiteSpace = nowrap ? 2 : 3;
        if (FontsIsKeyword(collapse, id.preserveBreaks)) s.whiteSpace = 4;
        else if (!FontsIsKeyword(collapse, id.preserve)) ReportUnsupportedValue(e, id.collapse, collapse);
    }
    s.transform = TextTransformCode(e);
    s.wordBreak = WordBreakCode(e, s.overflowWrap);
    s.lineBreak = LineBreakCode(e);
    SelectFace(e, s);
    _chPx[e] = double(_options.ChRatio(s.face)) * _fontSize[e];
    if (_parent[e] == kNoIndex) {
        _rootCh = _chPx[e];
        _rootEx = _options.ExHeight(s.face, _fontSize[e]);
        _rootCap = _options.CapHeight(s.face, _fontSize[e]);
    }
    ResolveLetterSpacing(e, s);
}

std::uint8_t Translator::TextTransformCode(std::uint32_t e) {
    const FontsIds& id = FontsId();
    const CssValue v = Value(e, id.transform);
    if (v.kind == CssValueKind::None || FontsIsKeyword(v, id.none)) return 0;
    if (FontsIsKeyword(v, id.uppercase)) return 1;
    if (FontsIsKeyword(v, id.lowercase)) return 2;
    if (FontsIsKeyword(v, id.capitalize)) return 3;
    ReportUnsupportedValue(e, id.transform, v);
    return 0;
}

std::uint8_t Translator::WordBreakCode(std::uint32_t e, std::uint8_t& overflowWrap) {
    const FontsIds& id = FontsId();
    overflowWrap = 0;
    const CssValue wb = Value(e, id.wordBreak);
    const CssValue ow = Value(e, id.overflowWrap);
    const std::uint8_t wrap = FontsIsKeyword(ow, id.anywhere) ? 3 : FontsIsKeyword(ow, id.breakWord) ? 4 : 0;
    // word-break: break-word is normal with overflow-wrap: anywhere, whatever overflow-wrap says.
    if (FontsIsKeyword(wb, id.breakWord)) return 3;
    std::uint8_t word = 0;
    if (FontsIsKeyword(wb, id.breakAll)) word = 1;
    else if (FontsIsKeyword(wb, id.keepAll)) word = 2;
    else if (wb.kind != CssValueKind::None && !FontsIsKeyword(wb, id.normal)) ReportUnsupportedValue(e, id.wordBreak, wb);
    if (word == 0) return wrap;
    overflowWrap = wrap == 3 ? 1 : wrap == 4 ? 2 : 0;
    return word;
}

std::uint8_t Translator::LineBreakCode(std::uint32_t e) {
    const FontsIds& id = FontsId();
    const CssValue v = Value(e, id.lineBreak);
    if (v.kind == CssValueKind::None || FontsIsKeyword(v, id.autoKeyword)) return 0;
    if (FontsIsKeyword(v, id.loose)) return 1;
    if (FontsIsKeyword(v, id.normal)) return 2;
    if (FontsIsKeyword(v, id.strict)) return 3;
    if (FontsIsKeyword(v, id.anywhere)) return 4;
    ReportUnsupportedValue(e, id.lineBreak, v);
    return 0;
}

double Translator::ResolveSpacing(std::uint32_t e, std::uint16_t p, double inherited) {
    const FontsIds& id = FontsId();
    const CssValue v = Value(e, p);
    if (v.kind == CssValueKind::None || FontsIsKeyword(v, id.normal)) return 0;
    if (v.kind == CssValueKind::Inherit) return inherited;
    const Resolved r = _styles ? EvalLength(*_styles, v, ContextOf(e), Basis{}) : Resolved{};
    if (!r.ok) {
        ReportUnsupportedValue(e, p, v);
        return 0;
    }
    if (HasRelativeUnit(*_styles, v)) NoteApproximation(e, p, v, r.px);
    return r.px;
}

void Translator::ResolveLetterSpacing(std::uint32_t e, TextStyle& s) {
    const FontsIds& id = FontsId();
    const std::uint32_t p = StyleParent(e);
    s.letterSpacing = ResolveSpacing(e, id.letterSpacing, p == kNoIndex ? 0 : _textStyle[p].letterSpacing);
    s.wordSpacing = ResolveWordSpacing(e);
}

double Translator::ResolveWordSpacing(std::uint32_t e) {
    const std::uint32_t p = StyleParent(e);
    return ResolveSpacing(e, FontsId().wordSpacing, p == kNoIndex ? 0 : _textStyle[p].wordSpacing);
}

void Translator::SelectFace(std::uint32_t e, TextStyle& s) {
    const FontsIds& id = FontsId();
    const CssValue f = Value(e, id.fontFamily), style = Value(e, id.fontStyle);
    const std::uint32_t row = RowOfGroup(_entry[e], 3);
    bool seen = true;
    if (row < _rowSeen4.size()) {
        seen = _rowSeen4[row] != 0;
        _rowSeen4[row] = 1;
    } else if (row == kNoIndex || _rowSeen4.empty()) {
        seen = false;
    }
    std::uint8_t italic = 0;
    if (FontsIsKeyword(style, id.italic) || FontsIsKeyword(style, id.oblique)) italic = 1;
    else if (style.kind != CssValueKind::None && !FontsIsKeyword(style, id.normal) && !seen)
        ReportUnsupportedValue(e, id.fontStyle, style);
    s.italic = italic;
    s.noSynthesis = std::uint8_t((FontsIsKeyword(Value(e, id.synthesisWeight), id.none) ? 1 : 0) |
                                 (FontsIsKeyword(Value(e, id.synthesisStyle), id.none) ? 2 : 0));
    const std::uint16_t weight = s.weight;

    const std::int32_t u = ResolvePageFace(_options, _faceSpan, _styles, f, weight, italic);
    if (u >= 0) {
        const FontFaceEntry& face = _faceSpan[std::size_t(u)];
        const std::uint16_t w = std::clamp<std::uint16_t>(weight, face.weightMin, std::max(face.weightMin, face.weightMax));
        std::int32_t slot = -1;
        for (const UsedFace& used : _usedFaces)
            if (used.index == std::uint32_t(u) && used.weight == w) slot = used.slot;
        if (slot < 0 && _faces.size() < 256 && _faces.capacity() >= 256) {
            slot = std::int32_t(_faces.size());
            _faces.push_back(SystemFace{face.family, w, face.italic, std::uint8_t(slot), 0.5f, 0, 0, 0});
            _options.faces = std::span<const SystemFace>(_faces.data(), _faces.size());
            _usedFaces.push_back(UsedFace{std::uint32_t(u), w, face.italic, std::uint8_t(slot)});
        }
        if (slot >= 0) {
            s.face = std::uint8_t(slot);
            KeepToFaceWhereNotSynthesised(face.italic, std::max(face.weightMin, face.weightMax), s);
            if (!seen) {
                if (weight != w && weight % 100 != 0) ReportUntranslated(6, e, id.fontWeight, Value(e, id.fontWeight));
                if (face.italic != italic) ReportUntranslated(6, e, id.fontStyle, style);
            }
            return;
        }
    }
    std::uint32_t v = 0;
    bool chosen = false;
    for (const CssValue& item : ListItems(_styles, f)) {
        // A page family whose slots are full resolves over the slots it has.
        if (item.kind == CssValueKind::String || item.kind == CssValueKind::Identifier) {
            const std::string_view name = StringOf(_styles, item);
            bool slotted = false;
            for (const UsedFace& used : _usedFaces)
                slotted = slotted || SameFolded(_faceSpan[used.index].family, name);
            if (slotted) {
                v = _options.FindSystemFace(name, weight, italic);
                chosen = true;
                break;
            }
        }
        const SystemFamilyChoice c = ChooseSystemFamily(_options, _styles, item);
        if (c.family.empty()) continue;
        if (c.installed) SlotInstalledFamily(c.installed);
        if (!_options.HasFamily(c.family)) continue;
        v = _options.FindSystemFace(c.family, weight, italic);
        chosen = true;
        break;
    }
    if (!chosen)
        v = _options.FindSystemFace(_options.FaceFamily(_options.defaultFace), weight, italic) |
            (f.kind != CssValueKind::None ? 1u << 8 : 0u);
    s.face = std::uint8_t(v & 0xFF);
    for (const SystemFace& face : _options.faces)
        if (face.id == s.face) KeepToFaceWhereNotSynthesised(face.italic, face.weight, s);
    if (seen) return;
    if (v & (1u << 8)) {
        bool declared = false;
        for (const CssValue& item : ListItems(_styles, f)) {
            if (item.kind != CssValueKind::String && item.kind != CssValueKind::Identifier) continue;
            const std::string_view name = StringOf(_styles, item);
            for (std::string_view n : _familyNames) declared = declared || SameFolded(n, name);
            if (declared) break;
        }
        ReportUntranslated(declared ? 10 : 6, e, id.fontFamily, f);
    }
    if (weight % 100 != 0) ReportUntranslated(6, e, id.fontWeight, Value(e, id.fontWeight));
    if (v & (1u << 24)) ReportUntranslated(6, e, id.fontStyle, style);
}

// Where font-synthesis leaves out weight or style, the text asks for no bold or italic its
// face lacks, so that the face is drawn as it is. (The faces that fall back for code points
// the face lacks are chosen in layout, which reads the same flags from the text's style.)
void Translator::KeepToFaceWhereNotSynthesised(std::uint8_t faceItalic, std::uint16_t faceWeight, TextStyle& s) {
    if (s.italic && !faceItalic && (s.noSynthesis & 2)) s.italic = 0;
    if (s.weight >= 600 && faceWeight < 600 && (s.noSynthesis & 1)) s.weight = faceWeight;
}

// An installed family's faces take slots once, as far as the table's 256 slots reach.
void Translator::SlotInstalledFamily(const void* record) {
    const auto& family = *static_cast<const FontLoad::InstalledFamily*>(record);
    if (_options.HasFamily(family.family)) return;
    for (const FontLoad::InstalledFace& face : family.faces) {
        if (_faces.size() >= 256 || _faces.capacity() < 256) break;
        _faces.push_back(SystemFace{family.family, face.style.weight, face.style.italic, std::uint8_t(_faces.size()),
                                    face.chRatio, face.xRatio, face.capRatio,
                                    std::uint8_t(face.outlineHeights ? 1 : 0)});
    }
    _options.faces = std::span<const SystemFace>(_faces.data(), _faces.size());
}

// --- alignment and placeholders ---

void Translator::ResolveTextAlign(std::uint32_t e) {
    const FontsIds& id = FontsId();
    const std::uint32_t r = StyleParent(e);
    const CssValue v = Value(e, id.textAlign);
    const CssValue initial = Css::CssProperties::Initial(id.textAlign);
    const bool isInitial = v.kind == CssValueKind::None || v == initial;
    const bool rtl = RightToLeft(e);
    const bool logical = isInitial || FontsIsKeyword(v, id.start) || FontsIsKeyword(v, id.end);
    // An inherited start or end is resolved again where the direction changes.
    // The root's start follows its own direction too (a dir attribute on html).
    if (r != kNoIndex && v == Value(r, id.textAlign) && !(logical && rtl != RightToLeft(r))) {
        if (IsHtml(e, id.th) && (isInitial || FontsIsKeyword(v, id.start))) _textStyle[e].align = 1;
        else _textStyle[e].align = _textStyle[r].align;
        return;
    }
    if (isInitial || FontsIsKeyword(v, id.start)) _textStyle[e].align = rtl ? 2 : 0;
    else if (FontsIsKeyword(v, id.end)) _textStyle[e].align = rtl ? 0 : 2;
    else if (FontsIsKeyword(v, id.left)) _textStyle[e].align = 0;
    else if (FontsIsKeyword(v, id.center)) _textStyle[e].align = 1;
    else if (FontsIsKeyword(v, id.right)) _textStyle[e].align = 2;
    else if (v.kind == CssValueKind::Keyword) _textStyle[e].align = 3;
}

void Translator::AnalysePlaceholder(std::uint32_t e) {
    const FontsIds& id = FontsId();
    const std::uint32_t f = _parent[e];
    _boxClass[e] = 0;
    AnalyseGroupMode(e);
    _paddings[e].v[0] = BoxLength(e, id.paddingLeft);
    _paddings[e].v[2] = BoxLength(e, id.paddingRight);
    if (const Css::CascadeEntry* entry = _entry[e]; entry && _cascade) {
        for (std::uint32_t g = 1; g <= 3; ++g) {
            const Css::EntrySpan row = _cascade->Group(g).Row(RowOfGroup(entry, g));
            for (std::uint32_t k = 0; k < row.count; ++k) {
                const std::uint16_t p = row.items[k].property;
                if (p < 428 && !id.honoured[p] && _slotMap->handled[g - 1][p])
                    ReportUnsupportedValue(e, p, row.items[k].value);
            }
        }
    }
    if (f == kNoIndex) {
        _hidden[e] = 1;
        return;
    }
    const CssValue deco = Value(f, id.decoration);
    if (deco.kind != CssValueKind::None && !FontsIsKeyword(deco, id.none)) ReportUnsupportedValue(f, id.decoration, deco);

    bool shown = false;
    const Html::DomStorage* doc = _page->document.get();
    if (doc && id.placeholder != 0 && _nodes->pseudo[_node[f]] == 0) {
        const Html::AttributeLookup a = doc->FindAttribute(_nodes->node[_node[f]], id.placeholder, {});
        if (a.found)
            for (char ch : doc->AttributeValue(a.index)) shown = shown || (ch != '\r' && ch != '\n');
    }
    const CssValue vis = Value(e, id.visibility), op = Value(e, id.opacity);
    if (!(vis.kind == CssValueKind::None || FontsIsKeyword(vis, id.visible))) shown = false;
    if (op.kind == CssValueKind::Number && !(op.FloatB() > 0)) shown = false;
    bool percentages = false;
    const std::uint16_t pads[4] = {id.paddingLeft, id.paddingTop, id.paddingRight, id.paddingBottom};
    for (int side = 0; side < 4; ++side)
        if (_paddings[f].v[side].kind == 2 && _paddings[f].v[side].fraction != 0) {
            percentages = true;
            ReportUnsupportedValue(f, pads[side], Value(f, pads[side]));
        }
    if (!percentages)
        for (int side : {0, 2})
            if (_paddings[e].v[side].kind == 2 && _paddings[e].v[side].fraction != 0) {
                percentages = true;
                ReportUnsupportedValue(e, pads[side], Value(e, pads[side]));
            }
    _hidden[e] = shown && !percentages ? 0 : 1;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
