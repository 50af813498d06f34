#pragma once
// Compiling a fetched snapshot into uidoc text: the type test with its size texts, the
// page source whose loaders answer from the snapshot, reuse of what the fetch's discovery
// compiled, and the pass loop that compiles and translates again while the measured
// container sizes keep changing. Loader thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"
#include "Core/Viewport.h"
#include "Loading/Tool/PageFetch.h"
#include "Translate/Translate.h"

namespace Oskeldar::Brevanta::Tool {

using Target::QuorvaneUi::Viewport;

// The body's length and " B" when it was read whole; else the decoded length and " B";
// else "of at least " the bytes held and " B" for a body cut short; else "of a size not
// known before it is read".
std::string SnapshotSizeText(const Snapshot& snapshot);

// URL + ": not an HTML page but " + media type + ", " + size text when the snapshot has a
// content type that, with the body's leading bytes, is not HTML; no value otherwise (a
// snapshot without a content type is compiled whatever its bytes are).
std::optional<std::string> NotHtmlPageText(const Snapshot& snapshot);

// Every field, the two floats as numbers.
bool SameViewportFields(const Viewport& a, const Viewport& b) noexcept;

// The memory of one compile: the arenas the parse takes over and the buffer the uidoc
// text is written into, both brought from the previous page.
struct UiDocMemory {
    Compile::CompileMemory compile;
    std::string text;
};

struct CompiledUiDoc {
    Snapshot snapshot;
    Compile::CompiledPage page;
    Target::QuorvaneUi::TranslationOutput translation;
    uint32_t compilePasses = 0;  // parse-and-compile or compile-again
    uint32_t translations = 0;
    uint32_t measuringTranslations = 0;
    uint32_t measuringTranslationsAgain = 0;  // always the same count as the one above
};

// Timing slot of the translations a snapshot compile runs.
inline constexpr uint32_t kTimingTranslation = 26;

// `label` goes in front of compile and translation errors. A discovered page compiled for
// this viewport saves the first compile (and its translation when it holds one).
Core::TextResult<CompiledUiDoc> CompileUiDoc(Snapshot snapshot, std::string_view label, const Viewport& viewport,
                                             UiDocMemory memory,
                                             std::optional<DiscoveredPage> discovered = std::nullopt);

}  // namespace Oskeldar::Brevanta::Tool
