// The WOFF2 decoder: hand-built files for each check and each glyph form, then every
// DejaVu and Liberation face (and a fontTools collection) compressed by woff2_compress
// against woff2_decompress's decoding of the same file, read back by a plain glyf parser,
// FreeType and fontTools; last, the decoder registered with the engine's font loader.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Compile/Woff2.h"
#include "Core/Error.h"
#include "Host/Arena.h"
#include "Ui/Fonts/FontLoad.h"

namespace {

using namespace Oskeldar::Brevanta;
namespace Quorvane = Oskeldar::Quorvane;
using Compile::Woff2DecodeCallback;
using Core::Error;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t T(const char* s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}
void P16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void P32(Bytes& b, uint32_t v) {
    P16(b, v >> 16);
    P16(b, v);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}
uint16_t G16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t G32(const uint8_t* p) { return uint32_t(G16(p)) << 16 | G16(p + 2); }
void Base128(Bytes& b, uint32_t v, bool padded = false) {
    uint8_t digits[5];
    int n = 0;
    do {
        digits[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    if (padded) b.push_back(0x80);
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(digits[i] | (i ? 0x80 : 0)));
}
void U255(Bytes& b, uint32_t v) {
    if (v < 253) b.push_back(uint8_t(v));
    else if (v < 506) {
        b.push_back(255);
        b.push_back(uint8_t(v - 253));
    } else {
        b.push_back(253);
        P16(b, v);
    }
}
Bytes Brotli(const Bytes& in) {
    size_t n = BrotliEncoderMaxCompressedSize(in.size()) + 16;
    Bytes out(n);
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &n, out.data()));
    out.resize(n);
    return out;
}

int KnownIndex(uint32_t tag) {
    const char* known[] = {"cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf", "loca"};
    for (int i = 0; i < 12; ++i)
        if (T(known[i]) == tag) return i;
    return 63;
}

// One table of a hand-built file: its stream bytes and how the directory describes it.
struct Table {
    uint32_t tag = 0;
    uint8_t version = 0;
    Bytes data;                         // stream bytes
    std::optional<uint32_t> original;   // original length when it differs from data.size()
    std::optional<uint32_t> transform;  // transform length written for a transformed table
    bool paddedLength = false;          // original length with a leading 0x80 digit
};

Table Tab(uint32_t tag, uint8_t version, Bytes data) {
    Table t;
    t.tag = tag;
    t.version = version;
    t.data = std::move(data);
    return t;
}

bool Transformed(const Table& t) {
    if (t.tag == T("glyf") || t.tag == T("loca")) return t.version == 0;
    return t.tag == T("hmtx") && t.version == 1;
}

struct Woff2File {
    uint32_t flavor = 0x00010000;
    std::vector<Table> tables;
    std::vector<std::vector<uint32_t>> fonts;  // a collection's fonts as table indexes
    std::vector<uint32_t> fontFlavors;
    int lengthDelta = 0;
    uint32_t privateSize = 0;  // a private block of zeros after the font data

    Bytes Build() const {
        Bytes dir, stream;
        for (const Table& t : tables) {
            const int k = KnownIndex(t.tag);
            dir.push_back(uint8_t(k | t.version << 6));
            if (k == 63) P32(dir, t.tag);
            Base128(dir, t.original.value_or(uint32_t(t.data.size())), t.paddedLength);
            if (Transformed(t)) Base128(dir, t.transform.value_or(uint32_t(t.data.size())));
            stream.insert(stream.end(), t.data.begin(), t.data.end());
        }
        if (!fonts.empty()) {
            P32(dir, 0x00010000);
            U255(dir, uint32_t(fonts.size()));
            for (size_t f = 0; f < fonts.size(); ++f) {
                U255(dir, uint32_t(fonts[f].size()));
                P32(dir, fontFlavors.empty() ? 0x00010000 : fontFlavors[f]);
                for (uint32_t i : fonts[f]) U255(dir, i);
            }
        }
        const Bytes packed = Brotli(stream);
        Bytes f;
        P32(f, T("wOF2"));
        P32(f, fonts.empty() ? flavor : T("ttcf"));
        P32(f, 0);  // length, below
        P16(f, uint32_t(tables.size()));
        P16(f, 0);
        P32(f, 0);
        P32(f, uint32_t(packed.size()));
        P32(f, 0x00010000);
        for (int i = 0; i < 5; ++i) P32(f, 0);
        f.insert(f.end(), dir.begin(), dir.end());
        f.insert(f.end(), packed.begin(), packed.end());
        if (privateSize) {
            while (f.size() % 4) f.push_back(0);
            Set32(f, 40, uint32_t(f.size()));
            Set32(f, 44, privateSize);
            f.insert(f.end(), privateSize, 0);
        }
        Set32(f, 8, uint32_t(int64_t(f.size()) + lengthDelta));
        return f;
    }
};

