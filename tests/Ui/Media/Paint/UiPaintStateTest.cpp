// The UI paint system over the manifest's UI tables, real workers and paint programs from
// the uidoc style parsers: the texture cache and its sharing, raster sizes, the swap of a
// pending texture, the display-layer demand, url clips, backdrop walks, failures, release
// and the clip hit test, against stub texture hooks.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Ecs/EntityRegistry.h"
#include "Host/EngineServices.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Draw/ContinuousRedraw.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/Media/HostileMedia.h"
#include "Ui/Media/Paint/UiPaintServices.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/VectorTestHooks.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Support/WaitFor.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;
using vectortest::g_textures;

namespace {

// One instance lives for the whole process, so the fixture empties it before and after each test.
// Its counters carry on from test to test, which is why tests compare them with an earlier reading
// and not with zero.
UiPaintState& State() { return UiPaintState::Instance(); }

// Slot 0 is the answer for a refusal or an empty image, so elsewhere a slot of 0 reads as "no
// texture". On that path nothing is logged and the caller's pointer is left as it was. Otherwise
// both pixel buffers are copied into the log, and the pointer is only a value derived from the
// slot number, not a real texture.
uint32_t CreatePaintTexture(const UiRasterImage& image, Graphics::Texture*& texture) {
    if (g_textures.refuse || image.width == 0 || image.height == 0) return 0;
    const uint32_t slot = g_textures.nextSlot++;
    g_textures.created.push_back({slot, image.width, image.height, image.rgba8, image.rgba16f});
    texture = reinterpret_cast<Graphics::Texture*>(vectortest::TextureOfSlot(slot));
    return slot;
}

// Goes to the same log that the vector system's hooks use, so one leak check covers the textures
// of both systems.
void ReleasePaintTexture(uint32_t slot, Graphics::Texture* texture) { vectortest::ReleaseTexture(slot, texture); }

std::atomic<int> g_displayLayerCalls{0};
std::atomic<int> g_continuousRedraws{0};
bool DisplayLayer() {
    ++g_displayLayerCalls;
    return true;
}
// Counts only requests that carry bit 0x10: a request of 0x11 adds one, a request of 0x01 adds
// nothing.
void CountRedraw(uint32_t bits) {
    if (bits & 0x10) ++g_continuousRedraws;
}

// Builds a paint program through the real parsers. An empty string skips its parser, so Paint("",
// "0 0 6px black") has a shadow and no background. A parse error fails the test with the parser's
// message but does not stop it; the program is still returned as far as it was read.
std::shared_ptr<UiPaintData> Paint(const std::string& bg, const std::string& shadow = "", const std::string& clip = "") {
    auto p = std::make_shared<UiPaintData>();
    std::string m;
    if (!bg.empty()) {
        EXPECT_TRUE(UiStyleParser::ReadBackgroundLayers(bg, *p, m)) << m;
    }
    if (!shadow.empty()) {
        EXPECT_TRUE(UiStyleParser::ReadShadows(shadow, *p, m)) << m;
    }
    if (!clip.empty()) {
        EXPECT_TRUE(UiStyleParser::ReadClip(clip, p->clip, m)) << m;
    }
    return p;
}

// Runs the paint system on the test's own thread: a test writes table cells or sets data, calls
// Update() as a tick, and reads back the status cell, the draw records and the texture log.
// Rasters run on two workers and land in a later tick, so a test either waits with TickUntil or
// holds the workers to look at the pending state.
class UiPaints : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        UiTablesTest::SetUp();
        ClaimMainThread();
        JobScheduler::Init(2);
        JobScheduler::SetRedrawRequestHook(&CountRedraw);
        SetScreenPixelSize(1920, 1080);
        g_textures = vectortest::TextureLog{};
        g_displayLayerCalls = 0;
        g_continuousRedraws = 0;
        UiContinuousRedrawState().store(0);
        State().ReleaseAll();
        UiVectorState::Instance().ReleaseAll();
        UiVectorState::Instance().Configure(vectortest::Hooks());
        State().SetGpuHooks({&CreatePaintTexture, &ReleasePaintTexture, &DisplayLayer});
        // The log may already hold lines from earlier tests; the count taken here lets NewLines
        // return only this test's.
        logBase_ = vectortest::Lines("[UiPaint] ").size();
        // The canvas that Node puts its elements on, so it has to exist before the first element
        // is made.
        canvas_ = Canvas(0, 1080, 0);
    }
    // Both systems let go of their textures while the scheduler and the hooks are still in place;
    // the scheduler goes down last.
    void TearDown() override {
        State().ReleaseAll();
        UiVectorState::Instance().ReleaseAll();
        JobScheduler::SetRedrawRequestHook(nullptr);
        JobScheduler::Shutdown();
    }

    // Makes a canvas 1920 wide and returns its entity. The last argument of each write is the byte
    // size of the local it points at, so a local's type and that number have to change together.
    uint64_t Canvas(uint8_t space, uint16_t height, uint8_t blend) {
        const uint64_t c = NewEntities(1)[0];
        AppendRows("UiCanvas", {c});
        const uint16_t width = 1920;
        const uint64_t tags = 1;
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "ui_space", &space, 1));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "ui_ch", &height, 2));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "ui_cw", &width, 2));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "ui_blend", &blend, 1));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "tags", &tags, 8));
        return c;
    }
    // A plain element (no paint row).
    uint64_t Node(uint64_t parent, uint32_t tint = 0, uint16_t flags = 0, uint32_t sprite = 0) {
        // A parent of 0 makes a root. The element goes on canvas_, even in a test that has made a
        // second canvas.
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas_, 8));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_parent", &parent, 8));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "tint", &tint, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_flags", &flags, 2));
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kElement, e, "ui_sprite", &sprite, 4));
        return e;
    }
    // The paint row and the box are written before SetData, so the first tick that sees the
    // program also sees the size. With a null program the row exists but holds no paint data.
    uint64_t Element(float dw, float dh, std::shared_ptr<UiPaintData> paint, uint64_t parent = 0) {
        const uint64_t e = Node(parent);
        AppendRows("UiPaint", {e});
        const float one = 1, fifty = 50;
        for (const char* c : {"ui_xa", "ui_xd"}) EXPECT_TRUE(UiStore::WriteCell(UiTables::kPaint, e, c, &one, 4));
        for (const char* c : {"ui_xoxp", "ui_xoyp"}) EXPECT_TRUE(UiStore::WriteCell(UiTables::kPaint, e, c, &fifty, 4));
        Size(e, dw, dh);
        if (paint) State().SetData(e, std::move(paint));
        return e;
    }
    // Changes only the cells and tells neither system, so the next Update has to notice the new
    // size by itself. Vector elements are resized through it too.
    void Size(uint64_t e, float dw, float dh) {
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &dw, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &dh, 4));
    }
    // The tests read 0 as still waiting, 1 as ready and 2 as failed. The 255 is none of these, so
    // a failed read cannot pass for a real status.
    uint8_t Status(uint64_t e) {
        uint8_t s = 255;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kPaint, e, "ui_paint_st", &s, 1));
        return s;
    }
    // Returns a pointer into the view's own array, not a copy, or null when the entity has no
    // record. Tests fetch it again after a tick instead of holding it across one.
    const PaintRecord* Record(uint64_t e) {
        const PaintDrawView v = State().DrawView();
        for (uint64_t i = 0; i < v.recordCount; ++i)
            if (v.records[i].entity == e) return &v.records[i];
        return nullptr;
    }
    // Ticks until `done` holds: false when the deadline passed first.
    bool TickUntil(const std::function<bool()>& done) {
        // Each poll runs one tick before it asks, so the condition is judged on the state that
        // tick left behind.
        return QvTest::WaitFor([&] {
            State().Update();
            return done();
        });
    }
    // An element that stays at status 2 does not satisfy this: the wait runs to its deadline and
    // returns false.
    bool Ready(uint64_t e) { return TickUntil([&] { return Status(e) == 1; }); }
    // Kinds are 0 for backgrounds, 1 for the outer shadow, 2 for the inset shadow and 3 for the
    // clip mask. With shown true it describes the texture being drawn, with false the one last
    // asked for; they differ while a swap is pending. A lookup that finds nothing fails the test,
    // so tests that expect none call TextureOf directly.
    PaintTextureInfo Texture(uint64_t e, uint8_t kind, bool shown = true) {
        PaintTextureInfo i;
        EXPECT_TRUE(State().TextureOf(e, kind, shown, i)) << "kind " << int(kind);
        return i;
    }
    std::vector<std::string> NewLines() {
        std::vector<std::string> all = vectortest::Lines("[UiPaint] ");
        // The min keeps the start inside the vector if there are now fewer lines than at set-up;
        // the result is then empty.
        return std::vector<std::string>(all.begin() + std::min(all.size(), logBase_), all.end());
    }

    size_t logBase_ = 0;
    uint64_t canvas_ = 0;
};

