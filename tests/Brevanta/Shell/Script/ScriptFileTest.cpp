// Script files: one table of texts with the steps or the message each gives, the argument
// rules' edges, and canonical descriptions read back through the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shell/Script/ScriptFile.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

std::string Rule(ScriptArgumentRule r) { return std::string(ScriptArgumentRuleMessage(r)); }

// `text` is a whole script and may span several lines. `message` is compared in full, so rewording
// a rule's message means changing its rows here too.
struct RefusedCase {
    std::string text;
    std::string message;
};

TEST(ScriptFile, RefusedTextsGiveTheirMessages) {
    const std::string keys = "takes PageDown, PageUp, Home, End, Space, Down, Up, Left, Right, Enter, Escape or F6";
    // The words are matched whole and by case: "First" is refused, and "tomorrow" is not read as
    // "to" with a suffix. After "to" there must be one suffix without blanks inside, so "to" alone
    // and "to /a b" fail.
    const std::string links = "takes nothing, first, or to and the end of a link's URL";
    const std::string counts = "takes the models loaded and the models failed, each 0 to 99";
    const std::string point = "takes X Y in page DIPs, each 0 to 65535";
    // Many rows sit one step outside a range whose limit is accepted in the table further down:
    // wait 600001 here, wait 600000 there. A number too large for 32 bits gets the same message as
    // one just out of range. A tab does not end a step name, so "wait\t100" is looked up whole as
    // a name.
    const std::vector<RefusedCase> cases = {
        {"", "the script has no steps"},
        {"\n\n  \n\t\r\n", "the script has no steps"},
        {"# one\n  # two\n#three", "the script has no steps"},
        {"drag-model 0", "script line 1: drag-model takes the number of the model, 1 to 99, or nothing"},
        {"watch-model 100", "script line 1: watch-model takes the number of the model, 1 to 99, or nothing"},
        {"wheel 0", "script line 1: wheel takes -100 to 100 notches, not 0"},
        {"wheel +3", "script line 1: wheel takes -100 to 100 notches, not 0"},
        {"wheel -101", "script line 1: wheel takes -100 to 100 notches, not 0"},
        {"wheel 3 4", "script line 1: wheel takes -100 to 100 notches, not 0"},
        {"back now", "script line 1: back takes nothing"},
        {"window 1280X800", "script line 1: window takes WxH, each side 1 to 65535"},
        {"window 0x800", "script line 1: window takes WxH, each side 1 to 65535"},
        {"expect-viewport 65536x10", "script line 1: expect-viewport takes WxH, each side 1 to 65535"},
        {"hover-link to", "script line 1: hover-link " + links},
        {"hover-link to /a b", "script line 1: hover-link " + links},
        {"hover-link First", "script line 1: hover-link " + links},
        {"click-link tomorrow", "script line 1: click-link " + links},
        {"expect-models 3", "script line 1: expect-models " + counts},
        {"expect-models 3,0", "script line 1: expect-models " + counts},
        {"expect-models 100 0", "script line 1: expect-models " + counts},
        {"expect-models 1 -1", "script line 1: expect-models " + counts},
        {"click-at 10", "script line 1: click-at " + point},
        {"click-at 10,20", "script line 1: click-at " + point},
        {"click-at -1 20", "script line 1: click-at " + point},
        {"point-at 10 65536", "script line 1: point-at " + point},
        {"point-at 10 20 30", "script line 1: point-at " + point},
        {"click-at", "script line 1: click-at " + point},
        {"type", "script line 1: type takes text"},
        {"key Esc", "script line 1: key " + keys},
        {"key-here pagedown", "script line 1: key-here " + keys},
        {"open", "script line 1: open takes text"},
        {"screenshot   ", "script line 1: screenshot takes text"},
        {"wait-load 0", "script line 1: wait-load takes 1 to 3600 seconds or nothing"},
        {"wait-load 3601", "script line 1: wait-load takes 1 to 3600 seconds or nothing"},
        {"# a\n# b\n\n# c\nwait 0", "script line 5: wait takes 1 to 600000 milliseconds"},
        {"wait 600001", "script line 1: wait takes 1 to 600000 milliseconds"},
        {"wait 99999999999", "script line 1: wait takes 1 to 600000 milliseconds"},
        {"expect-boot-under", "script line 1: expect-boot-under takes 1 to 600000 milliseconds"},
        {"Wait 100", "script line 1: unknown step Wait"},
        {"wait\t100", "script line 1: unknown step wait\t100"},
        {"# c\n# c\n# c\n# c\nbogus", "script line 5: unknown step bogus"},
        // The first error wins.
        {"wait 0\nbogus\n", "script line 1: wait takes 1 to 600000 milliseconds"},
        {"wait 5\r\n\r\nbogus\r\nwait 0\r\n", "script line 3: unknown step bogus"},
        // A byte-order mark stays in front of the first name.
        {"\xEF\xBB\xBFwait 100\n", "script line 1: unknown step \xEF\xBB\xBFwait"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseScript(c.text);
        // ASSERT leaves the test at the first text that is wrongly accepted, before error() is
        // read from a result that holds steps.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.message);
    }
}

// One line and the step it must give. Fields that the step's rule does not fill are checked too,
// against their defaults: empty texts, zeros and PageDown. PageDown in the row of a step without a
// key is therefore the untouched default.
struct AcceptedCase {
    std::string line;
    ScriptStepKind kind;
    // A link step fills one of these or neither: "hover-link first" puts "first" in `text`, while
    // "click-link to b.html" leaves `text` empty and puts "b.html" in `suffix`.
    std::string text, suffix;
    // Signed because wheel takes negative notches; sizes, counts and points go in the unsigned
    // pair below instead.
    std::int32_t number;
    std::uint32_t first, second;
    ScriptKey key;
    // The canonical form: defaults are written out, and extra blanks and leading zeros are gone.
    // "wait-load" becomes "wait-load 60" and "wait 007" becomes "wait 7".
    std::string description;
};

TEST(ScriptFile, AcceptedLinesFillTheirFields) {
    using K = ScriptStepKind;
    // Blanks around an argument are cut, a trailing \r among them, but blanks inside free text
    // stay: "type  two words " gives "two words".
    const std::vector<AcceptedCase> cases = {
        {"wait-load", K::WaitLoad, "", "", 60, 0, 0, ScriptKey::PageDown, "wait-load 60"},
        {"wait-load 3600", K::WaitLoad, "", "", 3600, 0, 0, ScriptKey::PageDown, "wait-load 3600"},
        {"watch-model", K::WatchModel, "", "", 1, 0, 0, ScriptKey::PageDown, "watch-model 1"},
        {"drag-model 99", K::DragModel, "", "", 99, 0, 0, ScriptKey::PageDown, "drag-model 99"},
        {"wheel -3", K::Wheel, "", "", -3, 0, 0, ScriptKey::PageDown, "wheel -3"},
        {"wheel-here 100", K::WheelHere, "", "", 100, 0, 0, ScriptKey::PageDown, "wheel-here 100"},
        {"wait 600000", K::Wait, "", "", 600000, 0, 0, ScriptKey::PageDown, "wait 600000"},
        {"wait 007", K::Wait, "", "", 7, 0, 0, ScriptKey::PageDown, "wait 7"},
        {"expect-idle 5000", K::ExpectIdle, "", "", 5000, 0, 0, ScriptKey::PageDown, "expect-idle 5000"},
        {"window 1280x800", K::Window, "", "", 0, 1280, 800, ScriptKey::PageDown, "window 1280x800"},
        {"expect-viewport 900x624", K::ExpectViewport, "", "", 0, 900, 624, ScriptKey::PageDown,
         "expect-viewport 900x624"},
        {"hover-link first", K::HoverLink, "first", "", 0, 0, 0, ScriptKey::PageDown, "hover-link first"},
        {"hover-link to /docs/", K::HoverLink, "", "/docs/", 0, 0, 0, ScriptKey::PageDown, "hover-link to /docs/"},
        {"click-link to   b.html  ", K::ClickLink, "", "b.html", 0, 0, 0, ScriptKey::PageDown, "click-link to b.html"},
        {"hover-link", K::HoverLink, "", "", 0, 0, 0, ScriptKey::PageDown, "hover-link"},
        {"expect-models 3 0", K::ExpectModels, "", "", 0, 3, 0, ScriptKey::PageDown, "expect-models 3 0"},
        {"expect-models 0   99", K::ExpectModels, "", "", 0, 0, 99, ScriptKey::PageDown, "expect-models 0 99"},
        {"key Escape", K::Key, "", "", 0, 0, 0, ScriptKey::Escape, "key Escape"},
        {"key-here F6", K::KeyHere, "", "", 0, 0, 0, ScriptKey::F6, "key-here F6"},
        {"open http://127.0.0.1:8080/a b.html", K::Open, "http://127.0.0.1:8080/a b.html", "", 0, 0, 0,
         ScriptKey::PageDown, "open http://127.0.0.1:8080/a b.html"},
        {"  \t type-address   example \t\r", K::TypeAddress, "example", "", 0, 0, 0, ScriptKey::PageDown,
         "type-address example"},
        {"expect-chrome-fits", K::ExpectChromeFits, "", "", 0, 0, 0, ScriptKey::PageDown, "expect-chrome-fits"},
        {"click-at 40 65535", K::ClickAt, "", "", 0, 40, 65535, ScriptKey::PageDown, "click-at 40 65535"},
        {"point-at 0  \t 7", K::PointAt, "", "", 0, 0, 7, ScriptKey::PageDown, "point-at 0 7"},
        {"type  two words ", K::Type, "two words", "", 0, 0, 0, ScriptKey::PageDown, "type two words"},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = ParseScript(c.line);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Must hold before front() is called, which is undefined on an empty vector.
        ASSERT_EQ(parsed->size(), 1u);
        const ScriptStep& s = parsed->front();
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.link_suffix, c.suffix);
        EXPECT_EQ(s.number, c.number);
        EXPECT_EQ(s.first_value, c.first);
        EXPECT_EQ(s.second_value, c.second);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.line, 1u);
        EXPECT_EQ(DescribeScriptStep(s), c.description);
        // The description parses back to the same step.
        const auto again = ParseScript(DescribeScriptStep(s));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(DescribeScriptStep(again->front()), c.description);
    }
}

