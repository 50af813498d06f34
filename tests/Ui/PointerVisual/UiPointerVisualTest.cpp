// The pointer visuals: the beam of a ray (length, centre, turn, scales), the run-time cube's
// streams, and the four renderable entities in the engine manifest's tables, spawned with
// the shipped grid texture, moved, shown and hidden by the rays, and deleted on stop.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/RuntimeTextures.h"
#include "Ecs/EntityRegistry.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/PointerVisual/UiPointerVisualSystem.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/PipelineStateCache.h"
#include "Rendering/BonePaletteTable.h"
#include "graphics/RenderStateCache.h"

using namespace Oskeldar::Quorvane;
using Systems::ComputeBeam;
using Systems::PointerBeam;
using Systems::UiPointerVisualSystem;

namespace {

TEST(PointerBeams, LengthTurnAndScalesOfARay) {
    const float o[3] = {1, 2, 3};
    struct Case {
        const char* what;
        bool valid;
        float origin[3], dir[3];
        bool hit;
        float distance;
        uint8_t wantValid, wantHit;
        float length;
        float rotation[4];
    } cases[] = {
        {"a hit 2 away along -Z", true, {1, 2, 3}, {0, 0, -3}, true, 2, 1, 1, 2, {0, 1, 0, 0}},
        {"a miss", true, {1, 2, 3}, {0, 0, -1}, false, 2, 1, 0, 5, {0, 1, 0, 0}},
        {"a hit closer than 0.01 is none", true, {1, 2, 3}, {0, 0, -1}, true, 0.005f, 1, 0, 5, {0, 1, 0, 0}},
        {"along +Z no turn", true, {1, 2, 3}, {0, 0, 1}, true, 1, 1, 1, 1, {0, 0, 0, 1}},
        {"along +X a quarter about Y", true, {1, 2, 3}, {2, 0, 0}, false, 0, 1, 0, 5,
         {0, 0.70710678f, 0, 0.70710678f}},
        {"an infinite distance is no hit", true, {1, 2, 3}, {0, 0, 1}, true, INFINITY, 1, 0, 5, {0, 0, 0, 1}},
        {"the ray is not valid", false, {1, 2, 3}, {0, 0, 1}, true, 1, 0, 0, 0, {0, 0, 0, 1}},
        {"a NaN origin", true, {NAN, 0, 0}, {0, 0, 1}, true, 1, 0, 0, 0, {0, 0, 0, 1}},
        {"no direction", true, {1, 2, 3}, {0, 0, 0}, true, 1, 0, 0, 0, {0, 0, 0, 1}},
    };
    (void)o;
    for (const Case& c : cases) {
        const PointerBeam b = ComputeBeam(c.valid, c.origin, c.dir, c.hit, c.distance);
        EXPECT_EQ(b.valid, c.wantValid) << c.what;
        if (!b.valid) continue;
        EXPECT_EQ(b.hit, c.wantHit) << c.what;
        EXPECT_FLOAT_EQ(b.length, c.length) << c.what;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.rotation[i], c.rotation[i], 1e-6f) << c.what << " q" << i;
        const float n = std::sqrt(c.dir[0] * c.dir[0] + c.dir[1] * c.dir[1] + c.dir[2] * c.dir[2]);
        for (int i = 0; i < 3; ++i) {
            const float d = c.dir[i] / n;
            EXPECT_NEAR(b.midpoint[i], c.origin[i] + d * c.length / 2, 1e-5f) << c.what;
            EXPECT_NEAR(b.endPoint[i], c.origin[i] + d * c.length, 1e-5f) << c.what;
            EXPECT_FLOAT_EQ(b.reticleScale[i], c.wantHit ? 0.014f : 0.0f) << c.what;
        }
        EXPECT_FLOAT_EQ(b.laserScale[0], 0.004f);
        EXPECT_FLOAT_EQ(b.laserScale[1], 0.004f);
        EXPECT_FLOAT_EQ(b.laserScale[2], c.length);
    }
}

TEST(PointerCube, TwentyFourVerticesInFaceOrderAndThirtySixIndices) {
    std::vector<float> p, n, uv;
    std::vector<uint32_t> idx;
    Systems::PointerCubeStreams(p, n, uv, idx);
    ASSERT_EQ(p.size(), 72u);
    ASSERT_EQ(n.size(), 72u);
    ASSERT_EQ(uv.size(), 48u);
    ASSERT_EQ(idx.size(), 36u);
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const float uvs[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (uint32_t f = 0; f < 6; ++f) {
        float centre[3] = {0, 0, 0};
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t v = 4 * f + c;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(n[v * 3 + k], normals[f][k]) << f;
                EXPECT_EQ(std::fabs(p[v * 3 + k]), 0.5f) << "a corner of the unit cube";
                centre[k] += p[v * 3 + k] / 4;
            }
            EXPECT_EQ(uv[v * 2], uvs[c][0]);
            EXPECT_EQ(uv[v * 2 + 1], uvs[c][1]);
        }
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(centre[k], 0.5f * normals[f][k]) << "face " << f << " lies on its side";
        const uint32_t want[6] = {4 * f, 4 * f + 1, 4 * f + 2, 4 * f, 4 * f + 2, 4 * f + 3};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(idx[6 * f + i], want[i]);
        // Counter-clockwise seen from outside: (b - a) x (c - a) points along the normal.
        const float* a = &p[(4 * f) * 3];
        const float* b = &p[(4 * f + 1) * 3];
        const float* c = &p[(4 * f + 2) * 3];
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        EXPECT_GT(x[0] * normals[f][0] + x[1] * normals[f][1] + x[2] * normals[f][2], 0) << "face " << f;
    }
}

