#pragma once
// The cooked mesh image ".qvmesh" (magic "QVMS", version 6): packed vertex streams, the
// index bytes in their final width, bounds, submesh records and an optional meshlet set,
// little-endian with every array on a 4-byte boundary. The reader views the vertex and
// index bytes in place (the image must outlive the view) and copies the rest; it checks
// every size, count and meshlet reference against the image. Stateless; any thread.
#include "graphics/Mesh/MeshTypes.h"
#include "graphics/VertexLayout.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct QvMeshSubmesh {
    uint32_t first = 0;
    uint32_t second = 0;
    uint8_t third = 0;
};

struct QvMesh {
    std::vector<Graphics::VertexAttribute> attributes;  // slot = the stream
    uint8_t indexFormat = 3;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t flags = 0;  // read only: the header flags as stored
    float bounds[6] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    std::vector<QvMeshSubmesh> submeshes;
    const uint8_t* vertexBytes = nullptr;
    uint32_t vbBytes = 0;
    const uint8_t* indexBytes = nullptr;
    uint32_t ibBytes = 0;
    uint32_t extraFlags = 0;  // written only: OR-ed into the header flags
    // Written when it has at least one header; the reader empties it, then fills it from
    // the image's meshlet section.
    Graphics::MeshletSet meshlets;

    static constexpr uint32_t kVersion = 6;

    // The whole image, or empty (logged at ERROR) for more than 255 attributes or a
    // meshlet set whose arrays disagree.
    static std::vector<uint8_t> Serialize(const QvMesh& mesh);
    static bool WriteFile(const std::string& path, const QvMesh& mesh);
    // False with one message in `error`; `out` is then not to be used.
    static bool Read(const uint8_t* data, size_t size, QvMesh& out, std::string& error);
    // Every index of a read image names one of its vertices; the reader checks sizes only.
    // False with "index N is V, past vertexCount C".
    static bool CheckIndices(const QvMesh& view, std::string& error);
};

}  // namespace Oskeldar::Quorvane
