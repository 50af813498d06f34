// The glyph page textures on lavapipe with the validation layer: each test reads the pages
// back and compares them with the bands it handed over (through a stand-in for the store's
// hand-over, or through the store's own page packing).
#include "Ui/GlyphPages/UiGlyphMaskPages.h"

#include <gtest/gtest.h>

#include <set>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/GlyphMasks/MaskRaster.h"
#include "graphics/GraphicsDevice.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Graphics::ImmediateContext;

namespace {

constexpr uint32_t kSide = GlyphMaskPages::kPageSize;
constexpr uint32_t kRow = GlyphMaskPages::kRowBytes;

// The stand-in store: bands to hand over, pages in use, calls seen.
struct FakeStore {
    std::vector<GlyphMaskUpload> bands;
    std::set<uint32_t> inUse;
    int trims = 0, resets = 0;
};
FakeStore* g_store = nullptr;

GlyphMaskSource FakeSource() {
    GlyphMaskSource s;
    s.TakeUploads = [](std::vector<GlyphMaskUpload>& out) {
        out.clear();
        out.swap(g_store->bands);
    };
    s.InUse = [](uint32_t page) { return g_store->inUse.count(page) != 0; };
    s.Trim = [] { ++g_store->trims; };
    s.Reset = [] { ++g_store->resets; };
    return s;
}

// A band whose texel bytes depend on page, row and column, so any misplaced row shows.
GlyphMaskUpload Band(uint8_t page, uint16_t y, uint16_t rows) {
    GlyphMaskUpload u{page, y, rows, std::vector<uint8_t>(size_t(rows) * kRow)};
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t b = 0; b < kRow; ++b) u.texels[size_t(r) * kRow + b] = uint8_t(page * 31 + (y + r) * 7 + b * 13 + 1);
    return u;
}

std::vector<uint8_t> ReadPage(uint32_t page) {
    ImmediateContext()->Flush();
    return QvTexTest::ReadLevel(UiGlyphMaskPages::CreatePage(page), 0, 4);
}

// Rows [y, y + rows) equal the band; every other row is zero.
void ExpectPage(const std::vector<uint8_t>& texels, const std::vector<GlyphMaskUpload>& bands) {
    ASSERT_EQ(texels.size(), size_t(kSide) * kRow);
    std::vector<uint8_t> want(size_t(kSide) * kRow, 0);
    for (const GlyphMaskUpload& b : bands)
        std::copy(b.texels.begin(), b.texels.end(), want.begin() + ptrdiff_t(size_t(b.y) * kRow));
    for (uint32_t r = 0; r < kSide; ++r)
        ASSERT_TRUE(std::equal(want.begin() + ptrdiff_t(size_t(r) * kRow), want.begin() + ptrdiff_t(size_t(r + 1) * kRow),
                               texels.begin() + ptrdiff_t(size_t(r) * kRow)))
            << "row " << r;
}

class UiGlyphMaskPagesTest : public QvTexTest::GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        g_store = &store_;
        UiGlyphMaskPages::SetSourceForTesting(FakeSource());
        live_ = Graphics::LiveDeviceObjectCount();
    }
    void TearDown() override {
        UiGlyphMaskPages::ReleaseAll();
        UiGlyphMaskPages::SetSourceForTesting({});
        UiGlyphMaskPages::FailCreationsForTesting(0);
        g_store = nullptr;
        GpuTextureTest::TearDown();
    }
    FakeStore store_;
    int64_t live_ = 0;
};

