#include "Ui/Fonts/FontLoad.h"
#include "Ui/Fonts/SfntCheck.h"

#include <gtest/gtest.h>

#include "Ui/Fonts/FontBytes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;
using namespace FontBytes;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";


// One table of a hand-built WOFF: its stored bytes and the lengths the directory declares.
struct Entry {
    uint32_t tag;
    std::vector<uint8_t> stored;
    uint32_t origLength;
    uint32_t checksum = 0;
};

Entry Stored(uint32_t tag, std::vector<uint8_t> bytes) {
    uint32_t n = uint32_t(bytes.size());
    return {tag, std::move(bytes), n, tag ^ 0x5A5A5A5Au};
}

Entry Deflated(uint32_t tag, const std::vector<uint8_t>& bytes, uint32_t declared) {
    uLongf n = compressBound(bytes.size());
    std::vector<uint8_t> z(n);
    EXPECT_EQ(compress2(z.data(), &n, bytes.data(), bytes.size(), 9), Z_OK);
    z.resize(n);
    return {tag, std::move(z), declared};
}

std::vector<uint8_t> BuildWoff(const std::vector<Entry>& tables, uint32_t flavor = 0x00010000u) {
    std::vector<uint8_t> w(44 + 20 * tables.size());
    std::memcpy(w.data(), "wOFF", 4);
    Put32(w, 4, flavor);
    Put16(w, 12, uint32_t(tables.size()));
    for (size_t i = 0; i < tables.size(); ++i) {
        const Entry& t = tables[i];
        size_t e = 44 + 20 * i;
        Put32(w, e, t.tag);
        Put32(w, e + 4, uint32_t(w.size()));
        Put32(w, e + 8, uint32_t(t.stored.size()));
        Put32(w, e + 12, t.origLength);
        Put32(w, e + 16, t.checksum);
        w.insert(w.end(), t.stored.begin(), t.stored.end());
        w.resize((w.size() + 3) & ~size_t(3));
    }
    Put32(w, 8, uint32_t(w.size()));
    return w;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

uint32_t Tag(const char* t) { return U32(reinterpret_cast<const uint8_t*>(t)); }

// The tables of an sfnt face by tag, cut out through its directory.
std::map<uint32_t, std::vector<uint8_t>> Tables(const uint8_t* d, size_t n) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    const uint32_t count = U16(d + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = d + 12 + 16 * i;
        uint32_t off = U32(r + 8), len = U32(r + 12);
        EXPECT_LE(uint64_t(off) + len, n);
        out[U32(r)] = std::vector<uint8_t>(d + off, d + off + len);
    }
    return out;
}

struct Decoded {
    bool ok;
    std::string error;
    std::vector<uint8_t> storage;
    FontLoad::FaceView view;
};

Decoded Decode(const std::vector<uint8_t>& bytes) {
    Decoded r;
    r.ok = FontLoad::DecodeContainer(bytes.data(), bytes.size(), r.storage, r.view, r.error);
    if (!r.ok) {
        EXPECT_EQ(r.view.data, nullptr);
    }
    return r;
}

TEST(FontKind, FromTheFirstFourBytes) {
    const struct {
        std::vector<uint8_t> bytes;
        int kind;
    } cases[] = {
        {{0, 1, 0, 0}, 1}, {{'O', 'T', 'T', 'O', 9}, 1}, {{'t', 'r', 'u', 'e'}, 1}, {{'t', 't', 'c', 'f'}, 2},
        {{'w', 'O', 'F', 'F'}, 3}, {{'w', 'O', 'F', '2'}, 4}, {{0, 1, 0}, 0}, {{0, 2, 0, 0}, 0}, {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FontLoad::SfntKind(c.bytes.data(), c.bytes.size()), c.kind);
    EXPECT_EQ(FontLoad::SfntKind(nullptr, 4), 0);
}

TEST(FontContainer, BudgetIsInclusive) {
    std::vector<uint8_t> big(FontLoad::kFaceBudget, 0);
    big[1] = 1;
    Decoded at = Decode(big);
    ASSERT_TRUE(at.ok) << at.error;
    EXPECT_EQ(at.view.data, big.data());  // a plain face is not copied
    EXPECT_EQ(at.view.size, big.size());
    big.push_back(0);
    Decoded over = Decode(big);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "the font file exceeds the face budget");
}

