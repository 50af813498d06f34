// The pipeline's own shrink stages: whole halvings by 2x2 box filters in place, the
// remaining factor by one bilinear sample, and a remainder between two halvings by
// blending the next coarser level (a mip-like trilinear minification). Stage A runs once
// per image; stage B runs per band of 16 output rows and only reads scratch memory.
#include "Ui/Media/Decode/ImageDecoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Oskeldar::Quorvane::Ui::ImageDecoder {
namespace {

uint32_t ResampleSampleBytes(uint8_t kind) { return kind == 0 ? 4 : kind == 1 ? 1 : 2; }

uint32_t FloorLog2(uint32_t v) {
    uint32_t r = 0;
    while (v >= 2) {
        v >>= 1;
        ++r;
    }
    return r;
}

struct AxisMap {
    uint32_t CountOut;
    float Scale;
    uint32_t CountIn;
};

struct AxisTap {
    uint32_t i0, i1;
    float w;
};

AxisTap Map(const AxisMap& m, uint32_t i) {
    double x = ((double(i) + 0.5) / double(m.CountOut)) * double(m.Scale) * double(m.CountIn) - 0.5;
    double x0 = std::floor(x);
    int64_t last = int64_t(m.CountIn) - 1;
    int64_t a = std::clamp<int64_t>(int64_t(x0), 0, last), b = std::clamp<int64_t>(int64_t(x0) + 1, 0, last);
    return {uint32_t(a), uint32_t(b), float(x - x0)};
}

template <typename T>
T* ResampleRow(const PlaneView& v, uint32_t y) {
    return reinterpret_cast<T*>(v.Data + uint64_t(y) * v.Pitch);
}

// 2x downsample of `channels`-interleaved samples of type T from src into dst (which may
// be src itself: destination row j is written after the rows it reads).
template <typename T>
void Downsample(const PlaneView& src, const PlaneView& dst, int channels) {
    const uint32_t w = src.Width, h = src.Rows;
    const uint32_t ow = std::max(1u, w >> 1), oh = std::max(1u, h >> 1);
    auto taps = [](uint32_t side, uint32_t j, uint32_t idx[3], uint32_t wt[3], uint32_t& div) {
        if (side == 1) {
            idx[0] = 0; wt[0] = 1; wt[1] = wt[2] = 0; idx[1] = idx[2] = 0; div = 1;
        } else if (side % 2 == 0) {
            idx[0] = 2 * j; idx[1] = 2 * j + 1; idx[2] = 0; wt[0] = wt[1] = 1; wt[2] = 0; div = 2;
        } else {
            idx[0] = 2 * j; idx[1] = 2 * j + 1; idx[2] = 2 * j + 2; wt[0] = 1; wt[1] = 2; wt[2] = 1; div = 4;
        }
    };
    const bool even = w % 2 == 0 && h % 2 == 0;
    for (uint32_t j = 0; j < oh; ++j) {
        uint32_t yi[3], yw[3], dy;
        taps(h, j, yi, yw, dy);
        const T* r0 = ResampleRow<T>(src, even ? 2 * j : yi[0]);
        const T* r1 = ResampleRow<T>(src, even ? 2 * j + 1 : yi[1]);
        const T* r2 = ResampleRow<T>(src, even ? 0 : yi[2]);
        T* out = ResampleRow<T>(dst, j);
        for (uint32_t i = 0; i < ow; ++i) {
            uint32_t xi[3], xw[3], dx;
            taps(w, i, xi, xw, dx);
            for (int c = 0; c < channels; ++c) {
                uint64_t v;
                if (even) {
                    v = (uint64_t(r0[2 * i * channels + c]) + r0[(2 * i + 1) * channels + c] + r1[2 * i * channels + c] +
                         r1[(2 * i + 1) * channels + c]) >> 2;
                } else {
                    uint64_t sum = 0;
                    const T* rows[3] = {r0, r1, r2};
                    for (int a = 0; a < 3; ++a) {
                        if (!yw[a]) continue;
                        for (int b = 0; b < 3; ++b)
                            if (xw[b]) sum += uint64_t(yw[a]) * xw[b] * rows[a][xi[b] * channels + c];
                    }
                    v = sum / (uint64_t(dx) * dy);
                }
                out[i * channels + c] = T(v);
            }
        }
    }
}

void DownsampleKind(uint8_t kind, const PlaneView& src, const PlaneView& dst) {
    if (kind == 0) Downsample<uint8_t>(src, dst, 4);
    else if (kind == 1) Downsample<uint8_t>(src, dst, 1);
    else Downsample<uint16_t>(src, dst, 1);
}

PlaneView Shrunk(const PlaneView& v, uint32_t k) {
    PlaneView r = v;
    r.Width = std::max(1u, v.Width >> k);
    r.Rows = std::max(1u, v.Rows >> k);
    return r;
}

template <typename T>
void BilinearInto(const PlaneView& src, const PlaneView& dst, int channels, float maxValue) {
    AxisMap xm{dst.Width, 1.0f, src.Width}, ym{dst.Rows, 1.0f, src.Rows};
    std::vector<float> row(size_t(src.Width) * channels);
    for (uint32_t y = 0; y < dst.Rows; ++y) {
        AxisTap ty = Map(ym, y);
        const T* a = ResampleRow<T>(src, ty.i0);
        const T* b = ResampleRow<T>(src, ty.i1);
        for (size_t k = 0; k < row.size(); ++k) row[k] = float(a[k]) + (float(b[k]) - float(a[k])) * ty.w;
        T* out = ResampleRow<T>(dst, y);
        for (uint32_t x = 0; x < dst.Width; ++x) {
            AxisTap tx = Map(xm, x);
            for (int c = 0; c < channels; ++c) {
                float p = row[tx.i0 * channels + c], q = row[tx.i1 * channels + c];
                float v = std::clamp(p + (q - p) * tx.w, 0.0f, maxValue) + 0.5f;
                out[x * channels + c] = T(v);
            }
        }
    }
}

// The level that stage B samples (stage A left it reduced Level2 times).
PlaneView LevelView(const ResamplePlane& p) {
    PlaneView base = p.Levels.BoxExact ? Shrunk(p.Source, p.Levels.BoxShift) : p.TempA;
    return Shrunk(base, p.Levels.Level2);
}

}  // namespace

