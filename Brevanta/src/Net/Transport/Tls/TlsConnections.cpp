#include "Net/Transport/Tls/TlsConnections.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/ssl.h>

#include "Host/Arena.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Transport/Tls/TlsArena.h"

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;
using Quorvane::Arena;

struct TlsConnections::Slot {
    TlsConnectionRecord record;
    Arena* arena = nullptr;
    Quorvane::TlsMemoryPool pool;
    TlsRecordLayer layer;
    uint8_t state = TlsFree;
    Error error = Error::NoError;
    uint16_t version = 0;
    uint16_t suite = 0;
    uint16_t group = 0;
    uint16_t alpn = 0;
    uint8_t flags = 0;
    uint8_t alert = 0;
};

namespace {

TlsConnectionRecord* RecordOf(const SSL* ssl) {
    return static_cast<TlsConnectionRecord*>(SSL_get_ex_data(ssl, TlsContext::DataIndex()));
}

// ---- QUIC hooks ------------------------------------------------------------------

int SetSecret(SSL* ssl, ssl_encryption_level_t level, const SSL_CIPHER* cipher, const uint8_t* secret, size_t length,
              int direction) {
    TlsConnectionRecord* r = RecordOf(ssl);
    if (!r || length > 48 || int(level) < 0 || int(level) > 3) return 0;
    QuicSecretSlot& s = r->secrets[int(level) * 2 + direction];
    std::memcpy(s.secret, secret, length);
    s.length = uint8_t(length);
    s.suite = cipher ? SSL_CIPHER_get_protocol_id(cipher) : 0;
    s.ready = 1;
    return 1;
}
int SetReadSecret(SSL* ssl, ssl_encryption_level_t level, const SSL_CIPHER* c, const uint8_t* s, size_t n) {
    return SetSecret(ssl, level, c, s, n, 0);
}
int SetWriteSecret(SSL* ssl, ssl_encryption_level_t level, const SSL_CIPHER* c, const uint8_t* s, size_t n) {
    return SetSecret(ssl, level, c, s, n, 1);
}
int AddHandshakeData(SSL* ssl, ssl_encryption_level_t level, const uint8_t* data, size_t length) {
    TlsConnectionRecord* r = RecordOf(ssl);
    if (!r || int(level) < 0 || int(level) > 3) return 0;
    uint32_t& fill = r->counters[int(level)];
    if (length > kQuicLevelBuffer - fill) return 0;
    std::memcpy(r->buffer + int(level) * kQuicLevelBuffer + fill, data, length);
    fill += uint32_t(length);
    return 1;
}
int FlushFlight(SSL*) { return 1; }
int SendAlert(SSL* ssl, ssl_encryption_level_t, uint8_t alert) {
    if (TlsConnectionRecord* r = RecordOf(ssl)) r->alert = alert;
    return 1;
}
const SSL_QUIC_METHOD kQuicMethod = {SetReadSecret, SetWriteSecret, AddHandshakeData, FlushFlight, SendAlert};

// NewSessionTicket messages read by the own record layer go back to the library.
uint8_t PostHandshake(void* context, std::span<const uint8_t> message) {
    SSL* ssl = static_cast<SSL*>(context);
    SSL_SESSION* session = SSL_process_tls13_new_session_ticket(ssl, message.data(), message.size());
    if (!session) return SSL_AD_INTERNAL_ERROR;
    SSL_SESSION_free(session);  // TCP connections keep no sessions
    return 0;
}

bool IsRecordReason(int reason) {
    switch (reason) {
    case SSL_R_BAD_PACKET_LENGTH:
    case SSL_R_DATA_LENGTH_TOO_LONG:
    case SSL_R_DECRYPTION_FAILED:
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
    case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_RECORD_TOO_LARGE:
    case SSL_R_TOO_MANY_EMPTY_FRAGMENTS:
    case SSL_R_TOO_MANY_WARNING_ALERTS:
    case SSL_R_UNEXPECTED_RECORD:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_INVALID_OUTER_RECORD_TYPE:
    case SSL_R_TOO_MANY_KEY_UPDATES: return true;
    default: return false;
    }
}

template <class T>
T* Carve(Arena* a, uint64_t count) {
    return static_cast<T*>(Arena::CarveRegion(a, sizeof(T) * count));
}

}  // namespace

