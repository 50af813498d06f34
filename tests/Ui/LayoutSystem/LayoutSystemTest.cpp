// The layout system's frame: documents applied and laid out end to end against the solver
// and hand values, idle frames, position-only and moving elements, canvases without a
// row, scroll changes, and the derived columns of culled and cut rectangles.
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DirtyColumns.h"
#include "LayoutSystemSupport.h"
#include "../TextLayout/TextFixture.h"
#include "Ui/LayoutDoc/LayoutDoc.h"
#include "Ui/LayoutSystem/UiRect.h"
#include "Systems/Engine/EngineSystems.h"
#include "Ecs/Systems/SystemRegistry.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Tables/UiElementFlags.h"

using namespace layoutsystemtest;

namespace {

const char* kBlankPage =
    "canvas document space=screen scroll=none blend=display\n"
    "  panel blank position=fixed left=0 top=0 right=0 bottom=0 w=auto h=auto tint=0.12549,0.129412,0.141176,1\n";

TEST_F(LayoutSystemTest, BlankPageFillsTheCanvasAndAnIdleFrameDoesNothing) {
    Apply(kBlankPage, 1280, 720);
    Frame();
    EXPECT_EQ(Stats().canvases, 1u);
    EXPECT_EQ(Stats().fullSolves, 1u);
    EXPECT_EQ(Cell<float>("blank", "ui_dx"), 0.0f);
    EXPECT_EQ(Cell<float>("blank", "ui_dy"), 0.0f);
    EXPECT_EQ(Cell<float>("blank", "ui_dw"), 1280.0f);
    EXPECT_EQ(Cell<float>("blank", "ui_dh"), 720.0f);
    EXPECT_EQ(Cell<uint16_t>("blank", "ui_rx"), 21845);
    EXPECT_EQ(Cell<uint16_t>("blank", "ui_rw"), 43690);
    EXPECT_EQ(Cell<uint16_t>("blank", "ui_rh"), 43690);
    EXPECT_EQ(UiDirtyCanvases::Count(), 0u);

    // Nothing dirty, nothing changed, no scroll: nothing laid out or written.
    Put("blank", "ui_dw", 7.0f);
    Frame();
    EXPECT_EQ(Stats().canvases, 0u);
    EXPECT_EQ(Stats().nodesWritten, 0u);
    EXPECT_EQ(Cell<float>("blank", "ui_dw"), 7.0f);
    EXPECT_EQ(MovingRedraws(), 0u);
}

// Each body goes under a 300 x 200 flow root at the canvas origin.
std::string Page(const std::string& body) {
    std::string out =
        "canvas page space=screen\n"
        "  panel root layout=flow flowroot=1 anchors=0,0,0,0 pivot=0,0 w=300 h=200\n";
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find('\n', at);
        out += "    " + body.substr(at, end - at + 1);
        at = end + 1;
    }
    return out;
}

struct Hand {
    const char* name;
    float x, y, w, h;
};
struct DocCase {
    const char* name;
    const char* body;
    std::vector<Hand> boxes;  // as the solver cases were checked against Chromium
};

