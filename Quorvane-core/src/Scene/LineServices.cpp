#include "Scene/LineServices.h"

#include "Host/Log.h"
#include "Scene/SceneRecords.h"


namespace Oskeldar::Quorvane {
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