// ---- session store -----------------------------------------------------------------

TlsSessionStore::~TlsSessionStore() {
    if (arena_) Arena::Release(arena_);
}

Status TlsSessionStore::Create(uint32_t entryCapacity, uint32_t byteBudget) {
    if (entryCapacity == 0) return Status::Fail(Error::CountOverBudget);
    arena_ = Arena::Create(uint64_t(entryCapacity) * sizeof(Entry) + byteBudget + 2 * Quorvane::SystemPageSize(),
                           ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaQuic);
    if (!arena_) return Status::Fail(Error::ArenaFull);
    entries_ = Carve<Entry>(arena_, entryCapacity);
    bytes_ = byteBudget ? Carve<uint8_t>(arena_, byteBudget) : nullptr;
    if (!entries_ || (byteBudget && !bytes_)) return Status::Fail(Error::ArenaFull);
    capacity_ = entryCapacity;
    budget_ = byteBudget;
    return Status::Ok();
}

Core::Result<uint32_t> TlsSessionStore::Put(const void* key, uint32_t lifetime, std::span<const uint8_t> bytes) {
    if (!arena_ || count_ >= capacity_ || bytes.size() > uint64_t(budget_ - used_)) return Core::Fail(Error::ArenaFull);
    if (Arena::GrowRegion(arena_, entries_, sizeof(Entry), count_ + 1, capacity_) < count_ + 1)
        return Core::Fail(Error::ArenaFull);
    if (!bytes.empty() && Arena::GrowRegion(arena_, bytes_, 1, used_ + bytes.size(), budget_) < used_ + bytes.size())
        return Core::Fail(Error::ArenaFull);
    if (!bytes.empty()) std::memcpy(bytes_ + used_, bytes.data(), bytes.size());
    entries_[count_] = Entry{key, lifetime, used_, uint32_t(bytes.size()), 0};
    used_ += uint32_t(bytes.size());
    return count_++;
}

// ---- table -------------------------------------------------------------------------

Core::Result<std::unique_ptr<TlsConnections>> TlsConnections::Create(uint32_t capacity) {
    if (capacity < 1 || capacity > kTlsMaxSlots) return Core::Fail(Error::CountOverBudget);
    std::unique_ptr<TlsConnections> t(new TlsConnections());
    const uint64_t page = Quorvane::SystemPageSize();
    t->arena_ = Arena::Create(uint64_t(capacity) * (sizeof(Slot) + kTlsBuffer) + 4 * page, ~uint64_t(0),
                              Quorvane::VirtualMemoryBackend(), Quorvane::ArenaTls);
    if (!t->arena_) return Core::Fail(Error::ArenaFull);
    t->slots_ = Carve<Slot>(t->arena_, capacity);
    t->buffers_ = Carve<uint8_t>(t->arena_, uint64_t(capacity) * kTlsBuffer);
    if (!t->slots_ || !t->buffers_) return Core::Fail(Error::ArenaFull);
    t->capacity_ = capacity;
    return t;
}

TlsConnections::~TlsConnections() {
    for (uint32_t i = 0; i < committed_; ++i) {
        Free(i);
        slots_[i].~Slot();
        if (slots_[i].arena) Arena::Release(slots_[i].arena);
    }
    if (arena_) Arena::Release(arena_);
}

Status TlsConnections::EnsureSlot(uint32_t slot) {
    if (slot < committed_) return Status::Ok();
    const uint64_t want = uint64_t(slot) + 1;
    if (Arena::GrowRegion(arena_, slots_, sizeof(Slot), want, capacity_) < want ||
        Arena::GrowRegion(arena_, buffers_, kTlsBuffer, want, capacity_) < want)
        return Status::Fail(Error::ArenaFull);
    for (uint32_t i = committed_; i < want; ++i) new (&slots_[i]) Slot();
    committed_ = uint32_t(want);
    return Status::Ok();
}