TEST_F(LayoutSystemTest, DocumentsLaidOutThroughTheSystemMatchTheSolverAndTheReferenceBoxes) {
    const std::vector<DocCase> cases = {
        {"block", "panel a w=auto h=20 ml=10 mr=20\npanel b w=100 h=20 pl=10 pr=5 bl=3 br=2\n"
                  "panel c w=100 h=20 pl=10 bl=3 sizing=border\npanel d w=50% h=20\n",
         {{"a", 10, 0, 270, 20}, {"b", 0, 20, 120, 20}, {"c", 0, 40, 100, 20}, {"d", 0, 60, 150, 20}}},
        {"floats", "panel l float=left w=100 h=50\npanel r float=right w=50 h=30\npanel b w=auto h=20\n",
         {{"l", 0, 0, 100, 50}, {"r", 250, 0, 50, 30}, {"b", 0, 0, 300, 20}}},
        {"flex", "panel x layout=flex w=auto h=50\n  panel a w=50 h=auto grow=1\n  panel b w=50 h=auto grow=2\n"
                 "  panel c w=50 h=auto\n",
         {{"a", 0, 0, 100, 50}, {"b", 100, 0, 150, 50}, {"c", 250, 0, 50, 50}}},
        {"grid", "panel g layout=tracks tcols=\"100px 1fr 2fr\" trows=40px gap=10 w=auto h=40\n  panel a w=auto h=40\n"
                 "  panel b w=auto h=40\n  panel c w=auto h=40\n",
         {{"a", 0, 0, 100, 40}, {"b", 110, 0, 60, 40}, {"c", 180, 0, 120, 40}}},
        {"table", "panel t layout=table gap=4 w=fit-content h=auto\n  panel r1 tpart=row w=auto h=auto\n"
                  "  panel a layout=flow w=auto h=auto\n    panel a1 w=40 h=20\n  panel b layout=flow w=auto h=auto\n"
                  "    panel b1 w=60 h=30\n  panel r2 tpart=row w=auto h=auto\n  panel c layout=flow w=auto h=auto\n"
                  "    panel c1 w=20 h=10\n  panel d layout=flow w=auto h=auto\n    panel d1 w=10 h=10\n",
         {{"t", 0, 0, 112, 52}, {"a", 4, 4, 40, 30}, {"a1", 4, 14, 40, 20}, {"b", 48, 4, 60, 30}, {"c", 4, 38, 40, 10}}},
        {"multi-column", "panel m layout=flow colcount=3 gap=15 w=auto h=auto\n  panel a layout=flow w=auto h=50\n"
                         "  panel b layout=flow w=auto h=50\n  panel c layout=flow w=auto h=50\n"
                         "  panel d layout=flow w=auto h=50\n  panel e layout=flow w=auto h=50\n"
                         "  panel f layout=flow w=auto h=50\n",
         {{"m", 0, 0, 300, 100}, {"a", 0, 0, 90, 50}, {"c", 105, 0, 90, 50}}},
    };
    for (const DocCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string text = Page(c.body);
        Apply(text, 300, 200);
        Frame();
        ASSERT_EQ(Stats().fullSolves, 1u);
        UiLayoutDoc doc;
        std::string error;
        ASSERT_TRUE(UiLayoutDocs::FromText(text, doc, error)) << error;
        UiLayoutCache cache;
        std::vector<UiLayoutRect> rects(doc.Size());
        UiLayout::SolveCanvas(doc.Nodes(), doc.Containers(), 300, 200, cache, rects.data(), nullptr);
        for (uint32_t i = 0; i < doc.Size(); ++i) {
            if (doc.names[i].empty()) continue;
            const Rect r = Doc(doc.names[i]);
            EXPECT_EQ(r.x, rects[i].x) << doc.names[i];
            EXPECT_EQ(r.y, rects[i].y) << doc.names[i];
            EXPECT_EQ(r.w, rects[i].w) << doc.names[i];
            EXPECT_EQ(r.h, rects[i].h) << doc.names[i];
        }
        for (const Hand& h : c.boxes) {
            const Rect r = Doc(h.name);
            EXPECT_EQ(r.x, h.x) << h.name;
            EXPECT_EQ(r.y, h.y) << h.name;
            EXPECT_EQ(r.w, h.w) << h.name;
            EXPECT_EQ(r.h, h.h) << h.name;
        }
        TearDown();
    }
}

const char* kFree =
    "canvas c space=screen\n"
    "  panel a anchors=0,0,0,0 pivot=0,0 x=10 y=10 w=50 h=20\n"
    "  panel b anchors=0,0,0,0 pivot=0,0 x=100 y=10 w=50 h=20\n";

