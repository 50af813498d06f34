// The contact solver's coloured path: the contacts in 4 colours of 64 batches that share no
// dynamic body, each colour's batches solved by the block kernel in parallel tasks, the
// colours one after another. Step thread; the batch tasks run on the workers.
#include <algorithm>

#include "Jobs/JobScheduler.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsJobs2D.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr uint32_t kSlots = ContactColouring2D::kSlots;

// A colour's batches share no dynamic body, so how its slots are grouped into jobs changes
// no bits: a job takes a run of slots, about two runs a thread, rather than each slot
// costing a submission and a wake-up of its own.
struct SlotRunJob : ParallelForJob {
    uint32_t slotsPerJob = 1;
    void Execute(uint32_t run) override {
        // The last run is cut at 64 when the slots do not divide evenly.
        const uint32_t end = std::min(kSlots, (run + 1) * slotsPerJob);
        for (uint32_t t = run * slotsPerJob; t < end; ++t) Slot(t);
    }
    virtual void Slot(uint32_t t) = 0;
};

template <typename Job>
void DispatchSlots(Job& job) {
    // With 7 workers this gives 64 / 16 = 4 slots a job and 16 jobs. With 5 it gives 5 slots and,
    // rounded up, 13 jobs, the last holding slots 60 to 63. From 32 workers on the division yields
    // 0, so the minimum of 1 applies.
    job.slotsPerJob = std::max<uint32_t>(1, kSlots / (2 * (JobScheduler::WorkerCount() + 1)));
    Physics::Dispatch(job, (kSlots + job.slotsPerJob - 1) / job.slotsPerJob, 1);
}

// Solves one batch per slot. The impulse arrays are indexed by coloured position, not by source
// contact, so each batch works on its own stretch of them.
struct ColourBatchSolveJob final : SlotRunJob {
    BodyScratch2D* bodies = nullptr;
    const ContactColouring2D* colouring = nullptr;
    float* normalImpulses = nullptr;
    float* tangentImpulses = nullptr;
    float* splitImpulses = nullptr;
    const Physics2DConfiguration* config = nullptr;
    float dt = 0;
    uint32_t iterations = 0;
    uint32_t colour = 0;
    uint32_t final = 0;
    int64_t* batchResults = nullptr;
    void Slot(uint32_t t) override {
        const uint32_t b = colour * kSlots + t;
        const uint32_t first = colouring->batchStart[b], n = colouring->batchCount[b];
        // An empty batch still writes 0, because batchResults is reused between colours and passes
        // and an old refusal would otherwise be read again.
        batchResults[t] = n == 0 ? 0
                                 : ContactSolver2D::CallBlockKernel(colouring->colouredContacts.data() + first, n,
                                                                    *bodies, *config, dt, iterations,
                                                                    normalImpulses + first,
                                                                    tangentImpulses + 3 * size_t(first),
                                                                    splitImpulses + first, final);
    }
};

// Flags a batch with three neighbouring contacts on one ordered pair, which the block kernel would
// reject. The coloured order has to be examined itself: two separate runs of the same pair can
// land next to each other in a batch, so two pairs of contacts become a run of four.
struct ColourBatchOverlongJob final : SlotRunJob {
    const ContactColouring2D* colouring = nullptr;
    uint32_t colour = 0;
    int64_t* batchResults = nullptr;
    void Slot(uint32_t t) override {
        const uint32_t b = colour * kSlots + t;
        const uint32_t first = colouring->batchStart[b], n = colouring->batchCount[b];
        const PhysicsContact2D* c = colouring->colouredContacts.data() + first;
        int64_t found = 0;
        // Starts at the third contact and compares it with the two before it, stopping at the
        // first hit.
        for (uint32_t i = 2; n > 2 && i < n && !found; ++i)
            found = c[i].a == c[i - 1].a && c[i].b == c[i - 1].b && c[i].a == c[i - 2].a && c[i].b == c[i - 2].b;
        batchResults[t] = found;
    }
};

