/*
 * Samples voxel chunks along rays and turns what they meet into band transmissions, probe hits and
 * an underwater amount. A fixed-size hash table with linear probing maps chunk keys to blob
 * pointers; it has to be Reset to a chunk size and then filled before a trace can meet any
 * terrain. The traces step through unit voxels, and Locate turns each voxel into a table slot and
 * a sample index. The caller of Locate holds the last key and slot, so tracing changes nothing in
 * the cache.
 */
#include "Audio/AcousticRay.h"

#include <algorithm>

#include "Audio/AcousticVoxelSource.h"
#include "Audio/SplitMix64.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Rounds towards minus infinity; plain division would put voxels -1 and 1 in the same chunk. With
// n = 16, -1 gives -(16 / 16) = -1 and -17 gives -(32 / 16) = -2.
int32_t AcousticRayFloorDiv(int32_t a, int32_t n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }

constexpr AcousticMaterial kMaterials[8] = {
    {1, 1, 0, 0},          {0.05f, 0.02f, 0.35f, 0.6f},  {0.03f, 0.01f, 0.25f, 0.4f}, {0.001f, 0.0005f, 0.03f, 0.05f},
    {0.05f, 0.02f, 0.3f, 0.55f}, {0.3f, 0.08f, 0.1f, 0.25f}, {0.1f, 0.04f, 0.12f, 0.18f}, {0.75f, 0.45f, 0.4f, 0.65f},
};

// Mirrors the digits of i about the point, which spreads successive values evenly: 6 is 110 in
// base 2 and gives 0.25 + 0.125 = 0.375.
float RadicalInverse(uint32_t i, uint32_t base) {
    double inv = 1.0 / base, f = inv, r = 0;
    while (i) r += f * (i % base), i /= base, f *= inv;
    return float(r);
}

}  // namespace

const AcousticMaterial& AcousticMaterial::Get(uint8_t code) { return kMaterials[code < 8 ? code : 0]; }

// A chunk of edge n carries n + 1 samples per axis, packed in whole 64-bit words: n = 16 has 4913
// samples, so 77 words or 616 bytes.
size_t AcousticChunkCache::BitmaskBytes(int32_t n) {
    if (n < 1) return 0;
    const uint64_t samples = uint64_t(n + 1) * uint64_t(n + 1) * uint64_t(n + 1);
    return size_t((samples + 63) / 64 * 8);
}

size_t AcousticChunkCache::TypeBytes(int32_t n) {
    return n < 1 ? 0 : size_t(uint64_t(n + 1) * uint64_t(n + 1) * uint64_t(n + 1));
}

// Only the pointers are dropped, since the cache does not own the blobs; they must stay alive for
// as long as the slots are read.
void AcousticChunkCache::Reset(int32_t chunkSize) {
    for (uint32_t i = 0; i < kSlots; ++i) keys_[i] = kEmpty, slots_[i] = Slot{};
    chunkSize_ = chunkSize;
    cached_ = 0;
}

int32_t AcousticChunkCache::Find(ChunkKey key) const {
    // The keys have no initial value before the first Reset, and this return keeps them from being
    // read.
    if (cached_ == 0) return -1;
    uint32_t s = uint32_t(SplitMix64(key) % kSlots);
    for (uint32_t i = 0; i < kSlots; ++i, s = (s + 1) % kSlots) {
        if (keys_[s] == key) return int32_t(s);
        if (keys_[s] == kEmpty) return -1;
    }
    return -1;
}

bool AcousticChunkCache::InsertBlobs(ChunkKey key, const void* bitmask, size_t bitmaskBytes, const void* types,
                                     size_t typeBytes) {
    if (chunkSize_ < 1) return false;
    // A blob written for another chunk edge, or cut short, would be read past its end.
    if (!bitmask || bitmaskBytes < BitmaskBytes(chunkSize_)) bitmask = nullptr;
    if (!types || typeBytes < TypeBytes(chunkSize_)) types = nullptr;
    if (!bitmask && !types) return false;
    if (cached_ >= kSlots) return false;
    uint32_t s = uint32_t(SplitMix64(key) % kSlots);
    for (uint32_t i = 0; i < kSlots; ++i, s = (s + 1) % kSlots) {
        if (keys_[s] == key) return true;
        if (keys_[s] != kEmpty) continue;
        keys_[s] = key;
        slots_[s] = {key, static_cast<const uint64_t*>(bitmask), static_cast<const uint8_t*>(types)};
        ++cached_;
        return true;
    }
    return false;
}

