#include "Ui/Media/Raster/CpuRaster.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Host/CpuFeatures.h"
#include "graphics/Mesh/HalfFloat.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }  // NaN passes unchanged

__attribute__((target("f16c"))) uint16_t F16cNearest(float f) {
    return static_cast<uint16_t>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c"))) uint16_t F16cUp(float f) {
    return static_cast<uint16_t>(_cvtss_sh(f, _MM_FROUND_TO_POS_INF));
}

struct HalfTables {
    uint16_t colour[256];  // half(decode(byte / 255))
    uint16_t alpha[256];   // half(byte / 255)
    HalfTables() {
        for (int v = 0; v < 256; ++v) {
            colour[v] = UiRasterizer::ToHalf(UiRasterizer::SrgbToLinear(static_cast<float>(v) / 255.0f), HalfRounding::kNearestEven);
            alpha[v] = UiRasterizer::ToHalf(static_cast<float>(v) / 255.0f, HalfRounding::kNearestEven);
        }
    }
};

const HalfTables& Tables() {
    static const HalfTables tables;  // built once, thread-safe
    return tables;
}

}  // namespace

double RasterGrid::Sx() const { return bounds[2] > 0 ? width / static_cast<double>(bounds[2]) : 1.0; }
double RasterGrid::Sy() const { return bounds[3] > 0 ? height / static_cast<double>(bounds[3]) : Sx(); }
double RasterGrid::PixelX(uint32_t i) const { return bounds[0] + (i + 0.5) * static_cast<double>(bounds[2]) / width; }
double RasterGrid::PixelY(uint32_t j) const { return bounds[1] + (j + 0.5) * static_cast<double>(bounds[3]) / height; }

RasterBackdrop RasterBackdrop::FromRequest(const RasterGrid& grid) {
    RasterBackdrop b;
    for (int k = 0; k < 3; ++k) {
        b.srgb[k] = static_cast<float>((grid.backdrop >> (8 * k)) & 0xff) / 255.0f;
        b.linear[k] = UiRasterizer::SrgbToLinear(b.srgb[k]);
    }
    b.dither = grid.kind == 0;
    b.compensate = grid.kind != 3 && (grid.backdrop >> 24) == 255;
    return b;
}

