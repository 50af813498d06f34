// The UI input system over the engine manifest's UI tables: which element a pointer hits,
// hover, press, release and click across frames, ineligible elements, controller rays on
// world canvases with their trigger hysteresis and haptics, and the degenerate cases.
#include <gtest/gtest.h>

#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Redraw.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Input/InputDevices.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Rows/UiCells.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using uirowstest::Cells;

// Builds small canvas and element tables, feeds pointer samples to the input system one tick at a
// time, then reads the outcome from the element cells, the event log and the shared pointer
// records. Each value of this type becomes one UiElement row, with its pixel rectangle turned into
// fractions of the canvas. Hover and press carry over from tick to tick, so the order of ticks
// within a test is part of what it checks. The ordering, hit list, pointer frame and ray functions
// are also called directly with hand-made input.
struct El {
    uint64_t entity;
    uint64_t canvas;
    float x, y, w, h;  // pixels of a 200 x 100 canvas
    int16_t z = 0;
    uint8_t depth = 0;
    uint16_t flags = 0x40;
    uint8_t state = 0;
    uint64_t tags = 1;
};

// The records, log, viewport and devices reached here are process-wide, so the fixture resets
// them; otherwise one test's hover or held press would carry into the next.
class UiInputSystemTest : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        SharedInputRecords::Instance() = SharedInputRecords{};
        UiEventLog::Get().Clear();
        // The viewport is the same 200 x 100 as the canvases, so a mouse position in these tests
        // can be read directly as a canvas pixel. The old value is kept for TearDown, since later
        // tests share this global.
        FrameViewport& vp = CurrentFrameViewport();
        saved_ = vp;
        vp.x = vp.y = 0, vp.width = 200, vp.height = 100, vp.valid = true;
        // Both controllers start disconnected, which leaves the mouse as the one present pointer
        // unless a test fills in a device.
        for (uint8_t d = 0; d < 2; ++d) InputDevices::State(d) = InputDeviceState{};
    }
    void TearDown() override {
        CurrentFrameViewport() = saved_;
        for (uint8_t d = 0; d < 2; ++d) InputDevices::State(d) = InputDeviceState{};
        SharedInputRecords::Instance() = SharedInputRecords{};
    }
    // A screen canvas of 200 x 100 pixels.
    static void Canvas(uint64_t entity, int16_t layer = 0, uint8_t space = 0) {
        // AppendRows returns the index of the first new row, and the cells are then written by
        // that index. Space 0 makes a screen canvas; the controller test writes 1 for a world
        // canvas.
        const uint64_t r = uirowstest::AppendRows("UiCanvas", {entity});
        Cells<uint8_t>("UiCanvas", "ui_space")[r] = space;
        Cells<int16_t>("UiCanvas", "ui_sort_layer")[r] = layer;
        Cells<uint16_t>("UiCanvas", "ui_cw")[r] = 200;
        Cells<uint16_t>("UiCanvas", "ui_ch")[r] = 100;
        Cells<uint64_t>("UiCanvas", "tags")[r] = 1;
    }
    // The rows are appended as one block, so element i lands at first + i. Into an empty table the
    // list order is therefore the row order, which the tests use when they read cells [0] and [1].
    static void Elements(const std::vector<El>& els) {
        std::vector<uint64_t> ids;
        for (const El& e : els) ids.push_back(e.entity);
        const uint64_t first = uirowstest::AppendRows("UiElement", ids);
        for (size_t i = 0; i < els.size(); ++i) {
            const El& e = els[i];
            const uint64_t r = first + i;
            Cells<uint64_t>("UiElement", "ui_canvas")[r] = e.canvas;
            // The canvas itself is the parent, so the rectangles need no intermediate parent: x =
            // 100 on the 200 pixel canvas is packed as 0.5.
            Cells<uint64_t>("UiElement", "ui_parent")[r] = e.canvas;
            Cells<uint16_t>("UiElement", "ui_rx")[r] = PackUiPosition(e.x / 200);
            Cells<uint16_t>("UiElement", "ui_ry")[r] = PackUiPosition(e.y / 100);
            Cells<uint16_t>("UiElement", "ui_rw")[r] = PackUiPosition(e.w / 200);
            Cells<uint16_t>("UiElement", "ui_rh")[r] = PackUiPosition(e.h / 100);
            Cells<int16_t>("UiElement", "ui_z")[r] = e.z;
            Cells<uint8_t>("UiElement", "ui_depth")[r] = e.depth;
            Cells<uint16_t>("UiElement", "ui_flags")[r] = e.flags;
            Cells<uint8_t>("UiElement", "ui_state")[r] = e.state;
            Cells<uint64_t>("UiElement", "tags")[r] = e.tags;
        }
    }
    // Being present and being down are independent: a sample can be off the screen with its button
    // still held, as LeavingTheScreenWhileHeld needs.
    static UiPointerSample Mouse(float x, float y, bool down = false, bool present = true) {
        UiPointerSample s;
        s.present = present, s.down = down, s.screenX = x, s.screenY = y;
        return s;
    }
    // This tick's records of one entity, their kinds in order.
    static std::vector<uint8_t> KindsOf(uint64_t entity) {
        // One record can carry several event bits, so Enter and Press in the same tick give a
        // single value here, not two. Comparing the whole vector also checks that no extra record
        // was logged.
        std::vector<uint8_t> out;
        for (const UiEventRecord& r : UiEventLog::Get().events)
            if (r.entity == entity) out.push_back(r.kind);
        return out;
    }
    // Pointer 0 is the mouse and pointer 1 the first controller; a result of 0 means nothing is
    // hovered.
    static uint64_t Hovered(int pointer = 0) { return SharedInputRecords::Instance().pointers[pointer].hovered; }
    FrameViewport saved_;
    UiInputSystem input;
};

