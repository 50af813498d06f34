// The PostProcess, Physics2D and ImpactAudio2D configuration lines and the 2D body and
// joint entity lines, read from their tokens; the 2D physics slots hold recording doubles.
#include "Scene/ConfigLines.h"

#include "Assets/Sidecar.h"
#include "Audio/AudioClip.h"
#include "Ecs/EntityRegistry.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Scene/LoaderSupport.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneValues.h"

#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace Oskeldar::Quorvane {
namespace {

std::vector<std::string> ConfigLinesSplit(const std::string& value) { return SplitByDelimiter(value, ','); }

void ExpectSame(const PostProcessSettings& got, const PostProcessSettings& want, const std::string& line) {
    EXPECT_EQ(got.passthrough, want.passthrough) << line;
    EXPECT_EQ(got.hdr, want.hdr) << line;
    EXPECT_EQ(got.ev, want.ev) << line;
    EXPECT_EQ(got.grade, want.grade) << line;
    EXPECT_EQ(got.lut, want.lut) << line;
    EXPECT_EQ(got.lutb, want.lutb) << line;
    EXPECT_EQ(got.lutBlend, want.lutBlend) << line;
    EXPECT_EQ(got.tonemap, want.tonemap) << line;
    EXPECT_EQ(got.ssao, want.ssao) << line;
    EXPECT_EQ(got.aoTechnique, want.aoTechnique) << line;
    EXPECT_EQ(got.ssaoHalfRes, want.ssaoHalfRes) << line;
    EXPECT_EQ(got.ssaoDenoise, want.ssaoDenoise) << line;
    EXPECT_EQ(got.aa, want.aa) << line;
}

TEST(PostProcessLine, Table) {
    using Set = std::function<void(PostProcessSettings&)>;
    const struct {
        const char* line;
        Set want;
    } cases[] = {
        {"passthrough=yes", [](auto& s) { s.passthrough = 1; }},
        {"passthrough=maybe,hdr=NO", [](auto& s) { s.hdr = 0; }},
        {"aa=fxaa", [](auto&) {}},
        {"aa=SMAA1x", [](auto& s) { s.aa = 4; }},
        {"AA=smaa", [](auto&) {}},
        {"aa=smaa,aa=bogus,aa=auto", [](auto& s) { s.aa = 2; }},
        {"aa=default", [](auto& s) { s.aa = 0; }},
        {"ev=2.5x", [](auto&) {}},
        {"ev=20", [](auto&) {}},
        {"ev= 2.5", [](auto& s) { s.ev = 2.5f; }},
        {"ev=-16", [](auto& s) { s.ev = -16.0f; }},
        {"ev=nan", [](auto&) {}},
        {"lutblend=0.25", [](auto& s) { s.lutBlend = 0.25f; }},
        {"lutblend=1.5", [](auto&) {}},
        {"lut=Assets/warm%2Cteal.png", [](auto& s) { s.lut = "Assets/warm,teal.png"; s.grade = 1; }},
        {"lut=Assets/a.png,lut=none", [](auto&) {}},
        {"lut=A.png,lutb=B%25.png,lutb=off", [](auto& s) { s.lut = "A.png"; s.grade = 1; }},
        {"lutb=B.png", [](auto& s) { s.lutb = "B.png"; s.grade = 1; }},
        {"lut=Assets/warm,teal.png", [](auto& s) { s.lut = "Assets/warm"; s.grade = 1; }},
        {"grade=on", [](auto& s) { s.grade = 1; }},
        {"ssaodenoise=4", [](auto&) {}},
        {"ssaodenoise=10", [](auto&) {}},
        {"ssaodenoise=3", [](auto& s) { s.ssaoDenoise = 3; }},
        {"ssaodenoise=2,ssaodenoise=tierdefault", [](auto&) {}},
        {"tonemap=ACES,hdr=off", [](auto& s) { s.tonemap = 4; s.hdr = 0; }},
        {"hdr=off,tonemap=ACES", [](auto& s) { s.tonemap = 4; s.hdr = 0; }},
        {"tonemap=Neutral", [](auto& s) { s.tonemap = 2; }},
        {"ssao=low,ssao=bogus", [](auto& s) { s.ssao = 2; }},
        {"ssao=ultra,aotechnique=XeGTAO", [](auto& s) { s.ssao = 5; s.aoTechnique = 1; }},
        {"aotechnique=classic", [](auto& s) { s.aoTechnique = 2; }},
        {"ssaohalfres=on", [](auto& s) { s.ssaoHalfRes = 2; }},
        {"ssaohalfres=no", [](auto& s) { s.ssaoHalfRes = 1; }},
        {"noequals,=x,bogus=1", [](auto&) {}},
    };
    for (const auto& c : cases) {
        PostProcessSettings want;
        c.want(want);
        ExpectSame(Scene::ParsePostProcess(ConfigLinesSplit(c.line)), want, c.line);
    }
}

TEST(PostProcessLine, FeatureBitOnlyWhenAaIsNotOff) {
    const struct {
        const char* text;
        uint32_t bit;
    } cases[] = {
        {"configs:\n  PostProcess:passthrough=yes\n", 0},
        {"configs:\n  PostProcess:aa=smaa\n", 64},
        {"configs:\n  PostProcess:aa=tierdefault\n", 64},
        {"configs:\n  PostProcess:aa=off\n", 0},
        {"configs:\n  Msaa:4\n", 0},
        {"render:\n  -UiScreenRenderer\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Scene::PostProcessFeatureBit(Sidecar::Parse(c.text)), c.bit) << c.text;
}

class Physics2DLine : public QvTest::TempDirTest {};

TEST_F(Physics2DLine, PositionsAndTheirPostProcessing) {
    using Set = std::function<void(Physics2DConfiguration&)>;
    const struct {
        const char* line;
        Set want;
    } cases[] = {
        {"0,-20", [](auto& p) { p.gravityY = -20.0f; }},
        {"0,-9.81,0", [](auto&) {}},
        {"0,-9.81,-1", [](auto&) {}},
        {"0,-9.81,0.01", [](auto& p) { p.maxSubstepSeconds = 0.01f; }},
        {"0,-9.81,,0", [](auto&) {}},
        {"0,-9.81,,-3,2.9", [](auto& p) { p.solverIterations = 2; }},
        {"0,-9.81,,,0", [](auto&) {}},
        {",,,,,-1,0.5,-2,nan,0.25", [](auto& p) { p.baumgarte = 0; p.linearSlop = 0.5f; p.sleepLinearThreshold = 0; p.sleepSeconds = 0.25f; }},
        {",,,,,,,,,,inf", [](auto&) {}},
        {",,,,,,,,,,7,nan,3", [](auto& p) { p.gatherCellSize = 7; p.gatherOriginY = 3; }},
        {",,,,,,,,,,,1,2", [](auto& p) { p.gatherOriginX = 1; p.gatherOriginY = 2; }},
        {",,,,,,,,,,,,,5,0,0", [](auto& p) { p.colouredSolve = 1; p.colouredMinContacts = 0; }},
        {",,,,,,,,,,,,,,,,0", [](auto& p) { p.reuseUnchangedRanges = 0; }},
        {",,,,,,,,,,,,,,,,2", [](auto&) {}},
        {",,,,,,,,,,,,,,,,,1,1,1", [](auto& p) { p.awakeCellSort = 1; p.supportOrder = 1; p.supportPass = 1; }},
        {",,,,,,,,,,,,,,,,,,,1.5", [](auto&) {}},
        {",,,,,,,,,,,,,,,,,,,,0,3", [](auto& p) { p.colourSweepIterations = 1; p.reuseGatherLayout = 1; }},
        {",,,,,,,,,,,,,,,,,,,,-4", [](auto& p) { p.colourSweepIterations = 1; }},
        {",,,,,,,,,,,,,,,,,,,,9", [](auto& p) { p.colourSweepIterations = 9; }},
        {"x,-20", [](auto& p) { p.gravityY = -20.0f; }},
        // Blanks after the commas, and blank fields, read as written without them.
        {"0, -9.81, , 6", [](auto& p) { p.substepsPerFrame = 6; }},
        {" , , , , , , , , , , , , , 1, , 1000", [](auto& p) { p.colouredSolve = 1; p.colouredMinContacts = 1000; }},
    };
    for (const auto& c : cases) {
        Physics2DConfiguration::Reset();
        Physics2DConfiguration want;
        c.want(want);
        Physics2DConfiguration::StoreFromScene(Scene::ReadPhysics2D(ConfigLinesSplit(c.line)));
        const Physics2DConfiguration& p = Physics2DConfiguration::Storage();
        EXPECT_TRUE(Physics2DConfiguration::SetByScene()) << c.line;
        const float got[] = {p.gravityX, p.gravityY, p.maxSubstepSeconds, float(p.substepsPerFrame),
                             float(p.solverIterations), p.baumgarte, p.linearSlop, p.splitSlop, p.sleepLinearThreshold, p.sleepAngularThreshold,
                             p.sleepSeconds, p.gatherCellSize, p.gatherOriginX, p.gatherOriginY, float(p.countA), float(p.colouredMinContacts),
                             float(p.colourSweepIterations)};
        const float exp[] = {want.gravityX, want.gravityY, want.maxSubstepSeconds, float(want.substepsPerFrame),
                             float(want.solverIterations), want.baumgarte, want.linearSlop, want.splitSlop, want.sleepLinearThreshold,
                             want.sleepAngularThreshold, want.sleepSeconds, want.gatherCellSize, want.gatherOriginX, want.gatherOriginY,
                             float(want.countA), float(want.colouredMinContacts), float(want.colourSweepIterations)};
        for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], exp[i]) << c.line << " value " << i;
        const uint8_t flags[] = {p.warmStart, p.warmStartFriction, p.colouredSolve, p.flagD, p.reuseUnchangedRanges, p.flagF, p.reuseGatherLayout, p.awakeCellSort, p.supportOrder, p.supportPass};
        const uint8_t wantFlags[] = {want.warmStart, want.warmStartFriction, want.colouredSolve, want.flagD, want.reuseUnchangedRanges,
                                     want.flagF, want.reuseGatherLayout, want.awakeCellSort, want.supportOrder, want.supportPass};
        for (size_t i = 0; i < std::size(flags); ++i) EXPECT_EQ(flags[i], wantFlags[i]) << c.line << " flag " << i;
    }
    // The not-a-number WARN names the line and keeps the field; a blank field is no number
    // to warn about.
    EXPECT_TRUE(QvTest::LogHas("[WARN] -Physics2D: 'x' is not a number -- keeping the default"));
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("' ' is not a number"), std::string::npos) << m;
    EXPECT_TRUE(QvTest::LogHas("[WARN] -Physics2D: 'inf' is not a number -- keeping the default"));
    Physics2DConfiguration::Reset();
    EXPECT_FALSE(Physics2DConfiguration::SetByScene());
}

