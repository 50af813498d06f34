/*
 * Plays the server side of HTTP/2 by hand, so that a test decides which frames the client sees.
 * Http2Server accepts connections and gives each a worker thread, which completes TLS and the
 * HTTP/2 opening before it runs the handler; the handler then pulls frames with Next and answers
 * through the write helpers. A connection belongs to its worker and needs no lock, while the
 * counters read by the test are atomic. The destructor joins the workers, so a handler has to
 * return. H2Streams builds the matching client side.
 */
#pragma once
// A scripted HTTP/2 server over TLS on 127.0.0.1 for client tests (the test PKI's leaf,
// ALPN "h2"): a thread per connection runs the test's handler, which exchanges SETTINGS
// and then reads and writes raw frames. Plus the client side: TLS streams that trust
// only the test root and offer "h2" before "http/1.1".
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"
#include "Support/LoopbackPeers.h"

namespace Http2Script {

// The length isn't kept, since payload.size() gives it. stream is stored without the reserved top
// bit.
struct Frame {
    uint8_t type = 0, flags = 0;
    uint32_t stream = 0;
    std::string payload;
};

// Borrows the SSL object and the descriptor; the worker that made them frees both after the
// handler returns.
class Http2Connection {
public:
    Http2Connection(SSL* ssl, int fd, int index) : ssl_(ssl), fd_(fd), index_(index) {}
    int Index() const { return index_; }

    // The client's preface and SETTINGS read, ours and the ACK sent.
    bool Handshake() {
        // The client opens with these 24 fixed bytes, which aren't a frame and have to be consumed
        // before frame parsing can start.
        std::string preface;
        if (!ReadExactly(24, preface) || preface != "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") return false;
        Frame f;
        // The first frame must be SETTINGS (type 4). Its values are read but not applied.
        if (!Read(f) || f.type != 4) return false;
        // An empty SETTINGS frame leaves the protocol's defaults in force; the second frame, with
        // flag 1, acknowledges the client's. The client's own acknowledgement comes later and is
        // skipped by Next.
        return Write(4, 0, 0, "") && Write(4, 1, 0, "");
    }
    // The next frame other than SETTINGS, WINDOW_UPDATE and PING; false when the client
    // closed or nothing came in time.
    bool Next(Frame& f, int timeoutMs = 3000) {
        // Acknowledges SETTINGS and echoes the payload of a PING (type 6) as the protocol asks;
        // the flag test keeps it from answering an acknowledgement. WINDOW_UPDATE (type 8) is
        // dropped, so window credit isn't tracked and a handler has to keep its DATA within the
        // client's window. The timeout starts again with each frame.
        for (;;) {
            if (!Read(f, timeoutMs)) return false;
            if (f.type == 4 && !(f.flags & 1) && !Write(4, 1, 0, "")) return false;
            if (f.type == 6 && !(f.flags & 1) && !Write(6, 1, 0, f.payload)) return false;
            if (f.type != 4 && f.type != 8 && f.type != 6) return true;
        }
    }
    bool Write(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
        // Builds the nine-byte header in network byte order: 24 bits of length, type, flags, then
        // the stream number. A payload of 300 bytes gives the length bytes 00 01 2C. Header and
        // payload leave in a single SSL_write.
        std::string out;
        out += char(payload.size() >> 16);
        out += char(payload.size() >> 8);
        out += char(payload.size());
        out += char(type);
        out += char(flags);
        out += char(stream >> 24);
        out += char(stream >> 16);
        out += char(stream >> 8);
        out += char(stream);
        out += payload;
        return SSL_write(ssl_, out.data(), int(out.size())) == int(out.size());
    }
    // A 200 head from the static table, with or without END_STREAM.
    bool Head200(uint32_t stream, bool end) { return Write(1, uint8_t(4 | (end ? 1 : 0)), stream, "\x88"); }
    // Sends one frame and doesn't split it, so the body has to fit the client's frame limit, which
    // is 16,384 bytes unless its SETTINGS raised it.
    bool Data(uint32_t stream, const std::string& body, bool end) { return Write(0, end ? 1 : 0, stream, body); }
    // The explicit length of 4 is needed because the text begins with zero bytes, where a plain C
    // string would end. Error 7 is REFUSED_STREAM: the request wasn't processed and may be sent
    // again.
    bool RstRefused(uint32_t stream) { return Write(3, 0, stream, std::string("\0\0\0\x07", 4)); }
    // Waits until the client closes; true when it did.
    bool WaitForClose(int timeoutMs = 3000) {
        // Reads and discards frames in slices of 50 ms. A failed read alone may just be a timeout;
        // closed_ tells the two apart.
        Frame f;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
            if (!Read(f, 50) && closed_) return true;
        return false;
    }

private:
    bool ReadExactly(size_t n, std::string& out, int timeoutMs = 3000) {
        out.clear();
        char buf[16384];
        while (out.size() < n) {
            // Bytes that OpenSSL has already decrypted no longer make the socket readable, so
            // polling for them would wait in vain.
            if (SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, timeoutMs) <= 0) return false;
            }
            // Asks for no more than is missing, so nothing of the next frame is taken and no
            // leftover buffer is needed.
            const int k = SSL_read(ssl_, buf, int(std::min(sizeof buf, n - out.size())));
            if (k <= 0) {
                closed_ = true;
                return false;
            }
            out.append(buf, size_t(k));
        }
        return true;
    }
    bool Read(Frame& f, int timeoutMs = 3000) {
        std::string h;
        if (!ReadExactly(9, h, timeoutMs)) return false;
        // The casts to uint8_t stop a byte of 0x80 or more from being sign-extended where char is
        // signed. 00 01 2C gives 300.
        const size_t length = size_t(uint8_t(h[0])) << 16 | size_t(uint8_t(h[1])) << 8 | uint8_t(h[2]);
        f.type = uint8_t(h[3]);
        f.flags = uint8_t(h[4]);
        f.stream = (uint32_t(uint8_t(h[5])) << 24 | uint32_t(uint8_t(h[6])) << 16 | uint32_t(uint8_t(h[7])) << 8 |
                    uint8_t(h[8])) &
                   0x7FFFFFFF;
        return length == 0 ? (f.payload.clear(), true) : ReadExactly(length, f.payload, timeoutMs);
    }

    SSL* ssl_;
    int fd_;
    int index_;
    bool closed_ = false;
};

