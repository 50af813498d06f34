/*
 * Turns a parsed document into text, and separately checks that the node table has the shape the
 * rest of the code relies on. The listing is written by one routine that appends to a string
 * through a small writer; with a sink the string is emptied chunk by chunk, without one it grows
 * into the returned result. The routine walks the tree through parent, first child and next
 * sibling links without recursion, so nesting depth costs no call stack. After the nodes come
 * style sources, facts, notes and errors, each section left out when it has nothing to show. The
 * shape check reads the same tables and stops at the first break it meets.
 */
#include "Html/HtmlDump.h"

#include <charconv>
#include <cstring>

#include "Html/EncodingSniffing.h"
#include "Html/Tokenizer.h"
#include "Html/TreeBuilder.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Html {
namespace {

// The longest 64-bit value has 20 digits, so 24 bytes hold any input and the conversion result
// needs no error check. to_chars writes no terminator, which is why the append uses r.ptr as the
// end.
void AppendNumber(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void AppendSigned(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Escapes quotes, backslashes and control bytes, so a value with line breaks in it still fills a
// single line of the listing. Bytes from 0x80 up pass through unchanged, which keeps UTF-8
// sequences whole.
void AppendQuoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    // The loop variable must be unsigned: as a signed char, a byte such as 0xC3 would be negative,
    // pass the c < 0x20 test and index outside the hex digits.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    // Two hex digits, high half first: 0x1B gives 1 and 11, written as \x1b.
                    out += "\\x";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

// An id of 0 means the element has no entry in the static name table, so its name comes from the
// atom stored with the node. The atom is also the fallback when the table has no name for this
// kind and id.
std::string_view ElementName(const DomStorage& d, std::uint32_t node) {
    const std::uint8_t kind = d.views.kind.data[node];
    const std::uint8_t id = d.views.elementId.data[node];
    if (id != 0) {
        auto n = ElementNames::Name(kind, id);
        if (n) return *n;
    }
    return d.Atom(d.views.nameAtom.data[node]);
}

// Names a node inside the style source and note lines: "#7" with indices on, otherwise "text" or a
// tag such as "<svg:path>". With indices off, two nodes of the same name give the same label.
void AppendNodeLabel(std::string& out, const DomStorage& d, std::uint32_t node, const DumpOptions& o) {
    if (o.indices) {
        out.push_back('#');
        AppendNumber(out, node);
        return;
    }
    const std::uint8_t kind = d.views.kind.data[node];
    if (kind == 0) {
        out += "text";
        return;
    }
    out.push_back('<');
    if (kind == 2) out += "svg:";
    if (kind == 3) out += "math:";
    out += ElementName(d, node);
    out.push_back('>');
}

// Writes one attribute row, with the form after the name telling which typed value was stored: a
// quoted string for text, nothing for a boolean, and a tagged form such as "=int(5)" for the rest.
// The payload and second fields change meaning with the kind, so a new kind needs its own case
// here or it prints as a bare name.
void AppendAttribute(std::string& out, const DomStorage& d, std::uint32_t node, std::uint32_t a) {
    const std::uint16_t id = d.views.attributeId.data[a];
    const AttributeValue& v = d.views.attributeValue.data[a];
    out.push_back(' ');
    out += id ? AttributeNames::NameOf(id) : d.Atom(d.views.attributeNameAtom.data[a]);
    switch (v.kind) {
        case AttributeValueKind::Text:
            out.push_back('=');
            AppendQuoted(out, d.AttributeTextBuffer(MakeTextRef(v.payload, v.second)));
            break;
        case AttributeValueKind::Boolean: break;
        case AttributeValueKind::Keyword: {
            // Element ids count only within their kind, so an svg or math element asks with id 0
            // instead of an id that would be read as some HTML element.
            const bool html = d.views.kind.data[node] == static_cast<std::uint8_t>(NodeKind::HtmlElement);
            auto desc = AttributeNames::ValueType(html ? d.views.elementId.data[node] : 0, id);
            out += "=kw(";
            // A keyword is stored as its position in the attribute's keyword list. A payload past
            // the list's end, or a missing list, prints as the plain number, so the array is never
            // read out of range.
            if (desc.keywords && v.payload < desc.keywordCount) {
                AppendQuoted(out, desc.keywords[v.payload]);
            } else {
                AppendNumber(out, v.payload);
            }
            out.push_back(')');
            break;
        }
        case AttributeValueKind::Integer:
            out += "=int(";
            // The payload is unsigned storage for a signed value: 0xFFFFFFFF prints as -1.
            AppendSigned(out, static_cast<std::int32_t>(v.payload));
            out.push_back(')');
            break;
        case AttributeValueKind::NonNegativeInteger:
            out += "=uint(";
            AppendNumber(out, v.payload);
            out.push_back(')');
            break;
        case AttributeValueKind::Number: {
            float f;
            // The payload holds the bits of a float, so they are copied and not converted:
            // 0x3FC00000 prints as 1.5, where a cast would give about 1.07 billion.
            std::memcpy(&f, &v.payload, sizeof f);
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, f);
            out += "=num(";
            out.append(buf, r.ptr);
            out.push_back(')');
            break;
        }
        case AttributeValueKind::Url:
            out += "=url(";
            AppendQuoted(out, d.AttributeTextBuffer(MakeTextRef(v.payload, v.second)));
            out.push_back(')');
            break;
        case AttributeValueKind::TokenList: {
            out += "=[";
            // Here payload is the first row in classEntries and second is the count: payload 10
            // and second 3 read rows 10, 11 and 12. An empty list prints "=[]".
            for (std::uint32_t i = 0; i < v.second; ++i) {
                if (i) out.push_back(' ');
                out += d.Atom(d.views.classEntries.data[v.payload + i]);
            }
            out.push_back(']');
            break;
        }
        case AttributeValueKind::IdAtom:
            out += "=#";
            out += d.Atom(v.payload);
            break;
        case AttributeValueKind::IdReference:
            out += "=->";
            out += d.Atom(v.payload);
            break;
    }
}

}  // namespace

namespace {

constexpr std::size_t kChunkBytes = 65536;
constexpr std::uint32_t kIndentCap = 120;  // deeper lines stay at this indent and name their depth

// Hands the listing over in chunks, so that a huge document never sits whole in memory.
struct Writer {
    std::string& out;
    DumpSink sink;
    void* context;
    void EndLine() {
        out.push_back('\n');
        // The size is tested only at the end of a line, so a chunk ends on a whole line and can
        // exceed kChunkBytes by the length of its last one. A long text node makes one long line,
        // and so one larger chunk.
        if (sink && out.size() >= kChunkBytes) Flush();
    }
    void Flush() {
        if (sink && !out.empty()) sink(context, out.data(), out.size());
        if (sink) out.clear();
    }
};

void Dump(const DomStorage& d, const DumpOptions& o, Writer& w) {
    std::string& out = w.out;
    const TableViews& v = d.views;
    // Walk in tree order so the indentation reads as the tree; the depth follows the walk,
    // since a node can be moved under one created after it.
    for (std::uint32_t root = 0; root < d.nodeCount; ++root) {
        // A document may have several roots, each listed from depth 0. Other nodes are skipped
        // here because the walk from their root reaches them.
        if (v.parent.data[root] != kNone) continue;
        std::uint32_t n = root, depth = 0;
        while (n != kNone) {
            if (o.indices) {
                out.push_back('#');
                AppendNumber(out, n);
                out += " ^";
                if (v.parent.data[n] == kNone) out.push_back('-');
                else AppendNumber(out, v.parent.data[n]);
                out.push_back(' ');
            }
            // At depth 3 this writes 6 spaces. At depth 121 it writes 240, the same as at 120, and
            // the line then adds "[depth 121]". Without the cap a deeply nested document would
            // give a listing that grows with the square of its depth.
            out.append(2 * static_cast<std::size_t>(std::min(depth, kIndentCap)), ' ');
            if (depth > kIndentCap) {
                out += "[depth ";
                AppendNumber(out, depth);
                out += "] ";
            }
            const std::uint8_t kind = v.kind.data[n];
            if (kind == 0) {
                AppendQuoted(out, d.NodeText(n));
            } else {
                if (kind == 2) out += "svg:";
                if (kind == 3) out += "math:";
                out += ElementName(d, n);
                // A node's attributes lie in consecutive rows: first 8 and count 2 give rows 8 and
                // 9. With a count of 0 the loop does not run, whatever first holds.
                const std::uint32_t first = v.firstAttribute.data[n];
                for (std::uint32_t a = first; a < first + v.attributeCount.data[n]; ++a) AppendAttribute(out, d, n, a);
            }
            if (o.offsets) {
                out += " @";
                AppendNumber(out, v.sourceOffset.data[n]);
            }
            w.EndLine();
            if (v.firstChild.data[n] != kNone) {
                n = v.firstChild.data[n];
                ++depth;
                continue;
            }
            // From a last child, climb until a node with a next sibling turns up, taking one off
            // depth for each step. If node 5 at depth 3 ends its list and its parent 4 has sibling
            // 6, one step up gives depth 2 and the walk goes on at 6. Stopping at the root keeps
            // the walk from running into another tree.
            while (n != kNone && n != root && v.nextSibling.data[n] == kNone) {
                n = v.parent.data[n];
                --depth;
            }
            if (n == kNone || n == root) break;
            n = v.nextSibling.data[n];
        }
    }
    if (d.styleSourceCount) {
        // Section headings bypass EndLine, so they leave together with the line after them or in
        // the final flush.
        out += "style sources:\n";
        for (std::uint32_t i = 0; i < d.styleSourceCount; ++i) {
            const StyleSource& s = v.styleSources.data[i];
            out += "  ";
            out += s.kind == StyleSourceKind::StyleElement ? "element " : s.kind == StyleSourceKind::LinkStylesheet ? "link " : "attribute ";
            AppendNodeLabel(out, d, s.node, o);
            out.push_back(' ');
            // A style element's text lies in the node text buffer and the other sources' in the
            // attribute buffer. A text reference has meaning only in its own buffer, so this
            // choice must follow the kind.
            AppendQuoted(out, s.kind == StyleSourceKind::StyleElement ? d.NodeTextBuffer(s.text) : d.AttributeTextBuffer(s.text));
            if (s.media) {
                out += " media=";
                AppendQuoted(out, d.AttributeTextBuffer(s.media));
            }
            w.EndLine();
        }
    }
    // This condition has to list each fact printed below it. A fact added only inside the block
    // would go missing from documents that have no other.
    if (d.hasTitle || d.hasLang || d.declaredEncoding || d.encoding || d.hasViewport || d.hasBaseHref ||
        d.limitedQuirks) {
        out += "facts:";
        if (d.limitedQuirks) out += " mode=limited-quirks";
        if (d.hasTitle) {
            out += " title=";
            AppendQuoted(out, d.NodeTextBuffer(d.title));
        }
        if (d.hasLang) {
            out += " lang=";
            AppendQuoted(out, d.AttributeTextBuffer(d.lang));
        }
        // The declared encoding is printed apart from the one used for decoding, since the two can
        // differ. An id without a name prints as "?".
        if (d.declaredEncoding) {
            out += " encoding=";
            auto name = Encodings::Name(d.declaredEncoding);
            out += name ? *name : std::string_view("?");
        }
        if (d.encoding) {
            out += " decoded=";
            auto name = Encodings::Name(d.encoding);
            out += name ? *name : std::string_view("?");
            out += " (";
            out += EncodingSourceName(static_cast<EncodingSource>(d.encodingSource));
            out += ')';
        }
        if (d.hasViewport) {
            out += " viewport=";
            AppendQuoted(out, d.AttributeTextBuffer(d.viewportContent));
        }
        if (d.hasBaseHref) {
            out += " base=";
            AppendQuoted(out, d.AttributeTextBuffer(d.baseHref));
        }
        w.EndLine();
    }
    if (d.noteCount) {
        out += "notes:\n";
        for (std::uint32_t i = 0; i < d.noteCount; ++i) {
            const ParseNote& n = v.notes.data[i];
            out += "  ";
            AppendNumber(out, n.code);
            out.push_back(' ');
            out += NoteName(n.code);
            // Some notes concern no node, such as the one for an ignored frameset tag, and carry
            // kNone.
            if (n.node != kNone) {
                out.push_back(' ');
                AppendNodeLabel(out, d, n.node, o);
            }
            if (o.offsets) {
                out += " @";
                AppendNumber(out, n.offset);
            }
            w.EndLine();
        }
    }
    // The total can exceed the number kept, and only the kept ones have rows: "errors (100 of
    // 250):" is followed by 100 lines. The loop must therefore run to kept and not to total.
    if (d.errors.total) {
        out += "errors (";
        AppendNumber(out, d.errors.kept);
        out += " of ";
        AppendNumber(out, d.errors.total);
        out += "):\n";
        for (std::uint32_t i = 0; i < d.errors.kept; ++i) {
            const ParseError e = d.errors.table.data[i];
            out += "  ";
            AppendNumber(out, ParseErrorCode(e));
            out.push_back(' ');
            out += ParseErrorName(ParseErrorCode(e));
            if (o.offsets) {
                out += " @";
                AppendNumber(out, ParseErrorOffset(e));
            }
            w.EndLine();
        }
    }
}

}  // namespace

std::string DumpDocument(const DomStorage& d, const DumpOptions& o) {
    std::string out;
    Writer w{out, nullptr, nullptr};
    Dump(d, o, w);
    return out;
}

// The reserve leaves 4096 bytes beyond the threshold, so ordinary lines that overshoot it need no
// new allocation. The sink is called before this function returns, and the bytes it gets are valid
// only during the call, because the buffer is reused.
void StreamDocument(const DomStorage& d, const DumpOptions& o, DumpSink sink, void* context) {
    std::string out;
    out.reserve(kChunkBytes + 4096);
    Writer w{out, sink, context};
    Dump(d, o, w);
    // EndLine hands over only full chunks, so without this flush the tail would be lost, and with
    // it the whole listing of a small document.
    w.Flush();
}

// Runs its checks in an order where later ones lean on earlier ones: first each node and its child
// list, then the walk over the links, then the rows that refer to nodes.
std::string FirstTreeFault(const DomStorage& d) {
    const TableViews& v = d.views;
    const std::uint32_t n = d.nodeCount;
    auto fault = [](const char* what, std::uint32_t node) { return std::string(what) + " at node " + std::to_string(node); };
    const auto text = static_cast<std::uint8_t>(NodeKind::Text);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (v.treeOrder.data[i] != i) return fault("tree order is not the index", i);
        const std::uint32_t p = v.parent.data[i];
        // The test p >= i comes before the read of kind, so a parent index out of range is
        // reported and never used. It also makes each parent chain strictly falling, so it cannot
        // loop.
        if (p != kNone && (p >= i || v.kind.data[p] == text)) return fault("parent after its child or a text node", i);
        if (v.kind.data[i] == text && v.firstChild.data[i] != kNone) return fault("a text node with children", i);
        // The child list: parents, order, the last child and the element links.
        std::uint32_t last = kNone, lastElement = kNone;
        for (std::uint32_t c = v.firstChild.data[i]; c != kNone; c = v.nextSibling.data[c]) {
            // The range test must come first, because the rest reads the table at c. Requiring
            // rising indices also ends the loop on a circular list: after 2 and 5, a link back to
            // 2 fails as 2 <= 5.
            if (c >= n || v.parent.data[c] != i || (last != kNone && c <= last)) return fault("a broken child list", i);
            if (v.kind.data[c] != text) {
                // Text nodes are left out of the element links: for children p, text, b the link
                // of b must name p, and that of p must be kNone.
                if (v.previousElementSibling.data[c] != lastElement) return fault("a wrong previous element sibling", c);
                lastElement = c;
            }
            last = c;
        }
        // A node without children leaves both values at kNone, so its stored links must be kNone
        // too.
        if (v.lastChild.data[i] != last) return fault("a wrong last child", i);
        if (v.lastElementChild.data[i] != lastElement) return fault("a wrong last element child", i);
    }
    // Pre-order by the links from each root gives the indices one after another.
    std::uint32_t expected = 0;
    for (std::uint32_t root = 0; root < n; ++root) {
        if (v.parent.data[root] != kNone) continue;
        std::uint32_t at = root;
        while (at != kNone) {
            // With root 0, children 1 and 3, and 2 under 1, the walk gives 0, 1, 2, 3 and matches
            // the counter at each step. Any node reached early, late or twice differs from it.
            if (at != expected++) return fault("the links do not walk in index order", at);
            if (v.firstChild.data[at] != kNone) {
                at = v.firstChild.data[at];
                continue;
            }
            while (at != kNone && at != root && v.nextSibling.data[at] == kNone) at = v.parent.data[at];
            at = (at == kNone || at == root) ? kNone : v.nextSibling.data[at];
        }
    }
    // Catches nodes at the end of the table that no child list names. If node 1 has parent 0 but
    // node 0 has no first child, the counter stops at 1 of 2.
    if (expected != n) return fault("nodes outside every tree", expected);
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t a = v.firstAttribute.data[i]; a < v.firstAttribute.data[i] + v.attributeCount.data[i]; ++a)
            if (a >= d.attributeCount || v.attributeOwner.data[a] != i) return fault("an attribute row of another owner", i);
    for (std::uint32_t s = 0; s < d.styleSourceCount; ++s)
        if (v.styleSources.data[s].node >= n) return fault("a style source of no node", s);
    for (std::uint32_t s = 0; s < d.noteCount; ++s)
        if (v.notes.data[s].node != kNone && v.notes.data[s].node >= n) return fault("a note of no node", s);
    return {};
}

}  // namespace Oskeldar::Brevanta::Html
