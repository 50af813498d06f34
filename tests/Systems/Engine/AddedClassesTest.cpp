// Rows whose classes this build does not link yet, served once a library provides the
// class: here a test library of recording stand-ins under the class table's names. Checks
// the plain, if-absent and group factories, the sorted-submission renderer with its legacy
// names, phase separation, and the order warnings verbatim and once per listing.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineSystemsTestSupport.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/Systems/SystemClasses.h"
#include "graphics/SceneServices.h"
#include "graphics/TextureRoute.h"

using namespace Oskeldar::Quorvane::Systems;
using namespace EngineSystemsTest;

namespace {

// The initializer installs the environment before main runs, and GoogleTest takes ownership of it.
// The pointer exists only to give that call a place at namespace scope.
[[maybe_unused]] ::testing::Environment* const kWorkingDir =
    ::testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory());

// One log shared by all recorders. As a function-local static it is built on first use, so it does
// not depend on the order in which namespace-scope objects are initialised.
std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
}

// Answers a class's name and UI flag and does no work of its own. Name is a pointer used as a
// template argument, so it must refer to an array with static storage, and each array yields a
// separate type with its own maker.
template <const char* Name, bool Ui>
class Recorder : public ISystem {
public:
    void Tick() override {}
    // Leaves a trace only when something calls Start, which is how a test tells a factory that
    // runs the start hook from one that merely constructs.
    void Start() override { Journal().push_back(std::string("start ") + Name); }
    const char* GetName() const override { return Name; }
    bool IsUiSystem() const override { return Ui; }
};

// Declares the name array and provides the class from a static initializer. That happens before
// any SetUp calls RegisterEngineSystems, which matters because registration serves a name only if
// its class has been provided by then.
#define QV_RECORDER(cls, ui)                                                         \
    constexpr char k##cls[] = #cls;                                                  \
    [[maybe_unused]] const bool kProvided##cls = ProvideSystemClass(#cls, &MakeSystemOf<Recorder<k##cls, ui>>)

QV_RECORDER(MoveByVelocitySystem, false);
QV_RECORDER(MoveByVelocity2DSystem, false);
QV_RECORDER(SortedSubmissionRenderingSystem, false);
QV_RECORDER(FreeLookCameraSystem, false);
QV_RECORDER(ViewMatrixSystem, false);
// The second argument becomes IsUiSystem: true for the UI classes and false for the rest.
QV_RECORDER(UiTextShapeSystem, true);
QV_RECORDER(UiLayoutSystem, true);
QV_RECORDER(UiCanvasMetricsSystem, true);
QV_RECORDER(UiInputSystem, true);
QV_RECORDER(UiScrollSystem, true);
QV_RECORDER(UiShortcutSystem, true);
QV_RECORDER(UiTextInputSystem, true);
QV_RECORDER(UiPointerVisualSystem, true);
QV_RECORDER(UiViewportSystem, true);
QV_RECORDER(Collide2DSystem, false);
QV_RECORDER(ApplyGravity2DSystem, false);
QV_RECORDER(Physics2DStepSystem, false);
QV_RECORDER(ImpactAudio2DSystem, false);
QV_RECORDER(AudioSystem, false);
QV_RECORDER(VoxelTerrainChunkUnloadingSystem, false);
QV_RECORDER(VRControllerSystem, false);
QV_RECORDER(WorldMatrixSystem, false);
QV_RECORDER(VRSortedSubmissionRenderingSystem, false);

// The two VR classes that both answer "System".
constexpr char kSkyboxName[] = "System";
// The text equals kSkyboxName, but the separate array gives the view matrix class its own Recorder
// type. In a name list the two can be told apart by position alone.
constexpr char kViewName[] = "System";
[[maybe_unused]] const bool kProvidedVrSkybox =
    ProvideSystemClass("VRSkyboxRenderingSystem", &MakeSystemOf<Recorder<kSkyboxName, false>>);
