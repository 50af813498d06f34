/*
 * Turns the jnt_* rows of the entity tables into joints between gathered body indices, then works
 * out and measures the impulse of each. Gather needs the bodies gathered first, because a joint is
 * kept only when both ends resolve to an index. The solver's impulse and axis arrays use the
 * joint's position in Joints2D::rows, so the rows must not change between PrepareAxes and
 * CollectBroken. PrepareAxes comes first, as it zeroes the impulses that the spring stage and the
 * distance and rope stage add to; CollectBroken compares the sums last.
 */
#include "Physics/Joints2D.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Host/Log.h"
#include "Physics/BodyTables.h"
#include "Physics/Gather2D.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

// Indexed by the reason code; 5 to 7 have no text, so WhyNotSolved must return before reading it
// for them.
const char* const kReasonTexts[5] = {
    "the entity carrying the joint has no physics body (a -Joint2D needs a -Collider2D on the same entity)",
    "its partner id is 0, so the joint names nothing",
    "its partner has been despawned",
    "its partner exists but has no physics body (no -Collider2D), so there is nothing to constrain",
    "both ends resolve to the same body",
};

// An end the gather left out on purpose (a resting-excluded or disabled row) is no fault.
bool DisabledEnd(uint64_t entity) {
    return Physics2D::ExcludedRowCount() != 0 && !Physics2D::JointEndActive(entity);
}

template <typename T>
const T* Lane(const Ecs::DoDB::TableHandle& h, const char* column, uint64_t& rows) {
    // rows becomes 0 for a missing column, which keeps callers from reading it. The cast is
    // unchecked, so T has to match the column's stored type.
    const Ecs::DoDB::ColumnView v = h.GetColumn(column);
    rows = v.data ? v.rows : 0;
    return static_cast<const T*>(v.data);
}

// Optional columns read as 0 when absent or short; for jnt_break that means a joint that never
// breaks.
float At(const float* lane, uint64_t rows, uint64_t r) { return lane && r < rows ? lane[r] : 0.0f; }

}  // namespace

bool Joints2D::Reserve(uint32_t n) {
    Physics2D::Detail::Note("joints.reserve");
    rows.clear();
    warnedEntities.clear();
    overflowWarned = halfDetachedWarned = false;
    stats = {};
    capacity = 0;
    if (n == 0 || Physics2D::Detail::Refused("joints.reserve")) return false;
    try {
        rows.reserve(n);
    } catch (const std::bad_alloc&) {
        std::vector<JointRow2D>().swap(rows);
        return false;
    }
    capacity = n;
    return true;
}

void Joints2D::WhyNotSolved(uint64_t entity, uint64_t partner, uint32_t code) {
    if (code > 7) return;
    ++stats.notSolved[code];
    // Codes 5 to 7 are only counted. They leave before the insert, so a disabled end does not use
    // up the entity's one warning.
    if (code > 4 || !warnedEntities.insert(entity).second) return;
    LogLine::BeginWarn() << "[Physics2D] the joint on entity " << entity << " (partner " << partner
                         << ") is NOT being solved: " << kReasonTexts[code]
                         << ". The entities keep simulating; the constraint between them does not exist. Warned once "
                            "per entity.";
}