class ImpactAudio2DRows : public QvTest::TempDirTest {};

TEST_F(ImpactAudio2DRows, Table) {
    const struct {
        const char* row;
        bool accepted;
        size_t profiles, pairs;
        float tuning0;
    } cases[] = {
        {"tuning,15", false, 0, 0, 0.35f},        // 15 is not below the second value, 12
        {"tuning,0.5", false, 0, 0, 0.35f},       // too few tokens
        {"tuning,0.5,0.4", false, 0, 0, 0.35f},
        {"tuning,-1,2", false, 0, 0, 0.35f},
        {"tuning,0.5,x", true, 0, 0, 0.5f},       // the unreadable second value keeps 12
        {"pair,rock,40,thud", false, 0, 0, 0.35f},
        {"pair,rock,31,thud", true, 0, 1, 0.35f},
        {"PAIR,Wood,metal,knock", true, 0, 1, 0.35f},
        {"pair,rock,metal", false, 0, 0, 0.35f},
        {"pair,rock,metal,", false, 0, 0, 0.35f},
        {"clips,thud", false, 0, 0, 0.35f},
        {"clips,thud,,", false, 0, 0, 0.35f},
        {"clips,thud,,1f", true, 1, 0, 0.35f},
        {"clips,,1f", false, 0, 0, 0.35f},
        {"limits", false, 0, 0, 0.35f},
        {"limits,-2", true, 0, 0, 0.35f},
        {"echo,1,2", false, 0, 0, 0.35f},
    };
    for (const auto& c : cases) {
        ImpactAudio2DBlock config;
        EXPECT_EQ(Scene::ParseImpactAudio2D(ConfigLinesSplit(c.row), config), c.accepted) << c.row;
        EXPECT_EQ(config.configured, 1) << c.row;
        EXPECT_EQ(config.clipProfiles.size(), c.profiles) << c.row;
        EXPECT_EQ(config.materialPairs.size(), c.pairs) << c.row;
        EXPECT_EQ(config.minSpeed, c.tuning0) << c.row;
        EXPECT_EQ(config.fullSpeed, 12.0f) << c.row;
    }
    ImpactAudio2DBlock config;
    ASSERT_TRUE(Scene::ParseImpactAudio2D(ConfigLinesSplit("pair,wood,31,squeak"), config));
    EXPECT_EQ(config.materialPairs[0].materialA, 2);
    EXPECT_EQ(config.materialPairs[0].materialB, 31);
    EXPECT_EQ(config.materialPairs[0].soundId, 8);  // the first custom name
    ASSERT_TRUE(Scene::ParseImpactAudio2D(ConfigLinesSplit("limits,0.5,12,2,50,300,1"), config));
    EXPECT_EQ(config.cooldown, 0.5f);
    EXPECT_EQ(config.maxVoices, 12u);
    EXPECT_EQ(config.minDistance, 2.0f);
    EXPECT_EQ(config.maxDistance, 50.0f);
    EXPECT_EQ(config.bus, 0);  // 300 is no byte
    EXPECT_EQ(config.emitterVoices, 1);
    EXPECT_TRUE(QvTest::LogHas("[WARN] -ImpactAudio2D: 'x' is not a number -- keeping the default"));
    ASSERT_TRUE(Scene::ParseImpactAudio2D(ConfigLinesSplit("limits,,many"), config));
    EXPECT_EQ(config.maxVoices, 12u);
    EXPECT_EQ(config.emitterVoices, 0);  // absent: pooled one-shots again
    EXPECT_EQ(config.cooldown, 0.5f);
    ASSERT_TRUE(Scene::ParseImpactAudio2D(ConfigLinesSplit("limits,-1"), config));
    EXPECT_EQ(config.cooldown, 0.0f);
    EXPECT_EQ(config.seed, 0x9E3779B9u);
    EXPECT_TRUE(QvTest::LogHas("[WARN] -ImpactAudio2D: 'many' is not a number -- keeping the default"));
}

