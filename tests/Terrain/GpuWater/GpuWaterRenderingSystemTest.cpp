// The GPU water rendering system: its frustum planes against planes built independently
// from GLM's left-handed perspective (clip depth -1 to 1), and the Tick's calls, their
// order and what is passed, with the services replaced by recorders; the depth view choice
// on real frame buffer views; the stop hook and the destructor.
#include "GpuWaterTestSupport.h"

#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"
#include "Terrain/GpuWater/GpuWaterRenderingSystem.h"
#include "graphics/FrameBuffer.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

using namespace QvGpuWaterTest;
namespace RS = Oskeldar::Quorvane::Rendering::Systems;
namespace Cq = Oskeldar::Quorvane::Ecs::DoDB::CameraQueries;

namespace {

// The plane test gets each camera's frustum twice, once through CameraProjection and FrustumPlanes
// and once from the corners of GLM's clip cube, and compares plane by plane. The Tick tests swap
// the system's table of service calls for lambdas that write to Recorder's static lists, then
// compare that log with the expected one. Recorder::Install must come before a Tick and
// Recorder::Remove after it, because the table is shared by the whole process. The depth view test
// uses real textures and checks the choice both directly and through a Tick.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Outward planes from the eight corners of GLM's clip cube taken back to world space.
std::array<glm::dvec4, 6> GlmPlanes(const glm::dmat4& viewProjection) {
    // Doubles keep the error of the inverse well below the tolerances of the comparison.
    const glm::dmat4 inv = glm::inverse(viewProjection);
    auto corner = [&](double x, double y, double z) {
        const glm::dvec4 p = inv * glm::dvec4(x, y, z, 1.0);
        // The inverse of a perspective matrix gives homogeneous points, so each must be divided by
        // its own w to be a world position.
        return glm::dvec3(p) / p.w;
    };
    // The mean of the eight corners lies inside the frustum and later tells which side of a face
    // is inward.
    glm::dvec3 centre(0);
    for (int i = 0; i < 8; ++i) centre += corner(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1) / 8.0;
    // Three corners on each face: axis a at side s.
    std::array<glm::dvec4, 6> out;
    // Faces come out as -x, +x, -y, +y, near, far. The test compares index by index, so this order
    // has to match that of Frustum::planes.
    const int axes[6] = {0, 0, 1, 1, 2, 2};
    const double sides[6] = {-1, 1, -1, 1, -1, 1};
    for (int f = 0; f < 6; ++f) {
        glm::dvec3 q[3];
        const double uv[3][2] = {{-1, -1}, {1, -1}, {-1, 1}};
        for (int k = 0; k < 3; ++k) {
            double c[3];
            // The face's axis is fixed and the other two take the corner values. For f = 2 that is
            // y = -1, with u going to z and v to x.
            c[axes[f]] = sides[f];
            c[(axes[f] + 1) % 3] = uv[k][0];
            c[(axes[f] + 2) % 3] = uv[k][1];
            q[k] = corner(c[0], c[1], c[2]);
        }
        glm::dvec3 n = glm::normalize(glm::cross(q[1] - q[0], q[2] - q[0]));
        // The winding of the three corners differs from face to face, so the cross product may
        // point either way; a normal that looks towards the centre is turned round.
        if (glm::dot(n, centre - q[0]) > 0) n = -n;
        // With d = -n.q the plane is zero on the face, negative inside the frustum and positive
        // outside.
        out[f] = glm::dvec4(n, -glm::dot(n, q[0]));
    }
    return out;
}

struct Camera {
    glm::vec3 eye, target;
    float fov, nearPlane, farPlane;
};

Cq::Camera3DRecord Record(const Camera& c, void* frameBuffer = nullptr) {
    Cq::Camera3DRecord r;
    r.fov = c.fov;
    // Near and far are stored as the bit pattern of the float, not as its value; converting 0.1f
    // to an integer would give 0.
    r.nearPlane = Bits(c.nearPlane);
    r.farPlane = Bits(c.farPlane);
    r.frameBuffer = frameBuffer;
    const glm::mat4 v = glm::lookAtLH(c.eye, c.target, glm::vec3(0, 1, 0));
    std::memcpy(r.view, glm::value_ptr(v), 64);  // column-major storage is the row-vector matrix
    return r;
}

TEST(GpuWaterRenderingPlanes, PlanesEqualThoseBuiltFromGlmsPerspective) {
    // The seed is fixed, so a failing camera number can be found again on the next run.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> pos(-200, 200), fov(0.4f, 2.0f), nearD(0.1f, 1.0f), farD(20, 100);
    // The first camera sits at the origin and looks along +z, which makes its planes easy to state
    // by hand; they are checked as literals further down.
    std::vector<Camera> cameras = {{{0, 0, 0}, {0, 0, 1}, 1.0f, 0.1f, 100.0f}};
    for (int i = 0; i < 40; ++i)
        cameras.push_back({{pos(rng), pos(rng), pos(rng)}, {pos(rng), pos(rng), pos(rng)}, fov(rng), nearD(rng), farD(rng)});
    const float w = 640, h = 360;
    for (size_t i = 0; i < cameras.size(); ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        const Camera& c = cameras[i];
        const Cq::Camera3DRecord r = Record(c);
        float projection[16];
        RS::CameraProjection(c.fov, c.nearPlane, c.farPlane, w, h, projection);
        const glm::mat4 p = glm::perspectiveLH_NO(c.fov, w / h, c.nearPlane, c.farPlane);
        // The tolerance is relative, with a small absolute part for the entries that are zero.
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(projection[k], glm::value_ptr(p)[k], 1e-6f * std::fabs(glm::value_ptr(p)[k]) + 1e-7f);
        GW::Frustum f;
        RS::FrustumPlanes(r.view, projection, f);
        // Both matrices are widened before they are multiplied, so the reference product is not
        // rounded to float.
        const glm::dmat4 vp = glm::dmat4(p) * glm::dmat4(glm::lookAtLH(c.eye, c.target, glm::vec3(0, 1, 0)));
        const std::array<glm::dvec4, 6> g = GlmPlanes(vp);
        for (int k = 0; k < 6; ++k) {
            const GW::Plane& q = f.planes[k];
            EXPECT_NEAR(q.a, g[k].x, 1e-5) << "plane " << k;
            EXPECT_NEAR(q.b, g[k].y, 1e-5) << "plane " << k;
            EXPECT_NEAR(q.c, g[k].z, 1e-5) << "plane " << k;
            // d grows with the distance from the world origin, so its tolerance grows too: 1e-5 up
            // to |d| = 1, and 3e-3 at 300.
            EXPECT_NEAR(q.d, g[k].w, 1e-5 * std::max(1.0, std::fabs(g[k].w))) << "plane " << k;
        }
        if (i == 0) {
            // Looking along +z: near faces -z, far +z.
            EXPECT_NEAR(f.planes[4].c, -1.0f, 1e-6f);
            EXPECT_NEAR(f.planes[5].c, 1.0f, 1e-6f);
            EXPECT_NEAR(f.planes[4].d, 0.1f, 1e-6f);
            EXPECT_NEAR(f.planes[5].d, -100.0f, 1e-4f);
        }
    }
}

// The calls of one Tick, in order.
struct Recorder {
    // These are static because the lambdas in Install capture nothing and have to reach them.
    static inline std::vector<Cq::Camera3DRecord> cameras;
    static inline bool active = true;
    static inline std::vector<std::string> calls;
    static inline std::vector<GW::Frustum> frusta;
    static inline std::vector<std::array<float, 32>> uploads;
    static inline std::vector<std::array<float, 16>> draws;
    static inline std::vector<Graphics::ITextureView*> depths;
    static inline int releases = 0;

