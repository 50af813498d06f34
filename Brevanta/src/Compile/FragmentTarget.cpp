#include "Compile/FragmentTarget.h"

#include "Host/AsciiText.h"
#include "Html/NameTables.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

std::uint32_t PotentialIndicatedElement(const DomView& view, std::string_view name) {
    const Html::DomStorage& d = view.document;
    const Html::AtomLookup atom = d.FindAtom(name);
    if (atom.found)
        for (std::uint32_t e = 0; e < view.ElementCount() && e < view.idAtom.size(); ++e)
            if (view.idAtom[e] == atom.id) return e;
    static const std::uint8_t anchor = Html::ElementNames::Lookup(1, "a").value_or(0);
    static const std::uint16_t nameId = Html::AttributeNames::Id("name").value_or(0);
    constexpr std::uint8_t kHtml = static_cast<std::uint8_t>(Html::NodeKind::HtmlElement);
    for (std::uint32_t e = 0; e < view.ElementCount(); ++e) {
        if (view.kind[e] != kHtml || view.elementId[e] != anchor) continue;
        const Html::AttributeLookup a = d.FindAttribute(view.elements[e], nameId, "name");
        if (a.found && d.AttributeValue(a.index) == name) return e;
    }
    return kNoElement;
}

}  // namespace

IndicatedPart FindIndicatedPart(const DomView& view, std::string_view fragment) {
    if (fragment.empty()) return {IndicatedKind::Top, kNoElement};
    if (const std::uint32_t e = PotentialIndicatedElement(view, fragment); e != kNoElement)
        return {IndicatedKind::Element, e};
    const std::string decoded = Fetch::PercentDecoded(fragment);
    if (decoded != fragment)
        if (const std::uint32_t e = PotentialIndicatedElement(view, decoded); e != kNoElement)
            return {IndicatedKind::Element, e};
    if (Quorvane::EqualsIgnoreAsciiCase(decoded, "top")) return {IndicatedKind::Top, kNoElement};
    return {};
}

}  // namespace Oskeldar::Brevanta::Compile
