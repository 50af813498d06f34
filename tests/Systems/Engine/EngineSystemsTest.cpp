// The engine's scene names as this build serves them: the tables in their order, the
// names whose classes the build links and no others, idempotent registration, the
// factories' grouping, skipping, sky selection and order warnings with the real UI
// systems, the class table's names and flags, and the state the factories create.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "EngineSystemsTestSupport.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/LayoutSystem/UiLayoutSystem.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/ModelGpu/UiModelRenderer.h"
#include "Ui/Systems/UiSystems.h"
#include "graphics/SceneServices.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Systems;
using namespace EngineSystemsTest;

namespace {

// Installed while static objects are initialised, so the environment is in place for every test
// here, including those without a fixture.
[[maybe_unused]] ::testing::Environment* const kWorkingDir =
    ::testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory());

// The least this program must link, not the full set: UiModelSystem is created further down
// without being named here. Its size of 13 is also the lower bound for the class check near the
// end.
const char* const kLinkedClasses[] = {"UiHierarchySystem", "UiImageSystem",          "UiVectorSystem",
                                      "UiPaintSystem",     "UiLayoutSystem",         "UiScreenRenderingSystem",
                                      "UiTextRenderingSystem", "UiTextShapeSystem",      "UiCanvasMetricsSystem",
                                      "UiInputSystem",     "UiScrollSystem",         "UiShortcutSystem",
                                      "UiTextInputSystem"};

// Keeps table order and duplicates, so comparing the result checks the sequence of the rows and
// not just their presence.
std::vector<std::string> SceneNames(std::span<const EngineSystemRow> rows) {
    std::vector<std::string> names;
    for (const EngineSystemRow& r : rows) names.push_back(r.scene);
    return names;
}

// Pins the three tables to the expected name lists and makes sure each row's phase agrees with the
// table it stands in, since registration and lookup are separated by phase.
TEST(EngineSystemTables, HoldEveryRowInTableOrderWithItsPhase) {
    EXPECT_EQ(SceneNames(EngineUpdateRows()), kUpdateNames);
    EXPECT_EQ(SceneNames(EngineInputRows()), kInputNames);
    EXPECT_EQ(SceneNames(EngineRenderRows()), kRenderNames);
    for (const auto& [rows, phase] : {std::pair{EngineUpdateRows(), kPhaseUpdate}, std::pair{EngineInputRows(), kPhaseInput},
                                      std::pair{EngineRenderRows(), kPhaseRender}})
        for (const EngineSystemRow& r : rows) {
            EXPECT_EQ(r.phase, phase) << r.scene;
            // Every class a row names is one of the class table's.
            for (const RowStep& s : r.steps)
                if (s.cls != nullptr) {
                    // A step may have no class at all, as null, and is passed over. A class name
                    // that is set must have a row, or the factory could never make it.
                    EXPECT_NE(FindSystemClassRow(s.cls), nullptr) << r.scene << " " << s.cls;
                }
        }
    // Adding or dropping a class in the table means changing this number as well.
    EXPECT_EQ(SystemClassTable().size(), 66u);
}

