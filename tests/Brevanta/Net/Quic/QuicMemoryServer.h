#pragma once
// A QUIC server in memory for the table's tests: ngtcp2 on the server side with
// BoringSSL's QUIC TLS, the test PKI's leaf for 127.0.0.1, ALPN "h3", and this tree's
// packet-protection callbacks (every packet sealed at once, no batch). Datagrams go back
// and forth as byte vectors, so a handshake completes without a socket.
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <netinet/in.h>
#include <vector>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Quic/Ngtcp2Adapter.h"
#include "Net/Quic/QuicConnTable.h"
#include "Net/Quic/QuicCrypto.h"
#include "Net/Quic/QuicKeys.h"
#include "Net/Transport/Tls/TlsConnections.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace Oskeldar::Brevanta::Net::TestSupport {

class MemoryServer {
public:
    using Bytes = std::vector<uint8_t>;

    MemoryServer() {
        const TestPki::Pki& pki = TestPki::Get();
        ctx_ = SSL_CTX_new(TLS_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(ctx_, TLS1_3_VERSION);
        ok_ = pki.ok && SSL_CTX_use_certificate_chain_file(ctx_, pki.Path("chain.pem").c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx_, pki.Path("leaf.key").c_str(), SSL_FILETYPE_PEM) == 1;
        SSL_CTX_set_alpn_select_cb(
            ctx_,
            [](SSL*, const uint8_t** out, uint8_t* outLength, const uint8_t* in, unsigned inLength, void*) {
                for (unsigned at = 0; at < inLength; at += 1 + in[at])
                    if (in[at] == 2 && at + 3 <= inLength && in[at + 1] == 'h' && in[at + 2] == '3') {
                        *out = in + at + 1;
                        *outLength = 2;
                        return SSL_TLSEXT_ERR_OK;
                    }
                return SSL_TLSEXT_ERR_ALERT_FATAL;
            },
            nullptr);
        std::memset(&local_, 0, sizeof local_);
        local_.sin_family = AF_INET;
        local_.sin_port = htons(443);
        local_.sin_addr.s_addr = htonl(0x7f000001);
    }
    ~MemoryServer() {
        if (conn_) ngtcp2_conn_del(conn_);
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;

    bool Ok() const { return ok_; }
    bool HandshakeDone() const { return done_; }
    ngtcp2_conn* Conn() const { return conn_; }
    uint64_t StreamBytes() const { return streamBytes_; }
    static SocketAddress Address() { return SocketAddress::Ipv4(127, 0, 0, 1, 443); }

    // The addresses of a real socket and its client, in place of the fixed pair.
    void SetPath(const sockaddr_in& local, const sockaddr_in& peer) {
        local_ = local;
        peer_ = peer;
        pathSet_ = true;
    }
    // Stream bytes as they arrive (fin: the client ended the stream).
    std::function<void(int64_t id, const uint8_t* data, size_t n, bool fin)> onStreamData;
    // Opens a unidirectional stream of the server's; -1 when the library refuses.
    int64_t OpenUni() {
        int64_t id = -1;
        return conn_ && ngtcp2_conn_open_uni_stream(conn_, &id, nullptr) == 0 ? id : -1;
    }
    // Runs the library's timers (retransmission, acknowledgement delay) when they are due.
    void HandleExpiry(uint64_t nowUs) {
        if (conn_ && ngtcp2_conn_get_expiry(conn_) <= nowUs * 1000) ngtcp2_conn_handle_expiry(conn_, nowUs * 1000);
    }
    // Queues bytes (kept until the connection ends, as the library may resend them) for
    // the next Write calls.
    void Queue(int64_t id, Bytes bytes, bool fin) {
        payload_.push_back(std::move(bytes));
        outgoing_.push_back(Outgoing{id, &payload_.back(), 0, fin});
    }

    // A CONNECTION_CLOSE with the application error code, as one datagram (empty when the
    // library had none to write); the server writes nothing else afterwards.
    Bytes Close(uint64_t applicationError, uint64_t nowUs) {
        Bytes b(1452);
        if (!conn_) return {};
        ngtcp2_connection_close_error e;
        ngtcp2_connection_close_error_set_application_error(&e, applicationError, nullptr, 0);
        const ngtcp2_ssize n =
            ngtcp2_conn_write_connection_close(conn_, nullptr, nullptr, b.data(), b.size(), &e, nowUs * 1000);
        b.resize(n > 0 ? size_t(n) : 0);
        outgoing_.clear();
        return b;
    }

    // One datagram from the client at 127.0.0.1:40000. False when the library refused it.
    bool Read(const Bytes& d, uint64_t nowUs) {
        if (!conn_ && !Accept(d, nowUs)) return false;
        ngtcp2_path path = Path();
        const int rv = ngtcp2_conn_read_pkt(conn_, &path, nullptr, d.data(), d.size(), nowUs * 1000);
        return rv == 0;
    }

    // Everything the server has to send now, one datagram each; `fresh`, when given, gets
    // for each datagram the stream whose queued bytes it was the first to carry (-1: none,
    // only acknowledgements, resends or control frames).
    std::vector<Bytes> Write(uint64_t nowUs, std::vector<int64_t>* fresh = nullptr) {
        std::vector<Bytes> out;
        if (!conn_) return out;
        // In queue order; a stream out of flow-control credit waits (its later entries too)
        // while the others go on.
        std::vector<int64_t> blocked;
        for (auto it = outgoing_.begin(); it != outgoing_.end();) {
            Outgoing& o = *it;
            if (std::find(blocked.begin(), blocked.end(), o.id) != blocked.end()) {
                ++it;
                continue;
            }
            Bytes b(1452);
            ngtcp2_vec v{const_cast<uint8_t*>(o.bytes->data()) + o.sent, o.bytes->size() - o.sent};
            ngtcp2_ssize consumed = -1;
            const ngtcp2_ssize n =
                ngtcp2_conn_writev_stream(conn_, nullptr, nullptr, b.data(), b.size(), &consumed,
                                          o.fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0, o.id, &v, 1, nowUs * 1000);
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                blocked.push_back(o.id);
                ++it;
                continue;
            }
            if (n < 0) {
                it = outgoing_.erase(it);  // a stream the client reset or stopped
                continue;
            }
            if (n == 0) break;  // congestion or pacing: later
            if (consumed > 0) o.sent += size_t(consumed);
            b.resize(size_t(n));
            out.push_back(std::move(b));
            if (fresh) fresh->push_back(consumed > 0 ? o.id : -1);
            if (o.sent == o.bytes->size() && consumed >= 0) it = outgoing_.erase(it);
        }
        for (int i = 0; i < 64; ++i) {
            Bytes b(1452);
            ngtcp2_ssize consumed = 0;
            const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, nullptr, nullptr, b.data(), b.size(), &consumed, 0,
                                                             -1, nullptr, 0, nowUs * 1000);
            if (n <= 0) break;
            b.resize(size_t(n));
            out.push_back(std::move(b));
            if (fresh) fresh->push_back(-1);
        }
        return out;
    }

