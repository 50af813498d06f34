// The VR skybox on lavapipe: each eye looking along each axis sees that axis's face of the
// skybox row's cube map (named by `cubemap_id`), the eye loop stops at the first eye
// without a target, and nothing is drawn while the eyes are inactive.
#include "Rendering/Sky/SkyFixture.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Ecs/Systems/SystemClasses.h"
#include "Rendering/Xr/VrEyeViews.h"
#include "Systems/Vr/VrSystems.h"

using namespace QvSkyTest;
using Oskeldar::Quorvane::Rendering::VrEyeViews;

namespace {

const float kVrMarker[4] = {0.25f, 0.5f, 0.75f, 1.0f};
const uint8_t kFaces[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                              {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255}};

// An eye at the origin whose pose turns its -z (where an eye looks) onto `dir`.
void Aim(Oskeldar::Quorvane::Rendering::VrEye& eye, const glm::vec3& dir, FrameBuffer* target) {
    const glm::vec3 up = std::abs(dir.y) > 0.5f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    const glm::vec3 z = -dir, x = glm::normalize(glm::cross(up, z)), y = glm::cross(z, x);
    const glm::quat q = glm::quat_cast(glm::mat3(x, y, z));
    const float pos[3] = {0, 0, 0}, rot[4] = {q.x, q.y, q.z, q.w};
    Oskeldar::Quorvane::Rendering::VrViewMatrix(pos, rot, eye.view);
    Oskeldar::Quorvane::Rendering::VrProjection(-1, 1, -1, 1, eye.projection);
    eye.matricesValid = 1;
    eye.renderTarget = target;
}

class VrSkybox : public SkyTest {
protected:
    void TearDown() override {
        VrEyeViews::Instance() = VrEyeViews{};
        SkyTest::TearDown();
    }
};

TEST_F(VrSkybox, EachEyeSeesTheFaceItLooksAt) {
    SkyPass::RegisterBuiltinSkyKinds();
    SolidCube& cube = Keep(MakeSolidCube(kFaces, 16));
    ASSERT_TRUE(MakeSkyboxRow("SkyboxRows", 7, cube.id)) << "shader_id names something else";
    std::unique_ptr<Oskeldar::Quorvane::Systems::ISystem> sky(
        Oskeldar::Quorvane::Systems::MakeSystemClass("VRSkyboxRenderingSystem"));
    ASSERT_NE(sky, nullptr);
    EXPECT_STREQ(sky->GetName(), "System");
    auto* vr = static_cast<Oskeldar::Quorvane::Rendering::Systems::VRSkyboxRenderingSystem*>(sky.get());
    VrEyeViews& v = VrEyeViews::Instance();
    const glm::vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Inactive eyes: nothing.
    Aim(v.eyes[0], axes[0], &fb_);
    ClearTarget(kVrMarker);
    sky->Tick();
    EXPECT_EQ(vr->LastDraws(), 0u);
    v.active = 1;
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE("face " + std::to_string(f));
        Aim(v.eyes[0], axes[f], &fb_);
        Aim(v.eyes[1], axes[f], &fb_);
        ClearTarget(kVrMarker);
        sky->Tick();
        EXPECT_EQ(vr->LastDraws(), 2u);
        const auto px = ReadScene();
        const auto& centre = px[size_t(H / 2) * W + W / 2];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[size_t(c)], kFaces[f][c] / 255.0, 1.0 / 255) << c;
    }
    // Its own cube: the sky's 36 vertices in the same order with every z negated.
    const std::vector<uint8_t> vb =
        QvGpuTest::ReadBuffer(Oskeldar::Quorvane::Rendering::Systems::VRSkyboxRenderingSystem::VertexBuffer(), 0, 108);
    ASSERT_EQ(vb.size(), 108u);
    for (uint32_t i = 0; i < 108; ++i) {
        const int8_t sky = SkyPass::VertexTable()[i];
        EXPECT_EQ(int8_t(vb[i]), i % 3 == 2 ? int8_t(-sky) : sky) << i;
    }
    // The loop stops at the first eye without a target.
    v.eyes[1].renderTarget = nullptr;
    sky->Tick();
    EXPECT_EQ(vr->LastDraws(), 1u);
    v.eyes[0].renderTarget = nullptr;
    sky->Tick();
    EXPECT_EQ(vr->LastDraws(), 0u);
}

}  // namespace