TEST_F(UiPaints, BackgroundsOnlyElement) {
    const uint64_t e = Element(40, 20, Paint("linear-gradient(red, blue)"));
    State().Update();
    // One tick only gets the raster under way; its texture is made in a later one.
    EXPECT_EQ(Status(e), 0);
    ASSERT_TRUE(Ready(e));
    ASSERT_EQ(g_textures.created.size(), 1u);
    EXPECT_EQ(g_textures.created[0].width, 40u);
    EXPECT_EQ(g_textures.created[0].height, 20u);
    // Red at the top row, blue at the bottom: the raster is the gradient's.
    EXPECT_GT(g_textures.created[0].pixels[0], 240);
    // Row 19 of a 40 px wide image, four bytes per pixel, plus 2 for blue: byte 19 * 40 * 4 + 2 =
    // 3042.
    EXPECT_GT(g_textures.created[0].pixels[(19 * 40) * 4 + 2], 240);
    const PaintRecord* r = Record(e);
    ASSERT_NE(r, nullptr);
    // Bit 0x01 stands for the backgrounds. The shadow adds 0x02 and a clip adds 0x10, as the later
    // tests expect.
    EXPECT_EQ(r->flags, 0x01);
    EXPECT_EQ(r->layers[0].slot, g_textures.created[0].slot);
    EXPECT_EQ(r->layers[0].w, 40);
    EXPECT_EQ(r->layers[0].rasterWidth, 40);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(r->layers[k].slot, 0u) << k;
    EXPECT_EQ(State().DrawView().canvasCount, 1u);
    EXPECT_EQ(State().DrawView().canvases[0].height, 1080);
}

