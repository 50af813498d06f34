// What an element receives besides its node: typed attribute rows, style sources, the
// document facts (base URL, lang, style sheets, viewport, declared encoding) and notes.
#include <algorithm>
#include <charconv>
#include "Host/AsciiText.h"
#include <cstring>

#include "Html/NameHash.h"
#include "Html/TreeBuilder.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Html {

namespace {

// These are the five characters HTML counts as whitespace. Unlike isspace, the test leaves out
// vertical tab and does not depend on the locale.
bool IsWs(unsigned char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool IsDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
bool EqualsFolded(std::string_view a, std::string_view b) noexcept { return Quorvane::EqualsIgnoreAsciiCase(a, b); }

}  // namespace

// Checks the whole string against a stricter grammar than std::from_chars, which would also take
// "inf", "nan" and "1.". "-.5" and "2e+3" pass; "+1", "1." and "" do not. ParseAttributeValue runs
// this first and converts afterwards.
bool IsValidFloatingPoint(std::string_view v) noexcept {
    std::size_t i = 0;
    if (i < v.size() && v[i] == '-') ++i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < v.size() && IsDigit(static_cast<unsigned char>(v[i]))) ++i, ++intDigits;
    if (i < v.size() && v[i] == '.') {
        ++i;
        while (i < v.size() && IsDigit(static_cast<unsigned char>(v[i]))) ++i, ++fracDigits;
        // A point needs a digit after it but none before it, so "1." fails here while ".5" goes on
        // with intDigits at 0.
        if (fracDigits == 0) return false;
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < v.size() && IsDigit(static_cast<unsigned char>(v[i]))) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    // Anything left over makes the value invalid: "12px" stops at index 2 of 4 and gives false.
    return i == v.size();
}

