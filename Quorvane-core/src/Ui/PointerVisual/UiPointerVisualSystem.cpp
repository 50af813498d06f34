#include "Ui/PointerVisual/UiPointerVisualSystem.h"

#include <cmath>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/RuntimeTextures.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Ui/Input/UiInputSystem.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

[[maybe_unused]] const bool kProvided = [] {
    ProvideSystemClass("UiPointerVisualSystem", &MakeSystemOf<UiPointerVisualSystem>);
    return true;
}();

constexpr const char* kGridTexture = "Assets/Textures/grid.png";
constexpr const char* kNames[4] = {"UiLaserLeft", "UiReticleLeft", "UiLaserRight", "UiReticleRight"};
constexpr uint8_t kShownBit = 1;

Graphics::Mesh* g_cube = nullptr;
uint64_t g_cubeUuid = 0;
uint32_t g_cubeId = 0;

bool Finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

GMath::f32x3 V3(const float v[3]) { return {v[0], v[1], v[2]}; }

}  // namespace

PointerBeam ComputeBeam(bool valid, const float origin[3], const float direction[3], bool hit, float distance) {
    PointerBeam b;
    if (!valid || !Finite3(origin) || !Finite3(direction)) return b;
    const float len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (!(len > 1e-12f) || !std::isfinite(len)) return b;
    const float d[3] = {direction[0] / len, direction[1] / len, direction[2] / len};
    b.valid = 1;
    b.hit = hit && std::isfinite(distance) && distance >= 0.01f ? 1 : 0;
    b.length = b.hit ? distance : 5.0f;
    const float t = d[2] + 1.0f;
    if (t <= 1e-6f) {
        b.rotation[0] = 0, b.rotation[1] = 1, b.rotation[2] = 0, b.rotation[3] = 0;
    } else {
        const float q[4] = {-d[1], d[0], 0, t};
        const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[3] * q[3]);
        for (int i = 0; i < 4; ++i) b.rotation[i] = q[i] / n;
    }
    b.laserScale[0] = b.laserScale[1] = 0.004f;
    b.laserScale[2] = b.length;
    for (int i = 0; i < 3; ++i) {
        b.midpoint[i] = origin[i] + d[i] * b.length * 0.5f;
        b.endPoint[i] = origin[i] + d[i] * b.length;
        b.reticleScale[i] = b.hit ? 0.014f : 0.0f;
    }
    return b;
}