TEST_F(LayoutSystemTest, PositionOnlyChangesReachTheIncrementalSolveAsPlaceOnly) {
    const uint64_t canvas = Apply(kFree, 1000, 500);
    Frame();
    ASSERT_EQ(Cell<float>("a", "ui_dx"), 10.0f);
    struct Case {
        const char* column;
        float value;
        uint8_t placeOnly;
    } cases[] = {{"pos_0", 40.0f, 1}, {"pos_1", 30.0f, 1}, {"ui_sdx", 0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        if (std::string(c.column) == "ui_sdx") PutDirty<int16_t>("a", "ui_sdx", 80);
        else PutDirty("a", c.column, c.value);
        Frame();
        EXPECT_EQ(Stats().canvases, 1u);
        if (c.placeOnly) {
            EXPECT_EQ(Stats().incrementalSolves, 1u);
            EXPECT_EQ(Stats().fullSolves, 0u);
        }
        const CanvasLayout* L = system_->Find(canvas);
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(L->dirtyNodes.size(), 1u);
        EXPECT_EQ(L->nodeEntities[L->dirtyNodes[0]], Id("a"));
        EXPECT_EQ(L->dirtyPlaceOnly[0], c.placeOnly);
        EXPECT_FALSE(DoDB::AnyDirty("UiElement", c.column, 3));
    }
    EXPECT_EQ(Cell<float>("a", "ui_dx"), 40.0f);
    EXPECT_EQ(Cell<float>("a", "ui_dy"), 30.0f);
    EXPECT_EQ(Cell<float>("a", "ui_dw"), 80.0f);
    EXPECT_EQ(Cell<float>("b", "ui_dx"), 100.0f);
}

TEST_F(LayoutSystemTest, AMovingElementKeepsItsCanvasLaidOutAndFramesComing) {
    Apply(kFree, 1000, 500);
    Frame();
    Put("a", "vel_0", 5.0f);
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        EXPECT_EQ(Stats().canvases, 1u) << frame;
        EXPECT_EQ(MovingRedraws(), uint32_t(frame + 1));
    }
    Put("a", "vel_0", 0.0f);
    Put("a", "vel_1", std::nanf(""));  // a NaN velocity still moves
    Frame();
    EXPECT_EQ(MovingRedraws(), 4u);
    Put("a", "vel_1", 0.0f);
    Frame();
    EXPECT_EQ(Stats().canvases, 0u);
    EXPECT_EQ(MovingRedraws(), 4u);
}

TEST_F(LayoutSystemTest, ElementsOfACanvasWithoutARowWarnOnceUntilItIsFoundAgain) {
    Apply(kFree, 1000, 500);
    Frame();
    const uint64_t ghost = 987654321;
    Put<uint64_t>("a", "ui_canvas", ghost);
    const std::string warning = "[WARN] [Ui] elements name canvas 987654321, which owns no UiCanvas row -- they will "
                                "not lay out. Check the element's ui_parent chain.\n";
    PutDirty("a", "pos_0", 11.0f);
    system_->Tick();  // no hierarchy update: it would put the element back on its canvas
    ::testing::internal::CaptureStderr();
    PutDirty("a", "pos_0", 12.0f);
    system_->Tick();
    PutDirty("a", "pos_0", 13.0f);
    system_->Tick();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The canvas exists for a frame, then is lost again: warned again.
    UiCanvasValues v;
    ASSERT_GE(UiStore::SpawnCanvasRow(ghost, v, 0), 0);
    PutDirty("a", "pos_0", 14.0f);
    system_->Tick();
    EXPECT_EQ(Stats().canvases, 1u);
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kCanvas, ghost));
    ::testing::internal::CaptureStderr();
    PutDirty("a", "pos_0", 15.0f);
    system_->Tick();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    EXPECT_EQ(err.find(warning), err.rfind(warning));
}

TEST_F(LayoutSystemTest, ScrollWritesLayTheirCanvasOutAndTheirBitsAreConsumed) {
    Apply(kFree, 1000, 500);
    Frame();
    for (const char* column : {"ui_scx", "ui_scy"}) {
        SCOPED_TRACE(column);
        PutDirty("b", column, 0.0f);
        ASSERT_TRUE(DoDB::AnyDirty("UiElement", column, 3));
        Frame();
        EXPECT_EQ(Stats().canvases, 1u);
        EXPECT_FALSE(DoDB::AnyDirty("UiElement", column, 3));
    }
    PutDirty<uint8_t>("b", "ui_scroll", 0);
    Frame();
    EXPECT_EQ(Stats().canvases, 1u);
    EXPECT_FALSE(DoDB::AnyDirty("UiElement", "ui_scroll", 3));
}

TEST(UiRectEncode, NormalizedCodes) {
    struct Case {
        float x, w, W;
        uint16_t x_code, w_code;
        uint8_t clamped;
    } cases[] = {
        {0, 0, 1000, 21845, 21845, 0},      // 0 is a third of the range
        {0, 1000, 1000, 21845, 43690, 0},   // one canvas
        {-1000, 2000, 1000, 0, 65535, 0},   // the range's ends
        {-5000, 9000, 1000, 0, 65535, 5},   // beyond both ends: x and width clamped
        {500, 1, 1000, 32768, 21867, 0},    // 0.5 -> 32767.5 rounds up; 1/1000 -> 21867.6 up
        {123, 45, 0, 21845, 21845, 0},      // no width: the code of 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const UiRectCodes r = UiRect::EncodeNormalized(c.x, 0, c.w, 0, c.W, 100);
        EXPECT_EQ(r.x, c.x_code);
        EXPECT_EQ(r.w, c.w_code);
        EXPECT_EQ(r.clamped, c.clamped);
    }
}

