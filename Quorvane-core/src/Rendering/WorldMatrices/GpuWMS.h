#pragma once
// The GPU world-matrix store: keeps a GPU copy of the moving table's position, rotation and
// scale columns, uploads only the rows that changed (nothing, a scatter of changed rows, the
// covering span or the whole column), and composes each row's 48-byte transform record
// straight into the dynamic instance table with a compute kernel. When it answers false the
// world-matrix system composes on the CPU for that frame; after an exception inside it the
// CPU path stays for the rest of the process.
//
// Optionally (off in the product; a test-only setter turns it on) the span and full copies
// go through a ring of three staging buffers filled on a job worker and copied by the GPU at
// the start of the next frame's compose, so that data reaches the GPU one frame later.
//
// Main thread only; the only other thread is the staging fill job.
#include "Jobs/JobScheduler.h"
#include "graphics/GpuCompute.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Rendering {

struct GpuWmsComposeInput {
    const float* position[3] = {};     // x, y, z; one value per row
    const float* rotation[4] = {};     // quaternion x, y, z, w
    const uint16_t* scale[3] = {};     // half floats
    const char* table = nullptr;       // the DoDB table
    const char* dirtyNames[3] = {};    // scale, position, rotation ("sclh_0", "pos_0", "rot_0")
    const uint64_t* dirtyBits[3] = {};  // same order; bit r % 64 of word r / 64; null: no bits
    const uint32_t* slots = nullptr;   // gpu_slot of every row
    uint32_t rows = 0;
    uint32_t slotMask = 0x7FFFFFFFu;
    uint32_t slotCapacity = 0;
};

struct GpuWmsColumn {
    Graphics::RefCntAutoPtr<Graphics::IBuffer> buffer;  // raw, shader-resource + unordered-access
    uint32_t capacity = 0;  // rows
    uint64_t size = 0;      // bytes
    std::string name = "?";
    void* mapped = nullptr;  // only for a persistently mapped buffer
    bool mappedMode = false;
    bool created = false;
};

// One pending copy. A converting copy reads bytes / 2 floats from src + 2 x offset.
struct TrsStagedCopy {
    const void* src = nullptr;
    uint32_t column = 0;  // 0-2 position, 3-6 rotation, 7-9 scale, 10 slots
    uint64_t offset = 0;
    uint64_t bytes = 0;
    bool convert = false;
};
static_assert(sizeof(TrsStagedCopy) == 40);

enum class WmsUploadMode : uint8_t { None = 0, Scatter = 1, Span = 2, Full = 3 };

struct TrsStagingRing {
    struct Slot {
        Graphics::RefCntAutoPtr<Graphics::IBuffer> buffer;
        void* mapped = nullptr;
        uint64_t fenceValue = 0;
    };
    Slot slots[3];
    Graphics::RefCntAutoPtr<Graphics::IFence> fence;
    uint64_t fenceCounter = 0;
    uint64_t capacity = 0;
    uint64_t offsets[12] = {};  // per column, slot size at 11
    std::vector<TrsStagedCopy> inFlight, current;
    uint32_t nextSlot = 0;
    int32_t inFlightSlot = -1;
    bool primed = false;
    JobHandle fill;
};

class TrsStagingFillJob : public Jobs::Job {
public:
    TrsStagingFillJob(const TrsStagedCopy* copies, uint32_t count, uint8_t* base, const uint64_t* offsets)
        : copies_(copies), count_(count), base_(base), offsets_(offsets) {}
    ~TrsStagingFillJob() override = default;
    void Execute() override;

private:
    const TrsStagedCopy* copies_;
    uint32_t count_;
    uint8_t* base_;
    const uint64_t* offsets_;
};

