#include "Net/Quic/QuicConnTable.h"

#include <netinet/in.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>

#include "Host/Arena.h"
#include "Net/Quic/Ngtcp2Adapter.h"
#include "Net/Quic/QuicAllocator.h"
#include "Net/Quic/QuicCrypto.h"
#include "Net/Quic/QuicKeys.h"
#include "Net/Transport/Tls/TlsConnections.h"

namespace Oskeldar::Brevanta::Net {


using Core::Status;
using Quorvane::Arena;

// QuicConnTable::Connection holds these records, so the type takes its external linkage.
struct StreamRecord {
    int64_t id;
    uint64_t sent;   // from the front of the ring
    uint64_t acked;  // within the front chunk
    uint64_t total;
    const uint8_t* chunk[kQuicChunksPerStream];
    uint64_t chunkLength[kQuicChunksPerStream];
    uint8_t front;
    uint8_t count;
    uint8_t active;
    uint8_t finRequested;
    uint8_t finSent;
    uint8_t blocked;
};

namespace {

// Two per level (Initial, Handshake, 1-RTT), two for a key update and two for the Initial
// keys a Retry replaces while the old ones are still installed.
constexpr uint32_t kKeysPerConnection = 10;
constexpr uint32_t kLocalParamsBuffer = 256;
constexpr uint64_t kNone = ~uint64_t(0);

bool BoringRandom(void*, uint8_t* out, uint64_t length) { return RAND_bytes(out, length) == 1; }

void ClearRing(StreamRecord& s) {
    s.sent = s.acked = s.total = 0;
    s.front = s.count = 0;
}

void FreeRecord(StreamRecord& s) {
    std::memset(&s, 0, sizeof s);
    s.id = -1;
}

socklen_t FillSockaddr(const SocketAddress& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (a.family == FamilyIpv6) {
        auto* s = reinterpret_cast<sockaddr_in6*>(&out);
        s->sin6_family = AF_INET6;
        s->sin6_port = htons(a.port);
        std::memcpy(&s->sin6_addr, a.address, 16);
        s->sin6_scope_id = a.scope;
        return sizeof(sockaddr_in6);
    }
    auto* s = reinterpret_cast<sockaddr_in*>(&out);
    s->sin_family = AF_INET;
    s->sin_port = htons(a.port);
    std::memcpy(&s->sin_addr, a.address, 4);
    return sizeof(sockaddr_in);
}

}  // namespace

struct QuicConnTable::Connection {
    QuicConnTable* table = nullptr;
    uint32_t row = 0;
    ngtcp2_conn* conn = nullptr;
    QuicSizeClassAllocator allocator;
    ngtcp2_mem mem{};
    TlsConnections* tls = nullptr;
    uint32_t tlsSlot = 0;
    QuicCryptoOwner owner;
    uint8_t handshakeComplete = 0;
    uint8_t handshakeCtxSet = 0;
    uint8_t overflow = 0;
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = 0;
    socklen_t remoteLength = 0;
    uint8_t handshakeBuffer[kQuicHandshakeBuffer];
    AeadKey keys[kKeysPerConnection];
    HeaderProtectionKey headerKeys[kKeysPerConnection];
    AeadKey retryKey;
    StreamRecord* streams = nullptr;
    Arena* arena = nullptr;
    QuicEvent* events = nullptr;
    uint64_t eventCount = 0;
    uint64_t eventRoom = 0;
    uint64_t eventCapacity = 0;
    uint8_t* receive = nullptr;
    uint64_t receiveCapacity = 0;
    uint64_t receiveCommitted = 0;
    uint64_t receiveUsed = 0;
    uint64_t receivePeak = 0;
    const uint8_t* datagram = nullptr;
    uint64_t datagramLength = 0;
    uint64_t streamBytesReceived = 0;
    uint64_t blocksAtHandshake = 0;
    uint64_t datagramsRead = 0;
    uint64_t datagramBytesRead = 0;

