#include "Ui/Media/Decode/Backends.h"
#include "Ui/Media/Decode/CodecContract.h"
#include "Ui/Media/Decode/DecodeStatus.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;

TEST(DecodeTables, StatusNamesAndRefusalText) {
    std::string err;
    DecodeStatusName(err, "wuffs-png", DecodeStatus::Truncated);
    EXPECT_EQ(err, "the wuffs-png decoder refused it: Truncated");
    DecodeStatusName(err, "x", DecodeStatus::ExecutorStateTooSmall);
    EXPECT_EQ(err, "the x decoder refused it: ExecutorStateTooSmall");
    DecodeStatusName(err, "x", DecodeStatus(26));
    EXPECT_EQ(err, "the x decoder refused it: unknown error");
    EXPECT_STREQ(DecodeStatusText(DecodeStatus::PlanesOverlap), "PlanesOverlap");
    EXPECT_EQ(int(DecodeStatus::PlanesOverlap), 14);
}

TEST(DecodeTables, PixelFormatQueries) {
    struct Case {
        uint8_t f;
        const char* name;
        bool planar, is16, alpha, sub, mono;
        uint8_t alphaPlane, sx, sy;
    } cases[] = {
        {0, "rgba8", false, false, false, false, false, 255, 0, 0},
        {4, "yuva420p16", true, true, true, true, false, 3, 1, 1},
        {9, "yuv422p8", true, false, false, true, false, 255, 1, 0},
        {15, "monoa8", true, false, true, false, true, 1, 0, 0},
        {16, "monoa16", true, true, true, false, true, 1, 0, 0},
        {17, "rgba8", false, false, false, false, false, 255, 0, 0},  // out of range reads as rgba8
        {255, "rgba8", false, false, false, false, false, 255, 0, 0},
    };
    for (const Case& c : cases) {
        PixelFormat f = PixelFormat(c.f);
        EXPECT_STREQ(PixelFormatName(f), c.name) << int(c.f);
        EXPECT_EQ(PixelFormatIsPlanar(f), c.planar) << int(c.f);
        EXPECT_EQ(PixelFormatIs16Bit(f), c.is16) << int(c.f);
        EXPECT_EQ(PixelFormatHasAlpha(f), c.alpha) << int(c.f);
        EXPECT_EQ(PixelFormatIsSubsampled(f), c.sub) << int(c.f);
        EXPECT_EQ(PixelFormatIsMono(f), c.mono) << int(c.f);
        EXPECT_EQ(PixelFormatAlphaPlane(f), c.alphaPlane) << int(c.f);
        EXPECT_EQ(PixelFormatChromaShift(f).x, c.sx);
        EXPECT_EQ(PixelFormatChromaShift(f).y, c.sy);
    }
    // Every planar pixel format names a target layout of the same name.
    for (int f = 1; f < kPixelFormatCount; ++f) {
        uint8_t layout = 0;
        ASSERT_TRUE(TargetLayoutByName(PixelFormatName(PixelFormat(f)), layout).ok) << f;
        EXPECT_EQ(TargetLayoutAlphaPlane(layout) != 255, PixelFormatHasAlpha(PixelFormat(f)));
    }
    uint8_t l;
    EXPECT_EQ(TargetLayoutByName("rgba8", l).code, DecodeStatus::LayoutUnsupported);
}

TEST(DecodeTables, PlaneGeometry) {
    struct Case {
        uint8_t layout;
        uint32_t w, h, plane, rowBytes, rows;
    } cases[] = {
        {1, 5, 3, 0, 20, 3},  {2, 5, 3, 0, 5, 3},  {2, 5, 3, 1, 3, 2}, {3, 5, 3, 2, 6, 2}, {4, 5, 3, 1, 6, 2},
        {11, 5, 3, 1, 3, 3}, {6, 5, 3, 3, 10, 3}, {1, 5, 3, 1, 0, 0}, {18, 7, 1, 1, 14, 1},
    };
    for (const Case& c : cases) {
        PlaneGeometryInfo g = PlaneGeometry(c.layout, c.w, c.h, c.plane);
        EXPECT_EQ(g.rowBytes, c.rowBytes) << int(c.layout) << "/" << c.plane;
        EXPECT_EQ(g.rows, c.rows) << int(c.layout) << "/" << c.plane;
    }
    EXPECT_EQ(TargetLayoutColourPlaneCount(5), 3u);
    EXPECT_EQ(TargetLayoutChromaShift(17).x, 0);
}

namespace {

alignas(64) uint8_t g_mem[4][4096];

DecodeTarget GoodRgbaTarget() {
    DecodeTarget t;
    t.Width = 8;
    t.Height = 4;
    t.Layout = 1;
    t.Planes[0] = g_mem[0];
    t.Pitches[0] = 32;
    return t;
}

}  // namespace

