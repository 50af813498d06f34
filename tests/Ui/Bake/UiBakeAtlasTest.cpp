// Atlas page packing and the bake state: page sides, the skyline search and its
// tie-breaks, page claims and their limits, the gutter, the placement token, the one-time
// no-room line, random placements, and saving the manifest.
#include "Ui/Bake/UiBake.h"

#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
namespace fs = std::filesystem;

namespace {

std::string NoRoomLine(uint32_t w, uint32_t h, uint32_t claimed) {
    return "[UiBake] no atlas page has room for a " + std::to_string(w) + "x" + std::to_string(h) + " panel (" +
           std::to_string(claimed) +
           " of 4 pages claimed, and a page is at most 2048 square); this panel falls back to its own texture, "
           "which costs a draw call per panel where bindless is unavailable.";
}

bool SameBlock(const UiBakeAtlasBlock& a, const UiBakeAtlasBlock& b) {
    return a.paged == b.paged && a.pg == b.pg && a.ax == b.ax && a.ay == b.ay && a.aw == b.aw && a.ah == b.ah &&
           a.apw == b.apw && a.aph == b.aph;
}

UiBakeEntry PagedEntry(uint64_t eid, bool paged, uint32_t pg) {
    UiBakeEntry e;
    e.eid = eid;
    e.uuid = "1";
    e.block.paged = paged;
    e.block.pg = pg;
    return e;
}

// A texel value that names its picture and position.
uint32_t TexelOf(uint32_t picture, uint32_t x, uint32_t y) { return (picture * 2654435761u) ^ (x << 16) ^ y ^ 0x01000000u; }

uint32_t ReadTexel(const std::vector<uint8_t>& px, uint32_t width, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, px.data() + (size_t(y) * width + x) * 4, 4);
    return v;
}

class UiBakeAtlas : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        UiBakeState::Instance() = UiBakeState();
    }
    void TearDown() override {
        UiBakeState::Instance() = UiBakeState();
        QvTest::TempDirTest::TearDown();
    }
    static UiBakeState& State() { return UiBakeState::Instance(); }
};

TEST_F(UiBakeAtlas, PageSides) {
    struct Case {
        uint32_t n, side;
    };
    const Case cases[] = {{100, 256}, {30, 128}, {1021, 2048}, {1022, 2048}, {0, 128},          {62, 128},
                          {63, 256},  {126, 256}, {127, 512},  {510, 1024}, {4294967295u, 2048}};
    for (const Case& c : cases) EXPECT_EQ(UiBake::PageSide(c.n), c.side) << c.n;
}

TEST_F(UiBakeAtlas, PackerLimitsAndSkyline) {
    // Sides from 3 to 16384 make a valid packer.
    EXPECT_FALSE(SkylinePacker(2, 100, 0).valid);
    EXPECT_FALSE(SkylinePacker(100, 16385, 0).valid);
    EXPECT_TRUE(SkylinePacker(3, 16384, 0).valid);
    EXPECT_FALSE(SkylinePacker().Place(1, 1).placed);
    SkylinePacker bad(2, 2, 0);
    EXPECT_FALSE(bad.Place(1, 1).placed);

    SkylinePacker exact(12, 12, 1);
    EXPECT_FALSE(exact.Place(0, 5).placed);
    EXPECT_FALSE(exact.Place(11, 10).placed);
    EXPECT_FALSE(exact.Place(10, 11).placed);
    ASSERT_EQ(exact.skyline.size(), 1u);  // a failed placement changes nothing
    const UiBakePlacement p = exact.Place(10, 10);
    EXPECT_TRUE(p.placed);
    EXPECT_EQ(p.x, 1u);
    EXPECT_EQ(p.y, 1u);
    EXPECT_EQ(p.w, 10u);
    EXPECT_EQ(p.h, 10u);
    EXPECT_FALSE(exact.Fits(1, 1));
    // A gutter as wide as the packer limit leaves no room at all.
    EXPECT_FALSE(SkylinePacker(16384, 16384, 8192).Fits(1, 1));

    SkylinePacker page(256, 128, 1);
    page.Place(100, 30);
    ASSERT_EQ(page.skyline.size(), 2u);
    EXPECT_EQ(page.skyline[0].x, 0u);
    EXPECT_EQ(page.skyline[0].y, 32u);
    EXPECT_EQ(page.skyline[0].width, 102u);
    EXPECT_EQ(page.skyline[1].x, 102u);
    EXPECT_EQ(page.skyline[1].y, 0u);
    EXPECT_EQ(page.skyline[1].width, 154u);
    page.Place(100, 30);  // the two levels of equal height merge
    ASSERT_EQ(page.skyline.size(), 2u);
    EXPECT_EQ(page.skyline[0].width, 204u);
    EXPECT_EQ(page.skyline[1].x, 204u);
    EXPECT_EQ(page.skyline[1].width, 52u);
}

