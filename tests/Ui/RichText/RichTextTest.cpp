#include "Ui/RichText/UiRichText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextStore/UiContextTable.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

class RichText : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiTextStore::Clear();
        UiContextTable::Instance().Clear();
        UiRichText::NoteRowsChanged();
    }
    // UiElement rows for the entities with their parents (0 for none).
    static void Elements(const std::vector<std::pair<uint64_t, uint64_t>>& childParent) {
        std::vector<uint64_t> ids;
        for (const auto& [c, p] : childParent) ids.push_back(c);
        uirowstest::AppendRows("UiElement", ids);
        for (const auto& [c, p] : childParent) ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, c, "ui_parent", &p, 8));
    }
    static void Span(uint64_t e, uint32_t at, uint32_t len, uint64_t target = 0) {
        UiTextSpanDesc d;
        d.at = at;
        d.len = len;
        d.target = target;
        ASSERT_TRUE(UiStore::SpawnTextSpan(e, d));
    }
    static void Inline(uint64_t e, uint8_t kind, uint32_t at, uint32_t len) {
        UiInlineDesc d;
        d.kind = kind;
        d.at = at;
        d.len = len;
        ASSERT_TRUE(UiStore::SpawnInline(e, d));
    }
};

TEST_F(RichText, FirstRunWithNoRowsLeavesEmptyLists) {
    ASSERT_TRUE(UiTextStore::Upsert(1, 0, "a"));
    UiTextSpanRun stale;
    stale.span = 9;
    ASSERT_TRUE(UiTextEntry::SetSpanRuns(1, &stale, 1));
    EXPECT_EQ(UiRichText::Resolve(), 1u);
    EXPECT_TRUE(UiTextStore::FindByEntity(1)->spanRuns.empty());
    EXPECT_TRUE(UiTextStore::FindByEntity(1)->inlineItems.empty());
    EXPECT_EQ(UiRichText::Resolve(), 0u);
}

TEST_F(RichText, OwnersWithinSixtyFiveAncestors) {
    // text 100 <- 101 <- 102 <- span 103: three levels.
    Elements({{100, 0}, {101, 100}, {102, 101}, {103, 102}});
    ASSERT_TRUE(UiTextStore::Upsert(100, 0, "paragraph"));
    Span(103, 0, 4);
    // A chain of 66 levels from text 200 down to span 266.
    std::vector<std::pair<uint64_t, uint64_t>> chain = {{200, 0}};
    for (uint64_t e = 201; e <= 266; ++e) chain.push_back({e, e - 1});
    Elements(chain);
    ASSERT_TRUE(UiTextStore::Upsert(200, 0, "deep"));
    Span(266, 0, 1);
    UiRichText::ParentMap map;
    UiRichText::BuildParentMap(map);
    EXPECT_EQ(UiRichText::OwnerOf(map, 103), 100u);
    EXPECT_EQ(UiRichText::OwnerOf(map, 266), 0u);
    EXPECT_EQ(UiRichText::OwnerOf(map, 265), 200u) << "65 levels still resolve";
    EXPECT_EQ(UiRichText::NearestTextAncestor(103), 100u);
    EXPECT_EQ(UiRichText::NearestTextAncestor(266), 0u);
    EXPECT_EQ(UiRichText::NearestTextAncestor(265), 200u);
    EXPECT_EQ(UiRichText::OwnerOf(map, 999), 0u);
    EXPECT_EQ(UiRichText::Resolve(), 1u);
    ASSERT_EQ(UiTextStore::FindByEntity(100)->spanRuns.size(), 1u);
    EXPECT_EQ(UiTextStore::FindByEntity(100)->spanRuns[0].span, 103u);
    EXPECT_TRUE(UiTextStore::FindByEntity(200)->spanRuns.empty());
}

TEST_F(RichText, OrdersSpansByOffsetThenEntityAndItemsEnclosingFirst) {
    Elements({{10, 0}, {14, 10}, {12, 10}, {13, 10}, {21, 10}, {20, 10}, {22, 22}});
    ASSERT_TRUE(UiTextStore::Upsert(10, 0, "0123456789ab"));
    Span(14, 3, 1);
    Span(13, 3, 2);
    Span(12, 0, 9);
    Inline(21, 0, 2, 2);
    Inline(20, 0, 0, 10);
    EXPECT_EQ(UiRichText::Resolve(), 1u);
    const UiTextEntry* e = UiTextStore::FindByEntity(10);
    ASSERT_EQ(e->spanRuns.size(), 3u);
    EXPECT_EQ(e->spanRuns[0].span, 12u);
    EXPECT_EQ(e->spanRuns[1].span, 13u);
    EXPECT_EQ(e->spanRuns[2].span, 14u);
    ASSERT_EQ(e->inlineItems.size(), 2u);
    EXPECT_EQ(e->inlineItems[0].entity, 20u);
    EXPECT_EQ(e->inlineItems[1].entity, 21u);
}