TEST(UiContextRowsFind, BinarySearchOverTheFirstField) {
    struct Rec {
        uint64_t entity;
        int value;
    };
    const Rec recs[] = {{2, 20}, {5, 50}, {9, 90}, {40, 400}};
    for (const Rec& r : recs) {
        const Rec* f = UiContextRows::Find(recs, 4, r.entity);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->value, r.value);
    }
    for (uint64_t missing : {0ull, 3ull, 41ull}) EXPECT_EQ(UiContextRows::Find(recs, 4, missing), nullptr);
    EXPECT_EQ(UiContextRows::Find<Rec>(nullptr, 4, 2), nullptr);
    EXPECT_EQ(UiContextRows::Find(recs, 0, 2), nullptr);
}

TEST_F(LayoutSystemTest, CulledAndCutRectanglesOnThePlainPath) {
    const uint64_t canvas = Apply(kFree, 1000, 500);
    Frame();
    const uint16_t rx = Cell<uint16_t>("a", "ui_rx");
    const std::string overhang = "[WARN] [Ui] canvas " + std::to_string(canvas) +
                                 " has an element beyond the encodable rect range (one canvas of overhang each side); "
                                 "its drawn rect is cut to that range, or culled outside it. Content to scroll to "
                                 "belongs under a scroll container.\n";
    PutDirty("a", "pos_0", 2500.0f);
    PutDirty<int16_t>("a", "ui_sdx", 100);
    std::string err = Frame();
    EXPECT_EQ(Cell<uint8_t>("a", "ui_state") & 0xE0, 0x20);
    EXPECT_EQ(Cell<uint16_t>("a", "ui_rx"), rx);
    EXPECT_EQ(Stats().culled, 1u);
    EXPECT_NE(err.find(overhang), std::string::npos) << err;

    // Cut to [-1000, 500]: drawn, the full rectangle kept in the context table.
    PutDirty("a", "pos_0", -1500.0f);
    PutDirty<int16_t>("a", "ui_sdx", 2000);
    err = Frame();
    EXPECT_EQ(err.find(overhang), std::string::npos);  // once per canvas
    EXPECT_EQ(Cell<uint8_t>("a", "ui_state") & 0xE0, 0x40);
    EXPECT_EQ(Cell<float>("a", "ui_vx"), -1000.0f);
    EXPECT_EQ(Cell<uint16_t>("a", "ui_rx"), 0);
    UiContextRect exact;
    ASSERT_TRUE(UiContextTable::Instance().Find(Id("a"), exact));
    EXPECT_EQ(exact, (UiContextRect{-1500, 10, 2000, 20}));

    PutDirty("a", "pos_0", 0.0f);
    PutDirty<int16_t>("a", "ui_sdx", 0);
    Frame();
    EXPECT_EQ(Cell<uint8_t>("a", "ui_state") & 0xE0, 0);
    EXPECT_FALSE(UiContextTable::Instance().Find(Id("a"), exact));
    EXPECT_EQ(Cell<uint16_t>("a", "ui_rx"), 21845);
    EXPECT_EQ(Cell<uint16_t>("a", "ui_rw"), 21845);
    EXPECT_EQ(Cell<float>("a", "ui_vx"), 0.0f);
}