Status TlsConnections::Check(uint32_t slot, uint8_t mode) const {
    if (slot >= capacity_) return Status::Fail(Error::IndexOutOfTable);
    if (slot >= committed_ || slots_[slot].state == TlsFree) return Status::Fail(Error::TlsNotEstablished);
    const Slot& s = slots_[slot];
    if (s.record.mode != mode) return Status::Fail(Error::TlsWrongMode);
    if (s.state == TlsFailed) return Status::Fail(s.error);
    return Status::Ok();
}

// The error mapping: a certificate verdict first, then the library's reason.
Status TlsConnections::FailSlot(Slot& s, int rc, bool handshake) {
    Error error = Error::TlsLibraryFailure;
    if (s.record.certificateError) {
        error = s.record.certificateErrorCode;
        s.alert = s.record.alert;
    } else if (SSL_get_error(s.record.ssl, rc) == SSL_ERROR_SSL) {
        const uint32_t packed = ERR_peek_last_error();
        if (ERR_GET_LIB(packed) == ERR_LIB_SSL) {
            const int reason = ERR_GET_REASON(packed);
            if (reason >= SSL_AD_REASON_OFFSET) {
                s.alert = uint8_t(reason - SSL_AD_REASON_OFFSET);
                error = Error::TlsAlertReceived;
            } else if (IsRecordReason(reason)) {
                error = Error::TlsBadRecord;
            } else if (reason == SSL_R_ECH_REJECTED) {
                error = Error::TlsEchRejected;
            } else {
                error = handshake ? Error::TlsHandshakeFailed : Error::TlsBadRecord;
            }
        }
    }
    ERR_clear_error();
    if (s.state != TlsFailed) {
        s.state = TlsFailed;
        s.error = error;
    }
    return Status::Fail(s.error);
}

void TlsConnections::Established(Slot& s) {
    SSL* ssl = s.record.ssl;
    s.state = TlsEstablished;
    s.version = uint16_t(SSL_version(ssl));
    s.suite = SSL_get_current_cipher(ssl) ? SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl)) : 0;
    s.group = SSL_get_curve_id(ssl);  // the library here has no SSL_get_group_id
    const uint8_t* alpn = nullptr;
    unsigned alpnLength = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpnLength);
    s.alpn = 0;
    if (alpnLength > 0) {
        auto id = Http::AlpnIds::Find({reinterpret_cast<const char*>(alpn), alpnLength});
        if (id) s.alpn = *id;
    }
    const uint8_t* ocsp = nullptr;
    size_t ocspLength = 0;
    SSL_get0_ocsp_response(ssl, &ocsp, &ocspLength);
    s.flags = uint8_t((SSL_session_reused(ssl) ? TlsFlagResumed : 0) | (SSL_ech_accepted(ssl) ? TlsFlagEchAccepted : 0) |
                      (ocspLength > 0 ? TlsFlagOcspStapled : 0) |
                      (s.record.verifiedFromCache ? TlsFlagVerifiedFromCache : 0));
    if (s.record.mode == TlsModeTcp && s.layer.Install(ssl)) {
        s.record.ownRecordLayer = 1;
        s.flags |= TlsFlagOwnRecordLayer;
    }
}

Status TlsConnections::HandshakeStep(Slot& s) {
    int rc = SSL_do_handshake(s.record.ssl);
    if (rc == 1) {
        Established(s);
        return Status::Ok();
    }
    int e = SSL_get_error(s.record.ssl, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return Status::Ok();
    }
    return FailSlot(s, rc, true);
}

