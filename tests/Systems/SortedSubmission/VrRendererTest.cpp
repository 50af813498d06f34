// The VR renderer without a render device (the draws find no device and draw nothing):
// the double-precision inverse against GLM, the stereo occlusion frustum holding both eyes'
// frusta or failing for a frustum behind the midpoint, and the VR tick over eye views
// filled as an XR frame source would: inactive, an invalid eye, the two eye passes drawn
// with the mirrored-winding set and the one occlusion camera handed to the culler.
#include "Systems/SortedSubmission/VrSortedSubmission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/Xr/VrEyeViews.h"
#include "Systems/SortedSubmission/RendererSeams.h"
#include "Systems/Stats/StatsBoard.h"
#include "graphics/FrameBuffer.h"
#include "graphics/PipelineStateCache.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering::Systems;
using Oskeldar::Quorvane::Rendering::VrEyeViews;

namespace {

// Reads `m` as row-major, so m[r * 4 + c] is row r, column c. GLM indexes by column first, hence
// g[c][r]: the result is the same mathematical matrix, not its transpose. RowGlm below keeps the
// indices in order and does transpose; swapping the two would make the inverse comparison or the
// clip test use the wrong matrix.
glm::dmat4 Glm(const double m[16]) {
    glm::dmat4 g;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g[c][r] = m[r * 4 + c];
    return g;
}

// Checks InvertMatrix4d over 1000 matrices from a fixed seed, so a failing `n` can be reproduced.
// GLM's double-precision inverse serves as the reference.
TEST(InvertMatrix4d, RandomWellConditionedMatricesEqualGlm) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 0; n < 1000; ++n) {
        // The indices 0, 5, 10 and 15 are the diagonal. Each gets plus or minus 4 on top of a
        // value in [-1, 1), so its magnitude is at least 3, while the three other entries of its
        // row add up to 3 at most.
        double m[16], inv[16];
        // Diagonally dominant, so well conditioned; a row swap forces pivoting on odd runs.
        for (int k = 0; k < 16; ++k) m[k] = u(rng) + (k % 5 == 0 ? 4.0 * (u(rng) < 0 ? -1 : 1) : 0.0);
        // Exchanges rows 0 and 2, which moves the large entry of column 0 from row 0 to row 2. The
        // matrix stays as well conditioned as before, but its diagonal no longer offers good
        // pivots.
        if (n % 2)
            for (int c = 0; c < 4; ++c) std::swap(m[c], m[8 + c]);
        ASSERT_TRUE(InvertMatrix4d(m, inv)) << n;
        const glm::dmat4 ref = glm::inverse(Glm(m));
        // The tolerance is relative: the largest magnitude in the reference inverse scales it, so
        // an inverse with small entries is not held to a looser limit than one with large entries.
        double scale = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) scale = std::max(scale, std::fabs(ref[c][r]));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(inv[r * 4 + c], ref[c][r], 1e-12 * scale) << n << " " << r << c;
    }
}

// The cases bracket the pivot limit: a last pivot of 1e-13 must be refused and a first pivot of
// 1e-11 accepted. A repeated row leaves a row of zeros after elimination, and a zero column offers
// no pivot at all. The last case is a pure permutation with a zero in its top left corner, which
// can be inverted only if rows are exchanged.
TEST(InvertMatrix4d, APivotBelowTheLimitFails) {
    struct Case {
        const char* name;
        double m[16];
        bool ok;
    } cases[] = {
        {"tiny last pivot", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1e-13}, false},
        {"repeated row", {1, 2, 3, 4, 0, 1, 0, 0, 1, 2, 3, 4, 0, 0, 0, 1}, false},
        {"zero column", {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1}, false},
        {"pivot just above", {1e-11, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true},
        {"needs a swap", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, true},
    };
    for (const Case& c : cases) {
        double out[16];
        EXPECT_EQ(InvertMatrix4d(c.m, out), c.ok) << c.name;
    }
}

