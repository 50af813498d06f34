#pragma once
// An HTTP/3 server inside the test on a UDP socket bound to 127.0.0.1: one memory QUIC
// server per client address, a control stream with an empty SETTINGS, and every request
// answered 200 with a body chosen by its path. On demand its first connection sends
// GOAWAY once it holds a given number of requests and answers only the streams below
// the GOAWAY id, which no peer of ours can be made to do at a chosen moment; or it closes
// every connection at once, in the middle of a response if need be.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Brevanta/Net/Http2/HpackTestSupport.h"
#include "Brevanta/Net/Quic/QuicMemoryServer.h"
#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "Net/Http3/Qpack.h"
#include "Net/Quic/QuicVarint.h"

namespace ClientTest {

class Http3LoopbackServer {
public:
    using Bytes = std::vector<uint8_t>;
    struct Served {
        uint32_t connection;  // in order of first datagram
        int64_t stream;
        std::string path;
    };

    explicit Http3LoopbackServer(std::function<std::string(const std::string& path)> body) : body_(std::move(body)) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        local_.sin_family = AF_INET;
        local_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof local_;
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) == 0 &&
              getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &n) == 0;
    }
    ~Http3LoopbackServer() {
        if (fd_ >= 0) close(fd_);
    }
    Http3LoopbackServer(const Http3LoopbackServer&) = delete;
    Http3LoopbackServer& operator=(const Http3LoopbackServer&) = delete;

    bool Ok() const { return ok_; }
    uint16_t Port() const { return ntohs(local_.sin_port); }
    uint32_t Connections() const { return uint32_t(conns_.size()); }
    const std::vector<Served>& Answered() const { return served_; }

    // The first connection sends GOAWAY `id` once `requests` request streams have ended on
    // it, then answers only the streams below `id`.
    void GoAwayOnFirst(uint32_t requests, int64_t id) {
        goAwayRequests_ = requests;
        goAwayId_ = id;
    }

    // Closes every connection with a CONNECTION_CLOSE carrying the application error code
    // (whatever responses are still on their way); the server then stays silent.
    void CloseAll(uint64_t applicationError) {
        const uint64_t now = Net::SteadyClockMicros();
        for (auto& [key, c] : conns_) {
            const Bytes d = c.server->Close(applicationError, now);
            if (!d.empty())
                sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&c.peer), sizeof c.peer);
            c.closed = true;
        }
    }

    // Reads, answers and sends whatever is due; never blocks.
    void Step() {
        const uint64_t now = Net::SteadyClockMicros();
        uint8_t buffer[65536];
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) break;
            Conn& c = Of(from);
            if (!c.closed) c.server->Read(Bytes(buffer, buffer + n), now);
        }
        for (auto& [key, c] : conns_) {
            if (c.closed) continue;
            c.server->HandleExpiry(now);
            Answer(c);
            for (const Bytes& d : c.server->Write(now))
                sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&c.peer), sizeof c.peer);
        }
    }

private:
    using MemoryServer = Oskeldar::Brevanta::Net::TestSupport::MemoryServer;
    struct Conn {
        uint32_t index = 0;
        sockaddr_in peer{};
        std::unique_ptr<MemoryServer> server;
        std::map<int64_t, Bytes> streams;  // request bytes of client bidirectional streams
        std::vector<int64_t> ended;        // streams the client ended, in order
        size_t next = 0;                   // the first entry of `ended` not yet handled
        int64_t control = -1;
        bool goAway = false;
        bool closed = false;
    };

    Conn& Of(const sockaddr_in& from) {
        const uint64_t key = uint64_t(from.sin_addr.s_addr) << 16 | from.sin_port;
        auto it = conns_.find(key);
        if (it != conns_.end()) return it->second;
        Conn& c = conns_[key];
        c.index = uint32_t(conns_.size() - 1);
        c.peer = from;
        c.server = std::make_unique<MemoryServer>();
        c.server->SetPath(local_, from);
        c.server->onStreamData = [&c](int64_t id, const uint8_t* data, size_t n, bool fin) {
            if (id & 2) return;  // the client's control and QPACK streams
            c.streams[id].insert(c.streams[id].end(), data, data + n);
            if (fin) c.ended.push_back(id);
        };
        return c;
    }

    static void Varint(Bytes& out, uint64_t v) {
        uint8_t b[8];
        Oskeldar::Brevanta::Http::TextWriter w{b, sizeof b, 0};
        if (Oskeldar::Brevanta::Net::WriteQuicVarint(w, v)) out.insert(out.end(), b, b + w.used);
    }

    void Answer(Conn& c) {
        if (!c.server->HandshakeDone()) return;
        if (c.control < 0) {
            c.control = c.server->OpenUni();
            if (c.control < 0) return;
            c.server->Queue(c.control, Bytes{0x00, 0x04, 0x00}, false);  // control stream, empty SETTINGS
        }
        const bool goAwayHere = c.index == 0 && goAwayRequests_ > 0;
        if (goAwayHere && !c.goAway) {
            if (c.ended.size() < goAwayRequests_) return;
            Bytes frame{0x07};
            Bytes id;
            Varint(id, uint64_t(goAwayId_));
            Varint(frame, id.size());
            frame.insert(frame.end(), id.begin(), id.end());
            c.server->Queue(c.control, std::move(frame), false);
            c.goAway = true;
        }
        for (; c.next < c.ended.size(); ++c.next) {
            const int64_t id = c.ended[c.next];
            if (c.goAway && id >= goAwayId_) continue;  // refused: never answered
            const std::string path = PathOf(c.streams[id]);
            const std::string body = body_(path);
            Bytes response{0x01, 0x03, 0x00, 0x00, 0xD9};  // HEADERS: static ":status" "200"
            response.push_back(0x00);                      // DATA
            Varint(response, body.size());
            response.insert(response.end(), body.begin(), body.end());
            c.server->Queue(id, std::move(response), true);
            served_.push_back(Served{c.index, id, path});
        }
    }

    // The ":path" of a request stream that holds one HEADERS frame; empty when it has none.
    static std::string PathOf(const Bytes& request) {
        size_t at = 0;
        const uint64_t type = Oskeldar::Brevanta::Net::TestSupport::ReadVarint(request, at);
        const uint64_t length = Oskeldar::Brevanta::Net::TestSupport::ReadVarint(request, at);
        if (type != 0x01 || length > request.size() - at) return "";
        Oskeldar::Brevanta::Http::TestSupport::ListMemory mem;
        auto r = Oskeldar::Brevanta::Http::QpackDecoder::DecodeSection(
            std::span<const uint8_t>(request.data() + at, length), 0, mem.list, 1 << 16);
        if (!r) return "";
        for (const auto& [name, value] : mem.Pairs())
            if (name == ":path") return value;
        return "";
    }

    std::function<std::string(const std::string&)> body_;
    int fd_ = -1;
    sockaddr_in local_{};
    bool ok_ = false;
    uint32_t goAwayRequests_ = 0;
    int64_t goAwayId_ = 0;
    std::map<uint64_t, Conn> conns_;
    std::vector<Served> served_;
};

}  // namespace ClientTest
