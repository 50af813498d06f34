#include "Html/HtmlDump.h"

#include <charconv>
#include <cstring>

#include "Html/Tokenizer.h"
#include "Html/TreeBuilder.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Html {
namespace {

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

void AppendQuoted(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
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

std::string_view ElementName(const DomStorage& d, std::uint32_t node) {
    const std::uint8_t kind = d.views.kind.data[node];
    const std::uint8_t id = d.views.elementId.data[node];
    if (id != 0) {
        auto n = ElementNames::Name(kind, id);
        if (n) return *n;
    }
    return d.Atom(d.views.nameAtom.data[node]);
}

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
            const bool html = d.views.kind.data[node] == static_cast<std::uint8_t>(NodeKind::HtmlElement);
            auto desc = AttributeNames::ValueType(html ? d.views.elementId.data[node] : 0, id);
            out += "=kw(";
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

std::string DumpDocument(const DomStorage& d, const DumpOptions& o) {
    std::string out;
    const TableViews& v = d.views;
    // Depth of each node from its parent chain; nodes are in creation order, parents first.
    std::string depth(d.nodeCount, '\0');
    for (std::uint32_t n = 0; n < d.nodeCount; ++n) {
        const std::uint32_t p = v.parent.data[n];
        depth[n] = p == kNone ? 0 : static_cast<char>(std::min<int>(depth[p] + 1, 120));
    }
    // Walk in tree order so the indentation reads as the tree.
    for (std::uint32_t root = 0; root < d.nodeCount; ++root) {
        if (v.parent.data[root] != kNone) continue;
        std::uint32_t n = root;
        while (n != kNone) {
            if (o.indices) {
                out.push_back('#');
                AppendNumber(out, n);
                out.push_back(' ');
            }
            out.append(2 * static_cast<std::size_t>(depth[n]), ' ');
            const std::uint8_t kind = v.kind.data[n];
            if (kind == 0) {
                AppendQuoted(out, d.NodeText(n));
            } else {
                if (kind == 2) out += "svg:";
                if (kind == 3) out += "math:";
                out += ElementName(d, n);
                const std::uint32_t first = v.firstAttribute.data[n];
                for (std::uint32_t a = first; a < first + v.attributeCount.data[n]; ++a) AppendAttribute(out, d, n, a);
            }
            if (o.offsets) {
                out += " @";
                AppendNumber(out, v.sourceOffset.data[n]);
            }
            out.push_back('\n');
            if (v.firstChild.data[n] != kNone) {
                n = v.firstChild.data[n];
                continue;
            }
            while (n != kNone && n != root && v.nextSibling.data[n] == kNone) n = v.parent.data[n];
            if (n == kNone || n == root) break;
            n = v.nextSibling.data[n];
        }
    }
    if (d.styleSourceCount) {
        out += "style sources:\n";
        for (std::uint32_t i = 0; i < d.styleSourceCount; ++i) {
            const StyleSource& s = v.styleSources.data[i];
            out += "  ";
            out += s.kind == StyleSourceKind::StyleElement ? "element " : s.kind == StyleSourceKind::LinkStylesheet ? "link " : "attribute ";
            AppendNodeLabel(out, d, s.node, o);
            out.push_back(' ');
            AppendQuoted(out, s.kind == StyleSourceKind::StyleElement ? d.NodeTextBuffer(s.text) : d.AttributeTextBuffer(s.text));
            if (s.media) {
                out += " media=";
                AppendQuoted(out, d.AttributeTextBuffer(s.media));
            }
            out.push_back('\n');
        }
    }
    if (d.hasTitle || d.hasLang || d.declaredEncoding || d.hasViewport || d.hasBaseHref || d.limitedQuirks) {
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
        if (d.declaredEncoding) {
            out += " encoding=";
            auto name = Encodings::Name(d.declaredEncoding);
            out += name ? *name : std::string_view("?");
        }
        if (d.hasViewport) {
            out += " viewport=";
            AppendQuoted(out, d.AttributeTextBuffer(d.viewportContent));
        }
        if (d.hasBaseHref) {
            out += " base=";
            AppendQuoted(out, d.AttributeTextBuffer(d.baseHref));
        }
        out.push_back('\n');
    }
    if (d.noteCount) {
        out += "notes:\n";
        for (std::uint32_t i = 0; i < d.noteCount; ++i) {
            const ParseNote& n = v.notes.data[i];
            out += "  ";
            AppendNumber(out, n.code);
            out.push_back(' ');
            out += NoteName(n.code);
            if (n.node != kNone) {
                out.push_back(' ');
                AppendNodeLabel(out, d, n.node, o);
            }
            if (o.offsets) {
                out += " @";
                AppendNumber(out, n.offset);
            }
            out.push_back('\n');
        }
    }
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
            out.push_back('\n');
        }
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Html
