/*
 * Carries contact impulses from one solve to the next by matching contact keys through sorted
 * hashes. PrimeFromPriorImpulses sorts the current keys and reads start values from priorImpulses,
 * then sleepingImpulses; RetainImpulses writes the solved values to nextImpulses in the same
 * order. RememberSleepingImpulses merges the impulses of contacts whose bodies just fell asleep
 * into sleepingImpulses. The tables must stay sorted by hash over [0, length), since lookups
 * search or walk them in that order. A hash only narrows the search: full keys decide a match, so
 * a collision cannot return another contact's impulse.
 */
#include "Physics/WarmStart2D.h"

#include <algorithm>
#include <utility>

#include "Jobs/JobScheduler.h"
#include "Physics/PhysicsJobs2D.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

template <typename Body>
struct IndexJob : ParallelForJob {
    const Body* body = nullptr;
    void Execute(uint32_t index) override { (*body)(index); }
};

// In parallel the indices may run at once and in any order, so a body must write only data of its
// own index. The job and body live on the stack, which relies on Dispatch returning after the last
// index has run.
template <typename Body>
void ForEachIndex(uint32_t count, bool parallel, const Body& body) {
    if (parallel && count > 1) {
        IndexJob<Body> job;
        job.body = &body;
        AccessDecl none;
        Physics::Dispatch(job, count, 1, none);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) body(i);
}

}  // namespace

