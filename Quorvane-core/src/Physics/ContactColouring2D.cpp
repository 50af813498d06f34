/*
 * Sorts one substep's contacts into batches with a counting sort whose two passes can run in
 * parallel. Build derives the grid cell from the largest dynamic body, cuts the contacts into
 * chunks, has ClassifyChunk count each chunk's contacts per batch, turns those counts into write
 * positions and has ScatterChunk copy the contacts there. The chunk histograms link the two
 * passes: they hold counts after the first and serve as write cursors in the second. Reserve must
 * have succeeded for at least n contacts before Build, and a Build that returns false leaves the
 * statistics reset.
 */
#include "Physics/ContactColouring2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Jobs/JobScheduler.h"
#include "Physics/PhysicsJobs2D.h"

namespace Oskeldar::Quorvane {

namespace {

template <typename Body>
struct ChunkJob : ParallelForJob {
    const Body* body = nullptr;
    void Execute(uint32_t index) override { (*body)(index); }
};

// The pair is ordered, so neighbouring contacts (1, 2) and (2, 1) belong to different runs.
bool SameRun(const PhysicsContact2D& l, const PhysicsContact2D& r) { return l.a == r.a && l.b == r.b; }

float ExtentOf(const BodyScratch2D& bodies, uint32_t i) {
    // The half diagonal bounds a box at any rotation: half sizes 3 and 4 give an extent of 5.
    if (bodies.shape[i] != 0) return std::sqrt(bodies.halfWidth[i] * bodies.halfWidth[i] + bodies.halfHeight[i] * bodies.halfHeight[i]);
    return bodies.radius[i];
}

void WidenExtent(const BodyScratch2D& bodies, const GatherTier2D& tier, float& extent) {
    const uint64_t end = std::min<uint64_t>(uint64_t(tier.first) + tier.count, bodies.invMass.size());
    for (uint64_t i = tier.first; i < end; ++i) {
        // Bodies without inverse mass are passed over, so a huge static floor does not inflate the
        // cell. The negated test also drops a NaN mass.
        if (!(bodies.invMass[i] > 0)) continue;
        const float e = ExtentOf(bodies, uint32_t(i));
        if (e > extent) extent = e;
    }
}

}  // namespace

template <typename Body>
void ContactColouring2D::ForEachChunk(const Body& body) {
    const uint32_t n = uint32_t(chunks.size());
    if (JobScheduler::WorkerCount() != 0 && n > 1) {
        ChunkJob<Body> job;
        job.body = &body;
        // The job and the callable it points to live on the callers' stacks, so this relies on
        // Dispatch returning only after the last chunk has run.
        Physics::Dispatch(job, n, 1);
        return;
    }
    for (uint32_t c = 0; c < n; ++c) body(c);
}

void ContactColouring2D::ZeroStatistics() {
    count = runs = nonEmptyBatches = largestBatch = 0;
    // Starts at the largest uint32_t so that the first std::min in Build replaces it.
    smallestColour = 4294967295u;
    largestColour = 0;
    cellSize = maxExtent = 0;
    built = false;
    std::memset(batchStart, 0, sizeof batchStart);
    std::memset(batchCount, 0, sizeof batchCount);
    std::memset(colourFirst, 0, sizeof colourFirst);
    std::memset(colourCount, 0, sizeof colourCount);
}

bool ContactColouring2D::Reserve(uint32_t n) {
    // Capacity stays zero until every allocation has succeeded, so after a failed Reserve Build
    // refuses any count.
    capacity = 0;
    if (n == 0) {
        Release();
        return false;
    }
    try {
        colouredContacts.assign(n, PhysicsContact2D{});
        colouredKeys.assign(n, ContactKey2D{});
        sourceContact.assign(n, 0);
        runLength.assign(n, 0);
        batchOfRun.assign(n, 0);
        chunks.reserve(64);
        // Room for 64 chunks of 256 batch counters each, which is 16384.
        chunkHistograms.reserve(16384);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    capacity = n;
    return true;
}

void ContactColouring2D::Release() {
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // allocation.
    std::vector<PhysicsContact2D>().swap(colouredContacts);
    std::vector<ContactKey2D>().swap(colouredKeys);
    std::vector<uint32_t>().swap(sourceContact);
    std::vector<uint32_t>().swap(runLength);
    std::vector<uint16_t>().swap(batchOfRun);
    std::vector<ColouringChunk2D>().swap(chunks);
    decltype(chunkHistograms)().swap(chunkHistograms);
    capacity = 0;
    ZeroStatistics();
}

int32_t ContactColouring2D::BatchOfPoint(float x, float y, float cell) {
    const double cx = double(x) / double(cell);
    const double cy = double(y) / double(cell);
    if (!std::isfinite(cx) || !std::isfinite(cy) || std::fabs(cx) > 1e12 || std::fabs(cy) > 1e12) return -1;
    // Floor keeps cells equally wide across zero. Truncation would merge the cells on either side
    // of the origin into one of double width.
    const int64_t X = int64_t(std::floor(cx));
    const int64_t Y = int64_t(std::floor(cy));
    uint64_t h = (uint64_t(X) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(Y) * 0xC2B2AE3D27D4EB4Full);
    h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    const uint32_t slot = uint32_t((h ^ (h >> 32)) & 63u);
    // The parities of the cell coordinates pick the colour, so two different cells of one colour
    // lie at least one whole cell apart. With cell 2, the point (5.3, -0.2) falls in X = 2, Y =
    // -1, which is colour 2 and a batch from 128 to 191. Cells of one colour that hash to the same
    // slot merely share a batch.
    const uint32_t colour = 2u * uint32_t(uint64_t(Y) & 1u) + uint32_t(uint64_t(X) & 1u);
    return int32_t(colour * kSlots + slot);
}

void ContactColouring2D::ClassifyChunk(const std::vector<PhysicsContact2D>& contacts, uint32_t c) {
    ColouringChunk2D& chunk = chunks[c];
    uint32_t* histogram = chunkHistograms.data() + size_t(c) * kBatches;
    for (uint32_t i = chunk.firstContact; i < chunk.endContact;) {
        uint32_t length = 1;
        while (i + length < chunk.endContact && SameRun(contacts[i], contacts[i + length])) ++length;
        const int32_t batch = BatchOfPoint(contacts[i].point[0], contacts[i].point[1], cellSize);
        if (batch < 0) {
            chunk.ok = false;
            return;
        }
        // Length and batch are stored at the run's first index only. The run's other entries keep
        // old values, so readers must step from run to run as ScatterChunk does.
        runLength[i] = length;
        batchOfRun[i] = uint16_t(batch);
        histogram[batch] += length;
        ++chunk.runCount;
        i += length;
    }
}

void ContactColouring2D::ScatterChunk(const std::vector<PhysicsContact2D>& contacts,
                                      const std::vector<ContactKey2D>& keys, bool keysCover, uint32_t c) {
    const ColouringChunk2D& chunk = chunks[c];
    uint32_t* cursor = chunkHistograms.data() + size_t(c) * kBatches;
    for (uint32_t i = chunk.firstContact; i < chunk.endContact; i += runLength[i]) {
        // A reference, so the cursor moves on for this chunk's next run in the same batch. Chunks
        // own separate cursor rows and target ranges, which lets them write side by side without
        // locks.
        uint32_t& at = cursor[batchOfRun[i]];
        for (uint32_t g = i; g < i + runLength[i]; ++g, ++at) {
            colouredContacts[at] = contacts[g];
            sourceContact[at] = g;
            colouredKeys[at] = keysCover ? keys[g] : ContactKey2D{};
        }
    }
}

bool ContactColouring2D::Build(const BodyScratch2D& bodies, const GatherTier2D& awakeTier,
                               const GatherTier2D& sleepingTier, const std::vector<PhysicsContact2D>& contacts,
                               const std::vector<ContactKey2D>& keys, uint32_t n) {
    ZeroStatistics();
    // The output arrays hold capacity entries, and the passes index contacts up to n, so both
    // limits must hold before anything is written.
    if (n == 0 || n > capacity || n > contacts.size()) return false;
    float extent = 0;
    WidenExtent(bodies, awakeTier, extent);
    WidenExtent(bodies, sleepingTier, extent);
    if (!(extent > 0)) return false;
    const float cell = 2.0f * extent * 1.001953125f;
    if (!(cell >= 2.0f * extent)) return false;
    cellSize = cell;
    maxExtent = extent;
    count = n;
    built = true;

    const uint32_t tunedChunk = std::max<uint32_t>(PhysicsTunables2D::ColourChunkContacts(), 1);
    const uint32_t chunkSize =
        (JobScheduler::WorkerCount() != 0 && n >= PhysicsTunables2D::ColourParallelMinContacts()) ? tunedChunk : n;
    chunks.clear();
    for (uint32_t start = 0; start < n;) {
        // The end then moves forward until the pair changes, so that no run is split between
        // chunks. With a chunk size of 4 and contacts 3 and 4 on the same pair, the first chunk is
        // [0, 5) and the next starts at 5.
        uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(start) + chunkSize, n));
        while (end < n && SameRun(contacts[end - 1], contacts[end])) ++end;
        chunks.push_back({start, end, 0, true});
        start = end;
    }
    chunkHistograms.assign(size_t(kBatches) * chunks.size(), 0);