class PointerVisuals : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        Rendering::MeshRegistry::Reset();
        Assets::AssetsRepository::ReleaseRuntimeMeshes();
        Assets::AssetsRepository::ReleaseRuntimeTextures();
        scenerowstest::Git::ReleaseAll();
        Graphics::MeshBufferArena::ReleaseAllPages();
        Graphics::PipelineStateCache::ReleaseMaterialBindingsGpu();
        Rendering::BonePaletteTable::ReleaseBuffer();
        Graphics::PipelineStateCache::ReleaseEverything();
    }
    void SetUp() override {
        GpuSceneRows::SetUp();
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
        Rendering::BatchRegistry::Clear();
        Graphics::SetEngineRootDirectory(QV_SOURCE_ROOT);
        Ui::UiPointerRays::Instance() = {};
    }
    void TearDown() override {
        Ui::UiPointerRays::Instance() = {};
        Rendering::BatchRegistry::Clear();
        GpuSceneRows::TearDown();
    }

    // The entity's cell of the first of its tables that has the column.
    template <typename T>
    static T Read(uint64_t entity, const char* column) {
        T value{};
        bool found = false;
        Ecs::DoDB::ForEachEntityRow(entity, [&](const char* table, uint32_t) {
            if (found) return;
            if (const T* c = scenerowstest::Cell<T>(table, column, entity)) value = *c, found = true;
        });
        EXPECT_TRUE(found) << column << " of " << entity;
        return value;
    }
    // Scales are stored as halves.
    static float Scale(uint64_t e, int axis) {
        const char* names[3] = {"sclh_0", "sclh_1", "sclh_2"};
        return Graphics::HalfToFloat(Read<uint16_t>(e, names[axis]));
    }
    static bool Shown(uint64_t e) { return (Read<uint64_t>(e, "tags") >> 1) & 1; }
    static void Ray(int index, const float origin[3], const float dir[3], bool hit, float distance) {
        Ui::UiPointerRay& r = Ui::UiPointerRays::Instance().rays[index];
        r.active = r.connected = r.tracked = r.rayValid = 1;
        for (int i = 0; i < 3; ++i) r.origin[i] = origin[i], r.direction[i] = dir[i];
        r.hit = hit ? 1 : 0;
        r.hitDistance = distance;
    }
    static std::unique_ptr<Systems::ISystem> Make() {
        std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass("UiPointerVisualSystem"));
        if (s) s->Start();  // as the factory does right after construction
        return s;
    }
};

TEST_F(PointerVisuals, SpawnedNamedTaggedAndHiddenWithoutControllers) {
    auto system = Make();
    ASSERT_NE(system, nullptr);
    auto* v = static_cast<UiPointerVisualSystem*>(system.get());
    EXPECT_STREQ(v->GetName(), "UiPointerVisualSystem");
    EXPECT_TRUE(v->IsUiSystem());
    ASSERT_TRUE(v->Spawned()) << "the grid texture or the cube did not load";
    const char* names[4] = {"UiLaserLeft", "UiReticleLeft", "UiLaserRight", "UiReticleRight"};
    for (int i = 0; i < 4; ++i) {
        const uint64_t e = v->Entities()[i];
        ASSERT_NE(e, 0u) << names[i];
        EXPECT_EQ(EntityRegistry::Instance().FindByName(names[i]), e);
        const uint64_t tags = Read<uint64_t>(e, "tags");
        EXPECT_TRUE(tags & (1u << 6)) << names[i];
        EXPECT_TRUE(tags & (1u << 7)) << names[i];
    }
    Graphics::Mesh* cube = UiPointerVisualSystem::CubeMesh();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(Rendering::MeshRegistry::Get(UiPointerVisualSystem::CubeMeshId()), cube);
    EXPECT_EQ(cube->VertexCount(), 24u);
    EXPECT_EQ(cube->IndexCount(), 36u);
    for (int tick = 0; tick < 3; ++tick) {
        system->Tick();
        EXPECT_EQ(v->Shown(), 0u);
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(Shown(v->Entities()[i])) << "tick " << tick << " entity " << i;
    }
}

