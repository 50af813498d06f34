// The UI scroll system over the engine manifest's UI tables: the wheel through the window
// layer's scroll callback, the navigation keys through its injected key state, thumb and
// content drags through the shared pointer records, and the model slots asked first.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/Input/Input.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Scroll/UiModelSeams.h"
#include "Ui/Scroll/UiScrollSystem.h"
#include "Ui/TextInput/ShortcutChord.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::FloatOf;
namespace G = Oskeldar::Quorvane::Graphics;

namespace {

// Each test lays scroll containers on one 800 by 600 canvas by writing their cells directly, feeds
// in pointer, key or wheel state, ticks the scroll system and reads the offsets back from ui_scx
// and ui_scy. Wheel and Press tick by themselves, while the drag tests set the pointer and call
// Tick, because a drag needs several ticks with the button held. The pointer records, injected
// keys, input queues and model slots are shared by the process, so they are reset both before and
// after each test.
constexpr float kW = 800, kH = 600;

// Pixel values for one container. The largest offset on an axis is content size minus box size, so
// a height of 300 with content of 1000 scrolls from 0 to 700.
struct Box {
    float x, y, w, h;
    // In these tests 1 lets x scroll, 2 lets y scroll, 4 goes with the thumb drag and 8 with the
    // content drag.
    uint8_t scroll;  // ui_scroll bits
    float contentW, contentH;
    float scx = 0, scy = 0;
    // Decides which of two overlapping containers is offered the wheel first: the list at depth 1
    // goes before the page at depth 0.
    uint8_t depth = 0;
};

class Scrolling : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        SharedInputRecords::Instance() = SharedInputRecords{};
        UiTextInputActive::Set(false);
        UiModel::SetWheelZoom(nullptr);
        UiModel::SetOrbitDrag(nullptr);
        Keys();
        // One swap makes queued events readable and the next drops them, so it takes two to get
        // rid of a wheel event from an earlier test.
        G::SwapInputEventQueues();
        G::SwapInputEventQueues();  // no wheel left over
        canvas_ = uirowstest::NewEntities(1)[0];
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas_, UiCanvasValues{}, 1), 0);
        // Container encodes positions against kW and kH, so the canvas size cells must hold the
        // same numbers or the boxes would land elsewhere.
        CanvasCell<uint16_t>("ui_cw") = uint16_t(kW);
        CanvasCell<uint16_t>("ui_ch") = uint16_t(kH);
    }
    // The model slots may still point at a test's own lambdas and the typing flag may still be on;
    // either would change how later tests scroll.
    void TearDown() override {
        Keys();
        G::SwapInputEventQueues();
        G::SwapInputEventQueues();
        UiModel::SetWheelZoom(nullptr);
        UiModel::SetOrbitDrag(nullptr);
        UiTextInputActive::Set(false);
        SharedInputRecords::Instance() = SharedInputRecords{};
    }
    // Looks the row up at each call, so no row index is kept across later spawns. T must be the
    // column's cell type, such as uint16_t for ui_cw.
    template <typename T>
    T& CanvasCell(const char* column) {
        uint64_t row = 0;
        EXPECT_TRUE(UiStore::FindEntityRow(UiTables::kCanvas, canvas_, row));
        return uirowstest::Cells<T>("UiCanvas", column)[row];
    }
    template <typename T>
    static T& Cell(uint64_t e, const char* column) {
        uint64_t row = 0;
        EXPECT_TRUE(UiStore::FindEntityRow(UiTables::kElement, e, row));
        return uirowstest::Cells<T>("UiElement", column)[row];
    }
    // Every container starts as a child of the canvas; a test that needs nesting rewrites
    // ui_parent afterwards. No layout runs here, so rectangle, content size and depth are exactly
    // what the Box says.
    uint64_t Container(const Box& b) {
        const uint64_t e = uirowstest::NewEntities(1)[0];
        UiElementValues v;
        v.parent = canvas_;
        EXPECT_GE(UiStore::SpawnElementRow(e, v, 1), 0);
        Cell<uint64_t>(e, "ui_canvas") = canvas_;
        // Positions are stored relative to the canvas, x against its width and y against its
        // height, while the sizes below stay plain float pixels.
        Cell<uint16_t>(e, "ui_rx") = CanvasCoord::Encode(b.x, kW);
        Cell<uint16_t>(e, "ui_ry") = CanvasCoord::Encode(b.y, kH);
        Cell<float>(e, "ui_dw") = b.w;
        Cell<float>(e, "ui_dh") = b.h;
        Cell<uint8_t>(e, "ui_scroll") = b.scroll;
        Cell<float>(e, "ui_cex") = b.contentW;
        Cell<float>(e, "ui_cey") = b.contentH;
        Cell<float>(e, "ui_scx") = b.scx;
        Cell<float>(e, "ui_scy") = b.scy;
        Cell<uint8_t>(e, "ui_depth") = b.depth;
        return e;
    }
    // Fills pointer record 0. With present false the canvas becomes 0 but down is still stored,
    // which is how a test holds the button while the pointer is off the canvas.
    void Pointer(float x, float y, bool down = false, bool present = true) {
        SharedPointerRecord& p = SharedInputRecords::Instance().pointers[0];
        p.present = present;
        p.canvas = present ? canvas_ : 0;
        p.x = x, p.y = y;
        p.wasDown = down;
    }
    // The list is the whole set of held keys, not an addition to the last one, and it stays in
    // force until the next call.
    static void Keys(std::initializer_list<int> held = {}) {
        G::ResetInjectedInput();
        for (int k : held) G::InjectKey(k, true);
        G::CaptureInputFrame();
    }
    // A negative dy raises the vertical offset, 100 px for each step. The first swap has to come
    // before the tick, or the system would not see the event.
    void Wheel(float dx, float dy) {
        G::InputCallbacks::Scroll(nullptr, dx, dy);
        G::SwapInputEventQueues();
        system_.Tick();
        G::SwapInputEventQueues();  // the next tick sees no wheel
    }
    // Presses a key alone for one tick, with any modifiers given.
    void Press(int key, std::initializer_list<int> modifiers = {}) {
        std::vector<int> held(modifiers);
        // Capturing an empty frame first makes the key a new press in the next capture, even if
        // the frame before had it held.
        Keys();
        G::ResetInjectedInput();
        for (int k : held) G::InjectKey(k, true);
        G::InjectKey(key, true);
        G::CaptureInputFrame();
        system_.Tick();
        Keys();
    }
    static float X(uint64_t e) { return FloatOf("UiElement", e, "ui_scx"); }
    static float Y(uint64_t e) { return FloatOf("UiElement", e, "ui_scy"); }
    uint64_t canvas_ = 0;
    // Lives as long as one test's fixture, so a drag begun in one tick goes on in the next but
    // does not reach another test.
    Systems::UiScrollSystem system_;
};

