/*
 * Turns hand-written source rows for properties and shorthands into lookup tables during
 * compilation, then answers queries by reading those constants. A name becomes a 1-based
 * identifier through a hash table, and that identifier indexes per-property records whose start
 * and count fields select runs in shared pools. Build counts bad data instead of stopping at it,
 * and a static_assert on the count ends compilation. The keyword table has to be defined before
 * the source rows, whose initial values look keywords up, and the property table before Build,
 * which resolves names through it.
 */
#include "Css/CssProperties.h"

#include <algorithm>
#include <array>

#include "Css/CssVocabulary.h"
#include "Css/CssVocabularyData.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace VocabularyData;

constexpr auto kKeywordTable = BuildNameTable(kKeywordNames);

// The flag travels with the value so that Build can add a misspelled initial keyword to its error
// count.
struct InitSpec {
    CssValue value;
    bool unknownKeyword;
};

consteval InitSpec InitNone() { return {CssValue::Simple(CssValueKind::None), false}; }
consteval InitSpec InitCurrentColor() { return {CssValue::Simple(CssValueKind::CurrentColor), false}; }
// Find yields 0 for an unknown name, and that 0 sets the flag.
consteval InitSpec InitKeyword(std::string_view name) {
    const uint16_t id = kKeywordTable.Find(name);
    return {CssValue::Keyword(id), id == 0};
}
// Lengths are held in 1/64 px: InitPx(3) stores 192.
consteval InitSpec InitPx(int px) { return {CssValue::Length(CssUnits::kPx, px * 64), false}; }
consteval InitSpec InitNumber(float v) { return {CssValue::Number(v), false}; }
consteval InitSpec InitInteger(int v) { return {CssValue::Integer(v), false}; }
// Percentages are scaled by 10000: InitPercent(50) stores 500000.
consteval InitSpec InitPercent(int pct) { return {CssValue::Percentage(pct * 10000), false}; }
consteval InitSpec InitMs(int ms) { return {CssValue::TimeMs(ms), false}; }
// Red sits in the low byte and alpha in the high one, so opaque red (255, 0, 0, 255) packs to
// 0xFF0000FF. Each component must stay within 0..255 or it spills into its neighbour.
consteval InitSpec InitRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return {CssValue::Color(r | g << 8 | b << 16 | a << 24), false};
}
// The parameters run position first, the reverse of CssValue::List.
consteval InitSpec InitList(uint32_t position, uint16_t items) { return {CssValue::List(items, position), false}; }

// Row order defines the identifiers: row i becomes property i + 1, so inserting a row renumbers
// all later ones.
struct PropertySource {
    std::string_view name;
    uint16_t types;
    std::string_view keywords;     // space-separated keyword names
    std::string_view identifiers;  // space-separated names accepted as identifier text
    uint8_t group;
    uint8_t inherited;
    uint8_t notAnimatable;
    std::string_view physical;
    InitSpec initial;
};

// The name must also have a row in kPropertySource, because Build stores the shorthand's runs in
// that property's record.
struct ShorthandSource {
    std::string_view name;
    uint8_t form;
    std::string_view longhands;
    std::string_view resetOnly;
};

#include "Css/CssPropertyData.inc"

constexpr size_t kProps = std::size(kPropertySource);
static_assert(kProps == CssProperties::kCount);
static_assert(std::size(kShorthandSource) == CssProperties::kShorthandCount);

consteval std::array<std::string_view, kProps> PropertyNames() {
    std::array<std::string_view, kProps> n{};
    for (size_t i = 0; i < kProps; ++i) n[i] = kPropertySource[i].name;
    return n;
}
constexpr auto kPropertyTable = BuildNameTable(PropertyNames());
// 1024 buckets means 257 to 512 names, as the bucket count is the first power of two that is at
// least twice the name count. At least half the buckets therefore stay empty, which ends every
// probe for an unknown name.
static_assert(kPropertyTable.kBuckets == 1024 && kPropertyTable.longest == 29 && kPropertyTable.longestProbe <= 8);
// A name repeated in any letter case would be left out of the buckets, and its identifier could
// then never be found by name.
static_assert(kPropertyTable.inserted == kProps);

// Calls f(word) for every space-separated word.
template <typename F>
constexpr void EachWord(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        // Trailing spaces leave j equal to i, so no empty word is passed on: "a  b " calls f
        // twice. A return inside f skips just that word.
        if (j > i) f(s.substr(i, j - i));
        i = j;
    }
}

