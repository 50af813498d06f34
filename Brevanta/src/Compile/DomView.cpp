/*
 * Turns a parsed document's node arrays into flat arrays indexed by element, and answers the
 * questions later compile stages ask of them. The constructor sorts the nodes into tree order,
 * numbers the non-text ones and fills the arrays; the queries then read those arrays or go back to
 * the document through the node index. Functions take either element or node indexes, and the two
 * must not be mixed. Attribute values stored in typed form are turned back into text in strings
 * the view owns, so a returned view can be overwritten by a later read. The ancestor filter
 * methods keep a caller-held stack and a filter in step while a cascade moves from parent to
 * parent.
 */
#include "Compile/DomView.h"

#include <algorithm>
#include <charconv>

#include "Cascade/CascadeScratch.h"
#include "Compile/CompiledPage.h"
#include "Compile/Dimension.h"
#include "Css/SelectorIndex.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

using Html::AttributeValueKind;
using Html::NodeKind;
namespace Names = Html::ElementNames;
namespace Attrs = Html::AttributeNames;

namespace {

// The style attribute takes its own path: its text comes from the style sources and its presence
// from styleAttribute, not from the attribute lookup.
constexpr std::uint16_t kStyleId = Attrs::kStyle;
// Marks a name key that holds an atom. Element ids fit in 8 bits, so the two kinds cannot collide
// as long as atoms stay below bit 31: id 5 gives key 5, atom 5 gives 0x80000005.
constexpr std::uint32_t kNameKeyAtomBit = 0x80000000u;

// Element and attribute ids the view uses, looked up once from the name tables.
struct DomViewIds {
    std::uint8_t a, area, bdi, br, embed, iframe, img, input, object, script, style, textarea, video;
    std::uint16_t clear, dir, height, href, value, width;

    // The local static is filled on the first call and shared by all later ones.
    static const DomViewIds& Get() {
        static const DomViewIds ids = [] {
            auto el = [](std::string_view n) { return Names::Lookup(1, n).value_or(0); };
            auto at = [](std::string_view n) { return Attrs::Id(n).value_or(0); };
            // The values are matched to the fields by position, so a new name has to go in at the
            // same place here and in the declarations above. A name missing from the tables gets
            // 0.
            return DomViewIds{el("a"),      el("area"),   el("bdi"),    el("br"),       el("embed"),
                       el("iframe"), el("img"),    el("input"),  el("object"),   el("script"),
                       el("style"),  el("textarea"), el("video"), at("clear"),   at("dir"),
                       at("height"), at("href"),   at("value"),  at("width")};
        }();
        return ids;
    }
};

// Lets callers skip building a lowered copy when the name has no capitals.
bool HasUpper(std::string_view s) noexcept {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}
std::string DomViewLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Quorvane::AsciiLower(c);
    return out;
}

// Direction classes (0 neutral, 1 left-to-right, 2 right-to-left) of code-point ranges,
// searched in order, the first containing range deciding; outside all of them: 1.
struct DirectionRange {
    std::uint32_t first, last;
    std::uint8_t cls;
};
// Order matters where ranges overlap. U+05D0 meets its own right-to-left row before the wide
// neutral row 0x0590 to 0x08FF, while U+0591 falls through to that neutral row. Likewise 0x200E
// and 0x200F must stay ahead of 0x2000 to 0x2BFF.
constexpr DirectionRange kDirectionRanges[35] = {
    {0x0000, 0x0040, 0},   {0x0041, 0x005A, 1},   {0x005B, 0x0060, 0},   {0x0061, 0x007A, 1},
    {0x007B, 0x00BF, 0},   {0x00D7, 0x00D7, 0},   {0x00F7, 0x00F7, 0},   {0x0300, 0x036F, 0},
    {0x05BE, 0x05BE, 2},   {0x05D0, 0x05FF, 2},   {0x061C, 0x061C, 2},   {0x0620, 0x064A, 2},
    {0x066E, 0x06D5, 2},   {0x06FA, 0x07A5, 2},   {0x07C0, 0x07EA, 2},   {0x0800, 0x0858, 2},
    {0x0860, 0x08D2, 2},   {0x0590, 0x08FF, 0},   {0x200E, 0x200E, 1},   {0x200F, 0x200F, 2},
    {0x2000, 0x2BFF, 0},   {0x2E00, 0x2E7F, 0},   {0x3000, 0x3004, 0},   {0x3008, 0x3020, 0},
    {0xFB1D, 0xFDFF, 2},   {0xFE10, 0xFE1F, 0},   {0xFE30, 0xFE6F, 0},   {0xFE70, 0xFEFE, 2},
    {0xFF01, 0xFF20, 0},   {0xFF3B, 0xFF40, 0},   {0xFF5B, 0xFF65, 0},   {0xFFE0, 0xFFFF, 0},
    {0x10800, 0x10FFF, 2}, {0x1E800, 0x1EFFF, 2}, {0x1F000, 0x1FAFF, 0},
};

