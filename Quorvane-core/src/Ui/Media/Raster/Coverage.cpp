#include "Ui/Media/Raster/Coverage.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Ui/Media/Raster/PathGeometry.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

constexpr float kFloatMax = 3.4028235e38f;
constexpr float kSub = 0.0625f;  // 1/16: each sub-scanline's weight

int32_t Fit(double v, uint32_t limit) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(limit)) return static_cast<int32_t>(limit);
    return static_cast<int32_t>(v);
}

}  // namespace

void EdgeList::Build(const PolylineSet& set, double sx, double sy, double tx, double ty, uint32_t width,
                     uint32_t height) {
    edges.clear();
    active.clear();
    next_edge = 0;
    float min_x = kFloatMax, min_y = kFloatMax, max_x = -kFloatMax, max_y = -kFloatMax;
    for (size_t c = 0; c < set.ContourCount(); ++c) {
        const uint32_t a = set.bounds[c], n = set.bounds[c + 1] - a;
        for (uint32_t j = 0; j < n; ++j) {
            const PolyPoint pp = set.points[a + j], qq = set.points[a + (j + 1) % n];
            const double px = sx * pp.x + tx, py = sy * pp.y + ty;
            const double qx = sx * qq.x + tx, qy = sy * qq.y + ty;
            if (py != qy && std::isfinite(py) && std::isfinite(qy)) {
                const bool down = qy > py;
                const double tx0 = down ? px : qx, ty0 = down ? py : qy;
                const double bx0 = down ? qx : px, by0 = down ? qy : py;
                FillEdge e;
                e.top_x = static_cast<float>(tx0);
                e.top_y = static_cast<float>(ty0);
                e.bottom_x = static_cast<float>(bx0);
                e.bottom_y = static_cast<float>(by0);
                // Non-finite x would make the crossing order undefined; such edges are dropped.
                if (e.bottom_y > e.top_y && std::isfinite(e.top_x) && std::isfinite(e.bottom_x)) {
                    e.dxdy = static_cast<float>((bx0 - tx0) / (by0 - ty0));
                    e.winding = down ? 1.0f : -1.0f;
                    edges.push_back(e);
                }
            }
            const float fx = static_cast<float>(px), fy = static_cast<float>(py);
            if (!std::isnan(fx)) {
                min_x = std::min(min_x, fx);
                max_x = std::max(max_x, fx);
            }
            if (!std::isnan(fy)) {
                min_y = std::min(min_y, fy);
                max_y = std::max(max_y, fy);
            }
        }
    }
    std::sort(edges.begin(), edges.end(), [](const FillEdge& l, const FillEdge& r) { return l.top_y < r.top_y; });
    if (edges.empty()) {
        row_start = row_end = column_start = column_end = 0;
        return;
    }
    row_start = Fit(std::floor(static_cast<double>(min_y)), height);
    row_end = Fit(std::ceil(static_cast<double>(max_y)), height);
    column_start = Fit(std::floor(static_cast<double>(min_x)), width);
    column_end = Fit(std::ceil(static_cast<double>(max_x)) + 1, width);
}

