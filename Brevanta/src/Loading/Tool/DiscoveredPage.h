#pragma once
// What the last discovery pass of a page fetch compiled, handed on so that compiling the
// snapshot need not do it again.
#include <cstdint>
#include <optional>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Core/Viewport.h"
#include "Translate/Translate.h"

namespace Oskeldar::Brevanta::Tool {

struct DiscoveredPage {
    Compile::CompiledPage page;
    Target::QuorvaneUi::Viewport viewport;  // the fetch's
    uint32_t variants = 1;                   // the pass counter of that compile
    std::vector<Compile::MeasuredSize> measurements;  // what the compile was made with
    // The translation of the last feedback step, when it translated with text.
    std::optional<Target::QuorvaneUi::TranslationOutput> translation;
};

}  // namespace Oskeldar::Brevanta::Tool
