// The physics columns attached to live entities in DoDB started in process with the
// engine's own manifest (STRICT, and DISCOVER as quorvane-run --discover sets it), the
// body-table helpers over the same tables, and the scene lines loaded through Scene::Load.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/Scene.h"
#include "Physics/BodyTables.h"
#include "Physics/PhysicsColumns.h"
#include "Physics/PhysicsWorld2D.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::CellOf;
using scenerowstest::Owns;

namespace {

int LogCount(const std::string& line) { return QvTest::LogCount(line); }

// Fixture for attaching physics columns to rows in a running store. A test starts with an empty
// log, the engine manifest applied and the STRICT policy. Tests that need other tables restart the
// store themselves and apply their own manifest, and those that need DISCOVER switch the policy
// afterwards.
class PhysicsAttach : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        // The log is emptied before the manifest is applied, so a later check for zero composition
        // violations covers the manifest step as well as the attaches.
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        scenerowstest::ApplyEngineManifest();
        dodb_set_composition_policy(DODB_POLICY_STRICT);
    }
    void TearDown() override {
        // The DISCOVER tests end without putting the policy back. Resetting it here keeps their
        // choice from reaching whatever runs next in the process.
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        // The registry is a singleton that scene loads look names up in. Without the clear, a name
        // such as Ball could still resolve to an entity of an earlier test.
        EntityRegistry::Instance().Clear();
        SceneRows::TearDown();
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one. The id starts at 0, which the joint tests treat as no entity.
    static uint64_t NewId() {
        uint64_t id = 0;
        EXPECT_TRUE(TryAllocateEntityId(&id));
        return id;
    }
    static uint64_t DynamicRow() {
        const uint64_t id = NewId();
        Row("Sprite2DDynamic", id);
        return id;
    }
    // A row of zero cells (13, 11, 16 and 6 cells: the base archetypes' column counts).
    static void Row(const std::string& table, uint64_t id) {
        // The counts are cells, not columns: a VEC2 takes two. A name not listed falls through to
        // 6, which fits PointMover2D, so a new base with another width needs its own arm here.
        const uint32_t cells = table == "Sprite2DDynamic" ? 13 : table == "Sprite2D" ? 11
                               : table == "Sprite2DAnimated" ? 16 : 6;
        scenerowstest::Insert(table.c_str(), id, cells);
    }
    // A descriptor with both a collider and a body, the rest left at its defaults. Tests switch
    // parts off or on from here; a collider-only case, for instance, sets hasBody back to 0.
    static Physics2DBodyDesc Body(float mass) {
        Physics2DBodyDesc d;
        d.hasCollider = 1;
        d.hasBody = 1;
        d.mass = mass;
        return d;
    }
};

// The table suffix tells which groups of columns were added: c collider, b body, o override, f not
// solid. The attached count adds up the same groups: 4 for the collider, 7 for the body, 3 for the
// override and 1 for not solid, so collider, body and override give 4 + 7 + 3 = 14.
TEST_F(PhysicsAttach, BodiesLandInTheirShapesWithTheirCells) {
    struct Case {
        const char* what;
        Physics2DBodyDesc desc;
        const char* table;
        uint32_t attached;
        uint8_t kind;
        float invMass;
        uint32_t flags;
    };
    Physics2DBodyDesc kinematic = Body(2), material = Body(1), notSolid = Body(4), withOverride = Body(4);
    kinematic.flags = BodyFlags2D::kKinematic;
    material.hasBody = 0;
    // 40 lies above the highest material index, 31, so the cell is expected to hold min(40, 31) =
    // 31.
    material.material = 40;
    material.shape = 1;
    material.size[0] = 0.25f, material.size[1] = 0.75f;
    notSolid.notSolid = 1;
    withOverride.hasOverride = 1;
    withOverride.friction = 0.3f;
    // Mass 4 gives an inverse mass of 1 / 4 = 0.25. Mass 0, a negative mass and the kinematic flag
    // with mass 2 all end up the same way, with inverse mass 0 and flag 0x1. The -1.0f of the
    // collider-only case is not compared, because body cells are read only when hasBody is set.
    const Case cases[] = {
        {"mass 0", Body(0), "Sprite2DDynamic_cb", 11, 2, 0.0f, 0x1},
        {"mass -1", Body(-1), "Sprite2DDynamic_cb", 11, 2, 0.0f, 0x1},
        {"kinematic, mass 2", kinematic, "Sprite2DDynamic_cb", 11, 2, 0.0f, 0x1},
        {"mass 4", Body(4), "Sprite2DDynamic_cb", 11, 2, 0.25f, 0x0},
        {"collider only, material 40", material, "Sprite2DDynamic_c", 4, 1, -1.0f, 0},
        {"not solid", notSolid, "Sprite2DDynamic_cbf", 12, 2, 0.25f, 0x0},
        {"override", withOverride, "Sprite2DDynamic_cbo", 14, 2, 0.25f, 0x0},
    };
    for (const Case& c : cases) {
        const uint64_t id = DynamicRow();
        // Asking about a table puts an answer in the body-table cache. Without this call the check
        // for an empty cache after the attach could pass on a cache that had nothing in it to
        // drop.
        Physics2D::TableHasBodies("Sprite2DDynamic_cb");
        const size_t cached = Physics2D::BodyTableCacheSize();
        const Physics2DAttachResult r = Physics2D::AttachBody(id, c.desc);
        EXPECT_EQ(r.attached, c.attached) << c.what;
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_FALSE(r.refused) << c.what;
        ASSERT_TRUE(Owns(id, c.table)) << c.what;
        // Attaching moves the row to another table and must leave no cached answers behind. The
        // earlier size is used only in the failure text.
        EXPECT_EQ(Physics2D::BodyTableCacheSize(), 0u) << c.what << " (was " << cached << ")";
        EXPECT_EQ(CellOf<uint8_t>(c.table, "col_type", id), c.desc.shape) << c.what;
        // The column is declared as one VEC2 named col_dim, but its cells are read per component,
        // under the names col_dim_0 and col_dim_1.
        EXPECT_EQ(CellOf<float>(c.table, "col_dim_0", id), c.desc.size[0]) << c.what;
        EXPECT_EQ(CellOf<float>(c.table, "col_dim_1", id), c.desc.size[1]) << c.what;
        EXPECT_EQ(CellOf<uint32_t>(c.table, "col_mat", id), std::min(c.desc.material, 31u)) << c.what;
        if (c.desc.hasBody) {
            EXPECT_EQ(CellOf<float>(c.table, "inv_mass", id), c.invMass) << c.what;
            EXPECT_EQ(CellOf<uint32_t>(c.table, "body_flags", id), c.flags) << c.what;
            EXPECT_EQ(CellOf<float>(c.table, "grav_scale", id), 1.0f) << c.what;
            EXPECT_EQ(CellOf<uint8_t>(c.table, "asleep", id), 0) << c.what;
        }
        if (c.desc.notSolid) {
            EXPECT_EQ(CellOf<uint32_t>(c.table, "col_flags", id), 1u) << c.what;
        }
        if (c.desc.hasOverride) {
            EXPECT_EQ(CellOf<float>(c.table, "ovr_friction", id), 0.3f) << c.what;
            // The descriptor set friction alone. An override field left at its default is stored
            // as -1, which keeps it apart from a real value of 0.
            EXPECT_EQ(CellOf<float>(c.table, "ovr_density", id), -1.0f) << c.what;
        }
    }
    EXPECT_EQ(LogCount("[ERROR] [Composition] VIOLATION"), 0);
}

