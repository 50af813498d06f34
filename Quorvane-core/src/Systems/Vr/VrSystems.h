#pragma once
// The VR forms of the ViewMatrix row: `VRViewMatrixSystem` turns the eyes' tracked poses
// into world poses, views and projections (recentring first when asked), and
// `VRControllerSystem` shows the two hand controllers as renderables that borrow the first
// decodable mesh of the scene, moves the play space with the left stick and asks for the
// recentring on the right hand's second button. Both return at once while the eye views
// are not active, which is always on this build (no XR frame source). Main thread only.
#include <cstdint>
#include <memory>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {
class ArchetypeQuery;
}
namespace Oskeldar::Quorvane::Graphics {
class IBuffer;
}

namespace Oskeldar::Quorvane::Rendering::Systems {

class VRViewMatrixSystem final : public Quorvane::Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "System"; }
};

// Draws the cube-map skybox the skybox row's `cubemap_id` names into both eyes, with its
// own copy of the sky cube whose z is negated (the eyes' views mirror z).
class VRSkyboxRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "System"; }
    // Eyes drawn by the last tick.
    uint32_t LastDraws() const { return draws_; }
    // "VR Skybox VB", made on first use (null without a device).
    static Graphics::IBuffer* VertexBuffer();

private:
    uint32_t draws_ = 0;
};

class VRControllerSystem final : public Quorvane::Systems::ISystem {
public:
    VRControllerSystem();
    ~VRControllerSystem() override;
    void Tick() override;
    void Stop() override { RemoveControllers(); }
    const char* GetName() const override { return "VRControllerSystem"; }
    uint64_t Controller(int hand) const { return hands_[hand]; }

private:
    uint64_t SpawnController(int hand, const float origin[3]);
    void RemoveControllers();

    uint64_t hands_[2] = {0, 0};
    std::unique_ptr<Ecs::DoDB::ArchetypeQuery> sortKeys_;
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
