// A whole panel bake on lavapipe (validation layer on) over the engine manifest's UI tables:
// the panel resolves, renders through the UiScreen pipeline, lands on an atlas page or in
// a texture of its own, encodes, and then ends at the texture write that this build
// refuses, with the subtree still live and nothing recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/EngineTestSupport.h"
#include "Systems/UiRendering/UiBakeRender.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/Bake/UiBakeQuadUvs.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "graphics/GpuTestFixture.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;

constexpr uint64_t kActiveStatic = 0x401;
constexpr uint16_t kSolid = 0x2;

// Red goes into the lowest byte, so on a little-endian host the bytes lie in memory as r, g, b, a
// and a texel copied out of a page can be compared as one number. Rgba(0, 0, 255) is 0xFFFF0000.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// The store's boot of the UI tables, borrowed from the rows fixture.
struct TablesBoot : uirowstest::UiTablesTest {
    // Goes through a derived struct because the GPU fixture below already has another base and
    // only needs the static boot.
    static void Boot() { SetUpTestSuite(); }
};

class BakePanelGpu : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(2, QV_GRAPHICS_SHADER_ROOT);
        Graphics::InstallUiAndTwoDimensionalFamilies();
        TablesBoot::Boot();
        // The slot is filled once for the suite, not per test, so a test that empties it has to
        // put the renderer back.
        UiBake::PanelRenderer() = &UiBake::RenderPanel;  // as the UI program's services install it
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() { Psc::ReleaseEverything(); }
    void SetUp() override {
        GpuFixture::SetUp();
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        // Cached pipelines and the flags for them are reset together before the constant buffers
        // and the screen UI family are made again. The assertion on UiScreen then stops a test
        // here if the build failed, before any bake could report it less directly.
        Psc::Detail::ResetForTesting();
        Graphics::Detail::ResetUiPipelineFlagsForTesting();
        Psc::CreateConstantBuffers();
        Psc::BuildFamilies(Graphics::kFeatureScreenUi);
        ASSERT_NE(Psc::GetPSO(Graphics::PipelineType::UiScreen), nullptr);
        // The tables are booted once per suite, so the rows of the previous test have to be
        // removed here.
        for (const std::string& t : uirowstest::UiTableNames()) ASSERT_GE(dodb_table_clear(t.c_str(), t.size()), 0);
        // The bake state is shared by the process. A page left by an earlier test would break the
        // checks that count pages or expect none.
        UiBakeState::Instance() = UiBakeState{};
        UiBakeQuadUvs::Instance().Clear();
        UiDirtyCanvases::Clear();
        // The directory exists before the bake, so a missing levels/Live.uibake later means that
        // nothing was saved, not that the path could not be written.
        std::filesystem::create_directories("levels");
        UiBakeState::Instance().scenePath = "levels/Live.qvscene";
    }
    void TearDown() override {
        UiBakeState::Instance() = UiBakeState{};
        Psc::Detail::ResetForTesting();
        GpuFixture::TearDown();
    }

    // Call this before Box: it remembers the canvas size that Box divides by, and both sides are
    // zero until then.
    uint64_t Canvas(uint16_t w, uint16_t h) {
        const uint64_t c = uirowstest::NewEntities(1)[0];
        EXPECT_GE(UiStore::SpawnCanvasRow(c, UiCanvasValues{}, 1), 0);
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "ui_cw", &w, 2));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "ui_ch", &h, 2));
        canvasW_ = w, canvasH_ = h;
        return c;
    }
    // A solid box at (x, y), w x h canvas pixels, as the layout would have resolved it.
    uint64_t Box(uint64_t parent, float x, float y, float w, float h, uint32_t tint) {
        const uint64_t e = uirowstest::NewEntities(1)[0];
        UiElementValues v;
        v.parent = parent;
        v.flags = kSolid;
        EXPECT_GE(UiStore::SpawnElementRow(e, v, kActiveStatic), 0);
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "tint", &tint, 4));
        // Packs a fraction of the canvas side so that -1 maps to 0, 0 to 21845 and 2 to 65535,
        // rounding to the nearest step. For x = 8 on a side of 64 the sum is 21845 + 2730.625 +
        // 0.5, which truncates to 24576. Fractions outside -1 to 2 do not fit the 16 bits.
        const auto code = [](float px, float side) { return uint16_t(21845.0f + px / side * 21845.0f + 0.5f); };
        const uint16_t rect[4] = {code(x, canvasW_), code(y, canvasH_), code(w, canvasW_), code(h, canvasH_)};
        const char* columns[4] = {"ui_rx", "ui_ry", "ui_rw", "ui_rh"};
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, columns[i], &rect[i], 2));
        return e;
    }
    static uint16_t Flags(uint64_t e) { return uint16_t(CellOf("UiElement", e, "ui_flags")); }
    // The 9 is the length of the table name and has to change with it.
    static uint64_t ElementRows() { return Ecs::DoDB::TableHandle("UiElement", 9).RowCount(); }

    // Bakes the root and checks what every bake in this build ends with.
    void BakeExpectingTheEditorRefusal(uint64_t root, const std::vector<uint64_t>& subtree, UiBakeResult& result) {
        // The boxes were spawned straight into the store, so the hierarchy is brought up to date
        // before the bake walks from the root to its children. The flags and the row count are
        // taken after this, leaving the bake as the only thing that can change them.
        UiHierarchy::Update();
        std::vector<uint16_t> before;
        for (uint64_t e : subtree) before.push_back(Flags(e));
        const uint64_t rows = ElementRows();
        const std::string log = QvTest::CaptureLog([&] { UiBake::BakePanel(result, root, 1); });

        // Comparing the whole list demands exactly one error, so a second complaint from the
        // render or the encoder fails too.
        EXPECT_EQ(QvTest::LogMessages(log, "ERROR"),
                  std::vector<std::string>{"[UiBake] panel " + std::to_string(root) +
                                           ": baking writes assets, which needs an EDITOR build"});
        EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
        bool rendered = false;
        // The two messages bracket the stopping point: the rendered line must be there and the
        // baked line must not.
        for (const std::string& m : QvTest::LogMessages(log, "INFO")) {
            EXPECT_EQ(m.find("[UiBake] baked panel"), std::string::npos) << m;
            rendered = rendered || m.rfind("[UiBake] rendered ", 0) == 0;
        }
        EXPECT_TRUE(rendered) << log;
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "baking writes assets, which needs an EDITOR build");
        EXPECT_EQ(result.root, root);
        EXPECT_EQ(result.quad, 0u);
        EXPECT_TRUE(result.textureId.empty());
        EXPECT_EQ(result.elementCount, uint32_t(subtree.size()));
        EXPECT_NE(result.planToken, 0u);
        // The token is recomputed from the plan and the block the result reports, so the two
        // cannot drift apart whether or not the picture went onto a page.
        EXPECT_EQ(result.token, UiBake::PlacementToken(result.planToken, result.block));

        // The subtree stays live: no flag changed, no quad, nothing recorded or saved.
        for (size_t i = 0; i < subtree.size(); ++i) EXPECT_EQ(Flags(subtree[i]), before[i]) << subtree[i];
        EXPECT_EQ(ElementRows(), rows);
        const UiBakeState& state = UiBakeState::Instance();
        EXPECT_TRUE(state.entries.empty());
        EXPECT_TRUE(state.quadOf.empty());
        EXPECT_TRUE(state.rootOf.empty());
        EXPECT_TRUE(state.ssOf.empty());
        EXPECT_FALSE(state.unbaking);
        EXPECT_EQ(UiBakeQuadUvs::Instance().Count(), 0u);
        EXPECT_FALSE(std::filesystem::exists("levels/Live.uibake"));
    }

    float canvasW_ = 0, canvasH_ = 0;
};

