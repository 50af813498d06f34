#include "Shell/Script/ScriptFile.h"

#include <array>

#include "Core/Size.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

struct StepEntry {
    std::string_view name;
    ScriptArgumentRule rule;
};

// Searched in this order; the kind is the position.
constexpr std::array<StepEntry, kScriptStepKindCount> kSteps{{
    {"open", ScriptArgumentRule::Text},
    {"type-address", ScriptArgumentRule::Text},
    {"wait-load", ScriptArgumentRule::Seconds},
    {"screenshot", ScriptArgumentRule::Text},
    {"wheel", ScriptArgumentRule::Notches},
    {"key", ScriptArgumentRule::KeyName},
    {"wheel-here", ScriptArgumentRule::Notches},
    {"key-here", ScriptArgumentRule::KeyName},
    {"hover-link", ScriptArgumentRule::Link},
    {"click-link", ScriptArgumentRule::Link},
    {"back", ScriptArgumentRule::Nothing},
    {"device", ScriptArgumentRule::Nothing},
    {"window", ScriptArgumentRule::Size},
    {"wait", ScriptArgumentRule::Milliseconds},
    {"expect-url-changed", ScriptArgumentRule::Nothing},
    {"expect-scrolled", ScriptArgumentRule::Nothing},
    {"expect-viewport", ScriptArgumentRule::Size},
    {"expect-chrome-fits", ScriptArgumentRule::Nothing},
    {"expect-hover", ScriptArgumentRule::Nothing},
    {"expect-wash-moved", ScriptArgumentRule::Nothing},
    {"expect-boot-under", ScriptArgumentRule::Milliseconds},
    {"watch-model", ScriptArgumentRule::Model},
    {"drag-model", ScriptArgumentRule::Model},
    {"expect-model-changed", ScriptArgumentRule::Nothing},
    {"expect-models", ScriptArgumentRule::ModelCounts},
    {"expect-idle", ScriptArgumentRule::Milliseconds},
    {"click-at", ScriptArgumentRule::Point},
    {"point-at", ScriptArgumentRule::Point},
    {"type", ScriptArgumentRule::Text},
}};

constexpr std::array<std::string_view, 11> kRuleMessages{{
    "takes nothing",
    "takes text",
    "takes 1 to 3600 seconds or nothing",
    "takes -100 to 100 notches, not 0",
    "takes 1 to 600000 milliseconds",
    "takes WxH, each side 1 to 65535",
    "takes PageDown, PageUp, Home, End, Space, Down, Up, Left, Right, Enter, Escape or F6",
    "takes nothing, first, or to and the end of a link's URL",
    "takes the number of the model, 1 to 99, or nothing",
    "takes the models loaded and the models failed, each 0 to 99",
    "takes X Y in page DIPs, each 0 to 65535",
}};

constexpr std::array<ScriptKeyInfo, kScriptKeyCount> kKeys{{
    {"PageDown", 0x22, true},
    {"PageUp", 0x21, true},
    {"Home", 0x24, true},
    {"End", 0x23, true},
    {"Space", 0x20, false},
    {"Down", 0x28, true},
    {"Up", 0x26, true},
    {"Left", 0x25, true},
    {"Right", 0x27, true},
    {"Enter", 0x0D, false},
    {"Escape", 0x1B, false},
    {"F6", 0x75, false},
}};

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

std::string LinePrefix(std::uint32_t line) { return "script line " + std::to_string(line) + ": "; }

}  // namespace

std::string_view ScriptStepName(ScriptStepKind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return i < kSteps.size() ? kSteps[i].name : std::string_view{};
}

ScriptArgumentRule ScriptStepRule(ScriptStepKind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return i < kSteps.size() ? kSteps[i].rule : ScriptArgumentRule::Nothing;
}

std::string_view ScriptArgumentRuleMessage(ScriptArgumentRule rule) noexcept {
    const auto i = static_cast<std::size_t>(rule);
    return i < kRuleMessages.size() ? kRuleMessages[i] : std::string_view{};
}

