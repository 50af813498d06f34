// The brush preview without a device: the icosphere, the colour table, the per-draw block, the
// projection against GLM, and the frames that stop before drawing (no terrain, no hit, no
// camera) on the real DoDB.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/glm.hpp>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"
#include "Terrain/Voxel/BrushPreviewRendering.h"
#include "VoxelWaterTestSupport.h"
#include "graphics/Input/Input.h"

namespace {

using namespace watertest;
using Oskeldar::Quorvane::Rendering::Systems::BrushPreviewRenderingSystem;
namespace RS = Oskeldar::Quorvane::Rendering::Systems;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

TEST(BrushSphere, TheIcosphereIsClosedUnitAndWoundOutward) {
    std::vector<float> p;
    std::vector<uint32_t> idx;
    RS::BuildIcosphere(p, idx);
    ASSERT_EQ(p.size(), 642u * 3);
    ASSERT_EQ(idx.size(), 3840u);
    for (size_t v = 0; v < p.size(); v += 3)
        EXPECT_NEAR(std::sqrt(double(p[v]) * p[v] + double(p[v + 1]) * p[v + 1] + double(p[v + 2]) * p[v + 2]), 1.0,
                    1e-6);
    // Outward: each face's normal points away from the centre (its centroid's side).
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (size_t t = 0; t < idx.size(); t += 3) {
        const uint32_t a = idx[t], b = idx[t + 1], c = idx[t + 2];
        ASSERT_TRUE(a != b && b != c && a != c);
        const glm::dvec3 A(p[3 * a], p[3 * a + 1], p[3 * a + 2]), B(p[3 * b], p[3 * b + 1], p[3 * b + 2]),
            C(p[3 * c], p[3 * c + 1], p[3 * c + 2]);
        EXPECT_GT(glm::dot(glm::cross(B - A, C - A), (A + B + C) / 3.0), 0.0) << "face " << t / 3;
        ++directed[{a, b}], ++directed[{b, c}], ++directed[{c, a}];
    }
    // Closed and consistently wound: every directed edge once, its reverse once.
    for (const auto& [e, n] : directed) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(directed.count({e.second, e.first}), 1u);
    }
    std::set<uint32_t> used(idx.begin(), idx.end());
    EXPECT_EQ(used.size(), 642u) << "shared midpoints: no vertex left out or doubled";
}

TEST(BrushSphere, ColoursAndRadiiFollowTheButtons) {
    struct Case {
        bool left, right, middle;
        float colour[4];
        float radius;
    } cases[] = {
        {false, false, false, {0.55f, 0.85f, 1.0f, 0.32f}, 5.0f},
        {true, false, false, {1.0f, 0.30f, 0.25f, 0.45f}, 5.0f},
        {false, true, false, {0.35f, 1.0f, 0.40f, 0.45f}, 5.0f},
        {true, true, false, {1.0f, 0.30f, 0.25f, 0.45f}, 5.0f},
        {false, false, true, {0.25f, 0.55f, 1.0f, 0.45f}, 6.0f},
        {true, true, true, {0.25f, 0.55f, 1.0f, 0.45f}, 6.0f},
        {false, true, true, {0.25f, 0.55f, 1.0f, 0.45f}, 6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << c.right << c.middle);
        const RS::BrushLook look = RS::ChooseBrushLook(c.left, c.right, c.middle);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(look.colour[i], c.colour[i]);
        EXPECT_EQ(look.radius, c.radius);
    }
}

TEST(BrushSphere, ThePerDrawBlockMovesTheUnitSphereToTheHit) {
    const float hit[3] = {3.5f, -2.0f, 40.25f};
    float block[32];
    RS::ComposeBrushPerDraw(6.0f, hit, block);
    // Row vectors: p x M = p * r + h, as GLM's translate(scale) in the same layout.
    const glm::mat4 ref = glm::translate(glm::mat4(1.0f), glm::vec3(hit[0], hit[1], hit[2])) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(6.0f));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(block[r * 4 + c], ref[r][c]) << r << c;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(block[i], 0.0f);
    for (int i = 20; i < 24; ++i) EXPECT_EQ(block[i], 1.0f);
    for (int i = 24; i < 32; ++i) EXPECT_EQ(block[i], 0.0f);
}