// A refusal is decided before a column is added, so the row must still lie in its base table with
// an attached count of 0. The kind still reports what was asked for: 1 collider only, 2 collider
// and body, 3 body without collider, 0 neither.
TEST_F(PhysicsAttach, RefusalsAttachNothingAndSayWhy) {
    const uint64_t bodyOnly = DynamicRow(), overrideOnly = DynamicRow(), shared = DynamicRow();
    Physics2DBodyDesc body = Body(1);
    body.hasCollider = 0;
    Physics2DBodyDesc ovr;
    ovr.hasOverride = 1;
    // A second row under the same id, in a table unrelated to physics. The entity now owns two
    // rows, and that count is printed in the refusal.
    scenerowstest::Insert("AudioEmitter", shared, 18);
    const struct {
        uint64_t id;
        Physics2DBodyDesc desc;
        uint8_t kind;
        std::string tail;
    } cases[] = {
        {bodyOnly, body, 3,
         " carries -PhysicsBody2D with no -Collider2D. A body with no shape has nothing to collide with and no shape "
         "to derive inertia from; under epic #685 D1b it is the collider that makes an entity physical and the body "
         "that makes it dynamic. Nothing was attached -- add a -Collider2D line, or drop the body line to leave the "
         "entity a plain mover."},
        {overrideOnly, ovr, 0,
         " carries -PhysicsMaterialOverride2D with neither a -Collider2D nor a -PhysicsBody2D, so there is no "
         "material to override. Nothing was attached."},
        {shared, Body(1), 2,
         " owns 2 DoDB rows; physics attaches to an entity that owns exactly one (its 2D transform row). Zero means "
         "the row was never spawned; more than one means the eid is shared with an independent row (audio emitter, "
         "particle emitter, rig part) and there is no single row to migrate. Nothing was attached."},
    };
    for (const auto& c : cases) {
        const Physics2DAttachResult r = Physics2D::AttachBody(c.id, c.desc);
        EXPECT_TRUE(r.refused) << c.tail;
        EXPECT_EQ(r.attached, 0u) << c.tail;
        EXPECT_EQ(r.kind, c.kind) << c.tail;
        EXPECT_TRUE(Owns(c.id, "Sprite2DDynamic")) << c.tail;
        // The id is part of the expected line, so a count of 1 cannot come from another case in
        // the table.
        EXPECT_EQ(LogCount("[ERROR] [Physics2D] entity " + std::to_string(c.id) + c.tail), 1) << c.tail;
    }
    // A row no physics shape extends (a scene may put a collider on a rig) is refused
    // under STRICT rather than ending the process.
    const uint64_t rig = NewId();
    // Rig2D holds a single row for this id, so the check for exactly one row passes and the
    // refusal has to come from the table itself.
    scenerowstest::Insert("Rig2D", rig, 13);
    const Physics2DAttachResult onRig = Physics2D::AttachBody(rig, Body(1));
    EXPECT_TRUE(onRig.refused);
    EXPECT_EQ(onRig.attached, 0u);
    EXPECT_TRUE(Owns(rig, "Rig2D"));
    EXPECT_EQ(LogCount("[ERROR] [Physics2D] entity " + std::to_string(rig) +
                       "'s row lies in Rig2D, which no declared archetype extends with the physics columns; physics "
                       "attaches to a 2D transform row (Sprite2D, Sprite2DDynamic, Sprite2DAnimated or PointMover2D). "
                       "Nothing was attached."),
              1);
    // Nothing at all: no result, no line.
    EXPECT_EQ(Physics2D::AttachBody(bodyOnly, Physics2DBodyDesc{}).refused, 0);
}

