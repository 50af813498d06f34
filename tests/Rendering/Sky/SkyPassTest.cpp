// The sky pass on lavapipe with the validation layer on: sky kinds and names, "Sky VB"
// read back, the cube-map sky's six faces, the procedural sky against a CPU evaluation of
// its formula from the constant blocks read back, the skybox row's cube-map id and the
// bounded binding cache.
#include "ProceduralSkyModel.h"
#include "SkyFixture.h"

#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "graphics/FrameUploads.h"
#include "graphics/SkySettings.h"

#include <algorithm>

namespace {
using namespace QvSkyTest;
using QvSkyModel::EncodeSrgb;
using QvSkyModel::ProceduralSkyModel;

// Indexed by the face number that kAxisViews carries. Channels are only 0 or 255, values that sRGB
// encoding leaves unchanged, so the tests compare them as value / 255 whatever the target's
// format.
const uint8_t kFaceColours[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                    {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255}};

// Counts the messages logged so far that contain the text, whatever their severity. Messages from
// before the step under test count too, so a caller takes a count first and checks the difference.
int CountErrors(const std::string& text) {
    int n = 0;
    for (const std::string& m : QvGfxTest::LogMessages())
        if (m.find(text) != std::string::npos) ++n;
    return n;
}

// Searched for as one whole string, so a change of wording in the pass has to be made here as
// well, or the count stays where it was and the cache test fails.
const char* kCacheFull =
    "[SkyPass] cubemap SRB cache is full (16 entries) -- the sky will stop drawing. This means the sky PSO or its "
    "cubemap view is being recreated per frame; fix that rather than raising the cap.";

}  // namespace

TEST_F(SkyTest, KindsAndNames) {
    // Before the lit pipelines' boot registers the kinds nothing is a sky.
    EXPECT_TRUE(SkyKindRegistry::Instance().empty());
    // The default name resolves even with an empty registry, while the source for image-based
    // lighting is 0 until the kind behind that name is registered.
    EXPECT_EQ(SkyPass::CurrentSkyName(), "ProceduralSky");
    EXPECT_EQ(SkyPass::SkySourceForIbl(), 0);

    SkyPass::RegisterBuiltinSkyKinds();
    // A reference to the live list, not a copy: the later registrations are checked through it
    // without fetching it again.
    const auto& kinds = SkyKindRegistry::Instance();
    // Fatal on a mismatch, because the loop below indexes three entries. The order is checked as
    // well, entry by entry.
    ASSERT_EQ(kinds.size(), 3u);
    const struct {
        const char* name;
        int32_t type;
        uint8_t cube, procedural;
    } builtins[] = {{"ProceduralSky", 5, 0, 1}, {"CubemapSkybox", 3, 1, 0}, {"SpaceSky", 4, 0, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kinds[i].name, builtins[i].name);
        EXPECT_EQ(kinds[i].pipelineType, builtins[i].type) << builtins[i].name;
        EXPECT_EQ(kinds[i].needsCubemap, builtins[i].cube) << builtins[i].name;
        EXPECT_EQ(kinds[i].procedural, builtins[i].procedural) << builtins[i].name;
    }
    // The kinds store the pipeline type as a plain integer, so the enumerators are pinned to the
    // numbers used in the table above.
    EXPECT_EQ(int32_t(PipelineType::ProceduralSky), 5);
    EXPECT_EQ(int32_t(PipelineType::CubemapSkybox), 3);
    EXPECT_EQ(int32_t(PipelineType::SpaceSky), 4);

    // Names are compared byte for byte; "" and unknown names are no kind.
    for (const char* none : {"", "proceduralSky", "ProceduralSky ", "None", "PROCEDURALSKY"})
        EXPECT_EQ(SkyKindRegistry::Find(none), nullptr) << '"' << none << '"';
    ASSERT_NE(SkyKindRegistry::Find("SpaceSky"), nullptr);

    // The empty name is the procedural sky; the stored name stays as given.
    const struct {
        const char* set;
        const char* current;
        int32_t source;
    } names[] = {{"", "ProceduralSky", 1},     {"ProceduralSky", "ProceduralSky", 1}, {"SpaceSky", "SpaceSky", 0},
                 {"None", "None", 0},          {"CubemapSkybox", "CubemapSkybox", 0},  {"proceduralSky", "proceduralSky", 0}};
    // No skybox row exists in this test, so CubemapSkybox gives source 0 just as an unknown name
    // does. Only the procedural kind gives 1.
    for (const auto& n : names) {
        SkyPass::SetSkyShader(n.set);
        EXPECT_STREQ(SkyPass::RequestedSkyShader(), n.set);
        EXPECT_EQ(SkyPass::CurrentSkyName(), n.current);
        // A non-null dummy that is never dereferenced. It shows that the call writes null to the
        // out parameter when there is no cube map, rather than leaving it alone.
        ITextureView* view = reinterpret_cast<ITextureView*>(uintptr_t(1));
        EXPECT_EQ(SkyPass::SkySourceForIbl(&view), n.source) << n.set;
        EXPECT_EQ(view, nullptr) << n.set;
    }

    // Registering a known name again replaces its values in place.
    SkyKindRegistry::Register({"ProceduralSky", 4, 1, 0});
    // All three values differ from the built-in 5, 0, 1, so a field that was not overwritten would
    // show in the checks below.
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0].name, "ProceduralSky");
    EXPECT_EQ(kinds[0].pipelineType, 4);
    EXPECT_EQ(kinds[0].needsCubemap, 1);
    EXPECT_EQ(kinds[0].procedural, 0);
    // These are the values ProceduralSky was first registered with, under a new name: the name
    // alone decides between replacing and appending, so the count goes from 3 to 4.
    SkyKindRegistry::Register({"Other", 5, 0, 1});
    EXPECT_EQ(kinds.size(), 4u);
}