// A transformed glyf: the seven streams and the bitmaps, serialised with their header.
struct GlyfStreams {
    uint16_t options = 0, glyphs = 0, indexFormat = 0;
    Bytes contours, points, flags, glyph, composite, bboxBitmap, bbox, instructions, overlap;

    void Reserve() { bboxBitmap.assign((glyphs + 31) / 32 * 4, 0); }
    void Box(uint32_t g, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
        bboxBitmap[g >> 3] |= uint8_t(0x80 >> (g & 7));
        P16(bbox, uint16_t(x0));
        P16(bbox, uint16_t(y0));
        P16(bbox, uint16_t(x1));
        P16(bbox, uint16_t(y1));
    }
    // A simple glyph of one contour whose points all move by dx in x, all on-curve.
    void Line(uint32_t count, uint8_t dx) {
        P16(contours, 1);
        U255(points, count);
        for (uint32_t i = 0; i < count; ++i) {
            flags.push_back(11);  // dx = +byte, dy = 0
            glyph.push_back(dx);
        }
        U255(glyph, 0);  // no instructions
    }
    void Empty() { P16(contours, 0); }
    // A composite of one component with byte arguments.
    void Composite(uint16_t component) {
        P16(contours, 0xFFFF);
        P16(composite, 0x0002);  // ARGS_ARE_XY_VALUES, no more components
        P16(composite, component);
        composite.push_back(0);
        composite.push_back(0);
    }
    Bytes Serialize() const {
        Bytes b;
        P16(b, 0);
        P16(b, options);
        P16(b, glyphs);
        P16(b, indexFormat);
        Bytes box = bboxBitmap;
        box.insert(box.end(), bbox.begin(), bbox.end());
        const Bytes* parts[] = {&contours, &points, &flags, &glyph, &composite, &box, &instructions, &overlap};
        for (int i = 0; i < 7; ++i) P32(b, uint32_t(parts[i]->size()));
        for (const Bytes* s : parts) b.insert(b.end(), s->begin(), s->end());
        return b;
    }
};

Bytes Head() {
    Bytes h(54, 0);
    Set32(h, 0, 0x00010000);
    Set32(h, 8, 0x12345678);  // a stale checkSumAdjustment the decoder must replace
    Set32(h, 12, 0x5F0F3CF5);
    h[18] = 0x08;  // unitsPerEm 2048
    return h;
}
Bytes Hhea(uint16_t hMetrics) {
    Bytes h(36, 0);
    Set32(h, 0, 0x00010000);
    h[34] = uint8_t(hMetrics >> 8);
    h[35] = uint8_t(hMetrics);
    return h;
}
Bytes Maxp(uint16_t glyphs) {
    Bytes m;
    P32(m, 0x00005000);
    P16(m, glyphs);
    return m;
}

// A plain font around a transformed glyf: head, hhea, maxp, glyf, loca and, when asked, a
// hmtx with the given transform flags.
Woff2File Font(const GlyfStreams& g, std::optional<uint8_t> hmtxFlags = std::nullopt) {
    Woff2File f;
    f.tables.push_back(Tab(T("head"), 0, Head()));
    f.tables.push_back(Tab(T("hhea"), 0, Hhea(g.glyphs)));
    f.tables.push_back(Tab(T("maxp"), 0, Maxp(g.glyphs)));
    f.tables.push_back(Tab(T("glyf"), 0, g.Serialize()));
    Table loca = Tab(T("loca"), 0, {});
    loca.original = (g.glyphs + 1u) * (g.indexFormat ? 4u : 2u);
    f.tables.push_back(loca);
    if (hmtxFlags) {
        Table h = Tab(T("hmtx"), 1, {});
        h.data.push_back(*hmtxFlags);
        for (uint32_t i = 0; i < g.glyphs; ++i) P16(h.data, 1000 + i);
        h.original = 4u * g.glyphs;
        f.tables.push_back(h);
    }
    return f;
}

struct Outcome {
    bool ok = false;
    Bytes out;
    std::string error;
};
Outcome Decode(const Bytes& file) {
    Outcome o;
    o.out.assign(3, 0xAA);  // must be cleared on failure
    o.ok = Woff2DecodeCallback(file.data(), file.size(), o.out, o.error);
    return o;
}
std::string Text(Error e) { return "WOFF2: " + std::string(Core::ErrorName(e)); }

