#pragma once
// Small helpers the CSS parser tests share: a context with default limits over virtual
// memory, property ids by name, and reports as "kind/detail" words.
#include <string>
#include <string_view>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Css::Testing {

inline StyleContext MakeContext(const StyleLimits& limits = StyleLimits::Defaults()) {
    return StyleContext::Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
}

inline uint16_t Prop(std::string_view name) { return *CssProperties::Find(name); }

inline std::vector<std::string> ReportDetails(const StyleContext& c) {
    std::vector<std::string> out;
    for (const ReportRecord& r : c._reports) out.push_back(std::to_string(r.kind) + "/" + std::to_string(r.c));
    return out;
}

}  // namespace Oskeldar::Brevanta::Css::Testing
