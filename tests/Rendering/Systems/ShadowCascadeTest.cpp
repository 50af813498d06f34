// The cascade fit, the caster test, the union planes and the constant blocks, against a
// GLM model of the same steps (GLM's left-handed look-at and zero-to-one orthographic
// projection stand for the light view and box).
#include "Rendering/Systems/ShadowCascades.h"

#include <gtest/gtest.h>

#define GLM_FORCE_DEPTH_ZERO_TO_ONE
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>

using namespace Oskeldar::Quorvane::Rendering::Systems;

namespace {

// The axes are unit length and at right angles, with right = up x forward (left-handed). Both the
// engine's fit and the GLM model take them as given and do not normalise them again.
struct Camera {
    glm::vec3 position, forward, right, up;
};

// Looking from eye at target with world up (0, 1, 0) or, when looking straight down, (0, 0, 1).
Camera MakeCamera(glm::vec3 eye, glm::vec3 target) {
    // Eye and target must differ, or the normalise divides by zero.
    Camera c;
    c.position = eye;
    c.forward = glm::normalize(target - eye);
    // A forward almost parallel to the up reference would make the cross product vanish, so within
    // about 8 degrees of vertical (|y| > 0.99) the reference changes to Z.
    const glm::vec3 worldUp = std::fabs(c.forward.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    c.right = glm::normalize(glm::cross(worldUp, c.forward));
    // No normalise is needed here, since forward and right are already unit vectors at right
    // angles.
    c.up = glm::cross(c.forward, c.right);
    return c;
}

// The expected result of one fit. Just the matrix m carries the texel snapping; centre, eye, axes
// and box stay unsnapped, as the tests expect of the record.
struct Model {
    glm::mat4 m;
    glm::vec3 centre, eye, x, y, f, boxMin, boxMax;
    float radius, backOff;
};

Model GlmFit(const Camera& cam, float fov, float aspect, glm::vec3 sun, float n, float f, float cap, uint32_t size) {
    Model out;
    // fov is the full vertical angle and aspect is height over width (0.5625 is 9 / 16). The half
    // height at a distance is therefore t * dist and the half width t / aspect * dist.
    const float t = std::tan(fov * 0.5f);
    glm::vec3 sum(0);
    glm::vec3 corners[8];
    int k = 0;
    for (float dist : {n, f}) {
        const glm::vec3 c = cam.position + cam.forward * dist;
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f}) corners[k++] = c + cam.right * (sx * t / aspect * dist) + cam.up * (sy * t * dist);
    }
    for (const glm::vec3& c : corners) sum += c;
    out.centre = sum / 8.0f;
    float r = 0;
    for (const glm::vec3& c : corners) r = std::max(r, glm::distance(c, out.centre));
    // Five percent plus one unit of margin, rounded up to a whole number: a half diagonal of 3
    // gives 3.15 + 1 = 4.15, so 5. Rounding up also absorbs small float differences, which lets
    // the tests compare radii exactly.
    out.radius = std::ceil(r * 1.05f + 1.0f);
    const float R = out.radius;
    // The sun argument is the direction the light travels, so L points back towards the sun. A
    // zero sun cannot be normalised and is treated as light falling straight down.
    glm::vec3 L = -sun;
    if (glm::length(L) < 1e-4f) L = glm::vec3(0, 1, 0);
    L = glm::normalize(L);
    out.f = -L;
    const glm::vec3 ref = std::fabs(L.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    out.x = glm::normalize(glm::cross(ref, out.f));
    out.y = glm::normalize(glm::cross(out.f, out.x));
    // The eye stands R plus a clamped R before the centre. As the depth range is twice this
    // distance, the centre lands at depth 0.5.
    out.backOff = R + glm::clamp(R, 8.0f, cap);
    out.eye = out.centre - out.f * out.backOff;
    const glm::mat4 view = glm::lookAtLH(out.eye, out.eye + out.f, out.y);
    const glm::mat4 box = glm::orthoLH_ZO(-R, R, -R, R, 0.0f, 2 * out.backOff);
    out.m = box * view;
    // Clip space is 2 wide, so one texel is 2 / size. Rounding the translation in x and y (flat
    // elements 12 and 13) moves the map by at most half a texel and leaves rotation and scale
    // alone. Size 0 skips the step and with it a division by zero.
    if (size != 0) {
        const float texel = 2.0f / float(size);
        for (int i : {0, 1}) out.m[3][i] = std::round(out.m[3][i] / texel) * texel;
    }
    out.boxMin = out.centre - glm::vec3(R);
    out.boxMax = out.centre + glm::vec3(R);
    // The box is stretched on the side facing the sun, in proportion to L. For sun (0.3, -1, 0.2),
    // L is about (-0.282, 0.941, -0.188): min x drops by about 85, max y rises by about 282 and
    // min z drops by about 56.
    for (int a = 0; a < 3; ++a) {
        if (L[a] > 0) out.boxMax[a] += 300 * L[a];
        else out.boxMin[a] += 300 * L[a];
    }
    return out;
}

// Runs the engine's fit with the back-off cap fixed at 50, so a model to compare with must be
// given the same cap. The call fills rec.
Float4x4 Fit(const Camera& cam, float fov, float aspect, glm::vec3 sun, float n, float f, uint32_t size,
             CascadeCullRecord& rec) {
    return ShadowMath::FitCascade(glm::value_ptr(cam.position), glm::value_ptr(cam.forward), glm::value_ptr(cam.right),
                                  glm::value_ptr(cam.up), fov, aspect, glm::value_ptr(sun), n, f, 50.0f, size, rec);
}

glm::vec3 V(const float* p) { return glm::vec3(p[0], p[1], p[2]); }

// A tolerance of 0 asks for equal values, though 0 and -0 still match.
void ExpectNear(glm::vec3 got, glm::vec3 want, float tol, const char* what) {
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], tol) << what << " lane " << a;
}