std::uint8_t DirectionClass(std::uint32_t cp) noexcept {
    for (const DirectionRange& r : kDirectionRanges)
        if (cp >= r.first && cp <= r.last) return r.cls;
    // Letters with no row of their own land here, for example U+00E9 or U+4E00.
    return 1;
}

}  // namespace

// Decodes one code point at a time and stops at the first that is not neutral. Digits, spaces and
// punctuation in ASCII are neutral, so "12 abc" is decided by the "a".
std::uint8_t FirstStrongDirection(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        std::uint32_t cp;
        std::size_t len;
        if (lead < 0x80) {
            cp = lead;
            len = 1;
        } else {
            // The lead byte alone sets the length. For the bytes D7 90 the length is 2, the lead
            // gives 0x17, and 0x17 shifted by 6 with 0x10 added is 0x5D0, which is right-to-left.
            // A stray continuation byte is taken as a two-byte lead.
            len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            cp = lead & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
            // Without validation: continuation bytes past the end read as the last byte.
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[std::min(i + k, n - 1)] & 0x3F);
        }
        // This may step past n after a cut-off sequence; the loop condition then ends the scan.
        i += len;
        if (const std::uint8_t c = DirectionClass(cp)) return c;
    }
    return 0;
}

// Keeps a reference to the document and stores spans for the classes, so the document must outlive
// the view and stay unchanged.
DomView::DomView(const Html::DomStorage& doc) : document(doc) {
    const std::uint32_t n = doc.nodeCount;
    const auto& v = doc.views;
    // Node indexes need not follow tree order, so an index list is sorted by the stored order
    // before elements are numbered.
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) { return v.treeOrder.data[x] < v.treeOrder.data[y]; });
    elementOf.assign(n, kNoElement);
    for (std::uint32_t node : order) {
        // Every node that is not text gets an element number, whatever its kind; text nodes keep
        // kNoElement.
        if (v.kind.data[node] == static_cast<std::uint8_t>(NodeKind::Text)) continue;
        elementOf[node] = static_cast<std::uint32_t>(elements.size());
        elements.push_back(node);
    }
    const std::size_t count = elements.size();
    parent.resize(count);
    previousSibling.resize(count);
    nextSibling.assign(count, kNoElement);
    nameKey.resize(count);
    styleAttribute.assign(count, kNoElement);
    elementId.resize(count);
    kind.resize(count);
    idAtom.resize(count);
    classes.resize(count);
    // Links that point to no node have an index outside the document and become kNoElement here,
    // as do links to text nodes.
    auto elementOfNode = [&](std::uint32_t node) { return node < n ? elementOf[node] : kNoElement; };
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint32_t node = elements[e];
        parent[e] = elementOfNode(v.parent.data[node]);
        previousSibling[e] = elementOfNode(v.previousElementSibling.data[node]);
        const std::uint8_t k = v.kind.data[node];
        std::uint8_t id = v.elementId.data[node];
        // HTML ids outside the table's HTML range are dropped to 0, so the element is keyed by its
        // name atom below. ElementNameId refuses the same ids; the two checks must agree or
        // lookups by id would miss these elements.
        if (k == static_cast<std::uint8_t>(NodeKind::HtmlElement) && id >= Names::kHtmlCount) id = 0;
        elementId[e] = id;
        nameKey[e] = id != 0 ? id : (v.nameAtom.data[node] | kNameKeyAtomBit);
        kind[e] = k;
        idAtom[e] = v.idAtom.data[node];
        classes[e] = doc.ClassAtoms(node);
    }
    // The next links are the previous links turned round. This needs its own pass after
    // previousSibling is complete; a last sibling keeps kNoElement.
    for (std::size_t e = 0; e < count; ++e)
        if (previousSibling[e] != kNoElement) nextSibling[previousSibling[e]] = static_cast<std::uint32_t>(e);
    // Tree order puts a parent before its children.
    elementDepth.resize(count);
    // One addition per element is enough because the parent's depth is already known.
    // SyncAncestorFilter relies on these depths being the exact chain lengths.
    for (std::size_t e = 0; e < count; ++e) {
        const std::uint32_t p = parent[e];
        if (p == kNoElement) {
            elementDepth[e] = 0;
        } else if (p < e) {
            elementDepth[e] = elementDepth[p] + 1;
        } else {
            std::uint32_t d = 0;  // not expected in tree order; counted the long way
            for (std::uint32_t x = p; x != kNoElement; x = parent[x]) ++d;
            elementDepth[e] = d;
        }
    }
    // Records which style source belongs to which element. If two sources named the same node, the
    // later one would stand.
    for (std::uint32_t s = 0; s < doc.styleSourceCount; ++s) {
        const Html::StyleSource& src = v.styleSources.data[s];
        if (src.kind == Html::StyleSourceKind::StyleAttribute && elementOfNode(src.node) != kNoElement)
            styleAttribute[elementOf[src.node]] = s;
    }
}