TEST_F(RichText, AnchorsCarryTheirDirectParent) {
    Elements({{10, 0}, {11, 10}, {12, 11}, {13, 10}});
    ASSERT_TRUE(UiTextStore::Upsert(10, 0, "t"));
    Inline(12, 2, 0, 0);
    Inline(13, 3, 1, 0);
    Inline(11, 0, 0, 1);
    UiRichText::Resolve();
    const UiTextEntry* e = UiTextStore::FindByEntity(10);
    ASSERT_EQ(e->inlineItems.size(), 3u);
    std::map<uint64_t, uint64_t> link;
    for (const UiInlineRow& r : e->inlineItems) link[r.entity] = r.link;
    EXPECT_EQ(link[12], 11u);
    EXPECT_EQ(link[13], 10u);
    EXPECT_EQ(link[11], 0u);
}

TEST_F(RichText, ATintEditWakesThePassForOneParagraphOnly) {
    Elements({{10, 0}, {11, 10}, {20, 0}, {21, 20}});
    ASSERT_TRUE(UiTextStore::Upsert(10, 0, "one"));
    ASSERT_TRUE(UiTextStore::Upsert(20, 0, "two"));
    Span(11, 0, 1);
    Span(21, 0, 1);
    EXPECT_EQ(UiRichText::Resolve(), 2u);
    const uint32_t rev10 = UiTextStore::FindByEntity(10)->spanRevision;
    const uint32_t rev20 = UiTextStore::FindByEntity(20)->spanRevision;
    EXPECT_EQ(UiRichText::Resolve(), 0u) << "nothing changed";
    EXPECT_EQ(UiTextStore::FindByEntity(10)->spanRevision, rev10);

    const uint32_t tint = 0x11223344;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kTextSpan, 21, "ui_span_tint", &tint, 4));
    EXPECT_EQ(UiRichText::Resolve(), 1u);
    EXPECT_EQ(UiTextStore::FindByEntity(10)->spanRevision, rev10);
    EXPECT_EQ(UiTextStore::FindByEntity(20)->spanRevision, rev20 + 1);
    EXPECT_EQ(UiTextStore::FindByEntity(20)->spanRuns[0].tint, tint);
    EXPECT_EQ(UiRichText::Resolve(), 0u) << "the dirty bits were cleared";

    // An inline cell edit wakes it too.
    Inline(22, 0, 0, 1);
    Elements({{22, 20}});
    UiRichText::NoteRowsChanged();
    EXPECT_EQ(UiRichText::Resolve(), 1u);
    EXPECT_EQ(UiRichText::Resolve(), 0u);
    const uint32_t len = 3;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kInline, 22, "ui_il_len", &len, 4));
    EXPECT_EQ(UiRichText::Resolve(), 1u);
    EXPECT_EQ(UiTextStore::FindByEntity(20)->inlineItems[0].len, 3u);

    // A removed text entry changes the store revision: the pass runs but no entry changes.
    ASSERT_TRUE(UiTextStore::Remove(10));
    EXPECT_EQ(UiRichText::Resolve(), 0u);
    ASSERT_TRUE(UiTextStore::Upsert(10, 0, "back"));
    EXPECT_EQ(UiRichText::Resolve(), 1u) << "a new entry gets its span again";
}