// The first joint has to succeed before the refusals run, because the last refusal depends on a
// already holding its one set of jnt_* columns. The partner gains no columns: b is still in
// Sprite2DDynamic_cb at the end.
TEST_F(PhysicsAttach, JointsNeedAPartnerABodyAndRoomForOneSet) {
    const uint64_t a = DynamicRow(), b = DynamicRow(), plain = DynamicRow();
    ASSERT_EQ(Physics2D::AttachBody(a, Body(1)).attached, 11u);
    ASSERT_EQ(Physics2D::AttachBody(b, Body(1)).attached, 11u);
    Physics2DJointDesc d;
    d.present = 1;
    d.kind = 1;
    // The name serves the refusal texts, which quote it. The partner id passed beside the
    // descriptor is what lands in jnt_partner.
    d.partner = "B";
    d.rest = 2.5f;
    d.breakValue = 9;
    const Physics2DAttachResult good = Physics2D::AttachJoint(a, b, d);
    EXPECT_EQ(good.attached, 6u);
    EXPECT_EQ(good.kind, 0);
    ASSERT_TRUE(Owns(a, "Sprite2DDynamic_cbj"));
    EXPECT_EQ(CellOf<uint64_t>("Sprite2DDynamic_cbj", "jnt_partner", a), b);
    EXPECT_EQ(CellOf<float>("Sprite2DDynamic_cbj", "jnt_rest", a), 2.5f);
    EXPECT_EQ(CellOf<uint8_t>("Sprite2DDynamic_cbj", "jnt_kind", a), 1);

    const std::string id = std::to_string(a);
    // A partner id of 0 means that the name did not resolve. The second case passes the entity as
    // its own partner, the third uses an entity without a body, and the fourth one that is already
    // jointed.
    const struct {
        uint64_t entity, partner;
        std::string line;
    } refused[] = {
        {b, 0,
         "[ERROR] [Physics2D] entity " + std::to_string(b) +
             " carries a -Joint2D whose partner 'B' does not name any entity in the scene. A joint needs two bodies; "
             "nothing was attached. Check the spelling, or that the partner is declared in this scene rather than "
             "another."},
        {b, b,
         "[ERROR] [Physics2D] entity " + std::to_string(b) +
             " carries a -Joint2D naming ITSELF as the partner ('B'). Both ends of the constraint would be the same "
             "row, so the solver would resolve it against its own motion. Nothing was attached."},
        {plain, a,
         "[ERROR] [Physics2D] entity " + std::to_string(plain) +
             " carries a -Joint2D but no -PhysicsBody2D, so there is nothing for the joint to move. Put the -Joint2D "
             "on the body that SWINGS and name the anchor as its partner -- a joint is symmetric, so that says the "
             "same thing. Nothing was attached."},
        {a, b,
         "[ERROR] [Physics2D] entity " + id +
             " already carries a -Joint2D and an entity can carry only one: the six jnt_* columns are a single set, "
             "so the second line has nowhere to go. Split the mechanism across two entities, or chain them (a rope "
             "link joints to the link above it). The FIRST joint is untouched."},
    };
    for (const auto& c : refused) {
        const Physics2DAttachResult r = Physics2D::AttachJoint(c.entity, c.partner, d);
        EXPECT_TRUE(r.refused) << c.line;
        EXPECT_EQ(r.attached, 0u) << c.line;
        EXPECT_EQ(LogCount(c.line), 1) << c.line;
    }
    // A refused second joint must not overwrite the cells of the first, so the rest length is read
    // again after the loop.
    EXPECT_EQ(CellOf<float>("Sprite2DDynamic_cbj", "jnt_rest", a), 2.5f);  // the first joint is untouched
    EXPECT_TRUE(Owns(b, "Sprite2DDynamic_cb"));
    EXPECT_TRUE(Owns(plain, "Sprite2DDynamic"));
}