    // One datagram carrying `frames` STREAM frames of one byte each on a new stream of the
    // server's (bidirectional or not).
    Bytes ManyFrames(uint32_t frames, bool bidirectional, uint64_t nowUs) {
        int64_t id = -1;
        const int rv = bidirectional ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr)
                                     : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
        if (rv != 0) return {};
        payload_.emplace_back(frames, uint8_t('a'));
        const uint8_t* bytes = payload_.back().data();
        Bytes b(1452);
        for (uint32_t i = 0; i < frames; ++i) {
            ngtcp2_vec v{const_cast<uint8_t*>(bytes + i), 1};
            ngtcp2_ssize consumed = 0;
            const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, nullptr, nullptr, b.data(), b.size(), &consumed,
                                                             NGTCP2_WRITE_STREAM_FLAG_MORE, id, &v, 1, nowUs * 1000);
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            if (n > 0) {
                b.resize(size_t(n));
                return b;  // the packet filled before all frames were in
            }
            return {};
        }
        ngtcp2_ssize consumed = 0;
        const ngtcp2_ssize n =
            ngtcp2_conn_writev_stream(conn_, nullptr, nullptr, b.data(), b.size(), &consumed, 0, -1, nullptr, 0,
                                      nowUs * 1000);
        if (n <= 0) return {};
        b.resize(size_t(n));
        return b;
    }

