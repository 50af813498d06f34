#pragma once
// The bounded-error occluder raster: 8 x 4 pixel tiles, each a 32-bit coverage mask with
// two depths (layer 0 for the covered pixels, layer 1 for the rest). A triangle's row span
// merges into a tile only when a small cost measure says it pays, which bounds the error;
// after the last batch the tiles resolve into the per-pixel depth buffer.
#include <cstdint>

#include "Rendering/Occlusion/OccluderEmit.h"

namespace Oskeldar::Quorvane {

struct TileBuffers {
    uint32_t width = 0, height = 0, tilesPerRow = 0, tileRows = 0;
    float* layer0 = nullptr;
    float* layer1 = nullptr;
    uint32_t* masks = nullptr;  // bit 8 r + c is pixel (c, r) of the tile
};

// Walks one edge's inside boundary down the rows with integer steps only.
struct EdgeWalker {
    int64_t column = 0, remainder = 0, step = 0, whole = 0, part = 0;
    int32_t direction = 0;
    static void Init(EdgeWalker& w, int64_t value, int64_t stepX, int64_t stepY);
    void NextRow();
};

struct TileRaster {
    // Merges coverage j at depth k into one tile; true when the tile changed.
    static bool MergeTile(uint32_t& mask, float& z0, float& z1, uint32_t j, float k);
    // Rows [firstRow, endRow) only; pixels += bits newly set.
    static bool RasterTriangles(const TileBuffers& t, uint32_t firstRow, uint32_t endRow, const ScreenTriangle* tris,
                                uint32_t count, uint32_t& pixels);
    // Band b of the 32 bins; useful (512 bits) and candidatePixels may be null.
    static void RasterBand(const TileBuffers& t, const OcclusionBin* bins, uint32_t band, uint64_t* useful,
                           uint32_t* candidatePixels, uint32_t candidateCount);
    static void FillTiles(const TileBuffers& t, uint32_t firstTile, uint32_t endTile, float value);
    // Band b's pixel rows of the depth buffer from the tiles.
    static void ResolveBand(const TileBuffers& t, float* depth, uint32_t band);
};

// Pixel rows [first, end) of band b of 8: the tile rows split like pixel rows in profile A.
void TileBandRows(uint32_t height, uint32_t band, uint32_t& first, uint32_t& end);

}  // namespace Oskeldar::Quorvane