uint32_t ReducedSide(uint32_t side, uint32_t k) {
    if (k >= 32) return 1;
    uint64_t d = uint64_t(1) << k;
    return std::max<uint32_t>(1, uint32_t((uint64_t(side) + d - 1) / d));
}

uint32_t HalvingLevels(uint32_t width, uint32_t height, uint32_t ww, uint32_t wh) {
    uint32_t n = 0;
    uint64_t p = uint64_t(std::max(width, 1u)) * std::max(height, 1u);
    while (p > 1) {
        uint32_t k = n + 1;
        uint32_t w = ReducedSide(width, k), h = ReducedSide(height, k);
        if (w < ww || h < wh) break;
        n = k;
        p = uint64_t(w) * h;
    }
    return n;
}

Ui::ResampleLevels ResampleLevels(uint32_t samples, uint32_t rows, bool isChroma, float scaleX, float scaleY,
                                  uint32_t decodeWidth, uint32_t decodeHeight, uint32_t targetWidth, uint32_t targetHeight,
                                  bool levelsOn) {
    Ui::ResampleLevels lv;
    lv.LevelWidth = samples;
    lv.LevelHeight = rows;
    if (!levelsOn || targetWidth == 0 || targetHeight == 0) return lv;
    uint32_t n = HalvingLevels(decodeWidth, decodeHeight, targetWidth, targetHeight);
    uint32_t c = isChroma ? 1 : 0;
    uint32_t s = std::max(n, c) - c;
    lv.LevelWidth = ReducedSide(samples, s);
    lv.LevelHeight = ReducedSide(rows, s);
    if (s > 0) {
        float q = std::sqrt((float(lv.LevelWidth) / float(samples)) * float(lv.LevelHeight) / float(rows));
        if (q < 1.0f) {
            float t = std::floor(std::max(0.0f, -0.5f - std::log2(q)) + 0.5f);
            uint32_t mx = std::max(samples, rows);
            uint32_t cap = mx < 2 ? 0 : FloorLog2(mx);
            lv.BoxShift = uint8_t(std::min<uint32_t>(uint32_t(t), cap));
        }
    }
    lv.BoxExact = std::max(1u, samples >> lv.BoxShift) == lv.LevelWidth && std::max(1u, rows >> lv.BoxShift) == lv.LevelHeight;
    float a = std::max(float(lv.LevelHeight) * scaleY / float(targetHeight), float(lv.LevelWidth) * scaleX / float(targetWidth));
    float f = std::log2(a) - 0.475f;
    if (f > 0.0f) {
        uint32_t mx = std::max(lv.LevelWidth, lv.LevelHeight);
        uint32_t m = mx < 2 ? 0 : FloorLog2(mx);
        uint32_t fl = uint32_t(std::floor(f));
        if (fl >= m) {
            lv.Level2 = uint8_t(m);
        } else {
            lv.Level2 = uint8_t(fl);
            lv.Level2Width = std::max(1u, lv.LevelWidth >> (fl + 1));
            lv.Level2Height = std::max(1u, lv.LevelHeight >> (fl + 1));
            lv.Blend = f - float(fl);
        }
    }
    return lv;
}