const ScriptKeyInfo& ScriptKeyEntry(ScriptKey key) noexcept {
    const auto i = static_cast<std::size_t>(key);
    return kKeys[i < kKeys.size() ? i : 0];
}

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::int32_t> ParseBoundedInt(std::string_view text, std::int32_t lowest, std::int32_t highest) noexcept {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the lowest i32 fits too.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{2147483648}) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::int64_t{2147483647}) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool ParseScriptArgument(ScriptArgumentRule rule, std::string_view argument, ScriptStep& step) {
    switch (rule) {
    case ScriptArgumentRule::Nothing:
        return argument.empty();
    case ScriptArgumentRule::Text:
        step.text = std::string(argument);
        return !argument.empty();
    case ScriptArgumentRule::Seconds:
    case ScriptArgumentRule::Model: {
        const bool seconds = rule == ScriptArgumentRule::Seconds;
        if (argument.empty()) {
            step.number = seconds ? 60 : 1;
            return true;
        }
        const auto v = ParseBoundedInt(argument, 1, seconds ? 3600 : 99);
        if (!v) return false;
        step.number = *v;
        return true;
    }
    case ScriptArgumentRule::Notches: {
        const auto v = ParseBoundedInt(argument, -100, 100);
        if (!v || *v == 0) return false;
        step.number = *v;
        return true;
    }
    case ScriptArgumentRule::Milliseconds: {
        const auto v = ParseBoundedInt(argument, 1, 600000);
        if (!v) return false;
        step.number = *v;
        return true;
    }
    case ScriptArgumentRule::Size: {
        const auto size = Tool::ParseSize(argument);
        if (!size) return false;
        step.first_value = size->width;
        step.second_value = size->height;
        return true;
    }
    case ScriptArgumentRule::KeyName:
        for (std::size_t i = 0; i < kKeys.size(); ++i)
            if (argument == kKeys[i].name) {
                step.key = static_cast<ScriptKey>(i);
                return true;
            }
        return false;
    case ScriptArgumentRule::Link:
        if (argument.size() > 2 && argument.substr(0, 3) == "to ") {
            const std::string_view suffix = TrimBlanks(argument.substr(3));
            step.link_suffix = std::string(suffix);
            return !suffix.empty() && suffix.find(' ') == std::string_view::npos;
        }
        step.text = std::string(argument);
        return argument.empty() || argument == "first";
    case ScriptArgumentRule::ModelCounts:
    case ScriptArgumentRule::Point: {
        const std::int32_t highest = rule == ScriptArgumentRule::Point ? 65535 : 99;
        const std::size_t space = argument.find(' ');
        if (space == std::string_view::npos) return false;
        const auto first = ParseBoundedInt(argument.substr(0, space), 0, highest);
        const auto second = ParseBoundedInt(TrimBlanks(argument.substr(space + 1)), 0, highest);
        if (!first || !second) return false;
        step.first_value = static_cast<std::uint32_t>(*first);
        step.second_value = static_cast<std::uint32_t>(*second);
        return true;
    }
    }
    return false;
}

Core::Expected<std::vector<ScriptStep>, std::string> ParseScript(std::string_view text) {
    using Message = Core::Unexpected<std::string>;
    std::vector<ScriptStep> steps;
    std::uint32_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string_view raw = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        const std::string_view line = TrimBlanks(raw);
        if (line.empty() || line.front() == '#') continue;
        // Only a space ends the name: a tab after it stays part of it.
        const std::size_t space = line.find(' ');
        const std::string_view name = line.substr(0, space);
        const std::string_view argument =
            space == std::string_view::npos ? std::string_view{} : TrimBlanks(line.substr(space + 1));
        std::size_t kind = 0;
        while (kind < kSteps.size() && kSteps[kind].name != name) ++kind;
        if (kind == kSteps.size()) return Message(LinePrefix(number) + "unknown step " + std::string(name));
        ScriptStep step;
        step.kind = static_cast<ScriptStepKind>(kind);
        step.line = number;
        if (!ParseScriptArgument(kSteps[kind].rule, argument, step))
            return Message(LinePrefix(number) + std::string(name) + " " +
                           std::string(kRuleMessages[static_cast<std::size_t>(kSteps[kind].rule)]));
        steps.push_back(std::move(step));
    }
    if (steps.empty()) return Message(std::string("the script has no steps"));
    return steps;
}

std::string DescribeScriptStep(const ScriptStep& step) {
    std::string out(ScriptStepName(step.kind));
    switch (ScriptStepRule(step.kind)) {
    case ScriptArgumentRule::Nothing:
        break;
    case ScriptArgumentRule::Text:
        out += " " + step.text;
        break;
    case ScriptArgumentRule::Seconds:
    case ScriptArgumentRule::Notches:
    case ScriptArgumentRule::Milliseconds:
    case ScriptArgumentRule::Model:
        out += " " + std::to_string(step.number);
        break;
    case ScriptArgumentRule::Size:
        out += " " + std::to_string(step.first_value) + "x" + std::to_string(step.second_value);
        break;
    case ScriptArgumentRule::KeyName:
        out += " ";
        out += ScriptKeyEntry(step.key).name;
        break;
    case ScriptArgumentRule::Link:
        if (!step.text.empty()) out += " " + step.text;
        if (!step.link_suffix.empty()) out += " to " + step.link_suffix;
        break;
    case ScriptArgumentRule::ModelCounts:
    case ScriptArgumentRule::Point:
        out += " " + std::to_string(step.first_value) + " " + std::to_string(step.second_value);
        break;
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