// One sfnt's table records.
struct Record {
    uint32_t tag, checksum, offset, length;
};
std::vector<Record> Records(const Bytes& f, uint32_t at = 0) {
    std::vector<Record> r;
    const uint32_t n = G16(f.data() + at + 4);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = f.data() + at + 12 + 16 * i;
        r.push_back({G32(p), G32(p + 4), G32(p + 8), G32(p + 12)});
    }
    return r;
}
std::vector<uint32_t> FontOffsets(const Bytes& f) {
    if (G32(f.data()) != T("ttcf")) return {0};
    std::vector<uint32_t> o;
    for (uint32_t i = 0; i < G32(f.data() + 8); ++i) o.push_back(G32(f.data() + 12 + 4 * i));
    return o;
}
uint32_t Sum(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i += 4) {
        uint8_t w[4] = {};
        std::memcpy(w, p + i, std::min<size_t>(4, n - i));
        s += G32(w);
    }
    return s;
}

// ---- Hand-built files ----------------------------------------------------------------

TEST(Woff2Checks, HeaderDirectoryAndRatioCases) {
    GlyfStreams g;
    g.glyphs = 1;
    g.Reserve();
    g.Line(3, 1);
    const Bytes good = Font(g).Build();
    ASSERT_TRUE(Decode(good).ok) << Decode(good).error;

    struct Case {
        const char* name;
        Bytes file;
        Error want;
    };
    std::vector<Case> cases;
    cases.push_back({"47 bytes", Bytes(good.begin(), good.begin() + 47), Error::Truncated});
    Bytes woff1(48, 0);
    std::memcpy(woff1.data(), "wOFF", 4);
    cases.push_back({"wOFF signature", woff1, Error::Woff2Signature});
    {
        Woff2File f = Font(g);
        f.lengthDelta = 1;
        cases.push_back({"length one off", f.Build(), Error::Woff2Header});
    }
    {
        Bytes many = good;
        many[12] = uint8_t(4097 >> 8);
        many[13] = uint8_t(4097 & 0xFF);
        cases.push_back({"4097 tables", many, Error::CountOverBudget});
    }
    {
        Woff2File f = Font(g);
        f.tables[0].paddedLength = true;
        cases.push_back({"leading 0x80", f.Build(), Error::NonMinimalVarint});
    }
    {
        Woff2File f = Font(g, uint8_t(3));
        f.tables.back().version = 2;
        cases.push_back({"hmtx version 2", f.Build(), Error::Woff2Directory});
    }
    {
        Woff2File f = Font(g);
        f.tables[4].transform = 5;
        cases.push_back({"loca transform length", f.Build(), Error::Woff2Directory});
    }
    {
        Woff2File f = Font(g);
        f.tables[3].version = 3;  // glyf plain, loca transformed
        cases.push_back({"glyf and loca unequal", f.Build(), Error::Woff2Directory});
    }
    {
        Woff2File f = Font(g);
        std::swap(f.tables[3], f.tables[4]);
        cases.push_back({"loca before glyf", f.Build(), Error::Woff2Directory});
    }
    {
        Woff2File f = Font(g);
        f.tables[0].data.resize(11);
        cases.push_back({"short head", f.Build(), Error::Woff2Directory});
    }
    {
        Woff2File f = Font(g);
        f.tables.push_back(Tab(T("maxp"), 0, Maxp(1)));
        cases.push_back({"two maxp", f.Build(), Error::Woff2Directory});
    }
    {
        Woff2File f = Font(g);
        f.tables[4].original = 6;  // (1 + 1) * 2 is 4
        cases.push_back({"loca length", f.Build(), Error::Woff2Glyf});
    }
    {
        Bytes cut = good;
        cut.resize(cut.size() - 2);
        Set32(cut, 8, uint32_t(cut.size()));
        cases.push_back({"compressed data cut", cut, Error::Truncated});
    }
    for (const Case& c : cases) {
        const Outcome o = Decode(c.file);
        EXPECT_FALSE(o.ok) << c.name;
        EXPECT_TRUE(o.out.empty()) << c.name;
        EXPECT_EQ(o.error, Text(c.want)) << c.name;
    }
}

TEST(Woff2Checks, RatioOfStreamToFile) {
    // One table of zeros; a private block pads the file to exactly 100 bytes.
    for (uint32_t total : {10000u, 10001u}) {
        Woff2File f;
        f.tables.push_back(Tab(T("zzzz"), 0, Bytes(total, 0)));
        const Bytes probe = f.Build();
        f.privateSize = uint32_t(100 - ((probe.size() + 3) & ~size_t(3)));
        const Bytes file = f.Build();
        ASSERT_EQ(file.size(), 100u);
        const Outcome o = Decode(file);
        if (total == 10000) {
            ASSERT_TRUE(o.ok) << o.error;
            ASSERT_EQ(o.out.size(), 12u + 16u + 10000u);
            EXPECT_EQ(Records(o.out)[0].tag, T("zzzz"));
        } else {
            EXPECT_EQ(o.error, Text(Error::ContentRatioOverBudget));
        }
    }
}

