// Feeds arbitrary bytes to every column-codec decoder with an exact-size destination; the
// first byte picks the decoder and the destination's size, so reads and writes past either
// block are caught, and a decoder's result is a failure or a length that fits. Valid
// encodings made from the same bytes must round-trip.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDbCodecs.h"

namespace {

// One codec's encode and decode of `values` (whole 32-bit values) give the values back.
template <typename Encode, typename Decode>
void RoundTrip(const std::vector<uint8_t>& values, uint64_t bytes, Encode encode, Decode decode) {
    std::vector<uint8_t> enc(bytes * 2 + 300), dec(bytes + 16);
    const int64_t e = encode(values.data(), bytes, enc.data(), enc.size());
    if (e < 0 || uint64_t(e) > enc.size()) __builtin_trap();
    if (decode(enc.data(), uint64_t(e), dec.data(), bytes) != int64_t(bytes)) __builtin_trap();
    if (bytes && std::memcmp(dec.data(), values.data(), bytes) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint64_t capacity = uint64_t(data[1]) * 64;
    std::vector<uint8_t> src(data + 2, data + size);
    std::vector<uint8_t> dst(capacity);
    int64_t r = 0;
    switch (mode % 6) {
        case 0: r = dodb_lz4_decompress(src.data(), src.size(), dst.data(), dst.size()); break;
        case 1: r = dodb_lz4_decompress_fast(src.data(), src.size(), dst.data(), dst.size()); break;
        case 2: r = dodb_rle_decode(src.data(), src.size(), dst.data(), dst.size()); break;
        case 3: r = dodb_delta_packed_decode(src.data(), src.size(), dst.data(), dst.size()); break;
        case 4: r = dodb_dict_decode(src.data(), src.size(), dst.data(), dst.size()); break;
        default: r = dodb_delta_decode(src.data(), src.size(), dst.data(), dst.size()); break;
    }
    if (r > int64_t(capacity)) __builtin_trap();
    // Round trips need bytes to encode: a two-byte input has none.
    if (src.empty()) return 0;
    std::vector<uint8_t> enc(src.size() * 2 + 300), dec(src.size() + 16);
    const int64_t e = dodb_lz4_compress(src.data(), src.size(), enc.data(), enc.size());
    if (e < 0 || dodb_lz4_decompress_fast(enc.data(), uint64_t(e), dec.data(), src.size()) != int64_t(src.size()) ||
        std::memcmp(dec.data(), src.data(), src.size()) != 0)
        __builtin_trap();
    const uint64_t bytes = src.size() & ~uint64_t(3);
    RoundTrip(src, bytes, [](const void* s, uint64_t n, void* d, uint64_t c) {
        int sorted = 0;
        return dodb_rle_encode(s, n, d, c, &sorted);
    }, dodb_rle_decode);
    RoundTrip(src, bytes, dodb_delta_packed_encode, dodb_delta_packed_decode);
    RoundTrip(src, bytes, dodb_dict_encode, dodb_dict_decode);
    RoundTrip(src, bytes, dodb_delta_encode, dodb_delta_decode);
    return 0;
}
