#pragma once
// A TLS server written with BoringSSL's server side, on 127.0.0.1 (or ::1) in a thread of
// the test, and a client that drives secure streams over a real pump.
#include <atomic>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "LoopbackPeer.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "TestPki.h"

namespace TlsHarness {

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;

enum class Behaviour { Echo, GreetThenCloseNotify, CloseBeforeHandshake };

struct ServerOptions {
    uint16_t maxVersion = TLS1_3_VERSION;
    std::vector<std::string> alpn = {"h2", "http/1.1"};
    bool alpnAlert = false;
    bool brotli = false;
    bool v6 = false;
    Behaviour behaviour = Behaviour::Echo;
    std::string greeting;
    std::string chainFile;  // default: leaf and intermediate
};

class Server {
public:
    explicit Server(ServerOptions o) : options_(std::move(o)), listener_(options_.v6) {
        const TestPki::Pki& pki = TestPki::Get();
        ctx_ = SSL_CTX_new(TLS_method());
        SSL_CTX_set_max_proto_version(ctx_, options_.maxVersion);
        const std::string chain = options_.chainFile.empty() ? pki.Path("chain.pem") : options_.chainFile;
        SSL_CTX_use_certificate_chain_file(ctx_, chain.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, pki.Path("leaf.key").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_app_data(ctx_, this);
        SSL_CTX_set_info_callback(ctx_, [](const SSL* ssl, int where, int ret) {
            if (where & SSL_CB_READ_ALERT) {
                auto* self = static_cast<Server*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
                std::lock_guard<std::mutex> g(self->mutex_);
                self->alerts_.push_back(ret & 0xFF);
            }
        });
        SSL_CTX_set_alpn_select_cb(
            ctx_,
            [](SSL* ssl, const uint8_t** out, uint8_t* outLength, const uint8_t* in, unsigned inLength, void*) -> int {
                auto* self = static_cast<Server*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
                if (self->options_.alpnAlert) return SSL_TLSEXT_ERR_ALERT_FATAL;
                for (const std::string& want : self->options_.alpn) {
                    for (unsigned i = 0; i < inLength; i += 1 + in[i]) {
                        if (in[i] == want.size() && std::memcmp(in + i + 1, want.data(), want.size()) == 0) {
                            *out = in + i + 1;
                            *outLength = in[i];
                            return SSL_TLSEXT_ERR_OK;
                        }
                    }
                }
                return SSL_TLSEXT_ERR_NOACK;
            },
            nullptr);
        if (options_.brotli) {
            SSL_CTX_add_cert_compression_alg(
                ctx_, 2,
                [](SSL*, CBB* out, const uint8_t* in, size_t inLength) -> int {
                    size_t n = BrotliEncoderMaxCompressedSize(inLength);
                    uint8_t* p;
                    if (!CBB_reserve(out, &p, n)) return 0;
                    if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, inLength, in, &n, p)) return 0;
                    return CBB_did_write(out, n);
                },
                nullptr);
        }
        thread_ = std::thread([this] { Loop(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        SSL_CTX_free(ctx_);
    }
    uint16_t Port() const { return listener_.port; }
    std::vector<std::string> ServerNames() {
        std::lock_guard<std::mutex> g(mutex_);
        return names_;
    }
    std::vector<int> Alerts() {
        std::lock_guard<std::mutex> g(mutex_);
        return alerts_;
    }
    int Handshakes() {
        std::lock_guard<std::mutex> g(mutex_);
        return handshakes_;
    }
    std::vector<uint16_t> Versions() {
        std::lock_guard<std::mutex> g(mutex_);
        return versions_;
    }

private:
    void Loop() {
        while (!stop_) {
            int fd = listener_.Accept(50);
            if (fd < 0) continue;
            timeval tv{3, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (options_.behaviour == Behaviour::CloseBeforeHandshake) {
                char buf[4096];
                recv(fd, buf, sizeof buf, 0);
                close(fd);
                continue;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                {
                    std::lock_guard<std::mutex> g(mutex_);
                    ++handshakes_;
                    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                    names_.push_back(name ? name : "");
                    versions_.push_back(uint16_t(SSL_version(ssl)));
                }
                if (!options_.greeting.empty()) SSL_write(ssl, options_.greeting.data(), int(options_.greeting.size()));
                if (options_.behaviour == Behaviour::GreetThenCloseNotify) {
                    SSL_shutdown(ssl);
                } else {
                    char buf[16384];
                    for (;;) {
                        int n = SSL_read(ssl, buf, sizeof buf);
                        if (n <= 0) break;
                        if (SSL_write(ssl, buf, n) <= 0) break;
                    }
                }
            }
            ERR_clear_error();
            SSL_free(ssl);
            close(fd);
        }
    }

    ServerOptions options_;
    LoopbackPeer::Listener listener_;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<int> alerts_;
    std::vector<uint16_t> versions_;
    int handshakes_ = 0;
};

inline bool BrotliDecompress(void* context, std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (context) ++*static_cast<int*>(context);
    size_t n = out.size();
    return BrotliDecoderDecompress(in.size(), in.data(), &n, out.data()) == BROTLI_DECODER_RESULT_SUCCESS &&
           n == out.size();
}

// A client: context trusting the test root, a pump, and secure streams (tag = index + 1).
struct Client {
    TlsContext context;
    std::unique_ptr<SocketPump> pump;
    std::unique_ptr<SecureStreams> streams;
    std::span<const uint8_t> anchor;
    CertDecompressor brotli{2, BrotliDecompress, nullptr};
    int decompressions = 0;

    explicit Client(int64_t verificationTime = 0, uint8_t verifier = 1, bool withBrotli = false,
                    std::vector<uint16_t> alpn = {Http::kAlpnH2, Http::kAlpnHttp11}) {
        anchor = TestPki::Get().root;
        brotli.context = &decompressions;
        TlsConfig c;
        c.trustMode = 1;
        c.verifier = verifier;
        c.anchors = &anchor;
        c.anchorCount = 1;
        c.verificationTime = verificationTime;
        c.decompressors = withBrotli ? &brotli : nullptr;
        c.decompressorCount = withBrotli ? 1 : 0;
        EXPECT_TRUE(context.Init(c).IsOk());
        PumpConfig p;
        p.maxSockets = 16;
        p.chunkSize = 16384;
        p.chunkCount = 256;
        p.maxTimers = 64;
        p.maxEvents = 256;
        p.clock = SteadyClockMicros;
        pump = std::move(*SocketPump::Create(p));
        auto s = SecureStreams::Create(4, context, alpn);
        EXPECT_TRUE(s.has_value());
        streams = std::move(*s);
        for (uint32_t i = 0; i < 4; ++i) streams->Bind(i, pump.get(), i + 1);
    }
    ~Client() { streams.reset(); }

    Core::Status Open(uint32_t i, const std::string& host, SocketAddress address, bool tls = true) {
        StreamOpenRequest r;
        r.addresses = &address;
        r.addressCount = 1;
        r.host = host.data();
        r.hostLength = host.size();
        r.connectAttemptDelay = 250000;
        r.tls = tls ? 1 : 0;
        return streams->Open(i, r);
    }
    SecureStream& S(uint32_t i) { return *streams->Secure(i); }

    template <class Done>
    bool Run(Done done, int ms = 5000) {
        const uint64_t end = SteadyClockMicros() + uint64_t(ms) * 1000;
        while (!done()) {
            if (SteadyClockMicros() > end) return false;
            auto n = pump->Poll(10);
            if (!n) return false;
            const PumpEvents& e = pump->Events();
            for (uint32_t k = 0; k < e.count; ++k) {
                uint64_t tag = e.tag[k];
                if (tag >= 1 && tag <= 4) streams->Stream(uint32_t(tag - 1))->OnPumpEvent(e, k);
            }
        }
        return true;
    }
    // Reads until `want` bytes arrived or the stream left the open state.
    std::string ReadText(uint32_t i, size_t want, int ms = 5000) {
        std::string got;
        Run(
            [&] {
                for (auto p = S(i).Peek(); !p.empty(); p = S(i).Peek()) {
                    got.append(reinterpret_cast<const char*>(p.data()), p.size());
                    S(i).Consume(p.size());
                }
                return got.size() >= want || S(i).State() >= StreamPeerClosed;
            },
            ms);
        return got;
    }
};

}  // namespace TlsHarness