namespace AcousticRay {

ChunkKey KeyOfVoxel(const int32_t v[3], int32_t n) {
    return MakeChunkKey(AcousticRayFloorDiv(v[0], n), AcousticRayFloorDiv(v[1], n), AcousticRayFloorDiv(v[2], n));
}

namespace {
// The slot of a voxel's chunk (or -1) and the sample index inside it.
int32_t Locate(const AcousticChunkCache& cache, const int32_t v[3], ChunkKey& lastKey, int32_t& lastSlot,
               uint64_t& index) {
    const int32_t n = cache.ChunkSize();
    if (n < 1) return -1;
    const int32_t c[3] = {AcousticRayFloorDiv(v[0], n), AcousticRayFloorDiv(v[1], n), AcousticRayFloorDiv(v[2], n)};
    const ChunkKey key = MakeChunkKey(c[0], c[1], c[2]);
    // A missing chunk is remembered as -1 too, so a run of voxels in one chunk costs one lookup
    // whether or not it is cached.
    if (key != lastKey) lastKey = key, lastSlot = cache.Find(key);
    if (lastSlot < 0) return -1;
    const uint64_t e = uint64_t(n) + 1;
    const uint64_t lx = uint64_t(v[0] - c[0] * n), ly = uint64_t(v[1] - c[1] * n), lz = uint64_t(v[2] - c[2] * n);
    // Samples run along y first, then z, then x. With n = 16, voxel (-1, 5, 2) lies in chunk (-1,
    // 0, 0) at local (15, 5, 2), so the index is (15 * 17 + 2) * 17 + 5 = 4374.
    index = (lx * e + lz) * e + ly;
    return lastSlot;
}
}  // namespace

uint8_t Classify(const AcousticChunkCache& cache, const int32_t v[3], bool fluids, ChunkKey& lastKey,
                 int32_t& lastSlot) {
    uint64_t index = 0;
    const int32_t slot = Locate(cache, v, lastKey, lastSlot, index);
    if (slot < 0) return 0;
    const AcousticChunkCache::Slot& s = cache.At(slot);
    const uint8_t t = s.types ? s.types[index] : 0;
    const bool occupied = s.bitmask && ((s.bitmask[index / 64] >> (index & 63)) & 1u);
    // An occupied sample never reads as air or fluid: codes 0, 5 and 7, unknown codes and a
    // missing type blob fall back to 3.
    if (occupied) return (t == 1 || t == 2 || t == 3 || t == 4 || t == 6) ? t : 3;
    return fluids && (t == 5 || t == 7) ? t : 0;
}

bool Occupied(const AcousticChunkCache& cache, const int32_t v[3], ChunkKey& lastKey, int32_t& lastSlot) {
    uint64_t index = 0;
    const int32_t slot = Locate(cache, v, lastKey, lastSlot, index);
    if (slot < 0) return false;
    const uint64_t* bits = cache.At(slot).bitmask;
    return bits && ((bits[index / 64] >> (index & 63)) & 1u);
}

Transmission WalkTransmission(const AcousticChunkCache& cache, const float from[3], const float to[3], bool fluids) {
    Transmission t;
    ChunkKey lastKey = AcousticChunkCache::kEmpty;
    int32_t lastSlot = -1;
    Walk(from, to, 1.0f, true, [&](const int32_t cell[3], float length) {
        const uint8_t m = Classify(cache, cell, fluids, lastKey, lastSlot);
        if (m == 0) return true;
        t.clear = false;
        if (length > 0) {
            const AcousticMaterial& mat = AcousticMaterial::Get(m);
            // Losses multiply from cell to cell: half a unit of material 2 leaves 0.03^0.5, about
            // 0.17, of the low band.
            t.low *= std::pow(mat.transmissionLow, length);
            t.high *= std::pow(mat.transmissionHigh, length);
        }
        return t.low >= 1e-6f;
    });
    return t;
}

std::array<ProbeSegment, 9> BuildSegments(const AcousticRayRequest& r) {
    std::array<ProbeSegment, 9> out;
    std::copy(r.listener, r.listener + 3, out[0].from);
    std::copy(r.emitter, r.emitter + 3, out[0].to);
    const float D[3] = {r.emitter[0] - r.listener[0], r.emitter[1] - r.listener[1], r.emitter[2] - r.listener[2]};
    const float len = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    if (len <= 1e-4f) {
        for (int j = 1; j < 9; ++j) out[size_t(j)] = out[0];
        return out;
    }
    const float d[3] = {D[0] / len, D[1] / len, D[2] / len};
    // The reference axis is Y unless the ray is nearly vertical, when X takes over; a reference
    // parallel to the ray would make the cross product zero.
    const float ref[3] = {std::fabs(d[1]) < 0.9f ? 0.0f : 1.0f, std::fabs(d[1]) < 0.9f ? 1.0f : 0.0f, 0};
    float u[3] = {ref[1] * d[2] - ref[2] * d[1], ref[2] * d[0] - ref[0] * d[2], ref[0] * d[1] - ref[1] * d[0]};
    const float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (float& x : u) x = ul > 0 ? x / ul : 0;
    const float v[3] = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2], u[0] * d[1] - u[1] * d[0]};
    auto place = [&](uint32_t i, const float centre[3], float out3[3]) {
        // The square root spreads the points evenly over the disc's area; without it they would
        // crowd at the centre.
        const float radius = 0.75f * std::sqrt(RadicalInverse(i, 2));
        const float angle = 6.2831853f * RadicalInverse(i, 3);
        const float c = std::cos(angle), s = std::sin(angle);
        for (int k = 0; k < 3; ++k) out3[k] = centre[k] + radius * (c * u[k] + s * v[k]);
    };
    for (uint32_t j = 1; j < 9; ++j) {
        // Each seed takes its own eight terms of the sequence: seed 0 uses 1 to 8, seed 1 uses 9
        // to 16.
        const uint32_t i = r.seed * 8u + j;
        place(i, r.listener, out[j].from);
        place(i + 4096u, r.emitter, out[j].to);
    }
    return out;
}