// Returns a view into s, so it lives only as long as the caller's bytes. "text/html;
// charset=utf-8" gives "utf-8". The result can be present but empty, as for "charset=;", and the
// caller's label lookup then decides.
std::optional<std::string_view> ExtractMetaCharset(std::string_view s) noexcept {
    std::size_t pos = 0;
    for (;;) {
        // Find "charset" ignoring ASCII case at or after pos.
        std::size_t found = std::string_view::npos;
        // The bound is written as an addition because s.size() - 7 would wrap around for strings
        // shorter than seven bytes.
        for (std::size_t i = pos; i + 7 <= s.size(); ++i) {
            if (EqualsFolded(s.substr(i, 7), "charset")) {
                found = i;
                break;
            }
        }
        if (found == std::string_view::npos) return std::nullopt;
        // Moving past the match before looking for '=' makes every retry progress. In "charset
        // charset=x" the first match is followed by 'c' instead of '=', so the search resumes at
        // index 8 and finds the second one.
        pos = found + 7;
        while (pos < s.size() && IsWs(static_cast<unsigned char>(s[pos]))) ++pos;
        if (pos >= s.size() || s[pos] != '=') continue;
        ++pos;
        while (pos < s.size() && IsWs(static_cast<unsigned char>(s[pos]))) ++pos;
        if (pos >= s.size()) return std::nullopt;
        const char q = s[pos];
        if (q == '"' || q == '\'') {
            // A quote that is never closed gives no label at all, rather than the rest of the
            // string.
            std::size_t close = s.find(q, pos + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return s.substr(pos + 1, close - pos - 1);
        }
        std::size_t e = pos;
        while (e < s.size() && !IsWs(static_cast<unsigned char>(s[e])) && s[e] != ';') ++e;
        return s.substr(pos, e - pos);
    }
}

// The first label that LookupLabel knows wins. An unknown label leaves declaredEncoding at 0, so a
// later meta can still set it.
void TreeBuilder::SetDeclaredEncoding(std::string_view label, std::uint32_t node) noexcept {
    if (dom_.declaredEncoding != 0) return;
    auto id = Encodings::LookupLabel(label);
    if (!id) return;
    std::uint8_t e = *id;
    // As in the HTML standard, a meta that could be read as ASCII cannot truthfully declare
    // UTF-16, so such a label counts as UTF-8. The mapping comes before the comparison below, so a
    // "utf-16" label in a UTF-8 document raises no note.
    if (e == Encodings::kUtf16Be || e == Encodings::kUtf16Le) e = Encodings::kUtf8;
    if (e == Encodings::kXUserDefined) e = Encodings::kWindows1252;
    dom_.declaredEncoding = e;
    if (e != documentEncoding_) {
        const std::uint32_t at = node < dom_.nodeCount ? dom_.views.sourceOffset.data[node] : 0;
        Note(kNoteDeclaredEncoding, at, node);
    }
}

// Splits the text reference into offset and length, which MakeTextRef(payload, second) joins
// again. On failure the result is a default value that looks like an empty text, so callers must
// check Ok() before storing it.
Html::AttributeValue TreeBuilder::TextValue(std::string_view value) noexcept {
    auto r = dom_.AppendAttributeText(value);
    if (!r) return {};
    return Html::AttributeValue{AttributeValueKind::Text, TextOffset(*r), TextLength(*r)};
}

// Saves splitting and interning a repeated list, such as a class value shared by many elements.
// The cache is direct mapped with 64 slots: a different value landing on the same slot replaces
// the old one. A hit still gives the element its own run of class entries.
Html::AttributeValue TreeBuilder::TokenListCached(std::string_view value) noexcept {
    // Longer lists skip the cache, which keeps the memcpy into slot.bytes to 128 bytes. Only this
    // path reports dropped tokens through tokensDropped_: 128 bytes hold at most 64 separated
    // tokens, far below the 65,535 limit, so the local flag further down needs no reading.
    if (value.size() > 128) {
        auto v = dom_.AppendTokenList(value, tokensDropped_);
        return v ? *v : Html::AttributeValue{};
    }
    const std::uint64_t h = NameHash(value);
    ListCacheSlot& slot = listCache_[ProbeStart(h) % 64];
    // The bytes are compared as well as the hash and length, so two values with equal hashes
    // cannot receive each other's tokens.
    if (slot.used && slot.hash == h && slot.length == value.size() && BytesEqual(slot.bytes, value.data(), value.size())) {
        if (slot.count == 0) return Html::AttributeValue{AttributeValueKind::TokenList, 0, 0};
        auto first = dom_.CopyClassEntries(slot.first, slot.count);
        if (!first) return {};
        return Html::AttributeValue{AttributeValueKind::TokenList, *first, slot.count};
    }
    bool dropped = false;
    auto v = dom_.AppendTokenList(value, dropped);
    if (!v) return {};
    // The slot is filled only after the append succeeded, so it never refers to entries that were
    // not written.
    slot.used = true;
    slot.hash = h;
    slot.length = static_cast<std::uint32_t>(value.size());
    slot.first = v->payload;
    slot.count = v->second;
    std::memcpy(slot.bytes, value.data(), value.size());
    return *v;
}

// Turns a value into the type its descriptor asks for and falls back to plain text when it does
// not match, so malformed input is kept as written. Readers must therefore test the row's kind and
// not assume it from the attribute id. A default value comes back when storage fails.
Html::AttributeValue TreeBuilder::ParseAttributeValue(const AttributeNames::ValueTypeDescriptor& d,
                                                      std::string_view value) noexcept {
    using K = AttributeValueKind;
    switch (d.kind) {
        case K::Boolean: return Html::AttributeValue{K::Boolean, 0, 0};
        case K::Keyword: {
            auto k = KeywordList::Find(d.keywords, d.keywordCount, value, d.caseSensitive);
            if (k) return Html::AttributeValue{K::Keyword, *k, 0};
            return TextValue(value);
        }
        case K::Integer:
        case K::NonNegativeInteger: {
            std::size_t i = 0;
            bool negative = false;
            // Only the signed kind takes a minus. For NonNegativeInteger "-5" fails the digit test
            // and stays text, as does "+5" for both kinds.
            if (d.kind == K::Integer && i < value.size() && value[i] == '-') {
                negative = true;
                ++i;
            }
            if (i == value.size()) return TextValue(value);
            std::int64_t v = 0;
            for (; i < value.size(); ++i) {
                if (!IsDigit(static_cast<unsigned char>(value[i]))) return TextValue(value);
                v = v * 10 + (value[i] - '0');
                // Testing after each digit keeps v small enough that the next multiplication
                // cannot overflow. The limit is one above the largest int32 because "-2147483648"
                // is valid; the same digits without the minus are turned away by the range check
                // after the loop.
                if (v > 2147483648ll) return TextValue(value);
            }
            if (negative) v = -v;
            if (v > 2147483647ll || v < -2147483648ll) return TextValue(value);
            // The payload holds the two's complement bits, so -1 is stored as 0xFFFFFFFF and must
            // be read back as signed.
            return Html::AttributeValue{d.kind, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 0};
        }
        case K::Number: {
            if (!IsValidFloatingPoint(value)) return TextValue(value);
            float f = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), f);
            // The grammar sets no limit on size, so "1e999" gets this far; from_chars reports it
            // as out of range and the value stays text.
            if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return TextValue(value);
            std::uint32_t bits;
            // The float's bits go into the payload unchanged, so a reader has to copy them back
            // into a float and not convert the integer.
            std::memcpy(&bits, &f, sizeof bits);
            return Html::AttributeValue{K::Number, bits, 0};
        }
        case K::Url: {
            // Only whitespace at the two ends is cut. A value of nothing but whitespace ends with
            // b equal to e and is stored as an empty URL.
            std::size_t b = 0, e = value.size();
            while (b < e && IsWs(static_cast<unsigned char>(value[b]))) ++b;
            while (e > b && IsWs(static_cast<unsigned char>(value[e - 1]))) --e;
            auto r = dom_.AppendAttributeText(value.substr(b, e - b));
            if (!r) return {};
            return Html::AttributeValue{K::Url, TextOffset(*r), TextLength(*r)};
        }
        case K::TokenList: return TokenListCached(value);
        case K::IdAtom:
        case K::IdReference: {
            // An empty value becomes text instead of an atom, so id="" fails the IdAtom test in
            // ApplyAttributes and leaves the node's idAtom untouched.
            if (value.empty()) return TextValue(value);
            std::uint32_t atom = dom_.InternAtom(value);
            if (!atom) return {};
            return Html::AttributeValue{d.kind, atom, 0};
        }
        default: return TextValue(value);
    }
}

