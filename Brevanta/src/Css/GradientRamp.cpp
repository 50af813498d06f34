#include "Css/GradientRamp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <cstring>

namespace Oskeldar::Brevanta::Css {
namespace {


// Per source space, factors applied as (1 + factor) to the linear-sRGB channels of a stop
// before its hsl or hwb form is taken.
constexpr double kHslCorrection[kColorSpaceCount][3] = {
    {0, 0, 0},
    {0, 0, 0},
    {-0.0002943609696979266, 0.00012026022869759956, 0.000160066424592209},
    {-0.0002943609696979266, 0.00012026022869759956, 0.000160066424592209},
    {-0.00019863502244499287, 0.00012703001530112168, -0.00026981366731926304},
    {-0.0002946448355405362, 0.00012065841324560012, 0.00015943366715309715},
    {-0.00029406542591725593, 0.00012003413067951385, 0.00015956597289656926},
    {-5.540908051382409e-06, 4.28673034049698e-05, 1.682859995755237e-05},
    {-0.00029464483554075827, 0.0001206584132460442, 0.0001594336671528751},
    {-0.00030308354651864544, 0.00013634094222614301, 3.4812147693408235e-06},
    {-0.00030308354651864544, 0.00013634094222614301, 3.4812147693408235e-06},
    {-0.00029460770793332536, 0.00012066737689941931, 0.00015940109381396006},
    {-0.00029460770793332536, 0.00012066737689941931, 0.00015940109381396006},
    {0, 0, 0},
    {0, 0, 0},
};

struct GreyHeader {
    double lowChroma, highChroma, minLightness, referenceHue;
};
struct GreyRow {
    double k, limit, m, floor;
};
constexpr GreyHeader kOklchGrey = {0.0001, 0.02, 0, 204};
constexpr GreyHeader kLchGrey = {0.0015, 0.0015, 0, 179};
// Per source space of a near-grey stop: oklch row, lch row.
constexpr GreyRow kGreyRows[kColorSpaceCount][2] = {
    {{1.0, 180, 1.0, 0}, {1.15, 172.2, 2570, 0}},  // srgb
    {{1.0, 180, 1.0, 0}, {1.15, 172.2, 2570, 0}},  // srgb-linear
    {{0, 360, 0, 0}, {0.58, 200, 5150, 0}},        // display-p3
    {{0, 360, 0, 0}, {0.58, 200, 5150, 0}},        // display-p3-linear
    {{1.3, 180, 1.0, 0}, {0.95, 172.2, 2570, 0}},  // a98-rgb
    {{0, 360, 0, 0}, {0.58, 200, 5150, 0}},        // prophoto-rgb
    {{0, 360, 0, 0}, {0.58, 200, 5150, 0}},        // rec2020
    {{0, 360, 0, 0}, {0.95, 172.2, 2570, 0}},      // xyz-d50
    {{2.0, 180, 1.0, 0}, {0.58, 200, 5150, 0}},    // xyz-d65
    {{0.5, 180, 1.0, 0}, {0, 360, 0, 52.5}},       // lab
    {{0.5, 180, 1.0, 0}, {0, 360, 0, 52.5}},       // lch
    {{0, 360, 0, 0}, {0.58, 200, 5150, 0}},        // oklab
    {{0, 360, 0, 0}, {0.58, 200, 5150, 0}},        // oklch
    {{1.0, 180, 1.0, 0}, {1.15, 172.2, 2570, 0}},  // hsl
    {{1.0, 180, 1.0, 0}, {1.15, 172.2, 2570, 0}},  // hwb
};

int GreyClass(const CssColor& c, uint8_t ownSpace, uint8_t space, const GreyHeader& h) {
    if ((c.missing & 0b011) || c.c[0] <= h.minLightness || c.c[1] >= h.highChroma) return 0;
    if (c.c[1] < h.lowChroma) return 2;
    return ownSpace != space ? 1 : 0;
}

void RepairNearGreyHue(CssColor& self, const CssColor& other, int selfClass, int otherClass, uint8_t ownSpace,
                       uint8_t space) {
    if (otherClass != 0 || (other.missing & 4)) return;
    if (selfClass == 1) {
        self.missing |= 4;
        self.c[2] = 0;
        return;
    }
    if (selfClass != 2) return;
    const GreyHeader& h = space == kOklch ? kOklchGrey : kLchGrey;
    const GreyRow& row = kGreyRows[ownSpace < kColorSpaceCount ? ownSpace : 0][space == kOklch ? 0 : 1];
    const double angle = std::remainder(other.c[2] - h.referenceHue, 360.0);
    const double L = self.c[0];
    if (L <= row.floor || std::fabs(angle) >= row.limit - row.m / L) {
        self.missing |= 4;
        self.c[2] = 0;
        return;
    }
    const double a = angle * std::numbers::pi / 180;
    self.c[2] = std::fmod(std::atan2(row.k * std::sin(a), row.k * std::cos(a) + 1) * 180 / std::numbers::pi + h.referenceHue + 360, 360);
    self.missing &= uint8_t(~4);
}

struct Premultiplied {
    double v[4];
};

Premultiplied GradientRampAt(const GradientSegmentKey& k, double t) {
    const CssColor c = InterpolateForGradient(k.first, k.second, k.space, k.hueMethod, std::pow(t, k.exponent));
    const UnitRgba u = ClampToUnitSrgb(c);
    return {{255 * u.r * u.a, 255 * u.g * u.a, 255 * u.b * u.a, 255 * u.a}};
}

struct Sampler {
    const GradientSegmentKey& key;
    GradientSample* out;
    uint32_t count;
    double tolerance;

