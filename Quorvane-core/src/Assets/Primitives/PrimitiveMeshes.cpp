#include "Assets/Primitives/PrimitiveMeshes.h"

#include <cmath>
#include <cstdlib>

#include "Host/AsciiText.h"

namespace Oskeldar::Quorvane::Assets::PrimitiveMeshes {

namespace {
constexpr float kPi = 3.14159265358979323846f;

void Push3(std::vector<float>& v, float x, float y, float z) {
    v.push_back(x);
    v.push_back(y);
    v.push_back(z);
}

float ClampSize(float s) { return s > 1e-4f ? (s > 1e6f ? 1e6f : s) : 1e-4f; }

// The float of a spec token, or the default when none can be read at its start.
// A value that is no number keeps the fallback and is listed in `notNumbers`.
float FloatToken(const std::string& t, float fallback, std::vector<std::string>* notNumbers) {
    if (t.empty()) return fallback;
    char* end = nullptr;
    const float v = std::strtof(t.c_str(), &end);
    if (end != t.c_str()) return v;
    if (notNumbers) notNumbers->push_back(t);
    return fallback;
}

uint16_t CountToken(const std::string& t, uint16_t fallback, std::vector<std::string>* notNumbers) {
    if (t.empty()) return fallback;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str()) {
        if (notNumbers) notNumbers->push_back(t);
        return fallback;
    }
    if (v <= 0) return fallback;
    return v > 65535 ? 65535 : uint16_t(v);
}
}  // namespace

PrimitiveDesc Sanitize(const PrimitiveDesc& d) {
    PrimitiveDesc s = d;
    for (float& v : s.size) v = ClampSize(v);
    s.segments = s.segments <= 2 ? 3 : (s.segments > 256 ? 256 : s.segments);
    s.rings = s.rings <= 1 ? 2 : (s.rings > 128 ? 128 : s.rings);
    if (s.shape == uint8_t(PrimitiveShape::Capsule)) s.size[1] = std::fmax(s.size[0], s.size[1]);
    return s;
}

void LocalBounds(const PrimitiveDesc& desc, float outMin[3], float outMax[3]) {
    const PrimitiveDesc s = Sanitize(desc);
    for (int i = 0; i < 3; ++i) {
        outMin[i] = -s.size[i] * 0.5f;
        outMax[i] = s.size[i] * 0.5f;
    }
}

bool ParseSpec(std::span<const std::string> tokens, PrimitiveDesc& out, std::vector<std::string>* notNumbers) {
    const size_t n = tokens.size();
    if (!(n == 1 || n == 2 || n == 4 || n == 5 || n == 6) || tokens[0].empty()) return false;
    static const char* kNames[] = {"Cube", "Sphere", "Cylinder", "Capsule", "Wedge", "Quad"};
    int shape = -1;
    for (int i = 0; i < 6; ++i)
        if (EqualsIgnoreAsciiCase(tokens[0], kNames[i])) shape = i;
    if (shape < 0) return false;
    PrimitiveDesc d;
    d.shape = uint8_t(shape);
    if (shape == int(PrimitiveShape::Capsule)) d.size[1] = 2;
    if (shape == int(PrimitiveShape::Quad)) d.size[1] = 0.05f;
    if (n >= 2) {
        const float u = FloatToken(tokens[1], 1.0f, notNumbers);
        d.size[0] = d.size[1] = d.size[2] = u;
        if (n >= 4) {
            d.size[1] = FloatToken(tokens[2], u, notNumbers);
            d.size[2] = FloatToken(tokens[3], u, notNumbers);
        }
    }
    if (n >= 5) d.segments = CountToken(tokens[4], 24, notNumbers);
    if (n >= 6) d.rings = CountToken(tokens[5], 16, notNumbers);
    out = d;
    return true;
}

void Reserve(PrimitiveMeshData& out, size_t vertices, size_t indices) {
    out.positions.reserve(out.positions.size() + 3 * vertices);
    out.normals.reserve(out.normals.size() + 3 * vertices);
    out.uvs.reserve(out.uvs.size() + 2 * vertices);
    out.indices.reserve(out.indices.size() + indices);
}

void AddQuad(PrimitiveMeshData& out, const float c[4][3], const float n[3]) {
    const uint32_t b = uint32_t(out.positions.size() / 3);
    static const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        Push3(out.positions, c[i][0], c[i][1], c[i][2]);
        Push3(out.normals, n[0], n[1], n[2]);
        out.uvs.push_back(uv[i][0]);
        out.uvs.push_back(uv[i][1]);
    }
    for (uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3}) out.indices.push_back(i);
}

