// The mask pages: shelves, bands, first-fit rows and their freeing, against the cases worked
// by hand and a row-by-row model of first fit over random allocations and frees.
#include "Ui/GlyphMasks/MaskPages.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "Ui/GlyphMasks/MaskRaster.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// A mask whose texel bytes name the mask, its row and byte, so copies can be checked.
GlyphMask MaskOf(uint16_t width, uint16_t height, uint8_t tag = 1) {
    GlyphMask m;
    m.ok = 1;
    m.width = width;
    m.height = height;
    m.left = -1;
    m.top = int16_t(-height);
    m.texels.resize(size_t(width) * height * 16);
    for (size_t i = 0; i < m.texels.size(); ++i) m.texels[i] = uint8_t(tag * 31 + i * 7 + 1);
    return m;
}

struct Packing {
    std::vector<GlyphMask> masks;
    std::vector<GlyphMaskEntry> entries;
    uint32_t packed = 0;
    bool noRoom = false;

    uint32_t Pack(uint16_t owner) {
        entries.assign(masks.size(), GlyphMaskEntry{});
        std::vector<GlyphMaskEntry*> pointers;
        std::vector<uint32_t> indices;
        for (size_t i = 0; i < masks.size(); ++i) {
            pointers.push_back(&entries[i]);
            indices.push_back(uint32_t(i));
        }
        packed = GlyphMaskPages::Pack(pointers.data(), masks, indices, owner, noRoom);
        return packed;
    }
};

class MaskPagesTest : public ::testing::Test {
protected:
    void SetUp() override { GlyphMaskPages::DropAll(); }
    void TearDown() override { GlyphMaskPages::DropAll(); }
    static std::vector<GlyphMaskUpload> Uploads() {
        std::vector<GlyphMaskUpload> u;
        GlyphMaskPages::TakeUploads(u);
        return u;
    }
};

TEST_F(MaskPagesTest, ShelvesHoldMasksSideBySideUntilTheRowIsFull) {
    struct Case {
        std::vector<std::array<uint16_t, 2>> sizes;  // width, height
        std::vector<std::array<uint16_t, 2>> at;     // entry x, y (every mask lands in page 1)
    };
    const Case cases[] = {
        // six 80-texel images share a shelf; the seventh opens the next one
        {{{20, 8}, {20, 8}, {20, 8}, {20, 8}, {20, 8}, {20, 8}, {20, 8}},
         {{0, 0}, {80, 0}, {160, 0}, {240, 0}, {320, 0}, {400, 0}, {0, 8}}},
        // 128 wide fills a row by itself
        {{{128, 5}, {1, 5}}, {{0, 0}, {0, 5}}},
        // the tallest first; both short ones sit on its shelf
        {{{10, 12}, {10, 30}, {10, 12}}, {{40, 0}, {0, 0}, {80, 0}}},
    };
    for (const Case& c : cases) {
        GlyphMaskPages::DropAll();
        Packing p;
        for (auto s : c.sizes) p.masks.push_back(MaskOf(s[0], s[1]));
        EXPECT_EQ(p.Pack(1), c.sizes.size());
        EXPECT_FALSE(p.noRoom);
        for (size_t i = 0; i < c.at.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(p.entries[i].state, uint8_t(GlyphMaskState::Ready));
            EXPECT_EQ(p.entries[i].page, 1);
            EXPECT_EQ(p.entries[i].x, c.at[i][0]);
            EXPECT_EQ(p.entries[i].y, c.at[i][1]);
            EXPECT_EQ(p.entries[i].width, c.sizes[i][0]);
            EXPECT_EQ(p.entries[i].height, c.sizes[i][1]);
            EXPECT_EQ(p.entries[i].top, -int(c.sizes[i][1]));
        }
    }
    // The 30-row shelf is the only allocation of the last case.
    ASSERT_EQ(GlyphMaskPages::Spans(1).size(), 2u);
    EXPECT_EQ(GlyphMaskPages::Spans(1)[0].rows, 30);
}

