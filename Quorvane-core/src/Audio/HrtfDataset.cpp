/*
 * Decodes a little-endian "QVHRTF01" image into the tables the renderer reads. Parse empties the
 * set, checks the header and the total size, then fills delays and taps from one forward-moving
 * pointer and sets the grid counts last. Since directionCount stays 0 until then, an early return
 * leaves a set the renderer skips. The vectors are rewritten in place, so no Render may use the
 * set meanwhile.
 */
#include "Audio/HrtfDataset.h"

#include <cstring>

namespace Oskeldar::Quorvane::Audio {
namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float ReadF32(const uint8_t* p) {
    const uint32_t bits = ReadU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

float HalfToFloat(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else if (exponent != 0) {
        // Adding 112 moves the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes
        // 127, so the result is 1.0.
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: shift the leading one into the implicit bit, one exponent step each.
        int e = 1;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --e;
        }
        // For 0x0001 the loop shifts ten times, e ends at -9 and the stored exponent is 103,
        // giving 2^-24.
        bits = sign | uint32_t(e + 112) << 23 | (mantissa & 0x3FFu) << 13;
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const char* HrtfDataset::ErrorName(uint8_t code) {
    static constexpr const char* kNames[] = {"ok",      "empty",    "bad-magic",  "bad-sample-rate",
                                             "bad-taps", "bad-grid", "bad-format", "truncated"};
    return code < 8 ? kNames[code] : "unknown";
}

HrtfDataset& HrtfDataset::Instance() {
    static HrtfDataset instance;
    return instance;
}

HrtfLoadResult HrtfDataset::Parse(const uint8_t* image, size_t size) {
    taps.clear();
    delays.clear();
    azimuthCount = elevationCount = 0;
    directionCount = 0;
    elevationStart = 0.0f;
    elevationStep = 1.0f;

    if (!image || size == 0) return HrtfLoadResult::Empty;
    if (size < kHeaderBytes) return HrtfLoadResult::Truncated;
    if (std::memcmp(image, "QVHRTF01", 8) != 0) return HrtfLoadResult::BadMagic;
    if (ReadU32(image + 8) != kSampleRate) return HrtfLoadResult::BadSampleRate;
    if (ReadU32(image + 12) != kTaps) return HrtfLoadResult::BadTaps;
    const uint32_t a = ReadU32(image + 16);
    const uint32_t e = ReadU32(image + 20);
    const float start = ReadF32(image + 24);
    const float step = ReadF32(image + 28);
    // The negated test also rejects a NaN step, and the 64-bit product cannot wrap below the
    // limit.
    if (a == 0 || e == 0 || !(step > 0.0f) || uint64_t(a) * e > kMaxDirections) return HrtfLoadResult::BadGrid;
    const uint32_t format = ReadU32(image + 32);
    if (format > 1) return HrtfLoadResult::BadFormat;
    const size_t n = size_t(a) * e;
    const size_t tapBytes = format == 0 ? 4 : 2;
    // Two directions of half floats need 40 + 8 + 1024 = 1072 bytes; a longer image passes and its
    // tail is ignored.
    const size_t need = kHeaderBytes + 4 * n + 2 * kTaps * n * tapBytes;
    if (size < need) return HrtfLoadResult::Truncated;

    delays.resize(n);
    const uint8_t* p = image + kHeaderBytes;
    for (size_t d = 0; d < n; ++d, p += 4) {
        const float v = ReadF32(p);
        // A NaN fails the first comparison and becomes -63. The bound keeps ConvolveEar's reads
        // inside the voice history.
        delays[d] = v > -kMaxDelay ? (v < kMaxDelay ? v : kMaxDelay) : -kMaxDelay;
    }
    taps.resize(n * 2 * kTaps);
    for (uint32_t ear = 0; ear < 2; ++ear) {
        for (size_t d = 0; d < n; ++d) {
            // The image holds the left ear of all directions, then the right. Direction 1, ear 1
            // starts at 384 here, and its file tap 0 lands at 511.
            float* out = taps.data() + (2 * d + ear) * kTaps;
            for (uint32_t k = 0; k < kTaps; ++k, p += tapBytes)
                out[kTaps - 1 - k] = format == 0 ? ReadF32(p) : HalfToFloat(uint16_t(p[0] | p[1] << 8));
        }
    }
    azimuthCount = a;
    elevationCount = e;
    directionCount = int32_t(n);
    elevationStart = start;
    elevationStep = step;
    return HrtfLoadResult::Ok;
}

}  // namespace Oskeldar::Quorvane::Audio