// Arrays of kProps + 1 are indexed by identifier directly. Slot 0 stands for "no property" and
// keeps its defaults.
struct Built {
    std::array<CssPropertyInfo, kProps + 1> info{};
    std::array<CssValue, kProps + 1> initial{};
    std::array<uint16_t, CssProperties::kKeywordPoolSize> keywordPool{};
    std::array<uint16_t, CssProperties::kLonghandPoolSize> longhandPool{};
    std::array<uint16_t, CssProperties::kResetOnlyPoolSize> resetOnlyPool{};
    std::array<std::string_view, CssProperties::kIdentifierNameCount> identifierNames{};
    std::array<uint16_t, CssProperties::kIdentifierPoolSize> identifierPool{};
    // Entry id is the end of that property's run in identifierPool, and entry id - 1 is its start.
    // If property 1 has two names and property 2 none, the entries begin 0, 2, 2.
    std::array<uint16_t, kProps + 1> identifierBounds{};
    CssPropertySet inherited{};
    std::array<uint16_t, kProps + 1> otherSide{};
    uint32_t errors = 0;  // unknown names or pool size mismatches
};

// Works in three passes: collect identifier names, fill one record per property, then attach
// shorthand runs. The inherited set comes last because it tells longhands by a longhandCount of 0,
// which is final only after the shorthand pass.
consteval Built Build() {
    Built t{};
    // Identifier names: every distinct word of the runs, in ASCII order.
    std::array<std::string_view, 400> words{};
    size_t wordCount = 0;
    for (const auto& p : kPropertySource)
        EachWord(p.identifiers, [&](std::string_view w) {
            for (size_t i = 0; i < wordCount; ++i)
                if (words[i] == w) return;
            if (wordCount < words.size()) words[wordCount++] = w;
            else ++t.errors;
        });
    // Sorts the filled part alone; the unused empty views would otherwise move to the front.
    std::sort(words.begin(), words.begin() + wordCount);
    if (wordCount != t.identifierNames.size()) ++t.errors;
    for (size_t i = 0; i < wordCount && i < t.identifierNames.size(); ++i) t.identifierNames[i] = words[i];

    // Both positions run on across all properties, so each property's run begins where the
    // previous one ended.
    size_t kw = 0, ident = 0;
    for (size_t i = 0; i < kProps; ++i) {
        const PropertySource& p = kPropertySource[i];
        CssPropertyInfo& info = t.info[i + 1];
        info.valueTypes = p.types;
        info.keywordStart = uint16_t(kw);
        const size_t runStart = kw;
        EachWord(p.keywords, [&](std::string_view w) {
            const uint16_t id = kKeywordTable.Find(w);
            if (id == 0 || kw >= t.keywordPool.size()) { ++t.errors; return; }
            t.keywordPool[kw++] = id;
        });
        // AllowsKeyword does a binary search on this run, so it must be in ascending identifier
        // order, whatever order the source row uses.
        std::sort(t.keywordPool.begin() + runStart, t.keywordPool.begin() + kw);
        info.keywordCount = uint16_t(kw - runStart);
        EachWord(p.identifiers, [&](std::string_view w) {
            size_t at = 0;
            while (at < t.identifierNames.size() && t.identifierNames[at] != w) ++at;
            if (at == t.identifierNames.size() || ident >= t.identifierPool.size()) { ++t.errors; return; }
            t.identifierPool[ident++] = uint16_t(at);
        });
        // Written even when the property has no identifiers, since the next property reads it as
        // its start.
        t.identifierBounds[i + 1] = uint16_t(ident);
        info.group = p.group;
        info.inherited = p.inherited;
        info.notAnimatable = p.notAnimatable ? kNotAnimatable : 0;
        if (!p.physical.empty()) {
            info.physical = kPropertyTable.Find(p.physical);
            if (info.physical == 0) ++t.errors;
            // The other inline side's physical property: padding-inline-start of a
            // right-to-left box is its padding-right.
            const std::string_view n = p.name;
            // For padding-inline-start, "inline-start" is found at 8, the rebuilt name is
            // padding-inline-end, and the physical property of that row becomes the mirrored one.
            // Names holding neither word pass through without an error.
            for (const auto& [from, to] : {std::pair{std::string_view("inline-start"), std::string_view("inline-end")},
                                           std::pair{std::string_view("inline-end"), std::string_view("inline-start")}}) {
                const size_t at = n.find(from);
                if (at == std::string_view::npos) continue;
                char other[64] = {};
                // The subtraction cannot wrap, because `from` was just found inside n.
                if (n.size() - from.size() + to.size() >= sizeof(other)) { ++t.errors; break; }
                size_t k = 0;
                for (char c : n.substr(0, at)) other[k++] = c;
                for (char c : to) other[k++] = c;
                for (char c : n.substr(at + from.size())) other[k++] = c;
                const uint16_t o = kPropertyTable.Find(std::string_view(other, k));
                const std::string_view otherPhysical = o ? kPropertySource[o - 1].physical : std::string_view();
                info.mirrored = otherPhysical.empty() ? 0 : kPropertyTable.Find(otherPhysical);
                if (info.mirrored == 0) ++t.errors;
                else t.otherSide[info.physical] = info.mirrored;
                // One swap per name; without the stop, the second pair would be tried on the same
                // name too.
                break;
            }
        }
        if (p.initial.unknownKeyword) ++t.errors;
        t.initial[i + 1] = p.initial.value;
    }
    // The guards above catch a pool that is too small; this catches one that is too large and
    // would keep unused zero entries at its end.
    if (kw != t.keywordPool.size() || ident != t.identifierPool.size()) ++t.errors;

    size_t lh = 0, ro = 0;
    // Runs are laid down in the order of the shorthand rows, not by identifier, and the words
    // within a run keep their source order.
    for (const auto& s : kShorthandSource) {
        const uint16_t id = kPropertyTable.Find(s.name);
        if (id == 0) { ++t.errors; continue; }
        CssPropertyInfo& info = t.info[id];
        info.form = s.form;
        info.longhandStart = uint16_t(lh);
        EachWord(s.longhands, [&](std::string_view w) {
            const uint16_t l = kPropertyTable.Find(w);
            if (l == 0 || lh >= t.longhandPool.size()) { ++t.errors; return; }
            t.longhandPool[lh++] = l;
        });
        // The count is stored in 8 bits, so a run can hold at most 255 longhands.
        info.longhandCount = uint8_t(lh - info.longhandStart);
        info.resetOnlyStart = uint16_t(ro);
        EachWord(s.resetOnly, [&](std::string_view w) {
            const uint16_t l = kPropertyTable.Find(w);
            if (l == 0 || ro >= t.resetOnlyPool.size()) { ++t.errors; return; }
            t.resetOnlyPool[ro++] = l;
        });
        info.resetOnlyCount = uint8_t(ro - info.resetOnlyStart);
    }
    if (lh != t.longhandPool.size() || ro != t.resetOnlyPool.size()) ++t.errors;

    // The inherited set holds the inherited longhands only.
    for (size_t id = 1; id <= kProps; ++id)
        if (t.info[id].inherited && t.info[id].longhandCount == 0) t.inherited.words[id >> 6] |= uint64_t(1) << (id & 63);
    return t;
}

