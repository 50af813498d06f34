// The occluder raster on one thread: the 8-wide transform against a scalar one, and
// about 200,000 wall triangles emitted and rasterised per pixel (256 x 144) and into tiles
// (680 x 384). Each checks its result before it times: the transforms agree within 1e-6
// relative, and both rasters give the walls' exact depth wherever they cover a pixel
// centre (all but the outlines) and are never nearer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Rendering/Occlusion/OccluderEmit.h"
#include "Rendering/Occlusion/OccluderMeshCache.h"
#include "Rendering/Occlusion/PixelRaster.h"
#include "Rendering/Occlusion/TileRaster.h"

using namespace Oskeldar::Quorvane;

namespace {

// The walls are already given in the camera's space, so they need no placement.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Camera down +z; depth = 1 - 0.2 / z.
constexpr float kProjection[16] = {1, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 1, -0.2f, 0, 0, 1, 0};

// A flat grid of n x n cells facing the camera at one z, so a single depth holds for the whole
// wall. Indices are 16-bit, so (n + 1)² may not exceed 65,536, which limits n to 255; n = 158
// gives 25,281 vertices.
struct Wall {
    std::vector<float> x, y, z;
    std::vector<uint16_t> idx;
    std::vector<int32_t> neighbours;  // shared edges are internal, so the merge closes the seams
    float depth;
    Wall(float x0, float x1, float y0, float y1, float zw, uint32_t n) : depth(1 - 0.2f / zw) {
        // Vertices run from (x0, y0) to (x1, y1), row by row. ExactDepth relies on this when it
        // takes front() and back() as the wall's limits.
        for (uint32_t j = 0; j <= n; ++j)
            for (uint32_t i = 0; i <= n; ++i) {
                x.push_back(x0 + (x1 - x0) * float(i) / float(n));
                y.push_back(y0 + (y1 - y0) * float(j) / float(n));
                z.push_back(zw);
            }
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t i = 0; i < n; ++i) {
                // The cell's corners in order round it. With n = 158 the first cell is a = 0, b =
                // 1, c = 160, d = 159, split along a-c into two triangles of the same winding.
                const uint16_t a = uint16_t(j * (n + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + n + 2),
                               d = uint16_t(a + n + 1);
                idx.insert(idx.end(), {a, b, c, a, c, d});
            }
        OccluderMeshCache::BuildAdjacency(x.data(), y.data(), z.data(), 1, uint32_t(x.size()), idx.data(),
                                          uint32_t(idx.size() / 3), neighbours);
    }
};

// Four walls of 49,928 triangles each, side by side at two depths.
const std::vector<Wall>& Walls() {
    // The depths are 1 - 0.2 / 6 = 0.96667 and 1 - 0.2 / 7 = 0.97143, placed so that walls sharing
    // an edge differ in depth. Projected, they reach at most 0.667 across and 0.533 up from the
    // centre, so a border of the image stays at the far depth 1.
    static const std::vector<Wall> walls = {
        Wall(-4, 0, -2, 0, 6, 158), Wall(0, 4, -2, 0, 7, 158), Wall(-4, 0, 0, 2, 7, 158), Wall(0, 4, 0, 2, 6, 158)};
    return walls;
}

void Emit(uint32_t w, uint32_t h, uint32_t granule, std::vector<OcclusionBin>& bins, EmitScratch& s) {
    // The bins are reused from frame to frame; without the clear, the triangles of earlier frames
    // would be rasterised again and the work would grow with each iteration.
    for (OcclusionBin& b : bins) {
        b.triangles.clear();
        b.runs.clear();
    }
    const auto& walls = Walls();
    for (size_t k = 0; k < walls.size(); ++k) {
        const Wall& wall = walls[k];
        // The wall's index k goes in with the target and again as a 16-bit id. The granule is 1
        // for the pixel raster and 4 for the tile raster.
        EmitOccluder(wall.x.data(), wall.y.data(), wall.z.data(), uint32_t(wall.x.size()), wall.idx.data(),
                     uint32_t(wall.idx.size() / 3), kIdentity, kProjection, EmitTarget{w, h, bins.data(), uint32_t(k)},
                     s, uint16_t(k), wall.neighbours.data(), granule, nullptr);
    }
}

// The exact depth at a pixel centre: the wall the centre's ray meets, or 1.
float ExactDepth(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    // Pixel centre to clip space, with y flipped because row 0 is the top. At 256 x 144, pixel
    // (128, 72) gives nx = 0.0039 and ny = -0.0069.
    const float nx = (x + 0.5f) / w * 2 - 1, ny = 1 - (y + 0.5f) / h * 2;
    float best = 1;
    for (const Wall& wall : Walls()) {
        // Undoes the projection at the wall's distance: clip x is x / z and clip y is 1.6 * y / z.
        // Pixel (128, 72) meets the plane z = 7 at (0.027, -0.030), inside the second wall, so its
        // exact depth is 0.97143.
        const float zw = wall.z[0], wx = nx * zw, wy = ny * zw / 1.6f;
        if (wx > wall.x.front() && wx < wall.x.back() && wy > wall.y.front() && wy < wall.y.back())
            best = std::min(best, wall.depth);
    }
    return best;
}

void Check(const std::vector<float>& depth, uint32_t w, uint32_t h, const char* what) {
    // Inside counts the pixel centres that fall on a wall, covered those of them that also hold
    // its exact depth. The two wall depths differ by 0.0048, far more than the 1e-5 allowed, so a
    // pixel showing the wrong wall is not counted as covered.
    uint32_t covered = 0, inside = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float exact = ExactDepth(w, h, x, y), d = depth[size_t(y) * w + x];
            // Off the walls the exact depth is 1, so this also stops on anything drawn outside
            // their outlines.
            if (d < exact - 1e-5f) std::abort();  // nearer than the occluder: unsound
            covered += std::fabs(d - exact) <= 1e-5f && exact < 1;
            inside += exact < 1;
        }
    // Only pixels on the walls' outlines and where the walls meet may stay far.
    if (covered < inside * 9 / 10) {
        std::fprintf(stderr, "%s: only %u of %u pixels at the exact depth\n", what, covered, inside);
        std::abort();
    }
}

