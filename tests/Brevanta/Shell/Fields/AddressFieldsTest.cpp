#include "Shell/Fields/AddressFields.h"

#include <gtest/gtest.h>

#include <string>

#include "Ecs/EntityRegistry.h"
#include "Shell/Queries/UiQueries.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/TextInput/UiTextInputState.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace QUi = Oskeldar::Quorvane::Ui;
namespace TextInput = Oskeldar::Quorvane::Ui::UiTextInputState;
using Oskeldar::Quorvane::EntityRegistry;

KeyEvent Key(KeyKind kind, bool ctrl = false, bool shift = false, bool alt = false, uint8_t key = 0) {
    KeyEvent e;
    e.kind = kind;
    e.key = key;
    e.ctrl = ctrl;
    e.shift = shift;
    e.alt = alt;
    return e;
}
KeyEvent Letter(char c, bool ctrl = false, bool shift = false, bool alt = false) {
    return Key(KeyKind::LetterOrDigit, ctrl, shift, alt, static_cast<uint8_t>(c));
}

// A focused field holding `text` with the caret at `caret`.
EditableAddressField Editing(const std::string& text, uint32_t caret) {
    EditableAddressField f;
    f.SetUrl(text);
    f.Focus();
    f.HandleKey(Key(KeyKind::End));
    for (uint32_t i = static_cast<uint32_t>(text.size()); i > caret; --i) f.HandleKey(Key(KeyKind::Left));
    return f;
}

TEST(EditableAddressField, Deletion) {
    EditableAddressField f = Editing("foo.bar  ", 9);
    EXPECT_TRUE(f.HandleKey(Key(KeyKind::Backspace, true)));
    EXPECT_EQ(f.State().text, "foo.");
    EXPECT_EQ(f.State().caret, 4u);
    EXPECT_TRUE(f.HandleKey(Key(KeyKind::Backspace, true)));
    EXPECT_EQ(f.State().text, "");

    EditableAddressField sep = Editing("..  x", 4);
    EXPECT_TRUE(sep.HandleKey(Key(KeyKind::Backspace, true)));
    EXPECT_EQ(sep.State().text, "x");  // only separators before the caret

    EditableAddressField euro = Editing("a\xE2\x82\xAC", 4);
    EXPECT_TRUE(euro.HandleKey(Key(KeyKind::Backspace)));
    EXPECT_EQ(euro.State().text, "a");
    EXPECT_TRUE(euro.HandleKey(Key(KeyKind::Delete)));  // at the end: nothing, still consumed
    EXPECT_EQ(euro.State().text, "a");
    EXPECT_TRUE(euro.HandleKey(Key(KeyKind::Delete, false, false, true)));  // with Alt too

    EditableAddressField del = Editing("\xC3\xA9tude one", 0);
    EXPECT_TRUE(del.HandleKey(Key(KeyKind::Delete)));
    EXPECT_EQ(del.State().text, "tude one");
    EXPECT_TRUE(del.HandleKey(Key(KeyKind::Delete, true)));
    EXPECT_EQ(del.State().text, "one");

    // A selection goes first, whatever the key.
    EditableAddressField sel = Editing("abcdef", 1);
    sel.HandleKey(Key(KeyKind::Right, false, true));
    sel.HandleKey(Key(KeyKind::Right, false, true));
    EXPECT_EQ(sel.SelectedText(), "bc");
    EXPECT_TRUE(sel.HandleKey(Key(KeyKind::Backspace, true)));
    EXPECT_EQ(sel.State().text, "adef");
    EXPECT_EQ(sel.State().caret, 1u);
    EXPECT_EQ(sel.State().anchor, 1u);
}