TEST_F(UiPaints, IdenticalElementsShareOneTexture) {
    const int before = State().Counters().rastersSubmitted;
    // Each call to Paint builds a new object, so the sharing must come from equal content and
    // size, not from equal pointers.
    const uint64_t a = Element(30, 30, Paint("linear-gradient(red, blue)", "2px 2px 4px black"));
    const uint64_t b = Element(30, 30, Paint("linear-gradient(red, blue)", "2px 2px 4px black"));
    ASSERT_TRUE(Ready(a));
    ASSERT_TRUE(Ready(b));
    // Two elements with two kinds each ask for four textures, but only two rasters are submitted.
    EXPECT_EQ(State().Counters().rastersSubmitted - before, 2) << "one job per layer kind, shared";
    EXPECT_EQ(g_textures.created.size(), 2u);
    EXPECT_EQ(Texture(a, 0).refs, 2u);
    EXPECT_EQ(Texture(a, 1).refs, 2u);
    EXPECT_EQ(Record(a)->flags, 0x03);
    EXPECT_EQ(Record(a)->layers[1].slot, Record(b)->layers[1].slot);
    // Dropping one of two users takes the count from 2 to 1 and must release nothing, since the
    // other element still draws the texture.
    State().Remove(b);
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kPaint, b));
    State().Update();
    EXPECT_TRUE(g_textures.released.empty());
    EXPECT_EQ(Texture(a, 0).refs, 1u);
    std::string why;
    EXPECT_TRUE(State().CheckReferences(why)) << why;
}

TEST_F(UiPaints, PixelSizesAndTheSwapOfAPendingTexture) {
    // The inset kind covers the padding box unrounded, so its pixel size follows the width.
    const uint64_t e = Element(100.2f, 10, Paint("", "inset 3px 0 red"));
    ASSERT_TRUE(Ready(e));
    EXPECT_EQ(Texture(e, 2).key.width, 100);
    // 100.6 is nearer to 101, yet the element keeps its 100 px key and no second texture is made.
    // Small changes of size must not cause a new raster.
    Size(e, 100.6f, 10);
    State().Update();
    EXPECT_EQ(Texture(e, 2, false).key.width, 100);
    EXPECT_EQ(g_textures.created.size(), 1u);

    // 100.8 asks for 101; until it is ready the record keeps the 100 px texture.
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    vectortest::HoldWorkers(&release, holds);
    Size(e, 100.8f, 10);
    State().Update();
    EXPECT_EQ(Texture(e, 2, false).key.width, 101);
    EXPECT_EQ(Texture(e, 2, false).state, 0);
    EXPECT_EQ(Record(e)->layers[2].slot, g_textures.created[0].slot);
    release = true;
    for (auto& h : holds) JobScheduler::Wait(h);
    ASSERT_TRUE(TickUntil([&] { return g_textures.created.size() == 2; }));
    EXPECT_EQ(Record(e)->layers[2].slot, g_textures.created[1].slot) << "switched in the tick that collected it";
    // The old texture goes only once the new one is shown, and is released exactly once.
    EXPECT_EQ(g_textures.released, std::vector<uint32_t>{g_textures.created[0].slot});

    // A width that rounds to 0 px has no raster at all. The previous texture is not kept for it,
    // unlike during a pending swap, and the record drops to slot 0.
    Size(e, 0.4f, 10);
    State().Update();
    PaintTextureInfo none;
    EXPECT_FALSE(State().TextureOf(e, 2, false, none));
    EXPECT_EQ(Record(e)->layers[2].slot, 0u);
    // An oversized box is clamped and not refused: 5000 px asks for a raster of 4096, which still
    // becomes ready.
    Size(e, 5000, 10);
    ASSERT_TRUE(TickUntil([&] { return State().TextureOf(e, 2, true, none) && none.state == 1; }));
    EXPECT_EQ(none.key.width, 4096);
}

TEST_F(UiPaints, EqualDataWritesNothing) {
    const uint64_t e = Element(20, 20, Paint("linear-gradient(red, blue)"));
    ASSERT_TRUE(Ready(e));
    uint32_t rev = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kPaint, e, "ui_paint_rev", &rev, 4));
    EXPECT_EQ(rev, 1u);
    const int rebuilds = State().Counters().rebuilds;
    // Another object with the same content. SetData has to compare the programs, so the revision
    // stays at 1 and the following ticks find nothing to do.
    State().SetData(e, Paint("linear-gradient(red, blue)"));
    State().Update();
    State().Update();
    EXPECT_EQ(State().Counters().rebuilds, rebuilds) << "no rebuild, no rescan";
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kPaint, e, "ui_paint_rev", &rev, 4));
    EXPECT_EQ(rev, 1u);
    State().SetData(e, Paint("linear-gradient(red, green)"));
    // The revision rises inside SetData, before any tick; the rebuild itself waits for the next
    // Update and happens once.
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kPaint, e, "ui_paint_rev", &rev, 4));
    EXPECT_EQ(rev, 2u);
    State().Update();
    EXPECT_EQ(State().Counters().rebuilds, rebuilds + 1);
}