// Takes a node index and a document-wide attribute index. Text, URLs, keywords and atoms are
// returned as views of existing storage; numbers and integers share formatted_, and token lists
// use joined_.
std::string_view DomView::AttributeText(std::uint32_t node, std::uint32_t a) {
    if (a >= document.attributeCount) return {};
    const Html::AttributeValue& value = document.views.attributeValue.data[a];
    switch (value.kind) {
        case AttributeValueKind::Text:
        case AttributeValueKind::Url: return document.AttributeValue(a);
        // A boolean attribute has no text, so an empty view here means present; absence is
        // reported by the callers as nullopt.
        case AttributeValueKind::Boolean: return {};
        case AttributeValueKind::Keyword: {
            // The keyword table depends on the element as well as the attribute. Nodes that are
            // not HTML elements are looked up with element id 0.
            const bool html = node < document.nodeCount &&
                              document.views.kind.data[node] == static_cast<std::uint8_t>(NodeKind::HtmlElement);
            const auto d = Attrs::ValueType(html ? document.views.elementId.data[node] : 0,
                                            document.views.attributeId.data[a]);
            // The payload is an index into the keyword list, so it is checked against the list's
            // length before use.
            if (d.kind != AttributeValueKind::Keyword || value.payload >= d.keywordCount) return {};
            return d.keywords[value.payload];
        }
        case AttributeValueKind::Number: {
            float f = document.AttributeNumber(a);
            // Negative zero compares equal to 0, and the assignment drops its sign.
            if (f == 0) f = 0;  // "-0" reads back as "0"
            char buffer[64];
            // Fixed notation keeps exponents out of the text, so 1e-7 reads as 0.0000001. If the
            // conversion fails, the result is empty.
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::fixed);
            formatted_.assign(buffer, r.ec == std::errc() ? r.ptr : buffer);
            return formatted_;
        }
        case AttributeValueKind::Integer:
        case AttributeValueKind::NonNegativeInteger: {
            char buffer[16];
            // The error code is not examined, so the value must fit in 16 characters; a 32-bit
            // integer needs at most 11 with its sign.
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, document.AttributeInteger(a));
            formatted_.assign(buffer, r.ptr);
            return formatted_;
        }
        case AttributeValueKind::TokenList: {
            // The joined text is kept for the last token list read, so asking again for the same
            // attribute does no work. The starting value kNoElement can't equal a, which was
            // checked against the attribute count above.
            if (joinedAttribute_ != a) {
                joined_.clear();
                for (std::uint32_t atom : document.AttributeAtoms(a)) {
                    if (!joined_.empty()) joined_.push_back(' ');
                    joined_ += document.Atom(atom);
                }
                joinedAttribute_ = a;
            }
            return joined_;
        }
        case AttributeValueKind::IdAtom:
        case AttributeValueKind::IdReference: return document.Atom(value.payload);
    }
    return {};
}

