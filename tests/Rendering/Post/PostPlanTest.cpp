// Post chain planning by tier, the target list, the camera projection, and the
// colour-grading table's CPU side (identity, blend, strip decoding and its refusals). No
// device.
#include "Rendering/Post/ColorGradeLut.h"
#include "Rendering/Post/PostChain.h"
#include "Support/EngineTestSupport.h"
#include "graphics/FrameBuffer.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering;
namespace Lut = Rendering::ColorGradeLut;

namespace {

PostProcessSettings Defaults() { return PostProcessSettings{}; }

// Fields not named here keep PostCaps' own defaults. The multisampled flag is off unless a test
// asks for it, so most plans start without the resolve stage.
PostCaps Caps(bool compute, bool hdr, bool msaa = false) {
    PostCaps c;
    c.compute = compute;
    c.hdr = hdr;
    c.multisampled = msaa;
    return c;
}

// Copies only the used front of the fixed array, so a comparison covers both the stages and their
// order but not the unused slots behind stageCount.
std::vector<uint8_t> Stages(const PostPlan& p) { return {p.stages, p.stages + p.stageCount}; }
// Keeps planning order and repeats. A resource declared twice shows up twice, as id 7 does in the
// XeGtao lists below.
std::vector<uint8_t> ResourceIds(const PostPlan& p) {
    std::vector<uint8_t> ids;
    for (uint32_t i = 0; i < p.resourceCount; ++i) ids.push_back(p.resources[i].id);
    return ids;
}
// The first entry with the id wins. 0xFF stands for "not planned", so a missing resource fails the
// class check instead of reading past the used entries.
uint8_t ClassOf(const PostPlan& p, uint8_t id) {
    for (uint32_t i = 0; i < p.resourceCount; ++i)
        if (p.resources[i].id == id) return p.resources[i].formatClass;
    return 0xFF;
}

// Stage numbers as they are stored in PostPlan::stages. They are not the running order: the full
// chain further down runs 1, 0, 2, 3, 4, 5, with the resolve ahead of the pass-through.
constexpr uint8_t kPass = 0, kMsaa = 1, kSsao = 2, kOut = 3, kGrade = 4, kAa = 5;

}  // namespace

