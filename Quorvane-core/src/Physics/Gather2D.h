#pragma once
// The body gather: every DoDB table with a collider type and a position becomes a source,
// its rows are laid out in three consecutive tiers (awake, sleeping, static) of one
// structure-of-arrays scratch reserved once, static rows grouped by grid cell. The fill
// derives placement, bounds, mass and material per slot; the write-back returns the
// solver's velocity change to DoDB and hands split velocities to the pending store. Ranges
// carry signatures so that a later substep skips refilling what did not change. Runs on
// the physics step's thread; the fill and the sleep fold fan out and wait.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct PhysicsWorldCeilings2D;
namespace Physics2D {
struct PendingCorrections;
}

struct GatherTier2D {
    uint32_t first = 0;
    uint32_t ceiling = 0;
    uint32_t count = 0;
};

struct BodyScratch2D {
    // auxLane: a box's half depth along z where it meets circles. Thinner than its half
    // sides, a circle deep inside the box would be pushed out along z, a contact the solver
    // refuses with every other contact of its pass.
    static constexpr float kBoxHalfDepth = 10000.0f;
    static float BoxHalfDepth(float halfWidth, float halfHeight) {
        const float side = halfWidth > halfHeight ? halfWidth : halfHeight;
        return 2.0f * side > kBoxHalfDepth ? 2.0f * side : kBoxHalfDepth;
    }
    std::vector<float> posX, posY, posZ, velX, velY, velZ, angVelZ, angVelX, angVelY;
    std::vector<float> invMass, invInertia, friction, restitution;
    std::vector<uint8_t> shape;
    std::vector<float> radius, halfWidth, halfHeight, auxLane, cosAngle, sinAngle;
    std::vector<float> quatW, quatX, quatY, quatZ;
    std::vector<float> aabbMinX, aabbMinY, aabbMinZ, aabbMaxX, aabbMaxY, aabbMaxZ;
    std::vector<float> centerX, centerY, centerZ;
    std::vector<uint16_t> halfExtentX, halfExtentY, halfExtentZ;  // binary16
    std::vector<uint32_t> sourceIndex, sourceRow;
    std::vector<uint64_t> entityId;
    std::vector<uint32_t> bodyFlags, materialId, colliderFlags;
    std::vector<float> gatheredVelX, gatheredVelY, gatheredAngVel;
    std::vector<float> splitVelX, splitVelY, splitAngVel;

    // Raw lane pointers for the DoDB spatial and solver kernels, in their fixed groups.
    struct Views {
        float* center[3] = {};
        uint16_t* halfExtent[3] = {};
        float* posVel[6] = {};
        float* angVel[3] = {};
        float* split[3] = {};
        float* center2[3] = {};
        float* radius = nullptr;
        float* bounds[6] = {};
        float* box2[6] = {};
        float* box3[10] = {};
    } views;
    uint8_t splitWritten = 0;

    uint32_t size() const { return uint32_t(posX.size()); }
    bool Reserve(uint32_t n);
    void ClearSplitVelocities();
};

struct FloatPair2D {
    const float* x = nullptr;
    const float* y = nullptr;
    uint64_t rows = 0;
    bool Both() const { return x && y; }
};

struct GatherSource2D {
    std::string name;
    uint8_t kind = 0;  // 0 body source, 2 static source
    uint32_t firstIndex = 0;
    uint32_t rows = 0;
    uint32_t mapStart = 0;
    int32_t* rowMap = nullptr;
    FloatPair2D pos, vel, colDim, colOff;
    const uint8_t* colType = nullptr;
    const uint16_t* rot = nullptr;
    const float* invMass = nullptr;
    const float* angVel = nullptr;
    float* velWrite[2] = {nullptr, nullptr};
    float* angVelWrite = nullptr;
    const uint32_t* bodyFlags = nullptr;
    const uint8_t* asleep = nullptr;
    const uint32_t* colMat = nullptr;
    const uint32_t* colFlags = nullptr;
    const float* ovrFriction = nullptr;
    const float* ovrRestitution = nullptr;
    const float* ovrDensity = nullptr;
    const uint64_t* entityIds = nullptr;
    uint32_t sleepingRows = 0;
    uint8_t markerAware = 0;
    uint32_t excludedRows = 0;
};

struct GatherRange2D {
    uint32_t first = 0;
    uint32_t count = 0;
    uint64_t key = 0;
    uint64_t shapeSignature = 0;
    uint64_t fullSignature = 0;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    uint8_t hasBounds = 0;
};

