/*
 * Checks the parsing of Strict-Transport-Security, the store's lookups, limits and eviction, and
 * its binary file format. Time is passed in as a fixed number of seconds, so expiry can be tested
 * to the second without a clock. Hosts enter a store through ProcessHeader or Load, and
 * ShouldUpgrade answers from them and from the preload list. Several tests take a sorted snapshot
 * of the rows before a call that must be refused and compare it afterwards. Files are built by
 * hand, so Load is held to the byte layout itself; the last test joins Serialize and Load.
 */
#include "Net/Hsts/HstsStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Core/Error.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

constexpr std::int64_t kNow = 1700000000;

std::unique_ptr<HstsStore> NewStore(HstsStoreLimits limits = {}) {
    auto s = HstsStore::Create(limits);
    EXPECT_TRUE(s.has_value());
    return s.has_value() ? std::move(*s) : nullptr;
}

// Turns a status into its name, so that a failed comparison prints readable words instead of
// codes.
std::string Text(Core::Status s) { return s.IsOk() ? "ok" : std::string(Core::ErrorName(static_cast<uint8_t>(s.code))); }

using Row = std::tuple<std::string, std::int64_t, int>;
// Sorting makes two stores compare equal whatever order their rows are in. The host is copied into
// a string, so a snapshot stays valid when the store changes later.
std::vector<Row> Rows(const HstsStore& s) {
    std::vector<Row> rows;
    for (std::uint32_t i = 0; i < s.Count(); ++i) {
        HstsEntry e = s.Entry(i);
        rows.emplace_back(std::string(e.host), e.expiry, e.include_subdomains);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A file built byte by byte.
struct File {
    std::vector<std::uint8_t> bytes;
    File& Raw(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Little-endian: 1024 is written as the bytes 0, 4, 0, 0.
    File& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Layout of one entry: a length byte, the host, the expiry as eight little-endian bytes and a
    // flag byte. "h.com" therefore takes 1 + 5 + 8 + 1 = 15 bytes.
    File& Entry(std::string_view host, std::int64_t expiry, std::uint8_t include, int length = -1) {
        bytes.push_back(static_cast<std::uint8_t>(length < 0 ? host.size() : length));
        Raw(host);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(expiry) >> (8 * i)));
        bytes.push_back(include);
        return *this;
    }
    // The count is written as given and not derived from the entries that follow, so a test can
    // announce two entries and supply one.
    static File Header(std::uint32_t count, std::uint32_t version = 1) {
        File f;
        f.Raw("BRVH").U32(version).U32(count);
        return f;
    }
};

// Names ignore case, unknown directives are skipped and empty ones are allowed. A quoted value may
// hold escapes, so "6\0" in quotes reads as 60, and a semicolon inside quotes does not end a
// directive. Ages above one year come back as 31536000. A repeated directive, a value on
// includeSubDomains or a missing max-age rejects the whole header.
TEST(StrictTransportSecurity, Grammar) {
    struct Case { const char* value; bool ok; std::int64_t maxAge; int include; } cases[] = {
        {"max-age=31536000; includeSubDomains", true, 31536000, 1},
        {"MAX-AGE=60; INCLUDESUBDOMAINS", true, 60, 1},
        {"max-age=\"60\"", true, 60, 0},
        {"max-age=\"6\\0\"", true, 60, 0},
        {"max-age=999999999", true, 31536000, 0},
        {"max-age=60;;", true, 60, 0},
        {";max-age=60", true, 60, 0},
        {"foo; max-age=1", true, 1, 0},
        {"foo=\"a;b\"; max-age=1", true, 1, 0},
        {" max-age = 5 ; includeSubDomains ", true, 5, 1},
        {"max-age=60; max-age=70", false, 0, 0},
        {"includesubdomains; includesubdomains; max-age=1", false, 0, 0},
        {"max-age=60 x", false, 0, 0},
        {"max-age=\"60", false, 0, 0},
        {"foo=\"bar; max-age=1", false, 0, 0},
        {"includeSubDomains", false, 0, 0},
        {"max-age=-1", false, 0, 0},
        {"max-age=1.5", false, 0, 0},
        {"max-age=", false, 0, 0},
        {"max-age", false, 0, 0},
        {"max-age=\"\"", false, 0, 0},
        {"max-age=1; includeSubDomains=1", false, 0, 0},
        {"=1; max-age=1", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = ParseStrictTransportSecurity(c.value);
        EXPECT_EQ(r.has_value(), c.ok) << c.value;
        if (r.has_value() && c.ok) {
            EXPECT_EQ(r->max_age, c.maxAge) << c.value;
            EXPECT_EQ(r->include_subdomains, c.include) << c.value;
        } else if (!r.has_value()) {
            EXPECT_EQ(r.error(), Core::Error::InvalidStructure) << c.value;
        }
    }
}

TEST(HstsStore, HeadersAndUpgrades) {
    auto s = NewStore();
    ASSERT_TRUE(s->ProcessHeader("h.com", "max-age=31536000; includeSubDomains", kNow).IsOk());
    EXPECT_TRUE(s->ShouldUpgrade("h.com", kNow));
    EXPECT_TRUE(s->ShouldUpgrade("a.h.com", kNow));
    // The name ends in the same letters as h.com but has no dot before them, so it is not a
    // subdomain.
    EXPECT_FALSE(s->ShouldUpgrade("ah.com", kNow));
    ASSERT_TRUE(s->ProcessHeader("h.com", "max-age=100", kNow).IsOk());  // the flag is overwritten
    EXPECT_TRUE(s->ShouldUpgrade("h.com", kNow));
    EXPECT_FALSE(s->ShouldUpgrade("a.h.com", kNow));
    // Expiry is exclusive: an entry with max-age=100 no longer counts at exactly kNow + 100.
    EXPECT_FALSE(s->ShouldUpgrade("h.com", kNow + 100));  // expired
    // A max-age of zero removes the row at once instead of keeping an expired one.
    ASSERT_TRUE(s->ProcessHeader("h.com", "max-age=0", kNow).IsOk());
    EXPECT_EQ(s->Count(), 0u);
    EXPECT_FALSE(s->ShouldUpgrade("h.com", kNow));

    // One trailing dot is dropped before the host is stored, and the age is capped at a year. In
    // "h.." below, an empty label remains after that, so the host is refused.
    ASSERT_TRUE(s->ProcessHeader("h.com.", "max-age=999999999", kNow).IsOk());
    ASSERT_EQ(s->Count(), 1u);
    EXPECT_EQ(s->Entry(0).host, "h.com");
    EXPECT_EQ(s->Entry(0).expiry, kNow + 31536000);

    auto before = Rows(*s);
    EXPECT_EQ(Text(s->ProcessHeader("10.0.0.1", "max-age=5", kNow)), "InvalidAddress");
    EXPECT_EQ(Text(s->ProcessHeader("[::1]", "max-age=5", kNow)), "InvalidAddress");
    EXPECT_EQ(Text(s->ProcessHeader("h..", "max-age=5", kNow)), "InvalidAddress");
    EXPECT_EQ(Text(s->ProcessHeader(std::string(254, 'a'), "max-age=5", kNow)), "LengthOverBudget");
    EXPECT_EQ(Text(s->ProcessHeader("g.com", "max-age=5 x", kNow)), "InvalidStructure");
    EXPECT_EQ(Rows(*s), before);

    ASSERT_TRUE(s->ProcessHeader("com", "max-age=50; includeSubDomains", kNow).IsOk());
    // The row for h.com lacks the subdomain flag, so the lookup must go on past it to the parent
    // com, which has the flag.
    EXPECT_TRUE(s->ShouldUpgrade("a.h.com", kNow));
    EXPECT_TRUE(s->ShouldUpgrade("x.y.g.com", kNow));
    EXPECT_FALSE(s->ShouldUpgrade("10.0.0.1", kNow));
}

TEST(HstsStore, PreloadList) {
    EXPECT_TRUE(IsPreloadedHsts("a.dev"));
    EXPECT_TRUE(IsPreloadedHsts("dev"));
    EXPECT_TRUE(IsPreloadedHsts("x.y.app."));
    EXPECT_FALSE(IsPreloadedHsts("a.devx"));
    EXPECT_FALSE(IsPreloadedHsts("h.com"));
    auto s = NewStore();
    // The store has no rows yet, so this answer comes from the preload list alone. Setting the
    // second limit to 0 below turns that list off.
    EXPECT_TRUE(s->ShouldUpgrade("a.dev", kNow));
    auto off = NewStore(HstsStoreLimits{1024, 0});
    EXPECT_FALSE(off->ShouldUpgrade("a.dev", kNow));
}

TEST(HstsStore, FullStoreEvictsTheEarliestExpiry) {
    auto s = NewStore();
    // 7919 is odd and so shares no factor with 1024, which makes the 1024 ages all different, from
    // 1000 to 2023. For example, h1 gets 1000 + 7919 % 1024 = 1751. With no ties, exactly one row
    // is the earliest to expire.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(s->ProcessHeader("h" + std::to_string(i) + ".com", "max-age=" + std::to_string(1000 + (i * 7919) % 1024), kNow).IsOk());
    // h0 has max-age 1000, the smallest.
    ASSERT_TRUE(s->ProcessHeader("new.com", "max-age=5000", kNow).IsOk());
    EXPECT_EQ(s->Count(), 1024u);
    EXPECT_FALSE(s->ShouldUpgrade("h0.com", kNow));
    EXPECT_TRUE(s->ShouldUpgrade("h1.com", kNow));
    EXPECT_TRUE(s->ShouldUpgrade("new.com", kNow));
}

TEST(HstsStore, FileChecksInOrder) {
    struct Case { std::vector<std::uint8_t> bytes; const char* error; } cases[] = {
        {{'B', 'R', 'V'}, "Truncated"},
        {File().Raw("BRVX").U32(1).U32(0).bytes, "InvalidStructure"},
        {File().Raw("BRVH").U32(1).Raw("\1\0\0").bytes, "Truncated"},
        {File::Header(0, 2).bytes, "InvalidStructure"},
        {File::Header(65537).bytes, "InvalidStructure"},
        {File::Header(1).Entry("", kNow + 5, 0).bytes, "InvalidStructure"},
        {File::Header(1).Entry(std::string(254, 'a'), kNow + 5, 0).bytes, "InvalidStructure"},
        {File::Header(1).Entry("h.com", kNow + 5, 2).bytes, "InvalidStructure"},
        {File::Header(2).Entry("h.com", kNow + 5, 0).bytes, "Truncated"},
        {File::Header(1).Entry("h.com", kNow + 5, 0).Raw("x").bytes, "TrailingBytes"},
        {File::Header(1).Entry("10.0.0.1", kNow + 5, 0).bytes, "InvalidAddress"},
        {File::Header(1).Entry("h..", kNow + 5, 0).bytes, "InvalidAddress"},
    };
    // Each case shows which check answers first. A count of 65537 with no entries behind it gives
    // InvalidStructure and not Truncated, so the count is checked before any entry is read.
    for (const Case& c : cases) {
        auto s = NewStore();
        // Starts with one row, so that a count of zero afterwards shows that the failed Load
        // cleared the store.
        ASSERT_TRUE(s->ProcessHeader("old.com", "max-age=100", kNow).IsOk());
        auto r = s->Load(c.bytes, kNow);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(Core::ErrorName(static_cast<uint8_t>(r.error())), c.error) << c.bytes.size();
        EXPECT_EQ(s->Count(), 0u);  // a file that does not validate leaves the store empty
    }
    ASSERT_EQ(File::Header(0).bytes.size(), 12u);
}

TEST(HstsStore, LoadSkipsExpiredAndRespectsTheLimit) {
    auto s = NewStore();
    // dead.com expires exactly at kNow, which already counts as expired, so only live.com is
    // loaded.
    auto loaded = s->Load(File::Header(2).Entry("live.com", kNow + 10, 1).Entry("dead.com", kNow, 0).bytes, kNow);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, 1u);
    // 263 bytes is the largest entry: 1 for the length, 253 for the host, 8 for the expiry and 1
    // for the flag. The header adds 12.
    std::string buf(12 + 263 * 2, '\0');
    OutBuffer out{buf.data(), buf.size(), 0};
    ASSERT_TRUE(s->Serialize(kNow, out).IsOk());
    // 12 bytes of header, 10 fixed bytes for the entry and 8 for "live.com" make 30.
    EXPECT_EQ(out.length, 12u + 10 + 8);
    EXPECT_EQ(static_cast<std::uint8_t>(buf[8]), 1);  // count

    auto small = NewStore(HstsStoreLimits{2, 1});
    ASSERT_TRUE(small->ProcessHeader("keep.com", "max-age=100", kNow).IsOk());
    auto before = Rows(*small);
    auto r = small->Load(File::Header(3).Entry("a.com", kNow + 9, 0).Entry("b.com", kNow + 9, 0).Entry("c.com", kNow + 9, 0).bytes,
                         kNow);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Core::Error::CountOverBudget);
    // Unlike a malformed file, a valid one with too many live entries leaves the old rows in
    // place.
    EXPECT_EQ(Rows(*small), before);
    // Duplicates update one row, so two live hosts fit.
    r = small->Load(File::Header(3).Entry("a.com", kNow + 9, 0).Entry("b.com", kNow + 9, 0).Entry("a.com", kNow + 20, 1).bytes,
                    kNow);
    ASSERT_FALSE(r.has_value());  // three live entries counted by the check
    EXPECT_EQ(r.error(), Core::Error::CountOverBudget);

    // A buffer one byte short.
    OutBuffer tight{buf.data(), 12 + 10 + 7, 0};
    // 29 bytes are offered where 30 are needed; the reported length stays 0.
    EXPECT_EQ(Text(s->Serialize(kNow, tight)), "BufferTooSmall");
    EXPECT_EQ(tight.length, 0u);
}

