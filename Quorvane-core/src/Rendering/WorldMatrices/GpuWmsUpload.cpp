// Bringing the store's GPU columns up to date: the dirty scan, the choice between nothing, a
// scatter, a span and a full upload, and the f32 to half conversion.
#include "Rendering/WorldMatrices/GpuWmsStore.h"

#include "Ecs/DoDB/DirtyColumns.h"
#include "Host/CpuFeatures.h"
#include "Host/Log.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/RenderStateCache.h"

#include <bit>
#include <immintrin.h>
#include <cstring>

namespace Oskeldar::Quorvane::Rendering::GpuWMS {

using namespace Graphics;
using Internal::S;
using Internal::Store;

namespace {
// Brings groups of three or four GPU columns up to date from CPU arrays. UploadColumnGroup scans
// the dirty bits and picks nothing, a scatter, a span or a full upload. Span and full copies are
// queued for the staging ring when the caller passes a list, and otherwise written at once by
// WriteDirect; both routes end in ConvertCopy or a plain buffer update. A scatter packs the
// changed rows into lists and dispatches a compute kernel, which CreateScatterKernels must have
// built beforehand. Dirty bits are cleared only after one of these routes has succeeded.
constexpr float kScatterDensity = 0.7f;
// Negative leaves the choice to the scan; 0 to 3 force that mode and anything larger forces None.
// A forced full upload still wins over it.
constexpr int kUploadModeOverride = -1;
constexpr const char* kScatterFile = "CoreShaders/HLSL/ScatterColumns.hlsl";

const char* const kDstNames[4] = {"Dst0", "Dst1", "Dst2", "Dst3"};

// Asked at run time because ConvertEights is compiled for these instructions whatever the build
// targets, and would fault on a CPU that lacks them.
bool HasF16c() { return Cpu().f16c && Cpu().avx; }

// Eight values per instruction, rounding to nearest even as the scalar conversion does;
// returns how many were converted (a multiple of eight).
__attribute__((target("f16c,avx"))) uint64_t ConvertEights(const float* src, uint16_t* out, uint64_t n) {
    uint64_t i = 0;
    // Stops before a partial group: 21 values convert 16 and return 16, leaving 5 to the caller's
    // scalar loop.
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    return i;
}

ComputeKernel MakeScatter(const char* name, const char* count) {
    ShaderMacroList m;
    m.Add("COLUMN_COUNT", count);
    const std::string path = ResolveEnginePath(kScatterFile);
    return GpuCompute::CreateComputeShader(name, path.c_str(), "CSMain", m, {nullptr, nullptr},
                                           SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
}

// A fresh resource binding: mutable variables cannot be pointed at another buffer.
bool Rebind(ComputeKernel& k) {
    k.bindings.Release();
    if (!k.pipeline) return false;
    k.pipeline->CreateShaderResourceBinding(&k.bindings, true);
    return bool(k.bindings);
}

void WriteDirect(GpuWmsColumn& c, const TrsStagedCopy& copy) {
    if (!DropOversizedCopy(c, "resident copy", copy.offset, copy.bytes)) return;
    uint8_t* base = static_cast<uint8_t*>(c.mapped);
    if (base) {
        ConvertCopy(base + copy.offset, copy);
        // A mapped write does not pass through UpdateRange, so its bytes are counted here.
        Detail::Statistics().bytesUploaded += copy.bytes;
        return;
    }
    if (!copy.convert) {
        Internal::UpdateRange(c.buffer, copy.offset, static_cast<const uint8_t*>(copy.src) + copy.offset, copy.bytes);
        return;
    }
    auto& scratch = S().scratch;
    // Two bytes per converted value. The buffer belongs to the store and is reused between calls,
    // so its contents last only until the next conversion.
    scratch.resize(copy.bytes / 2);
    ConvertCopy(scratch.data(), copy);
    Internal::UpdateRange(c.buffer, copy.offset, scratch.data(), copy.bytes);
}
}  // namespace

void ConvertCopy(void* dst, const TrsStagedCopy& copy) {
    if (!copy.convert) {
        std::memcpy(dst, static_cast<const uint8_t*>(copy.src) + copy.offset, copy.bytes);
        return;
    }
    // Offset and bytes are measured in the half-float column, and the source is twice as wide.
    // Offset 128 with 32 bytes means row 64: reading starts at source byte 256 and converts 16
    // values.
    const float* src = reinterpret_cast<const float*>(static_cast<const uint8_t*>(copy.src) + 2 * copy.offset);
    uint16_t* out = static_cast<uint16_t*>(dst);
    const uint64_t n = copy.bytes / 2;
    uint64_t i = 0;
    if (HasF16c()) i = ConvertEights(src, out, n);
    // Takes the tail, or the whole range when the CPU lacks the instructions.
    for (; i < n; ++i) out[i] = Graphics::FloatToHalf(src[i]);
}

bool DropOversizedCopy(GpuWmsColumn& c, const char* label, uint64_t offset, uint64_t bytes) {
    if (c.buffer && c.size >= offset + bytes) return true;
    LogError(std::string("[#173] ") + label + ": '" + c.name + "' copy of " + std::to_string(bytes) + " B at +" +
             std::to_string(offset) + " exceeds its " + std::to_string(c.size) + " B capacity" +
             " -- dropped; column rebuilt + fully re-uploaded next frame.");
    // With size 0, further non-empty copies to this column are refused as well until it is
    // rebuilt, so it does not end up partly updated.
    c.capacity = 0;
    c.size = 0;
    return false;
}

void WriteResidentCopy(GpuWmsColumn& c, const TrsStagedCopy& copy) { WriteDirect(c, copy); }

bool CreateScatterKernels() {
    Store& s = S();
    if (!Internal::g_scatterAllowed) return false;
    // Later calls answer from scatter3 alone, which is why the failure paths below reset it. The
    // test switch is checked earlier, so a call it blocks does not use up the one attempt.
    if (s.scatterAttempted) return s.scatter3.IsValid();
    s.scatterAttempted = true;
    if (!GpuCompute::IsAvailable()) return false;
    s.scatter3 = MakeScatter("ScatterColumns3", "3");
    s.scatter4 = MakeScatter("ScatterColumns4", "4");
    if (!s.scatter3.IsValid()) {
        LogWarn("[#173] scatter kernel failed to compile -- span/full upload only.");
        return false;
    }
    s.scatterParams = GpuCompute::CreateDynamicConstantBuffer("ScatterParams", 16);
    if (!s.scatterParams) {
        s.scatter3.Reset();
        return false;
    }
    if (!s.scatter3.SetVariable("ScatterParams", s.scatterParams)) {
        s.scatter3.Reset();
        return false;
    }
    // Losing the four-column kernel is not fatal: groups of four fall back to spans while groups
    // of three keep scattering.
    if (s.scatter4.IsValid() && !s.scatter4.SetVariable("ScatterParams", s.scatterParams)) s.scatter4.Reset();
    return true;
}

// Produces one index per 32-bit destination word and columnCount payload words after each other
// for it. Two-byte columns hold two rows per word, so dirty rows 6 and 7 both map to index 3 and
// yield one entry, row 6 in the low half and row 7 in the high half. Both halves are read from the
// source, so a clean neighbour is rewritten with its current value. Conversion requires
// elementSize 2, since the index is then a row pair.
uint32_t BuildScatterLists(const uint64_t* bits, uint64_t spanFirst, uint64_t spanEnd, const void* const* sources,
                           uint32_t columnCount, uint32_t elementSize, bool convert, uint32_t rows,
                           std::vector<uint32_t>& indices, std::vector<uint32_t>& payload) {
    indices.clear();
    payload.clear();
    if (!bits) return 0;
    // Rows come in ascending order, so the two rows of a pair are adjacent and remembering one
    // index is enough to drop duplicates.
    int64_t previous = -1;
    for (uint64_t w = spanFirst / 64; w < (spanEnd + 63) / 64; ++w) {
        uint64_t word = bits[w];
        while (word) {
            const uint64_t row = w * 64 + uint64_t(std::countr_zero(word));
            word &= word - 1;
            // Leftover bits past the row count would read beyond the source arrays.
            if (row >= rows) break;
            const uint64_t index = elementSize == 2 ? row / 2 : row;
            if (int64_t(index) == previous) continue;
            previous = int64_t(index);
            indices.push_back(uint32_t(index));
            for (uint32_t c = 0; c < columnCount; ++c) {
                uint32_t v = 0;
                if (convert) {
                    const float* f = static_cast<const float*>(sources[c]);
                    v = Graphics::FloatToHalf(f[2 * index]);
                    // An odd row count leaves the last high half zero: with 7 rows, index 3 holds
                    // row 6 and there is no row 7 to read.
                    if (2 * index + 1 < rows) v |= uint32_t(Graphics::FloatToHalf(f[2 * index + 1])) << 16;
                } else if (elementSize == 2) {
                    const uint16_t* h = static_cast<const uint16_t*>(sources[c]);
                    v = h[2 * index];
                    if (2 * index + 1 < rows) v |= uint32_t(h[2 * index + 1]) << 16;
                } else {
                    // Copies the four bytes unchanged, whatever type the column holds.
                    std::memcpy(&v, static_cast<const uint8_t*>(sources[c]) + 4 * index, 4);
                }
                payload.push_back(v);
            }
        }
    }
    return uint32_t(indices.size());
}

// Null bits mean that there is no dirty tracking, so every row counts as changed. A non-null
// pending list defers span and full copies to the staging ring; a scatter runs at once in either
// case.
WmsUploadMode UploadColumnGroup(const char* table, const char* dirtyName, const uint64_t* bits,
                                const void* const* sources, GpuWmsColumn* const* columns, uint32_t columnCount,
                                uint32_t elementSize, uint32_t rows, bool scatterAvailable, bool forceFull,
                                uint32_t firstColumn, std::vector<TrsStagedCopy>* pending, bool convert) {
    Store& s = S();
    Detail::GroupRecord rec;
    uint64_t spanFirst = 0, spanEnd = 0, dirty = 0;
    if (bits && rows > 0) {
        const uint64_t words = (uint64_t(rows) + 63) / 64;
        int64_t first = -1, last = -1;
        for (uint64_t w = 0; w < words;) {
            // Skips 512 clean rows per step, which keeps the scan cheap when little has changed.
            if (w + 8 <= words) {
                uint64_t any = 0;
                for (int k = 0; k < 8; ++k) any |= bits[w + k];
                if (!any) {
                    w += 8;
                    continue;
                }
            }
            if (bits[w]) {
                // Bits past the row count are not rows.
                uint64_t word = bits[w];
                // For 70 rows the last word keeps its low 6 bits. A multiple of 64 must skip the
                // mask, which would come out as 0 and drop 64 real rows.
                if (w == words - 1 && rows % 64) word &= (uint64_t(1) << (rows % 64)) - 1;
                if (word) {
                    dirty += uint64_t(std::popcount(word));
                    if (first < 0) first = int64_t(w);
                    last = int64_t(w);
                }
            }
            ++w;
        }
        if (first >= 0) {
            // The span is widened to whole words and cut at the row count. Dirty rows 70 and 200
            // out of 1000 give rows 64 to 256, 192 rows with a density of about 0.01.
            spanFirst = uint64_t(first) * 64;
            spanEnd = std::min<uint64_t>(uint64_t(last + 1) * 64, rows);
        }
    } else if (!bits) {
        spanEnd = rows;
        dirty = rows;
    }
    const uint64_t spanLen = spanEnd - spanFirst;
    const float density = spanLen ? float(double(dirty) / double(spanLen)) : 0.0f;
    const ComputeKernel& kernel = columnCount == 4 ? s.scatter4 : s.scatter3;
    const bool scatterUsable = scatterAvailable && kernel.IsValid();
    WmsUploadMode mode;
    // Force comes first, so a full upload happens even with no dirty bit. In a 64-row span 45
    // dirty rows (0.703) choose the span, while 44 (0.688) scatter if the kernel is usable.
    if (forceFull) mode = WmsUploadMode::Full;
    else if (kUploadModeOverride >= 0) mode = kUploadModeOverride <= 3 ? WmsUploadMode(kUploadModeOverride) : WmsUploadMode::None;
    else if (dirty == 0 || spanLen == 0 || rows == 0) mode = WmsUploadMode::None;
    else if (!scatterUsable || density >= kScatterDensity) mode = WmsUploadMode::Span;
    else mode = WmsUploadMode::Scatter;
    rec.mode = mode;
    rec.spanFirst = spanFirst;
    rec.spanEnd = spanEnd;
    rec.dirtyCount = dirty;
    rec.density = density;
    const uint64_t bytes0 = Detail::Statistics().bytesUploaded;
    bool done = false;
    if (mode == WmsUploadMode::Span || mode == WmsUploadMode::Full) {
        const uint64_t offset = mode == WmsUploadMode::Full ? 0 : spanFirst * elementSize;
        const uint64_t n = mode == WmsUploadMode::Full ? uint64_t(rows) * elementSize : spanLen * elementSize;
        for (uint32_t j = 0; j < columnCount; ++j) {
            const TrsStagedCopy copy{sources[j], firstColumn + j, offset, n, convert};
            if (pending) pending->push_back(copy);
            else WriteDirect(*columns[j], copy);
        }
        // Also set for copies that were merely queued. Their dirty bits are cleared below, so the
        // ring has to deliver them or the rows stay stale until they change again.
        done = true;
    } else if (mode == WmsUploadMode::Scatter) {
        ComputeKernel& k = columnCount == 4 ? s.scatter4 : s.scatter3;
        const uint32_t n = BuildScatterLists(bits, spanFirst, spanEnd, sources, columnCount, elementSize, convert, rows,
                                             s.indices, s.payload);
        rec.indices = n;
        // If a buffer or binding fails, done stays false and the bits stay set, so a later call
        // finds the same rows again.
        bool ok = n > 0 && EnsureColumn(s.scatterIdx, "GpuWMS scatter idx", n, 4) &&
                  EnsureColumn(s.scatterPayload, "GpuWMS scatter payload", n * columnCount, 4);
        if (ok) {
            Internal::UpdateRange(s.scatterIdx.buffer, 0, s.indices.data(), uint64_t(n) * 4);
            Internal::UpdateRange(s.scatterPayload.buffer, 0, s.payload.data(), uint64_t(n) * columnCount * 4);
            ok = Rebind(k) && k.SetVariable("ScatterParams", s.scatterParams) &&
                 k.BindBufferSRV("Indices", s.scatterIdx.buffer) && k.BindBufferSRV("Payload", s.scatterPayload.buffer);
            for (uint32_t j = 0; ok && j < columnCount; ++j) ok = k.BindBufferUAV(kDstNames[j], columns[j]->buffer);
        }
        if (ok) {
            const uint32_t params[4] = {n, 0, 0, 0};
            GpuCompute::WriteDynamicBuffer(s.scatterParams, params, sizeof(params));
            // One group per 64 indices, rounded up: 65 indices dispatch 2 groups.
            k.Dispatch((n + 63) / 64, 1, 1);
            done = true;
        }
    }
    if (bits && dirty != 0 && done && table && dirtyName) {
        const DoDB::DirtyScan scan = DoDB::ScanDirty(table, dirtyName);
        if (scan.valid) DoDB::ClearDirty(table, dirtyName, scan);
    }
    // Queued copies add nothing here; their bytes are counted when they are flushed or written
    // directly.
    rec.bytes = Detail::Statistics().bytesUploaded - bytes0;
    const int group = firstColumn == 7 ? 0 : firstColumn == 0 ? 1 : 2;
    Detail::Statistics().groups[group] = rec;
    return mode;
}

}  // namespace Oskeldar::Quorvane::Rendering::GpuWMS