struct ColourBatchRestitutionJob final : SlotRunJob {
    BodyScratch2D* bodies = nullptr;
    const ContactColouring2D* colouring = nullptr;
    const Physics2DConfiguration* config = nullptr;
    uint32_t colour = 0;
    int64_t* batchResults = nullptr;
    ContactSolver2D* solver = nullptr;
    void Slot(uint32_t t) override {
        const uint32_t b = colour * kSlots + t;
        const uint32_t first = colouring->batchStart[b], n = colouring->batchCount[b];
        batchResults[t] =
            n == 0 ? 0 : solver->RestitutionPass(colouring->colouredContacts.data() + first, n, *bodies, *config);
    }
};

}  // namespace

void ContactSolver2D::ReleaseColouring() {
    std::vector<int64_t>().swap(batchResults);
    colouring.Release();
    colouringPrepared = false;
}

// Allocates on first use and then reports ready until ReleaseColouring clears the flag. Storage is
// sized from contactCapacity at that moment, so a larger capacity takes effect here only after a
// release. A failed attempt frees what it took and the next call tries again.
bool ContactSolver2D::PrepareColouring() {
    if (colouringPrepared) return true;
    if (contactCapacity == 0) return false;
    try {
        batchResults.assign(kSlots, 0);
    } catch (const std::bad_alloc&) {
        ReleaseColouring();
        return false;
    }
    if (!colouring.Reserve(contactCapacity)) {
        ReleaseColouring();
        return false;
    }
    colouringPrepared = true;
    return true;
}

// Has to run before restitution: once velocities have changed, SolveColoured can no longer hand
// the substep to the block path.
bool ContactSolver2D::CheckOverlongBatches() {
    for (uint32_t colour = 0; colour < 4; ++colour) {
        ColourBatchOverlongJob job;
        job.colouring = &colouring;
        job.colour = colour;
        job.batchResults = batchResults.data();
        DispatchSlots(job);
        // Read before the next colour is dispatched, since the following job overwrites the same
        // 64 entries.
        for (int64_t r : batchResults)
            if (r) return true;
    }
    return false;
}

// Colours run one after another because a dynamic body may have contacts in several of them. A
// refused batch is logged and the solve continues, as on the block path.
void ContactSolver2D::SolveColouredRestitution(BodyScratch2D& bodies, const Physics2DConfiguration& config) {
    for (uint32_t colour = 0; colour < 4; ++colour) {
        ColourBatchRestitutionJob job;
        job.bodies = &bodies;
        job.colouring = &colouring;
        job.config = &config;
        job.colour = colour;
        job.batchResults = batchResults.data();
        job.solver = this;
        DispatchSlots(job);
        for (int64_t r : batchResults)
            if (r < 0) ReportDoDBRefusal("coloured restitution", r);
    }
}

bool ContactSolver2D::SolveColourBatches(BodyScratch2D& bodies, const Physics2DConfiguration& config, float dt,
                                         uint32_t colour, uint32_t iterations, uint32_t final) {
    // Written once on the step thread before the tasks start, since they call the kernel directly
    // and bypass IterateBlock.
    bodies.splitWritten = 1;
    ColourBatchSolveJob job;
    job.bodies = &bodies;
    job.colouring = &colouring;
    job.normalImpulses = normalImpulses.data();
    job.tangentImpulses = tangentImpulses.data();
    job.splitImpulses = splitImpulses.data();
    job.config = &config;
    job.dt = dt;
    job.iterations = iterations;
    job.colour = colour;
    job.final = final;
    job.batchResults = batchResults.data();
    DispatchSlots(job);
    // A refusal shows up only after the whole colour has run, so other batches of that colour may
    // already have changed their bodies.
    for (int64_t r : batchResults)
        if (r < 0) {
            ReportDoDBRefusal("coloured block", r);
            return false;
        }
    return true;
}

