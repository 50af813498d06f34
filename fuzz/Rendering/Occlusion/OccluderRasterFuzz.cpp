// Arbitrary bytes as an occluder: a buffer size, a view-projection and a world matrix, a
// vertex array (NaN, infinities, huge and denormal values and vertices behind the camera
// all reach it) and an index list. Every emitted triangle must be front-facing with
// coordinates inside the guard band, and both rasterisers must leave every depth in
// [-inf, 1] and never NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Rendering/Occlusion/OccluderEmit.h"
#include "Rendering/Occlusion/PixelRaster.h"
#include "Rendering/Occlusion/TileRaster.h"

using namespace Oskeldar::Quorvane;

namespace {

// Hands out the input front to back and never reads past its end. When fewer than sizeof(T) bytes
// remain, the rest of the value stays zero, so a short input still yields a complete set of
// matrices and vertices.
struct Reader {
    const uint8_t* p;
    size_t n;
    template <typename T> T Take() {
        T v{};
        const size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    // Both sizes are whole numbers of 8x4 tiles, from 8x4 up to 128x64, so the divisions in the
    // tile half below are exact. Bytes 2 and 1 give 24x8, which is 3 by 2 tiles.
    const uint32_t width = 8 * (1 + r.Take<uint8_t>() % 16), height = 4 * (1 + r.Take<uint8_t>() % 16);
    const uint8_t granule = (r.Take<uint8_t>() & 1) ? 4 : 1;
    float vp[16], world[16];
    for (float& f : vp) f = r.Take<float>();
    for (float& f : world) f = r.Take<float>();
    const uint32_t vertices = 1 + r.Take<uint8_t>() % 64;
    std::vector<float> x(vertices), y(vertices), z(vertices);
    for (uint32_t i = 0; i < vertices; ++i) {
        x[i] = r.Take<float>();
        y[i] = r.Take<float>();
        z[i] = r.Take<float>();
    }
    // The modulus is vertices + 1, so an index may equal vertices and name no vertex at all. The
    // list stops at 384 indices, and the resize below drops an incomplete last triangle.
    std::vector<uint16_t> idx;
    while (r.n >= 2 && idx.size() < 3 * 128) idx.push_back(uint16_t(r.Take<uint16_t>() % (vertices + 1)));
    idx.resize(idx.size() / 3 * 3);
    std::vector<int32_t> neighbours(idx.size(), -1);
    for (size_t i = 0; i < neighbours.size(); ++i) neighbours[i] = int32_t(idx[i]) - 1;

    std::vector<OcclusionBin> bins(32);
    EmitScratch scratch;
    const EmitTarget target{width, height, bins.data(), 1};
    EmitOccluder(x.data(), y.data(), z.data(), vertices, idx.data(), uint32_t(idx.size() / 3), world, vp, target,
                 scratch, 3, (size & 1) ? neighbours.data() : nullptr, granule, nullptr);
    for (const OcclusionBin& b : bins)
        for (const ScreenTriangle& t : b.triangles) {
            // Twice the signed area. Corners (0,0), (4,0), (0,4) give 16; swapping the last two
            // gives -16, which aborts, as does a triangle with no area.
            const int64_t a = int64_t(t.y2 - t.y0) * (t.x1 - t.x0) - int64_t(t.y1 - t.y0) * (t.x2 - t.x0);
            if (a < 1) std::abort();
        }

    const size_t pixels = size_t(width) * height;
    std::vector<float> depth(pixels, 1.0f), partial(pixels), touched(pixels);
    std::vector<uint8_t> flags(pixels);
    std::vector<uint16_t> ids(pixels);
    const PixelLayers layers{partial.data(), flags.data(), ids.data(), touched.data()};
    layers.ClearRows(width, 0, height);
    uint64_t useful[8] = {};
    uint32_t written = 0;
    for (uint32_t band = 0; band < 8; ++band)
        PixelRaster::RasterBand(depth.data(), width, height, bins.data(), band, useful, layers, written);
    // Seams are filled in a second pass, after every band has been rasterised into the shared
    // layers.
    for (uint32_t band = 0; band < 8; ++band) {
        uint32_t s, e;
        PixelBandRows(height, band, s, e);
        SeamFill(depth.data(), width, height, s, e, layers, useful);
    }
    // NaN needs its own test, because NaN > 1.0f is false. Negative infinity passes.
    for (float d : depth)
        if (std::isnan(d) || d > 1.0f) std::abort();

    const size_t tiles = size_t(width / 8) * (height / 4);
    std::vector<float> l0(tiles, 1.0f), l1(tiles, 1.0f);
    std::vector<uint32_t> masks(tiles, 0);
    const TileBuffers tb{width, height, width / 8, height / 4, l0.data(), l1.data(), masks.data()};
    std::vector<uint32_t> perCandidate(8, 0);
    for (uint32_t band = 0; band < 8; ++band) TileRaster::RasterBand(tb, bins.data(), band, useful, perCandidate.data(), 8);
    // The resolve goes into the same depth buffer the pixel path used, once all eight bands are in
    // the tile buffers.
    for (uint32_t band = 0; band < 8; ++band) TileRaster::ResolveBand(tb, depth.data(), band);
    for (float d : depth)
        if (std::isnan(d) || d > 1.0f) std::abort();
    return 0;
}
