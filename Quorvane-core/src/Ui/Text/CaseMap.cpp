#include "Ui/Text/CaseMap.h"

#include <algorithm>

#include "Ui/Text/CaseTables.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

using CaseData::CaseRun;

// The run that maps c, or null.
const CaseRun* FindRun(const CaseRun* runs, uint32_t count, uint32_t c) {
    const CaseRun* end = runs + count;
    const CaseRun* it = std::upper_bound(runs, end, c, [](uint32_t v, const CaseRun& r) { return v < r.first; });
    if (it == runs) return nullptr;
    --it;
    if (c > it->last || (c - it->first) % it->step != 0) return nullptr;
    return it;
}

uint32_t Map(const CaseRun* runs, uint32_t count, uint32_t c) {
    const CaseRun* r = FindRun(runs, count, c);
    return r ? uint32_t(int64_t(c) + r->delta) : c;
}

const CaseData::CaseExpansion* FindExpansion(uint32_t c) {
    const auto* begin = CaseData::kExpansions;
    const auto* end = begin + CaseData::kExpansionCount;
    const auto* it = std::lower_bound(begin, end, c, [](const CaseData::CaseExpansion& e, uint32_t v) {
        return e.codePoint < v;
    });
    return it != end && it->codePoint == c ? it : nullptr;
}

CaseResult One(uint32_t c) {
    CaseResult r;
    r.count = 1;
    r.codePoints[0] = c;
    return r;
}

CaseResult Sequence(uint8_t count, const uint32_t* codePoints) {
    CaseResult r;
    r.count = count;
    for (uint8_t i = 0; i < count; ++i) r.codePoints[i] = codePoints[i];
    return r;
}

bool InsideWordAfter(uint32_t previous, uint32_t beforePrevious) {
    if (IsCased(previous)) return true;
    if (previous >= '0' && previous <= '9') return true;
    if (previous >= 0x0300 && previous <= 0x036F) return true;  // combining marks
    if (previous >= 0x0483 && previous <= 0x0489) return true;  // Cyrillic combining marks
    // Apostrophes and the like join two letters into one word ("don't").
    const bool joiner = previous == 0x0027 || previous == 0x002E || previous == 0x003A || previous == 0x2019 ||
                        previous == 0x00B7;
    return joiner && IsCased(beforePrevious);
}

}  // namespace

uint32_t ToLower(uint32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return Map(CaseData::kLowerRuns, CaseData::kLowerRunsCount, c);
}

uint32_t ToUpper(uint32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return Map(CaseData::kUpperRuns, CaseData::kUpperRunsCount, c);
}

bool IsCased(uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c == 0x00AA || c == 0x00B5 || c == 0x00BA) return true;
    if (c >= 0x00C0 && c <= 0x024F) return c != 0x00D7 && c != 0x00F7;
    if (c >= 0x0250 && c <= 0x02AF) return true;
    if (c >= 0x0370 && c <= 0x03FF) return c != 0x037E && c != 0x0387;
    if (c >= 0x0400 && c <= 0x052F) return c < 0x0483 || c > 0x0489;
    if (c >= 0x1E00 && c <= 0x1FFF) return true;
    // Letters such as U+FB00 have only a multi-code-point upper case.
    return ToUpper(c) != c || ToLower(c) != c || FindExpansion(c) != nullptr;
}

CaseResult CaseVariants(uint8_t mode, uint32_t c, const CaseContext& context) {
    switch (static_cast<TextCase>(mode)) {
        case TextCase::Upper:
            if (const auto* e = FindExpansion(c)) return Sequence(e->upperCount, e->upper);
            return One(ToUpper(c));
        case TextCase::Lower:
            if (c == 0x03A3) {
                // Final sigma: after a letter and not before one.
                const bool final = IsCased(context.previous) && !IsCased(context.next);
                return One(final ? 0x03C2 : 0x03C3);
            }
            return One(ToLower(c));
        case TextCase::Capitalize: {
            if (InsideWordAfter(context.previous, context.beforePrevious)) return One(c);
            if (const auto* e = FindExpansion(c)) return Sequence(e->titleCount, e->title);
            if (const CaseRun* r = FindRun(CaseData::kTitleRuns, CaseData::kTitleRunsCount, c))
                return One(uint32_t(int64_t(c) + r->delta));
            return One(ToUpper(c));
        }
        default:
            return One(c);
    }
}

const char* CaseTablesUnicodeVersion() { return CaseData::kUnicodeVersion; }

}  // namespace Oskeldar::Quorvane::Ui