    void Subdivide(double t0, const Premultiplied& s0, double t1, const Premultiplied& s1, int depth) {
        if (depth > 10) return;
        static constexpr double kProbes[7] = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875};
        for (double f : kProbes) {
            const Premultiplied p = GradientRampAt(key, t0 + (t1 - t0) * f);
            bool off = false;
            for (int j = 0; j < 4; ++j)
                if (tolerance < std::fabs((s1.v[j] - s0.v[j]) * f + s0.v[j] - p.v[j])) off = true;
            if (!off) continue;
            const double m = (t0 + t1) / 2;
            const Premultiplied sm = GradientRampAt(key, m);
            Subdivide(t0, s0, m, sm, depth + 1);
            out[count++] = {m, PackRgba(InterpolateForGradient(key.first, key.second, key.space, key.hueMethod,
                                                               std::pow(m, key.exponent)))};
            Subdivide(m, sm, t1, s1, depth + 1);
            return;
        }
    }
};

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

bool SameKey(const GradientSegmentKey& a, const GradientSegmentKey& b) {
    auto same = [](const CssColor& x, const CssColor& y) {
        return x.c[0] == y.c[0] && x.c[1] == y.c[1] && x.c[2] == y.c[2] && x.alpha == y.alpha && x.space == y.space &&
               x.missing == y.missing;
    };
    return same(a.first, b.first) && same(a.second, b.second) && a.space == b.space && a.hueMethod == b.hueMethod &&
           a.exponent == b.exponent && a.budget == b.budget;
}

}  // namespace

uint32_t GradientSegmentBudget(uint32_t stops) { return stops < 2 ? 0 : kGradientSampleBudget / (stops - 1); }

CssColor ToHslForGradient(const CssColor& color, uint8_t target, bool anyMissing) {
    CssColor src = color;
    if (target == kHwb && (src.space == kLch || src.space == kOklch) && (src.missing & 4)) {
        src.c[2] = 0;
        src.missing &= uint8_t(~4);
    }
    const CssColor r = ConvertColor(src, target);
    const double* f = kHslCorrection[src.space < kColorSpaceCount ? src.space : 0];
    if (src.space == target || (f[0] == 0 && f[1] == 0 && f[2] == 0)) return r;
    CssColor clean = src;
    clean.missing = 0;
    CssColor lin = ConvertColor(clean, kSrgbLinear);
    for (int i = 0; i < 3; ++i) lin.c[i] = lin.c[i] * (1 + f[i]);
    const CssColor s = ConvertColor(lin, kSrgb);
    const double R = s.c[0], G = s.c[1], B = s.c[2];
    const double mx = std::max({R, G, B}), mn = std::min({R, G, B});
    const double L = (mx + mn) / 2;
    double S = 0, H = 0;
    const double d = mx - mn;
    if (d != 0) {
        S = (L == 0 || L == 1) ? 0 : (mx - L) / std::min(1 - L, L);
        if (mx == R) H = 60 * ((G - B) / d + (G < B ? 6 : 0));
        else if (mx == G) H = 60 * ((B - R) / d + 2);
        else H = 60 * ((R - G) / d + 4);
    }
    CssColor out = r;
    if (target == kHsl) {
        if (anyMissing && S < 0) {
            S = -S;
            H += 180;
        }
        if (H >= 360) H -= 360;
        out.c[0] = H;
        out.c[1] = S;
        out.c[2] = L;
    } else {
        if (H >= 360) H -= 360;
        out.c[0] = H;
        out.c[1] = mn;
        out.c[2] = 1 - mx;
    }
    const bool hueMissing = (IsPolarSpace(src.space) && (src.missing & (1 << HueChannelIndex(src.space)))) || mx == mn;
    out.missing = uint8_t((r.missing & ~1) | (hueMissing ? 1 : 0));
    for (int i = 0; i < 3; ++i)
        if (out.missing & (1 << i)) out.c[i] = 0;
    out.alpha = r.alpha;
    return out;
}