    bool Random(uint8_t* out, uint64_t n) const { return table->random_(table->randomContext_, out, n); }
    void Push(uint8_t kind, int64_t id, const uint8_t* data, uint64_t length, uint64_t value) {
        if (eventCount >= eventRoom) {
            const uint64_t room = eventCount < eventCapacity
                                      ? Arena::GrowRegion(arena, events, sizeof(QuicEvent), eventCount + 1, eventCapacity)
                                      : 0;
            if (room <= eventCount) {
                overflow = 1;
                return;
            }
            eventRoom = room;
        }
        events[eventCount++] = QuicEvent{kind, id, data, length, value};
    }
    // Room for `length` more bytes in the receive buffer, committing pages as needed.
    bool ReceiveRoom(uint64_t length) {
        if (length > receiveCapacity - receiveUsed) return false;
        const uint64_t want = receiveUsed + length;
        if (want > receiveCommitted) {
            const uint64_t got = Arena::GrowRegion(arena, receive, 1, want, receiveCapacity);
            if (got < want) return false;
            receiveCommitted = got;
        }
        return true;
    }
    void Received(uint64_t length) {
        receiveUsed += length;
        streamBytesReceived += length;
        if (receiveUsed > receivePeak) receivePeak = receiveUsed;
    }
    // After a burst, the pages past the base buffer go back to the system.
    void TrimAfterBurst(uint64_t base) {
        if (receiveUsed != 0 || eventCount != 0 || receiveCommitted <= base) return;
        receiveCommitted = Arena::TrimRegion(arena, receive, base, uint64_t(1) << 20);
    }
    StreamRecord* Find(int64_t id) {
        for (uint32_t i = 0; i < kQuicStreamRecords; ++i)
            if (streams[i].id == id) return &streams[i];
        return nullptr;
    }
    bool InReceive(const uint8_t* p) const { return p >= receive && p < receive + receiveCapacity; }
    void FillContext(ngtcp2_crypto_ctx* ctx, uint8_t aeadId, bool withLimits) {
        QuicFillCryptoContext(ctx, &owner, aeadId, withLimits);
        if (table->sealAtOnce_) ctx->aead.native_handle = ctx->hp.native_handle = nullptr;
    }
};

// ---- keys ---------------------------------------------------------------------------

namespace {

using Conn = QuicConnTable::Connection;

struct KeyPair {
    AeadKey* key = nullptr;
    HeaderProtectionKey* hp = nullptr;
};

Status MakeKeys(Conn& c, uint32_t suite, const QuicKeyMaterial& m, KeyPair& out) {
    out.key = c.owner.TakeKey();
    out.hp = out.key ? c.owner.TakeHeaderKey() : nullptr;
    if (!out.key || !out.hp) {
        c.owner.ReturnKey(out.key);
        out = {};
        return Status::Fail(Core::Error::ArenaFull);
    }
    const uint8_t aeadId = QuicAeadIdOf(suite);
    Status s = out.key->Init(aeadId, std::span<const uint8_t>(m.key, m.keyLength));
    if (s) s = out.hp->Init(aeadId, std::span<const uint8_t>(m.hp, m.keyLength));
    if (!s) {
        c.owner.ReturnKey(out.key);
        c.owner.ReturnHeaderKey(out.hp);
        out = {};
    }
    return s;
}

void ReturnKeys(Conn& c, KeyPair& k) {
    c.owner.ReturnKey(k.key);
    c.owner.ReturnHeaderKey(k.hp);
    k = {};
}

// Initial keys from the client's Destination Connection ID (RFC 9001 section 5.2).
Status InstallInitialKeys(Conn& c, std::span<const uint8_t> dcid) {
    QuicInitialSecretPair secrets = QuicInitialSecrets(kQuicVersion1, dcid);
    if (!secrets.ok) return Status::Fail(Core::Error::TlsLibraryFailure);
    auto tx = QuicDeriveKeys(0x1301, std::span<const uint8_t>(secrets.client, 32));
    auto rx = QuicDeriveKeys(0x1301, std::span<const uint8_t>(secrets.server, 32));
    OPENSSL_cleanse(&secrets, sizeof secrets);
    if (!tx || !rx) return Status::Fail(Core::Error::TlsLibraryFailure);
    KeyPair txKeys, rxKeys;
    Status s = MakeKeys(c, 0x1301, *tx, txKeys);
    if (s) s = MakeKeys(c, 0x1301, *rx, rxKeys);
    if (!s) {
        ReturnKeys(c, txKeys);
        return s;
    }
    ngtcp2_crypto_ctx ctx;
    c.FillContext(&ctx, AeadAes128Gcm, false);
    ngtcp2_conn_set_initial_crypto_ctx(c.conn, &ctx);
    const ngtcp2_crypto_aead_ctx rxAead{rxKeys.key}, txAead{txKeys.key};
    const ngtcp2_crypto_cipher_ctx rxHp{rxKeys.hp}, txHp{txKeys.hp};
    if (ngtcp2_conn_install_initial_key(c.conn, &rxAead, rx->iv, &rxHp, &txAead, tx->iv, &txHp, kAeadNonceLength) !=
        0) {
        ReturnKeys(c, txKeys);
        ReturnKeys(c, rxKeys);
        return Status::Fail(Core::Error::TlsLibraryFailure);
    }
    return Status::Ok();
}

// Keys of one TLS level (2 Handshake, 3 1-RTT) and direction (0 read, 1 write), once the
// TLS connection has reported their secret.
Status InstallTlsKeys(Conn& c, uint8_t level, uint8_t direction) {
    auto secret = c.tls->TakeSecret(c.tlsSlot, level, direction);
    if (!secret) return secret.error() == Core::Error::TlsKeysNotReady ? Status::Ok() : Status::Fail(secret.error());
    const uint32_t suite = secret->suite;
    const std::span<const uint8_t> bytes(secret->secret, secret->length);
    auto cleanse = [&] { OPENSSL_cleanse(secret->secret, sizeof secret->secret); };
    if (!QuicCipherSupported(suite)) {
        cleanse();
        return Status::Fail(Core::Error::NotInTable);
    }
    c.owner.suite = suite;
    auto m = QuicDeriveKeys(suite, bytes);
    if (!m) {
        cleanse();
        return Status::Fail(m.error());
    }
    KeyPair k;
    Status s = MakeKeys(c, suite, *m, k);
    if (!s) {
        cleanse();
        return s;
    }
    if (!c.handshakeCtxSet) {
        ngtcp2_crypto_ctx ctx;
        c.FillContext(&ctx, QuicAeadIdOf(suite), true);
        ngtcp2_conn_set_crypto_ctx(c.conn, &ctx);
        c.handshakeCtxSet = 1;
    }
    const ngtcp2_crypto_aead_ctx aead{k.key};
    const ngtcp2_crypto_cipher_ctx hp{k.hp};
    int rv;
    if (level == 2)
        rv = direction == 0 ? ngtcp2_conn_install_rx_handshake_key(c.conn, &aead, m->iv, kAeadNonceLength, &hp)
                            : ngtcp2_conn_install_tx_handshake_key(c.conn, &aead, m->iv, kAeadNonceLength, &hp);
    else
        rv = direction == 0
                 ? ngtcp2_conn_install_rx_key(c.conn, bytes.data(), bytes.size(), &aead, m->iv, kAeadNonceLength, &hp)
                 : ngtcp2_conn_install_tx_key(c.conn, bytes.data(), bytes.size(), &aead, m->iv, kAeadNonceLength, &hp);
    cleanse();
    if (rv != 0) {
        ReturnKeys(c, k);
        return Status::Fail(Core::Error::TlsLibraryFailure);
    }
    return Status::Ok();
}

constexpr ngtcp2_encryption_level kLibraryLevel[4] = {NGTCP2_ENCRYPTION_LEVEL_INITIAL, NGTCP2_ENCRYPTION_LEVEL_INITIAL,
                                                      NGTCP2_ENCRYPTION_LEVEL_HANDSHAKE, NGTCP2_ENCRYPTION_LEVEL_1RTT};

uint8_t TlsLevelOf(ngtcp2_encryption_level level) {
    if (level == NGTCP2_ENCRYPTION_LEVEL_HANDSHAKE) return 2;
    if (level == NGTCP2_ENCRYPTION_LEVEL_1RTT) return 3;
    return 0;
}

// Installs what the TLS connection derived, hands its output to the library and marks
// the handshake complete once TLS is. Returns a library error code.
int DriveHandshake(Conn& c) {
    for (uint8_t level : {uint8_t(2), uint8_t(3)})
        for (uint8_t direction : {uint8_t(0), uint8_t(1)}) {
            const Status s = InstallTlsKeys(c, level, direction);
            if (!s) {
                c.owner.Record(s.Code());
                return NGTCP2_ERR_CALLBACK_FAILURE;
            }
        }
    for (uint8_t level : {uint8_t(0), uint8_t(2), uint8_t(3)}) {
        for (;;) {
            auto n = c.tls->TakeHandshakeData(c.tlsSlot, level, c.handshakeBuffer);
            if (!n) {
                c.owner.Record(n.error());
                return NGTCP2_ERR_CRYPTO;
            }
            if (*n == 0) break;
            if (ngtcp2_conn_submit_crypto_data(c.conn, kLibraryLevel[level], c.handshakeBuffer, *n) != 0) {
                c.owner.Record(Core::Error::ArenaFull);
                return NGTCP2_ERR_CALLBACK_FAILURE;
            }
        }
    }
    if (!c.handshakeComplete && c.tls->State(c.tlsSlot) == TlsEstablished) {
        c.handshakeComplete = 1;
        ngtcp2_conn_tls_handshake_completed(c.conn);
        auto params = c.tls->PeerTransportParams(c.tlsSlot);
        if (!params || ngtcp2_conn_decode_and_set_remote_transport_params(c.conn, params->data(), params->size()) != 0) {
            c.owner.Record(Core::Error::InvalidStructure);
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        c.blocksAtHandshake = c.allocator.BlocksInUse();
        c.Push(QuicEventHandshakeComplete, -1, nullptr, 0, 0);
    }
    return 0;
}

}  // namespace

// ---- callbacks ----------------------------------------------------------------------

struct QuicCallbacks {
    static Conn& Of(void* user) { return *static_cast<Conn*>(user); }