// What the loader's configuration lines need here: a clip lookup that records its uuids.
struct ClipEnv final : SceneConfigEnv {
    std::vector<uint64_t> asked;
    Audio::AudioClip clips[4]{};
    uint32_t RequestMsaa(uint32_t) override { ADD_FAILURE() << "no Msaa line here"; return 256; }
    uint32_t EffectiveMsaa() override { return 1; }
    void ApplyPostProcess(const PostProcessSettings&) override { ADD_FAILURE() << "no PostProcess line here"; }
    const void* AudioClipByUuid(uint64_t uuid) override {
        asked.push_back(uuid);
        return uuid == 0x1f ? &clips[0] : nullptr;
    }
    SceneAssetSource& Assets() override { std::abort(); }
};

class ImpactAudio2DNode : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        Physics2D::InstalledSlots() = {};
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(ImpactAudio2DNode, RowsGoToTheApplySlotAndItsCountsAreReported) {
    ImpactAudio2DBlock handed;
    uint32_t resolved = 0, unknown = 7;
    Physics2D::InstalledSlots().applyImpactAudio = [&](const ImpactAudio2DBlock& c, const ClipResolver& resolve) {
        handed = c;
        resolved = resolve("1F");
        unknown = resolve("20");
        ImpactAudio2DCounts counts;
        counts.profilesClipped = 2;
        counts.pairsBuilt = 3;
        counts.pairsFellBack = 1;
        counts.pairsPastLimit = 2;
        return counts;
    };
    const SidecarTree tree = Sidecar::Parse(
        "configs:\n  ImpactAudio2D:\n    -clips,thud,1f\n    -pair,rock,40,thud\n    -pair,rock,metal,clank\n");
    ClipEnv env;
    Scene::ApplyConfigs(tree.children.at("configs"), env);
    EXPECT_EQ(handed.clipProfiles.size(), 1u);
    EXPECT_EQ(handed.materialPairs.size(), 1u);
    EXPECT_EQ(env.asked, (std::vector<uint64_t>{0x1f, 0x20}));
    EXPECT_NE(resolved, 0u);
    EXPECT_EQ(resolved, Audio::AudioClipRegistry::IdFor(&env.clips[0]));
    EXPECT_EQ(unknown, 0u);
    EXPECT_EQ(QvTest::LogCount("[WARN]   -ImpactAudio2D row 'pair,rock,40,thud' is malformed -- skipping that row"), 1);
    EXPECT_TRUE(QvTest::LogHas("[INFO]   ImpactAudio2D: 2 profiles clipped, 3 pairs built, 1 pairs fell back to the "
                               "thud, 0 clips unresolved, 0 profiles unresolved, 1 malformed rows"));
    EXPECT_TRUE(QvTest::LogHas("[WARN]   -ImpactAudio2D named 2 pair(s) past maxPhysicsMaterials (32) -- those pairs "
                               "were dropped, not folded onto material 0"));
}

