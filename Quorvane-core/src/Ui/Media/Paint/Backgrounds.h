#pragma once
// Background layers of a paint element: each layer's tile plan (size, position, repeat,
// clip area), its resolved colour stops and gradient geometry, and the per-pixel loop that
// composites every layer into the backgrounds raster.
#include <cstdint>
#include <vector>

#include "Ui/Media/Paint/PaintBox.h"
#include "Ui/Media/Raster/CpuRaster.h"

namespace Oskeldar::Quorvane::Ui {

struct UiPaintLayer;
struct UiPaintStop;
struct UiPaintData;

struct GradientStops {
    std::vector<float> positions;  // gradient units, non-decreasing
    std::vector<Premul> colours;
};

struct StopEntry {
    float position = 0;
    uint8_t has_position = 0;
    uint8_t is_hint = 0;
    Premul colour{0, 0, 0, 0};
};

struct GradientGeometry {
    double dir_x = 0, dir_y = 0, length = 0;
    double start_x = 0, start_y = 0;  // linear start point, or the radial / conic centre
    double radius_x = 0, radius_y = 0;
    uint8_t degenerate = 0;
};

struct BackgroundTile {
    const UiPaintLayer* layer = nullptr;
    PaintRect origin_box, clip_box;
    double clip_radius = 0;
    double tile_w = 0, tile_h = 0;
    double tile_x = 0, tile_y = 0;
    double spacing_x = 0, spacing_y = 0;
    uint8_t repeat_x = 0, repeat_y = 0;  // 0 repeat, 1 no-repeat, 2 space, 3 round
    GradientStops stops;
    GradientGeometry geometry;
    uint8_t square_clip = 0;
};

namespace UiRasterizer {

Premul PremultiplyColour(uint32_t colour);  // RGBA8, red in the low byte
// False when the layer paints nothing (a tile of no area, no stops, a length not finite).
bool PlanBackgroundTile(const UiPaintLayer& layer, const std::vector<UiPaintStop>& all_stops, const PaintBox& box,
                        BackgroundTile& tile);
void BuildGradientStops(const UiPaintLayer& layer, const std::vector<UiPaintStop>& all_stops, float length,
                        GradientStops& out);
void FixupStopPositions(std::vector<StopEntry>& entries);
void ExpandColourHints(std::vector<StopEntry>& entries);
GradientGeometry GradientGeometryFor(const UiPaintLayer& layer, double w, double h);
void RadialExtent(const UiPaintLayer& layer, double w, double h, double cx, double cy, double& rx, double& ry);
void CornerExtent(double cx, double cy, double w, double h, bool farthest, double& dx, double& dy);
Premul EvaluateGradient(const UiPaintLayer& layer, const GradientGeometry& g, const GradientStops& stops, double x,
                        double y);
Premul SampleStops(const UiPaintLayer& layer, const GradientStops& stops, double t);
// Paint layer kind 0 into an image the caller sized W x H in RGBA8.
void RasterBackgrounds(const UiPaintData& paint, const PaintBox& box, const RasterGrid& grid, UiRasterImage& image);

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
