// The list of services that quorvane-run and the browser install, called as they call it:
// the document runtime's state, release and live-input slots are filled, and the scene
// load's "UI text input" reset empties the text-input records and notices.
#include <gtest/gtest.h>

#include <string>

#include "Scene/Load/SceneLoadSteps.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Engine/ProgramServices/UiProgramServices.h"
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

}  // namespace
