/*
 * Draws random numbers from one 32-bit state that the caller owns and passes by reference, and
 * turns them into ranges, directions and angles; noise and colour packing need no state. Each draw
 * advances the state, so the number and order of draws are part of the result: one extra draw or
 * two swapped ones change every later value of that particle.
 */
#pragma once
// C++ twin of the random generator, the packing and the value noise of
// "CoreShaders/HLSL/Particle.hlsli", statement for statement, so that a CPU reference
// simulation computes the numbers the kernels compute. Change both together.
#include <cmath>
#include <cstdint>

namespace ParticleTwin {

struct Float3 {
    float x = 0, y = 0, z = 0;
};

// Steps the state first (wrapping modulo 2^32), then scrambles the new state into the output. The
// shift depends on the state's top four bits and lies between 4 and 19.
inline uint32_t RandU32(uint32_t& rs) {
    rs = rs * 747796405u + 2891336453u;
    const uint32_t word = ((rs >> ((rs >> 28u) + 4u)) ^ rs) * 277803737u;
    return (word >> 22u) ^ word;
}

// Gives what RandU32 would return for a state of v, but leaves the caller's value alone.
inline uint32_t Hash32(uint32_t v) {
    const uint32_t s = v * 747796405u + 2891336453u;
    const uint32_t word = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return (word >> 22u) ^ word;
}

// Keeps the top 24 bits, which a float holds exactly, so the result stays below 1 (at most
// 16777215/16777216).
inline float Rand01(uint32_t& rs) { return float(RandU32(rs) >> 8u) * (1.0f / 16777216.0f); }

inline float RandRange(uint32_t& rs, float lo, float hi) { return lo + (hi - lo) * Rand01(rs); }

struct SinCos {
    float s = 0, c = 1;
};

// Reduces the angle to the nearest quarter turn q and a rest x within about ±pi/4, where the short
// polynomials are accurate. For 0.3 turns q = 1 and x = 0.314, so case 1 gives sine 0.951 and
// cosine -0.309.
inline SinCos SinCosTurns(float turns) {
    const float q = std::floor(turns * 4.0f + 0.5f);
    const float x = (turns * 4.0f - q) * 1.5707963267948966f;
    const float x2 = x * x;
    const float s =
        x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f + x2 * 2.7557319e-6f))));
    const float c =
        1.0f + x2 * (-0.5f + x2 * (4.1666667e-2f + x2 * (-1.3888889e-3f + x2 * (2.4801587e-5f + x2 * -2.7557319e-7f))));
    // The mask also maps negative quarters: q = -1 becomes 3.
    switch (uint32_t(int32_t(q) & 3)) {
        case 0: return {s, c};
        case 1: return {c, -s};
        case 2: return {-s, -c};
        default: return {-c, s};
    }
}

// A uniform height z with a uniform angle spreads points evenly over the sphere's surface. The
// height is drawn before the angle.
inline Float3 RandUnitSphere(uint32_t& rs) {
    const float z = Rand01(rs) * 2.0f - 1.0f;
    const SinCos sc = SinCosTurns(Rand01(rs));
    const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    return {r * sc.c, r * sc.s, z};
}

inline Float3 Cross(Float3 a, Float3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(Float3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
inline Float3 Scale(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Float3 Add(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// The angle is the cone's half angle in radians. A zero direction falls back to +Y, and an angle
// of 0 returns the axis but still uses two draws.
inline Float3 ConeDir(uint32_t& rs, Float3 dir, float angle) {
    const float len = Length(dir);
    const Float3 d = len > 0.0f ? Float3{dir.x / len, dir.y / len, dir.z / len} : Float3{0.0f, 1.0f, 0.0f};
    const float cosT = 1.0f - Rand01(rs) * (1.0f - SinCosTurns(angle * 0.15915494309189535f).c);
    const float sinT = std::sqrt(std::fmax(0.0f, 1.0f - cosT * cosT));
    const SinCos phi = SinCosTurns(Rand01(rs));
    // Near ±Y the cross product would shrink towards zero and the division by its length blow up,
    // so X takes over.
    const Float3 up = std::fabs(d.y) < 0.999f ? Float3{0.0f, 1.0f, 0.0f} : Float3{1.0f, 0.0f, 0.0f};
    Float3 t = Cross(up, d);
    t = Scale(t, 1.0f / Length(t));
    const Float3 b = Cross(d, t);
    return Add(Scale(d, cosT), Add(Scale(t, sinT * phi.c), Scale(b, sinT * phi.s)));
}

inline uint32_t RandBam(uint32_t& rs) { return RandU32(rs) >> 16u; }

inline float Saturate(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

inline uint32_t PackRgba(float r, float g, float b, float a) {
    const auto q = [](float v) { return uint32_t(Saturate(v) * 255.0f + 0.5f); };
    return q(r) | (q(g) << 8u) | (q(b) << 16u) | (q(a) << 24u);
}

inline float UnpackChannel(uint32_t c, int channel) { return float((c >> (8 * channel)) & 0xFFu) * (1.0f / 255.0f); }

// Chained hashes give every lattice point and channel a fixed value in [-1, 1).
inline float LatticeValue(int32_t x, int32_t y, int32_t z, uint32_t channel) {
    const uint32_t h = Hash32(uint32_t(x) + Hash32(uint32_t(y) + Hash32(uint32_t(z) + channel * 0x9E3779B9u)));
    return float(h >> 8u) * (2.0f / 16777216.0f) - 1.0f;
}

// Blends the cell's eight corners with smoothstep weights, flat at the cell faces. Floor, not
// truncation, puts -0.5 in cell -1 with fraction 0.5.
inline float ValueNoise1(Float3 p, uint32_t channel) {
    const float ix = std::floor(p.x), iy = std::floor(p.y), iz = std::floor(p.z);
    const float fx = p.x - ix, fy = p.y - iy, fz = p.z - iz;
    const float wx = fx * fx * (3.0f - 2.0f * fx), wy = fy * fy * (3.0f - 2.0f * fy), wz = fz * fz * (3.0f - 2.0f * fz);
    const int32_t cx = int32_t(ix), cy = int32_t(iy), cz = int32_t(iz);
    const float v000 = LatticeValue(cx, cy, cz, channel), v100 = LatticeValue(cx + 1, cy, cz, channel);
    const float v010 = LatticeValue(cx, cy + 1, cz, channel), v110 = LatticeValue(cx + 1, cy + 1, cz, channel);
    const float v001 = LatticeValue(cx, cy, cz + 1, channel), v101 = LatticeValue(cx + 1, cy, cz + 1, channel);
    const float v011 = LatticeValue(cx, cy + 1, cz + 1, channel), v111 = LatticeValue(cx + 1, cy + 1, cz + 1, channel);
    const float x00 = v000 + (v100 - v000) * wx, x10 = v010 + (v110 - v010) * wx;
    const float x01 = v001 + (v101 - v001) * wx, x11 = v011 + (v111 - v011) * wx;
    const float y0 = x00 + (x10 - x00) * wy, y1 = x01 + (x11 - x01) * wy;
    return y0 + (y1 - y0) * wz;
}

inline Float3 ValueNoise3(Float3 p) { return {ValueNoise1(p, 0u), ValueNoise1(p, 1u), ValueNoise1(p, 2u)}; }

}  // namespace ParticleTwin
