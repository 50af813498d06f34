/*
 * Turns a byte vector into a compressed one with a single call per format, and builds the plain
 * inputs to feed in. Each encoder sizes its output by the library's worst-case bound, encodes in
 * one pass and shrinks the vector to the bytes written. The only state carried between calls is
 * the generator passed to RandomBody, so a fixed seed repeats the same bodies.
 */
#pragma once
// Test bodies made by the libraries' own encoders: zlib's deflate with its three wrappers,
// brotli's encoder and zstd's compressor.
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Fetch::TestEncoders {

using Bytes = std::vector<uint8_t>;

// zlib windowBits, passed on unchanged: a 32 KB window (15) each time, negated for no header or
// trailer, plus 16 for gzip.
enum class Wrap { Raw = -15, Zlib = 15, Gzip = 31 };

inline Bytes Deflate(const Bytes& in, Wrap wrap, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, int(wrap), 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the level and wrapper already set in z, so it follows deflateInit2.
    Bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline Bytes Brotli(const Bytes& in, int quality = 5) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
    Bytes out(size);
    // size goes in as the capacity and comes back as the encoded length.
    BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &size, out.data());
    out.resize(size);
    return out;
}

inline Bytes Zstd(const Bytes& in, int level = 3) {
    Bytes out(ZSTD_compressBound(in.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level));
    return out;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Words from a small vocabulary (compresses like markup) or uniform random bytes.
inline Bytes RandomBody(std::mt19937_64& rng, size_t size, bool textLike) {
    static const char* words[] = {"<div ", "class=", "\"nav\"", "</div>", " the ", "body", "{color:red}", "\n",
                                  "function", " 42 ", "href=\"/a/b\"", "<p>", "lorem ", "ipsum "};
    Bytes b;
    b.reserve(size);
    if (textLike) {
        while (b.size() < size) {
            std::string_view w = words[rng() % (sizeof words / sizeof *words)];
            // The last word is cut to reach exactly size: 7 could give "<div cl".
            for (char c : w)
                if (b.size() < size) b.push_back(uint8_t(c));
        }
    } else {
        while (b.size() < size) b.push_back(uint8_t(rng()));
    }
    return b;
}

}  // namespace Oskeldar::Brevanta::Fetch::TestEncoders