TEST_F(UiPaints, DisplayLayerDemandBlocksSoftTexturesOnScreen) {
    // No element sits on this canvas, as Node uses canvas_. The demand for the display layer
    // therefore comes from the canvas row and its blend value alone.
    const uint64_t layered = Canvas(0, 1080, 1);
    (void)layered;
    const uint64_t e = Element(40, 40, Paint("", "0 0 6px rgba(0,0,0,0.5)"));
    // Three ticks with the demand standing, but the hook and the redraw request must each fire
    // once. The state goes from the 0 set by the fixture to 1, wanted.
    for (int i = 0; i < 3; ++i) State().Update();
    EXPECT_EQ(g_displayLayerCalls.load(), 1);
    EXPECT_EQ(UiContinuousRedrawState().load(), 1);
    EXPECT_EQ(g_continuousRedraws.load(), 1);
    // Wanted but not in use: the soft shadow is rastered but not shown, with no backdrop.
    ASSERT_TRUE(TickUntil([&] {
        PaintTextureInfo i;
        return State().TextureOf(e, 1, false, i) && i.state == 1;
    }));
    // Further ticks after the raster is ready show that the texture is held back by rule and is
    // not merely late.
    for (int i = 0; i < 3; ++i) State().Update();
    EXPECT_TRUE(Texture(e, 1, false).softAlpha);
    PaintTextureInfo shown;
    EXPECT_FALSE(State().TextureOf(e, 1, true, shown));
    EXPECT_EQ(Record(e)->layers[1].slot, 0u);
    for (uint8_t k = 0; k < 4; ++k) EXPECT_EQ(State().Backdrop(e, k), 0u);
    // The display layer in use: the texture shows.
    UiContinuousRedrawState().store(2);
    State().Update();
    EXPECT_NE(Record(e)->layers[1].slot, 0u);
    EXPECT_EQ(g_displayLayerCalls.load(), 1);
}

TEST_F(UiPaints, UrlClipWaitsForItsVectorElement) {
    const uint64_t e = Element(50, 50, Paint("linear-gradient(red, blue)", "", "url(#shape)"));
    // Nothing has the name "shape" yet. The element has to stay at status 0 over many ticks,
    // neither failing nor drawing its background without the clip.
    for (int i = 0; i < 20; ++i) State().Update();
    EXPECT_EQ(Status(e), 0);
    PaintTextureInfo clip;
    EXPECT_FALSE(State().TextureOf(e, 3, false, clip)) << "no clip raster before the clip resolves";
    const uint64_t v = NewEntities(1)[0];
    AppendRows("UiVector", {v});
    // url(#shape) finds its target through this name in the entity registry.
    EntityRegistry::Instance().SetName(v, "shape");
    UiVectorState::Instance().SetData(v, vectortest::Doc("#f00f"), "");
    ASSERT_TRUE(Ready(e));
    const PaintTextureInfo first = Texture(e, 3);
    EXPECT_EQ(first.state, 1);
    EXPECT_FALSE(first.halfFloat);
    EXPECT_TRUE(State().HitTestClip(e, 25, 25));
    // New paths for the named element re-resolve the clip.
    auto half = std::make_shared<UiVectorData>();
    std::string m;
    uint32_t line = 0;
    ASSERT_TRUE(UiDoc::ParseVectorFile("path d=M0,0L50,0L50,100L0,100Z fill=#f00f\n", *half, m, line)) << m;
    // The path fills x 0 to 50 of a 100 unit viewbox, so on the 50 px element it covers the left
    // 25 px. That is why a hit at x = 10 is inside below and one at x = 40 is outside.
    half->viewbox[2] = half->viewbox[3] = 100;
    UiVectorState::Instance().SetData(v, half, "");
    ASSERT_TRUE(TickUntil([&] {
        PaintTextureInfo i;
        return State().TextureOf(e, 3, true, i) && !(i.key == first.key) && i.state == 1;
    }));
    EXPECT_TRUE(State().HitTestClip(e, 10, 25));
    EXPECT_FALSE(State().HitTestClip(e, 40, 25));
    // The registry is shared by the whole process, so the name is taken out again before another
    // test can resolve it.
    EntityRegistry::Instance().Remove(v);
}

TEST_F(UiPaints, EmptyTableReleasesEverything) {
    const uint64_t a = Element(20, 20, Paint("linear-gradient(red, blue)", "1px 1px black"));
    ASSERT_TRUE(Ready(a));
    ASSERT_EQ(g_textures.created.size(), 2u);
    // The rows vanish without a call to Remove, so the next Update must find out from the empty
    // table and release both textures itself.
    ASSERT_GE(dodb_table_clear("UiPaint", 7), 0);
    State().Update();
    EXPECT_EQ(g_textures.released.size(), 2u);
    EXPECT_EQ(State().TextureCount(), 0);
    const PaintDrawView v = State().DrawView();
    EXPECT_EQ(v.records, nullptr);
    EXPECT_EQ(v.recordCount, 0u);
    EXPECT_EQ(v.canvases, nullptr);
    EXPECT_EQ(v.canvasCount, 0u);
    std::string why;
    EXPECT_TRUE(vectortest::NoLeaks({}, why)) << why;
}

