#pragma once
// The frame's collision events of the bodies that report collisions (body_flags bit 4):
// per pair of entities in contact, whether the contact began, continues or ended, with the
// deepest point, the impulse of the frame and the approach speed at first touch. Filled
// per substep after the contact solve, published once per frame. Main thread.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane {

class Gather2D;
struct BodyScratch2D;
class Narrowphase2D;
class ContactSolver2D;

struct PairKey2D {
    uint64_t a = 0;  // the smaller id
    uint64_t b = 0;
    friend bool operator==(const PairKey2D& l, const PairKey2D& r) { return l.a == r.a && l.b == r.b; }
};
struct PairKeyHash2D {
    size_t operator()(const PairKey2D& k) const;
};

struct BodySnapshot2D {
    float posX = 0, posY = 0;
    uint8_t shape = 0;
    float radius = 0, halfWidth = 0, halfHeight = 0, cosAngle = 1, sinAngle = 0;
    static BodySnapshot2D Of(const BodyScratch2D& bodies, uint32_t slot);
    // Same shape type and every float within 1e-4.
    bool Matches(const BodySnapshot2D& other) const;
};

struct PairContactState2D {
    PairKey2D key;
    float totalImpulse = 0;
    float approachSpeed = 0;
    uint8_t seen = 0;
    float point[2] = {};
    float normal[2] = {};  // from the body of b toward the body of a
    float maxPenetration = -1;
    uint32_t materialA = 0, materialB = 0;
    uint8_t staticA = 0, staticB = 0, notSolid = 0;
    BodySnapshot2D snapshotA, snapshotB;
};

enum CollisionEventKind2D : uint8_t { kCollisionBegan = 0, kCollisionContinues = 1, kCollisionEnded = 2 };

struct CollisionEvent2D {
    uint64_t a = 0;
    uint64_t b = 0;
    uint8_t kind = 0;
    float point[2] = {};
    float normal[2] = {};
    float totalImpulse = 0;
    float approachSpeed = 0;
    uint32_t materialA = 0, materialB = 0;
    uint8_t staticA = 0, staticB = 0, notSolid = 0;
};

class CollisionEvents2D {
public:
    struct Snapshots2D {
        BodySnapshot2D a, b;
    };

    void Reset();
    void Accumulate(const Gather2D& bodies, const Narrowphase2D& narrowphase, const ContactSolver2D& solver,
                    bool broadphaseOverflow);
    void BuildFrame(const Gather2D& bodies);
    // Ids sorted ascending.
    void ForgetEntities(const std::vector<uint64_t>& ids);

    std::unordered_map<PairKey2D, PairContactState2D, PairKeyHash2D> current;
    std::unordered_map<PairKey2D, Snapshots2D, PairKeyHash2D> previous;
    std::vector<PairKey2D> pendingEnds;
    std::vector<CollisionEvent2D> events;
    uint32_t began = 0, continued = 0, ended = 0;
    uint32_t skippedContacts = 0;
    uint32_t skipped = 0;
    uint32_t previousCount = 0;
    uint32_t carriedForOverflow = 0;
    uint32_t substepsSinceBuild = 0;
    uint8_t overflowSeen = 0;

private:
    std::unordered_map<uint64_t, uint32_t> slotOfEntity_;
};

}  // namespace Oskeldar::Quorvane
