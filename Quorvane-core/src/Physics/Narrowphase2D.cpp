/*
 * Turns the broadphase's candidate pairs into a dense contact list with a matching key list. Run
 * sorts pairs into buckets by shape kind, plans chunks that each own a separate range of the slot
 * buffer, runs a contact kernel per chunk, then packs the results. PartitionSolid and SupportOrder
 * then reorder contacts and keys together, the second taking the solid count the first returns.
 * Reserve must succeed before Run can yield contacts. Positions come from counts, not job timing,
 * so the order is the same with jobs or inline.
 */
#include "Physics/Narrowphase2D.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <limits>
#include <new>

#include "Ecs/DoDB/Engine/PhysicsKernels.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Physics/PhysicsJobs2D.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

// RunChunk hands slots to the kernels through a reinterpret_cast, so a change to either record
// that shifts depth or alters the size must stop the build.
static_assert(sizeof(PhysicsContact2D) == sizeof(::PhysicsContact2D) && offsetof(PhysicsContact2D, depth) ==
                  offsetof(::PhysicsContact2D, depth),
              "the contact record is DoDB's");
static_assert(sizeof(BroadphasePair2D) == sizeof(::BroadphasePair2D), "pairs are DoDB's couples");

bool g_clampLogged = false, g_supportLogged = false;

// 1 box-box, 2 exactly one box, 0 circles (shape 1 is a box, anything else a circle).
uint32_t KindOf(const BodyScratch2D& bodies, uint32_t first, uint32_t second) {
    const bool boxA = bodies.shape[first] == 1, boxB = bodies.shape[second] == 1;
    return boxA && boxB ? 1u : (boxA || boxB ? 2u : 0u);
}

// Writes a pair into its bucket at `at` couples; bucket 2 holds (circle, box).
void Put(uint32_t* bucket, uint32_t kind, uint32_t at, const BodyScratch2D& bodies, uint32_t first, uint32_t second) {
    // RunChunk passes sphere columns before box columns for kind 2, so a (box, circle) pair such
    // as (3, 7) is stored as (7, 3).
    if (kind == 2 && bodies.shape[first] == 1) std::swap(first, second);
    bucket[2 * size_t(at)] = first;
    bucket[2 * size_t(at) + 1] = second;
}

// A chunk size of 0 would leave the `first += c` loops stuck at their start, so the smallest step
// is 1.
uint32_t Chunk(uint32_t c) { return c < 2 ? 1u : c; }

struct CountJob : ParallelForJob {
    Narrowphase2D* narrowphase = nullptr;
    const BodyScratch2D* bodies = nullptr;
    const std::vector<BroadphasePair2D>* pairs = nullptr;
    void Execute(uint32_t index) override { narrowphase->CountChunk(*bodies, *pairs, index); }
};
struct FillJob : ParallelForJob {
    Narrowphase2D* narrowphase = nullptr;
    const BodyScratch2D* bodies = nullptr;
    const std::vector<BroadphasePair2D>* pairs = nullptr;
    void Execute(uint32_t index) override { narrowphase->FillChunk(*bodies, *pairs, index); }
};
struct NarrowphaseJob : ParallelForJob {
    Narrowphase2D* narrowphase = nullptr;
    const BodyScratch2D* bodies = nullptr;
    void Execute(uint32_t index) override { narrowphase->RunChunk(*bodies, index); }
};
struct EmitJob : ParallelForJob {
    Narrowphase2D* narrowphase = nullptr;
    const BodyScratch2D* bodies = nullptr;
    void Execute(uint32_t index) override { narrowphase->EmitChunk(*bodies, index); }
};

// Callers use the jobs' results straight after this returns, and the job records sit on their
// stack, so they count on Dispatch having finished the work by then.
template <typename Job>
void Fan(const Job& job, uint32_t count) {
    AccessDecl access = Physics::MakeBroadphaseAccess();
    const int32_t grain = PhysicsTunables2D::NarrowphaseGrain();
    // The grain is raised to 1 before the cast, as a negative value would become a huge unsigned
    // one.
    Physics::Dispatch(job, count, uint32_t(std::max(grain, 1)), access);
}

ContactKey2D KeyOf(const BodyScratch2D& bodies, const PhysicsContact2D& c, uint32_t pointIndex) {
    return {bodies.entityId[c.a], bodies.entityId[c.b], pointIndex};
}