TEST(Woff2Glyphs, EmptyAndCompositeBoxRules) {
    struct Case {
        const char* name;
        bool emptyWithBox;
        bool compositeWithBox;
        bool ok;
    };
    for (const Case c : {Case{"valid", false, true, true}, Case{"empty glyph with a box", true, true, false},
                         Case{"composite without a box", false, false, false}}) {
        GlyfStreams g;
        g.glyphs = 3;
        g.Reserve();
        g.Line(2, 5);
        g.Empty();
        if (c.emptyWithBox) g.Box(1, 0, 0, 1, 1);
        g.Composite(0);
        if (c.compositeWithBox) g.Box(2, -3, -4, 30, 40);
        const Outcome o = Decode(Font(g).Build());
        EXPECT_EQ(o.ok, c.ok) << c.name << ": " << o.error;
        if (!c.ok) {
            EXPECT_EQ(o.error, Text(Error::Woff2Glyf)) << c.name;
            EXPECT_TRUE(o.out.empty());
            continue;
        }
        // The composite keeps its explicit box and its component; loca has 4 entries.
        std::map<uint32_t, Record> r;
        for (const Record& x : Records(o.out)) r[x.tag] = x;
        const uint8_t* loca = o.out.data() + r[T("loca")].offset;
        const uint8_t* glyf = o.out.data() + r[T("glyf")].offset;
        const uint32_t g1 = G16(loca + 2) * 2u, g2 = G16(loca + 4) * 2u, end = G16(loca + 6) * 2u;
        EXPECT_EQ(g1, g2);  // the empty glyph has no bytes
        const uint8_t* comp = glyf + g2;
        EXPECT_EQ(G16(comp), 0xFFFF);
        EXPECT_EQ(int16_t(G16(comp + 2)), -3);
        EXPECT_EQ(int16_t(G16(comp + 8)), 40);
        EXPECT_EQ(G16(comp + 10), 0x0002);
        EXPECT_EQ(end - g2, 16u);
        EXPECT_EQ(r[T("glyf")].length, end);
    }
}

TEST(Woff2Glyphs, RepeatedFlagsAreFoldedWithACount) {
    // 5 points, then 300 points: 0x33 (on-curve, short positive x, same y) with the repeat
    // bit and a count, and after 255 repeats a fresh flag byte.
    GlyfStreams g;
    g.glyphs = 2;
    g.Reserve();
    g.Line(5, 1);
    g.Line(300, 1);
    const Outcome o = Decode(Font(g).Build());
    ASSERT_TRUE(o.ok) << o.error;
    std::map<uint32_t, Record> r;
    for (const Record& x : Records(o.out)) r[x.tag] = x;
    const uint8_t* glyf = o.out.data() + r[T("glyf")].offset;
    // Glyph 0: contours 1, box (1, 0, 5, 0), end point 4, no instructions.
    EXPECT_EQ(G16(glyf), 1);
    EXPECT_EQ(G16(glyf + 2), 1);
    EXPECT_EQ(G16(glyf + 6), 5);
    EXPECT_EQ(G16(glyf + 10), 4);
    EXPECT_EQ(G16(glyf + 12), 0);
    const Bytes first(glyf + 14, glyf + 14 + 7);
    EXPECT_EQ(first, (Bytes{0x3B, 4, 1, 1, 1, 1, 1}));
    const uint8_t* loca = o.out.data() + r[T("loca")].offset;
    const uint8_t* second = glyf + G16(loca + 2) * 2;
    EXPECT_EQ(G16(second + 10), 299);
    const uint8_t* flags = second + 14;
    EXPECT_EQ((Bytes{flags, flags + 4}), (Bytes{0x3B, 255, 0x3B, 43}));
}

TEST(Woff2Glyphs, ShortLocaLimit) {
    // 8,192 composites of 16 bytes make 131,072 bytes: over what a short loca can address.
    for (uint32_t count : {8191u, 8192u}) {
        GlyfStreams g;
        g.glyphs = uint16_t(count);
        g.Reserve();
        uint32_t seed = 12345;  // varied boxes keep the stream from compressing past the ratio
        for (uint32_t i = 0; i < count; ++i) {
            g.Composite(0);
            seed = seed * 1103515245 + 12345;
            g.Box(i, int16_t(seed >> 16), int16_t(seed), int16_t(seed >> 8), int16_t(seed >> 4));
        }
        const Outcome o = Decode(Font(g).Build());
        if (count == 8191) EXPECT_TRUE(o.ok) << o.error;
        else EXPECT_EQ(o.error, Text(Error::Woff2Glyf));
    }
}