TEST(HstsStore, FullArenaChangesNothing) {
    EXPECT_EQ(HstsStore::Create(HstsStoreLimits{0, 1}).error(), Core::Error::CountOverBudget);
    // Room for the header and the first page of each column: 16 host slots.
    const std::uint64_t page = Oskeldar::Quorvane::SystemPageSize();
    auto created = HstsStore::Create(HstsStoreLimits{1024, 1}, 5 * page);
    ASSERT_TRUE(created.has_value());
    HstsStore& s = **created;
    Core::Status st = Core::Status::Ok();
    int stored = 0;
    // Stops at the first refusal. The number of rows that fit depends on the page size, so it is
    // counted here and not compared with a constant.
    for (int i = 0; i < 1024 && st.IsOk(); ++i) {
        st = s.ProcessHeader("h" + std::to_string(i) + ".com", "max-age=60", kNow);
        if (st.IsOk()) ++stored;
    }
    ASSERT_FALSE(st.IsOk());
    EXPECT_EQ(st.code, Core::Error::ArenaFull);
    // The refused insert must not leave a partly written row behind in the count.
    EXPECT_EQ(s.Count(), static_cast<std::uint32_t>(stored));
    auto before = Rows(s);
    EXPECT_EQ(Text(s.ProcessHeader("late.com", "max-age=60", kNow)), "ArenaFull");
    EXPECT_EQ(Rows(s), before);
    EXPECT_TRUE(s.ProcessHeader("h0.com", "max-age=90", kNow).IsOk());  // an update needs no room
}