// The writer against a bounded view, as a scroll container gives it.
TEST(UiLayoutWriterView, OutOfViewNearAndFarAndTheCullGeneration) {
    std::vector<uint8_t> state(1, 0x03);
    std::vector<uint16_t> rx(1, 7), ry(1, 7), rw(1, 7), rh(1, 7);
    std::vector<float> vx(1, 0), vy(1, 0);
    UiLayoutTableBlock block;
    block.cols[UiElementCol::kState] = state.data();
    block.cols[UiElementCol::kRx] = rx.data();
    block.cols[UiElementCol::kRy] = ry.data();
    block.cols[UiElementCol::kRw] = rw.data();
    block.cols[UiElementCol::kRh] = rh.data();
    block.cols[UiElementCol::kVx] = vx.data();
    block.cols[UiElementCol::kVy] = vy.data();
    CanvasLayout layout;
    layout.nodeRows = {0};
    layout.nodeEntities = {77};
    layout.rects = {UiLayoutRect{}};
    UiLayoutWriter w;
    w.element = &block;
    w.layout = &layout;
    w.W = 100;
    w.H = 100;
    const float view[4] = {0, 0, 100, 100};
    struct Case {
        float x;
        uint8_t bits;
        bool bump;
    } cases[] = {{150, 0x20, false}, {350, 0xA0, true}, {20, 0x00, true}, {-95, 0x20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const uint32_t before = UiCullGeneration::Get();
        w.WriteNode(0, UiLayoutRect{c.x, 10, 10, 10}, view);
        EXPECT_EQ(state[0], uint8_t(0x03 | c.bits));
        EXPECT_EQ(UiCullGeneration::Get() != before, c.bump);
    }
    EXPECT_EQ(vx[0], 20.0f);  // the last drawn write stays
    EXPECT_EQ(w.culled, 3u);
}

}  // namespace

namespace {

TEST(UiLayoutSystemRegistry, TheBuiltInFactoryMakesAnEmptyUiSystem) {
    Systems::RegisterEngineSystems();
    Systems::SystemList list;
    // Served under its scene name only; the class name is no scene name.
    EXPECT_EQ(Systems::SystemRegistry::Create("UiLayoutSystem", Systems::kPhaseUpdate, list), 0u);
    ASSERT_EQ(Systems::SystemRegistry::Create("UiLayout", Systems::kPhaseUpdate, list), 1u);
    ASSERT_EQ(list.size(), 1u) << "no other member of the group is linked here";
    auto* system = dynamic_cast<UiLayoutSystem*>(list.front().get());
    ASSERT_NE(system, nullptr);
    EXPECT_STREQ(system->GetName(), "UiLayoutSystem");
    EXPECT_TRUE(system->IsUiSystem());
    EXPECT_EQ(system->Find(1), nullptr);
    // The hooks around the tick do nothing.
    system->Start();
    system->OnSceneTeardown();
    system->Stop();
    EXPECT_EQ(system->LastTick().canvases, 0u);
}

}  // namespace

namespace {

// A scroll container 100 px tall over 300 px of content, on a 300 x 100 canvas.
const char* kScroller =
    "canvas s space=screen\n"
    "  panel box layout=vstack scroll=y anchors=0,0,0,0 pivot=0,0 w=200 h=100\n"
    "    panel top w=200 h=150\n"
    "    panel mid w=200 h=100\n"
    "    panel low w=200 h=300\n";

TEST_F(LayoutSystemTest, ScrolledOutOfViewIsNearOrFarAndTheLastScrollContainerResetsItsExtents) {
    const uint64_t canvas = Apply(kScroller, 300, 100);
    Frame();
    const CanvasLayout* L = system_->Find(canvas);
    ASSERT_NE(L, nullptr);
    EXPECT_TRUE(L->scrollPathUsed);
    EXPECT_EQ(Cell<uint8_t>("low", "ui_state") & 0xE0, 0xA0);  // 250 is more than H below the view
    EXPECT_EQ(Cell<float>("box", "ui_cey"), 550.0f);
    // Scrolled by 200: top (-200 .. -50) is out of the 0 .. 100 view but within one canvas
    // height of it, mid (-50 .. 50) shows, low (50 .. 350) is cut at 2 H.
    struct Step {
        float scroll;
        uint8_t top, mid, low;
    } steps[] = {{200, 0x20, 0, 0x40}, {400, 0xA0, 0xA0, 0x40}};
    uint32_t generation = UiCullGeneration::Get();
    for (const Step& st : steps) {
        SCOPED_TRACE(st.scroll);
        PutDirty("box", "ui_scy", st.scroll);
        Frame();
        EXPECT_EQ(Cell<float>("box", "ui_scy"), st.scroll);  // within 550 - 100
        EXPECT_EQ(Cell<uint8_t>("top", "ui_state") & 0xE0, st.top);
        EXPECT_EQ(Cell<uint8_t>("mid", "ui_state") & 0xE0, st.mid);
        EXPECT_EQ(Cell<uint8_t>("low", "ui_state") & 0xE0, st.low);
        // Bit 7 changes both times: low comes near at 200, top goes far at 400.
        EXPECT_NE(UiCullGeneration::Get(), generation);
        generation = UiCullGeneration::Get();
    }
    EXPECT_EQ(Cell<float>("low", "ui_vy"), -100.0f);  // 250 - 400, cut to -H
    PutDirty("box", "ui_scy", 9000.0f);
    Frame();
    EXPECT_EQ(Cell<float>("box", "ui_scy"), 450.0f);  // clamped

    // The last scroll container goes: one more scroll pass writes its extents as 0.
    PutDirty<uint8_t>("box", "ui_scroll", 0);
    Frame();
    EXPECT_EQ(Cell<float>("box", "ui_cey"), 0.0f);
    EXPECT_FALSE(L->scrollPathUsed);
    EXPECT_EQ(Cell<uint8_t>("top", "ui_state") & 0xE0, 0);
    EXPECT_EQ(Cell<uint8_t>("mid", "ui_state") & 0xE0, 0x40);
    EXPECT_EQ(Cell<float>("mid", "ui_vy"), 150.0f);
    EXPECT_EQ(Cell<uint8_t>("low", "ui_state") & 0xE0, 0x20);  // 250 .. 550 lies past 2 H
    // Afterwards the plain path: the extents are left alone.
    Put("box", "ui_cey", 5.0f);
    PutDirty("top", "pos_1", 1.0f);
    Frame();
    EXPECT_EQ(Stats().canvases, 1u);
    EXPECT_EQ(Cell<float>("box", "ui_cey"), 5.0f);
}

}  // namespace