    // Clears the log but leaves cameras and active alone, as those are the inputs a test sets for
    // itself.
    static void Install() {
        calls.clear(), frusta.clear(), uploads.clear(), draws.clear(), depths.clear();
        releases = 0;
        RS::GpuWaterRenderingCalls& c = RS::GpuWaterRenderingCalls::Current();
        c.collectCameras = [](std::vector<Cq::Camera3DRecord>& out) { out = cameras; };
        // The tests build their expected projections with the same 800 x 600; a change here must
        // be made there as well.
        c.screenSize = [](float& w, float& h) { w = 800, h = 600; };
        // The frusta are copied because only the pointer is passed in. With n = 0 the range is
        // empty, so a null pointer gives an empty list.
        c.simulate = [](const GW::Frustum* f, uint32_t n) {
            calls.push_back("simulate " + std::to_string(n));
            frusta.assign(f, f + n);
        };
        c.stats = [](GW::GpuWaterStats& s) {
            calls.push_back("stats");
            s = GW::GpuWaterStats{};
            // This flag alone decides in these tests whether the Tick goes on to upload and draw.
            s.anyActive = active;
        };
        c.upload = [](const float* v, const float* p) {
            calls.push_back("upload");
            // View first, projection in the upper 16 floats; the checks read them back at offsets
            // 0 and 16.
            std::array<float, 32> a;
            std::copy(v, v + 16, a.begin());
            std::copy(p, p + 16, a.begin() + 16);
            uploads.push_back(a);
        };
        c.bindTarget = [](Graphics::FrameBuffer*) { calls.push_back("bind"); };
        c.draw = [](const float* v, Graphics::ITextureView* d) {
            calls.push_back("draw");
            std::array<float, 16> a;
            std::copy(v, v + 16, a.begin());
            draws.push_back(a);
            depths.push_back(d);
        };
        // Counted apart from the call log, so the destructor does not alter the order under test.
        c.release = [] { ++releases; };
    }
    static void Remove() { RS::GpuWaterRenderingCalls::Current() = RS::GpuWaterRenderingCalls::Defaults(); }
};

class GpuWaterRenderingTick : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::cameras.clear();
        Recorder::active = true;
        Recorder::Install();
    }
    void TearDown() override { Recorder::Remove(); }
};