// The list has 500 - 200 = 300 px of range and starts at 300, so a step down goes to the page
// instead. Later the list stands at 200, and two steps would take it to 400, which is clamped to
// 300.
TEST_F(Scrolling, TheWheelPassesAnInnerListAtItsEndToThePage) {
    const uint64_t page = Container({0, 0, 800, 600, 2, 800, 3000, 0, 0, 0});
    const uint64_t list = Container({100, 100, 300, 200, 2, 300, 500, 0, 300, 1});
    Pointer(150, 150);
    Wheel(0, -1);  // toward the user: down
    EXPECT_EQ(Y(list), 300.0f) << "at its end";
    EXPECT_EQ(Y(page), 100.0f) << "one step is 100 px";
    Wheel(0, 1);
    EXPECT_EQ(Y(list), 200.0f) << "back up: the list has room again and is deeper";
    EXPECT_EQ(Y(page), 100.0f);
    Wheel(0, -2);
    EXPECT_EQ(Y(list), 300.0f) << "clamped at its end";
}

TEST_F(Scrolling, ShiftTurnsAVerticalWheelSidewaysButNotAHorizontalOne) {
    const uint64_t strip = Container({0, 0, 400, 100, 3, 2000, 1000});
    Pointer(10, 10);
    // Wheel does not touch the keys, so Shift stays held for both wheel events below.
    Keys({340});
    Wheel(0, -1);
    EXPECT_EQ(X(strip), 100.0f);
    EXPECT_EQ(Y(strip), 0.0f);
    Wheel(-1, 0);
    EXPECT_EQ(X(strip), 200.0f) << "a horizontal wheel stays horizontal";
    EXPECT_EQ(Y(strip), 0.0f);
    Keys();
    Wheel(0, -1);
    EXPECT_EQ(Y(strip), 100.0f);
}

