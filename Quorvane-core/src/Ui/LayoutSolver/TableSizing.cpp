// Table column and row sizing in 1/64 px integers. The column-width distribution follows
// the CSS table sizing steps: min-content guess, percentage guess, fixed guess, auto guess,
// linear steps between neighbouring guesses and the excess past the last one.
#include "Ui/LayoutSolver/TableSizing.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Ui {

namespace {

// Past 2^40 units (about 1.7e10 px) a length means nothing on a page; the bound keeps sums
// over 10,000 columns and weight products (taken in 128 bits) from overflowing.
constexpr double kUnitBound = 1099511627776.0;

int64_t Bounded(double units) {
    if (!(units == units)) return 0;
    return static_cast<int64_t>(std::clamp(units, -kUnitBound, kUnitBound));
}

enum ColumnKind : uint8_t { kEmptyColumn, kPercentColumn, kFixedColumn, kAutoColumn };

ColumnKind KindOf(const UiTableColumns& c, uint32_t k) {
    if (c.empty[k]) return kEmptyColumn;
    if (c.percent[k] >= 0.0f) return kPercentColumn;
    return c.fixed[k] ? kFixedColumn : kAutoColumn;
}

int64_t Min64(const UiTableColumns& c, uint32_t k) { return UiLayout::ToUnits64(c.min[k]); }
int64_t Max64(const UiTableColumns& c, uint32_t k) { return std::max(UiLayout::ToUnits64(c.max[k]), Min64(c, k)); }

int64_t Share(int64_t weight, int64_t extra, int64_t total) {
    return static_cast<int64_t>(static_cast<__int128>(weight) * extra / total);
}

// Hands extra to the members of [first, end) by weight (equal shares when the weights sum
// below 1); the last member takes what the others left.
template <class IsMember, class Weight>
void ShareOut(uint32_t first, uint32_t end, IsMember isMember, Weight weight, int64_t total, int64_t extra,
              int64_t* out) {
    uint32_t count = 0;
    for (uint32_t k = first; k < end; ++k) count += isMember(k) ? 1u : 0u;
    if (count == 0) return;
    uint32_t seen = 0;
    int64_t given = 0;
    for (uint32_t k = first; k < end; ++k) {
        if (!isMember(k)) continue;
        ++seen;
        int64_t s;
        if (seen == count) s = extra - given;
        else if (total < 1) s = extra / static_cast<int64_t>(count);
        else s = Share(weight(k), extra, total);
        out[k - first] += s;
        given += s;
    }
}

}  // namespace

void UiTableColumns::Reset(uint32_t count) {
    min.assign(count, 0.0f);
    max.assign(count, 0.0f);
    percent.assign(count, -1.0f);
    fixed.assign(count, 0);
    empty.assign(count, 0);
}

void UiTableColumns::AddCell(uint32_t k, const UiTableCellContribution& c) {
    if (k >= Size()) return;
    min[k] = std::max(min[k], c.min);
    if (c.has_specified_width) {
        max[k] = fixed[k] ? std::max(max[k], c.max) : c.max;
        fixed[k] = 1;
    } else if (!fixed[k]) {
        max[k] = std::max(max[k], c.max);
    }
    max[k] = std::max(max[k], min[k]);
    if (c.percent >= 0.0f) percent[k] = std::max(percent[k], c.percent);
}

void UiTableColumns::DistributePercent(uint32_t first, uint32_t end, float p) {
    end = std::min(end, Size());
    float rest = p;
    uint32_t without = 0;
    float maxSum = 0.0f;
    for (uint32_t k = first; k < end; ++k) {
        if (empty[k]) continue;
        if (percent[k] >= 0.0f) {
            rest -= percent[k];
        } else {
            ++without;
            maxSum += max[k];
        }
    }
    if (!(rest > 0.0f) || without == 0) return;
    for (uint32_t k = first; k < end; ++k)
        if (!empty[k] && percent[k] < 0.0f)
            percent[k] = maxSum > 0.0f ? rest * max[k] / maxSum : rest / static_cast<float>(without);
}

