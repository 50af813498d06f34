// Outside text through the OBJ reader: every index names a vertex, the index list holds whole
// triangles, colours are absent or one per vertex, and no normal is NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Import/Model/ObjLoader.h"

using namespace Oskeldar::Quorvane::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ObjVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<float> colors;
    std::string library;
    if (!ObjLoader::ParseObjText(text, vertices, indices, &colors, &library)) std::abort();
    if (indices.size() % 3 != 0) std::abort();
    for (uint32_t i : indices)
        if (i >= vertices.size()) std::abort();
    if (!colors.empty() && colors.size() != 4 * vertices.size()) std::abort();
    for (const ObjVertex& v : vertices)
        for (float n : v.normal)
            if (std::isnan(n)) std::abort();
    if (library.find('\n') != std::string::npos) std::abort();
    return 0;
}