// Both capabilities are on, yet no occlusion or anti-aliasing stage appears, because the default
// settings ask for neither. A capability only permits a stage; the settings have to request it.
TEST(PostPlan, DefaultSceneOnDesktopIsTheOutputStageAlone) {
    const PostPlan p = PostChain::BuildPlan(Defaults(), PlatformTier::DesktopNative, Caps(true, true));
    EXPECT_EQ(Stages(p), (std::vector<uint8_t>{kOut}));
    EXPECT_EQ(ResourceIds(p), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(ClassOf(p, 1), 5);
    EXPECT_EQ(ClassOf(p, 2), 1);
    // The denoise count is resolved even though occlusion is off, so a resolved value alone does
    // not mean that its stage is planned.
    EXPECT_EQ(p.resolved.denoisePasses, 3);
    EXPECT_EQ(p.resolved.tonemap, kTonemapPbrNeutral);
    EXPECT_EQ(p.resolved.aa, kAaOff);
    EXPECT_EQ(p.resolved.ssao, kSsaoOff);
    // MSAA above 1 puts the resolve first.
    const PostPlan m = PostChain::BuildPlan(Defaults(), PlatformTier::DesktopNative, Caps(true, true, true));
    EXPECT_EQ(Stages(m), (std::vector<uint8_t>{kMsaa, kOut}));
}

// The two TierDefault values are placeholders that BuildPlan replaces with the tier's own choice.
// The resolved settings must hold the concrete mode, never the placeholder.
TEST(PostPlan, TierDefaultsForAmbientOcclusionAndAntiAliasing) {
    PostProcessSettings s = Defaults();
    s.ssao = kSsaoTierDefault;
    s.aa = kAaTierDefault;
    const PostPlan c = PostChain::BuildPlan(s, PlatformTier::DesktopNative, Caps(true, true));
    EXPECT_EQ(c.resolved.ssao, kSsaoHigh);
    EXPECT_EQ(c.resolved.technique, kAoXeGtao);
    EXPECT_EQ(c.resolved.aa, kAaCmaa2);
    EXPECT_EQ(Stages(c), (std::vector<uint8_t>{kSsao, kOut, kAa}));
    // 4, 5, 6, 7, 7 come with XeGtao, and 8, 9, 11 with CMAA2. The SMAA list below has 9, 10 in
    // that place, while resource 3 closes both lists.
    EXPECT_EQ(ResourceIds(c), (std::vector<uint8_t>{4, 5, 6, 7, 7, 0, 1, 2, 8, 9, 11, 3}));
    EXPECT_EQ(ClassOf(c, 9), 8);

    // Only compute is withdrawn, and only the anti-aliasing choice moves. Resource 9 stays in the
    // plan but changes from class 8 under CMAA2 to class 3 under SMAA, so an id alone does not fix
    // a format.
    const PostPlan n = PostChain::BuildPlan(s, PlatformTier::DesktopNative, Caps(false, true));
    EXPECT_EQ(n.resolved.aa, kAaSmaa);
    EXPECT_EQ(ResourceIds(n), (std::vector<uint8_t>{4, 5, 6, 7, 7, 0, 1, 2, 9, 10, 3}));
    EXPECT_EQ(ClassOf(n, 9), 3);
    EXPECT_EQ(ClassOf(n, 10), 2);
    EXPECT_EQ(ClassOf(n, 3), 1);
}

// Each row starts from fresh defaults, changes what it names and looks at the resolved settings
// alone, without building a plan. Rows therefore cannot affect one another.
TEST(PostPlan, ResolutionCasesByTier) {
    struct Case {
        const char* what;
        PlatformTier tier;
        bool compute;
        // Plain function pointers, so the lambdas in the table must not capture anything; they see
        // just the settings handed to them.
        void (*set)(PostProcessSettings&);
        bool (*check)(const PostResolvedSettings&);
    };
    // The half-resolution setting has three states: 0 leaves it to the tier, 1 forces full and 2
    // forces half. The resolved field is a plain flag, so a setting of 1 resolves to 0 and a
    // setting of 2 to 1. NaN has its own blend row because it fails every ordered comparison, and
    // a clamp built from those alone could let it through.
    const Case cases[] = {
        {"cmaa2 on Xr with compute stays", PlatformTier::Xr, true, [](PostProcessSettings& s) { s.aa = kAaCmaa2; },
         [](const PostResolvedSettings& r) { return r.aa == kAaCmaa2; }},
        {"cmaa2 on WebGpu becomes smaa", PlatformTier::WebGpu, true, [](PostProcessSettings& s) { s.aa = kAaCmaa2; },
         [](const PostResolvedSettings& r) { return r.aa == kAaSmaa; }},
        {"auto without compute is smaa", PlatformTier::DesktopNative, false,
         [](PostProcessSettings& s) { s.aa = kAaAuto; }, [](const PostResolvedSettings& r) { return r.aa == kAaSmaa; }},
        {"ssaohalfres 0 on Xr is half", PlatformTier::Xr, true, [](PostProcessSettings& s) { s.ssaoHalfRes = 0; },
         [](const PostResolvedSettings& r) { return r.halfRes == 1; }},
        {"ssaohalfres 1 on Xr is full", PlatformTier::Xr, true, [](PostProcessSettings& s) { s.ssaoHalfRes = 1; },
         [](const PostResolvedSettings& r) { return r.halfRes == 0; }},
        {"ssaohalfres 2 on desktop is half", PlatformTier::DesktopNative, true,
         [](PostProcessSettings& s) { s.ssaoHalfRes = 2; }, [](const PostResolvedSettings& r) { return r.halfRes == 1; }},
        {"ssaodenoise 7 is 3", PlatformTier::DesktopNative, true, [](PostProcessSettings& s) { s.ssaoDenoise = 7; },
         [](const PostResolvedSettings& r) { return r.denoisePasses == 3; }},
        {"ssaodenoise 1 stays", PlatformTier::DesktopNative, true, [](PostProcessSettings& s) { s.ssaoDenoise = 1; },
         [](const PostResolvedSettings& r) { return r.denoisePasses == 1; }},
        {"lutblend -0.5 is 0", PlatformTier::DesktopNative, true, [](PostProcessSettings& s) { s.lutBlend = -0.5f; },
         [](const PostResolvedSettings& r) { return r.lutBlend == 0.0f; }},
        {"lutblend 4 is 1", PlatformTier::DesktopNative, true, [](PostProcessSettings& s) { s.lutBlend = 4.0f; },
         [](const PostResolvedSettings& r) { return r.lutBlend == 1.0f; }},
        {"lutblend NaN is 0", PlatformTier::DesktopNative, true, [](PostProcessSettings& s) { s.lutBlend = NAN; },
         [](const PostResolvedSettings& r) { return r.lutBlend == 0.0f; }},
        {"hdr off is tonemap none and ev 0", PlatformTier::DesktopNative, true,
         [](PostProcessSettings& s) {
             // The operator and exposure are given real values first, so the row proves that
             // switching HDR off overrides a request and does not merely leave something unset.
             s.hdr = 0;
             s.tonemap = kTonemapAces;
             s.ev = 3.0f;
         },
         [](const PostResolvedSettings& r) { return r.tonemap == kTonemapNone && r.ev == 0.0f && r.hdr == 0; }},
        {"hdr on keeps ev and operator", PlatformTier::DesktopNative, true,
         [](PostProcessSettings& s) {
             // The HDR setting is not touched here; the row relies on the defaults having it on.
             s.tonemap = kTonemapAgx;
             s.ev = 1.5f;
         },
         [](const PostResolvedSettings& r) { return r.tonemap == kTonemapAgx && r.ev == 1.5f; }},
        {"Xr default ao is classic", PlatformTier::Xr, true, [](PostProcessSettings&) {},
         [](const PostResolvedSettings& r) { return r.technique == kAoClassicSsao && r.outputFormatClass == 6; }},
        {"MobileTiler default aa and ssao are off", PlatformTier::MobileTiler, true,
         [](PostProcessSettings& s) {
             // Compute is available in this row, so both features are off by the tier's choice and
             // not for lack of support.
             s.aa = kAaTierDefault;
             s.ssao = kSsaoTierDefault;
         },
         [](const PostResolvedSettings& r) { return r.aa == kAaOff && r.ssao == kSsaoOff && r.halfRes == 1; }},
        {"WebGpu default ssao is medium", PlatformTier::WebGpu, true,
         [](PostProcessSettings& s) { s.ssao = kSsaoTierDefault; },
         [](const PostResolvedSettings& r) { return r.ssao == kSsaoMedium && r.technique == kAoClassicSsao; }},
    };
    for (const Case& c : cases) {
        PostProcessSettings s = Defaults();
        c.set(s);
        // The HDR capability is on for the whole table; the case without it follows the loop. The
        // streamed text names the failing row, since the line number is the same for all of them.
        EXPECT_TRUE(c.check(PostChain::ResolveSettings(s, c.tier, Caps(c.compute, true)))) << c.what;
    }
    // Without the HDR switch the output is in the copied colour target's class.
    EXPECT_EQ(PostChain::ResolveSettings(Defaults(), PlatformTier::DesktopNative, Caps(true, false)).outputFormatClass, 1);
    // With the capability on, the same defaults list resources 1 and 2. Without it resource 1
    // drops out and only resource 2 is left.
    EXPECT_EQ(ResourceIds(PostChain::BuildPlan(Defaults(), PlatformTier::DesktopNative, Caps(true, false))),
              (std::vector<uint8_t>{2}));
}

// The gate edits the settings before planning, so BuildPlan needs no knowledge of whether the
// family was built. Once the mode is forced to off, the anti-aliasing stage and its resources are
// never added.
TEST(PostPlan, AnUnbuiltAntiAliasingFamilyForcesAaOff) {
    for (uint8_t aa : {kAaTierDefault, kAaAuto, kAaCmaa2, kAaSmaa}) {
        PostProcessSettings s = Defaults();
        s.aa = aa;
        const PostProcessSettings gated = PostChain::ApplyAaFamilyGate(PostProcessSettings(s), false);
        EXPECT_EQ(gated.aa, kAaOff);
        EXPECT_EQ(Stages(PostChain::BuildPlan(gated, PlatformTier::DesktopNative, Caps(true, true))),
                  (std::vector<uint8_t>{kOut}));
        // An open gate returns the request as it came, placeholders included; turning TierDefault
        // or Auto into a real mode is still left to the resolving step.
        EXPECT_EQ(PostChain::ApplyAaFamilyGate(PostProcessSettings(s), true).aa, aa);
    }
}

TEST(PostPlan, EveryStageInItsOrderAndFullListsDropAppends) {
    PostProcessSettings s = Defaults();
    s.passthrough = 1;
    s.grade = 1;
    s.ssao = kSsaoLow;
    // Naming a technique overrides the tier: desktop would pick XeGtao and plan 6, 7, 7 as well,
    // while the classic one needs just 4 and 5.
    s.aoTechnique = kAoClassicSsao;
    s.aa = kAaSmaa;
    const PostPlan p = PostChain::BuildPlan(s, PlatformTier::DesktopNative, Caps(true, true, true));
    EXPECT_EQ(Stages(p), (std::vector<uint8_t>{kMsaa, kPass, kSsao, kOut, kGrade, kAa}));
    // The post scratch is declared once, by the pass-through.
    EXPECT_EQ(ResourceIds(p), (std::vector<uint8_t>{0, 4, 5, 1, 2, 9, 10, 3}));

    // Appends beyond the capacity are dropped, so the counts stop at the limits and no write goes
    // past the arrays. Entries stored earlier are kept: index 13 still holds id 13.
    PostPlan full;
    for (int i = 0; i < 20; ++i) full.AddStage(PostStage::Output);
    for (int i = 0; i < 20; ++i) full.AddResource(uint8_t(i), 1, 0);
    EXPECT_EQ(full.stageCount, PostPlan::kMaxStages);
    EXPECT_EQ(full.resourceCount, PostPlan::kMaxResources);
    EXPECT_EQ(full.resources[13].id, 13);
}

class PostTierLog : public QvTest::TempDirTest {};

TEST_F(PostTierLog, AnnouncesOnlyChanges) {
    // The last announced tier outlives a single test, so without this reset an earlier
    // announcement of the desktop tier could swallow the first line expected here.
    PostChain::Detail::ResetAnnouncedTierForTesting();
    PostChain::AnnounceTier(PlatformTier::DesktopNative);
    PostChain::AnnounceTier(PlatformTier::DesktopNative);  // a second target of the frame
    PostChain::AnnounceTier(PlatformTier::Xr);
    PostChain::AnnounceTier(PlatformTier::DesktopNative);
    // A value outside the enum must still give a printable line: its name becomes "?" and both
    // defaults read Off.
    PostChain::AnnounceTier(PlatformTier(9));
    const std::string desktop =
        "[INFO] [Post] chain planning against tier DesktopNative (default aa=Auto, ssao=High, ao=XeGtao, ssaoHalfRes=0)";
    // Two lines from three desktop calls: the immediate repeat is silent, but coming back after Xr
    // counts as a change. Only the latest tier is remembered, not the set of tiers already seen.
    EXPECT_EQ(QvTest::LogCount(desktop), 2);
    EXPECT_EQ(QvTest::LogCount("[INFO] [Post] chain planning against tier Xr (default aa=Smaa, ssao=Off, "
                               "ao=ClassicSsao, ssaoHalfRes=1)"),
              1);
    EXPECT_EQ(QvTest::LogCount("[INFO] [Post] chain planning against tier ? (default aa=Off, ssao=Off, ao=XeGtao, "
                               "ssaoHalfRes=0)"),
              1);
    EXPECT_STREQ(PlatformTierName(2), "MobileTiler");
    EXPECT_STREQ(PlatformTierName(1), "WebGpu");
}

TEST(PostExecution, ProjectionIsLeftHandedWithClipDepthMinusOneToOne) {
    // Vertical field of view 1.2 radians, viewport 200 by 100, near plane 0.5, far plane 50.
    PostCameraLens lens{1.2f, 200.0f, 100.0f, 0.5f, 50.0f};
    float m[16];
    PostChain::ProjectionForCamera(lens, m);
    const float t = 1.0f / std::tan(0.6f);
    // The horizontal scale is the vertical one times height over width, here 100 / 200.
    EXPECT_FLOAT_EQ(m[0], t * 0.5f);
    EXPECT_FLOAT_EQ(m[5], t);
    // A 1 here makes clip w equal to view z, so points in front of the camera have positive z,
    // which is the left-handed convention.
    EXPECT_FLOAT_EQ(m[11], 1.0f);
    // A point at the near plane lands at depth -1, at the far plane at +1 (row vectors).
    for (float z : {0.5f, 50.0f}) {
        // With these planes m[10] is 50.5 / 49.5, about 1.0202, and m[14] is -50 / 49.5, about
        // -1.0101. At z 0.5 that gives -0.5 / 0.5 = -1, and at z 50 it gives 50 / 50 = 1.
        const float clipZ = z * m[10] + m[14], clipW = z * m[11];
        EXPECT_NEAR(clipZ / clipW, z == 0.5f ? -1.0f : 1.0f, 1e-5f);
    }
    // Together with entries 0, 5, 10, 11 and 14 checked above, this covers all sixteen.
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) EXPECT_EQ(m[i], 0.0f) << i;
    // No viewport and no swap chain: the zero matrix.
    PostCameraLens none{1.2f, 0.0f, 100.0f, 0.5f, 50.0f};
    // The array still holds the previous projection, so the zeros show that the call writes the
    // whole matrix instead of returning early and leaving old values.
    PostChain::ProjectionForCamera(none, m);
    for (float v : m) EXPECT_EQ(v, 0.0f);
}