TEST_F(UiPaints, BackdropWalks) {
    const uint32_t opaque = 0xFF2060C0u, half = 0x80F08010u;  // red in the low byte
    // The root is an opaque box and its child a half-transparent one; the painted element sits
    // inside both. Its backdrop is the child's colour mixed over the root's.
    const uint64_t top = Node(0, opaque, 2);
    const uint64_t mid = Node(top, half, 2);
    const uint64_t e = Element(20, 20, Paint("linear-gradient(rgba(0,0,0,0.5), rgba(0,0,0,0.2))"), mid);
    State().Update();
    // The model of the formula, in Python: decode, mix in linear light, encode.
    const char* script =
        "python3 -c \"\n"
        "def dec(v):\n v/=255\n return v/12.92 if v<=0.04045 else ((v+0.055)/1.055)**2.4\n"
        "def enc(v):\n v=min(max(v,0),1)\n return 12.92*v if v<=0.0031308 else 1.055*v**0.41666666-0.055\n"
        "o=[0x20,0x60,0xC0][::-1]; t=[0x10,0x80,0xF0]; a=128/255\n"
        "c=[(1-a)*dec(x)+a*dec(y) for x,y in zip(o,t)]\n"
        "b=[min(255,max(0,int(enc(v)*255+0.5))) for v in c]\n"
        "print(b[0]|(b[1]<<8)|(b[2]<<16)|(255<<24))\"";
    // Needs python3 on the machine. If it cannot run, the pipe opens but yields no number, and the
    // ASSERT on fscanf reports that.
    FILE* p = popen(script, "r");
    ASSERT_NE(p, nullptr);
    unsigned long want = 0;
    ASSERT_EQ(std::fscanf(p, "%lu", &want), 1) << "python3 gave no number";
    pclose(p);
    EXPECT_EQ(State().Backdrop(e, 0), uint32_t(want));
    // Rules out a walk that skips the half-transparent box and returns the root's colour unmixed.
    EXPECT_NE(State().Backdrop(e, 0), opaque);
    EXPECT_EQ(State().Backdrop(e, 3), 0u) << "the clip mask has no backdrop";

    // An ancestor with backgrounds of its own, or with a sprite, hides what lies under it.
    const uint64_t painted = Element(40, 40, Paint("linear-gradient(red, red)"), top);
    const uint64_t over = Element(20, 20, Paint("linear-gradient(rgba(0,0,0,0.5), red)"), painted);
    const uint64_t sprite = Node(top, 0, 0, 7);
    const uint64_t underSprite = Element(20, 20, Paint("linear-gradient(rgba(0,0,0,0.5), red)"), sprite);
    // More than 64 ancestors before the opaque one.
    uint64_t chain = top;
    // These nodes have no tint, so they add nothing to the mix and only make the walk longer. With
    // 70 of them the walk gives up and returns 0; with 10 it reaches the root and returns its
    // exact colour.
    for (int i = 0; i < 70; ++i) chain = Node(chain);
    const uint64_t deep = Element(20, 20, Paint("linear-gradient(rgba(0,0,0,0.5), red)"), chain);
    uint64_t shortChain = top;
    for (int i = 0; i < 10; ++i) shortChain = Node(shortChain);
    const uint64_t shallow = Element(20, 20, Paint("linear-gradient(rgba(0,0,0,0.5), red)"), shortChain);
    State().Update();
    EXPECT_EQ(State().Backdrop(over, 0), 0u);
    EXPECT_EQ(State().Backdrop(underSprite, 0), 0u);
    EXPECT_EQ(State().Backdrop(deep, 0), 0u);
    EXPECT_EQ(State().Backdrop(shallow, 0), opaque);
    // The backdrop reaches the raster: half-transparent grey over opaque black does not
    // hold in RGBA8 (64 against 151), so the shadow becomes RGBA16F.
    const uint64_t black = Node(0, 0xFF000000u, 2);
    const uint64_t shadowed = Element(30, 30, Paint("", "0 0 8px rgba(128,128,128,0.5)"), black);
    ASSERT_TRUE(Ready(shadowed));
    EXPECT_EQ(State().Backdrop(shadowed, 1), 0xFF000000u);
    EXPECT_TRUE(Texture(shadowed, 1).halfFloat);
}

TEST_F(UiPaints, FailuresAreLoggedOncePerEntryAndNotRetried) {
    auto p = Paint("", "inset 0 0 8px black");
    // Works on a copy and sets the blur by hand after parsing, so the bad value reaches the raster
    // step without passing through the style parser.
    auto bad = std::make_shared<UiPaintData>(*p);
    bad->shadows[0].blur = 1e9f;
    const uint64_t e = Element(20, 20, bad);
    const uint64_t ok = Element(20, 20, Paint("linear-gradient(red, blue)"));
    ASSERT_TRUE(TickUntil([&] { return Status(e) == 2; }));
    ASSERT_TRUE(Ready(ok));
    // Read after both elements have settled, so any raise during the ten ticks below would be a
    // retry.
    const int submitted = State().Counters().rastersSubmitted;
    for (int i = 0; i < 10; ++i) State().Update();
    EXPECT_EQ(State().Counters().rastersSubmitted, submitted) << "a failed entry is not retried";
    EXPECT_EQ(Record(e)->layers[2].slot, 0u);
    EXPECT_EQ(Texture(e, 2).error, "a paint raster is 1..4096 px per side");
    g_textures.refuse = true;
    // A size of 25 gives this element an entry of its own. At 20 x 20 it would share the gradient
    // texture already made for the good element, and the refusing hook would not be called.
    const uint64_t refused = Element(25, 25, Paint("linear-gradient(red, blue)"));
    ASSERT_TRUE(TickUntil([&] { return Status(refused) == 2; }));
    const std::vector<std::string> lines = NewLines();
    // One line for each of the two failed entries, in the order they failed, although the first
    // one sat through many ticks.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[UiPaint] a paint raster draws nothing: a paint raster is 1..4096 px per side");
    EXPECT_EQ(lines[1], "[UiPaint] a paint raster draws nothing: the GPU refused the texture");
}

