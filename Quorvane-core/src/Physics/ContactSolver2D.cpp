// The contact solver's block path: restitution, warm-started block iterations with split
// position correction through DoDB's per-entity kernels, and the impulses kept for the
// next substep. Step thread.
#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/Engine/PhysicsKernels.h"
#include "Host/Log.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

// These flags are shared by all solver instances, so each message is logged once until
// RearmMessagesForTesting clears them.
bool g_overflowLogged = false, g_shortLogged = false, g_runLogged = false, g_refusalLogged = false;

// The cast copies nothing, so the namespaced and the global contact struct must keep the same
// layout.
const ::PhysicsContact2D* Raw(const PhysicsContact2D* c) { return reinterpret_cast<const ::PhysicsContact2D*>(c); }

}  // namespace

void ContactSolver2D::RearmMessagesForTesting() {
    g_overflowLogged = g_shortLogged = g_runLogged = g_refusalLogged = false;
}

void ContactSolver2D::ReportDoDBRefusal(const char* passName, int64_t rc) {
    // One flag covers the restitution, block and coloured passes. After the first refusal, a
    // refusal in a different pass is not logged either.
    if (g_refusalLogged) return;
    g_refusalLogged = true;
    LogLine::BeginError() << "[Physics2D] the " << passName << " pass was REJECTED by DoDB (rc=" << rc
                          << ") running dodb_solver_iterate_block_per_entity_2d_split. Every per-entity kernel "
                             "returns INVALID_ARG on a NULL column, so one likely cause is that the gather did not "
                             "materialise `friction` / `restitution`; the _2d kernel additionally rejects the call "
                             "when any contact carries a non-zero normal[2] or point[2]. The block pass rejects "
                             "WHOLE-CALL, so on that pass every contact this substep went unsolved and bodies fell "
                             "through one another for a frame.";
}

// Tries the coloured path first and falls back to the block path when SolveColoured returns false,
// which it does only before touching a velocity. A true result ends the substep even if a kernel
// refused halfway, because running the block path on partly solved bodies would apply impulses
// twice.
const ContactSolveReport2D& ContactSolver2D::Solve(BodyScratch2D& bodies, const std::vector<PhysicsContact2D>& contacts,
                                                   const std::vector<ContactKey2D>& keys, uint32_t count,
                                                   const Physics2DConfiguration& config, float dt) {
    Physics2D::Detail::Note("solver.solve");
    report = {};
    bodies.ClearSplitVelocities();
    // The negated comparison rejects a NaN dt as well as zero and negative ones. The report is
    // then all defaults, and the split velocities have already been cleared.
    if (contacts.empty() || !(dt > 0.0f)) return report;
    const uint32_t n = std::min(count, uint32_t(contacts.size()));
    // Only the leading contacts are solved: 1000 contacts against a capacity of 900 leave the last
    // 100 unsolved and counted in the report.
    const uint32_t m = std::min(contactCapacity, n);
    if (m < n) {
        report.overflow = 1;
        report.unsolved = n - m;
        if (!g_overflowLogged) {
            g_overflowLogged = true;
            LogLine::BeginError() << "[Physics2D] the contact solver was handed " << n << " contacts but holds "
                                  << contactCapacity
                                  << " -- the excess is NOT SOLVED this substep, so those bodies sink into each "
                                     "other. The solver grows with the narrowphase, so reaching this means the two "
                                     "fell out of step.";
        }
    }
    if (m == 0) return report;
    // Emptied before either path runs. If the keys do not cover the contacts, nothing is retained,
    // and the swap after a successful solve then installs an empty table instead of outdated
    // impulses.
    nextImpulses.length = 0;
    if (SolveColoured(bodies, contacts, keys, m, config, dt)) {
        // The tables change places only after a complete coloured solve, so a refused one keeps
        // the earlier impulses for the next substep.
        if (report.coloured) priorImpulses.Swap(nextImpulses);
        return report;
    }
    // Runs before the block iterations, on the velocities the bodies arrive with. A refusal here
    // is logged but does not stop the block solve.
    const int64_t rc = RestitutionPass(contacts.data(), m, bodies, config);
    if (rc < 0) ReportDoDBRefusal("restitution", rc);
    if (SolveBlock(bodies, contacts, keys, 0, m, config, dt)) {
        priorImpulses.Swap(nextImpulses);
        report.solved = m;
        report.iterations = config.solverIterations;
        report.velocitiesWritten = 1;
    }
    return report;
}

