/*
 * Turns the engine's captured float samples into a WAV file. PumpStep handles a capture that has
 * filled up, and ExitStep whatever is left at shutdown; both go through WriteCapture, which calls
 * WriteWav and then disarms. The engine holds the capture state, and the caller holds the flag
 * that records the result.
 */
#include "Audio/AudioCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "Audio/AudioEngine.h"
#include "Host/ByteWriter.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Audio::AudioCapture {
namespace {

// NaN is replaced first because clamp would let it through to lround. 0.5 gives 16383.5 and so
// 16384; -1 gives -32767, so -32768 does not occur.
int16_t ToPcm16(float x) {
    const float c = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    return int16_t(std::lround(c * 32767.0f));  // lround: halves away from zero
}

bool WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ssize_t written;
    // A write interrupted by a signal before moving any data is tried again; a short write or a
    // failed close makes the result false.
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    return written == ssize_t(bytes.size()) && closed;
}

std::string CaptureSecondsText(uint32_t frames) {
    char text[32];
    // For example, 72000 frames read as "1.500".
    std::snprintf(text, sizeof text, "%.3f", double(frames) / 48000.0);
    return text;
}

// Writes what the capture holds and disarms it, whatever the write gave; one INFO line
// says where, how much and why now (`why`: "full" or "at exit").
void WriteCapture(AudioEngine& engine, const std::filesystem::path& folder, bool& captureWritten, const char* why) {
    const float* buffer = engine.CaptureBuffer();
    const uint32_t frames = engine.CapturedFrames();
    // With nothing captured the flag keeps its earlier value, and the capture is still disarmed.
    if (buffer && frames > 0) {
        // The error can be ignored because a missing folder makes the open in WriteAll fail, which
        // is reported below.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const std::filesystem::path path = folder / "audio_capture.wav";
        captureWritten = WriteWav(path, buffer, frames, 2, 48000);
        if (captureWritten)
            LogInfo("[Audio] capture written to '" + path.string() + "' (" + why + "): " + CaptureSecondsText(frames) + " of " +
                    CaptureSecondsText(engine.CaptureTarget()) + " s.");
        else
            LogWarn("[Audio] capture could not be written to '" + path.string() + "' (" + why + ").");
    }
    engine.DisarmCapture();
}

}  // namespace

bool WriteWav(const std::filesystem::path& path, const float* samples, uint32_t frames, uint32_t channels,
              uint32_t sampleRate) {
    if (!samples || frames == 0 || channels == 0) return false;
    // Computed in 64 bits because the RIFF size field has only 32. That field leaves out its own
    // first 8 bytes, hence 36 of the 44 header bytes: 48000 stereo frames make 192000 data bytes
    // and a RIFF size of 192036.
    const uint64_t dataBytes64 = uint64_t(frames) * channels * 2;
    if (dataBytes64 + 36 > 0xFFFFFFFFu) return false;
    const uint32_t dataBytes = uint32_t(dataBytes64);
    std::vector<uint8_t> file;
    file.reserve(44 + size_t(dataBytes));
    using namespace ByteWriter;
    PutBytes(file, "RIFF", 4);
    PutU32(file, dataBytes + 36);
    PutBytes(file, "WAVEfmt ", 8);
    // The format chunk is 16 bytes long with format 1, integer PCM. Stereo at 48000 Hz gives
    // 192000 bytes a second and 4 bytes a frame.
    PutU32(file, 16);
    PutU16(file, 1);
    PutU16(file, uint16_t(channels));
    PutU32(file, sampleRate);
    PutU32(file, sampleRate * channels * 2);
    PutU16(file, uint16_t(channels * 2));
    PutU16(file, 16);
    PutBytes(file, "data", 4);
    PutU32(file, dataBytes);
    const size_t count = size_t(frames) * channels;
    for (size_t i = 0; i < count; ++i) PutU16(file, uint16_t(ToPcm16(samples[i])));
    return WriteAll(path, file);
}

std::filesystem::path DefaultFolder() { return std::filesystem::path("debug"); }

void PumpStep(AudioEngine& engine, const std::filesystem::path& folder, bool& captureWritten) {
    if (!engine.CaptureArmed() || !engine.CaptureComplete()) return;
    WriteCapture(engine, folder, captureWritten, "full");
}

void ExitStep(AudioEngine& engine, const std::filesystem::path& folder, bool& captureWritten) {
    if (!engine.CaptureArmed()) return;
    if (engine.CaptureComplete() || engine.CapturedFrames() > 0) {
        // A capture can fill up after the last PumpStep, so it may still be reported as full here.
        WriteCapture(engine, folder, captureWritten, engine.CaptureComplete() ? "full" : "at exit");
        return;
    }
    LogInfo("[Audio] capture of " + CaptureSecondsText(engine.CaptureTarget()) + " s ended at exit before any output; no file.");
    engine.DisarmCapture();
}

}  // namespace Oskeldar::Quorvane::Audio::AudioCapture
