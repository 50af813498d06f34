#pragma once
// Every author style sheet of a document into the compile's style context, after the
// user-agent sheet: the text of each `style` element, and each `link` and `@import`ed
// sheet through the page source's loader, with its media condition and cascade layer. A
// fetched sheet is decoded as CSS Syntax says (Css::SheetText), the document's encoding
// standing for what a link refers from and an importing sheet's for its imports.
// Imports are followed depth first; cycles, nesting past 16 importing sheets and requests
// past the 256th are refused; sheets that cannot be had or do not fit become untranslated
// records, never failures. Loader thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"

namespace Oskeldar::Brevanta::Css {
struct ImportDiscovery;
}

namespace Oskeldar::Brevanta::Compile {

inline constexpr std::uint32_t kMaxImportDepth = 16;    // importing sheets on the stack
inline constexpr std::uint32_t kMaxSheetRequests = 256;

class SheetCollector {
public:
    // Fills the page's sheetRequests, sheets, sheetOwners (starting with -1 for the
    // user-agent sheet) and untranslated records.
    SheetCollector(Css::StyleContext& context, const PageSource& source, CompiledPage& page);

    // Fails only with a code that ends the compile (an invalid encoding, a syntax-level
    // failure); budget codes drop the sheet with an untranslated record of code 3.
    Core::Status Collect(const Html::DomStorage& document, std::string_view base);

private:
    struct Loaded {
        LoadedSheet sheet;
        std::uint32_t request = 0;
    };
    std::optional<Loaded> LoadSheet(std::string_view base, std::string_view href, std::int32_t owner);
    // `encoding` is what the sheet's text was read in, the fallback for its imports.
    Core::Status AddSheet(std::string_view text, std::string_view base, std::int32_t owner, std::uint32_t media,
                          std::uint32_t layer, std::uint8_t encoding);
    Core::Status AddImportedSheet(const Loaded& loaded, std::int32_t owner, std::uint32_t media, std::uint32_t layer,
                                  std::uint8_t referrerEncoding);
    Core::Result<std::uint32_t> ImportLayer(const Css::ImportDiscovery& rule, std::uint32_t layer);
    Core::Result<std::uint32_t> MediaOf(const Html::DomStorage& document, const Html::StyleSource& source);
    template <class Operation>
    auto WithGrowth(Operation&& operation, std::uint64_t hint) -> decltype(operation());
    void AddRecord(std::uint8_t code, std::int32_t node, std::uint32_t offset);

    Css::StyleContext& context_;
    const PageSource& source_;
    CompiledPage& page_;
    std::vector<std::string> importStack_;
};

}  // namespace Oskeldar::Brevanta::Compile