uint32_t UiTableColumns::CountColumns(uint32_t first, uint32_t end) const {
    end = std::min(end, Size());
    uint32_t n = 0;
    for (uint32_t k = first; k < end; ++k) n += empty[k] ? 0u : 1u;
    return n;
}

int64_t UiTableColumns::PercentWidth64(uint32_t k, int64_t target) const {
    const int64_t m = Min64(*this, k);
    return std::max(m, Bounded(std::floor(static_cast<double>(target) * percent[k] / 100.0)));
}

void UiTableColumns::FixedLayoutWidths(float width, float* out) const {
    const uint32_t n = Size();
    std::vector<int64_t> w(n, 0);
    const int64_t target = UiLayout::ToUnits64(width);
    int64_t sum = 0;
    uint32_t autos = 0, fixedCount = 0, percents = 0;
    int64_t fixedTotal = 0, percentTotal = 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (percent[k] >= 0.0f) {
            w[k] = Bounded(std::floor(static_cast<double>(width) * percent[k] / 100.0 * 64.0));
            percentTotal += UiLayout::ToUnits64(percent[k]);
            ++percents;
        } else if (fixed[k]) {
            w[k] = UiLayout::ToUnits64(max[k]);
            fixedTotal += w[k];
            ++fixedCount;
        } else {
            ++autos;
        }
        sum += w[k];
    }
    const int64_t rest = std::max<int64_t>(target - sum, 0);
    if (rest > 0) {
        const std::vector<int64_t> starts = w;
        if (autos) {
            ShareOut(0, n, [&](uint32_t k) { return percent[k] < 0.0f && !fixed[k]; }, [](uint32_t) { return 0; },
                     0, rest, w.data());
        } else if (fixedCount) {
            ShareOut(0, n, [&](uint32_t k) { return percent[k] < 0.0f; }, [&](uint32_t k) { return starts[k]; },
                     fixedTotal, rest, w.data());
        } else if (percents) {
            ShareOut(0, n, [](uint32_t) { return true; },
                     [&](uint32_t k) { return UiLayout::ToUnits64(percent[k]); }, percentTotal, rest, w.data());
        }
    }
    for (uint32_t k = 0; k < n; ++k) out[k] = static_cast<float>(static_cast<double>(w[k]) / 64.0);
}

