#include "Html/NameTables.h"
#include "Host/AsciiText.h"

#include <algorithm>
#include <array>

#include "Html/NameHash.h"

namespace Oskeldar::Brevanta::Html {
namespace {

using namespace AttributeNames;

#include "Html/AttributeNameTable.inc"
#include "Html/ElementNameTable.inc"
#include "Html/NamedReferences.inc"
#include "Html/ValueTypeTable.inc"

static_assert(sizeof(kValueTypes) / sizeof(kValueTypes[0]) == 264);
static_assert(kReferenceCount == NamedCharacterReferences::kCount);

// Open-addressing index over a name array: 16-bit entries, 1-based, 0 empty.
template <std::size_t Slots, std::size_t N>
constexpr std::array<std::uint16_t, Slots> BuildIndex(const std::string_view (&names)[N]) {
    std::array<std::uint16_t, Slots> t{};
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t s = NameHash(names[i]) & (Slots - 1);
        while (t[s] != 0) s = (s + 1) & (Slots - 1);
        t[s] = static_cast<std::uint16_t>(i + 1);
    }
    return t;
}

constexpr auto kHtmlIndex = BuildIndex<512>(kHtmlNames);

constexpr std::array<std::uint16_t, 2048> BuildAttributeIndex() {
    std::array<std::uint16_t, 2048> t{};
    for (std::size_t i = 0; i < kNameCount; ++i) {
        std::size_t s = NameHash(kAttributeNames[i].name) & 2047;
        while (t[s] != 0) s = (s + 1) & 2047;
        t[s] = static_cast<std::uint16_t>(i + 1);
    }
    return t;
}
constexpr auto kAttributeIndex = BuildAttributeIndex();

// The SVG names lower-cased, sorted by bytes, each with its SVG id.
struct SvgFixup {
    std::array<std::string_view, ElementNames::kSvgCount> lower;
    std::array<std::uint8_t, ElementNames::kSvgCount> id;
};
struct LowerBuffer {
    char text[ElementNames::kSvgCount][24];
};
constexpr LowerBuffer MakeLower() {
    LowerBuffer b{};
    for (std::size_t i = 0; i < ElementNames::kSvgCount; ++i) {
        std::string_view n = kSvgNames[i];
        for (std::size_t k = 0; k < n.size(); ++k) {
            char c = n[k];
            b.text[i][k] = Quorvane::AsciiLower(c);
        }
    }
    return b;
}
constexpr LowerBuffer kSvgLowerText = MakeLower();
SvgFixup MakeSvgFixup() {
    SvgFixup f{};
    std::array<std::uint8_t, ElementNames::kSvgCount> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
    auto lowerOf = [](std::size_t i) { return std::string_view(kSvgLowerText.text[i], kSvgNames[i].size()); };
    std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) { return lowerOf(a) < lowerOf(b); });
    for (std::size_t i = 0; i < order.size(); ++i) {
        f.lower[i] = lowerOf(order[i]);
        f.id[i] = static_cast<std::uint8_t>(order[i] + 1);
    }
    return f;
}
const SvgFixup kSvgFixup = MakeSvgFixup();

bool Equal(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && BytesEqual(a.data(), b.data(), a.size());
}

constexpr unsigned char FoldAscii(unsigned char c) noexcept {
    return static_cast<unsigned char>(Quorvane::AsciiLower(static_cast<char>(c)));
}

