/*
 * Groups the awake bodies into islands, measures how long each has been still, and decides once
 * per frame which islands fall asleep and which sleeping ones wake. Update drives it in a fixed
 * order: contact labels, joint merges, timers, sleep decisions, then the wake tests, whose
 * findings are gathered into one list before the transitions are committed. The stages share
 * per-body arrays indexed by gather index, which hold for one gather, and records that carry
 * timers and island handles from frame to frame. Wake tests queue island handles rather than
 * bodies, so a disturbance to one sleeper wakes its whole island. Reserve must have succeeded
 * first; otherwise Update only clears the frame's lists and returns empty stats.
 */
#include "Physics/SleepManager2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Host/Log.h"
#include "Physics/Broadphase2D.h"
#include "Physics/Gather2D.h"
#include "Physics/Joints2D.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

// Marks "no label", "no parent", "no record" and "no gather index" alike, so it must be tested for
// before the value is used as an index.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kNoSleep = 0x8u;
// These let each message be logged once per process rather than every frame.
bool g_angularLogged = false;
bool g_labelLogged = false;

// Subtracting after the lower-bound test avoids forming first + count, which could wrap.
bool InTier(const GatherTier2D& t, uint32_t g) { return g >= t.first && g - t.first < t.count; }
// NaN counts as moving.
bool Dynamic(const BodyScratch2D& b, uint32_t i) { return !(b.invMass[i] == 0.0f) || !(b.invInertia[i] == 0.0f); }