// Validates the whole range before calling the kernel, then primes, iterates, runs the optional
// support pass and retains the impulses, in that order. A false result tells Solve not to swap the
// impulse tables.
bool ContactSolver2D::SolveBlock(BodyScratch2D& bodies, const std::vector<PhysicsContact2D>& contacts,
                                 const std::vector<ContactKey2D>& keys, uint32_t first, uint32_t count,
                                 const Physics2DConfiguration& config, float dt) {
    if (count == 0) return false;
    // Each contact takes one normal, three tangent and one split value, so 300 tangent floats
    // serve 100 contacts. The smallest of the three arrays sets the limit.
    const uint64_t room = std::min({normalImpulses.size(), tangentImpulses.size() / 3, splitImpulses.size()});
    if (room < uint64_t(first) + count) {
        if (!g_shortLogged) {
            g_shortLogged = true;
            LogLine::BeginError() << "[Physics2D] the solver was handed contacts [" << first << ", " << first + count
                                  << ") but the accumulators only serve " << room
                                  << ". The substep is SKIPPED -- nothing is solved and no velocity is written. "
                                     "Reserve() sizes both from the pair ceiling, so reaching this means Reserve "
                                     "failed partway or was never called for this ceiling.";
        }
        return false;
    }
    // Looks for three neighbouring contacts on the same ordered pair, since one such run makes the
    // kernel reject the entire call. For (1, 2), (1, 2), (1, 2) the third contact brings the
    // length to 3 and the range is refused; a change of pair in between restarts the count. Fewer
    // than three contacts cannot fail.
    if (count > 2) {
        uint32_t runStart = first;
        for (uint32_t i = first + 1; i < first + count; ++i) {
            const bool same = contacts[i].a == contacts[i - 1].a && contacts[i].b == contacts[i - 1].b;
            if (!same) {
                runStart = i;
                continue;
            }
            if (i - runStart + 1 < 3) continue;
            if (!g_runLogged) {
                g_runLogged = true;
                LogLine::BeginError()
                    << "[Physics2D] narrowphase emitted 3+ consecutive contacts for the ordered pair ("
                    << contacts[i].a << ", " << contacts[i].b << ") starting at contact " << runStart
                    << ". The block solver rejects a manifold run longer than two points, and it rejects the WHOLE "
                       "call -- so every contact this substep would go unsolved and every body would fall through "
                       "every other, from this one pair. The substep is skipped instead. Cap the emitting kernel at "
                       "kMaxContactsPerPair.";
            }
            return false;
        }
    }
    const ImpulseRange2D range = PrimeRange(keys, first, count, config.warmStart != 0, config.warmStartFriction != 0);
    float* normal = range.normal;
    float* tangent = range.tangent;
    float* split = range.split;
    const bool haveKeys = keys.size() >= uint64_t(first) + count;
    const int64_t rc =
        IterateBlock(contacts.data() + first, count, bodies, config, dt, config.solverIterations, normal, tangent, split, 0);
    if (rc < 0) {
        ReportDoDBRefusal("block", rc);
        return false;
    }
    // The support pass works on the kernel's accumulated impulses in place, so it has to come
    // before RetainImpulses for its changes to be carried into the next substep.
    if (config.supportPass) {
        report.supportPassRan = 1;
        report.supportedBodies = supportPass.Run(bodies, contacts.data() + first, count, normal, split, config, dt);
    }
    // Kept whatever warmStart says: the collision events read each contact's impulse from
    // the kept table, and only priming is a choice.
    if (haveKeys) RetainImpulses(keys.data() + first, count, normal, tangent);
    return true;
}

