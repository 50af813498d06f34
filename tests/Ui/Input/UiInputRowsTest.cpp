// The event log, focus, event and click rows, the derived state bits and the handler
// dispatch over the engine manifest's UiCanvas and UiElement tables.
#include <gtest/gtest.h>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Input/UiEventHandlers.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/InputServices/UiInputServices.h"
#include "Host/EngineServices.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/TextInput/ShortcutChord.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using uirowstest::Cells;

class UiInputRowsTest : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiEventLog::Get().Clear();
        UiEventHandlers::Registry().clear();
    }
    void TearDown() override { UiEventHandlers::Registry().clear(); }
};

// A canvas and elements under it; returns the first element row.
uint64_t Spawn(uint64_t canvas, const std::vector<uint64_t>& elements) {
    uirowstest::AppendRows("UiCanvas", {canvas});
    const uint64_t first = uirowstest::AppendRows("UiElement", elements);
    for (size_t i = 0; i < elements.size(); ++i) {
        Cells<uint64_t>("UiElement", "ui_canvas")[first + i] = canvas;
        Cells<uint64_t>("UiElement", "ui_parent")[first + i] = canvas;
    }
    return first;
}

std::vector<UiEventRecord> Log() { return UiEventLog::Get().events; }

TEST_F(UiInputRowsTest, LogDropsEmptyRecordsAndTakesFromItsMark) {
    UiEventLog& log = UiEventLog::Get();
    log.Push({0, 1, kUiEventClick});
    log.Push({5, 1, 0});
    EXPECT_TRUE(log.events.empty());
    log.Push({5, 1, kUiEventPress, 0, 3, 4});
    log.Push({6, 1, kUiEventEnter});
    std::vector<UiEventRecord> out;
    log.TakeNew(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].x, 3);
    out.clear();
    log.TakeNew(out);
    EXPECT_TRUE(out.empty()) << "taken once";
    log.Clear();
    EXPECT_EQ(log.deliveredMark, 0u);
    log.Push({7, 1, kUiEventLeave});
    log.TakeNew(out);
    ASSERT_EQ(out.size(), 1u) << "after a clear everything is new";
    EXPECT_EQ(out[0].entity, 7u);
    out.clear();
    log.TakeNew(out);
    EXPECT_TRUE(out.empty());
    // A reader that empties the records itself leaves a mark past the end: clamped.
    log.Push({8, 1, kUiEventLeave});
    log.events.clear();
    log.TakeNew(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(log.deliveredMark, 0u);
    log.Push({9, 1, kUiEventLeave});
    log.TakeNew(out);
    ASSERT_EQ(out.size(), 1u);
}

TEST_F(UiInputRowsTest, FocusRaisesOnlyTheEdgesThatHappen) {
    Spawn(10, {11, 12});
    EXPECT_TRUE(UiFocus::Set(10, 11));
    ASSERT_EQ(Log().size(), 1u) << "from no focus: only FocusGained";
    EXPECT_EQ(Log()[0].kind, kUiEventFocusGained);
    EXPECT_EQ(Log()[0].canvas, 10u);
    EXPECT_FALSE(UiFocus::Set(10, 11)) << "already focused";
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_TRUE(UiFocus::Set(10, 12));
    ASSERT_EQ(Log().size(), 3u);
    EXPECT_EQ(Log()[1].entity, 11u);
    EXPECT_EQ(Log()[1].kind, kUiEventFocusLost);
    EXPECT_EQ(Log()[2].entity, 12u);
    EXPECT_EQ(Log()[2].kind, kUiEventFocusGained);
    uint64_t focused = 0;
    ASSERT_TRUE(UiFocus::Get(10, focused));
    EXPECT_EQ(focused, 12u);
    EXPECT_TRUE(UiFocus::Set(10, 0));
    ASSERT_EQ(Log().size(), 4u) << "to 0: only FocusLost";
    EXPECT_EQ(Log()[3].kind, kUiEventFocusLost);
    EXPECT_FALSE(UiFocus::Set(0, 11));
    EXPECT_FALSE(UiFocus::Set(11, 12)) << "not a canvas";
    EXPECT_FALSE(UiFocus::Get(11, focused));
    EXPECT_EQ(Log().size(), 4u);
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_events")[0], kUiEventFocusGained | kUiEventFocusLost);

    // ClearAll over two canvases, one focused.
    uirowstest::AppendRows("UiCanvas", {20});
    EXPECT_TRUE(UiFocus::Set(10, 11));
    UiEventLog::Get().Clear();
    EXPECT_EQ(UiFocus::ClearAll(), 1u);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].kind, kUiEventFocusLost);
    ASSERT_TRUE(UiFocus::Get(10, focused));
    EXPECT_EQ(focused, 0u);
}