bool SamePair(const PhysicsContact2D& l, const PhysicsContact2D& r) {
    return l.a == r.a && l.b == r.b;
}

}  // namespace

void Narrowphase2D::RearmMessagesForTesting() { g_clampLogged = g_supportLogged = false; }

std::vector<uint32_t>& Narrowphase2D::Bucket(uint32_t kind) {
    return kind == 0 ? circleCirclePairs : (kind == 1 ? boxBoxPairs : circleBoxPairs);
}

// A ceiling of 100 gives n = 200, which is both 100 index couples in each bucket, enough if the
// pairs are all one kind, and 200 contact slots at two per pair. pairCeiling changes only once the
// allocations have succeeded; while it is 0, Run produces nothing.
bool Narrowphase2D::Reserve(uint32_t ceiling) {
    Physics2D::Detail::Note("narrowphase.reserve");
    if (ceiling == 0 || Physics2D::Detail::Refused("narrowphase.reserve")) return false;
    const size_t n = 2 * size_t(ceiling);
    try {
        circleCirclePairs.reserve(n);
        boxBoxPairs.reserve(n);
        circleBoxPairs.reserve(n);
        // slots is assigned, not just reserved, because Run takes its size as the budget and the
        // kernels write into it directly.
        slots.assign(n, PhysicsContact2D{});
        contacts.reserve(n);
        chunks.reserve(std::max<size_t>(chunks.capacity(), 64));
        supportBuckets.resize(n);
        supportHistogram.resize(1025);
        supportContacts.resize(n);
        supportKeys.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    pairCeiling = ceiling;
    return true;
}

const NarrowphaseReport2D& Narrowphase2D::Run(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs) {
    Physics2D::Detail::Note("narrowphase.run");
    report = {};
    chunks.clear();
    if (pairCeiling == 0 || pairs.empty()) {
        // Old contacts and keys have to go as well, or the later reordering calls would work on
        // the previous run's results.
        for (uint32_t k = 0; k < 3; ++k) Bucket(k).clear();
        contacts.clear();
        keys.clear();
        return report;
    }
    report.pairs = uint32_t(pairs.size());
    // Decided once per run, so kernels and emission agree; with no workers or too few pairs, the
    // chunks run inline.
    large_ = JobScheduler::WorkerCount() != 0 && report.pairs >= PhysicsTunables2D::NarrowphaseParallelMinPairs();

    if (large_ && PhysicsTunables2D::NarrowphaseParallel()) {
        BucketPairsInParallel(bodies, pairs);
    } else {
        for (uint32_t k = 0; k < 3; ++k) Bucket(k).clear();
        for (const BroadphasePair2D& p : pairs) {
            const uint32_t kind = KindOf(bodies, p.first, p.second);
            std::vector<uint32_t>& bucket = Bucket(kind);
            const size_t at = bucket.size() / 2;
            bucket.resize(bucket.size() + 2);
            Put(bucket.data(), kind, uint32_t(at), bodies, p.first, p.second);
        }
    }

    // Chunk planning against the slot budget.
    const uint32_t budget = uint32_t(slots.size());
    const uint32_t c = Chunk(PhysicsTunables2D::NarrowphaseChunkPairs());
    uint32_t used = 0;
    for (uint32_t kind = 0; kind < 3; ++kind) {
        const uint32_t n = uint32_t(Bucket(kind).size() / 2);
        (kind == 0 ? report.circleCirclePairs : kind == 1 ? report.boxBoxPairs : report.circleBoxPairs) = n;
        // The 64-bit counter lets `first + c` pass the 32-bit limit without wrapping, so the loop
        // ends even for a very large chunk size.
        for (uint64_t first = 0; first < n; first += c) {
            const uint32_t end = uint32_t(std::min<uint64_t>(first + c, n));
            const uint32_t wanted = kMaxContactsPerPair * (end - uint32_t(first));
            // used never passes budget, so granted ranges stay inside slots and do not overlap.
            // With 64-pair chunks and a budget of 200, the first chunk gets 128 slots at 0, the
            // second gets 72 of its 128 at 128, and the third gets 0.
            const uint32_t granted = used >= budget ? 0u : std::min(wanted, budget - used);
            if (granted < wanted) {
                report.clamped = 1;
                if (!g_clampLogged) {
                    g_clampLogged = true;
                    LogLine::BeginError()
                        << "[Physics2D] narrowphase filled the contact scratch (" << budget
                        << ") -- the excess is CLAMPED, so some overlapping bodies are not resolved this substep and "
                           "sink into each other. The contact scratch grows with the broadphase's pair scratch, so "
                           "reaching this means that growth could not allocate; the step reports contactGrowthFailed.";
                }
            }
            chunks.push_back({uint8_t(kind), uint32_t(first), end, used, granted, 0, 0});
            used += granted;
            // Nothing is left for this kind, so its remaining pairs get no chunk. The outer loop
            // goes on, because the later kinds' pair counts still have to reach the report.
            if (granted == 0) break;
        }
    }

    DispatchChunks(bodies);
    return report;
}

// Two passes replace the serial append: count each kind per chunk, turn the counts into start
// offsets, then fill. Chunks follow pair order, so each bucket ends up ordered as the serial loop
// would leave it.
void Narrowphase2D::BucketPairsInParallel(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs) {
    const uint32_t c = Chunk(PhysicsTunables2D::NarrowphaseChunkPairs());
    const uint32_t n = uint32_t(pairs.size());
    bucketChunks.clear();
    for (uint64_t first = 0; first < n; first += c)
        bucketChunks.push_back({uint32_t(first), uint32_t(std::min<uint64_t>(first + c, n)), {}, {}});
    CountJob count;
    count.narrowphase = this;
    count.bodies = &bodies;
    count.pairs = &pairs;
    Fan(count, uint32_t(bucketChunks.size()));
    for (uint32_t kind = 0; kind < 3; ++kind) {
        uint32_t total = 0;
        for (PairBucketChunk2D& r : bucketChunks) {
            // Chunks holding 3 and 2 box-box pairs start at couples 0 and 3, and that bucket is
            // resized to 10 indices.
            r.offsets[kind] = total;
            total += r.counts[kind];
        }
        // Has to happen before the fill jobs start, as they write through raw data pointers that a
        // later resize could invalidate.
        Bucket(kind).resize(2 * size_t(total));
    }
    FillJob fill;
    fill.narrowphase = this;
    fill.bodies = &bodies;
    fill.pairs = &pairs;
    Fan(fill, uint32_t(bucketChunks.size()));
}

void Narrowphase2D::CountChunk(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs, uint32_t index) {
    PairBucketChunk2D& r = bucketChunks[index];
    r.counts[0] = r.counts[1] = r.counts[2] = 0;
    for (uint32_t i = r.firstPair; i < r.endPair; ++i) ++r.counts[KindOf(bodies, pairs[i].first, pairs[i].second)];
}

// Classifies with the same KindOf as CountChunk, so it writes exactly the counted number of
// couples and stays within the range its offsets open.
void Narrowphase2D::FillChunk(const BodyScratch2D& bodies, const std::vector<BroadphasePair2D>& pairs, uint32_t index) {
    const PairBucketChunk2D& r = bucketChunks[index];
    uint32_t at[3] = {r.offsets[0], r.offsets[1], r.offsets[2]};
    uint32_t* out[3] = {circleCirclePairs.data(), boxBoxPairs.data(), circleBoxPairs.data()};
    for (uint32_t i = r.firstPair; i < r.endPair; ++i) {
        const uint32_t kind = KindOf(bodies, pairs[i].first, pairs[i].second);
        Put(out[kind], kind, at[kind]++, bodies, pairs[i].first, pairs[i].second);
    }
}

void Narrowphase2D::DispatchChunks(const BodyScratch2D& bodies) {
    if (chunks.empty()) {
        contacts.clear();
        keys.clear();
        return;
    }
    if (large_) {
        NarrowphaseJob job;
        job.narrowphase = this;
        job.bodies = &bodies;
        Fan(job, uint32_t(chunks.size()));
    } else {
        for (uint32_t i = 0; i < chunks.size(); ++i) RunChunk(bodies, i);
    }
    EmitContactsAndKeys(bodies);
}

void Narrowphase2D::RunChunk(const BodyScratch2D& bodies, uint32_t index) {
    NarrowphaseChunk2D& chunk = chunks[index];
    chunk.emitted = 0;
    const uint32_t count = chunk.endPair - chunk.firstPair;
    if (count == 0) return;
    const auto* p = reinterpret_cast<const ::BroadphasePair2D*>(Bucket(chunk.kind).data()) + chunk.firstPair;
    auto* out = reinterpret_cast<::PhysicsContact2D*>(slots.data() + chunk.firstSlot);
    const BodyScratch2D::Views& v = bodies.views;
    const SphereColumns spheres{v.center2[0], v.center2[1], v.center2[2], v.radius};
    const BoxColumns2D boxes{v.box2[0], v.box2[1], v.box2[2], v.box2[3], v.box2[4], v.box2[5]};
    const BoxColumns3D boxes3{v.box3[0], v.box3[1], v.box3[2], v.box3[3], v.box3[4],
                              v.box3[5], v.box3[6], v.box3[7], v.box3[8], v.box3[9]};
    uint32_t produced = 0;
    // Starts negative so that a kind matching none of the three calls emits nothing.
    int64_t rc = -9;
    if (chunk.kind == 0) rc = dodb_contacts_sphere_sphere(p, count, &spheres, out, chunk.slotCount, &produced);
    if (chunk.kind == 1) rc = dodb_contacts_box_box_2d(p, count, &boxes, out, chunk.slotCount, &produced);
    if (chunk.kind == 2) rc = dodb_contacts_sphere_box(p, count, &spheres, &boxes3, out, chunk.slotCount, &produced);
    // A negative result drops the chunk's contacts. The cap keeps emission from reading past the
    // chunk's slots into its neighbour's.
    chunk.emitted = rc < 0 ? 0u : std::min(produced, chunk.slotCount);
}

void Narrowphase2D::EmitChunk(const BodyScratch2D& bodies, uint32_t index) {
    const NarrowphaseChunk2D& chunk = chunks[index];
    for (uint32_t i = 0; i < chunk.emitted; ++i) {
        const PhysicsContact2D& c = slots[chunk.firstSlot + i];
        const uint32_t at = chunk.outputOffset + i;
        contacts[at] = c;
        // `i > 0` keeps the look-back inside this chunk, at a key just written. Chunks hold whole
        // pairs, so a pair's points are not split between jobs. Contacts (4, 9), (4, 9), (4, 10)
        // get points 0, 1, 0.
        const uint32_t point = i > 0 && SamePair(c, slots[chunk.firstSlot + i - 1]) ? keys[at - 1].pointIndex + 1 : 0;
        keys[at] = KeyOf(bodies, c, point);
    }
}

// Packs the used slots, leaving out the gaps after short chunks. Both branches keep chunk order:
// the first fixes positions up front so the copy can be split into jobs, the second appends.
void Narrowphase2D::EmitContactsAndKeys(const BodyScratch2D& bodies) {
    if (PhysicsTunables2D::NarrowphaseParallelEmit()) {
        uint32_t total = 0;
        for (NarrowphaseChunk2D& chunk : chunks) {
            chunk.outputOffset = total;
            total += chunk.emitted;
        }
        contacts.resize(total);
        keys.resize(total);
        if (total != 0) {
            if (large_) {
                EmitJob job;
                job.narrowphase = this;
                job.bodies = &bodies;
                Fan(job, uint32_t(chunks.size()));
            } else {
                for (uint32_t i = 0; i < chunks.size(); ++i) EmitChunk(bodies, i);
            }
        }
    } else {
        contacts.clear();
        keys.clear();
        for (const NarrowphaseChunk2D& chunk : chunks)
            contacts.insert(contacts.end(), slots.begin() + chunk.firstSlot,
                            slots.begin() + chunk.firstSlot + chunk.emitted);
        keys.reserve(contacts.size());
        for (size_t i = 0; i < contacts.size(); ++i) {
            const uint32_t point = i > 0 && SamePair(contacts[i], contacts[i - 1]) ? keys[i - 1].pointIndex + 1 : 0;
            keys.push_back(KeyOf(bodies, contacts[i], point));
        }
    }
    report.contacts = uint32_t(contacts.size());
}

// The result is the length of the solid prefix that SupportOrder expects. If keys and contacts
// differ in length, nothing moves and the full count is returned.
uint32_t Narrowphase2D::PartitionSolid(const BodyScratch2D& bodies) {
    Physics2D::Detail::Note("narrowphase.partition-solid");
    if (contacts.empty()) return 0;
    const uint32_t n = uint32_t(contacts.size());
    if (keys.size() != contacts.size()) return n;
    const auto nonSolid = [&](const PhysicsContact2D& c) {
        // Bit 0 of colliderFlags marks a non-solid collider; a body with no flag entry counts as
        // solid. One flagged body is enough to make the contact non-solid.
        const auto flag = [&](uint32_t i) { return i < bodies.colliderFlags.size() && (bodies.colliderFlags[i] & 1u); };
        return flag(c.a) || flag(c.b);
    };
    uint32_t solid = 0;
    bool any = false;
    for (const PhysicsContact2D& c : contacts) any = any || nonSolid(c);
    if (!any) return n;
    std::vector<PhysicsContact2D> c2;
    std::vector<ContactKey2D> k2;
    c2.reserve(n);
    k2.reserve(n);
    // Pass 0 takes the solid contacts and pass 1 the rest, each in existing order, so solid,
    // non-solid, solid becomes contacts 0, 2, 1 with a result of 2.
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < n; ++i)
            if (nonSolid(contacts[i]) == (pass == 1)) {
                c2.push_back(contacts[i]);
                k2.push_back(keys[i]);
                if (pass == 0) ++solid;
            }
    std::copy(c2.begin(), c2.end(), contacts.begin());
    std::copy(k2.begin(), k2.end(), keys.begin());
    return solid;
}

