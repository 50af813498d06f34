// The cascade fit and the caster test against a GLM model of the same steps (GLM's
// left-handed look-at and zero-to-one orthographic box). Each pair is checked to agree
// before it is timed; a disagreement fails the run instead of timing it.
#include "Rendering/Systems/ShadowCascades.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_DEPTH_ZERO_TO_ONE
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace Oskeldar::Quorvane::Rendering::Systems;

namespace {

// Fits one shadow cascade and tests sphere casters against it, once through ShadowMath and once
// through GLM. The camera and sun constants here feed both fits, so the two results can be
// compared element by element. FitsAgree guards the two fit benchmarks. The caster benchmarks take
// their cull record from Fit and pass it to both tests, so TestsAgree compares only the tests
// themselves.
const glm::vec3 kPos(3, 4, -7), kFwd = glm::normalize(glm::vec3(0.5f, -0.4f, 0.77f));
// In a left-handed frame right is up × forward and up is forward × right: forward (0, 0, 1) gives
// right (1, 0, 0) and up (0, 1, 0). The constants are initialised in the order written, so kFwd
// has to come first.
const glm::vec3 kRight = glm::normalize(glm::cross(glm::vec3(0, 1, 0), kFwd)), kUp = glm::cross(kFwd, kRight);
const glm::vec3 kSun(0.3f, -1, 0.2f);

// Encloses the eight corners of the view slice from n to f in a sphere, then builds a light-space
// box around that sphere.
glm::mat4 GlmFit(float n, float f, glm::vec3& eye, glm::vec3& x, glm::vec3& y, glm::vec3& fw, float& R, float& W) {
    // The tangent of half the 1.0 radian view angle that Fit passes. The aspect is height over
    // width, so the half width divides by it: at depth 15 the slice is 8.19 high and 14.57 wide,
    // each measured from the centre line.
    const float t = std::tan(0.5f), aspect = 0.5625f;
    glm::vec3 corners[8], sum(0);
    int k = 0;
    for (float d : {n, f})
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f}) corners[k++] = kPos + kFwd * d + kRight * (sx * t / aspect * d) + kUp * (sy * t * d);
    for (const glm::vec3& c : corners) sum += c;
    const glm::vec3 centre = sum / 8.0f;
    float r = 0;
    for (const glm::vec3& c : corners) r = std::max(r, glm::distance(c, centre));
    // Padding and rounding up to a whole number keeps R steady under small float noise. For the
    // slice from 15 to 30 the corner distance of 34.26 becomes 36.97 and then 37.
    R = std::ceil(r * 1.05f + 1);
    const glm::vec3 L = glm::normalize(-kSun);
    fw = -L;
    // A nearly vertical sun would be almost parallel to the y axis and make the cross product
    // collapse, so z takes over. With kSun, L.y is about 0.94 and y is kept.
    const glm::vec3 ref = std::fabs(L.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    x = glm::normalize(glm::cross(ref, fw));
    y = glm::normalize(glm::cross(fw, x));
    // The eye stands W behind the centre and the box is 2 * W deep, so the centre lies at mid
    // depth. R = 37 gives W = 74 and a depth of 148.
    W = R + glm::clamp(R, 8.0f, 50.0f);
    eye = centre - fw * W;
    glm::mat4 m = glm::orthoLH_ZO(-R, R, -R, R, 0.0f, 2 * W) * glm::lookAtLH(eye, eye + fw, y);
    const float texel = 2.0f / 4096;
    // Snaps the clip-space translation to whole texels of a 4096 map, so shadow edges don't crawl
    // as the camera moves. An offset of 0.1234 is 252.7 texels and becomes 253, or 0.123535.
    for (int i : {0, 1}) m[3][i] = std::round(m[3][i] / texel) * texel;
    return m;
}

Float4x4 Fit(float n, float f, CascadeCullRecord& rec) {
    return ShadowMath::FitCascade(glm::value_ptr(kPos), glm::value_ptr(kFwd), glm::value_ptr(kRight), glm::value_ptr(kUp),
                                  1.0f, 0.5625f, glm::value_ptr(kSun), n, f, 50, 4096, rec);
}