// Tells absent from empty: nullopt when the node lacks the attribute, an empty view when it is
// there without text.
std::optional<std::string_view> DomView::NodeAttribute(std::uint32_t node, std::uint16_t id, std::string_view name) {
    const Html::AttributeLookup a = document.FindAttribute(node, id, name);
    if (!a.found) return std::nullopt;
    return AttributeText(node, a.index);
}

bool DomView::HasAttribute(std::uint32_t node, std::uint16_t id, std::string_view name) const noexcept {
    return document.FindAttribute(node, id, name).found;
}

// Takes an element index, unlike NodeAttribute, and is the entry point that handles style and
// names with capitals.
std::optional<std::string_view> DomView::Attribute(std::uint32_t element, std::uint16_t id, std::string_view name) {
    if (element >= elements.size()) return std::nullopt;
    if (id == kStyleId) {
        const std::uint32_t s = styleAttribute[element];
        if (s == kNoElement) return std::nullopt;
        return document.AttributeTextBuffer(document.views.styleSources.data[s].text);
    }
    // Id 0 asks for a search by name, which expects lower case. The lowered string may die on
    // return because the result views the document or the view's own strings, not the name.
    if (id == 0 && HasUpper(name)) {
        const std::string lower = DomViewLower(name);
        return NodeAttribute(elements[element], 0, lower);
    }
    return NodeAttribute(elements[element], id, name);
}

std::optional<std::uint16_t> DomView::AttributeId(std::string_view name) noexcept {
    const auto r = HasUpper(name) ? Attrs::Id(DomViewLower(name)) : Attrs::Id(name);
    if (!r) return std::nullopt;
    return *r;
}

std::optional<std::uint8_t> DomView::ElementNameId(std::uint8_t ns, std::string_view name) noexcept {
    if (ns < 1 || ns > 3) return std::nullopt;
    // Only namespace 1 ignores case; names in namespaces 2 and 3 must match exactly.
    const auto r = ns == 1 && HasUpper(name) ? Names::Lookup(1, DomViewLower(name)) : Names::Lookup(ns, name);
    if (!r || *r == 0 || (ns == 1 && *r >= Names::kHtmlCount)) return std::nullopt;
    return *r;
}

// Gives the key an element has when its name has no usable id. With nullopt the document holds no
// such atom, so no element's atom key can match.
std::optional<std::uint32_t> DomView::NameKey(std::string_view name) const noexcept {
    const Html::AtomLookup a = HasUpper(name) ? document.FindAtom(DomViewLower(name)) : document.FindAtom(name);
    if (!a.found) return std::nullopt;
    return a.id | kNameKeyAtomBit;
}

// Returns an empty view for elements keyed by id; otherwise strips the marker bit to get the atom
// back.
std::string_view DomView::UnknownElementName(std::uint32_t element) const noexcept {
    if (element >= elements.size() || !(nameKey[element] & kNameKeyAtomBit)) return {};
    return document.Atom(nameKey[element] & ~kNameKeyAtomBit);
}

