// The text-input record store over the engine manifest's UI tables: the sorted store, the
// browser's operations, publishing into UiTextInput, the children and the notice queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ecs/EntityRegistry.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/Input/UiEventLog.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/NodeRows/NodeRowsSupport.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextInput/UiTextInputState.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
using noderowstest::DirtyBitOf;

namespace {

// Records, notices and the event log are reached through static calls, so they outlive a single
// test. Each test therefore starts from emptied stores and one canvas row. Tests act on a record
// or on UiTextInputState, then read the UI table cells back.
class TextInputRecords : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        // The base fixture goes first, because the canvas row below is spawned into the tables.
        uirowstest::UiTablesTest::SetUp();
        UiTextInputState::Clear();
        UiTextInputNotices::Clear();
        UiEventLog::Get().Clear();
        canvas_ = uirowstest::NewEntities(1)[0];
        UiCanvasValues cv;
        // A negative row means the spawn failed. A fatal failure in SetUp keeps gtest from running
        // the test body, so no test runs without its canvas.
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas_, cv, 1), 0);
    }
    void TearDown() override {
        UiTextInputState::Clear();
        UiTextInputNotices::Clear();
    }
    // An element on the canvas, with a UiTextInput row unless told otherwise.
    uint64_t Input(bool withRow = true, int16_t z = 0) {
        // Only EXPECT is used in here: the ASSERT macros return without a value, which a function
        // returning an id cannot do.
        const uint64_t e = uirowstest::NewEntities(1)[0];
        UiElementValues v;
        v.parent = canvas_;
        v.z = z;
        v.flags = 0x40;
        EXPECT_GE(UiStore::SpawnElementRow(e, v, 1), 0);
        // The element's canvas cell is filled in by hand, and the focus test depends on it to get
        // from an element to canvas_.
        uirowstest::Cells<uint64_t>("UiElement", "ui_canvas")[RowOf(UiTables::kElement, e)] = canvas_;
        // Without the row the element is bare, which the tests use to see what Publish does then
        // and that Apply adds the row itself.
        if (withRow) {
            EXPECT_TRUE(UiStore::AddUiTextInput(e, UiTextInputValues{}));
        }
        return e;
    }
    // On a miss this records a failure and returns 0. Row 0 can also be a real row, so the failure
    // is the only sign of it.
    static uint64_t RowOf(UiTableName table, uint64_t e) {
        uint64_t row = 0;
        EXPECT_TRUE(UiStore::FindEntityRow(table, e, row));
        return row;
    }
    uint64_t canvas_ = 0;
};

