#pragma once
// Puts the broadphase's candidate pairs into ascending (first, second) order and drops
// duplicates, so the narrowphase sees each overlapping pair once and in a stable order.
// Both indices are packed into one integer key (32 bits while two indices fit) and the
// keys are radix sorted; short lists take a comparison sort, and a sorter without key
// buffers sorts the pairs themselves. Sorting never allocates. Not thread-safe.
#include <cstdint>
#include <vector>

#include "Physics/UnfilledScratch.h"

namespace Oskeldar::Quorvane {

struct PhysicsWorldCeilings2D;

// Two gather indices; the broadphase's output keeps first < second.
struct BroadphasePair2D {
    uint32_t first = 0;
    uint32_t second = 0;
    friend bool operator==(const BroadphasePair2D&, const BroadphasePair2D&) = default;
};

bool ComparePairs2D(const BroadphasePair2D& a, const BroadphasePair2D& b);

class PairSorter2D {
public:
    // Key buffers for `capacity` pairs, index bits from the body ceilings, digits of at
    // most `maxRadixBits`. False (and the comparison fallback) when a buffer fails.
    bool Reserve(uint32_t capacity, const PhysicsWorldCeilings2D& ceilings, uint32_t maxRadixBits);
    void SortAndDedupe(std::vector<BroadphasePair2D>& pairs);
    // Frees every buffer; sorting goes on through the comparison fallback.
    void Release();

    uint32_t indexBits = 0;  // 0: no key buffers
    uint32_t radixBits = 0;
    uint32_t radixPasses = 0;
    UnfilledVector<uint32_t> keys32, scratch32;
    UnfilledVector<uint64_t> keys64, scratch64;
    std::vector<uint32_t> histogram;

private:
    template <typename Key>
    void SortKeys(std::vector<BroadphasePair2D>& pairs, UnfilledVector<Key>& keys, UnfilledVector<Key>& scratch);
};

}  // namespace Oskeldar::Quorvane
