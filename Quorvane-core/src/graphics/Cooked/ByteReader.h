#pragma once
// A little-endian read cursor over a byte range for the cooked-image readers. A read past
// the end gives 0, moves the cursor to the end and clears ok for good, so a parse can read
// a whole header and test ok once.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Oskeldar::Quorvane {

struct ByteReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    bool ok = true;

    bool Take(size_t n, void* out) {
        if (!ok || n > size - position) {
            position = size;
            ok = false;
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, data + position, n);
        position += n;
        return true;
    }
    uint8_t ReadU8() {
        uint8_t b = 0;
        Take(1, &b);
        return b;
    }
    uint16_t ReadU16() {
        uint8_t b[2];
        Take(2, b);
        return uint16_t(b[0] | (b[1] << 8));
    }
    uint32_t ReadU32() {
        uint8_t b[4];
        Take(4, b);
        return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    }
    float ReadF32() {
        const uint32_t bits = ReadU32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // To the next multiple of 4 from the image start, never past the end.
    void AlignTo4() {
        size_t p = (position + 3) & ~size_t(3);
        position = p > size ? size : p;
    }
};

}  // namespace Oskeldar::Quorvane
