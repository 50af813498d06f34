#pragma once
// The translucent sphere that shows where a voxel edit would land: the view ray of the
// free-look camera cast into the terrain's densities, the sphere drawn at the hit into every
// 3D camera's target, coloured and sized by the mouse button held. Main thread, render phase.
#include <cstdint>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

struct BrushLook {
    float colour[4] = {};
    float radius = 0;
};
// Middle outranks left, left outranks right; none held is the resting colour.
BrushLook ChooseBrushLook(bool left, bool right, bool middle);
// The 128-byte per-draw block: the scale-translation matrix in rows, four zero words, a tint
// of 1 and zeros.
void ComposeBrushPerDraw(float radius, const float hit[3], float out[32]);
// The unit icosphere of three subdivisions: 642 positions (three floats each), 1280 faces
// wound outward.
void BuildIcosphere(std::vector<float>& positions, std::vector<uint32_t>& indices);

class BrushPreviewRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    static constexpr float kRayLength = 256.0f;

    Graphics::Mesh mesh;
    bool meshBuilt = false;
    // Draws issued by the last tick (one per 3D camera that had a pipeline).
    uint32_t lastDraws = 0;

    void Tick() override;
    const char* GetName() const override { return "BrushPreviewRenderingSystem"; }
    void BuildSphereMesh();
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
