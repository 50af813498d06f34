// Font-table costs: WOFF decoding of DejaVu Sans against zlib's uncompress of the same table
// streams, and kerning and ligature extraction for DejaVu Sans over the default run-time
// charset (time and peak memory).
#include "Ui/Fonts/Charset.h"
#include "Ui/Fonts/FontLoad.h"
#include "Ui/Fonts/OpenTypeLayout.h"
#include "Ui/Fonts/FontBytes.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using FontBytes::U16;
using FontBytes::U32;
std::vector<uint8_t> ReadAll(const char* path) { return FontBytes::ReadFile(path); }
void Add32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

struct Stream {
    size_t offset, compLength, origLength;
};
struct Woff {
    std::vector<uint8_t> bytes;
    std::vector<Stream> streams;
    size_t decoded = 0;
};

// DejaVu Sans as WOFF, every table zlib-compressed.
const Woff& DejaVuWoff() {
    static const Woff w = [] {
        Woff w;
        std::vector<uint8_t> src = ReadAll(kDejaVu);
        const uint32_t n = U16(&src[4]);
        std::vector<std::vector<uint8_t>> packed;
        std::vector<uint8_t> dir;
        size_t at = 44 + 20 * n;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* r = &src[12 + 16 * i];
            const uint32_t off = U32(r + 8), len = U32(r + 12);
            uLongf zl = compressBound(len);
            std::vector<uint8_t> z(zl);
            compress2(z.data(), &zl, &src[off], len, 9);
            z.resize(zl);
            if (zl >= len) {  // stored as is, as WOFF requires when compression does not help
                z.assign(&src[off], &src[off] + len);
                zl = len;
            }
            Add32(dir, U32(r));
            Add32(dir, uint32_t(at));
            Add32(dir, uint32_t(zl));
            Add32(dir, len);
            Add32(dir, U32(r + 4));
            w.streams.push_back({at, zl, len});
            w.decoded += len;
            at += (zl + 3) & ~size_t(3);
            packed.push_back(std::move(z));
        }
        w.bytes.assign(44, 0);
        std::memcpy(w.bytes.data(), "wOFF\0\1\0\0", 8);
        w.bytes.insert(w.bytes.end(), dir.begin(), dir.end());
        for (auto& z : packed) {
            w.bytes.insert(w.bytes.end(), z.begin(), z.end());
            w.bytes.resize((w.bytes.size() + 3) & ~size_t(3));
        }
        const uint32_t size = uint32_t(w.bytes.size());
        for (int k = 0; k < 4; ++k) w.bytes[8 + k] = uint8_t(size >> (24 - 8 * k));
        w.bytes[12] = uint8_t(n >> 8);
        w.bytes[13] = uint8_t(n);
        return w;
    }();
    return w;
}

void BM_WoffDecode(benchmark::State& state) {
    const Woff& w = DejaVuWoff();
    std::vector<uint8_t> out;
    std::string error;
    if (!FontLoad::DecodeWoff(w.bytes.data(), w.bytes.size(), out, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Every decoded table is the source's (DejaVu's directory is already in tag order).
    const std::vector<uint8_t> src = ReadAll(kDejaVu);
    for (uint32_t i = 0; i < U16(&src[4]); ++i) {
        const uint8_t* a = &src[12 + 16 * i];
        const uint8_t* b = &out[12 + 16 * i];
        if (U32(a) != U32(b) || U32(a + 12) != U32(b + 12) || std::memcmp(&src[U32(a + 8)], &out[U32(b + 8)], U32(a + 12))) {
            state.SkipWithError("a decoded table differs from the source");
            return;
        }
    }
    for (auto _ : state) {
        FontLoad::DecodeWoff(w.bytes.data(), w.bytes.size(), out, error);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.decoded));
}
BENCHMARK(BM_WoffDecode)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressSameStreams(benchmark::State& state) {
    const Woff& w = DejaVuWoff();
    std::vector<uint8_t> out(w.decoded);
    // The peer's result first: every stream inflates to its declared length.
    for (const Stream& s : w.streams) {
        uLongf len = s.origLength;
        if (s.compLength != s.origLength &&
            (uncompress(out.data(), &len, &w.bytes[s.offset], s.compLength) != Z_OK || len != s.origLength)) {
            state.SkipWithError("zlib does not inflate the streams");
            return;
        }
    }
    for (auto _ : state) {
        size_t at = 0;
        for (const Stream& s : w.streams) {
            uLongf len = s.origLength;
            if (s.compLength == s.origLength) std::memcpy(out.data() + at, &w.bytes[s.offset], len);
            else uncompress(out.data() + at, &len, &w.bytes[s.offset], s.compLength);
            at += s.origLength;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.decoded));
}
BENCHMARK(BM_ZlibUncompressSameStreams)->Unit(benchmark::kMillisecond);

struct CharsetGlyphs {
    std::vector<uint8_t> face = ReadAll(kDejaVu);
    std::vector<uint16_t> glyphs;
    CharsetGlyphs() {
        ParsedCharset charset;
        std::string error;
        if (!FontLoad::ParseCharset(FontLoad::kDefaultCharset, charset, error)) std::abort();
        FT_Library lib;
        FT_Face f;
        FT_Init_FreeType(&lib);
        FT_New_Memory_Face(lib, face.data(), FT_Long(face.size()), 0, &f);
        for (auto [lo, hi] : charset.ranges)
            for (uint32_t cp = lo; cp <= hi; ++cp)
                if (FT_UInt g = FT_Get_Char_Index(f, cp)) glyphs.push_back(uint16_t(g));
        FT_Done_Face(f);
        FT_Done_FreeType(lib);
        std::sort(glyphs.begin(), glyphs.end());
        glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
    }
};

double PeakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

void BM_KerningAndLigaturesDefaultCharset(benchmark::State& state) {
    static const CharsetGlyphs c;
    std::vector<GlyphKernPair> pairs;
    std::vector<LigatureRule> rules;
    for (auto _ : state) {
        OpenTypeKerning::ExtractPairs(c.face.data(), c.face.size(), c.glyphs.data(), uint32_t(c.glyphs.size()), pairs);
        OpenTypeLigatures::Extract(c.face.data(), c.face.size(), c.glyphs.data(), uint32_t(c.glyphs.size()), rules);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["glyphs"] = double(c.glyphs.size());
    state.counters["pairs"] = double(pairs.size());
    state.counters["rules"] = double(rules.size());
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_KerningAndLigaturesDefaultCharset)->Unit(benchmark::kMillisecond);

}  // namespace
