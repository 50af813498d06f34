// Element keys of paragraphs and inline items: the text style keys with their style
// mask bits, and the inline geometry keys with the record the inline rules read.
#include <algorithm>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Documents/ValueReaders.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

const KeywordTable kWrap = {{"clip", 0}, {"wrap", 1}, {"ellipsis", 2}};
const KeywordTable kAlign = {{"left", 0}, {"center", 1}, {"right", 2}, {"justify", 3}};
const KeywordTable kVAlign = {{"top", 0}, {"middle", 1}, {"bottom", 2}};
const KeywordTable kWs = {{"normal", 1}, {"nowrap", 2}, {"pre", 3}, {"pre-wrap", 4}, {"pre-line", 5}};
const KeywordTable kTcase = {{"none", 0}, {"uppercase", 1}, {"lowercase", 2}, {"capitalize", 3}};
const KeywordTable kWbreak = {{"normal", 0}, {"break-all", 1}, {"keep-all", 2}, {"anywhere", 3}, {"break-word", 4}};
// overflow-wrap beside break-all or keep-all (wbreak= names it alone), and line-break.
const KeywordTable kOwrap = {{"normal", 0}, {"anywhere", 1}, {"break-word", 2}};
const KeywordTable kLbreak = {{"auto", 0}, {"loose", 1}, {"normal", 2}, {"strict", 3}, {"anywhere", 4}};
const KeywordTable kSmooth = {{"auto", 0}, {"gray", 1}};
const KeywordTable kTdir = {{"ltr", 0}, {"rtl", 1}};

const KeywordTable kInline = {{"box", 0}, {"atomic", 1}, {"anchor", 2}, {"anchor-block", 3}};
const KeywordTable kIws = {{"normal", 1}, {"nowrap", 2}};
const KeywordTable kIface = {{"text", 0}, {"parent", 1}};

bool ReadPlain(std::string_view v, float& out) {
    bool pct = false;
    float x = 0.0f;
    if (!ReadNumber(v, x, pct) || pct) return false;
    out = x;
    return true;
}

bool ReadByte(std::string_view v, uint8_t& out) {
    int64_t n = 0;
    if (!ReadInteger(v, 0, 255, n)) return false;
    out = static_cast<uint8_t>(n);
    return true;
}

}  // namespace

const KeywordTable kSynthesisKeywords = {{"weight+style", 0},
                                         {"style", kNoWeightSynthesis},
                                         {"weight", kNoStyleSynthesis},
                                         {"none", kNoWeightSynthesis | kNoStyleSynthesis}};