    static int ClientInitial(ngtcp2_conn*, void* user) { return DriveHandshake(Of(user)); }

    static int RecvCryptoData(ngtcp2_conn*, ngtcp2_encryption_level level, uint64_t, const uint8_t* data,
                              size_t length, void* user) {
        Conn& c = Of(user);
        auto r = c.tls->ProvideHandshakeData(c.tlsSlot, TlsLevelOf(level), std::span<const uint8_t>(data, length));
        if (!r || *r == TlsFailed) {
            c.owner.Record(Core::Error::QuicCryptoFailed);
            return NGTCP2_ERR_CRYPTO;
        }
        return DriveHandshake(c);
    }

    static int RecvRetry(ngtcp2_conn*, const ngtcp2_pkt_hd* hd, void* user) {
        Conn& c = Of(user);
        const Status s = InstallInitialKeys(c, std::span<const uint8_t>(hd->scid.data, hd->scid.datalen));
        if (!s) {
            c.owner.Record(s.Code());
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int RecvStreamData(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t length,
                              void* user, void*) {
        Conn& c = Of(user);
        if (length > 0) {
            const uint8_t* at = data;
            const bool inDatagram = c.datagram && data >= c.datagram && data + length <= c.datagram + c.datagramLength;
            if (!inDatagram) {
                if (!c.ReceiveRoom(length)) {
                    c.owner.Record(Core::Error::CountOverBudget);
                    return NGTCP2_ERR_CALLBACK_FAILURE;
                }
                std::memcpy(c.receive + c.receiveUsed, data, length);
                at = c.receive + c.receiveUsed;
                c.Received(length);
            }
            c.Push(QuicEventStreamData, id, at, length, 0);
        }
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) c.Push(QuicEventStreamFin, id, nullptr, 0, 0);
        return 0;
    }

    static int AckedStreamDataOffset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t length, void* user, void*) {
        StreamRecord* s = Of(user).Find(id);
        if (!s) return 0;
        s->acked += length;
        while (s->count > 0 && s->acked >= s->chunkLength[s->front]) {
            const uint64_t n = s->chunkLength[s->front];
            s->acked -= n;
            s->sent -= n < s->sent ? n : s->sent;
            s->total -= n;
            s->front = uint8_t((s->front + 1) % kQuicChunksPerStream);
            --s->count;
        }
        return 0;
    }

    static int StreamClose(ngtcp2_conn*, uint32_t, int64_t id, uint64_t code, void* user, void*) {
        Conn& c = Of(user);
        if (StreamRecord* s = c.Find(id)) FreeRecord(*s);
        c.Push(QuicEventStreamClosed, id, nullptr, 0, code);
        return 0;
    }

    static int StreamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t code, void* user, void*) {
        Of(user).Push(QuicEventStreamReset, id, nullptr, 0, code);
        return 0;
    }

    static int ExtendMaxStreams(ngtcp2_conn*, uint64_t, void* user) {
        Of(user).Push(QuicEventStreamsAvailable, -1, nullptr, 0, 0);
        return 0;
    }

    static void Rand(uint8_t* out, size_t length, const ngtcp2_rand_ctx* ctx) {
        if (!ctx || !ctx->native_handle || !Of(ctx->native_handle).Random(out, length)) std::memset(out, 0, length);
    }

    static int NewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* user) {
        Conn& c = Of(user);
        if (length > NGTCP2_MAX_CIDLEN || !c.Random(cid->data, length) || !c.Random(token, 16))
            return NGTCP2_ERR_CALLBACK_FAILURE;
        cid->datalen = length;
        return 0;
    }

    static int PathChallengeData(ngtcp2_conn*, uint8_t* data, void* user) {
        return Of(user).Random(data, 8) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    }