TEST_F(UiBakeAtlas, SearchChoosesTheLowestBottomThenTheLeft) {
    struct Case {
        const char* name;
        std::vector<SkylinePacker::Node> skyline;
        uint32_t w, h;
        uint32_t x, y;
        std::vector<SkylinePacker::Node> after;
    };
    const Case cases[] = {
        // Node 0 fits first but lower positions exist; of the two at bottom 7 the left one wins.
        {"lowest bottom, then left", {{0, 8, 5}, {5, 2, 5}, {10, 2, 10}}, 5, 5, 5, 2, {{0, 8, 5}, {5, 7, 5}, {10, 2, 10}}},
        // Same bottom at both ends: the further left.
        {"same bottom", {{0, 5, 5}, {5, 8, 10}, {15, 5, 5}}, 5, 5, 0, 5, {{0, 10, 5}, {5, 8, 10}, {15, 5, 5}}},
        // A span resting on a taller neighbour takes that neighbour's height.
        {"span over a taller node", {{0, 0, 3}, {3, 6, 7}}, 5, 2, 0, 6, {{0, 8, 5}, {5, 6, 5}}},
        // A placement that covers nodes whole removes them, cuts the next one and merges
        // with its equal left neighbour.
        {"covering nodes", {{0, 4, 2}, {2, 1, 2}, {4, 3, 2}, {6, 0, 4}}, 5, 1, 2, 3, {{0, 4, 7}, {7, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkylinePacker p(c.skyline.back().x + c.skyline.back().width, 20, 0);
        p.skyline = c.skyline;
        EXPECT_TRUE(p.Fits(c.w, c.h));
        const UiBakePlacement at = p.Place(c.w, c.h);
        ASSERT_TRUE(at.placed);
        EXPECT_EQ(at.x, c.x);
        EXPECT_EQ(at.y, c.y);
        ASSERT_EQ(p.skyline.size(), c.after.size());
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(p.skyline[i].x, c.after[i].x) << i;
            EXPECT_EQ(p.skyline[i].y, c.after[i].y) << i;
            EXPECT_EQ(p.skyline[i].width, c.after[i].width) << i;
        }
    }
    // Nothing fits above the page's bottom.
    SkylinePacker tall(10, 10, 0);
    tall.skyline = {{0, 6, 10}};
    EXPECT_FALSE(tall.Fits(2, 5));
    EXPECT_FALSE(tall.Place(2, 5).placed);
    EXPECT_EQ(tall.skyline.size(), 1u);
}

TEST_F(UiBakeAtlas, ClaimsAndTheirPages) {
    // 2047 + 2 exceeds the largest page; 2046 fits a fresh 2048-wide page.
    EXPECT_FALSE(UiBake::CanPlace(2047, 10));
    EXPECT_TRUE(UiBake::CanPlace(2046, 10));
    UiBakeAtlasBlock block{true, 9, 9, 9, 9, 9, 9, 9};
    QvTest::CaptureLog([&] { EXPECT_EQ(UiBake::ClaimAtlasRect(2047, 10, block), nullptr); });
    EXPECT_TRUE(SameBlock(block, UiBakeAtlasBlock{}));
    EXPECT_TRUE(State().pages.empty());
    EXPECT_EQ(State().pagesClaimed, 0u);

    UiBakeAtlasPage* wide = UiBake::ClaimAtlasRect(2046, 10, block);
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(SameBlock(block, UiBakeAtlasBlock{true, 0, 1, 1, 2046, 10, 2048, 128}));
    EXPECT_EQ(wide->width, 2048u);
    EXPECT_EQ(wide->pixels.size(), 2048u * 128u * 4u);

    UiBakeState::Instance() = UiBakeState();
    UiBakeAtlasPage* first = UiBake::ClaimAtlasRect(100, 30, block);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(SameBlock(block, UiBakeAtlasBlock{true, 0, 1, 1, 100, 30, 256, 128}));
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(first->width, 256u);
    EXPECT_EQ(first->height, 128u);
    EXPECT_TRUE(std::all_of(first->pixels.begin(), first->pixels.end(), [](uint8_t v) { return v == 0; }));
    ASSERT_NE(UiBake::ClaimAtlasRect(100, 30, block), nullptr);
    EXPECT_TRUE(SameBlock(block, UiBakeAtlasBlock{true, 0, 103, 1, 100, 30, 256, 128}));
    EXPECT_EQ(State().pages.size(), 1u);
    EXPECT_EQ(State().pagesClaimed, 1u);
    // Too wide for page 0: a new page of its own size.
    UiBakeAtlasPage* second = UiBake::ClaimAtlasRect(300, 30, block);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(SameBlock(block, UiBakeAtlasBlock{true, 1, 1, 1, 300, 30, 1024, 128}));
    EXPECT_EQ(State().pagesClaimed, 2u);
    // Room left on page 0 is used before any new page.
    ASSERT_NE(UiBake::ClaimAtlasRect(40, 40, block), nullptr);
    EXPECT_EQ(block.pg, 0u);
}

TEST_F(UiBakeAtlas, NewPagesAfterALoadAndTheEntriesTheyDrop) {
    // A load that kept entries on pages 0 and 2 raised pagesClaimed to 3.
    State().pagesClaimed = 3;
    State().entries = {PagedEntry(1, true, 0), PagedEntry(2, false, 3), PagedEntry(3, true, 3), PagedEntry(4, true, 2),
                       PagedEntry(5, true, 3)};
    UiBakeAtlasBlock block;
    UiBakeAtlasPage* page = UiBake::ClaimAtlasRect(10, 10, block);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->index, 3);
    EXPECT_EQ(block.pg, 3u);
    EXPECT_EQ(State().pagesClaimed, 4u);
    std::vector<uint64_t> kept;
    for (const UiBakeEntry& e : State().entries) kept.push_back(e.eid);
    EXPECT_EQ(kept, (std::vector<uint64_t>{1, 2, 4}));
    // A placement on an existing page drops nothing.
    State().entries.push_back(PagedEntry(6, true, 3));
    ASSERT_NE(UiBake::ClaimAtlasRect(10, 10, block), nullptr);
    EXPECT_EQ(State().entries.size(), 4u);
}

TEST_F(UiBakeAtlas, FullPagesRefuseWithoutAWordFromTheFitTest) {
    // One 1500-square picture fills the width of a 2048 page; four of them claim every page.
    UiBakeAtlasBlock block;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(UiBake::CanPlace(1500, 1500));
        ASSERT_NE(UiBake::ClaimAtlasRect(1500, 1500, block), nullptr);
        EXPECT_EQ(block.pg, uint32_t(i));
    }
    EXPECT_EQ(State().pagesClaimed, 4u);
    const std::string log = QvTest::CaptureLog([&] {
        EXPECT_FALSE(UiBake::CanPlace(1500, 1500));
        EXPECT_FALSE(UiBake::CanPlace(600, 600));
        EXPECT_TRUE(UiBake::CanPlace(2000, 500));  // below it
        EXPECT_TRUE(UiBake::CanPlace(500, 500));  // beside the first page's picture
    });
    EXPECT_EQ(log, "");

    // Claimed pages that the load kept count against the limit too.
    UiBakeState::Instance() = UiBakeState();
    State().pagesClaimed = 4;
    const std::string log2 = QvTest::CaptureLog([&] { EXPECT_FALSE(UiBake::CanPlace(10, 10)); });
    EXPECT_EQ(log2, "");
}

