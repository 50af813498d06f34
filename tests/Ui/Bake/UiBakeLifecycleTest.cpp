// The life of baked panels in the engine host as a UI program boots it (offscreen, on the
// software Vulkan driver): real UI tables, real manifests beside a scene in a temporary
// folder, and a catalogued PNG page loaded through the asset catalogue. Covers the manifest
// load and its warning, the pump's wait for canvas sizes, the manifest check with its
// degrade reasons and atlas-rectangle rule, un-baking through the element row writers, the
// texture slots and flags, and a panel whose quad comes back at load and draws in the next
// frame in place of its subtree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Assets/Catalogue.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Support/EngineHostFixture.h"
#include "Support/EngineTestSupport.h"
#include "Support/HostTableRows.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using QvTest::AppendZeroedRows;
using QvTest::WritableCells;

namespace {

// The two tag bits the helpers set. An element carries both, a canvas only kActive, and dropping
// kStatic from a panel's child is enough for ResolveRoot to refuse the panel's plan.
constexpr uint64_t kActive = 1, kStatic = 1ull << 10;
constexpr const char* kScene = "levels/Main.qvscene";
// Same folder and stem as kScene, because the load derives the manifest's place from the scene
// path. The tests write through Dir() / kManifest and also hand the bare path to
// UiBakeManifest::Load, so relative paths must resolve inside Dir().
constexpr const char* kManifest = "levels/Main.uibake";
constexpr const char* kPageUuid = "5EED0000BA4E0001";
constexpr const char* kOtherUuid = "5EED0000BA4E0002";  // not catalogued

// These reasons stand in the order in which the check tries them: gone, stale, texture, atlas
// rectangle, authored. After them comes the plan's own refusal message, which has no constant here
// because the test asks ResolveRoot for it.
const char* const kGone = "the baked subtree is not in the loaded scene";
const char* const kStale = "the manifest entry was marked stale by an edit";
const char* const kTexture = "the baked texture did not resolve";
const char* const kAtlas =
    "the recorded atlas-page rect leaves its page or overlaps another panel's, so the quad would present a "
    "neighbour's pixels";
const char* const kAuthored = "the subtree was authored since the bake";

// The whole log line, level prefix included, so the tests pin its exact wording. A change to the
// warning's text in the bake code has to be made here too.
std::string Degrades(uint64_t eid, const std::string& reason) {
    return "[WARN] [UiBake] panel " + std::to_string(eid) + " degrades to LIVE rendering: " + reason +
           ". The baked picture is not shown; re-bake to restore it.";
}

// The "[UiBake]" lines of the log, from the one numbered `from` on.
std::vector<std::string> BakeLines(size_t from = 0) {
    // `from` counts only lines that passed the filter, not raw log messages. A test takes
    // BakeLines().size() as its mark and later passes it back to see what was added. With 3 bake
    // lines in the log and from = 3 the result is empty, and the std::min keeps a larger mark from
    // erasing past the end.
    std::vector<std::string> out;
    for (const std::string& m : QvTest::LogMessages())
        if (m.find("[UiBake]") != std::string::npos) out.push_back(m);
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(std::min(from, out.size())));
    return out;
}

// The default page size of 256 by 128 is that of the PNG WritePage makes. The hostile cases pass
// other sizes to record a page that disagrees with another entry or has no width.
UiBakeAtlasBlock Paged(uint32_t pg, uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t apw = 256,
                       uint32_t aph = 128) {
    UiBakeAtlasBlock b;
    b.paged = true;
    b.pg = pg;
    b.ax = ax, b.ay = ay, b.aw = aw, b.ah = ah, b.apw = apw, b.aph = aph;
    return b;
}

// The value expected for a 16-bit texture coordinate, rounded to nearest: texel 1 of 256 gives
// (65535 + 128) / 256 = 256, and texel 53 gives 13568. The 64-bit arithmetic leaves room for the
// product, the cap keeps an edge past the page at 65535, and a size of 0 gives 0 instead of
// dividing by it.
uint16_t Normalised(uint64_t a, uint64_t size) { return size == 0 ? 0 : uint16_t(std::min<uint64_t>(65535, (a * 65535 + size / 2) / size)); }

