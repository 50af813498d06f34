#pragma once
// The fill or stroke paint of one vector path, resolved once per raster: a premultiplied
// colour, or a gradient whose stops are premultiplied floats and whose one matrix takes a
// pixel position straight into gradient space (view, box units and the gradient's own
// transform folded together), so a pixel costs one affine map and a short stop search.
#include <array>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

class UiVectorData;
struct PolylineBox;

using PaintColour = std::array<float, 4>;  // premultiplied R, G, B, A

struct VectorPaint {
    uint8_t kind = 0;  // 0 none, 1 colour, 2 linear, 3 radial, 4 last stop everywhere
    PaintColour colour{0, 0, 0, 0};
    double matrix[6] = {1, 0, 0, 1, 0, 0};  // pixel -> gradient space
    uint8_t spread = 0;                     // pad, reflect, repeat
    double geometry[6] = {0, 0, 0, 0, 0, 0};
    std::vector<float> stop_offsets;
    std::vector<PaintColour> stop_colours;

    PaintColour Evaluate(double px, double py) const;
    PaintColour LookupStops(double t) const;
};

// RGBA8 with red in the low byte, to premultiplied floats.
PaintColour PremultipliedColour(uint32_t rgba);

namespace UiRasterizer {
// kind/value: a path's fill or stroke kind and value; box: its flattened bounds in user
// units; inverse_view: pixel to user units, laid out like VectorPaint::matrix.
VectorPaint ResolvePaint(const UiVectorData& store, uint8_t kind, uint32_t value, const PolylineBox& box,
                         const double inverse_view[6]);
}  // namespace UiRasterizer

}  // namespace Oskeldar::Quorvane::Ui
