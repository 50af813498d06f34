#pragma once
// A scripted server side for HTTP/2 connection tests: frame writers, a response-head
// encoder and a parser of what the client wrote.
#include <map>
#include <string>
#include <vector>

#include "HpackTestSupport.h"
#include "Net/Http2/Http2Connection.h"

namespace Oskeldar::Brevanta::Http::TestSupport {

struct WireFrame {
    uint32_t length = 0;
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t stream = 0;
    std::vector<uint8_t> payload;
    uint32_t U32(size_t at) const {
        return uint32_t(payload[at]) << 24 | uint32_t(payload[at + 1]) << 16 | uint32_t(payload[at + 2]) << 8 |
               payload[at + 3];
    }
};

inline std::vector<uint8_t> Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f = {uint8_t(payload.size() >> 16), uint8_t(payload.size() >> 8), uint8_t(payload.size()),
                              type,
                              flags,
                              uint8_t(stream >> 24),
                              uint8_t(stream >> 16),
                              uint8_t(stream >> 8),
                              uint8_t(stream)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

inline std::vector<uint8_t> Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline std::vector<uint8_t> SettingsFrame(std::vector<std::pair<uint16_t, uint32_t>> settings) {
    std::vector<uint8_t> p;
    for (auto [id, v] : settings) {
        p.push_back(uint8_t(id >> 8));
        p.push_back(uint8_t(id));
        auto b = Be32(v);
        p.insert(p.end(), b.begin(), b.end());
    }
    return Frame(4, 0, 0, p);
}

// Splits everything after an optional preface into frames.
inline std::vector<WireFrame> ParseFrames(std::span<const uint8_t> bytes, bool skipPreface) {
    std::vector<WireFrame> out;
    size_t at = skipPreface ? 24 : 0;
    while (at + 9 <= bytes.size()) {
        WireFrame f;
        f.length = uint32_t(bytes[at]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
        f.type = bytes[at + 3];
        f.flags = bytes[at + 4];
        f.stream = (uint32_t(bytes[at + 5]) << 24 | uint32_t(bytes[at + 6]) << 16 | uint32_t(bytes[at + 7]) << 8 |
                    bytes[at + 8]) &
                   0x7FFFFFFF;
        if (at + 9 + f.length > bytes.size()) break;
        f.payload.assign(bytes.begin() + long(at + 9), bytes.begin() + long(at + 9 + f.length));
        out.push_back(std::move(f));
        at += 9 + f.length;
    }
    return out;
}

struct StreamLog {
    uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> head;
    std::vector<std::pair<std::string, std::string>> trailers;
    std::string body;
    bool done = false;
    StreamEndRecord end;
};

// The client under test plus what its callbacks saw, keyed by request id.
struct ClientUnderTest {
    Http2Connection conn;
    std::map<uint64_t, StreamLog> log;
    std::vector<uint64_t> doneOrder;
    Core::Status dataAnswer = Core::Status::Ok();
    uint64_t cancelOnDataOf = 0;
    TableMemory serverMem{4096};
    HpackEncoder server;  // encodes the response heads the test sends

    ClientUnderTest() { server.Init(serverMem.bytes, serverMem.ring, 4096); }

    Http2Callbacks Callbacks() {
        Http2Callbacks cb;
        cb.user = this;
        cb.on_head = [](void* u, uint64_t r, uint16_t status, std::span<const FieldLine> f, std::span<const FieldId>) {
            auto& l = static_cast<ClientUnderTest*>(u)->log[r];
            l.status = status;
            for (auto& x : f) l.head.emplace_back(std::string(x.name), std::string(x.value));
        };
        cb.on_data = [](void* u, uint64_t r, std::span<const uint8_t> d) {
            auto* self = static_cast<ClientUnderTest*>(u);
            self->log[r].body.append(reinterpret_cast<const char*>(d.data()), d.size());
            return self->dataAnswer;
        };
        cb.on_trailers = [](void* u, uint64_t r, std::span<const FieldLine> f, std::span<const FieldId>) {
            auto& l = static_cast<ClientUnderTest*>(u)->log[r];
            for (auto& x : f) l.trailers.emplace_back(std::string(x.name), std::string(x.value));
        };
        cb.on_done = [](void* u, uint64_t r, const StreamEndRecord& e) {
            auto* self = static_cast<ClientUnderTest*>(u);
            self->log[r].done = true;
            self->log[r].end = e;
            self->doneOrder.push_back(r);
        };
        return cb;
    }

    Core::Status Start(const Http2Settings& s = {}, uint64_t now = 0) { return conn.Start(s, Callbacks(), now); }

    std::vector<uint8_t> TakeOutput() {
        auto p = conn.PendingOutput();
        std::vector<uint8_t> out(p.begin(), p.end());
        conn.ConsumeOutput(p.size());
        return out;
    }
    std::vector<WireFrame> TakeFrames() {
        auto bytes = TakeOutput();
        return ParseFrames(bytes, false);
    }

    Core::Status Feed(const std::vector<uint8_t>& bytes, uint64_t now = 0) { return conn.Feed(bytes, now); }

    // Server SETTINGS (empty unless given) and the ACK of the client's SETTINGS.
    void Handshake(std::vector<std::pair<uint16_t, uint32_t>> settings = {}, uint64_t now = 0) {
        TakeOutput();
        auto s = SettingsFrame(std::move(settings));
        auto ack = Frame(4, 1, 0, {});
        s.insert(s.end(), ack.begin(), ack.end());
        Feed(s, now);
        TakeOutput();
    }

    Core::Result<uint32_t> Get(uint64_t request, std::string_view method = "GET",
                               std::span<const OutgoingField> fields = {}, bool noBody = true) {
        Http2Request rq;
        rq.method = method;
        rq.scheme = "https";
        rq.authority = "example.test";
        rq.path = "/";
        rq.fields = fields;
        rq.noBody = noBody ? 1 : 0;
        return conn.Submit(rq, request, 0);
    }

    std::vector<uint8_t> Head(uint32_t stream, std::vector<std::pair<std::string, std::string>> fields,
                              bool endStream, bool endHeaders = true) {
        std::vector<EncoderField> ef;
        for (auto& [n, v] : fields) ef.push_back({n, v, kEncodeIncremental});
        std::vector<uint8_t> block(16384);
        TextWriter w{block.data(), block.size(), 0};
        server.EncodeBlock(ef, w);
        block.resize(w.used);
        return Frame(1, uint8_t((endStream ? 1 : 0) | (endHeaders ? 4 : 0)), stream, block);
    }
};

inline std::vector<uint8_t> Data(uint32_t stream, std::string_view body, bool end) {
    return Frame(0, end ? 1 : 0, stream, std::vector<uint8_t>(body.begin(), body.end()));
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace Oskeldar::Brevanta::Http::TestSupport
