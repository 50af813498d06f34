/*
 * Maps one flat item index onto three work lists laid end to end, and declares the voxel read that
 * goes with the job.
 */
#include "Audio/AcousticRayJob.h"

#include <typeinfo>

namespace Oskeldar::Quorvane::Audio {

void AcousticRayJob::Execute(uint32_t i) {
    if (i < requestCount) {
        results[i] = AcousticRay::TraceOcclusion(*cache, requests[i], true);
        return;
    }
    // Taking off each list's length leaves an index local to the next: with 10 requests, item 12
    // is probe 2.
    i -= requestCount;
    if (i < probeCount) {
        hits[i] = AcousticRay::TraceProbe(*cache, probes[i], ceiling);
        return;
    }
    i -= probeCount;
    if (i < uploadCount) {
        const ChunkUpload& u = uploads[i];
        uploadResults[i] = PropagationGrid::RasterizeChunk(occupancy, placement, u.bitmask, u.bitWords, chunkSize,
                                                           u.origin[0], u.origin[1], u.origin[2]);
    }
}

namespace AcousticRay {
AccessDecl MakeAccess() {
    AccessDecl access;
    access.reads.push_back(&typeid(VoxelReadTag));
    return access;
}
}  // namespace AcousticRay

}  // namespace Oskeldar::Quorvane::Audio