// The elements of a case overlap at (50, 50), so the result depends on the ordering alone. In the
// last case z is 100 against -5, yet the element with -5 wins because its canvas has sort layer 1.
TEST_F(UiInputSystemTest, TheTopmostElementIsHitWhateverTheRowOrder) {
    Canvas(1);
    Canvas(2, 1);
    // Under (50, 50): 10 and 11 differ in z, 20 and 21 in depth, 30 and 31 in entity id;
    // the winner is listed first each time. 40 on the sort-layer-1 canvas beats them all.
    const struct {
        std::vector<El> els;
        uint64_t winner;
        const char* what;
    } cases[] = {
        {{{11, 1, 0, 0, 100, 100, 5}, {10, 1, 40, 40, 20, 20, 1}}, 11, "greater z"},
        {{{21, 1, 0, 0, 100, 100, 0, 3}, {20, 1, 40, 40, 20, 20, 0, 2}}, 21, "greater depth"},
        {{{31, 1, 0, 0, 100, 100}, {30, 1, 40, 40, 20, 20}}, 31, "greater entity"},
        {{{30, 1, 40, 40, 20, 20}, {31, 1, 0, 0, 100, 100}}, 31, "greater entity, other row order"},
        {{{50, 1, 0, 0, 100, 100, 100}, {40, 2, 40, 40, 20, 20, -5}}, 40, "the higher canvas layer"},
    };
    for (const auto& c : cases) {
        // The 9 is the length of the table name. Without the clear, elements of earlier cases
        // would still lie under the pointer and could win; the records are reset so that a hover
        // left by the previous case can't pass for a result.
        ASSERT_GE(dodb_table_clear("UiElement", 9), 0);
        SharedInputRecords::Instance() = SharedInputRecords{};
        Elements(c.els);
        input.TickWithMouse(Mouse(50, 50));
        EXPECT_EQ(Hovered(), c.winner) << c.what;
    }
    // Both canvases count, including in the ticks where canvas 2 holds no element.
    EXPECT_EQ(input.Stats().screenCanvases, 2u);
    EXPECT_EQ(input.Stats().pointersPresent, 1u);
}

// Checks the comparison by itself. Where a case changes two fields, the later one usually points
// the other way: layer 1 with z -100 must still win, and z -1 with entity 99 must still lose to z
// 0 with entity 5.
TEST_F(UiInputSystemTest, AboveOrderTable) {
    const float nan = std::nanf("");
    const UiHitKey base{0, 0, 0, {0, 0, 1, 1}, 5};
    // Starts from a fresh copy of the base key, so a case differs from it just in the fields its
    // function sets.
    auto with = [&](auto f) {
        UiHitKey k = base;
        f(k);
        return k;
    };
    const struct {
        UiHitKey candidate;
        bool above;
        const char* what;
    } cases[] = {
        {with([](UiHitKey& k) { k.sortLayer = 1, k.z = -100; }), true, "layer first"},
        {with([](UiHitKey& k) { k.z = -1, k.entity = 99; }), false, "z signed"},
        {with([](UiHitKey& k) { k.depth = 1, k.entity = 1; }), true, "depth"},
        {with([](UiHitKey& k) { k.clip.x0 = 0.1f, k.entity = 1; }), true, "clip x0 greater"},
        {with([](UiHitKey& k) { k.clip.x1 = 0.5f, k.entity = 99; }), false, "clip x1 smaller"},
        {with([&](UiHitKey& k) { k.clip.x0 = nan, k.entity = 6; }), true, "NaN: entity decides"},
        {with([](UiHitKey& k) { k.entity = 4; }), false, "smaller entity"},
    };
    // A NaN compares false in both directions, so that clip edge can't decide and the order falls
    // through to the entity: 6 against 5 is above.
    for (const auto& c : cases) EXPECT_EQ(IsAbove(c.candidate, base), c.above) << c.what;
}