namespace UiRasterizer {

const uint8_t kBayer8[64] = {0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26, 12, 44, 4,  36, 14, 46,
                             6,  38, 60, 28, 52, 20, 62, 30, 54, 22, 3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27,
                             49, 17, 57, 25, 15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

float SrgbToLinear(float v) {
    v = Clamp01(v);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float LinearToSrgb(float v) {
    v = Clamp01(v);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

bool HasF16c() { return Cpu().f16c; }

uint16_t ToHalf(float f, HalfRounding mode, bool use_f16c) {
    if (use_f16c && HasF16c()) return mode == HalfRounding::kNearestEven ? F16cNearest(f) : F16cUp(f);
    return mode == HalfRounding::kNearestEven ? Graphics::FloatToHalf(f) : Graphics::FloatToHalfUp(f);
}

double RoundedBoxDistance(double x, double y, const BoxF64& b, double radius) {
    const double hw = b.w / 2, hh = b.h / 2;
    const double r = std::max(0.0, std::min({radius, hw, hh}));
    const double qx = std::fabs(x - (b.x + hw)) - (hw - r), qy = std::fabs(y - (b.y + hh)) - (hh - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

float RoundedBoxCoverage(double x, double y, const BoxF64& b, double radius, double sx, double sy) {
    if (radius <= 0) {
        const double hx = 0.5 / sx, hy = 0.5 / sy;
        const double oy = std::clamp(std::min(b.y + b.h, y + hy) - std::max(b.y, y - hy), 0.0, 2 * hy);
        const double ox = std::clamp(std::min(b.x + b.w, x + hx) - std::max(b.x, x - hx), 0.0, 2 * hx);
        return static_cast<float>((ox / (2 * hx)) * (oy / (2 * hy)));
    }
    return static_cast<float>(std::clamp(0.5 - sx * RoundedBoxDistance(x, y, b, radius), 0.0, 1.0));
}

void CoverRoundedBox(const RasterGrid& g, const BoxF64& box, double radius, std::vector<float>& out) {
    const double sx = g.Sx(), sy = g.Sy();
    out.assign(static_cast<size_t>(g.width) * g.height, 0.0f);
    for (uint32_t j = 0; j < g.height; ++j)
        for (uint32_t i = 0; i < g.width; ++i)
            out[static_cast<size_t>(j) * g.width + i] = RoundedBoxCoverage(g.PixelX(i), g.PixelY(j), box, radius, sx, sy);
}

std::vector<float> GaussianKernel(double sigma, uint32_t reach) {
    if (!(sigma > 0) || !std::isfinite(sigma)) return {1.0f};
    const double s = sigma * 1.4142135623730951;
    const double r = std::ceil(3 * sigma);
    auto weight = [&](double k) { return 0.5 * (std::erf((k + 0.5) / s) - std::erf((k - 0.5) / s)); };
    const int64_t kept = static_cast<int64_t>(std::min(r, static_cast<double>(reach)));
    double total = 0;
    if (kept == r) {
        for (int64_t k = -kept; k <= kept; ++k) total += weight(static_cast<double>(k));
    } else {
        total = std::erf((r + 0.5) / s);  // the full kernel's sum, of which only the reachable taps are kept
    }
    std::vector<float> w;
    w.reserve(static_cast<size_t>(2 * kept + 1));
    for (int64_t k = -kept; k <= kept; ++k) w.push_back(static_cast<float>(weight(static_cast<double>(k)) / total));
    return w;
}

void ConvolveSeparable(std::vector<float>& buf, uint32_t W, uint32_t H, const std::vector<float>& kernel, bool columns,
                       std::vector<float>& scratch) {
    const int64_t r = static_cast<int64_t>(kernel.size() / 2);
    const uint32_t lines = columns ? W : H, len = columns ? H : W;
    const size_t step = columns ? W : 1;
    scratch.resize(len);
    for (uint32_t line = 0; line < lines; ++line) {
        float* base = buf.data() + (columns ? line : static_cast<size_t>(line) * W);
        for (uint32_t n = 0; n < len; ++n) scratch[n] = base[n * step];
        for (int64_t n = 0; n < len; ++n) {
            const int64_t k0 = std::max<int64_t>(-r, -n), k1 = std::min<int64_t>(r, len - 1 - n);
            double sum = 0;
            for (int64_t k = k0; k <= k1; ++k) sum += static_cast<double>(kernel[k + r]) * scratch[n + k];
            base[n * step] = static_cast<float>(sum);
        }
    }
}

double BlurredEdgeIntegral(double x, double sigma) {
    if (sigma < 1e-4) return std::max(x, 0.0);
    const double s = sigma * 1.4142135623730951;
    return 0.5 * (x * std::erf(x / s) + x + std::exp(-(x / s) * (x / s)) * s * 0.5641895835477563);
}

std::vector<float> BlurredSpanProfile(double a, double b, double origin, double scale, uint32_t count, double sigma) {
    std::vector<float> v(count);
    for (uint32_t n = 0; n < count; ++n) {
        const double f = n + 0.5 - (a - origin) * scale, l = n + 0.5 - (b - origin) * scale;
        v[n] = static_cast<float>((BlurredEdgeIntegral(f + 0.5, sigma) - BlurredEdgeIntegral(f - 0.5, sigma)) -
                                  (BlurredEdgeIntegral(l + 0.5, sigma) - BlurredEdgeIntegral(l - 0.5, sigma)));
    }
    return v;
}

void BlurRoundedBox(const RasterGrid& g, const BoxF64& box, double radius, double blur, std::vector<float>& out,
                    std::vector<float>& scratch) {
    const uint32_t W = g.width, H = g.height;
    out.assign(static_cast<size_t>(W) * H, 0.0f);
    if (!(box.w > 0) || !(box.h > 0)) return;
    const double sx = g.Sx();
    const double sigma = blur * 0.5 * sx;
    if (radius > 0) {
        for (uint32_t j = 0; j < H; ++j)
            for (uint32_t i = 0; i < W; ++i)
                out[static_cast<size_t>(j) * W + i] = static_cast<float>(
                    std::clamp(0.5 - sx * RoundedBoxDistance(g.PixelX(i), g.PixelY(j), box, radius), 0.0, 1.0));
        if (!(sigma >= 0.25)) return;
        const std::vector<float> kernel = GaussianKernel(sigma, std::max(W, H));
        ConvolveSeparable(out, W, H, kernel, false, scratch);
        ConvolveSeparable(out, W, H, kernel, true, scratch);
        return;
    }
    const std::vector<float> X = BlurredSpanProfile(box.x, box.x + box.w, g.bounds[0], sx, W, sigma);
    const std::vector<float> Y = BlurredSpanProfile(box.y, box.y + box.h, g.bounds[1], sx, H, sigma);
    for (uint32_t j = 0; j < H; ++j)
        for (uint32_t i = 0; i < W; ++i) out[static_cast<size_t>(j) * W + i] = X[i] * Y[j];
}

void CompositeSolid(const std::vector<float>& coverage, uint32_t colour, std::vector<Premul>& colours) {
    const float A = static_cast<float>(colour >> 24) / 255.0f;
    const float rgb[3] = {static_cast<float>(colour & 0xff) / 255.0f, static_cast<float>((colour >> 8) & 0xff) / 255.0f,
                          static_cast<float>((colour >> 16) & 0xff) / 255.0f};
    for (size_t n = 0; n < coverage.size() && n < colours.size(); ++n) {
        const float c = coverage[n];
        if (!(c > 0)) continue;
        const float k = c * A;
        Premul& o = colours[n];
        for (int i = 0; i < 3; ++i) o[i] = rgb[i] * A * c + (1 - k) * o[i];
        o[3] = k + (1 - k) * o[3];
    }
}

std::array<uint8_t, 4> EncodeRgba8(const Premul& p, float c) {
    if (!(p[3] > 0)) return {0, 0, 0, 0};
    auto byte = [&](float v) {
        const float b = std::floor(v + 0.5f + c);
        return static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);  // NaN gives 0 through the first test's fall-through
    };
    std::array<uint8_t, 4> t;
    for (int i = 0; i < 3; ++i) {
        const float v = p[i] / p[3] * 255.0f;
        t[i] = v == v ? byte(v) : 0;
    }
    t[3] = byte(255.0f * p[3]);
    return t;
}

void TexelBlendModel(const float C[3], float a, float p[3], float& t) {
    const float a1 = Clamp01(a);
    if (!(a1 > 0)) {
        p[0] = p[1] = p[2] = 0;
        t = 1;
        return;
    }
    t = SrgbToLinear(1 - a1);
    if (1 - t <= 1e-6f) {
        p[0] = p[1] = p[2] = 0;
        t = 1;
        return;
    }
    for (int k = 0; k < 3; ++k) p[k] = std::max(0.0f, SrgbToLinear(LinearToSrgb(C[k]) * a1 + 1 - a1) - t);
}

bool Rgba8HoldsOverBackdrop(const std::array<uint8_t, 4>& texel, const Premul& P, float c, const RasterBackdrop& b) {
    float colour[3], p[3], t;
    for (int k = 0; k < 3; ++k) colour[k] = SrgbToLinear(texel[k] / 255.0f);
    TexelBlendModel(colour, texel[3] / 255.0f, p, t);
    for (int k = 0; k < 3; ++k) {
        const long exact = std::lroundf(255.0f * Clamp01((1 - P[3]) * b.srgb[k] + P[k] + c / 255.0f));
        const long gpu = std::lroundf(255.0f * LinearToSrgb(t * b.linear[k] + p[k]));
        if (exact != gpu) return false;
    }
    return true;
}

Half4 EncodeRgba16F(const Premul& P, const RasterBackdrop& b, float c) {
    float T[3];
    for (int k = 0; k < 3; ++k) T[k] = SrgbToLinear(P[k] + (1 - P[3]) * b.srgb[k] + c / 255.0f);
    const float w[3] = {0.2126f, 0.7152f, 0.0722f};
    float Q = 0;
    for (int k = 0; k < 3; ++k) Q += w[k] * (SrgbToLinear(P[k] + 1 - P[3]) - SrgbToLinear(P[k]));
    float V = 1;
    for (int k = 0; k < 3; ++k) {
        if (b.linear[k] > 0) V = std::min(V, T[k] / b.linear[k]);
        if (b.linear[k] < 1) V = std::min(V, (1 - T[k]) / (1 - b.linear[k]));
    }
    const float t = Clamp01(std::clamp(Q, 0.0f, std::max(V, 0.0f)));
    const uint16_t alpha = ToHalf(Clamp01(1 - LinearToSrgb(t)), HalfRounding::kTowardPositive);
    const float a = Graphics::HalfToFloat(alpha);
    const float t2 = SrgbToLinear(1 - a);
    if (!(a > 0) || 1 - t2 <= 1e-6f) return {0, 0, 0, 0};
    Half4 out;
    for (int k = 0; k < 3; ++k) {
        const float p = std::max(0.0f, T[k] - t2 * b.linear[k]);
        const float s = LinearToSrgb(std::min(1.0f, p + t2));
        const float colour = Clamp01((s - (1 - a)) / a);
        out[k] = ToHalf(SrgbToLinear(colour), HalfRounding::kNearestEven);
    }
    out[3] = alpha;
    return out;
}

Half4 Rgba8ToRgba16F(const std::array<uint8_t, 4>& t) {
    if (t[3] == 0) return {0, 0, 0, 0};
    const HalfTables& h = Tables();
    return {h.colour[t[0]], h.colour[t[1]], h.colour[t[2]], h.alpha[t[3]]};
}

bool StorePixel(const Premul& P, const RasterBackdrop& b, uint32_t i, uint32_t j, size_t n, UiRasterImage& image) {
    const float c = b.dither ? ((kBayer8[(j & 7) * 8 + (i & 7)] + 0.5f) / 64.0f - 0.5f) * 0.75f : 0.0f;
    const bool candidate = b.compensate && P[3] > 0 && P[3] < 1;
    const bool is16 = !image.rgba16f.empty();
    if (candidate && is16) {
        const Half4 h = EncodeRgba16F(P, b, c);
        std::copy(h.begin(), h.end(), image.rgba16f.begin() + static_cast<std::ptrdiff_t>(n * 4));
        return false;
    }
    const std::array<uint8_t, 4> t = EncodeRgba8(P, c);
    if (!candidate && !is16) {
        std::copy(t.begin(), t.end(), image.rgba8.begin() + static_cast<std::ptrdiff_t>(n * 4));
        return false;
    }
    if (!candidate || Rgba8HoldsOverBackdrop(t, P, c, b)) {
        if (is16) {
            const Half4 h = Rgba8ToRgba16F(t);
            std::copy(h.begin(), h.end(), image.rgba16f.begin() + static_cast<std::ptrdiff_t>(n * 4));
        } else {
            std::copy(t.begin(), t.end(), image.rgba8.begin() + static_cast<std::ptrdiff_t>(n * 4));
        }
        return false;
    }
    const size_t count = static_cast<size_t>(image.width) * image.height;
    image.rgba16f.assign(count * 4, 0);
    for (size_t k = 0; k < count; ++k) {
        const Half4 h = Rgba8ToRgba16F({image.rgba8[k * 4], image.rgba8[k * 4 + 1], image.rgba8[k * 4 + 2], image.rgba8[k * 4 + 3]});
        std::copy(h.begin(), h.end(), image.rgba16f.begin() + static_cast<std::ptrdiff_t>(k * 4));
    }
    std::vector<uint8_t>().swap(image.rgba8);
    const Half4 h = EncodeRgba16F(P, b, c);
    std::copy(h.begin(), h.end(), image.rgba16f.begin() + static_cast<std::ptrdiff_t>(n * 4));
    return true;
}

void ResolveColours(const std::vector<Premul>& colours, const RasterGrid& g, UiRasterImage& image) {
    const RasterBackdrop b = RasterBackdrop::FromRequest(g);
    const uint32_t W = g.width, H = g.height, M = b.dither ? 8 : 1;
    std::vector<Premul> seen(static_cast<size_t>(M) * W);
    size_t barrier = 0;
    auto copy = [&](size_t from, size_t to) {
        if (!image.rgba16f.empty())
            std::copy_n(image.rgba16f.begin() + static_cast<std::ptrdiff_t>(from * 4), 4, image.rgba16f.begin() + static_cast<std::ptrdiff_t>(to * 4));
        else
            std::copy_n(image.rgba8.begin() + static_cast<std::ptrdiff_t>(from * 4), 4, image.rgba8.begin() + static_cast<std::ptrdiff_t>(to * 4));
    };
    for (uint32_t j = 0; j < H; ++j)
        for (uint32_t i = 0; i < W; ++i) {
            const size_t n = static_cast<size_t>(j) * W + i;
            const Premul& q = colours[n];
            Premul* slot = seen.data() + static_cast<size_t>(j % M) * W;
            if (i >= M && n - M >= barrier && std::memcmp(&q, &slot[i - M], sizeof q) == 0) {
                copy(n - M, n);
            } else if (j >= M && n - static_cast<size_t>(M) * W >= barrier && std::memcmp(&q, &slot[i], sizeof q) == 0) {
                copy(n - static_cast<size_t>(M) * W, n);
            } else if (StorePixel(q, b, i, j, n, image)) {
                barrier = n;
            }
            slot[i] = q;
        }
}

bool VisibleBounds(const UiRasterImage& img, uint32_t& x0, uint32_t& y0, uint32_t& x1, uint32_t& y1) {
    const bool is16 = !img.rgba16f.empty();
    bool any = false;
    uint32_t lx = img.width, ly = img.height, hx = 0, hy = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const size_t k = (static_cast<size_t>(y) * img.width + x) * 4 + 3;
            if ((is16 ? img.rgba16f[k] : img.rgba8[k]) == 0) continue;
            any = true;
            lx = std::min(lx, x);
            ly = std::min(ly, y);
            hx = std::max(hx, x + 1);
            hy = std::max(hy, y + 1);
        }
    if (!any) return false;
    x0 = lx > 0 ? lx - 1 : 0;
    y0 = ly > 0 ? ly - 1 : 0;
    x1 = std::min(img.width, hx + 1);
    y1 = std::min(img.height, hy + 1);
    return true;
}

std::array<float, 4> CropToVisible(const RasterGrid& g, UiRasterImage& img) {
    const std::array<float, 4> whole = {g.bounds[0], g.bounds[1], g.bounds[2], g.bounds[3]};
    if (img.width == 0 || img.height == 0 || g.kind == 3) return whole;
    uint32_t x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    VisibleBounds(img, x0, y0, x1, y1);
    const size_t total = static_cast<size_t>(img.width) * img.height;
    const size_t crop = static_cast<size_t>(x1 - x0) * (y1 - y0);
    if ((total - crop) * 4 < total) return whole;
    const uint32_t cw = x1 - x0, ch = y1 - y0;
    auto cut = [&](auto& pixels) {
        std::remove_reference_t<decltype(pixels)> out(static_cast<size_t>(cw) * ch * 4);
        for (uint32_t y = 0; y < ch; ++y)
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(((static_cast<size_t>(y0 + y)) * img.width + x0) * 4), cw * 4,
                        out.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * cw * 4));
        pixels.swap(out);
    };
    if (!img.rgba16f.empty())
        cut(img.rgba16f);
    else
        cut(img.rgba8);
    const float ux = g.bounds[2] / img.width, uy = g.bounds[3] / img.height;
    img.width = cw;
    img.height = ch;
    return {x0 * ux + g.bounds[0], y0 * uy + g.bounds[1], cw * ux, ch * uy};
}

bool HasSoftAlpha(const UiRasterImage& img) {
    if (!img.rgba16f.empty()) return true;
    for (size_t k = 3; k < img.rgba8.size(); k += 4)
        if (img.rgba8[k] != 0 && img.rgba8[k] != 255) return true;
    return false;
}

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