TEST_F(SkyTest, VertexBufferHoldsTheCubesTriangles) {
    // The twelve triangles of [-1, 1]^3 in the order the sky pipelines expect.
    const int8_t triangles[12][3][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}}, {{1, -1, -1}, {1, 1, -1}, {-1, 1, -1}},
        {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}, {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}},
        {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}},     {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}},
        {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}},     {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},     {{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}},
        {{-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}}, {{1, -1, -1}, {-1, -1, 1}, {1, -1, 1}}};
    EXPECT_EQ(SkyPass::VertexBuffer(), nullptr);
    SkyPass::CreateVertexBuffer();
    IBuffer* vb = SkyPass::VertexBuffer();
    ASSERT_NE(vb, nullptr);
    EXPECT_STREQ(vb->GetDesc().Name, "Sky VB");
    // 12 triangles x 3 corners x 3 signed bytes = 108, with no padding, which is why the table can
    // be compared with the buffer byte for byte.
    EXPECT_EQ(vb->GetDesc().Size, 108u);
    // A second call must keep the existing buffer, so the pointer stays the same.
    SkyPass::CreateVertexBuffer();
    EXPECT_EQ(SkyPass::VertexBuffer(), vb);
    const std::vector<uint8_t> bytes = QvGpuTest::ReadBuffer(vb, 0, 108);
    ASSERT_EQ(bytes.size(), 108u);
    EXPECT_EQ(std::memcmp(bytes.data(), triangles, 108), 0);
    // Every triangle faces the camera inside the cube the same way: its normal points
    // inward (the pipelines draw without culling, so this only pins the table's winding).
    for (const auto& t : triangles) {
        // Two edges from the first corner; their cross product is the normal. For the first
        // triangle e1 = (0, -2, 0) and e2 = (2, -2, 0), giving n = (0, 0, 4).
        const int e1[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
        const int e2[3] = {t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
        const int n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        // The sum of the corners, three times the centroid; only the sign of the dot product
        // matters. For the first triangle it is (-1, -1, -3), and the product with (0, 0, 4) is
        // -12: the normal points back towards the origin.
        const int centre[3] = {t[0][0] + t[1][0] + t[2][0], t[0][1] + t[1][1] + t[2][1], t[0][2] + t[1][2] + t[2][2]};
        EXPECT_LT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], 0);
    }
    // vb is a raw pointer that keeps nothing alive, so it is not used after this.
    SkyPass::Release();
    EXPECT_EQ(SkyPass::VertexBuffer(), nullptr);
}

namespace {
// A view direction, its up vector and the index into kFaceColours of the face expected there. The
// Y views take Z as up, since Y would be parallel to the direction.
struct AxisView {
    float f[3], u[3];
    int face;
};
// Looking along each axis in turn, with an up vector across it.
const AxisView kAxisViews[6] = {{{1, 0, 0}, {0, 1, 0}, 0},  {{-1, 0, 0}, {0, 1, 0}, 1}, {{0, 1, 0}, {0, 0, 1}, 2},
                                {{0, -1, 0}, {0, 0, 1}, 3}, {{0, 0, 1}, {0, 1, 0}, 4},  {{0, 0, -1}, {0, 1, 0}, 5}};
// The clear colour behind each draw. No channel is 0 or 1, so no face colour can be taken for an
// untouched pixel.
const float kMarker[4] = {0.25f, 0.5f, 0.75f, 1.0f};

// Ignores alpha. The tolerance of 0.1 is loose but still tells the marker from any face: red alone
// is 0.25 away from 0 and 0.75 away from 1.
bool IsMarker(const std::array<double, 4>& p) {
    return std::abs(p[0] - 0.25) < 0.1 && std::abs(p[1] - 0.5) < 0.1 && std::abs(p[2] - 0.75) < 0.1;
}
}  // namespace

