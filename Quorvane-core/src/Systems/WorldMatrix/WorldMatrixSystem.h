#pragma once
// `WorldMatrixSystem` ("WorldMatrix"): once per frame, turns the `pos`, `rot` and `sclh`
// columns of every dynamic mover table into world matrices in the rows' dynamic GPU
// instance slots, refreshes their world bounds (`bsx` .. `bez`) and clears the mover-dirty
// tag bit 0x800. Only rows that can have changed are recomposed; 4096-row blocks of the
// largest table outside every recorded camera frustum are left as they were; large tables
// run on the job workers and may stay in flight until `WaitPendingRecompose`. Parented
// rows are composed afterwards by the hierarchy pass, parents before children.
//
// Tick runs on the main thread. While a recompose is in flight its table's columns and the
// dynamic slots belong to its jobs; every reader of the slots calls `WaitPendingRecompose`
// first, which also uploads the slots the jobs wrote.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/RecomposeKernels.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Hierarchy.h"
#include "Ecs/Systems/ISystem.h"
#include "Host/GMath.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}

namespace Oskeldar::Quorvane::Systems {

// The six frustum planes (normal x, y, z, distance) of up to 8 cameras; the renderer fills
// it each drawn frame, the world matrix system reads it to leave unseen blocks.
struct CameraFrustumList {
    static constexpr uint32_t kMaxCameras = 8;
    float planes[kMaxCameras][6][4] = {};
    uint32_t count = 0;
    static CameraFrustumList& Current();
};

// Which 4096-row blocks of the largest mover table no camera sees this frame (byte 1).
// A block left out is pending (its rows may be stale) until RefreshDeferredBlock brings it
// up to date; the pending bytes start over when the largest table changes.
struct FrameCullRecord {
    std::string table;
    std::vector<uint8_t> blocks;
    uint32_t culled = 0;
    std::vector<uint8_t> pending;
    bool anyPending = false;
    uint64_t flushed = 0;  // blocks refreshed, ever
    static FrameCullRecord& Current();
};

// The world bounds of row `r` from its mesh sphere: the centre through `world` (when the
// three centre columns exist) and the radius times the largest absolute scale, rounded up
// to half float into bsr, bex, bey and bez.
void WriteSphereBounds(BoundsColumns& bounds, uint32_t r, const DoDBBoundsSphere& sphere, const GMath::f32m4x4& world,
                       const uint16_t* const sclh[3]);

// Live shadow rendering systems: while any is alive no block is culled (a shadow caster
// outside the view still throws its shadow into it).
uint32_t& LiveShadowRenderingSystems();

// What the GPU world-matrix store is offered: the columns of the only mover table, with
// the dirty bitmaps of the groups in the order scale, position, rotation.
struct GpuComposeOffer {
    const float* pos[3] = {};
    const float* rot[4] = {};
    const uint16_t* scale[3] = {};
    const char* table = nullptr;
    const char* dirtyColumns[3] = {"sclh_0", "pos_0", "rot_0"};
    const uint64_t* dirtyBits[3] = {};
    const uint32_t* slots = nullptr;
    uint32_t rows = 0;
    uint32_t slotMask = 0x7FFFFFFFu;
    uint32_t slotCapacity = 0;
};
// True when the GPU composed every row's slot this frame. Without a composer installed
// the offer is refused and the CPU composes.
using GpuComposeFunction = bool (*)(const GpuComposeOffer& offer);
void SetGpuComposeFunction(GpuComposeFunction compose);
GpuComposeFunction GetGpuComposeFunction();
// Installs the GPU world-matrix store as the composer (the engine's boot does).
void InstallGpuWorldMatrixStore();

// Waits for an in-flight recompose (if any), releases it and uploads the dynamic slots it
// wrote. Returns at once when nothing is in flight.
void WaitPendingRecompose();
bool RecomposeInFlight();

// Warns, once per table name for the process, for each of `sclh_0`, `pos_0` and `rot_0`
// that keeps no dirty bitmap (so the GPU cannot upload only changed rows of it).
void WarnMissingDirtyBases(const char* tableName);

class WorldMatrixSystem final : public ISystem {
public:
    static constexpr uint32_t kBlockRows = 4096;
    static constexpr uint32_t kHierarchyDepthBudget = 32;

    struct MoverFrame {
        Ecs::DoDB::TableHandle table;
        std::string name;
        uint32_t tableId = 0;
        const float* pos[3] = {};
        uint64_t posRows = 0;
        const float* rot[4] = {};
        uint64_t rotRows = 0;
        const uint16_t* sclh[3] = {};
        uint64_t sclhRows = 0;
        const uint16_t* avh[3] = {};  // all three or none
        uint64_t avhRows = 0;
        const float* vel[3] = {};  // all three or none
        uint64_t velRows = 0;
        BoundsColumns bounds;  // valid when bsr, bex, bey and bez exist
        const uint64_t* entityId = nullptr;
        uint64_t* tags = nullptr;
        const uint64_t* parent = nullptr;
        const uint16_t* sortKey = nullptr;
        const uint32_t* gpuSlot = nullptr;
        uint64_t rows = 0;
        bool isLargest = false;
    };

