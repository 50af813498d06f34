/*
 * Drives a StyleContext, a set of bounded tables carved from one arena, through creation, appends,
 * running out of room, growth, rollback, copying, reset and trimming. An append that does not fit
 * returns null and leaves a demand on its table; Grow turns that demand, or a size hint, into
 * larger limits, and a Rollback to an earlier Checkpoint lets the work run again. The helpers
 * snapshot counts by table number and fill tables with recognisable bytes, so later steps can show
 * which records survived.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;
using Oskeldar::Quorvane::VirtualMemoryBackend;

namespace {

StyleContext StyleContextMake(const StyleLimits& l = StyleLimits::Defaults()) { return StyleContext::Create(l, VirtualMemoryBackend()); }

std::array<uint32_t, kStyleTableCount> Counts(const StyleContext& c) {
    std::array<uint32_t, kStyleTableCount> n{};
    c.ForEachTable([&](uint32_t i, const auto& t) { n[i] = t.count; });
    return n;
}

// Appends k patterned records to every table but `_tokens` and `_customNames`.
void FillAll(StyleContext& c, uint32_t k) {
    // The bytes of a record hold its table number plus one, so records that end up in the wrong
    // table can be told apart. The two skipped tables get their records from Tokenize and
    // InternCustomName. A failed ASSERT leaves only the lambda, so the walk goes on to the next
    // table.
    c.ForEachTable([&](uint32_t i, auto& t) {
        if (i == kTokens || i == kCustomNames) return;
        auto* p = t.Extend(k);
        ASSERT_NE(p, nullptr) << StyleTableInfoOf(i).name;
        std::memset(static_cast<void*>(p), int(i + 1), sizeof(*p) * k);
    });
}

}  // namespace

TEST(StyleContext, CreateCarvesEveryTable) {
    StyleContext c = StyleContextMake();
    ASSERT_TRUE(c.HasStorage());
    c.ForEachTable([&](uint32_t i, const auto& t) {
        EXPECT_EQ(t.limit, StyleLimits::Defaults().limit[i]) << i;
        EXPECT_NE(t.items, nullptr);
        EXPECT_EQ(t.count, 0u);
    });
    EXPECT_EQ(c.Arena()->RegionCount(), 30u);
    EXPECT_EQ(c.Arena()->Category(), Oskeldar::Quorvane::ArenaStyle);
    EXPECT_EQ(c.CustomIndexSlots(), 1024u);
    EXPECT_EQ(c.FirstFullTable(), "");
    // Without a backend there is no storage and every append fails with a demand.
    StyleContext none = StyleContext::Create(StyleLimits::Defaults(), nullptr);
    EXPECT_FALSE(none.HasStorage());
    EXPECT_EQ(none._rules.Extend(1), nullptr);
    EXPECT_EQ(none._rules.demand, 1u);
    EXPECT_FALSE(none.InternCustomName("--a"));
}

TEST(StyleContext, MemoryPlanIsPageRoundedSum) {
    StyleLimits l = StyleLimits::Zero();
    l.limit[kRules] = 1;
    l.limit[kSelectors] = 1;
    const uint64_t page = Oskeldar::Quorvane::SystemPageSize();
    // rules, selectors, ancestor hashes, selector index, candidate list, custom index: six pages
    EXPECT_EQ(StyleContext::MemoryPlan(l), 6 * page);
    EXPECT_EQ(StyleContext::MemoryPlan(StyleLimits::Zero()), page);
}

TEST(StyleContext, AppendsRecordDemandAndNeverHalfAppend) {
    StyleLimits l = StyleLimits::Defaults();
    l.limit[kDeclarations] = 10;
    StyleContext c = StyleContextMake(l);
    ASSERT_NE(c._declarations.Extend(8), nullptr);
    // 8 + 5 = 13 exceeds the limit of 10, so none of the five records is added. The demand is the
    // full total of 13, not the shortfall of 3.
    EXPECT_EQ(c._declarations.Extend(5), nullptr);
    EXPECT_EQ(c._declarations.count, 8u);
    EXPECT_EQ(c._declarations.demand, 13u);
    EXPECT_EQ(c.FirstFullTable(), "StyleContext::_declarations");
    // FirstFullTable goes by recorded demand, not by how full a table is: the answer becomes empty
    // although the 8 records are still there.
    c.ClearDemand();
    EXPECT_EQ(c.FirstFullTable(), "");
    // Capacity grows in pages, never past the limit.
    EXPECT_LE(c._declarations.capacity, 10u);
    EXPECT_GE(c._declarations.capacity, 8u);
}

TEST(StyleContext, GrowthRules) {
    struct Case {
        uint32_t limit, count;
        uint64_t demand, hint;
        uint32_t expect;
    };
    // A demand over the limit yields the larger of the demand and twice the limit, capped at 1 <<
    // 30. Without one, the hint in bytes is turned into an estimate, 141 declarations per KiB, and
    // added to the count: 10240 bytes give 1410, and 900 + 141 = 1041 passes 1000, so that limit
    // doubles.
    const Case cases[] = {
        {65536, 0, 70000, 0, 131072},       // demand beyond the doubled limit? no: max(d, 2L)
        {65536, 0, 200000, 0, 200000},      // demand beyond twice the limit wins
        {1u << 30, 0, (1ull << 30) + 5, 0, 1u << 30},  // at the cap it stays
        {1000, 0, 0, 10240, 2000},           // hinted need 1410 > 1000: doubled
        {5000, 0, 0, 10240, 5000},           // hinted need fits: unchanged
        {1000, 900, 0, 1024, 2000},          // count 900 + 141 > 1000
        {(1u << 30) - 10, 0, 1u << 30, 0, 1u << 30},   // doubling capped
    };
    for (const auto& k : cases) {
        StyleLimits l = StyleLimits::Zero();
        l.limit[kDeclarations] = k.limit;
        // Build the state directly: the rule reads limits, counts and demands only.
        StyleContext c = StyleContext::Create(StyleLimits::Zero(), VirtualMemoryBackend());
        StyleContext d = std::move(c);
        (void)d;
        StyleContext probe = StyleContext::Create(StyleLimits::Zero(), nullptr);
        probe = StyleContext::Create(StyleLimits::Zero(), nullptr);
        StyleContext s = StyleContext::Create(l, nullptr);
        s._declarations.count = k.count;
        s._declarations.demand = k.demand;
        EXPECT_EQ(s.GrownLimits(k.hint).limit[kDeclarations], k.expect) << k.limit << " " << k.demand << " " << k.hint;
    }
    // `_tokens` estimates by its count only.
    StyleLimits l = StyleLimits::Zero();
    l.limit[kTokens] = 100;
    StyleContext s = StyleContext::Create(l, nullptr);
    EXPECT_EQ(s.GrownLimits(1 << 20).limit[kTokens], 100u);
}

TEST(StyleContext, GrowKeepsRecordsAndHistory) {
    StyleLimits l = StyleLimits::Defaults();
    l.limit[kRules] = 4;
    StyleContext c = StyleContextMake(l);
    EXPECT_FALSE(c.Grow(0));  // no demand
    FillAll(c, 3);
    ASSERT_TRUE(c.InternCustomName("--alpha"));
    ASSERT_TRUE(c.InternCustomName("--beta"));
    // Trimming also enters the current counts in the history, which is why entry 0 holds 3 rules
    // further down.
    c.TrimAfterPage();
    c.SetSheetCounter(5);
    c.Report(2, 1, 2, 3);
    const auto before = Counts(c);
    // 3 + 3 = 6 does not fit in 4, so Grow picks max(6, 2 * 4) = 8, keeps the records and clears
    // the demand.
    EXPECT_EQ(c._rules.Extend(3), nullptr);
    EXPECT_EQ(c._rules.demand, 6u);
    ASSERT_TRUE(c.Grow(0));
    EXPECT_EQ(c.Limits().limit[kRules], 8u);
    EXPECT_EQ(Counts(c), before);
    EXPECT_EQ(c.SheetCounter(), 5u);
    EXPECT_EQ(c.HistoryPosition(), 1u);
    EXPECT_EQ(c.HistoryEntry(0, kRules), 3u);
    EXPECT_EQ(c.FirstFullTable(), "");
    // The third rule still carries FillAll's pattern, so the contents survived and not just the
    // counts.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&c._rules[2])[0], kRules + 1);
    EXPECT_EQ(c.FindCustomName("--beta"), 1);
    EXPECT_EQ(c.FindCustomName("--alpha"), 0);
    EXPECT_NE(c._rules.Extend(3), nullptr);
}

TEST(StyleContext, CheckpointRollback) {
    StyleContext c = StyleContextMake();
    FillAll(c, 2);
    c.SetSheetCounter(1);
    const StyleCheckpoint cp = c.Checkpoint();
    const auto at = Counts(c);
    ASSERT_TRUE(Tokenize("a { b: c }", c._tokens, c._text));
    for (int sheet = 0; sheet < 3; ++sheet) {
        FillAll(c, 5);
        c.SetSheetCounter(c.SheetCounter() + 1);
        c.Report(10, 0, 0, 0);
    }
    ASSERT_TRUE(c.InternCustomName("--late"));
    c.Rollback(cp);
    auto want = at;
    want[kTokens] = 0;
    EXPECT_EQ(Counts(c), want);
    EXPECT_EQ(c.SheetCounter(), 1u);
    EXPECT_EQ(c.DroppedReports(), 0u);
    c.ForEachTable([&](uint32_t i, const auto& t) {
        if (i != kCustomNames) {
            // Peaks are high-water marks that outlive a rollback: 2 records before the checkpoint
            // and 3 * 5 after it make 17. Tokens are held only to 1, because FillAll does not
            // write there.
            EXPECT_GE(t.peak, i == kTokens ? 1u : 17u) << i;
        }
    });
    // A name interned after the checkpoint is gone; interning it again gives a fresh index.
    EXPECT_EQ(c.FindCustomName("--late"), -1);
    auto again = c.InternCustomName("--late");
    ASSERT_TRUE(again);
    // The rollback took the name count back to 0, so numbering restarts there. An index handed out
    // after a checkpoint means nothing once that checkpoint is rolled back.
    EXPECT_EQ(*again, 0u);
    // Restore keeps the tokens.
    ASSERT_TRUE(Tokenize("x", c._tokens, c._text));
    const StyleCheckpoint cp2 = c.Checkpoint();
    FillAll(c, 1);
    c.Restore(cp2);
    EXPECT_EQ(c._tokens.count, 2u);
}

TEST(StyleContext, ReportsDropAtLimitZeroAndRetryProtocol) {
    StyleLimits l = StyleLimits::Defaults();
    l.limit[kReports] = 0;
    StyleContext c = StyleContextMake(l);
    // The grow-and-retry protocol around a "parse" that raises three reports.
    auto parse = [&](StyleContext& ctx) {
        // A report that finds no room is dropped and counted while the parse still returns Ok, so
        // the status alone cannot tell a complete run from one that lost reports.
        for (uint32_t k = 0; k < 3; ++k) ctx.Report(3, 0, k, 7);
        return Core::Status::Ok();
    };
    int runs = 0;
    for (;;) {
        const StyleCheckpoint cp = c.Checkpoint();
        ++runs;
        const Core::Status s = parse(c);
        // words[23] is the dropped-report count at the checkpoint, so a difference means this run
        // lost reports. The loop ends on success without new drops, or on a failure other than
        // ArenaFull, which more room would not cure.
        if (s && c.DroppedReports() == cp.words[23]) break;
        if (!s && s.Code() != Core::Error::ArenaFull && c.DroppedReports() == cp.words[23]) break;
        if (runs == 1) {
            EXPECT_EQ(c.DroppedReports(), 3u);
            EXPECT_EQ(c._reports.count, 0u);
            // Each dropped report asked for one record on top of a count of 0, so the demand is 1
            // and not 3. The size hint is what makes the next limit large enough for all three.
            EXPECT_EQ(c._reports.demand, 1u);
        }
        // Growth works from the demand and counts the run left behind, so it comes before the
        // rollback. The checkpoint stays usable because growth keeps the records.
        ASSERT_TRUE(c.Grow(1024));  // hinted need: 13 reports per KiB
        c.Rollback(cp);
    }
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(c._reports.count, 3u);
    EXPECT_EQ(c._reports[2].b, 2u);
    EXPECT_EQ(c._reports[2].c, 7u);
    EXPECT_EQ(c._reports[2].extra, 0u);
    EXPECT_EQ(c.DroppedReports(), 0u);
}

TEST(StyleContext, CopyFromFailsWholly) {
    StyleContext src = StyleContextMake();
    FillAll(src, 20);
    StyleLimits small = StyleLimits::Defaults();
    small.limit[kRules] = 10;
    StyleContext dst = StyleContextMake(small);
    // Only the rules table is too small, 20 records against a limit of 10, yet no table of the
    // target may keep part of the copy.
    EXPECT_EQ(StyleContext::CopyFrom(src, dst), Core::Status::Fail(Core::Error::ArenaFull));
    dst.ForEachTable([&](uint32_t i, const auto& t) { EXPECT_EQ(t.count, 0u) << i; });
    StyleContext ok = StyleContextMake();
    ASSERT_TRUE(StyleContext::CopyFrom(src, ok));
    EXPECT_EQ(Counts(ok), Counts(src));
    EXPECT_EQ(std::memcmp(ok._declarations.items, src._declarations.items, 20 * sizeof(DeclarationRecord)), 0);
}

TEST(StyleContext, CustomNames) {
    StyleLimits l = StyleLimits::Defaults();
    l.limit[kCustomNames] = 3000;
    StyleContext c = StyleContextMake(l);
    for (uint32_t i = 0; i < 2500; ++i) {
        auto r = c.InternCustomName("--n" + std::to_string(i));
        ASSERT_TRUE(r) << i;
        ASSERT_EQ(*r, i);
    }
    // 8192 slots for 2500 names keep the index under a third full.
    EXPECT_EQ(c.CustomIndexSlots(), 8192u);
    for (uint32_t i = 0; i < 2500; i += 97) EXPECT_EQ(c.FindCustomName("--n" + std::to_string(i)), i);
    EXPECT_EQ(*c.InternCustomName("--n17"), 17u);
    EXPECT_EQ(c.FindCustomName("--N17"), -1);  // byte for byte
    EXPECT_EQ(c.FindCustomName("--missing"), -1);
}

TEST(StyleContext, ResetEmptiesButKeepsMemory) {
    StyleContext c = StyleContextMake();
    FillAll(c, 100);
    c._rules.Extend(1 << 20);  // demand
    ASSERT_TRUE(c.InternCustomName("--x"));
    const uint64_t committed = c.Arena()->Committed();
    c.Reset();
    Counts(c);
    c.ForEachTable([&](uint32_t, const auto& t) {
        // Unlike a rollback, which leaves the peaks standing, Reset takes peaks to 0 along with
        // the counts.
        EXPECT_EQ(t.count, 0u);
        EXPECT_EQ(t.peak, 0u);
        EXPECT_EQ(t.demand, 0u);
    });
    EXPECT_EQ(c.Arena()->Committed(), committed);
    EXPECT_EQ(c.FindCustomName("--x"), -1);
}

TEST(StyleContext, TrimFollowsLastFourPages) {
    StyleContext c = StyleContextMake();
    const uint64_t page = Oskeldar::Quorvane::SystemPageSize();
    // Reset comes first so that each call stands for one page with its own counts. It leaves the
    // history alone, or the large page would be forgotten at once.
    auto page_of = [&](uint32_t declarations) {
        c.Reset();
        ASSERT_NE(c._declarations.Extend(declarations), nullptr);
        c.TrimAfterPage();
    };
    page_of(60000);  // large
    const uint64_t bigBytes = uint64_t(c._declarations.capacity) * sizeof(DeclarationRecord);
    EXPECT_GE(bigBytes, 60000u * 24);
    // The history spans four pages, so after three small ones the large page still counts and its
    // memory stays.
    for (int i = 0; i < 3; ++i) {
        page_of(10);
        EXPECT_GE(uint64_t(c._declarations.capacity) * 24, 60000u * 24) << i;  // still in the history
    }
    page_of(10);  // the fourth small page pushes the large one out
    // Ten records of 24 bytes take 240 bytes, so a single page is enough once the large entry has
    // left the history.
    EXPECT_LE(uint64_t(c._declarations.capacity) * 24, page);
    // Tokens count at most 74,898 in the history, whatever a page used.
    StyleLimits big = StyleLimits::Defaults();
    big.limit[kTokens] = 200000;
    StyleContext t = StyleContextMake(big);
    ASSERT_NE(t._tokens.Extend(100000), nullptr);
    t.TrimAfterPage();
    EXPECT_EQ(t.HistoryEntry(0, kTokens), 74898u);
}
