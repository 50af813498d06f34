/*
 * Checks text editing on two levels: the edit helper on a plain string with a caret and an anchor,
 * and the stored input records with their notice queue. New text passes a filter and a length
 * limit before it is kept, and edits report whether they changed the text. After an edit or a
 * selection the caret has to stand on a grapheme stop. Records and notices are shared by the whole
 * process, so the fixture clears them around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ui/TextInput/CaretStops.h"
#include "Ui/TextInput/UiTextEdit.h"
#include "Ui/TextInput/UiTextInputState.h"

namespace {

using namespace Oskeldar::Quorvane::Ui;

// Stands in for a record. Edit makes a short-lived helper tied to these members, so its changes
// show up in the Field, which has to outlive it.
struct Field {
    std::string text;
    std::uint32_t caret = 0, anchor = 0;
    UiTextEdit Edit(std::uint32_t maxLength = kTextInputMaxLength) { return UiTextEdit{text, caret, anchor, maxLength}; }
};

TEST(UiTextEdit, InsertFiltersControlsAndBadBytes) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"tab and line feed", "a\tb\nc\r", "abc"},
        {"DEL and C1", "x\x7F" "y\xC2\x85z", "xyz"},
        {"line and paragraph separators", "p\xE2\x80\xA8q\xE2\x80\xA9r", "pqr"},
        {"invalid bytes vanish", "h\x80\xFF" "i\xE2", "hi"},
        {"kept non-ASCII", "h\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo w\xC3\xB6rld"},
    };
    for (const Case& c : cases) {
        Field f;
        // Insert returns whether anything was kept, so the expected result follows from the
        // expected text.
        EXPECT_EQ(f.Edit().Insert(c.in), !c.out.empty()) << c.name;
        EXPECT_EQ(f.text, c.out) << c.name;
        // The caret ends after the filtered text, so it counts the bytes kept and not the bytes
        // given.
        EXPECT_EQ(f.caret, c.out.size()) << c.name;
        EXPECT_EQ(f.anchor, f.caret) << c.name;
    }
}

TEST(UiTextEdit, MaxLengthCutsAndDropsTheRest) {
    Field f;
    // 4,100 bytes are cut to 4,096 and that still counts as a change; the next insert finds no
    // room and returns false.
    EXPECT_TRUE(f.Edit().Insert(std::string(4100, 'x')));
    EXPECT_EQ(f.text.size(), 4096u);
    EXPECT_FALSE(f.Edit().Insert("y"));

    // A 3-byte character does not fit at 4,094 bytes; the shorter one after it is dropped too.
    Field g;
    g.Edit().Insert(std::string(4094, 'x'));
    // 4,094 + 3 is over 4,096. The a would fit by itself, but keeping it would leave a hole in the
    // inserted text, so the cut is at the first character that does not fit.
    EXPECT_FALSE(g.Edit().Insert("\xE2\x82\xAC" "a"));
    EXPECT_EQ(g.text.size(), 4094u);
    EXPECT_EQ(g.caret, 4094u);
}

TEST(UiTextEdit, SelectionDeleteAndReplace) {
    Field f;
    f.Edit().Insert("two words");
    // The caret may lie before the anchor. Insert replaces bytes 3 to 9 whichever end the caret is
    // on, and collapses the selection after the new text.
    f.caret = 3, f.anchor = 9;  // " words"
    EXPECT_TRUE(f.Edit().Insert("!"));
    EXPECT_EQ(f.text, "two!");
    EXPECT_EQ(f.caret, 4u);

    // An empty range removes nothing and returns false, yet it does move the caret, here from 4 to
    // 3.
    EXPECT_FALSE(f.Edit().DeleteRange(3, 3));
    EXPECT_EQ(f.caret, 3u);
    // The end is clamped to the text size of 4, so everything after the first byte goes.
    EXPECT_TRUE(f.Edit().DeleteRange(1, 99));
    EXPECT_EQ(f.text, "t");
    EXPECT_EQ(f.caret, 1u);
    EXPECT_EQ(f.anchor, 1u);

    // Replacing with what the filter would make anyway changes nothing, not even the caret.
    f.Edit().ReplaceAll("abc");
    f.caret = f.anchor = 1;
    EXPECT_TRUE(f.Edit().FilteredEquals("a\tbc"));
    EXPECT_FALSE(f.Edit().ReplaceAll("a\tbc"));
    EXPECT_EQ(f.caret, 1u);
    // The three misses are a shorter text, a longer one and one of equal length that differs in
    // its last letter.
    EXPECT_FALSE(f.Edit().FilteredEquals("ab"));
    EXPECT_FALSE(f.Edit().FilteredEquals("abcd"));
    EXPECT_FALSE(f.Edit().FilteredEquals("abd"));
    EXPECT_TRUE(f.Edit().ReplaceAll("xy"));
    EXPECT_EQ(f.text, "xy");
    EXPECT_EQ(f.caret, 2u);
    // Cut at maxLength the same way on both sides.
    Field h;
    h.Edit(3).Insert("abcdef");
    EXPECT_EQ(h.text, "abc");
    // The comparison cuts "abcdef" at three bytes just as Insert did; without that, setting the
    // same long text again would look like a change each time.
    EXPECT_TRUE(h.Edit(3).FilteredEquals("abcdef"));
}

// Edits whose ends join clusters still leave the caret on a stop.
TEST(UiTextEdit, CaretStaysOnAStopWhenClustersJoin) {
    Field f;
    f.Edit().Insert("\xCC\x81" "e");  // a combining acute with nothing to sit on, then e
    f.caret = f.anchor = 0;
    // The inserted bytes end at offset 2, but the accent that follows now joins the second e. That
    // offset is no longer a stop, so the caret moves forward to 4.
    EXPECT_TRUE(f.Edit().Insert("Ee"));
    EXPECT_EQ(f.text, "Ee\xCC\x81" "e");
    EXPECT_EQ(f.caret, 4u) << "after e and the acute it took";
    EXPECT_TRUE(Grapheme::IsStop(f.text, f.caret));

    const std::string ri = "\xF0\x9F\x87\xA9";
    Field g;
    g.Edit().Insert(ri + "a" + ri);
    // Removing the a leaves the caret at 4, between two indicators that now form one flag. Here it
    // goes back to the start of the cluster, where Insert goes forward.
    EXPECT_TRUE(g.Edit().DeleteRange(4, 5));
    EXPECT_EQ(g.text, ri + ri);
    EXPECT_EQ(g.caret, 0u) << "the two indicators became one flag";
    EXPECT_EQ(g.anchor, 0u);
}

// Starts each test with one empty record under kInput and no notices, so the tests may use the
// result of Find for that id without a null check.
class TextInputRecords : public testing::Test {
protected:
    void SetUp() override {
        UiTextInputState::Clear();
        UiTextInputNotices::Clear();
        UiTextInputState::FindOrCreate(kInput);
    }
    void TearDown() override {
        UiTextInputState::Clear();
        UiTextInputNotices::Clear();
    }
    static constexpr std::uint64_t kInput = 42;
};

TEST_F(TextInputRecords, SetTextTwiceBumpsOnceAndKeepsTheSelection) {
    ASSERT_TRUE(UiTextInputState::SetText(kInput, "hello"));
    const std::uint32_t rev = UiTextInputState::Find(kInput)->revision;
    ASSERT_TRUE(UiTextInputState::SetSelection(kInput, 1, 3));
    // The text is the same, so the revision and the selection from 1 to 3 must survive.
    ASSERT_TRUE(UiTextInputState::SetText(kInput, "hello"));
    // A copy, not a reference, so it keeps the values from this moment; the checks after the next
    // SetText look the record up again.
    const auto r = *UiTextInputState::Find(kInput);
    EXPECT_EQ(r.revision, rev);
    EXPECT_EQ(r.caret, 1u);
    EXPECT_EQ(r.anchor, 3u);
    ASSERT_TRUE(UiTextInputState::SetText(kInput, "a\tb\n"));
    EXPECT_EQ(UiTextInputState::Find(kInput)->text, "ab");
    EXPECT_EQ(UiTextInputState::Find(kInput)->revision, rev + 1);
    // No record was made for id 7, and SetText reports that instead of creating one.
    EXPECT_FALSE(UiTextInputState::SetText(7, "x"));
}

TEST_F(TextInputRecords, SelectionClampsAndSnapsToStops) {
    UiTextInputState::SetText(kInput, "abcde");
    // Offset 100 is clamped to the size of 5. Caret and anchor are handled separately, so the
    // anchor stays at 2.
    ASSERT_TRUE(UiTextInputState::SetSelection(kInput, 100, 2));
    EXPECT_EQ(UiTextInputState::Find(kInput)->caret, 5u);
    EXPECT_EQ(UiTextInputState::Find(kInput)->anchor, 2u);
    // Inside a character and inside a cluster (e + combining acute): back to its start.
    UiTextInputState::SetText(kInput, "x\xE2\x82\xAC" "e\xCC\x81");
    // The x is byte 0, the euro sign runs from 1 to 4 and the accented e from 4 to 7. Offset 2
    // therefore goes back to 1, and offset 5 back to 4.
    ASSERT_TRUE(UiTextInputState::SetSelection(kInput, 2, 5));
    EXPECT_EQ(UiTextInputState::Find(kInput)->caret, 1u);
    EXPECT_EQ(UiTextInputState::Find(kInput)->anchor, 4u);
    EXPECT_FALSE(UiTextInputState::SetSelection(7, 0, 0));
}

// The notices of typed text are the text input system's (its tests); here the filter.
TEST_F(TextInputRecords, TypingFiltersAndReportsOnlyChanges) {
    // A reference this time, so edits through it change the stored record.
    UiTextInputRecord& r = *UiTextInputState::Find(kInput);
    EXPECT_TRUE(r.Edit().Insert("a\nb"));
    EXPECT_EQ(r.text, "ab");
    EXPECT_FALSE(r.Edit().Insert("\t")) << "nothing kept, nothing changed";
}

TEST_F(TextInputRecords, TheQueueDropsAndCountsPastItsLimit) {
    // Read first and compared as a difference, so drops counted earlier do not matter.
    const std::uint64_t dropped = UiTextInputNotices::DroppedCount();
    // One more than the limit: the last notice finds the queue full and is dropped and counted.
    for (std::size_t i = 0; i < UiTextInputNotices::kLimit + 1; ++i)
        UiTextInputNotices::Push({kInput, UiTextInputNoticeKind::Submitted, 0});
    EXPECT_EQ(UiTextInputNotices::Count(), UiTextInputNotices::kLimit);
    EXPECT_EQ(UiTextInputNotices::DroppedCount(), dropped + 1);
    std::vector<UiTextInputNotice> taken;
    // TakeAll returns how many notices it handed over, here the full limit of 1,024, and leaves
    // the queue empty.
    EXPECT_EQ(UiTextInputNotices::TakeAll(taken), 1024u);
    EXPECT_EQ(UiTextInputNotices::Count(), 0u);
}

}  // namespace
