/*
 * Keeps transforms and entity ids in CPU mirrors and copies them to structured GPU buffers, one
 * pair for static and one for dynamic instances. A write goes to the mirror first, then either
 * uploads its row at once or widens a dirty range that UploadDirty sends later. EnsureCapacity
 * creates and doubles the buffers, refills them from the mirror and bumps a generation counter,
 * because the old views are then gone. Dynamic work that may touch rows still being written by
 * jobs calls Settle first. Reordering, snapshots and clearing work on the mirrors and the shared
 * State.
 */
#include "Rendering/GpuInstanceTable.h"

#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "Host/Log.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Oskeldar::Quorvane::Rendering {
namespace {

using namespace Graphics;
// Twelve floats of 4 bytes make a 48-byte record, the element stride of the transform buffers.
constexpr uint32_t kStride = GpuInstanceTable::kRecordFloats * 4;
constexpr float kIdentityRecord[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// One table: two GPU buffers and the CPU mirrors they are filled from. After a successful growth
// the mirrors hold `capacity` rows, while only rows below `count` are in use or on the free list.
struct GpuInstanceTableTable {
    GpuInstanceTableTable(const char* xform, const char* id, bool uav) : xformName(xform), idName(id), withUav(uav) {}
    const char* xformName;
    const char* idName;
    bool withUav;
    RefCntAutoPtr<IBuffer> xform;
    IBufferView* xformSrv = nullptr;  // views belong to their buffers
    IBufferView* xformUav = nullptr;
    RefCntAutoPtr<IBuffer> ids;
    IBufferView* idSrv = nullptr;
    std::vector<float> records;
    std::vector<uint32_t> idMirror;
    std::vector<uint32_t> freeList;
    // High-water mark, not the number of live instances: freeing a slot leaves it unchanged and
    // puts the index on freeList.
    uint32_t count = 0;
    uint32_t capacity = 0;
    // Half-open range [dirtyFirst, dirtyEnd). Empty is the largest value paired with 0, so the
    // first min/max merge yields exactly the written row.
    uint32_t dirtyFirst = 0xFFFFFFFFu;
    uint32_t dirtyEnd = 0;
    uint32_t lastFailedCapacity = 0;  // the growth failure already logged
};

struct State {
    GpuInstanceTableTable staticTable{"GpuInstanceTable xform (static)", "GpuInstanceTable eid (static)", false};
    GpuInstanceTableTable dynamicTable{"GpuInstanceTable xform (dynamic)", "GpuInstanceTable eid (dynamic)", true};
    // True while dynamic rows have only been appended since the last clear or reorder; freeing or
    // reusing a dynamic slot ends it.
    bool appendOnly = true;
    uint32_t generation = 0;
    // Stops the whole-table marks of MarkDynamicDirty and ReorderDynamic; WriteDynamicDeferred
    // still widens the range.
    bool dirtySuppressed = false;
    // Kept between ReorderDynamic calls so that their memory is reused.
    std::vector<float> scratchRecords;
    std::vector<uint32_t> scratchIds;
    IRenderDevice* deviceOverride = nullptr;
};

State& S() {
    static State s;
    return s;
}

IRenderDevice* Device() { return S().deviceOverride ? S().deviceOverride : RenderDevice(); }

// kNoGpuSlot also has bit 31 set and so counts as dynamic here; callers must test for it before
// using the index, which would be 0x7FFFFFFF.
bool IsDynamic(uint32_t slot) { return (slot & kDynamicSlotBit) != 0; }
uint32_t IndexOf(uint32_t slot) { return slot & 0x7FFFFFFFu; }
GpuInstanceTableTable& TableOf(uint32_t slot) { return IsDynamic(slot) ? S().dynamicTable : S().staticTable; }

// Transposes the column-major matrix into three rows and drops its fourth: the translation in
// m[12], m[13], m[14] lands in r[3], r[7], r[11]. Only the mirror changes, so the caller has to
// upload the row or mark it dirty.
void WriteRecord(GpuInstanceTableTable& t, uint32_t index, const float* m, uint32_t id) {
    float* r = t.records.data() + size_t(index) * 12;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) r[4 * row + col] = m[4 * col + row];
    t.idMirror[index] = id;
}

void WriteInstance(GpuInstanceTableTable& t, uint32_t index, const GpuInstance* instance) {
    WriteRecord(t, index, instance->matrix, instance->entity);
}

// UpdateBuffer may move a buffer to another state for the copy, so this puts it back to one
// shaders can read. Null buffers are left out of the barrier count.
void GpuInstanceTableToShaderResource(IBuffer* a, IBuffer* b) {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) return;
    StateTransitionDesc barriers[2];
    uint32_t n = 0;
    for (IBuffer* buf : {a, b})
        if (buf) barriers[n++] = {buf, RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, true};
    if (n) ctx->TransitionResourceStates(n, barriers);
}

