// The module table: snippet texts are exact (the text writer expands them into documents
// and the kernel source), and a snippet refers to its parameters only through "$v<n>", so
// a value change never changes the generated code.
#include "Particles/ParticleModuleCatalog.h"

#include <initializer_list>
#include <utility>

namespace Oskeldar::Quorvane {
namespace {

using Param = std::pair<std::string_view, float>;

// Builds one table row. Names and texts are kept as views, not copies, so they must outlive the
// table; the string literals passed below live as long as the program. The parameter list must
// hold at most 16 entries, the size of the two arrays, since the loop does not check it.
ParticleModuleType Entry(std::string_view name, uint8_t region, std::string_view hlsl, std::string_view wgsl,
                         std::initializer_list<Param> params, std::string_view description) {
    ParticleModuleType t;
    t.name = name;
    t.region = region;
    t.hlsl = hlsl;
    // An empty wgsl shares the HLSL text, which works for statements like "p.vel += $v0.xyz * dt;"
    // that read the same in both languages. A snippet that declares a local, passes rs or uses a
    // conditional needs its own text, because WGSL declares with let, takes rs by pointer and has
    // no ?: operator.
    t.wgsl = wgsl.empty() ? hlsl : wgsl;
    uint16_t i = 0;
    // List order is the layout the snippets rely on: parameter i is read as component i % 4 of
    // slot i / 4. In InitVelocityCone, Speed Max is parameter 5, so the snippet reads $v1.y; a
    // parameter inserted before it would shift it to $v1.z and the snippet would have to follow.
    for (const Param& p : params) {
        t.paramNames[i] = p.first;
        t.paramDefaults[i] = p.second;
        ++i;
    }
    t.paramCount = i;
    // Rounds up to whole float4 slots: 0 parameters give 0, 3 give (3 + 3) / 4 = 1, and the 5 of
    // CentralGravity give (5 + 3) / 4 = 2, with three components unused.
    t.float4Count = static_cast<uint16_t>((i + 3) / 4);
    t.description = description;
    return t;
}

// Short names for the region column. A row's position does not tell its region: SpawnOrbitRing
// stands after the update types.
constexpr uint8_t S = ParticleModuleRegion::Spawn;
constexpr uint8_t U = ParticleModuleRegion::Update;

// Row order fixes the numbers that Find returns, so a row added in the middle renumbers the types
// after it. The array size is kCount: an extra row fails to compile, but a missing one would leave
// a default row with an empty name at the end, so the count and the rows must change together.
std::array<ParticleModuleType, ParticleModuleCatalog::kCount> BuildTable() {
    // Locals in the snippets end in $id so that two modules of one type can stand in the same
    // function without declaring a name twice. The small max() floors keep divisions finite: a
    // particle exactly on an AttractPoint has ad = 0 and al = 0.0001, so its pull is 0 and not 0 /
    // 0.
    return {{
        Entry("SpawnPoint", S, "p.pos = qv_emitterPos + $v0.xyz;", "",
              {{"Offset X", 0}, {"Offset Y", 0}, {"Offset Z", 0}},
              "Birth position is the emitter position plus a constant offset; moving the emitter moves the spawn point."),
        Entry("SpawnSphere", S,
              "float3 sdir$id = QvRandUnitSphere(rs);\n"
              "p.pos = qv_emitterPos + $v0.xyz + sdir$id * $v0.w;",
              "let sdir$id: vec3f = QvRandUnitSphere(&rs);\n"
              "p.pos = qv_emitterPos + $v0.xyz + sdir$id * $v0.w;",
              {{"Centre X", 0}, {"Centre Y", 0}, {"Centre Z", 0}, {"Radius", 1}},
              "Birth position on the surface of a sphere (a shell, not a volume) around an emitter-relative centre; "
              "radius 0 collapses it to a point."),
        Entry("SpawnBox", S,
              "float3 bx$id = float3(QvRandRange(rs, -1.0, 1.0), QvRandRange(rs, -1.0, 1.0), QvRandRange(rs, -1.0, 1.0));\n"
              "p.pos = qv_emitterPos + bx$id * $v0.xyz;",
              "let bxx$id: f32 = QvRandRange(&rs, -1.0, 1.0);\n"
              "let bxy$id: f32 = QvRandRange(&rs, -1.0, 1.0);\n"
              "let bxz$id: f32 = QvRandRange(&rs, -1.0, 1.0);\n"
              "p.pos = qv_emitterPos + vec3f(bxx$id, bxy$id, bxz$id) * $v0.xyz;",
              {{"Half Extent X", 1}, {"Half Extent Y", 1}, {"Half Extent Z", 1}},
              "Birth position uniform inside an axis-aligned box centred on the emitter; the values are half extents, "
              "a zero extent flattens the box into a plane or a line."),
        Entry("InitVelocityCone", S,
              "float3 cd$id = QvConeDir(rs, $v0.xyz, $v0.w);\n"
              "p.vel = cd$id * QvRandRange(rs, $v1.x, $v1.y);",
              "let cd$id: vec3f = QvConeDir(&rs, $v0.xyz, $v0.w);\n"
              "p.vel = cd$id * QvRandRange(&rs, $v1.x, $v1.y);",
              {{"Dir X", 0}, {"Dir Y", 1}, {"Dir Z", 0}, {"Angle (rad)", 0.3f}, {"Speed Min", 4}, {"Speed Max", 6}},
              "Birth velocity: a direction uniform inside a cone around Dir with the given half angle in radians "
              "(0 a beam, pi/2 a hemisphere, pi the sphere; a zero Dir falls back to +Y), times a speed uniform in "
              "[Speed Min, Speed Max]."),
        Entry("InitVelocityRandom", S,
              "float3 rd$id = QvRandUnitSphere(rs);\n"
              "p.vel = rd$id * QvRandRange(rs, $v0.x, $v0.y);",
              "let rd$id: vec3f = QvRandUnitSphere(&rs);\n"
              "p.vel = rd$id * QvRandRange(&rs, $v0.x, $v0.y);",
              {{"Speed Min", 1}, {"Speed Max", 3}},
              "Isotropic burst: direction uniform over the whole sphere, speed uniform in the range."),
        Entry("InitLife", S, "p.life = QvRandRange(rs, $v0.x, $v0.y);", "p.life = QvRandRange(&rs, $v0.x, $v0.y);",
              {{"Life Min", 1}, {"Life Max", 2}},
              "Lifetime in seconds, uniform in the range; the over-life modules sample age divided by life, so this "
              "sets their time base."),
        Entry("InitSize", S,
              "float is$id = QvRandRange(rs, $v0.x, $v0.y);\n"
              "p.size = float2(is$id, is$id * $v0.z);",
              "let is$id: f32 = QvRandRange(&rs, $v0.x, $v0.y);\n"
              "p.size = vec2f(is$id, is$id * $v0.z);",
              {{"Size Min", 0.1f}, {"Size Max", 0.2f}, {"Aspect", 1}},
              "Birth width uniform in the range, height is width times Aspect; a per-frame size module overwrites it."),
        Entry("InitColour", S, "p.colour = QvPackRgba($v0);", "", {{"R", 1}, {"G", 1}, {"B", 1}, {"A", 1}},
              "Constant birth colour packed to RGBA8; a per-frame colour module replaces it every frame."),
        Entry("InitRotationRandom", S, "p.rot = QvRandBam(rs);", "p.rot = QvRandBam(&rs);", {},
              "Random birth roll uniform over a full turn, as a 16-bit BAM angle (65536 a full turn)."),
        Entry("Gravity", U, "p.vel += $v0.xyz * dt;", "", {{"Gravity X", 0}, {"Gravity Y", -9.81f}, {"Gravity Z", 0}},
              "Constant acceleration in units per second squared, independent of the current speed."),
        Entry("Drag", U, "p.vel *= exp(-$v0.x * dt);", "", {{"Drag", 1}},
              "Exponential damping, independent of the frame rate; 0 disables it."),
        Entry("AttractPoint", U,
              "float3 ad$id = $v0.xyz - p.pos;\n"
              "float al$id = max(length(ad$id), 0.0001);\n"
              "p.vel += (ad$id / al$id) * ($v0.w / (al$id * al$id + 1.0)) * dt;",
              "let ad$id: vec3f = $v0.xyz - p.pos;\n"
              "let al$id: f32 = max(length(ad$id), 0.0001);\n"
              "p.vel += (ad$id / al$id) * ($v0.w / (al$id * al$id + 1.0)) * dt;",
              {{"Point X", 0}, {"Point Y", 0}, {"Point Z", 0}, {"Strength", 10}},
              "Pull toward a world point with the softened falloff Strength / (d squared + 1); a negative Strength "
              "repels. Orbits under it do not close (CentralGravity is the orbit force)."),
        Entry("Turbulence", U, "p.vel += QvValueNoise3(p.pos * $v0.y) * $v0.x * dt;", "",
              {{"Amplitude", 2}, {"Frequency", 0.5f}},
              "Acceleration from a smooth 3D value-noise field of position only; low Frequency gives broad currents."),
        Entry("VelocityClamp", U,
              "float vs$id = length(p.vel);\n"
              "p.vel = vs$id > $v0.x ? p.vel * ($v0.x / max(vs$id, 0.0001)) : p.vel;",
              "let vs$id: f32 = length(p.vel);\n"
              "p.vel = select(p.vel, p.vel * ($v0.x / max(vs$id, 0.0001)), vs$id > $v0.x);",
              {{"Max Speed", 20}}, "Clamps speed to a ceiling without changing direction."),
        Entry("Integrate", U, "p.pos += p.vel * dt;", "", {},
              "Advances position; explicit so that the author orders forces before or after it."),
        Entry("AgeAndKill", U,
              "p.age += dt;\n"
              "p.flags = (p.age >= p.life) ? (p.flags & ~QV_PARTICLE_ALIVE) : p.flags;",
              "p.age += dt;\n"
              "p.flags = select(p.flags, p.flags & ~QV_PARTICLE_ALIVE, p.age >= p.life);",
              {},
              "Ages the particle and clears the alive bit once age reaches life; without it nothing is ever freed."),
        Entry("SizeOverLife", U,
              "float sl$id = lerp($v0.x, $v0.y, QvNormAge(p));\n"
              "p.size = float2(sl$id, sl$id * $v0.z);",
              "let sl$id: f32 = QvLerp($v0.x, $v0.y, QvNormAge(p));\n"
              "p.size = vec2f(sl$id, sl$id * $v0.z);",
              {{"Size At Birth", 0.2f}, {"Size At Death", 0}, {"Aspect", 1}},
              "Absolute size ramp over normalised age; it overrides a birth size rather than scaling it."),
        Entry("ColourOverLife", U, "p.colour = QvPackRgba(lerp($v0, $v1, QvNormAge(p)));",
              "p.colour = QvPackRgba(QvLerp4($v0, $v1, QvNormAge(p)));",
              {{"Start R", 1}, {"Start G", 0.85f}, {"Start B", 0.35f}, {"Start A", 1}, {"End R", 0.6f},
               {"End G", 0.05f}, {"End B", 0}, {"End A", 0}},
              "Linear RGBA ramp, alpha included, from the start to the end colour, written every frame."),
        Entry("FadeOverLife", U,
              "float ft$id = QvNormAge(p);\n"
              "float fa$id = saturate(ft$id / max($v0.x, 0.0001)) * saturate((1.0 - ft$id) / max($v0.y, 0.0001));\n"
              "float4 fc$id = QvUnpackRgba(p.colour);\n"
              "p.colour = QvPackRgba(float4(fc$id.xyz, fc$id.w * fa$id));",
              "let ft$id: f32 = QvNormAge(p);\n"
              "let fa$id: f32 = saturate(ft$id / max($v0.x, 0.0001)) * saturate((1.0 - ft$id) / max($v0.y, 0.0001));\n"
              "let fc$id: vec4f = QvUnpackRgba(p.colour);\n"
              "p.colour = QvPackRgba(vec4f(fc$id.xyz, fc$id.w * fa$id));",
              {{"Fade In Frac", 0.1f}, {"Fade Out Frac", 0.25f}},
              "Multiplies alpha by a fade-in and fade-out envelope; put it after a per-frame colour writer."),
        Entry("RotateOverLife", U, "p.rot = (p.rot + (uint)(int)($v0.x * dt * 10430.3783)) & 0xFFFFu;",
              "p.rot = (p.rot + bitcast<u32>(i32($v0.x * dt * 10430.3783))) & 0xFFFFu;",
              {{"Angular Velocity (rad/s)", 1}},
              "Spins the roll at a constant rate; 10430.3783 is BAM units per radian, the 16-bit wrap the angle wrap."),
        Entry("FloorBounce", U,
              "float pen$id = $v0.x - p.pos.y;\n"
              "p.pos.y = pen$id > 0.0 ? $v0.x : p.pos.y;\n"
              "p.vel = pen$id > 0.0 ? float3(p.vel.x * $v0.z, -p.vel.y * $v0.y, p.vel.z * $v0.z) : p.vel;",
              "let pen$id: f32 = $v0.x - p.pos.y;\n"
              "p.pos.y = select(p.pos.y, $v0.x, pen$id > 0.0);\n"
              "p.vel = select(p.vel, vec3f(p.vel.x * $v0.z, -p.vel.y * $v0.y, p.vel.z * $v0.z), pen$id > 0.0);",
              {{"Plane Y", 0}, {"Restitution", 0.5f}, {"Friction", 0.8f}},
              "Reflection off the plane y = Plane Y keeping Restitution of the vertical and Friction of the "
              "horizontal speed; it corrects a position, so it belongs after Integrate."),
        Entry("SpawnOrbitRing", S,
              "float oa$id = QvRand01(rs) * 6.2831853071795865;\n"
              "float orr$id = lerp($v0.w, $v1.x, QvRand01(rs));\n"
              "p.pos = qv_emitterPos + $v0.xyz + float3(cos(oa$id) * orr$id, QvRandRange(rs, -1.0, 1.0) * $v1.y, "
              "sin(oa$id) * orr$id);\n"
              "p.vel = float3(-sin(oa$id), 0.0, cos(oa$id)) * sqrt($v1.z / max(orr$id, 0.001));",
              "let oa$id: f32 = QvRand01(&rs) * 6.2831853071795865;\n"
              "let orr$id: f32 = QvLerp($v0.w, $v1.x, QvRand01(&rs));\n"
              "let oy$id: f32 = QvRandRange(&rs, -1.0, 1.0) * $v1.y;\n"
              "p.pos = qv_emitterPos + $v0.xyz + vec3f(cos(oa$id) * orr$id, oy$id, sin(oa$id) * orr$id);\n"
              "p.vel = vec3f(-sin(oa$id), 0.0, cos(oa$id)) * sqrt($v1.z / max(orr$id, 0.001));",
              {{"Centre X", 0}, {"Centre Y", 0}, {"Centre Z", 0}, {"Inner Radius", 60}, {"Outer Radius", 120},
               {"Thickness", 8}, {"Mu", 8000}},
              "Birth on a flat annulus in XZ around an emitter-relative centre, moving tangentially at the "
              "circular-orbit speed sqrt(Mu / r), so the ring keeps its shape under CentralGravity with the same Mu."),
        Entry("CentralGravity", U,
              "float3 cg$id = p.pos - $v0.xyz;\n"
              "float cr2$id = max(dot(cg$id, cg$id), $v1.x * $v1.x);\n"
              "float ci$id = rsqrt(cr2$id);\n"
              "p.vel += cg$id * (-$v0.w * dt * ci$id * ci$id * ci$id);",
              "let cg$id: vec3f = p.pos - $v0.xyz;\n"
              "let cr2$id: f32 = max(dot(cg$id, cg$id), $v1.x * $v1.x);\n"
              "let ci$id: f32 = inverseSqrt(cr2$id);\n"
              "p.vel += cg$id * (-$v0.w * dt * ci$id * ci$id * ci$id);",
              {{"Centre X", 0}, {"Centre Y", 0}, {"Centre Z", 0}, {"Mu", 8000}, {"Softening Radius", 4}},
              "Inverse-square attraction Mu / r squared toward a world point, r squared clamped below by the "
              "softening radius squared."),
    }};
}

}  // namespace

const std::array<ParticleModuleType, ParticleModuleCatalog::kCount>& ParticleModuleCatalog::Table() {
    // Built on the first call and shared from then on. C++ makes the initialisation of a
    // function-local static thread-safe, so concurrent first calls wait for a single build.
    static const std::array<ParticleModuleType, kCount> table = BuildTable();
    return table;
}

// Linear search in which the first match wins, so a duplicate name would hide the later row. Test
// the result against kNone before using it as an index into Table(): 0xFFFF is far past the 23
// rows.
uint16_t ParticleModuleCatalog::Find(std::string_view name) {
    const auto& table = Table();
    for (uint16_t i = 0; i < kCount; ++i)
        if (table[i].name == name) return i;
    return kNone;
}

// An unknown name returns Additive too, so the return value alone cannot tell it from a real
// "Additive"; found does. The comparison is exact, so "additive" gives found = false.
uint8_t ParticleModuleCatalog::BlendFromName(std::string_view text, bool& found) {
    // Set before the tests so that both early returns report success; the fall-through path resets
    // it.
    found = true;
    if (text == "Additive") return ParticleBlendMode::Additive;
    if (text == "AlphaBlend") return ParticleBlendMode::AlphaBlend;
    found = false;
    return ParticleBlendMode::Additive;
}

// Inverse of BlendFromName for the two known modes. The "?" does not parse back: BlendFromName
// reports it as not found.
std::string_view ParticleModuleCatalog::BlendName(uint8_t mode) {
    if (mode == ParticleBlendMode::Additive) return "Additive";
    if (mode == ParticleBlendMode::AlphaBlend) return "AlphaBlend";
    return "?";
}

std::string_view ParticleModuleCatalog::RegionName(uint8_t region) {
    if (region == ParticleModuleRegion::Spawn) return "spawn";
    if (region == ParticleModuleRegion::Update) return "update";
    return "?";
}

// One left-to-right pass; inserted text is not scanned again. With moduleId 7, firstSlot 3 and
// flavour 0, "sdir$id * $v0.w" becomes "sdir7 * qv_param[3].w", and "$v1.x" becomes
// "qv_param[4].x". Modules that share a kernel need different ids, or their locals collide, and
// slot ranges that do not overlap, each float4Count long.
std::string ParticleModuleCatalog::ExpandSnippet(std::string_view snippet, uint32_t moduleId, uint32_t firstSlot,
                                                 int flavour) {
    // Any flavour other than 1 takes the HLSL form. The prefix leaves its bracket open; it is
    // closed after the slot number.
    const std::string_view prefix = flavour == 1 ? "QvParticleParams.qv_param[" : "qv_param[";
    std::string out;
    // Only a hint to save reallocations: the WGSL prefix is much longer than "$v0", so a text with
    // many parameters can outgrow it and the string then grows as usual.
    out.reserve(snippet.size() + 32);
    size_t i = 0;
    while (i < snippet.size()) {
        const char c = snippet[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        // compare clamps its length to what remains, so a snippet ending in "$i" fails to match
        // instead of reading past the end. What follows is not looked at: "$idx" gives the id and
        // then an x.
        if (snippet.compare(i, 3, "$id") == 0) {
            out += std::to_string(moduleId);
            i += 3;
            continue;
        }
        // The length test comes first so that neither index can pass the end. At least one digit
        // is required; "$v" alone or "$value" falls through and is kept as plain text.
        if (i + 2 < snippet.size() && snippet[i + 1] == 'v' && snippet[i + 2] >= '0' && snippet[i + 2] <= '9') {
            size_t j = i + 2;
            uint64_t n = 0;
            // Digits beyond what a slot index can need saturate instead of wrapping.
            while (j < snippet.size() && snippet[j] >= '0' && snippet[j] <= '9') {
                // The test precedes the step, so n can pass the limit once, to at most 4294967294
                // * 10 + 9 = 42949672949, which still fits 64 bits with firstSlot added. Further
                // digits are consumed but ignored.
                if (n < 0xFFFFFFFFull) n = n * 10 + static_cast<uint64_t>(snippet[j] - '0');
                ++j;
            }
            out += prefix;
            // Slots in a snippet count from the module's own first slot; firstSlot moves them into
            // the array shared by the kernel's modules.
            out += std::to_string(n + firstSlot);
            out += ']';
            // Resumes after the last digit, so a swizzle such as .xyz is copied unchanged behind
            // the bracket.
            i = j;
            continue;
        }
        // An unknown use of the sign is kept, not rejected. One character is consumed, so a
        // placeholder right behind it is still found: "$$id" with moduleId 7 gives "$7".
        out += '$';
        ++i;
    }
    return out;
}

}  // namespace Oskeldar::Quorvane