TEST_F(UiPaints, HitTestClipFollowsTheShape) {
    const uint64_t plain = Element(100, 100, Paint("linear-gradient(red, blue)"));
    const uint64_t round = Element(100, 100, Paint("linear-gradient(red, blue)", "", "circle(50%)"));
    // One tick is enough for the hit tests: they work from the clip's shape and do not wait for
    // its raster.
    State().Update();
    EXPECT_TRUE(State().HitTestClip(plain, 1, 1));
    EXPECT_TRUE(State().HitTestClip(round, 50, 50));
    // The circle has radius 50 around (50, 50). The point (3, 3) is about 66 px from the centre
    // and so outside; (99, 50) below is 49 px away and just inside.
    EXPECT_FALSE(State().HitTestClip(round, 3, 3));
    EXPECT_TRUE(State().HitTestClip(round, 99, 50));
    EXPECT_TRUE(State().HitTestClip(12345, 3, 3)) << "no paint entry: no clip";
    ASSERT_TRUE(Ready(round));
    const PaintRecord* r = Record(round);
    EXPECT_EQ(r->flags, 0x11);
    EXPECT_EQ(r->clipBounds[2], 100);
    EXPECT_NE(r->layers[3].slot, 0u);
}

// A wrapped inline box's backgrounds are rastered over its fragments laid end to end (110 x
// 20 here), while its shadow and its clip stay on the element's box (100 x 40): the same as
// a twin that does not wrap.
TEST_F(UiPaints, WrappedInlineBoxKeepsItsBoxForShadowAndClip) {
    auto paint = [] { return Paint("linear-gradient(red, blue)", "4px 4px 0 2px black", "ellipse(50% 50%)"); };
    const uint64_t wrapped = Element(100, 40, paint()), twin = Element(100, 40, paint());
    // Two fragments as x, y, width, height: 60 x 20 at (40, 0) and 50 x 20 at (0, 20). Laid end to
    // end they make the strip of 60 + 50 = 110 by 20.
    const float fragments[8] = {40, 0, 60, 20, 0, 20, 50, 20};
    UiInlineFragments::Set(wrapped, fragments, 2, 1920, 1080);
    // The fragments are kept outside the fixture, so a guard removes them on every way out of the
    // test, including a failed ASSERT.
    struct Forget {
        uint64_t e;
        ~Forget() { UiInlineFragments::Remove(e); }
    } forget{wrapped};
    ASSERT_TRUE(Ready(wrapped));
    ASSERT_TRUE(Ready(twin));
    const PaintRecord* w = Record(wrapped);
    const PaintRecord* t = Record(twin);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(w->layers[0].rasterWidth, 110);
    EXPECT_EQ(w->layers[0].rasterHeight, 20);
    EXPECT_EQ(t->layers[0].rasterWidth, 100);
    EXPECT_EQ(t->layers[0].rasterHeight, 40);
    // Without this check the two comparisons of shadow sizes could pass with no shadow drawn on
    // either element.
    ASSERT_NE(t->layers[1].slot, 0u);
    EXPECT_EQ(w->layers[1].rasterWidth, t->layers[1].rasterWidth) << "the shadow";
    EXPECT_EQ(w->layers[1].rasterHeight, t->layers[1].rasterHeight) << "the shadow";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w->clipBounds[i], t->clipBounds[i]) << "the clip's bounds, " << i;
    EXPECT_EQ(t->clipBounds[2], 100);
    EXPECT_EQ(t->clipBounds[3], 40);
    // Inside the element's ellipse, outside one over the 110 x 20 strip.
    EXPECT_TRUE(State().HitTestClip(wrapped, 50, 35));
    EXPECT_TRUE(State().HitTestClip(twin, 50, 35));
    EXPECT_FALSE(State().HitTestClip(wrapped, 3, 3));
}

TEST_F(UiPaints, IdleTicksDoNoRebuild) {
    // Each element has a different width, 20 to 39 px, so they share no background texture and
    // there are twenty separate entries to leave alone.
    for (int i = 0; i < 20; ++i) Element(20.0f + i, 20, Paint("linear-gradient(red, blue)", "1px 1px 2px black"));
    ASSERT_TRUE(TickUntil([&] { return State().PendingCount() == 0; }));
    // One more tick takes up whatever the last collected raster changed, before the counters are
    // read as the baseline.
    State().Update();
    const int rebuilds = State().Counters().rebuilds, walks = State().Counters().backdropRecomputes;
    for (int i = 0; i < 20; ++i) State().Update();
    EXPECT_EQ(State().Counters().rebuilds, rebuilds);
    EXPECT_EQ(State().Counters().backdropRecomputes, walks);
}

// ---- both systems together ----

std::vector<std::vector<uint8_t>> Corpus(const std::string& dir, uint32_t extra, uint32_t seed) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Checked before the random buffers are added, since these would hide an empty seed directory.
    EXPECT_FALSE(out.empty()) << "no seeds in " << dir;
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < extra; ++i) {
        std::vector<uint8_t> b(16 + rng() % 400);
        for (uint8_t& v : b) v = uint8_t(rng());
        out.push_back(std::move(b));
    }
    return out;
}

// A drawable document whose offset tables and streams come from hostile bytes.
std::shared_ptr<UiVectorData> HostileStore(const std::vector<uint8_t>& bytes) {
    // The paths and fill of a good document are kept and only the tables they index into are
    // replaced. The raster code thus has something to draw and follows the hostile offsets. The
    // counts the reader gives back are not needed.
    auto d = vectortest::Doc("#f00f");
    UiVectorData h;
    uint32_t subpaths = 0, paths = 0;
    hostilemedia::Reader r{bytes.data(), bytes.size()};
    hostilemedia::ReadVectorStore(r, h, subpaths, paths);
    d->scale = h.scale;
    d->closed = h.closed;
    d->verb_offsets = h.verb_offsets;
    d->coord_offsets = h.coord_offsets;
    d->subpath_offsets = h.subpath_offsets;
    d->verbs = h.verbs;
    d->coords = h.coords;
    return d;
}