struct FitCase {
    const char* name;
    glm::vec3 eye, target, sun;
    float fov, aspect, n, f;
    uint32_t size;
};

// The names speak of the sun, not the camera: in the first row the camera's forward y is about
// -0.894, so it keeps the Y reference while the light uses Z. The rows reach both light
// references, the zero sun, growth downwards and a map size of 0.
const FitCase kFits[] = {
    {"straight down, first slice", {0, 10, 0}, {0, 0, 5}, {0, -1, 0}, 1.0f, 0.5625f, 0.01f, 15, 4096},
    {"slanted sun, second slice", {3, 4, -7}, {10, 0, 2}, {0.3f, -1, 0.2f}, 1.2f, 0.75f, 15, 30, 4096},
    {"low sun, third slice", {-20, 2, 40}, {0, 1, 0}, {1, -0.1f, 0}, 0.8f, 1.0f, 30, 60, 2048},
    {"nearly vertical sun", {5, 30, 5}, {6, 0, 7}, {0.01f, -1, 0.005f}, 1.0f, 0.5625f, 60, 120, 4096},
    {"zero sun", {1, 2, 3}, {4, 0, 9}, {0, 0, 0}, 0.9f, 0.6f, 0.01f, 15, 4096},
    {"sun from below", {0, 5, 0}, {1, 5, 1}, {0, 1, 0.3f}, 1.0f, 0.5625f, 15, 30, 1024},
    {"no snapping", {2, 8, -3}, {0, 0, 10}, {0.3f, -1, 0.2f}, 1.0f, 0.5625f, 30, 60, 0},
};

