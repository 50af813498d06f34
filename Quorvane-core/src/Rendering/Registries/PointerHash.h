#pragma once
// 64-bit FNV-1a over a pointer's 8 bytes, least significant first: the registries' pointer
// key and the pointer term of the material hash.
#include <cstdint>

namespace Oskeldar::Quorvane::Rendering {

inline uint64_t PointerFnv(const void* p) {
    const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(p));
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace Oskeldar::Quorvane::Rendering