struct StaticCell2D {
    uint64_t key = 0;
    uint32_t count = 0;
    uint32_t first = 0;
    uint32_t cursor = 0;
    uint64_t shapeSignature = 0;
    uint64_t fullSignature = 0;
};

struct CellMember2D {
    uint64_t entity = 0;
    uint32_t source = 0;
    uint32_t row = 0;
};

struct AwakeCell2D {
    uint64_t key = 0;
    uint32_t count = 0;
    uint32_t first = 0;
    uint32_t cursor = 0;
};

struct AwakeCellSpan2D {
    uint64_t key = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};

struct SourceFold2D {
    uint64_t shapeSignature = 0;
    uint64_t fullSignature = 0;
};

struct FillItem2D {
    uint32_t source = 0;
    uint32_t firstRow = 0;
    uint32_t endRow = 0;
};

struct GatherReport2D {
    uint32_t sources = 0;
    uint32_t awake = 0, sleeping = 0, statics = 0;
    uint32_t awakeClamped = 0, sleepingClamped = 0, staticClamped = 0;
    uint32_t staticCellsUsed = 0;
    uint32_t staticCellsDropped = 0;
    uint32_t awakeCells = 0;
    uint32_t sourcesFolded = 0;
    uint32_t fillItems = 0;
    uint64_t layoutNs = 0, reuseNs = 0, fillNs = 0, boundsNs = 0;
};

struct PhysicsTunables2D {
    uint64_t gatherParallelMinRows = 16384;
    uint32_t gatherGrain = 1;
    uint32_t gatherFillChunkRows = 1024;
    uint32_t colourParallelMinContacts = 16384;
    uint32_t colourChunkContacts = 16384;
    uint32_t contactParallelMinItems = 16384;
    uint32_t sleepFoldChunkRows = 1024;
    uint32_t narrowphaseParallelMinPairs = 4096;
    uint32_t narrowphaseChunkPairs = 2048;
    int32_t narrowphaseGrain = 1;
    uint8_t narrowphaseParallel = 1;
    uint8_t narrowphaseParallelEmit = 1;

    static PhysicsTunables2D& Instance();
    static uint64_t& GatherParallelMinRows() { return Instance().gatherParallelMinRows; }
    static uint32_t& GatherGrain() { return Instance().gatherGrain; }
    static uint32_t& GatherFillChunkRows() { return Instance().gatherFillChunkRows; }
    static uint32_t& ColourParallelMinContacts() { return Instance().colourParallelMinContacts; }
    static uint32_t& ColourChunkContacts() { return Instance().colourChunkContacts; }
    static uint32_t& ContactParallelMinItems() { return Instance().contactParallelMinItems; }
    static uint32_t& SleepFoldChunkRows() { return Instance().sleepFoldChunkRows; }
    static uint32_t& NarrowphaseParallelMinPairs() { return Instance().narrowphaseParallelMinPairs; }
    static uint32_t& NarrowphaseChunkPairs() { return Instance().narrowphaseChunkPairs; }
    static int32_t& NarrowphaseGrain() { return Instance().narrowphaseGrain; }
    static uint8_t& NarrowphaseParallel() { return Instance().narrowphaseParallel; }
    static uint8_t& NarrowphaseParallelEmit() { return Instance().narrowphaseParallelEmit; }
};

struct PhysicsMaterial2D {
    float density = 1000.0f;
    float friction = 0.5f;
    float restitution = 0.0f;
};

// The 32 materials a collider's col_mat selects; defaults after every scene reset.
namespace PhysicsMaterials2D {
void Reset();
PhysicsMaterial2D* Table();
}  // namespace PhysicsMaterials2D

namespace Physics2D {
void AdvanceSceneEpoch();
uint32_t SceneEpoch();
// The cell coordinate of v along an axis; the cell key of a position.
int32_t CellCoordinate(float v, float origin, float size);
uint64_t CellKey(float x, float y, float originX, float originY, float size);
// Binary16 rounded toward +infinity.
uint16_t HalfUp(float v);
uint64_t HashKey(uint64_t key);
}  // namespace Physics2D

namespace Physics2D::Detail {
// Test seam: the awake cell-sort buffers fail to allocate while this is true.
bool& FailAwakeCellSortAllocation();
}  // namespace Physics2D::Detail