Status TlsConnections::Open(uint32_t slot, TlsContext& context, const TlsOpenParams& p) {
    if (slot >= capacity_) return Status::Fail(Error::IndexOutOfTable);
    if (!context.Initialised()) return Status::Fail(Error::TlsNotEstablished);
    if (p.serverName.empty() || p.serverName.size() > kMaxServerName) return Status::Fail(Error::LengthOverBudget);
    for (char c : p.serverName)
        if (uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) return Status::Fail(Error::InvalidStructure);
    Status s = EnsureSlot(slot);
    if (!s) return s;
    Slot& t = slots_[slot];
    if (t.state != TlsFree) return Status::Fail(Error::DuplicateField);

    if (!t.arena) {
        t.arena = Arena::Create(kTlsSlotArena, ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaTls);
        if (!t.arena || !t.pool.Init(t.arena, kTlsSlotArena)) {
            if (t.arena) Arena::Release(t.arena);
            t.arena = nullptr;
            return Status::Fail(Error::ArenaFull);
        }
    } else {
        // Everything of the previous connection was freed with it: start the pool over.
        t.pool.cursor = 0;
        t.pool.live = 0;
        for (void*& f : t.pool.freeLists) f = nullptr;
    }
    TlsArenaScope bind(&t.pool);

    TlsConnectionRecord& r = t.record;
    r = TlsConnectionRecord{};
    r.context = &context;
    r.mode = p.mode;
    r.sessionStore = p.sessionStore;
    r.sessionKey = p.sessionKey;
    r.buffer = buffers_ + uint64_t(slot) * kTlsBuffer;
    r.serverNameLength = uint8_t(p.serverName.size());
    std::memcpy(r.serverName, p.serverName.data(), p.serverName.size());
    r.serverName[p.serverName.size()] = 0;
    t.error = Error::NoError;
    t.version = t.suite = t.group = t.alpn = 0;
    t.flags = t.alert = 0;

    Error failure = Error::NoError;
    SSL* ssl = SSL_new(context.Ctx());
    if (!ssl || !SSL_set_ex_data(ssl, TlsContext::DataIndex(), &r)) failure = Error::TlsLibraryFailure;
    r.ssl = ssl;
    if (failure == Error::NoError) {
        SSL_set_connect_state(ssl);
        const std::string_view name(p.serverName.data(), p.serverName.size());
        if (!IsIpLiteral(name) && !SSL_set_tlsext_host_name(ssl, r.serverName)) failure = Error::TlsLibraryFailure;
    }
    if (failure == Error::NoError && !p.alpnIds.empty()) {
        uint8_t wire[257];
        size_t n = 0;
        for (uint16_t id : p.alpnIds) {
            auto protocol = Http::AlpnIds::Name(id);
            if (!protocol) {
                failure = protocol.error();
                break;
            }
            if (n + 1 + protocol->size() > 256) {
                failure = Error::LengthOverBudget;
                break;
            }
            wire[n++] = uint8_t(protocol->size());
            std::memcpy(wire + n, protocol->data(), protocol->size());
            n += protocol->size();
        }
        if (failure == Error::NoError && SSL_set_alpn_protos(ssl, wire, unsigned(n)) != 0)
            failure = Error::TlsLibraryFailure;
    }
    if (failure == Error::NoError) {
        // The library here picks the key shares itself (the first preferred group);
        // it has no per-connection key-share choice.
        SSL_enable_ocsp_stapling(ssl);
        SSL_enable_signed_cert_timestamps(ssl);
        if (p.echConfigList.empty())
            SSL_set_enable_ech_grease(ssl, 1);
        else if (!SSL_set1_ech_config_list(ssl, p.echConfigList.data(), p.echConfigList.size()))
            failure = Error::InvalidStructure;
    }
    if (failure == Error::NoError && !p.session.empty()) {
        SSL_SESSION* session = SSL_SESSION_from_bytes(p.session.data(), p.session.size(), context.Ctx());
        if (!session || !SSL_set_session(ssl, session)) failure = Error::TlsTicketInvalid;
        if (session) SSL_SESSION_free(session);
    }
    if (failure == Error::NoError) {
        if (p.mode == TlsModeTcp) {
            BIO* bio = BIO_new(TlsContext::StreamBioMethod());
            if (!bio) {
                failure = Error::TlsLibraryFailure;
            } else {
                BIO_set_data(bio, &r);
                BIO_set_init(bio, 1);
                SSL_set_bio(ssl, bio, bio);
                SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE);
            }
        } else if (!SSL_set_min_proto_version(ssl, TLS1_3_VERSION) || !SSL_set_quic_method(ssl, &kQuicMethod) ||
                   !SSL_set_quic_transport_params(ssl, p.quicTransportParams.data(), p.quicTransportParams.size())) {
            failure = Error::TlsLibraryFailure;
        }
    }
    if (failure != Error::NoError) {
        if (ssl) SSL_free(ssl);
        OPENSSL_cleanse(r.secrets, sizeof r.secrets);
        r = TlsConnectionRecord{};
        ERR_clear_error();
        return Status::Fail(failure);
    }
    t.state = TlsHandshaking;
    return HandshakeStep(t);
}