// The element that took the press keeps it until release, wherever the pointer goes. A click needs
// the release over that same element.
TEST_F(UiInputSystemTest, PressMoveReleaseAndClicks) {
    Canvas(1);
    Elements({{10, 1, 0, 0, 50, 50}, {20, 1, 100, 0, 50, 50}});
    input.TickWithMouse(Mouse(10, 10, true));
    EXPECT_EQ(KindsOf(10), (std::vector<uint8_t>{kUiEventEnter | kUiEventPress}));
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_state")[0] & 0x03, kUiStateHovered | kUiStatePressed);
    // Dragging onto 20 gives it Enter but no Press, since the button went down elsewhere. Element
    // 10 loses its hovered bit and keeps the pressed one.
    input.TickWithMouse(Mouse(110, 10, true));
    EXPECT_EQ(KindsOf(10), (std::vector<uint8_t>{kUiEventLeave}));
    EXPECT_EQ(KindsOf(20), (std::vector<uint8_t>{kUiEventEnter}));
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_state")[0] & 0x03, kUiStatePressed) << "still held";
    input.TickWithMouse(Mouse(110, 10, false));
    // The release goes to 10, which held the press, and is marked as outside; 20 gets no record
    // although the pointer is over it.
    EXPECT_EQ(KindsOf(10), (std::vector<uint8_t>{kUiEventRelease | kUiEventReleaseOutside}));
    EXPECT_TRUE(KindsOf(20).empty());
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[0], 0u);
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_events")[0], kUiEventRelease | kUiEventReleaseOutside);

    // A press and a release inside one frame read as down in it, then up.
    input.TickWithMouse(Mouse(110, 10, true));
    // There is no Enter this time, because 20 has been hovered since the drag.
    EXPECT_EQ(KindsOf(20), (std::vector<uint8_t>{kUiEventPress}));
    input.TickWithMouse(Mouse(110, 10, false));
    ASSERT_EQ(KindsOf(20), (std::vector<uint8_t>{kUiEventClick | kUiEventRelease}));
    EXPECT_EQ(UiEventLog::Get().events.back().pointer, 0);
    EXPECT_EQ(UiEventLog::Get().events.back().canvas, 1u);
    EXPECT_FLOAT_EQ(UiEventLog::Get().events.back().x, 110);
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[1], 1u);
    const SharedPointerRecord& s = SharedInputRecords::Instance().pointers[0];
    EXPECT_EQ(s.present, 1);
    EXPECT_EQ(s.canvas, 1u);
    EXPECT_EQ(s.hovered, 20u);
    // The press target must return to 0 on release, or a later release could be credited to an old
    // press.
    EXPECT_EQ(s.pressTarget, 0u);
}

// Losing the pointer ends the hover but not the press. The button state is still followed while
// the sample is absent, so the element gets its release when the button goes up.
TEST_F(UiInputSystemTest, LeavingTheScreenWhileHeld) {
    Canvas(1);
    Elements({{10, 1, 0, 0, 50, 50}});
    input.TickWithMouse(Mouse(10, 10, true));
    input.TickWithMouse(Mouse(-5, 10, true, false));
    EXPECT_EQ(KindsOf(10), (std::vector<uint8_t>{kUiEventLeave}));
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].present, 0);
    input.TickWithMouse(Mouse(-5, 10, false, false));
    EXPECT_EQ(KindsOf(10), (std::vector<uint8_t>{kUiEventRelease | kUiEventReleaseOutside}));
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[0], 0u);
}