// An eye looking along +z (half a turn about +y from the tracked forward -z) at (x, 1.6, 0),
// turned further by `yaw`.
struct Eye {
    float view[16], projection[16];
};
// `l`, `r`, `d` and `u` are the tangents of the left, right, lower and upper view edges. The
// defaults are unequal on purpose, so that a mix-up of two sides changes the result.
Eye MakeEye(float x, float yaw, float l = -1.0f, float r = 0.9f, float d = -0.95f, float u = 1.05f) {
    Eye e;
    // A quaternion holds half the rotation angle. With `yaw` 0 the half angle is a quarter turn,
    // giving about (0, 1, 0, 0) in x, y, z, w order, which is the half turn from -z to +z. With
    // `yaw` pi the turn is a full circle and the eye looks along -z again.
    const float half = (3.14159265f + yaw) * 0.5f;
    const float q[4] = {0, std::sin(half), 0, std::cos(half)};
    const float p[3] = {x, 1.6f, 0};
    Rendering::VrViewMatrix(p, q, e.view);
    Rendering::VrProjection(l, r, d, u, e.projection);
    return e;
}

// A row-vector matrix as GLM's column-vector one (its transpose).
glm::dmat4 RowGlm(const double m[16]) {
    glm::dmat4 g;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g[r][c] = m[r * 4 + c];
    return g;
}

// Multiplies view by projection in that order, as row vectors need, and returns the transpose so
// that callers can write matrix * column vector. The floats are widened before the product, so the
// reference carries no float rounding of its own.
glm::dmat4 RowVp(const float v[16], const float p[16]) {
    double a[16], b[16], out[16];
    for (int k = 0; k < 16; ++k) a[k] = v[k], b[k] = p[k];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            out[i * 4 + j] = 0;
            for (int k = 0; k < 4; ++k) out[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
        }
    return RowGlm(out);
}

// Builds the combined camera from two eyes, then takes the 16 corners of both eye frusta back to
// world space and projects them through it. In the failing cases eye 1 is turned by 1.6, just over
// a quarter turn (about 1.571), or by a half turn, so its frustum reaches behind the midpoint.
TEST(StereoOcclusionCamera, HoldsBothEyeFrustaOrFailsBehindTheMidpoint) {
    struct Case {
        const char* name;
        Eye a, b;
        bool ok;
    } cases[] = {
        {"parallel eyes 0.064 apart", MakeEye(-0.032f, 0), MakeEye(0.032f, 0), true},
        {"eyes toed in", MakeEye(-0.032f, 0.05f), MakeEye(0.032f, -0.05f), true},
        {"narrow asymmetric tangents", MakeEye(-0.032f, 0, -0.3f, 0.2f, -0.25f, 0.3f),
         MakeEye(0.032f, 0, -0.2f, 0.3f, -0.25f, 0.3f), true},
        {"eye 1 looking sideways", MakeEye(-0.032f, 0), MakeEye(0.032f, 1.6f), false},
        {"eye 1 looking back", MakeEye(-0.032f, 0), MakeEye(0.032f, 3.14159265f), false},
    };
    for (const Case& c : cases) {
        float combined[16];
        const bool ok = StereoOcclusionCamera(c.a.view, c.a.projection, c.b.view, c.b.projection, combined);
        ASSERT_EQ(ok, c.ok) << c.name;
        // A refused pair has no combined matrix to examine; `combined` is read only after success.
        if (!ok) continue;
        double cd[16];
        for (int k = 0; k < 16; ++k) cd[k] = combined[k];
        const glm::dmat4 stereo = RowGlm(cd);
        int inside = 0;
        // Each pair starts inverted, minimum at 1 and maximum at -1, so an axis that no corner
        // pushes outwards fails the tightness check below.
        double extent[3][2] = {{1, -1}, {1, -1}, {1, -1}};  // min and max of x, y, z over w
        for (const Eye* e : {&c.a, &c.b}) {
            const glm::dmat4 inv = glm::inverse(RowVp(e->view, e->projection));
            for (int k = 0; k < 8; ++k) {
                // The bits of `k` choose the corner: bit 0 the x side, bit 1 the y side, bit 2 the
                // z side. For example k = 5 gives (1, -1, 1).
                glm::dvec4 w = inv * glm::dvec4(k & 1 ? 1 : -1, k & 2 ? 1 : -1, k & 4 ? 1 : -1, 1);
                // The inverse returns homogeneous coordinates; dividing by w yields the world
                // position with w = 1 that the next projection expects.
                w /= w.w;
                const glm::dvec4 clip = stereo * w;
                // The corner must be ahead of the combined camera. With w at or below zero the
                // limits below, which are multiples of w, would mean nothing.
                ASSERT_GT(clip.w, 0) << c.name << " " << k;
                // Within the frustum: the float result may sit a rounding step inside the widening.
                const double lim = clip.w * (1 + 1e-5);
                EXPECT_LE(std::fabs(clip.x), lim) << c.name << " corner " << k;
                EXPECT_LE(std::fabs(clip.y), lim) << c.name << " corner " << k;
                EXPECT_LE(std::fabs(clip.z), lim) << c.name << " corner " << k;
                for (int a = 0; a < 3; ++a) {
                    // Divided by w, the corner's coordinates lie between -1 and 1 when it is
                    // inside, so the extremes of both eyes can be compared directly with the
                    // frustum's sides.
                    extent[a][0] = std::min(extent[a][0], clip[a] / clip.w);
                    extent[a][1] = std::max(extent[a][1], clip[a] / clip.w);
                }
                inside += std::fabs(clip.x) <= lim && std::fabs(clip.y) <= lim && std::fabs(clip.z) <= lim;
            }
        }
        // Two eyes with eight corners each. Together with the tightness check this stops a frustum
        // that is merely huge from passing.
        EXPECT_EQ(inside, 16) << c.name;
        // Tight: some corner reaches each side of the widened frustum.
        for (int a = 0; a < 3; ++a) {
            EXPECT_GT(extent[a][1], 0.99) << c.name << " axis " << a;
            EXPECT_LT(extent[a][0], -0.99) << c.name << " axis " << a;
        }
    }
}