bool ValidateTextKeys(const UiDocKeyValue& kv, UiDocDecl& d, UiDocElementFacts& facts) {
    const std::string& k = kv.key;
    const std::string_view v = kv.value;
    if (k == "text") {
        d.has_text = 1;
        d.text = kv.value;
        return true;
    }
    if (k == "lang") {
        // A language tag's letters, digits and hyphens (BCP 47), empty for an unknown language.
        if (v.size() > 35 || !std::all_of(v.begin(), v.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            }))
            return false;
        d.lang = kv.value;
        return true;
    }
    uint32_t bit = 0;
    bool ok = false;
    if (k == "wrap") {
        bit = 0x10, ok = FindKeyword(v, kWrap, d.wrap);
    } else if (k == "font") {
        bit = 0x1, ok = ReadByte(v, d.font);
        if (ok) facts.font_given = true;
    } else if (k == "size") {
        bit = 0x2, ok = ReadFontSize(v, d.size_px_int, d.size_px_frac, d.size_px);
    } else if (k == "align") {
        bit = 0x4, ok = FindKeyword(v, kAlign, d.align);
    } else if (k == "valign") {
        bit = 0x8, ok = FindKeyword(v, kVAlign, d.valign);
    } else if (k == "tracking") {
        bit = 0x20, ok = ReadPlain(v, d.tracking);
    } else if (k == "leading") {
        bit = 0x40, ok = ReadPlain(v, d.leading);
    } else if (k == "weight") {
        int64_t n = 0;
        bit = 0x80, ok = ReadInteger(v, 1, 1000, n);
        if (ok) d.weight = static_cast<uint16_t>((std::clamp<int64_t>(n, 100, 900) + 50) / 100 * 100);
    } else if (k == "family") {
        bit = 0x400, ok = !v.empty();
        if (ok) d.family = kv.value;
    } else if (k == "italic") {
        bit = 0x400, ok = ReadBool(v, d.italic);
        if (ok) facts.italic_given = true;
    } else if (k == "lineheight") {
        bit = 0x100, ok = ReadLineHeight(v, d.line_height_kind, d.line_height);
    } else if (k == "ws") {
        bit = 0x200, ok = FindKeyword(v, kWs, d.ws);
    } else if (k == "tcase") {
        bit = 0x800, ok = FindKeyword(v, kTcase, d.tcase);
    } else if (k == "wbreak" || k == "owrap" || k == "lbreak") {
        // Three keys share the line breaking byte, each its own bits.
        const bool word = k == "wbreak", wrap = k == "owrap";
        const unsigned shift = word ? 0 : wrap ? 3 : 5, mask = word ? 7 : wrap ? 3 : 7;
        uint8_t value = 0;
        bit = 0x1000, ok = FindKeyword(v, word ? kWbreak : wrap ? kOwrap : kLbreak, value);
        if (ok) d.wbreak = uint8_t((d.wbreak & ~(mask << shift)) | (value << shift));
    } else if (k == "wspacing") {
        bit = 0x2000, ok = ReadPlain(v, d.wspacing);
    } else if (k == "indent") {
        bit = 0x4000, ok = ReadPlain(v, d.indent);
    } else if (k == "clamp") {
        bit = 0x8000, ok = ReadByte(v, d.clamp);
    } else if (k == "smooth") {
        bit = 0x10000, ok = FindKeyword(v, kSmooth, d.smooth);
    } else if (k == "tdir") {
        bit = 0x20000, ok = FindKeyword(v, kTdir, d.tdir);
    } else if (k == "synth") {
        bit = 0x40000, ok = FindKeyword(v, kSynthesisKeywords, d.no_synth);
    }
    if (!ok) return false;
    d.style_given = 1;
    d.style_mask |= bit;
    return true;
}

bool ValidateInlineKeys(const UiDocKeyValue& kv, UiDocDecl& d, UiDocInlineKeyRecord& record) {
    const std::string& k = kv.key;
    const std::string_view v = kv.value;
    if (k == "inline") {
        if (!FindKeyword(v, kInline, d.inline_kind)) return false;
        d.is_inline = 1;
        return true;
    }
    // Noted before the value is read, so a refused value still names its key.
    record.any = true;
    record.last = k;
    if (k == "iedge" || k == "bedge" || k == "iws" || k == "ilineheight" || k == "itcase" || k == "iface")
        record.box_only = true;
    else if (k == "bmargin" || k == "ibaseline")
        record.atomic_only = true;
    else if (k == "ioffset")
        record.ioffset = true;

    if (k == "imargin") return ReadInlinePair(v, d.imargin);
    if (k == "iedge") return ReadInlinePair(v, d.iedge);
    if (k == "bedge" || k == "bmargin") return ReadInlinePair(v, d.bedge);
    if (k == "ioffset") return ReadInlinePair(v, d.ioffset);
    if (k == "ivalign") return ReadInlineVAlign(v, d.ivalign, d.ivalign_len);
    if (k == "ibaseline") {
        if (v == "auto") {
            d.ibaseline = -1.0f;
            return true;
        }
        if (v == "bottom") {
            d.ibaseline = -2.0f;
            return true;
        }
        float x = 0.0f;
        if (!ReadPlain(v, x) || !(x >= 0.0f)) return false;
        d.ibaseline = Quantize64(x);
        return true;
    }
    if (k == "iws") return FindKeyword(v, kIws, d.iws);
    if (k == "ilineheight") return ReadLineHeight(v, d.iline_height_kind, d.iline_height);
    if (k == "itcase") {
        uint8_t code = 0;
        if (!FindKeyword(v, kTcase, code)) return false;
        d.itcase = static_cast<uint8_t>(code + 1);
        return true;
    }
    if (k == "iface") return FindKeyword(v, kIface, d.iface);
    return false;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