// Sends each attribute of the tag to its place: style becomes a style source, event handlers are
// dropped with a note, and the others become rows. A node's rows must be contiguous, so a node
// that already has some needs them at the end of the table before this runs.
void TreeBuilder::ApplyAttributes(std::uint32_t node, const HtmlToken& t, NodeKind kind, std::uint8_t elementId,
                                  bool onlyMissing) noexcept {
    // A node keeps at most 65,535 attributes; malformed markup never fails the parse, so the
    // excess is dropped with one parse error.
    bool full = false;
    auto roomFor = [&](const TokenAttribute& a) {
        if (dom_.views.attributeCount.data[node] < 0xFFFF) return true;
        if (!full) ParseError(a.position);
        full = true;
        return false;
    };
    for (std::uint64_t i = 0; i < t.attributeCount && Ok(); ++i) {
        const TokenAttribute& a = t.attributes[i];
        const std::string_view name(reinterpret_cast<const char*>(a.name), a.nameLength);
        const std::string_view value(reinterpret_cast<const char*>(a.value), a.valueLength);
        const std::uint32_t info = AttributeNames::Info(name);
        const std::uint16_t id = static_cast<std::uint16_t>(info & 0xFFFF);
        // The check sees rows added earlier in this same loop too, so existing values are never
        // overwritten.
        if (onlyMissing && HasAttribute(node, name, info)) continue;
        if (id == AttributeNames::kStyle) {
            auto r = dom_.AppendAttributeText(value);
            if (r) dom_.AppendStyleSource(StyleSourceKind::StyleAttribute, node, *r, 0);
            continue;
        }
        if (info & AttributeNames::kEventHandlerFlag) {
            Note(kNoteEventHandlerDropped, a.position, node);
            continue;
        }
        // The note does not drop the attribute; it still gets a row below.
        if (kind != NodeKind::HtmlElement && !(id >= 1 && id <= 154)) Note(kNoteForeignAttribute, a.position, node);
        if (!roomFor(a)) continue;
        // A name without an id is stored under id 0 with its interned name and always as text.
        // Rows with a known id carry name atom 0 instead.
        if (id == 0) {
            if (kind == NodeKind::HtmlElement && (info & AttributeNames::kUnsupportedFlag))
                Note(kNoteUnsupportedAttribute, a.position, node);
            const std::uint32_t atom = dom_.InternAtom(name);
            if (!atom) return;
            const Html::AttributeValue v = TextValue(value);
            if (!Ok()) return;
            dom_.AppendAttribute(node, 0, atom, v);
            continue;
        }
        // Elements that are not HTML are looked up as element 0, so their element id cannot select
        // a value type meant for an HTML element.
        const auto d = AttributeNames::ValueType(kind == NodeKind::HtmlElement ? elementId : 0, id);
        // Cleared for each attribute so that a parse error for dropped tokens points at the
        // attribute that caused it. The shortened list is still stored.
        tokensDropped_ = false;
        const Html::AttributeValue v = ParseAttributeValue(d, value);
        if (!Ok()) return;
        if (tokensDropped_) ParseError(a.position);
        if (!dom_.AppendAttribute(node, id, 0, v)) return;
        // The class run and the id atom are copied into node columns, where they can be read
        // without searching the rows. The cast loses nothing because AppendTokenList keeps at most
        // 65,535 tokens.
        if (id == AttributeNames::kClass && v.kind == AttributeValueKind::TokenList) {
            dom_.views.classStart.data[node] = v.payload;
            dom_.views.classCount.data[node] = static_cast<std::uint16_t>(v.second);
        } else if (id == AttributeNames::kId && v.kind == AttributeValueKind::IdAtom) {
            dom_.views.idAtom.data[node] = v.payload;
        }
    }
}

