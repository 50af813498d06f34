#include "Shell/Links/PageElementNames.h"

#include <algorithm>

#include "Compile/CompiledPage.h"
#include "Compile/DomView.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Browser {

std::optional<NumberedName> ParseNumberedElementName(std::string_view name) noexcept {
    const size_t hash = name.find('#');
    if (hash == std::string_view::npos || hash + 1 == name.size()) return std::nullopt;
    uint64_t n = 0;
    for (char c : name.substr(hash + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint64_t(c - '0');
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return NumberedName{name.substr(0, hash), uint32_t(n)};
}

std::string ElementLocalName(const Html::DomStorage& d, uint32_t node) {
    const uint8_t ns = d.views.kind.data[node];
    const uint8_t id = d.views.elementId.data[node];
    if (id != 0)
        if (const auto known = Html::ElementNames::Name(ns, id)) {
            const std::string_view name = *known;
            if (!name.empty()) return std::string(name);
        }
    return std::string(d.Atom(d.views.nameAtom.data[node]));
}

PageElementIndex BuildPageElementIndex(const Compile::CompiledPage& page) {
    PageElementIndex index;
    if (!page.document || !page.view) return index;
    const Html::DomStorage& d = *page.document;
    const Compile::DomView& v = *page.view;
    index.elementOfNumber.assign(d.nodeCount, kNoIndex);
    index.textOfNumber.assign(d.nodeCount, 0);
    for (uint32_t n = 0; n < d.nodeCount; ++n) {
        if (n < v.elementOf.size() && v.elementOf[n] != Compile::kNoElement) index.elementOfNumber[n] = v.elementOf[n];
        else index.textOfNumber[n] = 1;
    }
    for (uint32_t e = 0; e < v.ElementCount(); ++e) {
        const uint32_t node = v.elements[e];
        index.names.push_back(ElementLocalName(d, node));
        index.nodes.push_back(node);
    }
    return index;
}

NameClass ClassifyElementName(const PageElementIndex& index, std::string_view name) {
    const std::optional<NumberedName> parsed = ParseNumberedElementName(name);
    if (!parsed || parsed->number >= index.elementOfNumber.size()) return {};
    const uint32_t i = index.elementOfNumber[parsed->number];
    if (i != kNoIndex && i < index.names.size() && parsed->prefix == index.names[i]) return {NameKind::Element, i, {}};
    if (i == kNoIndex && index.textOfNumber[parsed->number] == 1 && parsed->prefix == "text") return {NameKind::Text, kNoIndex, {}};
    if (std::binary_search(std::begin(kPartNames), std::end(kPartNames), parsed->prefix))
        return {NameKind::Part, i, *std::lower_bound(std::begin(kPartNames), std::end(kPartNames), parsed->prefix)};
    return {};
}

std::optional<uint32_t> ElementOfName(const PageElementIndex& index, std::string_view name) {
    const NameClass c = ClassifyElementName(index, name);
    if (c.element == kNoIndex || c.element >= index.nodes.size()) return std::nullopt;
    return index.nodes[c.element];
}

std::vector<std::string> NamesOfElementsWithId(const Compile::CompiledPage& page, const PageElementIndex& index,
                                               std::string_view id) {
    std::vector<std::string> out;
    if (id.empty() || !page.document || !page.view) return out;
    const Html::AtomLookup atom = page.document->FindAtom(id);
    if (!atom.found) return out;
    const Compile::DomView& v = *page.view;
    for (uint32_t e = 0; e < v.ElementCount() && e < v.idAtom.size(); ++e)
        if (v.idAtom[e] == atom.id && e < index.names.size())
            out.push_back(index.names[e] + "#" + std::to_string(v.elements[e]));
    return out;
}

std::optional<std::string> AncestorAttribute(const Compile::CompiledPage& page, uint32_t node) {
    return Compile::FindAncestorAttribute(page, node);
}

}  // namespace Oskeldar::Brevanta::Browser