// Rows written with blanks after the commas ("- clips, knock, 1f") read as without them.
TEST_F(ImpactAudio2DNode, BlanksAfterTheCommasAreNotPartOfTheWords) {
    std::vector<ImpactAudio2DBlock> handed;
    Physics2D::InstalledSlots().applyImpactAudio = [&](const ImpactAudio2DBlock& c, const ClipResolver&) {
        handed.push_back(c);
        return ImpactAudio2DCounts{};
    };
    for (const char* rows : {"    -clips,knock,1f,2a\n    -pair,rock,wood,knock\n    -limits,0.1,4\n",
                             "    - clips, knock, 1f, 2a\n    - pair , rock,  wood ,\tknock\n    - limits, 0.1, 4\n"}) {
        ClipEnv env;
        Scene::ApplyConfigs(Sidecar::Parse(std::string("configs:\n  ImpactAudio2D:\n") + rows).children.at("configs"), env);
    }
    ASSERT_EQ(handed.size(), 2u);
    for (const ImpactAudio2DBlock& b : handed) {
        ASSERT_EQ(b.clipProfiles.size(), 1u);
        EXPECT_EQ(b.clipProfiles[0].clips, (std::vector<std::string>{"1f", "2a"}));
        ASSERT_EQ(b.materialPairs.size(), 1u);
        EXPECT_EQ(b.materialPairs[0].materialA, handed[0].materialPairs[0].materialA);
        EXPECT_EQ(b.materialPairs[0].materialB, handed[0].materialPairs[0].materialB);
        EXPECT_EQ(b.materialPairs[0].soundId, handed[0].materialPairs[0].soundId);
        EXPECT_EQ(b.clipProfiles[0].soundId, handed[0].clipProfiles[0].soundId);
        EXPECT_FLOAT_EQ(b.cooldown, 0.1f);
        EXPECT_EQ(b.maxVoices, 4u);
    }
    EXPECT_EQ(QvTest::LogCount("[INFO]   ImpactAudio2D: 0 profiles clipped, 0 pairs built, 0 pairs fell back to the "
                               "thud, 0 clips unresolved, 0 profiles unresolved, 0 malformed rows"),
              2);
}

