#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Encodings {
namespace {

#include "Net/Encodings/EncodingTables.inc"

static_assert(sizeof(kLabels) / sizeof(kLabels[0]) == kLabelCount);
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kEncodingCount);

constexpr unsigned char Fold(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Byte order after folding A-Z; the table holds lower-case labels only.
int CompareFolded(std::string_view a, std::string_view b) noexcept {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool IsLabelSpace(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

Core::Result<std::uint8_t> LookupLabel(std::string_view label) noexcept {
    size_t b = 0, e = label.size();
    while (b < e && IsLabelSpace(label[b])) ++b;
    while (e > b && IsLabelSpace(label[e - 1])) --e;
    label = label.substr(b, e - b);
    if (label.empty()) return Core::Fail(Core::Error::NotInTable);
    unsigned lo = 0, hi = kLabelCount;
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (CompareFolded(kLabels[mid].label, label) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < kLabelCount && CompareFolded(kLabels[lo].label, label) == 0) return kLabels[lo].id;
    return Core::Fail(Core::Error::NotInTable);
}

Core::Result<std::string_view> Name(std::uint8_t id) noexcept {
    if (id == 0 || id > kEncodingCount) return Core::Fail(Core::Error::IndexOutOfTable);
    return kNames[id - 1];
}

std::string_view LabelAt(unsigned index) noexcept {
    return index < kLabelCount ? kLabels[index].label : std::string_view();
}

}  // namespace Oskeldar::Brevanta::Encodings
