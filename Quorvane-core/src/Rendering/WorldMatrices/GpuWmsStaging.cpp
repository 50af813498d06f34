// The TRS staging ring: three persistently mapped staging buffers, filled on a job worker
// with the frame's span and full copies and copied into the columns by the GPU at the start
// of the next frame's compose.
#include "Rendering/WorldMatrices/GpuWmsStore.h"

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/TextureRoute.h"

#include <utility>

namespace Oskeldar::Quorvane::Rendering::GpuWMS {

using namespace Graphics;
using Internal::S;

namespace Internal {
// Carries column data to the GPU one frame late through three mapped buffers. SubmitStagingFill
// hands the copies gathered in ring.current to a worker, which writes them into a slot. The next
// PrepareRing waits for that job, then FlushStaged records the GPU copies from slot to columns and
// signals the fence. A slot is filled again once the fence has reached the value stamped on it by
// its last flush. When no slot is free or the ring is not primed, the copies are written straight
// to the columns instead.
bool g_pipelinedUpload = false;  // the product never turns it on
bool g_ringFenceHeld = false;
bool g_scatterAllowed = true;

uint64_t FenceCompleted(const TrsStagingRing& ring) {
    // With a result of 0, a slot stamped 1 or more counts as busy, while one that has not been
    // flushed yet (stamp 0) still passes.
    if (!ring.fence || g_ringFenceHeld) return 0;
    return ring.fence->GetCompletedValue();
}

bool PrepareRing(uint32_t rows, bool capacityChanged) {
    TrsStagingRing& ring = S().ring;
    // The wait comes first because the flush makes the GPU read the slot the job is writing. Both
    // precede this frame's uploads, so older rows cannot land on top of newer ones.
    WaitStagingFill();
    FlushStaged();
    // Must follow FlushStaged, which sets primed. Clearing it sends the next submission down the
    // direct path, so the columns hold this frame's rows at once.
    if (capacityChanged) ring.primed = false;
    // CreateStagingRing stands last so that nothing is allocated unless every other condition
    // holds.
    const bool use = g_pipelinedUpload && GetRenderMode() != RenderMode::VR && JobScheduler::WorkerCount() >= 1 &&
                     !S().columns[0].mapped && rows > 0 && CreateStagingRing(ring, rows);
    if (!use) {
        // Buffers go once the GPU has passed the last signalled value; until then a later compose
        // tries again.
        if (ring.capacity > 0 && FenceCompleted(ring) >= ring.fenceCounter) ReleaseStagingRing(ring);
        return false;
    }
    ring.current.clear();
    return true;
}
}  // namespace Internal

bool CreateStagingRing(TrsStagingRing& ring, uint32_t rows) {
    // Checking the first slot is enough, since a failure on any slot releases all three.
    if (rows > 0 && ring.capacity >= rows && ring.slots[0].mapped) return true;
    IRenderDevice* dev = RenderDevice();
    IDeviceContext* ctx = ImmediateContext();
    if (!dev || !ctx || rows == 0) return false;
    ReleaseStagingRing(ring);
    // Doubling leaves room to grow: 5000 rows give a capacity of 8192.
    uint64_t capacity = 4096;
    while (capacity < rows) capacity *= 2;
    ring.capacity = capacity;
    const uint32_t rot = Internal::RotationElementSize();
    // Bytes per row in column order. With a 2-byte rotation element a row takes 30 bytes, and at
    // capacity 8192 column 7 starts at 20 * 8192 = 163840.
    const uint32_t sizes[kColumnCount] = {4, 4, 4, rot, rot, rot, rot, 2, 2, 2, 4};
    uint64_t at = 0;
    for (uint32_t i = 0; i < kColumnCount; ++i) {
        ring.offsets[i] = at;
        at += capacity * sizes[i];
    }
    ring.offsets[11] = at;
    FenceDesc fd;
    fd.Name = "GpuWMS staging ring";
    fd.Type = FENCE_TYPE_CPU_WAIT_ONLY;
    dev->CreateFence(fd, &ring.fence);
    if (!ring.fence) {
        ReleaseStagingRing(ring);
        return false;
    }
    for (TrsStagingRing::Slot& slot : ring.slots) {
        BufferDesc d;
        d.Name = "GpuWMS TRS staging";
        d.Size = at;
        d.BindFlags = BIND_NONE;
        d.Usage = USAGE_STAGING;
        d.CPUAccessFlags = CPU_ACCESS_WRITE;
        d.ImmediateContextMask = 1;
        dev->CreateBuffer(d, nullptr, &slot.buffer);
        if (!slot.buffer) {
            ReleaseStagingRing(ring);
            return false;
        }
        void* p = nullptr;
        // Stays mapped until release, so a worker can write without touching the device context.
        // The map gives no protection from GPU reads; the fence values do that.
        ctx->MapBuffer(slot.buffer, MAP_WRITE, MAP_FLAG_NONE, p);
        if (!p) {
            LogWarn("[#315] staging map failed -- pipelined TRS upload stays off.");
            ReleaseStagingRing(ring);
            return false;
        }
        slot.mapped = p;
    }
    LogInfo("[#315] TRS staging ring: 3 x " + std::to_string(at / 1048576) + " MB (" + std::to_string(capacity) +
            " rows)");
    return true;
}

void FlushStaged() {
    TrsStagingRing& ring = S().ring;
    if (ring.inFlightSlot < 0) return;
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) {
        ring.inFlightSlot = -1;
        return;
    }
    TrsStagingRing::Slot& slot = ring.slots[ring.inFlightSlot];
    for (const TrsStagedCopy& c : ring.inFlight) {
        GpuWmsColumn& col = S().columns[c.column];
        // A rejected copy is skipped alone; the rest of the slot still goes out.
        if (!DropOversizedCopy(col, "staged flush", c.offset, c.bytes) || !col.buffer) continue;
        ctx->CopyBuffer(slot.buffer, ring.offsets[c.column] + c.offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                        col.buffer, c.offset, c.bytes, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Detail::Statistics().bytesUploaded += c.bytes;
    }
    // Signalled after the copies, so reaching the value proves the GPU has finished reading the
    // slot. The first flush signals 1 and stamps its slot 1, which is free again when the fence
    // reports 1.
    ++ring.fenceCounter;
    ctx->EnqueueSignal(ring.fence, ring.fenceCounter);
    slot.fenceValue = ring.fenceCounter;
    ring.inFlightSlot = -1;
    ring.primed = true;
}

void SubmitStagingFill() {
    TrsStagingRing& ring = S().ring;
    const uint32_t a = ring.nextSlot;
    const bool free = ring.fence && Internal::FenceCompleted(ring) >= ring.slots[a].fenceValue;
    if (free && ring.primed && !ring.current.empty()) {
        // The job keeps a pointer into inFlight, so that list must stay untouched until the job
        // has been waited for and flushed. Swapping frees current for the next frame and reuses
        // both allocations.
        std::swap(ring.current, ring.inFlight);
        ring.current.clear();
        // The job reads the copies' source arrays after this call returns, so they must stay alive
        // until WaitStagingFill.
        ring.fill = JobScheduler::SubmitJobImpl(
            TrsStagingFillJob(ring.inFlight.data(), uint32_t(ring.inFlight.size()),
                              static_cast<uint8_t*>(ring.slots[a].mapped), ring.offsets),
            {}, AccessDecl{}, JobLane::Frame);
        ring.inFlightSlot = int32_t(a);
        ring.nextSlot = (a + 1) % 3;
        ++Detail::Statistics().ringFills;
        return;
    }
    // Lands in the columns this frame. An empty list also comes here, writes nothing and still
    // primes the ring.
    for (const TrsStagedCopy& c : ring.current) WriteResidentCopy(S().columns[c.column], c);
    ring.primed = true;
    ring.current.clear();
    ++Detail::Statistics().directRingWrites;
}

void WaitStagingFill() {
    TrsStagingRing& ring = S().ring;
    if (!ring.fill) return;
    if (!ring.fill->IsDone()) JobScheduler::Wait(ring.fill);
    ring.fill.reset();
}

void ReleaseStagingRing(TrsStagingRing& ring) {
    // The job writes through the mapped pointers, so it has to end before they are unmapped below.
    if (ring.fill) {
        if (!ring.fill->IsDone()) JobScheduler::Wait(ring.fill);
        ring.fill.reset();
    }
    IDeviceContext* ctx = ImmediateContext();
    if (ring.inFlightSlot >= 0) {
        // A filled slot's rows have had their dirty bits cleared: copy them before letting go.
        if (ctx && &ring == &S().ring) {
            // FlushStaged works on the store's own ring, hence the address test above. The context
            // flush submits the signal; without it the wait could block on a value the GPU was
            // never given.
            FlushStaged();
            ctx->Flush();
            if (ring.fence) ring.fence->Wait(ring.fenceCounter);
        } else {
            LogError("[#315] staging ring released with an unflushed slot -- rows will read stale until they next "
                     "go dirty.");
        }
    }
    for (TrsStagingRing::Slot& slot : ring.slots) {
        if (slot.buffer && slot.mapped && ctx) ctx->UnmapBuffer(slot.buffer, MAP_WRITE);
        slot.buffer.Release();
        slot.mapped = nullptr;
        // Stamps, counter and fence restart together: an old stamp of 5 against a new fence at 0
        // would keep the slot busy for several flushes.
        slot.fenceValue = 0;
    }
    ring.fenceCounter = 0;
    ring.fence.Release();
    ring.capacity = 0;
    ring.offsets[11] = 0;
    ring.inFlightSlot = -1;
    ring.primed = false;
    ring.inFlight.clear();
    ring.nextSlot = 0;
}

namespace Detail {
void SetPipelinedUploadForTesting(bool on) { Internal::g_pipelinedUpload = on; }
void HoldRingFenceForTesting(bool held) { Internal::g_ringFenceHeld = held; }
void SetScatterAllowedForTesting(bool allowed) { Internal::g_scatterAllowed = allowed; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Rendering::GpuWMS

namespace Oskeldar::Quorvane::Rendering {
void TrsStagingFillJob::Execute() {
    for (uint32_t i = 0; i < count_; ++i) {
        const TrsStagedCopy& c = copies_[i];
        // The same address sum as the copy source in FlushStaged; the two must agree.
        GpuWMS::ConvertCopy(base_ + offsets_[c.column] + c.offset, c);
    }
}

}  // namespace Oskeldar::Quorvane::Rendering
