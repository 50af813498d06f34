/*
 * Keeps one padded min/max box per block of rows for each table the query matches, plus a score of
 * how far the blocks spread over the table. FillBlockBoundsStores drives a refresh: it clears the
 * visited flags, refills the store of each named batch, empties the stores no batch reached, and
 * then has the registry bring eligibility up to date. Stores are emptied rather than removed, so a
 * reference to one stays usable while its contents change.
 */
#include "Systems/BlockBounds/BlockBounds.h"

#include <algorithm>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

namespace {

// Borrowed inputs and the output array shared by the blocks of one fill. It owns nothing, so the
// lanes and the box array must stay in place until the last block is done.
struct FillContext {
    const float* pos[3];
    const uint16_t* bsr;
    uint64_t rows;
    float* out;
};

// The caller must pass a block whose first row exists, because p[first] is read without a test.
// With 5000 rows, block 1 covers rows 4096 to 4999. Only the six floats at block * 6 are written,
// which lets several blocks run at once.
void FillBlock(const FillContext& c, uint64_t block) {
    const uint64_t first = block * kBoundsBlockRows;
    const uint64_t end = std::min(c.rows, first + kBoundsBlockRows);
    float* box = c.out + block * 6;
    for (int a = 0; a < 3; ++a) {
        const float* p = c.pos[a];
        // Eight running minima and maxima, folded at the end.
        float lo[8], hi[8];
        // Seeding with a real row means a block of fewer than eight rows still folds to correct
        // values. With 4100 rows, block 1 has four rows, so the loop of eights never runs and the
        // tail loop handles them.
        std::fill(lo, lo + 8, p[first]);
        std::fill(hi, hi + 8, p[first]);
        uint64_t i = first;
        for (; i + 8 <= end; i += 8)
            for (int k = 0; k < 8; ++k) {
                lo[k] = std::min(lo[k], p[i + k]);
                hi[k] = std::max(hi[k], p[i + k]);
            }
        float mn = *std::min_element(lo, lo + 8), mx = *std::max_element(hi, hi + 8);
        for (; i < end; ++i) {
            mn = std::min(mn, p[i]);
            mx = std::max(mx, p[i]);
        }
        box[a] = mn;
        box[3 + a] = mx;
    }
    // Unsigned order of the bit patterns is the numeric order of non-negative halves.
    uint16_t r = 0;
    for (uint64_t i = first; i < end; ++i) r = std::max(r, c.bsr[i]);
    // One pad serves all six faces, taken from the largest radius in the block: a radius of 1.5
    // gives 1.5 * 2 + 4 = 7.
    const float pad = dodb_half_to_float(r) * 2.0f + 4.0f;
    for (int a = 0; a < 3; ++a) {
        box[a] -= pad;
        box[3 + a] += pad;
    }
}

struct FillJob final : ParallelForJob {
    const FillContext* context = nullptr;
    void Execute(uint32_t block) override { FillBlock(*context, block); }
};

void Empty(BlockBoundsStore& s) {
    s.blockCount = 0;
    s.rowCount = 0;
    s.tableName.clear();
}

bool HasColumn(const ListedTable& t, const char* name) {
    for (const ListedColumn& c : t.columns)
        if (c.name == name) return true;
    return false;
}

}  // namespace

void FillBlockBoundsStore(const float* pos0, const float* pos1, const float* pos2, const uint16_t* bsr, uint64_t rows,
                          const char* tableName, BlockBoundsStore& store) {
    // Clearing comes before the argument test, so a rejected call cannot leave last frame's counts
    // behind. The old floats stay in the vector, so readers must go by blockCount and not by the
    // vector's size.
    Empty(store);
    if (!pos0 || !pos1 || !pos2 || !bsr || rows == 0 || !tableName) return;
    // Rounds up so that a partial last block gets a box: 4096 rows give 1 block, 4097 give 2.
    const uint64_t blocks = (rows + kBoundsBlockRows - 1) / kBoundsBlockRows;
    store.blocks.resize(blocks * 6);
    // The data pointer is taken after the resize, which may move the array.
    FillContext c{{pos0, pos1, pos2}, bsr, rows, store.blocks.data()};
    if (JobScheduler::WorkerCount() != 0 && blocks > kBoundsInlineBlocks) {
        FillJob job;
        job.context = &c;
        // The job and its context live on this stack frame, so the wait must finish before they go
        // out of scope. It also completes the boxes before the code below reads them.
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, uint32_t(blocks), 0));
    } else {
        for (uint64_t b = 0; b < blocks; ++b) FillBlock(c, b);
    }
    store.blockCount = blocks;
    store.rowCount = rows;
    store.tableName = tableName;
    // The table's overall box is built from the padded block boxes, so block and table extents are
    // measured alike.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint64_t b = 0; b < blocks; ++b)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], store.blocks[b * 6 + a]);
            hi[a] = std::max(hi[a], store.blocks[b * 6 + 3 + a]);
        }
    double total = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        double s = 0;
        for (int a = 0; a < 3; ++a) {
            const double extent = double(hi[a]) - double(lo[a]);
            // An axis with almost no extent, or a NaN one, adds nothing, which avoids dividing by
            // zero. The sum is still divided by three.
            if (!(extent > 1e-9)) continue;
            s += (double(store.blocks[b * 6 + 3 + a]) - double(store.blocks[b * 6 + a])) / extent;
        }
        total += s / 3.0;
    }
    // Mean over the blocks of their average share of the table's extent. A single block scores 1.
    // Two blocks that each cover half of x but all of y and z score (0.5 + 1 + 1) / 3, about 0.83.
    store.coherence = float(total / double(blocks));
}

