#pragma once
// Every element's cascaded style: the compiled selectors prepared for this document, the
// document states precomputed, then the elements walked in document order collecting
// presentational hints, matching rules and the style attribute, cascading the element and
// its ::before, ::after and ::placeholder. Results stay in the cascade output. A pass that
// runs out of room is repeated from a checkpoint with larger memory. Timed in the compile
// timing slots 13 to 17. Loader thread only.
#include <cstdint>

#include "Compile/DomView.h"
#include "Core/Status.h"

namespace Oskeldar::Brevanta::Css {
class StyleContext;
class CascadeMemory;
struct CascadeOutput;
struct StyleEnvironment;
}  // namespace Oskeldar::Brevanta::Css

namespace Oskeldar::Brevanta::Compile {

// Style report kinds this stage adds.
inline constexpr std::uint8_t kReportTooManyStateSets = 13;
inline constexpr std::uint8_t kReportStyleAttributeDropped = 14;

// Repeats the pass, growing the style context and the cascade memory from their demands,
// until it succeeds without dropped reports or nothing can grow.
Core::Status ResolveElementStyles(Css::StyleContext& context, DomView& view, Css::CascadeMemory& memory,
                                  const Css::StyleEnvironment& environment);
// One attempt.
Core::Status ResolveStylesPass(Css::StyleContext& context, DomView& view, Css::CascadeOutput& output,
                               const Css::StyleEnvironment& environment);

}  // namespace Oskeldar::Brevanta::Compile