// Copies rows [first, first + n) from the mirror to the same place in the buffers. For first = 10
// and n = 3 that is 144 bytes at offset 480, read from float 120. The offsets are 64-bit because
// 48 bytes a row pass 4 GiB beyond about 89 million rows.
void UploadRange(GpuInstanceTableTable& t, uint32_t first, uint32_t n, bool withIds) {
    IDeviceContext* ctx = ImmediateContext();
    if (n == 0 || !t.xform || !ctx) return;
    ctx->UpdateBuffer(t.xform, uint64_t(first) * kStride, uint64_t(n) * kStride, t.records.data() + size_t(first) * 12,
                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (withIds && t.ids)
        ctx->UpdateBuffer(t.ids, uint64_t(first) * 4, uint64_t(n) * 4, t.idMirror.data() + first,
                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    GpuInstanceTableToShaderResource(t.xform, withIds ? t.ids.RawPtr() : nullptr);
}

// Creates the buffer without initial data, so its rows must be uploaded afterwards. The result is
// null when the device fails to make it, which the caller checks.
RefCntAutoPtr<IBuffer> MakeStructured(IRenderDevice* device, const char* name, uint32_t elements, uint32_t stride,
                                      bool uav) {
    BufferDesc d;
    d.Name = name;
    d.Size = uint64_t(elements) * stride;
    d.Usage = USAGE_DEFAULT;
    d.CPUAccessFlags = CPU_ACCESS_NONE;
    d.Mode = BUFFER_MODE_STRUCTURED;
    d.ElementByteStride = stride;
    d.ImmediateContextMask = 1;
    d.BindFlags = uav ? BIND_FLAGS(BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS) : BIND_SHADER_RESOURCE;
    RefCntAutoPtr<IBuffer> b;
    device->CreateBuffer(d, nullptr, &b);
    return b;
}

void LogGrowthFailure(GpuInstanceTableTable& t, uint32_t rows, uint32_t capacity, const char* reason) {
    if (t.lastFailedCapacity == capacity) return;  // once per size, not once per allocation
    t.lastFailedCapacity = capacity;
    LogLine line = LogLine::BeginError();
    line << "[#371] GPU instance table could not grow to " << rows << " rows (" << t.xformName << "): ";
    if (reason)
        line << reason << " -- the table keeps its current capacity and rows past it are refused. Rendering continues.";
    else
        line << "non-std exception. Rendering continues.";
}

// The new buffers are made before the old ones go, so a failed growth really keeps the
// table's capacity and its rows (as the failure line says).
bool EnsureCapacity(GpuInstanceTableTable& t, uint32_t rows) {
    if (t.capacity >= rows && t.xform) return true;
    IRenderDevice* device = Device();
    if (!device) return false;
    // Doubles from the current size: an empty table asked for 5000 rows gets 8192. The 64-bit type
    // lets the value go past 2^31 and be refused below, where 32 bits would wrap to 0 and loop
    // forever.
    uint64_t capacity = t.capacity ? t.capacity : GpuInstanceTable::kInitialCapacity;
    while (capacity < rows) capacity *= 2;
    if (capacity > 0x80000000ull) {
        // Passing the limit instead of the wanted size gives all oversized requests the same key,
        // so repeats are logged once.
        LogGrowthFailure(t, rows, 0x80000000u, "more slots than a gpu_slot can address");
        return false;
    }
    const uint32_t newCapacity = uint32_t(capacity);
    try {
        // Happens only when replacing a table of 65536 rows or more, which is at least 3 MiB of
        // transforms. It is skipped with an override device, as the wait is not told which device
        // to use.
        if (t.xform && t.capacity >= 65536 && !S().deviceOverride) WaitGpuIdleAndReleaseStale();
        RefCntAutoPtr<IBuffer> xform = MakeStructured(device, t.xformName, newCapacity, kStride, t.withUav);
        if (!xform) {
            LogGrowthFailure(t, rows, newCapacity, "the render device could not create the transform buffer");
            return false;
        }
        RefCntAutoPtr<IBuffer> ids = MakeStructured(device, t.idName, newCapacity, 4, false);
        if (!ids) {
            LogGrowthFailure(t, rows, newCapacity, "the render device could not create the entity-id buffer");
            return false;
        }
        IBufferView* xformSrv = xform->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE);
        IBufferView* xformUav = t.withUav ? xform->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS) : nullptr;
        IBufferView* idSrv = ids->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE);
        // The mirrors grow before any buffer is swapped: if an allocation throws here, the table
        // still has its old buffers, views and capacity. Added rows start as zeros with entity 0.
        t.records.resize(size_t(newCapacity) * 12, 0.0f);
        t.idMirror.resize(newCapacity, 0);
        t.xform = std::move(xform);
        t.ids = std::move(ids);
        t.xformSrv = xformSrv;
        t.xformUav = xformUav;
        t.idSrv = idSrv;
    } catch (const std::exception& e) {
        LogGrowthFailure(t, rows, newCapacity, e.what());
        return false;
    } catch (...) {
        LogGrowthFailure(t, rows, newCapacity, nullptr);
        return false;
    }
    t.capacity = newCapacity;
    // Tells holders of earlier view pointers to fetch them again, since the buffers owning those
    // views were just replaced.
    ++S().generation;
    // The new buffers start without content, so the rows in use are sent again from the mirror,
    // ids included.
    if (t.count > 0) UploadRange(t, 0, t.count, true);
    GpuInstanceTableToShaderResource(t.xform, t.ids);
    return true;
}

