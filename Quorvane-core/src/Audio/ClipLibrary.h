#pragma once
// The engine's loaded audio clips until the assets repository holds them: a catalogued
// uuid (or a source path) is loaded once with its ".mt" sidecar's import settings and the
// residency rule, numbered by the clip registry and kept until the host shuts down. Main
// thread only.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Audio {
struct AudioClip;

// Null for a uuid the catalogue does not know. A clip that failed to load is kept with 0
// frames (it starts no voice).
const AudioClip* ClipByUuid(uint64_t uuid);
const AudioClip* ClipByPath(const std::string& path);
// Drops every kept clip: the voices reading them stop and each goes once the audio thread
// let go of it. Clears the clip registry.
void DropLoadedClips();
size_t LoadedClipCount();

}  // namespace Oskeldar::Quorvane::Audio