// Compares what the registry holds with what the rows promise, in both directions: a name that is
// missing and a name that should not be there both fail.
TEST(EngineSystemRegistration, ServesExactlyTheNamesWhoseClassesAreLinked) {
    for (const char* cls : kLinkedClasses) EXPECT_TRUE(SystemClassInBuild(cls)) << cls;
    // Providing a class lasts for the whole process, so this holds only while nothing in the same
    // program provides these five.
    for (const char* cls : {"MoveByVelocitySystem", "SortedSubmissionRenderingSystem", "UiPointerVisualSystem",
                            "FreeLookCameraSystem", "VRSkyboxRenderingSystem"})
        EXPECT_FALSE(SystemClassInBuild(cls)) << cls;
    RegisterEngineSystems();
    for (const auto& [rows, phase] : {std::pair{EngineUpdateRows(), kPhaseUpdate}, std::pair{EngineInputRows(), kPhaseInput},
                                      std::pair{EngineRenderRows(), kPhaseRender}}) {
        // Sets are used because registration order does not matter here; table order has its own
        // test.
        std::set<std::string> expected;
        for (const EngineSystemRow& r : rows)
            if (RowServedInBuild(r)) expected.insert(r.scene);
        std::set<std::string> held;
        for (const auto& [name, factory] : *SystemRegistry::PhaseTable(phase)) held.insert(name);
        EXPECT_EQ(held, expected) << SystemPhaseName(phase);
    }
    // Names written out by hand back up the comparison above, which would also pass if
    // RowServedInBuild refused every row and the registry were empty.
    for (const char* name : {"UiHierarchy", "UiImage", "UiVector", "UiPaint", "UiLayout", "SkyboxRendering",
                             "UiScreenRendering", "VoxelDirectionalFaceCull"}) {
        const bool update = SystemRegistry::PhaseTable(kPhaseUpdate)->count(name) != 0;
        const bool render = SystemRegistry::PhaseTable(kPhaseRender)->count(name) != 0;
        EXPECT_TRUE(update || render) << name;
    }
    // A name without a linked class is reported by the scene, never served by a stand-in.
    SystemList list;
    // Starts at a value that is no factory result, so the 0 below is known to come from the call.
    uint8_t result = 9;
    const std::string log = CaptureLog([&] { result = CreateListedSystem("MoveByVelocity", kPhaseUpdate, list); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Occurrences(log, Missing("MoveByVelocity", "update")), 1u) << log;
    EXPECT_TRUE(list.empty());
    // Class names are no scene names.
    EXPECT_EQ(SystemRegistry::Create("UiLayoutSystem", kPhaseUpdate, list), 0);
    // The scene name is "UiImage" and the class is "UiImageSystem". Accepting the class name as
    // well would let a scene bypass the row's grouping and checks.
    EXPECT_EQ(SystemRegistry::Create("UiImageSystem", kPhaseUpdate, list), 0);
}

TEST(EngineSystemRegistration, ASecondRunChangesNothingAndLogsNothing) {
    RegisterEngineSystems();
    // Indexed by phase value: the loops run over 0, 1 and 2, the same three phases as the tables.
    std::vector<std::set<std::string>> before(3);
    for (uint8_t p = 0; p < 3; ++p)
        for (const auto& [name, f] : *SystemRegistry::PhaseTable(p)) before[p].insert(name);
    const std::string log = CaptureLog([] { RegisterEngineSystems(); });
    // Silence matters as much as the unchanged names, because fixtures call the registration again
    // before each test.
    EXPECT_EQ(log, "");
    for (uint8_t p = 0; p < 3; ++p) {
        std::set<std::string> after;
        for (const auto& [name, f] : *SystemRegistry::PhaseTable(p)) after.insert(name);
        EXPECT_EQ(after, before[p]);
    }
}

// The factories' start hooks write into process-wide UI state objects, so the fixture empties
// those hooks on both sides of a test. Without that, a hook left by an earlier test would make a
// later check pass for the wrong reason.
class EngineSystemFactories : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterEngineSystems();
        UiImageState::Instance().Configure({});
        Ui::UiVectorState::Instance().Configure({});
        Ui::UiPaintState::Instance().SetGpuHooks({});
        Ui::UiModelState::Instance().Configure({});
    }
    // Clears the same four states again, so tests outside this fixture do not inherit hooks from
    // the factories.
    void TearDown() override {
        UiImageState::Instance().Configure({});
        Ui::UiVectorState::Instance().Configure({});
        Ui::UiPaintState::Instance().SetGpuHooks({});
        Ui::UiModelState::Instance().Configure({});
    }
    using UiImageState = Ui::UiImageState;
};

const char kLayoutWarning[] =
    "[Ui] -UiLayout is listed before -MoveByVelocity2D (or without it). A UI element animated through `vel` will "
    "lay out one frame behind its position. List -MoveByVelocity2D first.";