// Forgets the rows but keeps buffers, capacity and mirror contents, so refilling to the same size
// needs no new buffers.
void ClearTable(GpuInstanceTableTable& t) {
    t.freeList.clear();
    t.count = 0;
    t.dirtyFirst = 0xFFFFFFFFu;
    t.dirtyEnd = 0;
}

// Copies only rows below count, with the free list, so slot numbers handed out earlier mean the
// same after a restore. Capacity is not recorded.
void CaptureTable(const GpuInstanceTableTable& t, GpuInstanceTableSnapshot::Table& out) {
    out.count = t.count;
    out.freeList = t.freeList;
    out.records.assign(t.records.begin(), t.records.begin() + size_t(t.count) * 12);
    out.ids.assign(t.idMirror.begin(), t.idMirror.begin() + t.count);
}

void RestoreTable(GpuInstanceTableTable& t, const GpuInstanceTableSnapshot::Table& in) {
    t.freeList = in.freeList;
    // Pending dirty rows describe the state being replaced, and the full upload at the end covers
    // the restored ones.
    t.dirtyFirst = 0xFFFFFFFFu;
    t.dirtyEnd = 0;
    // An empty snapshot needs no buffers, so none are created for it.
    if (in.count == 0) {
        t.count = 0;
        return;
    }
    if (!EnsureCapacity(t, in.count)) {
        t.count = std::min(t.capacity, in.count);
        return;
    }
    t.count = in.count;
    // Both copies are clamped to the snapshot's array lengths, so arrays shorter than count are
    // not read past their end.
    const size_t n = std::min<size_t>(in.count, in.ids.size());
    std::copy(in.records.begin(), in.records.begin() + std::min(in.records.size(), size_t(in.count) * 12),
              t.records.begin());
    std::copy(in.ids.begin(), in.ids.begin() + n, t.idMirror.begin());
    UploadRange(t, 0, t.count, true);
}

// `which` picks 0 transforms, 1 ids, 2 the unordered-access view, which is null for the static
// table. The first request creates the buffers, so even an empty table has views to bind.
IBufferView* ViewOf(GpuInstanceTableTable& t, int which) {
    if (!t.xform && !EnsureCapacity(t, 1)) return nullptr;
    return which == 0 ? t.xformSrv : which == 1 ? t.idSrv : t.xformUav;
}