TEST_F(SkyTest, CubemapSkyShowsEachFaceAlongItsAxis) {
    SkyPass::RegisterBuiltinSkyKinds();
    // Six PNG faces through the cube-map loader, large enough that the seams' filtering
    // stays within a pixel of the view's edge.
    std::unique_ptr<SolidCube> loaded = LoadSolidCube(kFaceColours, 64, std::filesystem::current_path().string());
    ASSERT_NE(loaded, nullptr);
    // Keep takes over the ownership and leaves loaded empty, so the cube is reached through the
    // returned reference from here on.
    SolidCube& cube = Keep(std::move(loaded));
    ASSERT_NE(cube.cube.view, nullptr);
    // The row's shader column names something else: the cube map comes from cubemap_id.
    ASSERT_TRUE(MakeSkyboxRow("SkyboxRows", 7, cube.id));
    SkyPass::SetSkyShader("CubemapSkybox");
    EXPECT_EQ(SkyPass::SkyboxRow(), cube.cube.view.RawPtr());
    ITextureView* source = nullptr;
    // Source 2 is the cube map, and here the out parameter receives the very view that the skybox
    // row resolves to.
    EXPECT_EQ(SkyPass::SkySourceForIbl(&source), 2);
    EXPECT_EQ(source, cube.cube.view.RawPtr());
    // At 90 degrees and aspect 1 the half-width at distance 1 is tan(45 degrees) = 1, so the
    // picture spans exactly one cube face.
    const Mat proj = Perspective(float(M_PI / 2), 1.0f, 0.1f, 100.0f);
    for (const AxisView& a : kAxisViews) {
        const Camera cam = LookAlong(a.f, a.u);
        // Cleared for each axis, so that a draw that does nothing shows the marker and not the
        // previous face.
        ClearTarget(kMarker);
        SkyPass::Draw(&fb_, cam.view.data(), proj.data());
        const auto px = ReadScene();
        const uint8_t* want = kFaceColours[a.face];
        const auto& centre = px[size_t(H / 2) * W + W / 2];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[size_t(c)], want[c] / 255.0, 1.0 / 255) << "face " << a.face;
        // A 90-degree view along an axis sees only that face, seams aside.
        uint32_t wrong = 0;
        // Skips a border of 3 pixels, where filtering may mix in the neighbouring face. The
        // counter goes up per channel, not per pixel, and has to stay 0.
        for (uint32_t y = 3; y < H - 3; ++y)
            for (uint32_t x = 3; x < W - 3; ++x) {
                const auto& p = px[size_t(y) * W + x];
                for (int c = 0; c < 3; ++c)
                    if (std::abs(p[size_t(c)] - want[c] / 255.0) > 1.0 / 255) ++wrong;
            }
        EXPECT_EQ(wrong, 0u) << "face " << a.face;
    }
}

TEST_F(SkyTest, CubemapSkyDrawsNothingWithoutACubemap) {
    SkyPass::RegisterBuiltinSkyKinds();
    // The cube map exists and stays alive throughout, so what keeps the sky from drawing in these
    // cases is the row, not a missing texture.
    SolidCube& cube = Keep(MakeSolidCube(kFaceColours));
    SkyPass::SetSkyShader("CubemapSkybox");
    const Mat proj = Perspective(float(M_PI / 2), 1.0f, 0.1f, 100.0f);
    const Camera cam = LookAlong(kAxisViews[4].f, kAxisViews[4].u);
    // The unknown id is the cube's own with some bits flipped by XOR, which can never give the
    // same id back.
    const struct {
        const char* what;
        bool row;
        uint32_t shader, cubemap;
    } cases[] = {{"no skybox row", false, 0, 0},
                 {"cubemap_id 0 beside a shader_id naming a cube map", true, cube.id, 0},
                 {"an unknown cubemap_id", true, 0, cube.id ^ 0x5a5a5a5au},
                 {"a vector-valued cubemap_id", true, 0, cube.id}};
    for (const auto& c : cases) {
        // The vector case is recognised by the word in its description. Without that word the row
        // would hold a plain id of an existing cube map, and the null check below would fail.
        const bool vector = std::string(c.what).find("vector") != std::string::npos;
        if (c.row) {
            ASSERT_TRUE(MakeSkyboxRow("SkyboxRows", c.shader, c.cubemap, vector ? 2 : 0));
        }
        EXPECT_EQ(SkyPass::SkyboxRow(), nullptr) << c.what;
        EXPECT_EQ(SkyPass::SkySourceForIbl(), 0) << c.what;
        ClearTarget(kMarker);
        SkyPass::Draw(&fb_, cam.view.data(), proj.data());
        const auto px = ReadScene();
        EXPECT_TRUE(std::all_of(px.begin(), px.end(), IsMarker)) << c.what;
        // The next case makes a table of the same name, so this one has to go; the query is reset
        // before its table is dropped.
        SkyPass::Detail::ResetSkyboxQueryForTesting();
        DropTable("SkyboxRows");
    }
    // A name no kind carries, and kinds not yet registered, draw nothing either.
    SkyPass::SetSkyShader("None");
    ClearTarget(kMarker);
    SkyPass::Draw(&fb_, cam.view.data(), proj.data());
    auto px = ReadScene();
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), IsMarker)) << "None";
    // Undoes the registration at the top of the test, so the draw below runs without any sky kind.
    SkyPass::Detail::ResetForTesting();
    ClearTarget(kMarker);
    SkyPass::Draw(&fb_, cam.view.data(), proj.data());
    px = ReadScene();
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), IsMarker)) << "no kinds registered";
}


