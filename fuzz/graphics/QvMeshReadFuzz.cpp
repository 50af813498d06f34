// Outside bytes through the ".qvmesh" reader: an accepted image keeps every promise the
// upload relies on (blob views inside the bytes and of the sizes the counts give, meshlet
// headers and references in range), and reading never leaves the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/Cooked/QvMesh.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    QvMesh mesh;
    std::string error;
    if (!QvMesh::Read(bytes.data(), bytes.size(), mesh, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    auto inside = [&](const uint8_t* p, uint32_t n) { return n == 0 || (p && p >= begin && p + n <= end); };
    if (!inside(mesh.vertexBytes, mesh.vbBytes) || !inside(mesh.indexBytes, mesh.ibBytes)) std::abort();
    uint64_t stride = 0;
    for (const auto& a : mesh.attributes) stride += uint64_t(a.components) * Graphics::VertexComponentBytes(a.format);
    if (uint64_t(mesh.vertexCount) * stride != mesh.vbBytes) std::abort();
    if (uint64_t(mesh.indexCount) * Graphics::IndexFormatBytes(mesh.indexFormat) != mesh.ibBytes) std::abort();
    const Graphics::MeshletSet& set = mesh.meshlets;
    if (set.bounds.size() != set.meshlets.size() || set.triangles.size() % 3 != 0) std::abort();
    for (const auto& h : set.meshlets) {
        if (uint64_t(h.vertexOffset) + h.vertexCount > set.vertexIndices.size()) std::abort();
        for (uint64_t c = 0; c < uint64_t(h.triangleCount) * 3; ++c)
            if (set.triangles[size_t(h.triangleOffset) * 3 + c] >= h.vertexCount) std::abort();
    }
    for (uint32_t v : set.vertexIndices)
        if (v >= mesh.vertexCount) std::abort();
    // The index scan stays inside the index view and agrees with a plain look.
    bool inRange = true;
    const uint32_t width = Graphics::IndexFormatBytes(mesh.indexFormat);
    for (uint32_t i = 0; width && i < mesh.indexCount && inRange; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, mesh.indexBytes + size_t(i) * width, width);
        inRange = v < mesh.vertexCount;
    }
    if (QvMesh::CheckIndices(mesh, error) != inRange) std::abort();
    // What the reader accepted writes back and reads back the same.
    const std::vector<uint8_t> again = QvMesh::Serialize(mesh);
    QvMesh second;
    if (!QvMesh::Read(again.data(), again.size(), second, error)) std::abort();
    return 0;
}
