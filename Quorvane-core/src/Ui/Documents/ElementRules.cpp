// The rules that join several keys of one element line, and the style value step that
// fills an element's paint record.
#include "Ui/Documents/UiDoc.h"
#include "Ui/Documents/ValueReaders.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

bool Fail(const UiDocDecl& d, UiDocError& error, std::string message) {
    error.line = d.line;
    error.message = std::move(message);
    return false;
}

std::string Quoted(const UiDocDecl& d) { return "'" + d.name + "'"; }

bool IsParagraph(const UiDocDecl& d) {
    return !d.is_canvas && !d.is_span && !d.is_input &&
           (d.kind == static_cast<uint8_t>(UiElementKind::Text) || d.style_given);
}

bool IsAnchored(const UiDocDecl& d) { return d.is_inline && (d.inline_kind == 2 || d.inline_kind == 3); }

unsigned Position(const UiDocDecl& d) { return (d.box.box_flags >> 8) & 7u; }

}  // namespace

bool CheckBoxKeys(const UiDocDecl& d, bool padOrBorder, UiDocError& error) {
    if (padOrBorder && IsParagraph(d))
        return Fail(d, error, Quoted(d) + " holds text, and a text element takes no padding or border -- wrap it in a panel");
    const unsigned floatCode = (d.box.box_flags >> 5) & 3u;
    if (d.is_inline && (floatCode == 1 || floatCode == 2))
        return Fail(d, error, Quoted(d) + " is an inline item; float= takes a block of a layout=flow parent out of its flow");
    // Count (bits 21-29) or width (bits 0-20); fill and break alone are fine.
    if (d.box_given && (d.box.columns & 0x3FFFFFFFu) != 0 && !(d.container_given && d.container.layout == 4))
        return Fail(d, error, Quoted(d) + " has colcount= or colw=; columns divide the flow of a layout=flow box");
    if (d.box_given && d.is_inline && d.inline_kind == 0) {
        // Its borders are drawn on its line fragments; their widths count in iedge= and bedge=.
        const UiDocBox plain;
        UiDocBox edges = d.box;
        for (int s = 0; s < 4; ++s) edges.border_w[s] = plain.border_w[s], edges.border_c[s] = plain.border_c[s];
        UiDocBox relative;
        relative.box_flags = static_cast<uint16_t>(1u << 8);
        if (!edges.Equals(relative) && !edges.Equals(plain))
            return Fail(d, error,
                        Quoted(d) + " is an inline box, laid out by its paragraph; give its edges with imargin=, iedge= and "
                                    "bedge=, and no box keys but its borders (it takes position=relative)");
    }
    return true;
}

bool ValidateStyleKeys(const UiDocStyleKeys& keys, UiDocDecl& d, UiDocError& error) {
    using K = UiDocStyleKeys;
    // Built aside and handed over only when every value reads, so a refusal leaves the
    // record's paint fields as they were.
    auto paint = std::make_shared<UiPaintData>();
    UiTransform2D transform = d.transform;
    UiPosition origin = d.origin;
    std::string message;
    auto fail = [&](std::string text) {
        error.line = d.line;
        error.message = std::move(text);
        return false;
    };
    if (keys.value[K::kBg] && !UiStyleParser::ReadBackgroundLayers(*keys.value[K::kBg], *paint, message))
        return fail("bg= " + message);
    for (int tile = K::kBgSize; tile <= K::kBgClip; ++tile) {
        const std::string* v = keys.value[tile];
        if (!v) continue;
        if (paint->layers.empty()) return fail("a background tile key needs bg= with a gradient on the same line");
        bool ok = false;
        switch (tile) {
            case K::kBgSize: ok = UiStyleParser::ApplyBgSize(*v, *paint, message); break;
            case K::kBgPos: ok = UiStyleParser::ApplyBgPos(*v, *paint, message); break;
            case K::kBgRepeat: ok = UiStyleParser::ApplyBgRepeat(*v, *paint, message); break;
            case K::kBgOrigin: ok = UiStyleParser::ApplyBgBox(*v, 0, *paint, message); break;
            default: ok = UiStyleParser::ApplyBgBox(*v, 1, *paint, message); break;
        }
        if (!ok) return fail(message);
    }
    if (keys.value[K::kShadow] && !UiStyleParser::ReadShadows(*keys.value[K::kShadow], *paint, message)) return fail(message);
    if (keys.value[K::kTShadow] && !UiStyleParser::ReadTextShadows(*keys.value[K::kTShadow], *paint, message))
        return fail(message);
    if (keys.value[K::kClip] && !UiStyleParser::ReadClip(*keys.value[K::kClip], paint->clip, message)) return fail(message);
    if (keys.value[K::kTransform] && !UiStyleParser::ReadTransform(*keys.value[K::kTransform], transform, message))
        return fail(message);
    if (keys.value[K::kOrigin]) {
        std::optional<UiPosition> o = UiStyleParser::ReadOrigin(*keys.value[K::kOrigin]);
        if (!o) return fail("origin= does not accept '" + *keys.value[K::kOrigin] + "'");
        origin = *o;
    }
    if (const std::string* v = keys.value[K::kBorderStyle]) {
        // One style for every side, or one a side: left, top, right, bottom.
        static const KeywordTable kStyles = {{"solid", 0}, {"dotted", 1}, {"dashed", 2}, {"double", 3}, {"groove", 4}, {"ridge", 5}};
        const std::vector<std::string> words = UiStyleParser::SplitList(*v, ',');
        bool ok = words.size() == 1 || words.size() == 4;
        for (size_t k = 0; ok && k < 4; ++k) ok = FindKeyword(words[words.size() == 1 ? 0 : k], kStyles, paint->border_style[k]);
        if (!ok)
            return fail("bstyle= takes solid, dotted, dashed, double, groove or ridge, once or for each side (left, top, right, bottom), not '" +
                        *v + "'");
    }
    if (const std::string* v = keys.value[K::kBorderShade]) {
        // The inner halves' colours of groove and ridge sides, once or for each side.
        // A colour is four channels: four numbers in all, or sixteen.
        const std::vector<std::string> words = UiStyleParser::SplitList(*v, ',');
        bool ok = words.size() == 4 || words.size() == 16;
        for (size_t k = 0; ok && k < 4; ++k) {
            const size_t at = words.size() == 4 ? 0 : 4 * k;
            const std::string one = words[at] + ',' + words[at + 1] + ',' + words[at + 2] + ',' + words[at + 3];
            ok = ReadPackedColour(one, paint->border_shade[k]);
        }
        if (!ok) return fail("bshade= takes a colour, once or for each side (left, top, right, bottom), not '" + *v + "'");
    }
    d.has_paint = 1;
    d.transform = transform;
    d.origin = origin;
    d.paint = std::move(paint);
    return true;
}