private:
    ngtcp2_path Path() {
        ngtcp2_path p{};
        if (!pathSet_) {
            std::memset(&peer_, 0, sizeof peer_);
            peer_.sin_family = AF_INET;
            peer_.sin_port = htons(40000);
            peer_.sin_addr.s_addr = htonl(0x7f000001);
        }
        p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_);
        p.local.addrlen = sizeof local_;
        p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&peer_);
        p.remote.addrlen = sizeof peer_;
        return p;
    }

    bool Accept(const Bytes& d, uint64_t nowUs) {
        ngtcp2_pkt_hd hd;
        if (!ok_ || ngtcp2_accept(&hd, d.data(), d.size()) != 0) return false;
        ngtcp2_callbacks cb;
        std::memset(&cb, 0, sizeof cb);
        cb.recv_client_initial = [](ngtcp2_conn*, const ngtcp2_cid* dcid, void* u) {
            return static_cast<MemoryServer*>(u)->InstallInitial(dcid) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
        };
        cb.recv_crypto_data = [](ngtcp2_conn*, ngtcp2_crypto_level level, uint64_t, const uint8_t* data, size_t n,
                                 void* u) { return static_cast<MemoryServer*>(u)->Crypto(level, data, n); };
        cb.encrypt = QuicEncryptCallback;
        cb.decrypt = QuicDecryptCallback;
        cb.hp_mask = QuicHpMaskCallback;
        cb.recv_stream_data = [](ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t n,
                                 void* u, void*) {
            auto* m = static_cast<MemoryServer*>(u);
            m->streamBytes_ += n;
            if (m->onStreamData) m->onStreamData(id, data, n, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
            return 0;
        };
        cb.rand = [](uint8_t* out, size_t n, const ngtcp2_rand_ctx*) { RAND_bytes(out, n); };
        cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t n, void*) {
            RAND_bytes(cid->data, n);
            cid->datalen = n;
            RAND_bytes(token, 16);
            return 0;
        };
        cb.update_key = [](ngtcp2_conn*, uint8_t*, uint8_t*, ngtcp2_crypto_aead_ctx*, uint8_t*,
                           ngtcp2_crypto_aead_ctx*, uint8_t*, const uint8_t*, const uint8_t*, size_t,
                           void*) { return NGTCP2_ERR_CALLBACK_FAILURE; };
        cb.delete_crypto_aead_ctx = [](ngtcp2_conn*, ngtcp2_crypto_aead_ctx*, void*) {};
        cb.delete_crypto_cipher_ctx = [](ngtcp2_conn*, ngtcp2_crypto_cipher_ctx*, void*) {};
        cb.get_path_challenge_data = [](ngtcp2_conn*, uint8_t* data, void*) {
            RAND_bytes(data, 8);
            return 0;
        };
        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = nowUs * 1000;
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.original_dcid = hd.dcid;
        params.initial_max_data = 16 << 20;
        params.initial_max_stream_data_bidi_local = params.initial_max_stream_data_bidi_remote =
            params.initial_max_stream_data_uni = 8 << 20;
        params.initial_max_streams_bidi = params.initial_max_streams_uni = 100;
        params.max_idle_timeout = 30ull * 1000 * 1000 * 1000;
        ngtcp2_cid scid;
        scid.datalen = 8;
        RAND_bytes(scid.data, 8);
        params.initial_scid = scid;
        ngtcp2_path path = Path();
        if (ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr,
                                   this) != 0)
            return false;
        uint8_t encoded[256];
        const ngtcp2_ssize n = ngtcp2_conn_encode_local_transport_params(conn_, encoded, sizeof encoded);
        ssl_ = SSL_new(ctx_);
        static const SSL_QUIC_METHOD method = {
            [](SSL* s, ssl_encryption_level_t l, const SSL_CIPHER* c, const uint8_t* k, size_t n) {
                return Of(s)->Secret(l, c, k, n, false) ? 1 : 0;
            },
            [](SSL* s, ssl_encryption_level_t l, const SSL_CIPHER* c, const uint8_t* k, size_t n) {
                return Of(s)->Secret(l, c, k, n, true) ? 1 : 0;
            },
            [](SSL* s, ssl_encryption_level_t l, const uint8_t* data, size_t n) {
                MemoryServer* m = Of(s);
                m->sent_.emplace_back(data, data + n);
                return ngtcp2_conn_submit_crypto_data(m->conn_, LibraryLevel(l), m->sent_.back().data(), n) == 0 ? 1
                                                                                                                  : 0;
            },
            [](SSL*) { return 1; },
            [](SSL*, ssl_encryption_level_t, uint8_t) { return 1; },
        };
        if (!ssl_ || n < 0 || !SSL_set_quic_method(ssl_, &method) ||
            !SSL_set_quic_transport_params(ssl_, encoded, size_t(n)))
            return false;
        SSL_set_app_data(ssl_, this);
        SSL_set_accept_state(ssl_);
        return true;
    }

    static MemoryServer* Of(SSL* s) { return static_cast<MemoryServer*>(SSL_get_app_data(s)); }
    static ngtcp2_crypto_level LibraryLevel(ssl_encryption_level_t l) {
        switch (l) {
        case ssl_encryption_handshake: return NGTCP2_CRYPTO_LEVEL_HANDSHAKE;
        case ssl_encryption_application: return NGTCP2_CRYPTO_LEVEL_APPLICATION;
        case ssl_encryption_early_data: return NGTCP2_CRYPTO_LEVEL_EARLY;
        default: return NGTCP2_CRYPTO_LEVEL_INITIAL;
        }
    }

    struct Keys {
        AeadKey key;
        HeaderProtectionKey hp;
    };
    Keys* Make(uint32_t suite, const QuicKeyMaterial& m) {
        keys_.push_back(std::make_unique<Keys>());
        Keys* k = keys_.back().get();
        const uint8_t id = QuicAeadIdOf(suite);
        if (!k->key.Init(id, std::span<const uint8_t>(m.key, m.keyLength)) ||
            !k->hp.Init(id, std::span<const uint8_t>(m.hp, m.keyLength)))
            return nullptr;
        return k;
    }

    bool InstallInitial(const ngtcp2_cid* dcid) {
        const QuicInitialSecretPair s = QuicInitialSecrets(kQuicVersion1, std::span<const uint8_t>(dcid->data, dcid->datalen));
        auto rx = QuicDeriveKeys(0x1301, std::span<const uint8_t>(s.client, 32));
        auto tx = QuicDeriveKeys(0x1301, std::span<const uint8_t>(s.server, 32));
        if (!rx || !tx) return false;
        Keys* r = Make(0x1301, *rx);
        Keys* t = Make(0x1301, *tx);
        if (!r || !t) return false;
        ngtcp2_crypto_ctx ctx;
        QuicFillCryptoContext(&ctx, nullptr, AeadAes128Gcm, false);
        ngtcp2_conn_set_initial_crypto_ctx(conn_, &ctx);
        const ngtcp2_crypto_aead_ctx ra{&r->key}, ta{&t->key};
        const ngtcp2_crypto_cipher_ctx rh{&r->hp}, th{&t->hp};
        return ngtcp2_conn_install_initial_key(conn_, &ra, rx->iv, &rh, &ta, tx->iv, &th, 12) == 0;
    }

    bool Secret(ssl_encryption_level_t level, const SSL_CIPHER* cipher, const uint8_t* secret, size_t n, bool write) {
        if (level == ssl_encryption_early_data) return true;
        const uint32_t suite = SSL_CIPHER_get_protocol_id(cipher);
        auto m = QuicDeriveKeys(suite, std::span<const uint8_t>(secret, n));
        if (!m) return false;
        Keys* k = Make(suite, *m);
        if (!k) return false;
        if (!ctxSet_) {
            ngtcp2_crypto_ctx ctx;
            QuicFillCryptoContext(&ctx, nullptr, QuicAeadIdOf(suite), true);
            ngtcp2_conn_set_crypto_ctx(conn_, &ctx);
            ctxSet_ = true;
        }
        const ngtcp2_crypto_aead_ctx a{&k->key};
        const ngtcp2_crypto_cipher_ctx h{&k->hp};
        if (level == ssl_encryption_handshake)
            return (write ? ngtcp2_conn_install_tx_handshake_key(conn_, &a, m->iv, 12, &h)
                          : ngtcp2_conn_install_rx_handshake_key(conn_, &a, m->iv, 12, &h)) == 0;
        return (write ? ngtcp2_conn_install_tx_key(conn_, secret, n, &a, m->iv, 12, &h)
                      : ngtcp2_conn_install_rx_key(conn_, secret, n, &a, m->iv, 12, &h)) == 0;
    }

    int Crypto(ngtcp2_crypto_level level, const uint8_t* data, size_t n) {
        ssl_encryption_level_t l = ssl_encryption_initial;
        if (level == NGTCP2_CRYPTO_LEVEL_HANDSHAKE) l = ssl_encryption_handshake;
        if (level == NGTCP2_CRYPTO_LEVEL_APPLICATION) l = ssl_encryption_application;
        if (!SSL_provide_quic_data(ssl_, l, data, n)) return NGTCP2_ERR_CRYPTO;
        if (!done_) {
            const int rc = SSL_do_handshake(ssl_);
            if (!paramsSet_) {
                const uint8_t* p = nullptr;
                size_t pn = 0;
                SSL_get_peer_quic_transport_params(ssl_, &p, &pn);
                if (pn > 0) {
                    if (ngtcp2_conn_decode_remote_transport_params(conn_, p, pn) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
                    paramsSet_ = true;
                }
            }
            if (rc == 1) {
                done_ = true;
                ngtcp2_conn_handshake_completed(conn_);
            } else {
                const int e = SSL_get_error(ssl_, rc);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return NGTCP2_ERR_CRYPTO;
            }
        } else if (SSL_process_quic_post_handshake(ssl_) != 1) {
            return NGTCP2_ERR_CRYPTO;
        }
        return 0;
    }

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    ngtcp2_conn* conn_ = nullptr;
    sockaddr_in local_{}, peer_{};
    std::vector<std::unique_ptr<Keys>> keys_;
    std::list<Bytes> sent_;
    std::list<Bytes> payload_;
    struct Outgoing {
        int64_t id;
        const Bytes* bytes;
        size_t sent;
        bool fin;
    };
    std::list<Outgoing> outgoing_;
    uint64_t streamBytes_ = 0;
    bool ok_ = false;
    bool ctxSet_ = false;
    bool paramsSet_ = false;
    bool pathSet_ = false;
    bool done_ = false;
};

