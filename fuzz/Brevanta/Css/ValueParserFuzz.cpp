// Parses arbitrary text as the value of a property chosen by the first two bytes, and
// checks that a refusal leaves the tables as they were and that every accepted value
// refers only to records that exist. Colour values are resolved and packed.
#include <cstdint>
#include <cstdlib>

#include "Css/Color.h"
#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

using namespace Oskeldar::Brevanta::Css;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckValue(const StyleContext& c, const CssValue& v, int depth) {
    Check(depth < 64);
    switch (v.kind) {
        case CssValueKind::CalcSum:
        case CssValueKind::List:
        case CssValueKind::Function:
            Check(uint64_t(v.a) + v.count <= c._listValues.count);
            for (uint32_t i = 0; i < v.count; ++i) {
                const CssValue& item = c._listValues[v.a + i];
                // Items are stored before the values that list them.
                if (item.kind == CssValueKind::CalcSum || item.kind == CssValueKind::List || item.kind == CssValueKind::Function)
                    Check(item.a < v.a || item.count == 0);
                CheckValue(c, item, depth + 1);
            }
            break;
        case CssValueKind::String:
        case CssValueKind::Url:
        case CssValueKind::Identifier:
            Check(uint64_t(v.a) + v.b <= c._text.count);
            break;
        default:
            break;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    static StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    c.Reset();
    const uint16_t property = uint16_t(1 + (data[0] | data[1] << 8) % CssProperties::kCount);
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (!Tokenize(text, c._tokens, c._text)) return 0;
    const uint32_t d = c._declarations.count, l = c._listValues.count, t = c._text.count;
    auto r = ValueParser::ParseValue(c, property, 0, c._tokens.count - 1, 0);
    if (!r || !r->accepted) {
        Check(c._declarations.count == d && c._listValues.count == l && c._text.count == t);
        if (r) Check(r->outcome >= 2 && r->outcome <= 5);
        return 0;
    }
    Check(c._declarations.count > d);
    for (uint32_t i = d; i < c._declarations.count; ++i) {
        const CssValue& v = c._declarations[i].value;
        Check(c._declarations[i].property >= 1 && c._declarations[i].property <= CssProperties::kCount);
        CheckValue(c, v, 0);
        if (IsColorValue(v) && (v.kind != CssValueKind::List || v.count == 5)) {
            const CssColor col = ColorOfValue(v, c, 0xFF336699u);
            (void)PackRgba(col);
        }
    }
    return 0;
}
