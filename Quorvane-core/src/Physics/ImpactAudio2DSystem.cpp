// The built-in impact-sound system: after the physics step of the frame, the frame's
// begun collisions are collected and played.
#include "Ecs/Systems/ISystem.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Physics/ImpactAudio2D.h"
#include "Physics/PhysicsWorld2D.h"

namespace Oskeldar::Quorvane {
namespace {

class ImpactAudio2DSystem final : public Systems::ISystem {
public:
    void Tick() override {
        running_ += GetDeltaTime();
        ImpactAudio2DConfig& state = ImpactAudio2DConfig::Instance();
        const std::vector<CollisionEvent2D>& events = Physics2DWorld::AcquireScratch().events.events;
        ImpactAudio2D::PlayImpact(state, ImpactAudio2D::CollectImpacts(state, events.data(), events.size(), running_));
    }
    const char* GetName() const override { return "ImpactAudio2DSystem"; }

private:
    float running_ = 0;  // the frame times this system has seen
};

[[maybe_unused]] const bool kProvided =
    Systems::ProvideSystemClass("ImpactAudio2DSystem", &Systems::MakeSystemOf<ImpactAudio2DSystem>);

}  // namespace

}  // namespace Oskeldar::Quorvane