// A table row of the client and the server above, with the datagrams carried between
// them by hand.
struct MemoryLink {
    using Bytes = std::vector<uint8_t>;
    TlsContext context;
    std::vector<uint8_t> anchor;
    std::span<const uint8_t> anchorSpan;
    std::unique_ptr<QuicConnTable> table;
    std::unique_ptr<TlsConnections> tls;
    MemoryServer server;
    uint64_t now = 1000000;
    bool ok = false;
    uint8_t out[65536];

    explicit MemoryLink(QuicConfig config = {}) {
        anchor = TestPki::Get().root;
        anchorSpan = std::span<const uint8_t>(anchor);
        TlsConfig c;
        c.trustMode = 1;
        c.verifier = 1;
        c.anchors = &anchorSpan;
        c.anchorCount = 1;
        config.rows = 1;
        auto t = QuicConnTable::Create(config, nullptr);
        auto s = TlsConnections::Create(1);
        if (!server.Ok() || !context.Init(c) || !t || !s) return;
        table = std::move(*t);
        tls = std::move(*s);
        ok = true;
    }
    ~MemoryLink() {
        if (!ok) return;
        table->Free(0);
        tls->Free(0);
    }

    Core::Status Open() {
        static const uint16_t alpn[] = {26};
        QuicOpenParams p;
        static const char host[] = "127.0.0.1";
        p.serverName = std::span<const char>(host, sizeof host - 1);
        p.local = SocketAddress::Ipv4(127, 0, 0, 1, 40000);
        p.remote = MemoryServer::Address();
        p.alpnIds = alpn;
        p.now = now;
        return table->Open(0, *tls, context, p);
    }
    // The client's passes to the server, datagram by datagram, until a pass is empty (as
    // QuicConnections::Send runs them).
    struct Pass {
        uint64_t bytes;
        uint16_t segmentSize;
        uint64_t flushes;  // of the protection batch during the pass
    };
    std::vector<Pass> passes;

