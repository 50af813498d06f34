// CSS stacking contexts and z-index flattened into one stacking value per element, and
// the check that drawing by (z, depth, line) keeps the order z-index asks for. The order is
// CSS 2.1 section 9.9.1 and Appendix E.2 (https://www.w3.org/TR/CSS21/zindex.html): contexts
// of one stack level paint in tree order, each whole; positioned boxes of z-index auto do
// too, but for the positioned boxes and contexts they hold, which join their holder's.
#include <algorithm>
#include <map>
#include <vector>

#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {
bool Less(const Translator::StackKey& a, const Translator::StackKey& b) {
    if (a.z != b.z) return a.z < b.z;
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.line < b.line;
}

// A level of a space as one ordered number: the stacking level without its float bit,
// the tree-order step of positioned boxes on it, then the float bit.
constexpr int kStackStepBits = 20;
constexpr std::int32_t kMaxStackStep = (1 << kStackStepBits) - 1;
constexpr std::uint8_t kStackClimbs = 1;
std::int64_t StackLevelKey(std::int64_t level, std::int32_t step) {
    return (level >> 1) * (std::int64_t(1) << (kStackStepBits + 1)) + (std::int64_t(step) << 1) + (level & 1);
}
std::int64_t StackLevelOf(std::int64_t key) { return (key >> (kStackStepBits + 1)) * 2 + (key & 1); }
}  // namespace

bool Translator::PaintsOwnBox(std::uint32_t e) const {
    if (_tint[e].set || WritesBackgroundLine(e) || _fixedBackground[e]) return true;
    for (int side = 0; side < 4; ++side)
        if (_borders[e][side] > 0) return true;
    return false;
}

Translator::StackKey Translator::KeyOf(std::uint32_t e) const noexcept { return StackKey{_z[e], _depth[e], _line[e]}; }