void (*g_pendingWait)() = nullptr;

// Jobs left in flight may still write the dynamic records: they finish first.
inline void Settle() {
    if (g_pendingWait) g_pendingWait();
}

}  // namespace

namespace GpuInstanceTable {

void SetPendingWorkWait(void (*wait)()) { g_pendingWait = wait; }

// Takes the most recently freed index if there is one, otherwise appends, growing if needed. The
// row is uploaded at once, so the slot can be drawn without UploadDirty. Dynamic index 5 is
// returned as 0x80000005.
uint32_t AllocateSlot(uint8_t kind, const GpuInstance* instance) {
    // Growth can reallocate the mirror that jobs write through, so they must finish first.
    if (kind == 0) Settle();
    if (!instance) return kNoGpuSlot;
    const bool dynamic = kind == 0;
    GpuInstanceTableTable& t = dynamic ? S().dynamicTable : S().staticTable;
    uint32_t index;
    if (t.freeList.empty()) {
        // count rises only after the growth succeeded, so a refused allocation leaves the table as
        // it was.
        if (!EnsureCapacity(t, t.count + 1)) return kNoGpuSlot;
        index = t.count++;
    } else {
        if (dynamic) S().appendOnly = false;
        index = t.freeList.back();
        t.freeList.pop_back();
    }
    WriteInstance(t, index, instance);
    UploadRange(t, index, 1, true);
    return dynamic ? index | kDynamicSlotBit : index;
}

// Only puts the index up for reuse. The record and id stay in the mirror and on the GPU until the
// slot is written again, and ReadSlot still returns them.
void FreeSlot(uint32_t slot) {
    if (IsDynamic(slot)) Settle();
    if (slot == kNoGpuSlot) return;
    GpuInstanceTableTable& t = TableOf(slot);
    const uint32_t index = IndexOf(slot);
    if (index >= t.count) return;
    if (IsDynamic(slot)) S().appendOnly = false;
    t.freeList.push_back(index);
}

void WriteSlot(uint32_t slot, const GpuInstance* instance) {
    if (IsDynamic(slot)) Settle();
    if (slot == kNoGpuSlot || !instance) return;
    GpuInstanceTableTable& t = TableOf(slot);
    const uint32_t index = IndexOf(slot);
    if (index >= t.capacity) return;
    WriteInstance(t, index, instance);
    UploadRange(t, index, 1, true);
}

// Writes the mirror now and leaves the upload to UploadDirty, so many moved rows share one copy.
void WriteDynamicDeferred(uint32_t slot, const GpuInstance* instance) {
    Settle();
    if (slot == kNoGpuSlot || !IsDynamic(slot) || !instance) return;
    GpuInstanceTableTable& t = S().dynamicTable;
    const uint32_t index = IndexOf(slot);
    if (index >= t.capacity) return;
    WriteInstance(t, index, instance);
    // The range is a single span: writing rows 7 and then 3 gives [3, 8), so rows 4 to 6 are sent
    // as well.
    t.dirtyFirst = std::min(t.dirtyFirst, index);
    t.dirtyEnd = std::max(t.dirtyEnd, index + 1);
}

// Neither waits for pending jobs nor touches the dirty range. The row reaches the GPU through a
// later upload that covers it, such as MarkDynamicDirty followed by UploadDirty.
void WriteDynamicMirror(uint32_t slot, const float matrix[16], uint32_t entityId) {
    if (slot == kNoGpuSlot || !IsDynamic(slot) || !matrix) return;
    GpuInstanceTableTable& t = S().dynamicTable;
    const uint32_t index = IndexOf(slot);
    if (index >= t.capacity) return;
    WriteRecord(t, index, matrix, entityId);
}

void UploadDirty() {
    Settle();
    GpuInstanceTableTable& t = S().dynamicTable;
    if (t.dirtyEnd > t.dirtyFirst) {
        // Sends transforms only; ids are uploaded by allocation, WriteSlot, growth, restore and
        // reorder.
        UploadRange(t, t.dirtyFirst, t.dirtyEnd - t.dirtyFirst, false);
        t.dirtyFirst = 0xFFFFFFFFu;
        t.dirtyEnd = 0;
    }
}

void MarkDynamicDirty() {
    GpuInstanceTableTable& t = S().dynamicTable;
    // With no rows, setting dirtyFirst to 0 would stretch the next deferred write's range down to
    // row 0.
    if (S().dirtySuppressed || t.count == 0) return;
    t.dirtyFirst = 0;
    t.dirtyEnd = t.count;
}

void SetDirtySuppressed(bool suppressed) { S().dirtySuppressed = suppressed; }

// Raises count to at least `rows` and never lowers it. The added rows are not written here, so the
// caller must fill them, for example through DynamicMirror.
void EnsureDynamic(uint32_t rows) {
    Settle();
    if (rows == 0) return;
    GpuInstanceTableTable& t = S().dynamicTable;
    if (t.capacity < rows) {
        if (!t.freeList.empty()) S().appendOnly = false;
        if (!EnsureCapacity(t, rows)) return;
    }
    if (t.count < rows) t.count = rows;
}

// The pointers last until the table next grows or is released, since both can invalidate the
// vectors' storage. `capacity` is in rows, with 12 floats each in `records`. Returns false before
// the first growth.
bool DynamicMirror(float** records, uint32_t** ids, uint32_t* capacity) {
    Settle();
    GpuInstanceTableTable& t = S().dynamicTable;
    if (t.capacity == 0) return false;
    if (records) *records = t.records.data();
    if (ids) *ids = t.idMirror.data();
    if (capacity) *capacity = t.capacity;
    return true;
}

// Undoes WriteRecord and fills the fourth row with 0, 0, 0, 1. It reads the mirror, so transforms
// written on the GPU do not show here.
bool ReadSlot(uint32_t slot, float matrix[16]) {
    if (IsDynamic(slot)) Settle();
    if (slot == kNoGpuSlot || !matrix) return false;
    const GpuInstanceTableTable& t = TableOf(slot);
    const uint32_t index = IndexOf(slot);
    if (index >= t.count) return false;
    const float* r = t.records.data() + size_t(index) * 12;
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 3; ++row) matrix[4 * col + row] = r[4 * row + col];
        matrix[4 * col + 3] = col == 3 ? 1.0f : 0.0f;
    }
    return true;
}

