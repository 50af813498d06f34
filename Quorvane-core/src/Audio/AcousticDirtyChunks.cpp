/*
 * Collects the chunks reported as changed and hands them over in batches. OnChunkChanged turns an
 * origin into a chunk key and stores it once; Drain copies keys out and starts a new round. One
 * static list holds the keys, the overflow flag and the chunk edge source, and nothing is recorded
 * until that source is set.
 */
#include "Audio/AcousticDirtyChunks.h"

#include <algorithm>
#include <cmath>

#include "Audio/AcousticVoxelSource.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

struct DirtyList {
    ChunkKey keys[AcousticDirtyChunks::kCapacity];
    uint32_t count = 0;
    bool overflow = false;
    AcousticDirtyChunks::ChunkSizeSource source = nullptr;
};

DirtyList& List() {
    static DirtyList list;
    return list;
}

// Integer division rounded down for negative values too: with n 16, -1 and -16 give -1, while -17
// gives -2.
int32_t FloorDiv(int64_t a, int32_t n) { return int32_t(a >= 0 ? a / n : -((-a + n - 1) / n)); }

}  // namespace

void AcousticDirtyChunks::SetChunkSizeSource(ChunkSizeSource source) { List().source = source; }

void AcousticDirtyChunks::OnChunkChanged(const float origin[3]) {
    DirtyList& l = List();
    const int32_t n = l.source ? l.source() : 0;
    if (n <= 0) return;
    const ChunkKey key = MakeChunkKey(FloorDiv(std::lroundf(origin[0]), n), FloorDiv(std::lroundf(origin[1]), n),
                                      FloorDiv(std::lroundf(origin[2]), n));
    // Looked up before the capacity test, so a repeated change to a listed chunk does not raise
    // overflow when the list is full.
    if (std::find(l.keys, l.keys + l.count, key) != l.keys + l.count) return;
    if (l.count >= kCapacity) {
        l.overflow = true;
        return;
    }
    l.keys[l.count++] = key;
}

void AcousticDirtyChunks::Register() {
    const AcousticVoxelSource& src = AcousticVoxelSource::Get();
    SetChunkSizeSource(src.chunkSize);
    if (src.setHooks) src.setHooks(true);
}

void AcousticDirtyChunks::Unregister() {
    const AcousticVoxelSource& src = AcousticVoxelSource::Get();
    if (src.setHooks) src.setHooks(false);
    SetChunkSizeSource(nullptr);
}

void AcousticDirtyChunks::OnAllChunksChanged() {
    List().overflow = true;
    // The flag already covers the listed keys. Changes reported later are still listed beside it
    // until the next Drain.
    List().count = 0;
}

AcousticDirtyChunks::Drained AcousticDirtyChunks::Drain(ChunkKey* buffer, uint32_t capacity) {
    DirtyList& l = List();
    Drained d;
    d.count = buffer ? std::min({l.count, capacity, kDrainCapacity}) : 0;
    std::copy(l.keys, l.keys + d.count, buffer);
    // Worked out before the list is reset. With 100 keys listed and room for 64, 64 are copied and
    // overflow stands in for the other 36; a null buffer copies none and reports overflow if any
    // were listed.
    d.overflow = l.overflow || d.count < l.count;
    l.count = 0;
    l.overflow = false;
    return d;
}

uint32_t AcousticDirtyChunks::Count() { return List().count; }

}  // namespace Oskeldar::Quorvane::Audio
