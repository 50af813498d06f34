// The slots over the frames: adoption of stepped chunks, re-upload, release, eviction and
// hand-back, the GPU timer and the statistics.
#include "Terrain/GpuWater/GpuWater.h"

#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/DoDbCore.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/GraphicsDevice.h"

namespace Oskeldar::Quorvane::Terrain::GpuWater {

namespace GC = Graphics::GpuCompute;
namespace V = Terrain::Voxel;
using Graphics::RefCntAutoPtr;

namespace {

std::array<SlotFlags, GpuWaterChunkSlot::kSlotCount> g_flags;
Detail::Counters g_counters;

struct Meter {
    RefCntAutoPtr<Graphics::IQuery> queries[kTimerQueries];
    bool pending[kTimerQueries] = {};
    int open = -1;
    float last = 0.0f, smoothed = 0.0f;
    uint64_t samples = 0;
};
Meter g_meter;

uint64_t CurrentStep() { return V::FluidStepCounter(); }

void ResetToFree(GpuWaterChunkSlot& s, SlotFlags& f) {
    s.ResetForTakeover();
    s.freshThisFrame = 0;
    f = SlotFlags{};
}

// The chunk row of a slot's origin with built density, and its density blob; -1 without.
int64_t ChunkRow(const V::VoxelTerrainChunkView& view, const float origin[3]) {
    const int64_t row = V::VoxelChunkIndex::Find(V::Float3Key{origin[0], origin[1], origin[2]});
    if (row < 0 || uint64_t(row) >= view.rows || !(view.tags[row] & V::kDensityBuilt)) return -1;
    return row;
}

const V::FluidSnapshotEntry* StateOf(uint64_t key) {
    auto& pending = V::WaterFlowState::PendingMap();
    auto it = pending.find(key);
    return it == pending.end() ? nullptr : &it->second;
}

bool HasGrid(const V::FluidSnapshotEntry* st, uint64_t L3) {
    return st && st->current && !st->current->empty() && st->current->size() == L3;
}

void MergeBox(int32_t* into, const CellBox& b) {
    into[0] = std::min(into[0], b.v[0]);
    into[1] = std::max(into[1], b.v[1]);
    into[2] = std::min(into[2], b.v[2]);
    into[3] = std::max(into[3], b.v[3]);
    into[4] = std::min(into[4], b.v[4]);
    into[5] = std::max(into[5], b.v[5]);
}

void SetBox(GpuWaterChunkSlot& s, const uint8_t* grid) {
    CellBox b{};
    s.hasWater = CellBounds(grid, s.resolution, b) ? 1 : 0;
    if (s.hasWater) std::copy(b.v, b.v + 6, s.cellBox);
}

bool ReUpload(uint32_t index, const V::FluidSnapshotEntry& st) {
    GpuWaterChunkSlot& s = GpuWaterChunkSlots()[index];
    SlotFlags& f = Flags()[index];
    V::VoxelTerrainChunkView view;
    if (!V::VoxelTerrainChunkColumns::Bind(view)) return false;
    const int64_t row = ChunkRow(view, s.origin);
    if (row < 0 || !view.densityBlob || !view.densityBlob[row].data) return false;
    const uint64_t m = uint64_t(s.resolution) + 1;
    Detail::MeterBegin();
    GC::UpdateBuffer(s.buffers[kDensity], view.densityBlob[row].data, std::min<uint64_t>(m * m * m * 2, view.densityBlob[row].length));
    GC::UpdateBuffer(s.buffers[kCurrFill], st.current->data(), st.current->size());
    f.hasPrevious = InterpolateWater() && st.hasPrevious && st.previous && st.previous->size() == st.current->size();
    SetBox(s, st.current->data());
    if (f.hasPrevious) {
        GC::UpdateBuffer(s.buffers[kPrevFill], st.previous->data(), st.previous->size());
        CellBox b{};
        if (CellBounds(st.previous->data(), s.resolution, b)) {
            if (s.hasWater)
                MergeBox(s.cellBox, b);
            else
                std::copy(b.v, b.v + 6, s.cellBox);
            s.hasWater = 1;
        }
    }
    s.dataFrame = st.version;
    s.lastStep = -1.0f;
    ++g_counters.uploads;
    return true;
}

void FreeSlot(uint32_t index) {
    GpuWaterChunkSlot& s = GpuWaterChunkSlots()[index];
    V::GpuWaterChunks().erase(s.chunkKey);
    ResetToFree(s, Flags()[index]);
}

}  // namespace

std::array<SlotFlags, GpuWaterChunkSlot::kSlotCount>& Flags() { return g_flags; }

bool FrustumVisible(const Frustum* frusta, uint32_t count, const float lo[3], const float hi[3]) {
    if (!frusta || count == 0 || lo[0] > hi[0]) return true;
    float c[3], e[3];
    for (int k = 0; k < 3; ++k) c[k] = 0.5f * (lo[k] + hi[k]), e[k] = 0.5f * (hi[k] - lo[k]);
    for (uint32_t i = 0; i < count; ++i) {
        bool inside = true;
        for (const Plane& p : frusta[i].planes) {
            const float d = p.a * c[0] + p.b * c[1] + p.c * c[2] + p.d;
            const float r = std::fabs(p.a) * e[0] + std::fabs(p.b) * e[1] + std::fabs(p.c) * e[2];
            if (d > r) {
                inside = false;
                break;
            }
        }
        if (inside) return true;
    }
    return false;
}

int32_t AllocateSlot() {
    auto& slots = GpuWaterChunkSlots();
    for (uint32_t i = 0; i < slots.size(); ++i)
        if (slots[i].Free()) return int32_t(i);
    const uint64_t step = CurrentStep();
    int32_t chosen = -1;
    for (uint32_t i = 0; i < slots.size(); ++i) {
        const GpuWaterChunkSlot& s = slots[i];
        if (!s.active || s.parked || s.dataFrame + kStaleSteps > step) continue;
        if (chosen < 0 || s.dataFrame < slots[chosen].dataFrame) chosen = int32_t(i);
    }
    if (chosen < 0) return -1;
    GpuWaterChunkSlot& s = slots[chosen];
    V::GpuWaterChunks().erase(s.chunkKey);
    ++g_counters.evictions;
    if (s.hasWater) {
        V::WaterFlowState::SetC().insert(s.chunkKey);
        s.parked = 1;
        s.parkedFrames = 0;
        return -1;
    }
    ResetToFree(s, Flags()[chosen]);
    return chosen;
}

bool PrepareChunk(uint32_t index, uint64_t key, const char** reason) {
    auto fail = [reason](const char* text) {
        if (reason) *reason = text;
        return false;
    };
    const VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    if (!cfg || cfg->chunkSize == 0) return fail("no voxel terrain");
    const int32_t n = cfg->chunkSize;
    int32_t cx, cy, cz;
    V::ChunkKey::Unpack(key, &cx, &cy, &cz);
    const float origin[3] = {float(cx) * float(n), float(cy) * float(n), float(cz) * float(n)};
    V::VoxelTerrainChunkView view;
    const int64_t row = V::VoxelTerrainChunkColumns::Bind(view) ? ChunkRow(view, origin) : -1;
    if (row < 0) return fail("chunk not loaded / density not ready");
    if (!view.densityBlob || !view.densityBlob[row].data) return fail("no density blob");
    GpuWaterChunkSlot& s = GpuWaterChunkSlots()[index];
    SlotFlags& f = Flags()[index];
    if (!EnsureBuffers(s, uint32_t(n))) return fail("buffer creation failed");
    const uint64_t L = uint64_t(n) + 2, m = uint64_t(n) + 1;
    const V::FluidSnapshotEntry* st = StateOf(key);
    std::vector<uint8_t> gathered;
    const uint8_t* grid = nullptr;
    uint64_t version = 0;
    if (HasGrid(st, L * L * L)) {
        grid = st->current->data();
        version = st->version;
    } else {
        if (!V::GatherPaddedBlock(origin, n, 0, gathered) || gathered.size() != L * L * L)
            return fail("chunk has no v2 water");
        grid = gathered.data();
    }
    Detail::MeterBegin();
    GC::UpdateBuffer(s.buffers[kCurrFill], grid, L * L * L);
    GC::UpdateBuffer(s.buffers[kDensity], view.densityBlob[row].data,
                     std::min<uint64_t>(m * m * m * 2, view.densityBlob[row].length));
    std::copy(origin, origin + 3, s.origin);
    s.chunkKey = key;
    s.chunkEntity = view.entityId[row];
    s.dataFrame = version;
    f.hasPrevious = 0;
    s.lastStep = -1.0f;
    SetBox(s, grid);
    ++g_counters.uploads;
    Dispatch(index, 1.0f);
    Ecs::CompanionEntity::Destroy(s.chunkEntity);
    V::GpuWaterChunks().insert(key);
    s.active = 1;
    s.parked = 0;
    s.freshThisFrame = 1;
    s.parkedFrames = 0;
    return true;
}

void Simulate(const Frustum* frusta, uint32_t count) {
    auto& slots = GpuWaterChunkSlots();
    Detail::MeterPoll();
    for (GpuWaterChunkSlot& s : slots)
        if (s.active) s.freshThisFrame = 0;
    for (uint32_t i = 0; i < slots.size(); ++i) {
        GpuWaterChunkSlot& s = slots[i];
        if (!s.parked) continue;
        ++s.parkedFrames;
        const uint64_t c = Ecs::CompanionEntity::GetOrCreate(s.chunkEntity);
        if (c == 0 || Ecs::DoDB::MarkEntityMoverDirty(c) || int32_t(s.parkedFrames) > kHandBackFrames) {
            ResetToFree(s, g_flags[i]);
        }
    }
    const bool device = Graphics::RenderDevice() && Graphics::ImmediateContext();
    const uint64_t step = CurrentStep();
    if (Enabled() && device && GC::IsAvailable()) {
        for (const auto& [key, st] : V::WaterFlowState::PendingMap()) {
            if (st.version != step) continue;
            int32_t held = -1;
            for (uint32_t i = 0; i < slots.size(); ++i)
                if ((slots[i].active || slots[i].parked) && slots[i].chunkKey == key) held = int32_t(i);
            if (held >= 0) {
                if (slots[held].parked) PrepareChunk(uint32_t(held), key, nullptr);
                continue;
            }
            const int32_t slot = AllocateSlot();
            if (slot < 0) {
                ++g_counters.noSlotFailures;
                continue;
            }
            PrepareChunk(uint32_t(slot), key, nullptr);
        }
    }
    if (!device) return;
    for (uint32_t i = 0; i < slots.size(); ++i) {
        GpuWaterChunkSlot& s = slots[i];
        SlotFlags& f = g_flags[i];
        if (!s.active || s.parked) continue;
        if (count > 0) {
            const float n = float(s.resolution);
            const float hi[3] = {s.origin[0] + n, s.origin[1] + n, s.origin[2] + n};
            f.visible = FrustumVisible(frusta, count, s.origin, hi) ? 1 : 0;
            if (!f.visible) continue;
        } else {
            f.visible = 1;
        }
        const uint64_t L = uint64_t(s.resolution) + 2;
        const V::FluidSnapshotEntry* st = StateOf(s.chunkKey);
        if (st && st->version != s.dataFrame && HasGrid(st, L * L * L) && !ReUpload(i, *st)) {
            FreeSlot(i);
            continue;
        }
        if (!s.hasWater && s.dataFrame != step && s.lastStep >= 1.0f) {
            FreeSlot(i);
            continue;
        }
        const float a = (f.hasPrevious && s.dataFrame == step) ? std::clamp(V::FluidStepAlpha(), 0.0f, 1.0f) : 1.0f;
        if (a != s.lastStep) Dispatch(i, a);
    }
    Detail::MeterEnd();
}

void Stats(GpuWaterStats& out) {
    out = GpuWaterStats{};
    for (uint32_t i = 0; i < GpuWaterChunkSlot::kSlotCount; ++i) {
        const GpuWaterChunkSlot& s = GpuWaterChunkSlots()[i];
        if (!s.active) continue;
        ++out.activeSlots;
        if (!g_flags[i].visible) ++out.culledSlots;
    }
    out.anyActive = out.activeSlots > 0;
    out.dispatches = g_counters.dispatches;
    out.uploads = g_counters.uploads;
    out.evictions = g_counters.evictions;
    out.noSlotFailures = g_counters.noSlotFailures;
    out.lastGpuMicros = g_meter.last;
    out.smoothedGpuMicros = g_meter.smoothed;
    out.gpuTimeSamples = g_meter.samples;
}

void Release() {
    auto& slots = GpuWaterChunkSlots();
    for (uint32_t i = 0; i < slots.size(); ++i) {
        GpuWaterChunkSlot& s = slots[i];
        if (s.chunkKey != GpuWaterChunkSlot::kNoChunk) {
            V::GpuWaterChunks().erase(s.chunkKey);
            if (s.hasWater) V::WaterFlowState::SetC().insert(s.chunkKey);
        }
        // A default record moved in releases the 13 buffers.
        s = GpuWaterChunkSlot{};
        g_flags[i] = SlotFlags{};
    }
    g_counters = Detail::Counters{};
    for (uint32_t q = 0; q < kTimerQueries; ++q) {
        g_meter.queries[q].Release();
        g_meter.pending[q] = false;
    }
    g_meter.open = -1;
    g_meter.last = g_meter.smoothed = 0.0f;
    g_meter.samples = 0;
}

namespace Detail {
Counters& Count() { return g_counters; }

void MeterBegin() {
    Graphics::IRenderDevice* device = Graphics::RenderDevice();
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    if (g_meter.open >= 0 || !device || !ctx) return;
    for (uint32_t q = 0; q < kTimerQueries; ++q) {
        if (g_meter.pending[q]) continue;
        if (!g_meter.queries[q]) {
            Graphics::QueryDesc desc;
            desc.Name = "GpuWater.meshMeter";
            desc.Type = Graphics::QUERY_TYPE_DURATION;
            device->CreateQuery(desc, &g_meter.queries[q]);
            if (!g_meter.queries[q]) return;
        }
        ctx->BeginQuery(g_meter.queries[q]);
        g_meter.open = int(q);
        return;
    }
}

void MeterEnd() {
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    if (g_meter.open < 0) return;
    if (ctx && g_meter.queries[g_meter.open]) {
        ctx->EndQuery(g_meter.queries[g_meter.open]);
        g_meter.pending[g_meter.open] = true;
    }
    g_meter.open = -1;
}

void MeterPoll() {
    for (uint32_t q = 0; q < kTimerQueries; ++q) {
        if (!g_meter.pending[q] || !g_meter.queries[q]) continue;
        Graphics::QueryDataDuration d;
        if (!g_meter.queries[q]->GetData(&d, sizeof(d), true)) continue;
        g_meter.pending[q] = false;
        if (d.Frequency == 0) continue;
        g_meter.last = float(double(d.Duration) * 1e6 / double(d.Frequency));
        g_meter.smoothed = g_meter.samples > 0 ? 0.9f * g_meter.smoothed + 0.1f * g_meter.last : g_meter.last;
        ++g_meter.samples;
    }
}
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Terrain::GpuWater
