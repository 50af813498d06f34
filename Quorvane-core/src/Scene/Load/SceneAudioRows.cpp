/*
 * Turns the audio specs staged for an entity into row values and inserts them into the audio
 * tables, handing the insertion's code back unchanged. The install function puts both row writers
 * and the clip lookup into the entity services, so it must run before a scene's entities are
 * loaded.
 */
#include "Scene/Load/SceneAudioRows.h"

#include <algorithm>

#include "Audio/AudioTables.h"
#include "Audio/ClipLibrary.h"

namespace Oskeldar::Quorvane {

int64_t DeclareEmitterRow(const AudioEmitterSpec& spec) {
    Audio::EmitterRowValues v;
    std::copy(spec.position, spec.position + 3, v.position);
    std::copy(spec.velocity, spec.velocity + 3, v.velocity);
    v.clipId = spec.clipId;
    v.gain = spec.gain;
    // Pitch, priority and bus are fixed here because the spec has no field for them.
    v.pitch = 1.0f;
    v.attMin = spec.nearDistance;
    v.attMax = spec.farDistance;
    v.priority = 1.0f;
    v.bus = 0;
    v.aflags = spec.flags;
    v.tags = spec.tags;
    return Audio::AudioSystem::InsertEmitterRow(spec.entity, v);
}

int64_t DeclareReverbZoneRow(const ReverbZoneSpec& spec) {
    Audio::ReverbZoneRowValues v;
    std::copy(spec.position, spec.position + 3, v.position);
    // The four values are positional: the defaults give radius 10, rt60 2, wet 0.35 and predelay
    // 20 ms.
    v.zoneRadius = spec.values[0];
    v.rt60 = spec.values[1];
    v.wet = spec.values[2];
    v.predelayMs = spec.values[3];
    v.tags = spec.tags;
    return Audio::AudioSystem::InsertReverbZoneRow(spec.entity, v);
}

void InstallAudioRowServices(EntityServices& services) {
    services.declareEmitter = &DeclareEmitterRow;
    services.declareReverbZone = &DeclareReverbZoneRow;
    services.audioClipByUuid = [](uint64_t uuid) -> const void* { return Audio::ClipByUuid(uuid); };
}

}  // namespace Oskeldar::Quorvane
