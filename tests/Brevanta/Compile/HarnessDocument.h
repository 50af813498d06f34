#pragma once
// CSS cascade I's harness document for a parsed page: the same elements, names, ids,
// classes and the named attributes, read back from the DOM view.
#include <initializer_list>
#include <string>
#include <vector>

#include "Brevanta/Cascade/CascadeHarness.h"
#include "Compile/DomView.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile::Testing {

inline CascadeHarness::Document HarnessDocument(DomView& v, std::initializer_list<const char*> attributes) {
    CascadeHarness::Document d;
    for (std::uint32_t e = 0; e < v.ElementCount(); ++e) {
        const std::string type = v.elementId[e] ? std::string(Html::ElementNames::Name(v.kind[e], v.elementId[e]).value())
                                                : std::string(v.UnknownElementName(e));
        std::vector<std::string> classes;
        for (std::uint32_t c : v.classes[e]) classes.emplace_back(v.document.Atom(c));
        const int i = d.Add(v.parent[e] == kNoElement ? -1 : static_cast<int>(v.parent[e]), type, classes,
                            v.idAtom[e] ? std::string(v.document.Atom(v.idAtom[e])) : std::string());
        for (const char* name : attributes)
            if (const auto value = v.Attribute(e, 0, name)) d.elements[static_cast<std::size_t>(i)].attrs[name] = std::string(*value);
    }
    return d;
}

}  // namespace Oskeldar::Brevanta::Compile::Testing