// A stable counting sort over 1024 height bands, lowest first. Contacts in one band keep their
// order even if their heights differ a little; over a 10-unit range a band is about 0.01 units.
// Contacts from solidCount on stay where they are.
void Narrowphase2D::SupportOrder(const BodyScratch2D& bodies, uint32_t solidCount) {
    Physics2D::Detail::Note("narrowphase.support-order");
    const uint32_t n = std::min(uint32_t(contacts.size()), solidCount);
    if (n < 2 || keys.size() != contacts.size()) return;
    if (supportBuckets.size() < n || supportContacts.size() < n || supportKeys.size() < n ||
        supportHistogram.size() < 1025) {
        if (!g_supportLogged) {
            g_supportLogged = true;
            LogLine::BeginError()
                << "[Physics2D] the support-order scratch holds " << uint32_t(supportBuckets.size()) << " bucket and "
                << uint32_t(supportContacts.size()) << " contact slots against " << n
                << " solid contacts, so the contacts are solved in narrowphase order this substep, NOT support order. "
                   "Reserve sizes both from pairs*kMaxContactsPerPair and FollowBroadphaseGrowth re-Reserves on "
                   "growth, so reaching this means neither kept up; the ordering is skipped rather than applied to a "
                   "truncated prefix.";
        }
        return;
    }
    // A missing or non-finite height counts as 0, which keeps NaN and infinity out of lo and hi.
    const auto height = [&](uint32_t i) {
        const float y = i < bodies.posY.size() ? bodies.posY[i] : 0.0f;
        return std::isfinite(y) ? y : 0.0f;
    };
    const auto value = [&](const PhysicsContact2D& c) { return std::min(height(c.a), height(c.b)); };
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    for (uint32_t i = 0; i < n; ++i) {
        const float v = value(contacts[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Equal heights would divide by zero below, and there is nothing to reorder anyway.
    if (!(hi - lo > 0.0f)) return;
    std::fill(supportHistogram.begin(), supportHistogram.end(), 0u);
    for (uint32_t i = 0; i < n; ++i) {
        const float x = (value(contacts[i]) - lo) / (hi - lo) * 1023.0f;
        // With heights from 0 to 10, height 5 gives 511.5 and band 511, and height 10 gives band
        // 1023. The first test also catches NaN before the integer cast.
        const uint32_t bucket = !(x > 0.0f) ? 0u : (x >= 1023.0f ? 1023u : uint32_t(x));
        supportBuckets[i] = bucket;
        // Counting one entry higher means that, after the running sum, entry b holds the number of
        // contacts in bands below b, which is where band b starts.
        ++supportHistogram[bucket + 1];
    }
    for (uint32_t i = 1; i < 1025; ++i) supportHistogram[i] += supportHistogram[i - 1];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = supportHistogram[supportBuckets[i]]++;
        supportContacts[at] = contacts[i];
        supportKeys[at] = keys[i];
    }
    std::copy(supportContacts.begin(), supportContacts.begin() + n, contacts.begin());
    std::copy(supportKeys.begin(), supportKeys.begin() + n, keys.begin());
}

}  // namespace Oskeldar::Quorvane