    static int UpdateKey(ngtcp2_conn* conn, uint8_t* rxSecret, uint8_t* txSecret, ngtcp2_crypto_aead_ctx* rxCtx,
                         uint8_t* rxIv, ngtcp2_crypto_aead_ctx* txCtx, uint8_t* txIv, const uint8_t* currentRx,
                         const uint8_t* currentTx, size_t length, void* user) {
        return QuicUpdateKeyCallback(conn, rxSecret, txSecret, rxCtx, rxIv, txCtx, txIv, currentRx, currentTx, length,
                                     &Of(user).owner);
    }
    static void DeleteAead(ngtcp2_conn* conn, ngtcp2_crypto_aead_ctx* ctx, void* user) {
        Conn& c = Of(user);
        if (ctx && ctx->native_handle == &c.retryKey) return;  // lives with the record
        QuicDeleteAeadCtxCallback(conn, ctx, &c.owner);
    }
    static void DeleteCipher(ngtcp2_conn* conn, ngtcp2_crypto_cipher_ctx* ctx, void* user) {
        QuicDeleteCipherCtxCallback(conn, ctx, &Of(user).owner);
    }

    static void Fill(ngtcp2_callbacks& cb) {
        std::memset(&cb, 0, sizeof cb);
        cb.client_initial = ClientInitial;
        cb.recv_crypto_data = RecvCryptoData;
        cb.encrypt = QuicEncryptCallback;
        cb.decrypt = QuicDecryptCallback;
        cb.hp_mask = QuicHpMaskCallback;
        cb.recv_stream_data = RecvStreamData;
        cb.acked_stream_data_offset = AckedStreamDataOffset;
        cb.stream_close = StreamClose;
        cb.recv_retry = RecvRetry;
        cb.extend_max_local_streams_bidi = ExtendMaxStreams;
        cb.extend_max_local_streams_uni = ExtendMaxStreams;
        cb.rand = Rand;
        cb.get_new_connection_id = NewConnectionId;
        cb.update_key = UpdateKey;
        cb.stream_reset = StreamReset;
        cb.delete_crypto_aead_ctx = DeleteAead;
        cb.delete_crypto_cipher_ctx = DeleteCipher;
        cb.get_path_challenge_data = PathChallengeData;
    }
};

// ---- the table ----------------------------------------------------------------------

namespace {

template <class T>
T* Carve(Arena* a, uint64_t count) {
    return static_cast<T*>(Arena::CarveRegion(a, count * sizeof(T)));
}

}  // namespace

Core::Result<std::unique_ptr<QuicConnTable>> QuicConnTable::Create(const QuicConfig& config, Arena* parent) {
    (void)parent;  // each table has its own arena; the parent only scopes the owner's
    if (config.rows == 0 || config.rows > 65535 || config.arenaPerConnection == 0 || config.receiveBuffer == 0)
        return Core::Fail(Core::Error::CountOverBudget);
    auto sizes = QuicSizesFor(config);
    if (!sizes) return Core::Fail(sizes.error());
    const uint64_t rows = config.rows;
    const uint64_t perRow = 1 + 1 + 2 + 2 + 8 + sizeof(void*) * 2 + kQuicStreamRecords * sizeof(StreamRecord);
    const uint64_t reserve = rows * perRow + 16 * Quorvane::SystemPageSize();
    std::unique_ptr<QuicConnTable> t(new (std::nothrow) QuicConnTable());
    if (!t) return Core::Fail(Core::Error::ArenaFull);
    t->arena_ = Arena::Create(reserve, ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaQuic);
    if (!t->arena_) return Core::Fail(Core::Error::ArenaFull);
    Arena* a = t->arena_;
    t->config_ = config;
    t->sizes_ = *sizes;
    t->rows_ = uint32_t(rows);
    t->state_ = Carve<uint8_t>(a, rows);
    t->failure_ = Carve<uint8_t>(a, rows);
    t->alpn_ = Carve<uint16_t>(a, rows);
    t->suite_ = Carve<uint16_t>(a, rows);
    t->closeCode_ = Carve<uint64_t>(a, rows);
    t->conns_ = Carve<Connection*>(a, rows);
    t->connArenas_ = Carve<Arena*>(a, rows);
    t->streams_ = Carve<StreamRecord>(a, rows * kQuicStreamRecords);
    if (!t->state_ || !t->failure_ || !t->alpn_ || !t->suite_ || !t->closeCode_ || !t->conns_ || !t->connArenas_ ||
        !t->streams_)
        return Core::Fail(Core::Error::ArenaFull);
    t->random_ = BoringRandom;
    return t;
}

QuicConnTable::~QuicConnTable() {
    for (uint32_t r = 0; r < committed_; ++r) Free(r);
    if (arena_) Arena::Release(arena_);
}

void QuicConnTable::SetRandomSource(QuicRandomSource source, void* context) {
    random_ = source ? source : BoringRandom;
    randomContext_ = source ? context : nullptr;
}

Status QuicConnTable::EnsureRows(uint32_t row) {
    if (row < committed_) return Status::Ok();
    const uint64_t want = uint64_t(row) + 1;
    auto grow = [&](void* region, uint64_t size, uint64_t count) {
        return Arena::GrowRegion(arena_, region, size, count, count) >= count;
    };
    if (!grow(state_, 1, want) || !grow(failure_, 1, want) || !grow(alpn_, 2, want) || !grow(suite_, 2, want) ||
        !grow(closeCode_, 8, want) || !grow(conns_, sizeof(void*), want) || !grow(connArenas_, sizeof(void*), want) ||
        !grow(streams_, sizeof(StreamRecord), want * kQuicStreamRecords))
        return Status::Fail(Core::Error::ArenaFull);
    committed_ = uint32_t(want);
    return Status::Ok();
}

Status QuicConnTable::CheckRow(uint32_t row) const {
    if (row >= rows_) return Status::Fail(Core::Error::IndexOutOfTable);
    if (row >= committed_ || state_[row] == QuicRowFree || state_[row] == QuicRowFailed || !conns_[row])
        return Status::Fail(Core::Error::ConnectionClosed);
    return Status::Ok();
}