TEST_F(UiInputSystemTest, IneligibleElementsAreNeverHit) {
    Canvas(1);
    // Elements 10 to 13 cover (50, 50) and each fails for a single reason, so a hit there would
    // show which condition was skipped. At (10, 10) they overlap 14 as well, and still must not
    // block it.
    Elements({{10, 1, 0, 0, 100, 100, 0, 0, 0x40, 0x20},   // state bit 0x20
              {11, 1, 0, 0, 100, 100, 0, 0, 0x40 | 1},     // hidden by its own flag
              {12, 1, 0, 0, 100, 100, 0, 0, 0},            // not interactive
              {13, 1, 0, 0, 100, 100, 0, 0, 0x40, 0, 0},   // not active
              {14, 1, 0, 0, 20, 20}});                      // eligible, elsewhere
    input.TickWithMouse(Mouse(50, 50));
    EXPECT_EQ(Hovered(), 0u);
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].canvas, 1u) << "the lowest screen canvas";
    input.TickWithMouse(Mouse(10, 10));
    EXPECT_EQ(Hovered(), 14u);
}

// Empties the tables under a live hover. The Leave for 10 must still be logged although its row is
// gone, so the system can't depend on finding the row again.
TEST_F(UiInputSystemTest, NoScreenCanvasOrNoElements) {
    Canvas(1);
    Elements({{10, 1, 0, 0, 50, 50}});
    input.TickWithMouse(Mouse(10, 10));
    ASSERT_EQ(Hovered(), 10u);
    ASSERT_GE(dodb_table_clear("UiElement", 9), 0);
    input.TickWithMouse(Mouse(10, 10));
    EXPECT_EQ(Hovered(), 0u) << "no element rows: nothing is hit";
    EXPECT_EQ(KindsOf(10), (std::vector<uint8_t>{kUiEventLeave}));
    ASSERT_GE(dodb_table_clear("UiCanvas", 8), 0);
    Elements({{10, 1, 0, 0, 50, 50}});
    // The element row still names canvas 1, which has no row now. The pointer stays present but
    // has neither a canvas nor a hovered element.
    input.TickWithMouse(Mouse(10, 10));
    input.TickWithMouse(Mouse(10, 10));
    const SharedPointerRecord& s = SharedInputRecords::Instance().pointers[0];
    EXPECT_EQ(s.present, 1);
    EXPECT_EQ(s.canvas, 0u);
    EXPECT_EQ(s.hovered, 0u);
    EXPECT_EQ(input.Stats().screenCanvases, 0u);
}

// The transformed path of the hit test: a quarter turn about the element's centre, with its
// clip rectangle, and a box-clip context of an owner.
TEST_F(UiInputSystemTest, RotatedElementsAreHitInsideTheirTransformedRectAndClip) {
    // 100 x 50 at (50, 25) on a 200 x 100 canvas, turned about (100, 50): x 75..125, y 0..100.
    PaintContext turned;
    // Maps (x, y) to (150 - y, x - 50): the centre (100, 50) stays put, and the corner (50, 25)
    // goes to (125, 0). The hit test works backwards through the inverse, so pixel (100, 10)
    // becomes (60, 50), inside the unturned box.
    turned.transform = {0, 1, -1, 0, 150, -50};
    ASSERT_TRUE(InvertAffine2D(turned.transform, turned.inverse));
    turned.canvasWidth = 200, turned.canvasHeight = 100;
    PaintContext boxed = turned;
    boxed.kind = kPaintContextBoxClip;
    boxed.clipTransform = {1, 0, 0, 1, 0, 0};  // the owner's box: (0, 0) .. (200, 30)
    boxed.clipWidth = 200, boxed.clipHeight = 30;
    // A hit list refers to its context by index here: 0 is untransformed, 1 turned, 2 turned and
    // cut by the owner's box. The lists keep a pointer to this table, so it has to outlive them.
    const std::vector<PaintContext> table = {PaintContext{}, turned, boxed};
    auto list = [&](uint16_t context, UiScissor clip) {
        UiHitList l;
        // Each column holds one value because the list describes a single element; the columns are
        // parallel and need equal lengths.
        l.entity = {9};
        l.tags = {1};
        l.rx = {PackUiPosition(0.25f)}, l.ry = {PackUiPosition(0.25f)};
        l.rw = {PackUiPosition(0.5f)}, l.rh = {PackUiPosition(0.5f)};
        l.flags = {0x40}, l.context = {context};
        l.state = {0}, l.depth = {0}, l.z = {0}, l.clip = {clip};
        l.contexts = &table, l.canvasWidth = 200, l.canvasHeight = 100;
        return l;
    };
    auto hit = [](const UiHitList& l, float x, float y) {
        return l.HitTest(CanvasCoord::Encode(x, 200), CanvasCoord::Encode(y, 100)).found == 1;
    };
    // The scissor is in fractions of the canvas, so 0.5 cuts at y = 50, while the owner's box cuts
    // at y = 30. Point (100, 70) maps back to (120, 50), inside the element, and is refused by
    // either clip.
    const UiHitList plain = list(0, {}), rotated = list(1, {}), scissored = list(1, {0, 0, 1, 0.5f}),
                    clipped = list(2, {});
    const struct {
        float x, y;
        bool plain, rotated, scissored, clipped;
        const char* what;
    } cases[] = {
        {100, 10, false, true, true, true, "above the box, inside the turned rect"},
        {60, 50, true, false, false, false, "inside the box, outside the turned rect"},
        {100, 70, true, true, false, false, "below the scissor and the owner's box"},
        {100, 28, true, true, true, true, "inside everything"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hit(plain, c.x, c.y), c.plain) << c.what;
        EXPECT_EQ(hit(rotated, c.x, c.y), c.rotated) << c.what;
        EXPECT_EQ(hit(scissored, c.x, c.y), c.scissored) << c.what;
        EXPECT_EQ(hit(clipped, c.x, c.y), c.clipped) << c.what;
    }
    // The table has three contexts, so index 7 has no entry. The point (100, 28) hits in the four
    // lists above, which leaves the index as the reason for the miss.
    const UiHitList pastTable = list(7, {});
    EXPECT_FALSE(hit(pastTable, 100, 28)) << "a context past the table fails";
}

