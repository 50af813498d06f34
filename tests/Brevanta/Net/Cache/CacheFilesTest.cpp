// Cache files byte by byte: the index written by the cache read back from its bytes,
// the index reader's checks on images built here by hand from the record table, version
// 2 images, the folder sweep and head file checks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Net/Cache/CacheFiles.h"
#include "Net/Cache/HttpCache.h"
#include "TempFolder.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Testing::ReadBytes;
using Testing::TempFolder;
using Testing::WriteBytes;
namespace fs = std::filesystem;
using CacheFilesBytes = std::vector<uint8_t>;

uint64_t Le(const CacheFilesBytes& b, size_t off, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(b[off + i]) << (8 * i);
    return v;
}

void PutLe(CacheFilesBytes& b, size_t off, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

CacheFilesBytes CacheFilesText(std::string_view s) { return CacheFilesBytes(s.begin(), s.end()); }

// An index image laid out from the record table.
struct ImageRecord {
    uint64_t id;
    uint64_t body = 10;
    uint16_t status = 200;
    std::string vary{};
    uint64_t use = 1;
    uint32_t head = 20;
    uint8_t codingCount = 0;
    uint8_t codings[3] = {};
    uint32_t flags = 0x40;
};

CacheFilesBytes Image(uint32_t version, const std::vector<ImageRecord>& records, uint64_t nextId = 100, uint64_t nextUse = 100,
            uint8_t saltByte = 7) {
    const size_t header = version == 3 ? 44 : 28;
    CacheFilesBytes b(header + 432 * records.size(), 0);
    std::memcpy(b.data(), "BVC1", 4);
    PutLe(b, 4, version, 4);
    PutLe(b, 8, records.size(), 4);
    PutLe(b, 12, nextId, 8);
    PutLe(b, 20, nextUse, 8);
    if (version == 3) std::memset(b.data() + 28, saltByte, 16);
    for (size_t i = 0; i < records.size(); ++i) {
        const ImageRecord& r = records[i];
        const size_t o = header + 432 * i;
        std::memset(b.data() + o, 0xA0 + int(i), 32);
        std::memset(b.data() + o + 32, 0xB0 + int(i), 32);
        PutLe(b, o + 64, r.vary.size(), 2);
        std::memcpy(b.data() + o + 66, r.vary.data(), r.vary.size());
        PutLe(b, o + 322, r.id, 8);
        PutLe(b, o + 330, r.body, 8);
        b[o + 338] = r.codingCount;
        std::memcpy(b.data() + o + 339, r.codings, 3);
        PutLe(b, o + 342, r.head, 4);
        PutLe(b, o + 346, r.status, 2);
        PutLe(b, o + 348, r.flags, 4);
        PutLe(b, o + 352, 60, 8);
        PutLe(b, o + 424, r.use, 8);
    }
    return b;
}

struct Table {
    Quorvane::Arena* arena;
    CacheIndexTable t;
    explicit Table(uint32_t rows) {
        arena = Quorvane::Arena::Create(CacheIndexTable::kRowBytes * rows + (64 << 12), UINT64_MAX,
                                        Quorvane::VirtualMemoryBackend(), Quorvane::ArenaCache);
        EXPECT_TRUE(t.Carve(arena, rows));
    }
    ~Table() { Quorvane::Arena::Release(arena); }
};

const CacheIndexLimits kLimits{16, 1000, 100, 65536};

Core::Status Read(const CacheFilesBytes& image, Table& table) { return ReadCacheIndex(image, kLimits, table.t); }

TEST(CacheIndex, ReaderChecks) {
    const std::vector<ImageRecord> good = {{1, 10, 200, "accept-language"}, {5, 20, 404, ""}, {9, 0, 599, "a,b!#$%&'*+-.^_`|~9"}};
    {
        Table table(16);
        ASSERT_TRUE(Read(Image(3, good), table).IsOk());
        EXPECT_EQ(table.t.count, 3u);
        EXPECT_EQ(table.t.total_body, 30u);
        EXPECT_EQ(table.t.next_id, 100u);
        EXPECT_EQ(table.t.salt[0], 7);
        EXPECT_EQ(table.t.id[2], 9u);
        EXPECT_EQ(std::string(table.t.vary[0], table.t.vary_length[0]), "accept-language");
        EXPECT_EQ(table.t.max_age[1], 60);
    }
    struct Case {
        const char* what;
        CacheFilesBytes image;
    };
    std::vector<Case> bad;
    CacheFilesBytes extra = Image(3, good);
    extra.push_back(0);
    bad.push_back({"one extra byte", extra});
    CacheFilesBytes shorter = Image(3, good);
    shorter.pop_back();
    bad.push_back({"short record", shorter});
    bad.push_back({"duplicate id", Image(3, {{1}, {5}, {1}})});
    bad.push_back({"id 0", Image(3, {{0}})});
    bad.push_back({"id not below next id", Image(3, {{100}})});
    bad.push_back({"use not below next use", Image(3, {{1, 10, 200, "", 100}})});
    bad.push_back({"status 199", Image(3, {{1, 10, 199}})});
    bad.push_back({"status 600", Image(3, {{1, 10, 600}})});
    bad.push_back({"upper-case vary", Image(3, {{1, 10, 200, "Accept-Language"}})});
    bad.push_back({"space in vary", Image(3, {{1, 10, 200, "a b"}})});
    bad.push_back({"zero salt", Image(3, good, 100, 100, 0)});
    bad.push_back({"body over the entry limit", Image(3, {{1, 101}})});
    bad.push_back({"total over the limit", Image(3, {{1, 100}, {2, 100}, {3, 100}, {4, 100}, {5, 100}, {6, 100}, {7, 100}, {8, 100}, {9, 100}, {10, 100}, {11, 1}})});
    bad.push_back({"head 0", Image(3, {{1, 10, 200, "", 1, 0}})});
    bad.push_back({"head over 65536", Image(3, {{1, 10, 200, "", 1, 65537}})});
    bad.push_back({"flags over 0x1FFFF", Image(3, {{1, 10, 200, "", 1, 20, 0, {}, 0x20000}})});
    bad.push_back({"coding count 4", Image(3, {{1, 10, 200, "", 1, 20, 4, {8, 2, 13}}})});
    bad.push_back({"unknown coding", Image(3, {{1, 10, 200, "", 1, 20, 1, {3}}})});
    bad.push_back({"byte after the count", Image(3, {{1, 10, 200, "", 1, 20, 1, {8, 2}}})});
    bad.push_back({"next id 0", Image(3, good, 0)});
    bad.push_back({"next use 2^62", Image(3, good, 100, uint64_t(1) << 62)});
    bad.push_back({"more than the maximum entries", Image(3, std::vector<ImageRecord>(17, ImageRecord{1, 0}))});
    CacheFilesBytes magic = Image(3, good);
    magic[3] = '2';
    bad.push_back({"magic", magic});
    CacheFilesBytes version = Image(3, good);
    version[4] = 4;
    bad.push_back({"version 4", version});
    CacheFilesBytes v2header = Image(2, {});
    v2header.pop_back();
    bad.push_back({"27 bytes", v2header});
    CacheFilesBytes v3header = Image(3, {});
    v3header.resize(40);
    bad.push_back({"short version 3 header", v3header});
    for (const Case& c : bad) {
        Table table(16);
        EXPECT_EQ(Read(c.image, table), Core::Status::Fail(Error::CacheEntryCorrupt)) << c.what;
        EXPECT_EQ(table.t.count, 0u) << c.what;
    }
    // Codings in header order, zero after the count, and version 2 without a salt.
    Table table(16);
    ASSERT_TRUE(Read(Image(2, {{1, 10, 200, "", 1, 20, 2, {8, 2}}, {2}}), table).IsOk());
    EXPECT_EQ(table.t.count, 2u);
    EXPECT_EQ(table.t.codings[0][3], 2);
    EXPECT_EQ(table.t.codings[0][1], 2);
    for (uint8_t b : table.t.salt) EXPECT_EQ(b, 0);
}

std::vector<Http::FieldLine> Lang(const char* v) { return {{"accept-language", v}}; }

TEST(CacheIndex, WrittenLayoutFromTheBytes) {
    TempFolder t;
    auto cache = HttpCache::Create({t.Path(), 16, 1 << 20, 1 << 16}, Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(cache.has_value());
    HttpCache& c = **cache;
    const std::vector<Http::FieldLine> fields = {{"cache-control", "max-age=60, stale-while-revalidate=5"},
                                                 {"vary", "Accept-Language"},
                                                 {"etag", "\"x\""},
                                                 {"age", "3"}};
    CachePolicy p = *ParseCachePolicy(203, fields);
    const uint8_t gzipBr[] = {8, 2};
    ASSERT_TRUE(c.Store({"a.test", true, "https://a.test/1"}, Lang("en"), p, CacheFilesText("HEAD1"), CacheFilesText("0123456789"), 1000,
                        1001, gzipBr)
                    .has_value());
    CachePolicy plain = *ParseCachePolicy(200, std::vector<Http::FieldLine>{{"cache-control", "max-age=5"}});
    ASSERT_TRUE(c.Store({"a.test", true, "https://a.test/2"}, {}, plain, CacheFilesText("HEAD22"), CacheFilesText(""), 2000, 2002, {})
                    .has_value());
    ASSERT_TRUE(c.Store({"b.test", false, "http://b.test/3"}, {}, plain, CacheFilesText("H"), CacheFilesText("xyz"), 3000, 3003, {})
                    .has_value());
    EXPECT_EQ(c.LookupById(3, 3010).id, 3u);  // use sequence 4 for id 3
    ASSERT_TRUE(c.Save().IsOk());
    const CacheFilesBytes b = ReadBytes(t / "index");
    ASSERT_EQ(b.size(), 44u + 3 * 432);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "BVC1");
    EXPECT_EQ(Le(b, 4, 4), 3u);
    EXPECT_EQ(Le(b, 8, 4), 3u);
    EXPECT_EQ(Le(b, 12, 8), 4u);  // next id
    EXPECT_EQ(Le(b, 20, 8), 5u);  // next use sequence
    EXPECT_TRUE(std::equal(b.begin() + 28, b.begin() + 44, c.Salt().begin()));
    // Records in table order: ids 1, 2, 3.
    const size_t r0 = 44, r2 = 44 + 2 * 432;
    const CacheDigest k1 = CacheKeyDigest("a.test", true, "https://a.test/1");
    EXPECT_TRUE(std::equal(k1.begin(), k1.end(), b.begin() + r0));
    const CacheDigest v1 = VaryDigest("accept-language", Lang("en"));
    EXPECT_TRUE(std::equal(v1.begin(), v1.end(), b.begin() + r0 + 32));
    EXPECT_EQ(Le(b, r0 + 64, 2), 15u);
    EXPECT_EQ(std::string(b.begin() + r0 + 66, b.begin() + r0 + 81), "accept-language");
    EXPECT_EQ(b[r0 + 81], 0);
    EXPECT_EQ(Le(b, r0 + 322, 8), 1u);
    EXPECT_EQ(Le(b, r0 + 330, 8), 10u);
    EXPECT_EQ(b[r0 + 338], 2);
    EXPECT_EQ(b[r0 + 339], 8);
    EXPECT_EQ(b[r0 + 340], 2);
    EXPECT_EQ(b[r0 + 341], 0);
    EXPECT_EQ(Le(b, r0 + 342, 4), 5u);
    EXPECT_EQ(Le(b, r0 + 346, 2), 203u);
    EXPECT_EQ(Le(b, r0 + 348, 4), uint64_t(kCacheHasMaxAge | kCacheHasStaleWhileRevalidate | kCacheVaries |
                                           kCacheHasEtag | kCacheHasAge));
    EXPECT_EQ(Le(b, r0 + 352, 8), 60u);
    EXPECT_EQ(Le(b, r0 + 360, 8), 5u);
    EXPECT_EQ(Le(b, r0 + 368, 8), 0u);
    EXPECT_EQ(Le(b, r0 + 392, 8), 3u);
    EXPECT_EQ(Le(b, r0 + 400, 8), 1000u);
    EXPECT_EQ(Le(b, r0 + 408, 8), 1001u);
    EXPECT_EQ(Le(b, r0 + 416, 8), 1001u);
    EXPECT_EQ(Le(b, r0 + 424, 8), 1u);
    EXPECT_EQ(Le(b, r2 + 322, 8), 3u);
    EXPECT_EQ(Le(b, r2 + 330, 8), 3u);
    EXPECT_EQ(Le(b, r2 + 416, 8), 3010u);  // last used by the lookup
    EXPECT_EQ(Le(b, r2 + 424, 8), 4u);
    EXPECT_EQ(CacheIndexFileSize(4096), 1769516u);

    // Head file: magic, id, key digest, length, head.
    const CacheFilesBytes h = ReadBytes(t / "e1.h");
    ASSERT_EQ(h.size(), 48u + 5);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "BVH1");
    EXPECT_EQ(Le(h, 4, 8), 1u);
    EXPECT_TRUE(std::equal(k1.begin(), k1.end(), h.begin() + 12));
    EXPECT_EQ(Le(h, 44, 4), 5u);
    EXPECT_EQ(std::string(h.begin() + 48, h.end()), "HEAD1");
    EXPECT_EQ(ReadBytes(t / "e1.b"), CacheFilesText("0123456789"));
    EXPECT_EQ(c.BytesWritten(), 10u + 53 + 0 + 54 + 3 + 49 + (44 + 3 * 432));
}