TEST_F(TextInputRecords, StoreStaysSortedAndFindsByEntity) {
    // The ids arrive out of order, yet index i must hold 10 * (i + 1): 10 at index 0, 50 at index
    // 4.
    for (uint64_t e : {50u, 10u, 30u, 20u, 40u}) UiTextInputState::FindOrCreate(e);
    UiTextInputState::FindOrCreate(30).text = "kept";
    ASSERT_EQ(UiTextInputState::Count(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(UiTextInputState::At(i)->entity, 10u * (i + 1));
    EXPECT_EQ(UiTextInputState::At(5), nullptr);
    EXPECT_EQ(UiTextInputState::FindOrCreate(30).text, "kept") << "an existing record is returned";
    // 25 falls between the stored 20 and 30, so a search that stops at the nearest neighbour must
    // still compare the id.
    EXPECT_EQ(UiTextInputState::Find(25), nullptr);
    EXPECT_TRUE(UiTextInputState::Erase(30));
    EXPECT_FALSE(UiTextInputState::Erase(30));
    EXPECT_EQ(UiTextInputState::Find(30), nullptr);
    ASSERT_NE(UiTextInputState::Find(40), nullptr);
    const UiTextInputRecord& r = *UiTextInputState::Find(40);
    // The initial values of a new record.
    EXPECT_EQ(r.maxLength, 4096u);
    EXPECT_EQ(r.textDirty, 1);
    EXPECT_EQ(r.visualDirty, 1);
    // The -1 values lie outside the range of real widths, times and rows, so a new record can be
    // told from one that holds a true 0.
    EXPECT_EQ(r.lastWidth, -1.0f);
    EXPECT_EQ(r.lastClickTime, -1.0);
    EXPECT_EQ(r.caretWidth, -1.0f);
    EXPECT_EQ(r.caretTint, 1u);
    EXPECT_EQ(r.textTint, 0u);
    EXPECT_EQ(r.elementRow, -1);
    EXPECT_GE(r.text.capacity(), 64u);
    UiTextInputState::Clear();
    EXPECT_EQ(UiTextInputState::Count(), 0u);
}

TEST_F(TextInputRecords, SetTextFiltersCutsAndBumpsTheRevisionOnlyOnChange) {
    const uint64_t e = Input();
    EXPECT_FALSE(UiTextInputState::SetText(e, "x")) << "no record yet";
    UiTextInputState::FindOrCreate(e);
    ASSERT_TRUE(UiTextInputState::SetText(e, "hello world"));
    // The caret may lie after or before the anchor; here bytes 2 to 6 are selected with the caret
    // at the right end.
    ASSERT_TRUE(UiTextInputState::SetSelection(e, 6, 2));
    // Setting the same text is no change. If it counted as one, the revision would be 2 and the
    // caret would sit at the end, as it does after the real change below.
    ASSERT_TRUE(UiTextInputState::SetText(e, "hello world"));
    const UiTextInputRecord* r = UiTextInputState::Find(e);
    EXPECT_EQ(r->revision, 1u);
    EXPECT_EQ(r->caret, 6u);
    EXPECT_EQ(r->anchor, 2u);
    // No system runs in this test, so the cells show that the setters publish to the row
    // themselves.
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_rev"), 1u);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_caret"), 6u);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_anchor"), 2u);

    UiTextInputState::SetText(e, "a\tb\nc");
    EXPECT_EQ(UiTextInputState::Find(e)->text, "abc");
    EXPECT_EQ(UiTextInputState::Find(e)->caret, 3u);
    EXPECT_EQ(UiTextInputState::Find(e)->revision, 2u);

    // 4100 bytes are cut to the record's maxLength of 4096.
    UiTextInputState::SetText(e, std::string(4100, 'q'));
    EXPECT_EQ(UiTextInputState::Find(e)->text, std::string(4096, 'q'));

    // A 3-byte character that does not fit stops the insertion; shorter ones after it too.
    UiTextInputRecord& w = *UiTextInputState::Find(e);
    w.text.assign(4094, 'q');
    // Writing the text directly leaves the caret and anchor where they were. Both go to the end,
    // so there is no selection whose removal would make room for the insertion.
    w.caret = w.anchor = 4094;
    // Two bytes are free and the euro sign needs three (4094 + 3 = 4097). The literal is split
    // because the hex escape would otherwise take the letter a as another digit.
    EXPECT_FALSE(w.Edit().Insert("\xE2\x82\xAC" "a"));
    EXPECT_EQ(w.text.size(), 4094u);
}

TEST_F(TextInputRecords, SetSelectionClampsAndMovesBackToAStop) {
    const uint64_t e = Input();
    // A value other than 0, so that the check below can see the blink restart.
    UiTextInputState::FindOrCreate(e).blinkTime = 0.7f;
    UiTextInputState::SetText(e, "abcde");
    ASSERT_TRUE(UiTextInputState::SetSelection(e, 100, 2));
    EXPECT_EQ(UiTextInputState::Find(e)->caret, 5u);
    EXPECT_EQ(UiTextInputState::Find(e)->anchor, 2u);
    EXPECT_EQ(UiTextInputState::Find(e)->blinkTime, 0.0f);
    UiTextInputState::SetText(e, "a\xC3\xA9z");  // a é z
    // The bytes are a at 0, é at 1 and 2, z at 3, which makes the stops 0, 1, 3 and 4. Offset 2
    // moves back to 1, while 3 is already a stop and stays.
    UiTextInputState::SetSelection(e, 2, 3);
    EXPECT_EQ(UiTextInputState::Find(e)->caret, 1u) << "inside the é: back to its start";
    EXPECT_EQ(UiTextInputState::Find(e)->anchor, 3u);
    EXPECT_EQ(UiTextInputState::Find(e)->text, "a\xC3\xA9z") << "the text does not change";
    EXPECT_FALSE(UiTextInputState::SetSelection(e + 1000, 0, 0));
}

