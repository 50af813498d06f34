// Bytes from an HTTP/2 server fed to a client connection with three open streams. The
// first byte picks the feed size. Checks:
//  - every stream ends at most once, and a failed connection has ended all of them and
//    answers its failure code from then on;
//  - data is only reported between a head and the end of its stream;
//  - output frames are well-formed (a whole number of 9-byte-headed frames).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Net/Http2/Http2Connection.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;

namespace {

struct Seen {
    int heads = 0;
    int dones = 0;
    bool cancelled = false;  // a cancelled stream gets no end callback
};
Seen g_seen[3];

void CheckFrames(std::span<const uint8_t> out, bool preface) {
    size_t at = preface ? 24 : 0;
    while (at < out.size()) {
        if (out.size() - at < 9) abort();
        const size_t len = size_t(out[at]) << 16 | size_t(out[at + 1]) << 8 | out[at + 2];
        if (len > 16384 || out.size() - at - 9 < len) abort();
        at += 9 + len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Http2Connection* conn = new Http2Connection();  // keeps its arena across runs
    for (auto& s : g_seen) s = Seen{};
    Http2Callbacks cb;
    cb.on_head = [](void*, uint64_t r, uint16_t status, std::span<const FieldLine>, std::span<const FieldId>) {
        if (r >= 3 || g_seen[r].dones != 0 || status < 200) abort();
        ++g_seen[r].heads;
    };
    cb.on_data = [](void*, uint64_t r, std::span<const uint8_t>) {
        if (r >= 3 || g_seen[r].heads == 0 || g_seen[r].dones != 0 || g_seen[r].cancelled) abort();
        return Core::Status::Ok();
    };
    cb.on_trailers = [](void*, uint64_t r, std::span<const FieldLine>, std::span<const FieldId>) {
        if (r >= 3 || g_seen[r].heads == 0 || g_seen[r].dones != 0) abort();
    };
    cb.on_done = [](void*, uint64_t r, const StreamEndRecord&) {
        if (r >= 3 || ++g_seen[r].dones > 1) abort();
    };
    Http2Settings settings;
    settings.max_concurrent_streams = 8;
    if (!conn->Start(settings, cb, 0)) abort();
    CheckFrames(conn->PendingOutput(), true);
    conn->ConsumeOutput(conn->PendingOutput().size());
    // The server's SETTINGS come first so that streams can be sent in any case.
    const uint8_t settingsFrame[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
    conn->Feed(settingsFrame, 1);
    const char* paths[] = {"/", "/a", "/b"};
    for (uint64_t i = 0; i < 3; ++i) {
        Http2Request rq;
        rq.method = i == 2 ? "HEAD" : "GET";
        rq.scheme = "https";
        rq.authority = "fuzz.test";
        rq.path = paths[i];
        rq.noBody = 1;
        if (!conn->Submit(rq, i, 1)) abort();
    }
    const size_t piece = 1 + data[0] % 64;
    uint64_t now = 2;
    for (size_t at = 1; at < size; at += piece) {
        const Core::Status s = conn->Feed({data + at, std::min(piece, size - at)}, now);
        now += 100;
        CheckFrames(conn->PendingOutput(), false);
        conn->ConsumeOutput(conn->PendingOutput().size());
        if (!s) {
            if (conn->State() != Http2State::Failed || conn->ActiveStreams() != 0) abort();
            for (auto& seen : g_seen)
                if (seen.dones != 1 && !(seen.cancelled && seen.dones == 0)) abort();
            if (conn->Feed({data, 1}, now).Code() != s.Code()) abort();
            break;
        }
        if (at % 7 == 0 && g_seen[0].dones == 0) {
            conn->CancelStream(1, now);
            g_seen[0].cancelled = true;
        }
    }
    return 0;
}
