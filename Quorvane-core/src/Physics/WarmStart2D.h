#pragma once
// Warm-start matching: contact keys hashed and sorted by hash (a 4096-bucket distribution
// on the top 12 bits, then insertion sorts by hash and input position), and impulse
// tables kept in the same order, so priming and retaining walk two sorted lists.
// Step thread; the sort passes fan out over the job scheduler for large key counts.
#include <cstdint>
#include <vector>

#include "Physics/Narrowphase2D.h"

namespace Oskeldar::Quorvane {

// SplitMix64 finaliser of x + 0x9E3779B97F4A7C15.
uint64_t SplitMix2D(uint64_t x);
uint64_t ContactKeyHash2D(const ContactKey2D& key);

inline constexpr uint32_t kSupersededPoint = 4294967295u;

struct ContactImpulse2D {
    float normal = 0;
    float friction[2] = {};
};

class ImpulseTable2D {
public:
    std::vector<uint64_t> hashes;
    std::vector<ContactKey2D> keys;
    std::vector<ContactImpulse2D> impulses;
    std::vector<uint64_t> mergeHashes;
    std::vector<ContactKey2D> mergeKeys;
    std::vector<ContactImpulse2D> mergeImpulses;
    uint32_t length = 0;

    uint32_t Capacity() const { return uint32_t(hashes.size()); }
    void Reserve(uint32_t count, bool withMergeSet);  // throws std::bad_alloc
    void Release();
    void Swap(ImpulseTable2D& other);
    void Grow(uint32_t count);  // keeps [0, length)
    const ContactImpulse2D* Lookup(const ContactKey2D& key) const;
    const ContactImpulse2D* FindFrom(uint32_t& position, uint64_t hash, const ContactKey2D& key) const;
    // Merges a sorted table in; an incoming key replaces an equal stored one; a full merge
    // set drops the largest hashes.
    void Merge(const ImpulseTable2D& incoming);
};

class ContactKeyOrder2D {
public:
    std::vector<uint64_t> hashes;        // input order
    std::vector<uint32_t> order;         // input positions in sorted order
    std::vector<uint64_t> sortedHashes;  // per sorted position
    std::vector<uint32_t> taskHistograms;
    std::vector<uint32_t> bucketStart;
    uint32_t count = 0;
    uint32_t lastTasks = 0;  // tasks of the last sort's first two passes

    static constexpr uint32_t kBuckets = 4096;
    static constexpr uint32_t kMaxTasks = 64;

    void Reserve(uint32_t count);  // throws std::bad_alloc
    void Release();
    void Sort(const ContactKey2D* keys, uint32_t n);
};

}  // namespace Oskeldar::Quorvane
