/*
 * Keeps named values in a mutex-guarded map and occlusion counters in atomics, each behind a heap
 * singleton made on first use. Publish stamps a value with the drawn-frame count, and readers get
 * copies, so no reference into the map leaves the lock.
 */
#include "Systems/Stats/StatsBoard.h"

#include "Host/Redraw.h"

namespace Oskeldar::Quorvane {

StatsBoard& StatsBoard::Instance() {
    static StatsBoard* board = new StatsBoard();  // never destroyed: publishers may outlive statics
    return *board;
}

void StatsBoard::Publish(std::string_view name, uint64_t value) {
    StatsBoard& b = Instance();
    std::lock_guard<std::mutex> lock(b.mutex_);
    const uint64_t frame = DrawnFrameCount();
    // The map's default hash takes no string_view, so the lookup needs a std::string key.
    auto it = b.entries_.find(std::string(name));
    if (it == b.entries_.end()) it = b.entries_.emplace(std::string(name), Entry{}).first;
    it->second.value = value;
    it->second.frame = frame;
}

std::unordered_map<std::string, StatsBoard::Entry> StatsBoard::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

bool StatsBoard::Find(std::string_view name, Entry& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return false;
    // Copied while the lock is held; on a miss out keeps what the caller had in it.
    out = it->second;
    return true;
}

void StatsBoard::ClearForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

OcclusionFrameStats& OcclusionFrameStats::Instance() {
    static OcclusionFrameStats* stats = new OcclusionFrameStats();
    return *stats;
}

bool OcclusionFrameStats::BeginFrame(uint64_t f) {
    uint64_t current = frame.load(std::memory_order_acquire);
    if (current == f) return false;
    // If two threads load 6 and both ask for 7, one swap succeeds and goes on to the resets; the
    // other finds 7 and returns false.
    if (!frame.compare_exchange_strong(current, f, std::memory_order_acq_rel)) return false;
    rowsOccluded.store(0, std::memory_order_relaxed);
    meshletsTested.store(0, std::memory_order_relaxed);
    instancesRejectedByMeshlet.store(0, std::memory_order_relaxed);
    occludersRasterised.store(0, std::memory_order_relaxed);
    trianglesRasterised.store(0, std::memory_order_relaxed);
    return true;
}

}  // namespace Oskeldar::Quorvane