Core::Result<TlsIo> TlsConnections::Receive(uint32_t slot, std::span<const std::span<const uint8_t>> inputs,
                                            std::span<uint8_t> plaintext) {
    Status c = Check(slot, TlsModeTcp);
    if (!c) return Core::Fail(c.code);
    Slot& s = slots_[slot];
    TlsConnectionRecord& r = s.record;
    if (inputs.size() > kRecordMaxInputs) inputs = inputs.first(kRecordMaxInputs);
    TlsArenaScope bind(&s.pool);
    r.input = inputs.empty() ? nullptr : inputs[0].data();
    r.inputLength = inputs.empty() ? 0 : inputs[0].size();
    r.inputConsumed = 0;
    TlsIo io;
    auto done = [&] {
        r.input = nullptr;
        r.inputLength = r.inputConsumed = 0;
    };
    if (s.state == TlsHandshaking) {
        Status h = HandshakeStep(s);
        if (!h) {
            done();
            return Core::Fail(h.code);
        }
        if (s.state == TlsHandshaking) {
            io.consumed = r.inputConsumed;
            done();
            return io;
        }
    }
    if (s.state == TlsEstablished && r.ownRecordLayer) {
        std::span<const uint8_t> rest[kRecordMaxInputs];
        size_t n = 0;
        for (size_t i = 0; i < inputs.size(); ++i) rest[n++] = i == 0 ? inputs[0].subspan(r.inputConsumed) : inputs[i];
        RecordOutput back{r.buffer, kTlsBuffer, r.counters[0]};
        RecordReadResult rr = s.layer.Read({rest, n}, plaintext, back, PostHandshake, r.ssl);
        r.counters[0] = uint32_t(back.used);
        io.consumed = r.inputConsumed + rr.consumed;
        io.produced = rr.produced;
        if (rr.closed && s.state == TlsEstablished) s.state = TlsClosedState;
        if (rr.failed) {
            s.state = TlsFailed;
            s.error = rr.error;
            s.alert = rr.alert;
            done();
            return Core::Fail(s.error);
        }
        done();
        return io;
    }
    while (s.state == TlsEstablished && io.produced < plaintext.size()) {
        const uint64_t room = std::min<uint64_t>(plaintext.size() - io.produced, INT_MAX);
        int rc = SSL_read(r.ssl, plaintext.data() + io.produced, int(room));
        if (rc > 0) {
            io.produced += uint64_t(rc);
            continue;
        }
        int e = SSL_get_error(r.ssl, rc);
        if (e == SSL_ERROR_ZERO_RETURN) {
            s.state = TlsClosedState;
        } else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
        } else {
            Status f = FailSlot(s, rc, false);
            done();
            return Core::Fail(f.code);
        }
        break;
    }
    io.consumed = r.inputConsumed;
    done();
    return io;
}