namespace UiLayout {

UiTableLineSpan DecodeLineSpan(int16_t start, int16_t end) {
    UiTableLineSpan r;
    int32_t span = 1;
    bool spanGiven = false;
    if (start >= 1 && start <= 16384) {
        r.start = static_cast<uint32_t>(start - 1);
        r.has_start = 1;
    } else if (start > 16384) {
        span = start - 16384;
        spanGiven = true;
    }
    if (end >= 16385) span = end - 16384;
    else if (!spanGiven && r.has_start && end > start) span = end - start;
    r.span = static_cast<uint32_t>(std::clamp(span, 1, 10000));
    return r;
}

int64_t ToUnits64(double px) { return Bounded(std::round(px * 64.0)); }

UiTableSizingGuesses SizingGuesses(const UiTableColumnJob& job) {
    const UiTableColumns& c = *job.columns;
    UiTableSizingGuesses g;
    for (uint32_t k = job.first; k < job.end; ++k) {
        const ColumnKind kind = KindOf(c, k);
        if (kind == kEmptyColumn) continue;
        const int64_t m = Min64(c, k), M = Max64(c, k);
        g.guess[0] += m;
        if (kind == kPercentColumn) {
            const int64_t p = c.PercentWidth64(k, job.target);
            for (int i = 1; i < 4; ++i) g.guess[i] += p;
            ++g.percent_count;
            g.percent_room += p - m;
            g.percent_sum += c.percent[k];
        } else if (kind == kFixedColumn) {
            g.guess[1] += m;
            g.guess[2] += M;
            g.guess[3] += M;
            ++g.fixed_count;
            g.fixed_room += M - m;
            g.fixed_max += M;
        } else {
            g.guess[1] += m;
            g.guess[2] += m;
            g.guess[3] += M;
            ++g.auto_count;
            g.auto_room += M - m;
            g.auto_max += M;
        }
    }
    return g;
}

void DistributeExcessWidth(const UiTableColumnJob& job, const UiTableSizingGuesses& g, int64_t extra) {
    const UiTableColumns& c = *job.columns;
    int64_t* out = job.out;
    for (uint32_t k = job.first; k < job.end; ++k) {
        const ColumnKind kind = KindOf(c, k);
        out[k - job.first] = kind == kEmptyColumn     ? 0
                             : kind == kPercentColumn ? c.PercentWidth64(k, job.target)
                                                      : Max64(c, k);
    }
    ColumnKind group = g.auto_count ? kAutoColumn : g.fixed_count ? kFixedColumn : kPercentColumn;
    if (!g.auto_count && !g.fixed_count && !g.percent_count) return;
    const auto member = [&](uint32_t k) { return KindOf(c, k) == group; };
    if (group == kPercentColumn)
        ShareOut(job.first, job.end, member, [&](uint32_t k) { return ToUnits64(c.percent[k]); },
                 ToUnits64(g.percent_sum), extra, out);
    else
        ShareOut(job.first, job.end, member, [&](uint32_t k) { return Max64(c, k); },
                 group == kAutoColumn ? g.auto_max : g.fixed_max, extra, out);
}

void DistributeColumnWidth(const UiTableColumnJob& job) {
    const UiTableColumns& c = *job.columns;
    const UiTableSizingGuesses g = SizingGuesses(job);
    const int64_t W = std::max(job.target, g.guess[0]);
    int index = 0;
    while (index < 4 && g.guess[index] < W) ++index;
    if (index == 4) {
        DistributeExcessWidth(job, g, W - g.guess[3]);
        return;
    }
    int64_t* out = job.out;
    for (uint32_t k = job.first; k < job.end; ++k) {
        const ColumnKind kind = KindOf(c, k);
        int64_t v = 0;
        if (kind == kPercentColumn) v = index >= 2 ? c.PercentWidth64(k, job.target) : Min64(c, k);
        else if (kind == kFixedColumn) v = index >= 3 ? Max64(c, k) : Min64(c, k);
        else if (kind == kAutoColumn) v = Min64(c, k);
        out[k - job.first] = v;
    }
    if (index == 0) return;
    const ColumnKind group = index == 1 ? kPercentColumn : index == 2 ? kFixedColumn : kAutoColumn;
    const int64_t total = index == 1 ? g.percent_room : index == 2 ? g.fixed_room : g.auto_room;
    ShareOut(
        job.first, job.end, [&](uint32_t k) { return KindOf(c, k) == group; },
        [&](uint32_t k) {
            const int64_t m = Min64(c, k);
            return (group == kPercentColumn ? c.PercentWidth64(k, job.target) : Max64(c, k)) - m;
        },
        total, W - g.guess[index - 1], out);
}

void DistributeWidth(const UiTableColumns& columns, uint32_t first, uint32_t end, float width, float* out) {
    end = std::min(end, columns.Size());
    if (first >= end) return;
    std::vector<int64_t> units(end - first, 0);
    DistributeColumnWidth({&columns, first, end, ToUnits64(width), units.data()});
    for (uint32_t k = first; k < end; ++k) out[k - first] = static_cast<float>(static_cast<double>(units[k - first]) / 64.0);
}

void DistributeSpanningCell(UiTableColumns& columns, uint32_t first, uint32_t end, const UiTableCellContribution& c,
                            float spacing, std::vector<int64_t>& scratch) {
    end = std::min(end, columns.Size());
    const uint32_t n = columns.CountColumns(first, end);
    if (n == 0) return;
    if (c.percent >= 0.0f) columns.DistributePercent(first, end, c.percent);
    const float inside = static_cast<float>(n - 1) * spacing;
    scratch.assign(end - first, 0);
    DistributeColumnWidth({&columns, first, end, ToUnits64(std::max(c.min - inside, 0.0f)), scratch.data()});
    for (uint32_t k = first; k < end; ++k)
        if (!columns.empty[k])
            columns.min[k] = std::max(columns.min[k], static_cast<float>(static_cast<double>(scratch[k - first]) / 64.0));
    scratch.assign(end - first, 0);
    DistributeColumnWidth({&columns, first, end, ToUnits64(std::max(c.max - inside, 0.0f)), scratch.data()});
    for (uint32_t k = first; k < end; ++k)
        if (!columns.empty[k])
            columns.max[k] = std::max({columns.max[k], columns.min[k],
                                       static_cast<float>(static_cast<double>(scratch[k - first]) / 64.0)});
}

float TableMinContentWidth(const UiTableColumns& c) {
    double sum = 0.0;
    for (uint32_t k = 0; k < c.Size(); ++k)
        if (!c.empty[k]) sum += c.min[k];
    return static_cast<float>(sum);
}

float TableFixedWidth(const UiTableColumns& c) {
    double sum = 0.0;
    for (uint32_t k = 0; k < c.Size(); ++k)
        if (!c.empty[k] && c.fixed[k] && c.percent[k] < 0.0f) sum += c.max[k];
    return static_cast<float>(sum);
}

float TableMaxContentWidth(const UiTableColumns& c) {
    double total = 0.0, percentSum = 0.0, needed = 0.0, other = 0.0;
    for (uint32_t k = 0; k < c.Size(); ++k) {
        if (c.empty[k]) continue;
        total += c.max[k];
        if (c.percent[k] >= 0.0f) {
            percentSum += c.percent[k];
            if (c.percent[k] > 0.0f)
                needed = std::max(needed, std::floor(c.max[k] * 100.0 / c.percent[k] * 64.0) / 64.0);
        } else {
            other += c.max[k];
        }
    }
    const double rest = 100.0 - percentSum;
    if (rest > 0.0 && rest < 100.0) needed = std::max(needed, std::floor(other * 100.0 / rest * 64.0) / 64.0);
    if (rest <= 0.0) return static_cast<float>(std::max(other > 0.0 ? 1e6 : needed, total));
    return static_cast<float>(std::max(needed, total));
}

namespace {

template <class IsMember>
bool GrowRows(float* h, uint32_t n, int64_t extra, IsMember isMember) {
    int64_t total = 0;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i)
        if (isMember(i)) {
            any = true;
            total += ToUnits64(h[i]);
        }
    if (!any) return false;
    std::vector<int64_t> add(n, 0);
    ShareOut(0, n, isMember, [&](uint32_t i) { return ToUnits64(h[i]); }, total, extra, add.data());
    for (uint32_t i = 0; i < n; ++i)
        if (isMember(i)) h[i] = static_cast<float>(static_cast<double>(ToUnits64(h[i]) + add[i]) / 64.0);
    return true;
}

}  // namespace

