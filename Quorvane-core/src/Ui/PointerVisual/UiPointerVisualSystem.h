#pragma once
// The two controller rays that the UI input system casts against world canvases, shown as
// a thin laser cube along each ray and a small reticle cube where it meets a canvas. The
// four entities are ordinary renderables; this system spawns, moves, shows and hides them.
// Main thread only; it ticks after the UI input system.
#include <cstdint>
#include <vector>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}

namespace Oskeldar::Quorvane::Systems {

struct PointerBeam {
    uint8_t valid = 0;
    float length = 0;
    float midpoint[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
    float laserScale[3] = {0, 0, 0};
    float endPoint[3] = {0, 0, 0};
    float reticleScale[3] = {0, 0, 0};
    uint8_t hit = 0;
};

// The beam of one ray: a laser from the origin to the hit (or 5 long), turned from +Z onto
// the direction, and a reticle at the hit.
PointerBeam ComputeBeam(bool valid, const float origin[3], const float direction[3], bool hit, float distance);

// The unit cube of the visuals: 24 vertices (faces +X, -X, +Y, -Y, +Z, -Z), 36 indices.
void PointerCubeStreams(std::vector<float>& positions, std::vector<float>& normals, std::vector<float>& uvs,
                        std::vector<uint32_t>& indices);

class UiPointerVisualSystem final : public ISystem {
public:
    ~UiPointerVisualSystem() override;
    void Tick() override;
    void Start() override { EnsureSpawned(); }
    void Stop() override;
    void OnSceneTeardown() override {}
    const char* GetName() const override { return "UiPointerVisualSystem"; }
    bool IsUiSystem() const override { return true; }

    bool EnsureSpawned();
    // Laser left, reticle left, laser right, reticle right (0 = none).
    const uint64_t* Entities() const { return entities_; }
    bool Spawned() const { return spawned_ != 0; }
    uint32_t Shown() const { return shown_; }

    // The process-wide cube mesh and its id (null and 0 before the first spawn).
    static Graphics::Mesh* CubeMesh();
    static uint32_t CubeMeshId();

private:
    uint64_t entities_[4] = {0, 0, 0, 0};
    uint8_t spawned_ = 0;
    uint32_t shown_ = 0;
};

}  // namespace Oskeldar::Quorvane::Systems