TEST(ShadowCascadeFit, MatchesTheGlmModel) {
    for (const FitCase& c : kFits) {
        SCOPED_TRACE(c.name);
        const Camera cam = MakeCamera(c.eye, c.target);
        CascadeCullRecord rec{};
        const Float4x4 m = Fit(cam, c.fov, c.aspect, c.sun, c.n, c.f, c.size, rec);
        const Model want = GlmFit(cam, c.fov, c.aspect, c.sun, c.n, c.f, 50.0f, c.size);
        const float* w = glm::value_ptr(want.m);
        // The tolerance is absolute for entries up to 1 and relative above that, because a
        // translation can be much larger than the rotation and scale entries.
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], w[i], 2e-5f * std::max(1.0f, std::fabs(w[i]))) << "m" << i;
        EXPECT_EQ(rec.radius, want.radius);
        EXPECT_EQ(rec.halfWidth, want.radius);
        EXPECT_EQ(rec.halfHeight, want.radius);
        EXPECT_FLOAT_EQ(rec.depthRange, 2 * want.backOff);
        // Float error grows with the distance from the origin, so the tolerance does too. The eye
        // gets four times as much because the back-off step adds its own rounding.
        const float tol = 1e-4f * std::max(1.0f, glm::length(want.centre));
        ExpectNear(V(rec.centre), want.centre, tol, "centre");
        ExpectNear(V(rec.eye), want.eye, tol * 4, "eye");
        ExpectNear(V(rec.right), want.x, 1e-6f, "right");
        ExpectNear(V(rec.up), want.y, 1e-6f, "up");
        ExpectNear(V(rec.forward), want.f, 1e-6f, "forward");
        ExpectNear(V(rec.boxMin), want.boxMin, tol, "box min");
        ExpectNear(V(rec.boxMax), want.boxMax, tol, "box max");
        if (c.size != 0) {
            // Checks the snapping without the model: for 4096 a texel is about 0.000488, nearly
            // 500 times the tolerance, so an unsnapped value is very unlikely to pass.
            const double texel = 2.0 / c.size;
            for (int i : {12, 13}) {
                const double q = m.m[i] / texel;
                EXPECT_NEAR(m.m[i], std::round(q) * texel, 1e-6) << "m" << i << " is not on a texel";
            }
        }
        // The centre of the slice lies mid-depth in the middle of the light box.
        const glm::vec4 clip = glm::make_mat4(m.m) * glm::vec4(V(rec.centre), 1);
        EXPECT_NEAR(clip.z, 0.5f, 1e-4f);
        // Snapping may shift the centre off the axis by up to half a texel. The max avoids
        // dividing by zero in the row without a map size.
        EXPECT_LE(std::fabs(clip.x), 2.0f / std::max(c.size, 1u) + 1e-4f);
    }
}

TEST(ShadowCascadeFit, StraightDownAndZeroSunsUseTheZReference) {
    const Camera cam = MakeCamera({0, 10, 0}, {0, 0, 5});
    CascadeCullRecord down{}, zero{};
    const Float4x4 a = Fit(cam, 1.0f, 0.5625f, {0, -1, 0}, 0.01f, 15, 4096, down);
    const Float4x4 b = Fit(cam, 1.0f, 0.5625f, {0, 0, 0}, 0.01f, 15, 4096, zero);
    // L = (0, 1, 0), |L.y| > 0.99: X = (0, 0, 1) x F = (1, 0, 0), Y = F x X = (0, 0, 1).
    ExpectNear(V(down.forward), {0, -1, 0}, 0, "forward");
    ExpectNear(V(down.right), {1, 0, 0}, 0, "right");
    ExpectNear(V(down.up), {0, 0, 1}, 0, "up");
    // Equal values (signs of zero aside: -(0, -1, 0) has two negative zeros).
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.m[i], b.m[i]) << i;
    // Comparing the record as floats covers its whole content and lets 0 equal -0, which a byte
    // comparison would reject. It relies on the record holding nothing but 4-byte floats.
    float fd[sizeof down / 4], fz[sizeof zero / 4];
    std::memcpy(fd, &down, sizeof down);
    std::memcpy(fz, &zero, sizeof zero);
    for (size_t i = 0; i < sizeof down / 4; ++i) EXPECT_EQ(fd[i], fz[i]) << "record float " << i;
    // Growth towards the light only: straight up by 300.
    EXPECT_FLOAT_EQ(down.boxMax[1] - down.centre[1], down.radius + 300);
    // The other faces stay one radius from the centre, as L has no x or z part and its y part is
    // positive.
    EXPECT_FLOAT_EQ(down.centre[1] - down.boxMin[1], down.radius);
    EXPECT_FLOAT_EQ(down.boxMax[0] - down.centre[0], down.radius);
}