// Each test gets a freshly booted engine with empty UI tables, a catalogued page and a cleared
// bake state. The usual course is Canvas, MakePanel, EntryFor, WriteManifest, LoadScene and then
// UiBake::Pump, since loading only reads the entries and the check runs in a pump.
class BakeLifecycle : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        // Installed before the boot, so the host's frames find the UI program's services. The
        // tests that go through EngineHost::Frame need the bake pump among them.
        InstallUiProgramServices();
        EngineHostConfig c = QvTest::EmptyWorldConfig("UiBakeLifecycle");
        c.runMode = 1;
        const BootResult boot = EngineHost::Boot(c);
        ASSERT_TRUE(boot.ok) << boot.message;
        // The device must be up before anything loads a texture, so the setup waits for its task
        // here.
        Graphics::JoinDeviceTask();
        // Each table must exist before it is cleared; a missing one stops the setup with its name.
        // Clearing drops the rows left by the boot, so row and instance checks see only what a
        // test appended.
        for (const char* t : {"UiCanvas", "UiElement", "UiText", "UiViewport", "UiPaint"}) {
            ASSERT_TRUE(Ecs::DoDB::TableHandle::FromName(t).Found()) << "no " << t << " table after boot";
            ASSERT_GE(dodb_table_clear(t, std::strlen(t)), 0) << t;
        }
        // Brings the hierarchy into line with the tables just emptied, before a test adds its
        // first parent link.
        UiHierarchy::Update();
        SpriteTextureTable::Reset();
        std::filesystem::create_directories(Dir() / "levels");
        WritePage();
        // The bake state is a singleton, so whatever an earlier test left in it must go. Loading
        // an empty scene path then leaves no scene path, no entries and no pending check.
        UiBake::ResetForScene();
        UiBake::LoadForScene("");
    }
    void TearDown() override {
        // Cleared while the engine is still up, before the base fixture takes it down. The
        // catalogue is emptied too, as it names files in this test's temporary folder.
        UiBake::ResetForScene();
        UiBake::LoadForScene("");
        AssetsRepository::ClearCatalogue();
        QvTest::EngineHostFixture::TearDown();
    }

    // A 256 x 128 page whose texel (x, y) is (x, y, 7, 255), catalogued under kPageUuid.
    void WritePage() {
        std::vector<uint8_t> rgba(256 * 128 * 4);
        for (uint32_t y = 0; y < 128; ++y)
            for (uint32_t x = 0; x < 256; ++x) {
                // Four bytes per texel, rows top to bottom with no padding. Both coordinates fit a
                // byte, x up to 255 and y up to 127.
                uint8_t* p = &rgba[(y * 256 + x) * 4];
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 255;
            }
        std::vector<uint8_t> png;
        ASSERT_TRUE(Graphics::GpuReadback::EncodeRgba8Png(rgba.data(), 256, 128, png));
        std::filesystem::create_directories(Dir() / "Assets/Baked");
        QvTest::WriteWhole(Dir() / "Assets/Baked/Main_uipage0.png", std::string(png.begin(), png.end()));
        // The sidecar file beside an image gives it its uuid; without this line kPageUuid would
        // not resolve and every entry using it would degrade for its texture.
        QvTest::WriteWhole(Dir() / "Assets/Baked/Main_uipage0.png.mt", std::string("uuid:") + kPageUuid + "\n");
        // Catalogued, but not an image.
        QvTest::WriteWhole(Dir() / "Assets/Baked/broken.png", "not a png");
        QvTest::WriteWhole(Dir() / "Assets/Baked/broken.png.mt", "uuid:5EED0000BA4E0003\n");
        // The directory is catalogued after all four files are on disk, and into an emptied
        // catalogue, so only this folder's assets can resolve.
        AssetsRepository::ClearCatalogue();
        AssetsRepository::CatalogueDirectory("Assets");
    }

    // A canvas with its size already set, as if a layout had run. Passing 0 for either side makes
    // a canvas that still lacks a size, which is what holds back the manifest check. The entity id
    // is read back from the appended row.
    static uint64_t Canvas(uint16_t w, uint16_t h) {
        const uint64_t row = AppendZeroedRows("UiCanvas", 1);
        WritableCells<uint64_t>("UiCanvas", "tags")[row] = kActive;
        WritableCells<uint16_t>("UiCanvas", "ui_cw")[row] = w;
        WritableCells<uint16_t>("UiCanvas", "ui_ch")[row] = h;
        WritableCells<uint32_t>("UiCanvas", "ui_tint")[row] = 0xFFFFFFFFu;
        WritableCells<uint8_t>("UiCanvas", "ui_pixel_snap")[row] = 1;
        return WritableCells<uint64_t>("UiCanvas", "entity_id")[row];
    }
    // A visible static element whose resolved rectangle is given in fractions of the canvas.
    static uint64_t Element(uint64_t parent, float x, float y, float w, float h, uint64_t tags = kActive | kStatic) {
        // The cells are written straight into the table, past the UiStore writers, so building a
        // panel never counts as an authored write that could un-bake something.
        const uint64_t row = AppendZeroedRows("UiElement", 1);
        WritableCells<uint64_t>("UiElement", "ui_parent")[row] = parent;
        WritableCells<uint64_t>("UiElement", "tags")[row] = tags;
        // 0x02 is the flags value a live element has in these tests. A baked-out element has 0x80
        // added to it, giving 0x82.
        WritableCells<uint16_t>("UiElement", "ui_flags")[row] = 0x02;
        WritableCells<uint32_t>("UiElement", "tint")[row] = 0xFF3366CCu;
        WritableCells<uint16_t>("UiElement", "ui_rx")[row] = PackUiPosition(x);
        WritableCells<uint16_t>("UiElement", "ui_ry")[row] = PackUiPosition(y);
        WritableCells<uint16_t>("UiElement", "ui_rw")[row] = PackUiPosition(w);
        WritableCells<uint16_t>("UiElement", "ui_rh")[row] = PackUiPosition(h);
        // The parent was written directly into the column, so the hierarchy has to be told. The
        // link takes effect at the next UiHierarchy::Update.
        UiHierarchy::NoteParentWrite();
        return WritableCells<uint64_t>("UiElement", "entity_id")[row];
    }
    static uint16_t Flags(uint64_t entity) {
        // Starts as a value no element here has. If the read finds no row and leaves it alone, a
        // comparison with 0x02 or a check that 0x80 is clear fails instead of passing by luck.
        uint16_t f = 0xFFFF;
        UiStore::ReadCell(UiTables::kElement, entity, "ui_flags", &f, 2);
        return f;
    }

    struct Panel {
        uint64_t root = 0, child = 0;
    };
    // A root with one child, inside the given fraction rectangle of the canvas.
    static Panel MakePanel(uint64_t canvas, float x, float y) {
        Panel p;
        // Both rectangles are in canvas fractions, so the child's offset is added to the root's
        // own position. On a 256 by 128 canvas the root's 0.2 is 51.2 by 25.6 pixels, which the 52
        // by 26 blocks cover; the child's 0.1 needs 26 by 13.
        p.root = Element(canvas, x, y, 0.2f, 0.2f);
        p.child = Element(p.root, x + 0.05f, y + 0.05f, 0.1f, 0.1f);
        // EntryFor resolves the root through the hierarchy, so the new parent links must be in
        // place before this returns.
        UiHierarchy::Update();
        return p;
    }

    // The entry a bake of the root would have recorded, with the given texture and block.
    static UiBakeEntry EntryFor(uint64_t root, const std::string& uuid, const UiBakeAtlasBlock& block) {
        UiBakePlan plan;
        // The result is ignored on purpose: a refused plan still yields a token, and the
        // refused-panel case needs an entry whose token matches such a plan.
        UiBake::ResolveRoot(root, 1, plan);
        UiBakeEntry e;
        e.eid = root;
        e.canvas = plan.canvas;
        e.uuid = uuid;
        e.x = plan.verdict.x, e.y = plan.verdict.y, e.w = plan.verdict.w, e.h = plan.verdict.h;
        // When plan.qp is the canvas itself the entry stores 0; any other value is stored as it
        // is.
        e.qp = plan.qp == plan.canvas ? 0 : plan.qp;
        e.ox = plan.ox, e.oy = plan.oy;
        e.z = plan.z;
        e.ss = 1;
        e.block = block;
        // The token covers the plan and the atlas block together, so it must be made from the
        // block that the entry carries. Tests that want a mismatch flip a bit of it afterwards.
        e.token = UiBake::PlacementToken(plan.token, block);
        return e;
    }

    void WriteManifest(const std::vector<UiBakeEntry>& entries) {
        QvTest::WriteWhole(Dir() / kManifest, UiBakeManifest::Write(entries));
    }
    std::string Manifest() const { return QvTest::ReadWhole(Dir() / kManifest); }

    // What the scene load does for the bake: the step Scene::Load runs after the UI documents.
    static void LoadScene() { SceneLoadSteps::LoadBakeManifest(kScene); }
    // The live singleton, not a copy. Tests read it and also write to it, to plant leftovers or
    // requests that the code under test has to deal with.
    static UiBakeState& State() { return UiBakeState::Instance(); }
};

