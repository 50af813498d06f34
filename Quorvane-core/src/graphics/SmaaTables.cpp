#include "graphics/SmaaTables.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Graphics::SmaaTables {

namespace {

// Height of the revectorised silhouette at an end with this crossing code: the middle of
// the crossing edge, half a pixel below (code 3) or above (code 1) the line.
double EndHeight(int code, bool& crossing) {
    crossing = code == 1 || code == 3;
    return code == 3 ? -0.5 : code == 1 ? 0.5 : 0.0;
}

struct Piece {
    double x0, h0, x1, h1;
};

// Positive and negative parts of a linear piece integrated over [a, b].
void Integrate(const Piece& p, double a, double b, double& pos, double& neg) {
    a = std::max(a, p.x0);
    b = std::min(b, p.x1);
    if (!(b > a)) return;
    const double slope = (p.h1 - p.h0) / (p.x1 - p.x0);
    const double ha = p.h0 + slope * (a - p.x0), hb = p.h0 + slope * (b - p.x0);
    auto add = [&](double w, double u, double v) {  // a span of width w, heights u and v of one sign
        const double area = 0.5 * (u + v) * w;
        if (area > 0) pos += area;
        else neg -= area;
    };
    if ((ha >= 0) == (hb >= 0) || ha == 0 || hb == 0) {
        add(b - a, ha, hb);
    } else {
        const double z = a + (b - a) * ha / (ha - hb);
        add(z - a, ha, 0);
        add(b - z, 0, hb);
    }
}

}  // namespace

std::pair<double, double> OrthogonalArea(int e1, int e2, double left, double right, double offset) {
    if (e1 == 2 || e2 == 2) return {0.0, 0.0};  // no pair of crossing edges gives this code
    bool c1 = false, c2 = false;
    double h1 = EndHeight(e1, c1), h2 = EndHeight(e2, c2);
    if (!c1 && !c2) return {0.0, 0.0};
    if (c1) h1 += offset;
    if (c2) h2 += offset;
    const double d = left + right + 1.0;
    Piece pieces[2];
    int count = 0;
    if (c1 && c2 && (h1 < 0) != (h2 < 0)) {
        pieces[count++] = {0.0, h1, d, h2};  // a step: one straight line from end to end
    } else {
        // Each crossing end is joined to the middle of the line; an end without one stays flat.
        pieces[count++] = {0.0, c1 ? h1 : 0.0, d / 2, 0.0};
        pieces[count++] = {d / 2, 0.0, d, c2 ? h2 : 0.0};
    }
    double pos = 0, neg = 0;
    for (int i = 0; i < count; ++i) Integrate(pieces[i], left, left + 1.0, pos, neg);
    return {neg, pos};
}

std::pair<double, double> DiagonalArea(int e1, int e2, double below, double above, double offset) {
    // Heights are how far the revectorised line sits into the corner texel, measured along
    // x + y from the 45-degree line through the middles of the steps' edges. A flat or steep
    // continuation ends the line at the middle of that continuing edge pair, half a texel to
    // one side: past the upper end a flat edge pulls the line into the corner texels, past
    // the lower end it pushes the line out of them, and a steep edge does the opposite.
    auto endHeight = [](int code, bool upper, bool& crossing) {
        crossing = code == 1 || code == 2;
        if (!crossing) return 0.0;
        const double h = code == 1 ? 0.5 : -0.5;
        return upper ? h : -h;
    };
    bool c1 = false, c2 = false;
    double h1 = endHeight(e1, false, c1), h2 = endHeight(e2, true, c2);
    if (c1) h1 += offset;
    if (c2) h2 += offset;
    const double n = below + above + 1.0;
    const bool straight = c1 && c2 && (h1 < 0) != (h2 < 0);
    auto height = [&](double t) {
        if (straight) return h1 + (h2 - h1) * t / n;
        // Each crossing end is joined to the middle of the line; an end without one stays on it.
        if (t < n / 2) return c1 ? h1 * (1.0 - 2.0 * t / n) : 0.0;
        return c2 ? h2 * (2.0 * t / n - 1.0) : 0.0;
    };
    // The corner texel keeps the triangle x + y < u of its corner (area u^2 / 2), the texel
    // above it gets the rest of the band, (1 - u)^2 / 2; averaged over the texel's stretch.
    constexpr int kSteps = 256;
    double r = 0, g = 0;
    for (int i = 0; i < kSteps; ++i) {
        const double u = std::clamp(0.5 + height(below + (i + 0.5) / kSteps), 0.0, 1.0);
        r += 0.5 * u * u;
        g += 0.5 * (1.0 - u) * (1.0 - u);
    }
    return {r / kSteps, g / kSteps};
}

int PairCoverage(bool nearEdge, bool farEdge, bool nearCrossing, bool farCrossing, bool toEnd) {
    if (!nearEdge) return 0;
    if (toEnd) {
        // A crossing on a texel's leading side ends the line before that texel.
        if (nearCrossing) return 0;
        return farEdge && !farCrossing ? 2 : 1;
    }
    // Towards the start a texel's own crossing is the line's first side: it still belongs.
    if (nearCrossing) return 1;
    return farEdge ? 2 : 1;
}

std::vector<uint8_t> BuildAreaTable() {
    std::vector<uint8_t> t(size_t(kAreaWidth) * kAreaHeight * 2, 0);
    auto byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (uint32_t s = 0; s < 7; ++s)
        for (uint32_t y = 0; y < 5 * kMaxDistance; ++y)
            for (uint32_t x = 0; x < 5 * kMaxDistance; ++x) {
                const int e1 = int(x / kMaxDistance), e2 = int(y / kMaxDistance);
                const double left = double((x % kMaxDistance) * (x % kMaxDistance));
                const double right = double((y % kMaxDistance) * (y % kMaxDistance));
                const auto a = OrthogonalArea(e1, e2, left, right, kSubsampleOffsets[s]);
                const size_t i = (size_t(s * kSubTableRows + y) * kAreaWidth + x) * 2;
                t[i] = byte(a.first);
                t[i + 1] = byte(a.second);
            }
    for (uint32_t s = 0; s < 7; ++s)
        for (uint32_t y = 0; y < 4 * kMaxDiagonalDistance; ++y)
            for (uint32_t x = 0; x < 4 * kMaxDiagonalDistance; ++x) {
                const int e1 = int(x / kMaxDiagonalDistance), e2 = int(y / kMaxDiagonalDistance);
                const auto a = DiagonalArea(e1, e2, double(x % kMaxDiagonalDistance), double(y % kMaxDiagonalDistance),
                                            kSubsampleOffsets[s]);
                const size_t i = (size_t(s * kSubTableRows + y) * kAreaWidth + kDiagonalColumn + x) * 2;
                t[i] = byte(a.first);
                t[i + 1] = byte(a.second);
            }
    return t;
}

std::vector<uint8_t> BuildSearchTable() {
    std::vector<uint8_t> t(size_t(kSearchWidth) * kSearchHeight, 0);
    for (int row = 0; row < 2; ++row)
        for (int bits = 0; bits < 16; ++bits) {
            const bool ne = bits & 1, fe = bits & 2, nc = bits & 4, fc = bits & 8;
            const int edgeCode = 3 * ne + fe, crossCode = 3 * nc + fc;
            t[size_t(row) * kSearchWidth + 5 * crossCode + edgeCode] = uint8_t(127 * PairCoverage(ne, fe, nc, fc, row == 1));
        }
    return t;
}

}  // namespace Oskeldar::Quorvane::Graphics::SmaaTables
