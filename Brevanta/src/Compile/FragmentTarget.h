#pragma once
// The part of a document that a URL's fragment points at: the element a fragment link
// scrolls to and the one :target matches. Reads only what the view and its document hold,
// so the main thread may ask it of a shown page too.
#include <cstdint>
#include <string_view>

#include "Compile/DomView.h"

namespace Oskeldar::Brevanta::Compile {

enum class IndicatedKind : std::uint8_t { Nothing = 0, Top = 1, Element = 2 };

struct IndicatedPart {
    IndicatedKind kind = IndicatedKind::Nothing;
    std::uint32_t element = kNoElement;  // element index, with IndicatedKind::Element
};

// The fragment as written (no "#"). The first element in tree order whose id is the
// fragment, else the first HTML a whose name is; then the same with the fragment
// percent-decoded; then "top" in any ASCII case, or an empty fragment, is the top.
// https://html.spec.whatwg.org/multipage/browsing-the-web.html#find-a-potential-indicated-element
IndicatedPart FindIndicatedPart(const DomView& view, std::string_view fragment);

}  // namespace Oskeldar::Brevanta::Compile