// Style never gets a row, so its presence is found by scanning the style sources. Event handlers
// leave no trace in either place and count as missing each time.
bool TreeBuilder::HasAttribute(std::uint32_t node, std::string_view name, std::uint32_t info) const noexcept {
    const std::uint16_t id = static_cast<std::uint16_t>(info & 0xFFFF);
    if (id == AttributeNames::kStyle) {
        for (std::uint32_t s = 0; s < dom_.styleSourceCount; ++s)
            if (dom_.views.styleSources.data[s].kind == StyleSourceKind::StyleAttribute &&
                dom_.views.styleSources.data[s].node == node)
                return true;
        return false;
    }
    return dom_.FindAttribute(node, id, name).found;
}

// Adds to an existing node only what it lacks. The first pass just counts, so a tag that brings
// nothing new moves no rows.
void TreeBuilder::AddMissingAttributes(std::uint32_t node, const HtmlToken& t) noexcept {
    bool any = false;
    std::uint64_t rows = 0;
    for (std::uint64_t i = 0; i < t.attributeCount; ++i) {
        const TokenAttribute& a = t.attributes[i];
        const std::string_view name(reinterpret_cast<const char*>(a.name), a.nameLength);
        const std::uint32_t info = AttributeNames::Info(name);
        if (HasAttribute(node, name, info)) continue;
        any = true;
        // Style and event handlers take no row, so a tag adding only those needs no move.
        if ((info & 0xFFFF) != AttributeNames::kStyle && !(info & AttributeNames::kEventHandlerFlag)) ++rows;
    }
    if (!any) return;
    const TableViews& v = dom_.views;
    const std::uint32_t count = v.attributeCount.data[node];
    if (rows > 0 && v.firstAttribute.data[node] + count != dom_.attributeCount) {
        // The node's rows are contiguous, so they move to the end of the table. The plan
        // holds one row per two input bytes; the move is made only while it leaves room for
        // every row the rest of the input could still give, so it never fails a later element.
        const std::uint64_t later = (input_.size() - std::min<std::uint64_t>(t.position, input_.size())) / 2 + 1;
        // With 1,000 input bytes and the tag at 400, later is 600 / 2 + 1 = 301; a table of 100
        // rows moving 5 then needs room for 406. If that does not fit, everything missing from
        // this tag is dropped, style included.
        if (std::uint64_t(dom_.attributeCount) + count + later > v.attributeOwner.capacity)
            return Note(kNoteBodyAttributesDropped, t.position, node);
        if (!dom_.MoveAttributesToEnd(node)) return;
    }
    const std::uint8_t id = v.elementId.data[node];
    ApplyAttributes(node, t, NodeKind::HtmlElement, id, true);
    // The document facts read from the html element's attributes (its lang).
    if (id == ElementNames::kHtml) OnElementInserted(node, id, t.position, tag_.name);
}

// Returns 0 both for a missing row and for one of another kind. Callers that must tell absent from
// empty look the row up themselves, as the html case does for lang.
TextRef TreeBuilder::RowText(std::uint32_t node, std::uint16_t attributeId) const noexcept {
    AttributeLookup a = dom_.FindAttribute(node, attributeId, {});
    if (!a.found) return 0;
    const Html::AttributeValue& v = dom_.views.attributeValue.data[a.index];
    if (v.kind != AttributeValueKind::Text && v.kind != AttributeValueKind::Url) return 0;
    return MakeTextRef(v.payload, v.second);
}

