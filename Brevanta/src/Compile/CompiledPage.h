#pragma once
// The records the page compile exchanges with the page loader and the page translation:
// the compile's memory (moved from compile to compile so tables reserved for one page
// serve the next), its input with the loaders through which it reaches sub-resources,
// the loaders' answers, the records of what was not carried over, and the compiled page
// with its read operations. Loader thread only; a page is movable, never copied.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Cascade/CascadeRecords.h"
#include "Cascade/Variants.h"
#include "Core/Viewport.h"
#include "Css/CssValue.h"
#include "Html/DocumentStorage.h"

namespace Oskeldar::Brevanta::Css {
class StyleContext;
class CascadeMemory;
struct CascadeEntry;
}  // namespace Oskeldar::Brevanta::Css

namespace Oskeldar::Brevanta::Compile {

class DomView;
using CompileViewport = Target::QuorvaneUi::Viewport;

// The memory of one compile. Every part is created on first need and reused after.
class CompileMemory {
public:
    CompileMemory();  // a fresh record on the process's virtual-memory backend
    explicit CompileMemory(const Quorvane::ArenaBackend* backend);
    ~CompileMemory();
    CompileMemory(CompileMemory&& other) noexcept;
    // The target's own parts are released first (arenas and all), then the source's move in
    // and the source is left empty.
    CompileMemory& operator=(CompileMemory&& other) noexcept;
    CompileMemory(const CompileMemory&) = delete;
    CompileMemory& operator=(const CompileMemory&) = delete;

    const Quorvane::ArenaBackend* backend = nullptr;
    std::unique_ptr<Html::DocumentStorage> documentStorage;
    std::unique_ptr<Css::StyleContext> styleContext;
    std::unique_ptr<Css::CascadeMemory> cascade;

private:
    void Release() noexcept;
};

struct LoadedSheet {
    std::string_view text;  // the bytes as fetched, owned by the loader's side, valid for the compile
    std::string url;        // where the sheet finally came from: the base of its references
    std::string charset;    // the charset parameter it came with, empty when none
};

struct LoadedImage {
    std::string url;
    std::span<const std::uint8_t> bytes;  // valid for the compile
};

struct LoadedModel {
    std::uint8_t state = 0;  // 0 not loaded, 1 deferred, 2 loaded
    std::string url;
    std::span<const std::uint8_t> bytes;
    std::uint64_t byteCount = 0;  // the size the loader has
};

// A size the translation measured for a query container: the element (the view's element
// index), its inline and block sizes in CSS pixels (-1 unknown) and its font size.
struct MeasuredSize {
    std::uint32_t element = 0;
    float inlineSize = -1;
    float blockSize = -1;
    float fontSize = 0;
};
// The same length and every entry equal field by field (floats as numbers: NaN never equal).
bool SameMeasurements(const std::vector<MeasuredSize>& a, const std::vector<MeasuredSize>& b) noexcept;

// The compiler's input besides the HTML bytes, built by the page fetcher. Every loader
// may be empty and is called synchronously (it may block).
struct PageSource {
    std::string url;  // the document's URL; the base URL unless a base element says otherwise
    std::string fragment;  // the address's fragment without "#"; picks what :target matches
    // The charset parameter the document came with, empty when none (its bytes then say);
    // text the program made itself is UTF-8.
    std::string transportCharset = "utf-8";
    std::function<std::optional<LoadedSheet>(std::string_view)> sheet;
    CompileViewport viewport{};  // 1280 x 720 at 16 px, not mobile; it carries the media preferences
    std::function<std::optional<LoadedImage>(std::string_view)> image;
    double devicePixelRatio = 1.0;
    std::uint8_t modernImageTypes = 0;  // 0: sources typed WebP or AVIF are not chosen
    std::uint8_t models = 0;            // non-zero: model elements are collected
    std::function<LoadedModel(std::string_view)> model;
    std::function<bool(std::string_view)> available;
    // An image the fetch is still waiting for: drawn as an empty box of its size, not broken.
    std::function<bool(std::string_view)> pending;
    std::function<std::optional<std::string>(std::string_view)> font;
    // Called once per compile; empty = every variant, as before a measurement exists.
    std::function<Css::Variants()> variants;
    // The query containers' sizes from an earlier translation; container conditions read them.
    std::vector<MeasuredSize> measurements;
    // New substituted custom-property and var() text one style pass keeps at most; past
    // it further substitutions are invalid at computed-value time.
    std::uint64_t customPropertyTextBudget = Css::kDefaultCustomTextBudget;

