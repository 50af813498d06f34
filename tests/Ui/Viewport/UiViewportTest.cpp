// Camera previews in UI elements over the engine manifest's UI and camera tables on
// lavapipe: admission and its messages, target sizes, the refresh rule on drawn frames,
// and the binding that takes a camera's frame buffer and Active bit and gives them back.
// The message sets are process-wide and the programs run twice in one process, so the
// tests that read messages take element ids no earlier run has used.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Host/Redraw.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "Ui/Viewport/UiViewportSystem.h"
#include "graphics/FrameBuffer.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using Systems::UiViewportSystem;
using Systems::ViewportPreviewInfo;

namespace {

// Canvas row id and size that the elements are laid out on. The two sides differ so that a swapped
// width and height would show in the solved sizes.
constexpr uint64_t kCanvas = 900001;
constexpr float kCanvasW = 4000, kCanvasH = 1000;
constexpr uint64_t kOldHandle = 0xF00D;

// Counts occurrences of part in text. The search resumes one character after each hit, so
// overlapping matches count too: "aa" in "aaa" gives 2.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Fixture that gives each test a fresh system over manifest tables holding one canvas. The device
// is shared by the whole suite, and the pool of targets is static, so pool counts carry over from
// test to test and are compared only relative to an earlier reading.
class Viewports : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    static void TearDownTestSuite() { StopDevice(); }
    // Frees the GPU objects held in static state. Destroying a system puts its targets in the pool
    // rather than freeing them, so the pool has to be emptied separately.
    static void ReleaseAll() {
        UiViewportSystem::ReleasePooledTargets();
        Graphics::PipelineStateCache::ReleaseEverything();
    }
    void SetUp() override {
        GpuSceneRows::SetUp();
        // The manifest creates the tables, so it has to be applied before the first AddRow.
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
        scenerowstest::AddRow("UiCanvas", kCanvas);
        Set<uint16_t>("UiCanvas", kCanvas, "ui_cw", uint16_t(kCanvasW));
        Set<uint16_t>("UiCanvas", kCanvas, "ui_ch", uint16_t(kCanvasH));
        // Counts tests, not process runs: every test moves on by one, which keeps the ids from
        // Fresh distinct even when the whole suite repeats in one process.
        ++Runs();
        system_.reset(Systems::MakeSystemClass("UiViewportSystem"));
        ASSERT_NE(system_, nullptr) << "the engine's registration does not serve UiViewportSystem";
    }
    void TearDown() override {
        // The system goes first, while the tables are still up, because releasing a preview writes
        // back to camera and element rows. The expectations after it read static lists that
        // outlive the system.
        system_.reset();
        EXPECT_TRUE(UiViewportSystem::Previews().empty()) << "destroying the system releases every preview";
        EXPECT_TRUE(Ui::UiViewportFrameBuffers().empty());
        GpuSceneRows::TearDown();
    }

    template <typename T>
    static void Set(const char* table, uint64_t e, const char* column, T v) {
        T* c = scenerowstest::Cell<T>(table, column, e);
        // A failed ASSERT returns from this helper only; the calling test runs on with the column
        // unwritten.
        ASSERT_NE(c, nullptr) << table << "." << column << " of " << e;
        *c = v;
    }
    template <typename T>
    static T Get(const char* table, uint64_t e, const char* column) {
        const T* c = scenerowstest::Cell<T>(table, column, e);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. A missing cell is reported and reads as zero.
        EXPECT_NE(c, nullptr) << table << "." << column << " of " << e;
        return c ? *c : T{};
    }
    // The solved size in the canvas-normalised form.
    static uint16_t Norm(float px, float canvas) { return uint16_t(std::lround(21845.0 + px / canvas * 65535.0 / 3.0)); }