TEST(DecodeContract, TargetChecksInOrder) {
    ImageHeaderInfo info;
    info.Width = 8;
    info.Height = 4;
    OfferedSize offered[] = {{8, 4}, {4, 2}};
    struct Case {
        const char* name;
        void (*mutate)(DecodeTarget&);
        DecodeStatus expect;
    } cases[] = {
        {"unknown layout", [](DecodeTarget& t) { t.Layout = 19; }, DecodeStatus::LayoutUnsupported},
        {"empty", [](DecodeTarget& t) { t.Width = 0; }, DecodeStatus::TargetEmpty},
        {"not offered", [](DecodeTarget& t) { t.Width = 7; }, DecodeStatus::TargetSizeNotOffered},
        {"missing", [](DecodeTarget& t) { t.Planes[0] = nullptr; }, DecodeStatus::PlaneMissing},
        {"misaligned", [](DecodeTarget& t) { t.Planes[0] = g_mem[0] + 8; }, DecodeStatus::PlaneMisaligned},
        {"pitch small", [](DecodeTarget& t) { t.Pitches[0] = 16; }, DecodeStatus::PitchTooSmall},
        {"pitch odd", [](DecodeTarget& t) { t.Pitches[0] = 40; }, DecodeStatus::PitchMisaligned},
        {"unused plane", [](DecodeTarget& t) { t.Planes[3] = g_mem[3]; }, DecodeStatus::UnusedPlaneSet},
        {"unused pitch", [](DecodeTarget& t) { t.Pitches[2] = 16; }, DecodeStatus::UnusedPlaneSet},
        // An earlier failure wins over a later one.
        {"empty before missing", [](DecodeTarget& t) { t.Height = 0; t.Planes[0] = nullptr; }, DecodeStatus::TargetEmpty},
    };
    for (const Case& c : cases) {
        DecodeTarget t = GoodRgbaTarget();
        c.mutate(t);
        DecodeResult r = ValidateTarget(info, offered, 2, t);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.code, c.expect) << c.name;
    }
    EXPECT_TRUE(ValidateTarget(info, offered, 2, GoodRgbaTarget()).ok);
    // Alpha images are refused into planar layouts without an alpha plane, not into RGBA.
    info.HasAlpha = 1;
    EXPECT_TRUE(ValidateTarget(info, offered, 2, GoodRgbaTarget()).ok);
    DecodeTarget yuv;
    yuv.Width = 8;
    yuv.Height = 4;
    yuv.Layout = 2;
    for (int p = 0; p < 3; ++p) {
        yuv.Planes[p] = g_mem[p];
        yuv.Pitches[p] = 16;
    }
    EXPECT_EQ(ValidateTarget(info, offered, 2, yuv).code, DecodeStatus::LayoutUnsupported);
    info.HasAlpha = 0;
    EXPECT_TRUE(ValidateTarget(info, offered, 2, yuv).ok);
    yuv.Planes[1] = g_mem[0] + 32;  // inside plane 0 (16 x 4 bytes)
    EXPECT_EQ(ValidateTarget(info, offered, 2, yuv).code, DecodeStatus::PlanesOverlap);
    yuv.Planes[1] = g_mem[0] + 64;  // just past it
    EXPECT_TRUE(ValidateTarget(info, offered, 2, yuv).ok);
}

TEST(DecodeContract, HeaderScratchAndPlanChecks) {
    ImageHeaderInfo info;
    info.Width = 16384;
    info.Height = 16384;
    EXPECT_TRUE(ValidateHeaderInfo(info).ok);
    info.Width = 16385;
    info.Height = 1;
    EXPECT_EQ(ValidateHeaderInfo(info).code, DecodeStatus::DimensionsOverBudget);
    info.Width = 0;
    EXPECT_EQ(ValidateHeaderInfo(info).code, DecodeStatus::Corrupt);
    info.Width = 1;
    info.FrameCount = 0;
    EXPECT_EQ(ValidateHeaderInfo(info).code, DecodeStatus::Corrupt);
    info.FrameCount = 1;
    info.NativeLayout = 19;
    EXPECT_EQ(ValidateHeaderInfo(info).code, DecodeStatus::LayoutUnsupported);

    DecodeTarget t;
    t.Scratch = g_mem[1] + 32;
    t.ScratchSize = 100;
    EXPECT_EQ(CheckScratch(t, 100).code, DecodeStatus::ScratchMisaligned);
    EXPECT_TRUE(CheckScratch(t, 0).ok);
    EXPECT_EQ(CheckScratch(t, 101).code, DecodeStatus::ScratchTooSmall);

    struct Case {
        void (*mutate)(StagePlan&);
        DecodeStatus expect;
    } cases[] = {
        {[](StagePlan& p) { p.StageCount = 0; }, DecodeStatus::PlanStageCount},
        {[](StagePlan& p) { p.StageCount = 9; }, DecodeStatus::PlanStageCount},
        {[](StagePlan& p) { p.Stages[1].Units = 65537; }, DecodeStatus::StageUnitCount},
        {[](StagePlan& p) { p.Stages[1].UnitOrder = 2; }, DecodeStatus::InvalidUnitOrder},
        {[](StagePlan& p) { p.Stages[1].DependsOn = 1; }, DecodeStatus::InvalidDependency},
        {[](StagePlan& p) { p.Stages[1].Step = 0; }, DecodeStatus::InvalidDependencyStep},
        {[](StagePlan& p) { p.Stages[0].DependencyParam = 3; }, DecodeStatus::InvalidDependencyStep},
    };
    for (const Case& c : cases) {
        StagePlan p;
        p.StageCount = 2;
        p.Stages[0].Units = 3;
        p.Stages[1] = StagePlanEntry{65536, 0, 1, 2, 7};
        ASSERT_TRUE(ValidateStagePlan(p).ok);
        c.mutate(p);
        EXPECT_EQ(ValidateStagePlan(p).code, c.expect);
    }
}