void BuildBox(const float h[3], PrimitiveMeshData& out) {
    Reserve(out, 24, 36);
    // Face normal, U, V.
    static const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}};
    static const float signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (const auto& f : faces) {
        float c[4][3];
        for (int k = 0; k < 4; ++k)
            for (int a = 0; a < 3; ++a) c[k][a] = (f[0][a] + signs[k][0] * f[1][a] + signs[k][1] * f[2][a]) * h[a];
        AddQuad(out, c, f[0]);
    }
}

void BuildWedge(const float h[3], PrimitiveMeshData& out) {
    Reserve(out, 18, 24);
    const float x = h[0], y = h[1], z = h[2];
    {
        const float c[4][3] = {{-x, -y, z}, {-x, -y, -z}, {x, -y, -z}, {x, -y, z}};
        const float n[3] = {0, -1, 0};
        AddQuad(out, c, n);
    }
    {
        const float c[4][3] = {{x, -y, -z}, {x, y, -z}, {x, y, z}, {x, -y, z}};
        const float n[3] = {1, 0, 0};
        AddQuad(out, c, n);
    }
    {
        const float c[4][3] = {{-x, -y, z}, {x, y, z}, {x, y, -z}, {-x, -y, -z}};
        const float len = std::sqrt(y * y + x * x);
        const float n[3] = {-y / len, x / len, 0};
        AddQuad(out, c, n);
    }
    auto triangle = [&](const float p[3][3], const float uv[3][2], const float n[3]) {
        const uint32_t b = uint32_t(out.positions.size() / 3);
        for (int i = 0; i < 3; ++i) {
            Push3(out.positions, p[i][0], p[i][1], p[i][2]);
            Push3(out.normals, n[0], n[1], n[2]);
            out.uvs.push_back(uv[i][0]);
            out.uvs.push_back(uv[i][1]);
        }
        for (uint32_t i : {b, b + 1, b + 2}) out.indices.push_back(i);
    };
    {
        const float p[3][3] = {{-x, -y, -z}, {x, y, -z}, {x, -y, -z}};
        const float uv[3][2] = {{0, 0}, {1, 1}, {1, 0}};
        const float n[3] = {0, 0, -1};
        triangle(p, uv, n);
    }
    {
        const float p[3][3] = {{-x, -y, z}, {x, -y, z}, {x, y, z}};
        const float uv[3][2] = {{1, 0}, {0, 0}, {0, 1}};
        const float n[3] = {0, 0, 1};
        triangle(p, uv, n);
    }
}

void Revolve(const float h[3], uint32_t a, std::span<const ProfilePoint> profile, PrimitiveMeshData& out) {
    auto ringCount = [a](const ProfilePoint& p) -> uint32_t {
        if (p.capMode != 0) return p.radial == 0 ? 1 : a;
        return p.radial == 0 ? a : a + 1;
    };
    size_t vertices = 0, triangles = 0;
    for (size_t i = 0; i < profile.size(); ++i) {
        vertices += ringCount(profile[i]);
        if (profile[i].connectNext && i + 1 < profile.size())
            triangles += profile[i].radial == 0 || profile[i + 1].radial == 0 ? a : 2 * a;
    }
    Reserve(out, vertices, triangles * 3);
    std::vector<float> cosines(a + 1), sines(a + 1);
    for (uint32_t j = 0; j < a; ++j) {
        const float phi = float(j) * 2.0f * kPi / float(a);
        cosines[j] = std::cos(phi);
        sines[j] = std::sin(phi);
    }
    cosines[a] = cosines[0];
    sines[a] = sines[0];
    std::vector<uint32_t> first(profile.size()), count(profile.size());
    for (size_t i = 0; i < profile.size(); ++i) {
        const ProfilePoint& p = profile[i];
        first[i] = uint32_t(out.positions.size() / 3);
        count[i] = ringCount(p);
        for (uint32_t j = 0; j < count[i]; ++j) {
            const float c = cosines[j], s = sines[j];
            Push3(out.positions, p.radial * h[0] * c, p.y, p.radial * h[2] * s);
            float nx = p.normalRadial * c / h[0], ny = p.normalY / p.normalScaleY, nz = p.normalRadial * s / h[2];
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (len > 0) nx /= len, ny /= len, nz /= len;
            Push3(out.normals, nx, ny, nz);
            float u, v;
            if (p.capMode == 1) {
                u = 0.5f + 0.5f * p.radial * c;
                v = 0.5f + 0.5f * p.radial * s;
            } else if (p.capMode == 2) {
                u = 0.5f + 0.5f * p.radial * c;
                v = 0.5f - 0.5f * p.radial * s;
            } else {
                u = p.radial == 0 ? (float(j) + 0.5f) / float(a) : float(j) / float(a);
                v = p.v;
            }
            out.uvs.push_back(u);
            out.uvs.push_back(v);
        }
    }
    for (size_t i = 0; i + 1 < profile.size(); ++i) {
        if (!profile[i].connectNext) continue;
        for (uint32_t k = 0; k < a; ++k) {
            const uint32_t a0 = first[i] + k % count[i], a1 = first[i] + (k + 1) % count[i];
            const uint32_t b0 = first[i + 1] + k % count[i + 1], b1 = first[i + 1] + (k + 1) % count[i + 1];
            if (profile[i].radial == 0) {
                for (uint32_t v : {a0, b1, b0}) out.indices.push_back(v);
            } else if (profile[i + 1].radial == 0) {
                for (uint32_t v : {a0, a1, b0}) out.indices.push_back(v);
            } else {
                for (uint32_t v : {a0, a1, b1, a0, b1, b0}) out.indices.push_back(v);
            }
        }
    }
}