TEST_F(SkyTest, ProceduralSkyMatchesItsFormula) {
    SkyPass::RegisterBuiltinSkyKinds();
    // The empty name selects the procedural sky.
    SkyPass::SetSkyShader("");
    const Mat proj = Perspective(1.2f, 1.0f, 0.1f, 100.0f);
    // Three sky states: a bright day with the sun in view, a low sun in view at dusk and a
    // night with the sun below.
    struct State {
        const char* what;
        float sun[3], zenith[3], horizon[3], sunColour[3], day, night;
        float look[3];
    } states[] = {
        {"day", {0.2f, 0.7f, -0.68f}, {0.25f, 0.45f, 0.85f}, {0.7f, 0.8f, 0.9f}, {1.0f, 0.95f, 0.85f}, 1.0f, 0.0f,
         {0.2f, 0.7f, -0.68f}},
        {"dusk", {0.95f, 0.05f, -0.3f}, {0.3f, 0.3f, 0.5f}, {0.9f, 0.5f, 0.3f}, {1.0f, 0.6f, 0.3f}, 0.4f, 0.3f,
         {0.95f, 0.1f, -0.3f}},
        {"night", {0.0f, -0.9f, 0.44f}, {0.02f, 0.03f, 0.08f}, {0.05f, 0.05f, 0.1f}, {0.2f, 0.2f, 0.3f}, 0.0f, 1.0f,
         {0.0f, 0.5f, -0.87f}},
    };
    for (const State& st : states) {
        SkyDayNightConfig config{};
        // Fills the fields that the states do not set, so the whole block has defined contents
        // before the overrides below.
        SkyDayNightConfig::SetDefaults(config);
        std::memcpy(config.sunDirection, st.sun, 12);
        std::memcpy(config.zenithColour, st.zenith, 12);
        std::memcpy(config.horizonColour, st.horizon, 12);
        std::memcpy(config.sunlightColour, st.sunColour, 12);
        config.dayFactor = st.day;
        config.nightFactor[0] = st.night;
        // Both writes have to come before the draw, which shades from these constant blocks.
        Rendering::FrameConstants::WriteSky(config);
        Rendering::FrameConstants::WriteSunAndTime(st.sun, st.sunColour);
        float look[3];
        const float len = std::sqrt(st.look[0] * st.look[0] + st.look[1] * st.look[1] + st.look[2] * st.look[2]);
        for (int i = 0; i < 3; ++i) look[i] = st.look[i] / len;
        // An up vector across the view direction.
        float up[3] = {0, 1, 0};
        const float along = look[1];
        // Takes the part along the view direction out of world up. For the night view, look is
        // about (0, 0.498, -0.867), so up becomes (0, 0.752, 0.432) and, divided by its length
        // 0.867, (0, 0.867, 0.498). A vertical look would leave length 0 to divide by; no state
        // has one.
        for (int i = 0; i < 3; ++i) up[i] -= along * look[i];
        const float ul = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
        for (float& v : up) v /= ul;
        const Camera cam = LookAlong(look, up);
        ClearTarget(kMarker);
        SkyPass::Draw(&fb_, cam.view.data(), proj.data());
        const auto px = ReadScene();
        // The blocks the frame drew with, read back.
        const std::vector<uint8_t> skyCb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Sky CB"), 0, 160);
        // 48 bytes are just enough to reach the ambient value, the float at bytes 44 to 47.
        const std::vector<uint8_t> lightsCb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Lights CB"), 0, 48);
        ASSERT_EQ(skyCb.size(), 160u);
        ASSERT_EQ(lightsCb.size(), 48u);
        float sky[40], ambient = 0;
        std::memcpy(sky, skyCb.data(), 160);
        std::memcpy(&ambient, lightsCb.data() + 44, 4);
        // ambient starts at 0, so a value above that shows the block really supplied one.
        ASSERT_GT(ambient, 0.0f) << st.what;
        // The largest error over all pixels and channels, so that a bad state gives one failure
        // instead of thousands.
        double worst = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                float d[3];
                PixelDirection(cam, proj, x, y, W, H, d);
                double want[3];
                ProceduralSkyModel(sky, ambient, d, want);
                const auto& got = px[size_t(y) * W + x];
                for (int c = 0; c < 3; ++c) {
                    // The model returns linear light while an sRGB target stores encoded values,
                    // so the expected value is encoded before the two are compared.
                    const double w = SrgbTarget() ? EncodeSrgb(want[c]) : want[c];
                    worst = std::max(worst, std::abs(got[size_t(c)] - w));
                }
            }
        EXPECT_LE(worst, 2.0 / 255) << st.what;
    }
}