TEST(ScriptFile, LinesCountBlanksCommentsAndCrLf) {
    const auto parsed = ParseScript("# start\r\n\r\nwait 100\r\n   # indented comment\r\nwait-load\r\nback");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ((*parsed)[0].line, 3u);
    EXPECT_EQ((*parsed)[0].number, 100);
    EXPECT_EQ((*parsed)[1].line, 5u);
    EXPECT_EQ((*parsed)[1].number, 60);
    EXPECT_EQ((*parsed)[2].line, 6u);
    EXPECT_EQ((*parsed)[2].kind, ScriptStepKind::Back);
}

// Builds a valid line for each kind from its own name and rule, so a new kind is covered as soon
// as the count includes it. A new rule that demands an argument needs a case in the switch, or its
// bare name will be refused.
TEST(ScriptFile, EveryStepNameIsFoundAtItsKind) {
    for (int k = 0; k < kScriptStepKindCount; ++k) {
        const auto kind = static_cast<ScriptStepKind>(k);
        std::string line(ScriptStepName(kind));
        switch (ScriptStepRule(kind)) {
        case ScriptArgumentRule::Text: line += " x"; break;
        // 5 lies in all four ranges: 1 to 3600, -100 to 100 without 0, 1 to 600000, and 1 to 99.
        // It is written out even where the argument may be left out, because the description adds
        // the default and would no longer equal the line.
        case ScriptArgumentRule::Seconds:
        case ScriptArgumentRule::Notches:
        case ScriptArgumentRule::Milliseconds:
        case ScriptArgumentRule::Model: line += " 5"; break;
        case ScriptArgumentRule::Size: line += " 2x3"; break;
        case ScriptArgumentRule::KeyName: line += " Home"; break;
        case ScriptArgumentRule::ModelCounts:
        case ScriptArgumentRule::Point: line += " 1 2"; break;
        // Steps that take nothing, and link steps, which may stand alone; both are described by
        // their bare name.
        default: break;
        }
        SCOPED_TRACE(line);
        const auto parsed = ParseScript(line);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Two kinds sharing a name would fail here, since the name can lead back to just one of
        // them.
        EXPECT_EQ(static_cast<int>(parsed->front().kind), k);
        EXPECT_EQ(DescribeScriptStep(parsed->front()), line);
    }
    // The loop takes its names from ScriptStepName itself, so it can't tell whether a kind has the
    // right name. These literals can.
    EXPECT_EQ(ScriptStepName(ScriptStepKind::ExpectModels), "expect-models");
    // New steps come at the end: the older kinds keep their numbers.
    EXPECT_EQ(static_cast<int>(ScriptStepKind::ExpectIdle), 25);
    EXPECT_EQ(ScriptStepName(ScriptStepKind::ClickAt), "click-at");
    EXPECT_EQ(ScriptStepName(ScriptStepKind::Type), "type");
    EXPECT_EQ(Rule(ScriptStepRule(ScriptStepKind::Wait)), "takes 1 to 600000 milliseconds");
}

