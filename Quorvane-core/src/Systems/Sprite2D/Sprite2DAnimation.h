#pragma once
// The two 2D sprite animators of the update phase. `Rig2DAnimationSystem`
// ("Rig2DAnimation") plays each rig row's clip (with its cross-fade), poses the rig and
// writes every slot's transform into the slot's own sprite row; `Sprite2DFlipbookSystem`
// ("Sprite2DFlipbook") steps sprite-sheet frames at each row's own interval. Both count
// whole milliseconds and carry the fraction, so no time is lost at any frame rate. Main
// thread only.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"
#include "Import/Rig2D/Rig2D.h"

namespace Oskeldar::Quorvane::Systems {

// Whole milliseconds of `seconds` plus the carried fraction; the new fraction is kept.
uint32_t WholeMilliseconds(float seconds, float& carry);
// A pose scale as the 8.8 fixed-point cell of a slot row (clamped to what 16 bits hold).
int16_t SlotScaleCell(float scale);

class Rig2DAnimationSystem final : public ISystem {
public:
    Rig2DAnimationSystem();
    void Tick() override;
    const char* GetName() const override { return "Rig2DAnimationSystem"; }

private:
    Ecs::DoDB::ArchetypeQuery rigs_;
    Ecs::DoDB::ArchetypeQuery slots_;
    float carry_ = 0.0f;
    std::vector<Rig2DBonePose> local_, world_, previous_, current_;
    std::vector<Rig2DSlotDraw> draws_;
    std::unordered_map<uint64_t, std::vector<Rig2DSlotDraw>> posed_;
    size_t lastPosed_ = 0;
};

class Sprite2DFlipbookSystem final : public ISystem {
public:
    Sprite2DFlipbookSystem();
    void Tick() override;
    const char* GetName() const override { return "Sprite2DFlipbookSystem"; }

private:
    Ecs::DoDB::ArchetypeQuery query_;
    float carry_ = 0.0f;
};

}  // namespace Oskeldar::Quorvane::Systems