namespace layoutsystemtest {

// Another canvas's spawn moves the shared hierarchy and row generations; this canvas's
// node list comes out the same, so its own move still solves incrementally.
TEST_F(LayoutSystemTest, ASpawnInAnotherCanvasKeepsThisCanvasIncremental) {
    const char* other = "canvas d space=screen\n  panel p anchors=0,0,0,0 pivot=0,0 x=0 y=0 w=10 h=10\n";
    Apply(kFree, 1000, 500);
    Apply(other, 200, 100);
    Frame();
    ASSERT_EQ(Stats().fullSolves, 2u);
    Apply(std::string(other) + "  panel q anchors=0,0,0,0 pivot=0,0 x=20 y=0 w=10 h=10\n", 200, 100);
    PutDirty("a", "pos_0", 40.0f);
    Frame();
    EXPECT_EQ(Stats().canvases, 2u);
    EXPECT_EQ(Stats().fullSolves, 1u) << "only the canvas that gained an element";
    EXPECT_EQ(Stats().incrementalSolves, 1u);
    EXPECT_EQ(Cell<float>("a", "ui_dx"), 40.0f);
    EXPECT_EQ(Cell<float>("q", "ui_dx"), 20.0f);
}

// A document applied again with only its canvas's reference size changed (a resized
// window's page) leaves the layout alone; one that moves an element lays it out.
TEST_F(LayoutSystemTest, AReferenceSizeAloneLaysNothingOutAgain) {
    Apply(kFree, 1000, 500);
    Frame();
    ASSERT_EQ(Stats().fullSolves, 1u);
    std::string text = kFree;
    text.replace(text.find("space=screen"), 12, "space=screen refw=900 refh=400");
    Apply(text, 1000, 500);
    Frame();
    EXPECT_EQ(Stats().fullSolves + Stats().incrementalSolves, 0u);
    text.replace(text.find("x=10 "), 5, "x=30 ");
    Apply(text, 1000, 500);
    Frame();
    EXPECT_EQ(Stats().fullSolves + Stats().incrementalSolves, 1u);
    EXPECT_EQ(Cell<float>("a", "ui_dx"), 30.0f);
}

}  // namespace layoutsystemtest

