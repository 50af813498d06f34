#include "Terrain/Voxel/VoxelWaterMesh.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Terrain::Voxel::VoxelWaterMesh {

std::optional<WaterBox> WetBox(const uint8_t* block, uint32_t n) {
    const int32_t N = int32_t(n);
    int32_t lo[3] = {N + 1, N + 1, N + 1}, hi[3] = {-2, -2, -2};
    for (int32_t x = -1; x <= N; ++x)
        for (int32_t z = -1; z <= N; ++z) {
            const uint8_t* col = block + BlockIndex(n, x, -1, z);
            for (int32_t y = -1; y <= N; ++y) {
                if (!col[y + 1]) continue;
                const int32_t p[3] = {x, y, z};
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
            }
        }
    if (hi[0] < -1) return std::nullopt;
    return WaterBox{lo[0] - 1, hi[0] + 2, lo[1] - 1, hi[1] + 3, lo[2] - 1, hi[2] + 2};
}

const ColumnSpanTable& ColumnSpans(const uint8_t* block, uint32_t n, const float* densities, float originY,
                                   const WaterBox* box) {
    thread_local ColumnSpanTable table;
    thread_local std::vector<std::vector<WaterSpan>> water;  // per water column, -1..n squared
    thread_local std::vector<WaterSpan> gathered;
    const int32_t N = int32_t(n);
    const uint64_t m = uint64_t(n) + 1, e = uint64_t(n) + 2;
    const int32_t xa = box ? std::max(box->x0, 0) : 0, xb = box ? std::min(box->x1, N) : N;
    const int32_t za = box ? std::max(box->z0, 0) : 0, zb = box ? std::min(box->z1, N) : N;
    table.columns.resize(m * m);
    for (auto& c : table.columns) c.clear();
    water.resize(e * e);
    for (auto& c : water) c.clear();
    auto mean = [&](int32_t X, int32_t y, int32_t Z) {
        auto d = [&](int32_t x, int32_t z) { return densities[uint64_t(y) + m * (uint64_t(z) + m * uint64_t(x))]; };
        return 0.25f * (d(X, Z) + d(X + 1, Z) + d(X, Z + 1) + d(X + 1, Z + 1));
    };
    for (int32_t X = xa - 1; X <= xb; ++X)
        for (int32_t Z = za - 1; Z <= zb; ++Z) {
            const uint8_t* col = block + BlockIndex(n, X, -1, Z);
            auto& spans = water[uint64_t(Z + 1) + e * uint64_t(X + 1)];
            for (int32_t y = -1; y <= N;) {
                if (!col[y + 1]) {
                    ++y;
                    continue;
                }
                const int32_t a = y;
                while (y + 1 <= N && col[y + 2]) ++y;
                const int32_t b = y;
                ++y;
                if (b == N) {
                    spans.push_back({originY + float(N) + kBlockedTopExtension, originY + float(a)});
                    continue;
                }
                const float w = float(col[b + 1]) / 255.0f;
                float o = 0.0f;
                if (X >= 0 && X < N && Z >= 0 && Z < N && b >= 0 && b < N) {
                    const float here = mean(X, b, Z);
                    if (here > 0.0f) {
                        const float above = mean(X, b + 1, Z);
                        o = above > 0.0f ? 1.0f : here / (here - above);
                    }
                }
                float top = originY + float(b) + std::min(1.0f, w + o);
                const float fl = std::floor(top), frac = top - fl;
                if (frac < kTopSnap)
                    top = fl - kTopSnap;
                else if (frac > 1.0f - kTopSnap)
                    top = fl + 1.0f - kTopSnap;
                const float bottom = originY + float(a);
                if (top - bottom >= kMinSpan) spans.push_back({top, bottom});
            }
        }
    for (int32_t x = xa; x <= xb; ++x)
        for (int32_t z = za; z <= zb; ++z) {
            gathered.clear();
            for (int dx = -1; dx <= 0; ++dx)
                for (int dz = -1; dz <= 0; ++dz) {
                    const auto& s = water[uint64_t(z + dz + 1) + e * uint64_t(x + dx + 1)];
                    gathered.insert(gathered.end(), s.begin(), s.end());
                }
            std::sort(gathered.begin(), gathered.end(),
                      [](const WaterSpan& p, const WaterSpan& q) { return p.bottom < q.bottom; });
            auto& out = table.columns[uint64_t(x) * m + uint64_t(z)];
            for (size_t i = 0; i < gathered.size();) {
                WaterSpan cur = gathered[i++];
                // A full voxel's top sits 1/64 below its face, so one dry voxel leaves a gap of
                // 1 + 1/64: the snap is allowed for, or such bodies would never merge.
                while (i < gathered.size() && gathered[i].bottom <= cur.top + kMergeGap + kTopSnap)
                    cur.top = std::max(cur.top, gathered[i++].top);
                if (cur.top - cur.bottom >= kMinSpan) out.push_back(cur);
            }
        }
    return table;
}

