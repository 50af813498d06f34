#pragma once
// Head-related impulse responses from a "QVHRTF01" image: for every direction of an
// azimuth by elevation grid, 128 taps per ear at 48 kHz and a signed inter-ear delay.
// Parsed once at load into the renderer's layout (float taps, time-reversed, both ears of a
// direction adjacent); read-only while the audio thread runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Audio {

enum class HrtfLoadResult : uint8_t {
    Ok = 0,
    Empty = 1,
    BadMagic = 2,
    BadSampleRate = 3,
    BadTaps = 4,
    BadGrid = 5,
    BadFormat = 6,
    Truncated = 7,
};

class HrtfDataset {
public:
    static constexpr uint32_t kTaps = 128;
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr uint32_t kMaxDirections = 8192;
    static constexpr uint32_t kHeaderBytes = 40;
    static constexpr float kMaxDelay = 63.0f;

    // Replaces this set with the image's; on any failure the set is left empty
    // (directionCount 0). Never reads past `size`.
    HrtfLoadResult Parse(const uint8_t* image, size_t size);
    // "ok" .. "truncated" for codes 0..7, "unknown" for any other.
    static const char* ErrorName(uint8_t code);
    static const char* ErrorName(HrtfLoadResult code) { return ErrorName(uint8_t(code)); }
    // The one process-wide set, created empty.
    static HrtfDataset& Instance();

    // Direction d, ear e (0 left) at (2d + e) x 128, element 127 - k holding file tap k.
    const float* Taps(uint32_t direction, uint32_t ear) const { return taps.data() + (2 * size_t(direction) + ear) * kTaps; }

    std::vector<float> taps;
    std::vector<float> delays;  // -63..63 samples; > 0 delays the right ear
    std::string name = "unnamed";
    uint32_t azimuthCount = 0;
    uint32_t elevationCount = 0;
    int32_t directionCount = 0;
    float elevationStart = 0.0f;  // degrees of row 0
    float elevationStep = 1.0f;   // degrees between rows
};

// An IEEE 754 half float widened exactly to a float (subnormals normalised, infinities and
// NaN payloads kept).
float HalfToFloat(uint16_t half);

}  // namespace Oskeldar::Quorvane::Audio
