#pragma once
// Generated shaders write the picked entity id to SV_TARGET1 as two 16-bit halves in a uint2.
// A document that declares that output as a scalar uint is rewritten on plain text before it
// is compiled: the declaration becomes uint2 and each assignment to the field packs its value.
// Stateless; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

struct PickingReplacement {
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string text;
};

// The first character of the line holding the offset (clamped to the last character); 0 for
// an empty text or the first line.
size_t TextLineStart(std::string_view text, size_t offset);

struct PickingRepair {
    // True when the declaration was rewritten; the text is left alone otherwise.
    static bool Apply(std::string& text);
    static void PlanAssignments(std::string_view text, std::string_view field, std::vector<PickingReplacement>& out);
    static std::string PackExpression(std::string_view x);
    // Tokens split at spaces and tabs from the start of the offset's line up to the offset;
    // views into the text.
    static std::vector<std::string_view> SplitTokens(std::string_view text, size_t offset);
};

}  // namespace Oskeldar::Quorvane
