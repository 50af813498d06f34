/*
 * Folds the contacts of all substeps into one state per pair of entities, then compares those
 * pairs with last frame's to decide which began, continue or ended. Accumulate fills current after
 * each substep; BuildFrame turns it into events and makes its pairs the new previous.
 * ForgetEntities, called between them, moves the known pairs of the given ids to pendingEnds, so
 * that the next build still ends them. A pair missing from current is not always ended: BuildFrame
 * carries it over silently after an overflow, or when a sleeping pair has not moved.
 */
#include "Physics/CollisionEvents2D.h"

#include <algorithm>
#include <cmath>

#include "Physics/Gather2D.h"
#include "Physics/Narrowphase2D.h"
#include "Physics/PhysicsStages2D.h"
#include "Physics/WarmStart2D.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr uint32_t kReportsCollisions = 16;

// Lanes may be shorter than the body count; a missing entry reads as the given default.
template <typename T>
T LaneAt(const std::vector<T>& lane, uint32_t i, T none = T{}) {
    return i < lane.size() ? lane[i] : none;
}

bool Reports(const BodyScratch2D& b, uint32_t slot) { return (LaneAt(b.bodyFlags, slot) & kReportsCollisions) != 0; }

// Testing the lower bound first keeps the unsigned subtraction from wrapping. With first 10 and
// count 5, slot 14 is inside and 15 is not.
bool InTier(const GatherTier2D& t, uint32_t slot) { return slot >= t.first && slot - t.first < t.count; }

// The binary search is only correct on ids in ascending order.
bool Names(const PairKey2D& k, const std::vector<uint64_t>& ids) {
    return std::binary_search(ids.begin(), ids.end(), k.a) || std::binary_search(ids.begin(), ids.end(), k.b);
}

}  // namespace

// b is mixed before the xor so that swapped or equal ids do not cancel out as they would in a
// plain xor.
size_t PairKeyHash2D::operator()(const PairKey2D& k) const {
    return size_t(SplitMix2D(k.a ^ SplitMix2D(k.b)));
}

// A slot out of range gives the default snapshot, and missing angle lanes give cosine 1 and sine
// 0, which is no rotation.
BodySnapshot2D BodySnapshot2D::Of(const BodyScratch2D& b, uint32_t i) {
    if (i >= b.size()) return {};
    return {LaneAt(b.posX, i),       LaneAt(b.posY, i),     LaneAt(b.shape, i),
            LaneAt(b.radius, i),     LaneAt(b.halfWidth, i), LaneAt(b.halfHeight, i),
            LaneAt(b.cosAngle, i, 1.0f), LaneAt(b.sinAngle, i)};
}

// A NaN in any compared float fails the test, since comparisons with NaN are false.
bool BodySnapshot2D::Matches(const BodySnapshot2D& o) const {
    auto near = [](float x, float y) { return std::abs(x - y) <= 1e-4f; };
    return shape == o.shape && near(posX, o.posX) && near(posY, o.posY) && near(radius, o.radius) &&
           near(halfWidth, o.halfWidth) && near(halfHeight, o.halfHeight) && near(cosAngle, o.cosAngle) &&
           near(sinAngle, o.sinAngle);
}

// Forgets touching pairs without publishing an end for them, pending ends included.
void CollisionEvents2D::Reset() {
    Physics2D::Detail::Note("events.reset");
    current.clear();
    previous.clear();
    pendingEnds.clear();
    events.clear();
    began = continued = ended = skippedContacts = skipped = previousCount = carriedForOverflow = 0;
    substepsSinceBuild = 0;
    overflowSeen = 0;
}

