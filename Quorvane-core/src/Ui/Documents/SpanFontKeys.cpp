// Span lines (styled runs of a paragraph's text) and font face lines.
#include <algorithm>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Documents/ValueReaders.h"
#include "Ui/RichRows/UiTextSpans.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

const std::vector<std::string_view> kSpanKeys = {"text",  "font",   "size",   "tint",   "tracking", "weight",
                                                 "deco",  "target", "family", "italic", "ivalign", "synth"};
const std::vector<std::string_view> kFontFaceKeys = {"family", "src", "weight", "italic"};

SplitText SplitTextValue(std::string_view value) {
    if (value.size() >= 2 && value.substr(0, 2) == "@@") return {false, std::string(value.substr(1))};
    if (!value.empty() && value[0] == '@') return {true, std::string(value.substr(1))};
    return {false, std::string(value)};
}

bool CheckFontFace(const UiDocDecl& decl, bool fontGiven, bool italicGiven, UiDocError& error) {
    if (fontGiven && !decl.family.empty()) {
        error.line = decl.line;
        error.message = "font= and family= both name the face of '" + decl.name + "'; give one of them";
        return false;
    }
    if (italicGiven && decl.family.empty()) {
        error.line = decl.line;
        error.message = "italic= picks a face of a family=; give '" + decl.name + "' a family";
        return false;
    }
    return true;
}

bool ValidateSpan(const UiDocLine& line, UiDocDecl& d, UiDocError& error) {
    auto refuse = [&](std::string message) {
        error.line = line.line;
        error.message = std::move(message);
        return false;
    };
    d.is_span = 1;
    // A span carries none of an element's placement defaults.
    d.anchor_min[0] = d.anchor_min[1] = d.anchor_max[0] = d.anchor_max[1] = 0.0f;
    d.pos[0] = d.pos[1] = d.vel[0] = d.vel[1] = 0.0f;
    d.size[0] = d.size[1] = 0.0f;
    d.place_flags = d.size_keywords = 0;
    for (uint16_t& m : d.min_max_px) m = 0;
    d.pivot[0] = d.pivot[1] = 0.0f;
    d.rot = 0.0f;
    d.z = 0;
    d.grow = 0.0f;
    d.sprite = 0;
    for (float& t : d.tint) t = 1.0f;
    d.flags = 0;
    d.slice = 0;
    d.corner = 0;
    d.shortcut = 0;
    d.script = 0;
    d.scroll = 0;
    d.scroll_pos[0] = d.scroll_pos[1] = 0.0f;
    bool fontNamed = false, italicNamed = false;
    UiDocSpanStyle& s = d.span;
    for (const UiDocKeyValue& kv : line.pairs) {
        const std::string& k = kv.key;
        const std::string_view v = kv.value;
        if (std::find(kSpanKeys.begin(), kSpanKeys.end(), k) == kSpanKeys.end()) {
            static const std::string kList = JoinKeyNames(kSpanKeys);
            return refuse("unknown span key '" + k + "'; expected one of " + kList);
        }
        bool ok = true;
        int64_t n = 0;
        bool pct = false;
        float f = 0.0f;
        if (k == "text") {
            if (SplitTextValue(v).is_key)
                return refuse("a span's text is literal; localize the paragraph instead, or write @@ for a leading @");
            d.has_text = 1;
            d.text = kv.value;
        } else if (k == "font") {
            ok = ReadInteger(v, 0, 255, n);
            if (ok) s.font = static_cast<uint8_t>(n), s.given |= 1, fontNamed = true;
        } else if (k == "size") {
            ok = ReadFontSize(v, s.size_px, s.size_frac, s.size_written);
            if (ok) s.given |= 2;
        } else if (k == "tint") {
            ok = ReadNumberList(v, 4, s.tint);
            if (ok) s.given |= 4;
        } else if (k == "tracking") {
            ok = ReadNumber(v, f, pct) && !pct;
            if (ok) s.tracking = f, s.given |= 8;
        } else if (k == "weight") {
            ok = ReadInteger(v, 1, 1000, n);
            if (ok) {
                const int64_t w = std::clamp<int64_t>(n, 100, 900);
                s.weight = static_cast<uint16_t>((w + 50) / 100 * 100);
                s.given |= 16;
            }
        } else if (k == "synth") {
            ok = FindKeyword(v, kSynthesisKeywords, s.no_synth);
            if (ok) s.given |= kUiSpanSetSynthesis;
        } else if (k == "deco") {
            static const KeywordTable kDeco = {{"none", 0}, {"underline", 1}, {"strike", 2}, {"underline+strike", 3}};
            ok = FindKeyword(v, kDeco, s.deco);
        } else if (k == "target") {
            ok = !v.empty();
            if (ok) s.target = kv.value;
        } else if (k == "family") {
            ok = !v.empty();
            if (ok) d.family = kv.value, s.given |= 1;
        } else if (k == "italic") {
            ok = ReadBool(v, d.italic);
            if (ok) italicNamed = true;
        } else {
            ok = ReadInlineVAlign(v, s.valign, s.vshift);
        }
        if (!ok) return refuse(k + "= does not accept '" + kv.value + "'");
    }
    return CheckFontFace(d, fontNamed, italicNamed, error);
}

bool ValidateFontFace(const UiDocLine& line, UiDocFontFace& face, UiDocError& error) {
    auto refuse = [&](std::string message) {
        error.line = line.line;
        error.message = std::move(message);
        return false;
    };
    face.name = line.name;
    face.line = line.line;
    for (const UiDocKeyValue& kv : line.pairs) {
        const std::string& k = kv.key;
        bool ok = true;
        int64_t n = 0;
        if (k == "family" || k == "src") {
            ok = !kv.value.empty();
            if (ok) (k == "family" ? face.family : face.src) = kv.value;
        } else if (k == "weight") {
            ok = ReadInteger(kv.value, 1, 1000, n);
            if (ok) face.weight = static_cast<uint16_t>(n);
        } else if (k == "italic") {
            ok = ReadBool(kv.value, face.italic);
        } else {
            static const std::string kList = JoinKeyNames(kFontFaceKeys);
            return refuse("fontface does not take '" + k + "'; expected " + kList);
        }
        if (!ok) return refuse(k + "= does not accept '" + kv.value + "'");
    }
    if (face.family.empty() || face.src.empty()) return refuse("fontface needs family= and src=");
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