namespace {

// Data received out of order waits in the library's reordering buffers: chunks of 8 KiB
// with a small header, so each takes a 16 KiB block, aligned to stream offsets. The peer
// can make a connection hold at most its largest window's worth of chunks plus two
// partial ones per stream; the allocator has room for them beyond its configured size.
// Stream data handed on between two takes is bounded by the window too, so the receive
// buffer holds one window; events are budgeted at one per 512 bytes of it. Everything is
// reserved address space, committed only as it fills.
constexpr uint64_t kReorderChunk = 8192;
constexpr uint64_t kReorderBlock = 2 * kReorderChunk + 16;
constexpr uint64_t kBytesPerEvent = 512;

QuicSizes SizesForWindow(const QuicConfig& c, uint64_t window) {
    QuicSizes z;
    z.window = window;
    z.streamWindow = c.maxStreamWindow < window ? c.maxStreamWindow : window;
    if (z.streamWindow < c.initialMaxStreamData) z.streamWindow = c.initialMaxStreamData;
    z.receiveBuffer = c.receiveBuffer > window ? c.receiveBuffer : window;
    z.events = kQuicEventQueue + window / kBytesPerEvent;
    const uint64_t streams = c.initialMaxStreamsBidi + c.initialMaxStreamsUni;
    const uint64_t chunks = (window + kReorderChunk - 1) / kReorderChunk + 2 * streams;
    z.allocatorRoom = c.arenaPerConnection + chunks * kReorderBlock;
    const uint64_t page = Quorvane::SystemPageSize();
    z.total = Quorvane::RoundUpToPage(sizeof(QuicConnTable::Connection)) +
              Quorvane::RoundUpToPage(z.receiveBuffer) + Quorvane::RoundUpToPage(z.events * sizeof(QuicEvent)) +
              Quorvane::RoundUpToPage(z.allocatorRoom) + 4 * page;
    return z;
}

}  // namespace

Core::Result<QuicSizes> QuicSizesFor(const QuicConfig& c) {
    constexpr uint64_t kLargest = uint64_t(1) << 36;
    const uint64_t streams = c.initialMaxStreamsBidi + c.initialMaxStreamsUni;
    if (c.initialMaxData > kLargest || c.initialMaxStreamData > kLargest || c.receiveBuffer > kLargest ||
        c.arenaPerConnection > kLargest || streams > (uint64_t(1) << 20))
        return Core::Fail(Core::Error::CountOverBudget);
    const uint64_t least = c.initialMaxData;
    uint64_t most = c.maxWindow > kLargest ? kLargest : c.maxWindow;
    if (most < least) most = least;
    if (SizesForWindow(c, least).total > c.connectionMemoryLimit) return Core::Fail(Core::Error::CountOverBudget);
    // The largest window whose memory fits the ceiling (the sizes grow with the window).
    auto fits = [&](uint64_t w) { return SizesForWindow(c, w).total <= c.connectionMemoryLimit; };
    uint64_t lo = least;
    if (!fits(most)) {
        uint64_t hi = most;
        while (hi - lo > 4096) {
            const uint64_t mid = lo + (hi - lo) / 2;
            (fits(mid) ? lo : hi) = mid;
        }
        most = lo;
    }
    return SizesForWindow(c, most);
}

