#pragma once
// The main thread's side of stream voices: starting a clip's voice by its tier, owning the
// stream rings while their voices play, refilling them each frame, and freeing a ring (or a
// retired clip's PCM) only after the audio thread acknowledged that no voice reads it.
// The scene switch's bounded drain asks for every ring's release before the old scene's
// assets go. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioEngine.h"

namespace Oskeldar::Quorvane::Audio {
struct AudioClip;

inline constexpr uint32_t kStreamingRingFrames = 48000;
inline constexpr uint32_t kStreamingLowWater = 12000;
inline constexpr uint32_t kCompressedRingFrames = 12000;
inline constexpr uint32_t kCompressedLowWater = 6000;

// 0 when the clip has no frames or the voice could not start; the start frame applies to
// decoded clips only.
VoiceHandle StartClipVoice(const AudioClip& clip, uint8_t bus, bool loop, uint32_t startFrame);
VoiceHandle StartStreamingVoice(const std::string& path, uint8_t bus, float gain, bool loop, bool forceMono,
                                float gainDb, bool spatial);
VoiceHandle StartCompressedVoice(const AudioClip& clip, uint8_t bus, float gain, bool loop, bool spatial);

// The pump's step: refills rings whose voice lives, asks for the release of the others.
void ServiceStreams();
// Re-asks refused releases and frees what the audio thread acknowledged.
void ServiceReleaseAcks();
// One wait of a drain: mixes a 256-frame period here when no device thread renders, else
// sleeps 2 ms.
void DrainStep();

uint32_t StopSceneVoices();
void ReleaseStreamRings();
bool AwaitStreamReleases(uint32_t maxSteps);

// Takes a clip its owner is done with: the voices reading its PCM are stopped (5 ms fade)
// and rings decoding its bytes released; the clip is freed once the audio thread has let go
// of the PCM and no ring records its bytes.
void RetireClip(std::unique_ptr<AudioClip> clip);

// Only once the output device is closed (no render can run): frees every ring and retired
// clip without waiting for acknowledgements.
void FreeStreamsAfterDeviceClosed();

size_t ActiveStreamCount();
size_t PendingReleaseCount();
size_t RetiredClipCount();
// The rings in order, for tests.
std::vector<const StreamRing*> ActiveStreams();
std::vector<const StreamRing*> PendingReleases();

}  // namespace Oskeldar::Quorvane::Audio