// Each step can be undone, so different inputs never give the same output; collisions arise only
// where ContactKeyHash2D combines several values.
uint64_t SplitMix2D(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// The constant added on the B side makes the hash depend on which entity is A and which is B, and
// keeps equal entities from cancelling out.
uint64_t ContactKeyHash2D(const ContactKey2D& key) {
    return SplitMix2D(SplitMix2D(key.entityA) ^ (SplitMix2D(key.entityB) + 0x165667B19E3779F9ull) ^
                      (2ull * key.pointIndex));
}

// Drops the contents as well as sizing the table. A table that will receive Merge needs
// withMergeSet: without it Merge has no room and leaves the table empty.
void ImpulseTable2D::Reserve(uint32_t count, bool withMergeSet) {
    hashes.assign(count, 0);
    keys.assign(count, ContactKey2D{});
    impulses.assign(count, ContactImpulse2D{});
    const uint32_t m = withMergeSet ? count : 0;
    mergeHashes.assign(m, 0);
    mergeKeys.assign(m, ContactKey2D{});
    mergeImpulses.assign(m, ContactImpulse2D{});
    length = 0;
}

void ImpulseTable2D::Release() {
    // Swapping with a temporary gives the memory back, where clear would keep the capacity.
    for (auto* v : {&hashes, &mergeHashes}) std::vector<uint64_t>().swap(*v);
    for (auto* v : {&keys, &mergeKeys}) std::vector<ContactKey2D>().swap(*v);
    for (auto* v : {&impulses, &mergeImpulses}) std::vector<ContactImpulse2D>().swap(*v);
    length = 0;
}

void ImpulseTable2D::Swap(ImpulseTable2D& other) {
    hashes.swap(other.hashes);
    keys.swap(other.keys);
    impulses.swap(other.impulses);
    mergeHashes.swap(other.mergeHashes);
    mergeKeys.swap(other.mergeKeys);
    mergeImpulses.swap(other.mergeImpulses);
    std::swap(length, other.length);
}

void ImpulseTable2D::Grow(uint32_t count) {
    if (count <= Capacity()) return;
    hashes.resize(count, 0);
    keys.resize(count, ContactKey2D{});
    impulses.resize(count, ContactImpulse2D{});
    // Merge swaps the two sets, so they must stay the same size.
    if (!mergeHashes.empty()) {
        mergeHashes.resize(count, 0);
        mergeKeys.resize(count, ContactKey2D{});
        mergeImpulses.resize(count, ContactImpulse2D{});
    }
}

// Walks position forward only, so successive calls must ask for hashes in ascending order.
const ContactImpulse2D* ImpulseTable2D::FindFrom(uint32_t& position, uint64_t hash, const ContactKey2D& key) const {
    while (position < length && hashes[position] < hash) ++position;
    // The scan uses its own index and leaves position at the start of the equal run. With hashes
    // 10, 20, 20, 30, two different keys of hash 20 both search from index 1.
    for (uint32_t p = position; p < length && hashes[p] == hash; ++p)
        if (keys[p] == key) return &impulses[p];
    return nullptr;
}

const ContactImpulse2D* ImpulseTable2D::Lookup(const ContactKey2D& key) const {
    const uint64_t hash = ContactKeyHash2D(key);
    uint32_t position = uint32_t(std::lower_bound(hashes.begin(), hashes.begin() + length, hash) - hashes.begin());
    return FindFrom(position, hash, key);
}

// Merges into the merge set, swaps it in and squeezes out replaced entries. Stored 10, 20 and
// incoming 20, 30, with the same key at 20, give 10, new 20, old 20, 30, and then three entries. A
// replaced entry takes up room until that last pass.
void ImpulseTable2D::Merge(const ImpulseTable2D& incoming) {
    const uint32_t room = uint32_t(mergeHashes.size());
    uint32_t i = 0, j = 0, out = 0;
    while ((i < length || j < incoming.length) && out < room) {
        if (j >= incoming.length || (i < length && hashes[i] < incoming.hashes[j])) {
            mergeHashes[out] = hashes[i];
            mergeKeys[out] = keys[i];
            mergeImpulses[out++] = impulses[i++];
            continue;
        }
        const uint64_t h = incoming.hashes[j];
        // On equal hashes the incoming entry goes first, so stored entries with hash h are still
        // at i or later and can be marked before they are copied. The mark overwrites pointIndex,
        // so no real key may use kSupersededPoint.
        for (uint32_t k = i; k < length && hashes[k] == h; ++k)
            if (keys[k] == incoming.keys[j]) keys[k].pointIndex = kSupersededPoint;
        mergeHashes[out] = h;
        mergeKeys[out] = incoming.keys[j];
        mergeImpulses[out++] = incoming.impulses[j++];
    }
    hashes.swap(mergeHashes);
    keys.swap(mergeKeys);
    impulses.swap(mergeImpulses);
    length = out;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < length; ++k) {
        if (keys[k].pointIndex == kSupersededPoint) continue;
        hashes[kept] = hashes[k];
        keys[kept] = keys[k];
        impulses[kept++] = impulses[k];
    }
    length = kept;
}

void ContactKeyOrder2D::Reserve(uint32_t n) {
    hashes.assign(n, 0);
    order.assign(n, 0);
    sortedHashes.assign(n, 0);
    taskHistograms.assign(size_t(kMaxTasks) * kBuckets, 0);
    bucketStart.assign(kBuckets + 1, 0);
}

void ContactKeyOrder2D::Release() {
    std::vector<uint64_t>().swap(hashes);
    std::vector<uint32_t>().swap(order);
    std::vector<uint64_t>().swap(sortedHashes);
    std::vector<uint32_t>().swap(taskHistograms);
    std::vector<uint32_t>().swap(bucketStart);
    count = 0;
}

