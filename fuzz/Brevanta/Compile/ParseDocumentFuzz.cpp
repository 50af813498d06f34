// Parses arbitrary bytes through the parse driver and exercises every read of the DOM view:
// none of them may fail or read outside the document.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Compile/DomView.h"
#include "Compile/ParseDocument.h"
#include "Html/NameTables.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto page = Html::ParseDocument(std::span<const unsigned char>(data, size), CompileMemory());
    if (!page) std::abort();  // the plan covers every input; only budgets end a parse
    DomView& v = *page->view;
    const std::uint32_t n = v.ElementCount();
    std::vector<std::uint32_t> words(n);
    const AttributeKey keys[] = {{Html::AttributeNames::kStyle, "style"}, {0, "data-x"}, {Html::AttributeNames::kHref, "href"}};
    v.AttributePresence(keys, words);
    for (std::uint32_t e = 0; e < n; ++e) {
        if (v.parent[e] != kNoElement && v.parent[e] >= e) std::abort();
        v.IsRightToLeft(e);
        v.PresentationalHints(e);
        v.UnknownElementName(e);
        v.HasChildren(e);
        for (std::uint16_t id : page->document->AttributeIds(v.elements[e])) v.Attribute(e, id, "x");
        v.Attribute(e, 0, "DATA-X");
        v.Attribute(e, Html::AttributeNames::kStyle, "style");
    }
    for (std::uint32_t node = 0; node < page->document->nodeCount; ++node) FindLinkHref(*page, node);
    return 0;
}
