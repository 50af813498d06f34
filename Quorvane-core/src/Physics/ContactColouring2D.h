#pragma once
// The contacts of one substep copied into 4 colours of 64 batches, placed by the grid cell
// of each manifold run's first point. The cell side is a little more than the largest
// dynamic body's diameter, so a dynamic body reaches one cell of each colour at most and
// the 64 batches of a colour share no dynamic body: they can be solved in parallel.
// Step thread; the classification and scatter fan out per chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "Physics/Gather2D.h"
#include "Physics/Narrowphase2D.h"

namespace Oskeldar::Quorvane {

struct ColouringChunk2D {
    uint32_t firstContact = 0;
    uint32_t endContact = 0;
    uint32_t runCount = 0;
    bool ok = true;
};

// Storage on 32-byte boundaries for the per-chunk histograms.
template <typename T>
struct Aligned32Allocator {
    using value_type = T;
    Aligned32Allocator() = default;
    template <typename U>
    Aligned32Allocator(const Aligned32Allocator<U>&) {}
    T* allocate(size_t n) {
        const size_t bytes = (n * sizeof(T) + 31) / 32 * 32;
        void* p = std::aligned_alloc(32, bytes ? bytes : 32);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U>
    bool operator==(const Aligned32Allocator<U>&) const { return true; }
};

class ContactColouring2D {
public:
    static constexpr uint32_t kColours = 4;
    static constexpr uint32_t kSlots = 64;
    static constexpr uint32_t kBatches = kColours * kSlots;

    std::vector<PhysicsContact2D> colouredContacts;
    std::vector<ContactKey2D> colouredKeys;
    std::vector<uint32_t> sourceContact;
    std::vector<uint32_t> runLength;
    std::vector<uint16_t> batchOfRun;
    std::vector<ColouringChunk2D> chunks;
    std::vector<uint32_t, Aligned32Allocator<uint32_t>> chunkHistograms;
    uint32_t batchStart[kBatches] = {};
    uint32_t batchCount[kBatches] = {};
    uint32_t colourFirst[kColours] = {};
    uint32_t colourCount[kColours] = {};
    uint32_t capacity = 0;
    uint32_t count = 0;
    uint32_t runs = 0;
    uint32_t nonEmptyBatches = 0;
    uint32_t largestBatch = 0;
    uint32_t smallestColour = 4294967295u;
    uint32_t largestColour = 0;
    float cellSize = 0;
    float maxExtent = 0;
    bool built = false;

    bool Reserve(uint32_t count);
    void Release();
    // Colours contacts [0, count); the largest extent is taken over the awake and sleeping
    // tiers. False means the coloured path cannot be used this substep.
    bool Build(const BodyScratch2D& bodies, const GatherTier2D& awakeTier, const GatherTier2D& sleepingTier,
               const std::vector<PhysicsContact2D>& contacts, const std::vector<ContactKey2D>& keys, uint32_t count);

    // The batch (colour x 64 + slot) of a point, or -1 when it is not finite or lies more
    // than 1e12 cells out.
    static int32_t BatchOfPoint(float x, float y, float cellSize);

    void ClassifyChunk(const std::vector<PhysicsContact2D>& contacts, uint32_t chunk);
    void ScatterChunk(const std::vector<PhysicsContact2D>& contacts, const std::vector<ContactKey2D>& keys,
                      bool keysCover, uint32_t chunk);

private:
    template <typename Body>
    void ForEachChunk(const Body& body);
    void ZeroStatistics();
};

}  // namespace Oskeldar::Quorvane