TEST_F(MaskPagesTest, AMaskWiderThanAPageRowIsNeverPacked) {
    Packing p;
    p.masks = {MaskOf(129, 4)};
    EXPECT_EQ(p.Pack(1), 0u);
    EXPECT_EQ(p.entries[0].state, uint8_t(GlyphMaskState::Failed));
    EXPECT_EQ(GlyphMaskPages::InUseCount(), 0u);
}

TEST_F(MaskPagesTest, BandsCoverWholeRowsAndHoldTheImages) {
    // Rows 0..499 of page 1 are taken, so two 6-row shelves fill it and the third goes to page 2.
    ASSERT_EQ(GlyphMaskPages::AllocRows(500, 9).page, 1);
    Packing p;
    p.masks = {MaskOf(128, 6, 1), MaskOf(128, 6, 2), MaskOf(3, 6, 3)};
    ASSERT_EQ(p.Pack(1), 3u);
    EXPECT_EQ(p.entries[0].y, 500);
    EXPECT_EQ(p.entries[1].y, 506);
    EXPECT_EQ(p.entries[2].page, 2);
    const std::vector<GlyphMaskUpload> u = Uploads();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].page, 1);
    EXPECT_EQ(u[0].y, 500);
    EXPECT_EQ(u[0].rows, 12);
    EXPECT_EQ(u[1].page, 2);
    EXPECT_EQ(u[1].y, 0);
    EXPECT_EQ(u[1].rows, 6);
    for (const GlyphMaskUpload& band : u) EXPECT_EQ(band.texels.size(), size_t(band.rows) * 2048);
    // Each image row lies at its entry's place in its band; the rest of the band row is zero.
    for (size_t i = 0; i < 3; ++i) {
        const GlyphMask& m = p.masks[i];
        const GlyphMaskEntry& e = p.entries[i];
        const GlyphMaskUpload& band = u[e.page - 1];
        for (uint32_t r = 0; r < m.height; ++r)
            for (uint32_t b = 0; b < m.width * 16u; ++b)
                ASSERT_EQ(band.texels[(e.y - band.y + r) * 2048 + e.x * 4 + b], m.texels[r * m.width * 16 + b]);
    }
    for (size_t b = 3 * 16; b < 2048; ++b) ASSERT_EQ(u[1].texels[b], 0) << b;
    EXPECT_TRUE(Uploads().empty()) << "taking the uploads empties the list";
}

TEST_F(MaskPagesTest, SixteenFullPagesLeaveOnlyTheOpenShelf) {
    for (int page = 0; page < 15; ++page) ASSERT_EQ(GlyphMaskPages::AllocRows(512, 7).page, page + 1);
    ASSERT_EQ(GlyphMaskPages::AllocRows(500, 7).page, 16);
    Packing p;
    p.masks = {MaskOf(100, 12), MaskOf(50, 10), MaskOf(20, 10)};
    EXPECT_EQ(p.Pack(2), 2u);
    EXPECT_TRUE(p.noRoom);
    EXPECT_EQ(p.entries[0].state, uint8_t(GlyphMaskState::Ready));
    EXPECT_EQ(p.entries[1].state, uint8_t(GlyphMaskState::NoRoom));
    EXPECT_EQ(p.entries[2].state, uint8_t(GlyphMaskState::Ready));
    EXPECT_EQ(p.entries[2].page, 16);
    EXPECT_EQ(p.entries[2].x, 400);
    EXPECT_EQ(GlyphMaskPages::AllocRows(1, 3).page, 0);
    EXPECT_EQ(GlyphMaskPages::PageCount(), 16u);
}