namespace layoutsystemtest {

// A field is written again on every apply (its side store is refreshed); when its layout
// cells hold, or only cells with dirty bits moved, the canvas is not laid out whole.
TEST_F(LayoutSystemTest, AFieldWrittenAgainSolvesOnlyWhatMoved) {
    std::string text = std::string(kFree) +
                       "  panel form anchors=0,0,0,0 pivot=0,0 x=0 y=40 w=500 h=100\n"
                       "    input f anchors=0,0,0,0 pivot=0,0 x=12 y=10 w=100 h=20\n";
    Apply(text, 1000, 500);
    Frame();
    ASSERT_EQ(Stats().fullSolves, 1u);
    Apply(text, 1000, 500);
    Frame();
    EXPECT_EQ(Stats().fullSolves, 0u) << "the same document again";
    text.replace(text.find("x=12 y=10"), 9, "x=40 y=10");
    Apply(text, 1000, 500);
    Frame();
    EXPECT_EQ(Stats().fullSolves, 0u);
    EXPECT_EQ(Stats().incrementalSolves, 1u);
    EXPECT_EQ(Cell<float>("f", "ui_dx"), 40.0f);
    // A cell without a dirty bit (the element's z) still lays the canvas out whole.
    text.replace(text.find("x=40 y=10"), 9, "x=40 y=10 z=3");
    Apply(text, 1000, 500);
    Frame();
    EXPECT_EQ(Stats().fullSolves, 1u);
}

}  // namespace layoutsystemtest

namespace layoutsystemtest {

// An absolute box written again at another place and size, or hidden, and a plain text
// given other words are gathered again and solved on their own nodes: the canvas is not
// laid out whole, and what flows beside them stays where it was.
TEST_F(LayoutSystemTest, AnAbsoluteBoxMovedOrHiddenSolvesOnlyItsOwnNode) {
    const auto doc = [](const std::string& bubble, const char* label = "one") {
        return "canvas c space=screen\n"
               "  panel root preset=top-left w=100% h=100% flags=0 layout=flow\n"
               "    panel lead w=200 h=50\n"
               "    panel bar position=absolute left=0 top=0 w=300 h=40 flags=0\n"
               "    panel bubble position=absolute " + bubble + " flags=2\n"
               "    text label position=absolute left=10 top=404 w=100 h=20 ws=pre text=\"" + label + "\"\n"
               "    panel tail w=100 h=30\n";
    };
    Apply(doc("left=0 top=400 w=120 h=24"), 1000, 500);
    Frame();
    ASSERT_EQ(Stats().fullSolves, 1u);
    const Rect tail = Doc("tail");
    EXPECT_EQ(tail.y, 50.0f);
    struct Step {
        const char* bubble;
        Rect want;
    };
    const Step steps[] = {
        {"left=20 top=380 w=200 h=24", {20, 380, 200, 24}},
        {"left=20 top=380 w=200 h=24 hidden=1", {20, 380, 200, 24}},
        {"left=0 top=300 w=64.5 h=30 hidden=1", {0, 300, 64.5f, 30}},
        {"left=0 top=300 w=64.5 h=30", {0, 300, 64.5f, 30}},
    };
    for (const Step& s : steps) {
        Apply(doc(s.bubble), 1000, 500);
        Frame();
        EXPECT_EQ(Stats().fullSolves, 0u) << s.bubble;
        EXPECT_LE(Stats().incrementalSolves, 1u) << s.bubble;
        const Rect b = Doc("bubble");
        EXPECT_EQ(b.x, s.want.x) << s.bubble;
        EXPECT_EQ(b.y, s.want.y) << s.bubble;
        EXPECT_EQ(b.w, s.want.w) << s.bubble;
        EXPECT_EQ(b.h, s.want.h) << s.bubble;
        EXPECT_EQ(Doc("tail").y, tail.y) << s.bubble;
        EXPECT_EQ(Doc("bar").w, 300.0f) << s.bubble;
        const bool hidden = std::string(s.bubble).find("hidden=1") != std::string::npos;
        EXPECT_EQ((Cell<uint16_t>("bubble", "ui_flags") & kUiFlagHidden) != 0, hidden) << s.bubble;
    }
    for (const char* label : {"two words", " ", "one"}) {
        Apply(doc("left=0 top=300 w=64.5 h=30", label), 1000, 500);
        Frame();
        EXPECT_EQ(Stats().fullSolves, 0u) << label;
        EXPECT_EQ(UiTextStore::CopyText(Id("label")), label);
        EXPECT_EQ(Doc("label").w, 100.0f) << label;
        EXPECT_EQ(Doc("tail").y, tail.y) << label;
    }
    // A box that flows (the lead) moves its sibling when it grows.
    std::string grown = doc("left=0 top=300 w=64.5 h=30");
    grown.replace(grown.find("w=200 h=50"), 10, "w=200 h=70");
    Apply(grown, 1000, 500);
    Frame();
    EXPECT_EQ(Doc("tail").y, 70.0f);
}

}  // namespace layoutsystemtest