TEST_F(ImpactAudio2DNode, WithoutThePhysicsSideEveryCountIsZero) {
    Physics2D::InstalledSlots().applyImpactAudio = {};
    const SidecarTree tree = Sidecar::Parse("configs:\n  ImpactAudio2D:\n    -clips,thud,1f\n");
    ClipEnv env;
    Scene::ApplyConfigs(tree.children.at("configs"), env);
    EXPECT_TRUE(QvTest::LogHas("[INFO]   ImpactAudio2D: 0 profiles clipped, 0 pairs built, 0 pairs fell back to the "
                               "thud, 0 clips unresolved, 0 profiles unresolved, 0 malformed rows"));
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("past maxPhysicsMaterials"), std::string::npos);
}

// The installed slot is the impact-sound install: the summary lines carry its counts.
TEST_F(ImpactAudio2DNode, TheInstallsCountsReachTheSummaryLines) {
    Physics2D::InstalledSlots().applyImpactAudio = ImpactAudio2DConfig::Apply;
    ImpactAudio2DConfig::Reset();
    const SidecarTree tree = Sidecar::Parse(
        "configs:\n  ImpactAudio2D:\n    -clips,knock,1f,2a\n    -clips,squeak,20\n    -pair,rock,40,thud\n"
        "    -pair,rock,31,knock\n    -pair,rock,metal,clank\n    -tuning,0,2\n    -limits,0.1,4\n");
    ClipEnv env;
    Scene::ApplyConfigs(tree.children.at("configs"), env);
    // knock: 1f resolves, 2a does not; squeak resolves nothing. Pairs: the two default knocks
    // and rock-31 are built; 21 defaults and rock-metal (clank) fall back.
    EXPECT_TRUE(QvTest::LogHas("[INFO]   ImpactAudio2D: 1 profiles clipped, 3 pairs built, 22 pairs fell back to "
                               "the thud, 2 clips unresolved, 1 profiles unresolved, 2 malformed rows"));
    EXPECT_EQ(ImpactAudio2DConfig::Instance().pairs[1][31], 1);
    EXPECT_EQ(ImpactAudio2DConfig::Instance().maxVoices, 4u);
    EXPECT_EQ(ImpactAudio2DConfig::Instance().cooldown, 0.1f);
    EXPECT_EQ(ImpactAudio2DConfig::Instance().minSpeed, 0.35f);
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("past maxPhysicsMaterials"), std::string::npos);
    ImpactAudio2DConfig::Reset();
}