// The sky constants of a frame come from the day/night settings while the sky is
// procedural: published as the current state and written into "Sky CB"; another kind
// leaves both alone.
TEST_F(SkyTest, SkyConstantsFollowTheDayNightSettings) {
    SkyPass::RegisterBuiltinSkyKinds();
    float zenith[2][3];
    const float times[2] = {0.5f, 0.0f};
    for (int t = 0; t < 2; ++t) {
        SkyPass::SetSkyShader("");
        Graphics::ResetSkyDayNightSettings();
        // Set after the reset, so the two rounds differ in the time of day alone.
        Graphics::SkyDayNightSettings().timeOfDay = times[t];
        SkyPass::UpdateSkyConstants();
        const SkyDayNightConfig want = SkyDayNightConfig::Compute(Graphics::SkyDayNightSettings());
        EXPECT_EQ(std::memcmp(&SkyDayNightConfig::Current(), &want, sizeof want), 0) << times[t];
        float block[40];
        // Composes the expected block on the CPU from the same state: 40 floats, 160 bytes,
        // compared whole.
        Rendering::FrameConstants::ComposeSky(want, block);
        const std::vector<uint8_t> skyCb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Sky CB"), 0, 160);
        ASSERT_EQ(skyCb.size(), 160u);
        EXPECT_EQ(std::memcmp(skyCb.data(), block, 160), 0) << times[t];
        std::memcpy(zenith[t], want.zenithColour, sizeof zenith[t]);
    }
    // Index 2 is blue. Without this check the comparisons above would also pass if Compute ignored
    // the time of day.
    EXPECT_GT(zenith[0][2], 4 * zenith[1][2]) << "the noon zenith is far brighter than the midnight one";
    // The state alone, as a frame that draws nothing asks for it: published, "Sky CB" untouched.
    for (int t = 0; t < 2; ++t) {
        Graphics::ResetSkyDayNightSettings();
        // The loop above ended at midnight, so round 0 takes times[1] and asks for midnight again.
        // Round 1 moves to noon while "Sky CB" still holds the midnight block; that round shows
        // that publishing leaves the buffer alone.
        Graphics::SkyDayNightSettings().timeOfDay = times[1 - t];
        const std::vector<uint8_t> cbBefore = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Sky CB"), 0, 160);
        const SkyDayNightConfig& got = SkyPass::PublishSkyConfig();
        const SkyDayNightConfig want = SkyDayNightConfig::Compute(Graphics::SkyDayNightSettings());
        // The returned reference is the current state itself, not a copy of it.
        EXPECT_EQ(&got, &SkyDayNightConfig::Current());
        EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << times[1 - t];
        EXPECT_EQ(QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Sky CB"), 0, 160), cbBefore);
    }
    SkyPass::SetSkyShader("SpaceSky");
    // Moves the clock away from the published noon, so an update that ignored the sky kind would
    // change the state and be noticed.
    Graphics::SkyDayNightSettings().timeOfDay = 0.25f;
    // A copy by value: a reference would follow the current state and compare it with itself.
    const SkyDayNightConfig before = SkyDayNightConfig::Current();
    const std::vector<uint8_t> cbBefore = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Sky CB"), 0, 160);
    SkyPass::UpdateSkyConstants();
    EXPECT_EQ(std::memcmp(&SkyDayNightConfig::Current(), &before, sizeof before), 0);
    EXPECT_EQ(QvGpuTest::ReadBuffer(Psc::ConstantBuffer("Sky CB"), 0, 160), cbBefore);
    EXPECT_EQ(std::memcmp(&SkyPass::PublishSkyConfig(), &before, sizeof before), 0);
    // The sky name and the settings are global, so they are put back at the end.
    SkyPass::SetSkyShader("");
    Graphics::ResetSkyDayNightSettings();
}

TEST_F(SkyTest, BindingCacheHoldsSixteenPairs) {
    SkyPass::RegisterBuiltinSkyKinds();
    IPipelineState* pso = Psc::GetPSO(PipelineType::CubemapSkybox);
    ASSERT_NE(pso, nullptr);
    SolidCube& cube = Keep(MakeSolidCube(kFaceColours));
    // Eighteen distinct views of one cube texture.
    std::vector<RefCntAutoPtr<ITextureView>> views(18);
    // The vector holds a reference to each view, so no address is reused and the pairs stay
    // distinct. Sixteen views fill the cache and the last two are there to be refused.
    for (auto& v : views) {
        TextureViewDesc d;
        d.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
        cube.cube.texture->CreateView(d, &v);
        ASSERT_NE(v, nullptr);
    }
    EXPECT_EQ(SkyPass::CubemapSrb(nullptr, views[0]), nullptr);
    EXPECT_EQ(SkyPass::CubemapSrb(pso, nullptr), nullptr);
    // A pipeline without the "skybox" variable gets none and is not cached.
    EXPECT_EQ(SkyPass::CubemapSrb(Psc::GetPSO(PipelineType::ProceduralSky), views[0]), nullptr);
    // None of the three refused requests took up an entry.
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 0u);
    std::vector<IShaderResourceBinding*> got;
    for (uint32_t i = 0; i < 16; ++i) {
        got.push_back(SkyPass::CubemapSrb(pso, views[i]));
        ASSERT_NE(got.back(), nullptr) << i;
        // Asking again must return the same binding. The 32 calls of this loop therefore leave 16
        // entries.
        EXPECT_EQ(SkyPass::CubemapSrb(pso, views[i]), got.back()) << i;
    }
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 16u);
    // Taken just before the overflow, so messages logged earlier do not count.
    const int before = CountErrors(kCacheFull);
    EXPECT_EQ(SkyPass::CubemapSrb(pso, views[16]), nullptr);
    EXPECT_EQ(CountErrors(kCacheFull), before + 1);
    // A further new pair and a repeat of the refused one both get null, but neither logs again: a
    // sky drawn each frame would otherwise flood the log.
    EXPECT_EQ(SkyPass::CubemapSrb(pso, views[17]), nullptr);
    EXPECT_EQ(SkyPass::CubemapSrb(pso, views[16]), nullptr);
    EXPECT_EQ(CountErrors(kCacheFull), before + 1);
    // Cached pairs still get their bindings, and one of them draws its cube map.
    EXPECT_EQ(SkyPass::CubemapSrb(pso, views[3]), got[3]);
    // The pointers in got are raw and belong to the emptied cache, so they are not used below.
    // views[16], refused while the cache was full, is now accepted.
    SkyPass::ResetCubemapSrbCache();
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 0u);
    IShaderResourceBinding* fresh = SkyPass::CubemapSrb(pso, views[16]);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 1u);
    // After the reset the pair the row names is bound afresh and draws.
    ASSERT_TRUE(MakeSkyboxRow("SkyboxRows", 0, cube.id));
    SkyPass::SetSkyShader("CubemapSkybox");
    const Mat proj = Perspective(float(M_PI / 2), 1.0f, 0.1f, 100.0f);
    const Camera cam = LookAlong(kAxisViews[0].f, kAxisViews[0].u);
    ClearTarget(kMarker);
    SkyPass::Draw(&fb_, cam.view.data(), proj.data());
    const auto px = ReadScene();
    EXPECT_NEAR(px[size_t(H / 2) * W + W / 2][0], 1.0, 1.0 / 255);
    EXPECT_NEAR(px[size_t(H / 2) * W + W / 2][1], 0.0, 1.0 / 255);
    // The row resolves to the cube's own view, which is not views[16], so the draw adds a second
    // entry. This shows that Draw goes through the same cache.
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 2u);
}