// ---------------------------------------------------------------------------------------

TEST_F(BakeLifecycle, SetElementFlagsWritesOnlyTheCellOfTheElementsRow) {
    const uint64_t canvas = Canvas(256, 128);
    const uint64_t a = Element(canvas, 0, 0, 0.1f, 0.1f);
    const uint64_t b = Element(canvas, 0.5f, 0, 0.1f, 0.1f);
    // The target is the second row, so a writer that ignored the entity and took the first row
    // would fail. 0x82 is the live 0x02 with the baked-out bit 0x80.
    EXPECT_TRUE(UiBake::SetElementFlags(b, 0x82));
    EXPECT_EQ(Flags(b), 0x82);
    EXPECT_EQ(Flags(a), 0x02) << "the other row is untouched";
    EXPECT_TRUE(UiBake::SetElementFlags(b, 0x02));
    EXPECT_EQ(Flags(b), 0x02);
    EXPECT_FALSE(UiBake::SetElementFlags(canvas, 0x80)) << "a canvas has no UiElement row";
    EXPECT_FALSE(UiBake::SetElementFlags(0, 0x80));
    // A newly allocated id that has no row in any table, as opposed to the canvas above, which has
    // a row but in another table.
    EXPECT_FALSE(UiBake::SetElementFlags(AllocateEntityId1(), 0x80));
}

TEST_F(BakeLifecycle, TextureSlotsComeFromCataloguedImagesOnly) {
    // Slot 0 means no texture. The manifest check turns it into the "did not resolve" reason.
    EXPECT_EQ(UiBake::TextureSlotForUuid(""), 0u);
    EXPECT_EQ(UiBake::TextureSlotForUuid(kOtherUuid), 0u) << "not catalogued";
    EXPECT_EQ(UiBake::TextureSlotForUuid("5EED0000BA4E0003"), 0u) << "catalogued, but the image does not load";
    const uint32_t slot = UiBake::TextureSlotForUuid(kPageUuid);
    ASSERT_NE(slot, 0u);
    EXPECT_EQ(UiBake::TextureSlotForUuid(kPageUuid), slot) << "registered once";
    EXPECT_EQ(UiBake::TextureSlotForUuid("5eed0000ba4e0001"), slot) << "hex digits in either case";
    Graphics::Texture* texture = Assets::AssetsRepository::Get<Graphics::Texture>(0x5EED0000BA4E0001ull);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(SpriteTextureTable::Texture(slot), texture) << "the sprite table holds the loaded page";
    EXPECT_EQ(Assets::AssetsRepository::Get<Graphics::Texture>(0x5EED0000BA4E0001ull), texture) << "loaded once";
    // A scene load empties the sprite table; the same image registers again from the cache.
    SpriteTextureTable::Reset();
    const uint32_t again = UiBake::TextureSlotForUuid(kPageUuid);
    EXPECT_NE(again, 0u);
    EXPECT_EQ(SpriteTextureTable::Texture(again), texture);
}

TEST_F(BakeLifecycle, ResetForSceneEmptiesEveryPartOfTheState) {
    UiBakeState& s = State();
    // Every part gets a value unlike its empty state, so a field that the reset forgets shows up.
    // The ids describe one panel: root 1, quad 2 and element 3, with quadOf going from root to
    // quad and rootOf from element to root. A new field in the state needs a line here and a check
    // below.
    s.entries.resize(2);
    s.scheduler.baked.push_back({1, 2, 3});
    s.scheduler.queue.push_back({1, 2, false});
    s.quadOf[1] = 2;
    s.rootOf[3] = 1;
    s.ssOf[1] = 2;
    s.pages.resize(1);
    s.pagesClaimed = 3;
    UiBakeQuadUvs::Instance().Set(99, Paged(0, 1, 1, 10, 10));
    s.frame = 9;
    s.validationWait = 5;
    s.unbaking = true;
    UiBake::ResetForScene();
    EXPECT_TRUE(s.entries.empty());
    EXPECT_TRUE(s.scheduler.baked.empty());
    EXPECT_TRUE(s.scheduler.queue.empty());
    EXPECT_TRUE(s.quadOf.empty() && s.rootOf.empty() && s.ssOf.empty());
    EXPECT_TRUE(s.pages.empty());
    EXPECT_EQ(s.pagesClaimed, 0u);
    EXPECT_EQ(UiBakeQuadUvs::Instance().Count(), 0u);
    EXPECT_EQ(s.frame, 0u);
    EXPECT_EQ(s.validationWait, 0);
    EXPECT_FALSE(s.unbaking);
    // The two scheduler limits are settings rather than leftovers: after a reset they hold 1 and
    // 30, not zero.
    EXPECT_EQ(s.scheduler.maxPerPump, 1u);
    EXPECT_EQ(s.scheduler.rebakeInterval, 30u);
}

TEST_F(BakeLifecycle, ScenesWithoutPanelsWaitForNothingAndLogNothing) {
    struct Case {
        const char* name;
        bool write;
        std::string text;
    };
    const std::vector<Case> cases = {{"no manifest", false, ""}, {"header only", true, "uibake 1\n"}};
    for (const Case& c : cases) {
        std::filesystem::remove(Dir() / kManifest);
        if (c.write) QvTest::WriteWhole(Dir() / kManifest, c.text);
        // Planted page claims, so the checks below prove that a load clears them even when it
        // brings no entries.
        State().pagesClaimed = 2;
        State().pages.resize(1);
        LoadScene();
        EXPECT_EQ(State().scenePath, kScene) << c.name;
        EXPECT_TRUE(State().entries.empty()) << c.name;
        EXPECT_EQ(State().validationWait, 0) << c.name;
        EXPECT_EQ(State().pagesClaimed, 0u) << c.name;
        EXPECT_TRUE(State().pages.empty()) << c.name;
        // More pumps than the longest wait of 16, so a check that had been scheduled by mistake
        // would have run and could have logged. The count of 20 holds in the second case as well,
        // which shows that the load sets the frame counter back to zero.
        for (int i = 0; i < 20; ++i) UiBake::Pump();
        EXPECT_EQ(State().frame, 20u) << c.name;
        EXPECT_TRUE(BakeLines().empty()) << c.name;
    }
    EXPECT_EQ(Manifest(), "uibake 1\n") << "loading rewrites nothing";
    UiBake::LoadForScene("");
    EXPECT_TRUE(State().scenePath.empty());
    EXPECT_EQ(State().validationWait, 0);
}