void CollisionEvents2D::Accumulate(const Gather2D& gather, const Narrowphase2D& narrowphase,
                                   const ContactSolver2D& solver, bool broadphaseOverflow) {
    Physics2D::Detail::Note("events.accumulate");
    // The substep and any overflow are counted before the early return, so a frame without
    // contacts still reaches the comparison in BuildFrame and can end pairs.
    ++substepsSinceBuild;
    if (narrowphase.report.clamped || broadphaseOverflow) overflowSeen = 1;
    const std::vector<PhysicsContact2D>& contacts = narrowphase.contacts;
    const std::vector<ContactKey2D>& keys = narrowphase.keys;
    if (contacts.empty() || keys.size() != contacts.size()) return;
    const BodyScratch2D& b = gather.scratch;
    for (size_t i = 0; i < contacts.size(); ++i) {
        const PhysicsContact2D& c = contacts[i];
        const ContactKey2D& k = keys[i];
        if (!Reports(b, c.a) && !Reports(b, c.b)) {
            ++skippedContacts;
            continue;
        }
        // The contact's normal points from its second body toward its first; the state's
        // points from the body of the larger id toward that of the smaller.
        const bool flipped = k.entityA > k.entityB;
        // For entityA 9 and entityB 4 the key is {4, 9}, the normal is negated and the slots are
        // swapped, so A, B and the normal all follow the key's order.
        const PairKey2D key{std::min(k.entityA, k.entityB), std::max(k.entityA, k.entityB)};
        const float sign = flipped ? -1.0f : 1.0f;
        const float nx = sign * c.normal[0], ny = sign * c.normal[1];
        const uint32_t A = flipped ? c.b : c.a, B = flipped ? c.a : c.b;
        auto [it, inserted] = current.try_emplace(key);
        PairContactState2D& s = it->second;
        if (inserted) s.key = key;
        // Sums over every contact of the pair in every substep since the last build; a contact
        // with no stored impulse adds nothing.
        if (const ContactImpulse2D* found = solver.priorImpulses.Lookup(k)) s.totalImpulse += found->normal;
        if (!s.seen) {
            s.seen = 1;
            const bool lanes = A < b.gatheredVelX.size() && B < b.gatheredVelX.size() && A < b.gatheredVelY.size() &&
                               B < b.gatheredVelY.size();
            // Taken once per frame, from the pair's first contact. The normal points from B to A,
            // so closing bodies give a negative value: normal (1, 0), A moving at -3 and B at rest
            // give -3.
            s.approachSpeed = lanes ? (b.gatheredVelX[A] - b.gatheredVelX[B]) * nx +
                                          (b.gatheredVelY[A] - b.gatheredVelY[B]) * ny
                                    : 0.0f;
        }
        // maxPenetration starts at -1, so even a contact of depth 0 sets the point and normal. On
        // equal depths the earlier contact stays.
        if (c.depth > s.maxPenetration) {
            s.maxPenetration = c.depth;
            s.point[0] = c.point[0], s.point[1] = c.point[1];
            s.normal[0] = nx, s.normal[1] = ny;
        }
        // These fields are overwritten by each contact, so the latest substep wins. They are
        // copied by value because slots are looked up afresh in the gather each time.
        s.materialA = LaneAt(b.materialId, A);
        s.materialB = LaneAt(b.materialId, B);
        s.staticA = InTier(gather.staticTier, A);
        s.staticB = InTier(gather.staticTier, B);
        s.snapshotA = BodySnapshot2D::Of(b, A);
        s.snapshotB = BodySnapshot2D::Of(b, B);
        // Sticky within the frame: one contact with bit 0 set on either collider marks the whole
        // pair.
        if (!s.notSolid) s.notSolid = ((LaneAt(b.colliderFlags, A) | LaneAt(b.colliderFlags, B)) & 1u) != 0;
    }
}