// Open addressing with linear probing over a power of two; -1 marks an empty entry.
struct KeyIndex2D {
    std::vector<int32_t> index;
    static size_t SizeFor(uint64_t ceiling);
    bool Reserve(uint64_t ceiling);
    void Clear();
    // The entry index holding key (keyOf reads an entry's key), or -1.
    template <typename KeyOf> int32_t Find(uint64_t key, const KeyOf& keyOf) const {
        if (index.empty()) return -1;
        const size_t mask = index.size() - 1;
        for (size_t at = Physics2D::HashKey(key) & mask;; at = (at + 1) & mask) {
            if (index[at] < 0) return -1;
            if (keyOf(index[at]) == key) return index[at];
        }
    }
    void Insert(uint64_t key, int32_t entry);
};

class Gather2D {
public:
    bool Reserve(const PhysicsWorldCeilings2D& ceilings);
    GatherReport2D BuildUntracked();
    GatherReport2D BuildTracked(uint64_t generation);
    GatherReport2D Build();
    bool TryResolveGatherIndex(uint64_t entity, uint32_t& slot) const;
    static void RearmWarnings();

    void FillRows();
    // The number of slots it filled.
    uint32_t FillRowRange(const GatherSource2D& source, uint32_t sourceIndex, uint32_t first, uint32_t end);
    void ComputeRangeBounds();
    void ScatterVelocities();
    void ScatterPositionCorrections(const uint64_t* restingEntities, uint32_t restingCount);

    bool TryReuseLayout();
    void MarkUnchangedRanges();
    SourceFold2D SleepFoldOfSource(uint32_t sourceIndex, const GatherSource2D& source);
    static void FoldRow(SourceFold2D& pair, const GatherSource2D& source, uint32_t sourceIndex, uint32_t row);
    SourceFold2D FoldChunk(uint32_t sourceIndex, const GatherSource2D& source, uint32_t chunk, uint32_t chunkRows) const;

    BodyScratch2D scratch;
    GatherTier2D awakeTier, sleepingTier, staticTier;
    std::vector<GatherSource2D> sources;
    std::vector<GatherRange2D> awakeRanges, sleepingRanges, staticRanges;
    std::vector<AwakeCellSpan2D> awakeCellList;
    GatherReport2D report;
    // Reuse state.
    std::vector<GatherRange2D> previousAwake, previousSleeping, previousStatic;
    std::vector<uint8_t> awakeUnchanged, sleepingUnchanged, staticUnchanged;
    std::vector<uint8_t> previousAwakeUnchanged, previousSleepingUnchanged, previousStaticUnchanged;
    std::vector<uint8_t> slotUnchanged;
    std::vector<uint8_t> sourceSkipped;
    std::vector<FillItem2D> fillItems;
    std::vector<uint32_t> fillItemSlots;  // slots each item filled
    // Slots filled by the last fill.
    uint64_t rowsFilled = 0;
    // Chunk sizes of the last sleep fold (tests).
    std::vector<uint32_t> lastFoldChunkRows;

private:
    friend struct GatherBuild2D;
    void BindArchetypeColumns();
    void AssignBodyTiers();
    void AssignStaticCells();
    void KeyStaticRows();
    void CountStaticCells();
    void PlaceStaticRows();
    void SortAwakeByCell();
    bool ReserveAwakeCellSort(uint32_t awake);
    void CountAwakeCells();
    void ClampTier(const char* tier, uint32_t rows, uint32_t ceiling, uint32_t leftOut);
    void SaveLayout();

    uint32_t staticCellLimit_ = 0;
    float cellSize_ = 32.0f, originX_ = 0.0f, originY_ = 0.0f;
    std::vector<int32_t> bodyRowMap_, staticRowMap_;
    std::vector<uint64_t> staticKeys_;
    std::vector<CellMember2D> staticMembers_;
    std::vector<StaticCell2D> staticCells_;
    KeyIndex2D staticHash_;
    std::vector<uint64_t> awakeKeys_;
    std::vector<AwakeCell2D> awakeCells_;
    KeyIndex2D awakeHash_;
    std::vector<SourceFold2D> foldChunks_;
    std::vector<Physics2D::PendingCorrections*> scatterRecords_;  // per source, this scatter
    uint64_t foldSum0_ = 0, foldSum1_ = 0;
    uint64_t generation_ = UINT64_MAX;
    bool sameGeneration_ = false;
    // Saved layout of the last full build.
    std::vector<GatherRange2D> savedAwake_, savedSleeping_, savedStatic_;
    GatherReport2D savedReport_;
    uint64_t savedGeneration_ = UINT64_MAX;
    bool hasSavedLayout_ = false;
    bool reserved_ = false;
};

}  // namespace Oskeldar::Quorvane