TEST_F(UiGlyphMaskPagesTest, BandForPageThreeGrowsTableAndCreatesOnlyThatPage) {
    store_.inUse = {3};
    const GlyphMaskUpload band = Band(3, 100, 24);
    store_.bands.push_back(band);
    UiGlyphMaskPages::Upload();
    EXPECT_EQ(UiGlyphMaskPages::SlotCount(), 3u);
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(1));
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(2));
    EXPECT_TRUE(UiGlyphMaskPages::HasPage(3));
    EXPECT_EQ(UiGlyphMaskPages::PendingCount(), 0u);
    ExpectPage(ReadPage(3), {band});

    EXPECT_EQ(UiGlyphMaskPages::PageView(0), nullptr);
    EXPECT_EQ(UiGlyphMaskPages::PageView(4), nullptr);
    EXPECT_EQ(UiGlyphMaskPages::PageView(1), nullptr);  // an empty slot
    Graphics::ITextureView* view = UiGlyphMaskPages::PageView(3);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetTexture()->GetDesc().Format, Graphics::TEX_FORMAT_RGBA8_UNORM);
    EXPECT_EQ(view->GetTexture()->GetDesc().Width, kSide);
    EXPECT_STREQ(view->GetTexture()->GetDesc().Name, "UiGlyphMask page");
    EXPECT_EQ(UiGlyphMaskPages::CreatePage(0), nullptr);
}

TEST_F(UiGlyphMaskPagesTest, LaterBandsOverwriteOnlyTheirRows) {
    store_.inUse = {1};
    const GlyphMaskUpload first = Band(1, 0, 40);
    store_.bands = {first};
    UiGlyphMaskPages::Upload();
    // Next frame: rows 500..511 and an overwrite of rows 10..19.
    GlyphMaskUpload tail = Band(1, 500, 12), mid = Band(2, 10, 10);
    mid.page = 1;
    store_.bands = {tail, mid};
    UiGlyphMaskPages::Upload();
    ExpectPage(ReadPage(1), {first, tail, mid});
}

TEST_F(UiGlyphMaskPagesTest, TrimReleasesOnlyPagesOutOfUse) {
    store_.inUse = {1, 2, 3};
    store_.bands = {Band(1, 0, 1), Band(2, 0, 1), Band(3, 0, 1)};
    UiGlyphMaskPages::Upload();
    EXPECT_EQ(UiGlyphMaskPages::Trim(), 0u);
    EXPECT_EQ(store_.trims, 1);
    store_.inUse = {2};
    EXPECT_EQ(UiGlyphMaskPages::Trim(), 2097152u);
    EXPECT_EQ(store_.trims, 2);
    EXPECT_EQ(UiGlyphMaskPages::SlotCount(), 3u);  // the table never shrinks
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(1));
    EXPECT_TRUE(UiGlyphMaskPages::HasPage(2));
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(3));
    EXPECT_EQ(UiGlyphMaskPages::PageView(3), nullptr);
    // The next frame's upload drops pages the store let go of as well.
    store_.inUse = {};
    UiGlyphMaskPages::Upload();
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(2));
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    Graphics::RenderDevice()->ReleaseStaleResources(true);
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), live_);
}

TEST_F(UiGlyphMaskPagesTest, ReleaseAllResetsTheStoreAndPagesComeBack) {
    store_.inUse = {1, 2};
    store_.bands = {Band(1, 0, 8), Band(2, 0, 8)};
    UiGlyphMaskPages::Upload();
    UiGlyphMaskPages::ReleaseAll();
    EXPECT_EQ(store_.resets, 1);
    EXPECT_EQ(UiGlyphMaskPages::SlotCount(), 0u);
    const GlyphMaskUpload again = Band(2, 64, 8);
    store_.bands = {again};
    UiGlyphMaskPages::Upload();
    EXPECT_EQ(UiGlyphMaskPages::SlotCount(), 2u);
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(1));
    ExpectPage(ReadPage(2), {again});  // a fresh page: the old rows 0..7 are gone
}

