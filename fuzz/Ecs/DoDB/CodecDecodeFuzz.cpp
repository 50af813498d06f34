// Feeds arbitrary bytes to every column-codec decoder with an exact-size destination; the
// first byte picks the decoder and the destination's size, so reads and writes past either
// block are caught. Valid encodings made from the same bytes must round-trip.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDbCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint64_t capacity = uint64_t(data[1]) * 64;
    std::vector<uint8_t> src(data + 2, data + size);
    std::vector<uint8_t> dst(capacity);
    switch (mode % 6) {
        case 0: dodb_lz4_decompress(src.data(), src.size(), dst.data(), dst.size()); break;
        case 1: dodb_lz4_decompress_fast(src.data(), src.size(), dst.data(), dst.size()); break;
        case 2: dodb_rle_decode(src.data(), src.size(), dst.data(), dst.size()); break;
        case 3: dodb_delta_packed_decode(src.data(), src.size(), dst.data(), dst.size()); break;
        case 4: dodb_dict_decode(src.data(), src.size(), dst.data(), dst.size()); break;
        default: dodb_delta_decode(src.data(), src.size(), dst.data(), dst.size()); break;
    }
    // round trips over the input taken as values
    const uint64_t bytes = src.size() & ~uint64_t(3);
    std::vector<uint8_t> enc(bytes * 2 + 300), dec(bytes + 16);
    int64_t e = dodb_lz4_compress(src.data(), src.size(), enc.data(), enc.size());
    if (e < 0 || dodb_lz4_decompress_fast(enc.data(), uint64_t(e), dec.data(), src.size()) != int64_t(src.size()) ||
        std::memcmp(dec.data(), src.data(), src.size()) != 0)
        __builtin_trap();
    int sorted = 0;
    e = dodb_rle_encode(src.data(), bytes, enc.data(), enc.size(), &sorted);
    if (e < 0 || dodb_rle_decode(enc.data(), uint64_t(e), dec.data(), bytes) != int64_t(bytes) ||
        std::memcmp(dec.data(), src.data(), bytes) != 0)
        __builtin_trap();
    e = dodb_delta_packed_encode(src.data(), bytes, enc.data(), enc.size());
    if (e < 0 || dodb_delta_packed_decode(enc.data(), uint64_t(e), dec.data(), bytes) != int64_t(bytes) ||
        std::memcmp(dec.data(), src.data(), bytes) != 0)
        __builtin_trap();
    e = dodb_dict_encode(src.data(), bytes, enc.data(), enc.size());
    if (e < 0 || dodb_dict_decode(enc.data(), uint64_t(e), dec.data(), bytes) != int64_t(bytes) ||
        std::memcmp(dec.data(), src.data(), bytes) != 0)
        __builtin_trap();
    return 0;
}