TEST(FontContainer, CollectionsPassThroughAndUnknownKindsFail) {
    std::vector<uint8_t> ttc = ReadFile(kDejaVu);
    std::memcpy(ttc.data(), "ttcf", 4);
    Decoded d = Decode(ttc);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.view.data, ttc.data());
    EXPECT_EQ(d.view.size, ttc.size());
    EXPECT_TRUE(d.storage.empty());
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{'w', 'O', 'F'}, Bytes(100, 3)}) {
        Decoded b = Decode(bad);
        EXPECT_FALSE(b.ok);
        EXPECT_EQ(b.error, "not a TrueType, OpenType, WOFF or WOFF2 face");
    }
}

TEST(WoffHeader, InconsistentHeadersAreRefused) {
    std::vector<uint8_t> good = BuildWoff({Stored(Tag("head"), Bytes(54, 1))});
    ASSERT_TRUE(Decode(good).ok);
    const char* inconsistent = "WOFF header length or table count is inconsistent with the file";
    std::vector<uint8_t> shortLength = good;
    Put32(shortLength, 8, uint32_t(good.size() - 1));
    EXPECT_EQ(Decode(shortLength).error, inconsistent);
    for (uint32_t count : {0u, 257u}) {
        std::vector<uint8_t> w = good;
        Put16(w, 12, count);
        EXPECT_EQ(Decode(w).error, inconsistent) << count;
    }
    // A directory that does not fit in the file.
    std::vector<uint8_t> w = good;
    Put16(w, 12, 4);
    EXPECT_EQ(Decode(w).error, inconsistent);
    std::vector<uint8_t> tiny(43, 0);
    std::memcpy(tiny.data(), "wOFF", 4);
    std::string error;
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(FontLoad::DecodeWoff(tiny.data(), tiny.size(), out, error));
    EXPECT_EQ(error, "not a WOFF file");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Decode(tiny).error, "not a WOFF file");
}

TEST(WoffTables, EntriesOutsideTheFileNameTheirIndex) {
    std::vector<Entry> three = {Stored(Tag("cmap"), Bytes(20, 1)), Stored(Tag("glyf"), Bytes(30, 2)),
                                Stored(Tag("head"), Bytes(54, 3))};
    std::vector<uint8_t> good = BuildWoff(three);
    ASSERT_TRUE(Decode(good).ok);
    const size_t e2 = 44 + 40;
    const struct {
        size_t field;
        uint32_t value;
    } cases[] = {
        {8, 55},                                  // compLength above origLength 54
        {4, uint32_t(good.size() + 1)},           // offset past the file
        {8, uint32_t(good.size())},               // compressed bytes past the file
        {12, uint32_t(FontLoad::kFaceBudget + 1)},  // grows past the budget
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> w = good;
        Put32(w, e2 + c.field, c.value);
        EXPECT_EQ(Decode(w).error, "WOFF table 2 lies outside the file or grows past the face budget") << c.field;
    }
}

TEST(WoffTables, DecodedSizeIsSummedWithoutWrapping) {
    // 64 tables of 64 MiB sum to exactly 4 GiB: a 32-bit sum wraps to a tiny face.
    for (uint32_t count : {64u, 256u}) {
        std::vector<Entry> tables;
        for (uint32_t i = 0; i < count; ++i) tables.push_back({0x41414141u + i, {}, uint32_t(FontLoad::kFaceBudget)});
        std::vector<uint8_t> w = BuildWoff(tables);
        // Empty stored streams: point each at the header so the offsets are in the file.
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(FontLoad::DecodeWoff(w.data(), w.size(), out, error));
        EXPECT_EQ(error, "the decoded face would exceed the face budget");
        EXPECT_EQ(out.capacity(), 0u);  // refused before any allocation
    }
}

