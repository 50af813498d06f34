#pragma once
// Per-frame statistics for monitoring. `StatsBoard` keeps the latest value of every name
// with the drawn frame it was published in; `OcclusionFrameStats` accumulates the occlusion
// test's counters over one frame. The engine never reads either back: tests and monitoring
// take a copy of the board's entries.
//
// Any thread: the board serialises on its own mutex; the record's stamp switches by
// compare-and-swap and its counters grow by atomic additions.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Oskeldar::Quorvane {

class StatsBoard {
public:
    struct Entry {
        uint64_t value = 0;
        uint64_t frame = 0;  // the host's drawn-frame count at publication
    };

    static StatsBoard& Instance();
    // Stores {value, DrawnFrameCount()} under the name, replacing an earlier entry.
    static void Publish(std::string_view name, uint64_t value);

    // A copy of every entry, taken under the mutex.
    std::unordered_map<std::string, Entry> Entries() const;
    // False when the name was never published.
    bool Find(std::string_view name, Entry& out) const;
    void ClearForTesting();

private:
    StatsBoard() = default;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

struct OcclusionFrameStats {
    std::atomic<uint64_t> frame{0};
    // Added by the sorted renderer.
    std::atomic<uint64_t> rowsOccluded{0};
    std::atomic<uint64_t> meshletsTested{0};
    std::atomic<uint64_t> instancesRejectedByMeshlet{0};
    // The rasteriser's per-frame setting: kept across frames, it sets it itself.
    std::atomic<uint64_t> rasterSetting{0};
    // The rasteriser's own counters.
    std::atomic<uint64_t> occludersRasterised{0};
    std::atomic<uint64_t> trianglesRasterised{0};

    static OcclusionFrameStats& Instance();
    // Switches the stamp to `frame`; the one caller whose swap succeeds zeroes the counters
    // (the setting excepted) and gets true. Same frame again, or a lost swap: false.
    bool BeginFrame(uint64_t frame);
    static void Add(std::atomic<uint64_t>& counter, uint64_t n) { counter.fetch_add(n, std::memory_order_relaxed); }
};

}  // namespace Oskeldar::Quorvane
