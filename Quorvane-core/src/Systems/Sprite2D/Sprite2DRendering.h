#pragma once
// The 2D sprite renderer of the render phase ("Sprite2DRendering"): for every enabled 2D
// camera it culls the sprite rows against the camera's view by a circle around each
// sprite (so rotation needs no work), sorts the survivors by `z` then texture (stable, so
// ties keep table and row order), packs 24-byte instance records and issues one instanced
// quad draw per run of one texture, or one run for all of them with the bindless sprite
// atlas. A camera with a frame buffer draws into that frame buffer, cleared once per frame
// to the camera's clear colour; one without draws into whatever target is bound. Main
// thread only.
#include <cstdint>
#include <vector>

#include "Ecs/CameraQueries.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

struct Sprite2DInstance {  // the vertex stream of the sprite pipelines
    float x, y;
    int16_t scaleX, scaleY;
    uint16_t rot, frame;
    uint32_t tint;
    uint32_t entity;
};
static_assert(sizeof(Sprite2DInstance) == 24, "sprite instances are 24 bytes");

struct Sprite2DDraw {
    uint32_t texture = 0;  // the sprite id; 0 for a bindless run
    uint32_t first = 0;
    uint32_t count = 0;
    bool bindless = false;
};

struct Sprite2DSortKey {
    int16_t z;
    uint16_t batch;
    uint32_t sprite;
    uint32_t row;
};

// The half extents of a camera's view: max(ortho height, 0.01) / 2 high, the camera's
// aspect (else the target's) wide.
struct Sprite2DView {
    float x = 0, y = 0, halfWidth = 0, halfHeight = 0;
};
Sprite2DView Sprite2DViewOf(const Ecs::Camera2DRecord& camera, uint32_t targetWidth, uint32_t targetHeight);

// Stable by `z`, then sprite id; insertion for a few keys, a merge through `scratch` above.
void SortSprite2DKeys(std::vector<Sprite2DSortKey>& keys, std::vector<Sprite2DSortKey>& scratch);

class Sprite2DRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    struct Batch {
        const float *x = nullptr, *y = nullptr;
        const int16_t *scaleX = nullptr, *scaleY = nullptr, *z = nullptr;
        const uint16_t *rot = nullptr, *frame = nullptr;
        const uint32_t *sprite = nullptr, *tint = nullptr;
        const uint64_t *entity = nullptr, *tags = nullptr;
        uint64_t rows = 0;
    };

    Sprite2DRenderingSystem();
    void Tick() override;
    const char* GetName() const override { return "Sprite2DRenderingSystem"; }

    // The scene loader's note of whether a sorted-submission renderer is absent; the
    // drawing does not read it.
    uint8_t Sprite2DRenderingEnabled = 0;

    // The steps of one tick, public for the tests: the batches from the query, then for
    // one view the culled, sorted and packed instances and their draws.
    void GatherBatches();
    uint32_t PrepareView(const Sprite2DView& view);
    const std::vector<Batch>& Batches() const { return batches_; }
    const std::vector<Sprite2DInstance>& Instances() const { return instances_; }
    const std::vector<Sprite2DDraw>& Draws() const { return draws_; }
    bool AtlasReady() const { return atlasReady_; }
    // Instanced draws the last tick issued, over all cameras.
    uint32_t LastDrawCalls() const { return lastDraws_; }

private:
    enum class Command : uint8_t { Pipeline, Texture, Draw };
    struct CommandRecord {
        Command kind;
        bool bindless;
        uint32_t draw;
    };

    void PrepareAtlas(bool bindless);
    void DrawCamera(const Ecs::Camera2DRecord& camera);
    void Replay();

    Ecs::DoDB::ArchetypeQuery query_;
    std::vector<Batch> batches_;
    std::vector<Sprite2DSortKey> keys_, scratch_;
    std::vector<Sprite2DInstance> instances_;
    std::vector<Sprite2DDraw> draws_;
    std::vector<uint32_t> bindlessIndices_;
    std::vector<uint32_t> slotMap_;
    std::vector<uint8_t> frameScales_;  // 16 bytes per bindless slot
    uint32_t atlasRevision_ = 0, atlasCapacity_ = 0;
    bool atlasReady_ = false;
    std::vector<CommandRecord> commands_;
    bool bindlessFrame_ = false;
    uint32_t lastDraws_ = 0;
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