// Reads its facts from the stored rows, so the node's attributes must be applied before the call.
void TreeBuilder::OnElementInserted(std::uint32_t node, std::uint8_t id, std::uint32_t position,
                                    std::string_view name) noexcept {
    if (!Ok()) return;
    if (id == 0) {
        // A name with a hyphen has the form of a custom element, so it is not noted as unknown.
        if (name.find('-') == std::string_view::npos) Note(kNoteUnknownElement, position, node);
        return;
    }
    if (id >= ElementNames::kModel) {
        Note(kNoteUnknownElement, position, node);
        return;
    }
    switch (id) {
        case ElementNames::kBase: {
            // The first base that has an href wins; one without an href leaves the flag clear for
            // the next.
            if (dom_.hasBaseHref) return;
            AttributeLookup a = dom_.FindAttribute(node, AttributeNames::kHref, {});
            if (!a.found) return;
            const Html::AttributeValue& v = dom_.views.attributeValue.data[a.index];
            dom_.baseHref = MakeTextRef(v.payload, v.second);
            dom_.hasBaseHref = 1;
            return;
        }
        case ElementNames::kHtml: {
            AttributeLookup a = dom_.FindAttribute(node, AttributeNames::kLang, {});
            if (!a.found) return;
            dom_.lang = RowText(node, AttributeNames::kLang);
            // The flag is set even when the text is empty, so lang="" can be told from no lang at
            // all.
            dom_.hasLang = 1;
            return;
        }
        case ElementNames::kLink: {
            AttributeLookup rel = dom_.FindAttribute(node, AttributeNames::kRel, {});
            AttributeLookup href = dom_.FindAttribute(node, AttributeNames::kHref, {});
            if (!rel.found || !href.found) return;
            bool sheet = false;
            // One matching token is enough, in any letter case, so rel="alternate StyleSheet" also
            // counts as a style sheet.
            for (std::uint32_t atom : dom_.AttributeAtoms(rel.index))
                if (EqualsFolded(dom_.Atom(atom), "stylesheet")) sheet = true;
            if (!sheet) return;
            // A disabled link's sheet is never fetched (the page's script may enable it).
            static const std::uint16_t disabled = AttributeNames::Id("disabled").value_or(0);
            // The name is passed as well because a row under id 0 is identified only by its name
            // atom.
            if (dom_.FindAttribute(node, disabled, "disabled").found) return;
            const Html::AttributeValue& hv = dom_.views.attributeValue.data[href.index];
            dom_.AppendStyleSource(StyleSourceKind::LinkStylesheet, node, MakeTextRef(hv.payload, hv.second),
                                   RowText(node, AttributeNames::kMedia));
            return;
        }
        case ElementNames::kMeta: {
            AttributeLookup charset = dom_.FindAttribute(node, AttributeNames::kCharset, {});
            if (charset.found) {
                const Html::AttributeValue& v = dom_.views.attributeValue.data[charset.index];
                // A value that matched the keyword list no longer has its text in the row, so the
                // label is given literally here; other values are read back as written.
                if (v.kind == AttributeValueKind::Keyword)
                    SetDeclaredEncoding("utf-8", node);
                else
                    SetDeclaredEncoding(dom_.AttributeValue(charset.index), node);
            }
            AttributeLookup content = dom_.FindAttribute(node, AttributeNames::kContent, {});
            if (!content.found) return;
            AttributeLookup nameRow = dom_.FindAttribute(node, AttributeNames::kName, {});
            if (nameRow.found && !dom_.hasViewport && EqualsFolded(dom_.AttributeValue(nameRow.index), "viewport")) {
                dom_.viewportContent = RowText(node, AttributeNames::kContent);
                dom_.hasViewport = 1;
            }
            // A charset attribute rules out the http-equiv route on the same element, even when
            // its label was not recognised.
            if (!charset.found) {
                AttributeLookup equiv = dom_.FindAttribute(node, AttributeNames::kHttpEquiv, {});
                if (equiv.found) {
                    const Html::AttributeValue& v = dom_.views.attributeValue.data[equiv.index];
                    if (v.kind == AttributeValueKind::Keyword && v.payload == 0) {
                        auto label = ExtractMetaCharset(dom_.AttributeValue(content.index));
                        if (label) SetDeclaredEncoding(*label, node);
                    }
                }
            }
            return;
        }
        case ElementNames::kScript: return Note(kNoteScript, position, node);
        case ElementNames::kStyle:
            // Only the media is taken from the attributes here; the source's text reference starts
            // as 0.
            dom_.AppendStyleSource(StyleSourceKind::StyleElement, node, 0, RowText(node, AttributeNames::kMedia));
            return;
        case ElementNames::kTemplate: return Note(kNoteTemplate, position, node);
        default: return;
    }
}

}  // namespace Oskeldar::Brevanta::Html
