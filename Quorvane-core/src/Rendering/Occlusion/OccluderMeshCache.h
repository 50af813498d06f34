#pragma once
// Occluders are drawn from the CPU copies of their meshes, prepared once per mesh id:
// indices narrowed to 16 bits and regrouped by cell of a 4 x 4 x 4 grid over the mesh's
// box (each non-empty cell a cluster with a bounding sphere and a normal cone), and the
// triangle adjacency over welded positions. An entry is rebuilt when its mesh's index
// count or position storage changed. LodTable::Pick chooses the level of a sort key's LOD
// chain for a squared distance, from a per-frame snapshot of the LOD chain table.
//
// Built on the main thread only; the culler's jobs read entries and never change them.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane {

// Cluster records, one element per cluster in cell order (3 floats per centre and axis).
struct OccluderClusters {
    std::vector<uint32_t> firstTriangle;
    std::vector<uint32_t> triangleCount;
    std::vector<float> centre;
    std::vector<float> radius;
    std::vector<float> coneAxis;
    std::vector<float> coneCos;  // 0: the cone says nothing; -1 (world copies): do not test
    uint32_t Count() const { return uint32_t(radius.size()); }
    void Clear();
};

struct OccluderMeshEntry {
    const float* x = nullptr;
    const float* y = nullptr;
    const float* z = nullptr;
    uint32_t vertexCount = 0;
    std::vector<uint16_t> indices;   // three per triangle, reordered by cell
    std::vector<int32_t> adjacency;  // 3t + k: the triangle across edge k of t, or -1
    uint32_t triangleCount = 0;
    uint8_t hasTriangles = 0;
    uint32_t sourceIndexCount = 0;         // validity key, with the
    const float* sourceAddress = nullptr;  // mesh's cpuX data at build time
    OccluderClusters clusters;
    uint8_t hasClusters = 0;
};

class OccluderMeshCache {
public:
    OccluderMeshCache();
    // The mesh id's entry, rebuilt when the mesh changed; never null (an entry without
    // usable triangles has hasTriangles 0).
    const OccluderMeshEntry& Get(uint32_t meshId);
    size_t Size() const { return map_.size(); }

    // One of 64 cells per triangle from its centroid, and the count per cell.
    static void BucketTriangles(const float* x, const float* y, const float* z, const uint16_t* indices,
                                uint32_t triangleCount, const float boundsMin[3], const float boundsMax[3],
                                std::vector<uint16_t>& cells, uint32_t counts[64]);
    // Stable counting sort of the entry's triangles by cell; starts are exclusive sums.
    static void SortIntoBuckets(OccluderMeshEntry& entry, const std::vector<uint16_t>& cells, const uint32_t counts[64],
                                uint32_t starts[64]);
    static void BuildAdjacency(const float* x, const float* y, const float* z, uint32_t stride, uint32_t vertexCount,
                               const uint16_t* indices, uint32_t triangleCount, std::vector<int32_t>& out);
    // Appends the cluster of triangles [first, first + count) of the reordered list.
    static void AddCluster(OccluderMeshEntry& entry, uint32_t first, uint32_t count);
    static void ClusterBounds(const OccluderMeshEntry& entry, uint32_t first, uint32_t end, float min[3], float max[3]);
    // (b - a) x (c - a) and its length.
    static void TriangleNormal(const OccluderMeshEntry& entry, uint32_t triangle, float out[4]);

private:
    struct IdHash {
        size_t operator()(uint32_t id) const;
    };
    std::unordered_map<uint32_t, std::unique_ptr<OccluderMeshEntry>, IdHash> map_;
};

// The LOD chain table as the culler reads it for one frame; all null and 0 when empty.
struct LodSnapshot {
    const uint32_t* firstLevel = nullptr;
    const uint8_t* levelCounts = nullptr;
    uint32_t capacity = 0;
    const uint16_t* thresholds = nullptr;  // half floats
    const uint16_t* levelKeys = nullptr;
    uint32_t levelCount = 0;

    static LodSnapshot Take();
};

// 0: no chain applies; 1: a level matched; 2: beyond the last level.
struct LodPick {
    uint8_t status = 0;
    uint16_t key = 0;
    uint32_t level = 0;
};
static_assert(sizeof(LodPick) == 8);

namespace LodTable {
LodPick Pick(const LodSnapshot& snapshot, uint16_t sortKey, float squaredDistance);
}

}  // namespace Oskeldar::Quorvane