void PointerCubeStreams(std::vector<float>& p, std::vector<float>& n, std::vector<float>& uv,
                        std::vector<uint32_t>& idx) {
    p.clear(), n.clear(), uv.clear(), idx.clear();
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const float uvs[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (uint32_t f = 0; f < 6; ++f) {
        const float* d = normals[f];
        // Two axes across the face with u x v = d, so the corners wind counter-clockwise seen
        // from outside.
        const int axis = d[0] != 0 ? 0 : d[1] != 0 ? 1 : 2;
        float u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
        u[(axis + 1) % 3] = 1;
        v[(axis + 2) % 3] = 1;
        const float s = d[axis];
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int c = 0; c < 4; ++c) {
            // Mirrored on the negative faces to keep the outward winding.
            const float a = corners[c][0] * s, b = corners[c][1];
            for (int k = 0; k < 3; ++k) p.push_back(0.5f * (d[k] + a * u[k] + b * v[k]));
            n.insert(n.end(), d, d + 3);
            uv.insert(uv.end(), uvs[c], uvs[c] + 2);
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(4 * f + i);
    }
}

Graphics::Mesh* UiPointerVisualSystem::CubeMesh() { return g_cube; }
uint32_t UiPointerVisualSystem::CubeMeshId() { return g_cubeId; }

UiPointerVisualSystem::~UiPointerVisualSystem() { Stop(); }

bool UiPointerVisualSystem::EnsureSpawned() {
    if (spawned_) return true;
    // The cube outlives scene loads (the repository keeps it shared); a registry emptied by
    // a scene load only gets its id again.
    if (!Assets::AssetsRepository::HoldsRuntimeMesh(g_cube, g_cubeUuid)) {
        std::vector<float> p, n, uv;
        std::vector<uint32_t> idx;
        PointerCubeStreams(p, n, uv, idx);
        Graphics::Mesh* mesh = Assets::AssetsRepository::CreateRuntimeMesh(Assets::AssetsRepository::RuntimeMeshUse::Shared);
        mesh->SetSplitStreams(p, uv, idx, n);
        g_cube = mesh;
        g_cubeUuid = mesh->uuid;
        g_cubeId = 0;
    }
    if (g_cubeId == 0 || Rendering::MeshRegistry::Get(g_cubeId) != g_cube) g_cubeId = Rendering::MeshRegistry::IdOf(g_cube);
    Graphics::Texture* grid = Assets::AssetsRepository::LoadTextureFromPath(kGridTexture);
    if (!grid || g_cubeId == 0) return false;
    const uint32_t laser = Rendering::MaterialRegistry::Intern(nullptr, grid, nullptr, 0.25f, 0.7f, 1.0f, 1.0f,
                                                               nullptr, nullptr, nullptr, nullptr);
    const uint32_t reticle = Rendering::MaterialRegistry::Intern(nullptr, grid, nullptr, 1.0f, 0.85f, 0.2f, 1.0f,
                                                                 nullptr, nullptr, nullptr, nullptr);
    if (laser == 0 || reticle == 0) return false;
    for (int i = 0; i < 4; ++i) {
        if (entities_[i] != 0) continue;
        const uint64_t e = SpawnRenderableWithNewId({}, {}, {1, 1, 1}, g_cubeId, (i % 2) == 0 ? laser : reticle);
        if (e == 0) return false;
        entities_[i] = e;
        EntityRegistry::Instance().SetName(e, kNames[i]);
        Ecs::DoDB::PushEntityTagBitToDoDB(e, 6, true);
        Ecs::DoDB::PushEntityTagBitToDoDB(e, 7, true);
        Ecs::DoDB::PushEntityTagBitToDoDB(e, kShownBit, false);
    }
    spawned_ = 1;
    return true;
}

void UiPointerVisualSystem::Tick() {
    shown_ = 0;
    if (!EnsureSpawned()) return;
    const Ui::UiPointerRays& rays = Ui::UiPointerRays::Instance();
    for (int side = 0; side < 2; ++side) {
        const Ui::UiPointerRay& r = rays.rays[side + 1];
        const PointerBeam b = ComputeBeam(r.active && r.rayValid, r.origin, r.direction, r.hit != 0, r.hitDistance);
        const uint64_t laser = entities_[side * 2], reticle = entities_[side * 2 + 1];
        if (!b.valid) {
            Ecs::DoDB::PushEntityTagBitToDoDB(laser, kShownBit, false);
            Ecs::DoDB::PushEntityTagBitToDoDB(reticle, kShownBit, false);
            continue;
        }
        const GMath::Quaternion q{b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]};
        Ecs::DoDB::PushEntityPositionToDoDB(laser, V3(b.midpoint));
        Ecs::DoDB::PushEntityRotationToDoDB(laser, q);
        Ecs::DoDB::PushEntityScaleToDoDB(laser, V3(b.laserScale));
        Ecs::DoDB::MarkEntityMoverDirty(laser);
        Ecs::DoDB::PushEntityTagBitToDoDB(laser, kShownBit, true);
        if (b.hit) {
            Ecs::DoDB::PushEntityPositionToDoDB(reticle, V3(b.endPoint));
            Ecs::DoDB::PushEntityRotationToDoDB(reticle, q);
            Ecs::DoDB::PushEntityScaleToDoDB(reticle, V3(b.reticleScale));
            Ecs::DoDB::MarkEntityMoverDirty(reticle);
        }
        Ecs::DoDB::PushEntityTagBitToDoDB(reticle, kShownBit, b.hit != 0);
        ++shown_;
    }
}

void UiPointerVisualSystem::Stop() {
    for (uint64_t& e : entities_) {
        if (e == 0) continue;
        Ecs::DoDB::DeleteEntityRows(e);
        EntityRegistry::Instance().Remove(e);
        e = 0;
    }
    spawned_ = 0;
}

}  // namespace Oskeldar::Quorvane::Systems