TEST(Woff2Metrics, HmtxTransform) {
    GlyfStreams g;
    g.glyphs = 2;
    g.Reserve();
    g.Line(2, 7);  // xMin 7
    g.Composite(0);
    g.Box(1, -20, 0, 10, 10);
    {
        const Outcome o = Decode(Font(g, uint8_t(3)).Build());
        ASSERT_TRUE(o.ok) << o.error;
        std::map<uint32_t, Record> r;
        for (const Record& x : Records(o.out)) r[x.tag] = x;
        const uint8_t* h = o.out.data() + r[T("hmtx")].offset;
        EXPECT_EQ(r[T("hmtx")].length, 8u);
        EXPECT_EQ(G16(h), 1000);
        EXPECT_EQ(int16_t(G16(h + 2)), 7);
        EXPECT_EQ(G16(h + 4), 1001);
        EXPECT_EQ(int16_t(G16(h + 6)), -20);
    }
    EXPECT_EQ(Decode(Font(g, uint8_t(0)).Build()).error, Text(Error::Woff2Hmtx));
    EXPECT_EQ(Decode(Font(g, uint8_t(4)).Build()).error, Text(Error::Woff2Hmtx));
    {
        // A transformed hmtx before glyf in a plain font has no glyph count yet.
        Woff2File f = Font(g, uint8_t(3));
        Table h = f.tables.back();
        f.tables.pop_back();
        f.tables.insert(f.tables.begin() + 2, h);
        EXPECT_EQ(Decode(f.Build()).error, Text(Error::Woff2Hmtx));
    }
}

TEST(Woff2Collections, SharedHeadIsWrittenOnce) {
    Woff2File f;
    f.tables.push_back(Tab(T("head"), 0, Head()));
    f.tables.push_back(Tab(T("maxp"), 0, Maxp(7)));
    f.tables.push_back(Tab(T("maxp"), 0, Maxp(9)));
    f.fonts = {{0, 1}, {2, 0}};
    const Outcome o = Decode(f.Build());
    ASSERT_TRUE(o.ok) << o.error;
    const std::vector<uint32_t> offsets = FontOffsets(o.out);
    ASSERT_EQ(offsets.size(), 2u);
    const std::vector<Record> a = Records(o.out, offsets[0]), b = Records(o.out, offsets[1]);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].tag, T("head"));
    EXPECT_EQ(b[0].tag, T("head"));  // sorted by tag in the second font too
    EXPECT_EQ(a[0].offset, b[0].offset);
    EXPECT_NE(a[1].offset, b[1].offset);
    // Header (12 + 8), two offset tables of 2 records, head once (56), two maxp (8 each).
    EXPECT_EQ(o.out.size(), 20u + 2 * 44u + 56u + 16u);
    EXPECT_EQ(G16(o.out.data() + b[1].offset + 4), 9);
    // The shared head carries the last font's adjustment.
    const uint32_t adjustment = G32(o.out.data() + a[0].offset + 8);
    uint32_t sum = Sum(o.out.data() + offsets[1], 12 + 16 * 2);
    for (const Record& r : b) sum += r.checksum;
    EXPECT_EQ(adjustment, 0xB1B0AFBA - sum);

    Woff2File bad = f;
    bad.fonts = {{0, 3}};
    EXPECT_EQ(Decode(bad.Build()).error, Text(Error::IndexOutOfTable));
    bad.fonts = {{}};
    EXPECT_EQ(Decode(bad.Build()).error, Text(Error::Woff2Collection));
}

