#pragma once
// Islands and sleep: once per frame, after the last substep, the awake bodies are grouped
// into islands by contacts and joints, their still time measured, still islands put to
// sleep and disturbed sleeping islands woken. The decisions are written to the body
// tables' `asleep` column (with zero velocities at sleep), which the next gather reads.
// The records that outlive a frame are keyed by entity id. One manager per process,
// reserved, fed and reset by the world. Main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Physics/Narrowphase2D.h"

namespace Oskeldar::Quorvane {

class Gather2D;
class Broadphase2D;
class Joints2D;
struct Physics2DConfiguration;

struct SleepStats2D {
    uint32_t awakeCount = 0;
    uint32_t sleepingCount = 0;
    uint32_t candidates = 0;
    uint32_t islandsSlept = 0;
    uint32_t sleepTransitions = 0;
    uint32_t wakeTransitions = 0;
    uint32_t wokenByContact = 0;
    uint32_t wokenByDrift = 0;
    uint32_t wokenByMove = 0;
    uint32_t wokenByTable = 0;
    uint32_t wokenByRebuiltCell = 0;
    uint32_t wokenByJoint = 0;
    uint32_t wokenLost = 0;
    uint32_t restingBodies = 0;
    uint32_t asleepWritten = 0;
    uint8_t labelFailed = 0;
    uint8_t validationSkipped = 0;
    float linearThreshold = 0;
    float angularThreshold = 0;
    float rotFloor = 0;
};

struct BodySleepRecord2D {
    float stillSeconds = 0;
    float settleSeconds = 0;
    uint8_t resting = 0;
    uint64_t islandHandle = 0;  // 0 awake; asleep: the entity id naming its island
    float restVelocity[2] = {};
    float restAngularVelocity = 0;
    float restPosition[2] = {};
    uint16_t restRot = 0;
    uint64_t tableHash = 0;
    uint32_t lastSeenFrame = 0;
};

struct SleepTransition2D {
    uint64_t entity = 0;
    uint32_t gatherIndex = 0xFFFFFFFFu;
    uint64_t islandHandle = 0;
    uint32_t recordIndex = 0xFFFFFFFFu;
};

struct TableRowsForWrite2D {
    std::string table;
    uint64_t rows = 0;
    uint64_t tableHash = 0;
    const uint64_t* entityIds = nullptr;
    uint8_t* asleep = nullptr;
    float* vel[2] = {};
    uint64_t velRows = 0;
    float* angVel = nullptr;
    const float* pos[2] = {};
    uint64_t posRows = 0;
    const uint16_t* rot = nullptr;  // only a UINT16 rot
    bool Qualifies() const { return asleep != nullptr; }
};

// The rot quantum (2 pi / 65536) and the angular threshold the column can resolve.
inline constexpr float kRotQuantum2D = 9.58738e-5f;
float EffectiveSleepAngularThreshold(const Physics2DConfiguration& config);
// 4 (|g| h^2 / max(0.001, beta) + linearSlop): a contact deeper than this is deep.
float DeepContactTolerance(const Physics2DConfiguration& config);
uint64_t Fnv1a64(const char* bytes, size_t length);

class SleepManager2D {
public:
    static SleepManager2D& Instance();
    bool Reserve(uint32_t contacts, uint32_t bodies);
    bool GrowContactCapacity(uint32_t contacts);
    void Reset();
    // Empties the per-pass id list and notes that a collision pass ran.
    void NoteCollisionPass();
    void ClearFrame();
    SleepStats2D Update(const Gather2D& gather, Broadphase2D& broadphase, const Narrowphase2D& narrowphase,
                        const Joints2D& joints, const Physics2DConfiguration& config, float frameDt);
    SleepStats2D Stats() const { return stats; }

    // Islands (public for the tests).
    bool LabelIslands(const Gather2D& gather, const std::vector<PhysicsContact2D>& contacts);
    bool MergeJointIslands(const Gather2D& gather, const Joints2D& joints);
    uint32_t IslandCount() const { return uint32_t(minStillSeconds.size()); }

    // Records.
    uint32_t FindRecord(const Gather2D& gather, uint32_t g);
    void RebuildEntityIndex();
    const TableRowsForWrite2D& TableColumns(const std::string& table);
    bool ResolveTransitionRow(const Gather2D& gather, const SleepTransition2D& t, const TableRowsForWrite2D*& columns,
                              uint32_t& row);
    void CompactRecords(uint32_t bodies);
    uint32_t IndexedRecord(uint64_t entity) const;

    static void RearmMessagesForTesting();

    uint32_t contactCapacity = 0;
    uint32_t bodyCapacity = 0;
    uint8_t reserved = 0;
    uint32_t frame = 0;
    uint32_t asleepCount = 0;
    uint32_t sleptSeen = 0;
    uint32_t validationFrame = 0;
    uint64_t validationHash = 0;
    bool validationClean = false;
    bool collisionPassRan = false;
    std::vector<uint64_t> slotEntities;  // the per-pass id list
    SleepStats2D stats;

    std::vector<uint32_t> islandLabel, recordOf, unsettledStamp, sleepStamps, labelScratch;
    std::vector<uint64_t> restingEntities, sleepingHandles;
    uint32_t restingCount = 0;
    std::vector<float> minStillSeconds;
    std::vector<uint64_t> representative;
    std::vector<uint8_t> eligible;
    std::vector<uint32_t> mergeParent, mergeMap;

    std::vector<SleepTransition2D> sleeps, wakes, externalWakes;
    std::vector<uint64_t> handlesToWake;
    std::vector<uint32_t> lostRecords;

    std::vector<BodySleepRecord2D> records;
    std::vector<uint64_t> recordEntities;
    struct IndexEntry {
        uint64_t entity;
        uint32_t record;
    };
    std::vector<IndexEntry> entityIndex;
    uint32_t sortedCount = 0;

    struct RowCache {
        std::string table;
        std::vector<uint32_t> records;  // by row; 0xFFFFFFFF none
    };
    std::vector<RowCache> rowCaches;
    std::vector<std::vector<uint32_t>*> sourceCaches;  // by gather source, rebuilt each frame
    std::vector<TableRowsForWrite2D> columnCache;
    Narrowphase2D narrowphase;
    std::vector<BroadphasePair2D> rebuiltPairs;

private:
    bool PrepareRowCaches(const Gather2D& gather);
    uint32_t AdvanceTimers(const Gather2D& gather, const Physics2DConfiguration& config, float dt);
    void DecideIslands(const Gather2D& gather, const Physics2DConfiguration& config);
    void WakeIsland(uint64_t handle, uint32_t& counter);
    void WakeSleeperAt(const Gather2D& gather, uint32_t g, uint32_t& counter);
    void WakeByContacts(const Gather2D& gather, const std::vector<PhysicsContact2D>& contacts, float tolerance);
    void WakeByRebuiltCells(const Gather2D& gather, Broadphase2D& broadphase, float tolerance);
    void ValidateSleepers(const Gather2D& gather);
    void WakeByJoints(const Gather2D& gather, const Joints2D& joints);
    void WakeLost();
    void CollectWakes(const Gather2D& gather);
    void CommitTransitions(const Gather2D& gather);
    void SweepStrayFlags(const Gather2D& gather);
};

}  // namespace Oskeldar::Quorvane