// A page that cannot be made keeps its bands for the frame in which it can, and starts at
// zero outside them.
TEST_F(UiGlyphMaskPagesTest, BandsOfAPageThatCouldNotBeMadeAreUploadedLater) {
    store_.inUse = {1, 2};
    const GlyphMaskUpload held = Band(1, 30, 16), other = Band(2, 0, 4);
    store_.bands = {held, other};
    UiGlyphMaskPages::FailCreationsForTesting(1);
    UiGlyphMaskPages::Upload();
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(1));
    EXPECT_TRUE(UiGlyphMaskPages::HasPage(2));
    EXPECT_EQ(UiGlyphMaskPages::PageView(1), nullptr);
    EXPECT_EQ(UiGlyphMaskPages::PendingCount(), 1u);

    UiGlyphMaskPages::FailCreationsForTesting(1);  // fails again: still held
    UiGlyphMaskPages::Upload();
    EXPECT_EQ(UiGlyphMaskPages::PendingCount(), 1u);

    const GlyphMaskUpload later = Band(1, 40, 20);  // overlaps the held rows: it wins
    store_.bands = {later};
    UiGlyphMaskPages::Upload();
    EXPECT_EQ(UiGlyphMaskPages::PendingCount(), 0u);
    ExpectPage(ReadPage(1), {held, later});
    ExpectPage(ReadPage(2), {other});
}

TEST_F(UiGlyphMaskPagesTest, HeldBandsOfAPageTheStoreGaveUpAreDropped) {
    store_.inUse = {1};
    store_.bands = {Band(1, 0, 4)};
    UiGlyphMaskPages::FailCreationsForTesting(1);
    UiGlyphMaskPages::Upload();
    EXPECT_EQ(UiGlyphMaskPages::PendingCount(), 1u);
    store_.inUse = {};
    UiGlyphMaskPages::Upload();
    EXPECT_EQ(UiGlyphMaskPages::PendingCount(), 0u);
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(1));
}

// Through the store's own packing: the page holds each mask's texels where its entry says.
TEST_F(UiGlyphMaskPagesTest, PackedMasksReadBackWhereTheirEntriesPointThroughTheRealStore) {
    UiGlyphMaskPages::SetSourceForTesting({});
    GlyphMasks::ResetAll();
    std::vector<GlyphMask> masks(5);
    for (uint32_t i = 0; i < masks.size(); ++i) {
        GlyphMask& m = masks[i];
        m.width = uint16_t(6 + 3 * i);
        m.height = uint16_t(9 + 2 * i);
        m.ok = 1;
        m.texels.resize(size_t(m.width) * m.height * 16);
        for (size_t b = 0; b < m.texels.size(); ++b) m.texels[b] = uint8_t(i * 40 + b * 3 + 1);
    }
    std::vector<GlyphMaskEntry> entries(masks.size());
    std::vector<GlyphMaskEntry*> pointers;
    for (GlyphMaskEntry& e : entries) pointers.push_back(&e);
    bool noRoom = false;
    ASSERT_EQ(GlyphMaskPages::Pack(pointers.data(), masks, {0, 1, 2, 3, 4}, 1, noRoom), masks.size());
    UiGlyphMaskPages::Upload();
    ASSERT_TRUE(UiGlyphMaskPages::HasPage(1));
    const std::vector<uint8_t> page = ReadPage(1);
    ASSERT_EQ(page.size(), size_t(kSide) * kRow);
    std::vector<uint8_t> want(page.size(), 0);
    for (uint32_t i = 0; i < masks.size(); ++i) {
        const GlyphMaskEntry& e = entries[i];
        ASSERT_EQ(e.page, 1);
        const size_t rowBytes = size_t(masks[i].width) * 16;
        for (uint32_t r = 0; r < masks[i].height; ++r)
            std::copy_n(&masks[i].texels[r * rowBytes], rowBytes, &want[size_t(e.y + r) * kRow + size_t(e.x) * 4]);
    }
    EXPECT_TRUE(want == page);
    // The store frees the rows: the page goes with the next upload.
    GlyphMaskPages::FreeRows(1);
    UiGlyphMaskPages::Upload();
    EXPECT_FALSE(UiGlyphMaskPages::HasPage(1));
    GlyphMasks::ResetAll();
}

}  // namespace