TEST(ShadowCascadeFit, BackOffIsRadiusPlusRadiusClampedTo8And50) {
    // A narrow view makes the slice radius about half its length.
    struct Case {
        float n, f, radius, backOff;
    };
    // Half lengths 3, 27, 75 and 10 become radii 5, 30, 80 and 12 after margin and rounding. The
    // back-offs are then 5 + 8 (raised to the minimum), 30 + 30, 80 + 50 (held at the cap) and 12
    // + 12.
    const Case cases[] = {{10, 16, 5, 13}, {10, 64, 30, 60}, {10, 160, 80, 130}, {10, 30, 12, 24}};
    const Camera cam = MakeCamera({0, 0, 0}, {0, 0, 1});
    for (const Case& c : cases) {
        CascadeCullRecord rec{};
        Fit(cam, 0.001f, 1.0f, {0.3f, -1, 0.2f}, c.n, c.f, 4096, rec);
        EXPECT_EQ(rec.radius, c.radius) << c.f;
        EXPECT_EQ(rec.depthRange, 2 * c.backOff) << c.f;
        EXPECT_NEAR(glm::distance(V(rec.eye), V(rec.centre)), c.backOff, 1e-3f) << c.f;
    }
}

TEST(ShadowCascadeFit, NoSnappingWithoutAMapSize) {
    const Camera cam = MakeCamera({2, 8, -3}, {0, 0, 10});
    CascadeCullRecord rec{};
    const Float4x4 raw = Fit(cam, 1.0f, 0.5625f, {0.3f, -1, 0.2f}, 30, 60, 0, rec);
    // This overwrites rec, which does not matter here because the test compares matrices alone.
    const Float4x4 snapped = Fit(cam, 1.0f, 0.5625f, {0.3f, -1, 0.2f}, 30, 60, 4096, rec);
    const Model model = GlmFit(cam, 1.0f, 0.5625f, {0.3f, -1, 0.2f}, 30, 60, 50, 0);
    const float* unsnapped = glm::value_ptr(model.m);
    for (int i : {12, 13}) EXPECT_NEAR(raw.m[i], unsnapped[i], 1e-5f) << i;
    // One of the two elements may already lie on a texel, so a change in either is enough.
    EXPECT_TRUE(raw.m[12] != snapped.m[12] || raw.m[13] != snapped.m[13]);
}

TEST(ShadowCasterTest, InclusiveBoundsAndTheReachTowardsTheLight) {
    CascadeCullRecord rec{};
    // The light looks straight down from the origin, so a caster's depth is -y, and x and z are
    // its sideways offsets.
    const float axes[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};  // eye, right, up, forward
    std::memcpy(rec.eye, axes[0], 12);
    std::memcpy(rec.right, axes[1], 12);
    std::memcpy(rec.up, axes[2], 12);
    std::memcpy(rec.forward, axes[3], 12);
    rec.radius = rec.halfWidth = rec.halfHeight = 10;
    rec.depthRange = 40;
    const float rho = 2;
    struct Case {
        const char* name;
        float c[3];
        bool in;
    };
    // With a caster radius of 2, the limits are 10 + 2 = 12 sideways, 40 + 2 = 42 in depth and 300
    // + 2 = 302 above the eye. A caster exactly on a limit counts as in. The near step is coarser
    // because floats are spaced more widely around 302.
    const Case cases[] = {
        {"right face", {12, -20, 0}, true},      {"past right", {12.0001f, -20, 0}, false},
        {"left face", {-12, -20, 0}, true},      {"past left", {-12.0001f, -20, 0}, false},
        {"top face", {0, -20, 12}, true},        {"past top", {0, -20, 12.0001f}, false},
        {"bottom face", {0, -20, -12}, true},    {"past bottom", {0, -20, -12.0001f}, false},
        {"far face", {0, -42, 0}, true},         {"past far", {0, -42.0001f, 0}, false},
        {"near reach", {0, 302, 0}, true},       {"past near reach", {0, 302.001f, 0}, false},
        {"300 behind the eye", {0, 300, 0}, true}, {"centre", {3, -7, 4}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ShadowMath::CasterInCascade(rec, c.c, rho), c.in) << c.name;
    const float behind[3] = {0, 300, 0};
    EXPECT_TRUE(ShadowMath::CasterInCascade(rec, behind, 0)) << "a point caster 300 units towards the light";
}

TEST(ShadowUnionPlanes, AreTheBoxOfTheRecordsBoxes) {
    CascadeCullRecord recs[4]{};
    // The six extremes come from records 1, 2 and 3, while record 0 sets none of them, so looking
    // at just the first record would fail.
    const float mins[4][3] = {{-1, -2, -3}, {-10, 0, 0}, {0, -20, 5}, {4, 4, -30}};
    const float maxs[4][3] = {{1, 2, 3}, {0, 15, 1}, {7, 0, 6}, {40, 5, -1}};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(recs[i].boxMin, mins[i], 12);
        std::memcpy(recs[i].boxMax, maxs[i], 12);
    }
    float planes[6][4];
    ShadowMath::UnionBoxPlanes(recs, 4, planes);
    // Normals point inwards and the fourth value is the offset: min x = -10 gives x + 10 >= 0, and
    // max x = 40 gives -x + 40 >= 0.
    const float want[6][4] = {{1, 0, 0, 10}, {-1, 0, 0, 40}, {0, 1, 0, 20}, {0, -1, 0, 15}, {0, 0, 1, 30}, {0, 0, -1, 6}};
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(planes[p][k], want[p][k]) << p << "," << k;
    auto inside = [&](glm::vec3 q) {
        for (auto& pl : planes)
            if (pl[0] * q.x + pl[1] * q.y + pl[2] * q.z + pl[3] < 0) return false;
        return true;
    };
    // These two corners lie on the planes and still count as inside, though the second is in none
    // of the four boxes: the union is their enclosing box.
    EXPECT_TRUE(inside({-10, -20, -30}));
    EXPECT_TRUE(inside({40, 15, 6}));
    EXPECT_FALSE(inside({40.01f, 0, 0}));
    EXPECT_FALSE(inside({0, -20.01f, 0}));
    EXPECT_FALSE(inside({0, 0, 6.01f}));
}

