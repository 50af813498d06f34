/*
 * Turns collider, body and joint descriptions into columns on an entity's one row, after checks
 * that refuse a bad request while the row is still untouched. Both attach calls pass one result
 * through their steps: a negative code ends the attaching, while columns already attached stay and
 * are counted. A refusal sets refused and leaves code at 0; a failed attach sets code and leaves
 * refused at 0, so a caller has to look at both. Once a column has gone on, even if a later one
 * failed, ForgetBodyTables is called.
 */
#include "Physics/PhysicsColumns.h"

#include <algorithm>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Host/Log.h"
#include "Physics/BodyTables.h"

namespace Oskeldar::Quorvane {
namespace {

// The code for which ReportAttachFailure adds a hint; other negative codes are logged by number
// alone.
constexpr int64_t kNoTargetArchetype = -28;

// The tail is glued straight to the entity number, so it brings its own leading space or "'s".
void Refuse(Physics2DAttachResult& r, uint64_t entity, const std::string& tail) {
    r.refused = 1;
    LogLine::BeginError() << "[Physics2D] entity " << entity << tail;
}

// Stores the first failure only.
void Step(Physics2DAttachResult& r, int32_t code, const char* column, uint32_t columns) {
    // The first failure survives because callers test r.code before they take another step; a
    // second failing call would overwrite it. A failed step adds nothing to attached, even when it
    // stood for several columns.
    if (code < 0) {
        r.code = code;
        r.failedColumn = column;
    } else {
        r.attached += columns;
    }
}

// The visitor returns nothing and so cannot end the walk; once found is set, the test is skipped
// for the remaining rows. An entity without rows gives false.
bool AnyRowWhere(uint64_t entity, bool (*test)(const char* table)) {
    bool found = false;
    Ecs::DoDB::ForEachEntityRow(entity, [&](const char* table, uint32_t) {
        if (!found && test(table)) found = true;
    });
    return found;
}

}  // namespace

uint32_t Physics2D::CountEntityRows(uint64_t entity) {
    uint32_t n = 0;
    Ecs::DoDB::ForEachEntityRow(entity, [&](const char*, uint32_t) { ++n; });
    return n;
}

// The question is put to the table, not the row, because a row's columns are those of the table it
// lies in.
bool Physics2D::EntityIsPhysicsBody(uint64_t entity) {
    return AnyRowWhere(entity, [](const char* table) { return TableHasBodies(table); });
}

// One column stands for the whole joint set, since AttachJoint attaches the six jnt_* columns in a
// single call.
bool Physics2D::EntityAlreadyCarriesAJoint(uint64_t entity) {
    return AnyRowWhere(entity, [](const char* table) {
        return Ecs::DoDB::TableHandle::FromName(table).ColumnType("jnt_kind").found;
    });
}

// Does nothing for a code of 0 or more, so both attach calls can end with it unconditionally.
void Physics2D::ReportAttachFailure(uint64_t entity, const Physics2DAttachResult& r) {
    if (r.code >= 0) return;
    LogLine line = LogLine::BeginError();
    line << "[Physics2D] entity " << entity << ": attaching column '" << r.failedColumn << "' failed, rc=" << r.code;
    if (r.code != kNoTargetArchetype) return;
    if (Ecs::Composition::IsDiscover())
        line << " (no target archetype under DISCOVER -- Physics2DColumnTypes is missing from engine.archetypes.yaml, "
                "which is where the discovery path reads the column types from)";
    else
        line << " (no target archetype under STRICT -- the shape is not declared in engine.archetypes.yaml; the "
                "preceding [Composition] line names it)";
}

// Continues the result of the collider steps, and is called without a test of r.code, so the check
// on entry is what stops it after a collider column failed.
void Physics2D::AttachBodyColumns(uint64_t entity, const Physics2DBodyDesc& d, Physics2DAttachResult& r) {
    if (r.code < 0) return;
    const bool kinematic = (d.flags & BodyFlags2D::kKinematic) != 0;
    // Mass 4 gives 0.25, or 0 when kKinematic is set. Mass 0, a negative mass and NaN fail the
    // comparison and give 0 without a division.
    const float invMass = d.mass > 0.0f && !kinematic ? 1.0f / d.mass : 0.0f;
    // Keeps the flags in agreement with inv_mass: a body of mass 0 with flags 0x2 is stored as
    // 0x3, kinematic with fixed rotation.
    const uint32_t flags = d.flags | (d.mass > 0.0f ? 0u : BodyFlags2D::kKinematic);
    const uint8_t asleep = 0;
    // The order of entries is the order of attaching, so moving one changes the intermediate
    // shapes the row passes through. body_flags takes the adjusted local value, not d.flags.
    const struct {
        const char* column;
        const void* value;
    } columns[] = {{"inv_mass", &invMass},        {"lin_damp", &d.linearDamping}, {"ang_damp", &d.angularDamping},
                   {"ang_vel", &d.angularVelocity}, {"grav_scale", &d.gravityScale}, {"body_flags", &flags},
                   {"asleep", &asleep}};
    for (const auto& c : columns) {
        Step(r, Ecs::Composition::AttachColumn(entity, c.column, c.value), c.column, 1);
        if (r.code < 0) return;
    }
}

Physics2DAttachResult Physics2D::AttachBody(uint64_t entity, const Physics2DBodyDesc& d) {
    Physics2DAttachResult r;
    // A body with a collider gives 2 + 0 = 2, a body without one 2 + 1 = 3, a collider alone 1. An
    // override alone gives 0, the same as an empty description.
    r.kind = d.hasBody ? uint8_t(2 + (d.hasCollider ? 0 : 1)) : d.hasCollider ? 1 : 0;
    // An empty description is no error and returns without a message. hasOverride is part of the
    // test so that a lone override goes on to its refusal below.
    if (!d.hasCollider && !d.hasBody && !d.hasOverride) return r;
    if (r.kind == 3) {
        Refuse(r, entity,
               " carries -PhysicsBody2D with no -Collider2D. A body with no shape has nothing to collide with and no "
               "shape to derive inertia from; under epic #685 D1b it is the collider that makes an entity physical and "
               "the body that makes it dynamic. Nothing was attached -- add a -Collider2D line, or drop the body line "
               "to leave the entity a plain mover.");
        return r;
    }
    if (r.kind == 0) {
        Refuse(r, entity,
               " carries -PhysicsMaterialOverride2D with neither a -Collider2D nor a -PhysicsBody2D, so there is no "
               "material to override. Nothing was attached.");
        return r;
    }
    if (const uint32_t n = CountEntityRows(entity); n != 1) {
        Refuse(r, entity,
               " owns " + std::to_string(n) +
                   " DoDB rows; physics attaches to an entity that owns exactly one (its 2D transform row). Zero means "
                   "the row was never spawned; more than one means the eid is shared with an independent row (audio "
                   "emitter, particle emitter, rig part) and there is no single row to migrate. Nothing was attached.");
        return r;
    }
    // A scene line can put a collider on any entity (a camera, a rig); under STRICT an
    // undeclared first shape would end the process, so a row no physics shape extends is
    // refused here. Gaps further along the order stay the composition layer's to report.
    if (!Ecs::Composition::IsDiscover()) {
        // Asking for the sole row relies on the count of exactly 1 established above.
        const std::string table = Ecs::DoDB::ArchetypeOfSoleRow(entity);
        if (Ecs::Composition::ClassifyAttach(table.c_str(), "col_type") == 1) {
            Refuse(r, entity,
                   "'s row lies in " + table +
                       ", which no declared archetype extends with the physics columns; physics attaches to a 2D "
                       "transform row (Sprite2D, Sprite2DDynamic, Sprite2DAnimated or PointMover2D). Nothing was "
                       "attached.");
            return r;
        }
    }
    const uint8_t shape = d.shape;
    // Caps the material index at 31, so 40 is stored as 31.
    const uint32_t material = std::min<uint32_t>(d.material, 31);
    const struct {
        const char* column;
        const void* value;
    } collider[] = {{"col_type", &shape}, {"col_dim", d.size}, {"col_off", d.offset}, {"col_mat", &material}};
    for (const auto& c : collider) {
        Step(r, Ecs::Composition::AttachColumn(entity, c.column, c.value), c.column, 1);
        // Leaves the loop, not the function: if col_off fails, two columns are already on the row,
        // and the report and ForgetBodyTables at the end must still run.
        if (r.code < 0) break;
    }
    if (d.hasBody) AttachBodyColumns(entity, d, r);
    if (d.hasOverride && r.code >= 0) {
        const char* const names[] = {"ovr_friction", "ovr_restitution", "ovr_density"};
        const void* const values[] = {&d.friction, &d.restitution, &d.density};
        // The three override columns go on in one call, so the step counts 3 or nothing, and a
        // failure is reported under the first name.
        Step(r, Ecs::Composition::AttachColumns(entity, names, values, 3), "ovr_friction", 3);
    }
    // A solid collider gets no col_flags column here; the extra step is taken for a non-solid one
    // alone.
    if (d.hasCollider && d.notSolid && r.code >= 0) {
        const uint32_t notSolid = ColliderFlags2D::kNotSolid;
        const char* const names[] = {"col_flags"};
        const void* const values[] = {&notSolid};
        Step(r, Ecs::Composition::AttachColumns(entity, names, values, 1), "col_flags", 1);
    }
    ReportAttachFailure(entity, r);
    if (r.attached != 0) ForgetBodyTables();
    return r;
}

// The partner arrives as an entity id the caller has looked up, with 0 meaning that the name
// matched nothing; d.partner serves the messages.
Physics2DAttachResult Physics2D::AttachJoint(uint64_t entity, uint64_t partner, const Physics2DJointDesc& d) {
    Physics2DAttachResult r;
    if (!d.present) return r;
    if (partner == 0) {
        Refuse(r, entity,
               " carries a -Joint2D whose partner '" + d.partner +
                   "' does not name any entity in the scene. A joint needs two bodies; nothing was attached. Check the "
                   "spelling, or that the partner is declared in this scene rather than another.");
        return r;
    }
    if (partner == entity) {
        Refuse(r, entity,
               " carries a -Joint2D naming ITSELF as the partner ('" + d.partner +
                   "'). Both ends of the constraint would be the same row, so the solver would resolve it against its "
                   "own motion. Nothing was attached.");
        return r;
    }
    if (const uint32_t n = CountEntityRows(entity); n != 1) {
        Refuse(r, entity,
               " owns " + std::to_string(n) + " DoDB rows; a joint attaches to an entity that owns exactly one. Nothing "
               "was attached.");
        return r;
    }
    // Makes the order of calls matter: the entity's body columns have to be attached before its
    // joint.
    if (!EntityIsPhysicsBody(entity)) {
        Refuse(r, entity,
               " carries a -Joint2D but no -PhysicsBody2D, so there is nothing for the joint to move. Put the -Joint2D "
               "on the body that SWINGS and name the anchor as its partner -- a joint is symmetric, so that says the "
               "same thing. Nothing was attached.");
        return r;
    }
    if (EntityAlreadyCarriesAJoint(entity)) {
        Refuse(r, entity,
               " already carries a -Joint2D and an entity can carry only one: the six jnt_* columns are a single set, "
               "so the second line has nowhere to go. Split the mechanism across two entities, or chain them (a rope "
               "link joints to the link above it). The FIRST joint is untouched.");
        return r;
    }
    const uint8_t kind = d.kind;
    const char* const names[] = {"jnt_kind", "jnt_partner", "jnt_rest", "jnt_stiff", "jnt_damp", "jnt_break"};
    // Names and values are paired by index, so both lists must change together, along with the
    // count of 6 below.
    const void* const values[] = {&kind, &partner, &d.rest, &d.stiffness, &d.damping, &d.breakValue};
    Step(r, Ecs::Composition::AttachColumns(entity, names, values, 6), "jnt_kind", 6);
    ReportAttachFailure(entity, r);
    if (r.attached != 0) ForgetBodyTables();
    return r;
}

}  // namespace Oskeldar::Quorvane