TEST_F(UiInputRowsTest, ClicksRaisesAndReplays) {
    const uint64_t first = Spawn(10, {11, 12});
    EXPECT_FALSE(UiEvents::Click(99)) << "no row";
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(UiEvents::Click(12));
    EXPECT_TRUE(UiEvents::ClickAt(12, 1, 5, 6, kUiEventRelease));
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[first + 1], 2u);
    ASSERT_EQ(Log().size(), 2u);
    EXPECT_EQ(Log()[0].canvas, 10u);
    EXPECT_EQ(Log()[1].kind, kUiEventClick | kUiEventRelease);
    EXPECT_EQ(Log()[1].pointer, 1);
    EXPECT_EQ(Log()[1].y, 6);
    UiEvents::Raise(99, 10, kUiEventEnter);
    EXPECT_EQ(Log().size(), 2u) << "no row, no record";
    UiEvents::Raise(11, 10, kUiEventEnter);
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_events")[first], kUiEventEnter);

    const std::vector<UiEventRecord> carried = Log();
    EXPECT_EQ(UiEvents::ClearColumn(), 2u);
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_events")[first + 1], 0);
    UiEventLog::Get().Clear();
    std::vector<UiEventRecord> withStranger = carried;
    withStranger.push_back({99, 10, kUiEventPress});
    EXPECT_EQ(UiEvents::Replay(withStranger), 3u);
    EXPECT_EQ(Log().size(), 3u);
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_events")[first + 1], kUiEventClick | kUiEventRelease);
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[first + 1], 2u) << "a replay adds no click";

    uint64_t canvas = 0;
    ASSERT_TRUE(UiElements::CanvasOf(11, canvas));
    EXPECT_EQ(canvas, 10u);
    EXPECT_FALSE(UiElements::CanvasOf(99, canvas));
    Cells<uint16_t>("UiCanvas", "ui_cw")[0] = 640;
    Cells<uint16_t>("UiCanvas", "ui_ch")[0] = 480;
    float w = 0, h = 0;
    ASSERT_TRUE(UiCanvases::ResolvedSize(10, w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_FALSE(UiCanvases::ResolvedSize(0, w, h));
    EXPECT_FALSE(UiCanvases::ResolvedSize(11, w, h));
}

TEST_F(UiInputRowsTest, PointerFrameSetsHoverPressEventsAndClicks) {
    const uint64_t first = Spawn(10, {11, 12, 13});
    uint8_t* state = Cells<uint8_t>("UiElement", "ui_state");
    for (int i = 0; i < 3; ++i) state[first + i] = kUiStateHovered | kUiStatePressed | 0x40;
    UiPointerFrame frame;
    frame.entries[0] = {12, kUiEventPress, kUiStatePressed, 0};
    frame.entries[1] = {13, kUiEventClick | kUiEventRelease, kUiStateHovered, 1};
    frame.count = 2;
    EXPECT_EQ(UiEvents::ApplyPointerFrame(frame), 2u);
    EXPECT_EQ(state[first], 0x40) << "not in the list: hover and press cleared, other bits kept";
    EXPECT_EQ(state[first + 1], kUiStatePressed | 0x40);
    EXPECT_EQ(state[first + 2], kUiStateHovered | 0x40);
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_events")[first + 2], kUiEventClick | kUiEventRelease);
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[first + 2], 1u);

    EXPECT_EQ(UiEvents::ApplyPointerFrame(UiPointerFrame{}), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state[first + i], 0x40);
    EXPECT_EQ(Cells<uint32_t>("UiElement", "ui_clicks")[first + 2], 1u) << "no click from an empty list";
}

