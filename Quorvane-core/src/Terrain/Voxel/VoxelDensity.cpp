#include "Terrain/Voxel/VoxelDensity.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/TerrainNoise.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {

constexpr uint16_t kHalfMinusOne = 0xBC00;

struct DensityLattice {
    int64_t b[3] = {};
    int64_t c[3] = {};
    std::vector<float> A, B, S;

    void Build(const float origin[3], uint32_t n, bool flat) {
        for (int a = 0; a < 3; ++a) {
            const int64_t lo = int64_t(std::floor(origin[a] / 4.0f));
            b[a] = 4 * lo;
            c[a] = int64_t(std::floor((origin[a] + float(n)) / 4.0f)) - lo + 2;
        }
        const int64_t cx = c[0], cy = c[1], cz = c[2];
        S.assign(size_t(cx * cz), 0.0f);
        for (int64_t x = 0; x < cx; ++x)
            for (int64_t z = 0; z < cz; ++z)
                S[size_t(z + cz * x)] = TerrainSurface::Height01(float(b[0] + 4 * x), float(b[2] + 4 * z));
        if (flat) return;
        A.assign(size_t(cx * cy * cz), 0.0f);
        B.assign(size_t(cx * cy * cz), 0.0f);
        const TerrainNoise& noise = TerrainNoise::Instance();
        float xa[8], xb[8], ra[8], rb[8];
        for (int64_t y = 0; y < cy; ++y)
            for (int64_t z = 0; z < cz; ++z) {
                const float Y = float(b[1] + 4 * y), Z = float(b[2] + 4 * z);
                int64_t x = 0;
                for (; x + 8 <= cx; x += 8) {
                    for (int l = 0; l < 8; ++l) {
                        const float X = float(b[0] + 4 * (x + l));
                        xa[l] = 0.022f * X;
                        xb[l] = 0.045f * X;
                    }
                    noise.Noise3x8(xa, 0.06f * Y, 0.022f * Z, ra);
                    noise.Noise3x8(xb, 0.06f * Y, 0.045f * Z, rb);
                    for (int l = 0; l < 8; ++l) {
                        A[size_t(z + cz * ((x + l) * cy + y))] = ra[l];
                        B[size_t(z + cz * ((x + l) * cy + y))] = rb[l];
                    }
                }
                for (; x < cx; ++x) {
                    const float X = float(b[0] + 4 * x);
                    A[size_t(z + cz * (x * cy + y))] = noise.Noise3(0.022f * X, 0.06f * Y, 0.022f * Z);
                    B[size_t(z + cz * (x * cy + y))] = noise.Noise3(0.045f * X, 0.06f * Y, 0.045f * Z);
                }
            }
    }

    // Cell index (clamped to the last full cell) and the fraction relative to it.
    void Cell(int axis, float p, int64_t* cell, float* f) const {
        const float u = (p - float(b[axis])) / 4.0f;
        *cell = std::clamp<int64_t>(int64_t(u), 0, c[axis] - 2);
        *f = u - float(*cell);
    }

    float Surface(float x, float z) const {
        int64_t ix, iz;
        float fx, fz;
        Cell(0, x, &ix, &fx);
        Cell(2, z, &iz, &fz);
        const int64_t cz = c[2];
        const float s00 = S[size_t(iz + cz * ix)], s01 = S[size_t(iz + 1 + cz * ix)];
        const float s10 = S[size_t(iz + cz * (ix + 1))], s11 = S[size_t(iz + 1 + cz * (ix + 1))];
        const float a = s00 + fx * (s10 - s00), bb = s01 + fx * (s11 - s01);
        return a + fz * (bb - a);
    }

    float At(const std::vector<float>& f, int64_t x, int64_t y, int64_t z) const {
        return f[size_t(z + c[2] * (x * c[1] + y))];
    }

    void SampleColumn(float x, float y0, float z, uint32_t m, float* na, float* nb) const {
        int64_t ix, iz;
        float fx, fz;
        Cell(0, x, &ix, &fx);
        Cell(2, z, &iz, &fz);
        for (uint32_t iy = 0; iy < m; ++iy) {
            int64_t cyi;
            float fy;
            Cell(1, y0 + float(iy), &cyi, &fy);
            for (int which = 0; which < 2; ++which) {
                const std::vector<float>& f = which ? B : A;
                const float c000 = At(f, ix, cyi, iz), c100 = At(f, ix + 1, cyi, iz);
                const float c010 = At(f, ix, cyi + 1, iz), c110 = At(f, ix + 1, cyi + 1, iz);
                const float c001 = At(f, ix, cyi, iz + 1), c101 = At(f, ix + 1, cyi, iz + 1);
                const float c011 = At(f, ix, cyi + 1, iz + 1), c111 = At(f, ix + 1, cyi + 1, iz + 1);
                const float x00 = c000 + fx * (c100 - c000), x10 = c010 + fx * (c110 - c010);
                const float x01 = c001 + fx * (c101 - c001), x11 = c011 + fx * (c111 - c011);
                const float y0v = x00 + fy * (x10 - x00), y1v = x01 + fy * (x11 - x01);
                (which ? nb : na)[iy] = y0v + fz * (y1v - y0v);
            }
        }
    }
};