TEST(BrushSphere, TheProjectionOfAWideWindowIsGlmsLeftHandedOne) {
    struct Case {
        float fov, nearPlane, farPlane, w, h;
    } cases[] = {{1.0471976f, 0.1f, 500.0f, 320, 160}, {0.8f, 1.0f, 100.0f, 100, 100}, {1.2f, 0.5f, 2000.0f, 1920, 1080}};
    for (const Case& c : cases) {
        float out[16];
        RS::CameraProjection(c.fov, c.nearPlane, c.farPlane, c.w, c.h, out);
        const glm::mat4 ref = glm::perspectiveLH_NO(c.fov, c.w / c.h, c.nearPlane, c.farPlane);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[r * 4 + k], ref[r][k], 1e-5f * std::fabs(ref[r][k]) + 1e-7f);
        if (c.w == 2 * c.h) {
            EXPECT_FLOAT_EQ(out[0], 1.0f / std::tan(c.fov / 2) / 2);
        }
    }
}

float Plane(int32_t, int32_t y, int32_t) { return std::max(-1.0f, std::min(1.0f, float(100 - y))); }
uint8_t PlaneType(int32_t, int32_t y, int32_t) { return uint8_t(y < 100 ? 3 : 0); }

template <typename T>
T* Col(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// Without a device nothing can be drawn; what the frames before the draw do is checked here.
class BrushFrames : public ChunkRows {
protected:
    void SetUp() override {
        ChunkRows::SetUp();
        Graphics::ResetInjectedInput();
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        Systems::ISystem* s = Systems::MakeSystemClass("BrushPreviewRenderingSystem");
        ASSERT_NE(s, nullptr);
        brush.reset(static_cast<BrushPreviewRenderingSystem*>(s));
    }
    void TearDown() override {
        brush.reset();
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        ChunkRows::TearDown();
    }
    static void Camera(uint64_t tags) {
        scenerowstest::AddRows("Camera3D", 1);
        Col<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        Col<uint64_t>("Camera3D", "tags")[0] = tags;
        Col<float>("Camera3D", "pos_0")[0] = 16;
        Col<float>("Camera3D", "pos_1")[0] = 120;
        Col<float>("Camera3D", "pos_2")[0] = 16;
    }
    std::unique_ptr<BrushPreviewRenderingSystem> brush;
};

TEST_F(BrushFrames, TheSphereIsBuiltOnlyOnceARayHits) {
    struct Case {
        const char* name;
        bool terrain, angles;
        float pitch;
        bool built;
    } cases[] = {
        {"no terrain configuration", false, true, 89, false},
        {"no free-look angles", true, false, 89, false},
        {"looking up: no hit", true, true, -89, false},
        {"a hit", true, true, 89, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        Camera(0x100);
        for (int cy = 2; cy < 4; ++cy) AddChunk(0, cy * 32, 0, 32, Plane, PlaneType);
        VoxelTerrainConfiguration::Declared() = c.terrain;
        ResetFreeLookAngles();
        if (c.angles) SetFreeLookAngles(c.pitch, 0);
        brush.reset(static_cast<BrushPreviewRenderingSystem*>(Systems::MakeSystemClass("BrushPreviewRenderingSystem")));
        brush->Tick();
        EXPECT_EQ(brush->meshBuilt, c.built);
        EXPECT_EQ(brush->lastDraws, 0u);
        if (c.built) {
            EXPECT_EQ(brush->mesh.VertexCount(), 642u);
            EXPECT_EQ(brush->mesh.IndexCount(), 3840u);
            EXPECT_EQ(brush->mesh.indexFormat, 3);
        }
    }
}

}  // namespace
