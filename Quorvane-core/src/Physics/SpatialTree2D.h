#pragma once
// One bounding-volume tree of the broadphase: the bytes of a header-less DoDB spatial
// index built from one gathered range of bodies (item i is slot first + i), plus the
// snapshot of that range at the last build. Awake and chunk trees are refitted in place
// while the bodies have drifted less than a limit since that build, and rebuilt otherwise.
// The buffer never shrinks, so a range that shrinks and grows back does not reallocate.
#include <cstdint>
#include <vector>

#include "Physics/Gather2D.h"

namespace Oskeldar::Quorvane {

class SpatialTree2D {
public:
    static constexpr uint64_t kInvalid = ~uint64_t(0);

    bool Update(const BodyScratch2D& bodies, const GatherRange2D& range, float driftLimit);
    bool Build(const BodyScratch2D& bodies, const GatherRange2D& range);
    bool ReserveBytes(uint32_t n);
    void Snapshot(const BodyScratch2D& bodies, const GatherRange2D& range);
    // Mean movement since the snapshot in units of the mean extent; +inf without one.
    float Drift(const BodyScratch2D& bodies, const GatherRange2D& range) const;

    bool Queryable() const { return itemCount != kInvalid && itemCount != 0; }
    // What a query passes: null for an empty buffer, 0 items for an unusable tree.
    const void* QueryIndex() const { return buffer.empty() ? nullptr : buffer.data(); }
    uint64_t QueryItems() const { return Queryable() ? itemCount : 0; }

    std::vector<uint8_t> buffer;
    uint64_t itemCount = kInvalid;
    uint64_t builds = 0;
    uint64_t refits = 0;
    std::vector<float> snapshotCenterX, snapshotCenterY;
    std::vector<uint16_t> snapshotHalfX, snapshotHalfY;
    uint64_t snapshotCount = 0;
    float meanExtent = 0.0f;
};

}  // namespace Oskeldar::Quorvane
