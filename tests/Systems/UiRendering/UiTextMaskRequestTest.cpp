// The text pass and the glyph-mask store on lavapipe: with mask faces in use (DejaVu Sans
// loaded at run time, as the browser loads it) and no mask pipelines, the text tick has the
// cache build them and, once they are usable, wakes the host with redraw bit 4; a later
// tick asks nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "graphics/Textures/TextureTestSupport.h"
#include "Host/Redraw.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/FontLoad/PumpFonts.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/GlyphPages/UiGlyphMaskPages.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

namespace {

// Each test starts with the screen-UI pipelines built, no mask pipelines and no fonts, so whatever
// mask state appears later comes from the test itself.
class UiTextMaskRequest : public QvTexTest::GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        ::unsetenv("QUORVANE_UI_GLYPH_MASKS");
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        InstallUiAndTwoDimensionalFamilies();
        // Both resets come before the build: pipelines or flags kept from an earlier test in this
        // process could make the mask pipelines look ready too soon.
        Psc::Detail::ResetForTesting();
        Graphics::Detail::ResetUiPipelineFlagsForTesting();
        Psc::CreateConstantBuffers();
        Psc::BuildFamilies(kFeatureScreenUi);
        Forget();
    }
    // Runs in the reverse order of SetUp: fonts, pages and draw data go first, then the pipelines,
    // and the base fixture last.
    void TearDown() override {
        Forget();
        Ui::UiDrawExtraction::Instance().Invalidate();
        Ui::UiDrawExtraction::Instance().Current().Clear();
        Psc::ReleaseEverything();
        Psc::Detail::ResetForTesting();
        GpuTextureTest::TearDown();
    }
    // Called at both ends of a test, so faces neither leak in nor out. The registry is cleared
    // last, after the stores that work with its font ids.
    static void Forget() {
        Ui::GlyphMasks::ResetForTesting();
        Ui::UiGlyphMaskPages::ReleaseAll();
        Ui::FontLoad::ResetForTesting();
        Ui::FontRegistry::ResetForTesting();
    }
};

TEST_F(UiTextMaskRequest, MasksInUseBuildTheMaskPipelinesAndWakeTheHost) {
    const std::filesystem::path path = std::filesystem::current_path() / "face.ttf";
    // Without overwrite_existing, a face.ttf left in the working directory by an earlier run would
    // make copy_file throw.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", path,
                               std::filesystem::copy_options::overwrite_existing);
    Ui::FontFaceRequest request;
    request.family = "Sans";
    const uint32_t font = Ui::FontLoad::LoadFaceFile(path.string(), false, request);
    // A nonzero id comes back before the load has finished; the pump below completes it.
    ASSERT_NE(font, 0u);
    ASSERT_TRUE(FontLoadTest::PumpFontsUntilIdle()) << "the face's load";
    ASSERT_NE(Ui::GlyphMasks::FaceFor(font, 14, 0, true), 0u);
    ASSERT_GT(Ui::GlyphMasks::ActiveCount(), 0u);
    // These two preconditions prove that the pipelines found after the tick were built by it.
    ASSERT_EQ(Psc::GetPSO(PipelineType::UiTextMaskKeep), nullptr);
    ASSERT_FALSE(Psc::DisplayLayerUsable());

    Rendering::Systems::UiTextRenderingSystem text;
    // Drops bits raised during setup and loading, so bit 4 can only come from the tick.
    ResetRedrawState();
    Ui::UiDrawExtraction::Instance().BeginFrame(1);
    text.Tick();
    EXPECT_NE(Psc::GetPSO(PipelineType::UiTextMaskKeep), nullptr);
    EXPECT_NE(Psc::GetPSO(PipelineType::UiTextMaskAdd), nullptr);
    EXPECT_TRUE(Psc::DisplayLayerUsable());
    // 0x10 is 1 << 4; the mask ignores other pending bits, so 0x12 would pass as well.
    EXPECT_NE(PendingRedrawBits() & 0x10u, 0u) << "bit 4 wakes the host";

    ResetRedrawState();
    Ui::UiDrawExtraction::Instance().BeginFrame(2);
    text.Tick();
    EXPECT_EQ(PendingRedrawBits() & 0x10u, 0u) << "nothing more to ask for";
}

}  // namespace