Status QuicConnTable::Open(uint32_t row, TlsConnections& tls, TlsContext& context, const QuicOpenParams& p) {
    if (row >= rows_) return Status::Fail(Core::Error::IndexOutOfTable);
    if (p.remote.family != FamilyIpv4 && p.remote.family != FamilyIpv6) return Status::Fail(Core::Error::InvalidAddress);
    Status s = EnsureRows(row);
    if (!s) return s;
    if (state_[row] != QuicRowFree || conns_[row]) return Status::Fail(Core::Error::DuplicateField);

    const QuicSizes& z = sizes_;
    Arena* a = Arena::Create(z.total, ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaQuic);
    if (!a) return Status::Fail(Core::Error::ArenaFull);
    void* region = Arena::CarveRegion(a, sizeof(Connection));
    const uint64_t recordBytes = Quorvane::RoundUpToPage(sizeof(Connection));
    if (!region || Arena::GrowRegion(a, region, sizeof(Connection), 1, 1) < 1 ||
        config_.arenaPerConnection <= recordBytes) {
        Arena::Release(a);
        return Status::Fail(Core::Error::ArenaFull);
    }
    auto* c = new (region) Connection();
    connArenas_[row] = a;
    conns_[row] = c;
    c->table = this;
    c->row = row;
    c->arena = a;
    c->receive = static_cast<uint8_t*>(Arena::CarveRegion(a, z.receiveBuffer));
    c->events = static_cast<QuicEvent*>(Arena::CarveRegion(a, z.events * sizeof(QuicEvent)));
    c->receiveCapacity = z.receiveBuffer;
    c->eventCapacity = z.events;
    if (!c->receive || !c->events || !c->allocator.Init(a, z.allocatorRoom)) {
        Free(row);
        return Status::Fail(Core::Error::ArenaFull);
    }
    c->eventRoom = Arena::GrowRegion(a, c->events, sizeof(QuicEvent), kQuicEventQueue, z.events);
    c->receiveCommitted = Arena::GrowRegion(a, c->receive, 1, config_.receiveBuffer, z.receiveBuffer);
    if (c->eventRoom < kQuicEventQueue || c->receiveCommitted < config_.receiveBuffer) {
        Free(row);
        return Status::Fail(Core::Error::ArenaFull);
    }
    c->allocator.FillMem(&c->mem);
    for (uint32_t i = 0; i < kKeysPerConnection; ++i) {
        c->owner.ReturnKey(&c->keys[i]);
        c->owner.ReturnHeaderKey(&c->headerKeys[i]);
    }
    c->streams = static_cast<StreamRecord*>(streams_) + uint64_t(row) * kQuicStreamRecords;
    for (uint32_t i = 0; i < kQuicStreamRecords; ++i) FreeRecord(c->streams[i]);
    c->tls = &tls;
    c->tlsSlot = row;
    state_[row] = QuicRowHandshaking;
    failure_[row] = 0;
    alpn_[row] = suite_[row] = 0;
    closeCode_[row] = 0;

    auto fail = [&](Core::Error e) {
        Free(row);
        return Status::Fail(e);
    };
    const SocketAddress local = p.local.family == FamilyNone ? SocketAddress{{}, 0, 0, p.remote.family} : p.local;
    c->localLength = FillSockaddr(local, c->local);
    c->remoteLength = FillSockaddr(p.remote, c->remote);
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c->local);
    path.local.addrlen = c->localLength;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c->remote);
    path.remote.addrlen = c->remoteLength;

    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = scid.datalen = 8;
    if (!c->Random(dcid.data, 8) || !c->Random(scid.data, 8)) return fail(Core::Error::TlsLibraryFailure);

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = p.now * 1000;
    settings.max_tx_udp_payload_size = kQuicMaxPayload;
    settings.handshake_timeout = config_.handshakeTimeoutUs * 1000;
    settings.no_pmtud = 1;
    // Without this the library would cut packets to 1,200 bytes while the pass lays them
    // out at 1,452, and a segmented send needs every packet but the last at full size.
    settings.no_tx_udp_payload_size_shaping = 1;
    settings.rand_ctx.native_handle = c;
    // The windows grow as far as the connection's memory was sized for.
    settings.max_window = z.window;
    settings.max_stream_window = z.streamWindow;
    settings.ack_thresh = config_.ackThreshold;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = config_.initialMaxStreamData;
    params.initial_max_stream_data_bidi_remote = config_.initialMaxStreamData;
    params.initial_max_stream_data_uni = config_.initialMaxStreamData;
    params.initial_max_data = config_.initialMaxData;
    params.initial_max_streams_bidi = config_.initialMaxStreamsBidi;
    params.initial_max_streams_uni = config_.initialMaxStreamsUni;
    params.max_idle_timeout = config_.idleTimeoutUs * 1000;
    params.max_udp_payload_size = kQuicMaxPayload;
    params.active_connection_id_limit = 4;
    params.ack_delay_exponent = 3;

    ngtcp2_callbacks callbacks;
    QuicCallbacks::Fill(callbacks);
    const int rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                                          &params, &c->mem, c);
    if (rv != 0) {
        c->conn = nullptr;
        return fail(Core::Error::ArenaFull);
    }
    s = InstallInitialKeys(*c, std::span<const uint8_t>(dcid.data, dcid.datalen));
    if (!s) return fail(Core::Error::TlsLibraryFailure);
    if (!c->retryKey.Init(AeadAes128Gcm, QuicRetryKey())) return fail(Core::Error::TlsLibraryFailure);
    const ngtcp2_crypto_aead retryAead{nullptr, kAeadTagLength};  // no owner: sealed at once
    const ngtcp2_crypto_aead_ctx retryCtx{&c->retryKey};
    ngtcp2_conn_set_retry_aead(c->conn, &retryAead, &retryCtx);

    uint8_t encoded[kLocalParamsBuffer];
    const ngtcp2_ssize n = ngtcp2_conn_encode_local_transport_params(c->conn, encoded, sizeof encoded);
    if (n < 0) return fail(Core::Error::BufferTooSmall);
    TlsOpenParams tp;
    tp.mode = TlsModeQuic;
    tp.serverName = p.serverName;
    tp.alpnIds = p.alpnIds;
    tp.echConfigList = p.echConfigList;
    tp.quicTransportParams = std::span<const uint8_t>(encoded, size_t(n));
    s = tls.Open(row, context, tp);
    if (!s) return fail(s.Code());
    return Status::Ok();
}

void QuicConnTable::Free(uint32_t row) {
    if (row >= committed_) return;
    if (Connection* c = conns_[row]) {
        if (c->conn) ngtcp2_conn_del(c->conn);
        c->conn = nullptr;
        c->~Connection();
        conns_[row] = nullptr;
    }
    if (connArenas_[row]) Arena::Release(connArenas_[row]);
    connArenas_[row] = nullptr;
    state_[row] = QuicRowFree;
    failure_[row] = 0;
    alpn_[row] = suite_[row] = 0;
    closeCode_[row] = 0;
}

Status QuicConnTable::FailRow(uint32_t row, int libraryError) {
    Connection& c = *conns_[row];
    const Core::Error e = c.owner.recorded != Core::Error::NoError ? c.owner.recorded : MapQuicLibraryError(libraryError);
    state_[row] = QuicRowFailed;
    failure_[row] = uint8_t(e);
    c.Push(QuicEventConnectionFailed, -1, nullptr, 0, 0);
    return Status::Fail(e);
}

void QuicConnTable::UpdateState(uint32_t row) {
    if (state_[row] == QuicRowFailed) return;
    Connection& c = *conns_[row];
    if (c.handshakeComplete && state_[row] == QuicRowHandshaking) {
        state_[row] = QuicRowEstablished;
        alpn_[row] = c.tls->Alpn(c.tlsSlot);
        suite_[row] = c.tls->Suite(c.tlsSlot);
    }
    if (ngtcp2_conn_is_in_draining_period(c.conn))
        state_[row] = QuicRowDraining;
    else if (ngtcp2_conn_is_in_closing_period(c.conn))
        state_[row] = QuicRowClosing;
    if (c.overflow) {
        c.owner.Record(Core::Error::CountOverBudget);
        FailRow(row, NGTCP2_ERR_CALLBACK_FAILURE);
    }
}

Core::Result<int64_t> QuicConnTable::OpenStream(uint32_t row, bool bidirectional) {
    Status s = CheckRow(row);
    if (!s) return Core::Fail(s.Code());
    Connection& c = *conns_[row];
    int64_t id = -1;
    const int rv = bidirectional ? ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr)
                                 : ngtcp2_conn_open_uni_stream(c.conn, &id, nullptr);
    if (rv != 0) return Core::Fail(MapQuicLibraryError(rv));
    StreamRecord* r = c.Find(id);
    if (!r) r = c.Find(-1);
    if (!r) return Core::Fail(Core::Error::CountOverBudget);
    FreeRecord(*r);
    r->id = id;
    r->active = 1;
    return id;
}