// Adds the vector system to the paint fixture, which already sets up and releases both. The tests
// here tick the two together, vectors first.
class MediaSystems : public UiPaints {
protected:
    uint64_t VectorElement(float w, float h, std::shared_ptr<UiVectorData> doc) {
        const uint64_t e = Node(0);
        AppendRows("UiVector", {e});
        const uint8_t aspect = 5;
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kVector, e, "ui_vec_aspect", &aspect, 1));
        Size(e, w, h);
        UiVectorState::Instance().SetData(e, std::move(doc), "");
        return e;
    }
    // Ticks both systems until neither has work pending in the same poll. Returns false when the
    // time runs out.
    bool Settle(std::chrono::milliseconds within = QvTest::kBackgroundDeadline) {
        return QvTest::WaitFor(
            [] {
                UiVectorState::Instance().Update();
                State().Update();
                return UiVectorState::Instance().PendingCount() == 0 && State().PendingCount() == 0;
            },
            within);
    }
    uint8_t VectorStatus(uint64_t e) {
        uint8_t s = 255;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kVector, e, "ui_vec_st", &s, 1));
        return s;
    }
};

TEST_F(MediaSystems, HostileStoresAndProgramsFailAlone) {
    // One good element of each kind stands beside the hostile ones. Both have to end ready, which
    // shows that a bad input fails only its own element.
    const uint64_t goodVector = VectorElement(32, 32, vectortest::Doc("#0f0f"));
    const uint64_t goodPaint = Element(32, 32, Paint("linear-gradient(red, blue)", "2px 2px 3px black"));
    std::vector<uint64_t> vectors, paints;
    for (const auto& bytes : Corpus(QV_VECTOR_SEEDS, 40, 7)) vectors.push_back(VectorElement(24, 24, HostileStore(bytes)));
    for (const auto& bytes : Corpus(QV_PAINT_SEEDS, 40, 11)) {
        auto p = std::make_shared<UiPaintData>();
        hostilemedia::Reader r{bytes.data(), bytes.size()};
        hostilemedia::ReadPaint(r, *p);
        paints.push_back(Element(40, 30, p));
    }
    // About 5 s of raster work on an idle core, done by workers at background priority:
    // with a program at normal priority on every core they get a tenth of a core or less.
    ASSERT_TRUE(Settle(5 * QvTest::kBackgroundDeadline)) << "rasters still pending";
    EXPECT_EQ(VectorStatus(goodVector), 1);
    EXPECT_EQ(Status(goodPaint), 1);
    int failedVectors = 0;
    for (uint64_t e : vectors) {
        const uint8_t s = VectorStatus(e);
        // Also catches the 255 of a status that could not be read.
        ASSERT_LE(s, 2);
        if (s != 2) continue;
        ++failedVectors;
        VectorRasterInfo i;
        ASSERT_TRUE(UiVectorState::Instance().RasterOf(e, false, i));
        EXPECT_FALSE(i.message.empty());
        EXPECT_EQ(UiVectorState::Instance().ShownTexture(e), 0u);
    }
    // Keeps the loop above from passing without having checked a single failure.
    EXPECT_GT(failedVectors, 0) << "some hostile stores are corrupt";
    for (uint64_t e : paints) {
        const uint8_t s = Status(e);
        ASSERT_LE(s, 2);
        if (s != 2) continue;
        bool found = false;
        for (uint8_t k = 0; k < 4; ++k) {
            PaintTextureInfo i;
            found |= State().TextureOf(e, k, false, i) && i.state == 2 && !i.error.empty();
        }
        EXPECT_TRUE(found) << "a failed element names its failed texture";
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // On Linux this is the peak of the whole process, not of this test alone. The limit of 1024 *
    // 1024 kilobytes is 1 GiB.
    EXPECT_LT(ru.ru_maxrss, 1024L * 1024);  // kilobytes
}

TEST_F(MediaSystems, ThousandRandomOperationsLeakNoTexture) {
    // The fixed seed makes one build draw the same operations each run, so the "op" number in a
    // failure can be found again. What the workers have finished by then still varies.
    std::mt19937 rng(1234);
    const std::vector<std::string> colours = {"#f00f", "#0f0f", "#00ff"};
    const std::vector<std::string> programs = {"linear-gradient(red, blue)", "radial-gradient(yellow, teal)",
                                               "linear-gradient(rgba(0,0,0,0.5), red)"};
    const std::vector<std::string> shadows = {"", "2px 2px 3px black", "inset 0 0 4px red"};
    struct Live {
        uint64_t entity;
        bool vector;
    };
    std::vector<Live> live;
    // Keeps removed elements too, so the final check can ask about every entity that ever had a
    // texture.
    std::vector<uint64_t> everyone;
    auto pick = [&] { return live[rng() % live.size()]; };
    for (int op = 0; op < 1000; ++op) {
        // With nothing alive the only choice is to create, which also keeps pick() from taking a
        // remainder by zero. Otherwise, out of 100: 20 create, 25 replace data, 30 resize, 10
        // change ui_state, 14 remove and 1 releases everything.
        const uint32_t what = live.empty() ? 0 : rng() % 100;
        if (what < 20) {
            const bool vec = rng() & 1;
            const float w = float(8 + rng() % 60), h = float(8 + rng() % 40);
            const uint64_t e = vec ? VectorElement(w, h, vectortest::Doc(colours[rng() % 3]))
                                   : Element(w, h, Paint(programs[rng() % 3], shadows[rng() % 3],
                                                         rng() % 4 == 0 ? "circle(40%)" : ""));
            live.push_back({e, vec});
            everyone.push_back(e);
        } else if (what < 45) {
            const Live l = pick();
            if (l.vector)
                UiVectorState::Instance().SetData(l.entity, vectortest::Doc(colours[rng() % 3]), "");
            else
                State().SetData(l.entity, Paint(programs[rng() % 3], shadows[rng() % 3]));
        } else if (what < 75) {
            Size(pick().entity, float(1 + rng() % 90) + float(rng() % 10) / 10, float(1 + rng() % 50));
        } else if (what < 85) {
            const uint8_t state = rng() & 1 ? 0x80 : 0;
            ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, pick().entity, "ui_state", &state, 1));
        } else if (what < 99) {
            const size_t i = rng() % live.size();
            const Live l = live[i];
            if (l.vector) {
                // The system lets go of the element first and the row is removed after, the same
                // order as on the paint side.
                UiVectorState::Instance().DropDocument(l.entity);
                ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kVector, l.entity));
            } else {
                State().Remove(l.entity);
                ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kPaint, l.entity));
            }
            live.erase(live.begin() + std::ptrdiff_t(i));
        } else {
            // Only the systems are emptied: the rows stay and the elements remain in `live`, so
            // later operations go on using them.
            UiVectorState::Instance().ReleaseAll();
            State().ReleaseAll();
        }
        UiVectorState::Instance().Update();
        State().Update();
        // Short random pauses let some rasters land between operations while others are overtaken.
        if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Rasters superseded before they land make no texture; on a loaded machine most are,
        // so every 50 operations the ones in flight are let land.
        if (op % 50 == 49) {
            ASSERT_TRUE(Settle());
        }
        std::string why;
        // Run after every operation, so a wrong reference count is reported at the step that
        // caused it and not at the end.
        ASSERT_TRUE(UiVectorState::Instance().CheckReferences(why)) << "op " << op << ": " << why;
        ASSERT_TRUE(State().CheckReferences(why)) << "op " << op << ": " << why;
    }
    ASSERT_TRUE(Settle());
    // Every texture made was released exactly once or is one a live key names.
    std::vector<uint32_t> named;
    for (uint64_t e : everyone) {
        VectorRasterInfo v;
        // Asks for both the shown and the wanted texture, as an element can hold two different
        // ones.
        for (bool shown : {true, false})
            if (UiVectorState::Instance().RasterOf(e, shown, v) && v.slot) named.push_back(v.slot);
        for (uint8_t k = 0; k < 4; ++k)
            for (bool shown : {true, false}) {
                PaintTextureInfo p;
                if (State().TextureOf(e, k, shown, p) && p.slot) named.push_back(p.slot);
            }
    }
    std::sort(named.begin(), named.end());
    // Shared textures are named by several elements and often by both queries, so the list is cut
    // down to one entry per slot.
    named.erase(std::unique(named.begin(), named.end()), named.end());
    std::string why;
    EXPECT_TRUE(vectortest::NoLeaks(named, why)) << why;
    // Makes sure the run made enough textures for the leak check to mean something.
    EXPECT_GT(g_textures.created.size(), 50u);
    UiVectorState::Instance().ReleaseAll();
    State().ReleaseAll();
    EXPECT_TRUE(vectortest::NoLeaks({}, why)) << why;
}