TEST(Woff2Checks, DecoderArenaIsTheDecodersCategory) {
    const Quorvane::ArenaStats before = Quorvane::ArenaCategoryStats(Quorvane::ArenaDecoders);
    auto d = Compile::Woff2Decoder::Create(Compile::Woff2Limits{1ull << 40, 1ull << 40, 1000},
                                           Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(d.has_value());
    const Quorvane::ArenaStats during = Quorvane::ArenaCategoryStats(Quorvane::ArenaDecoders);
    // Lowered to 30 MiB: the decoder's regions come to 7 M + 2 MiB and about 9 MiB of
    // tables; the content decoders' arena comes on top.
    EXPECT_GT(during.reservedBytes - before.reservedBytes, int64_t(7) * 31457280);
    EXPECT_LT(during.reservedBytes - before.reservedBytes, int64_t(7) * 31457280 + (int64_t(128) << 20));
    EXPECT_LT(during.committedBytes - before.committedBytes, int64_t(2) << 20);
    Compile::Woff2Decoder::Destroy(*d);
    EXPECT_EQ(Quorvane::ArenaCategoryStats(Quorvane::ArenaDecoders).reservedBytes, before.reservedBytes);
}

// ---- Real faces against the reference decoder -----------------------------------------

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* const kSamples[] = {
    "DejaVuSans",          "DejaVuSans-Bold",        "DejaVuSerif",           "DejaVuSerif-Bold",
    "DejaVuSansMono",      "DejaVuSansMono-Bold",    "LiberationSans-Regular", "LiberationSans-Bold",
    "LiberationSans-Italic", "LiberationSans-BoldItalic", "LiberationSerif-Regular", "LiberationSerif-Bold",
    "LiberationSerif-Italic", "LiberationSerif-BoldItalic", "LiberationMono-Regular", "LiberationMono-Bold",
    "LiberationMono-Italic", "LiberationMono-BoldItalic", "pair", "DejaVuSans-hmtx",
};

std::string Sample(const std::string& name, bool woff2) {
    return std::string(WOFF2_SAMPLES) + (woff2 ? "/src/" + name + ".woff2" : "/ref/" + name + ".ttf");
}

// A glyph as a plain reader sees it: contour ends, on-curve bits, absolute points and
// instructions for a simple glyph; the component bytes and instructions for a composite.
struct PlainGlyph {
    int16_t contours = 0;
    std::vector<uint16_t> ends;
    std::vector<uint8_t> onCurve;
    std::vector<int32_t> x, y;
    Bytes instructions, components;
    bool operator==(const PlainGlyph&) const = default;
};

PlainGlyph ReadGlyph(const uint8_t* g, size_t length) {
    PlainGlyph p;
    if (length == 0) return p;
    p.contours = int16_t(G16(g));
    const uint8_t* q = g + 10;
    if (p.contours < 0) {
        const uint8_t* start = q;
        uint16_t flags;
        bool instructed = false;
        do {
            flags = G16(q);
            size_t size = 2 + ((flags & 1) ? 6 : 4);
            if (flags & 8) size += 2;
            else if (flags & 0x40) size += 4;
            else if (flags & 0x80) size += 8;
            instructed |= (flags & 0x100) != 0;
            q += size;
        } while (flags & 0x20);
        p.components.assign(start, q);
        if (instructed) p.instructions.assign(q + 2, q + 2 + G16(q));
        return p;
    }
    for (int i = 0; i < p.contours; ++i, q += 2) p.ends.push_back(G16(q));
    const uint32_t n = p.contours ? p.ends.back() + 1u : 0u;
    const uint16_t il = G16(q);
    p.instructions.assign(q + 2, q + 2 + il);
    q += 2 + il;
    std::vector<uint8_t> flags;
    while (flags.size() < n) {
        const uint8_t f = *q++;
        flags.push_back(f);
        if (f & 8)
            for (uint8_t r = *q++; r; --r) flags.push_back(f);
    }
    for (uint8_t f : flags) p.onCurve.push_back(f & 1);
    for (int axis = 0; axis < 2; ++axis) {
        int32_t v = 0;
        const uint8_t shortBit = axis ? 4 : 2, sameBit = axis ? 0x20 : 0x10;
        for (uint8_t f : flags) {
            if (f & shortBit) v += (f & sameBit) ? *q : -int32_t(*q), ++q;
            else if (!(f & sameBit)) v += int16_t(G16(q)), q += 2;
            (axis ? p.y : p.x).push_back(v);
        }
    }
    return p;
}

struct FontTables {
    std::map<uint32_t, std::pair<const uint8_t*, uint32_t>> t;
    const uint8_t* Data(const char* tag) const { return t.at(T(tag)).first; }
    uint32_t Length(const char* tag) const { return t.at(T(tag)).second; }
};
FontTables Tables(const Bytes& f, uint32_t at) {
    FontTables r;
    for (const Record& x : Records(f, at)) r.t[x.tag] = {f.data() + x.offset, x.length};
    return r;
}
std::vector<PlainGlyph> Glyphs(const FontTables& f) {
    const uint32_t count = G16(f.Data("maxp") + 4);
    const bool longLoca = G16(f.Data("head") + 50) != 0;
    const uint8_t* loca = f.Data("loca");
    std::vector<PlainGlyph> out;
    for (uint32_t g = 0; g < count; ++g) {
        const uint32_t a = longLoca ? G32(loca + 4 * g) : G16(loca + 2 * g) * 2u;
        const uint32_t b = longLoca ? G32(loca + 4 * g + 4) : G16(loca + 2 * g + 2) * 2u;
        out.push_back(ReadGlyph(f.Data("glyf") + a, b - a));
    }
    return out;
}

struct FreeTypeGlyph {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
    FT_Pos advance = 0;
    bool operator==(const FreeTypeGlyph& o) const {
        if (points.size() != o.points.size() || advance != o.advance || contours != o.contours) return false;
        for (size_t i = 0; i < points.size(); ++i)
            if (points[i].x != o.points[i].x || points[i].y != o.points[i].y || (tags[i] & 1) != (o.tags[i] & 1))
                return false;
        return true;
    }
};
std::vector<FreeTypeGlyph> FreeTypeGlyphs(FT_Library lib, const Bytes& font, int index, std::string* family) {
    FT_Face face = nullptr;
    std::vector<FreeTypeGlyph> out;
    if (FT_New_Memory_Face(lib, font.data(), FT_Long(font.size()), index, &face)) return out;
    if (family) *family = std::string(face->family_name) + " " + face->style_name;
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        FreeTypeGlyph o;
        if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
            const FT_Outline& ol = face->glyph->outline;
            o.points.assign(ol.points, ol.points + ol.n_points);
            o.tags.assign(ol.tags, ol.tags + ol.n_points);
            o.contours.assign(ol.contours, ol.contours + ol.n_contours);
            o.advance = face->glyph->metrics.horiAdvance;
        }
        out.push_back(std::move(o));
    }
    FT_Done_Face(face);
    return out;
}