TEST(WoffTables, HeaderFieldsAndStoredCopies) {
    const struct {
        uint32_t count, searchRange, entrySelector, rangeShift;
    } cases[] = {{1, 16, 0, 0}, {3, 32, 1, 16}, {16, 256, 4, 0}, {17, 256, 4, 16}, {256, 4096, 8, 0}};
    for (const auto& c : cases) {
        std::vector<Entry> tables;
        // Descending tags and odd lengths: the decoder sorts and pads.
        for (uint32_t i = 0; i < c.count; ++i) tables.push_back(Stored(0x7A7A0000u - i, Bytes(5 + i % 7, uint8_t(i))));
        std::vector<uint8_t> w = BuildWoff(tables, 0x4F54544Fu);
        Decoded d = Decode(w);
        ASSERT_TRUE(d.ok) << d.error;
        const uint8_t* o = d.view.data;
        EXPECT_EQ(o, d.storage.data());
        EXPECT_EQ(U32(o), 0x4F54544Fu);
        EXPECT_EQ(U16(o + 4), c.count);
        EXPECT_EQ(U16(o + 6), c.searchRange);
        EXPECT_EQ(U16(o + 8), c.entrySelector);
        EXPECT_EQ(U16(o + 10), c.rangeShift);
        uint64_t expectEnd = 12 + 16 * c.count;
        for (uint32_t i = 0; i < c.count; ++i) {
            const uint8_t* r = o + 12 + 16 * i;
            const Entry& src = tables[c.count - 1 - i];
            EXPECT_EQ(U32(r), src.tag);
            EXPECT_EQ(U32(r + 4), src.checksum);  // carried over, not recomputed
            EXPECT_EQ(U32(r + 8), expectEnd);
            ASSERT_EQ(U32(r + 12), src.origLength);
            EXPECT_EQ(0, std::memcmp(o + U32(r + 8), src.stored.data(), src.origLength));
            for (uint64_t p = expectEnd + src.origLength; p % 4; ++p) EXPECT_EQ(o[p], 0);
            expectEnd += (src.origLength + 3) & ~3u;
        }
        EXPECT_EQ(d.view.size, expectEnd);
    }
}

TEST(WoffTables, StreamsMustInflateToTheirDeclaredLength) {
    std::vector<uint8_t> data = Bytes(400, 9);
    ASSERT_TRUE(Decode(BuildWoff({Stored(Tag("cmap"), Bytes(8, 1)), Deflated(Tag("glyf"), data, 400)})).ok);
    for (uint32_t declared : {401u, 399u}) {
        std::vector<uint8_t> w = BuildWoff({Stored(Tag("cmap"), Bytes(8, 1)), Deflated(Tag("glyf"), data, declared)});
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(FontLoad::DecodeWoff(w.data(), w.size(), out, error)) << declared;
        EXPECT_EQ(error, "a WOFF table does not inflate to its declared length");
        EXPECT_TRUE(out.empty());
    }
    // A stream cut short, and one that is not zlib at all.
    Entry cut = Deflated(Tag("glyf"), data, 400);
    cut.stored.resize(cut.stored.size() / 2);
    EXPECT_EQ(Decode(BuildWoff({cut})).error, "a WOFF table does not inflate to its declared length");
    Entry junk{Tag("glyf"), Bytes(40, 0xEE), 400};
    EXPECT_EQ(Decode(BuildWoff({junk})).error, "a WOFF table does not inflate to its declared length");
}

bool RefuseDecoder(const uint8_t*, size_t, std::vector<uint8_t>&, std::string& error) {
    error = "the test decoder refuses";
    return false;
}
bool CollectionDecoder(const uint8_t*, size_t, std::vector<uint8_t>& out, std::string&) {
    out = {'t', 't', 'c', 'f', 0, 1, 0, 0};
    return true;
}
bool FaceDecoder(const uint8_t*, size_t, std::vector<uint8_t>& out, std::string&) {
    out = ReadFile(kDejaVu);
    return true;
}

TEST(Woff2Slot, DecoderIsCalledAndItsResultChecked) {
    const std::vector<uint8_t> w2 = {'w', 'O', 'F', '2', 0, 1, 0, 0};
    FontLoad::SetWoff2Decoder(nullptr);
    EXPECT_EQ(Decode(w2).error, "WOFF2 needs a decoder and none is registered (SetWoff2Decoder)");
    FontLoad::SetWoff2Decoder(RefuseDecoder);
    EXPECT_EQ(Decode(w2).error, "the test decoder refuses");
    FontLoad::SetWoff2Decoder(CollectionDecoder);
    EXPECT_EQ(Decode(w2).error, "the WOFF2 decoder returned something other than an sfnt face");
    FontLoad::SetWoff2Decoder(FaceDecoder);
    Decoded d = Decode(w2);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.view.data, d.storage.data());
    EXPECT_EQ(d.view.size, ReadFile(kDejaVu).size());
    FontLoad::SetWoff2Decoder(nullptr);
}

std::string ScratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("qv-fontload-") + std::to_string(getpid()) + "-" + name)).string();
}

