#include "Css/CssVocabulary.h"
#include "Css/CssVocabularyData.h"

#include <cstring>

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace VocabularyData;

constexpr std::array<std::string_view, 6> kAbsoluteUnitNames = {"cm", "mm", "Q", "in", "pt", "pc"};
// 1cm = 96px / 2.54, 1mm = a tenth of that, 1Q = a quarter millimetre, 1pt = 1/72 in, 1pc = 12pt.
constexpr std::array<CssUnitConversion, 6> kAbsoluteUnits = {{
    {1, 4800, 127}, {1, 480, 127}, {1, 120, 127}, {1, 96, 1}, {1, 4, 3}, {1, 16, 1}}};

constexpr auto kAtRules = BuildNameTable(kAtRuleNames);
constexpr auto kUnits = BuildNameTable(kUnitNames);
constexpr auto kAbsolute = BuildNameTable(kAbsoluteUnitNames);
constexpr auto kFunctions = BuildNameTable(kFunctionNames);
constexpr auto kKeywords = BuildNameTable(kKeywordNames);
constexpr auto kPseudo = BuildNameTable(kPseudoNames);
constexpr auto kSelector = BuildNameTable(kSelectorComponentNames);
constexpr auto kColors = BuildNameTable(kNamedColorNames);

// Load factor at most one half, and no name far from its home bucket.
template <typename T>
constexpr bool Sound(const T& t, size_t buckets, uint64_t longest) {
    return t.kBuckets == buckets && t.longest == longest && t.longestProbe <= 8;
}
static_assert(Sound(kAbsolute, 16, 2));
static_assert(Sound(kAtRules, 64, 19));
static_assert(Sound(kUnits, 128, 5));
static_assert(Sound(kSelector, 256, 27));
static_assert(Sound(kPseudo, 512, 30));
static_assert(Sound(kColors, 512, 20));
static_assert(Sound(kFunctions, 512, 25));
static_assert(Sound(kKeywords, 1024, 26));
static_assert(kFunctions.inserted == 162 - 8, "eight function ids repeat an earlier name");

constexpr CssNameTable kAtRulesView = kAtRules.View();
constexpr CssNameTable kUnitsView = kUnits.View();
constexpr CssNameTable kAbsoluteView = kAbsolute.View();
constexpr CssNameTable kFunctionsView = kFunctions.View();
constexpr CssNameTable kKeywordsView = kKeywords.View();
constexpr CssNameTable kPseudoView = kPseudo.View();
constexpr CssNameTable kSelectorView = kSelector.View();
constexpr CssNameTable kColorsView = kColors.View();

constexpr std::array<std::string_view, 4> kRadialExtents = {"closest-corner", "closest-side",
                                                            "farthest-corner", "farthest-side"};
constexpr std::array<std::string_view, 2> kRadialShapes = {"circle", "ellipse"};

template <typename T>
std::optional<T> Id(uint16_t id) {
    if (id == 0) return std::nullopt;
    return static_cast<T>(id);
}

inline uint64_t Load(const char* p, size_t n) {
    // n in 0..8
    uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;  // little-endian host
}

inline unsigned char Fold(unsigned char c) { return NameTableDetail::FoldAscii(c); }

}  // namespace

uint16_t CssNameTable::Lookup(std::string_view name) const noexcept {
    const size_t n = name.size();
    if (n == 0 || n > longest) return 0;
    const size_t d = n < 8 ? n : 8;
    const uint64_t first = Load(name.data(), d);
    const uint64_t last = n > 8 ? Load(name.data() + n - 8, 8) : 0;
    const uint32_t hash = NameTableDetail::HashWords(first, last, n);
    const uint32_t mask = bucketCount - 1;
    for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
        const CssNameBucket& b = buckets[at];
        if (b.id == 0) return 0;
        if (b.length != n || b.hash != hash) continue;
        const CssNameEntry& e = entries[b.id - 1];
        if (((first ^ e.first) & ~e.firstMask) != 0 || ((last ^ e.last) & ~e.lastMask) != 0) continue;
        if (n > 16) {
            const char* stored = names[b.id - 1].data();
            bool same = true;
            for (size_t i = 8; i + 8 < n; ++i)
                if (Fold(static_cast<unsigned char>(name[i])) != Fold(static_cast<unsigned char>(stored[i]))) {
                    same = false;
                    break;
                }
            if (!same) continue;
        }
        return b.id;
    }
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    return NameTableDetail::EqualFolded(a, b);
}