TEST_F(SkyTest, AnMsaaSwitchResetsTheBindingCacheAndTheCubemapSkyStillDraws) {
    SkyPass::RegisterBuiltinSkyKinds();
    SolidCube& cube = Keep(MakeSolidCube(kFaceColours, 64));
    ASSERT_TRUE(MakeSkyboxRow("SkyboxRows", 0, cube.id));
    SkyPass::SetSkyShader("CubemapSkybox");
    // Fixes the sample count at 1 before the frame buffer is created, since the buffer takes its
    // count from there.
    ResolveStartupSceneMsaa(1, "sky test");
    FrameBuffer msaa;
    msaa.Create(W, H, 0, true);  // follows the engine-wide sample count
    const Mat proj = Perspective(float(M_PI / 2), 1.0f, 0.1f, 100.0f);
    // Clears the frame buffer, draws the sky along one axis and returns the centre pixel. The
    // views are fetched anew in each call, because a sample count switch changes the frame buffer
    // between calls.
    auto drawAlong = [&](int axis) {
        const Camera cam = LookAlong(kAxisViews[axis].f, kAxisViews[axis].u);
        IDeviceContext* ctx = ImmediateContext();
        ITextureView* rtv = msaa.sceneColorRtv;
        ctx->SetRenderTargets(1, &rtv, msaa.depthDsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->ClearRenderTarget(rtv, kMarker, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->ClearDepthStencil(msaa.depthDsv, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        SkyPass::Draw(&msaa, cam.view.data(), proj.data());
        // Unbinds the targets before the colour texture is resolved or read back.
        ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        ITexture* shown = msaa.sceneColor;
        // A multisampled texture has to be resolved to one sample per pixel before its pixels can
        // be read back.
        if (msaa.samples > 1) {
            EXPECT_TRUE(msaa.ResolveScene(ctx));
            shown = msaa.sceneColorResolve;
        }
        // RGBA16F takes 4 x 2 = 8 bytes a pixel and the 8-bit format 4. The read, the offset of
        // the centre pixel and the size check all depend on this.
        const bool half = shown->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT;
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ctx, shown, "msaa sky read", half ? 8 : 4);
        std::array<double, 3> centre{};
        const size_t at = (size_t(H / 2) * W + W / 2) * (half ? 8 : 4);
        if (r.bytes.size() < size_t(W) * H * (half ? 8 : 4)) {
            // ASSERT macros need a function returning void, so the lambda records the failure and
            // returns zeros instead of reading past the end of the bytes.
            ADD_FAILURE() << "read-back failed " << r.error;
            return centre;
        }
        for (int c = 0; c < 3; ++c) {
            if (half) {
                uint16_t hv;
                std::memcpy(&hv, r.bytes.data() + at + c * 2, 2);
                centre[size_t(c)] = QvGfxTest::HalfToFloat(hv);
            } else {
                centre[size_t(c)] = r.bytes[at + c] / 255.0;
            }
        }
        return centre;
    };
    // The axis indexes both the views and the colours, which works because entry i of kAxisViews
    // names face i. The three calls look along different axes, so an old picture cannot pass.
    auto expectFace = [&](int axis, const char* when) {
        const auto c = drawAlong(axis);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(c[size_t(ch)], kFaceColours[axis][ch] / 255.0, 1.0 / 255) << when;
    };
    expectFace(2, "before the switch");
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 1u);
    // Swallows what the switch prints; the captured text is dropped.
    testing::internal::CaptureStdout();
    ASSERT_EQ(RequestSceneMsaa(4), 259u);
    EXPECT_TRUE(ApplyMsaaSwitch());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(SceneSampleCount(), 4u);
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 0u) << "the switch recreated the sky pipelines";
    EXPECT_EQ(msaa.samples, 4);
    expectFace(4, "after the switch to 4x");
    // The new pipeline gets its own binding for the same cube map, made on the first draw after
    // the switch.
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 1u);
    testing::internal::CaptureStdout();
    RequestSceneMsaa(1);
    EXPECT_TRUE(ApplyMsaaSwitch());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(SceneSampleCount(), 1u);
    EXPECT_EQ(SkyPass::CubemapSrbCount(), 0u);
    expectFace(1, "back at 1x");
    msaa.Release();
}