constexpr Built kBuilt = Build();
static_assert(kBuilt.errors == 0, "property data names an unknown keyword or property, or a pool size is off");

consteval uint32_t CountInherited() {
    uint32_t n = 0;
    for (uint32_t id = 0; id < 448; ++id) n += kBuilt.inherited.Has(id);
    return n;
}
// Pins the size of the set: changing a longhand's inherited flag stops compilation until this
// number is updated as well.
static_assert(CountInherited() == 96);

// Holds pointers into kPropertyTable, which works because that table is a namespace-scope constant
// that lives as long as the program.
constexpr CssNameTable kPropertyView = kPropertyTable.View();

// Uses the same scale as InitPercent, so 500000 is 50%.
constexpr std::array<CssValue, 13> kInitialListItems = {
    CssValue::Percentage(0),         CssValue::Percentage(0),
    CssValue::Keyword(kKeywordTable.Find("auto")), CssValue::Keyword(kKeywordTable.Find("auto")),
    CssValue::Percentage(0),         CssValue::Percentage(0),
    CssValue::Percentage(500000),    CssValue::Percentage(500000),
    CssValue::Percentage(500000),    CssValue::Percentage(500000),
    CssValue::Percentage(500000),    CssValue::Percentage(500000),
    CssValue::Length(CssUnits::kPx, 0),
};

constexpr uint16_t kFontWeight = kPropertyTable.Find("font-weight");
constexpr uint16_t kKeywordNormal = kKeywordTable.Find("normal");
constexpr uint16_t kKeywordBold = kKeywordTable.Find("bold");
// These identifiers are positions in the name lists, so adding a name ahead of one of them shifts
// it and trips this check.
static_assert(kFontWeight == 185 && kKeywordNormal == 258 && kKeywordBold == 39);

}  // namespace