std::optional<uint8_t> CssAtRules::Find(std::string_view name) noexcept { return Id<uint8_t>(kAtRulesView.Lookup(name)); }
std::string_view CssAtRules::Name(uint32_t id) noexcept { return kAtRulesView.Name(id); }
const CssNameTable& CssAtRules::Table() noexcept { return kAtRulesView; }

std::optional<uint8_t> CssFunctions::Find(std::string_view name) noexcept { return Id<uint8_t>(kFunctionsView.Lookup(name)); }
std::string_view CssFunctions::Name(uint32_t id) noexcept { return kFunctionsView.Name(id); }
const CssNameTable& CssFunctions::Table() noexcept { return kFunctionsView; }

std::optional<uint16_t> CssKeywords::Find(std::string_view name) noexcept { return Id<uint16_t>(kKeywordsView.Lookup(name)); }
std::string_view CssKeywords::Name(uint32_t id) noexcept { return kKeywordsView.Name(id); }
const CssNameTable& CssKeywords::Table() noexcept { return kKeywordsView; }

std::optional<CssUnitConversion> CssUnits::Find(std::string_view unit) noexcept {
    if (uint16_t id = kUnitsView.Lookup(unit)) return CssUnitConversion{uint8_t(id), 1, 1};
    if (uint16_t id = kAbsoluteView.Lookup(unit)) return kAbsoluteUnits[id - 1];
    return std::nullopt;
}
std::string_view CssUnits::Name(uint32_t id) noexcept { return kUnitsView.Name(id); }
const CssNameTable& CssUnits::Table() noexcept { return kUnitsView; }
const CssNameTable& CssUnits::AbsoluteTable() noexcept { return kAbsoluteView; }

std::optional<uint32_t> CssNamedColors::Find(std::string_view name) noexcept {
    const uint16_t id = kColorsView.Lookup(name);
    if (id == 0) return std::nullopt;
    return kNamedColorValues[id - 1];
}
const CssNameTable& CssNamedColors::Table() noexcept { return kColorsView; }

uint8_t CssPseudoNames::Kind(std::string_view name) noexcept {
    const uint16_t id = kPseudoView.Lookup(name);
    return id ? kPseudoKinds[id - 1] : 0;
}
std::string_view CssPseudoNames::Name(uint32_t id) noexcept { return kPseudoView.Name(id); }
const CssNameTable& CssPseudoNames::Table() noexcept { return kPseudoView; }

std::optional<uint8_t> CssSelectorComponents::Find(std::string_view name) noexcept {
    return Id<uint8_t>(kSelectorView.Lookup(name));
}
std::string_view CssSelectorComponents::Name(uint32_t id) noexcept { return kSelectorView.Name(id); }
const CssNameTable& CssSelectorComponents::Table() noexcept { return kSelectorView; }

std::optional<uint8_t> RadialExtent::Find(std::string_view name) noexcept {
    for (size_t i = 0; i < kRadialExtents.size(); ++i)
        if (EqualsIgnoringAsciiCase(name, kRadialExtents[i])) return uint8_t(i + 1);
    return std::nullopt;
}
std::string_view RadialExtent::Name(uint32_t id) noexcept {
    return id >= 1 && id <= kRadialExtents.size() ? kRadialExtents[id - 1] : std::string_view();
}
std::optional<uint8_t> RadialShape::Find(std::string_view name) noexcept {
    for (size_t i = 0; i < kRadialShapes.size(); ++i)
        if (EqualsIgnoringAsciiCase(name, kRadialShapes[i])) return uint8_t(i + 1);
    return std::nullopt;
}
std::string_view RadialShape::Name(uint32_t id) noexcept {
    return id >= 1 && id <= kRadialShapes.size() ? kRadialShapes[id - 1] : std::string_view();
}

}  // namespace Oskeldar::Brevanta::Css