// One UiLayout row brings in six systems. Members already in the list are skipped on a second
// listing, but the layout system itself is added again and its order is checked again.
TEST_F(EngineSystemFactories, UiLayoutGroupCreatesItsLinkedMembersOnceAndWarnsPerListing) {
    SystemList list;
    std::vector<uint8_t> results;
    const std::string log = CaptureLog([&] { results = Resolve({"UiLayout", "UiImage"}, kPhaseUpdate, list); });
    // The image system comes from the group, before the layout system; "UiImage" then
    // finds it and adds nothing.
    EXPECT_EQ(results, (std::vector<uint8_t>{1, 2}));
    // The order is part of the check: image and text shape come before the layout system, and
    // vector, paint and model come after it.
    EXPECT_EQ(NamesOf(list),
              (std::vector<std::string>{"UiImageSystem", "UiTextShapeSystem", "UiLayoutSystem", "UiVectorSystem",
                                        "UiPaintSystem", "UiModelSystem"}));
    EXPECT_EQ(Occurrences(log, kLayoutWarning), 1u) << log;
    // The group's start hooks ran at creation.
    EXPECT_EQ(UiImageState::Instance().Hooks().CreateTexture, &Ui::UiImageGpu::CreateTexture);
    EXPECT_EQ(Ui::UiVectorState::Instance().TextureHooks().CreateTexture, &Ui::CreateVectorTexture);
    EXPECT_EQ(Ui::UiPaintState::Instance().GpuHooks().createTexture, &Ui::CreatePaintTexture);
    EXPECT_EQ(Ui::UiModelState::Instance().Hooks().UploadModel, &Ui::UiModelRenderer::UploadModel);
    // One hook per state is enough to show that its start hook ran; the model state is sampled
    // twice, for the upload and for the trimming of shared targets.
    EXPECT_EQ(Ui::UiModelState::Instance().Hooks().TrimGpu, &Ui::UiModelRenderer::TrimSharedTargets);

    // A second listing warns again and adds one more layout system only.
    const std::string again = CaptureLog([&] { results = Resolve({"UiLayout"}, kPhaseUpdate, list); });
    EXPECT_EQ(results, (std::vector<uint8_t>{1}));
    EXPECT_EQ(Occurrences(again, kLayoutWarning), 1u);
    const std::vector<std::string> names = NamesOf(list);
    EXPECT_EQ(std::count(names.begin(), names.end(), "UiLayoutSystem"), 2);
    // Six systems from the first round plus one more layout system.
    EXPECT_EQ(list.size(), 7u);
}

// Lists each name twice in a fresh list. The repeat shows whether the row is plain or if-absent,
// and the hooks checked at the end show that the start hook ran.
TEST_F(EngineSystemFactories, SingleUiNamesRunTheStartHookAndSkipWhenPresent) {
    const struct {
        const char* scene;
        const char* name;
    } cases[] = {{"UiHierarchy", "UiHierarchySystem"},
                 {"UiImage", "UiImageSystem"},
                 {"UiVector", "UiVectorSystem"},
                 {"UiPaint", "UiPaintSystem"},
                 {"UiModel", "UiModelSystem"}};
    for (const auto& c : cases) {
        SystemList list;
        // An empty log is expected even for the repeated name: skipping a system that is already
        // present is normal and not reported.
        const std::string log = CaptureLog([&] { Resolve({c.scene, c.scene}, kPhaseUpdate, list); });
        EXPECT_EQ(log, "") << c.scene;
        // "UiHierarchy" is plain: two listings, two systems; the media names are if-absent.
        const size_t expected = std::string(c.scene) == "UiHierarchy" ? 2u : 1u;
        EXPECT_EQ(list.size(), expected) << c.scene;
        for (const auto& s : list) {
            EXPECT_STREQ(s->GetName(), c.name);
            EXPECT_TRUE(s->enabled);
        }
    }
    // The lists of the loop are gone by now, but the hooks live in the shared states and outlast
    // the systems that set them. The hooks sampled here differ from those in the group test, so
    // the two tests together cover more of each set.
    EXPECT_EQ(UiImageState::Instance().Hooks().AcquireStaging, &Ui::UiImageGpu::AcquireStaging);
    EXPECT_EQ(Ui::UiVectorState::Instance().TextureHooks().ReleaseTexture, &Ui::ReleaseVectorTexture);
    EXPECT_EQ(Ui::UiPaintState::Instance().GpuHooks().requestDisplayLayer, &Ui::StartDisplayLayerBuildHook);
    EXPECT_EQ(Ui::UiModelState::Instance().Hooks().CreateTarget, &Ui::UiModelRenderer::CreateTarget);
}

