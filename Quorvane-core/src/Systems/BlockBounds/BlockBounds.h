#pragma once
// Per-table bounds of 4096-row blocks for culling: every frame `FillBlockBoundsStores`
// refreshes one store per table with `pos` (three lanes) and `bsr` and without `bsx`, with
// each block's box padded by its largest radius, and a measure of how spatially coherent the
// row order is. Stores live in a process-wide registry whose entries never move, so other
// systems may keep references to them across the frame. Main thread, except the fill jobs
// of one table, which write disjoint blocks and are waited for.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ecs::DoDB {

struct BlockBoundsStore {
    std::vector<float> blocks;  // min x, y, z, max x, y, z per block
    uint64_t blockCount = 0;
    uint64_t rowCount = 0;
    std::string tableName;
    float coherence = 1.0f;  // mean relative block extent: ~0 well ordered, ~1 random
};

constexpr uint64_t kBoundsBlockRows = 4096;
// Tables of more blocks than this are filled by the job workers (when there are any).
constexpr uint64_t kBoundsInlineBlocks = 7;

// Fills `store` from the lanes; any null pointer, no rows or no name leaves it empty (its
// metric as it was).
void FillBlockBoundsStore(const float* pos0, const float* pos1, const float* pos2, const uint16_t* bsr, uint64_t rows,
                          const char* tableName, BlockBoundsStore& store);

class BlockBoundsRegistry {
public:
    struct Entry {
        std::string tableName;
        BlockBoundsStore store;
        uint8_t visited = 0;
        uint8_t eligible = 0;
        uint8_t eligibilityKnown = 0;
    };

    static BlockBoundsRegistry& Instance();

    // The store of that table, or a shared empty one.
    const BlockBoundsStore& Find(const char* name, uint64_t length) const;
    Entry& FindOrAdd(const std::string& name);
    // Eligible for drawing: the table exists with `sort_key`, `gpu_slot`, a column named
    // exactly `bsr` and exactly three `pos` lanes. Recomputed only when the catalogue
    // version moved or some entry is not known yet.
    void RefreshEligibility(uint64_t catalogueVersion);

    // Entries in insertion order.
    const std::deque<std::unique_ptr<Entry>>& Entries() const { return entries_; }
    std::deque<std::unique_ptr<Entry>>& Entries() { return entries_; }
    // How many times the eligibility was recomputed (for tests).
    uint64_t EligibilityPasses() const { return passes_; }

private:
    std::deque<std::unique_ptr<Entry>> entries_;
    uint64_t version_ = ~uint64_t(0);
    uint64_t passes_ = 0;
};

// The per-frame refresh of every matching table.
void FillBlockBoundsStores();

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
