#pragma once
// The stage objects of one 2D physics step, as the world owns them: gather, broadphase,
// narrowphase, contact solver, collision events, joints, joint solver and the process-wide
// sleep manager. Each holds its scratch, reserved once from the world's ceilings; a stage
// whose solving is not built yet reserves its capacity and returns its empty result, so
// the world's order, reset and capacity rules hold whatever each stage does. Main thread.
#include <cstdint>
#include <vector>

#include "Physics/Broadphase2D.h"
#include "Physics/CollisionEvents2D.h"
#include "Physics/ContactColouring2D.h"
#include "Physics/Gather2D.h"
#include "Physics/Joints2D.h"
#include "Physics/Narrowphase2D.h"
#include "Physics/SleepManager2D.h"
#include "Physics/WarmStart2D.h"

namespace Oskeldar::Quorvane {

struct PhysicsWorldCeilings2D;
struct Physics2DConfiguration;

struct ContactSolveReport2D {
    uint32_t solved = 0;
    uint32_t iterations = 0;
    uint32_t solverPath = 1;
    uint8_t velocitiesWritten = 0;
    uint8_t coloured = 0;
    uint32_t nonEmptyBatches = 0;
    uint32_t sweeps = 0;
    uint8_t overflow = 0;
    uint32_t unsolved = 0;
    uint8_t supportPassRan = 0;
    uint32_t supportedBodies = 0;
};

// Scratch of the one-sided support pass: contacts grouped by the body they support, and
// the supported bodies solved bottom first.
class SupportPass2D {
public:
    std::vector<uint32_t> supportStarts;
    std::vector<uint32_t> supportCursor;
    std::vector<uint32_t> groupedContacts;
    std::vector<int32_t> contactSupport;
    std::vector<uint32_t> supportedBodies;

    uint32_t Run(BodyScratch2D& bodies, const PhysicsContact2D* contacts, uint32_t count, float* normal, float* split,
                 const Physics2DConfiguration& config, float dt);
    void BuildSupportGraph(const BodyScratch2D& bodies, const PhysicsContact2D* contacts, uint32_t count);
    void OrderSupportedBodies(const BodyScratch2D& bodies);
    // One contact's one-sided solve on velX/velY/angVelZ (or the correction lanes).
    static void SolveOneSided(BodyScratch2D& bodies, const PhysicsContact2D& c, uint32_t supported, float bias,
                              float& accumulated, bool correction);
};

class ContactSolver2D {
public:
    bool Reserve(uint32_t contacts);
    bool Grow(uint32_t contacts);
    // Solves contacts [0, count) of one collision substep on the block path.
    const ContactSolveReport2D& Solve(BodyScratch2D& bodies, const std::vector<PhysicsContact2D>& contacts,
                                      const std::vector<ContactKey2D>& keys, uint32_t count,
                                      const Physics2DConfiguration& config, float dt);
    bool SolveBlock(BodyScratch2D& bodies, const std::vector<PhysicsContact2D>& contacts,
                    const std::vector<ContactKey2D>& keys, uint32_t first, uint32_t count,
                    const Physics2DConfiguration& config, float dt);
    int64_t IterateBlock(const PhysicsContact2D* contacts, uint32_t count, BodyScratch2D& bodies,
                         const Physics2DConfiguration& config, float dt, uint32_t iterations, float* normal,
                         float* tangent, float* split, uint32_t final);
    int64_t RestitutionPass(const PhysicsContact2D* contacts, uint32_t count, BodyScratch2D& bodies,
                            const Physics2DConfiguration& config);
    // The coloured path: false when it declines (the block path runs); true when it took
    // the contacts, solved or failed (the report says which).
    bool SolveColoured(BodyScratch2D& bodies, const std::vector<PhysicsContact2D>& contacts,
                       const std::vector<ContactKey2D>& keys, uint32_t count, const Physics2DConfiguration& config,
                       float dt);
    void SolveColouredRestitution(BodyScratch2D& bodies, const Physics2DConfiguration& config);
    bool SolveColourBatches(BodyScratch2D& bodies, const Physics2DConfiguration& config, float dt, uint32_t colour,
                            uint32_t iterations, uint32_t final);
    // True when some batch holds a run of three or more contacts of one pair.
    bool CheckOverlongBatches();
    bool PrepareColouring();
    void ReleaseColouring();
    // The block kernel alone (no scratch flag written), safe on batches that share no dynamic body.
    static int64_t CallBlockKernel(const PhysicsContact2D* contacts, uint32_t count, BodyScratch2D& bodies,
                                   const Physics2DConfiguration& config, float dt, uint32_t iterations, float* normal,
                                   float* tangent, float* split, uint32_t final);
    static void ReportDoDBRefusal(const char* passName, int64_t rc);
    static void RearmMessagesForTesting();