TEST(EditableAddressField, CaretMovement) {
    EditableAddressField f = Editing("one two..three", 1);
    EXPECT_TRUE(f.HandleKey(Key(KeyKind::Right, true)));
    EXPECT_EQ(f.State().caret, 4u);
    f.HandleKey(Key(KeyKind::Right, true));
    EXPECT_EQ(f.State().caret, 9u);
    f.HandleKey(Key(KeyKind::Right, true));
    EXPECT_EQ(f.State().caret, 14u);  // from the last word: the end
    f.HandleKey(Key(KeyKind::Left, true));
    EXPECT_EQ(f.State().caret, 9u);
    EXPECT_EQ(f.State().anchor, 9u);

    // Shift extends; Left without Shift on a selection collapses to its start, no further.
    f.HandleKey(Key(KeyKind::Left, true, true));
    EXPECT_EQ(f.State().caret, 4u);
    EXPECT_EQ(f.State().anchor, 9u);
    EXPECT_TRUE(f.HandleKey(Key(KeyKind::Left)));
    EXPECT_EQ(f.State().caret, 4u);
    EXPECT_EQ(f.State().anchor, 4u);
    f.HandleKey(Key(KeyKind::End, false, true));
    EXPECT_TRUE(f.HandleKey(Key(KeyKind::Right)));
    EXPECT_EQ(f.State().caret, 14u);
    EXPECT_EQ(f.State().anchor, 14u);
    f.HandleKey(Key(KeyKind::Up));
    EXPECT_EQ(f.State().caret, 0u);
    f.HandleKey(Key(KeyKind::Down));
    EXPECT_EQ(f.State().caret, 14u);
    EXPECT_FALSE(f.HandleKey(Key(KeyKind::Home, false, false, true)));
    EXPECT_EQ(f.State().caret, 14u);

    EditableAddressField u = Editing("\xE2\x82\xAC\xE2\x82\xAC", 6);
    u.HandleKey(Key(KeyKind::Left));
    EXPECT_EQ(u.State().caret, 3u);
    u.HandleKey(Key(KeyKind::Right));
    u.HandleKey(Key(KeyKind::Right));
    EXPECT_EQ(u.State().caret, 6u);
}

TEST(EditableAddressField, KeysFocusAndText) {
    EditableAddressField f;
    f.SetUrl("https://a.test/");
    // Unfocused: no key is consumed, Enter included.
    for (KeyKind k : {KeyKind::Enter, KeyKind::Escape, KeyKind::Backspace, KeyKind::Left, KeyKind::LetterOrDigit})
        EXPECT_FALSE(f.HandleKey(Key(k)));
    EXPECT_FALSE(f.TakeSubmitted());

    f.Focus();
    EXPECT_EQ(f.SelectedText(), "https://a.test/");
    EXPECT_TRUE(f.HandleKey(Letter('Q')));
    EXPECT_FALSE(f.HandleKey(Letter('Q', false, false, true)));
    EXPECT_FALSE(f.HandleKey(Letter('L', true)));
    EXPECT_FALSE(f.HandleKey(Letter('A', true, true)));
    EXPECT_FALSE(f.HandleKey(Key(KeyKind::F5)));
    EXPECT_FALSE(f.HandleKey(Key(KeyKind::Tab)));
    f.InsertText("ab\tc\nd\x7F" "e");
    EXPECT_EQ(f.State().text, "abcde");
    f.InsertText("\t\n\x7F");
    EXPECT_EQ(f.State().text, "abcde");
    EXPECT_EQ(f.State().caret, 5u);
    // SetUrl while focused only records the address.
    f.SetUrl("https://b.test/");
    EXPECT_EQ(f.State().text, "abcde");
    // A second Focus keeps the typed text and selects it.
    f.Focus();
    EXPECT_EQ(f.State().text, "abcde");
    EXPECT_EQ(f.SelectedText(), "abcde");
    EXPECT_TRUE(f.HandleKey(Letter('A', true)));
    EXPECT_EQ(f.CutSelection(), "abcde");
    EXPECT_EQ(f.State().text, "");
    f.InsertText("typed");
    f.Blur();
    EXPECT_EQ(f.State().text, "typed");
    // Focus after a blur puts the page's address back and selects all of it.
    f.Focus();
    EXPECT_EQ(f.State().text, "https://b.test/");
    EXPECT_EQ(f.State().anchor, 0u);
    EXPECT_EQ(f.State().caret, 15u);

    f.InsertText("x.test");
    EXPECT_TRUE(f.HandleKey(Key(KeyKind::Enter)));
    EXPECT_FALSE(f.IsFocused());
    EXPECT_EQ(f.TakeSubmitted(), std::optional<std::string>("x.test"));
    EXPECT_EQ(f.TakeSubmitted(), std::nullopt);

    f.Focus();
    f.InsertText("y");
    EXPECT_TRUE(f.HandleKey(Key(KeyKind::Escape)));
    EXPECT_FALSE(f.IsFocused());
    EXPECT_EQ(f.State().text, "https://b.test/");
    EXPECT_EQ(f.State().caret, 15u);
    // Unfocused: inserting and cutting change nothing.
    f.InsertText("z");
    EXPECT_EQ(f.State().text, "https://b.test/");
}