    struct AsyncRecomposeJob final : ParallelForJob {
        DoDBRecomposeArgs args{};
        const uint32_t* rowList = nullptr;  // null: all rows
        uint32_t count = 0;
        uint32_t perJob = 4096;
        uint8_t allRows = 0;
        void Execute(uint32_t chunk) override;
    };

    struct StaticTable {
        uint32_t tableId = 0;
        const uint32_t* gpuSlot = nullptr;
        uint64_t rows = 0;
    };

    WorldMatrixSystem();
    ~WorldMatrixSystem() override;
    void Tick() override;
    const char* GetName() const override { return "WorldMatrixSystem"; }

    void recomposeTable(MoverFrame& frame, bool isLargest, bool onlyTable);

    // Reads a static instance slot's world matrix (the GPU instance table's ReadSlot).
    using StaticSlotReader = bool (*)(uint32_t slot, float matrix[16]);

    // What the last tick did, for tests and diagnostics.
    struct TickLog {
        uint32_t tables = 0;          // tables recomposed
        uint32_t allRowTables = 0;    // of which without a row list
        uint64_t listedRows = 0;      // rows put on row lists
        uint32_t kernelTables = 0;
        uint32_t gpuOffers = 0;
        uint32_t scheduledLoops = 0;  // parallel loops (waited or in flight)
        uint32_t inFlightLoops = 0;
        uint32_t lastJobs = 0;        // chunks of the last loop
        uint32_t hierarchyRecomposed = 0;
        std::string largest;
    };
    const TickLog& LastTick() const { return log_; }
    const std::vector<StaticTable>& StaticTables() const { return staticTables_; }

    // The 4x4 world of an entity for the hierarchy (this frame's result, a static slot, or
    // composed up to `budget` ancestors; identity for what is missing).
    GMath::f32m4x4 ParentWorld(uint64_t entity, uint32_t budget);

private:
    struct Sphere {
        float cx, cy, cz, r;
    };
    bool BindFrame(const Ecs::DoDB::QueryBatch& batch, MoverFrame& frame);
    void RefreshKeyCaches();
    void SelectRows(const MoverFrame& f, bool hierarchy, bool& allRows);
    // The block-skip bytes of the largest table (null when nothing is culled).
    const uint8_t* CullBlocks(const MoverFrame& f, bool hierarchy);
    void MarkBoundsDirty(const MoverFrame& f, uint64_t first, uint64_t end);
    void ScalarRows(MoverFrame& f, uint32_t begin, uint32_t end, bool allRows, const uint8_t* skip, bool parallel,
                    bool hierarchy);
    void ScalarRow(MoverFrame& f, uint32_t row, bool parallel, bool hierarchy);
    void WriteOutputs(MoverFrame& f, uint32_t row, const GMath::f32m4x4& world, bool parallel, bool hierarchy);
    GMath::f32m4x4 LocalOf(const MoverFrame& f, uint32_t row) const;
    bool RowMoved(const MoverFrame& f, uint32_t row) const;
    void HierarchyPass();
    bool LocateDynamic(uint64_t entity, MoverFrame*& frame, uint32_t& row);

    Ecs::DoDB::ArchetypeQuery dynamicQuery_;
    Ecs::DoDB::ArchetypeQuery staticQuery_;
    std::vector<StaticTable> staticTables_;
    std::vector<uint8_t> moving_;
    std::vector<Graphics::Mesh*> meshPerKey_;
    std::vector<DoDBBoundsSphere> localSphere_;
    std::vector<DoDBBoundsSphere> originSphere_;
    AsyncRecomposeJob inFlight_;
    std::vector<uint32_t> rowList_;
    std::unordered_set<uint64_t> recomposed_;
    std::vector<Ecs::Hierarchy::ParentLink> snapshot_;
    std::unordered_map<uint64_t, GMath::f32m4x4> worldCache_;
    std::vector<MoverFrame> frames_;
    StaticSlotReader staticSlotReader_;
    bool chunkAllRows_ = false;  // of the waited parallel scalar loop
    const uint8_t* chunkSkip_ = nullptr;
    TickLog log_;
};

namespace Detail {
// Test seam: read QV_WMS_NO_KERNEL and QV_WMS_SYNC again on their next need, and let the
// dirty-base warning be written again for every table.
void ForgetWorldMatrixSettingsForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Systems
