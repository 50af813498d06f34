// The spherical-harmonic projection of a 6 x 128 x 128 half-float capture on one thread:
// the scalar loop against the eight-texel version with its solid-angle table. Both are first checked equal to a
// double-precision projection of the same texels (its own face table, solid angles and
// basis) within 1e-4; the program stops without timing when either differs.
#include "Rendering/Ibl/ShProjection.h"
#include "graphics/Mesh/HalfFloat.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace Ibl = Oskeldar::Quorvane::EnvironmentIBL;
namespace Gfx = Oskeldar::Quorvane::Graphics;

namespace {
// Edge of a face in texels. A texel is four 16-bit halves, 8 bytes, so a row is kN * 8 = 1024
// bytes with no padding, which is the pitch given to both projections.
constexpr uint32_t kN = 128;

// Six faces of random halves drawn from 0 to 4. The seed is fixed, so repeated runs time the same
// texels. The fourth channel is filled as well, though Reference reads just the first three.
struct Faces {
    std::vector<uint8_t> bytes[6];
    Faces() {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<float> u(0.0f, 4.0f);
        for (auto& f : bytes) {
            f.resize(size_t(kN) * kN * 8);
            for (size_t i = 0; i < f.size(); i += 2) {
                const uint16_t h = Gfx::FloatToHalf(u(rng));
                std::memcpy(f.data() + i, &h, 2);
            }
        }
    }
};
// Built on the first call and then shared, so the reference and both projections read identical
// bytes.
const Faces& Data() {
    static const Faces f;
    return f;
}

void Reference(double sh[9][3]) {
    // Solid angle seen from the cube's centre of the rectangle between a face's middle and the
    // point (p, q), signed by p * q. Combining the four corners of a texel by inclusion and
    // exclusion leaves that texel's own solid angle; over a whole face the sum is 4 * atan(1 /
    // sqrt(3)) = 2.0944, a sixth of the sphere.
    auto area = [](double p, double q) { return std::atan2(p * q, std::sqrt(p * p + q * q + 1)); };
    // The size is spelled out because sh is a pointer here, and sizeof(sh) would give the size of
    // that pointer.
    std::memset(sh, 0, sizeof(double) * 27);
    for (int f = 0; f < 6; ++f)
        for (uint32_t j = 0; j < kN; ++j)
            for (uint32_t k = 0; k < kN; ++k) {
                // (s, t) is the texel's low corner on a face running from -1 to 1, and d its
                // width, 0.015625. For k = 0 the corner is -1 and the centre used for the
                // direction is -0.9921875.
                const double s = 2.0 * k / kN - 1, t = 2.0 * j / kN - 1, d = 2.0 / kN;
                const double w = area(s, t) - area(s, t + d) - area(s + d, t) + area(s + d, t + d);
                const double sc = s + d / 2, tc = t + d / 2;
                // Unnormalised directions in the face order +X, -X, +Y, -Y, +Z, -Z. Row 0 is the
                // top of a side face, hence the -tc in its y.
                const double v[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
                const double len = std::sqrt(v[f][0] * v[f][0] + v[f][1] * v[f][1] + v[f][2] * v[f][2]);
                const double x = v[f][0] / len, y = v[f][1] / len, z = v[f][2] / len;
                // The order 1, y, z, x, xy, yz, 3z² - 1, xz, x² - y² has to match the projections
                // under test, because coefficients are compared index by index.
                const double b[9] = {0.282095,           0.488603 * y,      0.488603 * z,
                                     0.488603 * x,       1.092548 * x * y,  1.092548 * y * z,
                                     0.315392 * (3 * z * z - 1), 1.092548 * x * z, 0.546274 * (x * x - y * y)};
                const uint8_t* p = Data().bytes[f].data() + (size_t(j) * kN + k) * 8;
                for (int ch = 0; ch < 3; ++ch) {
                    uint16_t h;
                    std::memcpy(&h, p + ch * 2, 2);
                    const double c = Gfx::HalfToFloat(h);
                    for (int i = 0; i < 9; ++i) sh[i][ch] += c * w * b[i];
                }
            }
}

template <bool Vectorised> void Project(float sh[9][3]) {
    // Cleared once for all six faces: the total matches the reference only if the face calls add
    // to sh, so without this a second run would add to the first.
    std::memset(sh, 0, sizeof(float) * 27);
    for (uint32_t f = 0; f < 6; ++f) {
        if (Vectorised) Ibl::ProjectFaceVectorised(f, Data().bytes[f].data(), kN * 8, kN, sh);
        else Ibl::ProjectFace(f, Data().bytes[f].data(), kN * 8, kN, sh);
    }
}

template <bool Vectorised> void CheckOrDie(const char* name) {
    double want[9][3];
    Reference(want);
    float got[9][3];
    Project<Vectorised>(got);
    // The tolerance is absolute up to a magnitude of 1 and relative above it: a coefficient of 5
    // may be off by 5e-4.
    for (int i = 0; i < 9; ++i)
        for (int ch = 0; ch < 3; ++ch)
            if (std::abs(got[i][ch] - want[i][ch]) > 1e-4 * std::max(1.0, std::abs(want[i][ch]))) {
                std::fprintf(stderr, "%s: coefficient %d channel %d is %.7f, the double projection %.7f\n", name, i, ch,
                             double(got[i][ch]), want[i][ch]);
                std::exit(1);
            }
}

template <bool Vectorised> void BM_Project(benchmark::State& state) {
    // A static per instantiation, so each variant is checked once even though the library may call
    // the function several times while it settles the iteration count.
    static const bool checked = (CheckOrDie<Vectorised>(Vectorised ? "vectorised" : "scalar"), true);
    (void)checked;
    float sh[9][3];
    for (auto _ : state) {
        Project<Vectorised>(sh);
        benchmark::DoNotOptimize(sh);
    }
}

}  // namespace

BENCHMARK(BM_Project<false>)->Name("ShProjection/scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Project<true>)->Name("ShProjection/vectorised")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
