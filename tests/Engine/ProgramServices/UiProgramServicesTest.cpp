// The list of services that quorvane-run and the browser install, called as they call it:
// the document runtime's state, release and live-input slots are filled, and the scene
// load's "UI text input" reset empties the text-input records and notices, and the host
// teardown's GPU slot releases the vector and paint states (and their textures).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Scene/Load/SceneLoadSteps.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Host/EngineServices.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/TextInput/UiTextInputState.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

TEST(UiProgramServices, FillTheDocumentSlotsAndTheSceneLoadsTextInputReset) {
    InstallUiProgramServices();
    const UiDocStateSlots& s = UiDoc::StateSlots();
    EXPECT_TRUE(s.setModelSource && s.forgetModel && s.modelTexture && s.modelSourceOf && s.validateModelSource);
    EXPECT_TRUE(s.setVectorData && s.forgetVector && s.vectorTexture && s.vectorDataOf);
    EXPECT_TRUE(s.setPaintData && s.forgetPaint && s.paintDataOf);
    EXPECT_TRUE(s.configureInput && s.removeInput && s.findInput && s.readInputStyle && s.inputTextsOf);
    std::string reason;
    EXPECT_FALSE(s.validateModelSource("m.glb", reason));
    EXPECT_EQ(reason, "src='m.glb' is not an absolute path");

    UiTextInputState::FindOrCreate(41).text = "kept until the next scene";
    UiTextInputState::FindOrCreate(42);
    UiTextInputNotices::Push({41, UiTextInputNoticeKind::Submitted, 1});
    ASSERT_EQ(UiTextInputState::Count(), 2u);
    const SceneResetEntry* reset = nullptr;
    for (const SceneResetEntry& e : SceneResetList())
        if (std::string(e.name) == "UI text input") reset = &e;
    ASSERT_NE(reset, nullptr);
    ASSERT_TRUE(reset->run) << "the scene load would skip the text-input reset";
    reset->run();
    EXPECT_EQ(UiTextInputState::Count(), 0u);
    EXPECT_EQ(UiTextInputNotices::Count(), 0u);
}

// Each holder chains its release onto the slot; one that replaced it (the render services
// did) would keep the UI's textures, and with them the render device, past the teardown.
TEST(UiProgramServices, TheTeardownSlotReleasesTheVectorAndPaintStates) {
    const EngineServices saved = MutableEngineServices();
    InstallUiProgramServices();
    UiVectorState& vectors = UiVectorState::Instance();
    UiPaintState& paints = UiPaintState::Instance();
    vectors.SetData(7, nullptr, "a.svg");
    paints.SetData(8, nullptr);
    std::shared_ptr<const UiVectorData> document;
    std::string source;
    std::shared_ptr<const UiPaintData> paint;
    ASSERT_TRUE(vectors.GetDocument(7, document, source));
    ASSERT_TRUE(paints.GetData(8, paint));
    ASSERT_TRUE(MutableEngineServices().releaseSceneRendererGpu);
    MutableEngineServices().releaseSceneRendererGpu();
    EXPECT_FALSE(vectors.GetDocument(7, document, source)) << "the vector state was not released";
    EXPECT_FALSE(paints.GetData(8, paint)) << "the paint state was not released";
    MutableEngineServices() = saved;
}

}  // namespace
