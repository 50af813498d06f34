#pragma once
// The narrowphase: candidate pairs sorted into three buckets by shape kind (circle-circle,
// box-box, circle-box), cut into chunks, one DoDB contact kernel per chunk, and the chunk
// outputs copied into one dense contact array with a parallel array of warm-start keys.
// Large runs fan the bucketing, kernels and emission out as jobs; the result is the same.
// Step thread; the jobs write only their own records.
#include <cstdint>
#include <vector>

#include "Physics/Gather2D.h"
#include "Physics/PairSorter2D.h"

namespace Oskeldar::Quorvane {

// The contact record, in the layout DoDB's contact kernels write. The normal is a unit
// vector from body b toward body a; normal[2] and point[2] are 0 in 2D; depth >= 0.
struct PhysicsContact2D {
    uint32_t a = 0;
    uint32_t b = 0;
    float normal[3] = {};
    float point[3] = {};
    float depth = 0;
};

inline constexpr uint32_t kMaxContactsPerPair = 2;

struct ContactKey2D {
    uint64_t entityA = 0;
    uint64_t entityB = 0;
    uint32_t pointIndex = 0;
    friend bool operator==(const ContactKey2D& l, const ContactKey2D& r) {
        return l.entityA == r.entityA && l.entityB == r.entityB && l.pointIndex == r.pointIndex;
    }
};

struct NarrowphaseChunk2D {
    uint8_t kind = 0;
    uint32_t firstPair = 0;
    uint32_t endPair = 0;
    uint32_t firstSlot = 0;
    uint32_t slotCount = 0;
    uint32_t emitted = 0;
    uint32_t outputOffset = 0;
};

struct PairBucketChunk2D {
    uint32_t firstPair = 0;
    uint32_t endPair = 0;
    uint32_t counts[3] = {};
    uint32_t offsets[3] = {};
};

struct NarrowphaseReport2D {
    uint32_t pairs = 0;
    uint32_t circleCirclePairs = 0;
    uint32_t boxBoxPairs = 0;
    uint32_t circleBoxPairs = 0;
    uint32_t contacts = 0;
    uint8_t clamped = 0;
};

class Narrowphase2D {
public:
    bool Reserve(uint32_t pairCeiling);
    const NarrowphaseReport2D& Run(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs);
    // Moves contacts with a non-solid collider behind the solid ones, stably; the solid count.
    uint32_t PartitionSolid(const BodyScratch2D& bodies);
    // Reorders the first solidCount contacts by the lower body's height, ties in order.
    void SupportOrder(const BodyScratch2D& bodies, uint32_t solidCount);

    // Tests: the once-per-process messages may be logged again.
    static void RearmMessagesForTesting();

    std::vector<uint32_t> circleCirclePairs;
    std::vector<uint32_t> boxBoxPairs;
    std::vector<uint32_t> circleBoxPairs;  // always (circle, box)
    std::vector<PairBucketChunk2D> bucketChunks;
    std::vector<NarrowphaseChunk2D> chunks;
    std::vector<PhysicsContact2D> slots;  // its size is the slot budget
    std::vector<PhysicsContact2D> contacts;
    std::vector<ContactKey2D> keys;
    std::vector<uint32_t> supportBuckets;
    std::vector<uint32_t> supportHistogram;
    std::vector<PhysicsContact2D> supportContacts;
    std::vector<ContactKey2D> supportKeys;
    NarrowphaseReport2D report;
    uint32_t pairCeiling = 0;

    // Job members (public so the job records can reach them).
    std::vector<uint32_t>& Bucket(uint32_t kind);
    void CountChunk(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs, uint32_t index);
    void FillChunk(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs, uint32_t index);
    void RunChunk(const BodyScratch2D& bodies, uint32_t index);
    void EmitChunk(const BodyScratch2D& bodies, uint32_t index);

private:
    void BucketPairsInParallel(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs);
    void DispatchChunks(const BodyScratch2D& bodies);
    void EmitContactsAndKeys(const BodyScratch2D& bodies);
    bool large_ = false;
};

}  // namespace Oskeldar::Quorvane
