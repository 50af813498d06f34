#pragma once
// The scene loader's audio slots: an AudioSource line becomes an AudioEmitter row and a
// ReverbZone line an AudioReverbZone row of its entity.
#include <cstdint>

#include "Scene/Load/EntityLines.h"

namespace Oskeldar::Quorvane {

int64_t DeclareEmitterRow(const AudioEmitterSpec& spec);
int64_t DeclareReverbZoneRow(const ReverbZoneSpec& spec);
// Fills declareEmitter and declareReverbZone (the clip resolver is the clip registry's).
void InstallAudioRowServices(EntityServices& services);

}  // namespace Oskeldar::Quorvane