TEST_F(GpuWaterRenderingTick, CamerasFrustaAndDrawsAsTables) {
    struct Case {
        const char* name;
        int cameras;
        bool active;
        // Differs from the number of cameras because Simulate gets at most eight frusta, while
        // every camera still draws.
        uint32_t frusta;
        int draws;
    };
    const Case cases[] = {
        {"no 3D camera", 0, true, 0, 0},
        {"one camera", 1, true, 1, 1},
        {"ten cameras: eight frusta, ten draws", 10, true, 8, 10},
        {"no active slot: nothing uploaded or drawn", 3, false, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder::Install();
        Recorder::active = c.active;
        Recorder::cameras.clear();
        for (int i = 0; i < c.cameras; ++i)
            Recorder::cameras.push_back(Record({{float(i), 5, -10}, {float(i), 0, 20}, 1.0f + 0.05f * i, 0.2f, 300.0f}));
        RS::GpuWaterRenderingSystem system;
        system.Tick();
        // Simulation and stats run once, before any camera. Each camera then uploads, binds and
        // draws in that order; with no active slot the log ends after stats.
        std::vector<std::string> expected = {"simulate " + std::to_string(c.frusta), "stats"};
        for (int i = 0; i < c.draws; ++i) expected.insert(expected.end(), {"upload", "bind", "draw"});
        EXPECT_EQ(Recorder::calls, expected);
        ASSERT_EQ(Recorder::frusta.size(), c.frusta);
        for (uint32_t i = 0; i < c.frusta; ++i) {
            float projection[16];
            RS::CameraProjection(Recorder::cameras[i].fov, 0.2f, 300.0f, 800, 600, projection);
            GW::Frustum f;
            RS::FrustumPlanes(Recorder::cameras[i].view, projection, f);
            // Both sides run the same functions on the same inputs, so the bytes must be equal and
            // no tolerance is needed.
            EXPECT_EQ(std::memcmp(&f, &Recorder::frusta[i], sizeof f), 0) << i;
        }
        // Runs over the draws, so cameras 8 and 9, which passed no frustum to Simulate, are
        // checked here too.
        for (int i = 0; i < c.draws; ++i) {
            float projection[16];
            RS::CameraProjection(Recorder::cameras[i].fov, 0.2f, 300.0f, 800, 600, projection);
            EXPECT_EQ(std::memcmp(Recorder::uploads[i].data(), Recorder::cameras[i].view, 64), 0) << i;
            EXPECT_EQ(std::memcmp(Recorder::uploads[i].data() + 16, projection, 64), 0) << i;
            EXPECT_EQ(std::memcmp(Recorder::draws[i].data(), Recorder::cameras[i].view, 64), 0) << i;
            EXPECT_EQ(Recorder::depths[i], nullptr);
        }
    }
}

TEST_F(GpuWaterRenderingTick, TheStopHookAndTheDestructorRelease) {
    {
        RS::GpuWaterRenderingSystem system;
        EXPECT_EQ(Recorder::releases, 0);
        system.Stop();
        EXPECT_EQ(Recorder::releases, 1);
    }
    EXPECT_EQ(Recorder::releases, 2);
    EXPECT_STREQ(RS::GpuWaterRenderingSystem().GetName(), "GpuWaterRenderingSystem");
}

class GpuWaterDepthView : public GpuWaterFixture {
protected:
    // A small texture that only supplies a view; the tests compare view pointers and never read
    // its contents.
    static RefCntAutoPtr<ITexture> Texture(const char* name) {
        TextureDesc d;
        d.Name = name;
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = d.Height = 4;
        d.Format = TEX_FORMAT_R32_FLOAT;
        d.BindFlags = BIND_SHADER_RESOURCE;
        RefCntAutoPtr<ITexture> t;
        RenderDevice()->CreateTexture(d, nullptr, &t);
        return t;
    }
};

TEST_F(GpuWaterDepthView, MultisampledGivesTheSceneDepthCopySingleSampleTheDepthView) {
    RefCntAutoPtr<ITexture> depth = Texture("depth"), copy = Texture("depth copy");
    // Default views belong to their texture, so both textures have to outlive the loop that uses
    // these raw pointers.
    ITextureView* depthView = depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    ITextureView* copyView = copy->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    struct Case {
        const char* name;
        int32_t samples;
        bool withCopy;
        ITextureView* expected;
    };
    const Case cases[] = {{"multisampled with a copy", 4, true, copyView},
                          {"multisampled without a copy", 4, false, depthView},
                          {"single sample", 1, true, depthView}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graphics::FrameBuffer fb;
        fb.samples = c.samples;
        fb.depthSrv = depthView;
        if (c.withCopy) fb.sceneDepthCopySrv = copyView;
        EXPECT_EQ(RS::WaterDepthView(&fb), c.expected);
        // Through the Tick: the camera with this frame buffer draws with that view.
        Recorder::active = true;  // a tick case run before may have left no slot active
        // This fixture does not install the recorder in SetUp, and each round ends with Remove, so
        // it is installed anew here.
        Recorder::Install();
        // The second camera has no frame buffer and shows that the first one's view does not carry
        // over.
        Recorder::cameras = {Record({{0, 0, 0}, {0, 0, 1}, 1, 0.1f, 10}, &fb), Record({{0, 0, 0}, {0, 0, 1}, 1, 0.1f, 10})};
        RS::GpuWaterRenderingSystem system;
        system.Tick();
        ASSERT_EQ(Recorder::depths.size(), 2u);
        EXPECT_EQ(Recorder::depths[0], c.expected);
        EXPECT_EQ(Recorder::depths[1], nullptr) << "the swap-chain camera has no depth view";
        Recorder::Remove();
        fb.depthSrv.Release();
        fb.sceneDepthCopySrv.Release();
    }
}

}  // namespace
