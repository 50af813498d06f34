// Parses fuzzed script files. Any bytes give the step list or one of the three message
// forms; every kept step describes itself as a line that parses back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Shell/Script/ScriptFile.h"

using namespace Oskeldar::Brevanta::Browser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = ParseScript(text);
    if (!parsed) {
        const std::string& m = parsed.error();
        if (m == "the script has no steps") return 0;
        if (m.rfind("script line ", 0) != 0) std::abort();
        const std::size_t colon = m.find(": ");
        if (colon == std::string::npos || colon == 12) std::abort();
        for (std::size_t i = 12; i < colon; ++i)
            if (m[i] < '0' || m[i] > '9') std::abort();
        const std::string_view rest = std::string_view(m).substr(colon + 2);
        if (rest.rfind("unknown step ", 0) == 0) return 0;
        bool known = false;
        for (int k = 0; k < kScriptStepKindCount && !known; ++k) {
            const auto kind = static_cast<ScriptStepKind>(k);
            known = rest == std::string(ScriptStepName(kind)) + " " +
                                std::string(ScriptArgumentRuleMessage(ScriptStepRule(kind)));
        }
        if (!known) std::abort();
        return 0;
    }
    if (parsed->empty()) std::abort();
    std::uint32_t last = 0;
    for (const ScriptStep& step : *parsed) {
        if (step.line <= last) std::abort();
        last = step.line;
        const std::string line = DescribeScriptStep(step);
        const auto again = ParseScript(line);
        if (!again || again->size() != 1 || DescribeScriptStep(again->front()) != line) std::abort();
    }
    return 0;
}