// Text nodes count as children here, since firstChild links nodes of all kinds.
bool DomView::HasChildren(std::uint32_t element) const noexcept {
    return element < elements.size() && document.views.firstChild.data[elements[element]] != Html::kNone;
}

// Finds the direction from content: the first strong character in tree order decides, and with
// none the answer is left-to-right. With children "123", a bdi holding Hebrew and then "abc", the
// digits are neutral, the bdi is passed over and "abc" gives false.
bool DomView::IsRightToLeft(std::uint32_t element) {
    if (element >= elements.size()) return false;
    const DomViewIds& ids = DomViewIds::Get();
    const auto& v = document.views;
    const std::uint32_t root = elements[element];
    auto isHtml = [&](std::uint32_t node, std::uint8_t id) {
        return v.kind.data[node] == static_cast<std::uint8_t>(NodeKind::HtmlElement) && v.elementId.data[node] == id;
    };
    // An input is judged by its value alone; a missing or neutral value gives false, and its
    // children are not walked.
    if (isHtml(root, ids.input)) {
        const auto value = NodeAttribute(root, ids.value, "value");
        return value && FirstStrongDirection(*value) == 2;
    }
    // Subtrees that don't take part in their ancestor's direction. A dir attribute excludes an
    // element only when it holds one of the three keywords, so an empty or unknown value leaves
    // its text in play.
    auto skipped = [&](std::uint32_t node) {
        if (v.kind.data[node] != static_cast<std::uint8_t>(NodeKind::HtmlElement)) return false;
        const std::uint8_t id = v.elementId.data[node];
        if (id == ids.bdi || id == ids.script || id == ids.style || id == ids.textarea) return true;
        const auto dir = NodeAttribute(node, ids.dir, "dir");
        return dir && (Quorvane::EqualsIgnoreAsciiCase(*dir, "ltr") || Quorvane::EqualsIgnoreAsciiCase(*dir, "rtl") ||
                       Quorvane::EqualsIgnoreAsciiCase(*dir, "auto"));
    };
    // Pre-order walk of the descendants without a stack: down, then across, then up.
    std::uint32_t node = v.firstChild.data[root];
    while (node != Html::kNone) {
        bool descend = false;
        if (v.kind.data[node] == static_cast<std::uint8_t>(NodeKind::Text)) {
            // Text with no strong character gives 0 and the walk goes on to the next node.
            if (const std::uint8_t d = FirstStrongDirection(document.NodeText(node))) return d == 2;
        } else {
            descend = !skipped(node);
        }
        if (descend && v.firstChild.data[node] != Html::kNone) {
            node = v.firstChild.data[node];
            continue;
        }
        while (node != root && v.nextSibling.data[node] == Html::kNone) node = v.parent.data[node];
        // Climbing back to the root ends the walk before the root's own siblings could be read.
        if (node == root) break;
        node = v.nextSibling.data[node];
    }
    return false;
}

// Decides for each dimension whether the chosen source or the img supplies it. Arguments and
// results are node indexes, not element indexes.
DimensionSourceNodes DomView::DimensionSources(std::uint32_t img, std::uint32_t source) {
    const DomViewIds& ids = DomViewIds::Get();
    DimensionSourceNodes out{img, img, img};
    if (source == kNoElement || source == img || source >= document.nodeCount) return out;
    const auto w = document.FindAttribute(source, ids.width, "width");
    const auto h = document.FindAttribute(source, ids.height, "height");
    // The source takes over as soon as it has either attribute. With only a width that parses, the
    // width comes from the source, while height and aspect become kNoElement instead of falling
    // back to the img.
    if (!w.found && !h.found) return out;
    // Dimension attributes may be stored typed; their text is what parses.
    auto text = [&](const Html::AttributeLookup& a) { return std::string(AttributeText(source, a.index)); };
    // The texts are copied because both reads may format into the same string, and the second
    // would overwrite the first.
    const std::string wt = w.found ? text(w) : std::string(), ht = h.found ? text(h) : std::string();
    out.width = !w.found ? kNoElement : ParseDimensionValue(wt) ? source : img;
    out.height = !h.found ? kNoElement : ParseDimensionValue(ht) ? source : img;
    // The aspect needs both attributes, and uses the integer parser, so a value good enough for a
    // width may still send the aspect back to the img.
    out.aspect = !(w.found && h.found) ? kNoElement
                 : ParseDimensionInteger(wt) && ParseDimensionInteger(ht) ? source : img;
    return out;
}

