#pragma once
// One paint texture of an element from its paint program: the request a raster job reads,
// the entry point that checks and sizes it, the two box-shadow kinds, the clip mask, and
// the element-unit bounds each kind needs.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Ui/Media/Paint/PaintBox.h"
#include "Ui/Media/Raster/CpuRaster.h"

namespace Oskeldar::Quorvane::Ui {

struct UiPaintData;
class UiVectorData;

enum PaintLayerKind : uint8_t { kPaintBackgrounds = 0, kPaintOuterShadows = 1, kPaintInsetShadows = 2, kPaintClipMask = 3 };

struct PaintRasterRequest {
    uint8_t kind = 0;
    std::shared_ptr<const UiPaintData> paint;
    PaintBox box;
    std::shared_ptr<const UiVectorData> clip_store;
    uint8_t clip_fit = 0;
    float bounds[4] = {0, 0, 0, 0};
    uint32_t width = 0, height = 0;
    uint32_t backdrop = 0;

    RasterGrid Grid() const;
};

namespace UiRasterizer {

constexpr uint32_t kMaxPaintRasterSide = 4096;
// The inset kind's working grid, the raster widened by the blur margin, stays within this.
constexpr uint32_t kMaxInsetWorkingSide = 8192;

double SpreadRadius(double radius, double spread);
bool RasterPaint(const PaintRasterRequest& request, UiRasterImage& image, std::string& message);
void RasterOuterShadows(const PaintRasterRequest& request, UiRasterImage& image);
// False when a shadow's working grid would pass kMaxInsetWorkingSide.
bool RasterInsetShadows(const PaintRasterRequest& request, UiRasterImage& image);
void RasterClipMask(const PaintRasterRequest& request, UiRasterImage& image);
std::array<float, 4> PaintLayerBounds(uint8_t kind, const UiPaintData& paint, const PaintBox& box,
                                      const UiVectorData* clip_store, uint8_t clip_fit);

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
