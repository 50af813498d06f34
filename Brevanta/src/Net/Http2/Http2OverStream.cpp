#include "Net/Http2/Http2OverStream.h"

#include <algorithm>

namespace Oskeldar::Brevanta::Http {

Http2FeedResult FeedFromStream(Http2Connection& conn, Net::ByteStream& stream, uint64_t now) {
    Http2FeedResult r;
    while (conn.State() != Http2State::Failed) {
        auto bytes = stream.Peek();
        if (bytes.empty()) break;
        r.inputArrived = true;
        const uint64_t n = bytes.size();
        conn.Feed(bytes, now);
        stream.Consume(n);
    }
    const uint8_t state = stream.State();
    if (conn.State() != Http2State::Failed && state != Net::StreamOpen && state != Net::StreamConnecting)
        conn.Fail(state == Net::StreamPeerClosed ? Core::Error::ConnectionClosed : stream.Error());
    r.failed = conn.State() == Http2State::Failed;
    return r;
}

Core::Status WriteToStream(Http2Connection& conn, Net::ByteStream& stream) {
    for (auto out = conn.PendingOutput(); !out.empty(); out = conn.PendingOutput()) {
        const uint64_t room = stream.WriteSpace();
        if (room == 0) break;
        const uint64_t n = std::min<uint64_t>(out.size(), room);
        Core::Status s = stream.Write(out.first(n));
        if (!s) return s;
        conn.ConsumeOutput(n);
    }
    return Core::Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Http