Column<std::uint8_t> Translator::PositionedText() {
    const std::uint32_t n = Count();
    Column<std::uint8_t> texts(n, 0, &_arena);
    bool any = false;
    for (std::uint32_t e = 0; e < n && !any; ++e) any = OutOfFlow(_position[e]) && _line[e] != kNoIndex;
    if (!any) return texts;
    // A box's lines are its own and the deeper ones right after it. Text inside a box that
    // clips to no width or height, as text kept for screen readers does, draws nothing.
    const std::size_t m = _lines.size();
    Column<std::uint32_t> textsBefore(m + 1, 0, &_arena), end(m, std::uint32_t(m), &_arena);
    std::vector<std::uint32_t> open;
    std::uint32_t muted = ~0u;  // the depth of the clipped box whose lines are passed over
    for (std::size_t i = 0; i < m; ++i) {
        const LineRecord& l = _lines[i];
        if (muted != ~0u && l.depth <= muted) muted = ~0u;
        if (muted == ~0u && l.kind == 1 && l.index < n && _clips[l.index] && (ZeroLength(_width[l.index]) || ZeroLength(_height[l.index])))
            muted = l.depth;
        const std::uint8_t k = l.kind;
        const bool text = k == 3 || k == 4 || k == 6 || k == 8 || k == 11 || k == kFormTextLine || k == kListOptionTextLine;
        textsBefore[i + 1] = textsBefore[i] + (text && muted == ~0u ? 1 : 0);
        while (!open.empty() && _lines[open.back()].depth >= l.depth) end[open.back()] = std::uint32_t(i), open.pop_back();
        open.push_back(std::uint32_t(i));
    }
    for (std::uint32_t e = 0; e < n; ++e)
        if (_position[e] != 0 && _line[e] != kNoIndex && _line[e] < m)
            texts[e] = textsBefore[end[_line[e]]] > textsBefore[_line[e] + 1];
    return texts;
}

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
    // lies at the context's level in its holder's space.
    Column<std::int64_t> local(n, 0, &_arena);
    // Positioned boxes without z-index (and contexts of z-index 0) paint in tree order, each
    // with what it holds: a step per box nested in another or following one that was, so its
    // text stays under them. Siblings share a step unless a box out of the flow climbed.
    Column<std::int32_t> step(n, 0, &_arena);
    Column<std::uint32_t> itemOf(n, kNoIndex, &_arena);  // the positioned box an element paints with
    Column<std::int32_t> childStep(n, 0, &_arena), topStep(n, -1, &_arena), rootStep(n, 0, &_arena);
    // Steps up past the text of earlier boxes, per holder: each costs the rest of the page a
    // layer, so only the first is taken and later boxes share the top step.
    Column<std::uint8_t> climbs(n, 0, &_arena), reach(n, 0, &_arena);
    Column<std::uint32_t> space(n, 0, &_arena);  // a context's own space; 0 the page's
    std::vector<StackSpace> spaces{StackSpace{}};
    bool climbed = false;
    // A box out of the flow that holds text can reach over the boxes after it: the engine
    // draws a layer's text after all of its boxes, where boxes alone keep tree order.
    const Column<std::uint8_t> texts = PositionedText();
    const auto drawsText = [&](std::uint32_t e) { return texts[e] && !_hidden[e]; };
    const auto isContext = [&](std::uint32_t e) { return e != 0 && _hasZIndex[e] && holder[e] != kNoIndex; };
    const auto spaceOf = [&](std::uint32_t e) { return e == 0 || holder[e] == kNoIndex ? 0u : space[holder[e]]; };
    for (std::uint32_t e = 0; e < n; ++e) {
        std::int64_t base = 0;
        const std::uint32_t p = _parent[e];
        const bool child = e != 0 && p != kNoIndex;
        if (child && !_hasZIndex[e] && _position[e] == 0) {
            // Within its own space a context's children start from its level 0.
            const std::int64_t inner = isContext(p) ? 0 : local[p];
            // The window-fixed layers of a box lie a level deeper than its children: the
            // children go one layer up to stay over them (a float's layer, under no text).
            base = inner + (_fixedBackground[p] ? 1 : 0);
            // A float inside a float, or over window-fixed layers, stays in that float layer.
            if (_paintOrder[e] == 1 && (base & 1)) base -= 1;
        }
        // A positioned box or a context is counted from its holder's stacking levels, not
        // from the float layer, the fixed layers' step or the positioned box it sits in.
        local[e] = base + _paintOrder[e];
        if (local[e] > 32767 || local[e] < -32767) {
            ReportUntranslated(5, e, zIndex, CssValue::Integer(_zValue[e]));
            local[e] = std::clamp<std::int64_t>(local[e], -32767, 32767);
        }
        const std::uint32_t up = !child || isContext(p) ? kNoIndex : itemOf[p];
        if (_paintOrder[e] == 2 && (e == 0 || _position[e] != 0 || _hasZIndex[e])) {
            const std::uint32_t h = holder[e] == kNoIndex ? 0 : holder[e];  // the root and detached trees: 0
            std::int32_t& from = up != kNoIndex ? childStep[up] : rootStep[h];
            const std::int32_t top = topStep[h];
            if (top > from) {
                if (climbs[h] < kStackClimbs) ++climbs[h], from = std::min(top + 1, kMaxStackStep);
                else from = top;
            }
            step[e] = from;
            // Boxes in the flow stay where their block puts them; out of the flow they reach
            // over the boxes after them, which then go a step up, and so do the boxes with
            // text they hold.
            reach[e] = drawsText(e) && (OutOfFlow(_position[e]) || (up != kNoIndex && reach[up]));
            if (reach[e] && climbs[h] < kStackClimbs) topStep[h] = std::max(top, from);
            childStep[e] = std::min(from + 1, kMaxStackStep);
            itemOf[e] = e;
            climbed |= from > 0;
        } else if (!_hasZIndex[e]) {
            itemOf[e] = up;
            if (up != kNoIndex) step[e] = step[p];
        }
        if (!isContext(e)) continue;
        space[e] = std::uint32_t(spaces.size());
        spaces.push_back(StackSpace{spaceOf(e), StackLevelKey(local[e], step[e]), PaintsOwnBox(e), false, true});
    }
    if (spaces.size() == 1 && !climbed) {  // no stacking context but the page's: its levels as they are
        for (std::uint32_t e = 0; e < n; ++e) _z[e] = _boxZ[e] = std::int32_t(local[e]);
        CheckStackingConflicts(holder);
        return;
    }
    const auto keyOf = [&](std::uint32_t e) { return StackLevelKey(local[e], step[e]); };
    // Sibling contexts at one level share a space while that keeps their order: none before
    // holds a box drawn out of the flow over its own level, the later one no level under its
    // own. Otherwise each later one lies over all of the one before and what it holds. (Boxes
    // in the flow stay inside their context's box, as a rule: sharing costs them nothing.)
    std::vector<std::uint8_t> over(spaces.size(), 0), under(spaces.size(), 0);
    for (std::uint32_t e = 0; e < n; ++e) {
        const std::int64_t k = keyOf(e);
        if (k > 0 && OutOfFlow(_position[e]) && drawsText(e)) over[spaceOf(e)] = 1;
        if (k < 0) under[spaceOf(e)] = 1;
    }
    for (std::uint32_t e = n; e-- > 1;)  // what a context holds reaches out with it
        if (isContext(e) && over[space[e]] && keyOf(e) > 0) over[spaceOf(e)] = 1;
    std::vector<std::uint32_t> group(spaces.size(), 0);
    std::vector<StackSpace> merged{StackSpace{}};
    std::vector<std::uint8_t> groupOver{0};
    std::map<std::pair<std::uint32_t, std::int64_t>, std::uint32_t> lastAt;
    for (std::uint32_t s = 1; s < spaces.size(); ++s) {
        const std::pair<std::uint32_t, std::int64_t> at{group[spaces[s].outer], spaces[s].level};
        const auto it = lastAt.find(at);
        if (it != lastAt.end() && !groupOver[it->second] && !under[s]) {
            group[s] = it->second;
            groupOver[it->second] |= over[s];
            continue;
        }
        group[s] = std::uint32_t(merged.size());
        merged.push_back(StackSpace{at.first, at.second, spaces[s].paints, false, it == lastAt.end()});
        groupOver.push_back(over[s]);
        lastAt[at] = group[s];
    }
    // Only a space's first context holds levels under its own; only it draws its box under them.
    Column<std::uint8_t> ownUnder(n, 0, &_arena);
    for (std::uint32_t e = 0; e < n; ++e)
        if (isContext(e)) ownUnder[e] = under[space[e]], space[e] = group[space[e]];
    spaces.swap(merged);
    // The levels each space holds; a context's level 0 is its level in the holder's space.
    // A context with members under it draws its own box under them, at a level of its own.
    std::vector<std::pair<std::uint32_t, std::int64_t>> levels;
    const auto canonical = [&](std::uint32_t s, std::int64_t v) {
        while (v == 0 && s != 0 && spaces[s].first) {
            v = spaces[s].level;
            s = spaces[s].outer;
        }
        return std::pair<std::uint32_t, std::int64_t>{s, v};
    };
    for (std::uint32_t e = 0; e < n; ++e) {
        const auto l = canonical(spaceOf(e), keyOf(e));
        if (levels.empty() || levels.back() != l) levels.push_back(l);  // neighbours mostly share one
    }
    for (std::uint32_t s = 1; s < spaces.size(); ++s) {
        levels.push_back({spaces[s].outer, spaces[s].level});
        if (!spaces[s].first) levels.push_back({s, 0});
    }
    std::sort(levels.begin(), levels.end());
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i].first != 0 && levels[i].second < 0) {
            auto& sp = spaces[levels[i].first];
            if (!sp.paints) continue;
            if (!sp.under) levels.push_back({levels[i].first, StackLevelKey(StackLevelOf(levels[i].second) - 2, 0)});
            sp.under = true;
        }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    std::vector<std::uint32_t> first(spaces.size() + 1, 0);
    for (const auto& l : levels) ++first[l.first + 1];
    for (std::size_t s = 0; s < spaces.size(); ++s) first[s + 1] += first[s];
    // The spaces that lie at a level, in tree order: its first one's levels wrap the level,
    // the others follow in turn.
    std::vector<std::uint32_t> innerStart(levels.size() + 1, 0), inner(spaces.size(), 0);
    std::vector<std::uint32_t> at(spaces.size(), 0);
    for (std::uint32_t s = 1; s < spaces.size(); ++s) {
        const auto it = std::lower_bound(levels.begin() + first[spaces[s].outer], levels.begin() + first[spaces[s].outer + 1],
                                         std::pair<std::uint32_t, std::int64_t>{spaces[s].outer, spaces[s].level});
        at[s] = std::uint32_t(it - levels.begin());
        ++innerStart[at[s] + 1];
    }
    for (std::size_t i = 0; i < levels.size(); ++i) innerStart[i + 1] += innerStart[i];
    {
        std::vector<std::uint32_t> fill(innerStart.begin(), innerStart.end() - 1);
        for (std::uint32_t s = 1; s < spaces.size(); ++s) inner[fill[at[s]]++] = s;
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
            const std::uint32_t s = levels[t.level].first;
            const std::int64_t v = StackLevelOf(levels[t.level].second);
            std::int64_t z = prevSpace == ~0u ? v : prevSpace == s ? last + (v - prevLevel) : last + 1;
            if (prevSpace != ~0u && z <= last) z = last + 1;
            if ((z ^ v) & 1) ++z;
            value[t.level] = last = z;
            prevSpace = s;
            prevLevel = v;
            if (innerStart[t.level] < innerStart[t.level + 1]) prevSpace = inner[innerStart[t.level]], prevLevel = 0;
            continue;
        }
        if (t.begin + 1 < t.end) tasks.push_back(Task{t.begin + 1, t.end, 0});
        const std::uint32_t from = innerStart[t.begin], to = innerStart[t.begin + 1];
        if (from == to) {
            tasks.push_back(Task{t.begin, 0, t.begin});
            continue;
        }
        for (std::uint32_t k = to; k-- > from + 1;)
            if (first[inner[k]] < first[inner[k] + 1]) tasks.push_back(Task{first[inner[k]], first[inner[k] + 1], 0});
        const std::uint32_t c = inner[from];
        const auto split = std::lower_bound(levels.begin() + first[c], levels.begin() + first[c + 1],
                                            std::pair<std::uint32_t, std::int64_t>{c, 0});
        const std::uint32_t mid = std::uint32_t(split - levels.begin());
        if (mid < first[c + 1]) tasks.push_back(Task{mid, first[c + 1], 0});
        tasks.push_back(Task{t.begin, 0, t.begin});
        if (first[c] < mid) tasks.push_back(Task{first[c], mid, 0});
    }
    const auto valueOf = [&](std::pair<std::uint32_t, std::int64_t> l) {
        const auto it = std::lower_bound(levels.begin() + first[l.first], levels.begin() + first[l.first + 1], l);
        return value[std::size_t(it - levels.begin())];
    };
    // The page's own levels keep their values.
    const std::int64_t shift = local[0] - valueOf(canonical(0, keyOf(0)));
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
        _z[e] = clamped(e, valueOf(context ? canonical(space[e], 0) : canonical(spaceOf(e), keyOf(e))));
        _boxZ[e] = _z[e];
        if (context && ownUnder[e] && spaces[space[e]].under) _boxZ[e] = clamped(e, value[first[space[e]]]);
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
