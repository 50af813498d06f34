// The irradiance projection on the CPU: both loops against a double-precision projection
// of random half-float faces (its own face table, corner areas and basis), at the capture's
// 128-texel edge and at an edge the table does not cover.
#include "Rendering/Ibl/ShProjection.h"
#include "graphics/Mesh/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {
namespace Ibl = Oskeldar::Quorvane::EnvironmentIBL;
namespace Gfx = Oskeldar::Quorvane::Graphics;

// Each face holds n * n texels of four half floats, 8 bytes a texel, and the fourth channel is not
// read. The result is the plain projection, without the cosine lobe that ConvolveCosineLobe
// applies.
void Reference(const std::vector<std::vector<uint8_t>>& faces, uint32_t n, double sh[9][3]) {
    // Solid angle of the rectangle from the face centre to the corner (p, q). Adding and
    // subtracting four corners gives the exact angle of one texel: with n = 1 the sum is 4 * pi /
    // 6, a sixth of the sphere.
    auto area = [](double p, double q) { return std::atan2(p * q, std::sqrt(p * p + q * q + 1)); };
    // 9 * 3 = 27 doubles. The array parameter is a pointer here, so sizeof(sh) would give the
    // wrong size.
    std::memset(sh, 0, sizeof(double) * 27);
    for (int f = 0; f < 6; ++f)
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t k = 0; k < n; ++k) {
                const double s = 2.0 * k / n - 1, t = 2.0 * j / n - 1, d = 2.0 / n;
                const double w = area(s, t) - area(s, t + d) - area(s + d, t) + area(s + d, t + d);
                const double sc = s + d / 2, tc = t + d / 2;
                // One direction per face in the order +X, -X, +Y, -Y, +Z, -Z; at the centre of
                // face 0 it is (1, 0, 0).
                const double v[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
                const double len = std::sqrt(v[f][0] * v[f][0] + v[f][1] * v[f][1] + v[f][2] * v[f][2]);
                const double x = v[f][0] / len, y = v[f][1] / len, z = v[f][2] / len;
                const double b[9] = {0.282095,     0.488603 * y,     0.488603 * z,
                                     0.488603 * x, 1.092548 * x * y, 1.092548 * y * z,
                                     0.315392 * (3 * z * z - 1), 1.092548 * x * z, 0.546274 * (x * x - y * y)};
                for (int ch = 0; ch < 3; ++ch) {
                    uint16_t h;
                    // With n = 32, row 1, column 2 and channel 1 start at byte (32 + 2) * 8 + 2 =
                    // 274.
                    std::memcpy(&h, faces[size_t(f)].data() + (size_t(j) * n + k) * 8 + ch * 2, 2);
                    for (int i = 0; i < 9; ++i) sh[i][ch] += Gfx::HalfToFloat(h) * w * b[i];
                }
            }
}

}  // namespace

TEST(ShProjection, BothLoopsEqualTheDoubleProjection) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 3.0f);
    for (uint32_t n : {128u, 32u}) {
        std::vector<std::vector<uint8_t>> faces(6, std::vector<uint8_t>(size_t(n) * n * 8));
        for (auto& f : faces)
            for (size_t i = 0; i < f.size(); i += 2) {
                // Fills the fourth channel with random values too, so a loop that mixed it into a
                // colour would miss the reference.
                const uint16_t h = Gfx::FloatToHalf(u(rng));
                std::memcpy(f.data() + i, &h, 2);
            }
        double want[9][3];
        Reference(faces, n, want);
        for (bool vectorised : {false, true}) {
            // Starts at zero and is passed to all six calls, because each face adds its share to
            // the same coefficients.
            float got[9][3] = {};
            for (uint32_t f = 0; f < 6; ++f) {
                if (vectorised) Ibl::ProjectFaceVectorised(f, faces[f].data(), n * 8, n, got);
                else Ibl::ProjectFace(f, faces[f].data(), n * 8, n, got);
            }
            // The tolerance is absolute up to a magnitude of 1 and relative above it.
            for (int i = 0; i < 9; ++i)
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(got[i][ch], want[i][ch], 1e-4 * std::max(1.0, std::abs(want[i][ch])))
                        << "edge " << n << (vectorised ? " vectorised" : " scalar") << " coefficient " << i;
        }
    }
}

TEST(ShProjection, SolidAnglesCoverTheSphereAndLobeFactors) {
    double total = 0;
    for (uint32_t j = 0; j < 128; ++j)
        for (uint32_t k = 0; k < 128; ++k) total += Ibl::TexelSolidAngle(k, j, 128);
    // Only one face is summed; the six are alike by symmetry, and together they must cover 4 * pi.
    EXPECT_NEAR(total * 6, 4 * 3.14159265358979323846, 1e-4);
    float sh[9][3];
    for (auto& c : sh)
        for (float& v : c) v = 3.0f;
    Ibl::ConvolveCosineLobe(sh);
    // The three bands are scaled by 1, 2/3 and 1/4, so a 3 becomes 3, 2 and 0.75.
    const float want[9] = {3.0f, 2.0f, 2.0f, 2.0f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f};
    for (int i = 0; i < 9; ++i)
        for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(sh[i][ch], want[i]) << i;
}