[[maybe_unused]] const bool kProvidedVrView =
    ProvideSystemClass("VRViewMatrixSystem", &MakeSystemOf<Recorder<kViewName, false>>);

// Not provided with the others above: the first test needs this class absent at the start and
// provides it while running.
constexpr char kRotate[] = "RotateByAngularVelocitySystem";

// These texts are searched for in the log as a whole, so a change of wording in the order checks
// has to be repeated here.
const std::string kInputLayout =
    "[Ui] -UiInput is listed before -UiLayout (or without it). The hit test will read LAST frame's rects, so a "
    "moving element is un-clickable where it appears. List -UiLayout first.";
const std::string kInputMetrics =
    "[Ui] -UiInput is listed before -UiCanvasMetrics (or without it). World canvases are hit through the COMPOSED "
    "frames that metrics publishes, so a VR ray would reach none of them and log nothing. List -UiCanvasMetrics "
    "first.";
const std::string kShortcut =
    "[Ui] -UiShortcut is listed before -UiInput (or without it). Focus follows the pointer press through this "
    "tick's ui_events, which only exist once UiInput has written them. List -UiInput first.";
const std::string kTextInput =
    "[Ui] -UiTextInput is listed before -UiShortcut (or without it). A press focuses a field through the shortcut "
    "system's focus pass, so a click would not place the caret until the next frame. List -UiShortcut first; it "
    "adds this system itself.";
const std::string kPointer =
    "[Ui] -UiPointerVisual is listed before -UiInput (or without it). The laser draws the rays UiInput publishes, "
    "so it would render LAST frame's aim -- or none at all. List -UiInput first.";
const std::string kViewport =
    "[Ui] -UiViewport is listed before -UiLayout (or without it). The render target is sized from the element's "
    "SOLVED rect, so it would size against last frame's and thrash on every resize. List -UiLayout first.";
// Expected once for each UiLayout listing that has no MoveByVelocity2D before it, even if a layout
// system is already in the list.
const std::string kLayout =
    "[Ui] -UiLayout is listed before -MoveByVelocity2D (or without it). A UI element animated through `vel` will "
    "lay out one frame behind its position. List -MoveByVelocity2D first.";
// The check looks back from Physics2DStep: gravity listed before the step triggers it, while
// gravity listed after the step logs nothing.
const std::string kPhysicsTwice =
    "[Physics2D] -Physics2DStep runs the whole ordered substep loop, but this scene also lists an individual "
    "physics phase. Forces and integration will be applied TWICE per substep. Drop either -Physics2DStep or the "
    "individual phase lines.";
// One individual phase before the audio row is enough to keep this quiet; Collide2D alone does it
// in the cases below.
const std::string kImpact =
    "[Physics2D] -ImpactAudio2D reads the collision events the physics step publishes, but no physics phase is "
    "listed BEFORE it. Impacts will lag a frame, or never fire. List -Physics2DStep first.";
const std::string kAudio =
    "[Audio] AudioSystem is listed after VoxelTerrainChunkUnloading in this scene's update list. Occlusion stays "
    "SAFE either way (the ray jobs complete inside AudioSystem's own tick), but chunks unloaded this frame will "
    "have read as air. Move -AudioSystem above -VoxelTerrainChunkUnloading.";
// Copies the strings above, so it has to stay below them: objects in one source file are
// initialised from top to bottom. A new check belongs in this list too, or its unexpected
// appearance would go unnoticed.
const std::string kAllChecks[] = {kInputLayout, kInputMetrics, kShortcut, kTextInput, kPointer,
                                  kViewport,    kLayout,       kPhysicsTwice, kImpact, kAudio};

class AddedClasses : public ::testing::Test {
protected:
    // Registration may run before every test because a repeat changes nothing. The journal is
    // emptied so that start entries from an earlier test do not count.
    void SetUp() override {
        RegisterEngineSystems();
        Journal().clear();
    }
};