// A laid-out paragraph 10 at canvas (100, 50) with one span box and one inline fragment.
class HitTesting : public RichText {
protected:
    void SetUp() override {
        RichText::SetUp();
        // 10 paragraph; 11 linked span, 12 plain span inside inline box 13; 14 atomic item.
        Elements({{10, 0}, {11, 10}, {13, 10}, {12, 13}, {14, 10}, {15, 10}});
        ASSERT_TRUE(UiTextStore::Upsert(10, 0, "0123456789"));
        Span(11, 0, 2, 777);
        Span(12, 4, 2);
        Inline(13, 0, 3, 5);
        Inline(14, 1, 9, 1);
        Span(15, 8, 1);
        ASSERT_GE(UiRichText::Resolve(), 1u);
        UiTextEntry* e = UiTextStore::FindByEntity(10);
        ASSERT_EQ(e->spanRuns.size(), 3u);
        // Text coordinates: span runs by index (11 at 0, 12 at 1, 15 at 2).
        e->layout.spanSegments = {{0, 0, 0, 0, 20, 10}, {1, 0, 40, 0, 60, 10}, {2, 0, 80, 0, 90, 10}};
        e->layout.inlineBoxRects = {{0, 0, 30, 0, 80, 10, 3}};
        e->layout.layoutWidth = 100;
        e->layout.height = 20;
        e->SetLayoutKey(UiTextLayoutKey{});
        // Rectangle x = 100, y = 50 on a 1000 × 500 canvas: (v - 21845) × 196611 / 2^32 × size.
        const uint16_t rx = 21845 + 2185, ry = 21845 + 2185, rw = 21845 + 2185, rh = 21845 + 4369;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, 10, "ui_rx", &rx, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, 10, "ui_ry", &ry, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, 10, "ui_rw", &rw, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, 10, "ui_rh", &rh, 2));
        const uint8_t state = 0;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, 10, "ui_state", &state, 1));
        uirowstest::AppendRows("UiText", {10});
        const uint8_t align = 0;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, 10, "ui_talign", &align, 1));
    }
};

TEST_F(HitTesting, ElementRectDecodesTheNormalizedCells) {
    float r[4];
    ASSERT_TRUE(UiRichText::ElementRect(10, 1000, 500, r));
    // 2185 × 196611 / 2^32 = 0.10002289 of the width; 4369 steps = 0.2 of the height.
    EXPECT_NEAR(r[0], 100.02289f, 1e-3f);
    EXPECT_NEAR(r[1], 50.011444f, 1e-3f);
    EXPECT_NEAR(r[2], 100.02289f, 1e-3f);
    EXPECT_NEAR(r[3], 100.0f, 1e-3f);
    EXPECT_FALSE(UiRichText::ElementRect(99, 1000, 500, r));
    // A cut element takes the exact rectangle, but only with the cut bit.
    UiContextTable::Instance().Update(10, 0, 0x40, UiContextRect{-1500, 5, 2000, 6});
    ASSERT_TRUE(UiRichText::ElementRect(10, 1000, 500, r));
    EXPECT_NEAR(r[0], 100.02289f, 1e-3f);
    const uint8_t cut = 0x40;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, 10, "ui_state", &cut, 1));
    ASSERT_TRUE(UiRichText::ElementRect(10, 1000, 500, r));
    EXPECT_EQ(r[0], -1500.0f);
    EXPECT_EQ(r[3], 6.0f);
    const uint16_t ends[3] = {0, 21845, 65535};
    const float want[3] = {-1000, 0, 2000};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, 11, "ui_rx", &ends[i], 2));
        ASSERT_TRUE(UiRichText::ElementRect(11, 1000, 500, r));
        EXPECT_NEAR(r[0], want[i], 0.05f);
    }
}

TEST_F(HitTesting, HitsFindTargetsBoxesAndParagraphs) {
    // Origin (100, 50) with left, top alignment.
    EXPECT_EQ(UiRichText::HitTest(11, 105, 55, 1000, 500), 777u) << "a span with a target";
    EXPECT_EQ(UiRichText::HitTest(10, 145, 55, 1000, 500), 13u) << "a plain span inside an inline box";
    EXPECT_EQ(UiRichText::HitTest(10, 185, 55, 1000, 500), 15u) << "a plain span outside any box";
    EXPECT_EQ(UiRichText::HitTest(10, 175, 55, 1000, 500), 13u) << "the box fragment itself";
    EXPECT_EQ(UiRichText::HitTest(12, 195, 65, 1000, 500), 10u) << "empty space from a child";
    EXPECT_EQ(UiRichText::HitTest(10, 195, 65, 1000, 500), 10u) << "empty space from the paragraph";
    EXPECT_EQ(UiRichText::HitTest(14, 105, 55, 1000, 500), 14u) << "an atomic item without text";
    EXPECT_EQ(UiRichText::HitTest(99, 105, 55, 1000, 500), 99u) << "an unknown entity";
    // Centred in both directions: the 100 × 100 rect holds 100 × 20 of text, 40 px down.
    const uint8_t centred = 1 | (1 << 2);
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, 10, "ui_talign", &centred, 1));
    EXPECT_EQ(UiRichText::HitTest(11, 105, 55, 1000, 500), 10u) << "above the text now: empty space from a child";
    EXPECT_EQ(UiRichText::HitTest(10, 105, 55, 1000, 500), 10u);
    EXPECT_EQ(UiRichText::HitTest(11, 105, 95, 1000, 500), 777u);
    float origin[2];
    ASSERT_TRUE(UiRichText::ContentOrigin(10, *UiTextStore::FindByEntity(10), 1000, 500, origin));
    EXPECT_NEAR(origin[1], 90.0f, 0.05f);
    // Without a valid layout the entity given comes back.
    ASSERT_TRUE(UiTextStore::Upsert(10, 0, "changed"));
    EXPECT_EQ(UiRichText::HitTest(11, 105, 95, 1000, 500), 11u);
}