Status QuicConnTable::WriteStream(uint32_t row, int64_t id, std::span<const uint8_t> bytes, bool fin) {
    Status s = CheckRow(row);
    if (!s) return s;
    StreamRecord* r = id < 0 ? nullptr : conns_[row]->Find(id);
    if (!r) return Status::Fail(Core::Error::NotInTable);
    if (r->finRequested || !r->active) return Status::Fail(Core::Error::QuicStreamClosed);
    if (!bytes.empty()) {
        if (r->count >= kQuicChunksPerStream) return Status::Fail(Core::Error::CountOverBudget);
        const uint32_t at = (r->front + r->count) % kQuicChunksPerStream;
        r->chunk[at] = bytes.data();
        r->chunkLength[at] = bytes.size();
        ++r->count;
        r->total += bytes.size();
    }
    if (fin) r->finRequested = 1;
    return Status::Ok();
}

Status QuicConnTable::ShutdownStream(uint32_t row, int64_t id, uint64_t code) {
    Status s = CheckRow(row);
    if (!s) return s;
    Connection& c = *conns_[row];
    const int rv = ngtcp2_conn_shutdown_stream(c.conn, id, code);
    StreamRecord* r = c.Find(id);
    if (rv == NGTCP2_ERR_STREAM_NOT_FOUND) {
        if (r) FreeRecord(*r);  // no close will come for it
        return Status::Ok();
    }
    if (rv != 0) return Status::Fail(MapQuicLibraryError(rv));
    if (r) {
        r->active = 0;
        ClearRing(*r);
    }
    return Status::Ok();
}

void QuicConnTable::ReturnCredit(uint32_t row, int64_t id, uint64_t bytes) {
    if (!CheckRow(row)) return;
    Connection& c = *conns_[row];
    if (id >= 0) ngtcp2_conn_extend_max_stream_offset(c.conn, id, bytes);
    ngtcp2_conn_extend_max_offset(c.conn, bytes);
}

uint64_t QuicConnTable::UnackedBytes(uint32_t row, int64_t id) const {
    if (row >= committed_ || !conns_[row] || id < 0) return 0;
    const StreamRecord* r = conns_[row]->Find(id);
    return r ? r->total - r->acked : 0;
}

std::span<const QuicEvent> QuicConnTable::TakeEvents(uint32_t row) {
    if (row >= committed_ || !conns_[row]) return {};
    Connection& c = *conns_[row];
    const uint32_t n = c.eventCount;
    c.eventCount = 0;
    c.receiveUsed = 0;
    return {c.events, n};
}

Status QuicConnTable::ReadDatagram(uint32_t row, const SocketAddress& from, std::span<const uint8_t> datagram,
                                   uint64_t now) {
    Status s = CheckRow(row);
    if (!s) return s;
    Connection& c = *conns_[row];
    c.TrimAfterBurst(config_.receiveBuffer);
    sockaddr_storage sender;
    const socklen_t senderLength = FillSockaddr(from, sender);
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c.local);
    path.local.addrlen = c.localLength;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&sender);
    path.remote.addrlen = senderLength;
    c.datagram = datagram.data();
    c.datagramLength = datagram.size();
    ++c.datagramsRead;
    c.datagramBytesRead += datagram.size();
    const int rv = ngtcp2_conn_read_pkt(c.conn, &path, nullptr, datagram.data(), datagram.size(), now * 1000);
    c.datagram = nullptr;
    c.datagramLength = 0;
    // Anything sealed while reading (a key update's probe, say) leaves sealed.
    if (c.owner.batch.Count() > 0 && !c.owner.batch.Flush()) c.owner.Record(c.owner.batch.FailureCode());
    if (rv == 0 || rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
        UpdateState(row);
        return state_[row] == QuicRowFailed ? Status::Fail(Core::Error(failure_[row])) : Status::Ok();
    }
    return FailRow(row, rv);
}

Core::Result<QuicWritten> QuicConnTable::WritePackets(uint32_t row, std::span<uint8_t> out, uint64_t now) {
    Status s = CheckRow(row);
    if (!s) return Core::Fail(s.Code());
    if (state_[row] == QuicRowClosing || state_[row] == QuicRowDraining) return QuicWritten{};
    Connection& c = *conns_[row];
    if (c.owner.batch.Failed()) {
        const Core::Error e = c.owner.batch.FailureCode();
        c.owner.Record(e == Core::Error::NoError ? Core::Error::QuicTransportError : e);
        return Core::Fail(FailRow(row, NGTCP2_ERR_CALLBACK_FAILURE).Code());
    }
    const uint64_t max = ngtcp2_conn_get_path_max_tx_udp_payload_size(c.conn);
    const uint64_t quantum = ngtcp2_conn_get_send_quantum(c.conn);
    for (uint32_t i = 0; i < kQuicStreamRecords; ++i) c.streams[i].blocked = 0;
    uint64_t written = 0;
    uint32_t packets = 0;
    int failure = 0;
    while (written < quantum && out.size() - written >= max) {
        StreamRecord* pick = nullptr;
        for (uint32_t i = 0; i < kQuicStreamRecords && !pick; ++i) {
            StreamRecord& r = c.streams[i];
            if (r.active && r.id >= 0 && !r.blocked && (r.total > r.sent || (r.finRequested && !r.finSent)))
                pick = &r;
        }
        ngtcp2_vec vec[kQuicChunksPerStream];
        size_t vecs = 0;
        if (pick) {
            uint64_t skip = pick->sent;
            for (uint32_t k = 0; k < pick->count; ++k) {
                const uint32_t at = (pick->front + k) % kQuicChunksPerStream;
                uint64_t len = pick->chunkLength[at];
                if (skip >= len) {
                    skip -= len;
                    continue;
                }
                vec[vecs].base = const_cast<uint8_t*>(pick->chunk[at]) + skip;
                vec[vecs].len = len - skip;
                skip = 0;
                ++vecs;
            }
        }
        ngtcp2_ssize consumed = -1;
        const uint32_t flags = pick && pick->finRequested ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0;
        const ngtcp2_ssize n =
            ngtcp2_conn_writev_stream(c.conn, nullptr, nullptr, out.data() + written, max, &consumed, flags,
                                      pick ? pick->id : -1, vecs ? vec : nullptr, vecs, now * 1000);
        if (n < 0) {
            if (pick && n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                pick->blocked = 1;
                continue;
            }
            if (pick && (n == NGTCP2_ERR_STREAM_NOT_FOUND || n == NGTCP2_ERR_STREAM_SHUT_WR)) {
                ClearRing(*pick);
                pick->finRequested = pick->finSent = 1;
                continue;
            }
            failure = int(n);
            break;
        }
        if (pick && consumed >= 0) {
            pick->sent += uint64_t(consumed);
            if (pick->finRequested && pick->sent == pick->total) pick->finSent = 1;
        }
        if (n == 0) break;
        written += uint64_t(n);
        ++packets;
        if (uint64_t(n) < max) break;
    }
    if (written > 0) ngtcp2_conn_update_pkt_tx_time(c.conn, now * 1000);
    const Status flushed = c.owner.batch.Flush();
    if (failure != 0) return Core::Fail(FailRow(row, failure).Code());
    if (!flushed) {
        const Core::Error e = c.owner.batch.FailureCode();
        c.owner.Record(e == Core::Error::NoError ? Core::Error::QuicTransportError : e);
        return Core::Fail(FailRow(row, NGTCP2_ERR_CALLBACK_FAILURE).Code());
    }
    return QuicWritten{written, uint16_t(packets >= 2 ? max : 0)};
}