TEST_F(BakeLifecycle, AManifestThatDoesNotParseWarnsOnceAndBakesNothingIn) {
    const uint64_t canvas = Canvas(256, 128);
    const Panel p = MakePanel(canvas, 0.1f, 0.1f);
    const std::string bad = "uibake 1\npanel eid=" + std::to_string(p.root) + "\n";
    QvTest::WriteWhole(Dir() / kManifest, bad);
    LoadScene();
    EXPECT_TRUE(State().entries.empty());
    EXPECT_EQ(State().validationWait, 0);
    // Goes past the 16-pump limit to show that the single warning is all there is: with no entries
    // kept, no panel gets a degrade line of its own.
    for (int i = 0; i < 20; ++i) UiBake::Pump();
    const std::vector<std::string> lines = BakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("[WARN] [UiBake] ") + kManifest +
                            ": line 2: a panel row needs both eid= and uuid= -- every panel in it renders live");
    EXPECT_TRUE(State().quadOf.empty());
    EXPECT_EQ(Flags(p.root), 0x02);
    EXPECT_EQ(Manifest(), bad) << "the file stays as it was";
}

TEST_F(BakeLifecycle, TheCheckWaitsForCanvasSizesAtMostSixteenPumps) {
    // Sized canvases: checked on the first pump.
    const uint64_t canvas = Canvas(256, 128);
    // An id that no element has, so the entry is bound to fail the check. Its warning then marks
    // the pump in which the check ran.
    UiBakeEntry gone;
    gone.eid = AllocateEntityId1();
    gone.canvas = canvas;
    gone.uuid = kPageUuid;
    WriteManifest({gone});
    LoadScene();
    // A load with at least one entry sets the countdown to 16, and finishing the check sets it to
    // 0, whichever pump that happens in.
    EXPECT_EQ(State().validationWait, 16);
    UiBake::Pump();
    EXPECT_EQ(BakeLines(), std::vector<std::string>{Degrades(gone.eid, kGone)});
    EXPECT_EQ(State().validationWait, 0);
    for (int i = 0; i < 40; ++i) UiBake::Pump();
    EXPECT_EQ(BakeLines().size(), 1u) << "checked once per load";

    // A recorded canvas that never gets a size: checked on the sixteenth pump.
    UiBakeEntry unsized = gone;
    unsized.eid = AllocateEntityId1();
    // A width of 0 counts as no size even though the height is set. This one canvas holds back the
    // whole manifest, including the entry whose canvas is ready.
    unsized.canvas = Canvas(0, 128);
    WriteManifest({gone, unsized});
    LoadScene();
    // The countdown reads 15 after the first pump and 1 after the fifteenth, with only the line
    // from the first load in the log. The sixteenth pump stops waiting and checks both entries,
    // which makes three lines.
    for (int i = 1; i <= 15; ++i) {
        UiBake::Pump();
        ASSERT_EQ(BakeLines().size(), 1u) << "pump " << i;
        ASSERT_EQ(State().validationWait, 16 - i);
    }
    UiBake::Pump();
    const std::vector<std::string> lines = BakeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], Degrades(gone.eid, kGone));
    EXPECT_EQ(lines[2], Degrades(unsized.eid, kGone));
    EXPECT_EQ(State().validationWait, 0);
}

TEST_F(BakeLifecycle, EachEntryDegradesWithTheFirstReasonThatApplies) {
    const uint64_t canvas = Canvas(256, 128);
    // Six panels spaced at least a quarter of the canvas apart, wider than their 0.2, so none
    // covers another. Each entry below is given faults that belong to later reasons as well, so a
    // change in the order of the checks changes a message.
    const Panel stale = MakePanel(canvas, 0.0f, 0.0f);
    const Panel texture = MakePanel(canvas, 0.25f, 0.0f);
    const Panel atlas = MakePanel(canvas, 0.5f, 0.0f);
    const Panel authored = MakePanel(canvas, 0.75f, 0.0f);
    const Panel refused = MakePanel(canvas, 0.0f, 0.5f);
    const Panel good = MakePanel(canvas, 0.5f, 0.5f);

    // Gone, and stale as well.
    UiBakeEntry eGone;
    eGone.eid = AllocateEntityId1();
    eGone.canvas = canvas;
    eGone.uuid = kPageUuid;
    eGone.stale = true;
    // Stale, with an uncatalogued texture and a bad rectangle as well.
    UiBakeEntry eStale = EntryFor(stale.root, kOtherUuid, Paged(4, 0, 0, 10, 10));
    eStale.stale = true;
    // No texture, and a bad rectangle and token as well.
    UiBakeEntry eTexture = EntryFor(texture.root, kOtherUuid, Paged(1, 250, 0, 10, 10));
    eTexture.token ^= 1;
    // A rectangle past its page, and a wrong token as well.
    UiBakeEntry eAtlas = EntryFor(atlas.root, kPageUuid, Paged(1, 200, 0, 57, 10));
    eAtlas.token ^= 1;
    // The authored and refused panels' children lose their Static tag before the entries are
    // made: both plans are refused, and only the refused one's token is left to match.
    for (uint64_t child : {authored.child, refused.child}) {
        // The tag is replaced in the table itself, which leaves no authored write behind. EntryFor
        // runs after this, so its token already reflects the missing Static tag.
        uint64_t row = 0;
        ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, child, row));
        WritableCells<uint64_t>("UiElement", "tags")[row] = kActive;
    }
    // Authored since the bake, and its plan refused as well.
    UiBakeEntry eAuthored = EntryFor(authored.root, kPageUuid, Paged(2, 0, 0, 52, 26));
    // One changed bit is enough: the token is compared as a whole, and the mismatch is reported
    // before the plan's refusal.
    eAuthored.token ^= 0x100;
    // A token that matches but a plan that is refused.
    const UiBakeEntry eRefused = EntryFor(refused.root, kPageUuid, Paged(2, 60, 0, 52, 26));
    const UiBakeEntry eGood = EntryFor(good.root, kPageUuid, Paged(0, 1, 1, 52, 26));
    UiBakePlan refusedPlan;
    // Resolved here to get the refusal text from the planner itself, so the expected line follows
    // any change in its wording.
    ASSERT_FALSE(UiBake::ResolveRoot(refused.root, 1, refusedPlan));
    ASSERT_FALSE(refusedPlan.message.empty());

    WriteManifest({eGone, eStale, eTexture, eAtlas, eAuthored, eRefused, eGood});
    LoadScene();
    UiBake::Pump();
    // One line per failed entry, in manifest order. The sound entry, last in the manifest, logs
    // nothing.
    const std::vector<std::string> expected = {
        Degrades(eGone.eid, kGone),           Degrades(eStale.eid, kStale),
        Degrades(eTexture.eid, kTexture),     Degrades(eAtlas.eid, kAtlas),
        Degrades(eAuthored.eid, kAuthored),   Degrades(eRefused.eid, refusedPlan.message),
    };
    EXPECT_EQ(BakeLines(), expected);
    EXPECT_EQ(State().entries.size(), 7u) << "degraded entries stay in the manifest";
    for (const Panel* p : {&stale, &texture, &atlas, &authored, &refused}) {
        EXPECT_EQ(State().quadOf.count(p->root), 0u);
        EXPECT_EQ(Flags(p->root) & 0x80, 0) << p->root;
        EXPECT_EQ(Flags(p->child) & 0x80, 0) << p->child;
    }
    ASSERT_EQ(State().quadOf.count(good.root), 1u) << "the sound entry puts its quad back";
    EXPECT_EQ(Flags(good.root) & 0x80, 0x80);
    EXPECT_EQ(Flags(good.child) & 0x80, 0x80);
    EXPECT_EQ(State().rootOf.at(good.child), good.root);
    EXPECT_EQ(UiBakeQuadUvs::Instance().Count(), 1u) << "only the kept entry's rectangle is sampled";
    // Only the sound entry on page 0 counts, giving 0 + 1 = 1, although degraded entries name
    // pages 1, 2 and 4.
    EXPECT_EQ(State().pagesClaimed, 1u);
    ASSERT_EQ(State().scheduler.baked.size(), 1u);
    EXPECT_EQ(State().scheduler.baked[0].root, good.root);
    // Read back from disk, because putting a quad back rewrites the file. Degraded entries must
    // survive that rewrite with their stale mark and place in the order, or one load would lose
    // them for good.
    std::vector<UiBakeEntry> onDisk;
    std::string error;
    ASSERT_TRUE(UiBakeManifest::Load(kManifest, onDisk, error)) << error;
    ASSERT_EQ(onDisk.size(), 7u) << "the spawn rewrote the manifest with every entry";
    EXPECT_TRUE(onDisk[1].stale);
    EXPECT_EQ(onDisk[6].eid, good.root);
    EXPECT_EQ(onDisk[6].token, eGood.token);
}

