/*
 * Keeps a bounding-volume tree over a run of gathered bodies current, refitting it after small
 * movement and building it anew otherwise. Update measures Drift against the last Snapshot when
 * the count is unchanged; a drift at the limit or a failed refit leads on to ReserveBytes, Build
 * and Snapshot. Build itself does not allocate, so a direct caller has to reserve first. An
 * itemCount of kInvalid marks the tree as unusable.
 */
#include "Physics/SpatialTree2D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"

namespace Oskeldar::Quorvane {
namespace {

dodb_vec3_arrays Centres(const BodyScratch2D& b, uint32_t first) {
    return {b.centerX.data() + first, b.centerY.data() + first, b.centerZ.data() + first};
}
dodb_half3_arrays Halves(const BodyScratch2D& b, uint32_t first) {
    return {b.halfExtentX.data() + first, b.halfExtentY.data() + first, b.halfExtentZ.data() + first};
}

}  // namespace

bool SpatialTree2D::Update(const BodyScratch2D& bodies, const GatherRange2D& range, float driftLimit) {
    if (range.count == 0) {
        itemCount = kInvalid;
        return false;
    }
    // Only the count is compared. If other bodies now fill the slots, the difference shows up as
    // drift.
    if (itemCount == range.count) {
        const float d = Drift(bodies, range);
        if (!(d >= driftLimit)) {  // a NaN drift refits
            const dodb_vec3_arrays c = Centres(bodies, range.first);
            const dodb_half3_arrays h = Halves(bodies, range.first);
            if (dodb_spatial_refit_half(buffer.data(), &c, &h, itemCount) >= 0) {
                // The snapshot is not renewed after a refit, so movement adds up from the last
                // build: at 0.03 per call and a limit of 0.1, three calls refit and the fourth, at
                // 0.12, rebuilds.
                ++refits;
                return true;
            }
            itemCount = kInvalid;
        } else {
            itemCount = kInvalid;
            snapshotCount = 0;
        }
    }
    if (!ReserveBytes(range.count)) {
        itemCount = kInvalid;
        return false;
    }
    if (!Build(bodies, range)) return false;
    Snapshot(bodies, range);
    return true;
}

bool SpatialTree2D::Build(const BodyScratch2D& bodies, const GatherRange2D& range) {
    const uint64_t bytes = range.count ? dodb_spatial_bytes_bare(range.count) : 0;
    if (bytes == 0 || buffer.size() < bytes) {
        itemCount = kInvalid;
        return false;
    }
    const dodb_vec3_arrays c = Centres(bodies, range.first);
    const dodb_half3_arrays h = Halves(bodies, range.first);
    if (dodb_spatial_build_half(buffer.data(), buffer.size(), &c, &h, range.count) < 0) {
        itemCount = kInvalid;
        return false;
    }
    ++builds;
    itemCount = range.count;
    return true;
}

bool SpatialTree2D::ReserveBytes(uint32_t n) {
    const uint64_t bytes = n ? dodb_spatial_bytes_bare(n) : 0;
    if (bytes == 0) return false;
    if (buffer.size() >= bytes) return true;
    try {
        buffer.resize(bytes, 0);
    } catch (const std::bad_alloc&) {
        itemCount = kInvalid;
        return false;
    }
    return true;
}

void SpatialTree2D::Snapshot(const BodyScratch2D& bodies, const GatherRange2D& range) {
    // Cleared first, so if an allocation fails Drift reports infinity and the next Update
    // rebuilds, while the tree just built stays usable.
    snapshotCount = 0;
    const uint32_t f = range.first, n = range.count;
    try {
        snapshotCenterX.assign(bodies.centerX.begin() + f, bodies.centerX.begin() + f + n);
        snapshotCenterY.assign(bodies.centerY.begin() + f, bodies.centerY.begin() + f + n);
        snapshotHalfX.assign(bodies.halfExtentX.begin() + f, bodies.halfExtentX.begin() + f + n);
        snapshotHalfY.assign(bodies.halfExtentY.begin() + f, bodies.halfExtentY.begin() + f + n);
    } catch (const std::bad_alloc&) {
        return;
    }
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        sum += std::max(dodb_half_to_float(snapshotHalfX[i]), dodb_half_to_float(snapshotHalfY[i]));
    meanExtent = n ? float(sum / n) : 0.0f;
    snapshotCount = n;
}

// Averages, over the bodies, the larger axis of centre movement plus half-extent change, then
// divides by the mean extent. Two bodies with mean extent 0.5, one moved 0.2 along x, give 0.2 /
// (2 * 0.5) = 0.2.
float SpatialTree2D::Drift(const BodyScratch2D& bodies, const GatherRange2D& range) const {
    // The negated test catches a NaN mean extent as well as zero, which would otherwise reach the
    // division.
    if (range.count != snapshotCount || !(meanExtent > 0.0f)) return std::numeric_limits<float>::infinity();
    double sum = 0.0;
    for (uint32_t i = 0; i < range.count; ++i) {
        const uint32_t s = range.first + i;
        const double hx = dodb_half_to_float(bodies.halfExtentX[s]), hy = dodb_half_to_float(bodies.halfExtentY[s]);
        const double dy = std::fabs(hy - dodb_half_to_float(snapshotHalfY[i])) +
                          std::fabs(double(bodies.centerY[s]) - snapshotCenterY[i]);
        const double dx = std::fabs(hx - dodb_half_to_float(snapshotHalfX[i])) +
                          std::fabs(double(bodies.centerX[s]) - snapshotCenterX[i]);
        // std::max would drop a NaN on one side; the sum must carry it.
        sum += (dx != dx || dy != dy) ? std::numeric_limits<double>::quiet_NaN() : std::max(dy, dx);
    }
    return float(sum / (double(range.count) * meanExtent));
}

}  // namespace Oskeldar::Quorvane