TEST(CommandLineAddressField, HandsOutItsAddressOnce) {
    CommandLineAddressField f("https://c.test/");
    f.SetUrl("https://shown.test/");
    EXPECT_FALSE(f.HandleKey(Key(KeyKind::Enter)));
    f.InsertText("x");
    EXPECT_EQ(f.SelectedText(), "https://shown.test/");
    EXPECT_EQ(f.CutSelection(), "https://shown.test/");
    EXPECT_EQ(f.State().text, "https://shown.test/");
    EXPECT_EQ(f.State().caret, 19u);
    EXPECT_EQ(f.State().anchor, 19u);
    EXPECT_EQ(f.TakeSubmitted(), std::optional<std::string>("https://c.test/"));
    EXPECT_EQ(f.TakeSubmitted(), std::nullopt);
    CommandLineAddressField none("");
    EXPECT_EQ(none.TakeSubmitted(), std::optional<std::string>(""));
    EXPECT_EQ(none.TakeSubmitted(), std::nullopt);
}

TEST(QuorvaneAddressField, ConsumesTheEngineInputKeys) {
    auto f = MakeQuorvaneAddressField();
    struct Case {
        KeyEvent key;
        bool consumed;
    } cases[] = {
        {Letter('Q'), true},
        {Letter('Q', false, true), true},
        {Letter('A', true), true},
        {Letter('C', true), true},
        {Letter('V', true), true},
        {Letter('X', true), true},
        {Letter('Y', true), true},
        {Letter('Z', true), true},
        {Letter('L', true), false},
        {Letter('A', true, false, true), false},
        {Key(KeyKind::Backspace, true, true), true},
        {Key(KeyKind::Delete, true), true},
        {Key(KeyKind::Left, true, true), true},
        {Key(KeyKind::End, false, true), true},
        {Key(KeyKind::Enter), true},
        {Key(KeyKind::Enter, true), false},
        {Key(KeyKind::Tab), true},
        {Key(KeyKind::Space), true},
        {Key(KeyKind::Up, true), false},
        {Key(KeyKind::Down), true},
        {Key(KeyKind::Left, false, false, true), false},
        {Key(KeyKind::F5), false},
        {Key(KeyKind::PageDown), false},
        {Key(KeyKind::Text), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f->HandleKey(c.key), c.consumed) << int(c.key.kind) << " " << int(c.key.key) << c.key.ctrl << c.key.alt;
    EXPECT_EQ(f->State().text, "");
}

// The engine's side over real UI rows: the input is an element of a canvas, its focus the
// canvas's; typing, submit and escape are done to the record as the text input system does.
class EngineFieldTest : public uirowstest::UiTablesTest {
protected:
    static constexpr uint64_t kEntity = 0x5151000000000007ull;
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        TextInput::Clear();
        QUi::UiTextInputNotices::Clear();
        EntityRegistry::Instance().Remove(kEntity);
        canvas_ = Oskeldar::Quorvane::AllocateEntityId1();
        ASSERT_GE(QUi::UiStore::SpawnCanvasRow(canvas_, QUi::UiCanvasValues{}, 1), 0);
    }
    void TearDown() override {
        TextInput::Clear();
        QUi::UiTextInputNotices::Clear();
        EntityRegistry::Instance().Remove(kEntity);
        EntityRegistry::Instance().Remove(kEntity + 1);
    }
    // An input element with its record.
    void Make(uint64_t e) {
        QUi::UiElementValues v;
        v.parent = canvas_;
        v.flags = 0x40;
        ASSERT_GE(QUi::UiStore::SpawnElementRow(e, v, 1), 0);
        uint64_t row = 0;
        ASSERT_TRUE(QUi::UiStore::FindEntityRow(QUi::UiTables::kElement, e, row));
        uirowstest::Cells<uint64_t>("UiElement", "ui_canvas")[row] = canvas_;
        ASSERT_TRUE(QUi::UiStore::AddUiTextInput(e, QUi::UiTextInputValues{}));
        TextInput::FindOrCreate(e);
    }
    void Attach() {
        EntityRegistry::Instance().SetName(kEntity, "ChromeAddressInput");
        Make(kEntity);
    }
    uint64_t FocusedEntity() const {
        uint64_t e = 0;
        return QUi::UiFocus::Get(canvas_, e) ? e : 0;
    }
    // The record follows its canvas's focus, as the text input system's tick keeps it.
    void FollowFocus(uint64_t e) {
        if (QUi::UiTextInputRecord* r = TextInput::Find(e)) r->focused = FocusedEntity() == e;
    }
    bool Type(uint64_t e, const std::string& text) {
        QUi::UiTextInputRecord* r = TextInput::Find(e);
        if (!r) return false;
        if (r->Edit().Insert(text)) {
            ++r->revision;
            r->changePending = 1;
        }
        FollowFocus(e);
        return true;
    }
    bool Finish(uint64_t e, QUi::UiTextInputNoticeKind kind) {
        QUi::UiTextInputRecord* r = TextInput::Find(e);
        if (!r) return false;
        if (r->changePending) QUi::UiTextInputNotices::Push({e, QUi::UiTextInputNoticeKind::Edited, r->revision});
        r->changePending = 0;
        QUi::UiTextInputNotices::Push({e, kind, r->revision});
        return true;
    }
    bool Submit(uint64_t e) { return Finish(e, QUi::UiTextInputNoticeKind::Submitted); }
    bool Escape(uint64_t e) { return Finish(e, QUi::UiTextInputNoticeKind::Escaped); }
    uint64_t canvas_ = 0;
};

