#pragma once
// `AnimationPlaybackSystem` ("AnimationPlayback"): each frame samples every playing row of
// the "AnimationPlayer" table (clip and skeleton from the registries, which hold the
// importer's clip and skeleton records) at the row's time into the row's bone-palette
// range, one job per row, uploads the palette, then advances each row's time (looping or
// clamped). The pose drawn is the one at the time before the advance. Main thread; the
// sampling runs on the job workers, each row writing only its own range and scratch.
#include <cstdint>
#include <memory>
#include <vector>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {
class ArchetypeQuery;
}
namespace Oskeldar::Quorvane::Import {
struct ImportedClip;
struct ImportedSkeleton;
}

namespace Oskeldar::Quorvane::Animation {
// What the sampling jobs write, for the scheduler's access checks.
struct BonePaletteTag {};
}

namespace Oskeldar::Quorvane::Systems {

struct PoseSampleEntry {
    const Import::ImportedClip* clip = nullptr;
    const Import::ImportedSkeleton* skeleton = nullptr;
    float time = 0;
    uint32_t joints = 0;
    float* palette = nullptr;
    std::vector<float> translations, rotations, scales, model;  // 3, 4, 3 and 16 floats a joint
};

// Samples one entry into its palette (frame selection, per-joint blend, model matrices,
// inverse bind x model).
void SamplePose(PoseSampleEntry& entry);
// The row's time after dt: wrapped when looping, else clamped to [0, duration].
float AdvanceClipTime(float time, float dt, float speed, bool loop, float duration);

class AnimationPlaybackSystem final : public ISystem {
public:
    AnimationPlaybackSystem();
    ~AnimationPlaybackSystem() override;
    void Tick() override;
    const char* GetName() const override { return "AnimationPlayback"; }
    uint32_t LastSampled() const { return sampled_; }

private:
    std::unique_ptr<Ecs::DoDB::ArchetypeQuery> query_;
    std::vector<PoseSampleEntry> entries_;
    std::vector<uint8_t> sampledRows_;
    bool warned_ = false;
    uint32_t sampled_ = 0;
};

}  // namespace Oskeldar::Quorvane::Systems
