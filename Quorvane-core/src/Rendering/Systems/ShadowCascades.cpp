/*
 * Fits a light-space box around each slice of the camera's view, and derives from it both a
 * projection matrix and a record for culling casters. FitCascade does the main work and fills the
 * CascadeCullRecord. CasterInCascade, UnionBoxPlanes and FrameConstants read that record, so they
 * must run after the fit. Nothing is kept between calls, and only the two write functions at the
 * end pass anything to the graphics side.
 */
#include "Rendering/Systems/ShadowCascades.h"

#include "graphics/FrameUploads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Rendering::Systems::ShadowMath {
namespace {

struct V3 {
    float x, y, z;
};
V3 Load(const float* p) { return {p[0], p[1], p[2]}; }
void Store(const V3& v, float* p) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Normalise(V3 a) {
    const float l = Length(a);
    return l > 0 ? a * (1.0f / l) : a;
}

Float4x4 Multiply(const Float4x4& a, const Float4x4& b) {
    Float4x4 r{};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[row * 4 + k] * b.m[k * 4 + col];
            r.m[row * 4 + col] = s;
        }
    return r;
}

}  // namespace

// The translation is undone with the transpose, which inverts a pure rotation only, so the view
// matrix must carry no scale. An unrotated camera at z = 5 has m14 = -5, and -(forward * -5) gives
// back (0, 0, 5).
CameraBasis BasisFromView(const float* m) {
    CameraBasis b{};
    const V3 right{m[0], m[4], m[8]}, up{m[1], m[5], m[9]}, forward{m[2], m[6], m[10]};
    Store(right, b.right);
    Store(up, b.up);
    Store(forward, b.forward);
    Store(-(right * m[12] + up * m[13] + forward * m[14]), b.position);
    return b;
}

Float4x4 FitCascade(const float* position, const float* forward, const float* right, const float* up, float fov,
                    float aspect, const float* sunDir, float n, float f, float cap, uint32_t size,
                    CascadeCullRecord& rec) {
    const V3 P = Load(position), Fc = Load(forward), Rc = Load(right), Uc = Load(up);
    const float t = std::tan(fov * 0.5f);
    const float nh = t * n, nw = (t / aspect) * n, fh = t * f, fw = (t / aspect) * f;
    const V3 nc = P + Fc * n, fc = P + Fc * f;
    V3 corners[8];
    int k = 0;
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            corners[k++] = nc + Rc * (float(sx) * nw) + Uc * (float(sy) * nh);
            corners[k++] = fc + Rc * (float(sx) * fw) + Uc * (float(sy) * fh);
        }
    V3 sum{0, 0, 0};
    for (const V3& c : corners) sum = sum + c;
    const V3 C = sum * 0.125f;
    float r = 0;
    for (const V3& c : corners) r = std::max(r, Length(c - C));
    // r follows from the slice's shape, not from where the camera looks. Rounding up to a whole
    // unit hides float noise, so the texel size holds still as the camera turns. r = 10 gives
    // 11.5, then R = 12.
    const float R = std::ceil(r * 1.05f + 1.0f);

    V3 L = -Load(sunDir);
    if (Length(L) < 1e-4f) L = {0, 1, 0};
    L = Normalise(L);
    const V3 F = -L;
    // Within about 8 degrees of vertical the light is nearly parallel to the y axis and the cross
    // product would shrink towards zero, so z becomes the reference.
    const V3 ref = std::fabs(L.y) > 0.99f ? V3{0, 0, 1} : V3{0, 1, 0};
    const V3 X = Normalise(Cross(ref, F));
    const V3 Y = Normalise(Cross(F, X));
    // The eye sits W behind the centre and the range is 2W. With R = 20 and cap = 50, W is 40, so
    // the slice's sphere takes depths 20 to 60 of 80, or 0.25 to 0.75.
    const float W = R + std::max(std::min(cap, R), 8.0f);
    const V3 E = C - F * W;

    const Float4x4 view{{X.x, Y.x, F.x, 0, X.y, Y.y, F.y, 0, X.z, Y.z, F.z, 0, -Dot(X, E), -Dot(Y, E), -Dot(F, E), 1}};
    const Float4x4 proj{{1 / R, 0, 0, 0, 0, 1 / R, 0, 0, 0, 0, 1 / (2 * W), 0, 0, 0, 0, 1}};
    Float4x4 M = Multiply(view, proj);
    if (size != 0) {
        // Whole-texel steps of the translation keep the shadow edges still as the camera moves.
        const float texel = 2.0f / float(size);
        // At size 2048 a texel is about 0.000977, so v = 0.0015 rounds to 2 texels, about 0.00195.
        for (int i : {12, 13}) {
            const float v = M.m[i];
            const float q = std::round(v / texel);  // halves away from zero
            M.m[i] = v + (q * texel - v);
        }
    }

    Store(C, rec.centre);
    rec.radius = R;
    const float l[3] = {L.x, L.y, L.z};
    for (int a = 0; a < 3; ++a) {
        const float c = a == 0 ? C.x : a == 1 ? C.y : C.z;
        rec.boxMin[a] = c - R;
        rec.boxMax[a] = c + R;
        // Only the side facing the light grows. For a sun straight down l is (0, 1, 0), and just
        // the top of the box moves, by 300.
        if (l[a] > 0) rec.boxMax[a] += kCasterReachTowardsLight * l[a];
        else rec.boxMin[a] += kCasterReachTowardsLight * l[a];
    }
    Store(E, rec.eye);
    Store(X, rec.right);
    Store(Y, rec.up);
    Store(F, rec.forward);
    rec.halfWidth = R;
    rec.halfHeight = R;
    rec.depthRange = 2 * W;
    return M;
}