// Hashes and counts the keys per bucket, turns the counts into write positions, scatters the input
// positions and sorts each bucket. Ties go by input position, so the result does not depend on the
// number of tasks. Keys beyond the reserved size are left out.
void ContactKeyOrder2D::Sort(const ContactKey2D* keys, uint32_t n) {
    count = std::min(uint32_t(order.size()), n);
    lastTasks = 0;
    if (count == 0 || !keys) {
        count = 0;
        return;
    }
    const bool parallel =
        JobScheduler::WorkerCount() != 0 && count >= PhysicsTunables2D::ContactParallelMinItems();
    // About one task per 16384 keys, rounded up: 40000 keys in parallel give 3 tasks of up to
    // 13334 keys.
    const uint32_t tasks = parallel ? std::min<uint32_t>(kMaxTasks, (count + 16383) / 16384) : 1;
    const uint32_t range = (count + tasks - 1) / tasks;
    lastTasks = tasks;
    const auto span = [&](uint32_t t) {
        const uint32_t first = std::min(count, t * range);
        return std::pair<uint32_t, uint32_t>(first, std::min(count, first + range));
    };
    ForEachIndex(tasks, parallel, [&](uint32_t t) {
        uint32_t* hist = taskHistograms.data() + size_t(t) * kBuckets;
        std::fill(hist, hist + kBuckets, 0u);
        const auto [first, end] = span(t);
        for (uint32_t i = first; i < end; ++i) {
            hashes[i] = ContactKeyHash2D(keys[i]);
            // The bucket is the top 12 bits of the hash, so bucket order agrees with hash order
            // and the sorted buckets need no merge.
            ++hist[hashes[i] >> 52];
        }
    });
    uint32_t total = 0;
    // Replaces each count with the first slot its task writes in that bucket, so tasks never share
    // a slot. If bucket 0 has 3 keys from task 0 and 2 from task 1, their cursors are 0 and 3, and
    // bucket 1 starts at 5.
    for (uint32_t b = 0; b < kBuckets; ++b) {
        bucketStart[b] = total;
        for (uint32_t t = 0; t < tasks; ++t) {
            uint32_t& entry = taskHistograms[size_t(t) * kBuckets + b];
            const uint32_t old = entry;
            entry = total;
            total += old;
        }
    }
    bucketStart[kBuckets] = total;
    ForEachIndex(tasks, parallel, [&](uint32_t t) {
        uint32_t* cursor = taskHistograms.data() + size_t(t) * kBuckets;
        const auto [first, end] = span(t);
        // Relies on the same spans as the counting pass; a different split would run the cursors
        // into other tasks' slots.
        for (uint32_t i = first; i < end; ++i) order[cursor[hashes[i] >> 52]++] = i;
    });
    ForEachIndex(kMaxTasks, parallel, [&](uint32_t t) {
        const uint32_t per = kBuckets / kMaxTasks;
        for (uint32_t b = t * per; b < (t + 1) * per; ++b) {
            const uint32_t first = bucketStart[b], end = bucketStart[b + 1];
            for (uint32_t k = first + 1; k < end; ++k) {
                const uint32_t v = order[k];
                uint32_t at = k;
                while (at > first && (hashes[order[at - 1]] > hashes[v] ||
                                      (hashes[order[at - 1]] == hashes[v] && order[at - 1] > v))) {
                    order[at] = order[at - 1];
                    --at;
                }
                order[at] = v;
            }
            for (uint32_t k = first; k < end; ++k) sortedHashes[k] = hashes[order[k]];
        }
    });
}

// Writes start values at the keys' input positions. Without friction the tangents are zeroed but
// the normal impulse is still primed; the third tangent component is always 0.
void ContactSolver2D::PrimeFromPriorImpulses(const ContactKey2D* keys, uint32_t n, float* normal, float* tangent,
                                             bool friction) {
    currentKeyOrder.Sort(keys, n);
    lastSortedKeys = keys;
    const ContactKeyOrder2D& sorted = currentKeyOrder;
    const ImpulseTable2D& prior = priorImpulses;
    const ImpulseTable2D& sleeping = sleepingImpulses;
    Physics::ForEachWarmStartRange(sorted.count, kWarmStartRange, [&](uint32_t s, uint32_t e) {
        if (s >= e) return;
        // Each range finds its own starting point, so ranges can run independently, and then walks
        // the prior table forward with p.
        uint32_t p = uint32_t(std::lower_bound(prior.hashes.begin(), prior.hashes.begin() + prior.length,
                                               sorted.sortedHashes[s]) -
                              prior.hashes.begin());
        for (uint32_t j = s; j < e; ++j) {
            const uint32_t i = sorted.order[j];
            const ContactImpulse2D* found = prior.FindFrom(p, sorted.sortedHashes[j], keys[i]);
            // The prior table wins; the sleeping one is asked only for contacts missing there.
            if (!found && sleeping.length != 0) found = sleeping.Lookup(keys[i]);
            normal[i] = found ? found->normal : 0.0f;
            tangent[3 * size_t(i)] = found && friction ? found->friction[0] : 0.0f;
            tangent[3 * size_t(i) + 1] = found && friction ? found->friction[1] : 0.0f;
            tangent[3 * size_t(i) + 2] = 0.0f;
        }
    });
}

