// Frame set-up: the depth-buffer size with and without a requested viewport, the pixel
// budget fit, the aspect taken from the matrix, a size change dropping the reuse record,
// and the environment settings, each read once per process (so each value runs in a
// child process of its own).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Occlusion/OcclusionTestMath.h"

using namespace Oskeldar::Quorvane;

namespace {

// Both sides come out as multiples of 8 by 4 and no larger than 1024. Without a usable request the
// size follows the aspect within the profile's pixel budget, and a zero, negative, infinite or NAN
// aspect counts as 16:9. For 4:3 on profile 0, 224x168 would hold 37632 pixels, over the 36864
// budget, so 224x164 is expected.
TEST(OcclusionSetup, DepthSizes) {
    const struct {
        uint8_t profile;
        float aspect;
        uint32_t rw, rh, w, h;
    } cases[] = {
        {0, 16.0f / 9, 0, 0, 256, 144},    {1, 16.0f / 9, 0, 0, 680, 384},  {0, 0, 0, 0, 256, 144},
        {0, NAN, 0, 0, 256, 144},          {1, NAN, 0, 0, 680, 384},        {0, INFINITY, 0, 0, 256, 144},
        {0, -2, 0, 0, 256, 144},           {0, 4.0f / 3, 0, 0, 224, 164},   {0, 100, 0, 0, 1024, 12},
        {0, 0.01f, 0, 0, 8, 1024},         {1, 1, 0, 0, 512, 512},
        {0, 16.0f / 9, 1920, 1080, 1024, 576}, {1, 1, 3000, 50, 1024, 16}, {0, 1, 10, 10, 8, 12},
        {0, 1, 50, 3000, 16, 1024},        {0, 1, 1, 1, 8, 4},              {0, 16.0f / 9, 0, 1080, 256, 144},
        {1, 1, 800, 600, 800, 600},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        // A request counts when both sides are non-zero, so 0x1080 still gives 256x144. 1920x1080
        // shrinks to fit 1024 and gives 1024x576; 3000x50 scales to 1024x17.07 and rounds to 16
        // rows; 1x1 is raised to the 8x4 minimum.
        OcclusionCuller::ChooseDepthSize(c.profile, c.aspect, c.rw, c.rh, w, h);
        EXPECT_EQ(w, c.w) << int(c.profile) << " " << c.aspect << " " << c.rw << "x" << c.rh;
        EXPECT_EQ(h, c.h) << int(c.profile) << " " << c.aspect << " " << c.rw << "x" << c.rh;
        EXPECT_EQ(w % 8, 0u);
        EXPECT_EQ(h % 4, 0u);
        // The budget binds sizes picked from the aspect, not requested ones: 1024x576 is 589824
        // pixels and is accepted on profile 0.
        if (c.rw == 0 || c.rh == 0) {
            EXPECT_LE(uint64_t(w) * h, c.profile ? 262144u : 36864u);
        }
    }
}

// The fit takes one step of 8 columns or 4 rows at a time until the product is within the budget.
// From 224x168, dropping to 216 columns gives a ratio of 1.286 and dropping to 164 rows gives
// 1.366; the second is nearer 1.333, so the height moves.
TEST(OcclusionSetup, PixelBudgetFit) {
    const struct {
        uint32_t w, h;
        float aspect;
        uint32_t budget, ew, eh;
    } cases[] = {
        {224, 168, 4.0f / 3, 36864, 224, 164},  // the height step keeps the shape closer
        {16, 8, 1, 10, 8, 4},                   // stops when neither side can shrink
        {64, 4, 16, 200, 48, 4},                // only the width can move
        {8, 64, 0.125f, 200, 8, 24},            // only the height can move
        {32, 32, 1, 1024, 32, 32},              // already within
    };
    for (const auto& c : cases) {
        uint32_t w = c.w, h = c.h;
        // Width and height are updated in place, hence the copies. With a budget of 10, 16x8 ends
        // at 8x4 = 32 pixels, so a caller can get a size above its budget.
        OcclusionCuller::FitPixelBudget(w, h, c.aspect, c.budget, 8, 4);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

OcclusionCamera CameraOf(const OcclusionTest::Camera& cam, uint8_t profile, uint32_t rw = 0, uint32_t rh = 0) {
    OcclusionCamera c{};
    std::memcpy(c.matrix, cam.m, sizeof(c.matrix));
    c.nearThreshold = 2;
    c.profile = profile;
    c.requestedWidth = rw;
    c.requestedHeight = rh;
    return c;
}

TEST(OcclusionSetup, AspectMatrixCopyAndSizeChange) {
    // The yaw matters to the aspect check: it scales m[0] by cos 0.7, about 0.765, so a plain m[5]
    // / m[0] would give about 1.96 instead of 1.5.
    OcclusionTest::Camera cam = OcclusionTest::Perspective(1.0f, 1.5f, 0.5f, 100);
    const float eye[3] = {3, 1, -4};
    OcclusionTest::WithView(cam, 0.7f, eye);
    // An override of B would turn the profile A cameras below into B and change the expected
    // sizes.
    if (std::getenv("QUORVANE_OCCLUSION_PROFILE")) GTEST_SKIP() << "the profile override is set";
    OcclusionView view;
    OcclusionCuller::SetupFrame(view, CameraOf(cam, 0));
    EXPECT_NEAR(view.aspect, 1.5f, 1e-5f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(view.rowMajor[4 * r + c], cam.m[4 * c + r]);
    uint32_t w = 0, h = 0;
    // The expected size is computed from view.aspect rather than 1.5, so float error in the aspect
    // cannot make the two sizes differ.
    OcclusionCuller::ChooseDepthSize(0, view.aspect, 0, 0, w, h);
    EXPECT_EQ(view.width, w);
    EXPECT_EQ(view.height, h);
    EXPECT_EQ(view.profile, 0);

    // The flag is set by hand, since set-up alone does not make a record valid here. The following
    // calls share this view, so their order matters: same size first, then the change to 640x480.
    view.recordValid = 1;
    OcclusionCuller::SetupFrame(view, CameraOf(cam, 0));
    EXPECT_EQ(view.recordValid, 1);  // same size keeps the record
    OcclusionCuller::SetupFrame(view, CameraOf(cam, 0, 640, 480));
    EXPECT_EQ(view.recordValid, 0);
    EXPECT_EQ(view.width, 640u);
    EXPECT_EQ(view.height, 480u);
    OcclusionCuller::SetupFrame(view, CameraOf(cam, 1, 640, 480));
    EXPECT_EQ(view.profile, 1);

    // An orthographic camera has no w row: aspect 0, so the size falls back to 16:9.
    OcclusionTest::Camera ortho = OcclusionTest::Orthographic(4, 3, 0, 10);
    // The view still holds 640x480 and aspect 1.5 from the calls above, so this call has to
    // overwrite them.
    OcclusionCuller::SetupFrame(view, CameraOf(ortho, 0));
    EXPECT_EQ(view.aspect, 0.0f);
    EXPECT_EQ(view.width, 256u);
    EXPECT_EQ(view.height, 144u);
}

TEST(OcclusionSetup, ContentProfileStore) {
    OcclusionCuller::LogContentProfile(1);
    EXPECT_EQ(OcclusionCuller::SceneContentProfile(), 1);
    OcclusionCuller::ResetContentProfile();
    EXPECT_EQ(OcclusionCuller::SceneContentProfile(), 0);
    // Any state left by an earlier test is replaced first, because the store is shared across the
    // process. Here 7 is stored as 1.
    OcclusionCuller::LogContentProfile(7);
    EXPECT_EQ(OcclusionCuller::SceneContentProfile(), 1);
    OcclusionCuller::LogContentProfile(0);
    EXPECT_EQ(OcclusionCuller::SceneContentProfile(), 0);
}

// The profile the set-up settles on for a camera of profile A, in a fresh process.
int ChildProfile(const char* value) {
    // The variable must be in place before the first SetupFrame of the process, as that call fixes
    // the value for good. Unsetting matters too, because the child inherits the parent's
    // environment.
    if (value)
        ::setenv("QUORVANE_OCCLUSION_PROFILE", value, 1);
    else
        ::unsetenv("QUORVANE_OCCLUSION_PROFILE");
    OcclusionView view;
    OcclusionTest::Camera cam = OcclusionTest::Perspective(1.0f, 1.5f, 0.5f, 100);
    OcclusionCuller::SetupFrame(view, CameraOf(cam, 0));
    const int first = view.profile;
    ::setenv("QUORVANE_OCCLUSION_PROFILE", first ? "A" : "B", 1);  // read once: no effect now
    OcclusionCuller::SetupFrame(view, CameraOf(cam, 0));
    // The codes 9 and 8 lie outside the profiles 0 and 1, so a failed check cannot pass for a
    // valid result.
    if (view.profile != first) return 9;
    OcclusionCuller::SetupFrame(view, CameraOf(cam, 1));
    if (view.profile != 1) return 8;  // a B camera stays B whatever the variable says
    return first;
}

TEST(OcclusionSetupDeathTest, ProfileOverrideReadOncePerProcess) {
    // In this style the child starts the test binary again instead of only forking, so it does not
    // inherit a setting the parent has already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first character decides, in either case: "Bounded" selects 1, while " b" starts with a
    // space and selects 0.
    const struct {
        const char* value;
        int profile;
    } cases[] = {{"b", 1}, {"B", 1}, {"Bounded", 1}, {"A", 0}, {"0", 0}, {"", 0}, {nullptr, 0}, {" b", 0}};
    for (const auto& c : cases)
        EXPECT_EXIT(std::_Exit(ChildProfile(c.value)), testing::ExitedWithCode(c.profile), "")
            << (c.value ? c.value : "(unset)");
}

int ChildLimits(const char* budget, const char* cap, uint32_t wantBudget, uint32_t wantCap) {
    for (auto [name, v] : {std::pair{"QUORVANE_OCCLUDER_TRIANGLE_BUDGET", budget},
                           std::pair{"QUORVANE_OCCLUDER_MESH_TRIANGLE_CAP", cap}}) {
        if (v)
            ::setenv(name, v, 1);
        else
            ::unsetenv(name);
    }
    // Each exit code names the check that failed: 1 for the budget, 2 for the cap, 3 for a value
    // that moved after the variables were rewritten to 7.
    if (OcclusionCuller::TriangleBudget() != wantBudget) return 1;
    if (OcclusionCuller::MeshTriangleCap() != wantCap) return 2;
    ::setenv("QUORVANE_OCCLUDER_TRIANGLE_BUDGET", "7", 1);
    ::setenv("QUORVANE_OCCLUDER_MESH_TRIANGLE_CAP", "7", 1);
    if (OcclusionCuller::TriangleBudget() != wantBudget || OcclusionCuller::MeshTriangleCap() != wantCap) return 3;
    return 0;
}

TEST(OcclusionSetupDeathTest, TriangleLimitsReadOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An unset or unusable cap falls back to the budget, as the 500000000 row shows with 100000000
    // for both. A valid cap is not held to the budget: 300 and 99999999999 give 300 and 100000000.
    const struct {
        const char* budget;
        const char* cap;
        uint32_t wantBudget, wantCap;
    } cases[] = {{nullptr, nullptr, 200000, 200000}, {"500000000", nullptr, 100000000, 100000000},
                 {"0", nullptr, 200000, 200000},      {"-5", nullptr, 200000, 200000},
                 {"abc", nullptr, 200000, 200000},    {"", nullptr, 200000, 200000},
                 {"1500x", "1000", 1500, 1000},       {nullptr, "0", 200000, 200000},
                 {"300", "99999999999", 300, 100000000}};
    for (const auto& c : cases)
        EXPECT_EXIT(std::_Exit(ChildLimits(c.budget, c.cap, c.wantBudget, c.wantCap)), testing::ExitedWithCode(0), "")
            << (c.budget ? c.budget : "(unset)") << " / " << (c.cap ? c.cap : "(unset)");
}

// The second argument is the fallback for null, empty, zero, negative or non-numeric text. Leading
// digits are enough, so "12abc" gives 12, and text too large even for 64 bits ends at the
// 100000000 ceiling instead of wrapping.
TEST(OcclusionSetup, TriangleLimitParsing) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {{nullptr, 200000}, {"", 200000},   {"0", 200000},          {"-5", 200000},
                 {"abc", 200000},   {"12", 12},     {"12abc", 12},          {"100000000", 100000000},
                 {"100000001", 100000000},          {"99999999999999999999", 100000000}};
    for (const auto& c : cases)
        EXPECT_EQ(OcclusionCuller::ParseTriangleLimit(c.text, 200000), c.value) << (c.text ? c.text : "(null)");
}

}  // namespace