TEST_F(SkyTest, WithoutAFrameBufferTheSkyGoesToTheBackBufferWhenItsFormatFits) {
    SkyPass::RegisterBuiltinSkyKinds();
    SolidCube& cube = Keep(MakeSolidCube(kFaceColours, 64));
    ASSERT_TRUE(MakeSkyboxRow("SkyboxRows", 0, cube.id));
    SkyPass::SetSkyShader("CubemapSkybox");
    ISwapChain* sc = CurrentSwapChain();
    ASSERT_NE(sc, nullptr);
    ITextureView* rtv = sc->GetCurrentBackBufferRTV();
    ITextureView* dsv = sc->GetDepthBufferDSV();
    ASSERT_NE(rtv, nullptr);
    ASSERT_NE(dsv, nullptr);
    ITexture* back = rtv->GetTexture();
    const TextureDesc& bd = back->GetDesc();
    const GraphicsPipelineDesc& g = Psc::GetPSO(PipelineType::CubemapSkybox)->GetGraphicsPipelineDesc();
    // A pipeline can draw into the back buffer only when colour format, sample count and depth
    // format all agree. The test works this out for itself and then expects either the face or
    // nothing.
    const bool fits = bd.Format == g.RTVFormats[0] && g.SmplDesc.Count <= 1 && dsv->GetTexture()->GetDesc().Format == g.DSVFormat;
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Black has no blue in it, so a blue byte of 255 can only come from the sky and one of 0 means
    // that nothing was drawn.
    const float black[4] = {0, 0, 0, 1};
    ctx->ClearRenderTarget(rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The aspect follows the window, so other faces may show at the sides; only the centre pixel
    // is judged.
    const Mat proj = Perspective(float(M_PI / 2), float(bd.Width) / float(bd.Height), 0.1f, 100.0f);
    const Camera cam = LookAlong(kAxisViews[2].f, kAxisViews[2].u);  // +Y: blue
    SkyPass::Draw(nullptr, cam.view.data(), proj.data());
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    const uint32_t bpp = GetTextureFormatAttribs(bd.Format).ComponentSize * GetTextureFormatAttribs(bd.Format).NumComponents;
    ASSERT_EQ(bpp, 4u) << "an 8-bit back buffer";
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ctx, back, "back buffer read", 4);
    ASSERT_GE(r.bytes.size(), size_t(bd.Width) * bd.Height * 4) << r.error;
    const uint8_t* centre = r.bytes.data() + (size_t(bd.Height / 2) * bd.Width + bd.Width / 2) * 4;
    // The byte order depends on the format. Blue (0, 0, 255) is stored as 255, 0, 0 in BGRA and as
    // 0, 0, 255 in RGBA, so the indices of blue and red swap.
    const bool bgra = bd.Format == TEX_FORMAT_BGRA8_UNORM || bd.Format == TEX_FORMAT_BGRA8_UNORM_SRGB;
    const uint8_t blue = centre[bgra ? 0 : 2], red = centre[bgra ? 2 : 0];
    if (fits) {
        EXPECT_EQ(blue, 255) << "the +Y face in the back buffer";
        EXPECT_EQ(red, 0);
    } else {
        // Pipelines built for the scene colour (RGBA8 sRGB or RGBA16F) do not fit a BGRA
        // back buffer: nothing drawn, and no validation message.
        EXPECT_EQ(blue, 0);
        EXPECT_EQ(red, 0);
    }
}

