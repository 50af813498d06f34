/*
 * Carries byte streams over pumped sockets, each either passed straight through or run through a
 * TLS slot in a shared connection table. Socket events and Consume both lead to Advance, which
 * starts TLS once TCP is open, then moves ciphertext in and plaintext out until nothing more
 * moves. Outgoing records pass through one scratch buffer shared by the whole set, so each batch
 * goes to the socket before the next is sealed, and streams of one set must not run concurrently.
 * A stream has to be bound to a pump before it is opened.
 */
#include "Net/Transport/Tls/SecureStream.h"

#include <algorithm>
#include <cstring>

#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Net {

using Core::Status;
using Quorvane::Arena;

// ---- stream ------------------------------------------------------------------------

uint64_t SecureStream::Now() const { return pump_ ? pump_->Now() : SteadyClockMicros(); }

uint8_t SecureStream::State() const { return tls_ ? tlsState_ : tcp_.State(); }
Core::Error SecureStream::Error() const { return tls_ ? tlsError_ : tcp_.Error(); }
uint16_t SecureStream::Alpn() const { return tls_ && tlsOpen_ ? table_->Alpn(slot_) : 0; }

// The first error wins: later calls return early, so a follow-on failure cannot replace the cause
// already recorded.
void SecureStream::Fail(Core::Error e) {
    if (tlsState_ == StreamFailed) return;
    tlsState_ = StreamFailed;
    tlsError_ = e;
}

// Sends with empty plaintext, which draws out only what the connection itself has waiting, such as
// handshake bytes or alerts. Returns true when TCP is not open, since nothing was attempted; false
// means the stream has been failed.
bool SecureStream::Flush() {
    while (tcp_.State() == StreamOpen) {
        // Capping the output at the socket's free space keeps the following TCP write within what
        // it can take.
        const uint64_t limit = std::min<uint64_t>(scratchSize_, tcp_.WriteSpace());
        auto r = table_->Send(slot_, {}, {scratch_, limit});
        if (!r) {
            Fail(r.error());
            return false;
        }
        if (r->produced == 0) break;
        Status w = tcp_.Write({scratch_, r->produced});
        if (!w) {
            Fail(w.code);
            return false;
        }
    }
    return true;
}

// One receive step; true means progress was made and another step may help. It can move or
// overwrite buffered plaintext, so spans from Peek do not survive it.
bool SecureStream::PumpInput() {
    if (fill_ == plainCapacity_ && readOffset_ > 0) {
        std::memmove(plain_, plain_ + readOffset_, fill_ - readOffset_);
        fill_ -= readOffset_;
        readOffset_ = 0;
    }
    // A buffer full of unread plaintext stops intake here. The ciphertext stays in the socket
    // until Consume makes room.
    if (fill_ == plainCapacity_) return false;
    std::span<const uint8_t> spans[kRecordMaxInputs];
    const uint32_t n = tcp_.PeekAll(spans, kRecordMaxInputs);
    auto r = table_->Receive(slot_, {spans, n}, {plain_ + fill_, plainCapacity_ - fill_});
    if (!r) {
        Flush();  // the alert the connection sent back
        Fail(r.error());
        return false;
    }
    // Only now may the socket drop the bytes, because the spans given to Receive came from it.
    // Whatever was not consumed is offered again next time.
    tcp_.Consume(r->consumed);
    fill_ += uint32_t(r->produced);
    const bool flushed = Flush();
    // Plaintext can appear without new input being consumed, so either count is progress;
    // requiring both would end the loop early.
    return flushed && (r->consumed > 0 || r->produced > 0);
}

void SecureStream::Advance() {
    if (!tls_) {
        if (connectedAt_ == 0 && tcp_.State() == StreamOpen) connectedAt_ = Now();
        return;
    }
    if (tlsState_ == StreamFailed || tlsState_ == StreamIdle) return;
    if (tcp_.State() == StreamFailed) {
        Fail(tcp_.Error());
        return;
    }
    if (!tlsOpen_) {
        // TLS has not started, so a peer that closes now is a failure, not an orderly end.
        if (tcp_.State() != StreamOpen) {
            if (tcp_.State() == StreamPeerClosed) Fail(Core::Error::ConnectionClosed);
            return;
        }
        connectedAt_ = Now();
        TlsOpenParams p;
        p.mode = TlsModeTcp;
        p.serverName = {name_, nameLength_};
        p.alpnIds = {alpn_, alpnCount_};
        p.echConfigList = {ech_, echLength_};
        Status s = table_->Open(slot_, *context_, p);
        if (!s) {
            // A refusal after the ClientHello went out (an alert) still goes to the peer.
            if (table_->State(slot_) != TlsFree) {
                // Marking the slot as open lets Flush send the alert now and makes Close free the
                // slot later.
                tlsOpen_ = 1;
                Flush();
            }
            Fail(s.code);
            return;
        }
        tlsOpen_ = 1;
        if (!Flush()) return;
    }
    while (PumpInput()) {
    }
    if (tlsState_ == StreamFailed) return;
    // The peer counts as gone only once its last ciphertext has been taken in. With a full
    // plaintext buffer, the end is therefore reported after the caller has consumed enough.
    const bool peerGone = tcp_.State() == StreamPeerClosed && tcp_.Peek().empty();
    if (tlsState_ == StreamConnecting && table_->State(slot_) == TlsEstablished) {
        tlsState_ = StreamOpen;
        establishedAt_ = Now();
        // If the handshake completes and the peer is already gone, control falls through, so the
        // stream goes from connecting to open to peer-closed in one pass.
        if (!peerGone) return;
    }
    if (table_->State(slot_) == TlsClosedState || peerGone) {
        if (tlsState_ == StreamOpen)
            tlsState_ = StreamPeerClosed;
        else if (tlsState_ == StreamConnecting)
            Fail(Core::Error::ConnectionClosed);
    }
}