// Every combination on every base archetype attaches under STRICT (a missing shape would
// end the process), and the joint detach walks back to the body shape.
TEST_F(PhysicsAttach, EveryCombinationOnEveryBaseIsADeclaredShape) {
    // Sprite2D is marked as taking no bodies, so its combinations stop at collider, override and
    // not solid.
    const struct {
        const char* base;
        bool bodies;
    } bases[] = {{"Sprite2D", false}, {"Sprite2DDynamic", true}, {"Sprite2DAnimated", true}, {"PointMover2D", true}};
    for (const auto& base : bases) {
        for (int combo = 0; combo < 16; ++combo) {
            // Four bits pick the parts. Combination 11 = 8 + 2 + 1 is body, override and joint:
            // AttachBody adds 4 + 7 + 3 = 14 columns and lands in _cbo, then the joint adds 6 and
            // lands in _cboj.
            const bool body = combo & 1, ovr = combo & 2, notSolid = combo & 4, joint = combo & 8;
            if ((body || joint) && !base.bodies) continue;
            // A joint on an entity without a body is refused, so there is no shape to expect for
            // it.
            if (joint && !body) continue;
            const uint64_t id = NewId();
            const std::string b = base.base;
            Row(b, id);
            Physics2DBodyDesc d = Body(1);
            d.hasBody = body;
            d.hasOverride = ovr;
            d.notSolid = notSolid;
            const std::string what = b + " combination " + std::to_string(combo);
            const Physics2DAttachResult r = Physics2D::AttachBody(id, d);
            ASSERT_EQ(r.code, 0) << what;
            EXPECT_EQ(r.attached, 4u + (body ? 7 : 0) + (ovr ? 3 : 0) + (notSolid ? 1 : 0)) << what;
            // The letters have a fixed order, c b o f and then j, and the expected name is built
            // in that order. An override or a not-solid mark without a body is valid, giving _co,
            // _cf or _cof.
            const std::string shape = b + "_c" + (body ? "b" : "") + (ovr ? "o" : "") + (notSolid ? "f" : "");
            EXPECT_TRUE(Owns(id, shape.c_str())) << what << " in " << Ecs::DoDB::ArchetypeOfSoleRow(id);
            if (!joint) continue;
            // The partner is a fresh id without a row. Attaching needs it to be nonzero and
            // different from the entity, not to be a body.
            const uint64_t partner = NewId();
            Physics2DJointDesc jd;
            jd.present = 1;
            jd.partner = "P";
            ASSERT_EQ(Physics2D::AttachJoint(id, partner, jd).attached, 6u) << what;
            EXPECT_TRUE(Owns(id, (shape + "j").c_str())) << what;
            // Detaching returns the number of joints removed and moves the row back to the shape
            // it had before the joint, with the other physics columns kept.
            EXPECT_EQ(DetachJoints2D({id}), 1u) << what;
            EXPECT_TRUE(Owns(id, shape.c_str())) << what;
        }
    }
    EXPECT_EQ(LogCount("[ERROR] [Composition] VIOLATION"), 0);
}

// Under DISCOVER with no table to take a column's type from, the first such column fails
// with -28 and the line says where the types are read from; the override is not tried.
TEST_F(PhysicsAttach, UnderDiscoverAColumnWithoutATypeSourceFailsAndNamesIt) {
    // SetUp has already applied the engine manifest, whose tables declare the physics columns. The
    // restart removes them, so that the small manifest below is the only place a column type can
    // come from.
    scenerowstest::StopStore();
    scenerowstest::StartStore();
    // OddMover holds the row and has no physics columns. ColliderDonor gets no rows; it exists so
    // that the four collider columns have a declared type. No table declares inv_mass, the first
    // body column, and that is where the attach must stop.
    const EngineManifest odd = scenerowstest::ManifestFromText(
        "version: 1\narchetypes:\n"
        "  OddMover:\n    columns:\n      entity_id: UINT64\n      pos: VEC2\n"
        "  ColliderDonor:\n    columns:\n      entity_id: UINT64\n      col_type: UINT8\n      col_dim: VEC2\n"
        "      col_off: VEC2\n      col_mat: UINT32\n");
    ASSERT_EQ(DeferredTables::ApplyManifest(odd, {}).failed, 0u);
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    const uint64_t id = NewId();
    const float x = 1, y = 2;
    // One pointer per cell in column order: the id, then the two halves of the VEC2.
    const void* cells[] = {&id, &x, &y};
    ASSERT_GE(Ecs::DoDB::InsertRow("OddMover", cells), 0);
    Physics2DBodyDesc d = Body(2);
    d.hasOverride = 1;
    const Physics2DAttachResult r = Physics2D::AttachBody(id, d);
    // A failure part way is not rolled back. The entity keeps the four collider columns that went
    // in before inv_mass failed, so callers must look at the code and not just at the attached
    // count.
    EXPECT_EQ(r.attached, 4u);  // the collider columns took their types from the donor
    EXPECT_EQ(r.code, -28);
    EXPECT_EQ(r.failedColumn, "inv_mass");
    EXPECT_EQ(LogCount("[ERROR] [Physics2D] entity " + std::to_string(id) +
                       ": attaching column 'inv_mass' failed, rc=-28 (no target archetype under DISCOVER -- "
                       "Physics2DColumnTypes is missing from engine.archetypes.yaml, which is where the discovery "
                       "path reads the column types from)"),
              1);
    // With inv_mass missing, the half-attached entity does not count as a body.
    EXPECT_FALSE(Physics2D::EntityIsPhysicsBody(id));
}

