/*
 * Hands out ranges of bone matrices from a CPU palette and mirrors that palette into one GPU
 * structured buffer. Allocate and Free manage the ranges, callers write matrices through
 * PaletteAt, and Upload sends everything up to the high-water mark. RefreshEntityMap rebuilds the
 * lookup that PaletteBaseOf reads, and also allocates the fallback range when an earlier lookup
 * asked for it. Reset starts a new generation, which makes the old fallback base invalid. The GPU
 * buffer has its own life: it is made on demand and can be released and made again while the
 * palette stays.
 */
#include "Rendering/BonePaletteTable.h"

#include "Ecs/DoDB/DoDbCore.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "Host/Log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane::Rendering::BonePaletteTable {
namespace {

using namespace Graphics;

struct Matrix {
    float m[16];
};
constexpr Matrix kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct Range {
    uint32_t start;
    uint32_t length;
};

struct Table {
    std::vector<Matrix> palette;           // length = high-water mark of handed-out ranges
    std::map<uint32_t, uint32_t> allocations;  // start -> length
    std::vector<Range> freeRanges;          // by start, never adjacent
    RefCntAutoPtr<IBuffer> buffer;          // "BonePaletteTable"
    IBufferView* view = nullptr;
    bool exhaustionReported = false;
    uint32_t generation = 0;
    bool identityUploaded = false;
    // Guards making the buffer: binds may ask from worker threads. Made again after a
    // release, and not given up on when asked before the device exists.
    std::mutex bufferMutex;
};

struct EntityMap {
    std::unordered_map<uint32_t, uint32_t> bases;  // low 32 bits of entity_id -> palette base
    // Set by PaletteBaseOf when a lookup finds neither a row nor a valid fallback, and taken by
    // the next RefreshEntityMap.
    std::atomic<bool> needsFallback{false};
    int32_t fallbackBase = -1;
    // The table generation in which fallbackBase was allocated; the base means nothing in another
    // one.
    uint32_t fallbackGeneration = 0;
};

Table& T() {
    static Table t;
    return t;
}
EntityMap& M() {
    static EntityMap m;
    return m;
}

// An update made with the TRANSITION mode leaves the buffer in a copy state, so both upload paths
// end here to make it readable by shaders again. The UNKNOWN old state tells the engine to use the
// state it tracks itself.
void ToShaderResource() {
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !T().buffer) return;
    StateTransitionDesc b{T().buffer.RawPtr(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE, true};
    ctx->TransitionResourceStates(1, &b);
}

// The generation test catches a Reset, after which the same start could belong to an entity's own
// 256-matrix range. The length test catches a fallback range that was freed.
bool FallbackValid() {
    const EntityMap& m = M();
    return m.fallbackBase >= 0 && m.fallbackGeneration == T().generation &&
           RangeCount(uint32_t(m.fallbackBase)) == kFallbackMatrices;
}

// Reads a cell only from a column with codec 0 whose width equals the size of T, since the copy
// takes exactly that many bytes. The row must be below the table's row count. On false, out is
// unchanged.
template <typename T>
bool ReadCell(const dodb_column& c, uint64_t row, T& out) {
    if (c.codec != 0 || !c.data || c.width != sizeof(T)) return false;
    std::memcpy(&out, c.data + row * c.width, sizeof(T));
    return true;
}

}  // namespace