TEST_F(UiInputRowsTest, HiddenFollowsAncestorsForSixtyFourLevels) {
    // A chain of 72 under the canvas: element k's parent is element k - 1.
    std::vector<uint64_t> chain;
    for (uint64_t k = 0; k < 72; ++k) chain.push_back(100 + k);
    const uint64_t first = Spawn(10, chain);
    uint64_t* parents = Cells<uint64_t>("UiElement", "ui_parent");
    for (uint64_t k = 1; k < 72; ++k) parents[first + k] = 100 + k - 1;
    // A separate pair whose parent hides it.
    const uint64_t pair = uirowstest::AppendRows("UiElement", {300, 301});
    Cells<uint64_t>("UiElement", "ui_canvas")[pair] = Cells<uint64_t>("UiElement", "ui_canvas")[pair + 1] = 10;
    parents[pair] = 10, parents[pair + 1] = 300;
    uint16_t* flags = Cells<uint16_t>("UiElement", "ui_flags");
    flags[pair] = 1;
    flags[first + 1] = 1;  // element 101: 70 levels above element 171
    // No hierarchy pass: it would detach the chain below its 64 levels.
    const uint8_t* state = Cells<uint8_t>("UiElement", "ui_state");
    const uint32_t hidden = UiState::UpdateHidden();
    EXPECT_FALSE(state[first] & kUiStateHidden);
    EXPECT_TRUE(state[first + 1] & kUiStateHidden);
    EXPECT_TRUE(state[first + 65] & kUiStateHidden) << "64 levels below the hidden one";
    EXPECT_FALSE(state[first + 71] & kUiStateHidden) << "70 levels below, none of the first 64 hidden";
    EXPECT_TRUE(state[pair] & kUiStateHidden);
    EXPECT_TRUE(state[pair + 1] & kUiStateHidden);
    uint32_t counted = 0;
    for (uint64_t r = 0; r < 74; ++r) counted += (state[r] & kUiStateHidden) != 0;
    EXPECT_EQ(hidden, counted);
    flags[first + 1] = 0;
    EXPECT_EQ(UiState::UpdateHidden(), 2u) << "cleared again";
}

TEST_F(UiInputRowsTest, FocusedStateIsCachedWhileNothingChanges) {
    const uint64_t first = Spawn(10, {11, 12});
    UiHierarchy::NoteParentWrite();
    UiHierarchy::Update();
    ASSERT_TRUE(UiFocus::Set(10, 12));
    const uint8_t* state = Cells<uint8_t>("UiElement", "ui_state");
    EXPECT_EQ(UiState::UpdateFocused(), 1u);
    EXPECT_TRUE(state[first + 1] & kUiStateFocused);
    const uint64_t writes = UiState::FocusedPassWrites();
    EXPECT_EQ(UiState::UpdateFocused(), 1u);
    EXPECT_EQ(UiState::FocusedPassWrites(), writes) << "unchanged: no row touched";
    ASSERT_TRUE(UiFocus::Set(10, 11));
    EXPECT_EQ(UiState::UpdateFocused(), 1u);
    EXPECT_GT(UiState::FocusedPassWrites(), writes);
    EXPECT_TRUE(state[first] & kUiStateFocused);
    EXPECT_FALSE(state[first + 1] & kUiStateFocused);
}

