#pragma once
// The page translation's entry points: a compiled page and its cascade in, uidoc text
// out. TranslateInto writes the whole document, TranslatePage runs the analysis alone
// and returns the sizes of query containers. Both may be called from any thread; each
// thread keeps its own scratch block between calls.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"
#include "Core/Viewport.h"
#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Css {
class StyleContext;
}
namespace Oskeldar::Brevanta::Compile {
struct WebFontFaces;
}

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

struct SystemFace {
    std::string_view family;
    std::uint16_t weight = 400;
    std::uint8_t italic = 0;
    std::uint8_t id = 0;       // its index in the list
    float chRatio = 0.5f;      // advance of "0" over the em size
    float xRatio = 0;          // x height over the em size, measured from an installed face (0: not)
    float capRatio = 0;        // cap height over the em size, measured likewise
    std::uint8_t outlineHeights = 0;  // measured from outlines, which a hinted raster snaps to pixels
};

struct GenericFamily {
    std::uint64_t keyword = 0;  // CSS keyword id
    std::string_view family;
    bool fontconfig = false;  // the family is fontconfig's generic of that name
};

// A system family's metrics in 1/2048 em.
struct FamilyMetricsRow {
    std::string_view family;
    std::uint16_t ascent = 0, descent = 0, lineGap = 0, average = 0, widest = 0;
    std::uint8_t round = 0;  // the average advance rounds to whole pixels
};

struct Options {
    std::span<const SystemFace> faces;
    std::span<const GenericFamily> generics;
    std::uint8_t defaultFace = 0;

    // The face's ch ratio, 0.5 when no face has the id.
    float ChRatio(std::uint32_t id) const noexcept;
    // The face's x height and cap height over the em size: an installed face's measured
    // heights, else the table's for the family it is drawn with (0.5 and 0.7 when not known).
    float ExRatio(std::uint32_t id) const noexcept;
    float CapRatio(std::uint32_t id) const noexcept;
    // The x height and cap height in pixels at `size`: whole pixels where they are the outlines'.
    double ExHeight(std::uint32_t id, double size) const noexcept;
    double CapHeight(std::uint32_t id, double size) const noexcept;
    bool HasFamily(std::string_view family) const noexcept;
    // Packed: bits 0-7 the face id; bit 8 the default face stood in for an unmatched list;
    // bit 16 the face's weight differs from the desired one; bit 24 no face of the family
    // has the desired italic flag (or the family has no face at all).
    std::uint32_t FindSystemFace(std::string_view family, std::uint16_t weight, std::uint8_t italic) const noexcept;
    const FamilyMetricsRow* FamilyMetrics(std::uint32_t id) const noexcept;
    // The average and widest advances, in 1/2048 em, of the face a table family is drawn
    // with here, which size text controls as Chromium sizes them; false for other families.
    bool DrawnAdvances(std::uint32_t id, std::uint16_t& average, std::uint16_t& widest) const noexcept;
    std::string_view FaceFamily(std::uint32_t id) const noexcept;
};

// A web font the page uses, collected from its font-face rules.
struct FontFaceEntry {
    std::string_view family;
    std::string_view src;  // the fetched location
    std::uint16_t weightMin = 400;
    std::uint16_t weightMax = 400;
    std::uint8_t italic = 0;
};

// The page's font-face rules to the faces the engine can load, in rule order. `locate`
// gives a source url's fetched location (empty when nothing was fetched); `probe`, when
// given, the first four bytes of the file at a location as a big-endian tag.
std::vector<FontFaceEntry> CollectFontFaces(const Css::StyleContext& styles,
                                            const std::function<std::string_view(std::string_view)>& locate,
                                            const std::function<std::uint32_t(std::string_view)>& probe);
// The same for the compile's face table, whose source URLs are already resolved against
// their sheets: `locate` gets the resolved URL.
std::vector<FontFaceEntry> CollectFontFaces(const Compile::WebFontFaces& faces,
                                            const std::function<std::string_view(std::string_view)>& locate,
                                            const std::function<std::uint32_t(std::string_view)>& probe);
bool IsLoadableFontSource(std::string_view hint, std::string_view url) noexcept;
std::uint32_t WeightDistance(std::uint32_t desired, std::uint32_t face) noexcept;
std::uint16_t BolderWeight(std::uint16_t w) noexcept;
std::uint16_t LighterWeight(std::uint16_t w) noexcept;
std::int32_t SelectPageFace(std::span<const FontFaceEntry> faces, std::string_view family, std::uint16_t weight,
                            std::uint8_t italic) noexcept;
struct MappedFamily {
    std::string_view family;
    bool found = false;
};
MappedFamily MapFamily(const Options& options, const Css::StyleContext* styles, Css::CssValue item) noexcept;
// The system family an item of a font-family list draws with: a family of the built-in table
// when fontconfig finds it or its metric-compatible stand-in, else the installed family
// fontconfig finds for the name (a generic as fontconfig resolves it); empty when neither, so
// the list goes on. `installed` is set for a family outside the table.
struct SystemFamilyChoice {
    std::string_view family;
    const void* installed = nullptr;  // the fontconfig family record (Ui::FontLoad::InstalledFamily)
};
SystemFamilyChoice ChooseSystemFamily(const Options& options, const Css::StyleContext* styles, Css::CssValue item);
std::int32_t ResolvePageFace(const Options& options, std::span<const FontFaceEntry> faces,
                             const Css::StyleContext* styles, Css::CssValue families, std::uint16_t weight,
                             std::uint8_t italic) noexcept;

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
    // Elements past the first 65,535 (the element table's or the line list's budget),
    // which the document leaves out.
    std::uint32_t elementsNotDrawn = 0;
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
