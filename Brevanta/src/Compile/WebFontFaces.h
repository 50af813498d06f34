#pragma once
// The web fonts of a compiled page: every @font-face rule the style context collected from
// the author sheets, with its descriptors, unicode ranges and sources, each URL source
// resolved against the URL of the sheet it was written in and loaded through the page
// source's font loader. The translation reads the table to decide which faces to register.
// Loader thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Css {
struct FontSourceRecord;
class StyleContext;
}  // namespace Oskeldar::Brevanta::Css

namespace Oskeldar::Brevanta::Compile {

class CompiledPage;
struct PageSource;

// Columns; one row per face unless noted.
struct WebFontFaces {
    std::vector<std::string> family;
    std::vector<std::uint16_t> weightMin, weightMax, style;  // as the style context keeps them
    std::vector<std::int32_t> owner;  // the link or style node that brought the face's sheet, -1 none
    std::vector<std::uint32_t> firstRange;
    std::vector<std::uint16_t> rangeCount;  // 0: every code point
    std::vector<std::uint32_t> firstSource;
    std::vector<std::uint16_t> sourceCount;
    // One per range: first code point in the low 32 bits, last in the high 32 bits.
    std::vector<std::uint64_t> ranges;
    // One per source: the resolved URL cut at "#" (the text as written when it does not
    // resolve) or a local font's name; the format text; the local flag; the file's bytes,
    // empty for local sources and for sources that did not load.
    std::vector<std::string> sourceUrl, sourceFormat;
    std::vector<std::uint8_t> sourceLocal;
    std::vector<std::string> sourceBytes;

    std::size_t Size() const noexcept { return family.size(); }
};

WebFontFaces CollectWebFontFaces(const CompiledPage& page, const PageSource& source);

// Appends one source; `base` is the URL its sheet resolves against.
void AddFontSource(WebFontFaces& faces, const Css::StyleContext& styles, const Css::FontSourceRecord& record,
                   std::string_view base, const PageSource& source);

}  // namespace Oskeldar::Brevanta::Compile