    // Warm starting: normal[i] and tangent[3i..3i+2] from the prior (then the sleeping)
    // table by key; tangent lanes 0 without friction; keys past the sort capacity untouched.
    void PrimeFromPriorImpulses(const ContactKey2D* keys, uint32_t n, float* normal, float* tangent, bool friction);
    // Writes the sorted keys with their impulses into nextImpulses (reusing the prime's sort).
    void RetainImpulses(const ContactKey2D* keys, uint32_t n, const float* normal, const float* tangent);
    // Keeps the prior impulses of contacts with a body that fell asleep in `frame`.
    void RememberSleepingImpulses(const PhysicsContact2D* contacts, const ContactKey2D* keys, uint32_t count,
                                  const uint32_t* sleepStamps, uint32_t bodyCount, uint32_t frame);

    // The range's impulse arrays, primed from the tables when warm starting applies, else zeroed.
    struct ImpulseRange2D {
        float* normal = nullptr;
        float* tangent = nullptr;
        float* split = nullptr;
    };
    ImpulseRange2D PrimeRange(const std::vector<ContactKey2D>& keys, uint32_t first, uint32_t count, bool warmStart,
                              bool friction);

    static constexpr uint32_t kWarmStartRange = 4096;
    // The largest capacity Grow accepts (process-wide; tests lower it).
    static uint32_t& SolverContactCeiling() {
        static uint32_t ceiling = 4294967295u;
        return ceiling;
    }

    std::vector<float> normalImpulses;
    std::vector<float> tangentImpulses;
    std::vector<float> splitImpulses;
    SupportPass2D supportPass;
    uint32_t contactCapacity = 0;
    ContactSolveReport2D report;
    ImpulseTable2D priorImpulses;
    ImpulseTable2D nextImpulses;
    ImpulseTable2D sleepingImpulses;
    ImpulseTable2D stagingImpulses;
    ContactKeyOrder2D currentKeyOrder;
    ContactKeyOrder2D stagingKeyOrder;
    std::vector<ContactKey2D> stagingKeys;
    std::vector<ContactImpulse2D> stagingImpulseValues;
    const ContactKey2D* lastSortedKeys = nullptr;
    ContactColouring2D colouring;
    std::vector<int64_t> batchResults;
    bool colouringPrepared = false;

private:
    bool Size(uint32_t contacts, bool keep);
};

// The phase durations of a pass, read only while the process-wide timing switch is on.
namespace PhysicsPhaseClock {
bool TimingEnabled();
void SetTimingEnabled(bool on);
// Nanoseconds on the steady clock; 0 without a read while timing is off.
int64_t Start();
int64_t Elapsed(int64_t start);
// Clock reads since start (diagnostics and tests).
uint64_t Reads();
}  // namespace PhysicsPhaseClock

namespace Physics2D::Detail {
// Test seams: each stage call is handed to the observer by name ("gather.reserve", ...);
// a reserve or grow named here fails, as an allocation failure would. Null clears.
void SetStageObserver(void (*observer)(const char* call));
void FailStage(const char* call);
void Note(const char* call);
bool Refused(const char* call);
}  // namespace Physics2D::Detail

}  // namespace Oskeldar::Quorvane
