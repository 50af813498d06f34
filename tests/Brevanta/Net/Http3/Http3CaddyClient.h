#pragma once
// An HTTP/3 connection on one slot of QuicConnections over the real pump, as the tests
// and benchmarks against caddy drive it: bodies digested with SHA-256 as they arrive,
// kept when asked.
#include <openssl/sha.h>

#include <functional>
#include <map>
#include <string>

#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "Net/Http3/Http3Connection.h"

namespace Oskeldar::Brevanta::Net::TestSupport {

using Http::FieldLine;
using Http::FieldId;
using Http::Http3Callbacks;
using Http::Http3Connection;
using Http::Http3DoneEvent;
using Http::Http3Request;
using Http::Http3Settings;
using Http::Http3State;
using Http::OutgoingField;

struct H3Response {
    uint16_t status = 0;
    std::string body;
    uint64_t bytes = 0;
    SHA256_CTX sha;
    bool done = false;
    Http3DoneEvent end;
    H3Response() { SHA256_Init(&sha); }
};

struct H3Client {
    Net::TestSupport::QuicClient quic;
    Http3Connection h3;
    std::map<uint64_t, H3Response> responses;
    bool keepBodies = true;
    bool ok = false;

    bool Connect(uint16_t port) {
        if (!quic.ok || !quic.Open(port, "127.0.0.1") || !quic.Established()) return false;
        // Stream data may have come with the handshake's last datagrams: kept for the connection.
        const auto early = quic.q->TakeEvents(0);
        Http3Callbacks cb;
        cb.user = this;
        cb.on_head = [](void* u, uint64_t r, uint16_t status, std::span<const FieldLine>, std::span<const FieldId>) {
            static_cast<H3Client*>(u)->responses[r].status = status;
        };
        cb.on_data = [](void* u, uint64_t r, std::span<const uint8_t> d) {
            auto* self = static_cast<H3Client*>(u);
            H3Response& resp = self->responses[r];
            SHA256_Update(&resp.sha, d.data(), d.size());
            resp.bytes += d.size();
            if (self->keepBodies) resp.body.append(reinterpret_cast<const char*>(d.data()), d.size());
            return Core::Status::Ok();
        };
        cb.on_done = [](void* u, uint64_t r, const Http3DoneEvent& e) {
            H3Response& resp = static_cast<H3Client*>(u)->responses[r];
            resp.done = true;
            resp.end = e;
        };
        ok = h3.Init(quic.q->Table(), 0, Http3Settings{}, cb).IsOk() && h3.OnQuicEvents(early).IsOk();
        quic.afterDatagram = [this](uint32_t) { (void)h3.OnQuicEvents(quic.q->TakeEvents(0)); };
        return ok;
    }
    Core::Result<int64_t> Get(uint64_t id, const std::string& path) {
        Http3Request r;
        r.method = "GET";
        r.scheme = "https";
        r.authority = "127.0.0.1";
        r.path = path;
        static const OutgoingField fields[] = {{"User-Agent", "brevanta-test"}, {"Accept", "*/*"}};
        r.fields = fields;
        return h3.SubmitRequest(r, id);
    }
    bool Run(const std::function<bool()>& done, int ms = 10000) {
        return quic.Run([&] { return done() || h3.State() == Http3State::Failed; }, ms) && done();
    }
};

}  // namespace Oskeldar::Brevanta::Net::TestSupport