Status SecureStream::Write(std::span<const uint8_t> bytes) {
    if (!tls_) return tcp_.Write(bytes);
    if (tlsState_ == StreamFailed) return Status::Fail(tlsError_);
    if (tlsState_ != StreamOpen) return Status::Fail(Core::Error::ConnectionClosed);
    // Too large a write is refused whole and leaves the stream usable; the caller can retry with
    // less.
    if (bytes.size() > WriteSpace()) return Status::Fail(Core::Error::CountOverBudget);
    const uint64_t limit = std::min<uint64_t>(scratchSize_, tcp_.WriteSpace());
    auto r = table_->Send(slot_, bytes, {scratch_, limit});
    if (!r) {
        Fail(r.error());
        return Status::Fail(r.error());
    }
    Status w = tcp_.Write({scratch_, r->produced});
    if (!w) {
        Fail(w.code);
        return w;
    }
    return Status::Ok();
}

uint64_t SecureStream::WriteSpace() const {
    if (!tls_) return tcp_.WriteSpace();
    if (tlsState_ != StreamOpen) return 0;
    const uint64_t tcpSpace = std::min<uint64_t>(kSecureScratch, tcp_.WriteSpace());
    // Output already waiting in the connection needs the same room, so it is taken off first.
    const uint64_t pending = table_->PendingOutput(slot_);
    const uint64_t a = tcpSpace > pending ? tcpSpace - pending : 0;
    const uint64_t rest = a % 16448;
    // Each full 16384-byte record is budgeted at 16448 bytes, leaving 64 for overhead, and a
    // partial record gives up 64 as well. With a = 40000, two full records leave a rest of 7104,
    // giving 32768 + 7040 = 39808; a rest of 64 or less adds nothing.
    return (a / 16448) * 16384 + (rest > 64 ? rest - 64 : 0);
}

std::span<const uint8_t> SecureStream::Peek() const {
    if (!tls_) return tcp_.Peek();
    return {plain_ + readOffset_, fill_ - readOffset_};
}

// Amounts beyond the unread bytes are clamped. In TLS mode the freed room may admit waiting
// ciphertext, so this call can change State and makes earlier Peek spans stale.
void SecureStream::Consume(uint64_t n) {
    if (!tls_) {
        tcp_.Consume(n);
        return;
    }
    readOffset_ += uint32_t(std::min<uint64_t>(n, fill_ - readOffset_));
    if (readOffset_ == fill_) readOffset_ = fill_ = 0;
    Advance();
}

void SecureStream::OnPumpEvent(const PumpEvents& events, uint32_t index) {
    tcp_.OnPumpEvent(events, index);
    Advance();
}

// The order matters: the closing message needs a live slot and an open socket, so it is flushed
// before the slot is freed and TCP closed. An unbound stream has nothing to undo.
void SecureStream::Close() {
    if (!pump_) return;
    if (tlsOpen_) {
        if (tcp_.State() == StreamOpen && table_->State(slot_) == TlsEstablished) {
            table_->Close(slot_);
            Flush();
        }
        table_->Free(slot_);
    }
    tcp_.Close();
    tls_ = tlsOpen_ = 0;
    tlsState_ = StreamIdle;
    tlsError_ = Core::Error::NoError;
    readOffset_ = fill_ = 0;
    nameLength_ = 0;
    echLength_ = 0;
}

// ---- source ------------------------------------------------------------------------