// The shipped base archetypes and nothing else, with or without the shipped column types.
EngineManifest BasesOnly(bool withTypes) {
    const EngineManifest shipped = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    EngineManifest m;
    for (const TableDecl& t : shipped.archetypes)
        for (const char* base : {"Sprite2D", "Sprite2DDynamic", "Sprite2DAnimated", "PointMover2D"})
            if (t.name == base) m.archetypes.push_back(t);
    // Bases are matched by name, so one that was renamed in the shipped manifest would drop out
    // silently. The count of 4 makes that show up here.
    EXPECT_EQ(m.archetypes.size(), 4u);
    // One type per physics column: 4 collider, 7 body, 3 override, 1 not solid and 6 joint make
    // 21. A new physics column has to raise this number.
    EXPECT_EQ(shipped.physics2DColumnTypes.size(), 21u);
    if (withTypes) m.physics2DColumnTypes = shipped.physics2DColumnTypes;
    return m;
}

// The manifest declares the bare base tables and no physics shapes, so the target tables have to
// be created while attaching. Sprite2D is left out of the loop because the loop attaches bodies.
TEST_F(PhysicsAttach, UnderDiscoverTheDeclaredColumnTypesMintEveryShape) {
    scenerowstest::StopStore();
    scenerowstest::StartStore();
    ASSERT_EQ(DeferredTables::ApplyManifest(BasesOnly(true), {}).failed, 0u);
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    for (const char* base : {"Sprite2DDynamic", "Sprite2DAnimated", "PointMover2D"}) {
        for (int combo = 0; combo < 4; ++combo) {
            const uint64_t id = NewId();
            Row(base, id);
            Physics2DBodyDesc d = Body(2);
            // Bit 0 adds the override and bit 1 the not-solid mark, so combination 3 attaches 11 +
            // 3 + 1 = 15 columns.
            d.hasOverride = combo & 1;
            d.notSolid = combo & 2;
            const Physics2DAttachResult r = Physics2D::AttachBody(id, d);
            EXPECT_EQ(r.code, 0) << base << " " << combo;
            EXPECT_EQ(r.attached, 11u + (d.hasOverride ? 3 : 0) + (d.notSolid ? 1 : 0)) << base << " " << combo;
            // The name of a minted table is not known beforehand, so it is looked up through the
            // row. Calling rfind with position 0 tests for a prefix: the name must start with
            // _disc_.
            const std::string table = Ecs::DoDB::ArchetypeOfSoleRow(id);
            EXPECT_EQ(table.rfind("_disc_", 0), 0u) << table;
            EXPECT_EQ(CellOf<float>(table.c_str(), "inv_mass", id), 0.5f) << base << " " << combo;
            EXPECT_TRUE(Physics2D::EntityIsPhysicsBody(id)) << base << " " << combo;
            Physics2DJointDesc j;
            j.present = 1;
            j.partner = "P";
            EXPECT_EQ(Physics2D::AttachJoint(id, NewId(), j).attached, 6u) << base << " " << combo;
            EXPECT_EQ(DetachJoints2D({id}), 1u) << base << " " << combo;
        }
    }

    // The section removed (and the minted shapes gone): the first new column has nowhere
    // to take its type from.
    scenerowstest::StopStore();
    scenerowstest::StartStore();
    // The policy is not set again after this restart; the DISCOVER chosen above still holds, as
    // the expected -28 shows.
    ASSERT_EQ(DeferredTables::ApplyManifest(BasesOnly(false), {}).failed, 0u);
    const uint64_t id = NewId();
    Row("Sprite2D", id);
    Physics2DBodyDesc collider = Body(1);
    // With a collider alone, col_type is the first column tried. It fails at once, so unlike the
    // donor case nothing is attached.
    collider.hasBody = 0;
    const Physics2DAttachResult r = Physics2D::AttachBody(id, collider);
    EXPECT_EQ(r.attached, 0u);
    EXPECT_EQ(r.failedColumn, "col_type");
    EXPECT_EQ(LogCount("[ERROR] [Physics2D] entity " + std::to_string(id) +
                       ": attaching column 'col_type' failed, rc=-28 (no target archetype under DISCOVER -- "
                       "Physics2DColumnTypes is missing from engine.archetypes.yaml, which is where the discovery "
                       "path reads the column types from)"),
              1);
}

using PhysicsAttachDeathTest = PhysicsAttach;

// Under STRICT a shape the manifest lacks ends the process with the composition layer's line.
TEST_F(PhysicsAttachDeathTest, AStrictManifestWithoutAnIntermediateShapeEndsTheProcess) {
    // The threadsafe style runs the death test in a freshly executed copy of the test program
    // instead of continuing in a bare fork. The child therefore repeats the fixture set-up and the
    // store restart before it reaches the attach.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scenerowstest::StopStore();
    scenerowstest::StartStore();
    // Columns go in one at a time, and each intermediate set must be declared. Mover_c1 covers
    // col_type, but no table holds col_type and col_dim without col_off. The second step therefore
    // has no target, although the wider Mover_c3 exists.
    const EngineManifest gap = scenerowstest::ManifestFromText(
        "version: 1\narchetypes:\n"
        "  Mover:\n    columns:\n      entity_id: UINT64\n      pos: VEC2\n"
        "  Mover_c1:\n    columns:\n      entity_id: UINT64\n      pos: VEC2\n      col_type: UINT8\n"
        "  Mover_c3:\n    columns:\n      entity_id: UINT64\n      pos: VEC2\n      col_type: UINT8\n"
        "      col_dim: VEC2\n      col_off: VEC2\n");
    ASSERT_EQ(DeferredTables::ApplyManifest(gap, {}).failed, 0u);
    const uint64_t id = NewId();
    scenerowstest::Insert("Mover", id, 3);
    Physics2DBodyDesc collider = Body(1);
    collider.hasBody = 0;
    // The process must leave through a normal exit with the failure code; a crash by signal would
    // not match. The pattern is searched for in the child's stderr and must name col_dim, the
    // column that had no shape.
    EXPECT_EXIT(Physics2D::AttachBody(id, collider), ::testing::ExitedWithCode(EXIT_FAILURE),
                "\\[Composition\\] VIOLATION: .*col_dim");
}