TEST_F(EngineFieldTest, WorksAloneBeforeTheElementIsFound) {
    auto f = MakeQuorvaneAddressField();
    f->SetUrl("https://a.test/");
    f->Focus();
    EXPECT_EQ(f->SelectedText(), "https://a.test/");
    f->InsertText("\tq");  // not filtered
    EXPECT_EQ(f->State().text, "\tq");
    EXPECT_EQ(f->CutSelection(), "");
    f->SyncFromEngine();
    EXPECT_EQ(f->State().text, "\tq");
    const uint64_t before = UiQueryCounters::Instance().entities_found;
    f->FindElement();  // no such element yet
    EXPECT_EQ(UiQueryCounters::Instance().entities_found, before + 1);
    f->SyncFromEngine();
    EXPECT_EQ(f->State().text, "\tq");
    EXPECT_EQ(FocusedEntity(), 0u);
}

TEST_F(EngineFieldTest, MirrorsTypingAndHandlesSubmitAndEscape) {
    Attach();
    auto f = MakeQuorvaneAddressField();
    f->SetUrl("https://page.test/");
    f->FindElement();
    EXPECT_EQ(FocusedEntity(), 0u);
    // Attached: a new address reaches the element.
    f->SetUrl("https://page2.test/");
    ASSERT_TRUE(TextInput::Find(kEntity));
    EXPECT_EQ(TextInput::Find(kEntity)->text, "https://page2.test/");
    f->Focus();
    EXPECT_EQ(FocusedEntity(), kEntity);
    EXPECT_EQ(TextInput::Find(kEntity)->anchor, 0u);

    // The user types over the selection in the engine's input.
    ASSERT_TRUE(Type(kEntity, "examp"));
    ASSERT_TRUE(Type(kEntity, "le.test"));
    f->SyncFromEngine();
    EXPECT_EQ(f->State().text, "example.test");
    EXPECT_EQ(f->State().caret, 12u);
    EXPECT_TRUE(f->IsFocused());
    EXPECT_EQ(QUi::UiTextInputNotices::Count(), 0u);
    EXPECT_FALSE(f->TakeSubmitted());

    // A second FindElement with the record still there looks nothing up.
    const uint64_t lookups = UiQueryCounters::Instance().entities_found;
    f->FindElement();
    EXPECT_EQ(UiQueryCounters::Instance().entities_found, lookups);

    ASSERT_TRUE(Submit(kEntity));
    f->SyncFromEngine();
    EXPECT_FALSE(f->IsFocused());
    EXPECT_EQ(FocusedEntity(), 0u);
    EXPECT_EQ(f->TakeSubmitted(), std::optional<std::string>("example.test"));
    EXPECT_EQ(f->TakeSubmitted(), std::nullopt);

    // Escape restores the page's address over typed text, in the field and the element.
    f->Focus();
    Type(kEntity, "typed over");
    Escape(kEntity);
    f->SyncFromEngine();
    EXPECT_EQ(f->State().text, "https://page2.test/");
    EXPECT_EQ(TextInput::Find(kEntity)->text, "https://page2.test/");
    EXPECT_FALSE(f->IsFocused());
    EXPECT_FALSE(f->TakeSubmitted());

    // Events of other entities are left alone.
    Make(99);
    Submit(99);
    f->SyncFromEngine();
    EXPECT_FALSE(f->TakeSubmitted());

    // The element goes away and comes back under a new entity.
    TextInput::Remove(kEntity);
    Oskeldar::Quorvane::Ecs::DestroyEntityAndName(kEntity);
    EntityRegistry::Instance().Remove(kEntity);
    EntityRegistry::Instance().SetName(kEntity + 1, "ChromeAddressInput");
    Make(kEntity + 1);
    f->Focus();
    f->FindElement();
    EXPECT_EQ(FocusedEntity(), kEntity + 1);
    EntityRegistry::Instance().Remove(kEntity + 1);
}

}  // namespace
