/*
 * Integrates a cube map's radiance against nine basis functions. A texel's face, column and row
 * give a direction through its centre and a solid angle from its corners; colour x solid angle x
 * basis value is then added to sh. The projection routines only add, so the caller zeroes sh, runs
 * the six faces and then convolves once. The vectorised routine handles 128-texel faces with a
 * precomputed weight table and hands other sizes to the plain one.
 */
#include "Rendering/Ibl/ShProjection.h"

#include "graphics/Mesh/HalfFloat.h"

#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::EnvironmentIBL {

namespace {

// Signed solid angle, seen from the cube's centre, of the rectangle between the face centre and
// the point (p, q) on a face at distance 1. At (1, 1) it is atan(1 / sqrt 3) = pi / 6, a quarter
// of a whole face.
float CornerArea(float p, float q) { return std::atan2(p * q, std::sqrt(p * p + q * q + 1.0f)); }

// sc and tc run from -1 to 1 across the face and the remaining axis is fixed at 1 or -1, so the
// result is not of unit length and callers normalise it. A face above 4 is taken as -Z.
void FaceVector(uint32_t face, float sc, float tc, float d[3]) {
    switch (face) {
        case 0: d[0] = 1, d[1] = -tc, d[2] = -sc; break;
        case 1: d[0] = -1, d[1] = -tc, d[2] = sc; break;
        case 2: d[0] = sc, d[1] = 1, d[2] = tc; break;
        case 3: d[0] = sc, d[1] = -1, d[2] = -tc; break;
        case 4: d[0] = sc, d[1] = -tc, d[2] = 1; break;
        default: d[0] = -sc, d[1] = -tc, d[2] = -1; break;
    }
}

// d has to be normalised, because y[4] to y[8] assume a length of 1.
void Basis(const float d[3], float y[9]) {
    const float x = d[0], yy = d[1], z = d[2];
    y[0] = 0.282095f;
    y[1] = 0.488603f * yy;
    y[2] = 0.488603f * z;
    y[3] = 0.488603f * x;
    y[4] = 1.092548f * x * yy;
    y[5] = 1.092548f * yy * z;
    y[6] = 0.315392f * (3.0f * z * z - 1.0f);
    y[7] = 1.092548f * x * z;
    y[8] = 0.546274f * (x * x - yy * yy);
}

float Half(const uint8_t* p) {
    uint16_t h;
    // Copied as bytes, so p need not be aligned for a uint16_t.
    std::memcpy(&h, p, 2);
    return Graphics::HalfToFloat(h);
}

}  // namespace

void TexelDirection(uint32_t face, uint32_t k, uint32_t j, uint32_t n, float out[3]) {
    const float sc = 2.0f * (float(k) + 0.5f) / float(n) - 1.0f, tc = 2.0f * (float(j) + 0.5f) / float(n) - 1.0f;
    FaceVector(face, sc, tc, out);
    const float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int i = 0; i < 3; ++i) out[i] /= len;
}

float TexelSolidAngle(uint32_t k, uint32_t j, uint32_t n) {
    const float s = 2.0f * float(k) / float(n) - 1.0f, t = 2.0f * float(j) / float(n) - 1.0f, d = 2.0f / float(n);
    // Adding and subtracting the four corners leaves just the texel's own rectangle. With n = 1
    // the terms add up to 4 x pi / 6 = 2 pi / 3, one sixth of the sphere.
    return CornerArea(s, t) - CornerArea(s, t + d) - CornerArea(s + d, t) + CornerArea(s + d, t + d);
}

void ProjectFace(uint32_t face, const uint8_t* texels, size_t rowPitch, uint32_t n, float sh[9][3]) {
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t* row = texels + rowPitch * j;
        for (uint32_t k = 0; k < n; ++k) {
            float d[3], y[9];
            TexelDirection(face, k, j, n, d);
            Basis(d, y);
            const float w = TexelSolidAngle(k, j, n);
            // A texel is eight bytes; the alpha at offset 6 is not read.
            const float c[3] = {Half(row + k * 8), Half(row + k * 8 + 2), Half(row + k * 8 + 4)};
            for (int i = 0; i < 9; ++i)
                for (int ch = 0; ch < 3; ++ch) sh[i][ch] += c[ch] * w * y[i];
        }
    }
}