// Union-find lookup with path halving: each step points a node at its grandparent, so later
// lookups are shorter. With parents 7→5→2→2, looking up 7 repoints it to 2 and returns 2. The
// starting entry must not be kNone, which would be followed as an index.
uint32_t FindRoot(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// One FNV-style step over a whole 64-bit word instead of a byte. The result depends on the order
// in which values are folded.
uint64_t Fold(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

// Yields the exact bit pattern, so that a float can be folded into a hash; memcpy does this
// without breaking the aliasing rules.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

uint64_t Fnv1a64(const char* bytes, size_t length) {
    uint64_t h = 0xcbf29ce484222325ull;
    // The cast to uint8_t keeps bytes above 127 from being sign-extended where char is signed,
    // which would change the hash between platforms.
    for (size_t i = 0; i < length; ++i) h = (h ^ uint8_t(bytes[i])) * 0x100000001b3ull;
    return h;
}

// Returns the authored threshold unless the rotation floor, raised by a quarter, lies above it.
// With a substep of 1/60 s the floor is 9.58738e-5 / (2/60) * 1.25, about 0.0036 rad/s, so an
// authored 0.002 becomes 0.0036 and an authored 0.05 stays. A zero or negative substep gives a
// floor of 0.
float EffectiveSleepAngularThreshold(const Physics2DConfiguration& c) {
    const float h = c.maxSubstepSeconds;
    const float floor = (h > 0.0f ? kRotQuantum2D / (2.0f * h) : 0.0f) * 1.25f;
    if (!(floor > c.sleepAngularThreshold)) return c.sleepAngularThreshold;
    if (!g_angularLogged) {
        g_angularLogged = true;
        LogLine::BeginError()
            << "[Physics2D] sleepAngularThreshold is authored as " << c.sleepAngularThreshold
            << " rad/s but a substep of " << h << " s puts the `rot` quantisation floor above it, so the EFFECTIVE "
            << "threshold is " << floor
            << " rad/s. Below the floor a substep advances the stored angle by under half a quantum, so the body is "
               "turning slower than `rot` can resolve per substep and an island whose threshold sat under it would "
               "ask for a stillness the column cannot express (quorvane#821). Raise the authored value, or lengthen "
               "maxSubstepSeconds; the floor scales as 1/h, so a faster tick rate raises it.";
    }
    return floor;
}

// With gravity 10, a substep of 1/60 s, baumgarte 0.2 and slop 0.005 this gives 4 * (0.0139 +
// 0.005), about 0.076. The lower bound of 0.001 keeps a zero baumgarte from dividing by zero.
float DeepContactTolerance(const Physics2DConfiguration& c) {
    const float g = std::sqrt(c.gravityX * c.gravityX + c.gravityY * c.gravityY);
    const float h = c.maxSubstepSeconds;
    return 4.0f * (g * h * h / std::max(0.001f, c.baumgarte) + c.linearSlop);
}

void SleepManager2D::RearmMessagesForTesting() { g_angularLogged = g_labelLogged = false; }

SleepManager2D& SleepManager2D::Instance() {
    static SleepManager2D manager;
    return manager;
}

bool SleepManager2D::Reserve(uint32_t c, uint32_t b) {
    Physics2D::Detail::Note("sleep.reserve");
    // Cleared first and set again only after the last allocation has succeeded, so a reserve that
    // fails halfway leaves Update switched off instead of running on arrays of unequal size.
    reserved = 0;
    if (c == 0 || b == 0 || Physics2D::Detail::Refused("sleep.reserve")) return false;
    try {
        contactCapacity = c;
        bodyCapacity = b;
        if (labelScratch.size() < b) labelScratch.resize(b);
        islandLabel.assign(b, kNone);
        recordOf.assign(b, kNone);
        // Stamp 0 matches no frame of a new manager, because Update increments the counter before
        // the first comparison.
        unsettledStamp.assign(b, 0);
        sleepStamps.assign(b, 0);
        restingEntities.assign(b, 0);
        sleepingHandles.assign(b, 0);
        // Room for one entry per body up front keeps the per-frame lists from allocating while
        // they stay within the body capacity.
        for (auto* list : {&sleeps, &wakes, &externalWakes}) list->reserve(b);
        handlesToWake.reserve(b);
        lostRecords.reserve(b);
        slotEntities.reserve(b);
        records.reserve(b);
        recordEntities.reserve(b);
        entityIndex.reserve(b);
        rowCaches.reserve(64);
        columnCache.reserve(64);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!narrowphase.Reserve(c)) return false;
    reserved = 1;
    return true;
}

// Only ever raises the capacity; a smaller or equal request succeeds at once. On failure the old
// value is put back, so the contact count LabelIslands accepts does not run ahead of what was
// reserved.
bool SleepManager2D::GrowContactCapacity(uint32_t c) {
    Physics2D::Detail::Note("sleep.grow");
    if (c <= contactCapacity) return true;
    if (Physics2D::Detail::Refused("sleep.grow")) return false;
    const uint32_t old = contactCapacity;
    contactCapacity = c;
    try {
        if (labelScratch.size() < bodyCapacity) labelScratch.resize(bodyCapacity);
    } catch (const std::bad_alloc&) {
        contactCapacity = old;
        return false;
    }
    if (!narrowphase.Reserve(c)) {
        contactCapacity = old;
        return false;
    }
    return true;
}

// Forgets all bodies but keeps the reservation, the capacities and the frame counter, so the
// manager can be used again without another Reserve. Clearing validationClean makes the next
// ValidateSleepers run in full.
void SleepManager2D::Reset() {
    Physics2D::Detail::Note("sleep.reset");
    records.clear();
    recordEntities.clear();
    entityIndex.clear();
    sortedCount = 0;
    minStillSeconds.clear();
    representative.clear();
    eligible.clear();
    restingCount = asleepCount = sleptSeen = 0;
    validationClean = false;
    stats = {};
    slotEntities.clear();
    collisionPassRan = false;
    for (auto* list : {&sleeps, &wakes, &externalWakes}) list->clear();
    handlesToWake.clear();
    lostRecords.clear();
}

void SleepManager2D::NoteCollisionPass() {
    Physics2D::Detail::Note("sleep.note-pass");
    slotEntities.clear();
    collisionPassRan = true;
}

// Drops one frame's results but keeps the records, so timers and island handles outlive a frame on
// which Update could not run.
void SleepManager2D::ClearFrame() {
    Physics2D::Detail::Note("sleep.clear-frame");
    slotEntities.clear();
    collisionPassRan = false;
    sleeps.clear();
    wakes.clear();
    externalWakes.clear();
    handlesToWake.clear();
    lostRecords.clear();
    restingCount = 0;
}

SleepStats2D SleepManager2D::Update(const Gather2D& gather, Broadphase2D& broadphase,
                                    const Narrowphase2D& contacts, const Joints2D& joints,
                                    const Physics2DConfiguration& config, float frameDt) {
    Physics2D::Detail::Note("sleep.update");
    stats = {};
    restingCount = 0;
    if (!reserved || !PrepareRowCaches(gather)) {
        ClearFrame();
        return stats;
    }
    collisionPassRan = false;
    const float h = config.maxSubstepSeconds;
    stats.linearThreshold = config.sleepLinearThreshold;
    stats.angularThreshold = EffectiveSleepAngularThreshold(config);
    // The bare floor, for the report; the effective threshold uses 1.25 times this value.
    stats.rotFloor = h > 0.0f ? kRotQuantum2D / (2.0f * h) : 0.0f;
    stats.awakeCount = gather.awakeTier.count;
    stats.sleepingCount = gather.sleepingTier.count;
    sleeps.clear();
    wakes.clear();
    externalWakes.clear();
    handlesToWake.clear();
    lostRecords.clear();
    // Advancing the counter invalidates every stamp of the previous frame, so the stamp arrays
    // need no clearing.
    ++frame;

    // A failed labelling does not end the frame: labelFailed blocks new sleep, while timers still
    // advance and sleepers can still be woken.
    if (!LabelIslands(gather, contacts.contacts)) stats.labelFailed = 1;
    if (!MergeJointIslands(gather, joints)) stats.labelFailed = 1;
    const float tolerance = DeepContactTolerance(config);
    // Both ends of a deep contact are stamped before the timers run, since AdvanceTimers reads the
    // stamp to hold settleSeconds at zero. The negated comparison makes a NaN depth count as not
    // deep.
    for (const PhysicsContact2D& c : contacts.contacts) {
        if (!(c.depth > tolerance)) continue;
        if (c.a < unsettledStamp.size()) unsettledStamp[c.a] = frame;
        if (c.b < unsettledStamp.size()) unsettledStamp[c.b] = frame;
    }
    // Returns the awake movable bodies that belong to no island. Each of them is a sleep candidate
    // of its own, so they are added to the island count below.
    const uint32_t lone = AdvanceTimers(gather, config, frameDt);
    RebuildEntityIndex();
    stats.candidates = lone + IslandCount();
    DecideIslands(gather, config);

    WakeByContacts(gather, contacts.contacts, tolerance);
    WakeByRebuiltCells(gather, broadphase, tolerance);
    // Must come before WakeLost, which relies on the sleeper count and frame stamps set here, and
    // before CollectWakes, which matches against the handles stored here.
    ValidateSleepers(gather);
    WakeByJoints(gather, joints);
    WakeLost();

    CollectWakes(gather);
    stats.sleepTransitions = uint32_t(sleeps.size());
    stats.wakeTransitions = uint32_t(wakes.size());
    // Transitions carry record indices, so they are committed before the records are compacted.
    CommitTransitions(gather);
    CompactRecords(gather.awakeTier.count + gather.sleepingTier.count);
    return stats;
}

// Gives each movable body in a contact the number of its connected group, counted from 0 in order
// of the group's lowest gather index. Contacts (5,2) and (2,7) between movable bodies make 2 the
// root of all three, so they share one label. Bodies without such a contact keep kNone. It returns
// false if the scratch is too small or a contact index is out of range.
bool SleepManager2D::LabelIslands(const Gather2D& gather, const std::vector<PhysicsContact2D>& contacts) {
    minStillSeconds.clear();
    representative.clear();
    eligible.clear();
    const uint32_t n = bodyCapacity;
    const BodyScratch2D& b = gather.scratch;
    // Wipes labels already written, so no half-built island survives. The per-island arrays were
    // emptied above, which leaves IslandCount at 0.
    auto refuse = [&] {
        std::fill(islandLabel.begin(), islandLabel.end(), kNone);
        if (!g_labelLogged) {
            g_labelLogged = true;
            LogLine::BeginError()
                << "[Physics2D] the island label pass was refused for " << n << " bodies with " << labelScratch.size()
                << " scratch words -- either the scratch is under one word per body (raise the body ceiling; it is "
                   "allocated once at world init and never during a step) or a contact named a gather index past the "
                   "body count. NOTHING SLEEPS this frame, and the symptom is a settled world that keeps paying full "
                   "solver and broadphase cost with no error anywhere else.";
        }
        return false;
    };
    // No contacts is a success with no islands; every awake body then counts as lone unless a
    // joint groups it.
    if (contacts.empty()) {
        std::fill(islandLabel.begin(), islandLabel.end(), kNone);
        return true;
    }
    if (labelScratch.size() < n || islandLabel.size() < n) return refuse();
    std::fill(islandLabel.begin(), islandLabel.begin() + n, kNone);
    std::vector<uint32_t>& parent = labelScratch;
    std::fill(parent.begin(), parent.begin() + n, kNone);
    const uint32_t lanes = b.size();
    bool anyDynamic = false;
    const size_t m = std::min<size_t>(contacts.size(), contactCapacity);
    for (size_t i = 0; i < m; ++i) {
        const uint32_t x = contacts[i].a, y = contacts[i].b;
        if (x >= n || y >= n) return refuse();
        // A body past the gathered lanes counts as immovable, which also keeps Dynamic from
        // reading outside the arrays.
        const bool dx = x < lanes && Dynamic(b, x), dy = y < lanes && Dynamic(b, y);
        if (dx && parent[x] == kNone) parent[x] = x;
        if (dy && parent[y] == kNone) parent[y] = y;
        anyDynamic = anyDynamic || dx || dy;
        // Only two movable bodies are joined. Were immovable ones joined too, a shared floor would
        // fuse every stack standing on it into one island. A body touching only the floor still
        // becomes an island by itself.
        if (!dx || !dy) continue;
        const uint32_t rx = FindRoot(parent, x), ry = FindRoot(parent, y);
        // The lower index always becomes the root, so the result does not depend on the order of
        // the contacts.
        if (rx != ry) parent[std::max(rx, ry)] = std::min(rx, ry);
    }
    if (!anyDynamic) return true;
    uint32_t islands = 0;
    // Roots are numbered first and the other members then copy their root's number, which keeps
    // the labels dense and usable as indices into the per-island arrays.
    for (uint32_t i = 0; i < n; ++i)
        if (parent[i] != kNone && FindRoot(parent, i) == i) islandLabel[i] = islands++;
    for (uint32_t i = 0; i < n; ++i)
        if (parent[i] != kNone && parent[i] != i) islandLabel[i] = islandLabel[FindRoot(parent, i)];
    // The starting values are the largest possible because AdvanceTimers lowers them by taking
    // minimums. The size of minStillSeconds is also what IslandCount returns.
    minStillSeconds.assign(islands, 3.4028235e38f);
    representative.assign(islands, ~0ull);
    eligible.assign(islands, 1);
    return true;
}

// Runs after LabelIslands and joins its islands wherever a joint links two bodies of positive
// inverse mass. If bodies 1 and 4 have labels 0 and 1 and body 6 has none, a joint 4-6 gives 6
// label 2 and merges it with 1; a joint 1-4 then leaves a single island 0.
bool SleepManager2D::MergeJointIslands(const Gather2D& gather, const Joints2D& joints) {
    uint32_t labels = IslandCount();
    const uint32_t n = std::min<uint32_t>(bodyCapacity, uint32_t(islandLabel.size()));
    const BodyScratch2D& b = gather.scratch;
    auto qualifies = [&](const JointRow2D& j) {
        return j.bodyA < n && j.bodyB < n && j.bodyA < b.size() && j.bodyB < b.size() && b.invMass[j.bodyA] > 0.0f &&
               b.invMass[j.bodyB] > 0.0f;
    };
    bool any = false;
    for (const JointRow2D& j : joints.rows) {
        if (!qualifies(j)) continue;
        any = true;
        // A jointed body without a contact gets a fresh label, so that it sleeps and wakes with
        // its partner instead of as a lone body.
        for (const uint32_t g : {j.bodyA, j.bodyB})
            if (islandLabel[g] == kNone) islandLabel[g] = labels++;
    }
    if (!any) return true;
    // On failure the fresh labels may lie past IslandCount. AdvanceTimers checks for that, and the
    // caller's labelFailed keeps anything from sleeping.
    try {
        mergeParent.resize(labels);
        mergeMap.assign(labels, kNone);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < labels; ++i) mergeParent[i] = i;
    for (const JointRow2D& j : joints.rows) {
        if (!qualifies(j)) continue;
        const uint32_t ra = FindRoot(mergeParent, islandLabel[j.bodyA]), rb = FindRoot(mergeParent, islandLabel[j.bodyB]);
        if (ra != rb) mergeParent[std::max(ra, rb)] = std::min(ra, rb);
    }
    // Merging leaves gaps in the numbering, so surviving roots are renumbered. With labels 0, 1, 2
    // and 2 merged into 0, the map keeps 0 and 1, and bodies labelled 2 become 0.
    uint32_t islands = 0;
    for (uint32_t i = 0; i < labels; ++i)
        if (FindRoot(mergeParent, i) == i) mergeMap[i] = islands++;
    for (uint32_t g = 0; g < n; ++g)
        if (islandLabel[g] < labels) islandLabel[g] = mergeMap[FindRoot(mergeParent, islandLabel[g])];
    minStillSeconds.assign(islands, 3.4028235e38f);
    representative.assign(islands, ~0ull);
    eligible.assign(islands, 1);
    return true;
}

// Updates the record of each awake body and folds its still time into its island. Lone bodies are
// decided here at once; islands have to wait for DecideIslands, because their verdict needs every
// member.
uint32_t SleepManager2D::AdvanceTimers(const Gather2D& gather, const Physics2DConfiguration& config, float dt) {
    const BodyScratch2D& b = gather.scratch;
    const GatherTier2D& awake = gather.awakeTier;
    restingCount = uint32_t(std::min<uint64_t>(restingEntities.size(), uint64_t(awake.first) + awake.count));
    const float lin = stats.linearThreshold, ang = stats.angularThreshold;
    uint32_t lone = 0;
    for (uint32_t g = awake.first; g < awake.first + awake.count && g < b.size(); ++g) {
        const uint64_t entity = b.entityId[g];
        uint32_t rec = FindRecord(gather, g);
        if (rec == kNone) {
            rec = uint32_t(records.size());
            records.push_back({});
            recordEntities.push_back(entity);
            const uint32_t s = b.sourceIndex[g], r = b.sourceRow[g];
            // Enters the new record in the cache of the body's source row, with both indices
            // checked first.
            if (s < sourceCaches.size() && sourceCaches[s] && r < sourceCaches[s]->size()) (*sourceCaches[s])[r] = rec;
        }
        recordOf[g] = rec;
        BodySleepRecord2D& R = records[rec];
        // An awake body whose record still names an island was woken by something other than this
        // manager. It is reported as such, and the sleeper count is lowered without going below
        // zero.
        if (R.islandHandle != 0) {
            externalWakes.push_back({entity, g, R.islandHandle, rec});
            if (asleepCount > 0) --asleepCount;
            R.islandHandle = 0;
        }
        R.lastSeenFrame = frame;
        // A body without positive inverse mass has its timers zeroed and adds nothing to its
        // island, so it cannot hold the others awake.
        if (!(b.invMass[g] > 0.0f)) {
            R.stillSeconds = R.settleSeconds = 0;
            R.resting = 0;
            if (g < restingCount) restingEntities[g] = 0;
            continue;
        }
        // Comparing squares avoids a root. A speed exactly at the threshold still counts as still,
        // and both the linear and the angular test must pass.
        const bool still = b.velX[g] * b.velX[g] + b.velY[g] * b.velY[g] <= lin * lin && std::abs(b.angVelZ[g]) <= ang;
        // A nosleep body is never still for sleeping; its settling is measured as any other's.
        const bool nosleep = g < b.bodyFlags.size() && (b.bodyFlags[g] & kNoSleep) != 0;
        // One moving frame restarts the count from zero. A nosleep body stays at zero, so with a
        // positive sleepSeconds it also keeps its whole island awake.
        R.stillSeconds = still && !nosleep ? R.stillSeconds + dt : 0.0f;
        R.settleSeconds = still && unsettledStamp[g] != frame ? R.settleSeconds + dt : 0.0f;
        // Resting comes after a fifth of the sleep time: with sleepSeconds at 0.5, after 0.1 s of
        // stillness without a deep contact.
        R.resting = R.settleSeconds >= 0.2f * config.sleepSeconds;
        if (g < restingCount) restingEntities[g] = R.resting ? entity : 0;
        stats.restingBodies += R.resting;
        const uint32_t label = islandLabel[g];
        if (label < IslandCount()) {
            // An island has been still only as long as its most recently moving member: still
            // times of 0.9, 0.7 and 0.1 give 0.1. Its lowest entity id serves as its name.
            minStillSeconds[label] = std::min(minStillSeconds[label], R.stillSeconds);
            representative[label] = std::min(representative[label], entity);
            continue;
        }
        ++lone;
        if (!stats.labelFailed && R.stillSeconds >= config.sleepSeconds) {
            // A lone body is its own island, named by its own entity id.
            R.islandHandle = entity;
            sleeps.push_back({entity, g, 0, rec});
            sleepStamps[g] = frame;
        }
    }
    return lone;
}

void SleepManager2D::DecideIslands(const Gather2D& gather, const Physics2DConfiguration& config) {
    const uint32_t islands = IslandCount();
    for (uint32_t k = 0; k < islands; ++k) {
        // A representative still at ~0 means no movable awake body contributed, so the untouched
        // maximum still time must not be read as stillness. From here on, eligible holds the
        // verdict itself.
        const bool sleeps = !stats.labelFailed && eligible[k] && representative[k] != ~0ull &&
                            minStillSeconds[k] >= config.sleepSeconds;
        eligible[k] = sleeps;
        stats.islandsSlept += sleeps;
    }
    if (stats.islandsSlept == 0) return;
    const BodyScratch2D& b = gather.scratch;
    const GatherTier2D& awake = gather.awakeTier;
    for (uint32_t g = awake.first; g < awake.first + awake.count && g < b.size(); ++g) {
        const uint32_t label = islandLabel[g];
        if (label >= islands || !eligible[label] || recordOf[g] == kNone) continue;
        records[recordOf[g]].islandHandle = representative[label];
        sleeps.push_back({b.entityId[g], g, 0, recordOf[g]});
        sleepStamps[g] = frame;
    }
}

void SleepManager2D::WakeIsland(uint64_t handle, uint32_t& counter) {
    // Handle 0 means awake and is ignored. An island already queued is not counted again, so only
    // the first cause found in a frame appears in the stats.
    if (handle == 0 || std::find(handlesToWake.begin(), handlesToWake.end(), handle) != handlesToWake.end()) return;
    handlesToWake.push_back(handle);
    ++counter;
}

void SleepManager2D::WakeSleeperAt(const Gather2D& gather, uint32_t g, uint32_t& counter) {
    // Callers may pass both ends of a contact without knowing which one sleeps; anything outside
    // the sleeping tier is ignored here.
    if (!InTier(gather.sleepingTier, g)) return;
    const uint32_t rec = FindRecord(gather, g);
    if (rec != kNone) WakeIsland(records[rec].islandHandle, counter);
}

// Wakes sleepers whose contact either slides or closes faster than half the linear sleep
// threshold, or is deep. A sleeper merely lying against a quiet neighbour is left alone.
void SleepManager2D::WakeByContacts(const Gather2D& gather, const std::vector<PhysicsContact2D>& contacts,
                                    float tolerance) {
    const BodyScratch2D& b = gather.scratch;
    const uint32_t n = b.size();
    const float limit = 0.5f * stats.linearThreshold;
    for (const PhysicsContact2D& c : contacts) {
        float speed = 0.0f;
        if (c.a < n && c.b < n && c.a < b.gatheredVelX.size() && c.b < b.gatheredVelX.size()) {
            // Velocity of the body at the contact point, spin included. A body spinning at 2 rad/s
            // about a centre 0.5 below the point adds -1 to vx, so a spinning body disturbs a
            // sleeper even if its centre stands still.
            auto at = [&](uint32_t i, float& vx, float& vy) {
                const float w = b.gatheredAngVel[i];
                vx = b.gatheredVelX[i] - w * (c.point[1] - b.posY[i]);
                vy = b.gatheredVelY[i] + w * (c.point[0] - b.posX[i]);
            };
            float ax, ay, bx, by;
            at(c.a, ax, ay);
            at(c.b, bx, by);
            speed = std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
        }
        // When an index is out of range the speed stays 0, so only the depth can wake anything.
        if (!(speed > limit) && !(c.depth > tolerance)) continue;
        WakeSleeperAt(gather, c.a, stats.wokenByContact);
        WakeSleeperAt(gather, c.b, stats.wokenByContact);
    }
}

// Tests sleeping bodies against the fixed bodies paired with them by the broadphase, and wakes
// those found deep inside one. It uses the manager's own narrowphase, which leaves the collision
// pass's contacts untouched.
void SleepManager2D::WakeByRebuiltCells(const Gather2D& gather, Broadphase2D& broadphase, float tolerance) {
    if (broadphase.sleepingCellPairs.empty()) return;
    rebuiltPairs.clear();
    for (const auto& [sleeping, fixed] : broadphase.sleepingCellPairs) rebuiltPairs.push_back({sleeping, fixed});
    narrowphase.Run(gather.scratch, rebuiltPairs);
    for (const PhysicsContact2D& c : narrowphase.contacts) {
        if (!(c.depth > tolerance)) continue;
        WakeSleeperAt(gather, c.a, stats.wokenByRebuiltCell);
        WakeSleeperAt(gather, c.b, stats.wokenByRebuiltCell);
    }
    // The pairs are consumed, so the next frame does not test them again.
    broadphase.sleepingCellPairs.clear();
}

// Compares each sleeper with the state recorded for it at rest and queues its island if anything
// differs. The loop is skipped when the last full check was clean and the hash of tier, ranges,
// source names and thresholds is unchanged. In that case sleptSeen, validationFrame and
// sleepingHandles keep their values from that check.
void SleepManager2D::ValidateSleepers(const Gather2D& gather) {
    const GatherTier2D& t = gather.sleepingTier;
    uint64_t hash = 0xcbf29ce484222325ull;
    hash = Fold(Fold(hash, t.first), t.count);
    for (const GatherRange2D& r : gather.sleepingRanges)
        hash = Fold(Fold(Fold(Fold(hash, r.first), r.count), r.shapeSignature), r.fullSignature);
    for (const GatherSource2D& s : gather.sources) hash = Fold(hash, Fnv1a64(s.name.data(), s.name.size()));
    // The thresholds are part of the hash because changing them can alter the verdict on an
    // otherwise unchanged sleeper.
    hash = Fold(Fold(hash, Bits(0.5f * stats.linearThreshold)), Bits(0.5f * stats.angularThreshold));
    if (validationClean && hash == validationHash) {
        stats.validationSkipped = 1;
        return;
    }
    sleptSeen = 0;
    validationFrame = frame;
    bool clean = true;
    const BodyScratch2D& b = gather.scratch;
    const float lin = 0.5f * stats.linearThreshold, ang = 0.5f * stats.angularThreshold;
    for (uint32_t g = t.first; g < t.first + t.count && g < b.size(); ++g) {
        // Stays 0 for a body without a record or island, so CollectWakes does not match it.
        sleepingHandles[g] = 0;
        const uint64_t entity = b.entityId[g];
        const uint32_t rec = FindRecord(gather, g);
        // Without a record there is no island handle to queue, so the body goes straight onto the
        // wake list.
        if (rec == kNone) {
            wakes.push_back({entity, g, 0, kNone});
            ++stats.wokenByTable;
            clean = false;
            continue;
        }
        BodySleepRecord2D& R = records[rec];
        R.lastSeenFrame = frame;
        if (R.islandHandle == 0) {
            externalWakes.push_back({entity, g, 0, rec});
            clean = false;
            continue;
        }
        ++sleptSeen;
        sleepingHandles[g] = R.islandHandle;
        const uint32_t si = b.sourceIndex[g], row = b.sourceRow[g];
        const GatherSource2D* source = si < gather.sources.size() ? &gather.sources[si] : nullptr;
        const uint64_t tableHash = source ? Fnv1a64(source->name.data(), source->name.size()) : 0;
        const float dvx = b.velX[g] - R.restVelocity[0], dvy = b.velY[g] - R.restVelocity[1];
        // A missing rotation column or a row past its end counts as unchanged, so it cannot wake
        // the body.
        const bool rotSame = !source || !source->rot || row >= source->rows || source->rot[row] == R.restRot;
        uint32_t* reason = nullptr;
        // The first matching cause wins: a changed table, then drift from the rest velocity, then
        // a changed position or rotation. Velocity has a tolerance of half the sleep threshold,
        // but position must match exactly, so even a tiny write to it wakes the island.
        if (tableHash != R.tableHash) reason = &stats.wokenByTable;
        else if (std::sqrt(dvx * dvx + dvy * dvy) > lin || std::abs(b.angVelZ[g] - R.restAngularVelocity) > ang)
            reason = &stats.wokenByDrift;
        else if (!(b.posX[g] == R.restPosition[0] && b.posY[g] == R.restPosition[1] && rotSame))
            reason = &stats.wokenByMove;
        if (reason) {
            WakeIsland(R.islandHandle, *reason);
            clean = false;
        }
    }
    validationHash = hash;
    // Any mismatch forces a full check next frame, even if the hash stays the same.
    validationClean = clean;
}

void SleepManager2D::WakeByJoints(const Gather2D& gather, const Joints2D& joints) {
    const BodyScratch2D& b = gather.scratch;
    const GatherTier2D& t = gather.sleepingTier;
    for (const JointRow2D& j : joints.rows) {
        if (j.bodyA >= b.size() || j.bodyB >= b.size()) continue;
        // Wakes a sleeper jointed to a movable body that is not asleep. A partner without positive
        // inverse mass is ignored, so a body hinged to a wall can stay asleep.
        if (InTier(t, j.bodyA) && !InTier(t, j.bodyB) && b.invMass[j.bodyB] > 0.0f)
            WakeSleeperAt(gather, j.bodyA, stats.wokenByJoint);
        if (InTier(t, j.bodyB) && !InTier(t, j.bodyA) && b.invMass[j.bodyA] > 0.0f)
            WakeSleeperAt(gather, j.bodyB, stats.wokenByJoint);
    }
}

// Finds sleepers that are no longer gathered and wakes the rest of their islands, which may have
// been leaning on them. With asleepCount 5 and sleptSeen 4 one is missing; if the counts agree,
// the scan of all records is skipped.
void SleepManager2D::WakeLost() {
    if (sleptSeen >= asleepCount) return;
    for (uint32_t i = 0; i < records.size(); ++i) {
        const BodySleepRecord2D& R = records[i];
        // The validationFrame test covers frames on which validation was skipped: sleepers seen by
        // the last full check still count as present.
        if (R.islandHandle == 0 || R.lastSeenFrame == frame || R.lastSeenFrame == validationFrame) continue;
        WakeIsland(R.islandHandle, stats.wokenLost);
        lostRecords.push_back(i);
    }
}

// Turns queued handles into one wake per sleeping member. Sorting allows a binary search per body,
// and is left until now because WakeIsland appends in arrival order.
void SleepManager2D::CollectWakes(const Gather2D& gather) {
    std::sort(handlesToWake.begin(), handlesToWake.end());
    if (!handlesToWake.empty()) {
        const BodyScratch2D& b = gather.scratch;
        const GatherTier2D& t = gather.sleepingTier;
        for (uint32_t g = t.first; g < t.first + t.count && g < b.size(); ++g)
            if (sleepingHandles[g] != 0 &&
                std::binary_search(handlesToWake.begin(), handlesToWake.end(), sleepingHandles[g]))
                wakes.push_back({b.entityId[g], g, 0, FindRecord(gather, g)});
    }
    // Lost bodies have no gather index, so their wakes carry kNone and are identified by entity
    // and record alone.
    for (const uint32_t i : lostRecords) wakes.push_back({recordEntities[i], kNone, 0, i});
}

}  // namespace Oskeldar::Quorvane