// `bad` runs parallel to `blocks`: bad[i] tells whether the panel made from blocks[i] must
// degrade.
struct AtlasCase {
    const char* name;
    std::vector<UiBakeAtlasBlock> blocks;  // one panel each
    std::vector<bool> bad;
};

TEST_F(BakeLifecycle, HostileAtlasRectanglesDegradeOnlyTheirOwnEntries) {
    // Near the top of the 32-bit range, where a plain sum wraps: (big - 5) + 10 comes out as 4,
    // which would look well inside a 256-wide page. The same with big - 3 gives 6 for the bottom
    // edge.
    const uint32_t big = std::numeric_limits<uint32_t>::max();
    // Rectangles are half open: one covering 0 to 50 and one starting at 50 do not overlap, while
    // 1 to 51 and 40 to 90 do, and then both entries fail. Two sizes recorded for one page also
    // fail both, even with the rectangles apart. Page 3 is accepted and page 4 is not. The last
    // case ends exactly at 246 + 10 = 256 and 118 + 10 = 128, which still fits.
    const std::vector<AtlasCase> cases = {
        {"overlapping on one page", {Paged(0, 1, 1, 50, 20), Paged(0, 40, 10, 50, 20)}, {true, true}},
        {"sharing only an edge", {Paged(0, 0, 0, 50, 20), Paged(0, 50, 0, 50, 20), Paged(0, 0, 20, 50, 20)},
         {false, false, false}},
        {"overlapping on different pages", {Paged(0, 1, 1, 50, 20), Paged(1, 1, 1, 50, 20)}, {false, false}},
        {"one page recorded at two sizes", {Paged(0, 0, 0, 10, 10, 256, 128), Paged(0, 100, 100, 10, 10, 256, 256)},
         {true, true}},
        {"page 4", {Paged(4, 0, 0, 10, 10), Paged(3, 0, 0, 10, 10)}, {true, false}},
        {"past the page's right edge", {Paged(0, 250, 0, 7, 10)}, {true}},
        {"past the page's bottom edge", {Paged(0, 0, 120, 10, 9)}, {true}},
        {"wider than its page", {Paged(0, 0, 0, 257, 10)}, {true}},
        {"a sum that wraps in 32 bits", {Paged(0, big - 5, 0, 10, 10), Paged(0, 0, big - 3, 10, 10)}, {true, true}},
        {"an empty rectangle", {Paged(0, 5, 5, 0, 10)}, {true}},
        {"a page without a size", {Paged(0, 0, 0, 10, 10, 0, 128)}, {true}},
        {"a page's last texels", {Paged(0, 246, 118, 10, 10)}, {false}},
    };
    for (const AtlasCase& c : cases) {
        // All cases share one boot, so rows and bake state from the previous case are dropped
        // first; otherwise its quads would add to the counts below. The log cannot be dropped,
        // hence the mark.
        for (const char* t : {"UiCanvas", "UiElement"}) ASSERT_GE(dodb_table_clear(t, std::strlen(t)), 0);
        UiBake::ResetForScene();
        const size_t mark = BakeLines().size();
        const uint64_t canvas = Canvas(256, 128);
        std::vector<Panel> panels;
        std::vector<UiBakeEntry> entries;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            // Steps of 0.25 keep the 0.2-wide panels apart on screen. The atlas block has no tie
            // to the panel's real size here, so only the rectangle rule decides the outcome.
            panels.push_back(MakePanel(canvas, 0.25f * float(i), 0.0f));
            entries.push_back(EntryFor(panels.back().root, kPageUuid, c.blocks[i]));
        }
        WriteManifest(entries);
        LoadScene();
        UiBake::Pump();
        std::vector<std::string> expected;
        uint32_t keptMax = 0;
        // Tells "nothing kept" from "kept on page 0", since keptMax is 0 in both. The first
        // expects 0 claimed pages, the second 1; keeping page 3 expects 4.
        bool kept = false;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (c.bad[i]) {
                expected.push_back(Degrades(entries[i].eid, kAtlas));
                EXPECT_EQ(State().quadOf.count(panels[i].root), 0u) << c.name << " #" << i;
            } else {
                EXPECT_EQ(State().quadOf.count(panels[i].root), 1u) << c.name << " #" << i;
                keptMax = kept ? std::max(keptMax, c.blocks[i].pg) : c.blocks[i].pg;
                kept = true;
            }
        }
        EXPECT_EQ(BakeLines(mark), expected) << c.name;
        EXPECT_EQ(State().pagesClaimed, kept ? keptMax + 1 : 0u) << c.name;
        // Every rectangle the draw samples is a kept entry's, inside its page.
        const UiBakeQuadUvs& uvs = UiBakeQuadUvs::Instance();
        EXPECT_EQ(uvs.Count(), uint64_t(std::count(c.bad.begin(), c.bad.end(), false))) << c.name;
        for (uint64_t i = 0; i < uvs.Count(); ++i) {
            const UiBakeQuadUv& r = uvs.Data()[i];
            // A strict comparison, so an empty or reversed rectangle fails too. With coordinates
            // held in 16 bits, an edge that wrapped would show up as a reversed pair.
            EXPECT_LT(r.u0, r.u1) << c.name;
            EXPECT_LT(r.v0, r.v1) << c.name;
        }
    }
}