bool FitsAgree() {
    CascadeCullRecord rec;
    glm::vec3 e, x, y, fw;
    float R, W;
    const Float4x4 m = Fit(15, 30, rec);
    const glm::mat4 g = GlmFit(15, 30, e, x, y, fw, R, W);
    for (int i = 0; i < 16; ++i)
        if (std::fabs(m.m[i] - glm::value_ptr(g)[i]) > 1e-4f) return false;
    // Exact equality works because both values are whole numbers here. The matrix tolerance of
    // 0.0001 is below one snap step of about 0.00049, so landing on a neighbouring texel fails the
    // check.
    return rec.radius == R && rec.depthRange == 2 * W;
}

void BM_FitCascade(benchmark::State& state) {
    if (!FitsAgree()) return state.SkipWithError("FitCascade disagrees with the GLM model");
    CascadeCullRecord rec;
    for (auto _ : state) benchmark::DoNotOptimize(Fit(15, 30, rec));
}
BENCHMARK(BM_FitCascade);

void BM_FitCascadeGlm(benchmark::State& state) {
    if (!FitsAgree()) return state.SkipWithError("FitCascade disagrees with the GLM model");
    glm::vec3 e, x, y, fw;
    float R, W;
    for (auto _ : state) benchmark::DoNotOptimize(GlmFit(15, 30, e, x, y, fw, R, W));
}
BENCHMARK(BM_FitCascadeGlm);

struct Spheres {
    std::vector<glm::vec4> s;  // centre, radius
    Spheres() {
        // The fixed seed gives both caster benchmarks the same spheres.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> p(-60, 60), r(0.2f, 3);
        for (int i = 0; i < 10000; ++i) s.emplace_back(p(rng), p(rng) * 0.2f, p(rng), r(rng));
    }
};
const Spheres& Casters() {
    static Spheres s;
    return s;
}

// Projects the centre onto the light's axes and widens the box by the sphere's radius. The near
// side reaches 300 further towards the light, so casters behind the eye still count: radius 2
// passes from z = -302 to depthRange + 2.
bool GlmIn(const CascadeCullRecord& rec, const glm::vec4& s) {
    const glm::vec3 v = glm::vec3(s) - glm::make_vec3(rec.eye);
    const float x = glm::dot(v, glm::make_vec3(rec.right)), y = glm::dot(v, glm::make_vec3(rec.up));
    const float z = glm::dot(v, glm::make_vec3(rec.forward));
    return std::fabs(x) <= rec.halfWidth + s.w && std::fabs(y) <= rec.halfHeight + s.w && z >= -(s.w + 300) &&
           z <= rec.depthRange + s.w;
}

bool TestsAgree(const CascadeCullRecord& rec) {
    for (const glm::vec4& s : Casters().s)
        if (ShadowMath::CasterInCascade(rec, glm::value_ptr(s), s.w) != GlmIn(rec, s)) return false;
    return true;
}

// 10,000 casters against one cascade.
void BM_CasterTest(benchmark::State& state) {
    CascadeCullRecord rec;
    // Called only to fill rec; the matrix it returns is not needed.
    Fit(15, 30, rec);
    if (!TestsAgree(rec)) return state.SkipWithError("the caster test disagrees with the GLM model");
    for (auto _ : state) {
        uint32_t in = 0;
        // Adding up the results gives DoNotOptimize a value that depends on every test.
        for (const glm::vec4& s : Casters().s) in += ShadowMath::CasterInCascade(rec, glm::value_ptr(s), s.w);
        benchmark::DoNotOptimize(in);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_CasterTest);

void BM_CasterTestGlm(benchmark::State& state) {
    CascadeCullRecord rec;
    Fit(15, 30, rec);
    if (!TestsAgree(rec)) return state.SkipWithError("the caster test disagrees with the GLM model");
    for (auto _ : state) {
        uint32_t in = 0;
        for (const glm::vec4& s : Casters().s) in += GlmIn(rec, s);
        benchmark::DoNotOptimize(in);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_CasterTestGlm);

}  // namespace