Core::Result<TlsIo> TlsConnections::Send(uint32_t slot, std::span<const uint8_t> plaintext, std::span<uint8_t> output) {
    if (slot >= capacity_) return Core::Fail(Error::IndexOutOfTable);
    if (slot >= committed_ || slots_[slot].state == TlsFree) return Core::Fail(Error::TlsNotEstablished);
    Slot& s = slots_[slot];
    TlsConnectionRecord& r = s.record;
    if (r.mode != TlsModeTcp) return Core::Fail(Error::TlsWrongMode);
    if (s.state == TlsFailed && !plaintext.empty()) return Core::Fail(s.error);
    // Refused before anything is taken out, so no output is lost with the error.
    if (!plaintext.empty() && s.state == TlsClosedState) return Core::Fail(Error::TlsClosed);
    if (!plaintext.empty() && s.state == TlsHandshaking) return Core::Fail(Error::TlsNotEstablished);
    TlsIo io;
    auto drain = [&] {
        uint32_t& fill = r.counters[0];
        uint32_t& taken = r.counters[1];
        const uint64_t n = std::min<uint64_t>(fill - taken, output.size() - io.produced);
        if (n > 0) std::memcpy(output.data() + io.produced, r.buffer + taken, n);
        taken += uint32_t(n);
        io.produced += n;
        if (taken == fill) fill = taken = 0;
    };
    drain();
    if (plaintext.empty()) return io;
    if (r.ownRecordLayer) {
        if (r.counters[0] == 0) {
            RecordWriteResult w = s.layer.Write(plaintext, output.subspan(io.produced));
            io.consumed = w.consumed;
            io.produced += w.produced;
        }
        return io;
    }
    TlsArenaScope bind(&s.pool);
    const uint64_t overhead = SSL_max_seal_overhead(r.ssl);
    while (io.consumed < plaintext.size() && r.counters[0] == 0) {
        const uint64_t room = output.size() - io.produced;
        if (room <= overhead) break;
        const uint64_t n = std::min<uint64_t>({plaintext.size() - io.consumed, room - overhead, kRecordMaxContent});
        int rc = SSL_write(r.ssl, plaintext.data() + io.consumed, int(n));
        if (rc <= 0) {
            int e = SSL_get_error(r.ssl, rc);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                break;
            }
            Status f = FailSlot(s, rc, false);
            return Core::Fail(f.code);
        }
        io.consumed += uint64_t(rc);
        drain();
    }
    return io;
}

uint64_t TlsConnections::PendingOutput(uint32_t slot) const {
    if (slot >= committed_ || slots_[slot].state == TlsFree || slots_[slot].record.mode != TlsModeTcp) return 0;
    const TlsConnectionRecord& r = slots_[slot].record;
    return r.counters[0] - r.counters[1];
}

Status TlsConnections::Close(uint32_t slot) {
    if (slot >= capacity_) return Status::Fail(Error::IndexOutOfTable);
    if (slot >= committed_ || slots_[slot].state == TlsFree || slots_[slot].state == TlsFailed)
        return Status::Fail(Error::TlsNotEstablished);
    Slot& s = slots_[slot];
    TlsConnectionRecord& r = s.record;
    if (r.mode == TlsModeQuic || s.state == TlsClosedState) {
        s.state = TlsClosedState;
        return Status::Ok();
    }
    if (r.ownRecordLayer) {
        const uint8_t closeNotify[2] = {1, 0};
        uint64_t n = s.layer.SealOne(21, closeNotify, {r.buffer + r.counters[0], kTlsBuffer - r.counters[0]});
        if (n == 0) return Status::Fail(Error::BufferTooSmall);
        r.counters[0] += uint32_t(n);
    } else {
        TlsArenaScope bind(&s.pool);
        SSL_shutdown(r.ssl);
    }
    s.state = TlsClosedState;
    return Status::Ok();
}

void TlsConnections::Free(uint32_t slot) {
    if (slot >= committed_ || slots_[slot].state == TlsFree) return;
    Slot& s = slots_[slot];
    {
        TlsArenaScope bind(&s.pool);
        s.layer.Wipe();
        if (s.record.ssl) SSL_free(s.record.ssl);
    }
    OPENSSL_cleanse(s.record.secrets, sizeof s.record.secrets);
    s.record = TlsConnectionRecord{};
    s.state = TlsFree;
    s.error = Error::NoError;
    s.version = s.suite = s.group = s.alpn = 0;
    s.flags = s.alert = 0;
}

// ---- QUIC mode ---------------------------------------------------------------------

Core::Result<uint8_t> TlsConnections::ProvideHandshakeData(uint32_t slot, uint8_t level, std::span<const uint8_t> bytes) {
    Status c = Check(slot, TlsModeQuic);
    if (!c) return Core::Fail(c.code);
    if (level > 3) return Core::Fail(Error::IndexOutOfTable);
    Slot& s = slots_[slot];
    TlsArenaScope bind(&s.pool);
    if (!SSL_provide_quic_data(s.record.ssl, ssl_encryption_level_t(level), bytes.data(), bytes.size())) {
        Status f = FailSlot(s, 0, true);
        return Core::Fail(f.code);
    }
    if (s.state == TlsHandshaking) {
        Status h = HandshakeStep(s);
        if (!h) return Core::Fail(h.code);
    } else if (s.state == TlsEstablished) {
        if (SSL_process_quic_post_handshake(s.record.ssl) != 1) {
            Status f = FailSlot(s, 0, false);
            return Core::Fail(f.code);
        }
    }
    return s.state;
}