TEST_F(MaskPagesTest, FreeingRowsMergesSpansAndDropsTheUploadsOfAnEmptyPage) {
    ASSERT_EQ(GlyphMaskPages::AllocRows(512, 1).page, 1);
    Packing p;
    p.masks = {MaskOf(4, 9)};
    ASSERT_EQ(p.Pack(4), 1u);
    ASSERT_EQ(p.entries[0].page, 2);
    EXPECT_TRUE(GlyphMaskPages::InUse(2));
    EXPECT_EQ(GlyphMaskPages::InUseCount(), 2u);
    GlyphMaskPages::FreeRows(4);
    EXPECT_FALSE(GlyphMaskPages::InUse(2));
    EXPECT_TRUE(GlyphMaskPages::InUse(1));
    EXPECT_FALSE(GlyphMaskPages::InUse(0));
    EXPECT_FALSE(GlyphMaskPages::InUse(17));
    EXPECT_EQ(GlyphMaskPages::InUseCount(), 1u);
    EXPECT_TRUE(Uploads().empty()) << "page 2's band no longer matters";

    GlyphMaskPages::DropAll();
    ASSERT_EQ(GlyphMaskPages::AllocRows(100, 3).y, 0);
    ASSERT_EQ(GlyphMaskPages::AllocRows(50, 5).y, 100);
    GlyphMaskPages::FreeRows(3);
    const GlyphMaskPages::Allocation a = GlyphMaskPages::AllocRows(40, 6);
    EXPECT_EQ(a.page, 1);
    EXPECT_EQ(a.y, 0);
}

TEST_F(MaskPagesTest, RandomAllocationsAndFreesMatchARowByRowModel) {
    std::mt19937 rng(75);
    // The model: an owner per row of each page; first fit is the first maximal free run.
    std::vector<std::array<uint16_t, 512>> model;
    for (int step = 0; step < 4000; ++step) {
        if (rng() % 3 == 0) {
            const uint16_t owner = uint16_t(1 + rng() % 12);
            GlyphMaskPages::FreeRows(owner);
            for (auto& rows : model)
                for (uint16_t& o : rows)
                    if (o == owner) o = 0;
        } else {
            const uint16_t n = uint16_t(1 + rng() % 120), owner = uint16_t(1 + rng() % 12);
            GlyphMaskPages::Allocation want{};
            for (size_t p = 0; p < model.size() && !want.page; ++p)
                for (uint32_t y = 0, run = 0; y < 512; ++y) {
                    run = model[p][y] == 0 ? run + 1 : 0;
                    if (run == n) {  // the first free run long enough, taken from its start
                        want = {uint8_t(p + 1), uint16_t(y + 1 - n)};
                        break;
                    }
                }
            if (!want.page && model.size() < 16) {
                model.push_back({});
                want = {uint8_t(model.size()), 0};
            }
            const GlyphMaskPages::Allocation got = GlyphMaskPages::AllocRows(n, owner);
            ASSERT_EQ(got.page, want.page) << "step " << step;
            ASSERT_EQ(got.y, want.y) << "step " << step;
            if (got.page)
                for (uint32_t y = got.y; y < got.y + n; ++y) model[got.page - 1][y] = owner;
        }
        ASSERT_EQ(GlyphMaskPages::PageCount(), model.size());
        for (uint32_t p = 1; p <= model.size(); ++p) {
            uint32_t next = 0;
            bool previousFree = false, allFree = true;
            for (const GlyphMaskSpan& s : GlyphMaskPages::Spans(p)) {
                ASSERT_EQ(s.y, next) << "gap or overlap in page " << p;
                ASSERT_GT(s.rows, 0);
                ASSERT_FALSE(previousFree && s.owner == 0) << "unmerged free spans";
                previousFree = s.owner == 0;
                allFree = allFree && s.owner == 0;
                for (uint32_t y = s.y; y < s.y + s.rows; ++y) ASSERT_EQ(model[p - 1][y], s.owner);
                next = s.y + s.rows;
            }
            ASSERT_EQ(next, 512u);
            ASSERT_EQ(GlyphMaskPages::InUse(p), !allFree);
        }
    }
}

}  // namespace
