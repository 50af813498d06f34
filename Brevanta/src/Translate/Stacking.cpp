// CSS stacking contexts and z-index flattened into one stacking value per element, and
// the check that drawing by (z, depth, line) keeps the order z-index asks for.
#include <algorithm>
#include <unordered_map>
#include <vector>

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
    // Each stacking context counts its members' levels from 0 in a space of its own, which
    // lies at the context's level in its holder's space: a space per (holder's space, level),
    // so sibling contexts of one level share theirs.
    Column<std::int64_t> local(n, 0, &_arena);
    Column<std::uint32_t> space(n, 0, &_arena);  // a context's own space; 0 the page's
    std::vector<StackSpace> spaces{StackSpace{}};
    std::unordered_map<std::uint64_t, std::uint32_t> spaceAt;
    const auto isContext = [&](std::uint32_t e) { return e != 0 && _hasZIndex[e] && holder[e] != kNoIndex; };
    const auto spaceOf = [&](std::uint32_t e) { return e == 0 || holder[e] == kNoIndex ? 0u : space[holder[e]]; };
    for (std::uint32_t e = 0; e < n; ++e) {
        std::int64_t base = 0;
        const std::uint32_t p = _parent[e];
        if (e != 0 && p != kNoIndex) {
            // Within its own space a context's children start from its level 0.
            const std::int64_t inner = isContext(p) ? 0 : local[p];
            // The window-fixed layers of a box lie a level deeper than its children: the
            // children go one layer up to stay over them (a float's layer, under no text).
            base = inner + (_fixedBackground[p] ? 1 : 0);
            // A float inside a float, or over window-fixed layers, stays in that float layer.
            const bool floated = !_hasZIndex[e] && _paintOrder[e] == 1;
            if (floated && (base & 1)) base -= 1;
            // A positioned box is counted from a stacking level, not from the float layer or
            // the fixed layers' step it sits in; a negative level from its context's level 0.
            if (_position[e] != 0) base &= ~std::int64_t(1);
            if (_paintOrder[e] < 0 && holder[e] != kNoIndex) base = 0;
        }
        local[e] = base + _paintOrder[e];
        if (local[e] > 32767 || local[e] < -32767) {
            ReportUntranslated(5, e, zIndex, CssValue::Integer(_zValue[e]));
            local[e] = std::clamp<std::int64_t>(local[e], -32767, 32767);
        }
        if (!isContext(e)) continue;
        const std::uint32_t outer = spaceOf(e);
        const std::uint64_t at = (std::uint64_t(outer) << 32) | std::uint32_t(std::int32_t(local[e]));
        auto [it, fresh] = spaceAt.try_emplace(at, std::uint32_t(spaces.size()));
        if (fresh) spaces.push_back(StackSpace{outer, local[e], false, false});
        space[e] = it->second;
        spaces[space[e]].paints |= PaintsOwnBox(e);
    }
    if (spaces.size() == 1) {  // no stacking context but the page's: its levels as they are
        for (std::uint32_t e = 0; e < n; ++e) _z[e] = _boxZ[e] = std::int32_t(local[e]);
        CheckStackingConflicts(holder);
        return;
    }
    // The levels each space holds; a context's level 0 is its level in the holder's space.
    // A context with members under it draws its own box under them, at a level of its own.
    std::vector<std::pair<std::uint32_t, std::int64_t>> levels;
    const auto canonical = [&](std::uint32_t s, std::int64_t v) {
        while (v == 0 && s != 0) {
            v = spaces[s].level;
            s = spaces[s].outer;
        }
        return std::pair<std::uint32_t, std::int64_t>{s, v};
    };
    for (std::uint32_t e = 0; e < n; ++e) {
        const auto l = canonical(spaceOf(e), local[e]);
        if (levels.empty() || levels.back() != l) levels.push_back(l);  // neighbours mostly share one
    }
    for (std::uint32_t s = 1; s < spaces.size(); ++s) levels.push_back({spaces[s].outer, spaces[s].level});
    std::sort(levels.begin(), levels.end());
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i].first != 0 && levels[i].second < 0) {
            auto& sp = spaces[levels[i].first];
            if (!sp.paints) continue;
            if (!sp.under) levels.push_back({levels[i].first, levels[i].second - 2});
            sp.under = true;
        }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    std::vector<std::uint32_t> first(spaces.size() + 1, 0);
    for (const auto& l : levels) ++first[l.first + 1];
    for (std::size_t s = 0; s < spaces.size(); ++s) first[s + 1] += first[s];
    std::vector<std::uint32_t> inner(levels.size(), 0);  // the space that lies at a level, 0 for none
    for (std::uint32_t s = 1; s < spaces.size(); ++s) {
        const auto at = std::lower_bound(levels.begin() + first[spaces[s].outer], levels.begin() + first[spaces[s].outer + 1],
                                         std::pair<std::uint32_t, std::int64_t>{spaces[s].outer, spaces[s].level});
        inner[std::size_t(at - levels.begin())] = s;
    }
    // The levels in painting order: a space's levels under 0, its level in the holder's
    // space, then its levels over 0. Each gets a value: the same step as before from the
    // level just before it in one space, else the next value of its parity, so stacking
    // levels stay even and float layers odd.
    std::vector<std::int64_t> value(levels.size(), 0);
    struct Task {
        std::uint32_t begin, end, level;  // a range of levels, or a single level when end is 0
    };
    std::vector<Task> tasks{Task{first[0], first[1], 0}};
    std::uint32_t prevSpace = ~0u;
    std::int64_t prevLevel = 0, last = 0;
    while (!tasks.empty()) {
        const Task t = tasks.back();
        tasks.pop_back();
        if (t.end == 0) {
            const auto [s, v] = levels[t.level];
            std::int64_t z = prevSpace == ~0u ? v : prevSpace == s ? last + (v - prevLevel) : last + 1;
            if ((z ^ v) & 1) ++z;
            value[t.level] = last = z;
            prevSpace = s;
            prevLevel = v;
            if (const std::uint32_t c = inner[t.level]) prevSpace = c, prevLevel = 0;
            continue;
        }
        if (t.begin + 1 < t.end) tasks.push_back(Task{t.begin + 1, t.end, 0});
        const std::uint32_t c = inner[t.begin];
        if (c == 0) {
            tasks.push_back(Task{t.begin, 0, t.begin});
            continue;
        }
        const auto split = std::lower_bound(levels.begin() + first[c], levels.begin() + first[c + 1],
                                            std::pair<std::uint32_t, std::int64_t>{c, 0});
        const std::uint32_t mid = std::uint32_t(split - levels.begin());
        if (mid < first[c + 1]) tasks.push_back(Task{mid, first[c + 1], 0});
        tasks.push_back(Task{t.begin, 0, t.begin});
        if (first[c] < mid) tasks.push_back(Task{first[c], mid, 0});
    }
    const auto valueOf = [&](std::pair<std::uint32_t, std::int64_t> l) {
        const auto at = std::lower_bound(levels.begin() + first[l.first], levels.begin() + first[l.first + 1], l);
        return value[std::size_t(at - levels.begin())];
    };
    // The page's own levels keep their values.
    const std::int64_t shift = local[0] - valueOf(canonical(0, local[0]));
    const auto clamped = [&](std::uint32_t e, std::int64_t z) {
        z += shift;
        if (z > 32767 || z < -32767) {
            if (local[e] > -32767 && local[e] < 32767) ReportUntranslated(5, e, zIndex, CssValue::Integer(_zValue[e]));
            z = std::clamp<std::int64_t>(z, -32767, 32767);
        }
        return std::int32_t(z);
    };
    for (std::uint32_t e = 0; e < n; ++e) {
        const bool context = isContext(e);
        _z[e] = clamped(e, valueOf(context ? canonical(space[e], 0) : canonical(spaceOf(e), local[e])));
        _boxZ[e] = _z[e];
        if (context && spaces[space[e]].under) _boxZ[e] = clamped(e, value[first[space[e]]]);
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