// Exposure and tone mapping are neutralised on a copy, while the grading table's name is carried
// over, so a 2D target can still be graded.
TEST(PostExecution, TwoDimensionalTargetsGetNoExposureAndNoTonemap) {
    PostProcessSettings s = Defaults();
    s.ev = 2.0f;
    s.tonemap = kTonemapAces;
    s.lut = "a.png";
    const PostProcessSettings d = PostChain::SettingsFor2DTargets(s);
    EXPECT_EQ(d.ev, 0.0f);
    EXPECT_EQ(d.tonemap, kTonemapNone);
    EXPECT_EQ(d.lut, "a.png");
}

namespace {
// Writes a test strip whose colour encodes its own position: red runs across a 32-pixel tile,
// green runs down it and blue is the tile number. The coordinates wrap, so wrongly sized strips
// are still valid images and get refused for their size alone. The path is returned so that the
// call can be nested in a decode.
std::string SrgbLutStripPng(const std::string& path, uint32_t w, uint32_t h, bool swapRedBlue) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + 4 * (size_t(y) * w + x);
            // At x 163 the tile is 163 / 32 = 5 and the column inside it is 3, so red is 3 and
            // blue is 5.
            const uint32_t r = x % 32, g = y % 32, b = (x / 32) % 32;
            // Scales 0..31 to 0..255 and rounds to nearest; the 15 is half the divisor. For 3 this
            // is 780 / 31 = 25, where plain truncation of 765 / 31 would give 24.
            auto v = [](uint32_t i) { return uint8_t((255 * i + 15) / 31); };
            p[0] = swapRedBlue ? v(b) : v(r);
            p[1] = v(g);
            p[2] = swapRedBlue ? v(r) : v(b);
            p[3] = 255;
        }
    stbi_write_png(path.c_str(), int(w), int(h), 4, px.data(), int(w * 4));
    return path;
}
}  // namespace

