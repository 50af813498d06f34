#pragma once
// The record of one renderable row: bounding sphere and half extents (halves rounded up,
// so a stored size never shrinks), LOD range, the batch's sort key and the instance slot
// that holds the world matrix. Main thread only (the batch registry and the instance
// tables are).
#include <cstdint>

namespace Oskeldar::Quorvane {

struct RenderableRowRecord {
    float sphereCentre[3];  // world space
    uint16_t sphereRadius;  // half
    uint16_t halfExtents[3];
    uint16_t lodMin;  // 0 when none
    uint16_t lodMax;  // 0x7C00 (+infinity) when none
    uint8_t zero[4];
    uint16_t sortKey;
    uint32_t gpuSlot;  // all ones until one is allocated
    float world[16];   // translation in 12..14
};

// Fills the record, interns the batch (shifting stored keys after an insertion) and
// allocates the instance slot. False, with no slot taken, when the batch registry is full.
bool PackRenderableRow(RenderableRowRecord& out, uint32_t entity, const float scale[3], const float boxMin[3],
                       const float boxMax[3], const float world[16], uint32_t meshId, uint32_t materialKey,
                       uint8_t instanceByte, uint8_t isStatic, float lodMin, float lodMax, uint8_t noMeshBounds);

// The mesh's local sphere carried by the world matrix (radius by the largest scale
// magnitude), else the box's own sphere; radii x 1.0001.
void RenderableBoundingSphere(const float world[16], const float scale[3], uint32_t meshId, const float halfExtents[3],
                              const float boxMin[3], RenderableRowRecord& out);

}  // namespace Oskeldar::Quorvane