TEST_F(UiInputRowsTest, HandlersByNameByMaskAndNested) {
    Spawn(10, {11, 12});
    EntityRegistry::Instance().SetName(11, "ok-button");
    std::vector<UiEventRecord> seen, clicks, nested;
    UiEventHandler byName;
    byName.id = 1;
    byName.entityName = "ok-button";
    byName.callback = std::make_shared<const std::function<void(const UiEventRecord&)>>(
        [&](const UiEventRecord& r) { seen.push_back(r); });
    UiEventHandler clickOnly;
    clickOnly.id = 2;
    clickOnly.entity = 12;
    clickOnly.kindMask = kUiEventClick;
    clickOnly.callback = std::make_shared<const std::function<void(const UiEventRecord&)>>([&](const UiEventRecord& r) {
        clicks.push_back(r);
        // From inside: raise one more event and dispatch it at once.
        UiEventLog::Get().Push({11, 10, kUiEventFocusGained});
        UiEventHandlers::Dispatch();
        nested = seen;
    });
    UiEventHandlers::Registry() = {byName, clickOnly};

    UiEventLog::Get().Push({12, 10, kUiEventEnter});
    UiEventLog::Get().Push({12, 10, kUiEventClick | kUiEventRelease});
    UiEventLog::Get().Push({11, 10, kUiEventPress});
    EXPECT_EQ(UiEventHandlers::Dispatch(), 2u) << "the outer call counts its own";
    ASSERT_EQ(clicks.size(), 1u) << "a Click mask does not see Enter";
    EXPECT_EQ(clicks[0].kind, kUiEventClick | kUiEventRelease);
    // The outer call had delivered Press to the named handler before the click's handler
    // ran; the nested call delivered only the event pushed since the outer take.
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].kind, kUiEventPress);
    EXPECT_EQ(nested[1].kind, kUiEventFocusGained);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(UiEventHandlers::Dispatch(), 0u) << "nothing new";

    // The element is destroyed and re-created under the same name with a new id.
    EntityRegistry::Instance().Remove(11);
    EntityRegistry::Instance().SetName(77, "ok-button");
    UiEventLog::Get().Push({11, 10, kUiEventPress});
    UiEventLog::Get().Push({77, 10, kUiEventPress});
    EXPECT_EQ(UiEventHandlers::Dispatch(), 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].entity, 77u);
    EntityRegistry::Instance().Remove(77);
    UiEventLog::Get().Push({77, 10, kUiEventPress});
    EXPECT_EQ(UiEventHandlers::Dispatch(), 0u) << "the name resolves to nothing: skipped";
}

TEST_F(UiInputRowsTest, ResetClearsSharedRecordsFocusAndTheLog) {
    Spawn(10, {11});
    ASSERT_TRUE(UiFocus::Set(10, 11));
    SharedInputRecords::Instance().pointers[0].present = 1;
    SharedInputRecords::Instance().pointers[2].hovered = 11;
    UiTextInputActive::Set(true);
    const uint32_t generation = UiHierarchy::Generation();
    UiInputRows::Reset();
    EXPECT_FALSE(UiTextInputActive::Get());
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].present, 0);
    EXPECT_EQ(SharedInputRecords::Instance().pointers[2].hovered, 0u);
    uint64_t focused = 1;
    ASSERT_TRUE(UiFocus::Get(10, focused));
    EXPECT_EQ(focused, 0u);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Cells<uint8_t>("UiElement", "ui_events")[0] & kUiEventFocusLost, kUiEventFocusLost)
        << "the focus loss was raised before the log was emptied";
    EXPECT_NE(UiHierarchy::Generation(), generation);
}

// A scene switch (Scene::Clear runs the scene's UI input slot) clears what the last
// scene's pointer and keyboard held: the pressed element that captures the pointer, and focus.
TEST_F(UiInputRowsTest, ASceneSwitchDropsPointerCaptureAndFocus) {
    Spawn(10, {11});
    InstallUiInputServices();
    const EngineServices& s = MutableEngineServices();
    ASSERT_TRUE(bool(s.resetUiInput));
    ASSERT_TRUE(UiFocus::Set(10, 11));
    SharedInputRecords::Instance().pointers[0].present = 1;
    SharedInputRecords::Instance().pointers[0].pressTarget = 11;
    s.resetUiInput();
    uint64_t focused = 1;
    ASSERT_TRUE(UiFocus::Get(10, focused));
    EXPECT_EQ(focused, 0u);
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].present, 0);
    EXPECT_EQ(SharedInputRecords::Instance().pointers[0].pressTarget, 0u);
}

TEST_F(UiInputRowsTest, TheHostsTeardownSlotResets) {
    Spawn(10, {11});
    InstallUiInputServices();
    const EngineServices& s = MutableEngineServices();
    ASSERT_TRUE(bool(s.resetUiInputRows));
    ASSERT_TRUE(UiFocus::Set(10, 11));
    s.resetUiInputRows();
    uint64_t focused = 1;
    ASSERT_TRUE(UiFocus::Get(10, focused));
    EXPECT_EQ(focused, 0u);
    EXPECT_TRUE(Log().empty());
}

}  // namespace