TEST_F(PhysicsAttach, BodyTablesFollowTheCatalogue) {
    EXPECT_FALSE(Physics2D::TableHasBodies(nullptr));
    EXPECT_FALSE(Physics2D::TableHasBodies(""));
    // Starts from an empty cache, so the sizes checked below are exact counts of what these
    // lookups stored.
    Physics2D::ForgetBodyTables();
    EXPECT_FALSE(Physics2D::TableHasBodies("LaterBodies"));
    EXPECT_EQ(Physics2D::BodyTableCacheSize(), 0u);  // a missing table stores nothing
    EXPECT_TRUE(Physics2D::TableHasBodies("Sprite2DDynamic_cb"));
    EXPECT_FALSE(Physics2D::TableHasBodies("Sprite2DDynamic_c"));
    // Both answers are kept, the yes for the table with bodies and the no for the collider-only
    // table, hence 2.
    EXPECT_EQ(Physics2D::BodyTableCacheSize(), 2u);
    // The new table has inv_mass and no other physics column, and that is enough for it to count
    // as holding bodies. Its name was asked for above while it did not exist, so a remembered no
    // would show here as a wrong answer.
    const EngineManifest later = scenerowstest::ManifestFromText(
        "version: 1\narchetypes:\n  LaterBodies:\n    columns:\n      entity_id: UINT64\n      inv_mass: FLOAT32\n");
    ASSERT_EQ(DeferredTables::ApplyManifest(later, {}).failed, 0u);
    EXPECT_TRUE(Physics2D::TableHasBodies("LaterBodies"));  // no ForgetBodyTables needed
    EXPECT_EQ(Physics2D::BodyTableCacheSize(), 1u);  // the catalogue changed: the rest went
}

// The asleep cell has more than two states: 1 is an ordinary sleeper, still a usable joint end,
// while 2 takes the entity out. For a collider without a body, the value 2 in col_flags does the
// same.
TEST_F(PhysicsAttach, JointEndsAreActiveUnlessExcluded) {
    const float p[2] = {0, 0};
    const uint64_t disabledStatic = NewId(), asleep = DynamicRow(), excluded = DynamicRow(), plain = DynamicRow();
    Row("Sprite2D", disabledStatic);
    Physics2DBodyDesc collider = Body(1);
    collider.hasBody = 0;
    // Not solid is set so that the row gets a col_flags column at all and lands in Sprite2D_cf.
    // The cell is then overwritten with 2.
    collider.notSolid = 1;
    ASSERT_EQ(Physics2D::AttachBody(disabledStatic, collider).code, 0);
    ASSERT_EQ(Physics2D::AttachBody(asleep, Body(1)).code, 0);
    ASSERT_EQ(Physics2D::AttachBody(excluded, Body(1)).code, 0);
    // Writes one cell in place. The pointer type is taken from the value, so the caller must pass
    // exactly the column's type, such as uint8_t for asleep; a plain int would write with the
    // wrong stride and width. The row is looked up after the attaches, since these move rows
    // between tables. A failed ASSERT leaves just the lambda, not the test.
    auto setCell = [](const char* table, const char* column, uint64_t entity, auto value) {
        uint32_t row = 0;
        ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row));
        auto* cells = static_cast<decltype(value)*>(
            Ecs::DoDB::TableHandle::FromName(table).GetColumnForWrite(column).data);
        ASSERT_NE(cells, nullptr);
        cells[row] = value;
    };
    setCell("Sprite2D_cf", "col_flags", disabledStatic, uint32_t(2));
    setCell("Sprite2DDynamic_cb", "asleep", asleep, uint8_t(1));
    setCell("Sprite2DDynamic_cb", "asleep", excluded, uint8_t(2));
    EXPECT_FALSE(Physics2D::JointEndActive(0));
    EXPECT_FALSE(Physics2D::JointEndActive(disabledStatic));
    EXPECT_TRUE(Physics2D::JointEndActive(asleep));
    EXPECT_FALSE(Physics2D::JointEndActive(excluded));
    EXPECT_FALSE(Physics2D::JointEndActive(plain));  // no collider table holds it

    // Two rows, the first in a non-physics table: the collider row answers.
    const uint64_t twoRows = NewId();
    // AttachBody refuses an entity with two rows, so the body row is inserted directly into
    // PointMover2D_cb instead of being attached.
    scenerowstest::Insert("AudioEmitter", twoRows, 18);
    const uint64_t tags = 0;
    const uint8_t type = 0;
    const uint32_t mat = 0;
    const float dim[2] = {0.5f, 0}, off[2] = {0, 0}, inv = 1, zero = 0, grav = 1;
    const uint32_t flags = 0;
    const uint8_t awake = 0;
    // Cells are matched by position, not by name: 6 of the base row, 6 of the collider and 7 of
    // the body, 19 in all. Changing the column order or adding a column to PointMover2D_cb means
    // changing this list too.
    const void* body[] = {&twoRows, &p[0], &p[1], &p[0], &p[1], &tags, &type, &dim[0], &dim[1], &off[0], &off[1],
                          &mat,     &inv,  &zero, &zero, &zero, &grav, &flags, &awake};
    ASSERT_GE(Ecs::DoDB::InsertRow("PointMover2D_cb", body), 0);
    const auto found = Physics2D::ResolveBodyRow(twoRows);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first->name, "PointMover2D_cb");
    EXPECT_TRUE(Physics2D::JointEndActive(twoRows));
}

