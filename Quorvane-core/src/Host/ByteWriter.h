#pragma once
// Little-endian append helpers shared by the engine's cooked-asset writers (fonts, mesh
// and texture images, WAV capture). They rely on exactly this byte order and padding.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::ByteWriter {

inline void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

inline void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void PutBytes(std::vector<uint8_t>& out, const void* data, size_t count) {
    if (count == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + count);
}

inline void PadTo4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace Oskeldar::Quorvane::ByteWriter