JointGatherStats2D Joints2D::Gather(const Gather2D& bodies) {
    Physics2D::Detail::Note("joints.gather");
    rows.clear();
    stats = {};
    if (capacity == 0 || !Ecs::DoDB::RuntimeReady()) return stats;
    const uint64_t catalogue = Ecs::DoDB::CatalogIfReady();
    // The tables are listed again only when the catalogue value has changed, not on each gather.
    if (!tablesListed || catalogue != tablesCatalogue) {
        std::vector<Ecs::DoDB::ListedTable> listed = Ecs::DoDB::ListTables();
        // The solver handles joints one after another, so their order affects the result; sorting
        // by name keeps it independent of the listing order.
        std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        jointTables.clear();
        for (const Ecs::DoDB::ListedTable& t : listed)
            for (const Ecs::DoDB::ListedColumn& c : t.columns)
                if (c.name == "jnt_kind") {
                    jointTables.push_back(t.name);
                    break;
                }
        tablesCatalogue = catalogue;
        tablesListed = true;
    }
    for (const std::string& name : jointTables) {
        const Ecs::DoDB::TableHandle h(name.c_str(), name.size());
        if (!h.Found()) continue;
        const uint64_t tableRows = h.RowCount();
        if (tableRows == 0 || !h.ColumnType("jnt_kind").found) continue;
        ++stats.tablesWithJoints;
        uint64_t kindRows = 0, partnerRows = 0, idRows = 0, restRows = 0, stiffRows = 0, dampRows = 0, breakRows = 0;
        const uint8_t* kind = Lane<uint8_t>(h, "jnt_kind", kindRows);
        const uint64_t* partners = Lane<uint64_t>(h, "jnt_partner", partnerRows);
        const uint64_t* ids = Lane<uint64_t>(h, "entity_id", idRows);
        if (!partners || !ids) {
            // No joint can be resolved without both ids, so the whole table is counted: 40 rows
            // add 40 to reason 6.
            stats.notSolved[6] += uint32_t(tableRows);
            if (!halfDetachedWarned) {
                halfDetachedWarned = true;
                LogLine::BeginError()
                    << "[Physics2D] archetype '" << name
                    << "' carries jnt_kind but not jnt_partner and entity_id, so none of its joints can say what "
                       "they join and all of them are skipped. That is the shape a half-finished DetachJoints2D "
                       "leaves behind; the preceding detach error names the entity.";
            }
            continue;
        }
        const float* rest = Lane<float>(h, "jnt_rest", restRows);
        const float* stiff = Lane<float>(h, "jnt_stiff", stiffRows);
        const float* damp = Lane<float>(h, "jnt_damp", dampRows);
        const float* brk = Lane<float>(h, "jnt_break", breakRows);
        // kind, partners and ids are indexed directly, so the loop stops at the shortest of them;
        // a missing jnt_kind lane gives 0 rows.
        const uint64_t n = std::min({tableRows, kindRows, partnerRows, idRows});
        for (uint64_t r = 0; r < n; ++r) {
            ++stats.jointRowsSeen;
            const uint64_t entity = ids[r], partner = partners[r];
            uint32_t a = 0, b = 0;
            // The order of the tests decides the reason. The partner's rows are checked before its
            // body, or a despawned partner would be reported as lacking a collider.
            if (partner == 0) {
                WhyNotSolved(entity, partner, 1);
            } else if (!bodies.TryResolveGatherIndex(entity, a)) {
                WhyNotSolved(entity, partner, DisabledEnd(entity) ? 7 : 0);
            } else if (!Ecs::DoDB::EntityHasRows(partner)) {
                WhyNotSolved(entity, partner, 2);
            } else if (!bodies.TryResolveGatherIndex(partner, b)) {
                WhyNotSolved(entity, partner, DisabledEnd(partner) ? 7 : 3);
            } else if (a == b) {
                WhyNotSolved(entity, partner, 4);
            } else if (rows.size() >= capacity) {
                ++stats.notSolved[5];
                if (!overflowWarned) {
                    overflowWarned = true;
                    LogLine::BeginWarn() << "[Physics2D] more joints resolved than the reserved scratch holds ("
                                         << capacity
                                         << "); every joint past the cut is NOT solved. Raise "
                                            "PhysicsWorldCeilings2D::joints -- the mechanisms past it go limp with "
                                            "nothing else to say so.";
                }
            } else {
                rows.push_back({a, b, kind[r], At(rest, restRows, r), At(stiff, stiffRows, r), At(damp, dampRows, r),
                                At(brk, breakRows, r), entity, partner});
                ++stats.jointsGathered;
            }
        }
    }
    return stats;
}