TEST_F(BakeLifecycle, TheCheckRaisesPagesClaimedAndNeverLowersIt) {
    const uint64_t canvas = Canvas(256, 128);
    const Panel a = MakePanel(canvas, 0.0f, 0.0f);
    const Panel b = MakePanel(canvas, 0.5f, 0.0f);
    // Pages 0 and 2 with nothing on page 1: the claim is the highest page plus one, not the number
    // of pages in use.
    WriteManifest({EntryFor(a.root, kPageUuid, Paged(0, 0, 0, 52, 26)), EntryFor(b.root, kPageUuid, Paged(2, 0, 0, 52, 26))});
    LoadScene();
    UiBake::Pump();
    EXPECT_EQ(State().pagesClaimed, 3u) << "one past page 2";
    ASSERT_EQ(State().quadOf.size(), 2u);

    for (const char* t : {"UiCanvas", "UiElement"}) ASSERT_GE(dodb_table_clear(t, std::strlen(t)), 0);
    const uint64_t canvas2 = Canvas(256, 128);
    const Panel c = MakePanel(canvas2, 0.0f, 0.0f);
    WriteManifest({EntryFor(c.root, kPageUuid, Paged(1, 0, 0, 52, 26))});
    LoadScene();
    // Set after the load, because loading puts the claim back to 0. The entry on page 1 alone
    // would ask for 2, so a check that assigned the value instead of taking the larger would lower
    // it and let a later bake claim a page already in use.
    State().pagesClaimed = 4;  // pages claimed by bakes since the load
    UiBake::Pump();
    EXPECT_EQ(State().quadOf.count(c.root), 1u);
    EXPECT_EQ(State().pagesClaimed, 4u) << "never lowered";
}

// Each writer the element rows have: it reaches a baked element, which un-bakes its panel.
struct Writer {
    // The name goes into each failure message, and `write` returns what the UiStore call returned,
    // so a writer that refuses the element fails the test.
    const char* name;
    std::function<bool(uint64_t)> write;
};

std::vector<Writer> Writers() {
    // A row writer added to UiStore needs an entry here, or the test below will not show that it
    // un-bakes. "any column" stands for the general path, with the tint as its example.
    return {
        {"position", [](uint64_t e) { const float v[2] = {3, 4}; return UiStore::SetElementPosition(e, v); }},
        {"anchors", [](uint64_t e) { const float a[2] = {0.1f, 0.1f}, b[2] = {0.2f, 0.2f}; return UiStore::SetElementAnchors(e, a, b); }},
        {"grow", [](uint64_t e) { return UiStore::SetElementGrow(e, 2.0f); }},
        {"pivot", [](uint64_t e) { const float v[2] = {0.5f, 0.5f}; return UiStore::SetElementPivot(e, v); }},
        {"scroll axes", [](uint64_t e) { return UiStore::SetElementScrollAxes(e, 3); }},
        {"scroll offsets", [](uint64_t e) { const float v[2] = {1, 2}; return UiStore::SetElementScroll(e, v); }},
        {"size limits", [](uint64_t e) { const uint16_t v[4] = {1, 100, 1, 100}; return UiStore::SetElementSizeLimits(e, v); }},
        {"size delta", [](uint64_t e) { const float v[2] = {10, 12}; return UiStore::SetElementSizeDelta(e, v, 0); }},
        {"ui_szm", [](uint64_t e) { return UiStore::SetElementSizeMode(e, 2); }},
        {"ui_z", [](uint64_t e) { return UiStore::SetElementZ(e, 3); }},
        {"any column", [](uint64_t e) { const uint32_t t = 0xFF00FF00u; return UiStore::WriteElementColumn(e, "tint", &t, 4); }},
    };
}

