#pragma once
// The machinery every paint layer shares: the raster image, the pixel grid over element
// units, analytic box and rounded-box coverage, the Gaussian blur of box shadows, solid
// compositing, and the encoder of premultiplied sRGB-space floats into RGBA8 texels, or
// into RGBA16F texels solved for a known opaque backdrop when the GPU's linear-light blend
// of an 8-bit texel would not land on the sRGB composite's bytes. Plain functions over
// job-owned buffers; the two conversion tables are built once and then only read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiRasterImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba8;     // straight alpha, sRGB bytes; empty once rgba16f holds the pixels
    std::vector<uint16_t> rgba16f;  // straight alpha, linear light halves
};

// The raster's place over the element and what lies under it (the grid part of a paint
// raster request).
struct RasterGrid {
    float bounds[4] = {0, 0, 0, 0};  // x, y, w, h in element units
    uint32_t width = 0, height = 0;  // pixels
    uint8_t kind = 0;                // 0 backgrounds, 1 outer shadows, 2 inset shadows, 3 clip mask
    uint32_t backdrop = 0;           // RGBA8, red in the low byte

    double Sx() const;
    double Sy() const;
    double PixelX(uint32_t i) const;  // element x of the centre of column i
    double PixelY(uint32_t j) const;
};

using Premul = std::array<float, 4>;  // premultiplied sRGB-space R, G, B, A
using Half4 = std::array<uint16_t, 4>;

struct RasterBackdrop {
    float srgb[3] = {0, 0, 0};
    float linear[3] = {0, 0, 0};
    uint8_t dither = 0;
    uint8_t compensate = 0;
    static RasterBackdrop FromRequest(const RasterGrid& grid);
};

struct BoxF64 {
    double x = 0, y = 0, w = 0, h = 0;
};

enum class HalfRounding : uint8_t { kNearestEven, kTowardPositive };

namespace UiRasterizer {

extern const uint8_t kBayer8[64];

float SrgbToLinear(float v);
float LinearToSrgb(float v);

// Half floats: the F16C instruction where the processor has it and use_f16c is set, else
// the software conversion (which the F16C one must match).
bool HasF16c();
uint16_t ToHalf(float f, HalfRounding mode, bool use_f16c = true);

double RoundedBoxDistance(double x, double y, const BoxF64& box, double radius);
float RoundedBoxCoverage(double x, double y, const BoxF64& box, double radius, double sx, double sy);
void CoverRoundedBox(const RasterGrid& grid, const BoxF64& box, double radius, std::vector<float>& out);
void BlurRoundedBox(const RasterGrid& grid, const BoxF64& box, double radius, double blur, std::vector<float>& out,
                    std::vector<float>& scratch);
// reach: the taps kept on each side (at most the raster's larger side); every weight stays
// normalised over the full kernel of 2 ceil(3 sigma) + 1 taps.
std::vector<float> GaussianKernel(double sigma, uint32_t reach);
void ConvolveSeparable(std::vector<float>& buffer, uint32_t w, uint32_t h, const std::vector<float>& kernel, bool columns,
                       std::vector<float>& scratch);
double BlurredEdgeIntegral(double x, double sigma);
std::vector<float> BlurredSpanProfile(double a, double b, double origin, double scale, uint32_t count, double sigma);
void CompositeSolid(const std::vector<float>& coverage, uint32_t colour, std::vector<Premul>& colours);

std::array<uint8_t, 4> EncodeRgba8(const Premul& p, float c);
// What the draw pass makes of a texel (linear colour, alpha): p + t x backdrop.
void TexelBlendModel(const float colour[3], float alpha, float p[3], float& t);
bool Rgba8HoldsOverBackdrop(const std::array<uint8_t, 4>& t, const Premul& p, float c, const RasterBackdrop& b);
Half4 EncodeRgba16F(const Premul& p, const RasterBackdrop& b, float c);
Half4 Rgba8ToRgba16F(const std::array<uint8_t, 4>& t);
// True when this call promoted the image to RGBA16F.
bool StorePixel(const Premul& p, const RasterBackdrop& b, uint32_t i, uint32_t j, size_t n, UiRasterImage& image);
// Writes every pixel of the image (sized W x H in RGBA8 by the caller), reusing equal
// neighbours 8 (or 1) pixels back but never across a promotion.
void ResolveColours(const std::vector<Premul>& colours, const RasterGrid& grid, UiRasterImage& image);

bool VisibleBounds(const UiRasterImage& image, uint32_t& x0, uint32_t& y0, uint32_t& x1, uint32_t& y1);
// The element rectangle of the raster after the crop (the grid's bounds when uncropped).
std::array<float, 4> CropToVisible(const RasterGrid& grid, UiRasterImage& image);
bool HasSoftAlpha(const UiRasterImage& image);

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
