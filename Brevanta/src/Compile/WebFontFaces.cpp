#include "Compile/WebFontFaces.h"

#include "Compile/CompiledPage.h"
#include "Compile/UrlResolution.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile {

void AddFontSource(WebFontFaces& faces, const Css::StyleContext& styles, const Css::FontSourceRecord& record,
                   std::string_view base, const PageSource& source) {
    faces.sourceLocal.push_back(record.isLocal ? 1 : 0);
    faces.sourceFormat.emplace_back(styles.TextAt(record.formatOffset, record.formatLength));
    const std::string_view location = styles.TextAt(record.locationOffset, record.locationLength);
    if (record.isLocal) {
        faces.sourceUrl.emplace_back(location);
        faces.sourceBytes.emplace_back();
        return;
    }
    std::optional<std::string> resolved;
    if (!location.empty()) resolved = ResolveUrl(base, location);
    if (!resolved) {
        faces.sourceUrl.emplace_back(location);
        faces.sourceBytes.emplace_back();
        return;
    }
    faces.sourceUrl.emplace_back(StripUrlFragment(*resolved));
    std::optional<std::string> bytes;
    if (source.font) bytes = source.font(faces.sourceUrl.back());
    faces.sourceBytes.push_back(bytes ? std::move(*bytes) : std::string());
}

WebFontFaces CollectWebFontFaces(const CompiledPage& page, const PageSource& source) {
    WebFontFaces faces;
    const Css::StyleContext* styles = page.memory.styleContext.get();
    if (!styles || !styles->HasStorage()) return faces;
    for (std::uint32_t i = 0; i < styles->_fontFaces.count; ++i) {
        const Css::FontFaceRecord& f = styles->_fontFaces.items[i];
        faces.family.emplace_back(styles->TextAt(f.familyOffset, f.familyLength));
        faces.weightMin.push_back(f.weightMin);
        faces.weightMax.push_back(f.weightMax);
        faces.style.push_back(f.style);
        faces.owner.push_back(f.sheet < page.sheetOwners.size() ? page.sheetOwners[f.sheet] : -1);
        faces.firstRange.push_back(std::uint32_t(faces.ranges.size()));
        faces.rangeCount.push_back(f.rangeCount);
        faces.firstSource.push_back(std::uint32_t(faces.sourceUrl.size()));
        faces.sourceCount.push_back(f.sourceCount);
        for (std::uint32_t r = 0; r < f.rangeCount; ++r) {
            const Css::UnicodeRangeRecord& range = styles->_fontRanges.items[f.firstRange + r];
            faces.ranges.push_back(std::uint64_t(range.first) | std::uint64_t(range.last) << 32);
        }
        // Sheet n is the n-th author sheet (entry n - 1); sheet 0 is the user-agent sheet.
        const std::string_view base =
            f.sheet >= 1 && f.sheet <= page.sheets.size() ? std::string_view(page.sheets[f.sheet - 1].baseUrl)
                                                          : std::string_view(page.baseUrl);
        for (std::uint32_t s = 0; s < f.sourceCount; ++s)
            AddFontSource(faces, *styles, styles->_fontSources.items[f.firstSource + s], base, source);
    }
    return faces;
}

}  // namespace Oskeldar::Brevanta::Compile
