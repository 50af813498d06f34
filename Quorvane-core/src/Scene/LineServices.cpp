#include "Scene/LineServices.h"

#include "Host/Log.h"
#include "Scene/SceneRecords.h"


namespace Oskeldar::Quorvane {
namespace {
char& Profile() {
    static char profile = 'A';
    return profile;
}
}  // namespace

void OcclusionCuller::LogContentProfile(bool bounded) {
    Profile() = bounded ? 'B' : 'A';
    LogInfo(bounded ? "[Occlusion] content profile: B -- bounded-error culling granted by the scene; the "
                      "pixel-identical A/B invariant does NOT apply to this scene"
                    : "[Occlusion] content profile: A");
}

char OcclusionCuller::ContentProfile() { return Profile(); }

void OcclusionCuller::ResetContentProfile() { Profile() = 'A'; }

FogSettings& FogSettings::Current() {
    static FogSettings fog;
    return fog;
}

FogSettings FogConfig::Defaults() { return FogSettings{}; }
void FogSettings::Reset() { Current() = FogConfig::Defaults(); }

Physics2D::Slots& Physics2D::InstalledSlots() {
    static Slots slots{Physics2D::AttachBody, Physics2D::AttachJoint, ImpactAudio2DConfig::Apply};
    return slots;
}

}  // namespace Oskeldar::Quorvane
