// Transform lists, preserveAspectRatio with the viewBox transform, viewBox, lengths, url
// references and both colour parsers on arbitrary text: results stay inside their
// documented forms and views inside the input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Compile/SvgParsers.h"

using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto m = ParseSvgTransformList(text)) {
        SvgTransform::MeanScale(*m);
        SvgTransform::IsSimilarity(*m);
        SvgTransform::MapBox(*m, SvgBox{0, 0, 1, 1});
    }
    if (const auto a = ParsePreserveAspectRatio(text)) {
        if (a->empty() || a->size() > 14) std::abort();
        const auto t = SvgViewBoxTransform(SvgViewBox{1, 2, 30, 40}, 100, 50, *a);
        if (!t || !(t->a > 0) || !(t->d > 0)) std::abort();
    }
    SvgViewBox v;
    if (ParseSvgViewBox(text, v) && !(v.width > 0 && v.height > 0)) std::abort();
    if (const auto l = ParseSvgLength(text, 300); l && std::isnan(*l)) std::abort();
    const std::string_view id = ParseLocalUrlReference(text);
    if (!id.empty() && (id.data() < text.data() || id.data() + id.size() > text.data() + text.size())) std::abort();
    if (const auto c = ParseHexColor(text); c && text.size() != 4 && text.size() != 5 && text.size() != 7 && text.size() != 9)
        std::abort();
    if (const auto c = ParseRgbColor(text)) {
        std::string out;
        AppendHexColor(ApplyOpacity(*c, 0.5), out);
        if (out.size() != 7 && out.size() != 9) std::abort();
    }
    return 0;
}