TEST_F(TextInputRecords, PublishWritesTheRevisionDirtyOnlyWhenItChanged) {
    const uint64_t bare = Input(false);
    UiTextInputRecord& none = UiTextInputState::FindOrCreate(bare);
    // A revision other than 0 gives Publish something to write, so the false result comes from the
    // missing row.
    none.revision = 7;
    EXPECT_FALSE(none.Publish());
    EXPECT_FALSE(UiStore::HasUiTextInput(bare)) << "nothing written, no row made";

    const uint64_t e = Input();
    UiTextInputRecord* r = &UiTextInputState::FindOrCreate(e);
    // Adding the row may have left marks of its own. They are cleared so that a mark seen later
    // can only come from Publish.
    noderowstest::ClearDirtyBits("UiTextInput");
    // Five fields change and the revision does not. All five must reach their cells, and none of
    // them may set a dirty bit.
    r->caret = 3, r->anchor = 1, r->submits = 4, r->escapes = 5, r->scrollX = 12.5f;
    ASSERT_TRUE(r->Publish());
    EXPECT_FALSE(DirtyBitOf("UiTextInput", e, "ui_in_rev")) << "revision unchanged: no dirty mark";
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_caret"), 3u);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_anchor"), 1u);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_submits"), 4u);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_escapes"), 5u);
    EXPECT_EQ(noderowstest::FloatOf("UiTextInput", e, "ui_in_scx"), 12.5f);
    for (const char* column : {"ui_in_caret", "ui_in_anchor", "ui_in_submits", "ui_in_escapes", "ui_in_scx"})
        EXPECT_FALSE(DirtyBitOf("UiTextInput", e, column)) << column;
    r->revision = 9;
    ASSERT_TRUE(r->Publish());
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_rev"), 9u);
    // The manifest gives ui_in_rev no dirty bits, so the mark shows nowhere else.
    for (const char* column : {"ui_in_caret", "ui_in_anchor", "ui_in_submits", "ui_in_escapes", "ui_in_scx"})
        EXPECT_FALSE(DirtyBitOf("UiTextInput", e, column)) << column;
}

TEST_F(TextInputRecords, RemoveDeletesTheRowWithOrWithoutARecord) {
    const uint64_t a = Input(), b = Input();
    UiTextInputState::FindOrCreate(a).EnsureChildren();
    // The id is saved now, because the record that holds it is gone after Remove.
    const uint64_t child = UiTextInputState::Find(a)->textChild;
    ASSERT_NE(child, 0u);
    UiTextInputState::Remove(a);
    EXPECT_EQ(UiTextInputState::Find(a), nullptr);
    EXPECT_FALSE(UiStore::HasUiTextInput(a));
    EXPECT_FALSE(UiStore::HasUiElement(child)) << "its children went with it";
    EXPECT_TRUE(UiStore::HasUiElement(a)) << "the element itself stays";
    UiTextInputState::Remove(b);
    EXPECT_FALSE(UiStore::HasUiTextInput(b)) << "no record, the row still goes";
}

