#include "Ui/Layout/GridPlacement.h"

#include <algorithm>
#include <cstdint>

namespace Oskeldar::Quorvane::Ui::UiGridTracks {
namespace {

constexpr int32_t kSpanBase = 16384;

bool IsLine(int16_t v) { return v != 0 && v <= kSpanBase; }
bool IsSpan(int16_t v) { return v > kSpanBase; }
int32_t SpanOf(int16_t v) { return std::clamp<int32_t>(static_cast<int32_t>(v) - kSpanBase, 1, kMaxSpan); }

// Line N > 0 is index N - 1, line -N is index E + 1 - N.
int32_t LineIndex(int16_t v, uint32_t explicitCount) {
    return v > 0 ? static_cast<int32_t>(v) - 1 : static_cast<int32_t>(explicitCount) + 1 + static_cast<int32_t>(v);
}

using Intervals = std::vector<std::pair<int32_t, int32_t>>;

// The end of an occupied interval overlapping [p, p + s) on one of the lines, or -1 when
// the cells are free; row gets the line it lies on. Moving p to that end skips only
// positions that a one-step walk would reject, and so does moving the start line past
// row, so the first conflict found is enough.
int32_t Conflict(const UiGridPlacementWork& w, int32_t line, int32_t lines, int32_t p, int32_t s, int32_t* row = nullptr) {
    // From the last line down: the highest conflicting line lets a walk skip the most.
    for (int32_t h = line + lines - 1; h >= line; --h) {
        auto it = w.rows.find(h);
        if (it == w.rows.end()) continue;
        const Intervals& v = it->second;
        // First interval ending after p.
        auto k = std::upper_bound(v.begin(), v.end(), p,
                                  [](int32_t x, const std::pair<int32_t, int32_t>& iv) { return x < iv.second; });
        if (k != v.end() && k->first < p + s) {
            if (row) *row = h;
            return k->second;
        }
    }
    return -1;
}

void Mark(UiGridPlacementWork& w, int32_t line, int32_t lines, int32_t p, int32_t s) {
    for (int32_t h = line; h < line + lines; ++h) {
        Intervals& v = w.rows[h];
        int32_t a = p, b = p + s;
        auto first = std::lower_bound(v.begin(), v.end(), a,
                                      [](const std::pair<int32_t, int32_t>& iv, int32_t x) { return iv.second < x; });
        auto last = first;
        while (last != v.end() && last->first <= b) {
            a = std::min(a, last->first);
            b = std::max(b, last->second);
            ++last;
        }
        first = v.erase(first, last);
        v.insert(first, {a, b});
    }
}

}  // namespace

UiGridAxisPlacement ResolveAxis(int16_t s, int16_t e, uint32_t explicitCount) {
    UiGridAxisPlacement r;
    if (IsLine(s)) {
        const int32_t a = LineIndex(s, explicitCount);
        r.definite = true;
        if (IsLine(e)) {
            const int32_t b = LineIndex(e, explicitCount);
            r.start = std::min(a, b);
            r.span = a == b ? 1 : std::min(a > b ? a - b : b - a, kMaxSpan);
        } else {
            r.start = a;
            r.span = IsSpan(e) ? SpanOf(e) : 1;
        }
        return r;
    }
    if (IsLine(e)) {
        r.definite = true;
        r.span = IsSpan(s) ? SpanOf(s) : 1;
        r.start = LineIndex(e, explicitCount) - r.span;
        return r;
    }
    r.span = IsSpan(s) ? SpanOf(s) : IsSpan(e) ? SpanOf(e) : 1;
    return r;
}

void PlaceItems(const int16_t* lines, uint32_t n, uint32_t explicitColumns, uint32_t explicitRows, bool columnFlow,
                bool dense, UiGridPlacementWork& w, UiGridItemArea* areas, UiGridPlacementResult& result) {
    const uint32_t innerExplicit = columnFlow ? explicitRows : explicitColumns;
    const uint32_t outerExplicit = columnFlow ? explicitColumns : explicitRows;
    w.inner.assign(n, {});
    w.outer.assign(n, {});
    w.placed.assign(n, 0);
    w.rows.clear();
    w.cursors.clear();
    int32_t innerLow = 0, outerLow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int16_t* l = lines + static_cast<size_t>(i) * 4;
        const UiGridAxisPlacement c = ResolveAxis(l[0], l[1], explicitColumns);
        const UiGridAxisPlacement r = ResolveAxis(l[2], l[3], explicitRows);
        w.inner[i] = columnFlow ? r : c;
        w.outer[i] = columnFlow ? c : r;
        if (w.inner[i].definite) innerLow = std::min(innerLow, w.inner[i].start);
        if (w.outer[i].definite) outerLow = std::min(outerLow, w.outer[i].start);
    }
    const int32_t innerShift = -innerLow, outerShift = -outerLow;
    int32_t width = static_cast<int32_t>(innerExplicit) + innerShift;
    int32_t height = static_cast<int32_t>(outerExplicit) + outerShift;
    for (uint32_t i = 0; i < n; ++i) {
        if (w.inner[i].definite) {
            w.inner[i].start += innerShift;
            width = std::max(width, w.inner[i].start + w.inner[i].span);
        }
        if (w.outer[i].definite) w.outer[i].start += outerShift;
    }
    width = std::max(width, 1);

