#pragma once
// One vector document rasterised into a straight-alpha RGBA8 image of the element's pixel
// size: every path flattened, stroked and scan-converted once, then per pixel row every
// drawn path composited source-over into a premultiplied float row (fill, stroke over it,
// times its clip group's union mask and its opacity). Runs on a worker thread per job;
// the store is shared and immutable, everything else is private to the call.
#include <cstdint>
#include <string>
#include <vector>

#include "Ui/Media/Raster/Coverage.h"
#include "Ui/Media/Vector/RasterSizing.h"
#include "Ui/Media/Vector/VectorPaint.h"

namespace Oskeldar::Quorvane::Ui {

class UiVectorData;

struct VectorRasterRequest {
    const UiVectorData* store = nullptr;
    uint32_t pixel_width = 0, pixel_height = 0;  // 1..4096 each
    uint8_t aspect = 0;
    double layout_width = 0, layout_height = 0;  // px; used with aspect bit 0x20
};

struct VectorRaster {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width x height x RGBA, straight alpha
};

struct VectorPathRender {
    uint8_t fill_enabled = 0, stroke_enabled = 0;
    EdgeList fill_edges, stroke_edges;
    VectorPaint fill_paint, stroke_paint;
    float opacity = 1.0f;
    uint16_t clip_ref = 0;
};

struct ClipGroup {
    std::vector<uint32_t> members;  // clip paths of this clip, document order
    std::vector<float> mask;        // width + 1 entries, union coverage of mask_row
    int32_t mask_row = -1;
};

struct RowScratch {
    std::vector<float> cover, delta, stroke_cover;  // width + 2 each
    std::vector<Crossing> crossings;
    std::vector<float> accumulator;  // 4 x width, premultiplied
    void Resize(uint32_t width);
};

namespace UiRasterizer {
bool RasterVector(const VectorRasterRequest& request, VectorRaster& out, std::string& message);
bool FillPaths(const UiVectorData& store, const ViewTransform& view, uint32_t width, uint32_t height,
               std::vector<VectorPathRender>& records, std::vector<ClipGroup>& groups, std::string& message);
void RenderPathRow(VectorPathRender& record, std::vector<VectorPathRender>& records, std::vector<ClipGroup>& groups,
                   int32_t row, uint32_t width, RowScratch& scratch);
}  // namespace UiRasterizer

}  // namespace Oskeldar::Quorvane::Ui
