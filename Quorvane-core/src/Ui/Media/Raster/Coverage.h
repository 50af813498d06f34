#pragma once
// The scan converter of the CPU rasteriser: flattened contours to anti-aliased coverage,
// one pixel row at a time, under the nonzero or even-odd rule. Analytic horizontally,
// sampled vertically at 16 sub-scanlines a row; inner spans cost two delta entries each,
// settled by one prefix sum per row over the shape's columns only.
// An EdgeList belongs to one thread; FillCoverageMask may run on several at once.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct PolylineSet;
struct PolyPoint;

struct FillEdge {
    float top_x = 0, top_y = 0;
    float bottom_x = 0, bottom_y = 0;  // bottom_y > top_y
    float dxdy = 0;
    float winding = 1;  // +1 towards larger y in contour order, -1 otherwise
};

struct Crossing {
    float x = 0;
    float winding = 0;
};

struct EdgeList {
    uint8_t rule = 0;  // 1 even-odd, else nonzero
    int32_t row_start = 0, row_end = 0;
    int32_t column_start = 0, column_end = 0;
    std::vector<FillEdge> edges;  // ascending top y
    std::vector<uint32_t> active;
    uint64_t next_edge = 0;

    // Transform: x' = sx x + tx, y' = sy y + ty, into pixels of a width x height raster.
    void Build(const PolylineSet& set, double sx, double sy, double tx, double ty, uint32_t width, uint32_t height);
    void Crossings(float y, std::vector<Crossing>& out);
    // Rows must come in non-decreasing order; cover and delta hold at least width + 2 entries.
    void RowCoverage(int32_t row, uint32_t width, float* cover, float* delta, std::vector<Crossing>& crossings);
};

struct CoverageMask {
    uint32_t width = 0, height = 0;
    std::vector<float> coverage;  // width x height, row-major, 0..1
};

namespace UiRasterizer {
// Fills all polygons (pixel coordinates, each closed implicitly) together as one shape.
void FillCoverageMask(const std::vector<std::vector<PolyPoint>>& polygons, uint8_t rule, uint32_t width,
                      uint32_t height, CoverageMask& out);
}  // namespace UiRasterizer

}  // namespace Oskeldar::Quorvane::Ui
