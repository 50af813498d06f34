#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Html/DocumentStorage.h"
#include "Html/HtmlDump.h"
#include "Html/Tokenizer.h"
#include "Html/TreeBuilder.h"

namespace Oskeldar::Brevanta::Html::Testing {

inline std::span<const unsigned char> Bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

struct Parsed {
    DocumentStorage storage;
    Core::Result<DomStorage> dom{Core::Fail(Core::Error::NotImplemented)};
};

inline Parsed Parse(std::string_view html, bool fastRuns = true,
                    TreeBuilder::FormattingCounts* counts = nullptr) {
    Parsed p;
    p.storage = DocumentStorage::Create(PlanDocumentStorage(html.size()), Quorvane::VirtualMemoryBackend());
    p.dom = TreeBuilder::Build(Bytes(html), p.storage.Working(), TreeBuilder::Options{fastRuns, counts});
    return p;
}

// The dump without indices and offsets: what the tree-builder table tests compare.
inline std::string Tree(std::string_view html, bool fastRuns = true) {
    Parsed p = Parse(html, fastRuns);
    if (!p.dom) return std::string("failed: ") + std::string(Core::ErrorName(p.dom.error()));
    return DumpDocument(*p.dom, DumpOptions{false, false});
}

// One token as text: C"..."@pos, S<name attrs/>@pos, E</name>@pos, #"comment"@pos,
// !name pub sys q@pos, EOF@pos.
inline std::string Describe(const HtmlToken& t) {
    auto sv = [](const unsigned char* p, std::uint64_t n) { return std::string(reinterpret_cast<const char*>(p), n); };
    std::string s;
    switch (t.type) {
        case HtmlTokenType::Character: s = "C\"" + sv(t.name, t.nameLength) + "\""; break;
        case HtmlTokenType::StartTag:
            s = "S<" + sv(t.name, t.nameLength);
            for (std::uint64_t i = 0; i < t.attributeCount; ++i)
                s += " " + sv(t.attributes[i].name, t.attributes[i].nameLength) + "=\"" +
                     sv(t.attributes[i].value, t.attributes[i].valueLength) + "\"@" +
                     std::to_string(t.attributes[i].position);
            s += t.selfClosing ? "/>" : ">";
            break;
        case HtmlTokenType::EndTag: s = "E</" + sv(t.name, t.nameLength) + (t.selfClosing ? "/>" : ">"); break;
        case HtmlTokenType::Comment: s = "#\"" + sv(t.name, t.nameLength) + "\""; break;
        case HtmlTokenType::Doctype:
            s = "!" + (t.hasName ? sv(t.name, t.nameLength) : std::string("-"));
            s += t.hasPublicId ? " p\"" + sv(t.publicId, t.publicIdLength) + "\"" : " -";
            s += t.hasSystemId ? " s\"" + sv(t.systemId, t.systemIdLength) + "\"" : " -";
            if (t.forceQuirks) s += " quirks";
            break;
        case HtmlTokenType::EndOfFile: s = "EOF"; break;
    }
    return s + "@" + std::to_string(t.position);
}

struct TokenRun {
    std::vector<std::string> tokens;                    // as produced (text may be split)
    std::vector<std::pair<int, std::uint32_t>> errors;  // code, offset
    Core::Error failure = Core::Error::NoError;
    bool failed = false;
};

// Tokenizes with no tree builder: the tokenizer stays in the data state, except that a
// start tag named in `rawState` switches it the way the tree builder would.
inline TokenRun Tokenize(std::string_view input, bool fastRuns, bool cdataAllowed = false) {
    TokenRun r;
    DocumentStorage storage = DocumentStorage::Create(PlanDocumentStorage(input.size()), Quorvane::VirtualMemoryBackend());
    DomStorage dom;
    if (!dom.Reset(storage.Working())) {
        r.failed = true;
        return r;
    }
    Tokenizer tok;
    tok.Init(Bytes(input), dom, Tokenizer::Options{fastRuns});
    tok.SetCdataAllowed(cdataAllowed);
    for (int guard = 0; guard < 1000000; ++guard) {
        auto t = tok.NextToken();
        if (!t) {
            r.failed = true;
            r.failure = t.error();
            break;
        }
        r.tokens.push_back(Describe(*t));
        if (t->type == HtmlTokenType::StartTag) {
            std::string_view n = t->Name();
            if (n == "title" || n == "textarea") tok.SetState(kRcdata);
            else if (n == "style" || n == "xmp" || n == "iframe" || n == "noembed" || n == "noframes") tok.SetState(kRawtext);
            else if (n == "script") tok.SetState(kScriptData);
            else if (n == "plaintext") tok.SetState(kPlaintext);
        }
        tok.SetCdataAllowed(cdataAllowed);
        if (t->type == HtmlTokenType::EndOfFile) break;
    }
    for (std::uint32_t i = 0; i < dom.errors.kept; ++i)
        r.errors.emplace_back(ParseErrorCode(dom.errors.table.data[i]), ParseErrorOffset(dom.errors.table.data[i]));
    return r;
}

// Adjacent character tokens joined (first position kept), for readable expectations.
inline std::string Joined(const TokenRun& r) {
    std::string out;
    std::string pendingText;
    std::string pendingPos;
    auto flush = [&] {
        if (!pendingPos.empty()) {
            out += "C\"" + pendingText + "\"@" + pendingPos + " ";
            pendingText.clear();
            pendingPos.clear();
        }
    };
    for (const std::string& t : r.tokens) {
        if (t.size() > 1 && t[0] == 'C' && t[1] == '"') {
            std::size_t at = t.rfind("\"@");
            if (pendingPos.empty()) pendingPos = t.substr(at + 2);
            pendingText += t.substr(2, at - 2);
        } else {
            flush();
            out += t + " ";
        }
    }
    flush();
    if (!out.empty()) out.pop_back();
    return out;
}

inline std::string Errors(const TokenRun& r) {
    std::string out;
    for (auto [c, o] : r.errors) out += (out.empty() ? "" : " ") + std::to_string(c) + "@" + std::to_string(o);
    return out;
}

}  // namespace Oskeldar::Brevanta::Html::Testing