// Returns pointers into the accumulators, offset to the first contact, with three tangent floats
// per contact. They stay valid only while those vectors are not reallocated.
ContactSolver2D::ImpulseRange2D ContactSolver2D::PrimeRange(const std::vector<ContactKey2D>& keys, uint32_t first,
                                                            uint32_t count, bool warmStart, bool friction) {
    ImpulseRange2D range{normalImpulses.data() + first, tangentImpulses.data() + 3 * size_t(first),
                         splitImpulses.data() + first};
    // Priming needs a key for each contact in the range and at least one non-empty table to look
    // in. Otherwise the normal and tangent values are zeroed, because they still hold the results
    // of an earlier solve.
    if (warmStart && keys.size() >= uint64_t(first) + count &&
        (priorImpulses.length != 0 || sleepingImpulses.length != 0)) {
        PrimeFromPriorImpulses(keys.data() + first, count, range.normal, range.tangent, friction);
    } else {
        std::fill(range.normal, range.normal + count, 0.0f);
        std::fill(range.tangent, range.tangent + 3 * size_t(count), 0.0f);
    }
    return range;
}

int64_t ContactSolver2D::IterateBlock(const PhysicsContact2D* contacts, uint32_t count, BodyScratch2D& bodies,
                                      const Physics2DConfiguration& config, float dt, uint32_t iterations,
                                      float* normal, float* tangent, float* split, uint32_t final) {
    // Set here and not in CallBlockKernel, because the coloured batch tasks call that function
    // concurrently and should not all write one shared flag.
    bodies.splitWritten = 1;
    return CallBlockKernel(contacts, count, bodies, config, dt, iterations, normal, tangent, split, final);
}

// Gathers the column pointers for the kernel and uses no solver members, so tasks can call it in
// parallel on batches that share no dynamic body. The contact and impulse pointers must already be
// offset to the same first contact.
int64_t ContactSolver2D::CallBlockKernel(const PhysicsContact2D* contacts, uint32_t count, BodyScratch2D& bodies,
                                         const Physics2DConfiguration& config, float dt, uint32_t iterations,
                                         float* normal, float* tangent, float* split, uint32_t final) {
    const BodyScratch2D::Views& v = bodies.views;
    // The first three posVel columns are the position and the next three the linear velocity.
    const Vec3Columns position{v.posVel[0], v.posVel[1], v.posVel[2]};
    const Vec3Columns velocity{v.posVel[3], v.posVel[4], v.posVel[5]};
    const Vec3Columns angular{v.angVel[0], v.angVel[1], v.angVel[2]};
    float* const correction[3] = {v.split[0], v.split[1], v.split[2]};
    return dodb_solver_iterate_block_per_entity_2d_split(
        Raw(contacts), count, bodies.invMass.data(), bodies.invInertia.data(), &position, &velocity, &angular,
        correction, dt, iterations, config.baumgarte, config.linearSlop, config.splitSlop, bodies.friction.data(),
        normal, tangent, split, final);
}

int64_t ContactSolver2D::RestitutionPass(const PhysicsContact2D* contacts, uint32_t count, BodyScratch2D& bodies,
                                         const Physics2DConfiguration& config) {
    const float g = std::hypot(config.gravityX, config.gravityY);
    // The speed gravity adds over two of the longest allowed substeps: with gravity 9.81 and a
    // maximum of 1/60 s it is about 0.327. Using the configured maximum instead of dt keeps the
    // threshold steady when substeps vary in length. The lower bound of 1e-6 covers a maximum of
    // zero.
    const float threshold = 2.0f * g * std::max(1e-6f, config.maxSubstepSeconds);
    const BodyScratch2D::Views& v = bodies.views;
    const Vec3Columns position{v.posVel[0], v.posVel[1], v.posVel[2]};
    const Vec3Columns velocity{v.posVel[3], v.posVel[4], v.posVel[5]};
    const Vec3Columns angular{v.angVel[0], v.angVel[1], v.angVel[2]};
    return dodb_solver_restitution_per_entity(Raw(contacts), count, bodies.invMass.data(), bodies.invInertia.data(),
                                              &position, &velocity, &angular, bodies.restitution.data(), threshold);
}