TEST_F(TextInputRecords, NoticesKeepTheirOrderAndDropPastTheLimit) {
    // Drops are counted from here, so the test does not need the counter to start at 0.
    const uint64_t before = UiTextInputNotices::DroppedCount();
    // The queue holds 1024 notices, so the 1025th push is the one lost: the newest is dropped and
    // the oldest kept. Entities 1 to 1024 remain, in the order they were pushed.
    for (uint32_t i = 0; i < 1025; ++i) UiTextInputNotices::Push({i + 1, UiTextInputNoticeKind::Submitted, i});
    EXPECT_EQ(UiTextInputNotices::Count(), 1024u);
    EXPECT_EQ(UiTextInputNotices::DroppedCount(), before + 1);
    std::vector<UiTextInputNotice> out{{99, UiTextInputNoticeKind::Edited, 0}};
    // The result counts the notices taken, 1024, and not the size of the vector, which already
    // held one.
    EXPECT_EQ(UiTextInputNotices::TakeAll(out), 1024u);
    ASSERT_EQ(out.size(), 1025u);
    EXPECT_EQ(out[0].entity, 99u) << "appended after the caller's own";
    EXPECT_EQ(out[1].entity, 1u);
    EXPECT_EQ(out[1024].entity, 1024u);
    EXPECT_EQ(UiTextInputNotices::Count(), 0u);
    UiTextInputNotices::Push({5, UiTextInputNoticeKind::Escaped, 3});
    EXPECT_EQ(UiTextInputNotices::Count(), 1u) << "room again once taken";
}

TEST_F(TextInputRecords, FocusAndBlurGoThroughTheCanvasFocus) {
    const uint64_t a = Input(), b = Input();
    EXPECT_FALSE(UiTextInputState::Focus(a)) << "no record";
    UiTextInputState::FindOrCreate(a);
    EXPECT_FALSE(UiTextInputState::Blur(a)) << "not focused";
    EXPECT_TRUE(UiEventLog::Get().events.empty()) << "an idle blur raises nothing";
    ASSERT_TRUE(UiTextInputState::Focus(a));
    uint64_t focused = 0;
    ASSERT_TRUE(UiFocus::Get(canvas_, focused));
    EXPECT_EQ(focused, a);
    // The count is kept so that the second Focus can be shown to raise no further event, although
    // it also returns true.
    const size_t events = UiEventLog::Get().events.size();
    EXPECT_GE(events, 1u);
    EXPECT_TRUE(UiTextInputState::Focus(a)) << "already focused";
    EXPECT_EQ(UiEventLog::Get().events.size(), events) << "and nothing raised again";
    EXPECT_FALSE(UiTextInputState::Blur(b));
    EXPECT_TRUE(UiTextInputState::Blur(a));
    ASSERT_TRUE(UiFocus::Get(canvas_, focused));
    // Entity 0 stands for no focus.
    EXPECT_EQ(focused, 0u);
    UiTextInputState::FindOrCreate(999999);
    EXPECT_FALSE(UiTextInputState::Focus(999999)) << "a record without an element has no canvas";
}

TEST_F(TextInputRecords, ChildrenAreMadeOnceWithTheirPlacement) {
    const uint64_t e = Input(true, 7);
    UiTextInputRecord& r = UiTextInputState::FindOrCreate(e);
    // A made-up cached width, which has to be back at -1 once the children are made.
    r.caretWidth = 3;
    ASSERT_TRUE(r.EnsureChildren());
    EXPECT_EQ(r.caretWidth, -1.0f) << "caches reset";
    EXPECT_EQ(r.structureRevision, 1u);
    // What each child's element row must hold. The selection and the caret hang from the middle of
    // the input's left edge, while the text child spans the whole height of that edge.
    struct Want {
        uint64_t child;
        double anchorMin[2], anchorMax[2];
        uint8_t sizeMode;
        uint16_t flags;
    };
    const Want wants[] = {{r.selectionChild, {0, 0.5}, {0, 0.5}, 0, 2},
                          {r.textChild, {0, 0}, {0, 1}, 1, 0},
                          {r.caretChild, {0, 0.5}, {0, 0.5}, 0, 2}};
    for (const Want& w : wants) {
        ASSERT_NE(w.child, 0u);
        SCOPED_TRACE(w.child);
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_parent"), e);
        // The expected values go through the same encoders as the cells, so the comparison is
        // between encoded numbers and needs no tolerance.
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_anx0"), UiEncode::Fraction16(w.anchorMin[0]));
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_any0"), UiEncode::Fraction16(w.anchorMin[1]));
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_anx1"), UiEncode::Fraction16(w.anchorMax[0]));
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_any1"), UiEncode::Fraction16(w.anchorMax[1]));
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_pvx"), UiEncode::Fraction8(0));
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_pvy"), UiEncode::Fraction8(0.5));
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_szm"), w.sizeMode);
        EXPECT_EQ(CellOf("UiElement", w.child, "ui_flags"), w.flags);
        EXPECT_EQ(noderowstest::Int16Of("UiElement", w.child, "ui_z"), 7);
    }
    EXPECT_TRUE(UiStore::HasUiText(r.textChild));
    EXPECT_FALSE(UiStore::HasUiText(r.caretChild));
    const uint64_t oldText = r.textChild;
    // False means that nothing was made, not that something failed; the structure revision stays
    // with it.
    EXPECT_FALSE(r.EnsureChildren()) << "all three still exist";
    EXPECT_EQ(r.structureRevision, 1u);
    // One gone: all three are remade, the text style carried over.
    UiDocDecl style;
    ASSERT_TRUE(UiStore::ReadTextRow(oldText, style));
    style.size_px_int = 31;
    ASSERT_TRUE(UiStore::WriteTextRow(oldText, style));
    // Only the caret child is destroyed. The old text child is still there when the set is remade,
    // so its style with size 31 can be read and carried to the new one.
    Ecs::DestroyEntityAndName(r.caretChild);
    ASSERT_TRUE(r.EnsureChildren());
    EXPECT_NE(r.textChild, oldText);
    EXPECT_FALSE(UiStore::HasUiElement(oldText));
    UiDocDecl carried;
    ASSERT_TRUE(UiStore::ReadTextRow(r.textChild, carried));
    EXPECT_EQ(carried.size_px_int, 31);
    r.DestroyChildren();
    // The OR is 0 only when all three ids are 0.
    EXPECT_EQ(r.selectionChild | r.textChild | r.caretChild, 0u);
}

