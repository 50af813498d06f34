// CSS stacking contexts and z-index flattened into one stacking value per element, and
// the check that drawing by (z, depth, line) keeps the order z-index asks for.
#include <algorithm>

#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {
bool Less(const Translator::StackKey& a, const Translator::StackKey& b) {
    if (a.z != b.z) return a.z < b.z;
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.line < b.line;
}
}  // namespace

bool Translator::PaintsOwnBox(std::uint32_t e) const {
    if (_tint[e].set || WritesBackgroundLine(e) || _fixedBackground[e]) return true;
    for (int side = 0; side < 4; ++side)
        if (_borders[e][side] > 0) return true;
    return false;
}

Translator::StackKey Translator::KeyOf(std::uint32_t e) const noexcept { return StackKey{_z[e], _depth[e], _line[e]}; }

void Translator::StackOrder() {
    const std::uint32_t n = Count();
    if (n == 0) return;
    const std::uint16_t zIndex = PropertyId("z-index");
    Column<std::uint32_t> holder(n, kNoIndex, &_arena);
    for (std::uint32_t e = 1; e < n; ++e) {
        const std::uint32_t p = _parent[e];
        if (p == kNoIndex) continue;
        holder[e] = (p == 0 || _hasZIndex[p]) ? p : holder[p];
    }
    for (std::uint32_t e = 0; e < n; ++e) {
        std::int64_t base = 0;
        const std::uint32_t p = _parent[e];
        if (e != 0 && p != kNoIndex) {
            // The window-fixed layers of a box lie a level deeper than its children: the
            // children go one layer up to stay over them (a float's layer, under no text).
            base = _z[p] + (_fixedBackground[p] ? 1 : 0);
            if ((_position[e] == 3 || _position[e] == 4) && holder[e] != kNoIndex) base = std::max<std::int64_t>(base, _z[holder[e]]);
            // A negative level sits under everything of its stacking context but the
            // context's own box: below it when that box draws anything of its own.
            if (_paintOrder[e] < 0 && holder[e] != kNoIndex) {
                base = _z[holder[e]];
                if (holder[e] != 0 && PaintsOwnBox(holder[e])) ReportUntranslated(5, e, zIndex, CssValue::Integer(_zValue[e]));
            }
        }
        std::int64_t z = base + _paintOrder[e];
        if (z > 32767 || z < -32767) {
            ReportUntranslated(5, e, zIndex, CssValue::Integer(_zValue[e]));
            z = std::clamp<std::int64_t>(z, -32767, 32767);
        }
        _z[e] = std::int32_t(z);
    }
    CheckStackingConflicts(holder);
}

Column<std::pair<Translator::StackKey, std::uint32_t>> Translator::SubtreeMaxKeys() {
    const std::uint32_t n = Count();
    Column<std::pair<StackKey, std::uint32_t>> best(n, {StackKey{}, kNoIndex}, &_arena);
    for (std::uint32_t e = n; e-- > 0;) {
        if (_line[e] != kNoIndex && (best[e].second == kNoIndex || Less(best[e].first, KeyOf(e)))) best[e] = {KeyOf(e), e};
        const std::uint32_t p = _parent[e];
        if (e != 0 && p != kNoIndex && best[e].second != kNoIndex &&
            (best[p].second == kNoIndex || Less(best[p].first, best[e].first)))
            best[p] = best[e];
    }
    return best;
}

void Translator::CheckStackingConflicts(const Column<std::uint32_t>& holders) {
    const std::uint32_t n = Count();
    const std::uint16_t zIndex = PropertyId("z-index");
    Column<std::uint32_t> count(n, 0, &_arena);
    bool crowded = false;
    for (std::uint32_t e = 0; e < n; ++e)
        if (_hasZIndex[e] && _line[e] != kNoIndex && holders[e] != kNoIndex) crowded |= ++count[holders[e]] > 1;
    if (!crowded) return;
    const auto maxKeys = SubtreeMaxKeys();
    // Buckets by holder in element order, each in element order.
    Column<std::uint32_t> start(n + 1, 0, &_arena);
    for (std::uint32_t h = 0; h < n; ++h) start[h + 1] = start[h] + count[h];
    Column<std::uint32_t> members(start[n], 0, &_arena);
    Column<std::uint32_t> cursor(start.begin(), start.end() - 1, &_arena);
    for (std::uint32_t e = 0; e < n; ++e)
        if (_hasZIndex[e] && _line[e] != kNoIndex && holders[e] != kNoIndex) members[cursor[holders[e]]++] = e;
    auto report = [&](std::uint32_t e) { ReportUntranslated(5, e, zIndex, CssValue::Integer(_zValue[e])); };
    for (std::uint32_t h = 0; h < n; ++h) {
        auto first = members.begin() + start[h], last = members.begin() + start[h + 1];
        if (last - first < 2) continue;
        std::stable_sort(first, last, [&](std::uint32_t a, std::uint32_t b) { return _zValue[a] < _zValue[b]; });
        bool haveC = false;
        StackKey c;
        for (auto it = last; it != first;) {
            const std::uint32_t d = *--it;
            const StackKey own = KeyOf(d);
            if (haveC) {
                if (!Less(own, c)) {
                    report(d);
                } else {
                    const auto& m = maxKeys[d];
                    if (m.second != kNoIndex && (m.first.z > c.z || (m.first.z == c.z && m.first.z > own.z)))
                        report(m.second);
                }
            }
            if (!haveC || Less(own, c)) c = own;
            haveC = true;
        }
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
