/*
 * Prepares meshes for use as occluders and keeps the result per mesh id, and picks a level of
 * detail from a snapshot of the LOD table. On a miss, Get narrows the indices to 16 bits, regroups
 * the triangles by a 4 x 4 x 4 grid, derives a bounding sphere and normal cone for each occupied
 * cell, and links triangles across shared edges. Entries own their indices but point into the
 * mesh's position arrays, so those must outlive any use of the entry.
 */
#include "Rendering/Occlusion/OccluderMeshCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Rendering/LodChainTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {

namespace {
constexpr uint64_t kFnvBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Welding is exact: positions that differ in any other bit stay apart.
uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b == 0x80000000u ? 0u : b;  // -0.0 welds with +0.0
}
}  // namespace

void OccluderClusters::Clear() {
    firstTriangle.clear();
    triangleCount.clear();
    centre.clear();
    radius.clear();
    coneAxis.clear();
    coneCos.clear();
}

size_t OccluderMeshCache::IdHash::operator()(uint32_t id) const {
    uint64_t h = kFnvBasis;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFFu;
        h *= kFnvPrime;
    }
    return size_t(h);
}

OccluderMeshCache::OccluderMeshCache() : map_(8) { map_.max_load_factor(1.0f); }

// Returns the stored entry while the mesh's counts and array addresses still match, otherwise
// rebuilds it. A later call for the same id may erase the entry, so do not hold the reference
// across calls. Missing or unusable meshes are stored too: an id asked for before its mesh exists
// is kept under count 0 and null, and is rebuilt once the mesh has indices. Takes no lock.
const OccluderMeshEntry& OccluderMeshCache::Get(uint32_t meshId) {
    const Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(meshId);
    const uint32_t keyCount = mesh ? uint32_t(mesh->cpuIndices.size()) : 0;
    const float* keyAddress = mesh && !mesh->cpuX.empty() ? mesh->cpuX.data() : nullptr;
    if (auto it = map_.find(meshId); it != map_.end()) {
        const OccluderMeshEntry& e = *it->second;
        // Besides the index count and the x storage, an entry with positions also checks
        // the vertex count and the y and z storage: a mesh that shrank or moved them in
        // place would otherwise leave indices past its ends or pointers to freed arrays.
        const bool samePositions = !e.x || (mesh && e.vertexCount == mesh->cpuX.size() &&
                                            e.y == mesh->cpuY.data() && e.z == mesh->cpuZ.data());
        if (e.sourceIndexCount == keyCount && e.sourceAddress == keyAddress && samePositions) return e;
        map_.erase(it);
    }
    auto entry = std::make_unique<OccluderMeshEntry>();
    entry->sourceIndexCount = keyCount;
    entry->sourceAddress = keyAddress;
    OccluderMeshEntry& e = *entry;
    const size_t n = mesh ? mesh->cpuX.size() : 0;
    // The vertex limit keeps each index within uint16_t, to which the indices are narrowed below.
    bool usable = mesh && n >= 1 && n <= 65535 && mesh->cpuIndices.size() >= 3;
    // Missing y or z copies would be read past their ends: such a mesh is not usable.
    if (usable && (mesh->cpuY.size() < n || mesh->cpuZ.size() < n)) usable = false;
    if (usable) {
        e.indices.reserve(mesh->cpuIndices.size());
        for (uint32_t index : mesh->cpuIndices) {
            if (index >= n) {
                usable = false;
                break;
            }
            e.indices.push_back(uint16_t(index));
        }
        if (!usable) e.indices.clear();
    }
    if (usable) {
        e.x = mesh->cpuX.data();
        e.y = mesh->cpuY.data();
        e.z = mesh->cpuZ.data();
        e.vertexCount = uint32_t(n);
        // One or two trailing indices form no triangle: 11 indices give 3 triangles. The size
        // check further down then fails, and such a mesh gets adjacency but no clusters.
        e.triangleCount = uint32_t(e.indices.size() / 3);
        e.hasTriangles = e.triangleCount != 0;
    }
    if (e.hasTriangles) {
        e.clusters.Clear();
        if (e.x && e.indices.size() == size_t(3) * e.triangleCount) {
            float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
            const float* axes[3] = {e.x, e.y, e.z};
            for (uint32_t v = 0; v < e.vertexCount; ++v)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], axes[a][v]);
                    hi[a] = std::max(hi[a], axes[a][v]);
                }
            // std::min and std::max pass over NaN here, so a mesh whose x values are all NaN
            // leaves the box inverted and gets no clusters.
            if (lo[0] <= hi[0]) {
                std::vector<uint16_t> cells;
                uint32_t counts[64], starts[64];
                BucketTriangles(e.x, e.y, e.z, e.indices.data(), e.triangleCount, lo, hi, cells, counts);
                // This reorders e.indices, so it must come before AddCluster and BuildAdjacency:
                // both store triangle numbers, which would otherwise refer to the old order.
                SortIntoBuckets(e, cells, counts, starts);
                for (int b = 0; b < 64; ++b)
                    if (counts[b] != 0) AddCluster(e, starts[b], counts[b]);
            }
        }
        e.hasClusters = e.clusters.Count() != 0;
        BuildAdjacency(e.x, e.y, e.z, 1, e.vertexCount, e.indices.data(), e.triangleCount, e.adjacency);
    }
    OccluderMeshEntry& stored = *entry;
    map_.emplace(meshId, std::move(entry));
    return stored;
}