// Sorts the keys into three groups first, then visits each element's attributes once. With the
// keys style, a known id and an unknown name, an element that has the first and third gets 1 | 4 =
// 5.
void DomView::AttributePresence(std::span<const AttributeKey> keys, std::span<std::uint32_t> words) const noexcept {
    std::uint32_t styleBits = 0;
    std::uint32_t idMask[Attrs::kKnownCount + 1] = {};
    struct NameBit {
        std::uint32_t atom, bit;
    };
    NameBit names[32];
    std::uint32_t nameCount = 0;
    // Keys past the 32nd are ignored; this also keeps the shift below in range and the names array
    // from overflowing.
    const std::size_t used = std::min<std::size_t>(keys.size(), 32);
    for (std::size_t i = 0; i < used; ++i) {
        const std::uint32_t bit = 1u << i;
        if (keys[i].id == kStyleId) {
            styleBits |= bit;
        } else if (keys[i].id != 0) {
            // Known ids index straight into a table of masks, so the cost per attribute doesn't
            // grow with the keys. Two keys with the same id both get their bits.
            if (keys[i].id <= Attrs::kKnownCount) idMask[keys[i].id] |= bit;
        } else if (const Html::AtomLookup a = document.FindAtom(keys[i].name); a.found) {
            // A name without an atom cannot occur in the document, so it is left out and its bit
            // stays 0 in every word.
            names[nameCount++] = {a.id, bit};
        }
    }
    const auto& v = document.views;
    // Words beyond the last element are left untouched, and elements beyond the last word are not
    // read.
    const std::size_t count = std::min(words.size(), elements.size());
    for (std::size_t e = 0; e < count; ++e) {
        std::uint32_t w = styleAttribute[e] != kNoElement ? styleBits : 0;
        const std::uint32_t node = elements[e];
        const std::uint32_t first = v.firstAttribute.data[node], n = v.attributeCount.data[node];
        for (std::uint32_t a = first; a < first + n; ++a) {
            const std::uint16_t id = v.attributeId.data[a];
            if (id != 0) {
                if (id <= Attrs::kKnownCount) w |= idMask[id];
                continue;
            }
            for (std::uint32_t k = 0; k < nameCount; ++k)
                if (names[k].atom == v.attributeNameAtom.data[a]) w |= names[k].bit;
        }
        words[e] = w;
    }
}

namespace {
// Passes on the keys an element adds to the filter. The upper half tells id, class and element
// name apart, so one atom used as both an id and a class gives two keys. An element of kind 1 with
// id 5 gives 0x300000105. Adding and removing both go through here, so they handle the same keys.
template <class F>
void ForEachAncestorKey(const DomView& view, std::uint32_t e, F&& f) {
    // Atom 0 stands for no id and must not become a key.
    if (view.idAtom[e] != 0) f((std::uint64_t(1) << 32) | view.idAtom[e]);
    for (std::uint32_t atom : view.classes[e]) f((std::uint64_t(2) << 32) | atom);
    f((std::uint64_t(3) << 32) | (std::uint64_t(view.kind[e]) << 8) | view.elementId[e]);
}
}  // namespace

void DomView::AddToAncestorFilter(Css::CascadeOutput& output, std::uint32_t element) const noexcept {
    if (!output.scratch || element >= elements.size()) return;
    Css::AncestorFilter& filter = output.scratch->ancestorFilter;
    ForEachAncestorKey(*this, element,
                       [&](std::uint64_t key) { Css::AncestorFilter::Add(filter, Css::HashSelectorKey(key)); });
}