// A name can be valid and still add no system. The result is then 2, not 0, so the scene does not
// report it as missing.
TEST_F(EngineSystemFactories, AcceptedNamesAndSkySelectorsCreateNothingSilently) {
    const struct {
        const char* scene;
        uint8_t phase;
        const char* sky;  // null: the sky request is left alone
    } cases[] = {{"VoxelDirectionalFaceCull", kPhaseUpdate, nullptr},
                 {"SkyboxRendering", kPhaseRender, "CubemapSkybox"},
                 {"ProceduralSkyRendering", kPhaseRender, "ProceduralSky"},
                 {"SpaceSkyRendering", kPhaseRender, "SpaceSky"}};
    for (const auto& c : cases) {
        // Set anew for each case, so a sky left by the previous row cannot pass as this row's
        // request, and the row without a sky can be shown to leave the request alone.
        Graphics::SkyPass::SetSkyShader("unset");
        SystemList list;
        uint8_t result = 9;
        const std::string log = CaptureLog([&] { result = CreateListedSystem(c.scene, c.phase, list); });
        EXPECT_EQ(result, 2) << c.scene;
        EXPECT_EQ(log, "") << c.scene;
        EXPECT_TRUE(list.empty()) << c.scene;
        EXPECT_STREQ(Graphics::SkyPass::RequestedSkyShader(), c.sky != nullptr ? c.sky : "unset") << c.scene;
    }
    // SkyboxRendering adds no system only outside VR mode, so the expectations above hold for mode
    // 0.
    EXPECT_EQ(GetRenderMode(), 0);
}

// Each sky row overwrites the request. The second row finds the first one's claim and warns; the
// third overwrites again without another warning, so the message names the first two rows although
// the third one is drawn.
TEST_F(EngineSystemFactories, SeveralSkyRowsWarnOnceAndTheLastIsDrawn) {
    Graphics::SkyPass::SetSkyShader("");
    SystemList list;
    const std::string log = CaptureLog([&] {
        (void)Resolve({"ProceduralSkyRendering", "SkyboxRendering", "SpaceSkyRendering"}, kPhaseRender, list);
    });
    // Comparing the whole list of warnings, not just searching for one, also proves that the third
    // row added none.
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"Scene lists more than one sky row ('ProceduralSkyRendering', then "
                                       "'SkyboxRendering') but draws one sky: the last listed wins"});
    EXPECT_STREQ(Graphics::SkyPass::RequestedSkyShader(), "SpaceSky");
    // A scene load clears the claim: one sky row of the next scene says nothing.
    Graphics::SkyPass::SetSkyShader("");
    // A single sky row has no earlier claim to collide with, so nothing may be logged.
    EXPECT_EQ(CaptureLog([&] { (void)Resolve({"SkyboxRendering"}, kPhaseRender, list); }), "");
    Graphics::SkyPass::SetSkyShader("");
}