TEST(DecodeContract, ChooseOfferedSize) {
    OfferedSize offered[] = {{100, 75}, {50, 38}};
    OfferedSize got{0, 0};
    ASSERT_TRUE(ChooseOfferedSize(offered, 2, 60, 40, got).ok);
    EXPECT_EQ(got, (OfferedSize{100, 75}));
    ASSERT_TRUE(ChooseOfferedSize(offered, 2, 200, 200, got).ok);
    EXPECT_EQ(got, (OfferedSize{100, 75}));
    ASSERT_TRUE(ChooseOfferedSize(offered, 2, 40, 30, got).ok);
    EXPECT_EQ(got, (OfferedSize{50, 38}));
    EXPECT_EQ(ChooseOfferedSize(offered, 0, 1, 1, got).code, DecodeStatus::NoScaleOffer);
}

namespace {

// A two-stage backend that records the order its units run in and fails on request.
std::vector<std::pair<uint32_t, uint32_t>> g_calls;
std::pair<uint32_t, uint32_t> g_failAt{99, 99};

DecodeResult FakeHeader(SourceSpan, ImageHeaderInfo& info) {
    info = ImageHeaderInfo{};
    info.Width = 4;
    info.Height = 4;
    info.NativeLayout = 1;
    return DecodeResult::Ok();
}
DecodeResult FakePlan(const ImageHeaderInfo&, const DecodeTarget&, StagePlan& plan) {
    plan = StagePlan{};
    plan.StageCount = 2;
    plan.Stages[0].Units = 3;
    plan.Stages[1] = StagePlanEntry{3, 0, 0, 1, 0};
    return DecodeResult::Ok();
}
DecodeResult FakeUnit(const PreparedDecode& p, uint32_t s, uint32_t u) {
    if (DecodeResult r = CheckStageUnit(p, s, u); !r.ok) return r;
    g_calls.emplace_back(s, u);
    if (std::make_pair(s, u) == g_failAt) return DecodeResult::Fail(DecodeStatus::Corrupt);
    return DecodeResult::Ok();
}
const ImageCodecBackend kFake{FakeHeader, OfferNativeSize, NoScratch, nullptr, FakePlan, FakeUnit};

}  // namespace

TEST(DecodeContract, DecodeAllUnitsRunsInOrderAndStopsAtTheFirstFailure) {
    alignas(64) static uint8_t mem[16 * 4];
    DecodeTarget t;
    t.Width = t.Height = 4;
    t.Layout = 1;
    t.Planes[0] = mem;
    t.Pitches[0] = 16;
    g_calls.clear();
    g_failAt = {99, 99};
    ASSERT_TRUE(DecodeAllUnits(SourceSpan{mem, 1}, kFake, t).ok);
    std::vector<std::pair<uint32_t, uint32_t>> all = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    EXPECT_EQ(g_calls, all);
    g_calls.clear();
    g_failAt = {1, 0};
    DecodeResult r = DecodeAllUnits(SourceSpan{mem, 1}, kFake, t);
    EXPECT_EQ(r.code, DecodeStatus::Corrupt);
    EXPECT_EQ(g_calls.size(), 4u);
    PreparedDecode p;
    ASSERT_TRUE(PrepareDecode(SourceSpan{mem, 1}, kFake, t, p).ok);
    EXPECT_EQ(CheckStageUnit(p, 2, 0).code, DecodeStatus::StageOutOfRange);
    EXPECT_EQ(CheckStageUnit(p, 1, 3).code, DecodeStatus::UnitOutOfRange);
}

TEST(DecodeContract, RegistryAndChoiceTables) {
    const char* names[] = {"wuffs-png", "wuffs-gif", "jpeg-turbo", "wuffs-jpeg", "libwebp", "dav1d-avif", "quorvane-bmp"};
    uint32_t flags[] = {3, 3, 3, 3, 7, 0, 3};
    for (int i = 0; i < kImageCodecCount; ++i) {
        EXPECT_STREQ(ImageCodecRegistry(i).name, names[i]);
        EXPECT_EQ(ImageCodecRegistry(i).layoutFlags, flags[i]);
        EXPECT_NE(ImageCodecRegistry(i).backend, nullptr);
    }
    const FormatBackendChoice* jpeg = FindFormatBackendChoice(2);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->primary, 2);
    EXPECT_EQ(jpeg->alternative, 3);
    EXPECT_EQ(jpeg->progressiveAlternative, 2);
    EXPECT_EQ(FindFormatBackendChoice(4)->primary, 6);
    EXPECT_EQ(FindFormatBackendChoice(0), nullptr);
}