namespace {
// The solid angles of a 128-texel face, the same on every face: built once, from the corner
// areas each texel shares with its neighbours.
struct WeightTable {
    static constexpr uint32_t N = 128;
    float w[N * N];
    WeightTable() {
        // An edge of 128 texels has 129 corners. Storing them means each area is computed once,
        // not again for every texel that touches it.
        float corner[(N + 1) * (N + 1)];
        for (uint32_t j = 0; j <= N; ++j)
            for (uint32_t k = 0; k <= N; ++k)
                corner[j * (N + 1) + k] = CornerArea(2.0f * float(k) / N - 1.0f, 2.0f * float(j) / N - 1.0f);
        for (uint32_t j = 0; j < N; ++j)
            for (uint32_t k = 0; k < N; ++k)
                w[j * N + k] = corner[j * (N + 1) + k] - corner[(j + 1) * (N + 1) + k] - corner[j * (N + 1) + k + 1] +
                               corner[(j + 1) * (N + 1) + k + 1];
    }
};
const WeightTable& Weights() {
    static const WeightTable t;
    return t;
}
}  // namespace

void ProjectFaceVectorised(uint32_t face, const uint8_t* texels, size_t rowPitch, uint32_t n, float sh[9][3]) {
    if (n != WeightTable::N) {
        ProjectFace(face, texels, rowPitch, n, sh);
        return;
    }
    // Eight texels of a row side by side in fixed-size arrays the compiler keeps in vector
    // registers; the weight x basis products are shared by the three channels.
    constexpr uint32_t L = 8;
    const float* weights = Weights().w;
    // Eight partial sums per coefficient and channel, folded into one and added to sh after the
    // last row.
    float acc[9][3][L] = {};
    const float inv = 2.0f / float(n);
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t* row = texels + rowPitch * j;
        const float tc = (float(j) + 0.5f) * inv - 1.0f;
        // 128 is a multiple of 8, so a block never runs past the end of the row.
        for (uint32_t k0 = 0; k0 < n; k0 += L) {
            float x[L], yv[L], z[L], w[L], c[3][L];
            for (uint32_t l = 0; l < L; ++l) {
                const uint32_t k = k0 + l;
                const float sc = (float(k) + 0.5f) * inv - 1.0f;
                float d[3];
                FaceVector(face, sc, tc, d);
                const float r = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                x[l] = d[0] * r, yv[l] = d[1] * r, z[l] = d[2] * r;
                w[l] = weights[j * n + k];
                for (int ch = 0; ch < 3; ++ch) c[ch][l] = Half(row + k * 8 + ch * 2);
            }
            float y[9][L];
            for (uint32_t l = 0; l < L; ++l) {
                y[0][l] = 0.282095f;
                y[1][l] = 0.488603f * yv[l];
                y[2][l] = 0.488603f * z[l];
                y[3][l] = 0.488603f * x[l];
                y[4][l] = 1.092548f * x[l] * yv[l];
                y[5][l] = 1.092548f * yv[l] * z[l];
                y[6][l] = 0.315392f * (3.0f * z[l] * z[l] - 1.0f);
                y[7][l] = 1.092548f * x[l] * z[l];
                y[8][l] = 0.546274f * (x[l] * x[l] - yv[l] * yv[l]);
            }
            for (int ch = 0; ch < 3; ++ch)
                for (uint32_t l = 0; l < L; ++l) c[ch][l] *= w[l];
            for (int i = 0; i < 9; ++i)
                for (int ch = 0; ch < 3; ++ch)
                    for (uint32_t l = 0; l < L; ++l) acc[i][ch][l] += c[ch][l] * y[i][l];
        }
    }
    for (int i = 0; i < 9; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            float s = 0;
            for (uint32_t l = 0; l < L; ++l) s += acc[i][ch][l];
            sh[i][ch] += s;
        }
}

void ConvolveCosineLobe(float sh[9][3]) {
    for (int i = 1; i < 9; ++i) {
        // The lobe's factors pi, 2 pi / 3 and pi / 4 divided by pi, so index 0 stays as it is and
        // a uniform sky keeps its level. The scaling is done in place; a second call would apply
        // it twice.
        const float f = i <= 3 ? 2.0f / 3.0f : 0.25f;
        for (int ch = 0; ch < 3; ++ch) sh[i][ch] *= f;
    }
}

}  // namespace Oskeldar::Quorvane::EnvironmentIBL