// The in-tree WOFF writer (zlib), run on real faces; decoding gives back every table byte for byte.
TEST(WoffRealFaces, DecodeToTheSourceTables) {
    for (const char* font : {kDejaVu, kLiberation}) {
        for (const char* flags : {"", " --store --reverse"}) {
            const std::string out = ScratchPath("face.woff");
            const std::string cmd = std::string("python3 ") + QV_MAKE_WOFF + " '" + font + "' '" + out + "'" + flags;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            std::vector<uint8_t> woff = ReadFile(out);
            std::filesystem::remove(out);
            std::vector<uint8_t> source = ReadFile(font);
            Decoded d = Decode(woff);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_LT(woff.size(), source.size() * (flags[0] ? 2 : 1));
            auto want = Tables(source.data(), source.size());
            auto got = Tables(d.view.data, d.view.size);
            ASSERT_EQ(got.size(), want.size());
            for (const auto& [tag, bytes] : want) EXPECT_EQ(got[tag], bytes) << font << " " << std::hex << tag;
            SfntCheck::Face face;
            std::string why;
            EXPECT_TRUE(SfntCheck::Check(d.view.data, d.view.size, face, why)) << why;

            FT_Library lib;
            ASSERT_EQ(FT_Init_FreeType(&lib), 0);
            FT_Face a, b;
            ASSERT_EQ(FT_New_Memory_Face(lib, source.data(), FT_Long(source.size()), 0, &a), 0);
            ASSERT_EQ(FT_New_Memory_Face(lib, d.view.data, FT_Long(d.view.size), 0, &b), 0);
            EXPECT_EQ(a->num_glyphs, b->num_glyphs);
            EXPECT_EQ(b->num_glyphs, FT_Long(face.numGlyphs));
            EXPECT_EQ(a->units_per_EM, b->units_per_EM);
            FT_Done_Face(a);
            FT_Done_Face(b);
            FT_Done_FreeType(lib);
        }
    }
}

// A WOFF written by fontTools decodes to the tables fontTools itself reads from it.
TEST(WoffRealFaces, MatchFontToolsReadingItsOwnWoff) {
    const std::string woff = ScratchPath("fonttools.woff"), dump = ScratchPath("fonttools-tables");
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_FONTTOOLS_WOFF + " '" + kDejaVu + "' '" + woff + "' '" + dump + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> bytes = ReadFile(woff);
    Decoded d = Decode(bytes);
    ASSERT_TRUE(d.ok) << d.error;
    auto got = Tables(d.view.data, d.view.size);
    size_t dumped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dump)) {
        const uint32_t tag = uint32_t(std::stoul(entry.path().filename().string(), nullptr, 16));
        EXPECT_EQ(got[tag], ReadFile(entry.path().string())) << std::hex << tag;
        ++dumped;
    }
    EXPECT_EQ(dumped, got.size());
    EXPECT_EQ(got.size(), Tables(ReadFile(kDejaVu).data(), ReadFile(kDejaVu).size()).size());
    std::filesystem::remove(woff);
    std::filesystem::remove_all(dump);
}

// Damaged headers, directories and streams: refused with a reason or decoded within the
// declared size, never a crash; in a child process because a crash is the fault looked for.
TEST(WoffHostile, MutatedFilesNeverCrash) {
    std::vector<uint8_t> data = Bytes(300, 4);
    std::vector<uint8_t> base = BuildWoff({Stored(Tag("cmap"), Bytes(16, 1)), Deflated(Tag("glyf"), data, 300),
                                           Stored(Tag("head"), Bytes(54, 2)), Deflated(Tag("loca"), Bytes(90, 5), 90)});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::mt19937 rng(73);
        for (int round = 0; round < 4000; ++round) {
            std::vector<uint8_t> w = base;
            int edits = 1 + int(rng() % 4);
            for (int k = 0; k < edits; ++k) {
                size_t at = rng() % (round % 2 ? w.size() : 44 + 80);
                w[at] = uint8_t(rng());
            }
            if (round % 5 == 0) w.resize(rng() % w.size());
            // An exact-size copy so an overread leaves the allocation.
            std::vector<uint8_t> exact(w.begin(), w.end());
            std::vector<uint8_t> out;
            std::string error;
            bool ok = FontLoad::DecodeWoff(exact.data(), exact.size(), out, error);
            if (!ok && error.empty()) _exit(2);
            if (!ok && !out.empty()) _exit(3);
            if (ok && (out.size() < 12 || out.size() > FontLoad::kFaceBudget)) _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died from signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
