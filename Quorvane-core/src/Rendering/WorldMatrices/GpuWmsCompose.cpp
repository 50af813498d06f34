// The store's columns, kernels and the compose pass.
#include "Rendering/WorldMatrices/GpuWmsStore.h"

#include "Assets/Catalogue.h"
#include "Host/Log.h"
#include "Rendering/GpuInstanceTable.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"

#include <atomic>
#include <stdexcept>

namespace Oskeldar::Quorvane::Rendering::GpuWMS {

using namespace Graphics;

namespace Internal {
// Created on the first call and shared by every function here, so columns, kernels and ring stay
// one set.
Store& S() {
    static Store store;
    return store;
}
// Latched by the catch blocks of TryCompose; a plain false from Compose leaves it alone, so the
// next frame tries again.
bool g_composeDisabled = false;
// Cleared by Compose before it touches the columns and set by EnsureColumn. One new buffer makes
// every group upload in full, because a new buffer holds none of the earlier rows.
bool g_columnCreatedThisFrame = false;
}  // namespace Internal

namespace {
using Internal::S;
using Internal::Store;

constexpr const char* kComposeFile = "CoreShaders/HLSL/WorldMatrixCompose.hlsl";
constexpr bool kIdentitySlots = true;
constexpr int kPersistentMappingMode = 2;  // never map columns persistently
// Used both as shader variable names and as buffer names. Position sits in columns 0-2, rotation
// in 3-6 and scale in 7-9, so the index here plus 0, 3 or 7 gives the column.
const char* const kPosNames[3] = {"PosX", "PosY", "PosZ"};
const char* const kRotNames[4] = {"QuatX", "QuatY", "QuatZ", "QuatW"};
const char* const kSclNames[3] = {"SclX", "SclY", "SclZ"};

// -1 until first asked, then 0 for full floats or 1 for halves. The value decides both the shader
// macro and the rotation element size, so it must not change while kernels or columns exist.
std::atomic<int> g_halfRotations{-1};
Detail::Stats g_stats;
std::string g_throwText;
int g_throwMode = 0;  // 0 none, 1 std, 2 other
bool g_bindingsChecked = false;

// Not derived from std::exception, so it reaches the catch-all branch of TryCompose.
struct NonStdFault {};

ComputeKernel MakeKernel(const char* name, const char* file, const ShaderMacroList& macros) {
    const std::string path = ResolveEnginePath(file);
    return GpuCompute::CreateComputeShader(name, path.c_str(), "CSMain", macros, {nullptr, nullptr},
                                           SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
}

// Leaves name and mappedMode as they were; with created false the stale mode is not compared until
// EnsureColumn sets it again.
void ReleaseColumn(GpuWmsColumn& c) {
    c.buffer.Release();
    c.mapped = nullptr;
    c.capacity = 0;
    c.size = 0;
    c.created = false;
}

bool WantMapped() {
    return kPersistentMappingMode == 2 ? false : GpuCompute::PersistentMappingAvailable();
}

// Mirrors the conditions of EnsureColumn without changing anything, so GrowColumns can decide
// about the whole set before the first buffer is released.
bool ColumnNeedsCreate(const GpuWmsColumn& c, uint32_t rows, bool mapped) {
    return !c.buffer || c.capacity < rows || (c.created && c.mappedMode != mapped);
}

// Starts from a new binding object each time, since mutable variables are meant to be set once per
// object. Any missing resource gives false and leaves the set partly filled, so the caller must
// not dispatch with it.
bool BindCompose(ComputeKernel& k, bool identity, IBufferView* xforms) {
    k.bindings.Release();
    if (!k.pipeline) return false;
    k.pipeline->CreateShaderResourceBinding(&k.bindings, true);
    if (!k.bindings) return false;
    ++g_stats.rebinds;
    Store& s = S();
    if (!k.SetVariable("ComposeParams", s.composeParams)) return false;
    for (int j = 0; j < 3; ++j) {
        if (!k.BindBufferSRV(kPosNames[j], s.columns[j].buffer)) return false;
        if (!k.BindBufferSRV(kSclNames[j], s.columns[7 + j].buffer)) return false;
    }
    for (int j = 0; j < 4; ++j)
        if (!k.BindBufferSRV(kRotNames[j], s.columns[3 + j].buffer)) return false;
    // The identity kernel gets no slots binding; on that path the slots column may have no buffer
    // at all.
    if (!identity && !k.BindBufferSRV("Slots", s.columns[kSlotsColumn].buffer)) return false;
    IShaderResourceVariable* out = k.bindings->GetVariableByName(SHADER_TYPE_COMPUTE, "XformOut");
    if (!out) return false;
    out->Set(xforms, SET_SHADER_RESOURCE_FLAG_NONE);
    return true;
}

// Compares raw addresses and owns nothing. A new buffer can land on the address of a released one,
// which is why Compose also rebinds whenever a column was created, whatever this answers.
bool CacheMatches(const Internal::BindingCache& c, bool identity, IBufferView* xforms) {
    const Store& s = S();
    if (!c.valid || c.xforms != xforms) return false;
    if (!identity && c.slots != s.columns[kSlotsColumn].buffer.RawPtr()) return false;
    for (int j = 0; j < 3; ++j)
        if (c.pos[j] != s.columns[j].buffer.RawPtr() || c.scl[j] != s.columns[7 + j].buffer.RawPtr()) return false;
    for (int j = 0; j < 4; ++j)
        if (c.rot[j] != s.columns[3 + j].buffer.RawPtr()) return false;
    return true;
}

// Call only after BindCompose succeeded with the same arguments, or the next frame would accept an
// incomplete set as current.
void FillCache(Internal::BindingCache& c, bool identity, IBufferView* xforms) {
    const Store& s = S();
    for (int j = 0; j < 3; ++j) {
        c.pos[j] = s.columns[j].buffer.RawPtr();
        c.scl[j] = s.columns[7 + j].buffer.RawPtr();
    }
    for (int j = 0; j < 4; ++j) c.rot[j] = s.columns[3 + j].buffer.RawPtr();
    c.slots = identity ? nullptr : s.columns[kSlotsColumn].buffer.RawPtr();
    c.xforms = xforms;
    c.valid = true;
}
}  // namespace

uint32_t Internal::RotationElementSize() { return HalfRotations() ? 2 : 4; }

// Adds to the upload counter as well as writing, so a buffer update that bypasses it would be
// absent from the statistics.
void Internal::UpdateRange(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size) {
    if (!buffer || size == 0) return;
    GpuCompute::UpdateBufferRange(buffer, offset, data, size);
    g_stats.bytesUploaded += size;
}

// Reads the asset root's setting once and keeps the answer; any value other than 1 means full
// floats. Two threads racing on the first call would merely both read the setting.
bool HalfRotations() {
    int v = g_halfRotations.load(std::memory_order_acquire);
    if (v < 0) {
        v = AssetRoot::Instance().halfRotations == 1 ? 1 : 0;
        g_halfRotations.store(v, std::memory_order_release);
    }
    return v == 1;
}

// Only reports, and only the first time; the caller resets the kernel itself. The log lists the
// names the kernel does expose, so a renamed shader variable can be spotted.
void CheckComposeBindings(ComputeKernel& kernel, const char* resource) {
    if (g_bindingsChecked) return;
    g_bindingsChecked = true;
    std::string list;
    if (kernel.bindings) {
        const Uint32 n = kernel.bindings->GetVariableCount(SHADER_TYPE_COMPUTE);
        for (Uint32 i = 0; i < n; ++i) {
            IShaderResourceVariable* v = kernel.bindings->GetVariableByIndex(SHADER_TYPE_COMPUTE, i);
            if (!v) continue;
            ShaderResourceDesc d;
            v->GetResourceDesc(d);
            list += " ";
            list += d.Name ? d.Name : "";
        }
    }
    if (list.empty()) list = " (none)";
    LogError(std::string("[#173] compose kernel has no resource '") + resource +
             "' -- falling back to the CPU compose. Exposed:" + list);
}

bool CreateComposeKernel() {
    Store& s = S();
    if (s.compose.IsValid()) return true;
    // A failed attempt is not repeated every frame, and unavailable GPU compute counts as one.
    // ReleaseGpuObjects clears the flag.
    if (s.composeAttempted) return false;
    s.composeAttempted = true;
    if (!GpuCompute::IsAvailable()) return false;
    ShaderMacroList composeMacros, identityMacros;
    composeMacros.Add("IDENTITY_SLOTS", "0");
    identityMacros.Add("IDENTITY_SLOTS", "1");
    if (HalfRotations()) {
        composeMacros.Add("ROT_F16", "1");
        identityMacros.Add("ROT_F16", "1");
    }
    s.compose = MakeKernel("WorldMatrixCompose", kComposeFile, composeMacros);
    if (!s.compose.IsValid()) {
        LogError("[#173] GPU world-matrix compose kernel failed to compile -- staying on the CPU path.");
        return false;
    }
    // Optional: without this kernel Compose uses the slots column for every frame.
    s.identity = MakeKernel("WorldMatrixComposeIdentity", kComposeFile, identityMacros);
    if (!s.identity.IsValid())
        LogWarn("[#173] identity-slot compose permutation failed to compile -- using the scattered path only.");
    // 16 bytes hold the four 32-bit values Compose writes: rows, slot mask, slot capacity and a
    // zero.
    s.composeParams = GpuCompute::CreateDynamicConstantBuffer("ComposeParams", 16);
    if (!s.composeParams) {
        s.compose.Reset();
        return false;
    }
    // Proves early that the shader exposes the block. BindCompose sets it again, because it
    // replaces the binding object.
    if (!s.compose.SetVariable("ComposeParams", s.composeParams)) {
        CheckComposeBindings(s.compose, "ComposeParams");
        s.compose.Reset();
        s.identity.Reset();
        return false;
    }
    if (s.identity.IsValid() && !s.identity.SetVariable("ComposeParams", s.composeParams)) {
        CheckComposeBindings(s.identity, "ComposeParams");
        s.identity.Reset();
    }
    return true;
}

// Makes the column hold at least the given rows; a large enough buffer is kept with its contents.
// Growth replaces the buffer without copying the old rows, so the caller has to upload everything
// afterwards.
bool EnsureColumn(GpuWmsColumn& c, const char* name, uint32_t rows, uint32_t elementSize) {
    const bool mapped = WantMapped();
    if (c.created && c.mappedMode != mapped) ReleaseColumn(c);
    if (c.buffer && c.capacity >= rows) return true;
    // Doubles from the current capacity: 65536 rows asked to hold 100000 become 131072, which at 4
    // bytes each is 524288 bytes. The 64-bit type keeps the doubling from wrapping.
    uint64_t capacity = c.capacity ? c.capacity : GpuInstanceTable::kInitialCapacity;
    while (capacity < rows) capacity *= 2;
    const uint64_t size = capacity * elementSize;
    c.buffer.Release();
    c.mapped = nullptr;
    if (mapped) c.buffer = GpuCompute::CreateMappedRawBuffer(name, size, &c.mapped);
    // Reached both when mapping is not wanted and when the mapped buffer could not be made.
    if (!c.buffer) {
        c.mapped = nullptr;
        c.buffer = GpuCompute::CreateRawBuffer(name, size, true, nullptr);
    }
    if (!c.buffer) {
        c.capacity = 0;
        c.size = 0;
        return false;
    }
    c.capacity = uint32_t(capacity);
    c.size = size;
    c.name = name;
    c.mappedMode = c.mapped != nullptr;
    c.created = true;
    Internal::g_columnCreatedThisFrame = true;
    ++g_stats.buffersCreated;
    return true;
}

// Releases the whole set at once when any needed column must be replaced; EnsureColumn then
// creates the new buffers. Has to run before the first EnsureColumn of the frame, or old and new
// buffers would overlap in memory.
void GrowColumns(uint32_t rows, uint32_t /*rotationElementSize*/, bool includeSlots) {
    Store& s = S();
    const bool mapped = WantMapped();
    bool need = false;
    for (uint32_t i = 0; i < kColumnCount; ++i) {
        if (i == kSlotsColumn && !includeSlots) continue;
        need = need || ColumnNeedsCreate(s.columns[i], rows, mapped);
    }
    const bool some = s.columns[0].buffer || s.columns[kSlotsColumn].buffer;
    // Sets below 65536 rows skip the release and the GPU wait; EnsureColumn replaces their buffers
    // one at a time.
    if (!need || !some || s.columns[0].capacity < 65536) return;
    uint64_t freed = 0;
    for (GpuWmsColumn& c : s.columns) {
        if (c.buffer) freed += c.buffer->GetDesc().Size;
        ReleaseColumn(c);
    }
    // Dropping the references is not enough while the GPU may still use the buffers; waiting lets
    // their memory go before the larger set is requested.
    WaitGpuIdleAndReleaseStale();
    g_stats.residentAtGrowLine = 0;
    for (const GpuWmsColumn& c : s.columns) g_stats.residentAtGrowLine += c.buffer ? int64_t(c.buffer->GetDesc().Size) : 0;
    // The division truncates: 2490368 bytes are logged as 2 MB.
    LogInfo("[#371] TRS column grow to " + std::to_string(rows) + " rows: released the previous set first (" +
            std::to_string(freed / 1048576) + " MB) so old + new are never resident at the same time");
}

void ReleaseColumns() {
    Store& s = S();
    // The ring first: an in-flight slot is flushed into columns that still exist.
    ReleaseStagingRing(s.ring);
    for (GpuWmsColumn& c : s.columns) ReleaseColumn(c);
    WaitGpuIdleAndReleaseStale();
}

void ReleaseGpuObjects() {
    Store& s = S();
    // The fill job writes into staging memory owned by the ring, so it has to finish before the
    // ring is released.
    WaitStagingFill();
    ReleaseStagingRing(s.ring);
    for (GpuWmsColumn& c : s.columns) c = GpuWmsColumn{};
    s.scatterIdx = GpuWmsColumn{};
    s.scatterPayload = GpuWmsColumn{};
    s.compose.Reset();
    s.identity.Reset();
    s.scatter3.Reset();
    s.scatter4.Reset();
    s.scatterParams.Release();
    s.composeParams.Release();
    // Kernels go with their device; a device made later may build them again.
    s.scatterAttempted = s.composeAttempted = false;
    // The caches hold bare addresses of buffers that are now gone.
    s.caches[0] = s.caches[1] = Internal::BindingCache{};
}

// Turns an exception into a false return, so the caller can compose on the CPU in that same frame.
// Both catch blocks fall through to ReleaseColumns, which frees the GPU memory that the disabled
// path no longer needs.
bool TryCompose(const GpuWmsComposeInput& in) {
    if (Internal::g_composeDisabled) return false;
    try {
        return Compose(in);
    } catch (const std::exception& e) {
        Internal::g_composeDisabled = true;
        LogError("[#371] GPU world-matrix prepass FAILED at " + std::to_string(in.rows) + " rows: " + e.what() +
                 " -- falling back to the CPU compose for this session (POST /render/gpuwms re-arms it). Rendering "
                 "continues; this is a performance fault, not a crash.");
    } catch (...) {
        Internal::g_composeDisabled = true;
        LogError("[#371] GPU world-matrix prepass FAILED at " + std::to_string(in.rows) +
                 " rows (non-std exception) -- falling back to the CPU compose for this session.");
    }
    ReleaseColumns();
    return false;
}

bool Compose(const GpuWmsComposeInput& in) {
    // Answers true before any check, so an empty table neither builds kernels nor sends the caller
    // to the CPU path.
    if (in.rows == 0) return true;
    if (!in.slots) return false;
    for (int j = 0; j < 3; ++j)
        if (!in.position[j] || !in.scale[j]) return false;
    for (int j = 0; j < 4; ++j)
        if (!in.rotation[j]) return false;
    if (!CreateComposeKernel()) return false;
    IBufferView* xforms = GpuInstanceTable::DynamicXformsUav();
    if (!xforms) return false;
    Store& s = S();
    // Identity mode drops the slots column from creation, upload and binding. It is decided anew
    // each frame, so both kernels keep their own binding cache.
    const bool identity = s.identity.IsValid() && kIdentitySlots && GpuInstanceTable::DynamicAppendOnly();
    g_stats.identity = identity;
    // Must be read before GrowColumns, which can set it to 0; PrepareRing is told below whether
    // the capacity changed.
    const uint32_t capacityBefore = s.columns[0].capacity;
    Internal::g_columnCreatedThisFrame = false;
    const uint32_t rotSize = Internal::RotationElementSize();
    GrowColumns(in.rows, rotSize, !identity);
    if (!identity && !EnsureColumn(s.columns[kSlotsColumn], "GpuWMS slots", in.rows, 4)) return false;
    for (int j = 0; j < 3; ++j) {
        if (!EnsureColumn(s.columns[j], kPosNames[j], in.rows, 4)) return false;
        if (!EnsureColumn(s.columns[7 + j], kSclNames[j], in.rows, 2)) return false;
    }
    for (int k = 0; k < 4; ++k)
        if (!EnsureColumn(s.columns[3 + k], kRotNames[k], in.rows, rotSize)) return false;
    // Read only after every EnsureColumn call, so a column created last still forces the groups
    // before it.
    const bool forceFull = Internal::g_columnCreatedThisFrame;

    const bool useRing = Internal::PrepareRing(in.rows, s.columns[0].capacity != capacityBefore);
    // With the ring in use, the uploads below can queue their copies here for the fill job; null
    // makes them write directly.
    std::vector<TrsStagedCopy>* pending = useRing ? &s.ring.current : nullptr;
    const bool scatter = CreateScatterKernels();

    GpuWmsColumn* scl[3] = {&s.columns[7], &s.columns[8], &s.columns[9]};
    GpuWmsColumn* pos[3] = {&s.columns[0], &s.columns[1], &s.columns[2]};
    GpuWmsColumn* rot[4] = {&s.columns[3], &s.columns[4], &s.columns[5], &s.columns[6]};
    const void* sclSrc[3] = {in.scale[0], in.scale[1], in.scale[2]};
    const void* posSrc[3] = {in.position[0], in.position[1], in.position[2]};
    const void* rotSrc[4] = {in.rotation[0], in.rotation[1], in.rotation[2], in.rotation[3]};
    // The groups run as scale, position, rotation, the order of dirtyNames and dirtyBits. The
    // first-column arguments 7, 0 and 3 must match the column arrays above, since queued copies
    // name their target by that number.
    UploadColumnGroup(in.table, in.dirtyNames[0], in.dirtyBits[0], sclSrc, scl, 3, 2, in.rows, scatter, forceFull, 7,
                      pending, false);
    UploadColumnGroup(in.table, in.dirtyNames[1], in.dirtyBits[1], posSrc, pos, 3, 4, in.rows, scatter, forceFull, 0,
                      pending, false);
    // Sources are always 32-bit floats; an element size of 2 asks for conversion to halves on the
    // way.
    UploadColumnGroup(in.table, in.dirtyNames[2], in.dirtyBits[2], rotSrc, rot, 4, rotSize, in.rows, scatter,
                      forceFull, 3, pending, rotSize == 2);
    // Slots have no dirty bits in the input, so all rows are sent each frame: 1000 rows cost 4000
    // bytes.
    if (!identity) {
        const TrsStagedCopy slotsCopy{in.slots, kSlotsColumn, 0, uint64_t(in.rows) * 4, false};
        GpuWmsColumn& c = s.columns[kSlotsColumn];
        if (pending) pending->push_back(slotsCopy);
        else if (DropOversizedCopy(c, "full upload", 0, slotsCopy.bytes)) {
            if (c.mapped) ConvertCopy(c.mapped, slotsCopy);
            else Internal::UpdateRange(c.buffer, 0, in.slots, slotsCopy.bytes);
        }
    }
    // Comes after the slots copy is queued, so that the job receives the complete list.
    if (useRing) SubmitStagingFill();
    if (g_throwMode != 0) {
        const int mode = g_throwMode;
        // Cleared before throwing, so one request causes one fault. At this point uploads are done
        // and a fill job may be running, which makes the cleanup in TryCompose start from a
        // half-finished frame.
        g_throwMode = 0;
        if (mode == 1) throw std::runtime_error(g_throwText);
        throw NonStdFault{};
    }

    ComputeKernel& k = identity ? s.identity : s.compose;
    Internal::BindingCache& cache = s.caches[identity ? 1 : 0];
    if (forceFull || !CacheMatches(cache, identity, xforms)) {
        // Invalidated before rebinding: if BindCompose fails, the next frame binds again instead
        // of matching the old entry.
        cache.valid = false;
        if (!BindCompose(k, identity, xforms)) return false;
        FillCache(cache, identity, xforms);
    }
    const uint32_t params[4] = {in.rows, in.slotMask, in.slotCapacity, 0};
    GpuCompute::WriteDynamicBuffer(s.composeParams, params, sizeof(params));
    // Rounds up to groups of 64 rows: 64 rows take one group, 65 take two.
    k.Dispatch((in.rows + 63) / 64, 1, 1);
    // Must follow the dispatch, which writes the table through its unordered-access view; later
    // readers need it in a readable state.
    GpuInstanceTable::TransitionDynamicForRead();
    return true;
}

namespace Detail {
Stats& Statistics() { return g_stats; }
void ResetStats() { g_stats = Stats{}; }
// Releases the GPU objects first, which also waits for the fill job. Only then is the rotation
// form forgotten, so that new kernels and columns are built from the same fresh answer.
void ResetForTesting() {
    Store& s = S();
    ReleaseGpuObjects();
    s.indices.clear();
    s.payload.clear();
    s.scratch.clear();
    Internal::g_composeDisabled = false;
    Internal::g_columnCreatedThisFrame = false;
    g_halfRotations.store(-1);
    g_bindingsChecked = false;
    g_throwMode = 0;
    ResetStats();
}
// The flag alone picks the exception type; a null text becomes an empty message.
void ThrowOnNextComposeForTesting(const char* what, bool standard) {
    g_throwText = what ? what : "";
    g_throwMode = standard ? 1 : 2;
}
// The index must be below kColumnCount; it is not checked here.
GpuWmsColumn& Column(uint32_t index) { return S().columns[index]; }
TrsStagingRing& Ring() { return S().ring; }
bool ComposeDisabled() { return Internal::g_composeDisabled; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Rendering::GpuWMS