    // The viewport with the settings that repeat it: the scale as f64, the image-type flag,
    // and the compile pass switch as the model flag.
    void SetViewport(const CompileViewport& v) {
        viewport = v;
        devicePixelRatio = double(v.device_pixel_ratio);
        modernImageTypes = v.modern_image_formats;
        models = v.compile_pass;
    }
};

// Something in the page that the compile did not carry into the translation.
struct Untranslated {
    std::uint8_t source = 0;  // 0 document note, 1 style report, 2 resource, 3 translation
    std::uint8_t code = 0;    // per source; resource codes below
    std::int32_t node = -1;
    std::int32_t sheet = -1;
    std::uint32_t offset = 0;  // of the node in the HTML, or of the construct in its sheet
    std::int32_t index = -1;   // image or model row, or a reported value
    std::uint16_t property = 0;
    Css::CssValue value{};     // written only by the translation
    Html::TextRef text = 0;    // into the style context's text, for style reports
    std::uint8_t detail = 0;
};

enum ResourceCode : std::uint8_t {
    kSheetNotLoaded = 0, kImageNotLoaded = 1, kImageNotRecognised = 2, kSheetOverBudget = 3,
    kModelTypeNotSupported = 4, kModelNotLoaded = 5, kModelNotRecognised = 6, kModelEnvironmentMap = 7,
};

enum UntranslatedSource : std::uint8_t { kFromDocument = 0, kFromStyle = 1, kFromResource = 2, kFromTranslation = 3 };

// One row per compiled node, as parallel columns.
struct CompiledNodes {
    std::vector<std::uint32_t> node;       // document node index
    std::vector<std::uint32_t> parent;     // row of the nearest rendered ancestor, kNone at the top
    std::vector<std::uint32_t> treeOrder;
    std::vector<std::uint8_t> elementId;   // 0 for text and generated rows
    std::vector<std::uint8_t> kind;        // NodeKind; generated boxes 1, generated text 0
    std::vector<std::uint8_t> rendered;
    std::vector<std::uint32_t> layoutRow;  // cascade rows, kNone when not rendered
    std::vector<std::uint32_t> boxRow;
    std::vector<std::uint32_t> textRow;
    std::vector<Html::TextRef> text;       // node text, or generatedText for generated text rows
    std::vector<std::uint8_t> pseudo;      // 0 none, 1 ::before, 2 ::after, 3 ::placeholder

    std::size_t Size() const noexcept { return node.size(); }
};

struct ImageRows {
    std::vector<std::uint32_t> row;  // compiled node row
    std::vector<std::uint8_t> kind;  // 0 img source, 1 CSS background, 2 video poster, 3 list marker, 4 generated content
    std::vector<std::string> url;    // absolute without fragment, or the text as written
    std::vector<std::string> loaded;
    std::vector<std::uint8_t> format;  // ProbedImageFormat, 0 until probed
    std::vector<std::uint32_t> width;
    std::vector<std::uint32_t> height;
    std::vector<double> aspect;
    std::vector<std::string> alt;
    std::vector<std::int32_t> widthAttribute;   // -1 when absent or not a dimension
    std::vector<std::int32_t> heightAttribute;
    std::vector<float> density;
    std::vector<double> sizes;  // -1 when none
    std::vector<std::string> svgText;  // SVG bytes, at most 1,048,576
    // 1 when the image gave nothing: not resolvable, not loaded, or bytes not an image;
    // 2 when it is still on its way (the source says it is pending).
    std::vector<std::uint8_t> failed;