void OccluderMeshCache::BucketTriangles(const float* x, const float* y, const float* z, const uint16_t* indices,
                                        uint32_t triangleCount, const float lo[3], const float hi[3],
                                        std::vector<uint16_t>& cells, uint32_t counts[64]) {
    std::memset(counts, 0, 64 * sizeof(uint32_t));
    cells.resize(triangleCount);
    float scale[3];
    for (int a = 0; a < 3; ++a) {
        const float extent = hi[a] - lo[a];
        // A flat axis gets scale 0, which puts all its triangles in cell 0 of that axis instead of
        // dividing by nearly nothing.
        scale[a] = extent > 1e-9f ? 4.0f / extent : 0.0f;
    }
    const float* axes[3] = {x, y, z};
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint16_t* tri = indices + 3 * t;
        uint32_t coord[3];
        for (int a = 0; a < 3; ++a) {
            const float centroid = (axes[a][tri[0]] + axes[a][tri[1]] + axes[a][tri[2]]) * 0.33333334f;
            const float v = std::trunc((centroid - lo[a]) * scale[a]);
            // With lo = 0 and hi = 8 the scale is 0.5: centroid 5 gives 2, and centroid 8 gives 4,
            // which is pulled back to 3. The negated test also sends NaN to 0.
            coord[a] = !(v > 0) ? 0u : v >= 4 ? 3u : uint32_t(v);
        }
        const uint16_t cell = uint16_t(coord[0] + 4 * coord[1] + 16 * coord[2]);
        cells[t] = cell;
        ++counts[cell];
    }
}

// A stable counting sort: counts 3, 0, 2 give starts 0, 3, 3, and triangles keep their relative
// order within a bucket. cells and counts must come from the same BucketTriangles call.
void OccluderMeshCache::SortIntoBuckets(OccluderMeshEntry& e, const std::vector<uint16_t>& cells,
                                        const uint32_t counts[64], uint32_t starts[64]) {
    uint32_t sum = 0;
    for (int b = 0; b < 64; ++b) {
        starts[b] = sum;
        sum += counts[b];
    }
    uint32_t cursor[64];
    std::memcpy(cursor, starts, sizeof(cursor));
    std::vector<uint16_t> sorted(size_t(3) * sum);
    for (size_t t = 0; t < cells.size(); ++t) {
        const uint32_t at = cursor[cells[t]]++;
        std::memcpy(&sorted[3 * size_t(at)], &e.indices[3 * t], 3 * sizeof(uint16_t));
    }
    e.indices.swap(sorted);
}

// Writes, for each triangle edge k (corner k to k + 1), the triangle across it, or -1. Vertices
// are first reduced to the lowest index with the same position key, so triangles join even where a
// mesh duplicates vertices along a seam. stride is the number of floats between consecutive
// vertices.
void OccluderMeshCache::BuildAdjacency(const float* x, const float* y, const float* z, uint32_t stride,
                                       uint32_t vertexCount, const uint16_t* indices, uint32_t triangleCount,
                                       std::vector<int32_t>& out) {
    out.assign(size_t(3) * triangleCount, -1);
    std::vector<uint32_t> rep(vertexCount);
    std::unordered_map<uint64_t, uint32_t> firstOfKey;
    firstOfKey.reserve(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const size_t at = size_t(v) * stride;
        uint64_t k = (uint64_t(Bits(x[at])) ^ kFnvBasis) * kFnvPrime;
        k = (k ^ Bits(y[at])) * kFnvPrime;
        k = (k ^ Bits(z[at])) * kFnvPrime;
        rep[v] = firstOfKey.try_emplace(k, v).first->second;
    }
    std::unordered_map<uint64_t, int64_t> edges;
    edges.reserve(size_t(3) * triangleCount);
    for (uint32_t t = 0; t < triangleCount; ++t)
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t a = rep[indices[3 * t + k]], b = rep[indices[3 * t + (k + 1) % 3]];
            if (a == b) continue;
            const uint64_t key = uint64_t(std::min(a, b)) << 32 | std::max(a, b);
            auto [it, fresh] = edges.try_emplace(key, int64_t(3) * t + k);
            if (fresh) continue;
            // The map holds 3 * t + k for the first triangle on an edge. If triangle 0 stored its
            // edge 2 and triangle 5 arrives with its edge 1, s is 2, out[16] becomes 0 and out[2]
            // becomes 5.
            const int64_t s = it->second;
            if (s != -1) {
                out[3 * size_t(t) + k] = int32_t(s / 3);
                out[size_t(s)] = int32_t(t);
            }
            it->second = -1;  // a third triangle on this edge stays unlinked
        }
}