// HTML Standard 13.2.5.80, numeric character reference end state: the replacements of
// the code points 0x80..0x9F (those mapping to themselves have no replacement).
constexpr std::uint32_t kC1Remap[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// ---- element names ----

Core::Result<std::string_view> ElementNames::Name(std::uint8_t ns, std::uint8_t id) noexcept {
    if (id == 0) return Core::Fail(Core::Error::IndexOutOfTable);
    switch (ns) {
        case 1: if (id <= kHtmlCount) return kHtmlNames[id - 1]; break;
        case 2: if (id <= kSvgCount) return kSvgNames[id - 1]; break;
        case 3: if (id <= kMathMlCount) return kMathMlNames[id - 1]; break;
        default: break;
    }
    return Core::Fail(Core::Error::IndexOutOfTable);
}

Core::Result<std::uint8_t> ElementNames::Lookup(std::uint8_t ns, std::string_view name) noexcept {
    if (ns == 1) {
        std::size_t s = NameHash(name) & 511;
        while (kHtmlIndex[s] != 0) {
            std::uint16_t e = kHtmlIndex[s];
            if (Equal(kHtmlNames[e - 1], name)) return static_cast<std::uint8_t>(e);
            s = (s + 1) & 511;
        }
        return Core::Fail(Core::Error::NotInTable);
    }
    const std::string_view* names = nullptr;
    std::size_t count = 0;
    if (ns == 2) {
        names = kSvgNames;
        count = kSvgCount;
    } else if (ns == 3) {
        names = kMathMlNames;
        count = kMathMlCount;
    } else {
        return Core::Fail(Core::Error::NotInTable);
    }
    std::size_t i = SortedNames::LowerBound(names, count, name);
    if (i < count && Equal(names[i], name)) return static_cast<std::uint8_t>(i + 1);
    return Core::Fail(Core::Error::NotInTable);
}

Core::Result<std::uint8_t> ElementNames::LookupSvgLowercase(std::string_view name) noexcept {
    std::size_t i = SortedNames::LowerBound(kSvgFixup.lower.data(), kSvgCount, name);
    if (i < kSvgCount && Equal(kSvgFixup.lower[i], name)) return kSvgFixup.id[i];
    return Core::Fail(Core::Error::NotInTable);
}

std::size_t SortedNames::LowerBound(const std::string_view* names, std::size_t count, std::string_view key) noexcept {
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (names[mid] < key)  // char_traits<char> compares as unsigned char
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// ---- attribute names ----

std::uint32_t AttributeNames::Find(std::string_view name) noexcept {
    std::size_t s = NameHash(name) & 2047;
    while (kAttributeIndex[s] != 0) {
        std::uint16_t e = kAttributeIndex[s];
        if (Equal(kAttributeNames[e - 1].name, name)) return e - 1u;
        s = (s + 1) & 2047;
    }
    return kNameCount;
}

std::uint32_t AttributeNames::Info(std::string_view name) noexcept {
    std::uint32_t i = Find(name);
    return i < kNameCount ? kAttributeNames[i].info : 0;
}

Core::Result<std::uint16_t> AttributeNames::Id(std::string_view name) noexcept {
    std::uint16_t id = static_cast<std::uint16_t>(Info(name) & 0xFFFF);
    if (id == 0) return Core::Fail(Core::Error::NotInTable);
    return id;
}

std::string_view AttributeNames::NameOf(std::uint16_t id) noexcept {
    return (id >= 1 && id <= kKnownCount) ? kAttributeNames[id - 1].name : std::string_view();
}

std::string_view AttributeNames::NameAt(std::uint32_t index) noexcept {
    return index < kNameCount ? kAttributeNames[index].name : std::string_view();
}

AttributeNames::ValueTypeDescriptor AttributeNames::ValueType(std::uint8_t elementId, std::uint16_t attributeId) noexcept {
    ValueTypeDescriptor none;
    if (attributeId == 0 || attributeId > kKnownCount) return none;
    // Rows are grouped by attribute id in ascending order.
    const ValueTypeRow* first = std::lower_bound(std::begin(kValueTypes), std::end(kValueTypes), attributeId,
                                                 [](const ValueTypeRow& r, std::uint16_t a) { return r.attribute < a; });
    const ValueTypeRow* end = first;
    while (end != std::end(kValueTypes) && end->attribute == attributeId) ++end;
    if (first == end) return none;
    const ValueTypeRow* chosen = nullptr;
    if (elementId != 0) {
        for (const ValueTypeRow* r = first; r != end; ++r)
            if (r->element == elementId) chosen = r;
    }
    if (!chosen && first->element == 0) chosen = first;
    if (!chosen) return none;
    ValueTypeDescriptor d;
    d.kind = static_cast<AttributeValueKind>(chosen->kind);
    if (chosen->keywords >= 0) {
        const KeywordListRow& k = kKeywordLists[chosen->keywords];
        d.keywords = kKeywordPool + k.offset;
        d.keywordCount = k.count;
        d.caseSensitive = k.exact;
    }
    return d;
}

std::size_t AttributeNames::ValueTypeEntryCount() noexcept { return sizeof(kValueTypes) / sizeof(kValueTypes[0]); }

Core::Result<std::uint8_t> KeywordList::Find(const std::string_view* list, std::uint8_t count, std::string_view value,
                                             bool caseSensitive) noexcept {
    for (std::uint8_t i = 0; i < count; ++i) {
        std::string_view k = list[i];
        if (k.size() != value.size()) continue;
        bool eq = true;
        for (std::size_t j = 0; j < k.size() && eq; ++j) {
            unsigned char a = static_cast<unsigned char>(k[j]), b = static_cast<unsigned char>(value[j]);
            eq = caseSensitive ? a == b : FoldAscii(a) == FoldAscii(b);
        }
        if (eq) return i;
    }
    return Core::Fail(Core::Error::NotInTable);
}

// ---- character references ----

std::optional<NamedCharacterReferences::Match> NamedCharacterReferences::LongestMatch(const unsigned char* input,
                                                                                  std::size_t length) noexcept {
    auto byteAt = [](std::uint32_t row, std::size_t i) -> int {
        const ReferenceRow& r = kReferences[row];
        return i < r.length ? static_cast<unsigned char>(kReferenceNames[r.offset + i]) : -1;
    };
    std::uint32_t lo = 0, hi = kReferenceCount;
    std::optional<Match> best;
    std::size_t limit = length < kLongestName ? length : kLongestName;
    for (std::size_t i = 0; i < limit; ++i) {
        int c = input[i];
        // Within [lo, hi) all names share the first i bytes, so byte i is sorted.
        std::uint32_t a = lo, b = hi;
        while (a < b) {
            std::uint32_t m = a + (b - a) / 2;
            if (byteAt(m, i) < c) a = m + 1; else b = m;
        }
        std::uint32_t first = a;
        b = hi;
        while (a < b) {
            std::uint32_t m = a + (b - a) / 2;
            if (byteAt(m, i) <= c) a = m + 1; else b = m;
        }
        lo = first;
        hi = a;
        if (lo >= hi) break;
        if (kReferences[lo].length == i + 1)
            best = Match{static_cast<std::uint8_t>(i + 1), kReferences[lo].first, kReferences[lo].second};
    }
    return best;
}

std::string_view NamedCharacterReferences::NameAt(std::uint32_t index) noexcept {
    if (index >= kReferenceCount) return {};
    return std::string_view(kReferenceNames + kReferences[index].offset, kReferences[index].length);
}

NamedCharacterReferences::Match NamedCharacterReferences::EntryAt(std::uint32_t index) noexcept {
    if (index >= kReferenceCount) return Match{0, 0, 0};
    const ReferenceRow& r = kReferences[index];
    return Match{r.length, r.first, r.second};
}

std::uint32_t NumericReferenceRemap(std::uint32_t cp) noexcept {
    return (cp >= 0x80 && cp <= 0x9F) ? kC1Remap[cp - 0x80] : cp;
}

}  // namespace Oskeldar::Brevanta::Html