TEST_F(MediaSystems, EngineHostSeams) {
    EngineServices& s = MutableEngineServices();
    const EngineServices saved = s;
    // Set before the install call, which has to add its own terms to the function it finds and not
    // replace it.
    s.uiPendingWork = [] { return int32_t(3); };  // another media system's term
    // Cleared so that the later checks for non-null prove that the install call filled them in.
    s.releaseUiVectorsForScene = nullptr;
    s.releaseUiPaintForScene = nullptr;
    InstallUiVectorPaintServices();
    std::atomic<bool> release{false};
    std::vector<JobHandle> holds;
    vectortest::HoldWorkers(&release, holds);
    const uint64_t v = VectorElement(20, 20, vectortest::Doc("#f00f"));
    const uint64_t p = Element(20, 20, Paint("linear-gradient(red, blue)"));
    UiVectorState::Instance().Update();
    State().Update();
    // The held workers keep both rasters pending, so the sum is exact: 3 + 1 + 1 = 5. Once all has
    // settled it is back to 3.
    EXPECT_EQ(s.uiPendingWork(), 5) << "one vector raster and one paint raster join the sum";
    release = true;
    for (auto& h : holds) JobScheduler::Wait(h);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(s.uiPendingWork(), 3);
    EXPECT_EQ(VectorStatus(v), 1);
    EXPECT_EQ(Status(p), 1);
    ASSERT_TRUE(bool(s.releaseUiVectorsForScene));
    ASSERT_TRUE(bool(s.releaseUiPaintForScene));
    s.releaseUiVectorsForScene();
    s.releaseUiPaintForScene();
    // The gradient and the vector each made one texture, and both releases show up in the shared
    // log.
    EXPECT_EQ(g_textures.released.size(), 2u) << "the scene load releases both textures";
    EXPECT_EQ(UiVectorState::Instance().TextureCount(), 0);
    EXPECT_EQ(State().TextureCount(), 0);
    // The services are global, so the earlier set is put back for the tests that follow.
    s = saved;
}

}  // namespace