namespace GpuWMS {
inline constexpr uint32_t kColumnCount = 11;
inline constexpr uint32_t kSlotsColumn = 10;

// The world-matrix system's only entry: true when the rows' transforms were written on the
// GPU this frame (or there were no rows).
bool TryCompose(const GpuWmsComposeInput& in);
bool Compose(const GpuWmsComposeInput& in);
bool CreateComposeKernel();
bool EnsureColumn(GpuWmsColumn& column, const char* name, uint32_t rows, uint32_t elementSize);
void GrowColumns(uint32_t rows, uint32_t rotationElementSize, bool includeSlots);
void ReleaseColumns();
void CheckComposeBindings(Graphics::ComputeKernel& kernel, const char* resource);
bool HalfRotations();
// Every GPU object of the store (columns, ring, kernels, constant buffers), for the render
// teardown before the device goes.
void ReleaseGpuObjects();

WmsUploadMode UploadColumnGroup(const char* table, const char* dirtyName, const uint64_t* dirtyBits,
                                const void* const* sources, GpuWmsColumn* const* columns, uint32_t columnCount,
                                uint32_t elementSize, uint32_t rows, bool scatterAvailable, bool forceFull,
                                uint32_t firstColumn, std::vector<TrsStagedCopy>* pending, bool convertToHalf);
uint32_t BuildScatterLists(const uint64_t* dirtyBits, uint64_t spanFirst, uint64_t spanEnd, const void* const* sources,
                           uint32_t columnCount, uint32_t elementSize, bool convertToHalf, uint32_t rows,
                           std::vector<uint32_t>& indices, std::vector<uint32_t>& payload);
bool CreateScatterKernels();
bool DropOversizedCopy(GpuWmsColumn& column, const char* label, uint64_t offset, uint64_t bytes);
// Converting copies round to nearest even (Graphics::FloatToHalf), eight values at a time.
void ConvertCopy(void* dst, const TrsStagedCopy& copy);
void WriteResidentCopy(GpuWmsColumn& column, const TrsStagedCopy& copy);

bool CreateStagingRing(TrsStagingRing& ring, uint32_t rows);
void ReleaseStagingRing(TrsStagingRing& ring);
void FlushStaged();
void SubmitStagingFill();
// Waits for the fill job and drops its handle; the host calls it once per engine frame.
void WaitStagingFill();

namespace Detail {
// What the last upload of each group (scale, position, rotation) did, and counters since the
// last ResetStats: bytes handed to the GPU by the store (buffer updates, scatter lists and
// staging copies), column buffers created and resource bindings rebuilt.
struct GroupRecord {
    WmsUploadMode mode = WmsUploadMode::None;
    uint64_t spanFirst = 0, spanEnd = 0, dirtyCount = 0;
    float density = 0;
    uint32_t indices = 0;
    uint64_t bytes = 0;
};
struct Stats {
    uint64_t bytesUploaded = 0;
    uint32_t buffersCreated = 0;
    uint32_t rebinds = 0;
    uint32_t directRingWrites = 0;  // frames whose staged copies were written directly
    uint32_t ringFills = 0;         // fill jobs submitted
    GroupRecord groups[3];
    bool identity = false;
    int64_t residentAtGrowLine = -1;  // column bytes still held when the grow line was logged
};
Stats& Statistics();
void ResetStats();
// Forgets everything (columns, kernels, ring, the disabled flag, the cached rotation form) so
// a test starts as a new process would.
void ResetForTesting();
void SetPipelinedUploadForTesting(bool on);
// Throws from inside the next Compose (a std::runtime_error with this text, or a non-standard
// value when null).
void ThrowOnNextComposeForTesting(const char* what, bool standard);
// While held, the ring's fence reads as having completed nothing.
void HoldRingFenceForTesting(bool held);
void SetScatterAllowedForTesting(bool allowed);
GpuWmsColumn& Column(uint32_t index);
TrsStagingRing& Ring();
bool ComposeDisabled();
}  // namespace Detail
}  // namespace GpuWMS

}  // namespace Oskeldar::Quorvane::Rendering