void BuildField(uint32_t n, const float* densities, const uint8_t* types, const float origin[3], bool column,
                const std::vector<WaterColumnRecord>* records, bool blockFlag, const uint8_t* block,
                const WaterBox* box, std::vector<float>& field) {
    const uint64_t m = uint64_t(n) + 1;
    const int32_t N = int32_t(n);
    field.assign(m * m * m, kDry);
    auto at = [m](int32_t x, int32_t y, int32_t z) { return uint64_t(y) + m * (uint64_t(z) + m * uint64_t(x)); };
    if (blockFlag && block) {
        const ColumnSpanTable& spans = ColumnSpans(block, n, densities, origin[1], box);
        const int32_t xa = box ? std::max(box->x0, 0) : 0, xb = box ? std::min(box->x1, N) : N;
        const int32_t ya = box ? std::max(box->y0, 0) : 0, yb = box ? std::min(box->y1, N) : N;
        const int32_t za = box ? std::max(box->z0, 0) : 0, zb = box ? std::min(box->z1, N) : N;
        for (int32_t x = xa; x <= xb; ++x)
            for (int32_t z = za; z <= zb; ++z) {
                const auto& list = spans.At(n, uint32_t(x), uint32_t(z));
                size_t k = 0;
                for (int32_t y = ya; y <= yb; ++y) {
                    const float Y = origin[1] + float(y);
                    while (k < list.size() && Y > list[k].top + 1.0f) ++k;
                    const uint64_t s = at(x, y, z);
                    if (k < list.size() && list[k].bottom - 1.0f <= Y)
                        field[s] = std::min({list[k].top - Y, kFieldCap, 1.0f - densities[s]});
                }
            }
        return;
    }
    if (column && records) {
        for (int32_t x = 0; x <= N; ++x)
            for (int32_t z = 0; z <= N; ++z) {
                const WaterColumnRecord& r = (*records)[uint64_t(x) * m + uint64_t(z)];
                if (!(r.flags & 1)) continue;
                for (int32_t y = 0; y <= N; ++y) {
                    const float Y = origin[1] + float(y);
                    const uint64_t s = at(x, y, z);
                    float v;
                    if (r.flags & 2) {
                        v = std::min(r.top - Y, -densities[s]);
                        if (types && types[s] == 0 && Y < r.bottom - 0.5f) v = kDry;
                    } else {
                        v = std::min(r.top - Y, Y - r.bottom);
                    }
                    field[s] = v;
                }
            }
        return;
    }
    for (int32_t x = 0; x <= N; ++x)
        for (int32_t z = 0; z <= N; ++z)
            for (int32_t y = 0; y <= N; ++y) {
                const uint64_t s = at(x, y, z);
                if (types && types[s] != 0) field[s] = std::min(kSeaLevel - (origin[1] + float(y)), -densities[s]);
            }
}

void Build(uint32_t n, const float* densities, const uint8_t* types, const float origin[3], bool column,
           const std::vector<WaterColumnRecord>* records, ChunkSurface& out, bool blockFlag, const uint8_t* block,
           const WaterBox* box) {
    out.Clear();
    thread_local std::vector<float> field;
    BuildField(n, densities, types, origin, column, records, blockFlag, block, box, field);
    const bool blockMode = blockFlag && block;
    McExtract::RegularCells(n, field.data(), types, out, false, nullptr, origin, blockMode ? box : nullptr);
}

void BlendFill(const uint8_t* previous, const uint8_t* current, uint64_t length, float factor, uint8_t* out) {
    const int32_t a = int32_t(std::clamp<long>(std::lround(256.0f * factor), 0, 256));
    const __m128i wc = _mm_set1_epi16(int16_t(a)), wp = _mm_set1_epi16(int16_t(256 - a));
    const __m128i round = _mm_set1_epi16(128), zero = _mm_setzero_si128();
    uint64_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current + i));
        // Sums stay below 2^16 (255 * 256 + 128), so unsigned 16-bit lanes hold them.
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), wp),
                                        _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), wc)),
                          round),
            8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), wp),
                                        _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), wc)),
                          round),
            8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < length; ++i)
        out[i] = uint8_t((uint32_t(previous[i]) * uint32_t(256 - a) + uint32_t(current[i]) * uint32_t(a) + 128) >> 8);
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::VoxelWaterMesh