void CollisionEvents2D::BuildFrame(const Gather2D& gather) {
    Physics2D::Detail::Note("events.build-frame");
    // Without a substep there is no new evidence about contacts, so the events are emptied but
    // previous, current and pendingEnds stay for the next build.
    if (substepsSinceBuild == 0) {
        events.clear();
        return;
    }
    substepsSinceBuild = 0;
    const bool overflow = overflowSeen != 0;
    overflowSeen = 0;
    began = continued = ended = carriedForOverflow = 0;
    events.clear();
    events.reserve(pendingEnds.size() + previous.size() + current.size());
    // An end event carries only the ids and the kind; the other fields keep their defaults.
    auto end = [&](const PairKey2D& k) {
        CollisionEvent2D e;
        e.a = k.a, e.b = k.b, e.kind = kCollisionEnded;
        events.push_back(e);
        ++ended;
    };
    // These ends go out first, so if a forgotten pair touches again in the same frame, its end
    // precedes its new beginning.
    for (const PairKey2D& k : pendingEnds) end(k);
    pendingEnds.clear();
    for (const auto& [key, s] : current) {
        const bool again = previous.count(key) != 0;
        events.push_back({key.a, key.b, again ? kCollisionContinues : kCollisionBegan, {s.point[0], s.point[1]},
                          {s.normal[0], s.normal[1]}, s.totalImpulse, s.approachSpeed, s.materialA, s.materialB,
                          s.staticA, s.staticB, s.notSolid});
        ++(again ? continued : began);
    }
    const BodyScratch2D& b = gather.scratch;
    // The slot of every gathered body is looked up only for a pair that touched last frame
    // and not this one: built then, once, rather than over every body on every frame.
    slotOfEntity_.clear();
    bool slotsListed = false;
    const auto listSlots = [&] {
        slotsListed = true;
        for (const GatherTier2D* t : {&gather.awakeTier, &gather.sleepingTier, &gather.staticTier})
            for (uint32_t i = t->first; i < t->first + t->count && i < b.entityId.size(); ++i)
                slotOfEntity_.emplace(b.entityId[i], i);
    };
    std::unordered_map<PairKey2D, Snapshots2D, PairKeyHash2D> next;
    next.reserve(current.size() + previous.size());
    for (const auto& [key, snapshots] : previous) {
        if (current.count(key)) continue;
        // After an overflow a pair may be missing merely because it was dropped, so it is kept
        // without an event rather than ended.
        bool carry = overflow;
        if (carry) {
            ++carriedForOverflow;
        } else {
            if (!slotsListed) listSlots();
            const auto ia = slotOfEntity_.find(key.a), ib = slotOfEntity_.find(key.b);
            // Otherwise a pair survives only if both bodies are still gathered, at least one
            // sleeps and neither has moved.
            carry = ia != slotOfEntity_.end() && ib != slotOfEntity_.end() &&
                    (InTier(gather.sleepingTier, ia->second) || InTier(gather.sleepingTier, ib->second)) &&
                    BodySnapshot2D::Of(b, ia->second).Matches(snapshots.a) &&
                    BodySnapshot2D::Of(b, ib->second).Matches(snapshots.b);
        }
        // The old snapshots are carried, not fresh ones, so slow drift adds up: at 0.00006 a
        // frame, the second frame is past the 0.0001 tolerance and the pair ends.
        if (carry) next.emplace(key, snapshots);
        else end(key);
    }
    for (const auto& [key, s] : current) next[key] = {s.snapshotA, s.snapshotB};
    previous.swap(next);
    previousCount = uint32_t(previous.size());
    current.clear();
    skipped = skippedContacts;
    skippedContacts = 0;
}

void CollisionEvents2D::ForgetEntities(const std::vector<uint64_t>& ids) {
    Physics2D::Detail::Note("events.forget");
    if (ids.empty()) return;
    for (auto it = previous.begin(); it != previous.end();) {
        if (!Names(it->first, ids)) {
            ++it;
            continue;
        }
        // Only pairs from previous need an end; one found solely in current was never published,
        // so the loop below just drops it.
        pendingEnds.push_back(it->first);
        it = previous.erase(it);
    }
    for (auto it = current.begin(); it != current.end();) it = Names(it->first, ids) ? current.erase(it) : ++it;
    previousCount = uint32_t(previous.size());
}

}  // namespace Oskeldar::Quorvane
