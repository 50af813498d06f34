#pragma once
// Writes "QVHRTF01" images for the tests: header fields, delays and both ears' taps, float
// or half, in the file's little-endian layout.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace QvAudioTest {

struct HrtfImageSpec {
    char magic[9] = "QVHRTF01";
    uint32_t rate = 48000;
    uint32_t tapsPerEar = 128;
    uint32_t azimuths = 1;
    uint32_t elevations = 1;
    float elevationStart = 0;
    float elevationStep = 10;
    uint32_t format = 0;  // 0 float, 1 half
    // Delay of direction d; tap k of direction d and ear e (as a float, or as half bits).
    std::function<float(uint32_t)> delay = [](uint32_t) { return 0.0f; };
    std::function<float(uint32_t, uint32_t, uint32_t)> tap = [](uint32_t, uint32_t, uint32_t) { return 0.0f; };
    std::function<uint16_t(uint32_t, uint32_t, uint32_t)> halfTap = [](uint32_t, uint32_t, uint32_t) { return 0; };
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void PutF32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(out, v);
}

// The header alone, or the whole image when `body` is set.
inline std::vector<uint8_t> MakeHrtfImage(const HrtfImageSpec& s, bool body = true) {
    std::vector<uint8_t> out(s.magic, s.magic + 8);
    PutU32(out, s.rate);
    PutU32(out, s.tapsPerEar);
    PutU32(out, s.azimuths);
    PutU32(out, s.elevations);
    PutF32(out, s.elevationStart);
    PutF32(out, s.elevationStep);
    PutU32(out, s.format);
    PutU32(out, 0xDEADBEEF);  // reserved
    if (!body) return out;
    const uint32_t n = s.azimuths * s.elevations;
    for (uint32_t d = 0; d < n; ++d) PutF32(out, s.delay(d));
    for (uint32_t e = 0; e < 2; ++e)
        for (uint32_t d = 0; d < n; ++d)
            for (uint32_t k = 0; k < 128; ++k) {
                if (s.format == 0) {
                    PutF32(out, s.tap(d, e, k));
                } else {
                    const uint16_t h = s.halfTap(d, e, k);
                    out.push_back(uint8_t(h));
                    out.push_back(uint8_t(h >> 8));
                }
            }
    return out;
}

}  // namespace QvAudioTest
