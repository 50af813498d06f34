#pragma once
// A small voxel world of the acoustic ray tests: chunks of one edge whose bitmask and type
// blobs live here, a cache pointing into them, and the material of a voxel read straight
// from the blobs.
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "Audio/AcousticRay.h"

namespace QvAudioTest {
using namespace Oskeldar::Quorvane::Audio;

inline int32_t FloorDivRef(int32_t a, int32_t n) { return int32_t(std::floor(double(a) / n)); }

// A set of chunks of edge n with blobs held here; the cache points into them.
struct World {
    int32_t n;
    struct Chunk {
        std::vector<uint64_t> bits;
        std::vector<uint8_t> types;
    };
    std::map<std::tuple<int, int, int>, Chunk> chunks;
    AcousticChunkCache cache;

    explicit World(int32_t edge) : n(edge) { cache.Reset(edge); }
    uint64_t Index(int lx, int ly, int lz) const { return (uint64_t(lx) * (n + 1) + lz) * (n + 1) + ly; }
    Chunk& Add(int cx, int cy, int cz, bool bits, bool types) {
        Chunk& c = chunks[{cx, cy, cz}];
        if (bits) c.bits.assign(AcousticChunkCache::BitmaskBytes(n) / 8, 0);
        if (types) c.types.assign(AcousticChunkCache::TypeBytes(n), 0);
        return c;
    }
    void Set(int x, int y, int z, bool solid, uint8_t type) {
        const int c[3] = {FloorDivRef(x, n), FloorDivRef(y, n), FloorDivRef(z, n)};
        Chunk& ch = chunks.at({c[0], c[1], c[2]});
        const uint64_t i = Index(x - c[0] * n, y - c[1] * n, z - c[2] * n);
        if (!ch.bits.empty()) {
            if (solid) ch.bits[i / 64] |= 1ull << (i & 63);
            else ch.bits[i / 64] &= ~(1ull << (i & 63));
        }
        if (!ch.types.empty()) ch.types[i] = type;
    }
    void Cache() {
        for (auto& [k, c] : chunks)
            cache.InsertBlobs(MakeChunkKey(std::get<0>(k), std::get<1>(k), std::get<2>(k)),
                              c.bits.empty() ? nullptr : c.bits.data(), c.bits.size() * 8,
                              c.types.empty() ? nullptr : c.types.data(), c.types.size());
    }
    // The material read straight from the blobs.
    uint8_t Material(int x, int y, int z, bool fluids) const {
        const int c[3] = {FloorDivRef(x, n), FloorDivRef(y, n), FloorDivRef(z, n)};
        auto it = chunks.find({c[0], c[1], c[2]});
        if (it == chunks.end()) return 0;
        const uint64_t i = Index(x - c[0] * n, y - c[1] * n, z - c[2] * n);
        const uint8_t t = it->second.types.empty() ? 0 : it->second.types[i];
        const bool solid = !it->second.bits.empty() && ((it->second.bits[i / 64] >> (i & 63)) & 1);
        if (solid) return (t == 1 || t == 2 || t == 3 || t == 4 || t == 6) ? t : 3;
        return fluids && (t == 5 || t == 7) ? t : 0;
    }
};

// A hollow in solid rock with pillars and a pool, 3 x 3 x 3 chunks of edge 32.
inline void BuildCave(World& w) {
    std::mt19937 rng(4242);
    for (int cx = -1; cx <= 1; ++cx)
        for (int cy = 0; cy <= 2; ++cy)
            for (int cz = -1; cz <= 1; ++cz) w.Add(cx, cy, cz, true, true);
    for (int x = -32; x < 64; ++x)
        for (int y = 0; y < 96; ++y)
            for (int z = -32; z < 64; ++z) {
                const float dx = x - 16.0f, dy = (y - 40.0f) * 1.5f, dz = z - 16.0f;
                const bool hollow = dx * dx + dy * dy + dz * dz < 38.0f * 38.0f;
                const bool pillar = (x & 15) == 3 && (z & 15) == 7;
                if (!hollow || pillar) w.Set(x, y, z, true, uint8_t(1 + rng() % 7));
                else if (y < 14) w.Set(x, y, z, false, 5);
            }
    w.Cache();
}

}  // namespace QvAudioTest