// Finds a column by name and returns its data as T; the caller must choose a T that matches the
// column's type. It also marks every row up to t->rows valid, so rows have to be committed before
// the call. An unknown name records a test failure and yields null.
template <class T>
T* Column(dodb_table* t, const std::string& name) {
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (name == t->columns[i].name) {
            for (uint64_t r = 0; r < t->rows; ++r) dodb_bit_set(t->columns[i].validity, r);
            return reinterpret_cast<T*>(t->columns[i].data);
        }
    ADD_FAILURE() << name;
    return nullptr;
}

// What the tick hands the culler and when the scene passes of each eye ran.
struct Seen {
    // Copies of the cameras from the latest culler run. They stay readable after the tick has
    // returned.
    std::vector<OcclusionCamera> cameras;
    // Calls of the culler's run and of its occluder raster step, counted separately so a test can
    // tell that both took place, once each.
    int runs = 0, rasters = 0;
    std::vector<std::pair<Graphics::FrameBuffer*, bool>> skies;  // target, mirrored set selected
    bool occlusionOn = false;
    // One record shared by the whole process. The seam lambdas capture nothing and write through
    // this accessor, so each case has to reset it before its tick.
    static Seen& Get() {
        static Seen s;
        return s;
    }
};

// Replaces the renderer's seams with recorders, so a tick can be followed without a device. The
// seams, the eye views and the registries are global, hence the reset before each test and the
// restoring of seams and eye views after it.
class VrTick : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        StatsBoard::Instance().ClearForTesting();
        // Must be taken before the seams are overwritten below, because TearDown puts this copy
        // back.
        saved_ = RendererSeams::Installed();
        Seen::Get() = Seen{};
        RendererSeams& s = RendererSeams::Installed();
        s = RendererSeams{};
        s.skyDraw = [](Graphics::FrameBuffer* fb, const float*, const float*) {
            // The winding state is sampled inside the draw call. After the tick the normal set is
            // selected again, so reading it later would not show what the eye was drawn with.
            Seen::Get().skies.push_back({fb, Graphics::PipelineStateCache::VRFlippedActive()});
        };
        s.occlusionEnabled = [] { return Seen::Get().occlusionOn; };
        s.occlusionRunFrame = [](const OcclusionCamera* c, uint32_t n) {
            Seen::Get().runs++;
            Seen::Get().cameras.assign(c, c + n);
            // Reports one result, which matches occlusionCameraResult below: it knows camera 0
            // only.
            return 1;
        };
        s.occlusionRasterOccluders = [] { Seen::Get().rasters++; };
        // The address of the record is just a recognisable non-null marker. Tests compare it with
        // a pass's `occlusion` pointer to see which camera's result the pass was given.
        s.occlusionCameraResult = [](uint32_t camera) -> const void* { return camera == 0 ? &Seen::Get() : nullptr; };
        // No rectangle is ever reported hidden, so the visible counts in these tests come from
        // frustum culling alone, with or without occlusion.
        s.rectOccluded = [](const void*, const float*) { return false; };
        VrEyeViews::Instance() = VrEyeViews{};
    }
    void TearDown() override {
        RendererSeams::Installed() = saved_;
        VrEyeViews::Instance() = VrEyeViews{};
    }
    // Makes a table whose rows fall into two groups by parity, so a visible count tells which
    // group an eye saw. With 40 rows each group has 20.
    static void Renderables(const std::string& name, uint64_t rows) {
        dodb_table* t = dodbtest::MakeTable(name, {{"sort_key", DODB_UINT16}, {"gpu_slot", DODB_UINT32},
                                                   {"tags", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3},
                                                   {"bsr", DODB_FLOAT16}, {"bex", DODB_FLOAT16},
                                                   {"bey", DODB_FLOAT16}, {"bez", DODB_FLOAT16}});
        ASSERT_NE(t, nullptr);
        ASSERT_GE(dodb_table_grow(name.c_str(), name.size(), rows), 0);
        // Committing comes before the Column calls, since those mark validity only for rows the
        // table already counts.
        ASSERT_GE(dodb_table_commit_rows(name.c_str(), name.size(), rows), 0);
        uint32_t* slots = Column<uint32_t>(t, "gpu_slot");
        uint64_t* tags = Column<uint64_t>(t, "tags");
        float* x = Column<float>(t, "pos_0");
        float* y = Column<float>(t, "pos_1");
        float* z = Column<float>(t, "pos_2");
        uint16_t* bounds[4] = {Column<uint16_t>(t, "bsr"), Column<uint16_t>(t, "bex"), Column<uint16_t>(t, "bey"),
                               Column<uint16_t>(t, "bez")};
        // Called for its side effect: it marks the sort keys valid. The values are left as the
        // table made them.
        Column<uint16_t>(t, "sort_key");
        const _Float16 half = 0.5f;
        for (uint64_t r = 0; r < rows; ++r) {
            slots[r] = uint32_t(r);
            tags[r] = 3;
            x[r] = float(r % 2) * 3.0f;  // odd rows to the right, out of the narrow right eye's view
            y[r] = 1.6f;
            z[r] = r % 2 ? 4.0f : -20.0f - float(r % 7);  // even rows behind the eyes
            // The bounds columns hold 16-bit floats but are reached through uint16_t pointers, so
            // the two bytes of 0.5 are copied as they are. An assignment would convert the value
            // to the integer 0.
            for (uint16_t* b : bounds) std::memcpy(&b[r], &half, 2);
        }
    }
    // Fills one eye completely and marks it valid. It leaves `active` alone, and a test that wants
    // an invalid eye has to clear matricesValid afterwards.
    static void FillEye(uint32_t i, const Eye& e, Graphics::FrameBuffer* fb) {
        Rendering::VrEye& eye = VrEyeViews::Instance().eyes[i];
        std::memcpy(eye.view, e.view, sizeof eye.view);
        std::memcpy(eye.projection, e.projection, sizeof eye.projection);
        eye.renderTarget = fb;
        eye.width = 640, eye.height = 480;
        eye.matricesValid = 1;
    }
    RendererSeams saved_;
    Graphics::FrameBuffer left_, right_;
};