// Packed rectangles decode exactly only at the canvas's edges, so each root fills its
// canvas and the union rectangle is the canvas's.
TEST_F(BakePanelGpu, AnEligiblePanelRendersOntoAPageAndEndsAtTheEditorRefusal) {
    const uint64_t canvas = Canvas(64, 32);
    const uint32_t kRed = Rgba(255, 0, 0), kBlue = Rgba(0, 0, 255);
    const uint64_t root = Box(canvas, 0, 0, 64, 32, kRed);
    const uint64_t child = Box(root, 8, 8, 16, 8, kBlue);

    UiBakeResult result;
    BakeExpectingTheEditorRefusal(root, {root, child}, result);
    EXPECT_EQ(result.rect.x, 0);
    EXPECT_EQ(result.rect.y, 0);
    EXPECT_EQ(result.rect.w, 64u);
    EXPECT_EQ(result.rect.h, 32u);
    EXPECT_EQ(result.texelW, 64u);
    EXPECT_EQ(result.texelH, 32u);

    // The picture went onto page 0 and the page holds it where the block says.
    const UiBakeAtlasBlock& b = result.block;
    ASSERT_TRUE(b.paged);
    EXPECT_EQ(b.pg, 0u);
    EXPECT_EQ(b.aw, 64u);
    EXPECT_EQ(b.ah, 32u);
    EXPECT_NE(result.token, result.planToken) << "the placement is mixed into the token";
    const UiBakeState& state = UiBakeState::Instance();
    ASSERT_EQ(state.pages.size(), 1u);
    const UiBakeAtlasPage& page = state.pages[0];
    ASSERT_EQ(page.width, b.apw);
    ASSERT_EQ(page.height, b.aph);
    // These bounds, with the page size checks above, keep the lambda's indexing inside the page.
    ASSERT_LE(b.ax + b.aw, page.width);
    ASSERT_LE(b.ay + b.ah, page.height);
    EXPECT_TRUE(page.textureId.empty()) << "the page got no texture: nothing was written";
    // Takes coordinates relative to the block: its corner (ax, ay) is added before indexing the
    // page's rows of four-byte texels.
    const auto at = [&](uint32_t x, uint32_t y) {
        uint32_t v = 0;
        std::memcpy(&v, &page.pixels[(size_t(b.ay + y) * page.width + b.ax + x) * 4], 4);
        return v;
    };
    // The child covers x 8 to 23 and y 8 to 15. These points avoid it, (40, 10) lying in its rows
    // but to its right, and they stay at least one texel inside the root's outline.
    for (const auto& [x, y] : {std::pair{1u, 1u}, {62u, 30u}, {4u, 20u}, {40u, 10u}})
        EXPECT_EQ(at(x, y), kRed) << "the root's fill at " << x << "," << y;
    // Each point is at least two texels inside the child, away from its edges.
    for (const auto& [x, y] : {std::pair{10u, 10u}, {21u, 13u}, {16u, 12u}})
        EXPECT_EQ(at(x, y), kBlue) << "the child over it at " << x << "," << y;
}