namespace layoutsystemtest {

// A page that comes in stages, each appending elements under the ones already there (new
// children, new siblings), is laid out to the same boxes as the final page applied at once
// in a fresh scene: every box, to the bit, over blocks, text, floats, tables, flex and
// absolutely positioned boxes. An element the staged layout left unsolved or solved against
// an earlier tree differs.
TEST_F(LayoutSystemTest, APageAppliedInStagesLaysOutAsTheWholePageAtOnce) {
    struct StagedCase {
        const char* name;
        std::vector<const char*> stages;  // each stage's lines, appended to the ones before
    };
    const std::vector<StagedCase> cases = {
        {"blocks and text",
         {"panel a layout=flow w=auto h=auto pl=4\n  panel a1 w=100 h=20\n",
          "  text t1 w=auto h=auto text=\"some words that wrap in the box\"\n  panel a2 w=50% h=10 mt=3\n",
          "panel b layout=flow w=auto h=auto\n  panel b1 w=auto h=15 ml=7\n"}},
        {"floats",
         {"panel l float=left w=100 h=50\n", "panel r float=right w=50 h=30\npanel b w=auto h=20\n",
          "panel c w=auto h=70\n"}},
        {"table",
         {"panel t layout=table gap=4 w=fit-content h=auto\n  panel r1 tpart=row w=auto h=auto\n"
          "  panel a layout=flow w=auto h=auto\n    panel a1 w=40 h=20\n",
          "  panel b layout=flow w=auto h=auto\n    panel b1 w=60 h=30\n",
          "  panel r2 tpart=row w=auto h=auto\n  panel c layout=flow w=auto h=auto\n    panel c1 w=20 h=10\n"}},
        {"flex",
         {"panel x layout=flex w=auto h=50\n  panel f1 w=50 h=auto grow=1\n",
          "  panel f2 w=50 h=auto grow=2\n", "  panel f3 w=50 h=auto\npanel after w=auto h=10\n"}},
        {"absolute",
         {"panel lead w=200 h=50\n", "panel abs position=absolute left=10 top=5 w=40 h=40\npanel tail w=100 h=30\n",
          "panel abs2 position=absolute right=0 bottom=0 w=30 h=30\n"}},
    };
    // The text elements measure with a registered face, written after every apply.
    const auto applyWithFaces = [&](const std::string& body) {
        Apply(Page(body), 300, 200);
        const uint32_t face = TextTest::RegisterFace(TextTest::MakeFace(6));
        for (size_t at = body.find("text "); at != std::string::npos; at = body.find("text ", at + 5)) {
            if (at != 0 && body[at - 1] != ' ' && body[at - 1] != '\n') continue;
            const size_t name = at + 5;
            ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, Id(body.substr(name, body.find(' ', name) - name)), "ui_font",
                                           &face, 1));
        }
    };
    for (const StagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        std::vector<std::string> names;
        SetUp();
        for (const char* stage : c.stages) {
            body += stage;
            applyWithFaces(body);
            Frame();
            EXPECT_GE(Stats().fullSolves + Stats().incrementalSolves, 1u) << "the stage was not laid out";
        }
        for (size_t at = 0; at < body.size(); at = body.find('\n', at) + 1) {
            const size_t first = body.find_first_not_of(' ', at);
            const size_t name = body.find(' ', first) + 1;
            names.push_back(body.substr(name, body.find(' ', name) - name));
        }
        std::vector<Rect> staged;
        for (const std::string& n : names) staged.push_back(Doc(n));
        TearDown();
        SetUp();
        applyWithFaces(body);
        Frame();
        for (size_t i = 0; i < names.size(); ++i) {
            const Rect whole = Doc(names[i]);
            EXPECT_EQ(std::memcmp(&staged[i], &whole, sizeof(Rect)), 0)
                << names[i] << ": staged " << staged[i].x << "," << staged[i].y << " " << staged[i].w << "x"
                << staged[i].h << ", whole " << whole.x << "," << whole.y << " " << whole.w << "x" << whole.h;
        }
        EXPECT_GT(Doc(names.back()).w, 0.0f) << "the last element was not laid out";
        if (body.find("text t1") != std::string::npos) {
            EXPECT_GT(Doc("t1").h, 0.0f) << "the text was not measured";
        }
        TearDown();
    }
}

}  // namespace layoutsystemtest