class ColorGradeLutCpu : public QvTest::TempDirTest {};

TEST_F(ColorGradeLutCpu, IdentityAndBlend) {
    std::vector<uint8_t> id;
    Lut::FillIdentity(id);
    ASSERT_EQ(id.size(), Lut::kBytes);
    // The rounded values of 255 * r / 31: r 2 is 16.45 and becomes 16, r 3 is 24.68 and becomes
    // 25. Red is the fastest index, so stepping four bytes moves red by one while green and blue
    // stay 0.
    const uint8_t expected[] = {0, 8, 16, 25, 33, 41, 49, 58};
    for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(id[4 * r], expected[r]) << r;
    EXPECT_EQ(id[4 * 30], 247);
    EXPECT_EQ(id[4 * 31], 255);
    // Texel (r, g, b) at 4 * ((b * 32 + g) * 32 + r).
    const size_t t = 4 * ((size_t(5) * 32 + 7) * 32 + 3);
    // The three indices differ, so mixed-up axes would show: red 3 gives 25, green 7 gives 58 and
    // blue 5 gives 41.
    EXPECT_EQ(id[t + 0], 25);
    EXPECT_EQ(id[t + 1], 58);
    EXPECT_EQ(id[t + 2], 41);
    EXPECT_EQ(id[t + 3], 255);

    std::vector<uint8_t> a(Lut::kBytes, 10), b(Lut::kBytes, 21), out;
    Lut::Blend(a, b, 0.5f, out);
    ASSERT_EQ(out.size(), Lut::kBytes);
    EXPECT_EQ(out[0], 16);  // 15.5 + 0.5
    // Factors outside 0..1 are clamped, not extrapolated: 7 returns the second table and -1 the
    // first.
    Lut::Blend(a, b, 7.0f, out);
    EXPECT_EQ(out[100], 21);
    Lut::Blend(a, b, -1.0f, out);
    EXPECT_EQ(out[100], 10);
    // The output is filled with 99 beforehand so that any write would be visible, including one of
    // zeros.
    std::vector<uint8_t> shortInput(10, 0), untouched(Lut::kBytes, 99);
    Lut::Blend(shortInput, b, 0.5f, untouched);
    EXPECT_EQ(untouched[0], 99) << "nothing is written when an input is missing";
}