TEST_F(SkyTest, TheManifestsSkyboxTableNamesTheCubemapByCubemapId) {
    // The table the boot spawns its skybox row into, made from the engine's manifest
    // through the SQL entry.
    const EngineManifest manifest = EngineManifest::Load();
    // Points into manifest.archetypes, so the manifest has to outlive it.
    const TableDecl* decl = nullptr;
    for (const TableDecl& t : manifest.archetypes)
        if (t.name == "Skybox") decl = &t;
    ASSERT_NE(decl, nullptr) << manifest.error;
    const std::string sql = decl->CreateTableSql();
    ASSERT_EQ(dodb_exec_table_statement(sql.data(), sql.size(), decl->capacity), 0) << sql;
    SkyPass::RegisterBuiltinSkyKinds();
    SolidCube& cube = Keep(MakeSolidCube(kFaceColours, 64));
    SkyPass::SetSkyShader("CubemapSkybox");
    const struct {
        // The first row has the cube's id in the cube-map column and is drawn. The second has it
        // in the shader column, with 0 as the cube map, and must resolve to nothing.
        uint32_t shader, cubemap;
        bool drawn;
    } rows[] = {{7, cube.id, true}, {cube.id, 0, false}};
    for (const auto& r : rows) {
        const uint64_t entity = AllocateEntityId1(), tags = 0;
        // One pointer per column, in the order entity, shader, cube map, tags. They point at
        // locals and at the row constants, which live until the insert is done.
        const void* cells[4] = {&entity, &r.shader, &r.cubemap, &tags};
        ASSERT_GE(Ecs::DoDB::InsertRow("Skybox", cells), 0);
        EXPECT_EQ(SkyPass::SkyboxRow(), r.drawn ? cube.cube.view.RawPtr() : nullptr) << r.shader << "/" << r.cubemap;
        // 6 is the length of the table's name. Clearing it leaves the next round's row as the only
        // one the lookup can find.
        dodb_table_clear("Skybox", 6);
    }
    DropTable("Skybox");
}