class BodyLines : public QvTest::TempDirTest {};

TEST_F(BodyLines, Table) {
    using Check = std::function<void(const Body2DSpec&)>;
    const struct {
        const char* key;
        const char* value;
        bool accepted;
        Check check;
    } cases[] = {
        {"Collider2D", "box,2", false, nullptr},
        {"Collider2D", "circle", false, nullptr},
        {"Collider2D", "capsule,1,2", false, nullptr},
        {"Collider2D", "Collider2D", false, nullptr},
        {"Collider2D", "box,2,x", true,
         [](const Body2DSpec& s) { EXPECT_EQ(s.shape, 1); EXPECT_EQ(s.size[0], 2.0f); EXPECT_EQ(s.size[1], 0.5f); }},
        {"Collider2D", "circle,3", true,
         [](const Body2DSpec& s) { EXPECT_EQ(s.shape, 0); EXPECT_EQ(s.size[0], 3.0f); EXPECT_EQ(s.size[1], 0.0f); }},
        {"Collider2D", "CIRCLE,1,0.5,-2,rock", true,
         [](const Body2DSpec& s) { EXPECT_EQ(s.offset[0], 0.5f); EXPECT_EQ(s.offset[1], -2.0f); EXPECT_EQ(s.material, 1u); }},
        {"Collider2D", "box,1,1,0,0,5", true, [](const Body2DSpec& s) { EXPECT_EQ(s.material, 5u); }},
        {"Collider2D", "box,1,1,0,0,40", true, [](const Body2DSpec& s) { EXPECT_EQ(s.material, 0u); }},
        {"PhysicsBody2D", "2,,,kinematic|ccd", true, [](const Body2DSpec& s) { EXPECT_EQ(s.flags, 5u); }},
        {"PhysicsBody2D", "2,,,kinematic | ccd", true, [](const Body2DSpec& s) { EXPECT_EQ(s.flags, 0u); }},
        {"PhysicsBody2D", "2,,,12", true, [](const Body2DSpec& s) { EXPECT_EQ(s.flags, 12u); }},
        {"PhysicsBody2D", "2,,,99999999999", false, nullptr},
        {"PhysicsBody2D", "3,-1,0.5,NoSleep|ReportsCollision,2,inf", true,
         [](const Body2DSpec& s) {
             EXPECT_EQ(s.mass, 3.0f);
             EXPECT_EQ(s.linearDamping, 0.0f);
             EXPECT_EQ(s.angularDamping, 0.5f);
             EXPECT_EQ(s.flags, 24u);
             EXPECT_EQ(s.angularVelocity, 2.0f);
             EXPECT_EQ(s.gravityScale, 1.0f);
         }},
        {"PhysicsMaterialOverride2D", "0.3,0.1", true,
         [](const Body2DSpec& s) {
             EXPECT_TRUE(s.hasOverride);
             EXPECT_EQ(s.friction, 0.3f);
             EXPECT_EQ(s.restitution, 0.1f);
             EXPECT_EQ(s.density, -1.0f);
         }},
        {"PhysicsMaterialOverride2D", "PhysicsMaterialOverride2D", false, nullptr},
    };
    for (const auto& c : cases) {
        QvTest::WriteWhole("quorvane.log", "");
        Detail::ResetLogForTesting();
        Body2DSpec spec;
        EXPECT_EQ(Scene::Read2DBodyLine(c.key, c.value, "Crate", spec), c.accepted) << c.key << ":" << c.value;
        const std::string warn = std::string("[WARN] -") + c.key + " on 'Crate' is malformed -- skipping that line";
        EXPECT_EQ(QvTest::LogCount(warn), c.accepted ? 0 : 1) << c.key << ":" << c.value;
        if (c.check) c.check(spec);
    }
    Body2DSpec spec;
    ASSERT_TRUE(Scene::Read2DBodyLine("Collider2D", "box,2,x", "Crate", spec));
    EXPECT_TRUE(QvTest::LogHas("[WARN] -Collider2D on 'Crate': 'x' is not a number -- keeping the default"));
}