Status QuicConnTable::HandleExpiry(uint32_t row, uint64_t now) {
    Status s = CheckRow(row);
    if (!s) return s;
    const int rv = ngtcp2_conn_handle_expiry(conns_[row]->conn, now * 1000);
    if (rv != 0) return FailRow(row, rv);
    UpdateState(row);
    return state_[row] == QuicRowFailed ? Status::Fail(Core::Error(failure_[row])) : Status::Ok();
}

uint64_t QuicConnTable::Expiry(uint32_t row) const {
    if (!CheckRow(row)) return kNone;
    const ngtcp2_tstamp t = ngtcp2_conn_get_expiry(conns_[row]->conn);
    return t == UINT64_MAX ? kNone : t / 1000;
}

Core::Result<uint64_t> QuicConnTable::WriteClose(uint32_t row, std::span<uint8_t> out, uint64_t code, uint64_t now) {
    Status s = CheckRow(row);
    if (!s) return Core::Fail(s.Code());
    Connection& c = *conns_[row];
    ngtcp2_ccerr ccerr;
    ngtcp2_ccerr_default(&ccerr);
    ngtcp2_ccerr_set_application_error(&ccerr, code, nullptr, 0);
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(c.conn, nullptr, nullptr, out.data(), out.size(), &ccerr, now * 1000);
    const Status flushed = c.owner.batch.Flush();
    if (n < 0) return Core::Fail(MapQuicLibraryError(int(n)));
    if (!flushed) return Core::Fail(c.owner.batch.FailureCode());
    state_[row] = QuicRowClosing;
    closeCode_[row] = code;
    return uint64_t(n);
}

Status QuicConnTable::CompactEvents(uint32_t row) {
    Status s = CheckRow(row);
    if (!s) return s;
    Connection& c = *conns_[row];
    for (uint32_t i = 0; i < c.eventCount; ++i) {
        QuicEvent& e = c.events[i];
        if (!e.data || e.length == 0 || c.InReceive(e.data)) continue;
        if (!c.ReceiveRoom(e.length)) {
            c.owner.Record(Core::Error::CountOverBudget);
            return FailRow(row, NGTCP2_ERR_CALLBACK_FAILURE);
        }
        std::memcpy(c.receive + c.receiveUsed, e.data, e.length);
        e.data = c.receive + c.receiveUsed;
        c.Received(e.length);
    }
    return Status::Ok();
}

uint8_t QuicConnTable::State(uint32_t row) const { return row < committed_ ? state_[row] : 0; }
Core::Error QuicConnTable::Error(uint32_t row) const {
    return row < committed_ && state_[row] == QuicRowFailed ? Core::Error(failure_[row]) : Core::Error::NoError;
}
uint16_t QuicConnTable::Alpn(uint32_t row) const { return row < committed_ ? alpn_[row] : 0; }
uint16_t QuicConnTable::Suite(uint32_t row) const { return row < committed_ ? suite_[row] : 0; }
uint64_t QuicConnTable::CloseCode(uint32_t row) const { return row < committed_ ? closeCode_[row] : 0; }
uint64_t QuicConnTable::StreamBytesReceived(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->streamBytesReceived : 0;
}
uint64_t QuicConnTable::BlocksAtHandshake(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->blocksAtHandshake : 0;
}
uint64_t QuicConnTable::BlocksInUse(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->allocator.BlocksInUse() : 0;
}
uint64_t QuicConnTable::ArenaCommitted(uint32_t row) const {
    return row < committed_ && connArenas_[row] ? connArenas_[row]->Committed() : 0;
}
uint64_t QuicConnTable::ReceiveCommitted(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->receiveCommitted : 0;
}
uint64_t QuicConnTable::ReceivePeak(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->receivePeak : 0;
}
uint64_t QuicConnTable::ProtectionFlushes(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->owner.batch.Flushes() : 0;
}

uint64_t QuicConnTable::DatagramsRead(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->datagramsRead : 0;
}
uint64_t QuicConnTable::DatagramBytesRead(uint32_t row) const {
    return row < committed_ && conns_[row] ? conns_[row]->datagramBytesRead : 0;
}
bool QuicConnTable::FinSent(uint32_t row, int64_t id) const {
    if (row >= committed_ || !conns_[row] || id < 0) return false;
    const StreamRecord* r = conns_[row]->Find(id);
    return r && r->finSent;
}

}  // namespace Oskeldar::Brevanta::Net