int32_t Allocate(uint32_t count) {
    if (count == 0) return -1;
    Table& t = T();
    int64_t result = -1;
    // First fit: with free ranges {0,4} and {10,8}, a request for 3 takes start 0 and leaves
    // {3,1}, while a request for 8 skips the first and removes the second whole.
    for (size_t i = 0; i < t.freeRanges.size(); ++i) {
        Range& r = t.freeRanges[i];
        if (r.length < count) continue;
        result = r.start;
        if (r.length == count) {
            t.freeRanges.erase(t.freeRanges.begin() + long(i));
        } else {
            r.start += count;
            r.length -= count;
        }
        break;
    }
    if (result < 0) {
        const uint32_t n = uint32_t(t.palette.size());
        // The sum is widened to 64 bits so that a huge count cannot wrap round and pass the test.
        if (uint64_t(n) + count > kMaxPaletteMatrices) {
            if (!t.exhaustionReported) {
                t.exhaustionReported = true;
                LogLine::BeginError() << "BonePaletteTable: palette capacity exhausted (" << n << " of "
                                      << kMaxPaletteMatrices << " slots used, request " << count
                                      << ") -- new animated entities render BIND POSE."
                                      << " Raise BonePaletteTable::kMaxPaletteMatrices.";
            }
            return -1;
        }
        t.palette.resize(size_t(n) + count);
        result = n;
    }
    // A reused range still holds its former owner's matrices and an appended one holds zeros, so
    // both are set to identity here.
    for (uint32_t i = 0; i < count; ++i) t.palette[size_t(result) + i] = kIdentity;
    t.allocations[uint32_t(result)] = count;
    return int32_t(result);
}

void Free(uint32_t start) {
    Table& t = T();
    const auto it = t.allocations.find(start);
    if (it == t.allocations.end()) return;
    Range range{start, it->second};
    t.allocations.erase(it);
    auto& free = t.freeRanges;
    // Trace: with {0,4} and {8,4} free, freeing 4..7 inserts at pos 1, joins the next range into
    // {4,8}, then the previous one into {0,12}. If the palette is 12 long it shrinks to 0 and the
    // list ends up empty.
    size_t pos = 0;
    while (pos < free.size() && free[pos].start < start) ++pos;
    free.insert(free.begin() + long(pos), range);
    // The following range is merged first because that leaves pos valid for the merge with the
    // previous one.
    if (pos + 1 < free.size() && free[pos].start + free[pos].length == free[pos + 1].start) {
        free[pos].length += free[pos + 1].length;
        free.erase(free.begin() + long(pos) + 1);
    }
    if (pos > 0 && free[pos - 1].start + free[pos - 1].length == free[pos].start) {
        free[pos - 1].length += free[pos].length;
        free.erase(free.begin() + long(pos));
    }
    // Ranges are never adjacent after the merges, so at most one of them can touch the end and a
    // single trim is enough.
    if (!free.empty() && free.back().start + free.back().length == t.palette.size()) {
        t.palette.resize(free.back().start);
        free.pop_back();
    }
}

// The pointer leads into the palette vector, so an Allocate that appends can invalidate it; fetch
// it again after allocating.
float* PaletteAt(uint32_t start) {
    Table& t = T();
    return t.allocations.count(start) ? t.palette[start].m : nullptr;
}

uint32_t RangeCount(uint32_t start) {
    const auto it = T().allocations.find(start);
    return it == T().allocations.end() ? 0 : it->second;
}

void EnsureBuffer() {
    Table& t = T();
    std::lock_guard<std::mutex> lock(t.bufferMutex);
    if (t.buffer) return;
    {
        IRenderDevice* device = RenderDevice();
        if (!device) return;
        BufferDesc d;
        d.Name = "BonePaletteTable";
        d.Size = uint64_t(kMaxPaletteMatrices) * 64;
        d.BindFlags = BIND_SHADER_RESOURCE;
        d.Usage = USAGE_DEFAULT;
        d.CPUAccessFlags = CPU_ACCESS_NONE;
        d.Mode = BUFFER_MODE_STRUCTURED;
        d.ElementByteStride = 64;
        d.ImmediateContextMask = 1;
        device->CreateBuffer(d, nullptr, &t.buffer);
        if (t.buffer) t.view = t.buffer->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE);
        // A new buffer has no defined contents, so the identity fill has to run again.
        t.identityUploaded = false;
    }
}