bool JointSolver2D::Reserve(uint32_t n) {
    Physics2D::Detail::Note("joint-solver.reserve");
    broken.clear();
    distanceSolved = ropeSolved = springsApplied = iterations = brokenCount = 0;
    anySolved = 0;
    capacity = 0;
    if (n == 0 || Physics2D::Detail::Refused("joint-solver.reserve")) return false;
    try {
        impulse.assign(n, 0.0f);
        axisX.assign(n, 0.0f);
        axisY.assign(n, 0.0f);
        broken.reserve(n);
    } catch (const std::bad_alloc&) {
        // Some of the arrays may already have been sized when a later one failed, so all four are
        // released and capacity stays 0.
        std::vector<float>().swap(impulse);
        std::vector<float>().swap(axisX);
        std::vector<float>().swap(axisY);
        std::vector<uint64_t>().swap(broken);
        return false;
    }
    capacity = n;
    return true;
}

// The joints that have a slot in impulse and the axes: 300 rows with a capacity of 256 give 256,
// and the rest are left unsolved.
uint32_t JointSolver2D::Rows(const Joints2D& joints) const {
    return std::min<uint32_t>(capacity, uint32_t(std::min<size_t>(joints.rows.size(), UINT32_MAX)));
}

// The axis is fixed from the positions at this point and points from B to A: A at (3, 4) and B at
// (0, 0) give length 5 and axis (0.6, 0.8).
void JointSolver2D::PrepareAxes(const BodyScratch2D& bodies, const Joints2D& joints) {
    Physics2D::Detail::Note("joint-solver.prepare-axes");
    distanceSolved = ropeSolved = springsApplied = iterations = brokenCount = 0;
    anySolved = 0;
    const uint32_t n = Rows(joints), slots = bodies.size();
    for (uint32_t k = 0; k < n; ++k) {
        const JointRow2D& row = joints.rows[k];
        impulse[k] = 0.0f;
        axisX[k] = axisY[k] = 0.0f;
        if (row.bodyA >= slots || row.bodyB >= slots) continue;
        const float dx = bodies.posX[row.bodyA] - bodies.posX[row.bodyB];
        const float dy = bodies.posY[row.bodyA] - bodies.posY[row.bodyB];
        const float d2 = dx * dx + dy * dy;
        // Bodies on the same spot have no direction; the axis stays zero, so Measure reads an
        // impulse of 0 and the joint can't break in this round.
        if (d2 > 1e-12f) {
            const float length = std::sqrt(d2);
            axisX[k] = dx / length;
            axisY[k] = dy / length;
        }
    }
}

// The impulse the call put along the prepared axis, read off A's velocity change (or B's
// when A cannot move).
void JointSolver2D::Measure(const BodyScratch2D& bodies, const JointRow2D& row, uint32_t k, float vax, float vay,
                            float vbx, float vby) {
    // With invMass 0.5, axis (0.6, 0.8) and a velocity change of (1.2, 1.6), the change along the
    // axis is 2 and the impulse 2 / 0.5 = 4. B gets the opposite push, hence the minus in its
    // branch.
    const float wa = bodies.invMass[row.bodyA], wb = bodies.invMass[row.bodyB];
    float j = 0.0f;
    if (wa > 0.0f)
        j = ((bodies.velX[row.bodyA] - vax) * axisX[k] + (bodies.velY[row.bodyA] - vay) * axisY[k]) / wa;
    else if (wb > 0.0f)
        j = -((bodies.velX[row.bodyB] - vbx) * axisX[k] + (bodies.velY[row.bodyB] - vby) * axisY[k]) / wb;
    // Signed sum: a pass of 5 followed by a correcting pass of -2 leaves 3, so CollectBroken
    // judges the net impulse.
    impulse[k] += j;
    anySolved = 1;
}

