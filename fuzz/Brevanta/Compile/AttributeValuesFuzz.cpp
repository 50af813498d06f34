// The viewport content, dimension, legacy colour and legacy font size parsers on arbitrary
// text: results inside their documented ranges, number texts inside the input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Compile/Dimension.h"
#include "Compile/PresentationalHints.h"
#include "Compile/ViewportMeta.h"

using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ViewportContent c = ParseViewportContent(text, 390, 844);
    if (c.hasWidth && !(c.width >= 1 && c.width <= 10000)) std::abort();
    if (c.hasScale && !(c.initialScale >= 0.1 && c.initialScale <= 10)) std::abort();
    if (const auto d = ParseDimensionValue(text)) {
        if (d->numberText.empty() || d->numberText.data() < text.data() ||
            d->numberText.data() + d->numberText.size() > text.data() + text.size())
            std::abort();
        const auto integer = ParseDimensionInteger(text);
        if (integer.has_value() == d->percent) std::abort();
        DimensionToCssValue(*d);
    }
    if (const auto c = ParseLegacyColor(text)) {
        if (c->size() != 7 || (*c)[0] != '#') std::abort();
        for (std::size_t i = 1; i < 7; ++i)
            if (!(((*c)[i] >= '0' && (*c)[i] <= '9') || ((*c)[i] >= 'a' && (*c)[i] <= 'f'))) std::abort();
    }
    if (const auto size = ParseLegacyFontSize(text); size && size->empty()) std::abort();
    return 0;
}