TEST_F(UiInputSystemTest, PointerFramesDropPastTwelve) {
    UiPointerFrame f;
    for (uint64_t e = 1; e <= 14; ++e) AddToPointerFrame(f, e, kUiEventEnter, 0, 0);
    // Entity 3 already has an entry, so its events and clicks merge into that one even though the
    // frame is full. The overflow stays at 2, for entities 13 and 14.
    AddToPointerFrame(f, 3, kUiEventPress, kUiStateHovered, 2);
    EXPECT_EQ(f.count, 12u);
    EXPECT_EQ(f.overflow, 2u);
    EXPECT_EQ(f.entries[2].events, kUiEventEnter | kUiEventPress);
    EXPECT_EQ(f.entries[2].clicks, 2u);
}

TEST_F(UiInputSystemTest, WorldCanvasRays) {
    // Two planes facing the ray 0.00005 apart: the higher sort layer wins, not the nearer.
    UiWorldCanvasPlane a, b;
    for (UiWorldCanvasPlane* p : {&a, &b}) {
        p->valid = 1, p->width = 200, p->height = 100;
        p->origin[0] = -1, p->origin[1] = 0.5f;
        // One pixel is 0.01 units along x, and y runs downwards. The ray meets the plane at (0.5,
        // 0), so u = (0.5 + 1) / 0.01 = 150 and v = (0 - 0.5) / -0.01 = 50.
        p->u[0] = 0.01f, p->u[1] = p->u[2] = 0;
        p->v[0] = p->v[2] = 0, p->v[1] = -0.01f;
    }
    a.canvas = 5, a.sortLayer = 0;
    b.canvas = 6, b.sortLayer = 2, b.origin[2] = 0.00005f;
    const UiWorldCanvasPlane planes[2] = {a, b};
    const float origin[3] = {0.5f, 0, -2}, direction[3] = {0, 0, 1};
    UiRayHit hit = RayCastWorldCanvases(planes, 2, origin, direction);
    ASSERT_EQ(hit.hit, 1);
    EXPECT_EQ(hit.canvas, 6u);
    EXPECT_NEAR(hit.u, 150, 1e-3f) << "the canvas pixel under the ray";
    EXPECT_NEAR(hit.v, 50, 1e-3f);
    b.origin[2] = 0.5f;  // now clearly farther
    // The first array holds copies, so moving b needs a new one. At 0.5 apart the planes no longer
    // count as level, and the nearer wins despite its lower sort layer.
    const UiWorldCanvasPlane apart[2] = {a, b};
    EXPECT_EQ(RayCastWorldCanvases(apart, 2, origin, direction).canvas, 5u);
    const float sideways[3] = {1, 0, 0}, zero[3] = {0, 0, 0}, away[3] = {0, 0, -1};
    EXPECT_EQ(RayCastWorldCanvases(planes, 2, origin, sideways).hit, 0) << "parallel";
    EXPECT_EQ(RayCastWorldCanvases(planes, 2, origin, zero).hit, 0);
    EXPECT_EQ(RayCastWorldCanvases(planes, 2, origin, away).hit, 0) << "behind";
    // The ray does meet the plane, but at u = (5 + 1) / 0.01 = 600, past the width of 200.
    const float outside[3] = {5, 0, -2};
    EXPECT_EQ(RayCastWorldCanvases(planes, 2, outside, direction).hit, 0) << "past the canvas side";
}