void EnsureUploaded() {
    EnsureBuffer();
    Table& t = T();
    IDeviceContext* ctx = ImmediateContext();
    if (!t.buffer || !ctx || t.identityUploaded) return;
    t.identityUploaded = true;
    // Fills the whole buffer, not just the used part, so that slots no Upload has written yet
    // still read as identity.
    const std::vector<Matrix> identities(kMaxPaletteMatrices, kIdentity);
    ctx->UpdateBuffer(t.buffer, 0, uint64_t(kMaxPaletteMatrices) * 64, identities.data(),
                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ToShaderResource();
}

void Upload() {
    Table& t = T();
    const uint32_t n = uint32_t(std::min<size_t>(t.palette.size(), kMaxPaletteMatrices));
    if (n == 0) return;
    EnsureBuffer();
    if (!t.buffer) return;
    // This must come before the palette copy: run later, the identity fill would overwrite the
    // matrices just sent.
    EnsureUploaded();
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx) return;
    ctx->UpdateBuffer(t.buffer, 0, uint64_t(n) * 64, t.palette.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ToShaderResource();
}

void BindToSrb(IShaderResourceBinding* binding) {
    if (!binding) return;
    IShaderResourceVariable* var = binding->GetVariableByName(SHADER_TYPE_VERTEX, "bonePalettes");
    if (!var) return;
    // Only creates the buffer. The identity fill needs the immediate context, so it is left to
    // EnsureUploaded, which RefreshEntityMap and Upload call.
    EnsureBuffer();
    IBufferView* view = T().view;
    if (view && var->Get() != view) var->Set(view);
}

// The GPU buffer and the entity map are left alone: the buffer keeps its old matrices until the
// next Upload, and the map its old bases until the next RefreshEntityMap.
void Reset() {
    Table& t = T();
    t.palette.clear();
    t.allocations.clear();
    t.freeRanges.clear();
    ++t.generation;
    t.exhaustionReported = false;
}

uint32_t Generation() { return T().generation; }

void RefreshEntityMap() {
    EntityMap& m = M();
    m.bases.clear();
    // The request is cleared even when the allocation then fails; the base becomes -1, so the next
    // lookup that misses raises the flag again and the following refresh retries.
    if (m.needsFallback.exchange(false) && !FallbackValid()) {
        const int32_t base = Allocate(kFallbackMatrices);
        m.fallbackBase = base;
        m.fallbackGeneration = T().generation;
        if (base >= 0) Upload();
    }
    const char kTable[] = "AnimationPlayer";
    const dodb_table* table = dodb_find_table(kTable, sizeof kTable - 1);
    if (table && table->rows > 0) {
        const int64_t idCol = dodb_find_column(table, "entity_id", 9);
        const int64_t baseCol = dodb_find_column(table, "palette_base", 12);
        if (idCol >= 0 && baseCol >= 0) {
            const dodb_column& ids = table->columns[idCol];
            const dodb_column& bases = table->columns[baseCol];
            m.bases.reserve(size_t(table->rows));
            for (uint64_t r = 0; r < table->rows; ++r) {
                uint64_t id = 0;
                uint32_t base = 0;
                // ReadCell judges the column and not the row, so an unsuitable column stops the
                // loop at row 0 with the map empty.
                if (!ReadCell(ids, r, id) || !ReadCell(bases, r, base)) break;
                m.bases.emplace(uint32_t(id), base);  // the first row with a key wins
            }
        }
    }
    EnsureUploaded();
}

uint32_t PaletteBaseOf(uint32_t entityId) {
    EntityMap& m = M();
    const auto it = m.bases.find(entityId);
    if (it != m.bases.end()) return it->second;
    if (FallbackValid()) return uint32_t(m.fallbackBase);
    // The lookup only raises the flag and never allocates, so it leaves the palette and its ranges
    // unchanged.
    m.needsFallback.store(true);
    return 0;
}

uint32_t PaletteLength() { return uint32_t(T().palette.size()); }
uint32_t FreeRangeCount() { return uint32_t(T().freeRanges.size()); }
bool FreeRangeAt(uint32_t index, uint32_t& start, uint32_t& length) {
    if (index >= T().freeRanges.size()) return false;
    start = T().freeRanges[index].start;
    length = T().freeRanges[index].length;
    return true;
}
IBufferView* PaletteView() { return T().view; }

void ReleaseBuffer() {
    Table& t = T();
    std::lock_guard<std::mutex> lock(t.bufferMutex);
    // The view is the buffer's own default view, held without a reference, so it must not outlast
    // the buffer.
    t.view = nullptr;
    t.buffer.Release();
    t.identityUploaded = false;
}

}  // namespace Oskeldar::Quorvane::Rendering::BonePaletteTable
