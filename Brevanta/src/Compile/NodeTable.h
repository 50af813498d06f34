#pragma once
// The compiled node table: one walk of the document in tree order after the cascade,
// writing one row per element and kept text node plus generated rows for ::placeholder,
// ::before and ::after boxes and their text. It leaves out what never renders, drops
// whitespace that does not matter, hangs each row under the nearest rendered ancestor
// and drives counters and generated content in document order. Loader thread only.
#include <cstdint>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"

namespace Oskeldar::Brevanta::Css {
struct CascadeOutput;
}

namespace Oskeldar::Brevanta::Compile {

class CounterScope;

// Fills page.nodes and page.generatedText. LengthOverBudget when the generated text would
// pass what a TextRef addresses (`generatedLimit` bytes, 4,294,967,295 unless smaller);
// ArenaFull when the default text style rows cannot be had.
Core::Status BuildCompiledNodes(CompiledPage& page, Css::StyleContext& context, Css::CascadeOutput& output,
                                CounterScope& counters, std::uint64_t generatedLimit = 0xFFFFFFFFull);

bool IsNeverRendered(const Html::DomStorage& document, std::uint32_t node);

}  // namespace Oskeldar::Brevanta::Compile
