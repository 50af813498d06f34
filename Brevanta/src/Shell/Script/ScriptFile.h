#pragma once
// Script files of unattended runs: one step a line, a step name and at most one argument.
// The parser is pure and keeps no state; a whole file becomes the step list or one message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Browser {

// A step's position in the step table.
enum class ScriptStepKind : std::uint8_t {
    Open = 0,
    TypeAddress = 1,
    WaitLoad = 2,
    Screenshot = 3,
    Wheel = 4,
    Key = 5,
    WheelHere = 6,
    KeyHere = 7,
    HoverLink = 8,
    ClickLink = 9,
    Back = 10,
    Device = 11,
    Window = 12,
    Wait = 13,
    ExpectUrlChanged = 14,
    ExpectScrolled = 15,
    ExpectViewport = 16,
    ExpectChromeFits = 17,
    ExpectHover = 18,
    ExpectWashMoved = 19,
    ExpectBootUnder = 20,
    WatchModel = 21,
    DragModel = 22,
    ExpectModelChanged = 23,
    ExpectModels = 24,
    ExpectIdle = 25,
    ClickAt = 26,
    PointAt = 27,
    Type = 28,
};
inline constexpr int kScriptStepKindCount = 29;

// Which arguments a step accepts (0 to 9); see ScriptArgumentRuleMessage.
enum class ScriptArgumentRule : std::uint8_t {
    Nothing = 0,
    Text = 1,
    Seconds = 2,
    Notches = 3,
    Milliseconds = 4,
    Size = 5,
    KeyName = 6,
    Link = 7,
    Model = 8,
    ModelCounts = 9,
    Point = 10,
};

enum class ScriptKey : std::uint8_t {
    PageDown = 0,
    PageUp = 1,
    Home = 2,
    End = 3,
    Space = 4,
    Down = 5,
    Up = 6,
    Left = 7,
    Right = 8,
    Enter = 9,
    Escape = 10,
    F6 = 11,
};
inline constexpr int kScriptKeyCount = 12;

struct ScriptStep {
    ScriptStepKind kind = ScriptStepKind::Open;
    std::string text;         // rule 1 argument; rule 7: "first" or empty
    std::string link_suffix;  // rule 7: the end of a link's URL after "to "
    std::int32_t number = 0;  // rules 2, 3, 4, 8 with defaults filled in
    std::uint32_t first_value = 0;   // rule 5 width, rule 9 models loaded, rule 10 x
    std::uint32_t second_value = 0;  // rule 5 height, rule 9 models failed, rule 10 y
    ScriptKey key = ScriptKey::PageDown;
    std::uint32_t line = 0;  // 1-based, blank and comment lines counted
};

struct ScriptKeyInfo {
    std::string_view name;
    std::uint16_t virtual_key;  // the Windows virtual-key code the key steps post
    bool extended;
};

std::string_view ScriptStepName(ScriptStepKind kind) noexcept;
ScriptArgumentRule ScriptStepRule(ScriptStepKind kind) noexcept;
std::string_view ScriptArgumentRuleMessage(ScriptArgumentRule rule) noexcept;
const ScriptKeyInfo& ScriptKeyEntry(ScriptKey key) noexcept;

// Spaces, tabs and carriage returns dropped at both ends.
std::string_view TrimBlanks(std::string_view text) noexcept;
// An optional "-" and decimal digits making up the whole text, within [lowest, highest].
std::optional<std::int32_t> ParseBoundedInt(std::string_view text, std::int32_t lowest, std::int32_t highest) noexcept;
// Fills the step's fields for the rule; false when the argument does not fit.
bool ParseScriptArgument(ScriptArgumentRule rule, std::string_view argument, ScriptStep& step);
// The whole file's bytes, undecoded: the steps in file order or one message.
Core::Expected<std::vector<ScriptStep>, std::string> ParseScript(std::string_view text);
// The step as canonical script text ("wait-load 60", "hover-link to /docs/").
std::string DescribeScriptStep(const ScriptStep& step);

}  // namespace Oskeldar::Brevanta::Browser
