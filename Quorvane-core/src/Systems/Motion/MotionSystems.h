#pragma once
// The 3D motion systems of mover tables (one column per lane):
// - `MoveByVelocitySystem` ("MoveByVelocity"): pos += vel * dt over `pos` 3 / `vel` 3;
// - `RotateByAngularVelocitySystem` ("RotateByAngularVelocity"): rot advanced by the world
//   axis angular velocity, `angvel` (f32) when bound, otherwise `avh` (f16);
// - `OrbitalMotionSystem` ("OrbitalMotion"): velocities bent toward the centre of
//   `OrbitalMotionConfig::Current`.
// Each tick runs on the main thread; large tables fan out to the job workers in chunks that
// are multiples of 64 rows (so jobs never share a dirty word) and are waited for.
#include <cstdint>
#include <vector>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"
#include "Systems/Motion/OrbitalMotionConfig.h"

namespace Oskeldar::Quorvane::Systems {

// What a system asks of its tables: the terms in order and the components it declares.
struct MotionQueryDescription {
    std::vector<Ecs::DoDB::QuerySlot> terms;
    std::vector<const char*> reads;
    std::vector<const char*> writes;
    // The index of the first term named `name`; terms.size() when there is none.
    uint32_t TermIndex(const char* name) const;
};

class MoveByVelocitySystem final : public ISystem {
public:
    static constexpr uint32_t kChunkRows = 8192;
    static constexpr uint64_t kStreamRows = 0x40000;

    MoveByVelocitySystem();
    ~MoveByVelocitySystem() override;
    void Tick() override;
    const char* GetName() const override { return "MoveByVelocitySystem"; }
    const MotionQueryDescription& Description() const { return description_; }

    // Whether a table of `rows` rows without a dirty bitmap streams its writes.
    static bool StreamsRows(uint64_t rows);
    // pos[i] = pos[i] + vel[i] * dt (multiply, then add) with non-temporal stores where
    // the platform has them, and a store fence at the end.
    static void StreamIntegrate(float* const pos[3], const float* const vel[3], float dt, uint64_t rows);

private:
    MotionQueryDescription description_;
    Ecs::DoDB::ArchetypeQuery* query_ = nullptr;
};

class RotateByAngularVelocitySystem final : public ISystem {
public:
    static constexpr uint32_t kChunkRows = 8192;

    RotateByAngularVelocitySystem();
    ~RotateByAngularVelocitySystem() override;
    void Tick() override;
    const char* GetName() const override { return "RotateByAngularVelocitySystem"; }
    const MotionQueryDescription& Description() const { return description_; }
    uint32_t AvhTerm() const { return avhTerm_; }

private:
    MotionQueryDescription description_;
    Ecs::DoDB::ArchetypeQuery* query_ = nullptr;
    uint32_t avhTerm_ = 0;
};

class OrbitalMotionSystem final : public ISystem {
public:
    static constexpr uint32_t kChunkRows = 4096;
    static constexpr uint64_t kParallelRows = 16384;

    OrbitalMotionSystem();
    ~OrbitalMotionSystem() override;
    void Tick() override;
    const char* GetName() const override { return "OrbitalMotionSystem"; }
    const MotionQueryDescription& Description() const { return description_; }

    // Bends the velocities of the moving rows toward config.centre; rows at rest stay.
    static void KickTable(const Ecs::DoDB::float3View& pos, const Ecs::DoDB::float3View& vel, uint64_t rows,
                          const OrbitalMotionConfig& config, float dt);

private:
    MotionQueryDescription description_;
    Ecs::DoDB::ArchetypeQuery* query_ = nullptr;
};

namespace Detail {
// Test seam: how many parallel loops the motion systems scheduled, and their chunk counts.
struct MotionScheduleLog {
    uint32_t loops = 0;
    uint32_t lastChunks = 0;
    uint32_t streamedTables = 0;
};
MotionScheduleLog& MotionSchedules();
// Test seam: read QV_NT_FORCE again on the next need.
void ForgetStreamingChoiceForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Systems
