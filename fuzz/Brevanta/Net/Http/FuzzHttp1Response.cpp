// Arbitrary response bytes into the HTTP/1 head parser and the response parser of one
// exchange, fed in pieces whose sizes the input chooses and fed whole, which must agree;
// Alt-Svc values too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "Net/AltSvc/AltSvcStore.h"
#include "Net/Http/Client/Http1Exchange.h"
#include "Net/Http/Http1Head.h"

using namespace Oskeldar::Brevanta::Http;

namespace {

struct Outcome {
    std::vector<uint8_t> kinds;  // every event but data and nothing, in order
    std::vector<uint8_t> body;
    bool failed = false;
    uint8_t state = 0;
    uint16_t status = 0;
};

// One exchange over the response, fed `piece` bytes at a time.
Outcome Run(uint8_t mode, const uint8_t* data, size_t size, size_t piece) {
    // A small response buffer reaches the size limits quickly.
    std::vector<uint8_t> buffer((mode & 1) ? 1024 : 70000);
    std::vector<FieldLine> slots((mode & 2) ? 2 : 64);
    Http1Exchange x;
    x.Attach(buffer.data(), buffer.size(), slots.data(), slots.size());
    x.Reset((mode & 4) != 0);
    Outcome o;
    size_t at = 0;
    for (int guard = 0; guard < 1 << 20; ++guard) {
        if (x.State() == ParseDone) break;
        const size_t n = std::min<size_t>(piece, size - at);
        if (n == 0) {
            auto end = x.EndOfInput();
            if (!end) o.failed = true;
            else if (end->kind != Http1Nothing && end->kind != Http1Data) o.kinds.push_back(end->kind);
            break;
        }
        auto ev = x.Feed({data + at, n});
        if (!ev) {
            o.failed = true;
            break;
        }
        if (ev->consumed > n) __builtin_trap();
        if (ev->kind == Http1Data) {
            if (ev->data.data() < data + at || ev->data.data() + ev->data.size() > data + at + n) __builtin_trap();
            o.body.insert(o.body.end(), ev->data.begin(), ev->data.end());
        } else if (ev->kind != Http1Nothing) {
            o.kinds.push_back(ev->kind);
        }
        if (ev->kind == Http1Complete) break;
        at += ev->consumed;
        if (ev->consumed == 0 && ev->kind == Http1Nothing) break;
    }
    o.state = x.State();
    o.status = x.Status();
    return o;
}

}  // namespace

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

    // The same response fed in the input's piece size and fed whole must read the same:
    // the same events (data aside), the same body bytes, the same outcome.
    const Outcome split = Run(mode, data, size, piece);
    const Outcome whole = Run(mode, data, size, size ? size : 1);
    if (split.body.size() > size) __builtin_trap();
    if (split.kinds != whole.kinds || split.body != whole.body || split.failed != whole.failed ||
        split.state != whole.state || split.status != whole.status)
        __builtin_trap();
    return 0;
}