TEST_F(BakeLifecycle, AnAuthoredWriteThroughEveryRowWriterUnbakesThePanelOnScreen) {
    for (const Writer& w : Writers()) {
        // Every writer starts from a new canvas and panel, since the one before it has un-baked
        // its own.
        for (const char* t : {"UiCanvas", "UiElement"}) ASSERT_GE(dodb_table_clear(t, std::strlen(t)), 0);
        UiBake::ResetForScene();
        const uint64_t canvas = Canvas(256, 128);
        const Panel p = MakePanel(canvas, 0.1f, 0.1f);
        WriteManifest({EntryFor(p.root, kPageUuid, Paged(0, 1, 1, 52, 26))});
        LoadScene();
        UiBake::Pump();
        ASSERT_EQ(State().quadOf.count(p.root), 1u) << w.name;
        // Kept now, because the un-bake empties quadOf and the checks below still have to look for
        // the destroyed quad by its id.
        const uint64_t quad = State().quadOf.at(p.root);
        ASSERT_NE(UiBakeQuadUvs::Instance().Find(quad), nullptr) << w.name;
        ASSERT_EQ(Flags(p.child) & 0x80, 0x80) << w.name;
        const size_t mark = BakeLines().size();

        // Writes to the child, not the root, so the panel has to be found through rootOf.
        ASSERT_TRUE(w.write(p.child)) << w.name;
        const std::vector<std::string> expected = {
            "[INFO] [UiBake] an authored write reached baked element " + std::to_string(p.child) + "; un-baking panel " +
                std::to_string(p.root),
            "[INFO] [UiBake] un-baked panel " + std::to_string(p.root) + "; the subtree renders live again"};
        EXPECT_EQ(BakeLines(mark), expected) << w.name;
        EXPECT_TRUE(State().quadOf.empty()) << w.name;
        EXPECT_TRUE(State().rootOf.empty()) << w.name;
        EXPECT_TRUE(State().ssOf.empty()) << w.name;
        EXPECT_TRUE(State().entries.empty()) << w.name;
        EXPECT_TRUE(State().scheduler.baked.empty()) << w.name;
        EXPECT_EQ(UiBakeQuadUvs::Instance().Find(quad), nullptr) << w.name;
        uint64_t row = 0;
        EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kElement, quad, row)) << w.name << ": the quad is destroyed";
        EXPECT_EQ(EntityRegistry::Instance().FindByName("BakedPanel_" + std::to_string(p.root)), 0u) << w.name;
        EXPECT_EQ(Flags(p.root) & 0x80, 0) << w.name;
        EXPECT_EQ(Flags(p.child) & 0x80, 0) << w.name;
        EXPECT_EQ(Manifest(), "uibake 1\n") << w.name << ": the last entry gone leaves the header line";

        // The same write again, now with no rootOf entry for either element: it must still reach
        // the row and return true, without a second un-bake.
        ASSERT_TRUE(w.write(p.child)) << w.name;
        ASSERT_TRUE(w.write(p.root)) << w.name;
        EXPECT_EQ(BakeLines(mark).size(), 2u) << w.name << ": a second write does nothing more";
    }
}

TEST_F(BakeLifecycle, UnbakingKeepsTheOtherPanelsAndIgnoresDegradedOnes) {
    const uint64_t canvas = Canvas(256, 128);
    const Panel a = MakePanel(canvas, 0.0f, 0.0f);
    const Panel b = MakePanel(canvas, 0.5f, 0.0f);
    const Panel degraded = MakePanel(canvas, 0.0f, 0.5f);
    // Placed between the two sound entries in the manifest, so the order checks can tell whether
    // removing the first entry disturbs the rest.
    UiBakeEntry ed = EntryFor(degraded.root, kPageUuid, Paged(1, 0, 0, 52, 26));
    ed.stale = true;
    const UiBakeEntry ea = EntryFor(a.root, kPageUuid, Paged(0, 0, 0, 52, 26));
    const UiBakeEntry eb = EntryFor(b.root, kPageUuid, Paged(0, 60, 0, 52, 26));
    WriteManifest({ea, ed, eb});
    LoadScene();
    UiBake::Pump();
    ASSERT_EQ(State().quadOf.size(), 2u);
    EXPECT_EQ(BakeLines(), std::vector<std::string>{Degrades(degraded.root, kStale)});
    const size_t mark = BakeLines().size();

    const float v[2] = {1, 1};
    // The degraded panel never got a quad, so its child has no root in rootOf and the write is an
    // ordinary one. Its entry has to stay in the manifest.
    ASSERT_TRUE(UiStore::SetElementPosition(degraded.child, v));
    EXPECT_TRUE(BakeLines(mark).empty()) << "a degraded panel's elements are not baked out";
    EXPECT_EQ(State().entries.size(), 3u);

    EXPECT_FALSE(UiBake::UnbakePanel(AllocateEntityId1()));
    EXPECT_TRUE(BakeLines(mark).empty()) << "nothing to un-bake logs nothing";

    ASSERT_EQ(State().scheduler.baked.size(), 2u) << "both panels that came back are recorded";
    // Two requests for each root, told apart by the plan tokens 1 to 4. Un-baking a.root removes
    // its first request, token 2, and leaves its second, token 3.
    State().scheduler.queue = {{b.root, 1, false}, {a.root, 2, false}, {a.root, 3, true}, {b.root, 4, false}};
    // Drops the marks made so far, including any from the write to the degraded child, so the list
    // taken below comes from the next write alone.
    UiDirtyCanvases::Clear();
    // This time the write goes to the root itself, which belongs to its own panel just as a child
    // does.
    ASSERT_TRUE(UiStore::SetElementPosition(a.root, v));
    std::vector<uint64_t> dirty;
    UiDirtyCanvases::Take(dirty);
    EXPECT_EQ(dirty, std::vector<uint64_t>{canvas}) << "the canvas's layout is redone";
    ASSERT_EQ(State().scheduler.baked.size(), 1u);
    EXPECT_EQ(State().scheduler.baked[0].root, b.root);
    std::vector<uint64_t> queued;
    for (const UiBakeRequest& r : State().scheduler.queue) queued.push_back(r.planToken);
    EXPECT_EQ(queued, (std::vector<uint64_t>{1, 3, 4})) << "the root's first request goes, the rest keep their order";
    ASSERT_EQ(State().entries.size(), 2u);
    EXPECT_EQ(State().entries[0].eid, degraded.root) << "the others keep their order";
    EXPECT_EQ(State().entries[1].eid, b.root);
    EXPECT_EQ(State().quadOf.count(b.root), 1u);
    EXPECT_EQ(Flags(b.child) & 0x80, 0x80) << "the other panel stays baked";
    EXPECT_EQ(State().rootOf.at(b.child), b.root);
    std::vector<UiBakeEntry> onDisk;
    std::string error;
    ASSERT_TRUE(UiBakeManifest::Load(kManifest, onDisk, error)) << error;
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk[0].eid, degraded.root);
    EXPECT_TRUE(onDisk[0].stale) << "the degraded entry is written back unchanged";
    EXPECT_EQ(onDisk[1].eid, b.root);

    // A degraded entry un-bakes on request: it has an entry, though no quad.
    EXPECT_TRUE(UiBake::UnbakePanel(degraded.root));
    EXPECT_EQ(State().entries.size(), 1u);
}

