#pragma once
// The debug capture of the engine's final output: a 16-bit PCM WAV writer and the main
// thread's step that writes a completed capture to "debug/audio_capture.wav" and disarms it.
#include <cstdint>
#include <filesystem>

namespace Oskeldar::Quorvane::Audio {

class AudioEngine;

namespace AudioCapture {

// Samples clamped to -1..1, times 32767, rounded half away from zero; the file is built in
// memory and written with one write. False (and no file) for 0 frames or channels.
bool WriteWav(const std::filesystem::path& path, const float* samples, uint32_t frames, uint32_t channels,
              uint32_t sampleRate);
// The pump's capture step: once the armed capture is complete, writes it under `folder`
// (made when missing) and disarms whatever the write gave; captureWritten keeps the result.
// The write is told at INFO as a full one.
void PumpStep(AudioEngine& engine, const std::filesystem::path& folder, bool& captureWritten);
// The shutdown's step, once the device is closed (nothing appends any more): a capture still
// armed is written with what it holds and told at INFO as cut short at exit, or, empty,
// told as written nowhere. A program that runs until it is closed thus keeps a capture
// longer than its run.
void ExitStep(AudioEngine& engine, const std::filesystem::path& folder, bool& captureWritten);
// "debug" under the working directory.
std::filesystem::path DefaultFolder();

}  // namespace AudioCapture
}  // namespace Oskeldar::Quorvane::Audio