BlockBoundsRegistry& BlockBoundsRegistry::Instance() {
    static BlockBoundsRegistry registry;
    return registry;
}

// Length and bytes are compared, so the name needs no terminator. The entry's own name is
// searched, not the store's, so a table whose store was emptied is still found, with a block count
// of 0.
const BlockBoundsStore& BlockBoundsRegistry::Find(const char* name, uint64_t length) const {
    static const BlockBoundsStore empty;
    if (!name) return empty;
    for (const auto& e : entries_)
        if (e->tableName.size() == length && std::memcmp(e->tableName.data(), name, length) == 0) return e->store;
    return empty;
}

// Each entry has its own allocation, so the returned reference survives later additions.
BlockBoundsRegistry::Entry& BlockBoundsRegistry::FindOrAdd(const std::string& name) {
    for (auto& e : entries_)
        if (e->tableName == name) return *e;
    entries_.push_back(std::make_unique<Entry>());
    entries_.back()->tableName = name;
    return *entries_.back();
}

// A new entry forces a pass even when the catalogue version has not moved. The pass then covers
// all entries, not just the new one.
void BlockBoundsRegistry::RefreshEligibility(uint64_t catalogueVersion) {
    const bool allKnown =
        std::all_of(entries_.begin(), entries_.end(), [](const auto& e) { return e->eligibilityKnown != 0; });
    if (catalogueVersion == version_ && allKnown) return;
    ++passes_;
    const std::vector<ListedTable> tables = ListTables();
    for (auto& e : entries_) {
        // Reset first, so a table that has left the catalogue ends up ineligible.
        e->eligible = 0;
        for (const ListedTable& t : tables) {
            if (t.name != e->tableName) continue;
            e->eligible = HasColumn(t, "sort_key") && HasColumn(t, "gpu_slot") && HasColumn(t, "bsr") &&
                          HasColumn(t, "pos_0") && HasColumn(t, "pos_1") && HasColumn(t, "pos_2") &&
                          !HasColumn(t, "pos_3");
            break;
        }
        // Set even when no table of that name was listed. Otherwise such an entry would force a
        // full pass on each call.
        e->eligibilityKnown = 1;
    }
    version_ = catalogueVersion;
}

void FillBlockBoundsStores() {
    BlockBoundsRegistry& reg = BlockBoundsRegistry::Instance();
    for (auto& e : reg.Entries()) e->visited = 0;
    static ArchetypeQuery query{Exact("pos", 3), Exact("bsr", 1), Forbid("bsx")};
    for (const QueryBatch& b : query.Fetch()) {
        // Entries are keyed by table name, so a batch without one has nowhere to go.
        if (!b.tableName || !*b.tableName) continue;
        BlockBoundsRegistry::Entry& e = reg.FindOrAdd(b.tableName);
        FillBlockBoundsStore(static_cast<const float*>(b.Column(0, 0)), static_cast<const float*>(b.Column(0, 1)),
                             static_cast<const float*>(b.Column(0, 2)), static_cast<const uint16_t*>(b.Column(1)),
                             b.rows, b.tableName, e.store);
        e.visited = 1;
    }
    // A table that no longer matches, or is gone, must not keep offering its old boxes.
    for (auto& e : reg.Entries())
        if (!e->visited) Empty(e->store);
    // Runs last so that entries added in the loop above get their eligibility in the same refresh.
    reg.RefreshEligibility(dodb_catalog());
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