class JointLines : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        Physics2D::InstalledSlots() = {};
        Scene::ClearJointQueue();
        EntityRegistry::Instance().Clear();
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(JointLines, ParsedRows) {
    const struct {
        const char* value;
        bool accepted;
        Joint2DSpec want;
    } cases[] = {
        {"hinge,B", false, {}},
        {"hinge,B,1", false, {}},
        {"distance,,1", false, {}},
        {"rope,B", false, {}},
        {"Distance,B,2,5", true, {true, 0, "B", 2.0f, 0, 0, 5.0f}},
        {"rope,B,-1,inf", true, {true, 1, "B", 0.0f, 0, 0, 0.0f}},
        {"spring,B,x,10,nan,3", true, {true, 2, "B", 1.0f, 10.0f, 0.0f, 3.0f}},
    };
    for (const auto& c : cases) {
        Joint2DSpec spec;
        ASSERT_EQ(Scene::ParseJoint2D(ConfigLinesSplit(c.value), spec), c.accepted) << c.value;
        if (!c.accepted) continue;
        EXPECT_EQ(spec.kind, c.want.kind) << c.value;
        EXPECT_EQ(spec.partner, c.want.partner) << c.value;
        EXPECT_EQ(spec.rest, c.want.rest) << c.value;
        EXPECT_EQ(spec.stiffness, c.want.stiffness) << c.value;
        EXPECT_EQ(spec.damping, c.want.damping) << c.value;
        EXPECT_EQ(spec.breakValue, c.want.breakValue) << c.value;
    }
}

TEST_F(JointLines, QueuedJointsResolveTheirPartnersAfterAllEntities) {
    struct Call {
        uint64_t entity, partner;
        std::string name;
    };
    std::vector<Call> calls;
    Physics2D::InstalledSlots().attachJoint = [&](uint64_t e, uint64_t p, const Joint2DSpec& s) {
        calls.push_back({e, p, s.partner});
        Physics2DAttachResult r;
        r.attached = 6;
        return r;
    };
    EXPECT_FALSE(Scene::QueueJoint2DLine(10, "A", "hinge,B"));
    EXPECT_TRUE(QvTest::LogHas("[WARN] -Joint2D on 'A' is malformed -- skipping that line"));
    EXPECT_TRUE(Scene::QueueJoint2DLine(10, "A", "distance,B,2"));
    EXPECT_TRUE(Scene::QueueJoint2DLine(11, "A2", "rope,C,long"));
    EXPECT_TRUE(QvTest::LogHas("[WARN] -Joint2D on 'A2': 'long' is not a number -- keeping the default"));
    EntityRegistry::Instance().SetName(42, "B");  // named after the joint lines were read
    EXPECT_EQ(Scene::AttachQueuedJoints(), 2u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entity, 10u);
    EXPECT_EQ(calls[0].partner, 42u);
    EXPECT_EQ(calls[1].entity, 11u);
    EXPECT_EQ(calls[1].partner, 0u);
    EXPECT_EQ(calls[1].name, "C");
    EXPECT_TRUE(QvTest::LogHas("[INFO]   2 joint(s) attached"));
    EXPECT_EQ(Scene::AttachQueuedJoints(), 0u);  // the queue was emptied
}

TEST_F(JointLines, WithoutThePhysicsSideNoJointCountsAsAttached) {
    EXPECT_TRUE(Scene::QueueJoint2DLine(10, "A", "distance,B,2"));
    EXPECT_EQ(Scene::AttachQueuedJoints(), 0u);
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("joint(s) attached"), std::string::npos);
}

