#include "Loading/PageFile/CompiledPageFile.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/LittleEndian.h"
#include "Net/Transport/Digest.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::PageFile;
using Core::Error;

namespace {

// A fixed page: a document, a sheet, an image and a model, two link targets over three runs.
struct Fixture {
    std::vector<InputValue> inputs;
    std::vector<LinkRunValue> runs{{5, 2, 0}, {7, 1, 1}, {20, 4, 0}};
    std::vector<std::string_view> targets{"https://a.test/one", "https://a.test/two"};
    std::string document;
    PageLayout layout;

    Fixture() {
        const char* addrs[] = {"http://127.0.0.1/page.html", "http://127.0.0.1/a.css", "http://127.0.0.1/i.png",
                               "http://127.0.0.1/m.glb"};
        for (uint8_t k = 0; k < 4; ++k) {
            InputValue in;
            in.kind = k;
            in.held = k != 2;
            in.fact16 = uint16_t(0x1234 + k);
            in.fact_a = 0x0102030405060708ull * (k + 1);
            in.fact_b = ~in.fact_a;
            for (int i = 0; i < 32; ++i) in.digest[i] = uint8_t(k * 32 + i);
            for (int i = 0; i < 16; ++i) in.fact_bytes[i] = uint8_t(0xA0 + i + k);
            in.address = addrs[k];
            if (k <= 1) in.final_url = addrs[k];
            if (k >= 2) in.file_path = k == 2 ? "img/0.png" : "models/0.glb";
            inputs.push_back(in);
        }
        for (int i = 0; i < 40; ++i) document += "canvas { row { text \"line " + std::to_string(i) + "\" } }\n";
        for (int i = 0; i < 32; ++i) layout.compiler_identity[i] = uint8_t(i);
        for (int i = 0; i < 32; ++i) layout.page_key[i] = uint8_t(0x80 | i);
        for (int i = 0; i < 16; ++i) layout.cache_identity[i] = uint8_t(0x40 | i);
        layout.viewport = ViewportFields{1280, 720, true, false, true, 0x3f800000u, 0x41800000u};
        layout.layout_width = 980;
        layout.page_texts = {addrs[0], "http://127.0.0.1/final.html", "http://127.0.0.1/", "A title"};
        Bind();
    }
    void Bind() {
        layout.inputs = inputs;
        layout.link_runs = runs;
        layout.link_targets = targets;
        layout.document = document;
    }
};

std::vector<uint8_t> Encode(const PageLayout& l, int level = 0) {
    Core::Result<std::vector<uint8_t>> r = EncodeCompiledPage(l, level);
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? std::move(r.value()) : std::vector<uint8_t>{};
}

// Reads a whole file through the codec; nullopt-like false when any step refuses.
bool ReadAll(std::span<const uint8_t> file, CompiledPageHeader& h, CompiledPageBody& b, std::vector<uint8_t>& storage) {
    Core::Result<CompiledPageHeader> hr = ReadCompiledPageHeader(file);
    if (!hr.has_value()) {
        EXPECT_EQ(hr.error(), Error::CacheEntryCorrupt);
        return false;
    }
    h = hr.value();
    Core::Result<std::span<const uint8_t>> body = CompiledPagePayloadBody(h, storage);
    if (!body.has_value()) return false;
    Core::Result<CompiledPageBody> br = ReadCompiledPageBody(h, body.value());
    if (!br.has_value()) {
        EXPECT_EQ(br.error(), Error::CacheEntryCorrupt);
        return false;
    }
    b = br.value();
    return true;
}

bool Readable(std::span<const uint8_t> file) {
    CompiledPageHeader h;
    CompiledPageBody b;
    std::vector<uint8_t> s;
    return ReadAll(file, h, b, s);
}

void Resign(std::vector<uint8_t>& f) {
    if (f.size() < 40) return;
    const Net::Sha256Value d = Net::Sha256::Digest(std::span<const uint8_t>(f).subspan(40));
    std::memcpy(f.data() + 8, d.data(), 32);
}

void ExpectSamePage(const Fixture& fx, const CompiledPageHeader& h, const CompiledPageBody& b) {
    const PageLayout& l = fx.layout;
    EXPECT_EQ(h.compiler_identity, l.compiler_identity);
    EXPECT_EQ(h.page_key, l.page_key);
    EXPECT_EQ(h.cache_identity, l.cache_identity);
    EXPECT_EQ(h.width, 1280u);
    EXPECT_EQ(h.height, 720u);
    EXPECT_EQ(h.flags, 5u);
    EXPECT_EQ(h.scale_bits, 0x3f800000u);
    EXPECT_EQ(h.font_size_bits, 0x41800000u);
    EXPECT_EQ(h.layout_width, 980u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.page_texts[i], l.page_texts[i]);
    ASSERT_EQ(b.input_count, fx.inputs.size());
    for (uint32_t i = 0; i < b.input_count; ++i) EXPECT_EQ(b.Input(i), fx.inputs[i]) << i;
    ASSERT_EQ(b.link_run_count, fx.runs.size());
    for (uint32_t i = 0; i < b.link_run_count; ++i) EXPECT_EQ(b.LinkRun(i), fx.runs[i]);
    ASSERT_EQ(b.link_target_count, fx.targets.size());
    for (uint32_t i = 0; i < b.link_target_count; ++i) EXPECT_EQ(b.LinkTarget(i), fx.targets[i]);
    EXPECT_EQ(b.document, fx.document);
}

TEST(CompiledPageFile, RoundTripGivesEveryFieldBackRawAndCompressed) {
    for (int level : {0, 3, 19}) {
        Fixture fx;
        std::vector<uint8_t> f = Encode(fx.layout, level);
        CompiledPageHeader h;
        CompiledPageBody b;
        std::vector<uint8_t> s;
        ASSERT_TRUE(ReadAll(f, h, b, s)) << level;
        EXPECT_EQ(h.compression, level == 0 ? 0u : 1u);
        if (level != 0) {
            EXPECT_LT(f.size(), kHeaderSize + h.BodyLength());
        }
        ExpectSamePage(fx, h, b);
        EXPECT_EQ(Encode(fx.layout, level), f) << "the writer is deterministic";
        // The fuzz target's seeds come from here.
        if (const char* dir = std::getenv("BVP_WRITE_SEEDS"))
            std::ofstream(std::string(dir) + "/page-level-" + std::to_string(level) + ".bvp", std::ios::binary)
                .write((const char*)f.data(), f.size());
    }
}

TEST(CompiledPageFile, GoldenFileIsByteIdentical) {
    Fixture fx;
    const std::vector<uint8_t> f = Encode(fx.layout, 0);
    const std::string path = std::string(COMPILED_PAGE_GOLDEN_DIR) + "/page.bvp";
    if (std::getenv("BVP_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary).write((const char*)f.data(), f.size());
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::vector<uint8_t> golden((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(f, golden);
    // The header layout by hand: magic, version, the fourteen words, the text references.
    ASSERT_GE(golden.size(), kHeaderSize);
    EXPECT_EQ(std::memcmp(golden.data(), "BVP1", 4), 0);
    EXPECT_EQ(Core::LoadLe<uint32_t>(golden.data() + 4), 2u);
    EXPECT_EQ(Core::LoadLe<uint32_t>(golden.data() + 144), 4u);
    EXPECT_EQ(Core::LoadLe<uint32_t>(golden.data() + 168), golden.size() - kHeaderSize);
    EXPECT_EQ(Core::LoadLe<uint32_t>(golden.data() + 184), uint32_t(fx.layout.page_texts[0].size()));
}

// Byte offsets of the body parts in a raw file of the fixture.
constexpr size_t kBody = kHeaderSize;
constexpr size_t RecordAt(size_t i) { return kBody + i * kInputRecordSize; }
constexpr size_t RunAt(size_t i) { return kBody + 4 * kInputRecordSize + i * kLinkRunSize; }

TEST(CompiledPageFile, RefusesDamagedFiles) {
    Fixture fx;
    const std::vector<uint8_t> good = Encode(fx.layout, 0);
    ASSERT_TRUE(Readable(good));
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool resign;
    };
    auto put32 = [](size_t at, uint32_t v) { return [=](std::vector<uint8_t>& f) { Core::StoreLe<uint32_t>(f.data() + at, v); }; };
    const Case cases[] = {
        {"207 bytes", [](auto& f) { f.resize(207); }, false},
        {"version 1", put32(4, 1), true},
        {"one byte short of the payload length", [](auto& f) { f.pop_back(); }, true},
        {"one byte past the payload length", [](auto& f) { f.push_back(0); }, true},
        {"input count 0", put32(144, 0), true},
        {"input count 4097", put32(144, 4097), true},
        {"width 0", put32(120, 0), true},
        {"height 65536", put32(124, 65536), true},
        {"flag bit 9 (bits 3 to 8 are the media preferences)", put32(128, 512), true},
        {"compression 2", put32(160, 2), true},
        {"reserved word", put32(172, 1), true},
        {"record 1 of kind 0", [](auto& f) { f[RecordAt(1)] = 0; }, true},
        {"record 0 of kind 1", [](auto& f) { f[RecordAt(0)] = 1; }, true},
        {"kind 4", [](auto& f) { f[RecordAt(2)] = 4; }, true},
        {"held flag 2", [](auto& f) { f[RecordAt(1) + 1] = 2; }, true},
        {"record reserved bytes", [](auto& f) { f[RecordAt(1) + 5] = 1; }, true},
        {"input text past the area", put32(RecordAt(1) + 76, 1u << 22), true},
        {"page text past the area", put32(176 + 24, 1u << 22), true},
        {"overlapping runs (5,2) then (6,1)", put32(RunAt(1), 6), true},
        {"run of count 0", put32(RunAt(0) + 4, 0), true},
        {"run target out of range", put32(RunAt(2) + 8, 2), true},
        {"run end past 2^32", [](auto& f) { Core::StoreLe<uint32_t>(f.data() + RunAt(2), 0xFFFFFFFFu); }, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        c.damage(f);
        if (c.resign) Resign(f);
        EXPECT_FALSE(Readable(f)) << c.name;
    }
    // Every preference bit is a readable page.
    std::vector<uint8_t> preferences = good;
    Core::StoreLe<uint32_t>(preferences.data() + 128, 5u | 0x3Fu << 3);
    Resign(preferences);
    EXPECT_TRUE(Readable(preferences));
    // Every byte from offset 40 on is covered by the digest.
    for (size_t at = 40; at < good.size(); ++at) {
        std::vector<uint8_t> f = good;
        f[at] ^= 0x01;
        ASSERT_FALSE(Readable(f)) << at;
    }
}

TEST(CompiledPageFile, AcceptsTouchingRunsAndAnEmptyTextAtTheAreaEnd) {
    Fixture fx;
    std::vector<uint8_t> f = Encode(fx.layout, 0);
    const uint32_t area = Core::LoadLe<uint32_t>(f.data() + 156);
    Core::StoreLe<uint32_t>(f.data() + RecordAt(3) + 80, area);  // final URL of the model: empty
    Resign(f);
    CompiledPageHeader h;
    CompiledPageBody b;
    std::vector<uint8_t> s;
    ASSERT_TRUE(ReadAll(f, h, b, s));
    EXPECT_EQ(b.LinkRun(0), (LinkRunValue{5, 2, 0}));
    EXPECT_EQ(b.LinkRun(1), (LinkRunValue{7, 1, 1}));
    EXPECT_TRUE(b.Input(3).final_url.empty());
}

TEST(CompiledPageFile, RefusesFramesOfAnotherLength) {
    Fixture fx;
    std::vector<uint8_t> body(CompiledPageBodySize(fx.layout));
    OutputSpan out{body.data(), body.size(), 0};
    ASSERT_TRUE(WriteCompiledPageBody(fx.layout, out));
    for (long delta : {-1L, 0L, 1L}) {
        std::vector<uint8_t> content = body;
        content.resize(body.size() + delta, 'x');
        std::vector<uint8_t> frame(ZSTD_compressBound(content.size()));
        frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3));
        std::vector<uint8_t> file(kHeaderSize + frame.size());
        OutputSpan fo{file.data(), file.size(), 0};
        ASSERT_TRUE(WriteCompiledPageFile(fx.layout, 1, frame, fo));
        EXPECT_EQ(Readable(file), delta == 0) << delta;
    }
    // A frame without a stated size that runs one byte long.
    std::vector<uint8_t> content = body;
    content.push_back('x');
    ZSTD_CCtx* cx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cx, ZSTD_c_contentSizeFlag, 0);
    std::vector<uint8_t> frame(ZSTD_compressBound(content.size()));
    frame.resize(ZSTD_compress2(cx, frame.data(), frame.size(), content.data(), content.size()));
    ZSTD_freeCCtx(cx);
    std::vector<uint8_t> file(kHeaderSize + frame.size());
    OutputSpan fo{file.data(), file.size(), 0};
    ASSERT_TRUE(WriteCompiledPageFile(fx.layout, 1, frame, fo));
    EXPECT_FALSE(Readable(file));
}

TEST(CompiledPageFile, IncompressibleBodyIsStoredRaw) {
    Fixture fx;
    std::mt19937 rng(7);
    fx.document.resize(64 << 10);
    for (char& c : fx.document) c = char(rng());
    fx.Bind();
    CompiledPageHeader h;
    CompiledPageBody b;
    std::vector<uint8_t> s;
    const std::vector<uint8_t> f = Encode(fx.layout, 19);
    ASSERT_TRUE(ReadAll(f, h, b, s));
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(b.document, fx.document);
}

TEST(CompiledPageFile, WritersRefuseWithoutMovingTheOutput) {
    Fixture big;
    std::vector<InputValue> many(4097, big.inputs[1]);
    many[0] = big.inputs[0];
    std::string longDoc((16u << 20) + 1, 'a');
    const std::vector<LinkRunValue> overlap{{5, 2, 0}, {6, 1, 1}};
    std::vector<uint8_t> buf(64 << 20);
    struct Case {
        const char* name;
        std::function<void(PageLayout&)> change;
        Error code;
        size_t capacity;
    };
    const Case cases[] = {
        {"4097 inputs", [&](PageLayout& l) { l.inputs = many; }, Error::LengthOverBudget, buf.size()},
        {"document of 16 MiB + 1", [&](PageLayout& l) { l.document = longDoc; }, Error::LengthOverBudget, buf.size()},
        {"no room", [](PageLayout&) {}, Error::BufferTooSmall, 100},
        {"overlapping runs", [&](PageLayout& l) { l.link_runs = overlap; },
         Error::CacheEntryCorrupt, buf.size()},
    };
    for (const Case& c : cases) {
        Fixture fx;
        c.change(fx.layout);
        OutputSpan out{buf.data(), c.capacity, 17};
        const Core::Status s = WriteCompiledPageBody(fx.layout, out);
        EXPECT_FALSE(s) << c.name;
        EXPECT_EQ(s.code, c.code) << c.name;
        EXPECT_EQ(out.used, 17u) << c.name;
        if (c.code == Error::LengthOverBudget) {
            const Core::Status fs = WriteCompiledPageFile(fx.layout, 0, {}, out);
            EXPECT_EQ(fs.code, Error::LengthOverBudget) << c.name;
            EXPECT_EQ(out.used, 17u);
        }
    }
    // A raw payload that is not the body fails the header check.
    Fixture fx;
    std::vector<uint8_t> payload(10);
    OutputSpan out{buf.data(), buf.size(), 3};
    EXPECT_EQ(WriteCompiledPageFile(fx.layout, 0, payload, out).code, Error::CacheEntryCorrupt);
    EXPECT_EQ(out.used, 3u);
}

// The body writer takes a layout without inputs; the file writer's own header check then
// refuses it, since no reader would ever take the file.
TEST(CompiledPageFile, PageWithoutInputsIsBodyOnly) {
    Fixture fx;
    fx.layout.inputs = {};
    const uint64_t size = CompiledPageBodySize(fx.layout);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> body(size);
    OutputSpan bo{body.data(), body.size(), 0};
    EXPECT_TRUE(WriteCompiledPageBody(fx.layout, bo));
    EXPECT_EQ(bo.used, size);
    std::vector<uint8_t> file(kHeaderSize + size);
    OutputSpan fo{file.data(), file.size(), 0};
    EXPECT_EQ(WriteCompiledPageFile(fx.layout, 0, body, fo).code, Error::CacheEntryCorrupt);
    EXPECT_EQ(fo.used, 0u);
    EXPECT_FALSE(EncodeCompiledPage(fx.layout, 0).has_value());
}

// Mutants of valid files: as stored they are refused or read back as the original; signed
// again, they are refused or read with every view inside the file.
TEST(CompiledPageFile, MutantsAreRefusedOrHarmless) {
    const char* env = std::getenv("BVP_MUTATIONS");
    const long rounds = env ? std::atol(env) : 1000000;
    Fixture fx;
    const std::vector<uint8_t> originals[] = {Encode(fx.layout, 0), Encode(fx.layout, 3)};
    std::mt19937_64 rng(102);
    for (long n = 0; n < rounds; ++n) {
        const std::vector<uint8_t>& orig = originals[n & 1];
        std::vector<uint8_t> f = orig;
        switch (rng() % 3) {
        case 0: f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: f.resize(rng() % f.size()); break;
        default: f.insert(f.begin() + long(rng() % (f.size() + 1)), uint8_t(rng())); break;
        }
        const bool resign = (n & 2) != 0;
        if (resign) Resign(f);
        CompiledPageHeader h;
        CompiledPageBody b;
        std::vector<uint8_t> s;
        if (!ReadAll(f, h, b, s)) continue;
        if (!resign) {
            ASSERT_EQ(f, orig) << n;
            continue;
        }
        // Walk every accessor; the sanitizers and these bounds catch a view outside.
        const uint8_t* lo = f.data();
        const uint8_t* hi = f.data() + f.size();
        auto inside = [&](std::string_view t) {
            const auto* p = reinterpret_cast<const uint8_t*>(t.data());
            const auto* slo = s.empty() ? lo : s.data();
            const auto* shi = s.empty() ? hi : s.data() + s.size();
            return t.empty() || (p >= lo && p + t.size() <= hi) || (p >= slo && p + t.size() <= shi);
        };
        for (uint32_t i = 0; i < b.input_count; ++i) {
            const InputValue v = b.Input(i);
            ASSERT_TRUE(inside(v.address) && inside(v.final_url) && inside(v.file_path)) << n;
        }
        for (uint32_t i = 0; i < b.link_target_count; ++i) ASSERT_TRUE(inside(b.LinkTarget(i))) << n;
        ASSERT_TRUE(inside(b.document)) << n;
    }
}

}  // namespace