// Undoes AddToAncestorFilter for an element that was added before. It doesn't check the scratch or
// the index; SyncAncestorFilter has tested the scratch before calling.
void DomView::RemoveFromAncestorFilter(Css::CascadeOutput& output, std::uint32_t element) const noexcept {
    Css::AncestorFilter& filter = output.scratch->ancestorFilter;
    ForEachAncestorKey(*this, element,
                       [&](std::uint64_t key) { Css::AncestorFilter::Remove(filter, Css::HashSelectorKey(key)); });
}

// Makes the stack hold the chain from the root down to p, with the filter holding the same
// elements. If the stack is 0, 1, 2 and the chain of p = 4 is 0, 1, 4, element 2 is popped, 0 and
// 1 stay, and 4 is pushed.
void DomView::SyncAncestorFilter(Css::CascadeOutput& output, std::uint32_t& depth, std::uint32_t p) const noexcept {
    if (!output.scratch) return;
    std::uint32_t* stack = output.path.items;
    // An index out of range is treated as no parent, which empties the stack.
    if (p != kNoElement && p >= elements.size()) p = kNoElement;
    // Length of p's chain (from the depths, so deep pages stay linear); only the part of the
    // stack that is not a prefix of it goes. Every parent link followed below pops or pushes
    // one stack entry, so a document's walk costs its pushes and pops.
    const std::uint32_t length = p == kNoElement ? 0 : elementDepth[p] + 1;
    // Leaves the stack, the depth and the filter as they were.
    if (length > output.path.count) return;  // a path not sized for this document
    auto pop = [&] { RemoveFromAncestorFilter(output, stack[--depth]); };
    while (depth > length) pop();
    std::uint32_t x = p;
    // When the new chain is longer than the stack, climbs from p until x sits at the level of the
    // stack's top entry, so the two can be compared.
    for (std::uint32_t level = length; level > depth; --level, ++ancestorSteps) x = parent[x];
    // Pops and climbs together, one level at a time, until both chains meet at the same element.
    // Below that point they agree, because an element has one parent.
    while (depth > 0 && stack[depth - 1] != x) {
        pop();
        x = parent[x];
        ++ancestorSteps;
    }
    const std::uint32_t kept = depth;
    x = p;
    // Parent links lead upwards, so the new entries are written from the deepest slot down to the
    // first free one.
    for (std::uint32_t level = length; level > kept; --level, ++ancestorSteps) {
        stack[level - 1] = x;
        AddToAncestorFilter(output, x);
        x = parent[x];
    }
    // The depth is set only after all slots above kept are filled and added to the filter.
    depth = length;
}

std::optional<std::string_view> FindLinkHref(const CompiledPage& page, std::uint32_t node) {
    if (!page.document) return std::nullopt;
    const Html::DomStorage& d = *page.document;
    const DomViewIds& ids = DomViewIds::Get();
    // Starts at the node itself, so a link finds its own href. A parent index outside the document
    // ends the climb.
    for (std::uint32_t n = node; n < d.nodeCount; n = d.views.parent.data[n]) {
        if (d.views.kind.data[n] != static_cast<std::uint8_t>(NodeKind::HtmlElement)) continue;
        const std::uint8_t id = d.views.elementId.data[n];
        if (id != ids.a && id != ids.area) continue;
        const Html::AttributeLookup a = d.FindAttribute(n, ids.href, "href");
        // An a or area without href doesn't stop the search; an outer one may still supply it. The
        // result is a view of the document's text.
        if (a.found) return d.AttributeValue(a.index);
    }
    return std::nullopt;
}

// Looks for href only, and returns an owned copy that stays valid without the page.
std::optional<std::string> FindAncestorAttribute(const CompiledPage& page, std::uint32_t node) {
    const auto href = FindLinkHref(page, node);
    if (!href) return std::nullopt;
    return std::string(*href);
}

}  // namespace Oskeldar::Brevanta::Compile