    const auto classify = [&](uint32_t c) { ClassifyChunk(contacts, c); };
    ForEachChunk(classify);
    uint32_t totalRuns = 0;
    for (const ColouringChunk2D& chunk : chunks) {
        if (!chunk.ok) {
            ZeroStatistics();
            return false;
        }
        totalRuns += chunk.runCount;
    }
    runs = totalRuns;

    uint32_t running = 0;
    // Batches form the outer loop and chunks the inner one, which keeps source order within a
    // batch and makes the layout independent of the chunk size. If two chunks count 3 and 2 for
    // batch 0 and 1 and 4 for batch 1, the entries become 0, 3, 5 and 6, and batch 1 starts at 5
    // with 5 contacts.
    for (uint32_t b = 0; b < kBatches; ++b) {
        batchStart[b] = running;
        for (size_t c = 0; c < chunks.size(); ++c) {
            uint32_t& entry = chunkHistograms[c * kBatches + b];
            const uint32_t old = entry;
            entry = running;
            running += old;
        }
        batchCount[b] = running - batchStart[b];
    }

    const bool keysCover = keys.size() >= n;
    const auto scatter = [&](uint32_t c) { ScatterChunk(contacts, keys, keysCover, c); };
    ForEachChunk(scatter);

    for (uint32_t colour = 0; colour < kColours; ++colour) {
        // The batches of a colour are numbered consecutively, so its contacts form one contiguous
        // range beginning at its first slot.
        colourFirst[colour] = batchStart[colour * kSlots];
        uint32_t sum = 0;
        for (uint32_t s = 0; s < kSlots; ++s) {
            const uint32_t bc = batchCount[colour * kSlots + s];
            sum += bc;
            if (bc) {
                ++nonEmptyBatches;
                largestBatch = std::max(largestBatch, bc);
            }
        }
        colourCount[colour] = sum;
        smallestColour = std::min(smallestColour, sum);
        largestColour = std::max(largestColour, sum);
    }
    return true;
}

}  // namespace Oskeldar::Quorvane