// Returns 0 for no slot or an index at or past count, the same value as an instance without an
// entity.
uint32_t EntityOfSlot(uint32_t slot) {
    if (slot == kNoGpuSlot) return 0;
    const GpuInstanceTableTable& t = TableOf(slot);
    const uint32_t index = IndexOf(slot);
    return index < t.count ? t.idMirror[index] : 0;
}

uint32_t DynamicCount() { return S().dynamicTable.count; }
uint32_t StaticCount() { return S().staticTable.count; }
bool DynamicAppendOnly() { return S().appendOnly; }
void ClearAppendOnly() { S().appendOnly = false; }

// Does nothing unless `rows` equals the current count. With slots of index 2, 0, 1, row 0 takes
// old record 2, row 1 old record 0 and row 2 old record 1. Afterwards a row's slot index is its
// position, so slot numbers held from before no longer fit.
void ReorderDynamic(const uint32_t* slots, uint32_t rows) {
    Settle();
    GpuInstanceTableTable& t = S().dynamicTable;
    if (!slots || rows == 0 || rows > t.capacity || rows != t.count) return;
    State& s = S();
    // Gathered into scratch first, because copying in place would overwrite records that later
    // rows still need.
    s.scratchRecords.resize(size_t(rows) * 12);
    s.scratchIds.resize(rows);
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t source = IndexOf(slots[i]);
        float* dst = s.scratchRecords.data() + size_t(i) * 12;
        if (source < t.capacity) {
            std::memcpy(dst, t.records.data() + size_t(source) * 12, kStride);
            s.scratchIds[i] = t.idMirror[source];
        } else {
            // No record to take: an identity transform for no entity, never a previous
            // call's leftovers.
            std::memcpy(dst, kIdentityRecord, kStride);
            s.scratchIds[i] = 0;
        }
    }
    std::copy(s.scratchRecords.begin(), s.scratchRecords.begin() + size_t(rows) * 12, t.records.begin());
    std::copy(s.scratchIds.begin(), s.scratchIds.begin() + rows, t.idMirror.begin());
    t.count = rows;
    // All indices below count now belong to rows, so a leftover free index would be handed out
    // while in use.
    t.freeList.clear();
    if (!s.dirtySuppressed) {
        t.dirtyFirst = 0;
        t.dirtyEnd = rows;
    }
    s.appendOnly = true;
    // The transforms follow through the dirty range (or the GPU compose); the ids have no
    // other road to the buffer.
    IDeviceContext* ctx = ImmediateContext();
    if (ctx && t.ids) {
        ctx->UpdateBuffer(t.ids, 0, uint64_t(rows) * 4, t.idMirror.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        GpuInstanceTableToShaderResource(t.ids, nullptr);
    }
}