TEST_F(UiBakeAtlas, NoRoomIsSaidOncePerProcess) {
    // A fresh process, so that no earlier test has said it already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UiBakeState::Instance() = UiBakeState();
            UiBakeState::Instance().pagesClaimed = 4;
            UiBakeAtlasBlock block;
            const std::string log = QvTest::CaptureLog([&] {
                UiBake::ClaimAtlasRect(10, 20, block);
                UiBake::ClaimAtlasRect(10, 20, block);
                UiBakeState::Instance().pagesClaimed = 0;
                UiBake::ClaimAtlasRect(2047, 10, block);  // a fresh page that cannot take it
                UiBake::NoRoomWarning(5, 5);
            });
            const std::vector<std::string> warns = QvTest::LogMessages(log, "WARN");
            const bool once = warns.size() == 1 && warns[0] == NoRoomLine(10, 20, 4) &&
                              log.find("no atlas page") == log.rfind("no atlas page");
            std::_Exit(once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(UiBakeAtlas, GutterRepeatsTheEdgeAndStopsAtTheBorder) {
    // A 6 x 5 page, a 2 x 2 picture at (1, 1) and one at (4, 3) touching the right and bottom.
    UiBakeAtlasPage page;
    page.packer = SkylinePacker(6, 5, 1);
    page.width = 6;
    page.height = 5;
    page.pixels.assign(6 * 5 * 4, 0xEE);
    const uint32_t sentinel = 0xEEEEEEEEu;
    std::vector<uint8_t> a(2 * 2 * 4), b(2 * 2 * 4);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x) {
            const uint32_t va = TexelOf(1, x, y), vb = TexelOf(2, x, y);
            std::memcpy(a.data() + (y * 2 + x) * 4, &va, 4);
            std::memcpy(b.data() + (y * 2 + x) * 4, &vb, 4);
        }
    UiBake::BlitIntoPage(page, UiBakeAtlasBlock{true, 0, 1, 1, 2, 2, 6, 5}, a.data(), 2, 2);
    // Rows 0 to 3, columns 0 to 3: each gutter texel repeats the nearest picture texel.
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const uint32_t want = (x <= 3 && y <= 3) ? TexelOf(1, std::clamp(x, 1u, 2u) - 1, std::clamp(y, 1u, 2u) - 1)
                                                     : sentinel;
            EXPECT_EQ(ReadTexel(page.pixels, 6, x, y), want);
        }

    // At the page border the gutter is cut; texels left and above get copies, none wrap.
    std::vector<uint8_t> px(6 * 5 * 4, 0xEE);
    for (uint32_t y = 3; y < 5; ++y)
        for (uint32_t x = 4; x < 6; ++x) {
            const uint32_t v = TexelOf(2, x - 4, y - 3);
            std::memcpy(px.data() + (y * 6 + x) * 4, &v, 4);
        }
    UiBake::ExtrudeGutter(px.data(), 6, 5, 4, 3, 2, 2, 1);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool ring = x >= 3 && y >= 2;
            const uint32_t want = ring ? TexelOf(2, std::max(x, 4u) - 4, std::max(y, 3u) - 3) : sentinel;
            EXPECT_EQ(ReadTexel(px, 6, x, y), want);
        }

    // Nothing happens without texels, gutter or area, or for a rectangle that starts off the page.
    const std::vector<uint8_t> before = px;
    UiBake::ExtrudeGutter(nullptr, 6, 5, 1, 1, 2, 2, 1);
    UiBake::ExtrudeGutter(px.data(), 6, 5, 1, 1, 2, 2, 0);
    UiBake::ExtrudeGutter(px.data(), 6, 5, 1, 1, 0, 2, 1);
    UiBake::ExtrudeGutter(px.data(), 6, 5, 6, 1, 2, 2, 1);
    UiBake::ExtrudeGutter(px.data(), 6, 5, 1, 5, 2, 2, 1);
    UiBake::ExtrudeGutter(px.data(), 6, 5, 4000000000u, 4000000000u, 400000000u, 2, 3);
    EXPECT_EQ(px, before);
}