// Walks through the three states of a name: no class gives 0, a provided class without a new
// registration still gives 0, and after registration the factory runs and gives 1.
TEST_F(AddedClasses, AClassProvidedLaterMakesItsNameAppear) {
    SystemList list;
    // A class stays provided for the life of the process, so a repeated run of this test finds it
    // present and goes straight to the last check.
    if (!SystemClassInBuild(kRotate)) {
        EXPECT_EQ(SystemRegistry::Create("RotateByAngularVelocity", kPhaseUpdate, list), 0);
        ASSERT_TRUE(ProvideSystemClass(kRotate, &MakeSystemOf<Recorder<kRotate, false>>));
        EXPECT_EQ(SystemRegistry::Create("RotateByAngularVelocity", kPhaseUpdate, list), 0) << "not registered yet";
        const std::string log = CaptureLog([] { RegisterEngineSystems(); });
        EXPECT_EQ(log, "");
    }
    EXPECT_EQ(SystemRegistry::Create("RotateByAngularVelocity", kPhaseUpdate, list), 1);
    EXPECT_EQ(NamesOf(list).back(), kRotate);
}

TEST_F(AddedClasses, PlainIfAbsentAndGroupFactories) {
    // Result 1 means the name added something and 2 means it was accepted but added nothing.
    // UiInput brings the scroll system along, so a later UiScroll gives 2. UiTextShape is plain,
    // so it adds a second text shape system after the one UiLayout brought.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> systems;
        std::vector<uint8_t> results;
    } cases[] = {
        {{"MoveByVelocity", "MoveByVelocity"}, {"MoveByVelocitySystem", "MoveByVelocitySystem"}, {1, 1}},
        {{"MoveByVelocity2D", "UiLayout", "UiTextShape"},
         {"MoveByVelocity2DSystem", "UiTextShapeSystem", "UiLayoutSystem", "UiTextShapeSystem"},
         {1, 1, 1}},
        {{"UiScroll", "UiScroll"}, {"UiScrollSystem"}, {1, 2}},
        {{"UiLayout", "UiCanvasMetrics", "UiInput", "UiScroll"},
         {"UiTextShapeSystem", "UiLayoutSystem", "UiCanvasMetricsSystem", "UiInputSystem", "UiScrollSystem"},
         {1, 1, 1, 2}},
        {{"SortedSubmissionRendering", "SortedSubmissionRendering"}, {"SortedSubmissionRenderingSystem"}, {1, 2}},
        {{"OpaqueMeshRendering", "SortedSubmissionRendering", "VoxelTerrainRendering"},
         {"SortedSubmissionRenderingSystem"},
         {1, 2, 2}},
        {{"ViewMatrix"}, {"ViewMatrixSystem"}, {1}},
    };
    for (const auto& c : cases) {
        SystemList list;
        // One phase serves the whole case and is chosen from its first name: "OpaqueMeshRendering"
        // contains "Rendering" and goes to render, "UiLayout" goes to update. A case that mixes
        // phases would not work here.
        const uint8_t phase = c.names[0].find("Rendering") != std::string::npos || c.names[0] == "ViewMatrix"
                                  ? kPhaseRender
                                  : kPhaseUpdate;
        std::vector<uint8_t> results;
        // Several of these lists also trigger order or legacy warnings. They are captured and
        // dropped, since other tests check them.
        CaptureLog([&] { results = Resolve(c.names, phase, list); });
        EXPECT_EQ(NamesOf(list), c.systems) << c.names[0];
        EXPECT_EQ(results, c.results) << c.names[0];
    }
}

// The warning belongs to the listing, not to the creation: the second OpaqueMeshRendering warns
// again although the renderer already exists, and the three names still leave a single system.
TEST_F(AddedClasses, LegacyRenderersWarnOnEveryListing) {
    SystemList list;
    const std::string log = CaptureLog([&] {
        Resolve({"OpaqueMeshRendering", "OpaqueMeshRendering", "BlendMeshRendering"}, kPhaseRender, list);
    });
    EXPECT_EQ(Occurrences(log, "Scene lists deleted legacy renderer 'OpaqueMeshRendering' -- substituting "
                               "SortedSubmissionRendering."),
              2u)
        << log;
    EXPECT_EQ(Occurrences(log, "Scene lists deleted legacy renderer 'BlendMeshRendering' -- substituting "
                               "SortedSubmissionRendering."),
              1u);
    EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"SortedSubmissionRenderingSystem"}));
}

