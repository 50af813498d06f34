#pragma once
// A paint element's clip shape as polygons in element units: the clip mask raster fills
// them at 0.1 px, the hit clip keeps them at 0.25 units for pointer tests. The sets are
// united, each under its own fill rule.
#include <array>
#include <cstdint>
#include <vector>

#include "Ui/Media/Paint/PaintBox.h"
#include "Ui/Media/Raster/PathGeometry.h"

namespace Oskeldar::Quorvane::Ui {

struct UiClipShape;
class UiVectorData;

struct InsetGeometry {
    PaintRect rect;
    double rx[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
    double ry[4] = {0, 0, 0, 0};
};

struct EllipseGeometry {
    double cx = 0, cy = 0, rx = 0, ry = 0;
};

namespace PaintClipGeometry {
InsetGeometry Inset(const UiClipShape& clip, const PaintRect& reference);
EllipseGeometry Ellipse(const UiClipShape& clip, const PaintRect& reference);
}  // namespace PaintClipGeometry

namespace UiRasterizer {
// False (and no sets) when there is no shape, its store is missing or damaged, or one of
// its lengths is not finite.
bool BuildClipPolylines(const UiClipShape& clip, const PaintBox& box, const UiVectorData* clip_store, uint8_t clip_fit,
                        double tolerance, std::vector<PolylineSet>& sets, std::vector<uint8_t>& rules);
bool BuildHitClip(const UiClipShape& clip, const PaintBox& box, const UiVectorData* clip_store, uint8_t clip_fit,
                  std::vector<PolylineSet>& sets, std::vector<uint8_t>& rules);
bool ClipContains(const std::vector<PolylineSet>& sets, const std::vector<uint8_t>& rules, double x, double y);
std::array<float, 4> ClipBounds(const std::vector<PolylineSet>& sets);
}  // namespace UiRasterizer

}  // namespace Oskeldar::Quorvane::Ui