// Goes through the supported bodies from lowest to highest and solves each against its supports as
// if those could not move. In a stack, the body underneath has therefore been handled before the
// one resting on it. Each body gets four velocity passes and then four position correction passes,
// continuing from the impulses the kernel left in normal and split.
uint32_t SupportPass2D::Run(BodyScratch2D& bodies, const PhysicsContact2D* contacts, uint32_t count, float* normal,
                           float* split, const Physics2DConfiguration& config, float dt) {
    if (count == 0 || !contacts || !normal || !split || !(dt > 0.0f)) return 0;
    BuildSupportGraph(bodies, contacts, count);
    OrderSupportedBodies(bodies);
    bodies.splitWritten = 1;
    const float deep = config.linearSlop + config.splitSlop;
    for (uint32_t body : supportedBodies) {
        const uint32_t first = supportStarts[body], end = supportStarts[body + 1];
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t k = first; k < end; ++k) {
                const uint32_t i = groupedContacts[k];
                // normal[i] is passed by reference, so the total for this contact keeps growing or
                // shrinking across the passes.
                SolveOneSided(bodies, contacts[i], body, 0.0f, normal[i], false);
            }
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t k = first; k < end; ++k) {
                const uint32_t i = groupedContacts[k];
                // Contacts no deeper than both slops together are left alone, yet the bias below
                // subtracts only linearSlop. With baumgarte 0.2, dt 0.01, linearSlop 0.005 and
                // depth 0.025, the bias is -0.4, which asks for a separating speed of 0.4.
                if (!(contacts[i].depth > deep)) continue;
                const float bias = -config.baumgarte / dt * (contacts[i].depth - config.linearSlop);
                SolveOneSided(bodies, contacts[i], body, bias, split[i], true);
            }
    }
    return uint32_t(supportedBodies.size());
}

// Assigns each contact to at most one supported body and groups the contact indices by body with a
// counting sort. Afterwards the contacts of body b are groupedContacts from supportStarts[b] up
// to, but not including, supportStarts[b + 1].
void SupportPass2D::BuildSupportGraph(const BodyScratch2D& bodies, const PhysicsContact2D* contacts, uint32_t count) {
    const uint32_t n = uint32_t(bodies.invMass.size());
    contactSupport.assign(count, -1);
    supportStarts.assign(size_t(n) + 1, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const PhysicsContact2D& c = contacts[i];
        // Contacts naming a body outside the scratch keep the -1 from the assign and join no
        // group.
        if (c.a >= n || c.b >= n) continue;
        const bool dynA = bodies.invMass[c.a] > 0.0f, dynB = bodies.invMass[c.b] > 0.0f;
        const float yA = bodies.posY[c.a], yB = bodies.posY[c.b];
        int32_t supported = -1;
        // The normal points from b towards a, so a rests on b when its y is at least 0.5, within
        // 60 degrees of straight up for a unit normal. Between two dynamic bodies a must also be
        // strictly higher. A dynamic box a on a static floor b with normal (0, 1) gives a.
        if (dynA && c.normal[1] >= 0.5f && (!dynB || yA > yB)) supported = int32_t(c.a);
        else if (!dynB) supported = -1;
        else if (c.normal[1] <= -0.5f && !(dynA && yA >= yB)) supported = int32_t(c.b);
        contactSupport[i] = supported;
        if (supported >= 0) ++supportStarts[size_t(supported) + 1];
    }
    // Counts were stored one place to the right, so the running sum yields start offsets. If
    // bodies 0, 1 and 2 have 0, 2 and 1 contacts, the array goes from 0, 0, 2, 1 to 0, 0, 2, 3.
    for (uint32_t b = 0; b < n; ++b) supportStarts[b + 1] += supportStarts[b];
    // The fill advances a copy, because Run still needs the unchanged starts.
    supportCursor.assign(supportStarts.begin(), supportStarts.end());
    groupedContacts.resize(supportStarts[n]);
    for (uint32_t i = 0; i < count; ++i)
        if (contactSupport[i] >= 0) groupedContacts[supportCursor[uint32_t(contactSupport[i])]++] = i;
}

