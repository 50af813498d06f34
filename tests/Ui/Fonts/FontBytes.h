#pragma once
// Big-endian byte helpers shared by the font tests that build or cut sfnt and WOFF files.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace FontBytes {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
inline uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t U32(const uint8_t* p) { return U16(p) << 16 | U16(p + 2); }
inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    Put16(v, at, x >> 16);
    Put16(v, at + 2, x);
}

}  // namespace FontBytes
