// The collision stage, the ordered step that runs the four stages per substep, the shared
// column helpers and the classes handed to the engine's registration.
#include <algorithm>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Physics/Physics2DStepPlan.h"
#include "Physics/PhysicsWorld2D.h"
#include "Systems/Physics2D/Physics2DStages.h"
#include "Systems/Physics2D/StageSupport2D.h"

namespace Oskeldar::Quorvane::Stages2D {

void* WritableColumn(const Ecs::DoDB::TableHandle& table, const char* column) {
    // The bitmap pointer is dropped here, so this call marks no row as changed; that takes a
    // separate MarkRuns call with the table's sleep bytes.
    uint8_t* dirty = nullptr;
    return table.GetColumnForWriteDirty(column, &dirty).data;
}

void MarkRuns(const char* table, const char* column, const uint8_t* asleep, uint64_t count) {
    // Asking for the write view also marks the column's zone map stale, so a scan after
    // the stage rebuilds it from the moved cells.
    const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName(table);
    uint8_t* bits = nullptr;
    const Ecs::DoDB::ColumnView view = h.Found() ? h.GetColumnForWriteDirty(column, &bits) : Ecs::DoDB::ColumnView{};
    // Still null when the table is not found or the column has no dirty bitmap, and then there is
    // nothing to mark.
    if (!bits) return;
    // The smaller count keeps the marks inside the column. With asleep bytes 0, 0, 1, 0 the runs
    // are [0, 2) and [3, 4), so rows 0, 1 and 3 are marked.
    const uint64_t n = std::min(view.rows, count);
    Physics::ForEachAwakeRun(asleep, n, [&](uint64_t b, uint64_t e) { dodb_bits_set_range(bits, b, e); });
}

}  // namespace Oskeldar::Quorvane::Stages2D

namespace Oskeldar::Quorvane::Systems {

namespace {
void (*g_observer)(const char*, float) = nullptr;

// Initialising this constant is what registers the classes. The && chain stops at the first call
// that returns false, which leaves the classes after it unregistered.
[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("ApplyGravity2DSystem", &MakeSystemOf<ApplyGravity2DSystem>) &&
    ProvideSystemClass("ApplyDamping2DSystem", &MakeSystemOf<ApplyDamping2DSystem>) &&
    ProvideSystemClass("Collide2DSystem", &MakeSystemOf<Collide2DSystem>) &&
    ProvideSystemClass("Integrate2DSystem", &MakeSystemOf<Integrate2DSystem>) &&
    ProvideSystemClass("Physics2DStepSystem", &MakeSystemOf<Physics2DStepSystem>);
}  // namespace

void Detail::SetStageObserver(void (*observer)(const char*, float)) { g_observer = observer; }
void Detail::NoteStage(const char* stage, float dt) {
    if (g_observer) g_observer(stage, dt);
}

// Runs all collision substeps back to back, then the end-of-step work straight after them.
// Physics2DStepSystem differs here: its end-of-step work follows the last integration.
void Collide2DSystem::Tick() {
    Physics2DWorld& world = Physics2DWorld::AcquireScratch();
    Physics2DWorld::MarkDirty(world);
    const Physics2DSubstepPlan plan = Physics2DSubstepPlan::Current();
    float total = 0.0f;
    for (uint32_t s = 0; s < plan.count; ++s) {
        // A plan of zero-length substeps skips the collision work, yet SleepAndJoints below still
        // runs, with a total of 0.
        if (plan.seconds > 0.0f) {
            Detail::NoteStage("collide", plan.seconds);
            Physics2DWorld::Collide(world, plan.seconds);
        }
        total += plan.seconds;
    }
    Detail::NoteStage("end-of-step", total);
    Physics2DWorld::SleepAndJoints(world, total);
}

void Physics2DStepSystem::Tick() {
    Physics2DWorld& world = Physics2DWorld::AcquireScratch();
    Physics2DWorld::MarkDirty(world);
    const Physics2DSubstepPlan plan = Physics2DSubstepPlan::Current();
    float total = 0.0f;
    for (uint32_t s = 0; s < plan.count; ++s) {
        const float dt = plan.seconds;
        if (dt > 0.0f) {
            // Both force stages change velocities before the collision pass, and integration comes
            // last, so positions advance from what the earlier stages of the same substep left
            // behind.
            gravity.Substep(dt);
            damping.Damp(dt);
            Detail::NoteStage("collide", dt);
            Physics2DWorld::Collide(world, dt);
            integrate.Step(dt);
        }
        total += dt;
    }
    // Sleep and joints run once per tick over the summed time: four substeps of 0.005 s give one
    // call with about 0.02 s.
    Detail::NoteStage("end-of-step", total);
    Physics2DWorld::SleepAndJoints(world, total);
}

}  // namespace Oskeldar::Quorvane::Systems
