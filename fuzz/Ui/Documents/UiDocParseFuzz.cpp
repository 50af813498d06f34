// Outside text into the uidoc parser: every input must give either an accepted document
// whose tree holds together, or exactly one refusal with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Ui/Documents/UiDoc.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const UiDocParse p = UiDoc::Parse(text);
    if (!p.ok) {
        if (p.message.empty()) std::abort();
        return 0;
    }
    if (p.declarations.empty() || !p.declarations[0].is_canvas || !p.message.empty() || p.line != 0) std::abort();
    for (size_t i = 1; i < p.declarations.size(); ++i) {
        const UiDocDecl& d = p.declarations[i];
        if (d.is_canvas || d.parent >= i) std::abort();
        if (d.is_vector && !d.vector) std::abort();
        if (d.has_paint != (d.paint ? 1 : 0)) std::abort();
        if (d.weight < 100 || d.weight > 900 || d.weight % 100 != 0) std::abort();
        if (d.span.weight < 100 || d.span.weight > 900 || d.span.weight % 100 != 0) std::abort();
        if (d.size_px_int == 0 && d.size_px_frac == 0 && (d.style_mask & 2)) std::abort();
        if (d.inline_kind > 3 || (d.is_inline == 0 && d.inline_kind != 0)) std::abort();
        if (d.paint) {
            for (const UiPaintLayer& l : d.paint->layers)
                if (static_cast<uint64_t>(l.first_stop) + l.stop_count > d.paint->stops.size()) std::abort();
        }
        if (d.vector) {
            const UiVectorData& v = *d.vector;
            std::vector<double> points;
            VectorSubpathView view;
            for (uint32_t s = 0; s < v.SubpathCount(); ++s)
                if (!v.DecodeSubpath(s, points, view)) std::abort();
        }
    }
    return 0;
}