TEST_F(ColorGradeLutCpu, StripsDecodeIntoTheTexelLayout) {
    Lut::Slot slot;
    std::vector<uint8_t> texels;
    // A strip with red and blue exchanged is decoded first because it differs from the identity.
    // An identity strip alone could not tell a real decode from a fallback to the built-in table.
    ASSERT_TRUE(Lut::DecodeStrip(slot, SrgbLutStripPng((Dir() / "swap.png").string(), 1024, 32, true), texels));
    ASSERT_EQ(texels.size(), Lut::kBytes);
    const size_t t = 4 * ((size_t(5) * 32 + 7) * 32 + 3);  // r 3, g 7, b 5
    EXPECT_EQ(texels[t + 0], 41);
    EXPECT_EQ(texels[t + 1], 58);
    EXPECT_EQ(texels[t + 2], 25);
    std::vector<uint8_t> id;
    Lut::FillIdentity(id);
    // The slot and the buffer are reused on purpose: the second decode has to replace the swapped
    // texels completely.
    ASSERT_TRUE(Lut::DecodeStrip(slot, SrgbLutStripPng((Dir() / "id.png").string(), 1024, 32, false), texels));
    EXPECT_EQ(texels, id);
    EXPECT_TRUE(slot.lastError.empty());

    Lut::Slot loaded;
    Lut::Load(loaded, (Dir() / "id.png").string());
    EXPECT_TRUE(loaded.fromFile);
    EXPECT_EQ(loaded.loadedName, (Dir() / "id.png").string());
    // Loading again into the same slot must undo all of the file's state, so the flag, the name
    // and the texels are each checked after the return to the identity.
    Lut::Load(loaded, "");
    EXPECT_FALSE(loaded.fromFile);
    EXPECT_EQ(loaded.loadedName, "identity");
    EXPECT_EQ(loaded.texels, id);
}

// The rejection keys live for the process: every run names its files by its own folder.
TEST_F(ColorGradeLutCpu, WrongStripsAreRejectedOncePerPathAndReason) {
    auto P = [this](const char* name) { return (Dir() / name).string(); };
    // This strip has as many pixels as a valid one, so a check of the total size would accept it;
    // width and height have to be tested separately.
    SrgbLutStripPng(P("lut_v.png"), 32, 1024, false);
    SrgbLutStripPng(P("lut_512.png"), 512, 32, false);
    SrgbLutStripPng(P("other_v.png"), 32, 1024, false);
    QvTest::WriteWhole(P("garbage.png"), "not an image at all");
    const std::string suffix = "; the identity grade stays loaded";
    // The expected lines are put together from head, path, reason and suffix, so rewording the
    // loader's message makes the counts below drop to 0.
    const std::string head = "[ERROR] [Post] colour-grading LUT '";
    const std::string rotate =
        "' rejected -- the strip is 32x1024 (vertical); this engine reads the 1024x32 horizontal form -- rotate it "
        "(got 32x1024)";
    std::vector<uint8_t> id;
    Lut::FillIdentity(id);
    for (int frame = 0; frame < 3; ++frame) {
        for (const char* name : {"lut_v.png", "lut_512.png", "garbage.png", "missing.png"}) {
            // A new slot on each pass means that the slot cannot be what remembers an earlier
            // report. Twelve loads, four files over three rounds, must still log only four lines.
            Lut::Slot slot;
            Lut::Load(slot, P(name));
            EXPECT_FALSE(slot.fromFile) << name;
            EXPECT_EQ(slot.texels, id) << name << ": a refused file leaves the identity";
            EXPECT_FALSE(slot.lastError.empty()) << name;
        }
    }
    EXPECT_EQ(QvTest::LogCount(head + P("lut_v.png") + rotate + suffix), 1);
    EXPECT_EQ(QvTest::LogCount(head + P("lut_512.png") +
                               "' rejected -- expected a 1024x32 RGBA strip (32 tiles of 32x32) (got 512x32)" + suffix),
              1);
    EXPECT_EQ(QvTest::LogCount(head + P("garbage.png") + "' rejected -- the image could not be decoded" + suffix), 1);
    EXPECT_EQ(QvTest::LogCount(head + P("missing.png") + "' rejected -- the file could not be read" + suffix), 1);
    Lut::Slot other;
    Lut::Load(other, P("other_v.png"));
    EXPECT_EQ(QvTest::LogCount(head + P("other_v.png") + rotate + suffix), 1)
        << "another path with the same fault is reported once more";
}