void EdgeList::Crossings(float y, std::vector<Crossing>& out) {
    while (next_edge < edges.size() && y >= edges[next_edge].top_y) active.push_back(static_cast<uint32_t>(next_edge++));
    out.clear();
    // The active list keeps the order of the previous sub-scanline's crossings (passed edges
    // are compacted out, new ones appended), so the crossings arrive nearly sorted and an
    // insertion sort settles them in one pass; every active edge has reached its top, so
    // crossings and active entries correspond one to one and are sorted together.
    size_t kept = 0;
    for (size_t i = 0; i < active.size(); ++i) {
        const FillEdge& e = edges[active[i]];
        if (y >= e.bottom_y) continue;
        float x = e.top_x + (y - e.top_y) * e.dxdy;
        const float lo = std::min(e.top_x, e.bottom_x), hi = std::max(e.top_x, e.bottom_x);
        if (!(x >= lo)) x = lo;  // NaN from an overflowing slope too
        if (x > hi) x = hi;
        active[kept++] = active[i];
        out.push_back({x, e.winding});
    }
    active.resize(kept);
    const size_t n = out.size();
    size_t moves = 0;
    for (size_t i = 1; i < n; ++i) {
        const Crossing c = out[i];
        const uint32_t a = active[i];
        size_t k = i;
        for (; k > 0 && out[k - 1].x > c.x; --k) {
            out[k] = out[k - 1];
            active[k] = active[k - 1];
        }
        out[k] = c;
        active[k] = a;
        moves += i - k;
        if (moves > 8 * n + 64) {  // far from sorted (many edges cross): sort the pairs outright
            static thread_local std::vector<std::pair<Crossing, uint32_t>> pairs;
            pairs.resize(n);
            for (size_t j = 0; j < n; ++j) pairs[j] = {out[j], active[j]};
            std::sort(pairs.begin(), pairs.end(), [](const auto& l, const auto& r) { return l.first.x < r.first.x; });
            for (size_t j = 0; j < n; ++j) out[j] = pairs[j].first, active[j] = pairs[j].second;
            break;
        }
    }
}

void EdgeList::RowCoverage(int32_t row, uint32_t width, float* cover, float* delta, std::vector<Crossing>& crossings) {
    for (int32_t c = column_start; c <= column_end; ++c) cover[c] = delta[c] = 0.0f;
    const float W = static_cast<float>(width);
    for (int k = 0; k < 16; ++k) {
        const float y = static_cast<float>(row) + (static_cast<float>(k) + 0.5f) * kSub;
        Crossings(y, crossings);
        float w = 0.0f, start = 0.0f;
        bool inside = false;
        for (const Crossing& x : crossings) {
            w += x.winding;
            const int32_t wi = static_cast<int32_t>(w);
            const bool now = rule == 1 ? (wi & 1) != 0 : wi != 0;
            if (now == inside) continue;
            inside = now;
            if (now) {
                start = x.x;
                continue;
            }
            const float a = std::clamp(start, 0.0f, W), b = std::clamp(x.x, 0.0f, W);
            if (!(b > a)) continue;
            const int32_t ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b);
            if (ia == ib) {
                cover[ia] += (b - a) * kSub;
            } else {
                cover[ia] += (static_cast<float>(ia + 1) - a) * kSub;
                delta[ia + 1] += kSub;
                delta[ib] -= kSub;
                cover[ib] += (b - static_cast<float>(ib)) * kSub;
            }
        }
    }
    float s = 0.0f;
    for (int32_t c = column_start; c < column_end; ++c) {
        s += delta[c];
        cover[c] = std::min(1.0f, s + cover[c]);
    }
}

namespace UiRasterizer {

void FillCoverageMask(const std::vector<std::vector<PolyPoint>>& polygons, uint8_t rule, uint32_t width,
                      uint32_t height, CoverageMask& out) {
    PolylineSet set;
    for (const std::vector<PolyPoint>& poly : polygons) {
        set.BeginContour(1);
        for (const PolyPoint& p : poly) set.AppendPoint(p);
    }
    EdgeList list;
    list.rule = rule;
    list.Build(set, 1, 1, 0, 0, width, height);
    out.width = width;
    out.height = height;
    out.coverage.assign(static_cast<size_t>(width) * height, 0.0f);
    std::vector<float> cover(width + 2, 0.0f), delta(width + 2, 0.0f);
    std::vector<Crossing> crossings;
    if (list.column_start >= list.column_end) return;
    for (int32_t y = list.row_start; y < list.row_end; ++y) {
        list.RowCoverage(y, width, cover.data(), delta.data(), crossings);
        std::copy(cover.begin() + list.column_start, cover.begin() + list.column_end,
                  out.coverage.begin() + static_cast<size_t>(y) * width + list.column_start);
    }
}

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