Core::Result<std::unique_ptr<SecureStreams>> SecureStreams::Create(uint32_t count, TlsContext& context,
                                                                   std::span<const uint16_t> defaultAlpn) {
    if (count < 1 || count > kTlsMaxSlots) return Core::Fail(Core::Error::CountOverBudget);
    if (!context.Initialised()) return Core::Fail(Core::Error::TlsNotEstablished);
    if (defaultAlpn.size() > 8) return Core::Fail(Core::Error::CountOverBudget);
    std::unique_ptr<SecureStreams> s(new SecureStreams());
    s->arena_ = Arena::Create(uint64_t(count) * kSecurePlaintext + kSecureScratch + 2 * Quorvane::SystemPageSize(),
                              ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaTls);
    if (!s->arena_) return Core::Fail(Core::Error::ArenaFull);
    s->scratch_ = static_cast<uint8_t*>(Arena::CarveRegion(s->arena_, kSecureScratch));
    s->plaintext_ = static_cast<uint8_t*>(Arena::CarveRegion(s->arena_, uint64_t(count) * kSecurePlaintext));
    // Only the scratch region is grown here; plaintext buffers wait until Open first needs them
    // for TLS.
    if (!s->scratch_ || !s->plaintext_ || Arena::GrowRegion(s->arena_, s->scratch_, kSecureScratch, 1, 1) < 1)
        return Core::Fail(Core::Error::ArenaFull);
    auto table = TlsConnections::Create(count);
    if (!table) return Core::Fail(table.error());
    s->table_ = std::move(*table);
    s->count_ = count;
    s->alpnCount_ = uint32_t(defaultAlpn.size());
    std::copy(defaultAlpn.begin(), defaultAlpn.end(), s->alpn_);
    s->streams_ = new SecureStream[count];
    for (uint32_t i = 0; i < count; ++i) {
        SecureStream& st = s->streams_[i];
        st.table_ = s->table_.get();
        // The context is kept by address, so it must outlive the streams.
        st.context_ = &context;
        st.alpn_ = s->alpn_;
        st.alpnCount_ = s->alpnCount_;
        st.scratch_ = s->scratch_;
        st.scratchSize_ = kSecureScratch;
        st.slot_ = i;
    }
    return s;
}

// Streams close first because Close still uses the table and the scratch buffer; the arena holding
// the buffers goes last. The null checks cover a Create that stopped partway.
SecureStreams::~SecureStreams() {
    if (streams_) {
        for (uint32_t i = 0; i < count_; ++i) streams_[i].Close();
        delete[] streams_;
    }
    table_.reset();
    if (arena_) Arena::Release(arena_);
}

void SecureStreams::Bind(uint32_t index, SocketPump* pump, uint64_t tag) {
    if (index >= count_) return;
    SecureStream& s = streams_[index];
    s.pump_ = pump;
    s.tcp_.Bind(pump, tag);
    // Now reads the pump's clock once pump_ is set, so the pump is stored first.
    s.boundAt_ = s.Now();
    s.openAt_ = s.connectedAt_ = s.establishedAt_ = 0;
}

Status SecureStreams::Open(uint32_t index, const StreamOpenRequest& request) {
    if (index >= count_) return Status::Fail(Core::Error::IndexOutOfTable);
    SecureStream& s = streams_[index];
    if (!s.pump_) return Status::Fail(Core::Error::InvalidStructure);
    // Buffers are grown as a prefix of the region. With 2 ready and index 5, want is 6 and streams
    // 2 to 5 receive theirs; they keep them across Close.
    if (request.tls && index >= committedBuffers_) {
        const uint64_t want = uint64_t(index) + 1;
        if (Arena::GrowRegion(arena_, plaintext_, kSecurePlaintext, want, count_) < want)
            return Status::Fail(Core::Error::ArenaFull);
        for (uint32_t i = committedBuffers_; i < want; ++i) {
            streams_[i].plain_ = plaintext_ + uint64_t(i) * kSecurePlaintext;
            streams_[i].plainCapacity_ = kSecurePlaintext;
        }
        committedBuffers_ = uint32_t(want);
    }
    // Close clears tls_ and the stored name lengths, so it must precede the setup below. An
    // ArenaFull return above leaves the current connection untouched.
    s.Close();
    s.tls_ = request.tls ? 1 : 0;
    if (s.tls_) {
        std::string_view host(request.host ? request.host : "", request.host ? request.hostLength : 0);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty() || host.size() > kMaxServerName || request.echConfigListLength > kMaxEchConfigList) {
            s.tlsState_ = StreamConnecting;
            s.Fail(Core::Error::LengthOverBudget);
            return Status::Fail(Core::Error::LengthOverBudget);
        }
        // Name and ECH list are copied because Advance uses them only after TCP connects, when the
        // request may be gone.
        std::memcpy(s.name_, host.data(), host.size());
        s.nameLength_ = uint8_t(host.size());
        if (request.echConfigListLength) std::memcpy(s.ech_, request.echConfigList, request.echConfigListLength);
        s.echLength_ = uint16_t(request.echConfigListLength);
    }
    s.openAt_ = s.Now();
    // Advance ignores an idle TLS stream, so the state is set before the connection attempt
    // starts.
    s.tlsState_ = StreamConnecting;
    Status t = s.tcp_.Open({request.addresses, request.addressCount}, request.connectAttemptDelay);
    if (!t) {
        s.Fail(t.code);
        return t;
    }
    if (s.tls_) s.context_->WarmChainEngineOnce();
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Net