TEST_F(Scrolling, NothingIsWrittenWithoutRoomAndATinyRoomIsNone) {
    const uint64_t a = Container({0, 0, 400, 300, 2, 400, 1000, 0, 0});
    Pointer(10, 10);
    Wheel(0, 1);  // toward the start at 0
    EXPECT_EQ(system_.WritesThisTick(), 0u);
    EXPECT_EQ(Y(a), 0.0f);
    // The range is 1000 - 300 = 700, so there is an offset left to gain, but too little to count
    // as room.
    Cell<float>(a, "ui_scy") = 699.95f;  // 0.05 px left
    Wheel(0, -1);
    EXPECT_EQ(system_.WritesThisTick(), 0u);
    EXPECT_EQ(Y(a), 699.95f);
    Pointer(10, 10, false, false);
    // At offset 0 a step down has 700 px of room, so only the absent pointer can explain that
    // nothing moves.
    Cell<float>(a, "ui_scy") = 0;
    Wheel(0, -1);
    EXPECT_EQ(Y(a), 0.0f) << "no pointer, no wheel target";
    // Here 100 - 99.95 leaves 0.05, which is no room, and 100 - 99.8 leaves 0.2, which is. Going
    // back, an offset of 0.05 is no room either.
    EXPECT_FALSE(HasScrollRoom(1, 100, 99.95f, 0));
    EXPECT_TRUE(HasScrollRoom(1, 100, 99.8f, 0));
    EXPECT_FALSE(HasScrollRoom(-1, 100, 50, 0.05f));
}

TEST_F(Scrolling, AModelThatTakesTheWheelOrTheDragKeepsItFromScrolling) {
    const uint64_t a = Container({0, 0, 400, 300, 2 | 8, 400, 1000});
    Pointer(10, 10);
    static int asked = 0;
    // A static keeps its value when the test is repeated in one process, so the count starts again
    // here.
    asked = 0;
    // Captures nothing; it counts the call and then takes the wheel whenever y is not 0.
    UiModel::SetWheelZoom([](const SharedPointerRecord&, float y) { return ++asked, y != 0; });
    Wheel(0, -1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Y(a), 0.0f);
    UiModel::SetWheelZoom(nullptr);
    UiModel::SetOrbitDrag([](uint8_t, const SharedPointerRecord&, bool) { return true; });
    // Pressing at y 100 and moving to 50 would scroll this container 50 px toward its end if the
    // model did not take the drag.
    Pointer(10, 100, true);
    system_.Tick();
    Pointer(10, 50, true);
    system_.Tick();
    EXPECT_EQ(Y(a), 0.0f);
    EXPECT_FALSE(system_.Drag(0).active);
}

TEST_F(Scrolling, KeysPageByTheAxisThatScrollsAndSkipWhileTyping) {
    // Only x scrolls, so the paging keys act on x: a page is 7/8 of the 400 px view, 350 px, and
    // End goes to 2000 - 400 = 1600.
    const uint64_t strip = Container({0, 0, 400, 100, 1, 2000, 100});
    Pointer(10, 10);
    Press(267);  // PageDown
    EXPECT_FLOAT_EQ(X(strip), 0.875f * 400);
    Press(269);  // End
    EXPECT_EQ(X(strip), 1600.0f);
    Press(268);  // Home
    EXPECT_EQ(X(strip), 0.0f);

    // Placed below the strip, which ends at y 100, so the pointer at y 250 is over this list
    // alone.
    const uint64_t list = Container({0, 200, 400, 300, 2, 400, 1000});
    Pointer(10, 250);
    UiTextInputActive::Set(true);
    Press(264);
    EXPECT_EQ(Y(list), 0.0f) << "a field has the keyboard";
    UiTextInputActive::Set(false);
    Press(264, {341});  // Ctrl+Down
    EXPECT_EQ(Y(list), 40.0f);
    Press(264);
    EXPECT_EQ(Y(list), 80.0f);
}