TEST_F(UiInputSystemTest, ControllerTriggerHysteresisClickAndHaptics) {
    // A world canvas of 200 x 100 px at 100 px a metre at the origin, an element over its
    // middle; controller 1 (device 0) at z = 1 looking down its -z, turned by the play
    // space's half turn so that it looks at the canvas from z = -1.
    const uint64_t r = uirowstest::AppendRows("UiCanvas", {7});
    Cells<uint8_t>("UiCanvas", "ui_space")[r] = 1;
    Cells<uint16_t>("UiCanvas", "ui_size_x")[r] = 200;
    Cells<uint16_t>("UiCanvas", "ui_size_y")[r] = 100;
    Cells<float>("UiCanvas", "ui_ppm")[r] = 100;
    Cells<float>("UiCanvas", "rot_3")[r] = 1;
    Cells<uint64_t>("UiCanvas", "tags")[r] = 1;
    Elements({{70, 7, 80, 30, 40, 40}});
    // The world frames must be computed before the first input tick, since the rays are cast
    // against them.
    UiCanvasMetrics::Tick();
    ASSERT_EQ(UiCanvasMetrics::WorldFrames().size(), 1u);
    InputDeviceState& d = InputDevices::State(0);
    d.aimConnected = d.aimTracked = 1;
    d.aimPosition[2] = 1;
    // The fixture doesn't reset the haptic counter, so the test measures the increase from here.
    const uint64_t haptics = InputDevices::Haptic(0).count;

    const struct {
        float trigger;
        // The trigger value 0.5 appears twice: it reads as up when coming from 0 and as down after
        // 0.65. Pressing takes more than letting go, so a trigger resting near one level doesn't
        // flicker. NaN counts as released.
        uint8_t down;
    } steps[] = {{0.5f, 0}, {0.65f, 1}, {0.5f, 1}, {0.35f, 0}, {0.7f, 1}, {std::nanf(""), 0}};
    std::vector<uint8_t> kinds;
    for (const auto& s : steps) {
        d.trigger = s.trigger;
        input.TickWithMouse(UiPointerSample{});
        // Rays are indexed by pointer, so device 0 is found at 1.
        const UiPointerRay& ray = UiPointerRays::Instance().rays[1];
        EXPECT_EQ(ray.down, s.down) << "trigger " << s.trigger;
        EXPECT_EQ(ray.rayValid, 1);
        ASSERT_EQ(ray.hit, 1);
        EXPECT_EQ(ray.hitCanvas, 7u);
        EXPECT_NEAR(ray.hitU, 100, 1e-3f);
        EXPECT_NEAR(ray.hitV, 50, 1e-3f);
        EXPECT_NEAR(ray.hitDistance, 1, 1e-5f);
        uint8_t all = 0;
        // Merges the tick's records into one value per step, so the checks below hold whether the
        // events came in one record or several.
        for (uint8_t k : KindsOf(70)) all |= k;
        kinds.push_back(all);
    }
    EXPECT_EQ(Hovered(1), 70u);
    EXPECT_EQ(kinds[0], kUiEventEnter);
    EXPECT_EQ(kinds[1], kUiEventPress);
    EXPECT_EQ(kinds[3], kUiEventClick | kUiEventRelease);
    EXPECT_EQ(UiEventLog::Get().events.back().pointer, 1);
    // Presses at 0.65 and 0.7 end at 0.35 and NaN, each over the element, hence two clicks.
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[0], 2u) << "two clicks, the last one by the NaN trigger";
    EXPECT_EQ(InputDevices::Haptic(0).count, haptics + 3) << "enter, then two clicks";
    // These are the values of the last pulse, which belongs to the second click.
    EXPECT_EQ(InputDevices::Haptic(0).amplitude, 0.7f);
    EXPECT_EQ(InputDevices::Haptic(0).duration, 0.06f);
    EXPECT_EQ(UiPointerRays::Instance().rays[2].rayValid, 0) << "controller 2 is not tracked";
    EXPECT_EQ(SharedInputRecords::Instance().pointers[2].present, 0);
}

}  // namespace
