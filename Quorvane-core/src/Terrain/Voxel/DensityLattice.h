#pragma once
// The 4-voxel lattice of the terrain function: the surface values per (x, z) point and the
// two 3D noise fields per point, built once for a box and sampled with bilinear and
// trilinear interpolation. The density build and the mesher's shell samples share it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Terrain/Voxel/TerrainNoise.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct DensityLattice {
    int64_t b[3] = {};
    int64_t c[3] = {};
    std::vector<float> A, B, S;

    void Build(const float origin[3], uint32_t n, bool flat) {
        BuildSurface(origin, n);
        if (!flat) BuildNoise(0, c[1] - 1);
    }

    // The box and its surface values; the noise fields stay empty.
    void BuildSurface(const float origin[3], uint32_t n) {
        for (int a = 0; a < 3; ++a) {
            const int64_t lo = int64_t(std::floor(origin[a] / 4.0f));
            b[a] = 4 * lo;
            c[a] = int64_t(std::floor((origin[a] + float(n)) / 4.0f)) - lo + 2;
        }
        const int64_t cx = c[0], cz = c[2];
        S.assign(size_t(cx * cz), 0.0f);
        for (int64_t x = 0; x < cx; ++x)
            for (int64_t z = 0; z < cz; ++z)
                S[size_t(z + cz * x)] = TerrainSurface::Height01(float(b[0] + 4 * x), float(b[2] + 4 * z));
    }

    // Both noise fields on the lattice rows first..last; the other rows hold zero and must
    // not be sampled. Returns the points evaluated.
    uint64_t BuildNoise(int64_t first, int64_t last) {
        const int64_t cx = c[0], cy = c[1], cz = c[2];
        A.assign(size_t(cx * cy * cz), 0.0f);
        B.assign(size_t(cx * cy * cz), 0.0f);
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, cy - 1);
        const TerrainNoise& noise = TerrainNoise::Instance();
        float xa[8], xb[8], ra[8], rb[8];
        for (int64_t y = first; y <= last; ++y)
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
        return last >= first ? uint64_t(last - first + 1) * uint64_t(cx * cz) : 0;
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

    // The x interpolation does not change along a column: it is done once per lattice row
    // the column crosses (both z rows, both fields), and each sample lerps in y, then z.
    void SampleColumn(float x, float y0, float z, uint32_t m, float* na, float* nb) const {
        int64_t ix, iz;
        float fx, fz;
        Cell(0, x, &ix, &fx);
        Cell(2, z, &iz, &fz);
        int64_t first, last;
        float unused;
        Cell(1, y0, &first, &unused);
        Cell(1, y0 + float(m ? m - 1 : 0), &last, &unused);
        const int64_t rows = last + 2 - first;
        constexpr int64_t kStackRows = 72;
        float stack[4 * kStackRows];
        std::vector<float> heap;
        float* xl = stack;
        if (rows > kStackRows) {
            heap.resize(size_t(4 * rows));
            xl = heap.data();
        }
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t y = first + r;
            for (int which = 0; which < 2; ++which) {
                const std::vector<float>& f = which ? B : A;
                const float c000 = At(f, ix, y, iz), c100 = At(f, ix + 1, y, iz);
                const float c001 = At(f, ix, y, iz + 1), c101 = At(f, ix + 1, y, iz + 1);
                xl[4 * r + 2 * which] = c000 + fx * (c100 - c000);
                xl[4 * r + 2 * which + 1] = c001 + fx * (c101 - c001);
            }
        }
        for (uint32_t iy = 0; iy < m; ++iy) {
            int64_t cyi;
            float fy;
            Cell(1, y0 + float(iy), &cyi, &fy);
            const float* lo = xl + 4 * (cyi - first);
            const float* hi = lo + 4;
            for (int which = 0; which < 2; ++which) {
                const float x00 = lo[2 * which], x01 = lo[2 * which + 1];
                const float x10 = hi[2 * which], x11 = hi[2 * which + 1];
                const float y0v = x00 + fy * (x10 - x00), y1v = x01 + fy * (x11 - x01);
                (which ? nb : na)[iy] = y0v + fz * (y1v - y0v);
            }
        }
    }
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