void ContactSolver2D::RetainImpulses(const ContactKey2D* keys, uint32_t n, const float* normal, const float* tangent) {
    // Reuses the order from priming if the same array and count come back. The pointer is
    // compared, not the contents, so the keys must not change in between.
    if (keys != lastSortedKeys || n != currentKeyOrder.count) currentKeyOrder.Sort(keys, n);
    // Forgotten after one use, so a key buffer refilled at the same address is sorted again.
    lastSortedKeys = nullptr;
    // If the table is too small, the contacts with the largest hashes are dropped and the rest
    // stays sorted.
    const uint32_t m = std::min(nextImpulses.Capacity(), currentKeyOrder.count);
    nextImpulses.length = m;
    const ContactKeyOrder2D& sorted = currentKeyOrder;
    ImpulseTable2D& next = nextImpulses;
    Physics::ForEachWarmStartRange(m, kWarmStartRange, [&](uint32_t s, uint32_t e) {
        for (uint32_t k = s; k < e; ++k) {
            const uint32_t i = sorted.order[k];
            next.hashes[k] = sorted.sortedHashes[k];
            next.keys[k] = keys[i];
            next.impulses[k] = {normal[i], {tangent[3 * size_t(i)], tangent[3 * size_t(i) + 1]}};
        }
    });
}

void ContactSolver2D::RememberSleepingImpulses(const PhysicsContact2D* contacts, const ContactKey2D* keys,
                                               uint32_t count, const uint32_t* sleepStamps, uint32_t bodyCount,
                                               uint32_t frame) {
    if (!sleepStamps || !contacts || !keys || count == 0) return;
    uint32_t j = 0;
    const uint32_t room = uint32_t(stagingKeys.size());
    for (uint32_t i = 0; i < count && j < room; ++i) {
        // A stamp equal to the current frame means the body fell asleep in it; one such body is
        // enough. The index is checked before the stamp is read.
        const bool fell = (contacts[i].a < bodyCount && sleepStamps[contacts[i].a] == frame) ||
                          (contacts[i].b < bodyCount && sleepStamps[contacts[i].b] == frame);
        if (!fell) continue;
        if (const ContactImpulse2D* found = priorImpulses.Lookup(keys[i])) {
            stagingKeys[j] = keys[i];
            stagingImpulseValues[j++] = *found;
        }
    }
    if (j == 0) return;
    // Merge expects a sorted table, and the staged keys are still in contact order.
    stagingKeyOrder.Sort(stagingKeys.data(), j);
    stagingImpulses.length = std::min(stagingImpulses.Capacity(), stagingKeyOrder.count);
    for (uint32_t k = 0; k < stagingImpulses.length; ++k) {
        const uint32_t i = stagingKeyOrder.order[k];
        stagingImpulses.hashes[k] = stagingKeyOrder.sortedHashes[k];
        stagingImpulses.keys[k] = stagingKeys[i];
        stagingImpulses.impulses[k] = stagingImpulseValues[i];
    }
    sleepingImpulses.Merge(stagingImpulses);
}

}  // namespace Oskeldar::Quorvane