// The expected shape capacity is the pixel count divided by 4, rounded down, and the location
// capacity is (pixels + 3) / 6, also rounded down. 1921x1081 has 2076601 pixels and gives 519150
// and 346100; 3x1 gives 0 and 1. Neither has a lower bound, so 1x1 yields 0 for both.
TEST(PostPlan, Cmaa2ParamsHoldTheWorkingBufferCapacities) {
    struct Case {
        uint32_t w, h, shapes, locations;
    };
    const Case cases[] = {{1920, 1080, 518400, 345600}, {1, 1, 0, 0},       {2, 2, 1, 1},
                          {1921, 1081, 519150, 346100}, {3, 1, 0, 1},       {1280, 720, 230400, 153600}};
    for (const Case& c : cases) {
        const Cmaa2Params p = PostChain::MakeCmaa2Params(c.w, c.h);
        EXPECT_EQ(p.shapeCandidateCapacity, c.shapes) << c.w << "x" << c.h;
        EXPECT_EQ(p.blendLocationCapacity, c.locations) << c.w << "x" << c.h;
        // Joining the two fields with OR catches a stray bit in either with one check.
        EXPECT_EQ(p.reserved0 | p.reserved1, 0u);
    }
}

TEST(PostPlan, AaWorkingSetRequestFollowsThePlannedResources) {
    for (const uint8_t aa : {kAaCmaa2, kAaSmaa}) {
        PostProcessSettings s;
        s.aa = aa;
        PostCaps caps;
        caps.compute = 1;
        const PostPlan plan = PostChain::BuildPlan(s, PlatformTier::DesktopNative, caps);
        // The request is read from the plan, so a plan without this stage would make the checks
        // below meaningless; the assert stops there.
        ASSERT_TRUE(plan.Has(PostStage::AntiAlias));
        const Graphics::AaWorkingSetDesc d = PostChain::AaRequest(plan);
        // The edges are needed by both methods. The blend weights belong to SMAA alone, while the
        // working colour, the item heads and the buffers belong to CMAA2 alone.
        const uint8_t cmaa = aa == kAaCmaa2 ? 1 : 0;
        EXPECT_EQ(d.needWorkingColor, cmaa);
        EXPECT_EQ(d.needEdges, 1);
        EXPECT_EQ(d.needBlendWeights, 1 - cmaa);
        EXPECT_EQ(d.needBlendItemHeads, cmaa);
        EXPECT_EQ(d.needCmaaBuffers, cmaa);
    }
}

// Every entry point and macro value of the anti-aliasing and ambient-occlusion shaders
// through the command-line validator, so a shader error shows as one.
TEST(PostPlan, PostShadersCompileInTheValidator) {
    struct Case {
        const char* file;
        const char* stage;
        const char* entry;
        const char* macros;
    };
    const Case cases[] = {
        {"Cmaa2.hlsl", "comp", "CSCmaa2Prefill", ""},
        {"Cmaa2.hlsl", "comp", "EdgesColor2x2CS", ""},
        {"Cmaa2.hlsl", "comp", "ComputeDispatchArgsCS", ""},
        {"Cmaa2.hlsl", "comp", "ProcessCandidatesCS", ""},
        {"Cmaa2.hlsl", "comp", "DeferredColorApply2x2CS", ""},
        {"Cmaa2Resolve.hlsl", "frag", "PSMain", ""},
        {"Smaa.hlsl", "vert", "VSMain", "-DSMAA_PASS=1"},
        {"Smaa.hlsl", "frag", "PSMain", "-DSMAA_PASS=1"},
        {"Smaa.hlsl", "frag", "PSMain", "-DSMAA_PASS=2"},
        {"Smaa.hlsl", "frag", "PSMain", "-DSMAA_PASS=3"},
        {"SsaoApply.hlsl", "frag", "PSMain", ""},
        {"SsaoApply.hlsl", "frag", "PSMain", "-DSSAO_HALF_RES=1"},
        {"ClassicSsao.hlsl", "comp", "CSMain", "-DCLASSIC_SSAO_SAMPLES=8"},
        {"ClassicSsao.hlsl", "comp", "CSMain", "-DCLASSIC_SSAO_SAMPLES=16"},
        {"ClassicSsao.hlsl", "comp", "CSMain", "-DCLASSIC_SSAO_SAMPLES=32"},
        {"ClassicSsao.hlsl", "comp", "CSMain", "-DCLASSIC_SSAO_SAMPLES=64"},
        {"ClassicSsao.hlsl", "comp", "CSBlur", ""},
        {"XeGtao.hlsl", "comp", "CSPrefilterDepths", ""},
        {"XeGtao.hlsl", "comp", "CSMainPass", "-DXE_GTAO_QUALITY_LEVEL=0"},
        {"XeGtao.hlsl", "comp", "CSMainPass", "-DXE_GTAO_QUALITY_LEVEL=1"},
        {"XeGtao.hlsl", "comp", "CSMainPass", "-DXE_GTAO_QUALITY_LEVEL=2"},
        {"XeGtao.hlsl", "comp", "CSMainPass", "-DXE_GTAO_QUALITY_LEVEL=3"},
        {"XeGtao.hlsl", "comp", "CSDenoise", "-DXE_GTAO_DENOISE_FINAL=0"},
        {"XeGtao.hlsl", "comp", "CSDenoise", "-DXE_GTAO_DENOISE_FINAL=1"},
    };
    const std::string dir = std::string(QV_SHADER_DIR) + "/";
    for (const Case& c : cases) {
        // A bare -D tells the validator that the source is HLSL, while -D with a name attached
        // defines a macro. -V generates SPIR-V, which is thrown away since only the exit status
        // counts. Standard error is merged into the pipe so that all messages can be shown on
        // failure.
        const std::string cmd = std::string("glslangValidator -D -V -S ") + c.stage + " -e " + c.entry + " " + c.macros +
                                " -I'" + dir + "' -o /dev/null '" + dir + c.file + "' 2>&1";
        // popen runs the command through a shell, so a validator that is not installed still
        // yields a stream here; it shows up later as a non-zero exit status.
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        // pclose waits for the process and returns its status, so the output has to be read to its
        // end first. The collected text is printed only when the check fails.
        EXPECT_EQ(pclose(p), 0) << c.file << " " << c.entry << " " << c.macros << "\n" << out;
    }
}