void OccluderMeshCache::ClusterBounds(const OccluderMeshEntry& e, uint32_t first, uint32_t end, float lo[3],
                                      float hi[3]) {
    for (int a = 0; a < 3; ++a) {
        lo[a] = 1e30f;
        hi[a] = -1e30f;
    }
    const float* axes[3] = {e.x, e.y, e.z};
    for (uint32_t t = first; t < end; ++t)
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = e.indices[3 * size_t(t) + c];
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], axes[a][v]);
                hi[a] = std::max(hi[a], axes[a][v]);
            }
        }
}

// Cross product of two edges, left unnormalised; out[3] is its length, twice the triangle's area,
// by which callers divide.
void OccluderMeshCache::TriangleNormal(const OccluderMeshEntry& e, uint32_t t, float out[4]) {
    const uint16_t* tri = &e.indices[3 * size_t(t)];
    const float ax = e.x[tri[0]], ay = e.y[tri[0]], az = e.z[tri[0]];
    const float ux = e.x[tri[1]] - ax, uy = e.y[tri[1]] - ay, uz = e.z[tri[1]] - az;
    const float vx = e.x[tri[2]] - ax, vy = e.y[tri[2]] - ay, vz = e.z[tri[2]] - az;
    out[0] = uy * vz - uz * vy;
    out[1] = uz * vx - ux * vz;
    out[2] = ux * vy - uy * vx;
    out[3] = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
}

// The sphere encloses the cluster's box: sides 2, 4 and 4 have diagonal 6, so radius 3. The cone
// axis is the normalised sum of unit normals, and its cosine the smallest dot product with them:
// normals (1,0,0) and (0,1,0) give about 0.707. It is 0 when the normals cancel out or one leans
// 90 degrees or more from the axis.
void OccluderMeshCache::AddCluster(OccluderMeshEntry& e, uint32_t first, uint32_t count) {
    float lo[3], hi[3];
    ClusterBounds(e, first, first + count, lo, hi);
    float s[3] = {0, 0, 0};
    float n[4];
    for (uint32_t t = first; t < first + count; ++t) {
        TriangleNormal(e, t, n);
        if (!(n[3] >= 1e-20f)) continue;  // degenerate: no say in the cone
        for (int a = 0; a < 3; ++a) s[a] += n[a] / n[3];
    }
    const float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    float axis[3] = {0, 0, 1};
    float cone = 0;
    if (len > 1e-6f) {
        for (int a = 0; a < 3; ++a) axis[a] = s[a] / len;
        cone = 1;
        for (uint32_t t = first; t < first + count; ++t) {
            TriangleNormal(e, t, n);
            // Must skip the same triangles as the first pass, or the division below could be by 0.
            if (!(n[3] >= 1e-20f)) continue;
            cone = std::min(cone, (axis[0] * n[0] + axis[1] * n[1] + axis[2] * n[2]) / n[3]);
        }
        if (cone < 0) cone = 0;
    }
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    OccluderClusters& c = e.clusters;
    c.firstTriangle.push_back(first);
    c.triangleCount.push_back(count);
    for (int a = 0; a < 3; ++a) c.centre.push_back((lo[a] + hi[a]) * 0.5f);
    c.radius.push_back(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5f);
    c.coneAxis.insert(c.coneAxis.end(), axis, axis + 3);
    c.coneCos.push_back(cone);
}

LodSnapshot LodSnapshot::Take() {
    namespace Lod = Rendering::LodChainTable;
    LodSnapshot s;
    if (Lod::IsEmpty()) return s;
    s.firstLevel = Lod::Offsets();
    s.levelCounts = Lod::Counts();
    s.capacity = Lod::Capacity();
    s.thresholds = Lod::Thresholds();
    s.levelKeys = Lod::LevelKeys();
    s.levelCount = Lod::LevelCount();
    return s;
}

// d is compared with squared thresholds, so it must be squared as well. The first level that
// reaches d wins: with thresholds 10 and 20, d = 225 gives state 1 and level 1, while d = 500
// passes both and gives state 2 with the original key. State 0 means the table has no answer.
LodPick LodTable::Pick(const LodSnapshot& s, uint16_t key, float d) {
    LodPick none{0, key, 0};
    if (!s.firstLevel || !s.levelCounts || !s.thresholds || !s.levelKeys || s.capacity == 0 || s.levelCount == 0 ||
        key >= s.capacity)
        return none;
    const uint32_t n = s.levelCounts[key];
    if (n == 0) return none;
    const uint32_t f = s.firstLevel[key];
    for (uint32_t i = 0; i < n; ++i) {
        // Widened to 64 bits so that the sum cannot wrap round and pass the check.
        if (uint64_t(f) + i >= s.levelCount) return none;
        const float t = Graphics::HalfToFloat(s.thresholds[f + i]);
        if (t * t >= d) return LodPick{1, s.levelKeys[f + i], i};
    }
    return LodPick{2, key, n};
}

}  // namespace Oskeldar::Quorvane