TEST_F(AddedClasses, InputNamesAreNotServedInTheUpdatePhase) {
    SystemList update, input;
    // The value 9 is none of the results a factory gives here, so a 0 afterwards must have come
    // from the call.
    uint8_t result = 9;
    const std::string log = CaptureLog([&] { result = CreateListedSystem("FreeLookCamera", kPhaseUpdate, update); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Occurrences(log, Missing("FreeLookCamera", "update")), 1u) << log;
    EXPECT_TRUE(update.empty());
    // The same name in its own phase creates the camera, which shows that the refusal above was
    // about the phase and not about a missing class.
    EXPECT_EQ(CreateListedSystem("FreeLookCamera", kPhaseInput, input), 1);
    EXPECT_EQ(NamesOf(input), (std::vector<std::string>{"FreeLookCameraSystem"}));
}

// Each case: a list, the warnings it must log in order (each exactly as often as listed),
// and the systems it ends with. Warnings not named must not appear.
TEST_F(AddedClasses, OrderChecksLogVerbatimOncePerListing) {
    // The pairs show that a check sees only what was listed earlier. UiShortcut before UiTextInput
    // leaves one warning, about the missing UiInput; the reverse order leaves two. UiPointerVisual
    // listed twice warns twice and adds two systems.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> warnings;
        std::vector<std::string> systems;
    } cases[] = {
        {{"UiInput"}, {kInputLayout, kInputMetrics}, {"UiInputSystem", "UiScrollSystem"}},
        {{"MoveByVelocity2D", "UiLayout", "UiCanvasMetrics", "UiInput", "UiShortcut", "UiTextInput"},
         {},
         {"MoveByVelocity2DSystem", "UiTextShapeSystem", "UiLayoutSystem", "UiCanvasMetricsSystem", "UiInputSystem",
          "UiScrollSystem", "UiShortcutSystem", "UiTextInputSystem"}},
        {{"UiTextInput", "UiShortcut"}, {kTextInput, kShortcut}, {"UiTextInputSystem", "UiShortcutSystem"}},
        {{"UiShortcut", "UiTextInput"}, {kShortcut}, {"UiShortcutSystem", "UiTextInputSystem"}},
        {{"UiPointerVisual", "UiPointerVisual", "UiInput"},
         {kPointer, kPointer, kInputLayout, kInputMetrics},
         {"UiPointerVisualSystem", "UiPointerVisualSystem", "UiInputSystem", "UiScrollSystem"}},
        {{"UiViewport"}, {kViewport}, {"UiViewportSystem"}},
        {{"UiLayout", "UiLayout"}, {kLayout, kLayout},
         {"UiTextShapeSystem", "UiLayoutSystem", "UiLayoutSystem"}},
        {{"Physics2DStep", "ApplyGravity2D"}, {}, {"Physics2DStepSystem", "ApplyGravity2DSystem"}},
        {{"ApplyGravity2D", "Collide2D", "Physics2DStep"}, {kPhysicsTwice},
         {"ApplyGravity2DSystem", "Collide2DSystem", "Physics2DStepSystem"}},
        {{"Collide2D", "ImpactAudio2D"}, {}, {"Collide2DSystem", "ImpactAudio2DSystem"}},
        {{"ImpactAudio2D", "Physics2DStep"}, {kImpact}, {"ImpactAudio2DSystem", "Physics2DStepSystem"}},
        {{"AudioSystem", "VoxelTerrainChunkUnloading"}, {}, {"AudioSystem", "VoxelTerrainChunkUnloadingSystem"}},
        {{"VoxelTerrainChunkUnloading", "AudioSystem"}, {kAudio}, {"VoxelTerrainChunkUnloadingSystem", "AudioSystem"}},
    };
    for (const auto& c : cases) {
        SystemList list;
        const std::string log = CaptureLog([&] { Resolve(c.names, kPhaseUpdate, list); });
        EXPECT_EQ(NamesOf(list), c.systems) << c.names[0];
        // The search resumes behind the previous match, so the warnings must appear in the listed
        // order and a text listed twice must be found at two places.
        size_t at = 0;
        for (const std::string& w : c.warnings) {
            const size_t found = log.find(w, at);
            // This has to stop the test, because the next start position is computed from the
            // match.
            ASSERT_NE(found, std::string::npos) << c.names[0] << ": missing or out of order: " << w << "\n" << log;
            at = found + w.size();
        }
        // The ordered search cannot see extra messages, so every known text is also counted. One
        // that the case does not list must occur zero times.
        for (const std::string& w : kAllChecks)
            EXPECT_EQ(Occurrences(log, w), size_t(std::count(c.warnings.begin(), c.warnings.end(), w)))
                << c.names[0] << ": " << w;
    }
}

