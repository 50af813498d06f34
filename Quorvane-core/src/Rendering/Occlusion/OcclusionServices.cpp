/*
 * Holds the switch byte and frame number that the occlusion culler polls, and hands out one shared
 * list of tables; the relaxed atomics order no other memory, so neither value can signal that
 * table entries are ready.
 */
#include "Rendering/Occlusion/OcclusionServices.h"

#include <atomic>
#include <string>

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"

namespace Oskeldar::Quorvane {

namespace {
std::atomic<uint8_t> g_switch{0};
std::atomic<uint64_t> g_frame{0};
}  // namespace

uint8_t OcclusionSwitchEnabled() { return g_switch.load(std::memory_order_relaxed); }
void SetOcclusionSwitchForTesting(uint8_t on) { g_switch.store(on, std::memory_order_relaxed); }

void ReadOcclusionSwitch(const char* value) {
    const Graphics::EnvSwitch s = Graphics::ParseEnvSwitch(value);
    // The result is stored whatever the source, so a later call with an unset value switches the
    // culler off again.
    const bool on = s.source == Graphics::EnvSource::Set && s.on;
    g_switch.store(on ? 1 : 0, std::memory_order_relaxed);
    if (on)
        LogInfo("[Occlusion] the software occlusion culler is on ($QUORVANE_OCCLUSION)");
    else if (s.source == Graphics::EnvSource::Unrecognized)
        LogWarn(std::string("[Occlusion] $QUORVANE_OCCLUSION='") + value +
                "' is not a switch value (1/on/true/yes or 0/off/false/no) -- the occlusion culler stays off");
}

std::deque<RenderTableEntry>& RenderTableRegistry::Entries() {
    // Built on the first call; a deque keeps references to its entries valid while others are
    // appended.
    static std::deque<RenderTableEntry> entries;
    return entries;
}

uint64_t RendererFrameCounter::Value() { return g_frame.load(std::memory_order_relaxed); }
void RendererFrameCounter::Increment() { g_frame.fetch_add(1, std::memory_order_relaxed); }

}  // namespace Oskeldar::Quorvane
