/*
 * Holds the test hooks and the phase clock of the physics step, and sizes the contact solver's
 * scratch. Reserve and Grow announce themselves through Note, let Refused force a failure, and
 * leave the buffers to Size; contactCapacity changes only after Size has succeeded.
 */
#include "Physics/PhysicsStages2D.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "Ecs/Composition.h"
#include "Host/MonotonicClock.h"
#include "Physics/PhysicsWorld2D.h"

namespace Oskeldar::Quorvane {
namespace {

void (*g_observer)(const char*) = nullptr;
std::string g_failing;
bool g_timing = false;
std::atomic<uint64_t> g_clockReads{0};

// Reserves n entries of a lane, as an allocation that may fail.
template <typename T>
bool ReserveLane(std::vector<T>& lane, uint64_t n, const char* call) {
    Physics2D::Detail::Note(call);
    if (n == 0 || Physics2D::Detail::Refused(call)) return false;
    try {
        lane.reserve(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void Physics2D::Detail::SetStageObserver(void (*observer)(const char*)) { g_observer = observer; }
// Null becomes the empty string, which Refused never matches, so it switches the forced failure
// off. One name is held at a time.
void Physics2D::Detail::FailStage(const char* call) { g_failing = call ? call : ""; }
void Physics2D::Detail::Note(const char* call) {
    if (g_observer) g_observer(call);
}
bool Physics2D::Detail::Refused(const char* call) { return !g_failing.empty() && g_failing == call; }

bool PhysicsPhaseClock::TimingEnabled() { return g_timing; }
void PhysicsPhaseClock::SetTimingEnabled(bool on) { g_timing = on; }
int64_t PhysicsPhaseClock::Start() {
    if (!g_timing) return 0;
    ++g_clockReads;
    return SteadyNowNs();
}
// Goes through Start, so a timed phase adds two to Reads.
int64_t PhysicsPhaseClock::Elapsed(int64_t start) { return g_timing ? Start() - start : 0; }
uint64_t PhysicsPhaseClock::Reads() { return g_clockReads; }

// keep selects Grow over Reserve for the four impulse tables. The flat impulse arrays are zeroed
// either way.
bool ContactSolver2D::Size(uint32_t contacts, bool keep) {
    try {
        if (keep) {
            for (ImpulseTable2D* t : {&priorImpulses, &nextImpulses, &sleepingImpulses, &stagingImpulses})
                t->Grow(contacts);
        } else {
            priorImpulses.Reserve(contacts, false);
            nextImpulses.Reserve(contacts, false);
            sleepingImpulses.Reserve(contacts, true);
            stagingImpulses.Reserve(contacts, false);
        }
        normalImpulses.assign(contacts, 0.0f);
        // Three values per contact, multiplied as size_t: 2,000,000,000 contacts need
        // 6,000,000,000 entries, which 32 bits cannot count.
        tangentImpulses.assign(3 * size_t(contacts), 0.0f);
        splitImpulses.assign(contacts, 0.0f);
        currentKeyOrder.Reserve(contacts);
        stagingKeyOrder.Reserve(contacts);
        stagingKeys.resize(contacts);
        stagingImpulseValues.resize(contacts);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The remembered key sort belongs to the buffers before resizing, so it must not be reused.
    lastSortedKeys = nullptr;
    return true;
}
bool ContactSolver2D::Reserve(uint32_t contacts) {
    Physics2D::Detail::Note("solver.reserve");
    if (contacts == 0 || Physics2D::Detail::Refused("solver.reserve") || !Size(contacts, false)) return false;
    ReleaseColouring();
    contactCapacity = contacts;
    return true;
}
bool ContactSolver2D::Grow(uint32_t contacts) {
    Physics2D::Detail::Note("solver.grow");
    // A request within the present capacity succeeds and leaves the scratch alone; this never
    // shrinks it.
    if (contacts <= contactCapacity) return true;
    if (contacts > SolverContactCeiling() || Physics2D::Detail::Refused("solver.grow")) return false;
    if (!Size(contacts, true)) return false;
    ReleaseColouring();
    contactCapacity = contacts;
    return true;
}

}  // namespace Oskeldar::Quorvane