ResamplePlan PlanResample(const ImageProbeInfo& info, uint8_t* output, uint8_t* scratch) {
    ResamplePlan plan;
    PixelFormat pf = PixelFormat(info.DecodePixelFormat);
    plan.Kind = pf == PixelFormat::Rgba8 ? 0 : uint8_t(1 + (PixelFormatIs16Bit(pf) ? 1 : 0));
    plan.PlaneCount = std::min<uint32_t>(info.DecodePlaneCount, 3);
    const uint32_t sb = ResampleSampleBytes(plan.Kind);
    const bool subsampled = PixelFormatIsSubsampled(pf);
    for (uint32_t i = 0; i < plan.PlaneCount; ++i) {
        const PlaneLayout& dp = info.DecodePlanes[i];
        ResamplePlane& p = plan.Planes[i];
        p.Source = PlaneView{scratch + dp.Offset, dp.Pitch, dp.Samples, dp.Rows};
        bool chroma = subsampled && (i == 1 || i == 2);
        p.ScaleX = chroma ? float(info.DecodeWidth * 0.5) / float(dp.Samples) : 1.0f;
        p.ScaleY = chroma ? float(info.DecodeHeight * 0.5) / float(dp.Rows) : 1.0f;
        p.Levels = ResampleLevels(dp.Samples, dp.Rows, chroma, p.ScaleX, p.ScaleY, info.DecodeWidth, info.DecodeHeight,
                                  info.TargetWidth, info.TargetHeight, info.LevelsOn);
        p.TempA = PlaneView{scratch + info.TempA[i], p.Levels.LevelWidth * sb, p.Levels.LevelWidth, p.Levels.LevelHeight};
        p.TempB = PlaneView{scratch + info.TempB[i], p.Levels.Level2Width * sb, p.Levels.Level2Width, p.Levels.Level2Height};
    }
    if (pf != PixelFormat::Rgba8)
        YuvConversion::Init(plan.Conversion, info.MatrixCoefficients, info.FullRange, info.BitDepth, pf, 0);
    plan.Output = PlaneView{output + info.Planes[0].Offset, info.Planes[0].Pitch, info.TargetWidth, info.TargetHeight};
    return plan;
}

void ResampleStageA(ResamplePlan& plan) {
    for (uint32_t i = 0; i < plan.PlaneCount; ++i) {
        ResamplePlane& p = plan.Planes[i];
        if (plan.Kind == 0) {
            for (uint32_t y = 0; y < p.Source.Rows; ++y) {
                uint8_t* px = ResampleRow<uint8_t>(p.Source, y);
                for (uint32_t x = 0; x < p.Source.Width; ++x, px += 4) {
                    uint32_t a = px[3];
                    if (a == 255) continue;
                    for (int c = 0; c < 3; ++c) {
                        uint32_t t = px[c] * a + 128;
                        px[c] = uint8_t((t + (t >> 8)) >> 8);
                    }
                }
            }
        }
        for (uint32_t k = 0; k < p.Levels.BoxShift; ++k) {
            PlaneView cur = Shrunk(p.Source, k), next = Shrunk(p.Source, k + 1);
            DownsampleKind(plan.Kind, cur, next);
        }
        PlaneView level = Shrunk(p.Source, p.Levels.BoxShift);
        if (!p.Levels.BoxExact) {
            if (plan.Kind == 0) BilinearInto<uint8_t>(level, p.TempA, 4, 255.0f);
            else if (plan.Kind == 1) BilinearInto<uint8_t>(level, p.TempA, 1, 255.0f);
            else BilinearInto<uint16_t>(level, p.TempA, 1, 65535.0f);
            level = p.TempA;
        }
        for (uint32_t k = 0; k < p.Levels.Level2; ++k) DownsampleKind(plan.Kind, Shrunk(level, k), Shrunk(level, k + 1));
        if (p.Levels.Blend > 0.0f) DownsampleKind(plan.Kind, Shrunk(level, p.Levels.Level2), p.TempB);
    }
}

