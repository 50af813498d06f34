// One HTTP/3 connection fed a list of events read from the input: bytes on the peer's
// unidirectional streams and on request streams, FINs, resets, closes, requests submitted,
// bodies, cancels and the QUIC connection failing. Streams are the fuzzer's own, so no
// handshake is needed.
//  - a failure is only ever one of the connection's own codes, with its HTTP/3 code;
//  - each request ends once (or is cancelled), with one of the request-level codes or the
//    connection's failure;
//  - the active request count matches the requests not yet ended.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "Net/Http3/Http3Connection.h"
#include "Net/Quic/QuicConnTable.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using Core::Error;

namespace {

struct Streams {
    int64_t nextBidi = 0;
    int64_t nextUni = 2;
    uint64_t unacked = 0;
};

struct State {
    std::set<uint64_t> live;
    Http3Connection* h3 = nullptr;
    uint64_t headBytes = 0;
};

bool ConnectionCode(Error e) {
    switch (e) {
        case Error::Http3FrameUnexpected:
        case Error::Http3FrameError:
        case Error::Http3SettingsError:
        case Error::Http3StreamCreationError:
        case Error::Http3ClosedCriticalStream:
        case Error::Http3ExcessiveLoad:
        case Error::QpackEncoderStreamError:
        case Error::QpackDecoderStreamError:
        case Error::ConnectionClosed:
        // Field section decoding.
        case Error::QpackDecompressionFailed:
        case Error::QpackInvalidIndex:
        case Error::HpackInvalidInteger:
        case Error::HpackInvalidHuffman:
        case Error::Truncated:
            return true;
        default:
            return false;
    }
}

bool RequestCode(uint32_t code) {
    return code == 0 || code == uint32_t(Error::ResponseIncomplete) || code == uint32_t(Error::Http3MessageError) ||
           code == uint32_t(Error::Http3GoAway);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Streams streams;
    Http3StreamOps ops;
    ops.context = &streams;
    ops.open = [](void* c, uint32_t, bool bidi) -> Core::Result<int64_t> {
        auto* s = static_cast<Streams*>(c);
        int64_t& next = bidi ? s->nextBidi : s->nextUni;
        const int64_t id = next;
        next += 4;
        return id;
    };
    ops.write = [](void*, uint32_t, int64_t, std::span<const uint8_t>, bool) { return Core::Status::Ok(); };
    ops.shutdown = [](void*, uint32_t, int64_t, uint64_t) { return Core::Status::Ok(); };
    ops.credit = [](void*, uint32_t, int64_t, uint64_t) {};
    ops.unacked = [](void* c, uint32_t, int64_t) { return static_cast<Streams*>(c)->unacked; };

    State state;
    Http3Connection h3;
    state.h3 = &h3;
    Http3Callbacks cb;
    cb.user = &state;
    cb.on_head = [](void* u, uint64_t r, uint16_t status, std::span<const FieldLine> f, std::span<const FieldId>) {
        auto* st = static_cast<State*>(u);
        if (!st->live.count(r) || status < 200 || status > 999) abort();
        for (const FieldLine& l : f) st->headBytes += l.name.size() + l.value.size();
    };
    cb.on_data = [](void* u, uint64_t r, std::span<const uint8_t> d) {
        auto* st = static_cast<State*>(u);
        if (!st->live.count(r) || d.empty()) abort();
        // Some requests stop their response.
        return (r % 7 == 6 && d[0] == 0xff) ? Core::Status::Fail(Error::LengthOverBudget) : Core::Status::Ok();
    };
    cb.on_trailers = [](void* u, uint64_t r, std::span<const FieldLine>, std::span<const FieldId>) {
        if (!static_cast<State*>(u)->live.count(r)) abort();
    };
    cb.on_done = [](void* u, uint64_t r, const Http3DoneEvent& e) {
        auto* st = static_cast<State*>(u);
        if (!st->live.erase(r)) abort();
        const bool failed = st->h3->State() == Http3State::Failed;
        if (!RequestCode(e.code) && e.code != uint32_t(Error::LengthOverBudget) &&
            !(failed && e.code == uint32_t(st->h3->Failure())))
            abort();
        if (e.retryable && e.code != uint32_t(Error::Http3GoAway)) abort();
    };
    Http3Settings settings;
    settings.max_requests = 4;
    settings.header_buffer_size = 4096;
    settings.max_ignored_frames = 64;
    settings.max_settings = 16;
    if (!h3.Init(ops, 0, settings, cb)) abort();

    uint64_t nextRequest = 1;
    std::set<int64_t> submitted;
    size_t at = 0;
    while (at + 2 <= size && h3.State() != Http3State::Failed) {
        const uint8_t op = data[at] % 10;
        const uint8_t arg = data[at + 1];
        at += 2;
        Net::QuicEvent e;
        e.streamId = -1;
        bool feed = true;
        switch (op) {
            case 0:
            case 1: {
                const size_t n = std::min<size_t>(arg % 64, size - at);
                e.kind = Net::QuicEventStreamData;
                e.streamId = op == 0 ? int64_t(3 + 4 * (data[at - 2] / 10 % 12)) : int64_t(4 * (arg >> 6));
                e.data = data + at;
                e.length = n;
                at += n;
                break;
            }
            case 2:
                e.kind = Net::QuicEventStreamFin;
                e.streamId = int64_t(4 * (arg % 8));
                break;
            case 3:
                e.kind = Net::QuicEventStreamReset;
                e.streamId = int64_t(4 * (arg % 8));
                break;
            case 4:
                e.kind = Net::QuicEventStreamClosed;
                e.streamId = arg & 1 ? int64_t(3 + 4 * (arg >> 1) % 12) : int64_t(4 * (arg % 8));
                break;
            case 5:
                e.kind = Net::QuicEventStreamFin;
                e.streamId = int64_t(3 + 4 * (arg % 12));
                break;
            case 6: {
                feed = false;
                Http3Request r;
                r.method = arg & 1 ? "HEAD" : "GET";
                r.scheme = "https";
                r.authority = "a.test";
                r.path = "/";
                r.noBody = arg & 2 ? 0 : 1;
                static const OutgoingField fields[] = {{"Cookie", "a=b"}, {"Accept", "*/*"}, {"Connection", "x"}};
                r.fields = std::span<const OutgoingField>(fields, arg >> 6);
                const uint32_t before = h3.ActiveRequests();
                const uint64_t id = nextRequest++;
                state.live.insert(id);
                auto s = h3.SubmitRequest(r, id);
                if (s) {
                    if (h3.ActiveRequests() != before + 1) abort();
                } else {
                    state.live.erase(id);
                    if (h3.ActiveRequests() != before) abort();
                    if ((arg >> 6) == 3 && s.error() != Error::InvalidFieldName && s.error() != Error::CountOverBudget)
                        abort();
                }
                break;
            }
            case 7: {
                feed = false;
                const uint8_t body[] = {1, 2, 3};
                (void)h3.SendBody(int64_t(4 * (arg % 8)), std::span<const uint8_t>(body, arg % 4), arg & 0x80);
                streams.unacked = arg & 0x40 ? 3 : 0;
                break;
            }
            case 8: {
                feed = false;
                const int64_t id = int64_t(4 * (arg % 8));
                if (const Http3RequestRow* row = h3.RowByStream(id)) {
                    state.live.erase(row->request);
                    h3.CancelRequest(id);
                }
                break;
            }
            default:
                if (arg == 0xee) {
                    e.kind = Net::QuicEventConnectionFailed;
                } else {
                    feed = false;
                    if (arg & 1) h3.MarkGoingAway();
                }
                break;
        }
        if (feed) {
            const Core::Status s = h3.OnQuicEvents(std::span<const Net::QuicEvent>(&e, 1));
            if (!s && (h3.State() != Http3State::Failed || s.code != h3.Failure())) abort();
        }
        if (h3.State() == Http3State::Failed) {
            if (!ConnectionCode(h3.Failure())) abort();
            const uint64_t c = h3.ApplicationError();
            if (!(c == kH3NoError || (c >= kH3StreamCreationError && c <= kH3MissingSettings) ||
                  (c >= kQpackDecompressionFailed && c <= kQpackDecoderStreamError)))
                abort();
        }
        if (h3.ActiveRequests() != state.live.size()) abort();
    }
    return 0;
}