// One name creates two systems, the element pass and then its text pass. The repeat finds them
// present and gives 2, so neither pass ends up in the list twice.
TEST_F(EngineSystemFactories, UiScreenAndWorldRenderingMakeTheirElementThenTheirTextPassOnce) {
    SystemList list;
    std::vector<uint8_t> results;
    const std::string log =
        CaptureLog([&] { results = Resolve({"UiScreenRendering", "UiScreenRendering"}, kPhaseRender, list); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(results, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"UiScreenRenderingSystem", "UiTextRenderingSystem"}));
    // The world-canvas passes likewise: the element pass, then the label pass, once.
    SystemList worldList;
    const std::string world =
        CaptureLog([&] { results = Resolve({"UiWorldRendering", "UiWorldRendering"}, kPhaseRender, worldList); });
    EXPECT_EQ(world, "");
    EXPECT_EQ(results, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(NamesOf(worldList), (std::vector<std::string>{"UiWorldRenderingSystem", "UiTextWorldRenderingSystem"}));
}

// UiLayout is linked and served in the update phase, so the 0 here can only come from asking in
// the wrong phase. The message names the phase that was asked for.
TEST_F(EngineSystemFactories, NamesAreServedInTheirOwnPhaseOnly) {
    SystemList list;
    uint8_t result = 9;
    const std::string log = CaptureLog([&] { result = CreateListedSystem("UiLayout", kPhaseRender, list); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Occurrences(log, Missing("UiLayout", "render")), 1u) << log;
    EXPECT_TRUE(list.empty());
}

// Makes one instance of each linked class and compares it with its row, since the table's name and
// UI flag are written separately from the class itself.
TEST(EngineSystemClasses, LinkedClassesAnswerTheTableNamesAndFlags) {
    uint32_t made = 0;
    for (const SystemClassRow& row : SystemClassTable()) {
        // The table also lists classes this program does not link, and those have no maker to
        // call.
        if (!SystemClassInBuild(row.cls)) continue;
        // MakeSystemClass hands over a raw pointer that the caller must delete, so it goes
        // straight into an owner.
        std::unique_ptr<ISystem> s(MakeSystemClass(row.cls));
        ASSERT_NE(s, nullptr) << row.cls;
        // The row's name is compared, not its class name, because the two may differ.
        EXPECT_STREQ(s->GetName(), row.name) << row.cls;
        EXPECT_EQ(s->IsUiSystem(), row.uiSystem) << row.cls;
        EXPECT_TRUE(s->enabled) << row.cls;
        ++made;
    }
    // Guards against a loop that skipped too much: with no class made, the checks above would pass
    // without testing anything.
    EXPECT_GE(made, std::size(kLinkedClasses));
    // Providing twice keeps the first maker; an unknown class is refused.
    EXPECT_FALSE(ProvideSystemClass("UiImageSystem", &MakeSystemOf<Ui::UiHierarchySystem>));
    // The refused call offered the hierarchy system under the image system's name. Had it replaced
    // the first maker, the name read here would be "UiHierarchySystem".
    EXPECT_STREQ(std::unique_ptr<ISystem>(MakeSystemClass("UiImageSystem"))->GetName(), "UiImageSystem");
    EXPECT_FALSE(ProvideSystemClass("NoSuchSystem", &MakeSystemOf<Ui::UiHierarchySystem>));
    // A class without a table row gives null, so a caller must check the result before using it.
    EXPECT_EQ(MakeSystemClass("NoSuchSystem"), nullptr);
}

TEST(EngineSystemConstruction, TheUiRenderersStartWithNoCommandsAndBothFlagsClear) {
    std::unique_ptr<ISystem> screen(MakeSystemClass("UiScreenRenderingSystem"));
    std::unique_ptr<ISystem> text(MakeSystemClass("UiTextRenderingSystem"));
    // The casts reach members that ISystem does not offer and also prove that the maker built the
    // right class: a wrong type gives null and stops at the assertion. The owners above keep both
    // objects alive.
    auto* s = dynamic_cast<Rendering::Systems::UiScreenRenderingSystem*>(screen.get());
    auto* t = dynamic_cast<Rendering::Systems::UiTextRenderingSystem*>(text.get());
    ASSERT_TRUE(s && t);
    EXPECT_TRUE(s->Commands().empty());
    EXPECT_FALSE(t->LcdTextAvailable());
    EXPECT_FALSE(t->GlyphMasksPresent());
    // Despite their names, the two render passes do not count as UI systems.
    EXPECT_FALSE(s->IsUiSystem());
    EXPECT_FALSE(t->IsUiSystem());
}

TEST(EngineSystemConstruction, TheLayoutSystemStartsEmpty) {
    std::unique_ptr<ISystem> s(MakeSystemClass("UiLayoutSystem"));
    auto* layout = dynamic_cast<Ui::UiLayoutSystem*>(s.get());
    ASSERT_NE(layout, nullptr);
    // No tick has run, so no element has a layout node yet and a lookup gives null. The last
    // tick's counters must read zero as well, not leftover memory.
    EXPECT_EQ(layout->Find(1), nullptr);
    EXPECT_EQ(layout->LastTick().canvases, 0u);
    EXPECT_EQ(layout->LastTick().nodesWritten, 0u);
}

}  // namespace