Core::Result<uint64_t> TlsConnections::TakeHandshakeData(uint32_t slot, uint8_t level, std::span<uint8_t> out) {
    if (slot >= capacity_) return Core::Fail(Error::IndexOutOfTable);
    if (slot >= committed_ || slots_[slot].state == TlsFree) return Core::Fail(Error::TlsNotEstablished);
    Slot& s = slots_[slot];
    if (s.record.mode != TlsModeQuic) return Core::Fail(Error::TlsWrongMode);
    if (level > 3) return Core::Fail(Error::IndexOutOfTable);
    uint32_t& fill = s.record.counters[level];
    uint8_t* base = s.record.buffer + uint64_t(level) * kQuicLevelBuffer;
    const uint64_t n = std::min<uint64_t>(fill, out.size());
    if (n == 0) return uint64_t(0);
    std::memcpy(out.data(), base, n);
    std::memmove(base, base + n, fill - n);
    fill -= uint32_t(n);
    return n;
}

Core::Result<QuicSecret> TlsConnections::TakeSecret(uint32_t slot, uint8_t level, uint8_t direction) {
    if (slot >= capacity_) return Core::Fail(Error::IndexOutOfTable);
    if (slot >= committed_ || slots_[slot].state == TlsFree) return Core::Fail(Error::TlsNotEstablished);
    Slot& s = slots_[slot];
    if (s.record.mode != TlsModeQuic) return Core::Fail(Error::TlsWrongMode);
    if (level > 3 || direction > 1) return Core::Fail(Error::IndexOutOfTable);
    QuicSecretSlot& q = s.record.secrets[level * 2 + direction];
    if (!q.ready) return Core::Fail(Error::TlsKeysNotReady);
    QuicSecret out;
    std::memcpy(out.secret, q.secret, q.length);
    out.length = q.length;
    out.suite = q.suite;
    OPENSSL_cleanse(&q, sizeof q);
    return out;
}

Core::Result<std::span<const uint8_t>> TlsConnections::PeerTransportParams(uint32_t slot) {
    if (slot >= capacity_ || slot >= committed_ || slots_[slot].state == TlsFree) return Core::Fail(Error::IndexOutOfTable);
    Slot& s = slots_[slot];
    if (s.record.mode != TlsModeQuic) return Core::Fail(Error::TlsWrongMode);
    const uint8_t* p = nullptr;
    size_t n = 0;
    SSL_get_peer_quic_transport_params(s.record.ssl, &p, &n);
    return std::span<const uint8_t>(p, n);
}

uint8_t TlsConnections::QuicAlert(uint32_t slot) const { return slot < committed_ ? slots_[slot].record.alert : 0; }

// ---- columns -----------------------------------------------------------------------

uint8_t TlsConnections::State(uint32_t slot) const { return slot < committed_ ? slots_[slot].state : uint8_t(TlsFree); }
Core::Error TlsConnections::SlotError(uint32_t slot) const {
    return slot < committed_ ? slots_[slot].error : Core::Error::NoError;
}
uint8_t TlsConnections::Alert(uint32_t slot) const { return slot < committed_ ? slots_[slot].alert : 0; }
uint8_t TlsConnections::Flags(uint32_t slot) const { return slot < committed_ ? slots_[slot].flags : 0; }
uint16_t TlsConnections::Version(uint32_t slot) const { return slot < committed_ ? slots_[slot].version : 0; }
uint16_t TlsConnections::Suite(uint32_t slot) const { return slot < committed_ ? slots_[slot].suite : 0; }
uint16_t TlsConnections::Group(uint32_t slot) const { return slot < committed_ ? slots_[slot].group : 0; }
uint16_t TlsConnections::Alpn(uint32_t slot) const { return slot < committed_ ? slots_[slot].alpn : 0; }
uint64_t TlsConnections::LiveBlocks(uint32_t slot) const { return slot < committed_ ? slots_[slot].pool.live : 0; }

}  // namespace Oskeldar::Brevanta::Net
