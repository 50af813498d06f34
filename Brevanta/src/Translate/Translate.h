#pragma once
// The page translation's entry points: a compiled page and its cascade in, uidoc text
// out. TranslateInto writes the whole document, TranslatePage runs the analysis alone
// and returns the sizes of query containers. Both may be called from any thread; each
// thread keeps its own scratch block between calls.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"
#include "Core/Viewport.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

struct SystemFace {
    std::string_view family;
    std::uint16_t weight = 400;
    std::uint8_t italic = 0;
    std::uint8_t id = 0;       // its index in the list
    float chRatio = 0.5f;      // advance of "0" over the em size
};

struct GenericFamily {
    std::uint64_t keyword = 0;  // CSS keyword id
    std::string_view family;
};

struct Options {
    std::span<const SystemFace> faces;
    std::span<const GenericFamily> generics;
    std::uint8_t defaultFace = 0;

    // The face's ch ratio, 0.5 when no face has the id.
    float ChRatio(std::uint32_t id) const noexcept;
};

// A web font the page uses, collected by the compile front end.
struct FontFaceEntry {
    std::string_view family;
    std::string_view src;
    std::uint16_t weight = 400;
    std::uint8_t italic = 0;
};

struct ApproximationNote {
    std::string element;
    std::uint16_t property = 0;
    std::string value;  // CSS text
    double px = 0;
};

// The measurement record the page source hands back to the next compile.
using ContainerSize = Compile::MeasuredSize;

struct TranslationOutput {
    std::string text;
    std::uint32_t lineCount = 0;
    std::vector<Compile::Untranslated> untranslated;
    std::vector<ApproximationNote> approximations;
    std::vector<ContainerSize> containerSizes;
};

const Options& DefaultOptions();

// `buffer`'s allocation becomes the output text; its content is discarded.
Core::Result<TranslationOutput> TranslateInto(const Compile::CompiledPage& page, const Viewport& viewport,
                                              const Options& options, std::span<const FontFaceEntry> fontFaces,
                                              std::string buffer);
Core::Result<std::vector<ContainerSize>> TranslatePage(const Compile::CompiledPage& page, const Viewport& viewport,
                                                       const Options& options,
                                                       std::span<const FontFaceEntry> fontFaces);

struct TranslateScratch;
// The viewport the page is laid out for: its own layout viewport's size when it has one.
Viewport EffectiveViewport(const Compile::CompiledPage& page, const Viewport& requested) noexcept;
Core::Result<TranslationOutput> Translate(const Compile::CompiledPage& page, const Viewport& viewport,
                                          TranslateScratch& scratch, const Options& options,
                                          std::span<const FontFaceEntry> fontFaces, std::string buffer, bool full);

// Timing slots of the thread's compile statistics.
enum TranslateTimingSlot : std::uint32_t {
    kTimingPrePass = 27,
    kTimingStyleResolution = 28,
    kTimingElementAnalysis = 29,
    kTimingNestedDocuments = 30,
    kTimingLineList = 31,
    kTimingEmission = 32,
};

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