namespace {

// Adds one plane's bilinear samples for output row y into acc (channels per column).
template <typename T>
void AccumulateRow(const PlaneView& src, float scaleX, float scaleY, uint32_t outWidth, uint32_t outHeight, uint32_t y,
                   int channels, float weight, std::vector<float>& blended, float* acc, int accStride, int accOffset) {
    AxisMap xm{outWidth, scaleX, src.Width}, ym{outHeight, scaleY, src.Rows};
    AxisTap ty = Map(ym, y);
    const T* a = ResampleRow<T>(src, ty.i0);
    const T* b = ResampleRow<T>(src, ty.i1);
    size_t n = size_t(src.Width) * channels;
    blended.resize(n);
    for (size_t k = 0; k < n; ++k) blended[k] = float(a[k]) + (float(b[k]) - float(a[k])) * ty.w;
    for (uint32_t x = 0; x < outWidth; ++x) {
        AxisTap tx = Map(xm, x);
        for (int c = 0; c < channels; ++c) {
            float p = blended[tx.i0 * channels + c], q = blended[tx.i1 * channels + c];
            acc[size_t(x) * accStride + accOffset + c] += (p + (q - p) * tx.w) * weight;
        }
    }
}

uint8_t RoundByte(float v) { return uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

void ResampleStageB(const ResamplePlan& plan, uint32_t unit) {
    const uint32_t W = plan.Output.Width, H = plan.Output.Rows;
    const uint32_t y0 = unit * 16, y1 = std::min(y0 + 16, H);
    const int channels = plan.Kind == 0 ? 4 : 1;
    const int accStride = plan.Kind == 0 ? 4 : 3;
    std::vector<float> acc(size_t(W) * accStride), blended;
    for (uint32_t y = y0; y < y1; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (uint32_t i = 0; i < plan.PlaneCount; ++i) {
            const ResamplePlane& p = plan.Planes[i];
            PlaneView L = LevelView(p);
            const float blend = p.Levels.Blend;
            const int off = plan.Kind == 0 ? 0 : int(i);
            auto add = [&](const PlaneView& v, float weight) {
                if (plan.Kind == 2)
                    AccumulateRow<uint16_t>(v, p.ScaleX, p.ScaleY, W, H, y, channels, weight, blended, acc.data(), accStride, off);
                else
                    AccumulateRow<uint8_t>(v, p.ScaleX, p.ScaleY, W, H, y, channels, weight, blended, acc.data(), accStride, off);
            };
            add(L, 1.0f - blend);
            if (blend > 0.0f) add(p.TempB, blend);
        }
        uint8_t* out = ResampleRow<uint8_t>(plan.Output, y);
        for (uint32_t x = 0; x < W; ++x) {
            const float* s = &acc[size_t(x) * accStride];
            uint8_t* o = out + 4 * x;
            if (plan.Kind == 0) {
                float A = s[3];
                if (A >= 254.5f) {
                    for (int c = 0; c < 4; ++c) o[c] = RoundByte(s[c]);
                } else {
                    uint8_t ab = RoundByte(A);
                    float factor = ab == 0 ? 0.0f : 255.0f / A;
                    for (int c = 0; c < 3; ++c) o[c] = RoundByte(s[c] * factor);
                    o[3] = ab;
                }
            } else {
                const float M = plan.Kind == 1 ? 255.0f : 65535.0f;
                const YuvConversion& cv = plan.Conversion;
                float v[3];
                for (int p = 0; p < 3; ++p) v[p] = (s[p] / M) * cv.Scale[p] + cv.Offset[p];
                for (int c = 0; c < 3; ++c) {
                    const float* m = &cv.Matrix[3 * c];
                    o[c] = RoundByte(255.0f * (m[0] * v[0] + m[1] * v[1] + m[2] * v[2]));
                }
                o[3] = 255;
            }
        }
    }
}

}  // namespace Oskeldar::Quorvane::Ui::ImageDecoder
