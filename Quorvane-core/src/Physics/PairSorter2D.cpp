/*
 * Sorts candidate pairs by (first, second) and removes duplicates in place. Reserve picks the key
 * width and digit size from the body ceilings; SortAndDedupe then has SortKeys pack and sort keys,
 * or sorts the pairs directly when indexBits is 0 or the key buffer is too short. Reserve clears
 * indexBits before it allocates and restores it only on success, so a failed allocation leads to
 * the direct sort.
 */
#include "Physics/PairSorter2D.h"

#include <algorithm>
#include <new>

#include "Physics/PhysicsWorld2D.h"

namespace Oskeldar::Quorvane {

bool ComparePairs2D(const BroadphasePair2D& a, const BroadphasePair2D& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

bool PairSorter2D::Reserve(uint32_t capacity, const PhysicsWorldCeilings2D& ceilings, uint32_t maxRadixBits) {
    const uint32_t n = ceilings.awakeBodies + ceilings.sleepingBodies + ceilings.staticBodies;
    const uint64_t need = std::max<uint32_t>(n, 1);
    uint32_t bits = 32;
    // 1000 bodies need 10 bits, so two indices fit a 32-bit key. With maxRadixBits at 8, that
    // 20-bit key takes 3 passes. Above 65536 bodies the keys become 64-bit.
    for (uint32_t b = 1; b <= 32; ++b)
        if ((uint64_t(1) << b) >= need) {
            bits = b;
            break;
        }
    const bool narrow = 2 * bits <= 32;
    radixBits = std::min(std::max<uint32_t>(maxRadixBits, 1), narrow ? bits : 16u);
    radixPasses = (2 * bits + radixBits - 1) / radixBits;
    indexBits = 0;
    try {
        if (narrow) {
            ResizeUnfilled(keys32, capacity);
            ResizeUnfilled(scratch32, capacity);
            UnfilledVector<uint64_t>().swap(keys64);
            UnfilledVector<uint64_t>().swap(scratch64);
        } else {
            UnfilledVector<uint32_t>().swap(keys32);
            UnfilledVector<uint32_t>().swap(scratch32);
            ResizeUnfilled(keys64, capacity);
            ResizeUnfilled(scratch64, capacity);
        }
        histogram.assign(size_t(1) << radixBits, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    indexBits = bits;
    return true;
}

void PairSorter2D::Release() {
    indexBits = 0;
    UnfilledVector<uint32_t>().swap(keys32);
    UnfilledVector<uint32_t>().swap(scratch32);
    UnfilledVector<uint64_t>().swap(keys64);
    UnfilledVector<uint64_t>().swap(scratch64);
    std::vector<uint32_t>().swap(histogram);
}

template <typename Key>
void PairSorter2D::SortKeys(std::vector<BroadphasePair2D>& pairs, UnfilledVector<Key>& keys, UnfilledVector<Key>& scratch) {
    const size_t k = pairs.size();
    // With first in the high bits, numeric order is pair order: at 10 index bits, (3, 5) packs to
    // 3077. Indices must stay below 2^indexBits, or second would spill into first.
    for (size_t i = 0; i < k; ++i) keys[i] = (Key(pairs[i].first) << indexBits) | Key(pairs[i].second);
    Key* sorted = keys.data();
    const uint64_t radixSize = uint64_t(1) << radixBits;
    // With 8-bit digits, lists under 24 keys take the comparison sort.
    if (k < 3 * radixSize / 32 || histogram.size() < radixSize || scratch.size() < k) {
        std::sort(keys.begin(), keys.begin() + k);
    } else {
        Key* from = keys.data();
        Key* to = scratch.data();
        const Key mask = Key(radixSize - 1);
        for (uint32_t p = 0; p < radixPasses; ++p) {
            const uint32_t shift = p * radixBits;
            std::fill(histogram.begin(), histogram.begin() + radixSize, 0u);
            for (size_t i = 0; i < k; ++i) ++histogram[(from[i] >> shift) & mask];
            uint32_t sum = 0;
            for (uint64_t d = 0; d < radixSize; ++d) {
                const uint32_t c = histogram[d];
                histogram[d] = sum;
                sum += c;
            }
            // Going from the lowest digit up works only because each pass is stable: equal digits
            // keep the order of earlier passes.
            for (size_t i = 0; i < k; ++i) to[histogram[(from[i] >> shift) & mask]++] = from[i];
            std::swap(from, to);
        }
        // After an odd number of passes the result sits in scratch, so the pointer decides.
        sorted = from;
    }
    const Key low = (Key(1) << indexBits) - 1;
    size_t written = 0;
    // The keys are copies, so pairs can be overwritten while duplicates are skipped; the resize
    // then never grows the list.
    for (size_t i = 0; i < k; ++i) {
        if (i && sorted[i] == sorted[i - 1]) continue;
        pairs[written].first = uint32_t(sorted[i] >> indexBits);
        pairs[written].second = uint32_t(sorted[i] & low);
        ++written;
    }
    pairs.resize(written);
}

void PairSorter2D::SortAndDedupe(std::vector<BroadphasePair2D>& pairs) {
    const size_t k = pairs.size();
    if (k < 2) return;
    const bool narrow = 2 * indexBits <= 32;
    if (indexBits == 0 || (narrow ? keys32.size() : keys64.size()) < k) {
        std::sort(pairs.begin(), pairs.end(), ComparePairs2D);
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        return;
    }
    if (narrow)
        SortKeys(pairs, keys32, scratch32);
    else
        SortKeys(pairs, keys64, scratch64);
}

}  // namespace Oskeldar::Quorvane