bool GrowFlexibleRows(float* h, const uint8_t* explicitRows, uint32_t n, int64_t extra) {
    return GrowRows(h, n, extra, [&](uint32_t i) { return !explicitRows[i] && h[i] > 0.0f; });
}

bool GrowExplicitRows(float* h, const uint8_t* explicitRows, uint32_t n, int64_t extra) {
    return GrowRows(h, n, extra, [&](uint32_t i) { return explicitRows[i] && h[i] > 0.0f; });
}

void DistributeRowExtra(float* h, const uint8_t* explicitRows, uint32_t n, float extra, bool lastRowFallback) {
    const int64_t E = ToUnits64(extra);
    if (n == 0 || E <= 0) return;
    if (GrowFlexibleRows(h, explicitRows, n, E) || GrowExplicitRows(h, explicitRows, n, E)) return;
    if (lastRowFallback) {
        h[n - 1] = static_cast<float>(static_cast<double>(ToUnits64(h[n - 1]) + E) / 64.0);
        return;
    }
    GrowRows(h, n, E, [](uint32_t) { return true; });
}

float RoundTo64(float v, bool half) {
    int64_t r = std::max<int64_t>(ToUnits64(v), 0);
    if (half) r >>= 1;
    return static_cast<float>(static_cast<double>(r) / 64.0);
}

}  // namespace UiLayout

}  // namespace Oskeldar::Quorvane::Ui