// Reads by byte offset instead of member name, so the tests pin the memory layout of the block.
// The offset must leave four bytes to read.
float At(const ShadowConstants& c, size_t offset) {
    float f;
    std::memcpy(&f, reinterpret_cast<const uint8_t*>(&c) + offset, 4);
    return f;
}

TEST(ShadowConstantsBlock, FrameAndDefaultValuesAtTheirOffsets) {
    const Camera cam = MakeCamera({3, 4, -7}, {10, 0, 2});
    // Each slice starts where the one before it ends.
    const float fars[4] = {15, 30, 60, 120}, nears[4] = {0.01f, 15, 30, 60};
    Float4x4 m[4];
    CascadeCullRecord rec[4];
    for (int i = 0; i < 4; ++i) m[i] = Fit(cam, 1.0f, 0.5625f, {0.3f, -1, 0.2f}, nears[i], fars[i], 4096, rec[i]);
    const ShadowConstants c = ShadowMath::FrameConstants(m, rec, fars, 12, 2, 4096);
    for (int i = 0; i < 4; ++i) {
        // The four matrices take 64 bytes each and fill bytes 0 to 255; the rows of four floats
        // follow from 256.
        for (int e = 0; e < 16; ++e) EXPECT_EQ(At(c, 64 * i + 4 * e), m[i].m[e]);
        EXPECT_EQ(At(c, 256 + 4 * i), fars[i]);
        // The world size of one texel: the box is two radii wide, so a radius of 30 would give 60
        // / 4096, about 0.0146.
        EXPECT_FLOAT_EQ(At(c, 288 + 4 * i), 2 * rec[i].radius / 4096);
        EXPECT_EQ(At(c, 304 + 4 * i), rec[i].depthRange);
    }
    EXPECT_EQ(At(c, 272), 12.0f);
    EXPECT_EQ(At(c, 276), 1.0f / 4096);
    EXPECT_EQ(At(c, 280), 2.0f);
    EXPECT_EQ(At(c, 284), 0.0f);

    const ShadowConstants d = ShadowMath::DefaultConstants();
    // Elements 0, 5, 10 and 15 are the diagonal, so this expects identity matrices.
    for (int i = 0; i < 4; ++i)
        for (int e = 0; e < 16; ++e) EXPECT_EQ(At(d, 64 * i + 4 * e), e % 5 == 0 ? 1.0f : 0.0f) << i << "," << e;
    // Sixteen floats for bytes 256 to 319, in the same layout as above: the fars, the four single
    // values from 272, the texel sizes, then the depth ranges.
    const float tail[16] = {1e9f, 1e9f, 1e9f, 1e9f, 0, 0.5f, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(At(d, 256 + 4 * k), tail[k]) << 256 + 4 * k;
}

}  // namespace
