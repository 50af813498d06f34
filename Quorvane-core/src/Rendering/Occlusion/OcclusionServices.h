#pragma once
// What the occlusion culler reads from the renderer that drives it: the process-wide
// switch (off at start; each engine boot sets it from $QUORVANE_OCCLUSION), the renderer's named box sets
// of the frame and its frame counter. The sorted-submission renderer fills the registry
// and moves the counter; the culler only reads them. Main thread.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

// The switch's byte: 0 culls nothing.
uint8_t OcclusionSwitchEnabled();
// Tests only: nothing in the engine calls it.
void SetOcclusionSwitchForTesting(uint8_t on);
// The engine boot's reading of $QUORVANE_OCCLUSION: 1, true, on or yes turn the culler on
// (said once at INFO); unset, empty, 0, false, off or no leave it off; any other value
// leaves it off with one WARN naming the value.
void ReadOcclusionSwitch(const char* value);

struct RenderTableEntry {
    std::string tableName;
    std::vector<float> boxes;  // 6 per row: min x, y, z, max x, y, z
    uint64_t boxCount = 0;
    uint64_t sizeValue = 0;
    uint8_t usable = 0;
};

namespace RenderTableRegistry {
std::deque<RenderTableEntry>& Entries();
}

namespace RendererFrameCounter {
uint64_t Value();
void Increment();
}

}  // namespace Oskeldar::Quorvane