    bool ClientToServer() {
        for (int pass = 0; pass < 64; ++pass) {
            const uint64_t flushes = table->ProtectionFlushes(0);
            auto w = table->WritePackets(0, out, now);
            if (!w) return false;
            if (w->bytes == 0) return true;
            passes.push_back(Pass{w->bytes, w->segmentSize, table->ProtectionFlushes(0) - flushes});
            const uint64_t step = w->segmentSize ? w->segmentSize : w->bytes;
            for (uint64_t at = 0; at < w->bytes; at += step) {
                const uint64_t n = std::min<uint64_t>(step, w->bytes - at);
                server.Read(Bytes(out + at, out + at + n), now);
            }
        }
        return true;
    }
    bool ServerToClient() {
        for (const Bytes& d : server.Write(now)) {
            if (!table->ReadDatagram(0, MemoryServer::Address(), d, now)) return false;
            now += 100;
            if (!ClientToServer()) return false;
        }
        return true;
    }
    bool Handshake() {
        if (!Open()) return false;
        for (int round = 0; round < 32; ++round) {
            if (!ClientToServer()) return false;
            now += 1000;
            if (!ServerToClient()) return false;
            now += 1000;
            // The library holds some packets back until its timer (acknowledgement delay,
            // pacing): run it as the owner would.
            const uint64_t e = table->Expiry(0);
            if (e != ~uint64_t(0) && e <= now + 50000) {
                now = std::max(now, e);
                if (!table->HandleExpiry(0, now)) return false;
            }
            if (table->State(0) == QuicRowEstablished && server.HandshakeDone()) {
                ClientToServer();  // the client's last acknowledgements and Finished
                ServerToClient();
                return true;
            }
        }
        return false;
    }
};

}  // namespace Oskeldar::Brevanta::Net::TestSupport