TEST_F(BakePanelGpu, APanelTooWideForAPageRendersAsItsOwnTextureAndEndsTheSame) {
    // Only the width is out of the ordinary; the 20 rows are fewer than the 32 that went onto a
    // page in the test above.
    const uint64_t canvas = Canvas(2100, 20);
    const uint64_t root = Box(canvas, 0, 0, 2100, 20, Rgba(0, 200, 0));

    UiBakeResult result;
    BakeExpectingTheEditorRefusal(root, {root}, result);
    EXPECT_EQ(result.texelW, 2100u);
    EXPECT_EQ(result.texelH, 20u);
    EXPECT_FALSE(result.block.paged);
    EXPECT_EQ(result.block.apw, 0u);
    EXPECT_TRUE(UiBakeState::Instance().pages.empty()) << "no page is claimed for an own texture";
    EXPECT_EQ(UiBakeState::Instance().pagesClaimed, 0u);
}

// The UI layer reaches the render pass only through its slot: without it a bake fails by
// name, once in the log, and leaves the subtree, the maps and the pages untouched.
TEST_F(BakePanelGpu, WithoutTheRendererSlotABakeSaysSoAndChangesNothing) {
    const uint64_t canvas = Canvas(64, 32);
    const uint64_t root = Box(canvas, 0, 0, 64, 32, Rgba(255, 0, 0));
    UiHierarchy::Update();
    const uint16_t before = Flags(root);
    UiBake::PanelRenderer() = nullptr;
    // The empty slot is noted in the log only once, so an earlier note would leave this test with
    // none to count.
    ResetEmptySlotNotes();
    UiBakeResult first, second;
    const std::string log = QvTest::CaptureLog([&] {
        // Two bakes separate the two kinds of report: each result must carry the message, while
        // the log gets a single line for both.
        UiBake::BakePanel(first, root, 1);
        UiBake::BakePanel(second, root, 1);
    });
    // Put back before the first check, because later tests rely on the renderer installed at suite
    // start.
    UiBake::PanelRenderer() = &UiBake::RenderPanel;
    for (const UiBakeResult* r : {&first, &second}) {
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->message, "no UI bake renderer installed");
        EXPECT_EQ(r->quad, 0u);
    }
    size_t notes = 0;
    // Each search starts one character past the last hit, so the loop ends after the final note
    // and leaves the count at zero if there is none.
    for (size_t at = log.find("[Host] no UI bake renderer installed: skipped"); at != std::string::npos;
         at = log.find("[Host] no UI bake renderer installed: skipped", at + 1))
        ++notes;
    EXPECT_EQ(notes, 1u) << log;
    EXPECT_EQ(log.find("[UiBake] rendered "), std::string::npos) << log;
    EXPECT_EQ(Flags(root), before);
    EXPECT_TRUE(UiBakeState::Instance().entries.empty());
    EXPECT_TRUE(UiBakeState::Instance().pages.empty());
}

}  // namespace
