// Outside bytes through Mesh::LoadCookedImage on a mesh without a device: the index scan,
// the stream split and the CPU copies the upload makes must stay inside the image, and a
// loaded mesh's indices name its vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane::Graphics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    Mesh mesh(1);
    std::string error;
    if (!mesh.LoadCookedImage(bytes.data(), bytes.size(), error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (uint32_t i : mesh.cpuIndices)
        if (i >= mesh.vertexCount) std::abort();
    if (mesh.meshlets && mesh.meshlets->meshlets.empty()) std::abort();
    return 0;
}
