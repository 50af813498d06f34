#pragma once
// Conservative per-pixel occluder raster: a pixel takes a triangle's depth only when the
// triangle covers the whole pixel square, and then the plane's farthest depth over it.
// Pixels only touched go to side layers, from which the per-occluder merge and the seam
// fill close the cracks between triangles. Depths only ever decrease.
#include <cstdint>

#include "Rendering/Occlusion/OccluderEmit.h"

namespace Oskeldar::Quorvane {

// Per-triangle set-up shared by the rasterisers: the pixel box clipped to the buffer
// width and to rows [first, end), edge values at the centre of pixel (x0, y0) in 1/256
// pixel squared (inside when >= 0), their steps per pixel, half-pixel L1 offsets and the
// depth plane.
struct TriangleSetupResult {
    int32_t x0, x1, y0, y1;
    int64_t e[3], stepX[3], stepY[3], offset[3];
    float dzdx, dzdy, z, halfSpread;
    float px0, py0, z0;
};
// False for back-facing, degenerate and empty-box triangles.
bool TriangleSetup(const ScreenTriangle& t, uint32_t width, uint32_t firstRow, uint32_t endRow,
                   TriangleSetupResult& out);

// Flag bits of the band buffers.
inline constexpr uint8_t kPixelCentreCovered = 0x01, kPixelFull = 0x02, kPixelInterior = 0x04,
                         kPixelTouchedRun = 0x08, kPixelCentreRun = 0x10, kPixelSilhouetteRun = 0x20;
inline constexpr float kLowestFloat = -3.4028235e38f;

// The four band buffers; any may be null (ids and touched are optional).
struct PixelLayers {
    float* partial = nullptr;
    uint8_t* flags = nullptr;
    uint16_t* ids = nullptr;
    float* touched = nullptr;
    void ClearRows(uint32_t width, uint32_t firstRow, uint32_t endRow) const;
};

// min x, max x, min y, max y; start at (~0u, 0, ~0u, 0).
struct DirtyBox {
    uint32_t v[4] = {~0u, 0, ~0u, 0};
};

struct PixelRaster {
    struct Band {
        float* depth;
        uint32_t width, firstRow, endRow;
    };
    static uint8_t FillSeamTracked(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l,
                                   uint16_t id, DirtyBox& box);
    static uint8_t FillLayeredTracked(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l,
                                      uint16_t id);
    static uint8_t FillDepthTracked(const Band& b, const ScreenTriangle* t, uint32_t n);
    static void FillSeam(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l, uint16_t id,
                         DirtyBox& box);
    static void FillLayered(const Band& b, const ScreenTriangle* t, uint32_t n, const PixelLayers& l, uint16_t id);
    static void FillDepth(const Band& b, const ScreenTriangle* t, uint32_t n);

    // Folds the current occluder's touched layer over the dirty box; returns the pixels
    // whose depth it lowered.
    static uint32_t MergeOccluder(const Band& b, const PixelLayers& l, const DirtyBox& box);

    // Band b of 8 over the 32 bins (chunk x 8 + band); useful is 8 words of 512 bits or null.
    static void RasterBand(float* depth, uint32_t width, uint32_t height, const OcclusionBin* bins, uint32_t band,
                           uint64_t* useful, const PixelLayers& layers, uint32_t& outPixels);
    static void RasterRemainder(float* depth, uint32_t width, uint32_t firstRow, uint32_t endRow,
                                const ScreenTriangle* t, uint32_t n, const PixelLayers& layers, uint32_t& outPixels);
};

// Rows [s, e) of band b of 8 over h rows; the first h mod 8 bands get one more row.
void PixelBandRows(uint32_t height, uint32_t band, uint32_t& first, uint32_t& end);

// Closes cracks inside one occluder's covered area in rows [first, end) (the pixel and its
// eight neighbours covered at the centre by the occluder of the pixel's id); returns the
// pixels filled. Needs the id layer.
uint32_t SeamFill(float* depth, uint32_t width, uint32_t height, uint32_t firstRow, uint32_t endRow,
                  const PixelLayers& layers, uint64_t* useful);

}  // namespace Oskeldar::Quorvane
