#pragma once
// The 2D physics stage systems around the physics world: gravity, damping, collision and
// integration substeps of the frame's plan, either each stage as its own system (every
// stage finishes all its substeps before the next system runs) or the four in one ordered
// system (gravity, damping, collide, integrate per substep). Row work runs inline below
// 16384 awake rows and as 4096-row jobs above; when sleepers cut a table into many runs the
// stages fold sleep into the inverse mass (forces) or mask the velocities (integration) and
// make one pass instead. Ticks run on the main thread and wait for their jobs.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Physics {

// What the force stages bind of one table; every pointer past the velocity lanes is null
// when the table lacks its column (all of them when it lacks inv_mass).
struct ForceColumns2D {
    float* vel0 = nullptr;
    float* vel1 = nullptr;
    uint64_t velocityRows = 0;
    const float* invMass = nullptr;
    float* angVel = nullptr;
    const float* linDamp = nullptr;
    const float* angDamp = nullptr;
    const float* gravScale = nullptr;
    const uint8_t* asleep = nullptr;
    uint64_t count = 0;
};

// Empty unless the batch's table resolves and both velocity lanes are bound (slot 0).
ForceColumns2D BindForceColumns2D(const Ecs::DoDB::QueryBatch& batch);

using RowKernel2D = std::function<void(uint64_t begin, uint64_t end)>;

inline constexpr uint64_t kInlineRowLimit = 16384;
inline constexpr uint64_t kChunkRows = 4096;

// How the row work of the stages was cut since the last Clear (tests and benches).
struct DispatchCounts2D {
    uint64_t inlineRuns = 0;
    uint64_t chunkedRuns = 0;
    uint64_t chunks = 0;
    uint64_t largestChunk = 0;
    uint64_t maskedPasses = 0;
    static DispatchCounts2D& Get();
    static void Clear() { Get() = DispatchCounts2D{}; }
};

// The awake runs of [0, count): the whole range without asleep bytes, else every maximal
// run of zero bytes in increasing order.
void ForEachAwakeRun(const uint8_t* asleep, uint64_t count, const std::function<void(uint64_t, uint64_t)>& run);
uint64_t CountAwakeRuns(const uint8_t* asleep, uint64_t count);
// One run: inline without workers or below 16384 rows, else 4096-row chunk jobs waited for.
void DispatchForceChunks(uint64_t begin, uint64_t end, const RowKernel2D& kernel, const AccessDecl& access);
void DispatchAwakeForceChunks(const uint8_t* asleep, uint64_t count, const RowKernel2D& kernel,
                              const AccessDecl& access);
// Whether a stage trades the run-by-run dispatch for one masked pass over the table.
bool FoldsSleep(const uint8_t* asleep, uint64_t count);
// The mask: 0 for sleepers, the row's inverse mass otherwise; false when it cannot grow.
bool FoldSleepIntoInverseMass(std::vector<float>& mask, const float* invMass, const uint8_t* asleep,
                              uint64_t count);

// a = carry + w x dt x 10430.378 (quanta per radian); q = floor(a + 0.5) is added to rot
// (wrapping) when |q| >= 1, and the carry keeps a - q while that lies in (-1, 1), else 0.
// Returns whether rot was stepped.
bool AdvanceQuantisedAngle(uint16_t& rot, float& carry, float angularVelocity, float dt);
inline constexpr float kQuantaPerRadian = 10430.378f;

}  // namespace Oskeldar::Quorvane::Physics

namespace Oskeldar::Quorvane::Systems {

class ApplyGravity2DSystem final : public ISystem {
public:
    ApplyGravity2DSystem();
    void Tick() override;
    const char* GetName() const override { return "ApplyGravity2DSystem"; }
    void Substep(float dt);

private:
    Ecs::DoDB::ArchetypeQuery query_;
    std::vector<float> thirdLane_;
    std::vector<float> foldedMass_;
};

class ApplyDamping2DSystem final : public ISystem {
public:
    ApplyDamping2DSystem();
    void Tick() override;
    const char* GetName() const override { return "ApplyDamping2DSystem"; }
    void Damp(float dt);

private:
    void DampAngular(const Physics::ForceColumns2D& c, const float* mask, const uint8_t* asleep, float dt);
    void DampLinear(const Physics::ForceColumns2D& c, const float* mask, const uint8_t* asleep, float dt);

    Ecs::DoDB::ArchetypeQuery query_;
    std::vector<float> scratch_;
    std::vector<float> foldedMass_;
};

class Collide2DSystem final : public ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "Collide2DSystem"; }
};

class Integrate2DSystem final : public ISystem {
public:
    // One table's integration lanes; count is the smallest of the three row counts.
    struct BodyColumns {
        float* pos0 = nullptr;
        float* pos1 = nullptr;
        uint64_t positionRows = 0;
        const float* vel0 = nullptr;
        const float* vel1 = nullptr;
        uint64_t velocityRows = 0;
        const float* angVel = nullptr;
        uint16_t* rot = nullptr;
        float* carry = nullptr;
        uint64_t* tags = nullptr;
        const uint8_t* asleep = nullptr;
        const float* splitX = nullptr;
        const float* splitY = nullptr;
        const float* splitW = nullptr;
        uint64_t count = 0;
    };

    Integrate2DSystem();
    void Tick() override;
    const char* GetName() const override { return "Integrate2DSystem"; }
    void Step(float dt);
    static void IntegrateArchetype(const BodyColumns& c, float dt, uint64_t begin, uint64_t end);
    // Positions, then angles and marks, of rows [begin, end) (one chunk).
    static void IntegrateRows(const BodyColumns& c, float dt, uint64_t begin, uint64_t end);
    // Angles of rows [begin, end) when rot, ang_vel and the carry are bound, then bit 0x800
    // for the rows whose velocity or split velocity is not 0 (NaN included), or whose angle
    // was advanced with a non-zero angular velocity.
    static void MarkMovedRows(const BodyColumns& c, float dt, uint64_t begin, uint64_t end);
    // The velocity lanes of the copy point into the scratch: real values for awake rows,
    // -0.0 for sleepers; no angle, tags or angular split. False when the scratch cannot grow.
    bool MaskSleepingVelocities(const BodyColumns& c, BodyColumns& masked);
    // The angle accumulators of a table (tests).
    const std::vector<float>* Carries(uint32_t tableId) const;

private:
    Ecs::DoDB::ArchetypeQuery query_;
    std::unordered_map<uint32_t, std::vector<float>> carries_;
    std::vector<float> masked_;
};

class Physics2DStepSystem final : public ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "Physics2DStepSystem"; }

    ApplyGravity2DSystem gravity;
    ApplyDamping2DSystem damping;
    Collide2DSystem collide;
    Integrate2DSystem integrate;
};

namespace Detail {
// Test seam: every stage call is handed to the observer ("gravity", "damping", "collide",
// "end-of-step", "integrate") with its substep length. Null clears.
void SetStageObserver(void (*observer)(const char* stage, float dt));
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Systems
