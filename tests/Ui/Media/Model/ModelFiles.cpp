/*
 * Builds binary glTF files in memory as test input. The cube and the sphere follow the same path:
 * positions, normals and indices are generated as plain arrays, handed to a GltfBuilder as
 * accessors, then tied together by one material, one mesh and one node before Glb() returns the
 * bytes. The accessor numbers the builder returns go into the primitive, so accessors come before
 * the mesh. A positive clip length adds a rotation clip, which relies on the mesh node being node
 * 0.
 */
#include "ModelFiles.h"

#include <cmath>

#include "GltfBuilder.h"

namespace GltfTest {
namespace {

std::string Floats4(const float* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + Num(v[i]);
    return s + "]";
}

// A clip turning node 0 about y by a half turn and back over `seconds`.
void SpinClip(GltfBuilder& b, float seconds) {
    const float s = std::sqrt(0.5f);
    const int t = b.Floats({0, seconds * 0.5f, seconds}, "SCALAR");
    // Quaternions are x, y, z, w. The middle key (0, s, 0, s) is a 90 degree turn about y, and the
    // equal first and last keys let the clip loop without a jump.
    const int r = b.Floats({0, 0, 0, 1, 0, s, 0, s, 0, 0, 0, 1}, "VEC4");
    b.Animations.push_back("{\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(r) +
                           "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"rotation\"}}]}");
}

}  // namespace

std::vector<uint8_t> CubeGlb(const CubeOptions& o) {
    static const float kFaces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<float> pos, nrm;
    std::vector<uint32_t> idx;
    for (int f = 0; f < 6; ++f) {
        const float* n = kFaces[f];
        // Two axes spanning the face, ordered so that (u x v) = n: counter-clockwise seen from outside.
        float u[3] = {n[1], n[2], n[0]};
        // v is n x u. For n = (1, 0, 0), u is (0, 0, 1) and v is (0, -1, 0), so u x v gives n
        // back.
        float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const uint32_t base = uint32_t(pos.size() / 3);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            for (int k = 0; k < 3; ++k) {
                pos.push_back(0.5f * (n[k] + c[0] * u[k] + c[1] * v[k]));
                nrm.push_back(n[k]);
            }
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(base + i);
    }
    GltfBuilder b;
    const int p = b.Floats(pos, "VEC3");
    const int n = b.Floats(nrm, "VEC3");
    const int i = b.Indices(idx, o.IndexType);
    std::string material = "{\"pbrMetallicRoughness\":{\"baseColorFactor\":" + Floats4(o.BaseColor, 4) +
                           ",\"metallicFactor\":0,\"roughnessFactor\":0.6}";
    // The cutoff is written only together with a mode, so an empty AlphaMode leaves AlphaCutoff
    // without effect.
    if (!o.AlphaMode.empty()) material += ",\"alphaMode\":\"" + o.AlphaMode + "\",\"alphaCutoff\":" + Num(o.AlphaCutoff);
    if (o.DoubleSided) material += ",\"doubleSided\":true";
    b.Materials.push_back(material + "}");
    b.Mesh(GltfBuilder::Primitive(p, i, 0, n));
    b.Node("\"mesh\":0,\"scale\":" + Floats4(o.NodeScale, 3));
    if (o.ClipSeconds > 0) SpinClip(b, o.ClipSeconds);
    return b.Glb();
}

std::vector<uint8_t> SphereGlb(uint32_t triangles, float clipSeconds) {
    // The mesh has 2 * rings * segments triangles, rounded down: 1000 gives 15 rings, 33 segments
    // and 990 triangles. The minimums keep it a closed solid of 12 triangles even for 0.
    const uint32_t rings = std::max<uint32_t>(2, uint32_t(std::sqrt(double(triangles) / 4.0)));
    const uint32_t segments = std::max<uint32_t>(3, triangles / (2 * rings));
    std::vector<float> pos, nrm;
    std::vector<uint32_t> idx;
    for (uint32_t r = 0; r <= rings; ++r) {
        const double th = M_PI * r / rings;
        for (uint32_t s = 0; s <= segments; ++s) {
            const double ph = 2 * M_PI * s / segments;
            const float x = float(std::sin(th) * std::cos(ph)), y = float(std::cos(th)), z = float(std::sin(th) * std::sin(ph));
            pos.insert(pos.end(), {x * 0.5f, y * 0.5f, z * 0.5f});
            nrm.insert(nrm.end(), {x, y, z});
        }
    }
    for (uint32_t r = 0; r < rings; ++r)
        for (uint32_t s = 0; s < segments; ++s) {
            const uint32_t a = r * (segments + 1) + s, c = a + segments + 1;
            idx.insert(idx.end(), {a, a + 1, c, a + 1, c + 1, c});
        }
    GltfBuilder b;
    const int p = b.Floats(pos, "VEC3");
    const int n = b.Floats(nrm, "VEC3");
    const int i = b.Indices(idx, 5125);
    b.Materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.2,0.5,0.9,1]}}");
    b.Mesh(GltfBuilder::Primitive(p, i, 0, n));
    b.Node("\"mesh\":0");
    if (clipSeconds > 0) SpinClip(b, clipSeconds);
    return b.Glb();
}

}  // namespace GltfTest
