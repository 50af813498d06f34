#include "graphics/VertexLayout.h"

#include <algorithm>

// The layout sizes alone, in a library of their own: the asset text readers use them without
// linking the device layer.
namespace Oskeldar::Quorvane::Graphics {

uint32_t VertexComponentBytes(uint8_t formatCode) {
    switch (formatCode) {
        case 0: case 10: case 11: return 4;
        case 2: case 3: case 6: case 7: return 1;
        case 1: case 4: case 5: case 8: case 9: return 2;
        default: return 0;
    }
}

uint32_t VertexLayout::StreamCount(const VertexLayout& layout) {
    uint32_t n = 0;
    for (const VertexAttribute& a : layout.attributes) n = std::max<uint32_t>(n, uint32_t(a.slot) + 1);
    return n;
}

uint32_t VertexLayout::StreamStride(const VertexLayout& layout, uint32_t slot) {
    uint32_t bytes = 0;
    for (const VertexAttribute& a : layout.attributes)
        if (a.slot == slot) bytes += uint32_t(a.components) * VertexComponentBytes(a.format);
    return bytes;
}

}  // namespace Oskeldar::Quorvane::Graphics