TEST(ScriptFile, KeyTableHasTheVirtualKeys) {
    struct Row {
        ScriptKey key;
        std::string_view name;
        std::uint16_t vk;
        // On Windows this flag tells the navigation keys from the numeric keypad keys that share
        // their scan codes. Enter is false because the extended one is the keypad's.
        bool extended;
    };
    const Row rows[] = {{ScriptKey::PageDown, "PageDown", 0x22, true}, {ScriptKey::Home, "Home", 0x24, true},
                        {ScriptKey::Space, "Space", 0x20, false},      {ScriptKey::Right, "Right", 0x27, true},
                        {ScriptKey::Enter, "Enter", 0x0D, false},      {ScriptKey::F6, "F6", 0x75, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name));
        const ScriptKeyInfo& info = ScriptKeyEntry(r.key);
        EXPECT_EQ(info.name, r.name);
        EXPECT_EQ(info.virtual_key, r.vk);
        EXPECT_EQ(info.extended, r.extended);
        // A fresh step for each row, so that a key left from the row before can't pass for a
        // parsed one.
        ScriptStep step;
        ASSERT_TRUE(ParseScriptArgument(ScriptArgumentRule::KeyName, r.name, step));
        EXPECT_EQ(step.key, r.key);
    }
}

TEST(ScriptFile, BoundedIntsAndTrimming) {
    // The lowest value has no positive counterpart in 32 bits, so it checks that the sign is
    // handled without overflow.
    EXPECT_EQ(ParseBoundedInt("-2147483648", INT32_MIN, INT32_MAX), INT32_MIN);
    EXPECT_EQ(ParseBoundedInt("2147483647", INT32_MIN, INT32_MAX), INT32_MAX);
    // Each gives no value rather than a clamped one: one past either limit, no digits, a plus
    // sign, blanks, trailing letters, a double sign, and a number too large even for 64 bits.
    for (std::string_view bad : {"2147483648", "-2147483649", "", "-", "+1", " 1", "1 ", "1a", "--1", "99999999999999999999"})
        EXPECT_FALSE(ParseBoundedInt(bad, INT32_MIN, INT32_MAX).has_value()) << bad;
    // The bounds apply to the value, not to the sign: "-0" is zero and passes although the minimum
    // is 0.
    EXPECT_EQ(ParseBoundedInt("-0", 0, 0), 0);
    EXPECT_FALSE(ParseBoundedInt("5", 6, 9).has_value());
    // Space, tab and \r are cut at both ends and kept inside. \n does not count as a blank, as the
    // last check shows.
    EXPECT_EQ(TrimBlanks(" \t\r a b \r\t "), "a b");
    EXPECT_EQ(TrimBlanks(" \t\r"), "");
    EXPECT_EQ(TrimBlanks("\na\n"), "\na\n");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Browser