class Http2Server {
public:
    using Handler = std::function<void(Http2Connection&)>;
    explicit Http2Server(Handler h) : handler_(std::move(h)) {
        const TestPki::Pki& pki = TestPki::Get();
        ctx_ = SSL_CTX_new(TLS_method());
        // A failed setup returns with fd_ still -1: Ok() is false, and no thread has started.
        if (!pki.ok || !ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, pki.Path("chain.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, pki.Path("leaf.key").c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        SSL_CTX_set_alpn_select_cb(
            ctx_,
            [](SSL*, const uint8_t** out, uint8_t* outLen, const uint8_t* in, unsigned inLen, void*) {
                // The offer is a list of names, each behind a length byte. For "http/1.1" before
                // "h2", the walk reads length 8 at 0, steps to 9 and matches there. The answer
                // points into the client's list, just past the length byte.
                for (unsigned i = 0; i < inLen; i += 1u + in[i])
                    if (in[i] == 2 && in[i + 1] == 'h' && in[i + 2] == '2') {
                        *out = in + i + 1;
                        *outLen = 2;
                        return SSL_TLSEXT_ERR_OK;
                    }
                // Without "h2" in the offer the TLS handshake goes on with no protocol selected.
                return SSL_TLSEXT_ERR_NOACK;
            },
            nullptr);
        fd_ = QvTest::ListenLoopback(&port_);
        if (fd_ >= 0) acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~Http2Server() {
        // The acceptor is joined first, so workers_ can't grow while it is walked. The TLS context
        // is freed last because workers create their SSL objects from it.
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : workers_) t.join();
        if (fd_ >= 0) close(fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    bool Ok() const { return fd_ >= 0; }
    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    // Counts accepted TCP connections, including those whose TLS handshake then fails.
    int Accepted() const { return accepted_; }
    // Nothing in the server calls this; a handler does when it sees a request it wants counted.
    void CountHeaders() { ++headers_; }
    int Headers() const { return headers_; }

private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit bounds how long a stop request goes unnoticed.
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            const int index = accepted_++;
            workers_.emplace_back([this, c, index] {
                SSL* ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, c);
                if (SSL_accept(ssl) == 1) {
                    Http2Connection conn(ssl, c, index);
                    if (conn.Handshake()) handler_(conn);
                }
                SSL_shutdown(ssl);
                SSL_free(ssl);
                close(c);
            });
        }
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0}, headers_{0};
};

}  // namespace Http2Script

namespace ClientTest {

// A TLS context trusting only the test root, and streams offering "h2" before "http/1.1".
struct H2Streams {
    // Declared before streams and so destroyed after it.
    Oskeldar::Brevanta::Net::TlsContext context;
    std::unique_ptr<Oskeldar::Brevanta::Net::SecureStreams> streams;
    std::span<const uint8_t> anchor;
    bool Init() {
        using namespace Oskeldar::Brevanta;
        const TestPki::Pki& pki = TestPki::Get();
        if (!pki.ok) return false;
        anchor = std::span<const uint8_t>(pki.root);
        Net::TlsConfig c;
        c.trustMode = 1;
        c.verifier = 1;
        c.anchors = &anchor;
        c.anchorCount = 1;
        if (!context.Init(c).IsOk()) return false;
        // The order is the client's preference, with "h2" first.
        const uint16_t alpn[] = {Http::kAlpnH2, Http::kAlpnHttp11};
        auto made = Net::SecureStreams::Create(8, context, alpn);
        if (!made) return false;
        streams = std::move(*made);
        return true;
    }
};

}  // namespace ClientTest
