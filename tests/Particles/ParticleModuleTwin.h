#pragma once
// C++ twins of the catalogue's module snippets (the HLSL bodies of
// "Particles/ParticleModuleCatalog.cpp"), statement for statement over the helpers of
// ParticleShaderTwin.h, a stack's spawn and update regions run in its row order with its
// parameter block, and a whole pool step over them: a CPU reference simulation of a
// generated kernel. Change both together. A custom module or an unknown type has no twin (Supported says so).
#include <cmath>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticleShaderTwin.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStep.h"

namespace ParticleTwin {

inline constexpr uint32_t kAlive = 1u;

// One particle as the kernels load and store it.
struct Particle {
    Float3 pos, vel;
    float life = 1.0f, age = 0.0f;
    float size[2] = {0.1f, 0.1f};
    uint32_t colour = 0xFFFFFFFFu, rot = 0, flags = kAlive;
};

struct Float4 {
    float x = 0, y = 0, z = 0, w = 0;
};

inline Float3 Xyz(const float* v) { return {v[0], v[1], v[2]}; }
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float Dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 Sub(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float NormAge(const Particle& p) { return p.life > 0.0f ? p.age / p.life : 1.0f; }
inline uint32_t Pack(Float4 c) { return PackRgba(c.x, c.y, c.z, c.w); }
inline Float4 Unpack(uint32_t c) {
    return {UnpackChannel(c, 0), UnpackChannel(c, 1), UnpackChannel(c, 2), UnpackChannel(c, 3)};
}

// `v` is the module's first float4 slot ($v0), v + 4 the second ($v1). False for a module
// without a twin.
inline bool RunModule(std::string_view name, Particle& p, uint32_t& rs, Float3 emitter, float dt, const float* v) {
    if (name == "SpawnPoint") {
        p.pos = Add(emitter, Xyz(v));
    } else if (name == "SpawnSphere") {
        const Float3 d = RandUnitSphere(rs);
        p.pos = Add(Add(emitter, Xyz(v)), Scale(d, v[3]));
    } else if (name == "SpawnBox") {
        const float bx = RandRange(rs, -1.0f, 1.0f), by = RandRange(rs, -1.0f, 1.0f), bz = RandRange(rs, -1.0f, 1.0f);
        p.pos = Add(emitter, {bx * v[0], by * v[1], bz * v[2]});
    } else if (name == "InitVelocityCone") {
        const Float3 d = ConeDir(rs, Xyz(v), v[3]);
        p.vel = Scale(d, RandRange(rs, v[4], v[5]));
    } else if (name == "InitVelocityRandom") {
        const Float3 d = RandUnitSphere(rs);
        p.vel = Scale(d, RandRange(rs, v[0], v[1]));
    } else if (name == "InitLife") {
        p.life = RandRange(rs, v[0], v[1]);
    } else if (name == "InitSize") {
        const float s = RandRange(rs, v[0], v[1]);
        p.size[0] = s;
        p.size[1] = s * v[2];
    } else if (name == "InitColour") {
        p.colour = Pack({v[0], v[1], v[2], v[3]});
    } else if (name == "InitRotationRandom") {
        p.rot = RandBam(rs);
    } else if (name == "Gravity") {
        p.vel = Add(p.vel, Scale(Xyz(v), dt));
    } else if (name == "Drag") {
        p.vel = Scale(p.vel, std::exp(-v[0] * dt));
    } else if (name == "AttractPoint") {
        const Float3 d = Sub(Xyz(v), p.pos);
        const float l = std::fmax(Length(d), 0.0001f);
        p.vel = Add(p.vel, Scale(Scale(d, 1.0f / l), (v[3] / (l * l + 1.0f)) * dt));
    } else if (name == "Turbulence") {
        p.vel = Add(p.vel, Scale(Scale(ValueNoise3(Scale(p.pos, v[1])), v[0]), dt));
    } else if (name == "VelocityClamp") {
        const float s = Length(p.vel);
        if (s > v[0]) p.vel = Scale(p.vel, v[0] / std::fmax(s, 0.0001f));
    } else if (name == "Integrate") {
        p.pos = Add(p.pos, Scale(p.vel, dt));
    } else if (name == "AgeAndKill") {
        p.age += dt;
        if (p.age >= p.life) p.flags &= ~kAlive;
    } else if (name == "SizeOverLife") {
        const float s = Lerp(v[0], v[1], NormAge(p));
        p.size[0] = s;
        p.size[1] = s * v[2];
    } else if (name == "ColourOverLife") {
        const float t = NormAge(p);
        p.colour = Pack({Lerp(v[0], v[4], t), Lerp(v[1], v[5], t), Lerp(v[2], v[6], t), Lerp(v[3], v[7], t)});
    } else if (name == "FadeOverLife") {
        const float t = NormAge(p);
        const float a = Saturate(t / std::fmax(v[0], 0.0001f)) * Saturate((1.0f - t) / std::fmax(v[1], 0.0001f));
        const Float4 c = Unpack(p.colour);
        p.colour = Pack({c.x, c.y, c.z, c.w * a});
    } else if (name == "RotateOverLife") {
        p.rot = (p.rot + uint32_t(int32_t(v[0] * dt * 10430.3783f))) & 0xFFFFu;
    } else if (name == "FloorBounce") {
        const float pen = v[0] - p.pos.y;
        if (pen > 0.0f) {
            p.pos.y = v[0];
            p.vel = {p.vel.x * v[2], -p.vel.y * v[1], p.vel.z * v[2]};
        }
    } else if (name == "SpawnOrbitRing") {
        const float a = Rand01(rs) * 6.2831853071795865f;
        const float r = Lerp(v[3], v[4], Rand01(rs));
        const float y = RandRange(rs, -1.0f, 1.0f) * v[5];
        p.pos = Add(Add(emitter, Xyz(v)), {std::cos(a) * r, y, std::sin(a) * r});
        p.vel = Scale({-std::sin(a), 0.0f, std::cos(a)}, std::sqrt(v[6] / std::fmax(r, 0.001f)));
    } else if (name == "CentralGravity") {
        const Float3 g = Sub(p.pos, Xyz(v));
        const float r2 = std::fmax(Dot(g, g), v[4] * v[4]);
        const float ci = 1.0f / std::sqrt(r2);
        p.vel = Add(p.vel, Scale(g, -v[3] * dt * ci * ci * ci));
    } else {
        return false;
    }
    return true;
}

// The stack's enabled catalogue rows of one region, in row order, with their slots.
struct TwinStack {
    struct Row {
        std::string_view name;
        uint8_t region = 0;
        uint16_t slot = 0;
    };
    std::vector<Row> rows;
    std::vector<float> block;  // the 128-word parameter block
    bool supported = true;

    explicit TwinStack(Oskeldar::Quorvane::ParticleStack& stack) {
        using Oskeldar::Quorvane::ParticleModuleCatalog;
        std::array<uint8_t, 3> flags{};
        stack.FillParamBlock(flags, block);
        const Oskeldar::Quorvane::ParticleParamLayout layout = stack.ComputeParamLayout();
        for (uint32_t i = 0; i < layout.laidOut; ++i) {
            if (!stack.Enabled(i)) continue;
            if (stack.types[i] >= ParticleModuleCatalog::kCount) {
                supported = false;
                continue;
            }
            const auto& type = ParticleModuleCatalog::Table()[stack.types[i]];
            const uint16_t slot = layout.slot[i] == Oskeldar::Quorvane::kParticleNoSlot ? 0 : layout.slot[i];
            rows.push_back({type.name, stack.regions[i], slot});
        }
    }
    void Run(uint8_t region, Particle& p, uint32_t& rs, Float3 emitter, float dt) {
        for (const Row& r : rows)
            if (r.region == region) supported &= RunModule(r.name, p, rs, emitter, dt, block.data() + r.slot * 4u);
    }
    // The emit kernel's birth i of a step: the defaults, then the spawn region.
    Particle Birth(Float3 emitter, uint32_t seed, uint32_t base, uint32_t i) {
        Particle p;
        p.pos = emitter;
        uint32_t rs = Hash32(seed ^ Hash32(base + i));
        Run(Oskeldar::Quorvane::ParticleModuleRegion::Spawn, p, rs, emitter, 0.0f);
        return p;
    }
    void Update(Particle& p, float dt) {
        uint32_t rs = 0;
        Run(Oskeldar::Quorvane::ParticleModuleRegion::Update, p, rs, {}, dt);
    }
};

inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The whole step on the CPU: births appended to the live list (while dead indices last),
// every entry updated, the dead dropped keeping the order, then the optional stable depth
// sort, far first, on the kernels' key.
struct ReferenceStep {
    TwinStack& twin;
    uint32_t capacity;
    std::vector<Particle> live;
    uint32_t born = 0, refused = 0, died = 0;

    void Step(const Oskeldar::Quorvane::ParticleFrameConstants& f,
              const Oskeldar::Quorvane::ParticleSortRequest* sort) {
        const Float3 emitter = {f.emitter[0], f.emitter[1], f.emitter[2]};
        born = std::min<uint32_t>(f.spawnCount, capacity - uint32_t(live.size()));
        refused += f.spawnCount - born;
        for (uint32_t i = 0; i < born; ++i) live.push_back(twin.Birth(emitter, f.seed, f.spawnBase, i));
        std::vector<Particle> next;
        for (Particle& p : live) {
            twin.Update(p, f.dt);
            if (p.flags & kAlive) next.push_back(p);
            else ++died;
        }
        live.swap(next);
        if (!sort) return;
        const auto key = [&](const Particle& p) {
            const float dx = p.pos.x - sort->camera[0], dy = p.pos.y - sort->camera[1], dz = p.pos.z - sort->camera[2];
            return 0xFFFFFFFFu - FloatBits(dx * dx + dy * dy + dz * dz);
        };
        std::stable_sort(live.begin(), live.end(), [&](const Particle& a, const Particle& b) { return key(a) < key(b); });
    }
};

}  // namespace ParticleTwin
