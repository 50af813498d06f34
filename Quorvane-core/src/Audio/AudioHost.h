#pragma once
// The engine's front of the audio subsystem: boot (tier, settings, HRTF data set, output
// device), the per-frame pump (mute mask, stream voices, notes, releases, capture, voice
// governor), the hand-over of the listener pose slot between the editor view and VR, the
// scene's master gain, and shutdown. Main thread only; not re-entrant.
#include <cstdint>

#include "Audio/AudioEngine.h"

namespace Oskeldar::Quorvane::Audio {

inline constexpr const char* kHrtfDatasetPath = "core/hrtf/ku100.qvhrtf";
inline constexpr const char* kEditorAudioSettingsFile = "editor.audio-settings.txt";

// False only when already initialised (nothing is done then).
bool Initialize();
void Shutdown();
void PumpFrame();
void OnRenderModeChanged(bool vr);
// Works initialised or not: the engine context exists on demand.
void ApplySceneConfiguration(float master);
// The scene master last applied, 0..4.
float AppliedSceneGain();

bool LoadHrtfDataset();
void ReadEditorSettings();
void UpdateMuteMask();

// Tests only: forgets the data set and the load attempt, and puts the pan backend back.
void ResetHrtfLoadForTesting();

bool HostInitialised();
bool HostVrMode();
const AudioSettings& HostAudioSettings();

}  // namespace Oskeldar::Quorvane::Audio