TEST_F(Scrolling, KeysFollowTheFocusChainBeforeThePointerAndTheCanvas) {
    // The canvas itself can scroll here, with 5000 - 600 = 4400 px of range, and serves as the
    // last resort.
    CanvasCell<uint8_t>("ui_scroll") = 2;
    CanvasCell<float>("ui_cey") = 5000;
    const uint64_t outer = Container({0, 0, 400, 300, 2, 400, 1000});
    const uint64_t full = Container({0, 0, 400, 300, 2, 400, 1000, 0, 700, 1});  // at its end
    const uint64_t leaf = uirowstest::NewEntities(1)[0];
    UiElementValues v;
    v.parent = full;
    ASSERT_GE(UiStore::SpawnElementRow(leaf, v, 1), 0);
    Cell<uint64_t>(leaf, "ui_canvas") = canvas_;
    // Container made both boxes children of the canvas; this builds the chain from leaf through
    // full to outer that the key command climbs.
    Cell<uint64_t>(full, "ui_parent") = outer;
    ASSERT_TRUE(UiFocus::Set(canvas_, leaf));
    // With no pointer present, the focused leaf is what leads the key to these containers.
    Pointer(0, 0, false, false);
    Press(264);
    EXPECT_EQ(Y(full), 700.0f);
    EXPECT_EQ(Y(outer), 40.0f) << "the full one passes the command to its parent";
    ASSERT_TRUE(UiFocus::Set(canvas_, 0));
    // Now both containers stand at their end of 700, and with the focus cleared the canvas is the
    // one left with room.
    Cell<float>(outer, "ui_scy") = 700;
    Press(264);
    EXPECT_EQ(CanvasCell<float>("ui_scy"), 40.0f) << "nothing else can: the canvas scrolls";
}

TEST_F(Scrolling, ThumbDragsSweepTheRangeAndContentDragsFollowThePointer) {
    const uint64_t list = Container({0, 0, 400, 400, 2 | 4, 400, 2000});
    // Taking the rectangle from the same function the scrollbar uses keeps the press point and the
    // travel right if the thumb's size changes.
    const UiScrollbarThumb t = ScrollbarThumbRect({0, 0, 400, 400}, 2000, 0, 2);
    ASSERT_TRUE(t.valid);
    const float px = t.x + t.w / 2, py = t.y + 1;
    Pointer(px, py, true);
    system_.Tick();
    ASSERT_TRUE(system_.Drag(0).active);
    EXPECT_TRUE(system_.Drag(0).thumb);
    // The range is 2000 - 400 = 1600, so half the travel gives 800 and all of it gives 1600.
    Pointer(px, py + t.travel / 2, true);
    system_.Tick();
    EXPECT_NEAR(Y(list), 800.0f, 0.01f);
    // Off the canvas and back while held: still measured from the first press.
    Pointer(px, py + 1000, true, false);
    system_.Tick();
    EXPECT_NEAR(Y(list), 800.0f, 0.01f);
    Pointer(px, py + t.travel, true);
    system_.Tick();
    EXPECT_NEAR(Y(list), 1600.0f, 0.01f) << "the whole travel sweeps the whole range";
    Pointer(px, py + t.travel, false);
    system_.Tick();
    EXPECT_FALSE(system_.Drag(0).active) << "released";

    // Starts at x 500, clear of the list, with its offset at 300 so that there is room to move
    // back toward the start.
    const uint64_t pan = Container({500, 0, 200, 300, 2 | 8, 200, 1000, 0, 300});
    Pointer(600, 100, true);
    system_.Tick();
    Pointer(600, 150, true);
    system_.Tick();
    EXPECT_EQ(Y(pan), 250.0f) << "50 px down moves 50 px toward the start";
    EXPECT_FALSE(system_.Drag(0).thumb);
}

}  // namespace