struct ColumnRule {
    float R;
    int32_t y0;
    int32_t h;
    uint8_t cover;
};

// One sample's density before conversion and its type.
inline float SampleValue(const ColumnRule& col, uint32_t iy, float na, float nb, uint8_t* type) {
    const int32_t Y = col.y0 + int32_t(iy);
    const float d = col.R - float(iy);
    float v = d + 26.0f * na;
    if (nb > 0.3f) v = std::min(v, -20.0f * (nb - 0.3f));
    v = std::clamp(v, -1.0f, 1.0f);
    if (d > 46.0f) v = 1.0f;
    if (d < -27.0f) v = -1.0f;
    if (Y < 3) v = 1.0f;
    if (v > 0.0f)
        *type = Y >= col.h - 6 ? col.cover : (Y >= col.h - 9 ? 2 : 3);
    else
        *type = (d <= 0.0f && Y < 65) ? 5 : 0;
    return v;
}

}  // namespace

namespace VoxelDensity {

bool BuildChunk(const float origin[3], uint32_t n, uint32_t m, uint16_t* density, uint8_t* type, uint64_t* bitmask,
                float columnMax, SampleLoop loop) {
    const uint64_t voxels = uint64_t(m) * m * m;
    const FlatTerrainFloor flatFloor = FlatTerrain::Floor();
    const bool flat = flatFloor.enabled != 0;
    bool sky = false;
    if (flat) {
        sky = origin[1] >= flatFloor.height + 3.0f;
    } else if (origin[1] >= 204.0f) {
        sky = true;
    } else {
        const float s = columnMax >= 0.0f ? columnMax
                                          : TerrainSurface::MaxOverFootprint(origin[0], origin[2], origin[0] + float(n),
                                                                             origin[2] + float(n));
        sky = origin[1] >= 160.0f * s + 16.0f + 26.0f + 2.0f;
    }
    if (sky) {
        std::fill(density, density + voxels, kHalfMinusOne);
        std::fill(type, type + voxels, uint8_t(0));
        return true;
    }

    DensityLattice lattice;
    lattice.Build(origin, n, flat);
    const int32_t y0 = int32_t(std::trunc(origin[1]));
    std::vector<float> na(m, 0.0f), nb(m, 0.0f);
    float values[8];
    uint64_t solid = 0;
    for (uint32_t ix = 0; ix < m; ++ix)
        for (uint32_t iz = 0; iz < m; ++iz) {
            const float x = origin[0] + float(ix), z = origin[2] + float(iz);
            float a, b2;
            if (flat) {
                a = b2 = flatFloor.height;
            } else {
                const float H = 160.0f * lattice.Surface(x, z);
                a = H + 16.0f;
                b2 = H + 12.0f;
            }
            ColumnRule col;
            col.R = std::max(a, b2) - float(y0);
            col.y0 = y0;
            col.h = int32_t(uint32_t(int64_t(std::trunc(a))) & 0xFF);
            col.cover = col.h < 67 ? 4 : (col.h >= 130 ? 3 : 1);
            if (!flat)
                lattice.SampleColumn(x, float(y0), z, m, na.data(), nb.data());
            else
                std::fill(na.begin(), na.end(), 0.0f), std::fill(nb.begin(), nb.end(), 0.0f);
            const uint64_t base = (uint64_t(ix) * m + iz) * m;
            uint32_t iy = 0;
            if (loop == SampleLoop::EightWide) {
                for (; iy + 8 <= m; iy += 8) {
                    uint8_t t8[8];
                    for (int l = 0; l < 8; ++l) values[l] = SampleValue(col, iy + l, na[iy + l], nb[iy + l], &t8[l]);
                    for (int l = 0; l < 8; ++l) {
                        const uint64_t s = base + iy + l;
                        density[s] = dodb_float_to_half_rne(values[l]);
                        type[s] = t8[l];
                        if (values[l] > 0.0f) {
                            bitmask[s >> 6] |= uint64_t(1) << (s & 63);
                            ++solid;
                        }
                    }
                }
            }
            for (; iy < m; ++iy) {
                const uint64_t s = base + iy;
                const float v = SampleValue(col, iy, na[iy], nb[iy], &type[s]);
                density[s] = dodb_float_to_half_rne(v);
                if (v > 0.0f) {
                    bitmask[s >> 6] |= uint64_t(1) << (s & 63);
                    ++solid;
                }
            }
        }
    return solid == 0 || solid == voxels;
}

}  // namespace VoxelDensity

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
