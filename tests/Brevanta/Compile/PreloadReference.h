#pragma once
// The tags the HTML tokenizer emits for a document, as the preload scan notes them: offset,
// lower-case name, "/" before an end tag's. The text states are switched as the scan
// assumes the tree builder does (style, script, title and the rest outside svg and math,
// plaintext to the end); what the scan finds by itself is held to this.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Host/Arena.h"
#include "Html/DocumentStorage.h"
#include "Html/Tokenizer.h"

namespace PreloadReference {

inline bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

inline std::vector<std::pair<std::uint64_t, std::string>> TokenizerTags(std::string_view html) {
    using namespace Oskeldar::Brevanta::Html;
    std::vector<std::pair<std::uint64_t, std::string>> tags;
    DocumentStorage storage =
        DocumentStorage::Create(PlanDocumentStorage(html.size()), Oskeldar::Quorvane::VirtualMemoryBackend());
    DomStorage dom;
    if (storage.Failed() || !dom.Reset(storage.Working())) return tags;
    Tokenizer tokenizer;
    tokenizer.Init({reinterpret_cast<const unsigned char*>(html.data()), html.size()}, dom);
    std::uint32_t foreign = 0;
    for (;;) {
        const auto t = tokenizer.NextToken();
        if (!t || t->type == HtmlTokenType::EndOfFile) break;
        if (t->type != HtmlTokenType::StartTag && t->type != HtmlTokenType::EndTag) continue;
        const std::string name(t->Name());
        const bool start = t->type == HtmlTokenType::StartTag;
        // A name with a replaced byte is noted as "?", as the scan notes it.
        bool plain = true;
        for (char c : name) plain = plain && static_cast<unsigned char>(c) < 0x80 && c != 0;
        tags.emplace_back(t->position, (start ? "" : "/") + (plain ? name : std::string("?")));
        if (start) {
            bool font = false;
            for (std::uint64_t i = 0; i < t->attributeCount; ++i) {
                const std::string_view a(reinterpret_cast<const char*>(t->attributes[i].name), t->attributes[i].nameLength);
                font = font || (name == "font" && (a == "color" || a == "face" || a == "size"));
            }
            if (foreign > 0) {
                const bool leaves = font || OneOf(name, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div",
                                                          "dl", "dt", "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6",
                                                          "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr",
                                                          "ol", "p", "pre", "ruby", "s", "small", "span", "strong",
                                                          "strike", "sub", "sup", "table", "tt", "u", "ul", "var"});
                if (!leaves) {
                    if ((name == "svg" || name == "math") && !t->selfClosing) ++foreign;
                    tokenizer.SetCdataAllowed(foreign > 0);
                    continue;
                }
                foreign = 0;
            }
            if ((name == "svg" || name == "math") && !t->selfClosing) ++foreign;
            else if (OneOf(name, {"style", "xmp", "iframe", "noembed", "noframes"})) tokenizer.SetState(kRawtext);
            else if (name == "title" || name == "textarea") tokenizer.SetState(kRcdata);
            else if (name == "script") tokenizer.SetState(kScriptData);
            else if (name == "plaintext") break;
        } else if (foreign > 0) {
            if (name == "svg" || name == "math") --foreign;
            else if (name == "br" || name == "p") foreign = 0;
        }
        tokenizer.SetCdataAllowed(foreign > 0);
    }
    return tags;
}

}  // namespace PreloadReference