class Woff2Reference : public ::testing::TestWithParam<const char*> {};

TEST_P(Woff2Reference, MatchesTheReferenceDecoder) {
    const std::string name = GetParam();
    const Bytes woff2 = ReadFile(Sample(name, true)), ref = ReadFile(Sample(name, false));
    ASSERT_FALSE(woff2.empty()) << Sample(name, true);
    ASSERT_FALSE(ref.empty()) << Sample(name, false);
    Bytes ours;
    std::string error;
    ASSERT_TRUE(Woff2DecodeCallback(woff2.data(), woff2.size(), ours, error)) << error;

    const std::vector<uint32_t> offsets = FontOffsets(ours), refOffsets = FontOffsets(ref);
    ASSERT_EQ(offsets.size(), refOffsets.size());
    if (offsets.size() == 1) {
        EXPECT_EQ(Sum(ours.data(), ours.size()), 0xB1B0AFBA);
    }
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    for (size_t f = 0; f < offsets.size(); ++f) {
        const std::vector<Record> records = Records(ours, offsets[f]);
        std::vector<uint32_t> tags, refTags;
        for (const Record& r : records) tags.push_back(r.tag);
        for (const Record& r : Records(ref, refOffsets[f])) refTags.push_back(r.tag);
        EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
        std::sort(refTags.begin(), refTags.end());
        EXPECT_EQ(tags, refTags);
        uint32_t fontSum = Sum(ours.data() + offsets[f], 12 + 16 * records.size());
        for (const Record& r : records) {
            ASSERT_LE(uint64_t(r.offset) + r.length, ours.size());
            Bytes padded(ours.begin() + r.offset, ours.begin() + r.offset + r.length);
            if (r.tag == T("head")) Set32(padded, 8, 0);
            EXPECT_EQ(Sum(padded.data(), padded.size()), r.checksum) << std::hex << r.tag;
            fontSum += r.checksum;
        }
        const FontTables mine = Tables(ours, offsets[f]), theirs = Tables(ref, refOffsets[f]);
        EXPECT_EQ(G32(mine.Data("head") + 8), 0xB1B0AFBA - fontSum);
        for (const auto& [tag, span] : mine.t) {
            if (tag == T("glyf") || tag == T("loca") || tag == T("hmtx")) continue;
            const auto& other = theirs.t.at(tag);
            ASSERT_EQ(span.second, other.second) << std::hex << tag;
            Bytes a(span.first, span.first + span.second), b(other.first, other.first + other.second);
            if (tag == T("head")) {
                Set32(a, 8, 0);
                Set32(b, 8, 0);
            }
            EXPECT_TRUE(a == b) << std::hex << tag;
        }
        EXPECT_TRUE(Glyphs(mine) == Glyphs(theirs)) << name;
        const Bytes hm(mine.Data("hmtx"), mine.Data("hmtx") + mine.Length("hmtx"));
        const Bytes hr(theirs.Data("hmtx"), theirs.Data("hmtx") + theirs.Length("hmtx"));
        EXPECT_TRUE(hm == hr);
        const auto a = FreeTypeGlyphs(lib, ours, int(f), nullptr), b = FreeTypeGlyphs(lib, ref, int(f), nullptr);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << name << " font " << f;
    }
    FT_Done_FreeType(lib);
}

INSTANTIATE_TEST_SUITE_P(Faces, Woff2Reference, ::testing::ValuesIn(kSamples),
                         [](const auto& info) {
                             std::string s = info.param;
                             std::replace(s.begin(), s.end(), '-', '_');
                             return s;
                         });