TEST(CacheIndex, HeadFileChecks) {
    const CacheDigest key = CacheKeyDigest("s", true, "https://s/");
    uint8_t buffer[128];
    auto n = WriteHeadFile(26, key, CacheFilesText("head"), buffer);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(*n, 52u);
    auto ok = CheckHeadFile(std::span(buffer, 52), 26, key, 4);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(CacheFilesBytes(ok->begin(), ok->end()), CacheFilesText("head"));
    EXPECT_EQ(CheckHeadFile(std::span(buffer, 53), 26, key, 4).error(), Error::CacheEntryCorrupt);
    EXPECT_EQ(CheckHeadFile(std::span(buffer, 51), 26, key, 4).error(), Error::CacheEntryCorrupt);
    EXPECT_EQ(CheckHeadFile(std::span(buffer, 52), 27, key, 4).error(), Error::CacheEntryCorrupt);
    EXPECT_EQ(CheckHeadFile(std::span(buffer, 52), 26, CacheKeyDigest("t", true, "https://s/"), 4).error(),
              Error::CacheEntryCorrupt);
    EXPECT_EQ(WriteHeadFile(26, key, CacheFilesText("head"), std::span(buffer, 51)).error(), Error::BufferTooSmall);
    EXPECT_EQ(EntryFilePath("/c", 26, 'h')->View(), "/c/e1a.h");
    EXPECT_EQ(EntryFilePath("/c/", 0xFFFFFFFFFFFFFFFFull, 'b')->View(), "/c/effffffffffffffff.b");

    // Through the cache: one byte more on disk than recorded is corrupt.
    TempFolder t;
    auto cache = HttpCache::Create({t.Path(), 16, 1 << 20, 1 << 16}, Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(cache.has_value());
    CachePolicy p = *ParseCachePolicy(200, std::vector<Http::FieldLine>{{"cache-control", "max-age=5"}});
    auto id = (*cache)->Store({"s", true, "https://s/"}, {}, p, CacheFilesText("head bytes"), CacheFilesText("b"), 1, 1, {});
    ASSERT_TRUE(id.has_value());
    uint8_t big[256];
    auto head = (*cache)->ReadHead(*id, big);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(CacheFilesBytes(head->begin(), head->end()), CacheFilesText("head bytes"));
    CacheFilesBytes file = ReadBytes(t / "e1.h");
    file.push_back('!');
    WriteBytes(t / "e1.h", file);
    EXPECT_EQ((*cache)->ReadHead(*id, big).error(), Error::CacheEntryCorrupt);
    EXPECT_EQ((*cache)->ReadHead(*id, std::span(big, 20)).error(), Error::CacheEntryCorrupt);
    EXPECT_EQ((*cache)->ReadHead(99, big).error(), Error::IndexOutOfTable);
}

TEST(CacheIndex, EntryFileNames) {
    struct Case {
        const char* name;
        uint64_t id;
    } cases[] = {{"e1f.b", 31},   {"e1a.h", 26}, {"e1F.b", 0},   {"index", 0},  {"e.b", 0},   {"e1.c", 0},
                 {"e1.bb", 0},    {"f1.b", 0},   {"e1-b", 0},    {"e0.b", ~uint64_t(0)},
                 {"effffffffffffffff.h", ~uint64_t(0)}, {"e10000000000000000.h", 0}, {"e123456789abcdef.b", 0x123456789abcdefull}};
    for (const Case& c : cases) EXPECT_EQ(EntryFileId(c.name), c.id) << c.name;
}

TEST(CacheIndex, SweepAndVersion2) {
    TempFolder t;
    // A version 2 index with entry 31, and its files.
    WriteBytes(t / "index", Image(2, {{31, 1, 200, "", 1, 5}}, 40, 10));
    WriteBytes(t / "e1f.b", {1});
    CacheFilesBytes head(53, 0);
    WriteBytes(t / "e1f.h", head);
    for (const char* stray : {"e20.b", "e20.h", "e1F.b", "foo", "index.tmp", "x1f.b"}) WriteBytes(t / stray, {1});
    fs::create_directory(t / "e21.b");
    {
        auto cache = HttpCache::Create({t.Path(), 16, 1 << 20, 1 << 16}, Quorvane::VirtualMemoryBackend());
        ASSERT_TRUE(cache.has_value());
        HttpCache& c = **cache;
        EXPECT_TRUE(c.Loaded());
        EXPECT_TRUE(c.Dirty());  // a version 2 index is rewritten with a salt
        EXPECT_EQ(c.Count(), 1u);
        EXPECT_FALSE(std::all_of(c.Salt().begin(), c.Salt().end(), [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(fs::exists(t / "e1f.b"));
        EXPECT_TRUE(fs::exists(t / "e1f.h"));
        EXPECT_FALSE(fs::exists(t / "e20.b"));
        EXPECT_FALSE(fs::exists(t / "e20.h"));
        EXPECT_FALSE(fs::exists(t / "index.tmp"));
        EXPECT_TRUE(fs::exists(t / "e1F.b"));
        EXPECT_TRUE(fs::exists(t / "foo"));
        EXPECT_TRUE(fs::exists(t / "x1f.b"));
        EXPECT_TRUE(fs::exists(t / "e21.b"));  // folders are not entry files
        ASSERT_TRUE(c.Save().IsOk());
        const CacheFilesBytes b = ReadBytes(t / "index");
        ASSERT_EQ(b.size(), 44u + 432);
        EXPECT_EQ(Le(b, 4, 4), 3u);
        EXPECT_TRUE(std::equal(b.begin() + 28, b.begin() + 44, c.Salt().begin()));
        EXPECT_EQ(Le(b, 44 + 322, 8), 31u);
        EXPECT_EQ(Le(b, 12, 8), 40u);
    }
    // A stray file without any index: the sweep still runs, and the cache starts empty.
    TempFolder u;
    WriteBytes(u / "e1f.b", {1});
    WriteBytes(u / "index", CacheFilesText("garbage"));
    auto cache = HttpCache::Create({u.Path(), 16, 1 << 20, 1 << 16}, Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(cache.has_value());
    EXPECT_FALSE((*cache)->Loaded());
    EXPECT_FALSE((*cache)->Dirty());
    EXPECT_EQ((*cache)->Count(), 0u);
    EXPECT_FALSE(fs::exists(u / "e1f.b"));
    EXPECT_TRUE(fs::exists(u / "index"));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Fetch
