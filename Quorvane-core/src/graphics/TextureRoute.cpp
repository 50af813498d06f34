#include "graphics/TextureRoute.h"

#include "Host/Concat.h"
#include "Host/AsciiText.h"

#include <algorithm>

#include "Host/Log.h"
#include "Host/Profiler.h"

#include <cstdlib>

namespace Oskeldar::Quorvane::Graphics {
namespace {
constexpr const char* kRouteNames[] = {"permaterial", "texarray", "bindless"};
TextureRouteKind g_route = TextureRouteKind::Bindless;
uint8_t g_bindless = 1;
uint8_t g_arrays = 1;
uint8_t g_renderMode = 0;

bool TextureRouteIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string TextureRouteName() {
    return Concat({kRouteNames[0], "|", kRouteNames[1], "|", kRouteNames[2]});
}
const char* TextureRouteKindName(TextureRouteKind r) { return kRouteNames[uint8_t(r) < 3 ? uint8_t(r) : 2]; }

void TextureRoute() {
    const char* raw = std::getenv("QUORVANE_TEXTURE_ROUTE");
    TextureRouteKind route = TextureRouteKind::Bindless;
    const char* source = "default, unset $";
    if (raw) {
        std::string v = raw;
        size_t b = 0, e = v.size();
        while (b < e && TextureRouteIsSpace(v[b])) ++b;
        while (e > b && TextureRouteIsSpace(v[e - 1])) --e;
        v = v.substr(b, e - b);
        if (!v.empty()) {
            bool matched = false;
            for (uint8_t i = 0; i < 3; ++i)
                if (EqualsIgnoreAsciiCase(v, kRouteNames[i])) {
                    route = TextureRouteKind(i);
                    matched = true;
                    break;
                }
            if (matched) {
                source = "from $";
            } else {
                source = "default, unrecognized $";
                LogLine::BeginError() << "[Render] " << "QUORVANE_TEXTURE_ROUTE" << "='" << raw
                                      << "' is not a route -- accepted values are " << TextureRouteName()
                                      << "; keeping " << kRouteNames[2] << ".";
            }
        }
    }
    g_route = route;
    g_bindless = route == TextureRouteKind::Bindless;
    g_arrays = route != TextureRouteKind::PerMaterial;
    LogLine::BeginInfo() << "[Render] requested texture route: " << TextureRouteKindName(route) << " (" << source
                         << "QUORVANE_TEXTURE_ROUTE" << ")";
}

TextureRouteKind SelectedTextureRoute() { return g_route; }
bool BindlessRouteSelected() { return g_bindless != 0; }
bool ArrayRouteAllowed() { return g_arrays != 0; }

RenderMode GetRenderMode() { return RenderMode(g_renderMode); }
const char* RenderModeName(uint8_t mode) { return mode == 0 ? "Editor" : mode == 1 ? "VR" : "?"; }

uint32_t DurationToNanoseconds(uint64_t ticks, uint64_t frequency) {
    if (frequency == 0) return 0;
    // ticks * 1e9 / frequency without overflow of the product.
    const unsigned __int128 ns = (unsigned __int128)ticks * 1000000000u / frequency;
    return ns > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ns);
}

GpuProfiler& GpuProfiler::Instance() {
    static GpuProfiler profiler;
    static const bool cleared = (profiler.ClearSlots(), true);
    (void)cleared;
    return profiler;
}

void GpuProfiler::ClearSlots() {
    for (int i = 0; i < kSlots; ++i) {
        slotFrame[i] = -1;
        slotStart[i] = 0;
        slotZone[i] = 0;
        slotEnded[i] = 0;
        slotBeginFrame[i] = 0;
        slotFenceValue[i] = 0;
        slotGeneration[i] = 0;
    }
}

void GpuProfiler::FreeSlot(int i, bool invalidate) {
    if (invalidate && queries[i]) queries[i]->Invalidate();
    slotFrame[i] = -1;
    slotEnded[i] = 0;
    slotFenceValue[i] = 0;
    ++slotGeneration[i];
}

void GpuProfiler::CreateQueries(IRenderDevice* dev) {
    GpuProfiler& p = Instance();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.created) return;
    p.device = RefCntAutoPtr<IRenderDevice>(dev);
    if (!dev || dev->GetEnabledFeatures().DurationQueries == DEVICE_FEATURE_STATE_DISABLED) return;
    auto releaseAll = [&p] {
        for (auto& q : p.queries) q.Release();
        p.device.Release();
    };
    for (int i = 0; i < kSlots; ++i) {
        QueryDesc qd;
        qd.Name = "ProfilerGpuDuration";
        qd.Type = QUERY_TYPE_DURATION;
        dev->CreateQuery(qd, &p.queries[i]);
        if (!p.queries[i]) {
            releaseAll();
            return;
        }
    }
    FenceDesc fd;
    fd.Name = "ProfilerGpuSubmitFence";
    fd.Type = FENCE_TYPE_CPU_WAIT_ONLY;
    dev->CreateFence(fd, &p.fence);
    if (!p.fence) {
        releaseAll();
        return;
    }
    p.ClearSlots();
    p.created = 1;
    Profiler::SetGpuCollectHook(&GpuProfiler::Poll);
}

