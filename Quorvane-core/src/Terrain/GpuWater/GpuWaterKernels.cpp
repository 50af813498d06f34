// The tables, the kernels, the slot buffers, the cell box and the three compute stages.
#include "Terrain/GpuWater/GpuWater.h"

#include <algorithm>
#include <cstring>

#include "Terrain/Voxel/TransvoxelTables.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"

namespace Oskeldar::Quorvane::Terrain::GpuWater {

namespace GC = Graphics::GpuCompute;
using Graphics::ComputeKernel;
using Graphics::IBuffer;
using Graphics::RefCntAutoPtr;

namespace {

struct KernelSpec {
    const char* name;
    const char* file;
    const char* entry;
};
constexpr KernelSpec kKernels[5] = {
    {"WaterFieldK1", "CoreShaders/HLSL/WaterField.hlsl", "CSMain"},
    {"WaterMcK2Count", "CoreShaders/HLSL/WaterMC.hlsl", "CSCount"},
    {"WaterMcK2Scan", "CoreShaders/HLSL/WaterMC.hlsl", "CSScan"},
    {"WaterMcK2Emit", "CoreShaders/HLSL/WaterMC.hlsl", "CSEmit"},
    {"WaterArgsK3", "CoreShaders/HLSL/WaterArgs.hlsl", "CSMain"},
};

// What all slots share: the five kernels and the tables buffer, tied to the device that made them.
// `tried` records that creation was attempted, not that it succeeded.
struct KernelSet {
    bool tried = false;
    const void* device = nullptr;  // the device they were made on
    ComputeKernel kernels[5];
    RefCntAutoPtr<IBuffer> tables;
};
KernelSet& Kernels() {
    static KernelSet* k = new KernelSet;  // lives to process exit, past the device's own teardown order
    return *k;
}

// Goes into McParams only; the soup buffer and ArgsParams keep kSoupCapacity whatever is written
// here.
uint32_t g_mcCapacity = kSoupCapacity;

// Rounds up, so a partly filled group still runs: 64 threads in groups of 64 give 1 group, 65 give
// 2, and 0 give 0.
uint32_t Groups(uint64_t threads, uint32_t perGroup) { return uint32_t((threads + perGroup - 1) / perGroup); }

}  // namespace

uint8_t& Enabled() {
    static uint8_t on = 1;
    return on;
}
// The value belongs to the water-flow system, so writing through this reference changes that
// system's switch too.
uint8_t& InterpolateWater() { return Voxel::VoxelWaterFlowSystem::InterpolateWater(); }

// Flattens three tables in a fixed order: 256 cell classes, 16 cells of one count word and 15
// indices, and 256 rows of 12 vertex codes. That makes 256 + 256 + 3072 = 3584 words, which is
// kTableWords. Built on the first call and kept.
const std::vector<uint32_t>& TableWords() {
    static const std::vector<uint32_t> words = [] {
        std::vector<uint32_t> w;
        w.reserve(kTableWords);
        for (uint8_t c : Voxel::Transvoxel::regularCellClass) w.push_back(c);
        for (const auto& cell : Voxel::Transvoxel::regularCellData) {
            w.push_back(cell.geometryCounts);
            for (uint8_t v : cell.vertexIndex) w.push_back(v);
        }
        for (const auto& row : Voxel::Transvoxel::regularVertexData)
            for (uint16_t code : row) w.push_back(code);
        return w;
    }();
    return words;
}

// Dispatch calls this every time, so after the first attempt it only checks the results. A failed
// attempt is not repeated until the device changes or ReleaseKernels clears `tried`.
bool CreateKernels() {
    KernelSet& k = Kernels();
    // A device made again (a new boot in the same process) needs kernels of its own.
    if (k.tried && k.device != Graphics::RenderDevice()) Detail::ReleaseKernels();
    // While compute is unavailable `tried` stays false, so a later call can still create the
    // kernels.
    if (!k.tried && GC::IsAvailable()) {
        k.tried = true;
        k.device = Graphics::RenderDevice();
        for (int i = 0; i < 5; ++i) {
            const std::string path = Graphics::ResolveEnginePath(kKernels[i].file);
            // Dynamic variables: one kernel serves all 16 slots' buffers.
            k.kernels[i] = GC::CreateComputeShader(kKernels[i].name, path.c_str(), kKernels[i].entry, {},
                                                   {nullptr, nullptr}, Graphics::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC,
                                                   {nullptr, nullptr});
        }
        const std::vector<uint32_t>& words = TableWords();
        k.tables = GC::CreateRawBuffer("K2.tables", words.size() * 4, true, words.data());
    }
    // One unusable kernel or a missing tables buffer refuses the whole chain, because each stage
    // feeds the next.
    for (const ComputeKernel& kernel : k.kernels)
        if (!kernel.IsUsable()) return false;
    return bool(k.tables);
}

// Scans the grid in its storage order, x outermost, then z, with y contiguous. Padded index i
// stands for cell i - 1, so the padding is cells -1 and n. `out` is left untouched when the grid
// is dry.
bool CellBounds(const uint8_t* grid, uint32_t n, CellBox& out) {
    const int32_t L = int32_t(n) + 2;
    // Starts inverted, beyond any cell on both sides, so the first wet cell sets both ends.
    int32_t lo[3] = {L, L, L}, hi[3] = {-L, -L, -L};
    bool any = false;
    for (int32_t x = 0; x < L; ++x)
        for (int32_t z = 0; z < L; ++z) {
            const uint8_t* col = grid + (size_t(x) * L + z) * L;
            for (int32_t y = 0; y < L; ++y) {
                if (!col[y]) continue;
                any = true;
                const int32_t p[3] = {x - 1, y - 1, z - 1};
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
            }
        }
    if (!any) return false;
    const int32_t N = int32_t(n);
    // The low ends are inclusive and the high ends exclusive, with one cell of margin around the
    // water and a second one above it in y. With n = 32, a single wet cell at 4, 4, 4 gives x and
    // z 3 to 6 and y 3 to 7. Clamping to 0 and n keeps the padding out, yet water in the padding
    // alone still yields a box: cell -1 in x gives 0 to 1, cell 32 gives 31 to 32.
    out.v[0] = std::max(lo[0] - 1, 0);
    out.v[1] = std::min(hi[0] + 2, N);
    out.v[2] = std::max(lo[1] - 1, 0);
    out.v[3] = std::min(hi[1] + 3, N);
    out.v[4] = std::max(lo[2] - 1, 0);
    out.v[5] = std::min(hi[2] + 2, N);
    return true;
}

// Sizes depend on n alone, so a slot reused at the same resolution keeps its buffers, while a new
// resolution replaces them all.
bool EnsureBuffers(GpuWaterChunkSlot& slot, uint32_t n) {
    if (slot.buffers[kCurrFill] && slot.resolution == n) return true;
    // L is the side of the padded fill grid and m the corner samples per side, one more than the
    // cells. For n = 32 that is 34, 33 and 32768 cells; the density takes 33 * 33 * 33 * 2 = 71874
    // bytes, rounded up to 71876.
    const uint64_t L = uint64_t(n) + 2, m = uint64_t(n) + 1, cells = uint64_t(n) * n * n;
    const auto& names = GpuWaterChunkSlot::kBufferNames;
    const uint32_t zero[2] = {0, 0};
    const ArgsParams args{kSoupCapacity, {0, 0, 0}};
    // Kernels read whole 32-bit words: an odd sample count's last half float (and an odd
    // grid's last bytes) would sit in a word past the end, which reads as zero.
    auto words = [](uint64_t bytes) { return (bytes + 3) & ~uint64_t(3); };
    slot.buffers[kCurrFill] = GC::CreateRawBuffer(names[kCurrFill], words(L * L * L), true, nullptr);
    slot.buffers[kPrevFill] = GC::CreateRawBuffer(names[kPrevFill], words(L * L * L), true, nullptr);
    slot.buffers[kDensity] = GC::CreateRawBuffer(names[kDensity], words(m * m * m * 2), true, nullptr);
    slot.buffers[kField] = GC::CreateRawBuffer(names[kField], m * m * m * 4, true, nullptr);
    slot.buffers[kFlags] = GC::CreateRawBuffer(names[kFlags], 4, false, zero);
    // The soup has the same size at every resolution: 262144 vertices of 12 bytes, 3 MiB per slot.
    slot.buffers[kSoup] = GC::CreateRawBuffer(names[kSoup], uint64_t(kSoupCapacity) * 12, true, nullptr);
    slot.buffers[kCount] = GC::CreateRawBuffer(names[kCount], 8, true, zero);
    slot.buffers[kCellCounts] = GC::CreateRawBuffer(names[kCellCounts], cells * 4, false, nullptr);
    slot.buffers[kCellOffsets] = GC::CreateRawBuffer(names[kCellOffsets], cells * 4, false, nullptr);
    slot.buffers[kArgs] = GC::CreateIndirectArgsBuffer(names[kArgs], 16);
    slot.buffers[kFieldParams] = GC::CreateDynamicConstantBuffer(names[kFieldParams], sizeof(FieldParams));
    slot.buffers[kMcParams] = GC::CreateDynamicConstantBuffer(names[kMcParams], sizeof(McParams));
    // Filled once here because its capacity does not change between dispatches, unlike the two
    // dynamic blocks above, which Dispatch rewrites for each wet run.
    slot.buffers[kArgsParams] = GC::CreateConstantBuffer(names[kArgsParams], sizeof(ArgsParams), &args);
    slot.resolution = n;
    for (const auto& b : slot.buffers)
        if (!b) return false;
    return true;
}

// Runs field, count, scan, emit and arguments in that order, each reading what an earlier one
// wrote. The slot's buffers must exist and its grids must be uploaded before the call. `alpha` is
// the blend between the previous and current fill.
void Dispatch(uint32_t index, float alpha) {
    if (!CreateKernels()) return;
    KernelSet& k = Kernels();
    GpuWaterChunkSlot& slot = GpuWaterChunkSlots()[index];
    const SlotFlags& flags = Flags()[index];
    auto& b = slot.buffers;
    Detail::MeterBegin();
    const uint32_t zero[2] = {0, 0};
    // Cleared before anything else, so when the slot is dry or a stage is skipped the arguments
    // kernel reads zeros and not the last run's count.
    GC::UpdateBuffer(b[kCount], zero, sizeof(zero));
    if (slot.hasWater) {
        const int32_t* box = slot.cellBox;
        // The box is stored as x, y, z pairs, but FieldParams wants x, z, y; McParams below keeps
        // the stored order.
        const FieldParams fp{int32_t(slot.resolution), slot.origin[1], box[0], box[1], box[4], box[5], box[2], box[3],
                             alpha, flags.hasPrevious ? 1u : 0u, {0, 0}};
        const McParams mp{int32_t(slot.resolution), box[0], box[1], box[2], box[3], box[4], box[5], g_mcCapacity};
        GC::WriteDynamicBuffer(b[kFieldParams], &fp, sizeof(fp));
        GC::WriteDynamicBuffer(b[kMcParams], &mp, sizeof(mp));
        ComputeKernel& field = k.kernels[0];
        bool ok = field.BindBufferSRV("Fill", b[kCurrFill]) && field.BindBufferSRV("Density", b[kDensity]) &&
                  field.BindBufferSRV("PrevFill", flags.hasPrevious ? b[kPrevFill] : b[kCurrFill]) &&
                  field.BindBufferUAV("OutField", b[kField]) && field.BindBufferUAV("OutFlags", b[kFlags]) &&
                  field.SetVariable("FieldParams", b[kFieldParams]);
        if (ok) {
            // The field is sampled at cell corners, hence the + 1 on each side. Only x and z are
            // counted: the box 3 to 6 on both has 4 * 4 = 16 columns, which fit one group.
            field.Dispatch(Groups(uint64_t(box[1] - box[0] + 1) * uint64_t(box[5] - box[4] + 1), 64), 1, 1);
            // Cells, not corners: 3 to 6, 3 to 7 and 3 to 6 give 3 * 4 * 3 = 36.
            const uint64_t cells = uint64_t(box[1] - box[0]) * uint64_t(box[3] - box[2]) * uint64_t(box[5] - box[4]);
            if (cells > 0) {
                ComputeKernel& count = k.kernels[1];
                ComputeKernel& scan = k.kernels[2];
                ComputeKernel& emit = k.kernels[3];
                ok = count.BindBufferSRV("Field", b[kField]) && count.BindBufferSRV("Tables", k.tables) &&
                     count.BindBufferUAV("CellCounts", b[kCellCounts]) && count.SetVariable("McParams", b[kMcParams]);
                if (ok) count.Dispatch(Groups(cells, 64), 1, 1);
                // `ok` carries forward, so a failed binding also stops the later stages, which
                // would otherwise read counts or offsets left from an older run.
                ok = ok && scan.BindBufferUAV("OutCount", b[kCount]) &&
                     scan.BindBufferUAV("CellCounts", b[kCellCounts]) &&
                     scan.BindBufferUAV("CellOffsets", b[kCellOffsets]) && scan.SetVariable("McParams", b[kMcParams]);
                if (ok) scan.Dispatch(1, 1, 1);
                ok = ok && emit.BindBufferSRV("Field", b[kField]) && emit.BindBufferSRV("Tables", k.tables) &&
                     emit.BindBufferUAV("OutSoup", b[kSoup]) && emit.BindBufferUAV("OutCount", b[kCount]) &&
                     emit.BindBufferUAV("CellOffsets", b[kCellOffsets]) && emit.SetVariable("McParams", b[kMcParams]);
                if (ok) emit.Dispatch(Groups(cells, 64), 1, 1);
            }
        }
    }
    ComputeKernel& args = k.kernels[4];
    // Outside the water branch on purpose: the draw is indirect, so a dry slot needs its arguments
    // rewritten too.
    if (args.BindBufferSRV("Count", b[kCount]) && args.BindBufferUAV("OutArgs", b[kArgs]) &&
        args.SetVariable("ArgsParams", b[kArgsParams]))
        args.Dispatch(1, 1, 1);
    ++Detail::Count().dispatches;
    slot.lastStep = alpha;
}

namespace Detail {
Graphics::IBuffer* TablesBuffer() { return Kernels().tables; }
ComputeKernel& Kernel(int i) { return Kernels().kernels[i]; }
uint32_t& McCapacity() { return g_mcCapacity; }
// Clearing `tried` is what lets the next CreateKernels build everything again.
void ReleaseKernels() {
    KernelSet& k = Kernels();
    for (ComputeKernel& kernel : k.kernels) kernel.Reset();
    k.tables.Release();
    k.tried = false;
    k.device = nullptr;
}
// `tried` stays set here, so CreateKernels does not rebuild the tables and Dispatch refuses to
// run.
void ReleaseTablesForTesting() { Kernels().tables.Release(); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Terrain::GpuWater
