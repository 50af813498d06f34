#include "Net/Quic/QuicConnections.h"

#include <cstring>
#include <new>

#include "Host/Arena.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/TlsConnections.h"

namespace Oskeldar::Brevanta::Net {

using Core::Status;
using Quorvane::Arena;
using E = Core::Error;

namespace {

bool MovesOn(E e) { return e == E::NetworkUnreachable || e == E::UnsupportedAddressFamily || e == E::AddressInUse; }

}  // namespace

Core::Result<std::unique_ptr<QuicConnections>> QuicConnections::Create(uint32_t count, TlsContext& context,
                                                                       std::span<const uint16_t> alpnIds,
                                                                       const QuicConfig& config, Arena* parent) {
    if (count == 0 || count > kQuicMaxSlots) return Core::Fail(E::CountOverBudget);
    if (!context.Initialised()) return Core::Fail(E::TlsNotEstablished);
    if (alpnIds.size() > 8) return Core::Fail(E::CountOverBudget);
    std::unique_ptr<QuicConnections> q(new (std::nothrow) QuicConnections());
    if (!q) return Core::Fail(E::ArenaFull);
    QuicConfig c = config;
    c.rows = count;
    auto table = QuicConnTable::Create(c, parent);
    if (!table) return Core::Fail(table.error());
    q->table_ = std::move(*table);
    auto tls = TlsConnections::Create(count);
    if (!tls) return Core::Fail(tls.error());
    q->tls_ = std::move(*tls);
    const uint64_t page = Quorvane::SystemPageSize();
    const uint64_t slotBytes = Quorvane::RoundUpToPage(uint64_t(count) * (sizeof(QuicSlot) + 256 + 1));
    q->arena_ = Arena::Create(kQuicDatagramBuffer + 4 * page + slotBytes + 3 * page, ~uint64_t(0),
                              Quorvane::VirtualMemoryBackend(), Quorvane::ArenaQuic);
    if (!q->arena_) return Core::Fail(E::ArenaFull);
    q->buffer_ = static_cast<uint8_t*>(Arena::CarveRegion(q->arena_, kQuicDatagramBuffer + 4 * page));
    if (!q->buffer_ || Arena::GrowRegion(q->arena_, q->buffer_, 1, kQuicDatagramBuffer + 4 * page,
                                         kQuicDatagramBuffer + 4 * page) < kQuicDatagramBuffer)
        return Core::Fail(E::ArenaFull);
    q->slots_ = static_cast<QuicSlot*>(Arena::CarveRegion(q->arena_, uint64_t(count) * sizeof(QuicSlot)));
    q->names_ = static_cast<char(*)[256]>(Arena::CarveRegion(q->arena_, uint64_t(count) * 256));
    q->nameLengths_ = static_cast<uint8_t*>(Arena::CarveRegion(q->arena_, count));
    if (!q->slots_ || !q->names_ || !q->nameLengths_ ||
        Arena::GrowRegion(q->arena_, q->slots_, sizeof(QuicSlot), count, count) < count ||
        Arena::GrowRegion(q->arena_, q->names_, 256, count, count) < count ||
        Arena::GrowRegion(q->arena_, q->nameLengths_, 1, count, count) < count)
        return Core::Fail(E::ArenaFull);
    for (uint32_t i = 0; i < count; ++i) new (&q->slots_[i]) QuicSlot();
    q->context_ = &context;
    for (uint16_t id : alpnIds) q->alpn_[q->alpnCount_++] = id;
    q->count_ = count;
    return q;
}

QuicConnections::~QuicConnections() {
    for (uint32_t i = 0; i < count_; ++i) Close(i);
    tls_.reset();
    table_.reset();
    if (arena_) Arena::Release(arena_);
}

void QuicConnections::Record(QuicSlot& s, E e) {
    if (s.firstFailure == 0 && e != E::NoError) s.firstFailure = uint8_t(e);
}

void QuicConnections::Bind(uint32_t slot, SocketPump* pump, uint64_t eventTag, QuicNotification notification,
                           uint64_t bindTime) {
    if (slot >= count_) return;
    Close(slot);
    QuicSlot& s = slots_[slot];
    s.pump = pump;
    s.eventTag = eventTag;
    s.notification = notification;
    s.boundAt = bindTime ? bindTime : SteadyClockMicros();
    s.openStartedAt = s.establishedAt = s.establishedAtCopy = 0;
    s.firstFailure = 0;
}

Status QuicConnections::Open(uint32_t slot, const StreamOpenRequest& request) {
    if (slot >= count_) return Status::Fail(E::IndexOutOfTable);
    QuicSlot& s = slots_[slot];
    if (!s.pump || !request.addresses || request.addressCount == 0 || !request.tls)
        return Status::Fail(E::InvalidAddress);
    if (s.socketOpen) return Status::Fail(E::DuplicateField);
    const char* host = request.host;
    uint64_t hostLength = request.hostLength;
    if (host && hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') {
        ++host;
        hostLength -= 2;
    }
    if (!host || hostLength == 0 || hostLength > 253) return Status::Fail(E::LengthOverBudget);
    std::memcpy(names_[slot], host, hostLength);
    nameLengths_[slot] = uint8_t(hostLength);

    s.openStartedAt = s.pump->Now();
    E last = E::NetworkUnreachable;
    for (uint64_t i = 0; i < request.addressCount; ++i) {
        s.remote = request.addresses[i];
        SocketAddress any;
        any.family = s.remote.family;
        auto socket = s.pump->OpenUdp(any, s.eventTag);
        E failed = E::NoError;
        if (!socket) {
            failed = socket.error();
        } else {
            s.socket = *socket;
            s.socketOpen = 1;
            // Tied to its server, the socket hears a port-unreachable at once; its receive
            // queue is asked to hold what the connection window lets the server send.
            const Status tied = s.pump->ConnectUdp(s.socket, s.remote);
            const uint64_t window = table_->Sizes().window;
            s.pump->SetReceiveBuffer(s.socket, window < kQuicSocketQueue ? window : kQuicSocketQueue);
            auto local = s.pump->LocalAddress(s.socket);
            QuicOpenParams p;
            p.serverName = std::span<const char>(names_[slot], hostLength);
            if (local) p.local = *local;
            else p.local.family = s.remote.family;
            p.remote = s.remote;
            p.alpnIds = std::span<const uint16_t>(alpn_, alpnCount_);
            p.echConfigList = std::span<const uint8_t>(request.echConfigList, request.echConfigListLength);
            p.now = s.pump->Now();
            const Status opened = tied ? table_->Open(slot, *tls_, *context_, p) : tied;
            if (!opened) {
                failed = opened.Code();
            } else {
                s.connectionUp = 1;
                Send(slot, s.pump->Now());
                if (s.firstFailure != 0 && MovesOn(E(s.firstFailure))) failed = E(s.firstFailure);
            }
        }
        if (failed == E::NoError) {
            context_->WarmChainEngineOnce();
            return Status::Ok();
        }
        Close(slot);
        if (MovesOn(failed)) {
            s.firstFailure = 0;
            last = failed;
            continue;
        }
        Record(s, failed);
        return Status::Fail(failed);
    }
    Record(s, last);
    return Status::Fail(last);
}

void QuicConnections::Close(uint32_t slot) {
    if (slot >= count_) return;
    QuicSlot& s = slots_[slot];
    if (!s.socketOpen) return;
    if (s.connectionUp) {
        counters_.closedStreamBytes += table_->StreamBytesReceived(slot);
        counters_.closedAllocatorBlocks += table_->BlocksAtHandshake(slot);
    }
    table_->Free(slot);
    tls_->Free(slot);
    if (s.pump) s.pump->Close(s.socket, false);
    s.socketOpen = 0;
    s.connectionUp = 0;
}

void QuicConnections::Send(uint32_t slot, uint64_t now) {
    if (slot >= count_ || !slots_[slot].connectionUp) return;
    QuicSlot& s = slots_[slot];
    for (;;) {
        auto w = table_->WritePackets(slot, std::span<uint8_t>(buffer_, kQuicDatagramBuffer), now);
        if (!w) {
            Record(s, w.error());
            return;
        }
        if (w->bytes == 0) return;
        const Status sent =
            s.pump->SendTo(s.socket, s.remote, std::span<const uint8_t>(buffer_, w->bytes), w->segmentSize);
        counters_.datagramsSent += w->segmentSize ? (w->bytes + w->segmentSize - 1) / w->segmentSize : 1;
        if (!sent) {
            Record(s, sent.Code());
            return;
        }
    }
}

void QuicConnections::OnDatagrams(uint32_t slot, const PumpEvents& events, uint32_t index) {
    if (slot >= count_ || index >= events.count) return;
    QuicSlot& s = slots_[slot];
    if (!s.connectionUp) {
        if (events.kind[index] == PumpEventKind::Datagram && s.pump) s.pump->ReleaseChunk(events.data[index]);
        return;
    }
    if (events.kind[index] == PumpEventKind::Error) {
        Record(s, events.error[index]);
        return;
    }
    if (events.kind[index] != PumpEventKind::Datagram) return;
    const ChunkRef chunk = events.data[index];
    const std::span<const uint8_t> all = s.pump->ChunkData(chunk, events.length[index]);
    const uint64_t step = events.segmentSize[index] ? events.segmentSize[index] : all.size();
    const SocketAddress from = events.peer[index];
    const uint64_t now = s.pump->Now();
    for (uint64_t at = 0; at < all.size() && step > 0; at += step) {
        const uint64_t n = all.size() - at < step ? all.size() - at : step;
        const Status r = table_->ReadDatagram(slot, from, all.subspan(at, n), now);
        ++counters_.datagramsReceived;
        if (s.notification.function) s.notification.function(s.notification.user, slot);
        if (!r) {
            Record(s, r.Code());
            break;
        }
    }
    if (table_->State(slot) != QuicRowFailed) {
        const Status c = table_->CompactEvents(slot);
        if (!c) Record(s, c.Code());
    }
    s.pump->ReleaseChunk(chunk);
    const uint8_t st = table_->State(slot);
    if (s.establishedAt == 0 && st >= QuicRowEstablished && st != QuicRowFailed)
        s.establishedAt = s.establishedAtCopy = now;
}

void QuicConnections::OnTimer(uint32_t slot, uint64_t now) {
    if (slot >= count_ || !slots_[slot].connectionUp) return;
    const Status r = table_->HandleExpiry(slot, now);
    if (!r) {
        Record(slots_[slot], r.Code());
        return;
    }
    Send(slot, now);
}

void QuicConnections::CloseGracefully(uint32_t slot, uint64_t code, uint64_t now) {
    if (slot >= count_ || !slots_[slot].connectionUp) return;
    QuicSlot& s = slots_[slot];
    auto n = table_->WriteClose(slot, std::span<uint8_t>(buffer_, kQuicDatagramBuffer), code, now);
    if (!n || *n == 0) return;
    if (s.pump->SendTo(s.socket, s.remote, std::span<const uint8_t>(buffer_, *n), 0)) ++counters_.datagramsSent;
}

uint64_t QuicConnections::Expiry(uint32_t slot) const {
    if (slot >= count_ || !slots_[slot].connectionUp) return ~uint64_t(0);
    return table_->Expiry(slot);
}

std::span<const QuicEvent> QuicConnections::TakeEvents(uint32_t slot) {
    if (slot >= count_ || !slots_[slot].connectionUp) return {};
    return table_->TakeEvents(slot);
}

bool QuicConnections::HasFailed(uint32_t slot) const {
    if (slot >= count_) return false;
    const QuicSlot& s = slots_[slot];
    return s.firstFailure != 0 || (s.connectionUp && table_->State(slot) == QuicRowFailed);
}

Core::Error QuicConnections::Failure(uint32_t slot) const {
    if (slot >= count_) return E::IndexOutOfTable;
    const QuicSlot& s = slots_[slot];
    if (s.firstFailure != 0) return E(s.firstFailure);
    return s.connectionUp ? table_->Error(slot) : E::NoError;
}

uint8_t QuicConnections::State(uint32_t slot) const {
    if (slot >= count_ || !slots_[slot].connectionUp) return 0;
    return table_->State(slot);
}

std::span<const char> QuicConnections::ServerName(uint32_t slot) const {
    if (slot >= count_) return {};
    return {names_[slot], nameLengths_[slot]};
}

}  // namespace Oskeldar::Brevanta::Net