namespace {
// The 96 bytes written field by field at their offsets, from the formulas of the layout.
std::vector<uint8_t> GtaoModel(uint32_t w, uint32_t h, const float* e, uint8_t passes) {
    // Zero is the expected value for whatever is skipped below. That includes offsets 68, 84 and
    // 92, which are never written, so the real structure must hold zeros there too.
    std::vector<uint8_t> b(96, 0);
    // Copying bytes to an offset keeps the model independent of the structure's own declaration,
    // so a moved field shows up as a difference.
    auto f = [&](size_t at, float v) { std::memcpy(b.data() + at, &v, 4); };
    auto i = [&](size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    i(0, int32_t(w));
    i(4, int32_t(h));
    f(8, 1.0f / float(w));
    f(12, 1.0f / float(h));
    // A zero entry here would mean a division by zero; the unpack pair then stays zero.
    if (std::fabs(e[11]) >= 0.000001f) {
        float mul = -e[14] / e[11], add = e[10] / e[11];
        // After these two steps neither value is negative, so projections of either handedness end
        // up with the same pair. With e[14] = -0.2, e[11] = 1 and e[10] = 1.0002 the result is 0.2
        // and 1.0002.
        if (mul < 0) mul = -mul;
        if (mul * add < 0) add = -add;
        f(16, mul);
        f(20, add);
    }
    const bool x0 = std::fabs(e[0]) < 0.000000001f, y0 = std::fabs(e[5]) < 0.000000001f;
    if (!x0) f(24, 1.0f / std::fabs(e[0]));
    if (!y0) f(28, 1.0f / std::fabs(e[5]));
    // These six values need both scales, so one degenerate axis leaves all of them zero, although
    // the other axis still gets its half-angle tangent above.
    if (!x0 && !y0) {
        // For a centred projection, where e[8] and e[9] are 0, a coordinate running from 0 to 1
        // maps to -1 / e[0] up to 1 / e[0]. The vertical factor is negative, so 0 maps to the top.
        f(32, 2.0f / e[0]);
        f(36, -2.0f / e[5]);
        f(40, (e[8] - 1.0f) / e[0]);
        f(44, (e[9] + 1.0f) / e[5]);
        // The grouping matters because results are compared bit by bit: dividing by e[0] and then
        // by the width can round differently from dividing by their product.
        f(48, (2.0f / e[0]) / float(w));
        f(52, (-2.0f / e[5]) / float(h));
    }
    f(56, 0.5f);
    f(60, 0.615f);
    f(64, 1.457f);
    f(72, 2.2f);
    // The one value that depends on the pass count, and only on whether it is zero: 1, 2 and 3
    // passes all expect 1.2.
    f(76, passes > 0 ? 1.2f : 10000.0f);
    f(80, 2.0f);
    f(88, 3.3f);
    return b;
}
}  // namespace

TEST(PostPlan, GtaoConstantsFollowTheProjection) {
    float perspective[16];
    PostCameraLens lens;
    lens.fov = 60.0f * 3.14159265f / 180.0f;
    lens.nearPlane = 0.1f;
    lens.farPlane = 1000.0f;
    lens.viewportW = 1920;
    lens.viewportH = 1080;
    PostChain::ProjectionForCamera(lens, perspective);
    float offCentre[16];
    std::memcpy(offCentre, perspective, sizeof offCentre);
    // A camera projection has zeros in these two entries, so only this altered copy exercises the
    // shift terms at offsets 40 and 44.
    offCentre[8] = 0.25f;
    offCentre[9] = -0.5f;
    const float zero[16] = {};
    struct Case {
        const char* name;
        uint32_t w, h;
        const float* e;
        uint8_t passes;
    };
    const Case cases[] = {{"60 degrees, no denoise", 1920, 1080, perspective, 0},
                          {"60 degrees, three denoise passes", 1920, 1080, perspective, 3},
                          {"half resolution", 961, 541, perspective, 1},
                          {"off-centre", 640, 480, offCentre, 2},
                          {"zero projection", 64, 32, zero, 0}};
    for (const Case& c : cases) {
        const GTAOConstants k = GTAOConstants::Build(c.w, c.h, c.e, c.passes);
        std::vector<uint8_t> got(96);
        std::memcpy(got.data(), &k, 96);
        const std::vector<uint8_t> want = GtaoModel(c.w, c.h, c.e, c.passes);
        // Going four bytes at a time lets the message name the wrong field by its offset. The
        // match is exact, so even -0.0 against 0.0 counts as a difference.
        for (size_t at = 0; at < 96; at += 4)
            EXPECT_EQ(std::memcmp(got.data() + at, want.data() + at, 4), 0) << c.name << " offset " << at;
    }
    // Sanity of the model itself on the 60-degree case: tan(30 degrees) and the far/near unpack.
    const GTAOConstants k = GTAOConstants::Build(1920, 1080, perspective, 0);
    EXPECT_NEAR(k.cameraTanHalfFov[1], std::tan(30.0 * 3.14159265 / 180.0), 1e-6);
    // The horizontal tangent is the vertical 0.57735 times 1920 / 1080, about 1.0264.
    EXPECT_NEAR(k.cameraTanHalfFov[0], std::tan(30.0 * 3.14159265 / 180.0) * 1920 / 1080, 1e-5);
    // 200 / 999.9 is about 0.20002, and the second value is 1000.1 / 999.9, about 1.0002. These
    // come straight from the planes, not from the matrix entries that the model shares with the
    // builder.
    EXPECT_NEAR(k.depthUnpackConsts[0], 2.0 * 1000 * 0.1 / (1000 - 0.1), 1e-5);
    EXPECT_NEAR(k.depthUnpackConsts[1], (1000 + 0.1) / (1000 - 0.1), 1e-6);
    const GTAOConstants none = GTAOConstants::Build(64, 32, zero, 0);
    for (float v : {none.depthUnpackConsts[0], none.depthUnpackConsts[1], none.cameraTanHalfFov[0],
                    none.cameraTanHalfFov[1], none.ndcToViewMul[0], none.ndcToViewMul[1], none.ndcToViewAdd[0],
                    none.ndcToViewAdd[1], none.ndcToViewMulXPixelSize[0], none.ndcToViewMulXPixelSize[1]})
        EXPECT_EQ(v, 0.0f);
    // A null projection is accepted and leaves the unpack value at zero, as the zero matrix does.
    EXPECT_EQ(GTAOConstants::Build(1, 1, nullptr, 0).depthUnpackConsts[0], 0.0f);
}

TEST(PostPlan, SsaoParamsCarryTheAoSizeUnpackAndTexel) {
    float e[16] = {};
    // Only the entries needed for the unpack pair and the two scales are set; the shift terms stay
    // zero.
    e[0] = 1.2f;
    e[5] = 1.7f;
    e[10] = 1.0002f;
    e[11] = 1.0f;
    e[14] = -0.2f;
    const GTAOConstants ao = GTAOConstants::Build(961, 541, e, 2);
    const SsaoParams p = SsaoParams::FromConstants(ao);
    // The texel size is the reciprocal of the 961x541 occlusion target. The trailing zeros are
    // compared too, so the padding has to be cleared.
    float want[8] = {ao.depthUnpackConsts[0], ao.depthUnpackConsts[1], 1.0f, 1.0f, 1.0f / 961, 1.0f / 541, 0, 0};
    EXPECT_EQ(std::memcmp(&p, want, 32), 0);
    EXPECT_NEAR(p.depthUnpack[0], 0.2f, 1e-7);
}

TEST(PostPlan, DispatchShapesOfTheAoAndCmaa2Passes) {
    struct Size {
        uint32_t w, h;
        bool half;
        uint32_t aoW, aoH;
    };
    // Halving rounds up: 1921 becomes 961 and 17 becomes 9. A one-pixel target therefore stays at
    // 1 and does not vanish.
    for (const Size& c : {Size{1921, 1081, true, 961, 541}, Size{1921, 1081, false, 1921, 1081}, Size{1, 1, true, 1, 1},
                          Size{16, 17, true, 8, 9}}) {
        uint32_t aoW = 0, aoH = 0;
        PostChain::AoSize(c.w, c.h, c.half, aoW, aoH);
        EXPECT_EQ(aoW, c.aoW) << c.w << "x" << c.h;
        EXPECT_EQ(aoH, c.aoH) << c.w << "x" << c.h;
    }
    struct Groups {
        uint32_t w, h, x, y;
    };
    // The expected counts are the size divided by 28, rounded up: 1920 / 28 is 68.6 and gives 69.
    // The 28 and 29 pair sits on the boundary, where one more pixel needs a second group.
    for (const Groups& c : {Groups{1920, 1080, 69, 39}, Groups{1, 1, 1, 1}, Groups{28, 29, 1, 2}}) {
        uint32_t x = 0, y = 0;
        PostChain::Cmaa2EdgeGroups(c.w, c.h, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    // Denoise: 0 passes run one (the last kernel); 3 run non-last, non-last, last, reading
    // terms 0, 1, 0 and writing 1, 0 and the final.
    struct Denoise {
        uint8_t passes;
        std::vector<std::array<int, 3>> steps;  // last, read, write
    };
    // Each step reads the term that the one before it wrote, starting from term 0, and -1 marks
    // the final target. Only the closing step has the last flag, whatever the count.
    const Denoise cases[] = {{0, {{1, 0, -1}}},
                             {1, {{1, 0, -1}}},
                             {2, {{0, 0, 1}, {1, 1, -1}}},
                             {3, {{0, 0, 1}, {0, 1, 0}, {1, 0, -1}}}};
    for (const Denoise& c : cases) {
        const auto steps = PostChain::XeGtaoDenoiseSteps(c.passes);
        // Stopping on a different count keeps the loop below from indexing past the shorter list.
        // The cast prints the pass count as a number, since a uint8_t would be streamed as a
        // character.
        ASSERT_EQ(steps.size(), c.steps.size()) << int(c.passes);
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(int(steps[i].last), c.steps[i][0]) << int(c.passes) << " step " << i;
            EXPECT_EQ(int(steps[i].readTerm), c.steps[i][1]) << int(c.passes) << " step " << i;
            EXPECT_EQ(int(steps[i].writeTerm), c.steps[i][2]) << int(c.passes) << " step " << i;
        }
    }
}