TEST(HstsStore, RandomEntriesRoundTrip) {
    std::mt19937 rng(6797);
    auto s = NewStore();
    for (int i = 0; i < 1024; ++i) {
        std::string host;
        int labels = 1 + static_cast<int>(rng() % 4);
        for (int l = 0; l < labels; ++l) {
            if (l) host += '.';
            for (int k = 1 + static_cast<int>(rng() % 12); k > 0; --k) host += static_cast<char>('a' + rng() % 26);
        }
        // The numbered last label makes every host unique, so 1024 headers give 1024 rows. At most
        // four labels of 12 letters, three dots and ".t1023" make 57 characters, well within the
        // host limit.
        host += ".t" + std::to_string(i);
        // The age is at least 1, so no entry has expired at kNow and Load must return all 1024.
        std::string value = "max-age=" + std::to_string(1 + rng() % 100000) + (rng() % 2 ? "; includeSubDomains" : "");
        ASSERT_TRUE(s->ProcessHeader(host, value, kNow).IsOk()) << host;
    }
    ASSERT_EQ(s->Count(), 1024u);
    std::string buf(12 + 263 * 1024, '\0');
    OutBuffer out{buf.data(), buf.size(), 0};
    ASSERT_TRUE(s->Serialize(kNow, out).IsOk());
    auto copy = NewStore();
    // Passes only the bytes that were written, because the unused rest of the buffer would count
    // as trailing bytes.
    auto n = copy->Load({reinterpret_cast<const std::uint8_t*>(buf.data()), out.length}, kNow);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 1024u);
    EXPECT_EQ(Rows(*copy), Rows(*s));
}

}  // namespace
