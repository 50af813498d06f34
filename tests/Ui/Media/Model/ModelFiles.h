#pragma once
// Generated model files for the model system and renderer tests: a unit cube (24 vertices
// with face normals, 36 indices) with one material, optionally spinning through a clip,
// and a subdivided sphere of a chosen triangle count for the benchmark.
#include <cstdint>
#include <string>
#include <vector>

namespace GltfTest {

struct CubeOptions {
    float BaseColor[4] = {0.8f, 0.3f, 0.1f, 1.0f};
    float ClipSeconds = 0;     // > 0: a rotation clip of this length on the cube's node
    int IndexType = 5123;      // 5123 16-bit, 5125 32-bit
    std::string AlphaMode;     // empty: OPAQUE
    float AlphaCutoff = 0.5f;
    bool DoubleSided = false;
    float NodeScale[3] = {1, 1, 1};  // one negative axis mirrors the node
};

std::vector<uint8_t> CubeGlb(const CubeOptions& options = {});
// About `triangles` triangles (a latitude-longitude sphere), 32-bit indices, a spin clip.
std::vector<uint8_t> SphereGlb(uint32_t triangles, float clipSeconds);

}  // namespace GltfTest