void SupportPass2D::OrderSupportedBodies(const BodyScratch2D& bodies) {
    supportedBodies.clear();
    for (uint32_t b = 0; b + 1 < supportStarts.size(); ++b)
        if (supportStarts[b + 1] > supportStarts[b]) supportedBodies.push_back(b);
    // The stable sort keeps bodies of equal height in index order, so the solve order is
    // repeatable.
    std::stable_sort(supportedBodies.begin(), supportedBodies.end(),
                     [&](uint32_t l, uint32_t r) { return bodies.posY[l] < bodies.posY[r]; });
}

// Applies one impulse along the normal to the supported body alone. The other body's velocity
// still enters the relative speed, but its inverse mass and inertia are taken as zero, so it does
// not change.
void SupportPass2D::SolveOneSided(BodyScratch2D& bodies, const PhysicsContact2D& c, uint32_t supported, float bias,
                                  float& accumulated, bool correction) {
    const float nx = c.normal[0], ny = c.normal[1];
    const uint32_t a = c.a, b = c.b;
    const float mA = a == supported ? bodies.invMass[a] : 0.0f, iA = a == supported ? bodies.invInertia[a] : 0.0f;
    const float mB = b == supported ? bodies.invMass[b] : 0.0f, iB = b == supported ? bodies.invInertia[b] : 0.0f;
    const float rAx = c.point[0] - bodies.posX[a], rAy = c.point[1] - bodies.posY[a];
    const float rBx = c.point[0] - bodies.posX[b], rBy = c.point[1] - bodies.posY[b];
    const float rnA = rAx * ny - rAy * nx, rnB = rBx * ny - rBy * nx;
    const float k = mA + mB + iA * rnA * rnA + iB * rnB * rnB;
    // With no inverse mass or inertia acting along the normal there is nothing to move, and the
    // division below would be by zero.
    if (!(k > 0.0f)) return;
    // Correction goes into the split velocities, so pushing bodies apart adds no speed to their
    // real motion.
    std::vector<float>& vx = correction ? bodies.splitVelX : bodies.velX;
    std::vector<float>& vy = correction ? bodies.splitVelY : bodies.velY;
    std::vector<float>& w = correction ? bodies.splitAngVel : bodies.angVelZ;
    const float vAx = vx[a] - w[a] * rAy, vAy = vy[a] + w[a] * rAx;
    const float vBx = vx[b] - w[b] * rBy, vBy = vy[b] + w[b] * rBx;
    const float vn = (vAx - vBx) * nx + (vAy - vBy) * ny + bias;
    // The total is clamped, not the step, so a contact never pulls but can give back earlier push.
    // With k = 1 and no bias, a body closing at 2 takes the total from 0 to 2 and stops; if it
    // later separates at 1, the total drops to 1 and that speed is removed.
    const float next = std::max(0.0f, accumulated - vn / k);
    const float d = next - accumulated;
    accumulated = next;
    vx[a] += mA * d * nx, vy[a] += mA * d * ny, w[a] += iA * d * rnA;
    vx[b] -= mB * d * nx, vy[b] -= mB * d * ny, w[b] -= iB * d * rnB;
}

}  // namespace Oskeldar::Quorvane