TEST_F(UiBakeAtlas, BlitClearsARectangleItCannotFill) {
    struct Case {
        const char* name;
        UiBakeAtlasBlock block;
        bool withTexels;
        uint32_t w, h;
    };
    const Case cases[] = {
        {"no picture", {true, 0, 2, 2, 3, 3, 8, 8}, false, 3, 3},
        {"size differs", {true, 0, 2, 2, 3, 3, 8, 8}, true, 2, 3},
        {"past the page", {true, 0, 6, 6, 3, 3, 8, 8}, true, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiBakeAtlasPage page;
        page.packer = SkylinePacker(8, 8, 1);
        page.width = page.height = 8;
        page.pixels.assign(8 * 8 * 4, 0xEE);
        std::vector<uint8_t> picture(size_t(c.w) * c.h * 4, 0x55);
        UiBake::BlitIntoPage(page, c.block, c.withTexels ? picture.data() : nullptr, c.w, c.h);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const bool ring = x + 1 >= c.block.ax && x < c.block.ax + c.block.aw + 1 && y + 1 >= c.block.ay &&
                                  y < c.block.ay + c.block.ah + 1;
                EXPECT_EQ(ReadTexel(page.pixels, 8, x, y), ring ? 0u : 0xEEEEEEEEu) << x << "," << y;
            }
    }
    // Pixels that do not cover the page are left alone.
    UiBakeAtlasPage small;
    small.packer = SkylinePacker(8, 8, 1);
    small.width = small.height = 8;
    small.pixels.assign(16, 0xEE);
    std::vector<uint8_t> picture(4 * 4 * 4, 0x55);
    UiBake::BlitIntoPage(small, UiBakeAtlasBlock{true, 0, 1, 1, 4, 4, 8, 8}, picture.data(), 4, 4);
    EXPECT_EQ(small.pixels, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(UiBakeAtlas, PlacementToken) {
    const uint64_t basis = 0xcbf29ce484222325ull;  // any start value; this one makes the sums familiar
    // FNV-1a of the 8 bytes of a clear flag, and of flag 1 then the seven fields 2 to 8.
    EXPECT_EQ(UiBake::PlacementToken(basis, UiBakeAtlasBlock{}), 0xa8c7f832281a39c5ull);
    EXPECT_EQ(UiBake::PlacementToken(basis, UiBakeAtlasBlock{true, 2, 3, 4, 5, 6, 7, 8}), 0xc4485a69ea81a02dull);
    // The rectangle of an own texture does not count; every field of a paged block does.
    EXPECT_EQ(UiBake::PlacementToken(7, UiBakeAtlasBlock{false, 1, 2, 3, 4, 5, 6, 7}),
              UiBake::PlacementToken(7, UiBakeAtlasBlock{}));
    const UiBakeAtlasBlock base{true, 1, 2, 3, 4, 5, 6, 7};
    const uint64_t t = UiBake::PlacementToken(7, base);
    EXPECT_NE(t, UiBake::PlacementToken(8, base));
    EXPECT_NE(t, UiBake::PlacementToken(7, UiBakeAtlasBlock{}));
    uint32_t UiBakeAtlasBlock::*fields[] = {&UiBakeAtlasBlock::pg, &UiBakeAtlasBlock::ax,  &UiBakeAtlasBlock::ay,
                                            &UiBakeAtlasBlock::aw, &UiBakeAtlasBlock::ah,  &UiBakeAtlasBlock::apw,
                                            &UiBakeAtlasBlock::aph};
    for (auto f : fields) {
        UiBakeAtlasBlock changed = base;
        changed.*f += 1u << 24;  // a high byte, so that a field read as fewer bytes shows
        EXPECT_NE(UiBake::PlacementToken(7, changed), t);
    }
}

TEST_F(UiBakeAtlas, RandomPlacementsNeverOverlap) {
    std::mt19937_64 rng(20261217);
    struct Placed {
        UiBakeAtlasBlock block;
        uint32_t picture;
    };
    std::vector<Placed> placed;
    uint32_t scenes = 0;
    // Every picture on its page: gutter-inclusive rectangles inside the page and apart, and
    // the picture's texels still in place after every later blit.
    auto check = [&] {
        for (size_t i = 0; i < placed.size(); ++i) {
            const UiBakeAtlasBlock& a = placed[i].block;
            const UiBakeAtlasPage* page = nullptr;
            for (const UiBakeAtlasPage& p : State().pages)
                if (uint32_t(p.index) == a.pg) page = &p;
            ASSERT_NE(page, nullptr);
            ASSERT_EQ(a.apw, page->width);
            ASSERT_EQ(a.aph, page->height);
            ASSERT_GE(a.ax, 1u);
            ASSERT_GE(a.ay, 1u);
            ASSERT_LE(uint64_t(a.ax) + a.aw + 1, a.apw);
            ASSERT_LE(uint64_t(a.ay) + a.ah + 1, a.aph);
            for (size_t j = i + 1; j < placed.size(); ++j) {
                const UiBakeAtlasBlock& b = placed[j].block;
                if (b.pg != a.pg) continue;
                const bool apart = a.ax + a.aw + 1 <= b.ax - 1 || b.ax + b.aw + 1 <= a.ax - 1 ||
                                   a.ay + a.ah + 1 <= b.ay - 1 || b.ay + b.ah + 1 <= a.ay - 1;
                ASSERT_TRUE(apart) << i << " and " << j;
            }
            const uint32_t corners[4][2] = {
                {0, 0}, {a.aw - 1, 0}, {0, a.ah - 1}, {a.aw - 1, a.ah - 1}};
            for (const auto& c : corners)
                ASSERT_EQ(ReadTexel(page->pixels, page->width, a.ax + c[0], a.ay + c[1]),
                          TexelOf(placed[i].picture, c[0], c[1]));
        }
    };
    for (uint32_t n = 0; n < 1000; ++n) {
        const uint32_t limit = (rng() % 4 == 0) ? 900 : 120;
        const uint32_t w = 1 + uint32_t(rng() % limit), h = 1 + uint32_t(rng() % limit);
        if (!UiBake::CanPlace(w, h)) {
            check();
            if (HasFatalFailure()) return;
            // The next scene starts with no pages.
            UiBakeState::Instance() = UiBakeState();
            placed.clear();
            ++scenes;
            ASSERT_TRUE(UiBake::CanPlace(w, h));
        }
        UiBakeAtlasBlock block;
        UiBakeAtlasPage* page = UiBake::ClaimAtlasRect(w, h, block);
        ASSERT_NE(page, nullptr) << "the fit test approved " << w << "x" << h;
        ASSERT_EQ(block.aw, w);
        ASSERT_EQ(block.ah, h);
        std::vector<uint8_t> picture(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = TexelOf(n, x, y);
                std::memcpy(picture.data() + (size_t(y) * w + x) * 4, &v, 4);
            }
        UiBake::BlitIntoPage(*page, block, picture.data(), w, h);
        placed.push_back({block, n});
    }
    check();
    EXPECT_GT(scenes, 3u);  // the run reached the page limit several times
}

TEST_F(UiBakeAtlas, StateIsOneAndSavingNeedsAScene) {
    EXPECT_EQ(&UiBakeState::Instance(), &UiBakeState::Instance());
    const UiBakeState fresh;
    EXPECT_EQ(fresh.scheduler.maxPerPump, 1u);
    EXPECT_EQ(fresh.scheduler.rebakeInterval, 30u);
    EXPECT_EQ(fresh.pagesClaimed, 0u);
    EXPECT_FALSE(fresh.unbaking);

    // An empty scene path writes nothing and says nothing.
    State().entries = {PagedEntry(5, true, 0)};
    const std::string quiet = QvTest::CaptureLog([] { UiBake::SaveManifest(); });
    EXPECT_EQ(quiet, "");
    EXPECT_TRUE(fs::is_empty(Dir()));

    State().scenePath = "levels/Main.menu.qvscene";
    const std::string saved = QvTest::CaptureLog([] { UiBake::SaveManifest(); });
    EXPECT_EQ(saved, "");
    EXPECT_EQ(QvTest::ReadWhole("levels/Main.menu.uibake"), UiBakeManifest::Write(State().entries));

    QvTest::WriteWhole("blocker", "x");
    State().scenePath = "blocker/Main.qvscene";
    const std::string failed = QvTest::CaptureLog([] { UiBake::SaveManifest(); });
    const std::vector<std::string> warns = QvTest::LogMessages(failed, "WARN");
    EXPECT_EQ(std::count(warns.begin(), warns.end(),
                         "[UiBake] could not write the bake manifest blocker/Main.uibake; the bake will not survive "
                         "a reload"),
              1);
}

}  // namespace