// Runs scene text through the real loader, so that the parser, the attach pass and the log lines
// are tested together. It keeps one scene alive at a time.
class PhysicsSceneLines : public PhysicsAttach {
protected:
    void Load(const std::string& text) {
        QvTest::WriteWhole("physics.qvscene", text);
        // The assignment destroys the scene of an earlier call before the new text is loaded, so a
        // test may call Load repeatedly.
        scene_ = std::make_unique<Scene>();
        Scene::Load(*scene_, "physics.qvscene");
    }
    uint64_t Id(const char* name) { return EntityRegistry::Instance().FindByName(name); }
    void TearDown() override {
        // The scene goes first, while the registry and the store it was loaded into are still
        // there.
        scene_.reset();
        PhysicsAttach::TearDown();
    }
    std::unique_ptr<Scene> scene_;
};

TEST_F(PhysicsSceneLines, BodyLinesAttachTheirCells) {
    // The fields are mass, linear damping, angular damping, flags, angular velocity and gravity
    // scale. The flags accept names in any letter case, the singular reportscollision, or a
    // number: NoSleep 0x8 and ReportsCollisions 0x10 make 0x18, which is 24. An unknown name such
    // as bouncy adds no bit, so bouncy|ccd leaves 0x4.
    const struct {
        const char* line;
        uint32_t flags;
    } cases[] = {
        {"PhysicsBody2D: 3, -1, 0.5, NoSleep|ReportsCollisions, 2, inf", 0x18},
        {"PhysicsBody2D: 3, -1, 0.5, nosleep|reportscollision, 2, inf", 0x18},
        {"PhysicsBody2D: 3, -1, 0.5, Kinematic|NOSLEEP, 2, inf", 0x9},
        {"PhysicsBody2D: 3, -1, 0.5, 24, 2, inf", 0x18},
        {"PhysicsBody2D: 3, -1, 0.5, bouncy|ccd, 2, inf", 0x4},
    };
    for (const auto& c : cases) {
        Load(std::string("entities:\n  Ball:\n    Position2D: 1, 2\n    Collider2D: circle, 0.25\n    ") + c.line +
             "\n");
        const uint64_t ball = Id("Ball");
        ASSERT_NE(ball, 0u) << c.line;
        ASSERT_TRUE(Owns(ball, "PointMover2D_cb")) << c.line << " in " << Ecs::DoDB::ArchetypeOfSoleRow(ball);
        EXPECT_EQ(CellOf<uint32_t>("PointMover2D_cb", "body_flags", ball), c.flags) << c.line;
        // The line says -1, and a negative damping is stored as 0. In the same way the infinite
        // gravity scale is stored as the default 1, and neither costs the entity its body.
        EXPECT_EQ(CellOf<float>("PointMover2D_cb", "lin_damp", ball), 0.0f) << c.line;
        EXPECT_EQ(CellOf<float>("PointMover2D_cb", "ang_damp", ball), 0.5f) << c.line;
        EXPECT_EQ(CellOf<float>("PointMover2D_cb", "ang_vel", ball), 2.0f) << c.line;
        EXPECT_EQ(CellOf<float>("PointMover2D_cb", "grav_scale", ball), 1.0f) << c.line;
        EXPECT_EQ(CellOf<float>("PointMover2D_cb", "col_dim_0", ball), 0.25f) << c.line;
    }
    EXPECT_EQ(LogCount("[ERROR] [Composition] VIOLATION"), 0);
}