    for (uint32_t i = 0; i < n; ++i) {
        const UiGridAxisPlacement &a = w.inner[i], &b = w.outer[i];
        if (!a.definite || !b.definite) continue;
        Mark(w, b.start, b.span, a.start, a.span);
        height = std::max(height, b.start + b.span);
        w.placed[i] = 1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        UiGridAxisPlacement &a = w.inner[i], &b = w.outer[i];
        if (a.definite || !b.definite) continue;
        const int32_t h = b.start;
        int32_t p = 0;
        if (!dense) {
            auto c = w.cursors.find(h);
            if (c != w.cursors.end()) p = c->second;
        }
        for (int32_t end; (end = Conflict(w, h, b.span, p, a.span)) >= 0;) p = end;
        a.start = p;
        width = std::max(width, p + a.span);
        Mark(w, h, b.span, p, a.span);
        height = std::max(height, h + b.span);
        w.cursors[h] = p + a.span;
        w.placed[i] = 1;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!w.placed[i]) width = std::max(width, w.inner[i].span);

    // Rows below firstOpen are full across the width, which no longer changes here: no
    // child can start on them, so every walk may begin at firstOpen (at position 0) with
    // the same result. Dense packing would otherwise rescan them for every child.
    auto rowFull = [&](int32_t h) {
        auto it = w.rows.find(h);
        if (it == w.rows.end() || it->second.empty()) return false;
        const auto& iv = it->second.front();
        return iv.first <= 0 && iv.second >= width;
    };
    int32_t firstOpen = 0;
    int32_t line = 0, pos = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (w.placed[i]) continue;
        while (rowFull(firstOpen)) ++firstOpen;
        UiGridAxisPlacement &a = w.inner[i], &b = w.outer[i];
        if (a.definite) {
            if (dense) line = 0;
            else if (a.start < pos) ++line;
            line = std::max(line, firstOpen);
            for (int32_t row = 0; Conflict(w, line, b.span, a.start, a.span, &row) >= 0;) line = row + 1;
            pos = a.start;
        } else {
            if (dense) line = pos = 0;
            if (pos + a.span > width) { ++line; pos = 0; }
            if (line < firstOpen) { line = firstOpen; pos = 0; }
            // A line walked from position 0 that fails everywhere fails on every later line
            // up to the lowest conflicting row it met, so the walk resumes past that row.
            bool fromStart = pos == 0;
            int32_t lowest = INT32_MAX;
            for (;;) {
                int32_t row = 0;
                const int32_t end = Conflict(w, line, b.span, pos, a.span, &row);
                if (end < 0) break;
                lowest = std::min(lowest, row);
                pos = end;
                if (pos + a.span > width) {
                    line = fromStart ? std::max(line + 1, lowest + 1) : line + 1;
                    pos = 0;
                    fromStart = true;
                    lowest = INT32_MAX;
                }
            }
            a.start = pos;
            pos += a.span;
        }
        b.start = line;
        Mark(w, line, b.span, a.start, a.span);
        height = std::max(height, line + b.span);
        w.placed[i] = 1;
    }

    for (uint32_t i = 0; i < n; ++i) {
        const UiGridAxisPlacement &a = w.inner[i], &b = w.outer[i];
        const UiGridAxisPlacement &c = columnFlow ? b : a, &r = columnFlow ? a : b;
        areas[i] = {c.start, c.span, r.start, r.span};
    }
    const uint32_t innerCount = static_cast<uint32_t>(width), outerCount = static_cast<uint32_t>(height);
    result.column_count = columnFlow ? outerCount : innerCount;
    result.row_count = columnFlow ? innerCount : outerCount;
    result.columns_before = static_cast<uint32_t>(columnFlow ? outerShift : innerShift);
    result.rows_before = static_cast<uint32_t>(columnFlow ? innerShift : outerShift);
}

