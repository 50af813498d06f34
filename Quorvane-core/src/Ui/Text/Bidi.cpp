#include "Ui/Text/Bidi.h"

#include <fribidi.h>

#include <algorithm>

namespace Oskeldar::Quorvane::Ui::Bidi {
namespace {

struct Scratch {
    std::vector<FriBidiCharType> types;
    std::vector<FriBidiBracketType> brackets;
    std::vector<FriBidiLevel> levels;
};

Scratch& S() {
    thread_local Scratch s;
    return s;
}

}  // namespace

uint8_t ResolveParagraph(const uint32_t* cps, uint32_t n, BaseDirection base, uint8_t* levels) {
    const uint8_t fallback = base == BaseDirection::RightToLeft ? 1 : 0;
    if (n == 0) return fallback;
    Scratch& s = S();
    s.types.resize(n);
    s.brackets.resize(n);
    s.levels.resize(n);
    const FriBidiChar* text = reinterpret_cast<const FriBidiChar*>(cps);
    fribidi_get_bidi_types(text, FriBidiStrIndex(n), s.types.data());
    fribidi_get_bracket_types(text, FriBidiStrIndex(n), s.types.data(), s.brackets.data());
    FriBidiParType direction = base == BaseDirection::RightToLeft  ? FRIBIDI_PAR_RTL
                               : base == BaseDirection::LeftToRight ? FRIBIDI_PAR_LTR
                                                                    : FRIBIDI_PAR_ON;
    const FriBidiLevel max = fribidi_get_par_embedding_levels_ex(s.types.data(), s.brackets.data(),
                                                                 FriBidiStrIndex(n), &direction, s.levels.data());
    if (max == 0) {  // FriBidi could not allocate: the paragraph stays at its base level
        std::fill(levels, levels + n, fallback);
        return fallback;
    }
    for (uint32_t i = 0; i < n; ++i) levels[i] = uint8_t(std::max<FriBidiLevel>(s.levels[i], 0));
    return FRIBIDI_DIR_TO_LEVEL(direction);
}

void ResolveText(const uint32_t* cps, uint32_t n, BaseDirection base, std::vector<uint8_t>& levels) {
    levels.assign(n, base == BaseDirection::RightToLeft ? 1 : 0);
    for (uint32_t start = 0; start < n;) {
        uint32_t end = start;
        while (end < n && fribidi_get_bidi_type(cps[end]) != FRIBIDI_TYPE_BS) ++end;
        if (end < n) ++end;  // the separator belongs to the paragraph it ends
        ResolveParagraph(cps + start, end - start, base, levels.data() + start);
        start = end;
    }
}

bool MayNeedLevels(const uint32_t* cps, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = cps[i];
        if (c < 0x0590) continue;
        const FriBidiCharType t = fribidi_get_bidi_type(c);
        if (FRIBIDI_IS_RTL(t) || t == FRIBIDI_TYPE_AN || FRIBIDI_IS_EXPLICIT_OR_ISOLATE_OR_BN_OR_NSM(t)) {
            if (t == FRIBIDI_TYPE_NSM || t == FRIBIDI_TYPE_BN) continue;
            return true;
        }
    }
    return false;
}

void VisualOrder(const uint8_t* levels, uint32_t n, std::vector<uint32_t>& order) {
    order.resize(n);
    uint8_t highest = 0, lowestOdd = 0xFF;
    for (uint32_t i = 0; i < n; ++i) {
        order[i] = i;
        highest = std::max(highest, levels[i]);
        if (levels[i] & 1) lowestOdd = std::min(lowestOdd, levels[i]);
    }
    if (lowestOdd == 0xFF) return;
    for (uint32_t level = highest; level >= lowestOdd && level > 0; --level) {
        for (uint32_t i = 0; i < n;) {
            if (levels[order[i]] < level) {
                ++i;
                continue;
            }
            uint32_t j = i;
            while (j < n && levels[order[j]] >= level) ++j;
            std::reverse(order.begin() + i, order.begin() + j);
            i = j;
        }
    }
}

bool RemovedByX9(uint32_t cp) {
    const FriBidiCharType t = fribidi_get_bidi_type(cp);
    return t == FRIBIDI_TYPE_BN || t == FRIBIDI_TYPE_LRE || t == FRIBIDI_TYPE_RLE || t == FRIBIDI_TYPE_LRO ||
           t == FRIBIDI_TYPE_RLO || t == FRIBIDI_TYPE_PDF;
}

uint32_t Mirrored(uint32_t cp) {
    FriBidiChar m = cp;
    return fribidi_get_mirror_char(cp, &m) ? m : cp;
}

}  // namespace Oskeldar::Quorvane::Ui::Bidi