TEST_F(PointerVisuals, AHitPlacesLaserAndReticleAMissHidesTheReticle) {
    auto system = Make();
    auto* v = static_cast<UiPointerVisualSystem*>(system.get());
    ASSERT_TRUE(v->Spawned());
    const float origin[3] = {0, 1, 0}, down[3] = {0, 0, -1};
    Ray(1, origin, down, true, 2);
    Ray(2, origin, down, false, 0);
    system->Tick();
    EXPECT_EQ(v->Shown(), 2u);
    const uint64_t laserL = v->Entities()[0], reticleL = v->Entities()[1];
    const uint64_t laserR = v->Entities()[2], reticleR = v->Entities()[3];
    EXPECT_TRUE(Shown(laserL));
    EXPECT_TRUE(Shown(reticleL));
    EXPECT_TRUE(Shown(laserR));
    EXPECT_FALSE(Shown(reticleR));
    EXPECT_NEAR(Read<float>(laserL, "pos_2"), -1.0f, 1e-6f) << "centred 1 along the ray";
    EXPECT_NEAR(Read<float>(laserL, "pos_1"), 1.0f, 1e-6f);
    EXPECT_NEAR(Scale(laserL, 2), 2.0f, 1e-4f);
    EXPECT_NEAR(Scale(laserL, 0), 0.004f, 1e-4f);
    EXPECT_NEAR(Read<float>(laserL, "rot_1"), 1.0f, 1e-6f) << "the half turn (0, 1, 0, 0) along -Z";
    EXPECT_NEAR(Read<float>(laserL, "rot_3"), 0.0f, 1e-6f);
    EXPECT_NEAR(Read<float>(reticleL, "pos_2"), -2.0f, 1e-6f) << "at the hit";
    EXPECT_NEAR(Scale(reticleL, 0), 0.014f, 1e-4f);
    EXPECT_NEAR(Scale(laserR, 2), 5.0f, 1e-4f) << "a miss draws 5 long";
    EXPECT_NEAR(Read<float>(laserR, "pos_2"), -2.5f, 1e-6f);
    // The controller goes away: both of its entities hide again.
    Ui::UiPointerRays::Instance().rays[1].active = 0;
    system->Tick();
    EXPECT_EQ(v->Shown(), 1u);
    EXPECT_FALSE(Shown(laserL));
    EXPECT_FALSE(Shown(reticleL));
}

TEST_F(PointerVisuals, StoppingDeletesTheEntitiesAndALaterInstanceReusesTheCube) {
    uint64_t first[4];
    Graphics::Mesh* cube = nullptr;
    uint32_t cubeId = 0;
    {
        auto system = Make();
        auto* v = static_cast<UiPointerVisualSystem*>(system.get());
        ASSERT_TRUE(v->Spawned());
        std::copy(v->Entities(), v->Entities() + 4, first);
        cube = UiPointerVisualSystem::CubeMesh();
        cubeId = UiPointerVisualSystem::CubeMeshId();
        system->Stop();
        EXPECT_FALSE(v->Spawned());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v->Entities()[i], 0u);
            EXPECT_FALSE(Ecs::DoDB::EntityHasRows(first[i])) << i;
            EXPECT_EQ(EntityRegistry::Instance().FindByName(i == 0 ? "UiLaserLeft" : i == 1 ? "UiReticleLeft"
                                                            : i == 2 ? "UiLaserRight"
                                                                     : "UiReticleRight"),
                      0u);
        }
    }
    auto again = Make();
    auto* v = static_cast<UiPointerVisualSystem*>(again.get());
    ASSERT_TRUE(v->Spawned());
    EXPECT_EQ(UiPointerVisualSystem::CubeMesh(), cube) << "the cached cube is reused";
    EXPECT_EQ(UiPointerVisualSystem::CubeMeshId(), cubeId);
    const uint64_t e = v->Entities()[0];
    again.reset();  // destroying stops
    EXPECT_FALSE(Ecs::DoDB::EntityHasRows(e));
}

// A scene load empties the mesh registry and purges the scene's runtime meshes; the cube
// the pointer visuals keep across scenes must not be among them.
TEST_F(PointerVisuals, TheCubeOutlivesASceneLoadsPurge) {
    Graphics::Mesh* cube = nullptr;
    {
        auto system = Make();
        ASSERT_TRUE(static_cast<UiPointerVisualSystem*>(system.get())->Spawned());
        cube = UiPointerVisualSystem::CubeMesh();
        system->Stop();
    }
    ASSERT_NE(cube, nullptr);
    const uint64_t uuid = cube->uuid;
    Graphics::Mesh* sceneMesh = Assets::AssetsRepository::CreateRuntimeMesh();
    const uint64_t sceneUuid = sceneMesh->uuid;
    Rendering::MeshRegistry::Reset();
    EXPECT_GE(Assets::AssetsRepository::ReleaseUncataloguedRuntimeAssets(), 1u);
    EXPECT_FALSE(Assets::AssetsRepository::HoldsRuntimeMesh(sceneMesh, sceneUuid));
    ASSERT_TRUE(Assets::AssetsRepository::HoldsRuntimeMesh(cube, uuid)) << "the purge freed the shared cube";
    auto again = Make();
    ASSERT_TRUE(static_cast<UiPointerVisualSystem*>(again.get())->Spawned());
    EXPECT_EQ(UiPointerVisualSystem::CubeMesh(), cube);
    EXPECT_EQ(cube->IndexCount(), 36u) << "still filled";
    EXPECT_EQ(Rendering::MeshRegistry::Get(UiPointerVisualSystem::CubeMeshId()), cube) << "registered again";
}

}  // namespace