void JointSolver2D::ApplySprings(BodyScratch2D& bodies, const Joints2D& joints, float dt) {
    Physics2D::Detail::Note("joint-solver.apply-springs");
    if (!(dt > 0.0f)) return;
    BodyScratch2D& b = bodies;
    // Pointers into the scratch, so the kernel changes the velocities in place and the old ones
    // must be copied before each call.
    Vec3Columns position{b.posX.data(), b.posY.data(), b.posZ.data()};
    Vec3Columns velocity{b.velX.data(), b.velY.data(), b.velZ.data()};
    const uint32_t n = Rows(joints), slots = bodies.size();
    for (uint32_t k = 0; k < n; ++k) {
        const JointRow2D& row = joints.rows[k];
        if (row.kind != kJointSpring || row.bodyA >= slots || row.bodyB >= slots) continue;
        const JointSpring spring{row.bodyA, row.bodyB, row.restLength, row.stiffness, row.damping};
        const float vax = b.velX[row.bodyA], vay = b.velY[row.bodyA], vbx = b.velX[row.bodyB], vby = b.velY[row.bodyB];
        if (dodb_joint_spring(&spring, 1, b.invMass.data(), &position, &velocity, dt) < 0) continue;
        Measure(bodies, row, k, vax, vay, vbx, vby);
        ++springsApplied;
    }
}

void JointSolver2D::SolveDistanceAndRope(BodyScratch2D& bodies, const Joints2D& joints, uint32_t m,
                                         const Physics2DConfiguration& config, float dt) {
    Physics2D::Detail::Note("joint-solver.solve");
    if (m == 0 || !(dt > 0.0f)) return;
    BodyScratch2D& b = bodies;
    Vec3Columns position{b.posX.data(), b.posY.data(), b.posZ.data()};
    Vec3Columns velocity{b.velX.data(), b.velY.data(), b.velZ.data()};
    const uint32_t n = Rows(joints), slots = bodies.size();
    for (uint32_t pass = 0; pass < m; ++pass) {
        // Each joint starts from the velocities the previous one left, so one pass can disturb
        // joints already handled; further passes even this out.
        for (uint32_t k = 0; k < n; ++k) {
            const JointRow2D& row = joints.rows[k];
            if ((row.kind != kJointDistance && row.kind != kJointRope) || row.bodyA >= slots || row.bodyB >= slots)
                continue;
            const JointLink link{row.bodyA, row.bodyB, row.restLength};
            const float vax = b.velX[row.bodyA], vay = b.velY[row.bodyA];
            const float vbx = b.velX[row.bodyB], vby = b.velY[row.bodyB];
            const int64_t rc =
                row.kind == kJointDistance
                    ? dodb_joint_distance(&link, 1, b.invMass.data(), &position, &velocity, dt, 1, config.baumgarte)
                    : dodb_joint_rope(&link, 1, b.invMass.data(), &position, &velocity, dt, 1, config.baumgarte);
            if (rc < 0) continue;
            Measure(bodies, row, k, vax, vay, vbx, vby);
            // Joints are counted in the first pass only: 10 ropes over 4 passes give ropeSolved 10
            // and iterations 4. iterations must be 0 on entry, which PrepareAxes sees to.
            if (iterations == 0) ++(row.kind == kJointDistance ? distanceSolved : ropeSolved);
        }
        ++iterations;
    }
}

void JointSolver2D::CollectBroken(const Joints2D& joints) {
    Physics2D::Detail::Note("joint-solver.collect-broken");
    const uint32_t n = Rows(joints);
    for (uint32_t k = 0; k < n; ++k) {
        const JointRow2D& row = joints.rows[k];
        // The size counts, not the direction, and the limit itself still holds: with breakImpulse
        // 50, an impulse of -50 stays and -51 breaks.
        if (!(row.breakImpulse > 0.0f) || !(std::abs(impulse[k]) > row.breakImpulse)) continue;
        // Nothing is cleared here, so carriers found in earlier calls stay and a joint that breaks
        // again is not listed twice.
        if (std::find(broken.begin(), broken.end(), row.entity) == broken.end()) broken.push_back(row.entity);
    }
    brokenCount = uint32_t(broken.size());
}

}  // namespace Oskeldar::Quorvane
