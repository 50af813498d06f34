// Tokenizes arbitrary bytes with the fast runs on and off and requires identical tokens
// and errors; the first byte picks the text state a start tag switches to.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Html/DocumentStorage.h"
#include "Html/Tokenizer.h"

using namespace Oskeldar::Brevanta::Html;

namespace {

std::vector<std::string> Run(const std::uint8_t* data, std::size_t size, bool fast, std::uint8_t mode) {
    std::vector<std::string> out;
    DocumentStorage storage = DocumentStorage::Create(PlanDocumentStorage(size), Oskeldar::Quorvane::VirtualMemoryBackend());
    DomStorage dom;
    if (!dom.Reset(storage.Working())) std::abort();
    Tokenizer tok;
    tok.Init(std::span<const unsigned char>(data, size), dom, Tokenizer::Options{fast});
    tok.SetCdataAllowed(mode & 8);
    for (;;) {
        auto t = tok.NextToken();
        if (!t) {
            out.push_back("fail");
            break;
        }
        std::string s(1, static_cast<char>('0' + static_cast<int>(t->type)));
        s += std::to_string(t->position) + ":";
        s.append(reinterpret_cast<const char*>(t->name), t->nameLength);
        for (std::uint64_t i = 0; i < t->attributeCount; ++i) {
            s += "|";
            s.append(reinterpret_cast<const char*>(t->attributes[i].name), t->attributes[i].nameLength);
            s += "=";
            s.append(reinterpret_cast<const char*>(t->attributes[i].value), t->attributes[i].valueLength);
        }
        out.push_back(std::move(s));
        if (t->type == HtmlTokenType::StartTag && (mode & 7) != 0) {
            static const std::uint8_t states[8] = {0, kRcdata, kRawtext, kScriptData, kPlaintext, kRcdata, kScriptData, kRawtext};
            tok.SetState(states[mode & 7]);
        }
        if (t->type == HtmlTokenType::EndOfFile) break;
    }
    for (std::uint32_t i = 0; i < dom.errors.kept; ++i) out.push_back("e" + std::to_string(dom.errors.table.data[i]));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    if (Run(data + 1, size - 1, true, mode) != Run(data + 1, size - 1, false, mode)) std::abort();
    return 0;
}