TEST_F(PhysicsSceneLines, JointsAttachInTheSecondPassAndAreCounted) {
    // L3 names L4, which is declared further down, so joints can resolve only once all entities
    // exist. L1, L2 and L3 make the count of 3; the malformed line on Bad is not counted. That
    // line is the 29th of the text, the number the warning prints, so inserting lines above it
    // changes the expected message.
    Load("entities:\n"
         "  Anchor:\n    Position2D: 0, 0\n    Collider2D: box, 1, 1\n    PhysicsBody2D: 0\n"
         "  L1:\n    Position2D: 0, 1\n    Collider2D: circle, 0.1\n    PhysicsBody2D: 1\n    Joint2D: rope, Anchor, 1\n"
         "  L2:\n    Position2D: 0, 2\n    Collider2D: circle, 0.1\n    PhysicsBody2D: 1\n    Joint2D: rope, L1, 1\n"
         "  L3:\n    Position2D: 0, 3\n    Collider2D: circle, 0.1\n    PhysicsBody2D: 1\n    Joint2D: rope, L4, 1\n"
         "  L4:\n    Position2D: 0, 4\n    Collider2D: circle, 0.1\n    PhysicsBody2D: 1\n"
         "  Bad:\n    Position2D: 0, 4\n    Collider2D: circle, 0.1\n    PhysicsBody2D: 1\n    Joint2D: hinge, B\n");
    EXPECT_EQ(LogCount("[INFO]   3 joint(s) attached"), 1);
    EXPECT_EQ(LogCount("[WARN] physics.qvscene:29: -Joint2D on 'Bad' is malformed -- skipping that line"), 1);
    for (const char* link : {"L1", "L2", "L3"}) EXPECT_TRUE(Owns(Id(link), "PointMover2D_cbj")) << link;
    EXPECT_EQ(CellOf<uint64_t>("PointMover2D_cbj", "jnt_partner", Id("L3")), Id("L4"));
    EXPECT_TRUE(Owns(Id("Bad"), "PointMover2D_cb"));

    // The loop below looks through all messages, so the joint count logged by the first load has
    // to go first.
    Oskeldar::Quorvane::Detail::ResetLogForTesting();
    Load("entities:\n  Lone:\n    Position2D: 0, 0\n    Collider2D: circle, 0.1\n    PhysicsBody2D: 1\n"
         "    Joint2D: distance, Nobody, 1\n");
    // With no joint attached, the summary line is left out altogether; it is not printed with a
    // count of 0.
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("joint(s) attached"), std::string::npos) << m;
    EXPECT_EQ(LogCount("[ERROR] [Physics2D] entity " + std::to_string(Id("Lone")) +
                       " carries a -Joint2D whose partner 'Nobody' does not name any entity in the scene. A joint "
                       "needs two bodies; nothing was attached. Check the spelling, or that the partner is declared "
                       "in this scene rather than another."),
              1);
}

// A collider on a camera reaches the attach with the camera's row, which no physics shape
// extends: the load goes on and names the entity.
TEST_F(PhysicsSceneLines, AColliderOnACameraIsRefusedAndTheLoadGoesOn) {
    Load("entities:\n  Cam:\n    -Camera2D:10\n    Collider2D: circle, 1\n  Ball:\n    Position2D: 1, 2\n"
         "    Collider2D: circle, 0.25\n");
    const uint64_t cam = Id("Cam");
    ASSERT_NE(cam, 0u);
    EXPECT_TRUE(Owns(cam, "Camera2D"));
    EXPECT_EQ(LogCount("[ERROR] [Physics2D] entity " + std::to_string(cam) +
                       "'s row lies in Camera2D, which no declared archetype extends with the physics columns; "
                       "physics attaches to a 2D transform row (Sprite2D, Sprite2DDynamic, Sprite2DAnimated or "
                       "PointMover2D). Nothing was attached."),
              1);
    // Ball is declared after the camera, so its collider shows that the refusal did not stop the
    // entities that follow.
    EXPECT_TRUE(Owns(Id("Ball"), "PointMover2D_c"));
}

// A function-local static, so the observer lambda can reach the list without capturing anything.
// It lasts for the whole process and has to be cleared before use.
std::vector<std::string>& ResetCalls() {
    static std::vector<std::string> calls;
    return calls;
}

TEST_F(PhysicsSceneLines, ASecondSceneStartsWithAnUnreservedWorld) {
    Load("entities:\n  Ball:\n    Position2D: 1, 2\n    Collider2D: circle, 0.25\n    PhysicsBody2D: 1\n");
    Physics2DWorld& w = Physics2DWorld::Instance();
    // Gives the world a reservation, and the next line a pending correction, so that the second
    // load has something to clear. Otherwise the checks for an unreserved world and zero records
    // could pass without a reset.
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D::ForBodies(5000)));
    Physics2D::PendingCorrectionsFor("PointMover2D_cb", 1).pending = 1;
    ResetCalls().clear();
    // Installed after the first load, so the list holds the calls of the second load alone. It is
    // removed again before the checks, and a failing one cannot leave it in place.
    Physics2D::Detail::SetStageObserver([](const char* call) { ResetCalls().emplace_back(call); });
    Load("entities:\n  Other:\n    Position2D: 0, 0\n");
    Physics2D::Detail::SetStageObserver(nullptr);
    EXPECT_FALSE(w.reserved);
    EXPECT_EQ(Physics2D::PendingCorrectionRecords(), 0u);
    // The comparison covers order as well as content: a stage that is added, dropped or moved in
    // the scene reset must be changed here too.
    EXPECT_EQ(ResetCalls(),
              (std::vector<std::string>{"sleep.reset", "materials.reset", "scene-epoch.advance", "gather.rearm-warnings"}));
    Physics2DWorld::AcquireScratch();
    // Acquiring scratch on an unreserved world reserves it with the default ceilings. The 4096
    // shows that the ceilings made for 5000 bodies did not carry over.
    EXPECT_EQ(w.ceilings.awakeBodies, 4096u);
    // The world is a singleton, so the reservation that AcquireScratch just made would otherwise
    // outlive this test.
    Physics2DWorld::Reset();
}

}  // namespace