void BuildSphere(const float h[3], uint32_t a, uint32_t r, PrimitiveMeshData& out) {
    std::vector<ProfilePoint> profile(r + 1);
    for (uint32_t i = 0; i <= r; ++i) {
        ProfilePoint& p = profile[i];
        p.connectNext = 1;
        p.normalScaleY = h[1];
        p.v = float(i) / float(r);
        if (i == 0) {
            p.y = h[1], p.normalY = 1;
        } else if (i == r) {
            p.y = -h[1], p.normalY = -1;
        } else if (2 * i == r) {
            p.radial = p.normalRadial = 1;
        } else {
            const float theta = float(i) * kPi / float(r);
            p.radial = p.normalRadial = std::sin(theta);
            p.normalY = std::cos(theta);
            p.y = h[1] * p.normalY;
        }
    }
    Revolve(h, a, profile, out);
}

void BuildCylinder(const float h[3], uint32_t a, PrimitiveMeshData& out) {
    const float y = h[1];
    const ProfilePoint profile[6] = {
        {y, 0, 1, 0, y, 0, 1, 1},   {y, 1, 1, 0, y, 0, 1, 0},   {y, 1, 0, 1, y, 1, 0, 1},
        {-y, 1, 0, 1, y, 0, 0, 0}, {-y, 1, -1, 0, y, 0, 2, 1}, {-y, 0, -1, 0, y, 0, 2, 0}};
    Revolve(h, a, profile, out);
}

void BuildCapsule(const float h[3], uint32_t a, uint32_t rings, PrimitiveMeshData& out) {
    const float radius = h[0];
    const float c = std::fmax(h[1] - radius, 0.0f);
    const uint32_t k = std::max<uint32_t>(rings / 2, 1);
    std::vector<ProfilePoint> profile;
    auto add = [&](float radial, float normalY, float y) {
        ProfilePoint p;
        p.radial = p.normalRadial = radial;
        p.normalY = normalY;
        p.y = y;
        p.normalScaleY = radius;
        p.connectNext = 1;
        profile.push_back(p);
    };
    add(0, 1, h[1]);
    for (uint32_t i = 1; i <= k; ++i) {
        if (i == k) {
            add(1, 0, c);
        } else {
            const float theta = float(i) * (kPi / 2) / float(k);
            add(std::sin(theta), std::cos(theta), radius * std::cos(theta) + c);
        }
    }
    if (c > 0) add(1, 0, -c);
    for (uint32_t i = 1; i <= k; ++i) {
        if (i == k) {
            add(0, -1, -h[1]);
        } else {
            const float theta = (float(i) / float(k) + 1) * (kPi / 2);
            add(std::sin(theta), std::cos(theta), radius * std::cos(theta) - c);
        }
    }
    for (size_t i = 0; i < profile.size(); ++i) profile[i].v = float(i) / float(profile.size() - 1);
    Revolve(h, a, profile, out);
}

void Build(const PrimitiveDesc& desc, PrimitiveMeshData& out) {
    out.positions.clear();
    out.normals.clear();
    out.uvs.clear();
    out.indices.clear();
    const PrimitiveDesc s = Sanitize(desc);
    const float h[3] = {s.size[0] * 0.5f, s.size[1] * 0.5f, s.size[2] * 0.5f};
    switch (PrimitiveShape(s.shape)) {
    case PrimitiveShape::Sphere: BuildSphere(h, s.segments, s.rings, out); break;
    case PrimitiveShape::Cylinder: BuildCylinder(h, s.segments, out); break;
    case PrimitiveShape::Capsule: BuildCapsule(h, s.segments, s.rings, out); break;
    case PrimitiveShape::Wedge: BuildWedge(h, out); break;
    default: BuildBox(h, out); break;
    }
}

}  // namespace Oskeldar::Quorvane::Assets::PrimitiveMeshes
