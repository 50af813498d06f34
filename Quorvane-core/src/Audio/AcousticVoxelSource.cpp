/*
 * Keeps one process-wide table of terrain callbacks that Provide replaces whole; the static
 * getters test their callback before calling it.
 */
#include "Audio/AcousticVoxelSource.h"

namespace Oskeldar::Quorvane::Audio {
namespace {
AcousticVoxelSource& Stored() {
    static AcousticVoxelSource source;
    return source;
}
}  // namespace

void AcousticVoxelSource::Provide(const AcousticVoxelSource& source) { Stored() = source; }
const AcousticVoxelSource& AcousticVoxelSource::Get() { return Stored(); }
// An unset callback reads as a size of 0, the same answer as having no active voxel configuration.
int32_t AcousticVoxelSource::ChunkSize() { return Stored().chunkSize ? Stored().chunkSize() : 0; }
int32_t AcousticVoxelSource::WorldHeight() { return Stored().worldHeight ? Stored().worldHeight() : 0; }
int32_t AcousticVoxelSource::BlockWaterFill(const int32_t chunk[3], uint64_t index) {
    return Stored().blockWaterFill ? Stored().blockWaterFill(chunk, index) : -1;
}

}  // namespace Oskeldar::Quorvane::Audio