void BM_PixelRaster256x144(benchmark::State& state) {
    const uint32_t w = 256, h = 144;
    std::vector<OcclusionBin> bins(32);
    EmitScratch s;
    const size_t n = size_t(w) * h;
    std::vector<float> depth(n), partial(n), touched(n);
    std::vector<uint8_t> flags(n);
    std::vector<uint16_t> ids(n);
    // Plain pointers into the vectors above, which must therefore keep their size for as long as
    // frame is used.
    const PixelLayers layers{partial.data(), flags.data(), ids.data(), touched.data()};
    auto frame = [&] {
        Emit(w, h, 1, bins, s);
        // Depth goes back to far and the layers are cleared before any band is drawn; otherwise
        // the previous frame's identical walls would already be there and the check and timing
        // would say nothing about this one.
        std::fill(depth.begin(), depth.end(), 1.0f);
        layers.ClearRows(w, 0, h);
        uint64_t useful[8] = {};
        uint32_t px = 0;
        for (uint32_t b = 0; b < 8; ++b) PixelRaster::RasterBand(depth.data(), w, h, bins.data(), b, useful, layers, px);
        // A second pass, begun once all eight bands are rasterised, so the layers it reads are
        // complete for the whole image.
        for (uint32_t b = 0; b < 8; ++b) {
            uint32_t first, end;
            PixelBandRows(h, b, first, end);
            SeamFill(depth.data(), w, h, first, end, layers, useful);
        }
    };
    // One untimed frame gives Check a finished image and also keeps the first growth of the bins
    // out of the measurement.
    frame();
    Check(depth, w, h, "pixel raster");
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(depth.data());
    }
}
BENCHMARK(BM_PixelRaster256x144)->Unit(benchmark::kMillisecond);

