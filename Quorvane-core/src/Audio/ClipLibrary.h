#pragma once
// The engine's audio clips, held by the assets repository (type 14): a catalogued uuid or
// a source path is loaded once with its ".mt" sidecar's import settings and the residency
// rule, numbered by the clip registry and kept until the host shuts down. Main thread only.
#include <cstdint>
#include <string>

#include "Assets/Repository/AssetsRepository.h"

namespace Oskeldar::Quorvane::Audio {
struct AudioClip;
}

namespace Oskeldar::Quorvane::Assets::AssetsRepository {
// The catalogued source; "Invalid asset UUID HEX" and null otherwise (no library copy).
template <> Audio::AudioClip* Get<Audio::AudioClip>(uint64_t uuid);
// A clip that failed to load is registered with 0 frames (it starts no voice).
Audio::AudioClip* LoadAudioClipFromSource(const std::string& path);
}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository

namespace Oskeldar::Quorvane::Audio {

// The repository's lookups; uuid 0 and an empty path are no clip, without a word.
const AudioClip* ClipByUuid(uint64_t uuid);
const AudioClip* ClipByPath(const std::string& path);
// Takes every clip out of the repository: the voices reading them stop and each goes once
// the audio thread let go of it. Clears the clip registry.
void DropLoadedClips();
size_t LoadedClipCount();

}  // namespace Oskeldar::Quorvane::Audio