UiGridLineRange ResolveLines(int16_t s, int16_t e, uint32_t explicitCount, uint32_t shift, uint32_t trackCount) {
    auto index = [&](int16_t v) {
        return static_cast<int64_t>(shift) +
               (v > 0 ? static_cast<int64_t>(v) - 1 : static_cast<int64_t>(explicitCount) + 1 + v);
    };
    int64_t a = -1, b = -1;
    if (IsLine(s) && IsLine(e)) {
        a = std::min(index(s), index(e));
        b = std::max(index(s), index(e));
        if (a == b) b = a + 1;
    } else if (IsLine(s)) {
        a = index(s);
        b = IsSpan(e) ? a + SpanOf(e) : -1;
    } else if (IsLine(e)) {
        b = index(e);
        a = IsSpan(s) ? b - SpanOf(s) : -1;
    }
    auto fit = [&](int64_t x) { return x < 0 || x > static_cast<int64_t>(trackCount) ? -1 : static_cast<int32_t>(x); };
    return {fit(a), fit(b)};
}

void BuildFinalTracks(const UiGridExpandedTracks& expanded, uint32_t count, uint32_t before,
                      const std::vector<UiGridTrack>& autoList, std::vector<UiGridTrack>& tracks,
                      std::vector<uint8_t>& collapsed) {
    tracks.resize(count);
    collapsed.assign(count, 0);
    const int64_t explicitCount = static_cast<int64_t>(expanded.tracks.size());
    const int64_t n = static_cast<int64_t>(autoList.size());
    for (uint32_t t = 0; t < count; ++t) {
        const int64_t a = static_cast<int64_t>(t) - before;
        if (a >= 0 && a < explicitCount) tracks[t] = expanded.tracks[static_cast<size_t>(a)];
        else if (n == 0) tracks[t] = UiGridTrack{};
        else if (a < 0) tracks[t] = autoList[static_cast<size_t>((a % n + n) % n)];
        else tracks[t] = autoList[static_cast<size_t>((a - explicitCount) % n)];
    }
}

void CollapseEmptyAutoFitTracks(const UiGridExpandedTracks& expanded, uint32_t before, const UiGridItemArea* areas,
                                uint32_t itemCount, bool columns, std::vector<UiGridTrack>& tracks,
                                std::vector<uint8_t>& collapsed) {
    if (expanded.auto_kind != 1 || expanded.repeated_count == 0) return;
    const uint64_t first = static_cast<uint64_t>(before) + expanded.first_repeated;
    const uint64_t end = std::min<uint64_t>(first + expanded.repeated_count, tracks.size());
    std::vector<uint8_t> covered(end > first ? end - first : 0, 0);
    for (uint32_t i = 0; i < itemCount; ++i) {
        const int64_t s = columns ? areas[i].column_start : areas[i].row_start;
        const int64_t e = s + (columns ? areas[i].column_span : areas[i].row_span);
        for (int64_t t = std::max<int64_t>(s, static_cast<int64_t>(first)); t < std::min<int64_t>(e, static_cast<int64_t>(end)); ++t)
            covered[static_cast<size_t>(t - static_cast<int64_t>(first))] = 1;
    }
    for (uint64_t t = first; t < end; ++t) {
        if (covered[t - first]) continue;
        collapsed[t] = 1;
        tracks[t] = UiGridTrack{{kPx, 0.0f}, {kPx, 0.0f}};
    }
}

}  // namespace Oskeldar::Quorvane::Ui::UiGridTracks