TEST_F(BakeLifecycle, AnEntryThatDegradesLeavesThePanelsOnScreenBakedOut) {
    const uint64_t canvas = Canvas(256, 128);
    const Panel a = MakePanel(canvas, 0.0f, 0.0f);
    // All three entries are made before anything is baked out, so their tokens describe the live
    // subtree. Their rectangles on page 0 start at 0, 120 and 60 and do not touch, which keeps the
    // atlas rule out of the result.
    const UiBakeEntry ea = EntryFor(a.root, kPageUuid, Paged(0, 0, 0, 52, 26));
    // A second entry for the same root elsewhere on the page, and the child's own panel
    // recorded as if it had been baked before its parent.
    const UiBakeEntry again = EntryFor(a.root, kPageUuid, Paged(0, 120, 0, 52, 26));
    const UiBakeEntry inner = EntryFor(a.child, kPageUuid, Paged(0, 60, 0, 26, 13));
    // Order matters: the first entry puts its quad back, and the two that follow then no longer
    // match and degrade.
    WriteManifest({ea, again, inner});
    LoadScene();
    UiBake::Pump();
    ASSERT_EQ(State().quadOf.size(), 1u);
    ASSERT_EQ(State().quadOf.count(a.root), 1u);
    EXPECT_EQ(BakeLines(), (std::vector<std::string>{Degrades(a.root, "the subtree was authored since the bake"),
                                                     Degrades(a.child, "the subtree was authored since the bake")}));
    // Degrading an entry must not clear 0x80 from elements that another panel's quad stands for;
    // otherwise the quad and the subtree would both be drawn.
    EXPECT_EQ(Flags(a.root) & 0x80, 0x80) << "the panel on screen stays baked out";
    EXPECT_EQ(Flags(a.child) & 0x80, 0x80);
    EXPECT_EQ(State().entries.size(), 3u) << "degraded entries stay in the manifest";
}

TEST_F(BakeLifecycle, APagedPanelComesBackAtLoadAndDrawsFromItsAtlasRectangle) {
    // A camera rendering into a frame buffer, so the extraction has a screen target.
    ASSERT_TRUE(QvTest::MakeCameraTable("BakeCamera"));
    auto target = std::make_unique<Graphics::FrameBuffer>();
    // The same 256 by 128 as the canvas. The camera row refers to the buffer by handle only, so
    // the unique_ptr must keep it alive for as long as frames are run.
    target->Create(256, 128, 1, true);
    const uint64_t cam = AppendZeroedRows("BakeCamera", 1);
    WritableCells<float>("BakeCamera", "fov")[cam] = 60;
    WritableCells<uint64_t>("BakeCamera", "framebuffer_handle")[cam] = target->Handle();
    WritableCells<uint64_t>("BakeCamera", "tags")[cam] = 1;

    const uint64_t canvas = Canvas(256, 128);
    // Lies at 0.7, well outside the panel's 0.1 to 0.3, to show that baking out stops at the
    // panel's subtree.
    const uint64_t live = Element(canvas, 0.7f, 0.7f, 0.1f, 0.1f);
    const Panel p = MakePanel(canvas, 0.1f, 0.1f);
    const UiBakeAtlasBlock block = Paged(0, 1, 1, 52, 26);
    WriteManifest({EntryFor(p.root, kPageUuid, block)});
    LoadScene();
    // No direct pump here: the host's own frames have to run the check, put the quad back and
    // extract it for drawing.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_EQ(State().quadOf.count(p.root), 1u) << "the host frame's pump put the quad back";
    const uint64_t quad = State().quadOf.at(p.root);
    EXPECT_EQ(EntityRegistry::Instance().FindByName("BakedPanel_" + std::to_string(p.root)), quad);
    EXPECT_EQ(Flags(p.root) & 0x80, 0x80);
    EXPECT_EQ(Flags(p.child) & 0x80, 0x80);
    EXPECT_EQ(Flags(live) & 0x80, 0) << "outside the panel";

    // A reference to the extraction's own frame, and quadInstance points into its list, so no
    // further frame may run before the checks below are done.
    const UiDrawFrame& frame = UiDrawExtraction::Instance().Current();
    const UiInstance* quadInstance = nullptr;
    bool liveSeen = false;
    for (const UiInstance& q : frame.instances) {
        // Instances carry a 32-bit key, so the 64-bit entity ids are cut down to match.
        if (q.entityKey == uint32_t(quad)) quadInstance = &q;
        if (q.entityKey == uint32_t(live)) liveSeen = true;
        EXPECT_NE(q.entityKey, uint32_t(p.root)) << "a baked-out element is not drawn";
        EXPECT_NE(q.entityKey, uint32_t(p.child)) << "a baked-out element is not drawn";
    }
    EXPECT_TRUE(liveSeen) << "the element outside the panel still draws";
    ASSERT_NE(quadInstance, nullptr) << "the quad is in the instance stream";
    // The block starts at texel (1, 1) and is 52 by 26, so its far edges are 53 and 27. As 16-bit
    // fractions of the 256 by 128 page the corners are (256, 512) and (13568, 13824).
    EXPECT_EQ(quadInstance->u0, Normalised(1, 256));
    EXPECT_EQ(quadInstance->v0, Normalised(1, 128));
    EXPECT_EQ(quadInstance->u1, Normalised(53, 256));
    EXPECT_EQ(quadInstance->v1, Normalised(27, 128));
    EXPECT_NE(quadInstance->flags & kUiInstanceTextured, 0) << "the quad samples the page";
    EXPECT_TRUE(BakeLines().empty()) << "a sound manifest logs nothing";
    target.reset();
}

TEST_F(BakeLifecycle, TheSceneLoadReadsTheManifestBesideTheScene) {
    // Scene::Load through the installed loader: the bake state is reset and the manifest
    // beside the scene file loaded, its parse error reported by path.
    QvTest::WriteWhole(Dir() / kScene, "entities:\n");
    // This row lacks the eid, where the earlier parse test lacked the uuid; both give the same
    // message.
    QvTest::WriteWhole(Dir() / kManifest, "uibake 1\npanel uuid=AB\n");
    // A leftover from a supposed earlier scene. The manifest below does not parse, so only the
    // reset can remove it.
    UiBakeState::Instance().quadOf[1] = 2;
    ASSERT_TRUE(bool(Services().loadScene));
    Services().loadScene(*EngineHost::Instance().scene, kScene, nullptr);
    EXPECT_EQ(State().scenePath, kScene);
    EXPECT_TRUE(State().quadOf.empty()) << "the scene load reset the bake state";
    EXPECT_EQ(BakeLines(), std::vector<std::string>{std::string("[WARN] [UiBake] ") + kManifest +
                                                    ": line 2: a panel row needs both eid= and uuid= -- every panel "
                                                    "in it renders live"});
    ASSERT_TRUE(bool(Services().uiBakePump)) << "the UI program installs the bake pump";
    // Compared as a difference, so the test does not depend on how many pumps ran before this
    // point.
    const uint64_t before = State().frame;
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    EXPECT_EQ(State().frame, before + 1) << "one pump per host frame";
}

}  // namespace