// Each bound is widened by the radius, so a sphere near a corner of the box can pass without
// touching it. No caster is lost by that.
bool CasterInCascade(const CascadeCullRecord& rec, const float* centre, float radius) {
    const V3 v = Load(centre) - Load(rec.eye);
    const float x = Dot(v, Load(rec.right)), y = Dot(v, Load(rec.up)), z = Dot(v, Load(rec.forward));
    return std::fabs(x) <= rec.halfWidth + radius && std::fabs(y) <= rec.halfHeight + radius &&
           z >= -(radius + kCasterReachTowardsLight) && z <= rec.depthRange + radius;
}

void UnionBoxPlanes(const CascadeCullRecord* records, uint32_t count, float planes[6][4]) {
    // Inverted infinities are the neutral start for min and max. With count 0 they remain, and no
    // finite point lies inside the planes.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], records[i].boxMin[a]);
            hi[a] = std::max(hi[a], records[i].boxMax[a]);
        }
    for (int a = 0; a < 3; ++a) {
        float* pl = planes[2 * a];
        float* ph = planes[2 * a + 1];
        for (int c = 0; c < 3; ++c) pl[c] = ph[c] = 0;
        pl[a] = 1;
        pl[3] = -lo[a];
        ph[a] = -1;
        ph[3] = hi[a];
    }
}

ShadowConstants FrameConstants(const Float4x4* matrices, const CascadeCullRecord* records, const float* cascadeFar,
                               float paramA, float paramB, uint32_t size) {
    ShadowConstants c{};
    for (uint32_t i = 0; i < kShadowCascades; ++i) {
        c.cascades[i] = matrices[i];
        c.cascadeFar[i] = cascadeFar[i];
        // The map spans 2R world units: R = 12 over 2048 texels is about 0.0117. size must not be
        // 0.
        c.texelWorld[i] = 2 * records[i].radius / float(size);
        c.depthRange[i] = records[i].depthRange;
    }
    c.params[0] = paramA;
    c.params[1] = 1.0f / float(size);
    c.params[2] = paramB;
    c.params[3] = 0;
    return c;
}

ShadowConstants DefaultConstants() {
    ShadowConstants c{};
    for (auto& m : c.cascades) {
        std::memset(m.m, 0, sizeof m.m);
        m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
    }
    for (int i = 0; i < 4; ++i) {
        c.cascadeFar[i] = 1.0e9f;
        c.texelWorld[i] = 1;
        c.depthRange[i] = 1;
    }
    c.params[0] = 0;
    c.params[1] = 0.5f;
    c.params[2] = 0;
    c.params[3] = 0;
    return c;
}

void WriteConstants(const ShadowConstants& block) { Graphics::PipelineStateCache::WriteShadows(&block); }
void WriteDefaultConstants() { WriteConstants(DefaultConstants()); }

}  // namespace Oskeldar::Quorvane::Rendering::Systems::ShadowMath