// fontTools reads the same outlines, metrics and instructions from both decodings of every
// sample, four readers at a time. fontTools takes seconds per face, so the verdict of the
// first run is kept for the repeat.
TEST(Woff2Reference, FontToolsReadsTheSameGlyphs) {
    static std::string verdict;
    static int status = -1;
    if (status < 0) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("woff2-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::string pairs;
        for (const char* name : kSamples) {
            const Bytes woff2 = ReadFile(Sample(name, true));
            Bytes ours;
            std::string error;
            ASSERT_TRUE(Woff2DecodeCallback(woff2.data(), woff2.size(), ours, error)) << name << error;
            const std::string path = (dir / (std::string(name) + ".ttf")).string();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size()));
            pairs += "'" + path + "' '" + Sample(name, false) + "'\n";
        }
        const std::string list = (dir / "pairs").string();
        std::ofstream(list) << pairs;
        const std::string cmd = "xargs -P 4 -L 1 /usr/bin/python3 " + std::string(WOFF2_OUTLINES) + " < '" + list + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512];
        while (fgets(buf, sizeof buf, p)) verdict += buf;
        status = pclose(p);
        std::filesystem::remove_all(dir);
    }
    EXPECT_EQ(status, 0) << verdict;
    int fonts = 0;
    for (size_t at = verdict.find("same "); at != std::string::npos; at = verdict.find("same ", at + 1))
        fonts += std::atoi(verdict.c_str() + at + 5);
    EXPECT_EQ(fonts, 21) << verdict;  // 19 single faces and the collection's two
}

// One decoder serves decode after decode (stale bytes of a larger font do not leak into a
// smaller one), and its limits refuse a file over the maximum input.
TEST(Woff2Decoders, ReuseAndLimits) {
    auto d = Compile::Woff2Decoder::Create(Compile::Woff2Limits{}, Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(d.has_value());
    for (const char* name : {"DejaVuSans", "LiberationMono-Regular", "pair", "DejaVuSerif"}) {
        const Bytes in = ReadFile(Sample(name, true));
        Bytes expected;
        std::string error;
        ASSERT_TRUE(Woff2DecodeCallback(in.data(), in.size(), expected, error)) << error;
        auto r = (*d)->Decode(in);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_TRUE(Bytes(r->begin(), r->end()) == expected) << name;
    }
    const Bytes bad(47, 0);
    auto r = (*d)->Decode(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::Truncated);
    Compile::Woff2Decoder::Destroy(*d);

    auto small = Compile::Woff2Decoder::Create(Compile::Woff2Limits{100, 31457280, 100}, Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(small.has_value());
    auto over = (*small)->Decode(Bytes(101, 0));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), Error::LengthOverBudget);
    Compile::Woff2Decoder::Destroy(*small);

    // A stream larger than the maximum output stops at the table directory.
    auto narrow = Compile::Woff2Decoder::Create(Compile::Woff2Limits{31457280, 100000, 100}, Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(narrow.has_value());
    auto big = (*narrow)->Decode(ReadFile(Sample("DejaVuSans", true)));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), Error::LengthOverBudget);
    Compile::Woff2Decoder::Destroy(*narrow);
}

TEST(Woff2Threads, CallbackFromSeveralThreads) {
    const char* names[] = {"DejaVuSansMono", "LiberationSans-Regular", "LiberationSerif-Italic", "pair"};
    std::vector<Bytes> inputs, expected;
    for (const char* n : names) {
        inputs.push_back(ReadFile(Sample(n, true)));
        Bytes o;
        std::string e;
        ASSERT_TRUE(Woff2DecodeCallback(inputs.back().data(), inputs.back().size(), o, e)) << e;
        expected.push_back(std::move(o));
    }
    std::vector<int> same(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                const size_t i = size_t(t + round) % inputs.size();
                Bytes o;
                std::string e;
                same[size_t(t)] += Woff2DecodeCallback(inputs[i].data(), inputs[i].size(), o, e) && o == expected[i];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(same[size_t(t)], 2) << t;
}

// ---- Registered with the engine's font loader -----------------------------------------

TEST(Woff2FontLoader, DecodeContainerGivesTheOriginalFace) {
    namespace FontLoad = Oskeldar::Quorvane::Ui::FontLoad;
    FontLoad::SetWoff2Decoder(Woff2DecodeCallback);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    for (const char* name : kSamples) {
        if (std::string(name) == "pair") continue;  // a collection: the loader takes single faces
        const Bytes woff2 = ReadFile(Sample(name, true));
        const Bytes original = ReadFile(std::string(WOFF2_SAMPLES) + "/src/" + name + ".ttf");
        std::vector<uint8_t> storage;
        FontLoad::FaceView view;
        std::string error;
        ASSERT_TRUE(FontLoad::DecodeContainer(woff2.data(), woff2.size(), storage, view, error)) << name << error;
        const Bytes face(view.data, view.data + view.size);
        std::string a, b;
        const auto mine = FreeTypeGlyphs(lib, face, 0, &a), theirs = FreeTypeGlyphs(lib, original, 0, &b);
        ASSERT_FALSE(mine.empty()) << name;
        EXPECT_EQ(a, b);
        EXPECT_TRUE(mine == theirs) << name;
    }
    FT_Done_FreeType(lib);
    FontLoad::SetWoff2Decoder(nullptr);
}

}  // namespace