int GpuProfiler::BeginZone(IDeviceContext* context, uint16_t zone) {
    GpuProfiler& p = Instance();
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.created || !context) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (p.slotFrame[i] != -1 || !p.queries[i]) continue;
        p.slotFrame[i] = int64_t(Profiler::FrameCount());  // the frame in progress
        p.slotZone[i] = zone;
        p.slotStart[i] = Profiler::NanosecondsIntoFrame();
        p.slotEnded[i] = 0;
        p.slotBeginFrame[i] = p.pollFrame;
        p.slotFenceValue[i] = 0;
        context->BeginQuery(p.queries[i]);
        return i;
    }
    return -1;
}

void GpuProfiler::EndZone(IDeviceContext* context, int slot) {
    GpuProfiler& p = Instance();
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.created || !context || slot < 0 || slot >= kSlots || p.slotFrame[slot] == -1 || p.slotEnded[slot]) return;
    context->EndQuery(p.queries[slot]);
    p.slotEnded[slot] = 1;
    if (p.fence) {
        // Values only grow, whoever signalled last.
        p.fenceValue = std::max(p.fenceValue, p.fence->GetCompletedValue()) + 1;
        p.slotFenceValue[slot] = p.fenceValue;
        context->EnqueueSignal(p.fence, p.fenceValue);
    }
}

void GpuProfiler::Poll() {
    GpuProfiler& p = Instance();
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.created) return;
    ++p.pollFrame;
    const uint64_t fenceDone = p.fence ? p.fence->GetCompletedValue() : 0;
    for (int i = 0; i < kSlots; ++i) {
        if (p.slotFrame[i] == -1) continue;
        const bool stale = p.pollFrame >= p.slotBeginFrame[i] && p.pollFrame - p.slotBeginFrame[i] >= kStalePolls;
        if (p.slotEnded[i]) {
            QueryDataDuration data;
            if (p.queries[i] && p.queries[i]->GetData(&data, sizeof(data), true)) {
                ++p.statResolved;
                if (data.Frequency == 0) {
                    ++p.statNoFrequency;
                } else {
                    const uint32_t ns = DurationToNanoseconds(data.Duration, data.Frequency);
                    int r = Profiler::AddGpuZone(uint64_t(p.slotFrame[i]), p.slotZone[i], p.slotStart[i], ns);
                    if (r == 0) ++p.statRecorded;
                    else if (r == 1) ++p.statTooEarly;
                    else ++p.statExpired;
                }
                p.FreeSlot(i, false);
            } else if (p.slotFenceValue[i] != 0 && fenceDone >= p.slotFenceValue[i]) {
                ++p.statLostAfterFence;
                p.FreeSlot(i, true);
            } else if (stale) {
                ++p.statStaleEnded;
                p.FreeSlot(i, true);
            }
        } else if (stale) {
            ++p.statStaleOpen;
            p.FreeSlot(i, true);
        }
    }
}

void GpuProfiler::Reset() {
    GpuProfiler& p = Instance();
    std::lock_guard<std::mutex> guard(p.lock);
    if (Profiler::GpuCollectHook() == &GpuProfiler::Poll) Profiler::SetGpuCollectHook(nullptr);
    for (auto& q : p.queries) q.Release();
    p.fence.Release();
    p.device.Release();
    p.ClearSlots();
    p.created = 0;
}

namespace Detail {
void ResetTextureRouteForTesting() {
    g_route = TextureRouteKind::Bindless;
    g_bindless = 1;
    g_arrays = 1;
}
void SetRenderModeForTesting(RenderMode mode) { g_renderMode = uint8_t(mode); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