std::optional<uint16_t> CssProperties::Find(std::string_view name) noexcept {
    const uint16_t id = kPropertyView.Lookup(name);
    if (id == 0) return std::nullopt;
    return id;
}
std::string_view CssProperties::Name(uint32_t id) noexcept { return kPropertyView.Name(id); }
// An identifier past the end falls back to slot 0, so callers get a default record rather than a
// read out of bounds.
const CssPropertyInfo& CssProperties::Info(uint32_t id) noexcept { return kBuilt.info[id <= kProps ? id : 0]; }
// Expects the identifier of a physical property, not of the inline one; 0 means that no other side
// was recorded.
uint16_t CssProperties::OtherInlineSide(uint32_t id) noexcept { return kBuilt.otherSide[id <= kProps ? id : 0]; }
CssValue CssProperties::Initial(uint32_t id) noexcept { return kBuilt.initial[id <= kProps ? id : 0]; }
std::span<const CssValue> CssProperties::InitialListItems() noexcept { return kInitialListItems; }

// A property without a shorthand row keeps the default start and count from its record.
std::span<const uint16_t> CssProperties::Longhands(uint32_t id) noexcept {
    const CssPropertyInfo& i = Info(id);
    return std::span<const uint16_t>(kBuilt.longhandPool).subspan(i.longhandStart, i.longhandCount);
}
std::span<const uint16_t> CssProperties::ResetOnlyLonghands(uint32_t id) noexcept {
    const CssPropertyInfo& i = Info(id);
    return std::span<const uint16_t>(kBuilt.resetOnlyPool).subspan(i.resetOnlyStart, i.resetOnlyCount);
}
std::span<const uint16_t> CssProperties::Keywords(uint32_t id) noexcept {
    const CssPropertyInfo& i = Info(id);
    return std::span<const uint16_t>(kBuilt.keywordPool).subspan(i.keywordStart, i.keywordCount);
}

// lower_bound gives the first entry not below the keyword, which still has to be compared: in a
// run of 39 and 258, looking for 100 lands on 258 and returns false.
bool CssProperties::AllowsKeyword(uint32_t id, uint16_t keyword) noexcept {
    const auto run = Keywords(id);
    const auto it = std::lower_bound(run.begin(), run.end(), keyword);
    return it != run.end() && *it == keyword;
}

bool CssProperties::AcceptsIdentifier(uint32_t id, std::string_view text) noexcept {
    // Identifier 0 must be turned away here, as the loop reads the boundary at id - 1.
    if (id < 1 || id > kProps) return false;
    for (uint32_t k = kBuilt.identifierBounds[id - 1]; k < kBuilt.identifierBounds[id]; ++k) {
        const std::string_view name = kBuilt.identifierNames[kBuilt.identifierPool[k]];
        if (name.size() == text.size() && EqualsIgnoringAsciiCase(name, text)) return true;
    }
    return false;
}

// Keyword identifiers are shared by all properties, so the property is tested too: "normal" has
// the number 400 for font-weight and none elsewhere.
std::optional<uint16_t> CssProperties::KeywordNumber(uint32_t id, uint16_t keyword) noexcept {
    if (id == kFontWeight && keyword == kKeywordNormal) return uint16_t(400);
    if (id == kFontWeight && keyword == kKeywordBold) return uint16_t(700);
    return std::nullopt;
}

const CssPropertySet& CssProperties::InheritedSet() noexcept { return kBuilt.inherited; }
const CssNameTable& CssProperties::Table() noexcept { return kPropertyView; }
std::span<const uint16_t> CssProperties::KeywordPool() noexcept { return kBuilt.keywordPool; }
std::span<const uint16_t> CssProperties::LonghandPool() noexcept { return kBuilt.longhandPool; }
std::span<const uint16_t> CssProperties::ResetOnlyPool() noexcept { return kBuilt.resetOnlyPool; }
std::span<const std::string_view> CssProperties::IdentifierNames() noexcept { return kBuilt.identifierNames; }
std::span<const uint16_t> CssProperties::IdentifierPool() noexcept { return kBuilt.identifierPool; }
// Has one more entry than there are properties; entries id - 1 and id enclose a property's run in
// IdentifierPool, whose values index IdentifierNames from 0.
std::span<const uint16_t> CssProperties::IdentifierBoundaries() noexcept { return kBuilt.identifierBounds; }

}  // namespace Oskeldar::Brevanta::Css