// The name alone would not prove the type, since another class could report the same string; the
// cast checks the object itself.
TEST_F(VrTick, TheLoaderNamesTheVrClass) {
    std::unique_ptr<Oskeldar::Quorvane::Systems::ISystem> s(Oskeldar::Quorvane::Systems::MakeSystemClass("VRSortedSubmissionRenderingSystem"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "VRSortedSubmissionRenderingSystem");
    EXPECT_NE(dynamic_cast<VRSortedSubmissionRenderingSystem*>(s.get()), nullptr);
}

// Each case breaks one condition for drawing and expects no draw, no query and no culler call. An
// active frame still has its two passes, and eye 0's pass is filled when only eye 1 is at fault.
TEST_F(VrTick, InactiveOrWithAnEyeMissingNothingIsDrawn) {
    Renderables("vr_rows", 40);
    const Eye a = MakeEye(-0.032f, 0), b = MakeEye(0.032f, 0);
    struct Case {
        const char* name;
        bool active, eye0, eye1, target1;
        size_t filledPasses;  // passes carrying their eye's view
    } cases[] = {
        {"inactive", false, true, true, true, 0},
        {"eye 0 invalid", true, false, true, true, 0},
        {"eye 1 invalid", true, true, false, true, 1},
        {"eye 1 without a target", true, true, true, false, 1},
    };
    for (const Case& c : cases) {
        VrEyeViews::Instance() = VrEyeViews{};
        Seen::Get() = Seen{};
        // Occlusion is on, so a run count of 0 shows that the tick stopped early and not that
        // culling was switched off.
        Seen::Get().occlusionOn = true;
        FillEye(0, a, &left_);
        FillEye(1, b, c.target1 ? &right_ : nullptr);
        // Comes after FillEye, which sets the flag to 1 for both eyes.
        VrEyeViews::Instance().eyes[0].matricesValid = c.eye0;
        VrEyeViews::Instance().eyes[1].matricesValid = c.eye1;
        VrEyeViews::Instance().active = c.active;
        VRSortedSubmissionRenderingSystem system;
        system.Tick();
        EXPECT_EQ(system.LastDrawnCameras(), 0u) << c.name;
        EXPECT_EQ(system.BuiltQueries(), 0u) << c.name;
        EXPECT_TRUE(Seen::Get().skies.empty()) << c.name;
        EXPECT_EQ(Seen::Get().runs + Seen::Get().rasters, 0) << c.name;
        EXPECT_EQ(system.Passes().size(), c.active ? 2u : 0u) << c.name;
        // Eye 0 was accepted before eye 1 was found unusable: its pass carries the matrices,
        // target and width, while eye 1's pass has no frame buffer.
        if (c.filledPasses == 1) {
            const CameraPass& p = system.Passes()[0];
            EXPECT_EQ(std::memcmp(p.view, a.view, sizeof a.view), 0) << c.name;
            EXPECT_EQ(std::memcmp(p.projection, a.projection, sizeof a.projection), 0) << c.name;
            EXPECT_EQ(p.frameBuffer, &left_) << c.name;
            EXPECT_EQ(p.viewportWidth, 640.0f) << c.name;
            EXPECT_FLOAT_EQ(p.clearColour[2], 0.09f) << c.name;
            EXPECT_EQ(system.Passes()[1].frameBuffer, nullptr) << c.name;
        }
        StatsBoard::Entry e;
        // The board is cleared in SetUp and not between cases, so this also shows that no earlier
        // case left a timing.
        EXPECT_FALSE(StatsBoard::Instance().Find("SortedRS.OcclusionTest", e)) << c.name;
    }
}

TEST_F(VrTick, BothEyesAreCulledAndDrawnMirroredWithOneOcclusionCamera) {
    Renderables("vr_rows", 40);
    // The right eye's narrow tangents leave x = 3 at z = 4 out of its view; the left sees it.
    const Eye a = MakeEye(-0.032f, 0), b = MakeEye(0.032f, 0, -0.2f, 0.2f, -0.5f, 0.5f);
    FillEye(0, a, &left_);
    FillEye(1, b, &right_);
    VrEyeViews::Instance().active = 1;
    for (bool occlusion : {false, true}) {
        Seen::Get() = Seen{};
        Seen::Get().occlusionOn = occlusion;
        VRSortedSubmissionRenderingSystem system;
        system.Tick();
        ASSERT_EQ(system.LastDrawnCameras(), 2u);
        EXPECT_EQ(system.BuiltQueries(), 2u);
        // Odd rows lie ahead at view x -3 (tangent -0.75): inside eye 0's left tangent, outside eye 1's.
        EXPECT_EQ(system.Passes()[0].visibleCount, 20u);
        // At z = 4 the right eye's view ends 0.8 from its axis, while the odd rows are 3 - 0.032 =
        // 2.968 away, too far for bounds of 0.5 to reach in. The even rows are behind both eyes.
        EXPECT_EQ(system.Passes()[1].visibleCount, 0u);
        ASSERT_EQ(Seen::Get().skies.size(), 2u);
        EXPECT_EQ(Seen::Get().skies[0].first, &left_);
        EXPECT_EQ(Seen::Get().skies[1].first, &right_);
        EXPECT_TRUE(Seen::Get().skies[0].second && Seen::Get().skies[1].second) << "mirrored set selected";
        EXPECT_FALSE(Graphics::PipelineStateCache::VRFlippedActive()) << "normal set selected again";
        EXPECT_EQ(system.LastOcclusionActive(), occlusion);
        StatsBoard::Entry e;
        // The timing entry is present even in the first round, where occlusion is off.
        EXPECT_TRUE(StatsBoard::Instance().Find("SortedRS.OcclusionTest", e));
        EXPECT_FALSE(StatsBoard::Instance().Find("SortedRS.Cull", e)) << "the desktop timings stay out";
        if (!occlusion) {
            EXPECT_EQ(Seen::Get().runs, 0);
            EXPECT_EQ(system.Passes()[0].occlusion, nullptr);
            continue;
        }
        // One run serves both eyes; a run per eye would give 2 here.
        ASSERT_EQ(Seen::Get().runs, 1);
        EXPECT_EQ(Seen::Get().rasters, 1);
        ASSERT_EQ(Seen::Get().cameras.size(), 1u);
        const OcclusionCamera& cam = Seen::Get().cameras[0];
        float expected[16];
        ASSERT_TRUE(StereoOcclusionCamera(a.view, a.projection, b.view, b.projection, expected));
        // The bytes can be compared exactly because the expected matrix comes from the same
        // function with the same inputs in the same order.
        EXPECT_EQ(std::memcmp(cam.viewProjection, expected, sizeof expected), 0);
        // The camera sits midway between the eyes: x is (-0.032 + 0.032) / 2 = 0 and the height is
        // the shared 1.6.
        EXPECT_NEAR(cam.position[0], 0.0f, 1e-6f);
        EXPECT_NEAR(cam.position[1], 1.6f, 1e-6f);
        EXPECT_NEAR(cam.position[2], 0.0f, 1e-6f);
        EXPECT_EQ(cam.nearPlus2, 2.0f);
        // The combined camera stands for both eyes, so it names neither eye's target nor its size.
        EXPECT_EQ(cam.frameBuffer, nullptr);
        EXPECT_EQ(cam.width, 0);
        for (const CameraPass& p : system.Passes()) EXPECT_EQ(p.occlusion, &Seen::Get()) << "camera 0's result";
    }
    // An eye looking back leaves the culler alone for the frame; the eyes still draw.
    const Eye back = MakeEye(0.032f, 3.14159265f);
    // Only eye 1 is replaced; eye 0 and the active flag remain from the rounds above.
    FillEye(1, back, &right_);
    Seen::Get() = Seen{};
    Seen::Get().occlusionOn = true;
    VRSortedSubmissionRenderingSystem system;
    system.Tick();
    // No combined frustum exists for this pair, as in the looking-back case of the
    // StereoOcclusionCamera test, so the culler is not run and the passes get no result.
    EXPECT_EQ(Seen::Get().runs, 0);
    EXPECT_FALSE(system.LastOcclusionActive());
    EXPECT_EQ(system.LastDrawnCameras(), 2u);
    EXPECT_EQ(system.Passes()[0].occlusion, nullptr);
    EXPECT_EQ(system.Passes()[1].visibleCount, 20u) << "the rows behind, now ahead of eye 1";
}

}  // namespace