    // Builds one preview element: a UiElement row with the solved size and a UiViewport row under
    // the same entity id. The camera id is written unchecked, so tests can name an entity that is
    // no camera.
    static void Element(uint64_t e, uint64_t camera, uint8_t rate, float w = 64, float h = 48, uint16_t flags = 0) {
        scenerowstest::AddRow("UiElement", e);
        Set<uint64_t>("UiElement", e, "ui_canvas", kCanvas);
        Set<uint16_t>("UiElement", e, "ui_flags", flags);
        Size(e, w, h);
        scenerowstest::AddRow("UiViewport", e);
        Set<uint64_t>("UiViewport", e, "ui_cam", camera);
        Set<uint8_t>("UiViewport", e, "ui_rate", rate);
    }
    // Writes only the element's solved size. ui_rt_w and ui_rt_h stay as the system left them, so
    // a later call looks to the system like a layout change.
    static void Size(uint64_t e, float w, float h) {
        Set<uint16_t>("UiElement", e, "ui_rw", Norm(w, kCanvasW));
        Set<uint16_t>("UiElement", e, "ui_rh", Norm(h, kCanvasH));
    }
    static void Camera(uint64_t c, uint64_t tags = 1, const char* table = "Camera3D") {
        scenerowstest::AddRow(table, c);
        Set<uint64_t>(table, c, "framebuffer_handle", kOldHandle);
        Set<uint64_t>(table, c, "tags", tags);
    }
    static uint64_t Handle(uint64_t c, const char* table = "Camera3D") { return Get<uint64_t>(table, c, "framebuffer_handle"); }
    static bool Active(uint64_t c, const char* table = "Camera3D") { return Get<uint64_t>(table, c, "tags") & 1; }
    static uint16_t RtW(uint64_t e) { return Get<uint16_t>("UiViewport", e, "ui_rt_w"); }
    static uint16_t RtH(uint64_t e) { return Get<uint16_t>("UiViewport", e, "ui_rt_h"); }
    static uint32_t Sprite(uint64_t e) { return Get<uint32_t>("UiElement", e, "ui_sprite"); }
    static uint16_t Flags(uint64_t e) { return Get<uint16_t>("UiElement", e, "ui_flags"); }
    // Returns the preview for an element, or a default value whose element is 0 when there is
    // none. Tests check for element 0 to prove that nothing is previewed.
    static ViewportPreviewInfo PreviewOf(uint64_t e) {
        for (const ViewportPreviewInfo& p : UiViewportSystem::Previews())
            if (p.element == e) return p;
        return {};
    }
    // Records a drawn frame, which advances the count the refresh rule works from. Ticks without
    // it in between see the same frame number.
    static void DrawFrame() { RecordDrawOutcome(DrawDecision{}, true); }
    // Deletes only the UiViewport row. The UiElement row stays, so a test can check what the
    // release wrote back to it.
    static void RemoveViewport(uint64_t e) {
        uint32_t row = 0;
        ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(e, "UiViewport", &row));
        ASSERT_GE(Ecs::DoDB::DeleteRow("UiViewport", row), 0);
    }

    UiViewportSystem& V() { return *static_cast<UiViewportSystem*>(system_.get()); }
    // Requests and Verdicts run in parallel, so the index found in one reads the other. 255 is
    // outside the verdicts 0 to 3 and cannot pass for a real one.
    uint8_t VerdictOf(uint64_t e) {
        for (size_t i = 0; i < V().Requests().size(); ++i)
            if (V().Requests()[i].element == e) return V().Verdicts()[i];
        ADD_FAILURE() << "no request for " << e;
        return 255;
    }
    // One tick; its WARN lines.
    std::string Tick() {
        // Google Test allows one stderr capture at a time, so this must not be called while a test
        // holds a capture of its own.
        testing::internal::CaptureStderr();
        system_->Tick();
        return testing::internal::GetCapturedStderr();
    }
    // Asserts a live preview bound to its camera.
    void ExpectLive(uint64_t e, uint64_t camera, uint32_t w, uint32_t h) {
        const ViewportPreviewInfo p = PreviewOf(e);
        // PreviewOf gives element 0 when there is no preview, so this stops the helper before it
        // follows an empty frame buffer handle.
        ASSERT_EQ(p.element, e) << "no preview for " << e;
        EXPECT_EQ(p.camera, camera);
        EXPECT_EQ(p.width, w) << e;
        EXPECT_EQ(p.height, h) << e;
        EXPECT_EQ(RtW(e), w) << e;
        EXPECT_EQ(RtH(e), h) << e;
        ASSERT_NE(p.spriteSlot, 0u);
        EXPECT_EQ(Sprite(e), p.spriteSlot);
        EXPECT_EQ(Flags(e) & 2, 0) << "the element draws its sprite";
        ASSERT_NE(p.frameBuffer, 0u);
        EXPECT_EQ(Handle(camera), p.frameBuffer) << "the camera renders into the target";
        Graphics::FrameBuffer* fb = Graphics::FrameBuffer::FromHandle(p.frameBuffer);
        ASSERT_NE(fb, nullptr);
        EXPECT_EQ(fb->width, w);
        EXPECT_EQ(fb->height, h);
        EXPECT_TRUE(fb->output);
        // The element's sprite is the target's colour texture, also after a resize.
        Graphics::Texture* sprite = Ui::SpriteTextureTable::Texture(p.spriteSlot);
        ASSERT_NE(sprite, nullptr);
        // Compares the view pointer itself: a recreated target has a new view, and the sprite slot
        // must follow it rather than keep the old one.
        EXPECT_EQ(sprite->view, fb->outputSrv.RawPtr());
        EXPECT_NE(std::find(Ui::UiViewportFrameBuffers().begin(), Ui::UiViewportFrameBuffers().end(), p.frameBuffer),
                  Ui::UiViewportFrameBuffers().end());
    }

    // An element id of this run alone.
    static uint64_t Fresh(uint64_t id) { return id + 100000 * Runs(); }
    // A function-local static, so the count lasts for the process. With a count of 2, Fresh(1100)
    // is 201100.
    static uint64_t& Runs() {
        static uint64_t runs = 0;
        return runs;
    }

    std::unique_ptr<Systems::ISystem> system_;
};