// Returns the first position whose slot index differs from it, or -1 if all match or slots is
// null. The table bit is ignored: indices 0, 2, 1 give 1.
int64_t FirstOutOfOrder(const uint32_t* slots, uint32_t rows) {
    if (!slots) return -1;
    for (uint32_t i = 0; i < rows; ++i)
        if (IndexOf(slots[i]) != i) return int64_t(i);
    return -1;
}

// Slots handed out before are void afterwards, as allocation starts again at index 0.
void ClearDynamic() {
    Settle();
    ClearTable(S().dynamicTable);
    S().appendOnly = true;
}

void ClearAll() {
    Settle();
    ClearTable(S().staticTable);
    ClearTable(S().dynamicTable);
    S().appendOnly = true;
}

void CaptureSnapshot(GpuInstanceTableSnapshot& out) {
    Settle();
    CaptureTable(S().staticTable, out.staticTable);
    CaptureTable(S().dynamicTable, out.dynamicTable);
    out.appendOnly = S().appendOnly;
}

void RestoreSnapshot(const GpuInstanceTableSnapshot& snapshot) {
    Settle();
    RestoreTable(S().staticTable, snapshot.staticTable);
    RestoreTable(S().dynamicTable, snapshot.dynamicTable);
    S().appendOnly = snapshot.appendOnly;
}

// Makes the transform buffer readable by shaders again after GPU writes through its UAV. The id
// buffer has no such view and needs no barrier here.
void TransitionDynamicForRead() {
    Settle();
    GpuInstanceTableTable& t = S().dynamicTable;
    if (t.xform) GpuInstanceTableToShaderResource(t.xform, nullptr);
}

IBufferView* StaticXforms() { return ViewOf(S().staticTable, 0); }
IBufferView* StaticEntityIds() { return ViewOf(S().staticTable, 1); }
IBufferView* DynamicXforms() { return ViewOf(S().dynamicTable, 0); }
IBufferView* DynamicEntityIds() { return ViewOf(S().dynamicTable, 1); }
IBufferView* DynamicXformsUav() { return ViewOf(S().dynamicTable, 2); }
// Goes up with each successful growth, the first included; compare it with a remembered value
// before reusing a view pointer.
uint32_t Generation() { return S().generation; }

uint32_t Capacity(uint8_t kind) { return kind == 0 ? S().dynamicTable.capacity : S().staticTable.capacity; }
uint32_t DirtyFirst() { return S().dynamicTable.dirtyFirst; }
uint32_t DirtyEnd() { return S().dynamicTable.dirtyEnd; }
size_t FreeListSize(uint8_t kind) { return (kind == 0 ? S().dynamicTable : S().staticTable).freeList.size(); }

void ReleaseAll() {
    Settle();
    for (GpuInstanceTableTable* t : {&S().staticTable, &S().dynamicTable}) {
        // The views belong to the buffers, so the pointers are dropped before the buffers are
        // released.
        t->xformSrv = t->xformUav = t->idSrv = nullptr;
        t->xform.Release();
        t->ids.Release();
        t->records.clear();
        t->idMirror.clear();
        ClearTable(*t);
        // Zero makes the next use create buffers afresh, starting from kInitialCapacity.
        t->capacity = 0;
        t->lastFailedCapacity = 0;
    }
    S().appendOnly = true;
}

namespace Detail {
// Replaces only the device used to create buffers; uploads and barriers still go through
// ImmediateContext.
void SetDeviceForTesting(IRenderDevice* device) { S().deviceOverride = device; }
}  // namespace Detail

}  // namespace GpuInstanceTable
}  // namespace Oskeldar::Quorvane::Rendering
