#include "Rendering/Occlusion/OcclusionServices.h"

#include <atomic>

namespace Oskeldar::Quorvane {

namespace {
std::atomic<uint8_t> g_switch{0};
std::atomic<uint64_t> g_frame{0};
}  // namespace

uint8_t OcclusionSwitchEnabled() { return g_switch.load(std::memory_order_relaxed); }
void SetOcclusionSwitchForTesting(uint8_t on) { g_switch.store(on, std::memory_order_relaxed); }

std::deque<RenderTableEntry>& RenderTableRegistry::Entries() {
    static std::deque<RenderTableEntry> entries;
    return entries;
}

uint64_t RendererFrameCounter::Value() { return g_frame.load(std::memory_order_relaxed); }
void RendererFrameCounter::Increment() { g_frame.fetch_add(1, std::memory_order_relaxed); }

}  // namespace Oskeldar::Quorvane