TEST(AlignOffset, Cases) {
    EXPECT_EQ(AlignOffset(1, 100, 40), 30.0f);
    EXPECT_EQ(AlignOffset(2, 100, 40), 60.0f);
    EXPECT_EQ(AlignOffset(1, 40, 100), 0.0f);
    EXPECT_EQ(AlignOffset(3, 100, 40), 0.0f);
    EXPECT_EQ(AlignOffset(0, 100, 40), 0.0f);
}

// Random forests of elements, texts, spans and items against a direct model.
TEST_F(RichText, ResolutionMatchesABruteForceModel) {
    std::mt19937 rng(321);
    for (int round = 0; round < 20; ++round) {
        SetUp();
        const uint64_t base = 1000 + uint64_t(round) * 1000;
        const int n = 120;
        std::map<uint64_t, uint64_t> parent;
        std::vector<std::pair<uint64_t, uint64_t>> rows;
        for (int i = 0; i < n; ++i) {
            const uint64_t e = base + uint64_t(i);
            const uint64_t p = i == 0 || rng() % 8 == 0 ? 0 : base + rng() % uint64_t(i);
            parent[e] = p;
            rows.push_back({e, p});
        }
        Elements(rows);
        std::vector<uint64_t> texts;
        for (int i = 0; i < n; ++i)
            if (rng() % 4 == 0) {
                texts.push_back(base + uint64_t(i));
                ASSERT_TRUE(UiTextStore::Upsert(texts.back(), 0, "t"));
            }
        std::map<uint64_t, std::pair<uint32_t, uint32_t>> spanRows, itemRows;
        for (int i = 0; i < n; ++i) {
            const uint64_t e = base + uint64_t(i);
            const uint32_t at = rng() % 5, len = rng() % 5;
            if (rng() % 3 == 0) {
                Span(e, at, len);
                spanRows[e] = {at, len};
            } else if (rng() % 3 == 0) {
                Inline(e, uint8_t(rng() % 4), at, len);
                itemRows[e] = {at, len};
            }
        }
        UiRichText::Resolve();
        const auto owner = [&](uint64_t e) -> uint64_t {
            uint64_t at = parent.count(e) ? parent[e] : 0;
            for (int step = 0; step < 65 && at; ++step) {
                if (std::find(texts.begin(), texts.end(), at) != texts.end()) return at;
                at = parent.count(at) ? parent[at] : 0;
            }
            return 0;
        };
        for (uint64_t t : texts) {
            std::vector<std::tuple<uint32_t, uint64_t>> wantSpans;
            for (const auto& [e, r] : spanRows)
                if (owner(e) == t) wantSpans.push_back({r.first, e});
            std::sort(wantSpans.begin(), wantSpans.end());
            std::vector<std::tuple<uint32_t, int64_t, uint64_t>> wantItems;
            for (const auto& [e, r] : itemRows)
                if (owner(e) == t) wantItems.push_back({r.first, -int64_t(r.second), e});
            std::sort(wantItems.begin(), wantItems.end());
            const UiTextEntry* entry = UiTextStore::FindByEntity(t);
            ASSERT_EQ(entry->spanRuns.size(), wantSpans.size()) << "round " << round << " text " << t;
            for (size_t k = 0; k < wantSpans.size(); ++k) EXPECT_EQ(entry->spanRuns[k].span, std::get<1>(wantSpans[k]));
            ASSERT_EQ(entry->inlineItems.size(), wantItems.size()) << "round " << round << " text " << t;
            for (size_t k = 0; k < wantItems.size(); ++k) EXPECT_EQ(entry->inlineItems[k].entity, std::get<2>(wantItems[k]));
        }
    }
}

}  // namespace