void BM_TileRaster680x384(benchmark::State& state) {
    const uint32_t w = 680, h = 384;
    std::vector<OcclusionBin> bins(32);
    EmitScratch s;
    // A tile is 8 x 4 pixels, one per bit of its 32-bit mask. Width and height must divide evenly:
    // 680 / 8 = 85 and 384 / 4 = 96 make 8,160 tiles.
    const size_t tiles = size_t(w / 8) * (h / 4);
    std::vector<float> l0(tiles), l1(tiles), depth(size_t(w) * h);
    std::vector<uint32_t> masks(tiles);
    const TileBuffers tb{w, h, w / 8, h / 4, l0.data(), l1.data(), masks.data()};
    auto frame = [&] {
        Emit(w, h, 4, bins, s);
        TileRaster::FillTiles(tb, 0, uint32_t(tiles), 1.0f);
        uint64_t useful[8] = {};
        for (uint32_t b = 0; b < 8; ++b) TileRaster::RasterBand(tb, bins.data(), b, useful, nullptr, 0);
        // Expands the tiles to one depth per pixel, so the check used for the pixel raster applies
        // here too; its cost is part of the timed frame. The depth vector starts at 0, nearer than
        // any wall, so a pixel left unwritten here makes Check abort.
        for (uint32_t b = 0; b < 8; ++b) TileRaster::ResolveBand(tb, depth.data(), b);
    };
    frame();
    Check(depth, w, h, "tile raster");
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(depth.data());
    }
}
BENCHMARK(BM_TileRaster680x384)->Unit(benchmark::kMillisecond);

// The matrix is read by rows and the result is interleaved x, y, z, w. With kProjection the vertex
// (-4, -2, 6) becomes (-4, -3.2, 5.8, 6), and 5.8 / 6 is the wall's depth 0.96667.
void ScalarTransform(const float* x, const float* y, const float* z, uint32_t n, const float* m, float* out) {
    for (uint32_t i = 0; i < n; ++i)
        for (int r = 0; r < 4; ++r)
            out[4 * i + r] = m[4 * r] * x[i] + m[4 * r + 1] * y[i] + m[4 * r + 2] * z[i] + m[4 * r + 3];
}

void BM_Transform(benchmark::State& state) {
    const Wall& wall = Walls()[0];
    const uint32_t n = uint32_t(wall.x.size());
    const ClipSetup clip = ClipSetup::Build(256, 144);
    EmitScratch s;
    std::vector<float> scalar(4 * size_t(n));
    TransformVertices(wall.x.data(), wall.y.data(), wall.z.data(), n, kProjection, clip, s);
    ScalarTransform(wall.x.data(), wall.y.data(), wall.z.data(), n, kProjection, scalar.data());
    // The wide version keeps one array per component and the scalar one interleaves them, so they
    // are matched component by component. The 1 + |value| in the tolerance keeps it from shrinking
    // to nothing near zero.
    for (uint32_t i = 0; i < n; ++i) {
        const float wide[4] = {s.clipX[i], s.clipY[i], s.clipZ[i], s.clipW[i]};
        for (int r = 0; r < 4; ++r)
            if (std::fabs(wide[r] - scalar[4 * i + r]) > 1e-6f * (1 + std::fabs(scalar[4 * i + r]))) std::abort();
    }
    for (auto _ : state) {
        if (state.range(0))
            TransformVertices(wall.x.data(), wall.y.data(), wall.z.data(), n, kProjection, clip, s);
        else
            ScalarTransform(wall.x.data(), wall.y.data(), wall.z.data(), n, kProjection, scalar.data());
        benchmark::DoNotOptimize(s.clipX.data());
        benchmark::DoNotOptimize(scalar.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
// Argument 0 times the scalar loop, 1 the wide one; both are run and compared before either is
// timed.
BENCHMARK(BM_Transform)->Arg(0)->Arg(1);

}  // namespace
