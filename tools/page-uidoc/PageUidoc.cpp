#include "PageUidoc.h"

#include <span>

#include "Compile/PageCompile.h"
#include "Core/Error.h"

namespace Oskeldar::Brevanta::PageUidoc {

Translation TranslateHtml(std::string_view html, const std::string& url, uint32_t width, uint32_t height) {
    Translation t;
    Compile::PageSource source;
    source.url = url;
    Compile::CompileViewport viewport;
    viewport.width = width;
    viewport.height = height;
    source.SetViewport(viewport);
    std::string_view component;
    auto page = Compile::ParseAndCompile(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()), source,
        Compile::CompileMemory(), &component);
    if (!page) {
        t.error = "the page did not compile: " + std::string(Core::ErrorName(page.error()));
        if (!component.empty()) t.error += " (" + std::string(component) + ")";
        return t;
    }
    auto out = Target::QuorvaneUi::TranslateInto(*page, viewport, Target::QuorvaneUi::DefaultOptions(), {}, {});
    if (!out) {
        t.error = "the page did not translate: " + std::string(Core::ErrorName(out.error()));
        return t;
    }
    t.output = std::move(*out);
    t.ok = true;
    return t;
}

std::string Report(const Target::QuorvaneUi::TranslationOutput& o) {
    std::string out = o.text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "# untranslated: " + std::to_string(o.untranslated.size()) + "\n";
    for (const Compile::Untranslated& u : o.untranslated)
        out += "#   source " + std::to_string(u.source) + " code " + std::to_string(u.code) + " node " +
               std::to_string(u.node) + " property " + std::to_string(u.property) + " offset " +
               std::to_string(u.offset) + "\n";
    out += "# approximations: " + std::to_string(o.approximations.size()) + "\n";
    for (const Target::QuorvaneUi::ApproximationNote& a : o.approximations)
        out += "#   " + a.element + " property " + std::to_string(a.property) + " '" + a.value + "' as " +
               std::to_string(a.px) + " px\n";
    return out;
}

}  // namespace Oskeldar::Brevanta::PageUidoc