// Returns false only while the bodies are untouched, which lets Solve start the block path afresh.
// From restitution onwards it returns true, and a refusal shows as report.coloured remaining 0.
bool ContactSolver2D::SolveColoured(BodyScratch2D& bodies, const std::vector<PhysicsContact2D>& contacts,
                                    const std::vector<ContactKey2D>& keys, uint32_t count,
                                    const Physics2DConfiguration& config, float dt) {
    if (!config.colouredSolve || count < config.colouredMinContacts || JobScheduler::WorkerCount() < 2) return false;
    if (!PrepareColouring()) return false;
    // Static slots carry no inverse mass, so the whole scratch serves as the tiers.
    const GatherTier2D all{0, bodies.size(), bodies.size()}, none{};
    if (!colouring.Build(bodies, all, none, contacts, keys, count)) return false;
    if (CheckOverlongBatches()) return false;

    SolveColouredRestitution(bodies, config);
    const bool haveKeys = keys.size() >= count;
    // Keys are looked up in coloured order to match the accumulators. Without keys for all
    // contacts, colouredKeys holds only defaults, so priming is skipped and the accumulators are
    // zeroed instead.
    if (config.warmStart && haveKeys && (priorImpulses.length != 0 || sleepingImpulses.length != 0)) {
        PrimeFromPriorImpulses(colouring.colouredKeys.data(), count, normalImpulses.data(), tangentImpulses.data(),
                               config.warmStartFriction != 0);
    } else {
        std::fill(normalImpulses.begin(), normalImpulses.begin() + count, 0.0f);
        std::fill(tangentImpulses.begin(), tangentImpulses.begin() + 3 * size_t(count), 0.0f);
    }
    // The four colours first pass through the kernel with an iteration count of 0, before the
    // first sweep hands out the configured iterations.
    for (uint32_t colour = 0; colour < 4; ++colour)
        if (!SolveColourBatches(bodies, config, dt, colour, 0, 0)) {
            report.velocitiesWritten = colour > 0 ? 1 : 0;
            return true;
        }
    const uint32_t step = std::max<uint32_t>(1, config.colourSweepIterations);
    // Rounds up so that no iteration is lost: 10 iterations in steps of 4 make 3 sweeps of 4, 4
    // and 2. A larger step means fewer dispatches, but the colours see each other's results less
    // often.
    const uint32_t sweeps = (config.solverIterations + step - 1) / step;
    uint32_t remaining = config.solverIterations;
    for (uint32_t sweep = 0; sweep < sweeps; ++sweep) {
        const uint32_t i = std::min(remaining, step);
        remaining -= i;
        for (uint32_t colour = 0; colour < 4; ++colour)
            if (!SolveColourBatches(bodies, config, dt, colour, i, 1)) {
                report.velocitiesWritten = 1;
                return true;
            }
    }
    if (config.supportPass) {
        report.supportPassRan = 1;
        // Runs on the step thread after the last sweep. It must be given the coloured contacts,
        // because normalImpulses and splitImpulses are in that order.
        report.supportedBodies = supportPass.Run(bodies, colouring.colouredContacts.data(), count,
                                                 normalImpulses.data(), splitImpulses.data(), config, dt);
    }
    // Kept whatever warmStart says, as on the block path: only priming is a choice.
    if (haveKeys) RetainImpulses(colouring.colouredKeys.data(), count, normalImpulses.data(), tangentImpulses.data());
    report.solved = count;
    report.iterations = config.solverIterations;
    report.nonEmptyBatches = colouring.nonEmptyBatches;
    report.velocitiesWritten = 1;
    // Set only after a full solve; Solve reads it to decide whether the newly kept impulses
    // replace the previous ones.
    report.coloured = 1;
    report.sweeps = sweeps;
    return true;
}

}  // namespace Oskeldar::Quorvane
