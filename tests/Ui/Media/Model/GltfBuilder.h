#pragma once
// Writes small glTF 2.0 files for the tests by hand: JSON text, a GLB container with its
// binary chunk, or a JSON file whose buffer is a base64 data URI. Objects are given as
// JSON text, so a test can write any field, broken ones included.
#include <cstdint>
#include <string>
#include <vector>

namespace GltfTest {

using Bytes = std::vector<uint8_t>;

struct GltfBuilder {
    Bytes Bin;
    std::vector<std::string> BufferViews, Accessors, Meshes, Nodes, Materials, Textures, Images, Animations, Scenes;
    std::string Scene = "0";      // empty: no "scene"
    std::string TopExtra;         // more top-level members, each followed by a comma
    std::string Version = "2.0";
    std::string BufferUri;        // empty: the GLB chunk or a data URI, by the output
    int64_t ByteLengthDelta = 0;  // added to the declared buffer length

    int View(const void* data, size_t size, size_t align = 4, const std::string& extra = "");
    int Accessor(int view, int componentType, size_t count, const char* type, const std::string& extra = "");
    int Floats(const std::vector<float>& v, const char* type);
    int Indices(const std::vector<uint32_t>& v, int componentType = 5125);
    // One triangle primitive's JSON from accessors (-1: none) and a material (-1: none).
    static std::string Primitive(int position, int indices, int material = -1, int normal = -1, int uv = -1,
                                 int color = -1);
    int Mesh(const std::string& primitives, const std::string& extra = "");
    int Node(const std::string& body);
    // A mesh of one triangle list over the given positions and indices; returns the mesh.
    int TriangleMesh(const std::vector<float>& positions, const std::vector<uint32_t>& indices, int material = -1);

    std::string Json(bool withBinChunk) const;
    Bytes Glb() const;
    Bytes DataUriGltf() const;
};

std::string Base64(const uint8_t* data, size_t size);
std::string Num(double v);

}  // namespace GltfTest