// The water source line: a readable one gives the scene its source (the radius defaulted
// or clamped), an unreadable one is refused with one WARN naming the line and leaves none.
class WaterSourceLines : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        Scene::ResetConfigLineRecords();
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(WaterSourceLines, AReadableLineGivesTheSourceAndTheRestWarn) {
    const struct {
        const char* value;
        bool read;
        float x, y, z, radius;
    } cases[] = {
        {"20,100,-30", true, 20, 100, -30, 1.5f},  {" 1.5, -2, 3 ,4", true, 1.5f, -2, 3, 4},
        {"0,0,0,50", true, 0, 0, 0, 8},             {"0,0,0,0.1", true, 0, 0, 0, 0.5f},
        {"1,2", false, 0, 0, 0, 0},                 {"1,x,3", false, 0, 0, 0, 0},
        {"1,2,3,wide", false, 0, 0, 0, 0},          {"inf,2,3", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Scene::ResetConfigLineRecords();
        const SidecarTree tree = Sidecar::Parse("configs:\n  VoxelWaterSource:" + std::string(c.value) + "\n");
        ClipEnv env;
        const size_t before = QvTest::LogMessages().size();
        Scene::ApplyConfigs(tree.children.at("configs"), env);
        const std::vector<std::string> lines = QvTest::LogMessages();
        std::vector<std::string> warns;
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].rfind("[WARN]", 0) == 0) warns.push_back(lines[i]);
        const std::vector<SceneWaterSource>& got = WaterSources::List();
        if (!c.read) {
            EXPECT_TRUE(got.empty()) << c.value;
            ASSERT_EQ(warns.size(), 1u) << c.value;
            EXPECT_NE(warns[0].find("-VoxelWaterSource: '" + std::string(c.value) + "' is not x, y, z[, radius]"),
                      std::string::npos)
                << warns[0];
            continue;
        }
        EXPECT_TRUE(warns.empty()) << c.value << ": " << (warns.empty() ? "" : warns[0]);
        ASSERT_EQ(got.size(), 1u) << c.value;
        EXPECT_EQ(got[0].centre[0], c.x) << c.value;
        EXPECT_EQ(got[0].centre[1], c.y) << c.value;
        EXPECT_EQ(got[0].centre[2], c.z) << c.value;
        EXPECT_EQ(got[0].radius, c.radius) << c.value;
    }
    EXPECT_TRUE(QvTest::LogHas("[INFO]   VoxelWaterSource at (1.5, -2, 3), radius 4"));
}

class LoadResets : public QvTest::TempDirTest {};

TEST_F(LoadResets, EveryRecordTheLinesSetReturnsToItsDefault) {
    const SidecarTree tree = Sidecar::Parse(
        "configs:\n  Physics2D:1,2\n  OcclusionProfile:B\n  BenchOrbit:5\n  Fishtank2D:3\n  Script:a.qvscript\n"
        "  Fog:0,0,0,1,1,1,0\n  FlatTerrain:300\n  VoxelWaterSource:1,2,3\n");
    ClipEnv env;
    Scene::ApplyConfigs(tree.children.at("configs"), env);
    EXPECT_EQ(ScriptRegistry::Intern("b.qvscript"), 1u);
    EXPECT_TRUE(Scene::QueueJoint2DLine(3, "A", "rope,B,1"));
    ASSERT_TRUE(Physics2DConfiguration::SetByScene());
    ASSERT_EQ(OcclusionCuller::SceneContentProfile(), 1);
    ASSERT_EQ(WaterSources::List().size(), 1u);

    const size_t lines = QvTest::LogMessages().size();
    Scene::ResetConfigLineRecords();
    EXPECT_EQ(QvTest::LogMessages().size(), lines);  // silently
    EXPECT_FALSE(Physics2DConfiguration::SetByScene());
    EXPECT_EQ(Physics2DConfiguration::Storage().gravityY, -9.81f);
    EXPECT_EQ(OcclusionCuller::SceneContentProfile(), 0);
    EXPECT_EQ(Systems::BenchOrbitConfigs::Count(), 0u);
    Fishtank2DConfig f;
    EXPECT_FALSE(Fishtank2DConfig::TryGet(f));
    EXPECT_EQ(ScriptRegistry::BasePath(), "");
    EXPECT_EQ(ScriptRegistry::Intern("c.qvscript"), 1u);  // ids start again
    EXPECT_EQ(ScriptRegistry::Intern(""), 0u);
    EXPECT_TRUE(FogSettings::Current().enabled);
    EXPECT_EQ(FogSettings::Current().red, 0.72f);
    const FogSettings d = FogConfig::Defaults();
    const float want[6] = {0.72f, 0.82f, 0.92f, 250.0f, 460.0f, 1.0f};
    const float got[6] = {d.red, d.green, d.blue, d.shapeA, d.shapeB, d.shapeC};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], want[k]) << k;
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(FlatTerrain::Floor().enabled, 0);
    EXPECT_EQ(FlatTerrain::Floor().height, 80.0f);
    EXPECT_TRUE(WaterSources::List().empty());
    int attached = 0;
    Physics2D::InstalledSlots().attachJoint = [&](uint64_t, uint64_t, const Joint2DSpec&) {
        ++attached;
        Physics2DAttachResult r;
        r.attached = 6;
        return r;
    };
    EXPECT_EQ(Scene::AttachQueuedJoints(), 0u);
    EXPECT_EQ(attached, 0);
    Physics2D::InstalledSlots() = {};
    ScriptRegistry::Clear();
}

}  // namespace
}  // namespace Oskeldar::Quorvane