TEST_F(AddedClasses, StartHooksRunOnlyWhereTheRowSaysSo) {
    SystemList list;
    // UiShortcut creates the text input system and the later UiTextInput finds it in the list, so
    // both ways to that class are covered. The order warnings this list causes are dropped.
    CaptureLog([&] { Resolve({"UiPointerVisual", "UiShortcut", "UiTextInput", "UiInput"}, kPhaseUpdate, list); });
    // The pointer visual's factory runs its start hook; the text input's belongs to its own
    // constructor, so neither factory that makes it runs one.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"start UiPointerVisualSystem"}));
}

// In VR mode the skybox row makes the VR skybox and asks for no sky shader, the view
// matrix row makes the VR trio, and the sorted-submission rows make the VR renderer once.
TEST_F(AddedClasses, VrModePicksTheVrVariants) {
    using Oskeldar::Quorvane::Graphics::RenderMode;
    namespace Gfx = Oskeldar::Quorvane::Graphics;
    // The factories read the mode when they run, so it has to be set before Resolve.
    Gfx::Detail::SetRenderModeForTesting(RenderMode::VR);
    ASSERT_EQ(GetRenderMode(), 1);
    SystemList render;
    std::vector<uint8_t> results;
    // A marker value, so the "None" checked below must have been written by the skybox row.
    Gfx::SkyPass::SetSkyShader("unset");
    CaptureLog([&] {
        results = Resolve({"SkyboxRendering", "ViewMatrix", "SortedSubmissionRendering", "OpaqueMeshRendering"},
                          kPhaseRender, render);
    });
    // The mode is shared by the whole process. It goes back to Editor before the results are
    // checked, and the second half of the test depends on that.
    Gfx::Detail::SetRenderModeForTesting(RenderMode::Editor);
    EXPECT_EQ(results, (std::vector<uint8_t>{1, 1, 1, 2}));
    // The first "System" is the VR skybox. The second opens the view matrix trio, followed by the
    // controller and world matrix systems. The legacy name at the end finds the VR renderer and
    // adds nothing, hence its result 2.
    EXPECT_EQ(NamesOf(render), (std::vector<std::string>{"System", "System", "VRControllerSystem", "WorldMatrixSystem",
                                                         "VRSortedSubmissionRenderingSystem"}));
    EXPECT_STREQ(Gfx::SkyPass::RequestedSkyShader(), "None");
    // Back in Editor mode: no skybox system, the cube-map sky, one view matrix system.
    SystemList editor;
    Resolve({"SkyboxRendering", "ViewMatrix"}, kPhaseRender, editor);
    EXPECT_EQ(NamesOf(editor), (std::vector<std::string>{"ViewMatrixSystem"}));
    EXPECT_STREQ(Gfx::SkyPass::RequestedSkyShader(), "CubemapSkybox");
}

}  // namespace