OcclusionResult TraceOcclusion(const AcousticChunkCache& cache, const AcousticRayRequest& request, bool fluids) {
    const std::array<ProbeSegment, 9> segments = BuildSegments(request);
    OcclusionResult r{0, 0, 0};
    for (size_t j = 0; j < 9; ++j) {
        // The weights add up to 0.4 + 8 * 0.075 = 1, so nine open rays give 1. With the direct ray
        // fully blocked and four others open, the result is about 0.3.
        const float w = j == 0 ? 0.4f : 0.075f;
        Transmission t;
        if (cache.ChunkSize() >= 1) t = WalkTransmission(cache, segments[j].from, segments[j].to, fluids);
        r.low += w * t.low, r.high += w * t.high;
        r.clearRays += t.clear ? 1 : 0;
    }
    return r;
}

ProbeHit TraceProbe(const AcousticChunkCache& cache, const ProbeSegment& seg, float ceiling) {
    ProbeHit hit;
    const float D[3] = {seg.to[0] - seg.from[0], seg.to[1] - seg.from[1], seg.to[2] - seg.from[2]};
    const float len = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    hit.distance = std::max(len, 0.0f);
    if (cache.ChunkSize() < 1 || len <= 1e-4f || !(len > 0)) return hit;
    float accumulated = 0;
    bool ended = false;
    ChunkKey lastKey = AcousticChunkCache::kEmpty;
    int32_t lastSlot = -1;
    Walk(seg.from, seg.to, 1.0f, true, [&](const int32_t cell[3], float length) {
        // Reaching the ceiling ends the walk with the miss flag still set, so the probe counts as
        // escaped.
        if (float(cell[1]) >= ceiling) return !(ended = true);
        if (Occupied(cache, cell, lastKey, lastSlot)) {
            const uint8_t m = Classify(cache, cell, false, lastKey, lastSlot);
            const AcousticMaterial& mat = AcousticMaterial::Get(m);
            // The length of the occupied cell is not yet added, so the distance is where the ray
            // enters it, and 0 when the probe starts inside one. The last 0 clears the miss flag.
            hit = {accumulated, mat.absorptionLow, mat.absorptionHigh, m, 0};
            return !(ended = true);
        }
        accumulated += length;
        return true;
    });
    if (hit.miss) hit.distance = accumulated;
    return hit;
}

Amount SubmersionAt(const AcousticChunkCache& cache, const float p[3]) {
    Amount a;
    const int32_t n = cache.ChunkSize();
    if (n < 1) return a;
    int32_t chunk[2][3];
    uint64_t index[2];
    bool wet[2];
    // The two samples differ only near a cell boundary. At y = 10.1 they fall in cells 10 and 9,
    // so water in cell 9 alone gives 0.5; at y = 10.5 both fall in cell 10.
    for (int s = 0; s < 2; ++s) {
        const float dy = s == 0 ? 0.15f : -0.15f;
        const int32_t v[3] = {int32_t(std::floor(p[0])), int32_t(std::floor(p[1] + dy)), int32_t(std::floor(p[2]))};
        ChunkKey key = AcousticChunkCache::kEmpty;
        int32_t slot = -1;
        (void)Classify(cache, v, false, key, slot);
        if (slot < 0) return a;  // not cached: no amount this frame
        chunk[s][0] = ChunkKeyX(key);
        chunk[s][1] = ChunkKeyY(key);
        chunk[s][2] = ChunkKeyZ(key);
        const uint64_t e = uint64_t(n) + 1;
        index[s] = (uint64_t(v[0] - chunk[s][0] * n) * e + uint64_t(v[2] - chunk[s][2] * n)) * e +
                   uint64_t(v[1] - chunk[s][1] * n);
        const uint8_t* types = cache.At(slot).types;
        wet[s] = types && types[index[s]] == 5;
    }
    // Set before the flow is asked, so an inactive flow still returns the amount found from the
    // types alone.
    a.ok = true;
    a.amount = float(int(wet[0]) + int(wet[1])) / 2;
    if (a.amount < 1) {
        // Flowing block water fills cells before their type turns to water. The flow's state
        // belongs to the main thread, as does this call.
        int water = 0;
        for (int s = 0; s < 2; ++s) {
            const int32_t fill = AcousticVoxelSource::BlockWaterFill(chunk[s], index[s]);
            if (fill < 0) return a;  // the flow is inactive
            water += (wet[s] || fill > 0) ? 1 : 0;
        }
        a.amount = std::max(a.amount, float(water) / 2);
    }
    return a;
}

}  // namespace AcousticRay
}  // namespace Oskeldar::Quorvane::Audio