TEST(ViewportRules, VerdictNamesAndTheRateRule) {
    // Pins the literal texts here because the refusal test builds its expected messages from
    // ViewportVerdictName and would not notice a changed wording.
    EXPECT_STREQ(Systems::ViewportVerdictName(0), "admitted");
    EXPECT_STREQ(Systems::ViewportVerdictName(1), "the live-viewport cap is full");
    EXPECT_STREQ(Systems::ViewportVerdictName(2), "an earlier viewport element already owns that camera");
    EXPECT_STREQ(Systems::ViewportVerdictName(3), "that camera is already presented somewhere else");
    EXPECT_EQ(Systems::kMaxLiveViewports, 4u);
    // The cases fit (element + frame) % rate == 0, with rate 0 never due. Element 10 at rate 3 is
    // due on frame 2 (12) and frame 5 (15) but not on 3 (13). Element 11 is due on frame 1, so
    // neighbouring ids refresh on different frames. The largest id plus frame 1 wraps to 0 and is
    // due at rate 4.
    struct Case {
        uint64_t element;
        uint8_t rate;
        uint64_t frame;
        bool due;
    } cases[] = {
        {10, 0, 0, false}, {10, 0, 5, false}, {10, 1, 7, true}, {10, 3, 2, true},  {10, 3, 3, false},
        {10, 3, 5, true},  {11, 3, 1, true},  {11, 3, 2, false}, {~uint64_t(0), 4, 1, true}, {~uint64_t(0), 4, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Systems::ViewportRateDue(c.element, c.rate, c.frame), c.due) << c.element << " " << int(c.rate) << " " << c.frame;
}

TEST(ViewportRules, TheEngineServesTheSceneNameWhereTheSystemIsLinked) {
    // Stays false when no row carries the scene name, so a missing row fails as well as an
    // unserved one.
    bool served = false;
    for (const Systems::EngineSystemRow& row : Systems::EngineUpdateRows())
        if (std::string(row.scene) == "UiViewport") served = Systems::RowServedInBuild(row);
    EXPECT_TRUE(served);
    std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass("UiViewportSystem"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "UiViewportSystem");
    EXPECT_TRUE(s->IsUiSystem());
}

TEST_F(Viewports, TheFourSmallestIdsRenderTheFifthIsFlatAndASummaryIsLoggedOnce) {
    const uint64_t b = Fresh(1100);
    // Admission has to go by id: taking rows in table order would admit b + 5 first and refuse b +
    // 3.
    const uint64_t elements[5] = {b + 5, b + 1, b + 4, b + 2, b + 3};  // rows out of id order
    for (uint64_t e : elements) {
        Camera(e + 50000);
        // Each element gets its own height, 26 to 30, so a target bound to the wrong element would
        // show up as a wrong size.
        Element(e, e + 50000, 1, 100, 25 + float(e - b));
    }
    const std::string log = Tick();
    EXPECT_EQ(V().LiveCount(), 4u);
    for (uint64_t e = b + 1; e <= b + 4; ++e) {
        EXPECT_EQ(VerdictOf(e), 0) << e;
        ExpectLive(e, e + 50000, 100, uint32_t(25 + (e - b)));
        EXPECT_TRUE(Active(e + 50000)) << "a new preview refreshes";
    }
    EXPECT_EQ(Ui::UiViewportFrameBuffers().size(), 4u);
    EXPECT_EQ(VerdictOf(b + 5), 1);
    EXPECT_EQ(PreviewOf(b + 5).element, 0u);
    EXPECT_EQ(RtW(b + 5), 0);
    EXPECT_EQ(RtH(b + 5), 0);
    EXPECT_EQ(Sprite(b + 5), 0u);
    EXPECT_EQ(Handle(b + 5 + 50000), kOldHandle) << "a refused camera is not touched";
    // The refused element is b + 5 at 100 by 30, so at 4 bytes a pixel the message must report
    // 12000 bytes saved.
    const std::string summary = "[UiViewport] more than 4 viewport elements are live; 1 of them render nothing and draw "
                                "as flat colour, saving " + std::to_string(100 * 30 * 4) +
                                " bytes of colour target. Each viewport costs a render target and a whole camera pass "
                                "per refresh -- raise ui_rate, or hide the off-screen ones.";
    // Once per process: a repeated run in the same process hears nothing.
    static bool summaryLogged = false;
    EXPECT_EQ(Count(log, summary), summaryLogged ? 0 : 1) << log;
    summaryLogged = true;
    DrawFrame();
    EXPECT_EQ(Count(Tick(), "[UiViewport] more than"), 0) << "once per process";

    // A ui_cam naming a mesh entity is warned about once and still takes one of the places.
    scenerowstest::AddRow("Renderable", 77001);
    // b is smaller than every other id, so it is admitted first and pushes b + 4 past the cap of
    // four.
    Element(b, 77001, 1);
    const std::string meshLog = Tick();
    const std::string warn = "[UiViewport] element " + std::to_string(b) +
                             " points ui_cam at entity 77001, which is not a camera in this scene. The preview is released rather than left showing its last frame.";
    EXPECT_EQ(Count(meshLog, warn), 1) << meshLog;
    EXPECT_EQ(VerdictOf(b), 0);
    EXPECT_EQ(PreviewOf(b).element, 0u) << "nothing to preview";
    EXPECT_EQ(VerdictOf(b + 4), 1) << "the mesh element took a place";
    EXPECT_EQ(PreviewOf(b + 4).element, 0u);
    EXPECT_EQ(Handle(b + 4 + 50000), kOldHandle) << "the released preview gave its camera back";
    EXPECT_EQ(RtW(b + 4), 0);
    // LiveCount counts previews, not admissions: four elements are admitted, but b has no camera
    // to show, which leaves three.
    EXPECT_EQ(V().LiveCount(), 3u);
    EXPECT_EQ(Count(Tick(), "points ui_cam"), 0) << "once per element";
}

TEST_F(Viewports, RefusedCamerasAreWarnedAboutOnceAndLeftAlone) {
    // Adds a second table with camera columns, so a camera can exist outside Camera3D. Both it and
    // the Camera3D row with tag bit 8 set are expected to get verdict 3.
    const EngineManifest editor = scenerowstest::ManifestFromText(
        "version: 1\narchetypes:\n  EditorView:\n    columns:\n      entity_id: UINT64\n      editor_camera: UINT8\n"
        "      framebuffer_handle: UINT64\n      tags: UINT64\n    capacity: 16\n    growth: doubling\n");
    ASSERT_EQ(DeferredTables::ApplyManifest(editor, {}).failed, 0u);
    Camera(62001);
    Camera(62002, 1 | (1u << 8));
    Camera(62003, 1, "EditorView");
    const uint64_t b = Fresh(2100);
    Element(b + 1, 62001, 1);
    Element(b + 2, 62001, 1);  // the same camera, a larger id
    Element(b + 3, 62002, 1);
    Element(b + 4, 62003, 1);
    const std::string log = Tick();
    struct Case {
        uint64_t element, camera;
        uint8_t verdict;
    } cases[] = {{b + 2, 62001, 2}, {b + 3, 62002, 3}, {b + 4, 62003, 3}};
    ExpectLive(b + 1, 62001, 64, 48);
    for (const Case& c : cases) {
        EXPECT_EQ(VerdictOf(c.element), c.verdict) << c.element;
        EXPECT_EQ(PreviewOf(c.element).element, 0u);
        EXPECT_EQ(RtW(c.element), 0);
        const std::string text = "[UiViewport] element " + std::to_string(c.element) + " cannot preview camera " +
                                 std::to_string(c.camera) + ": " + Systems::ViewportVerdictName(c.verdict) +
                                 ". A viewport OWNS its camera's framebuffer and Active bit, so give the preview a "
                                 "camera of its own.";
        EXPECT_EQ(Count(log, text), 1) << log;
    }
    EXPECT_EQ(Handle(62002), kOldHandle);
    EXPECT_EQ(Handle(62003, "EditorView"), kOldHandle);
    EXPECT_EQ(V().LiveCount(), 1u);
    EXPECT_EQ(Count(Tick(), "cannot preview"), 0) << "once per element";
    ExpectLive(b + 1, 62001, 64, 48);
}

TEST_F(Viewports, TargetSidesAreRoundedAndKeptBetweenOneAnd4096) {
    // The results follow from rounding, then clamping: 5000 drops to 4096, 0.3 rounds to 0 and is
    // raised to 1, and 123.4 by 61.6 gives 123 by 62.
    struct Case {
        uint64_t element;
        float w, h;
        uint32_t wantW, wantH;
    } cases[] = {{3101, 5000, 40, 4096, 40}, {3102, 0.3f, 20, 1, 20}, {3103, 123.4f, 61.6f, 123, 62}};
    for (const Case& c : cases) {
        Camera(c.element + 60000);
        Element(c.element, c.element + 60000, 1, c.w, c.h);
    }
    Camera(63104);
    // A width of exactly zero is not raised to 1 as 0.3 is. The element is admitted but gets no
    // target, and its camera keeps its handle.
    Element(3104, 63104, 1, 0, 20);  // no width: admitted, nothing to render
    Tick();
    for (const Case& c : cases) ExpectLive(c.element, c.element + 60000, c.wantW, c.wantH);
    EXPECT_EQ(VerdictOf(3104), 0);
    EXPECT_EQ(PreviewOf(3104).element, 0u);
    EXPECT_EQ(Handle(63104), kOldHandle);
    EXPECT_EQ(V().LiveCount(), 3u);
}

TEST_F(Viewports, RateZeroRefreshesOnlyWhenNewOrResizedRateThreeOnItsPhase) {
    Camera(64010);
    // This camera starts inactive, so the Active bit seen after the first tick can only come from
    // the system.
    Camera(64011, 0);
    Element(10, 64010, 3, 32, 32);
    Element(3201, 64011, 0, 32, 32);
    Tick();
    EXPECT_TRUE(Active(64010)) << "new";
    EXPECT_TRUE(Active(64011)) << "new";
    const uint64_t firstHandle = PreviewOf(3201).frameBuffer;
    // Seven frames cover the three-frame cycle at least twice. The phase is worked out from the
    // real count because earlier tests in the process have already advanced it.
    for (int i = 0; i < 7; ++i) {
        DrawFrame();
        const uint64_t f = DrawnFrameCount();
        Tick();
        EXPECT_EQ(Active(64010), (10 + f) % 3 == 0) << "drawn frame " << f;
        EXPECT_FALSE(Active(64011)) << "rate 0 after creation, frame " << f;
        EXPECT_EQ(PreviewOf(10).lastRefresh == f, (10 + f) % 3 == 0);
        ExpectLive(3201, 64011, 32, 32);
    }
    Size(3201, 40, 32);
    DrawFrame();
    Tick();
    EXPECT_TRUE(Active(64011)) << "resized";
    ExpectLive(3201, 64011, 40, 32);
    // The same handle after the resize means that whatever already holds it, such as the camera
    // row, stays valid.
    EXPECT_EQ(PreviewOf(3201).frameBuffer, firstHandle) << "the target is recreated in place";
    DrawFrame();
    Tick();
    EXPECT_FALSE(Active(64011));
}

TEST_F(Viewports, RemovalRestoresTheCameraAndElementAndPoolsTheTarget) {
    Camera(65001, 1);
    Camera(65002, 0);
    // Flag 2 is the suppress bit and 8 is an unrelated one. The value goes from 10 to 8 while the
    // preview shows and back to 10 on release, which proves that only the suppress bit is touched.
    Element(4101, 65001, 2, 37, 23, /*flags=*/2 | 8);
    Tick();
    ExpectLive(4101, 65001, 37, 23);
    const uint32_t slot = PreviewOf(4101).spriteSlot;
    const uint64_t target = PreviewOf(4101).frameBuffer;
    // The pool may already hold targets from earlier tests, so later checks are relative to this
    // reading.
    const uint32_t pooled = UiViewportSystem::PooledTargets();
    EXPECT_EQ(Flags(4101), 8) << "the suppress bit is cleared while the preview shows";

    RemoveViewport(4101);
    Tick();
    EXPECT_EQ(PreviewOf(4101).element, 0u);
    EXPECT_EQ(Handle(65001), kOldHandle);
    EXPECT_TRUE(Active(65001));
    EXPECT_EQ(Sprite(4101), 0u);
    EXPECT_EQ(Flags(4101), 2 | 8) << "the suppress bit is back";
    EXPECT_EQ(UiViewportSystem::PooledTargets(), pooled + 1);
    EXPECT_TRUE(Ui::UiViewportFrameBuffers().empty());

    scenerowstest::AddRow("UiViewport", 4101);
    Set<uint16_t>("UiViewport", 4101, "ui_rt_w", 37);  // stale sizes are cleared on release
    Set<uint64_t>("UiViewport", 4101, "ui_cam", 65002);
    Set<uint8_t>("UiViewport", 4101, "ui_rate", 1);
    Element(4102, 65002, 1, 37, 23);  // same size, same camera as 4101 now: 4101 owns it
    Tick();
    ExpectLive(4101, 65002, 37, 23);
    EXPECT_EQ(PreviewOf(4101).spriteSlot, slot) << "the pooled target is reused";
    EXPECT_EQ(PreviewOf(4101).frameBuffer, target);
    // Back to the first reading: the target released above was taken out of the pool again and no
    // new one was made.
    EXPECT_EQ(UiViewportSystem::PooledTargets(), pooled);
    EXPECT_EQ(VerdictOf(4102), 2);

    // Stop must release like a removal does. The camera was added inactive and made active by the
    // preview, so it has to end up inactive again.
    system_->Stop();
    EXPECT_EQ(Handle(65002), kOldHandle);
    EXPECT_FALSE(Active(65002));
    EXPECT_EQ(RtW(4101), 0);
    EXPECT_EQ(Sprite(4101), 0u);
    EXPECT_EQ(Flags(4101), 2 | 8);
    EXPECT_TRUE(UiViewportSystem::Previews().empty());
}

TEST_F(Viewports, ChangingTheCameraRebindsInTheSameTick) {
    const uint64_t e = Fresh(5101);
    // The two cameras start with opposite Active bits, so restoring one camera's saved bit to the
    // other would be caught.
    Camera(66001, 0);
    Camera(66002, 1);
    Element(e, 66001, 1, 50, 50);
    Tick();
    ExpectLive(e, 66001, 50, 50);
    EXPECT_TRUE(Active(66001));
    Set<uint64_t>("UiViewport", e, "ui_cam", 66002);
    DrawFrame();
    Tick();
    EXPECT_EQ(Handle(66001), kOldHandle);
    EXPECT_FALSE(Active(66001)) << "its own Active bit is given back";
    ExpectLive(e, 66002, 50, 50);
    EXPECT_TRUE(Active(66002));
    // A camera whose rows are gone is warned about and its preview released.
    Set<uint64_t>("UiViewport", e, "ui_cam", 66999);
    const std::string log = Tick();
    EXPECT_EQ(Count(log, "element " + std::to_string(e) + " points ui_cam at entity 66999"), 1) << log;
    EXPECT_EQ(PreviewOf(e).element, 0u);
    EXPECT_EQ(Handle(66002), kOldHandle);
    EXPECT_TRUE(Active(66002));
    EXPECT_EQ(RtW(e), 0);
}

TEST_F(Viewports, AMissingTableReleasesEveryPreview) {
    Camera(67001, 0);
    Element(6101, 67001, 1, 20, 20);
    Tick();
    ExpectLive(6101, 67001, 20, 20);
    const std::string name = "UiViewport";
    // With the table gone there is no viewport row left to read, so the release has to work from
    // what the system itself remembers: the camera, its old handle and Active bit, and the element
    // whose sprite is cleared.
    ASSERT_GE(dodb_table_drop(name.data(), name.size()), 0);
    Tick();
    EXPECT_TRUE(UiViewportSystem::Previews().empty());
    EXPECT_TRUE(V().Requests().empty());
    EXPECT_EQ(Handle(67001), kOldHandle);
    EXPECT_FALSE(Active(67001));
    EXPECT_EQ(Sprite(6101), 0u);
}

}  // namespace
