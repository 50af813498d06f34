// Arbitrary response bytes into the HTTP/1 head parser and the response parser of one
// exchange, fed in pieces whose sizes the input chooses; Alt-Svc values too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "Net/AltSvc/AltSvcStore.h"
#include "Net/Http/Client/Http1Exchange.h"
#include "Net/Http/Http1Head.h"

using namespace Oskeldar::Brevanta::Http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t piece = uint8_t(data[1] | 1);
    data += 2;
    size -= 2;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    static FieldLine lines[64];
    if (auto head = ParseHttp1ResponseHead(text, lines)) {
        if (head->consumed > size || head->count > 64) __builtin_trap();
        for (uint32_t i = 0; i < head->count; ++i)
            if (lines[i].name.empty() || lines[i].name.data() < text.data() ||
                lines[i].value.data() + lines[i].value.size() > text.data() + size)
                __builtin_trap();
    }
    (void)ParseHttp1FieldBlock(text, lines);
    (void)ParseAltSvc(text, "example.test");

    // A small response buffer reaches the size limits quickly.
    std::vector<uint8_t> buffer((mode & 1) ? 1024 : 70000);
    std::vector<FieldLine> slots((mode & 2) ? 2 : 64);
    Http1Exchange x;
    x.Attach(buffer.data(), buffer.size(), slots.data(), slots.size());
    x.Reset((mode & 4) != 0);
    size_t at = 0;
    uint64_t body = 0;
    for (int guard = 0; guard < 1 << 20; ++guard) {
        if (x.State() == ParseDone) break;
        const size_t n = std::min<size_t>(piece, size - at);
        if (n == 0) {
            (void)x.EndOfInput();
            break;
        }
        auto ev = x.Feed({data + at, n});
        if (!ev) break;
        if (ev->consumed > n) __builtin_trap();
        if (ev->kind == Http1Data) {
            if (ev->data.data() < data + at || ev->data.data() + ev->data.size() > data + at + n) __builtin_trap();
            body += ev->data.size();
        }
        if (ev->kind == Http1Complete) break;
        at += ev->consumed;
        if (ev->consumed == 0 && ev->kind == Http1Nothing) break;
    }
    if (body > size) __builtin_trap();
    return 0;
}