bool CheckImageKeys(const UiDocDecl& d, bool fitGiven, UiDocError& error) {
    if (d.has_src && d.kind != static_cast<uint8_t>(UiElementKind::Image))
        return Fail(d, error, "src= belongs on an image element, and " + Quoted(d) + " is a " + ElementKindName(d.kind));
    if (fitGiven && !d.has_src)
        return Fail(d, error, "fit= and fitpos= place an image file; give " + Quoted(d) + " a src= or drop them");
    if (d.has_src && d.sprite != 0)
        return Fail(d, error, "src= and sprite= both name the picture of " + Quoted(d) + "; give one of them");
    return true;
}

bool CheckVectorKeys(const UiDocDecl& d, bool vectorKeyGiven, UiDocError& error) {
    if (vectorKeyGiven && d.kind != static_cast<uint8_t>(UiElementKind::Vector))
        return Fail(d, error,
                    "viewbox=, vfit= and q= describe vector paths, and " + Quoted(d) + " is a " + ElementKindName(d.kind));
    return true;
}

bool CheckModelKeys(const UiDocDecl& d, bool modelKeyGiven, UiDocError& error) {
    const bool model = d.kind == static_cast<uint8_t>(UiElementKind::Model);
    if (modelKeyGiven && !model)
        return Fail(d, error,
                    "stage=, autoplay= and loop= describe a 3D model, and " + Quoted(d) + " is a " + ElementKindName(d.kind));
    if (model && !d.has_model_src) return Fail(d, error, Quoted(d) + " is a model, and a model names its file with src=");
    if (model && d.sprite != 0) return Fail(d, error, Quoted(d) + " is a model; its picture is its own render, not sprite=");
    return true;
}

bool CheckInputKeys(const UiDocDecl& d, bool textFieldKeyGiven, UiDocError& error) {
    const bool input = d.kind == static_cast<uint8_t>(UiElementKind::Input);
    if (textFieldKeyGiven && !input)
        return Fail(d, error,
                    "value=, placeholder=, selectonfocus=, mask=, color= and pcolor= describe a text field, and " + Quoted(d) +
                        " is a " + ElementKindName(d.kind));
    if (input && d.has_text) return Fail(d, error, Quoted(d) + " is an input; its text is value=, not text=");
    return true;
}

bool CheckAnchoredItem(const UiDocDecl& d, const UiDocInlineKeyRecord& r, UiDocError& error) {
    if (!IsAnchored(d)) return true;
    if (r.any)
        return Fail(d, error, Quoted(d) + " is anchored in its line and laid out out of flow; it takes no " + r.last + "=");
    if (!(d.box_given && (Position(d) == 2 || Position(d) == 3)))
        return Fail(d, error,
                    "inline=anchor keeps an out-of-flow box's place in its line; give " + Quoted(d) + " position=absolute|fixed");
    return true;
}

bool CheckInlineKeys(const UiDocDecl& d, const UiDocInlineKeyRecord& r, UiDocError& error) {
    if (r.any && !d.is_inline)
        return Fail(d, error, r.last + "= lays out an inline item; give " + Quoted(d) + " an inline=box|atomic");
    if (IsAnchored(d)) return CheckAnchoredItem(d, r, error);
    const bool atomic = d.is_inline && d.inline_kind == 1;
    if (r.ioffset && atomic)
        return Fail(d, error, "ioffset= moves an inline box's fragments; an atomic item takes position=relative and its insets");
    if (r.box_only && atomic)
        return Fail(d, error, "iedge= and bedge= are an inline box's border and padding; an atomic item takes bmargin=");
    if (r.atomic_only && !atomic)
        return Fail(d, error, "bmargin= and ibaseline= place an atomic item; an inline box takes bedge=");
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