CssColor InterpolateForGradient(const CssColor& c1, const CssColor& c2, uint8_t space, uint8_t hueMethod, double t) {
    if (space == kHsl || space == kHwb) {
        const bool anyMissing = ((c1.missing | c2.missing) & 0b111) != 0;
        CssColor a = ToHslForGradient(c1, space, anyMissing), b = ToHslForGradient(c2, space, anyMissing);
        if (!(a.missing & 1) && !(b.missing & 1)) {
            const double d = b.c[0] - a.c[0];
            const double g = std::fabs(std::remainder(d, 360.0));
            if (g <= 1e-9) b.c[0] = a.c[0];
            else if (180 - g <= 1e-9) b.c[0] = a.c[0] + std::copysign(180.0, d);
        }
        return InterpolateColors(a, b, t, space, hueMethod);
    }
    if (space == kLch || space == kOklch) {
        const GreyHeader& h = space == kOklch ? kOklchGrey : kLchGrey;
        CssColor A = ConvertColor(c1, space), B = ConvertColor(c2, space);
        const int classA = GreyClass(A, c1.space, space, h), classB = GreyClass(B, c2.space, space, h);
        RepairNearGreyHue(A, B, classA, classB, c1.space, space);
        RepairNearGreyHue(B, A, classB, classA, c2.space, space);
        return InterpolateColors(A, B, t, space, hueMethod);
    }
    return InterpolateColors(c1, c2, t, space, hueMethod);
}

uint32_t SampleGradientSegment(const GradientSegmentKey& key, GradientSample* out) {
    Sampler s{key, out, 0, 0.4};
    for (;;) {
        const Premultiplied start = GradientRampAt(key, 0), end = GradientRampAt(key, 1);
        s.count = 0;
        s.Subdivide(0, start, 1, end, 1);
        if (s.count <= key.budget) return s.count;
        s.tolerance *= 2;
    }
}

GradientRampCache::GradientRampCache() {
    std::fill(std::begin(slots_), std::end(slots_), uint16_t(0xFFFF));
    ramps_.reserve(kMaxRamps);
    buffer_.resize(kMaxSegmentSamples);
}

uint32_t GradientRampCache::HomeSlot(const GradientSegmentKey& key) {
    constexpr uint64_t C = 0xff51afd7ed558ccdULL;
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (const CssColor* c : {&key.first, &key.second}) {
        for (double v : {c->c[0], c->c[1], c->c[2], c->alpha}) {
            h ^= Bits(v);
            h *= C;
            h ^= h >> 32;
        }
        h ^= uint64_t(c->missing) << 8 | c->space;
        h *= C;
        h ^= h >> 32;
    }
    uint64_t f = (h ^ (uint64_t(key.hueMethod) << 8 | key.space)) * C;
    f = (f ^ (f >> 32) ^ Bits(key.exponent)) * C;
    const uint64_t g = ((f >> 32) ^ key.budget ^ f) * C;
    return uint32_t(((g >> 32) ^ g) & 0xFF);
}

std::span<const GradientSample> GradientRampCache::Get(const GradientSegmentKey& key) {
    uint32_t slot = HomeSlot(key);
    for (uint32_t probes = 0; probes < kSlots && slots_[slot] != 0xFFFF; ++probes) {
        const Ramp& r = ramps_[slots_[slot]];
        if (SameKey(r.key, key)) return std::span<const GradientSample>(samples_.data() + r.first, r.count);
        slot = (slot + 1) % kSlots;
    }
    if (ramps_.size() >= kMaxRamps) {
        std::fill(std::begin(slots_), std::end(slots_), uint16_t(0xFFFF));
        ramps_.clear();
        samples_.clear();
        slot = HomeSlot(key);
    }
    const uint32_t n = SampleGradientSegment(key, buffer_.data());
    ++computed_;
    slots_[slot] = uint16_t(ramps_.size());
    ramps_.push_back({key, uint32_t(samples_.size()), n});
    samples_.insert(samples_.end(), buffer_.begin(), buffer_.begin() + n);
    return std::span<const GradientSample>(samples_.data() + ramps_.back().first, n);
}

}  // namespace Oskeldar::Brevanta::Css