    std::size_t Size() const noexcept { return row.size(); }
};

struct ModelRows {
    std::vector<std::uint32_t> row;
    std::vector<std::uint8_t> state;  // 0 not loaded, 1 deferred, 2 loaded
    std::vector<std::string> data;
    std::vector<std::string> loaded;
    std::vector<std::uint8_t> format;  // 1 binary glTF, 2 glTF JSON, 0 none
    std::vector<std::uint64_t> size;
    std::vector<std::uint8_t> orbit;
    std::vector<std::uint8_t> autoplay;
    std::vector<std::uint8_t> loop;
    std::vector<std::uint32_t> firstAttempt;
    std::vector<std::uint32_t> attempts;
    // Over all attempts of the page, in order.
    std::vector<std::string> attemptUrl;
    std::vector<std::string> attemptType;
    std::vector<std::uint8_t> attemptReason;  // 0 no resolution, 1 type, 2 not loaded, 3 not recognised

    std::size_t Size() const noexcept { return row.size(); }
};

struct SheetRequest {
    std::string url;
    std::int32_t owner = -1;  // node index
    std::int32_t sheet = -1;  // sheet number once parsed
};

struct SheetBase {
    std::uint32_t textStart = 0;  // the range of the style context's text the sheet added
    std::uint32_t textEnd = 0;
    std::string baseUrl;
};

class CompiledPage {
public:
    CompiledPage();
    ~CompiledPage();
    CompiledPage(CompiledPage&&) noexcept;
    CompiledPage& operator=(CompiledPage&&) noexcept;
    CompiledPage(const CompiledPage&) = delete;
    CompiledPage& operator=(const CompiledPage&) = delete;

    // Keeps the memory, the document and the view; every compile result is emptied.
    static CompiledPage ResetToParsed(CompiledPage&& page);

    // 0 for a generated row, else the cascade's element-entry index of the row's element.
    std::uint32_t StyleIndex(std::uint32_t row) const noexcept;
    // The row's element entry, or for a generated row the entry of its pseudo; null when none.
    const Css::CascadeEntry* CascadeEntry(std::uint32_t row) const noexcept;
    std::string_view Text(std::uint32_t row) const noexcept;
    // The SVG paint-property mask of the node's element (0 for text and without a cascade).
    std::uint16_t SvgPresentationMask(std::uint32_t node) const noexcept;
    bool IsGenerated(std::uint32_t row) const noexcept { return nodes.pseudo[row] != 0; }
    // Collects the models and images again (the discovery pass fetched more of them): the
    // untranslated records from the notes on are rebuilt, the earlier groups keep theirs.
    void RecollectMedia(const PageSource& source);

    CompileMemory memory;
    std::unique_ptr<Html::DomStorage> document;
    std::unique_ptr<DomView> view;
    CompiledNodes nodes;
    std::vector<Untranslated> untranslated;
    std::vector<SheetRequest> sheetRequests;
    ImageRows images;
    ModelRows models;
    std::vector<std::int32_t> sheetOwners;
    std::vector<SheetBase> sheets;
    std::string baseUrl;
    std::string generatedText;
    CompileViewport viewport{};  // the effective viewport, after the viewport meta
    bool viewportChanged = false;
    // The cascade stopped computing variants at a size container (variants answer 2): a
    // translation must measure the containers before the page can be compiled in full.
    bool asksMeasuringTranslation = false;
    // Container conditions exist: the styles depend on measured container sizes.
    bool dependsOnMeasurements = false;
    // A selector holds :target: another fragment of the same address restyles the page.
    bool matchesTarget = false;
    // With container conditions, the elements that are size or inline-size containers.
    std::vector<std::uint32_t> sizeDependent;
    // Groups of `untranslated`: [0, sheetsEnd) sheet collection, then document notes up to
    // notesEnd, style reports up to reportsEnd, then images, models and the translation's.
    std::uint32_t untranslatedSheetsEnd = 0;
    std::uint32_t untranslatedNotesEnd = 0;
    std::uint32_t untranslatedReportsEnd = 0;
};

}  // namespace Oskeldar::Brevanta::Compile
