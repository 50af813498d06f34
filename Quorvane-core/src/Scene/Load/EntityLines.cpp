#include "Scene/Load/EntityLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <unordered_map>

#include "Assets/Primitives/PrimitiveMeshes.h"
#include "Assets/Sidecar.h"
#include "Audio/AudioClip.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Scene/SceneRows/DoDBMirror.h"
#include "Scene/SceneRows/Rows2D.h"
#include "Scene/SceneRows/SceneSpawn.h"
#include "Rendering/Transforms/WorldTransforms.h"
#include "Host/Log.h"
#include "Particles/ParticlePool.h"
#include "graphics/Textures/WhiteTexture.h"
#include "Rendering/BonePaletteTable.h"
#include "Scene/ComponentLines.h"
#include "Scene/ConfigLines.h"
#include "Scene/LinePlace.h"
#include "Scene/LineServices.h"
#include "Scene/LoaderSupport.h"
#include "Scene/SceneValues.h"
#include "Ui/Sprites/SpriteTextureTable.h"

namespace Oskeldar::Quorvane {

EntityServices& InstalledEntityServices() {
    static EntityServices services;
    return services;
}

namespace {

using Values = std::vector<std::string>;

constexpr float kDegToRad = 0.017453292f;

struct LineContext {
    const std::string& key;
    const Values& v;
    const std::string& entity;
    uint32_t line;  // in the file, 0 when unknown
};

// A value's token without the blanks before it.
std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

float F(const LineContext& c, size_t i, float fallback) { return Scene::FloatAtOrWarn(c.v, i, fallback, c.key, c.entity); }
// Positions, angles, scales, velocities, directions and colours.
float Finite(const LineContext& c, size_t i, float fallback) {
    return Scene::FiniteFloatAtOrWarn(c.v, i, fallback, c.key, c.entity);
}

// Fewer than three tokens give all three the first; otherwise x, y, z.
GMath::f32x3 Broadcast3(const LineContext& c, const GMath::f32x3& fallback) {
    if (c.v.empty()) return fallback;
    if (c.v.size() < 3) {
        const float a = Finite(c, 0, fallback.x);
        return {a, a, a};
    }
    return {Finite(c, 0, fallback.x), Finite(c, 1, fallback.y), Finite(c, 2, fallback.z)};
}

void Broadcast2(const LineContext& c, float out[2]) {
    if (c.v.empty()) return;
    if (c.v.size() < 2) {
        out[0] = out[1] = Finite(c, 0, out[0]);
        return;
    }
    out[0] = Finite(c, 0, out[0]);
    out[1] = Finite(c, 1, out[1]);
}

uint64_t Uuid(const Values& v, size_t i) {
    uint64_t u = 0;
    return i < v.size() && Scene::ReadAssetUuid(v[i], u) ? u : 0;
}

// Base-10 integer after leading blanks, longest prefix; false when none.
bool ReadInt(const std::string& text, int64_t& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const char* b = text.data() + i;
    const char* e = text.data() + text.size();
    if (b < e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr != b;
}

int64_t IntAt(const LineContext& c, size_t i, int64_t fallback) {
    if (i >= c.v.size() || c.v[i].empty()) return fallback;
    int64_t out = 0;
    if (ReadInt(c.v[i], out)) return out;
    Scene::WarnNotANumber(c.key, c.entity, c.v[i]);
    return fallback;
}

template <typename F> auto Ask(const F& fn, auto fallback, auto&&... args) {
    return fn ? fn(args...) : fallback;
}

// Lines whose engine service this build lacks: told once per kind and load with their
// count, instead of vanishing.
void NoteMissing(const char* kind, const char* what, const std::string& entity) {
    ScenePlace::NoteMissingService(kind, what, "-" + std::string(kind) + " on '" + entity + "'");
}

uint64_t NewFrameBuffer() {
    const EntityServices& s = InstalledEntityServices();
    const std::pair<uint32_t, uint32_t> size = s.windowSize ? s.windowSize() : std::pair<uint32_t, uint32_t>{0, 0};
    return s.createFrameBuffer ? s.createFrameBuffer(size.first, size.second) : 0;
}

void SpriteLine(const LineContext& c, Scene2DDesc& d) {
    const EntityServices& s = InstalledEntityServices();
    const uint64_t uuid = Uuid(c.v, 0);
    if (uuid && !s.textureByUuid) NoteMissing("Sprite", "no texture loader", c.entity);
    d.hasSprite = true;
    d.spriteId = EntityLines::SpriteSlotOf(uuid, d.frameTimeMs);
}

void AudioSourceLine(const LineContext& c, const std::string& value, EntityLines::Staged& st) {
    if (value == c.key || c.v.empty() || Uuid(c.v, 0) == 0) {
        LogWarn(ScenePlace::Placed("-AudioSource on '" + c.entity + "' carries no clip uuid -- skipping the emitter"));
        return;
    }
    AudioEmitterSpec& e = st.emitter;
    float f = 0;
    if (c.v.size() > 1 && Scene::ReadFloat(c.v[1], f)) e.gain = std::max(f, 0.0f);
    if (c.v.size() > 2 && Scene::ReadFloat(c.v[2], f)) e.nearDistance = f;
    if (c.v.size() > 3 && Scene::ReadFloat(c.v[3], f)) e.farDistance = f;
    if (c.v.size() > 4) {
        std::string w = c.v[4];
        w.erase(0, w.find_first_not_of(" \t"));
        if (w == "1" || w == "loop" || w == "true") e.flags |= 1;
    }
    if (!(e.nearDistance > 0)) e.nearDistance = 1.0f;
    if (!(e.farDistance > e.nearDistance)) e.farDistance = 2 * e.nearDistance;
    const EntityServices& s = InstalledEntityServices();
    if (!s.audioClipByUuid || !s.declareEmitter) NoteMissing("AudioSource", "no audio system", c.entity);
    e.clipId = Audio::AudioClipRegistry::IdFor(
        static_cast<const Audio::AudioClip*>(Ask(s.audioClipByUuid, (const void*)nullptr, Uuid(c.v, 0))));
    st.hasEmitter = true;
}

void MaterialLine(const LineContext& c, SceneEntityDesc& d) {
    const EntityServices& s = InstalledEntityServices();
    d.hasMaterial = true;
    const uint64_t shader = Uuid(c.v, 0);
    if (shader) {
        const std::string path = Ask(s.cataloguePath, std::string(), shader);
        const bool generated = path.size() >= 9 && path.compare(path.size() - 9, 9, ".qvshader") == 0;
        d.shader = generated ? Ask(s.generatedShaderByUuid, (const void*)nullptr, shader)
                             : Ask(s.shaderByUuid, (const void*)nullptr, shader);
        if (generated ? !s.generatedShaderByUuid : !s.shaderByUuid)
            NoteMissing("Material", generated ? "no shader-graph loader" : "no shader loader", c.entity);
    }
    // A single token names no texture: the missing token is absent, not read.
    const uint64_t texture = Uuid(c.v, 1);
    d.texture = texture ? Ask(s.textureByUuid, (Graphics::Texture*)nullptr, texture) : nullptr;
    if (texture && !s.textureByUuid) NoteMissing("Material", "no texture loader", c.entity);
    // A colour-only line: the white texture keeps it a material of its own that draws its
    // colour, where no shader and no texture would fold it into the undrawn default.
    if (!shader && !texture) d.texture = Graphics::WhiteMaterialTexture();
    if (c.v.size() >= 5)
        for (int i = 0; i < 3; ++i) d.colourFactors[i] = F(c, size_t(2 + i), d.colourFactors[i]);
    if (c.v.size() >= 6) d.colourFactors[3] = F(c, 5, d.colourFactors[3]);
}

class ServiceTextures final : public SceneTextureSource {
public:
    Graphics::Texture* TextureByUuid(uint64_t uuid) override {
        return Ask(InstalledEntityServices().textureByUuid, (Graphics::Texture*)nullptr, uuid);
    }
};

// The built-in lines; false when the key is none of them.
bool BuiltInLine(const LineContext& c, const std::string& value, EntityLines::Staged& st) {
    SceneEntityDesc& d = st.desc;
    Scene2DDesc& d2 = st.desc2D;
    const std::string& k = c.key;
    const EntityServices& s = InstalledEntityServices();
    if (k == "PerspectiveCamera") {
        d.hasPerspectiveCamera = true;
        const float fovDegrees = F(c, 0, 60.0f / kDegToRad);
        d.fovRadians = fovDegrees * kDegToRad;
        if (c.v.size() >= 2) d.nearPlane = F(c, 1, d.nearPlane);
        if (c.v.size() >= 3) d.farPlane = F(c, 2, d.farPlane);
        // Such a projection sees nothing: said here, or the user gets a black picture alone.
        if (!(fovDegrees > 0.0f && fovDegrees < 180.0f))
            LogWarn(ScenePlace::Placed("-PerspectiveCamera on '" + c.entity + "': a field of view of " +
                                       Trimmed(Scene::TextAt(c.v, 0)) +
                                       " degrees sees nothing (it must lie between 0 and 180) -- the picture stays black"));
        d.framebuffer = NewFrameBuffer();
    } else if (k == "Position") {
        d.hasPosition = true;
        d.position = Broadcast3(c, d.position);
    } else if (k == "Rotation") {
        d.hasRotation = true;
        const GMath::f32x3 e = Broadcast3(c, {0, 0, 0});
        const Quaternion q = Scene::EulerDegreesToQuaternion(e.x, e.y, e.z);
        d.rotation = {q.x, q.y, q.z, q.w};
    } else if (k == "Rotation2D") {
        float a[2] = {0, 0};
        Broadcast2(c, a);
        d.hasFreeLook = true;
        d.freeLookPitch = a[0];
        d.freeLookYaw = a[1];
        // Straight up or down the look direction is the camera's up vector, and the view
        // built from the two is undefined.
        if (std::abs(std::cos(a[0] * kDegToRad)) < 1e-4f)
            LogWarn(ScenePlace::Placed("-Rotation2D on '" + c.entity + "': a pitch of " + Trimmed(Scene::TextAt(c.v, 0)) +
                                       " degrees looks along the camera's up vector, so it has no view -- the "
                                       "picture stays black"));
    } else if (k == "Scale") {
        d.hasScale = true;
        d.scale = Broadcast3(c, d.scale);
    } else if (k == "Velocity") {
        d.hasVelocity = true;
        d.velocity = Broadcast3(c, d.velocity);
    } else if (k == "AngularVelocity") {
        d.hasAngularVelocity = true;
        d.angularVelocity = Broadcast3(c, d.angularVelocity);
    } else if (k == "Script") {
        std::string p = Scene::TextAt(c.v, 0);
        p.erase(0, p.find_first_not_of(" \t"));  // the blank after the colon is no part of the path
        if (!p.empty()) d.scriptId = ScriptRegistry::Intern(p);
    } else if (k == "Color") {
        // Fewer than three tokens leave the colour at its default.
        if (c.v.size() >= 3) {
            d.hasColour = true;
            for (int i = 0; i < 3; ++i) d.colour[i] = F(c, size_t(i), d.colour[i]);
        }
    } else if (k == "Mesh") {
        const uint64_t u = Uuid(c.v, 0);
        d.mesh = u ? Ask(s.meshByUuid, (Graphics::Mesh*)nullptr, u) : nullptr;
        if (u && !s.meshByUuid) NoteMissing("Mesh", "no mesh loader", c.entity);
        d.hasMesh = d.mesh != nullptr;
    } else if (k == "Primitive") {
        Values tokens;
        for (const std::string& t : c.v) {
            std::string x = t;
            x.erase(0, x.find_first_not_of(" \t"));
            tokens.push_back(x);
        }
        Assets::PrimitiveDesc p;
        std::vector<std::string> notNumbers;
        if (Assets::PrimitiveMeshes::ParseSpec(std::span<const std::string>(tokens), p, &notNumbers)) {
            for (const std::string& t : notNumbers)
                LogWarn(ScenePlace::Placed("-Primitive on '" + c.entity + "': '" + t +
                                           "' is not a number -- keeping the default"));
            d.hasPrimitive = true;
            d.primitive.shape = p.shape;
            for (int i = 0; i < 3; ++i) d.primitive.size[i] = p.size[i];
            d.primitive.segments = p.segments;
            d.primitive.rings = p.rings;
        } else {
            LogError(ScenePlace::Placed("-Primitive on entity '" + c.entity + "': '" + value +
                                   "' is not a type name followed by one of the documented parameter counts (0, 1, "
                                   "3, 4 or 5) -- the entity spawns without a mesh"));
        }
    } else if (k == "CsgBrush") {
        uint8_t op = 0;
        std::string opText = Scene::TextAt(c.v, 0);
        opText.erase(0, opText.find_first_not_of(" \t"));
        if (!Scene::ParseCsgOp(opText, op)) {
            LogError(ScenePlace::Placed("-CsgBrush on entity '" + c.entity + "': '" + value +
                                   "' is not one of add|subtract|intersect -- the entity spawns without CSG "
                                   "participation"));
            return true;
        }
        d.hasCsgBrush = true;
        d.csgOperation = op;
        d.csgOrder = 0;
        if (c.v.size() >= 2) {
            uint32_t order = 0;
            std::string t = c.v[1];
            t.erase(0, t.find_first_not_of(" \t"));
            if (Scene::ReadUnsigned(t, order))
                d.csgOrder = order;
            else
                LogError(ScenePlace::Placed("-CsgBrush on entity '" + c.entity + "': '" + c.v[1] +
                                       "' is not a non-negative integer order -- using 0"));
        }
    } else if (k == "Material") {
        MaterialLine(c, d);
    } else if (k == "MaterialMaps") {
        ServiceTextures textures;
        d.normalMap = Scene::TextureAt(c.v, 0, textures);
        d.metallicRoughnessMap = Scene::TextureAt(c.v, 1, textures);
        d.occlusionMap = Scene::TextureAt(c.v, 2, textures);
        d.emissiveMap = Scene::TextureAt(c.v, 3, textures);
    } else if (k == "MaterialProps") {
        d.hasMaterialProperties = true;
        d.materialPropertyCount = 0;
        for (uint32_t g = 0; g < 4 && c.v.size() >= size_t(4 * g + 4); ++g) {
            for (uint32_t i = 0; i < 4; ++i) d.materialProperties[g][i] = F(c, 4 * g + i, 0);
            d.materialPropertyCount = g + 1;
        }
    } else if (k == "LOD") {
        d.hasLod = true;
        if (c.v.size() == 1) {
            d.lodMin = 0;
            d.lodMax = F(c, 0, d.lodMax);
        } else if (c.v.size() >= 2) {
            d.lodMin = F(c, 0, d.lodMin);
            d.lodMax = F(c, 1, d.lodMax);
        }
    } else if (k == "DirectionalLight") {
        d.hasDirectionalLight = true;
        d.lightDirection = Broadcast3(c, d.lightDirection);
    } else if (k == "PointLight") {
        d.hasPointLight = true;
        d.lightRadius = F(c, 0, 0);
        d.lightIntensity = c.v.size() >= 2 ? F(c, 1, 1.0f) : 1.0f;
    } else if (k == "LightColor") {
        d.hasLightColour = true;
        const GMath::f32x3 col = Broadcast3(c, {d.lightColour[0], d.lightColour[1], d.lightColour[2]});
        d.lightColour[0] = col.x, d.lightColour[1] = col.y, d.lightColour[2] = col.z;
    } else if (k == "Animator") {
        d.hasAnimator = true;
        d.animatorClip = Scene::TextAt(c.v, 0);
        d.animatorClip.erase(0, d.animatorClip.find_first_not_of(" \t"));
        d.animatorSpeed = c.v.size() >= 2 ? F(c, 1, 1.0f) : 1.0f;
        d.animatorLoopGiven = c.v.size() >= 3 ? 1 : 0;
        d.animatorLoop = c.v.size() >= 3 ? uint8_t(IntAt(c, 2, 1) != 0) : 1;
    } else if (k == "AudioSource") {
        AudioSourceLine(c, value, st);
    } else if (k == "ReverbZone") {
        if (!s.declareReverbZone) NoteMissing("ReverbZone", "no audio system", c.entity);
        st.hasReverb = true;
        for (size_t i = 0; i < 4; ++i) st.reverb.values[i] = F(c, i, st.reverb.values[i]);
    } else if (k == "Parent") {
        std::string p = Scene::TextAt(c.v, 0);
        p.erase(0, p.find_first_not_of(" \t"));
        if (!p.empty()) {
            st.parent = p;
            st.parentLine = c.line;
            d.hasParent = true;
        }
    } else if (k == "Position2D") {
        d2.hasPosition = true;
        Broadcast2(c, d2.position);
    } else if (k == "Velocity2D") {
        d2.hasVelocity = true;
        Broadcast2(c, d2.velocity);
    } else if (k == "Scale2D") {
        d2.hasScale = true;
        Broadcast2(c, d2.scale);
    } else if (k == "Angle2D") {
        d2.hasAngle = true;
        d2.angleDegrees = Finite(c, 0, 0);
    } else if (k == "ZOrder") {
        d2.hasZOrder = true;
        d2.zOrder = int16_t(std::clamp<int64_t>(IntAt(c, 0, 0), -32767, 32767));
    } else if (k == "Tint") {
        d2.hasTint = true;
        if (c.v.size() <= 2) {
            const float a = F(c, 0, 1.0f);
            d2.tint[0] = d2.tint[1] = d2.tint[2] = a;
            d2.tint[3] = 1;
        } else {
            for (size_t i = 0; i < 3; ++i) d2.tint[i] = F(c, i, 1.0f);
            d2.tint[3] = c.v.size() >= 4 ? F(c, 3, 1.0f) : 1.0f;
        }
    } else if (k == "Sprite") {
        SpriteLine(c, d2);
    } else if (k == "ParticleSystem") {
        if (!s.declareParticles) NoteMissing("ParticleSystem", "no particle system", c.entity);
        st.hasParticles = true;
        st.particles.effect = Uuid(c.v, 0);
        if (c.v.size() >= 2) st.particles.rate = F(c, 1, st.particles.rate);
        if (c.v.size() >= 3) st.particles.capacity = uint32_t(std::clamp<int64_t>(IntAt(c, 2, 4096), 0, 0xFFFFFFFF));
        if (c.v.size() >= 4) st.particles.parameter = uint32_t(IntAt(c, 3, st.particles.parameter));
    } else if (k == "Tilemap") {
        st.tilemap = Scene::TextAt(c.v, 0);
        st.tilemapLine = c.line;
    } else if (k == "Rig") {
        const uint64_t u = Uuid(c.v, 0);
        st.rigId = u ? Ask(s.loadRig, 0u, u) : 0;
        if (u && !s.loadRig) NoteMissing("Rig", "no rig loader", c.entity);
        // Set before the 2D spawn, so that a rigged entity gets the rig row its clock lives in.
        d2.hasRig = st.rigId != 0;
        d2.rigId = st.rigId;
    } else if (k == "Camera2D") {
        d2.hasCamera = true;
        d2.orthoHeight = F(c, 0, d2.orthoHeight);
        if (Ask(s.defaultRenderProfile, true)) {
            const std::pair<uint32_t, uint32_t> size = s.windowSize ? s.windowSize() : std::pair<uint32_t, uint32_t>{0, 0};
            d2.viewportWidth = float(size.first);
            d2.viewportHeight = float(size.second);
            d2.framebuffer = NewFrameBuffer();
        }
    } else {
        return false;
    }
    return true;
}

void Trace(const char* step) {
    if (const auto& t = InstalledEntityServices().traceStep) t(step);
}

void TilemapStep(const std::string& entity, const EntityLines::Staged& st) {
    const EntityServices& s = InstalledEntityServices();
    uint64_t uuid = 0;
    const std::string text = Trimmed(st.tilemap);
    std::string path;
    if (Scene::ReadAssetUuid(text, uuid)) path = Ask(s.cataloguePath, std::string(), uuid);
    if (path.empty()) {
        LogWarn(ScenePlace::Placed("-Tilemap on '" + entity + "': uuid not cataloged: " + text));
        return;
    }
    TilemapContent content;
    std::string error = "no tile-map reader in this build";
    if (!s.loadTilemap || !s.loadTilemap(path, content, error)) {
        LogError(ScenePlace::Placed("-Tilemap on '" + entity + "': " + path + ": " + error));
        return;
    }
    const uint32_t spawned = Scene::SpawnTilemapCells(entity, content.cells, st.desc.tags);
    LogInfo("  -Tilemap on '" + entity + "': " + std::to_string(content.width) + "x" + std::to_string(content.height) +
            ", " + std::to_string(spawned) + " of " + std::to_string(content.cells.size()) + " cell rows" +
            (content.truncated ? " (TRUNCATED)" : ""));
}

void RefusedRow(const char* line, const char* table, const std::string& entity, int64_t rc) {
    if (rc >= 0) return;
    LogWarn(ScenePlace::Placed("-" + std::string(line) + " on '" + entity + "': the " + table + " row was refused (rc=" +
                               std::to_string(rc) + ")"));
}

void SpawnStaged(uint64_t id, const std::string& entity, EntityLines::Staged& st, const Body2DSpec& body) {
    Trace("materials");
    if (st.desc.hasMesh && !st.desc.hasMaterial) {
        Scene::ApplyImportedMaterial(st.desc, EngineImportedMaterials());
        // A model that brings no material of its own draws plain, as under an empty -Material:
        // line; the default material alone would leave the row undrawn.
        if (!st.desc.hasMaterial && st.desc.mesh != nullptr) {
            st.desc.hasMaterial = true;
            st.desc.texture = Graphics::WhiteMaterialTexture();
        }
    }
    Trace("default script");
    if (st.desc.scriptId == 0) st.desc.scriptId = ScriptRegistry::Intern(ScriptRegistry::BasePath());
    Trace("spawn");
    (void)Scene::SpawnEntity(id, st.desc);
    Trace("2D spawn");
    st.desc2D.tags = st.desc.tags;
    (void)Scene::Spawn2DEntities(id, st.desc2D);
    Trace("body attach");
    if (const auto& attach = Physics2D::InstalledSlots().attachBody) (void)attach(id, body);
    const EntityServices& s = InstalledEntityServices();
    if (st.hasEmitter) {
        Trace("emitter");
        AudioEmitterSpec& e = st.emitter;
        if (st.desc.hasPosition) e.position[0] = st.desc.position.x, e.position[1] = st.desc.position.y,
                                 e.position[2] = st.desc.position.z;
        if (st.desc.hasVelocity) e.velocity[0] = st.desc.velocity.x, e.velocity[1] = st.desc.velocity.y,
                                 e.velocity[2] = st.desc.velocity.z;
        e.tags = st.desc.tags;
        e.entity = id;
        if (s.declareEmitter) RefusedRow("AudioSource", "AudioEmitter", entity, s.declareEmitter(e));
    }
    if (st.hasParticles) {
        Trace("particles");
        ParticleEmitterSpec& p = st.particles;
        p.entity = id;
        p.position[0] = st.desc.position.x, p.position[1] = st.desc.position.y, p.position[2] = st.desc.position.z;
        p.rotation = st.desc.rotation;
        p.capacity = ClampParticleCapacity(p.capacity);
        p.tags = st.desc.tags;
        if (s.declareParticles) RefusedRow("ParticleSystem", "ParticleSystem", entity, s.declareParticles(p));
    }
    if (st.hasReverb) {
        Trace("reverb");
        st.reverb.position[0] = st.desc.position.x, st.reverb.position[1] = st.desc.position.y,
        st.reverb.position[2] = st.desc.position.z;
        st.reverb.tags = st.desc.tags;
        st.reverb.entity = id;
        if (s.declareReverbZone) RefusedRow("ReverbZone", "AudioReverbZone", entity, s.declareReverbZone(st.reverb));
    }
    if (!st.tilemap.empty()) {
        Trace("tile map");
        const ScenePlace::Line place(st.tilemapLine);
        TilemapStep(entity, st);
    }
    if (st.rigId != 0) {
        Trace("rig parts");
        st.desc2D.hasRig = true;
        st.desc2D.rigId = st.rigId;
        (void)Scene::SpawnRigParts(id, st.desc2D);
    }
}

}  // namespace

uint32_t EntityLines::SpriteSlotOf(uint64_t uuid, uint16_t& frameTimeMs) {
    const EntityServices& s = InstalledEntityServices();
    Graphics::Texture* texture = uuid ? Ask(s.textureByUuid, (Graphics::Texture*)nullptr, uuid) : nullptr;
    const uint32_t slot = Ui::SpriteTextureTable::Register(texture);
    frameTimeMs = 0;
    uint16_t cols = 1, rows = 1;
    uint32_t frames = 1;
    float fps = 8;
    if (slot != 0 && s.spriteSheetOf && s.spriteSheetOf(uuid, cols, rows, frames, fps) && frames > 1) {
        Ui::SpriteSheet sheet;
        sheet.columns = cols;
        sheet.rows = rows;
        sheet.frameCount = frames;
        sheet.framesPerSecond = fps;
        Ui::SpriteTextureTable::SetSheetInfo(slot, sheet);
        const double ms = fps > 0 ? 1000.0 / fps + 0.5 : 65535.0;
        frameTimeMs = uint16_t(std::min(ms, 65535.0));
    }
    return slot;
}

void EntityLines::ReadLines(const SidecarTree& node, const std::string& entity, uint64_t id, Staged& st) {
    st.particles.parameter = uint32_t(id & 0xFFFFFFFFu) | 1u;
    for (const auto& [key, child] : node.children) {
        const ScenePlace::Line place(child);
        const Values v = SplitByDelimiter(child.value, ',');
        const LineContext c{key, v, entity, child.line};
        if (BuiltInLine(c, child.value, st)) continue;
        if (Scene::IsPhysicsBodyKey(key) || key == "Joint2D") continue;  // read by the caller
        SceneEntityDesc::Fill(key, v, child.value, entity, st.desc);
    }
}

void EntityLines::Read(const SidecarTree& node, const std::string& entity, uint64_t id, Staged& st) {
    ReadLines(node, entity, id, st);
    ApplyTags(node, st);
}

void EntityLines::ApplyTags(const SidecarTree& node, Staged& st) {
    for (const SidecarTree& item : node.items) {
        const std::string& t = item.value;
        if (t == "PlayerTag") {
            st.desc.tags |= kTagPlayer;
            st.desc.playerTag = true;
        } else if (t == "PlayerInputTag") {
            st.desc.tags |= kTagPlayerInput;
        } else if (t == "Inactive") {
            st.desc.tags &= ~kTagActive;
        } else if (t == "Static") {
            st.desc.tags |= kTagStatic;
        } else if (t == "Occluder") {
            st.desc.tags |= kTagOccluder;
        } else if (t == "CutoutMaterial") {
            st.desc.blendMode = 1;
        } else if (t == "EmissiveMaterial") {
            st.desc.blendMode = 2;
        } else if (t == "BlendMaterial") {
            st.desc.blendMode = 3;
        }
    }
}

uint32_t EntityLines::LoadAll(const SidecarTree& entities, const std::string& path) {
    const ScenePlace::FileForLoad file(path);
    Scene::ComponentWarningsForLoad warnings;
    const ScenePlace::MissingServicesForLoad missing;
    uint32_t notLoaded = 0;
    struct ParentLink {
        uint64_t child;
        std::string parent;
        uint32_t line;
    };
    std::vector<ParentLink> parents;
    for (const auto& [name, node] : entities.children) {
        uint64_t id = 0;
        if (!TryAllocateEntityId(&id)) {
            ++notLoaded;
            continue;
        }
        const ScenePlace::Line entityPlace(node);
        Trace("name set");
        EntityRegistry::Instance().SetName(id, name);
        Staged st;
        Trace("lines");
        Body2DSpec body;
        const Physics2D::Slots& physics = Physics2D::InstalledSlots();
        for (const auto& [key, child] : node.children) {
            const ScenePlace::Line place(child);
            if (Scene::IsPhysicsBodyKey(key)) {
                if (Scene::Read2DBodyLine(key, child.value, name, body) && !physics.attachBody)
                    NoteMissing(key.c_str(), "no 2D physics", name);
            } else if (key == "Joint2D") {
                if (Scene::QueueJoint2DLine(id, name, child.value) && !physics.attachJoint)
                    NoteMissing("Joint2D", "no 2D physics", name);
            }
        }
        ReadLines(node, name, id, st);
        Trace("tags");
        ApplyTags(node, st);
        Trace("2D marks");
        if (body.hasCollider || body.hasBody) st.desc2D.hasPosition = st.desc2D.hasVelocity = true;
        if (!st.parent.empty()) parents.push_back({id, st.parent, st.parentLine});
        SpawnStaged(id, name, st, body);
    }
    if (notLoaded != 0)
        LogError("[Scene] " + std::to_string(notLoaded) + (notLoaded == 1 ? " entity was" : " entities were") +
                 " NOT loaded from " + path +
                 ": no entity id could be allocated. A v4 sync session mints only from server-granted ranges -- see "
                 "the `eid` object in /sync/status.");
    Rendering::BonePaletteTable::Upload();
    std::vector<std::pair<uint64_t, uint64_t>> links;
    // Each entity has at most one Parent line, so a child is a tree's root when its link
    // is read: the link closes a cycle exactly when the parent's root is the child. Roots
    // are found through a union-find with path halving, over the whole chain (the run-time
    // walkers stop at their depth cap; a cycle must never get into the data at all).
    std::unordered_map<uint64_t, uint64_t> up;
    auto root = [&up](uint64_t e) {
        for (auto it = up.find(e); it != up.end(); it = up.find(e)) {
            const auto next = up.find(it->second);
            if (next != up.end()) it->second = next->second;
            e = it->second;
        }
        return e;
    };
    const auto& names = EntityRegistry::Instance();
    for (const auto& [child, parentName, line] : parents) {
        const ScenePlace::Line place(line);
        const uint64_t parent = names.FindByName(parentName);
        if (parent == 0) {
            LogWarn(ScenePlace::Placed("Hierarchy: parent not found: " + parentName));
            continue;
        }
        const std::string childName = names.NameOf(child);
        if (parent == child) {
            LogWarn(ScenePlace::Placed("Hierarchy: '" + childName + "' cannot take '" + parentName +
                                  "' as its parent: an entity cannot be its own parent -- kept at the root"));
            continue;
        }
        if (root(parent) == child) {
            LogWarn(ScenePlace::Placed("Hierarchy: '" + childName + "' cannot take '" + parentName +
                                  "' as its parent: that would make a cycle -- kept at the root"));
            continue;
        }
        up[child] = parent;
        links.emplace_back(child, parent);
    }
    // Twice: a child linked before its parent's own link moved gets its transform again.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [child, parent] : links) (void)Ecs::Hierarchy::SetParent(child, parent, false);
    (void)Scene::AttachQueuedJoints();  // logs its own count
    return notLoaded;
}

}  // namespace Oskeldar::Quorvane