TEST_F(TextInputRecords, ApplyConfiguresRowRecordChildrenAndStyle) {
    const uint64_t none = uirowstest::NewEntities(1)[0];
    // Apply turns down an entity without an element row before it creates a record, as the next
    // line checks.
    EXPECT_FALSE(UiTextInputState::Apply(none, {}, UiDocDecl{}, "v", "p")) << "no element row";
    EXPECT_EQ(UiTextInputState::Find(none), nullptr);

    const uint64_t e = Input(false);
    UiTextInputValues settings;
    settings.flags = 1;
    settings.placeholderColour[1] = 1.0f;
    settings.placeholderColour[3] = 1.0f;
    UiDocDecl style;
    style.size_px_int = 22;
    ASSERT_TRUE(UiTextInputState::Apply(e, settings, style, "first\tvalue", "type here"));
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_flags"), 1u);
    // Green and alpha are 1 and the rest 0. Packed with red in the lowest byte and alpha in the
    // highest, that is 0xFF00FF00.
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_pcolor"), 0xFF00FF00u);
    const UiTextInputRecord* r = UiTextInputState::Find(e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "firstvalue");
    EXPECT_EQ(r->revision, 1u);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_rev"), 1u);
    std::string out;
    ASSERT_TRUE(UiTextInputState::GetPlaceholder(e, out));
    EXPECT_EQ(out, "type here");
    ASSERT_TRUE(UiTextInputState::GetText(e, out));
    EXPECT_EQ(out, "firstvalue");
    UiDocDecl read;
    ASSERT_TRUE(UiTextInputState::ReadTextStyle(e, read));
    EXPECT_EQ(read.size_px_int, 22);
    const uint32_t structure = r->structureRevision;
    // Again with the same value: the revision stays, the structure moves on.
    settings.flags = 0;
    // The value equals the filtered text already held, so only the settings, the placeholder and
    // the structure revision change.
    ASSERT_TRUE(UiTextInputState::Apply(e, settings, style, "firstvalue", "other"));
    r = UiTextInputState::Find(e);
    EXPECT_EQ(r->revision, 1u);
    EXPECT_EQ(r->structureRevision, structure + 1);
    EXPECT_EQ(CellOf("UiTextInput", e, "ui_in_flags"), 0u);
    EXPECT_FALSE(UiTextInputState::GetText(none, out));
    EXPECT_FALSE(UiTextInputState::ReadTextStyle(none, read));
}

}  // namespace
