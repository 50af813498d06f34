#include "Net/Transport/SocketPump.h"

#include <algorithm>
#include <new>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Host/Arena.h"
#include "Net/Transport/Platform/CompletionPort.h"
#include "Net/Transport/Platform/SocketErrors.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace Oskeldar::Brevanta::Net {
namespace {

using Core::Error;
using Core::Status;
using Quorvane::Arena;
using Platform::CompletionPort;
using Platform::PortCompletion;
using Platform::PortOp;
using Platform::PortSocket;

enum SlotState : uint8_t { SlotFree = 0, Connecting = 1, Open = 2, Udp = 4, Failed = 5, Closing = 6 };
enum SlotFlags : uint8_t { ReadingWanted = 1, ErrorPending = 2, FailedConnecting = 4 };
enum OpMark : uint32_t { OpConnect = 0, OpAccept = 1, OpReceive = 2, OpSend = 3, OpDatagram = 4 };

constexpr uint32_t kSendQueue = 8;
constexpr int kMaxCompletions = 64;
constexpr uint32_t kSourceBuffer = 28;   // a sockaddr_in6
constexpr uint32_t kControlBuffer = 64;
constexpr uint64_t kTimerFree = ~uint64_t(0);

struct SendEntry {
    uint32_t chunk;
    uint32_t offset;
    uint32_t length;
};

// The system side of one slot: socket, the three operation records, the datagram
// receive's header and buffers.
struct SlotSystem {
    PortSocket socket;
    PortOp connect;
    PortOp receive;
    PortOp send;
    msghdr message;
    iovec vector;
    uint8_t family;
    uint8_t segmentationSupported;
    uint16_t segmentSize;  // current UDP_SEGMENT setting
    alignas(8) uint8_t source[kSourceBuffer];
    alignas(8) uint8_t control[kControlBuffer];
};

// Bytes per socket that the reserve formula grants, against what the columns take.
constexpr uint64_t kSocketRowBytes = 1 + 2 + 8 + 4 + 1 + 1 + 1 + sizeof(SendEntry) * kSendQueue + 3 + 4 +
                                     sizeof(SlotSystem);
static_assert(kSocketRowBytes <= 696, "socket row outgrew its reserve");
constexpr uint64_t kEventRowBytes = 1 + 4 + 8 + 8 + 4 + 1 + sizeof(SocketAddress) + 2;
static_assert(kEventRowBytes <= 136, "event row outgrew its reserve");
static_assert(8 + 8 + 8 + 2 + 4 + 4 == 34, "timer row");

uint32_t ToSockaddr(const SocketAddress& a, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (a.family == FamilyIpv4) {
        auto* s = reinterpret_cast<sockaddr_in*>(out);
        s->sin_family = AF_INET;
        s->sin_port = htons(a.port);
        std::memcpy(&s->sin_addr, a.address, 4);
        return sizeof(sockaddr_in);
    }
    auto* s = reinterpret_cast<sockaddr_in6*>(out);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(a.port);
    std::memcpy(&s->sin6_addr, a.address, 16);
    s->sin6_scope_id = a.scope;
    return sizeof(sockaddr_in6);
}

SocketAddress FromSockaddr(const void* p) {
    SocketAddress a;
    const auto* base = static_cast<const sockaddr*>(p);
    if (base->sa_family == AF_INET) {
        const auto* s = static_cast<const sockaddr_in*>(p);
        std::memcpy(a.address, &s->sin_addr, 4);
        a.port = ntohs(s->sin_port);
        a.family = FamilyIpv4;
    } else if (base->sa_family == AF_INET6) {
        const auto* s = static_cast<const sockaddr_in6*>(p);
        std::memcpy(a.address, &s->sin6_addr, 16);
        a.port = ntohs(s->sin6_port);
        a.scope = s->sin6_scope_id;
        a.family = FamilyIpv6;
    }
    return a;
}

bool ValidFamily(uint8_t f) { return f == FamilyIpv4 || f == FamilyIpv6; }

bool ConfigValid(const PumpConfig& c) {
    if (c.maxSockets < 1 || c.maxSockets > 65535) return false;
    if (c.chunkSize == 0 || (c.receiveCoalescing && c.chunkSize < 65535)) return false;
    if (c.chunkCount == 0) return false;
    if (c.maxTimers < 1 || c.maxTimers > 65536) return false;
    if (c.maxEvents < 8) return false;
    return c.clock != nullptr;
}

class PortPump final : public SocketPump {
public:
    ~PortPump() override;

    Core::Status Init(const PumpConfig& config);

    Core::Result<uint32_t> Poll(uint32_t waitMs) override;
    const PumpEvents& Events() const override { return events_; }
    Core::Result<uint32_t> Connect(const SocketAddress& address, uint64_t tag) override;
    Core::Result<uint32_t> OpenUdp(const SocketAddress& local, uint64_t tag) override;
    Core::Status ConnectUdp(uint32_t handle, const SocketAddress& remote) override;
    uint64_t SetReceiveBuffer(uint32_t handle, uint64_t bytes) override;
    Core::Status Send(uint32_t handle, std::span<const uint8_t> bytes) override;
    uint64_t WriteSpace(uint32_t handle) const override;
    Core::Status SendTo(uint32_t handle, const SocketAddress& to, std::span<const uint8_t> bytes,
                        uint16_t segmentSize) override;
    void SetReading(uint32_t handle, bool on) override;
    void Close(uint32_t handle, bool abort) override;
    Core::Result<SocketAddress> LocalAddress(uint32_t handle) const override;
    void ReleaseChunk(ChunkRef ref) override;
    std::span<const uint8_t> ChunkData(ChunkRef ref, uint32_t length) const override;
    Core::Result<uint32_t> AddTimer(uint64_t delayMicros, uint64_t tag) override;
    void RemoveTimer(uint32_t handle) override;
    uint64_t Now() const override { return config_.clock(); }
    uint32_t ChunkSize() const override { return config_.chunkSize; }
    uint32_t ChunksInUse() const override { return chunksEverUsed_ - chunkFreeCount_; }
    uint32_t LastWaitMillis() const override { return lastWait_; }

private:
    template <class T>
    bool Table(T*& out, uint64_t count);

    // Slots.
    int32_t Resolve(uint32_t handle) const;  // slot index or -1 when stale
    uint32_t HandleOf(uint32_t slot) const { return slot | uint32_t(generation_[slot]) << 16; }
    int32_t TakeSlot();
    void FreeSlot(uint32_t slot);
    void MarkFailed(uint32_t slot, Error error);

    // Chunks.
    Core::Result<uint32_t> TakeChunk();
    void GiveChunk(uint32_t index);
    uint8_t* ChunkBytes(uint32_t index) const { return chunks_ + uint64_t(index) * config_.chunkSize; }

    void PostReceive(uint32_t slot);
    int StartSend(uint32_t slot);
    void OnCompletion(const PortCompletion& c);
    bool Emit(PumpEventKind kind, uint32_t slot, ChunkRef data, uint32_t length, Error error);

    void RemoveTimerSlot(uint32_t index);

    PumpConfig config_{};
    Arena* arena_ = nullptr;
    CompletionPort port_;

    // Socket columns.
    uint8_t* state_ = nullptr;
    uint16_t* generation_ = nullptr;
    uint64_t* tag_ = nullptr;
    int32_t* postedChunk_ = nullptr;
    uint8_t* outstanding_ = nullptr;
    uint8_t* flags_ = nullptr;
    Error* pendingError_ = nullptr;
    SendEntry* sendQueue_ = nullptr;  // kSendQueue per slot
    uint8_t* sendHead_ = nullptr;
    uint8_t* sendCount_ = nullptr;
    uint8_t* sendInFlight_ = nullptr;
    uint32_t* freeSlots_ = nullptr;
    SlotSystem* system_ = nullptr;
    uint32_t freeSlotCount_ = 0;
    uint32_t errorsPending_ = 0;
    uint32_t starved_ = 0;

    // Chunk pool.
    uint8_t* chunks_ = nullptr;
    uint32_t* chunkFree_ = nullptr;
    uint32_t chunkFreeCount_ = 0;
    uint32_t chunksEverUsed_ = 0;

    // Timers.
    uint64_t* timerDeadline_ = nullptr;
    uint64_t* timerTag_ = nullptr;
    uint64_t* timerSequence_ = nullptr;
    uint16_t* timerGeneration_ = nullptr;
    uint32_t* timerFree_ = nullptr;
    uint32_t* timerScratch_ = nullptr;
    uint32_t timerFreeCount_ = 0;
    uint32_t timersActive_ = 0;
    uint64_t timerCounter_ = 0;

    // Events.
    PumpEvents events_{};
    PortCompletion* completions_ = nullptr;
    uint32_t lastWait_ = 0;
    bool ready_ = false;  // every table carved
};

template <class T>
bool PortPump::Table(T*& out, uint64_t count) {
    void* r = Arena::CarveRegion(arena_, sizeof(T) * count);
    if (!r) return false;
    if (Arena::GrowRegion(arena_, r, sizeof(T), count, count) < count) return false;
    out = static_cast<T*>(r);
    return true;
}

Core::Status PortPump::Init(const PumpConfig& c) {
    config_ = c;
    arena_ = Arena::Create(ArenaReserveFor(c), ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaPump);
    if (!arena_) return Status::Fail(Error::ArenaFull);
    const uint64_t n = c.maxSockets, t = c.maxTimers, e = c.maxEvents;
    bool ok = Table(state_, n) && Table(generation_, n) && Table(tag_, n) && Table(postedChunk_, n) &&
              Table(outstanding_, n) && Table(flags_, n) && Table(pendingError_, n) &&
              Table(sendQueue_, n * kSendQueue) && Table(sendHead_, n) && Table(sendCount_, n) &&
              Table(sendInFlight_, n) && Table(freeSlots_, n) && Table(system_, n) && Table(timerDeadline_, t) &&
              Table(timerTag_, t) && Table(timerSequence_, t) && Table(timerGeneration_, t) &&
              Table(timerFree_, t) && Table(timerScratch_, t) && Table(events_.kind, e) &&
              Table(events_.handle, e) && Table(events_.tag, e) && Table(events_.data, e) &&
              Table(events_.length, e) && Table(events_.error, e) && Table(events_.peer, e) &&
              Table(events_.segmentSize, e) && Table(chunkFree_, c.chunkCount) &&
              Table(completions_, uint64_t(kMaxCompletions));
    if (!ok) return Status::Fail(Error::ArenaFull);
    // Chunk bytes are committed as chunks are first handed out.
    chunks_ = static_cast<uint8_t*>(Arena::CarveRegion(arena_, uint64_t(c.chunkSize) * c.chunkCount));
    if (!chunks_) return Status::Fail(Error::ArenaFull);
    ready_ = true;

    for (uint32_t i = 0; i < c.maxSockets; ++i) {
        generation_[i] = 1;
        postedChunk_[i] = -1;
        freeSlots_[i] = c.maxSockets - 1 - i;  // slot 0 on top
        new (&system_[i]) SlotSystem{};
        system_[i].socket.fd = -1;
    }
    freeSlotCount_ = c.maxSockets;
    for (uint32_t i = 0; i < c.maxTimers; ++i) {
        timerDeadline_[i] = kTimerFree;
        timerFree_[i] = c.maxTimers - 1 - i;
    }
    timerFreeCount_ = c.maxTimers;
    if (port_.Open() != 0) return Status::Fail(Error::SocketFailed);
    return Status::Ok();
}

PortPump::~PortPump() {
    if (!arena_) return;
    if (ready_) {
        for (uint32_t i = 0; i < config_.maxSockets; ++i)
            if (state_[i] != SlotFree && state_[i] != Closing) Close(HandleOf(i), false);
        for (int round = 0; round < 200; ++round) {
            bool any = false;
            for (uint32_t i = 0; i < config_.maxSockets && !any; ++i) any = outstanding_[i] != 0;
            if (!any) break;
            int n = port_.Wait(completions_, kMaxCompletions, 10);
            for (int k = 0; k < n; ++k) OnCompletion(completions_[k]);
        }
    }
    port_.Shut();
    Arena::Release(arena_);
}

// ---- slots -------------------------------------------------------------------------

int32_t PortPump::Resolve(uint32_t handle) const {
    uint32_t slot = handle & 0xFFFF;
    if (slot >= config_.maxSockets) return -1;
    if (generation_[slot] != uint16_t(handle >> 16)) return -1;
    if (state_[slot] == SlotFree || state_[slot] == Closing) return -1;
    return int32_t(slot);
}

int32_t PortPump::TakeSlot() {
    if (freeSlotCount_ == 0) return -1;
    uint32_t slot = freeSlots_[--freeSlotCount_];
    flags_[slot] = 0;
    outstanding_[slot] = 0;
    postedChunk_[slot] = -1;
    sendHead_[slot] = sendCount_[slot] = sendInFlight_[slot] = 0;
    pendingError_[slot] = Error::NoError;
    SlotSystem& sys = system_[slot];
    sys.socket = PortSocket{};
    sys.segmentSize = 0;
    sys.segmentationSupported = 0;
    return int32_t(slot);
}

void PortPump::FreeSlot(uint32_t slot) {
    SlotSystem& sys = system_[slot];
    if (sys.socket.fd >= 0) port_.CloseSocket(&sys.socket);
    for (uint32_t k = 0; k < sendCount_[slot]; ++k)
        GiveChunk(sendQueue_[slot * kSendQueue + (sendHead_[slot] + k) % kSendQueue].chunk);
    if (postedChunk_[slot] >= 0) GiveChunk(uint32_t(postedChunk_[slot]));
    postedChunk_[slot] = -1;
    sendHead_[slot] = sendCount_[slot] = sendInFlight_[slot] = 0;
    if (flags_[slot] & ErrorPending) --errorsPending_;
    flags_[slot] = 0;
    state_[slot] = SlotFree;
    generation_[slot] = generation_[slot] == 65535 ? 1 : uint16_t(generation_[slot] + 1);
    freeSlots_[freeSlotCount_++] = slot;
}

void PortPump::MarkFailed(uint32_t slot, Error error) {
    if (state_[slot] == Failed || state_[slot] == Closing || state_[slot] == SlotFree) return;
    bool connecting = state_[slot] == Connecting;
    state_[slot] = Failed;
    pendingError_[slot] = error;
    flags_[slot] &= uint8_t(~ReadingWanted);
    flags_[slot] |= ErrorPending;
    if (connecting) flags_[slot] |= FailedConnecting;
    ++errorsPending_;
}

// ---- chunks ------------------------------------------------------------------------

Core::Result<uint32_t> PortPump::TakeChunk() {
    if (chunkFreeCount_ > 0) return chunkFree_[--chunkFreeCount_];
    if (chunksEverUsed_ >= config_.chunkCount) return Core::Fail(Error::CountOverBudget);
    uint32_t index = chunksEverUsed_;
    if (Arena::GrowRegion(arena_, chunks_, config_.chunkSize, uint64_t(index) + 1, config_.chunkCount) < uint64_t(index) + 1)
        return Core::Fail(Error::ArenaFull);
    ++chunksEverUsed_;
    return index;
}

void PortPump::GiveChunk(uint32_t index) {
    if (index < chunksEverUsed_) chunkFree_[chunkFreeCount_++] = index;
}

void PortPump::ReleaseChunk(ChunkRef ref) {
    if (ChunkIndex(ref) != kNoChunkIndex) GiveChunk(ChunkIndex(ref));
}

std::span<const uint8_t> PortPump::ChunkData(ChunkRef ref, uint32_t length) const {
    if (ChunkIndex(ref) == kNoChunkIndex || ChunkIndex(ref) >= chunksEverUsed_) return {};
    return {ChunkBytes(ChunkIndex(ref)) + ChunkOffset(ref), length};
}

// ---- operations --------------------------------------------------------------------

void PortPump::PostReceive(uint32_t slot) {
    if (postedChunk_[slot] >= 0) return;
    auto chunk = TakeChunk();
    if (!chunk) {
        if (chunk.error() == Error::CountOverBudget) {
            ++starved_;  // picked up again at the start of a later Poll
            return;
        }
        MarkFailed(slot, chunk.error());
        return;
    }
    SlotSystem& sys = system_[slot];
    int rc;
    if (state_[slot] == Udp) {
        sys.vector.iov_base = ChunkBytes(*chunk);
        sys.vector.iov_len = config_.chunkSize;
        std::memset(&sys.message, 0, sizeof sys.message);
        sys.message.msg_name = sys.source;
        sys.message.msg_namelen = kSourceBuffer;
        sys.message.msg_iov = &sys.vector;
        sys.message.msg_iovlen = 1;
        sys.message.msg_control = sys.control;
        sys.message.msg_controllen = kControlBuffer;
        sys.receive.user = uint64_t(OpDatagram) << 32 | slot;
        rc = port_.PostReceiveMessage(&sys.socket, &sys.receive, &sys.message);
    } else {
        sys.receive.user = uint64_t(OpReceive) << 32 | slot;
        rc = port_.PostReceive(&sys.socket, &sys.receive, ChunkBytes(*chunk), config_.chunkSize);
    }
    if (rc != 0) {
        GiveChunk(*chunk);
        flags_[slot] &= uint8_t(~ReadingWanted);
        MarkFailed(slot, Platform::SocketCallError(rc));
        return;
    }
    postedChunk_[slot] = int32_t(*chunk);
    ++outstanding_[slot];
}

int PortPump::StartSend(uint32_t slot) {
    const SendEntry& e = sendQueue_[slot * kSendQueue + sendHead_[slot]];
    SlotSystem& sys = system_[slot];
    sys.send.user = uint64_t(OpSend) << 32 | slot;
    int rc = port_.PostSend(&sys.socket, &sys.send, ChunkBytes(e.chunk) + e.offset, e.length);
    if (rc != 0) return rc;
    sendInFlight_[slot] = 1;
    ++outstanding_[slot];
    return 0;
}

Core::Result<uint32_t> PortPump::Connect(const SocketAddress& address, uint64_t tag) {
    if (!ValidFamily(address.family)) return Core::Fail(Error::UnsupportedAddressFamily);
    int32_t slot = TakeSlot();
    if (slot < 0) return Core::Fail(Error::CountOverBudget);
    SlotSystem& sys = system_[slot];
    const int family = address.family == FamilyIpv4 ? AF_INET : AF_INET6;
    auto fail = [&](int e) -> Core::Result<uint32_t> {
        FreeSlot(uint32_t(slot));
        return Core::Fail(Platform::SocketCallError(e));
    };
    int rc = port_.CreateSocket(&sys.socket, family, SOCK_STREAM);
    if (rc != 0) return fail(rc);
    sys.family = address.family;
    int one = 1;
    setsockopt(sys.socket.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage local{};
    SocketAddress wildcard;
    wildcard.family = address.family;
    uint32_t localLength = ToSockaddr(wildcard, &local);
    if (bind(sys.socket.fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0) return fail(errno);
    sockaddr_storage remote{};
    uint32_t remoteLength = ToSockaddr(address, &remote);
    sys.connect.user = uint64_t(OpConnect) << 32 | uint32_t(slot);
    rc = port_.PostConnect(&sys.socket, &sys.connect, reinterpret_cast<sockaddr*>(&remote), remoteLength);
    if (rc != 0) return fail(rc);
    state_[slot] = Connecting;
    tag_[slot] = tag;
    ++outstanding_[slot];
    return HandleOf(uint32_t(slot));
}

Core::Result<uint32_t> PortPump::OpenUdp(const SocketAddress& local, uint64_t tag) {
    if (!ValidFamily(local.family)) return Core::Fail(Error::UnsupportedAddressFamily);
    int32_t slot = TakeSlot();
    if (slot < 0) return Core::Fail(Error::CountOverBudget);
    SlotSystem& sys = system_[slot];
    state_[slot] = Udp;
    tag_[slot] = tag;
    int rc = port_.CreateSocket(&sys.socket, local.family == FamilyIpv4 ? AF_INET : AF_INET6, SOCK_DGRAM);
    auto fail = [&](int e) -> Core::Result<uint32_t> {
        FreeSlot(uint32_t(slot));
        return Core::Fail(Platform::SocketCallError(e));
    };
    if (rc != 0) return fail(rc);
    sys.family = local.family;
    // An unconnected UDP socket here never reports ICMP port-unreachable as a receive
    // error (no IP_RECVERR); ConnectUdp makes one that does.
    sockaddr_storage addr{};
    uint32_t length = ToSockaddr(local, &addr);
    if (bind(sys.socket.fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) return fail(errno);
    int segment = 0;
    socklen_t segmentLength = sizeof segment;
    sys.segmentationSupported = getsockopt(sys.socket.fd, SOL_UDP, UDP_SEGMENT, &segment, &segmentLength) == 0;
    sys.segmentSize = uint16_t(segment);
    if (config_.receiveCoalescing) {
        int on = 1;
        setsockopt(sys.socket.fd, SOL_UDP, UDP_GRO, &on, sizeof on);
    }
    flags_[slot] |= ReadingWanted;
    PostReceive(uint32_t(slot));
    if (state_[slot] == Failed) {
        Error e = pendingError_[slot];
        FreeSlot(uint32_t(slot));
        return Core::Fail(e);
    }
    return HandleOf(uint32_t(slot));
}

Core::Status PortPump::ConnectUdp(uint32_t handle, const SocketAddress& remote) {
    int32_t slot = Resolve(handle);
    if (slot < 0) return Status::Fail(Error::IndexOutOfTable);
    if (state_[slot] != Udp) return Status::Fail(Error::InvalidStructure);
    if (!ValidFamily(remote.family)) return Status::Fail(Error::UnsupportedAddressFamily);
    sockaddr_storage addr{};
    const uint32_t length = ToSockaddr(remote, &addr);
    if (connect(system_[slot].socket.fd, reinterpret_cast<sockaddr*>(&addr), length) != 0)
        return Status::Fail(Platform::SocketCallError(errno));
    return Status::Ok();
}

uint64_t PortPump::SetReceiveBuffer(uint32_t handle, uint64_t bytes) {
    int32_t slot = Resolve(handle);
    if (slot < 0 || state_[slot] != Udp) return 0;
    const int fd = system_[slot].socket.fd;
    int want = int(std::min<uint64_t>(bytes, uint64_t(1) << 30));
    // Past the system's rmem_max only a privileged process may go (SO_RCVBUFFORCE); the
    // plain request is capped there silently.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int got = 0;
    socklen_t n = sizeof got;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &n) != 0 || got < 0) return 0;
    return uint64_t(got) / 2;  // the system reports twice what it holds for data
}

Core::Status PortPump::Send(uint32_t handle, std::span<const uint8_t> bytes) {
    int32_t slot = Resolve(handle);
    if (slot < 0) return Status::Fail(Error::IndexOutOfTable);
    if (state_[slot] != Connecting && state_[slot] != Open) return Status::Fail(Error::ConnectionClosed);
    const uint64_t size = config_.chunkSize;
    const uint64_t needed = (bytes.size() + size - 1) / size;
    if (needed > kSendQueue - sendCount_[slot]) return Status::Fail(Error::CountOverBudget);
    uint32_t taken[kSendQueue];
    for (uint64_t k = 0; k < needed; ++k) {
        auto chunk = TakeChunk();
        if (!chunk) {
            for (uint64_t j = 0; j < k; ++j) GiveChunk(taken[j]);
            return Status::Fail(chunk.error());
        }
        taken[k] = *chunk;
    }
    for (uint64_t k = 0; k < needed; ++k) {
        uint64_t offset = k * size;
        uint32_t length = uint32_t(std::min<uint64_t>(size, bytes.size() - offset));
        std::memcpy(ChunkBytes(taken[k]), bytes.data() + offset, length);
        uint32_t at = (sendHead_[slot] + sendCount_[slot]) % kSendQueue;
        sendQueue_[slot * kSendQueue + at] = SendEntry{taken[k], 0, length};
        ++sendCount_[slot];
    }
    if (state_[slot] == Open && !sendInFlight_[slot] && sendCount_[slot] > 0) {
        int rc = StartSend(slot);
        if (rc != 0) {
            Error e = Platform::SocketCallError(rc);
            MarkFailed(uint32_t(slot), e);
            return Status::Fail(e);
        }
    }
    return Status::Ok();
}

uint64_t PortPump::WriteSpace(uint32_t handle) const {
    int32_t slot = Resolve(handle);
    if (slot < 0) return 0;
    return uint64_t(config_.chunkSize) * (kSendQueue - sendCount_[slot]);
}

Core::Status PortPump::SendTo(uint32_t handle, const SocketAddress& to, std::span<const uint8_t> bytes,
                              uint16_t segmentSize) {
    int32_t slot = Resolve(handle);
    if (slot < 0) return Status::Fail(Error::IndexOutOfTable);
    if (state_[slot] != Udp) return Status::Fail(Error::InvalidStructure);
    if (!ValidFamily(to.family)) return Status::Fail(Error::UnsupportedAddressFamily);
    SlotSystem& sys = system_[slot];
    sockaddr_storage addr{};
    uint32_t length = ToSockaddr(to, &addr);
    auto sendOne = [&](const uint8_t* p, size_t n) -> int {
        for (;;) {
            ssize_t r = sendto(sys.socket.fd, p, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length);
            if (r >= 0) return 0;
            if (errno != EINTR) return errno;
        }
    };
    auto setSegment = [&](uint16_t s) -> int {
        if (sys.segmentSize == s) return 0;
        int v = s;
        if (setsockopt(sys.socket.fd, SOL_UDP, UDP_SEGMENT, &v, sizeof v) != 0) return errno;
        sys.segmentSize = s;
        return 0;
    };
    int rc = 0;
    if (segmentSize == 0 || segmentSize >= bytes.size()) {
        // A segment size left on the socket from an earlier call would cut this one up.
        if (sys.segmentSize != 0 && sys.segmentSize < bytes.size()) rc = setSegment(0);
        if (rc == 0) rc = sendOne(bytes.data(), bytes.size());
    } else if (sys.segmentationSupported) {
        rc = setSegment(segmentSize);
        if (rc == 0) rc = sendOne(bytes.data(), bytes.size());
    } else {
        for (size_t off = 0; off < bytes.size() && rc == 0; off += segmentSize)
            rc = sendOne(bytes.data() + off, std::min<size_t>(segmentSize, bytes.size() - off));
    }
    return rc == 0 ? Status::Ok() : Status::Fail(Platform::SocketCallError(rc));
}

void PortPump::SetReading(uint32_t handle, bool on) {
    int32_t slot = Resolve(handle);
    if (slot < 0 || state_[slot] != Open) return;
    if (on) {
        flags_[slot] |= ReadingWanted;
        if (postedChunk_[slot] < 0) PostReceive(uint32_t(slot));
    } else {
        flags_[slot] &= uint8_t(~ReadingWanted);
    }
}

void PortPump::Close(uint32_t handle, bool abort) {
    int32_t slot = Resolve(handle);
    if (slot < 0) return;
    if (flags_[slot] & ErrorPending) {
        flags_[slot] &= uint8_t(~ErrorPending);
        --errorsPending_;
    }
    SlotSystem& sys = system_[slot];
    if (sys.socket.fd >= 0) {
        if (abort) {
            linger l{1, 0};
            setsockopt(sys.socket.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else if (state_[slot] != Udp) {
            shutdown(sys.socket.fd, SHUT_WR);
        }
        port_.CloseSocket(&sys.socket);
    }
    if (outstanding_[slot] == 0)
        FreeSlot(uint32_t(slot));
    else
        state_[slot] = Closing;
}

Core::Result<SocketAddress> PortPump::LocalAddress(uint32_t handle) const {
    int32_t slot = Resolve(handle);
    if (slot < 0) return Core::Fail(Error::IndexOutOfTable);
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (getsockname(system_[slot].socket.fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return Core::Fail(Platform::SocketCallError(errno));
    return FromSockaddr(&addr);
}

// ---- timers ------------------------------------------------------------------------

Core::Result<uint32_t> PortPump::AddTimer(uint64_t delayMicros, uint64_t tag) {
    if (timerFreeCount_ == 0) return Core::Fail(Error::CountOverBudget);
    uint64_t now = config_.clock();
    uint64_t deadline = now > kTimerFree - delayMicros ? kTimerFree : now + delayMicros;
    if (deadline == kTimerFree) deadline = kTimerFree - 1;
    uint32_t index = timerFree_[--timerFreeCount_];
    timerDeadline_[index] = deadline;
    timerTag_[index] = tag;
    timerSequence_[index] = timerCounter_++;
    ++timersActive_;
    return index | uint32_t(timerGeneration_[index]) << 16;
}

void PortPump::RemoveTimerSlot(uint32_t index) {
    timerDeadline_[index] = kTimerFree;
    timerGeneration_[index] = uint16_t(timerGeneration_[index] + 1);
    timerFree_[timerFreeCount_++] = index;
    --timersActive_;
}

void PortPump::RemoveTimer(uint32_t handle) {
    uint32_t index = handle & 0xFFFF;
    if (index >= config_.maxTimers || timerDeadline_[index] == kTimerFree) return;
    if (timerGeneration_[index] != uint16_t(handle >> 16)) return;
    RemoveTimerSlot(index);
}

// ---- poll --------------------------------------------------------------------------

bool PortPump::Emit(PumpEventKind kind, uint32_t slot, ChunkRef data, uint32_t length, Error error) {
    uint32_t i = events_.count;
    if (i >= config_.maxEvents) return false;
    events_.kind[i] = kind;
    events_.handle[i] = HandleOf(slot);
    events_.tag[i] = tag_[slot];
    events_.data[i] = data;
    events_.length[i] = length;
    events_.error[i] = error;
    events_.peer[i] = SocketAddress{};
    events_.segmentSize[i] = 0;
    events_.count = i + 1;
    return true;
}

void PortPump::OnCompletion(const PortCompletion& c) {
    const uint32_t slot = uint32_t(c.op->user);
    const uint32_t op = uint32_t(c.op->user >> 32);
    if (outstanding_[slot] > 0) --outstanding_[slot];
    const bool isReceive = op == OpReceive || op == OpDatagram;
    if (state_[slot] == Closing) {
        if (isReceive && postedChunk_[slot] >= 0) {
            GiveChunk(uint32_t(postedChunk_[slot]));
            postedChunk_[slot] = -1;
        }
        if (op == OpSend) sendInFlight_[slot] = 0;
        if (outstanding_[slot] == 0) FreeSlot(slot);
        return;
    }
    const Error error = c.status == 0 ? Error::NoError : Platform::CompletionStatusError(c.status);
    switch (op) {
    case OpConnect:
        if (state_[slot] != Connecting) return;
        if (c.status != 0) {
            MarkFailed(slot, error);
            return;
        }
        state_[slot] = Open;
        flags_[slot] |= ReadingWanted;
        Emit(PumpEventKind::Connected, slot, kNoChunk, 0, Error::NoError);
        PostReceive(slot);
        if (state_[slot] == Open && sendCount_[slot] > 0 && !sendInFlight_[slot]) {
            int rc = StartSend(slot);
            if (rc != 0) MarkFailed(slot, Platform::SocketCallError(rc));
        }
        return;
    case OpReceive: {
        uint32_t chunk = uint32_t(postedChunk_[slot]);
        postedChunk_[slot] = -1;
        // A socket that already failed reports nothing more; its data would have no
        // reader.
        if (c.status != 0 || c.bytes == 0 || state_[slot] != Open) {
            GiveChunk(chunk);
            flags_[slot] &= uint8_t(~ReadingWanted);
            if (state_[slot] != Open) return;
            if (c.status != 0)
                MarkFailed(slot, error);
            else
                Emit(PumpEventKind::PeerClosed, slot, kNoChunk, 0, Error::NoError);
            return;
        }
        Emit(PumpEventKind::Data, slot, MakeChunkRef(chunk, 0), c.bytes, Error::NoError);
        if (flags_[slot] & ReadingWanted) PostReceive(slot);
        return;
    }
    case OpDatagram: {
        uint32_t chunk = uint32_t(postedChunk_[slot]);
        postedChunk_[slot] = -1;
        if (c.status != 0 || state_[slot] != Udp) {
            GiveChunk(chunk);
            // A connected socket hears what the network said about its peer.
            if (c.status != 0 && c.status != ECANCELED && c.status != EMSGSIZE && state_[slot] == Udp)
                Emit(PumpEventKind::Error, slot, kNoChunk, 0, error);
        } else if (Emit(PumpEventKind::Datagram, slot, MakeChunkRef(chunk, 0), c.bytes, Error::NoError)) {
            SlotSystem& sys = system_[slot];
            uint32_t i = events_.count - 1;
            events_.peer[i] = FromSockaddr(sys.source);
            for (cmsghdr* m = CMSG_FIRSTHDR(&sys.message); m; m = CMSG_NXTHDR(&sys.message, m)) {
                if (m->cmsg_level == SOL_UDP && m->cmsg_type == UDP_GRO) {
                    int size = 0;
                    std::memcpy(&size, CMSG_DATA(m), sizeof size);
                    events_.segmentSize[i] = uint16_t(size);
                }
            }
        } else {
            GiveChunk(chunk);
        }
        if (state_[slot] == Udp) PostReceive(slot);
        return;
    }
    case OpSend: {
        sendInFlight_[slot] = 0;
        if (state_[slot] != Open) return;
        if (c.status != 0) {
            MarkFailed(slot, error);
            return;
        }
        SendEntry& e = sendQueue_[slot * kSendQueue + sendHead_[slot]];
        uint32_t sent = std::min(c.bytes, e.length);
        e.offset += sent;
        e.length -= sent;
        if (e.length == 0) {
            GiveChunk(e.chunk);
            sendHead_[slot] = uint8_t((sendHead_[slot] + 1) % kSendQueue);
            --sendCount_[slot];
        }
        if (sendCount_[slot] > 0) {
            int rc = StartSend(slot);
            if (rc != 0) MarkFailed(slot, Platform::SocketCallError(rc));
        }
        return;
    }
    default: return;
    }
}

Core::Result<uint32_t> PortPump::Poll(uint32_t waitMs) {
    events_.count = 0;
    if (starved_ > 0) {
        starved_ = 0;
        for (uint32_t i = 0; i < config_.maxSockets; ++i)
            if ((state_[i] == Open || state_[i] == Udp) && (flags_[i] & ReadingWanted) && postedChunk_[i] < 0)
                PostReceive(i);
    }
    uint64_t wait = waitMs;
    if (timersActive_ > 0) {
        uint64_t earliest = kTimerFree;
        for (uint32_t i = 0; i < config_.maxTimers; ++i) earliest = std::min(earliest, timerDeadline_[i]);
        uint64_t now = config_.clock();
        uint64_t untilDue = earliest <= now ? 0 : (earliest - now + 999) / 1000;
        wait = std::min(wait, untilDue);
    }
    if (errorsPending_ > 0) wait = 0;
    lastWait_ = uint32_t(wait);
    int n = port_.Wait(completions_, int(std::min<uint32_t>(config_.maxEvents, kMaxCompletions)), int(wait));
    if (n < 0) return Core::Fail(Error::SocketFailed);
    for (int k = 0; k < n; ++k) OnCompletion(completions_[k]);

    for (uint32_t i = 0; i < config_.maxSockets && errorsPending_ > 0 && events_.count < config_.maxEvents; ++i) {
        if (!(flags_[i] & ErrorPending)) continue;
        flags_[i] &= uint8_t(~ErrorPending);
        --errorsPending_;
        PumpEventKind kind = (flags_[i] & FailedConnecting) ? PumpEventKind::ConnectFailed : PumpEventKind::Error;
        Emit(kind, i, kNoChunk, 0, pendingError_[i]);
    }

    if (timersActive_ > 0 && events_.count < config_.maxEvents) {
        const uint64_t now = config_.clock();
        uint32_t due = 0;
        for (uint32_t i = 0; i < config_.maxTimers; ++i)
            if (timerDeadline_[i] != kTimerFree && timerDeadline_[i] <= now) timerScratch_[due++] = i;
        uint32_t room = std::min(due, config_.maxEvents - events_.count);
        auto earlier = [&](uint32_t a, uint32_t b) {
            if (timerDeadline_[a] != timerDeadline_[b]) return timerDeadline_[a] < timerDeadline_[b];
            return timerSequence_[a] < timerSequence_[b];
        };
        std::partial_sort(timerScratch_, timerScratch_ + room, timerScratch_ + due, earlier);
        for (uint32_t k = 0; k < room; ++k) {
            uint32_t i = timerScratch_[k];
            uint32_t e = events_.count++;
            events_.kind[e] = PumpEventKind::Timer;
            events_.handle[e] = 0;
            events_.tag[e] = timerTag_[i];
            events_.data[e] = kNoChunk;
            events_.length[e] = 0;
            events_.error[e] = Error::NoError;
            events_.peer[e] = SocketAddress{};
            events_.segmentSize[e] = 0;
            RemoveTimerSlot(i);
        }
    }
    return events_.count;
}

}  // namespace

uint64_t SocketPump::ArenaReserveFor(const PumpConfig& c) {
    // Page-rounding of the ~30 tables is what the 32 spare pages are for.
    return 32 * Quorvane::SystemPageSize() + (uint64_t(c.chunkSize) + 4) * c.chunkCount + 34 * uint64_t(c.maxTimers) +
           136 * uint64_t(c.maxEvents) + 696 * uint64_t(c.maxSockets);
}

Core::Result<std::unique_ptr<SocketPump>> SocketPump::Create(const PumpConfig& config) {
    if (!ConfigValid(config)) return Core::Fail(Error::CountOverBudget);
    auto pump = std::make_unique<PortPump>();
    Status s = pump->Init(config);
    if (!s) return Core::Fail(s.code);
    return std::unique_ptr<SocketPump>(std::move(pump));
}

Core::Status SocketPump::ProbeRoute(const SocketAddress& address) {
    if (!ValidFamily(address.family)) return Status::Fail(Error::UnsupportedAddressFamily);
    int fd = socket(address.family == FamilyIpv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Status::Fail(Platform::SocketCallError(errno));
    sockaddr_storage addr{};
    uint32_t length = ToSockaddr(address, &addr);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), length);
    int e = errno;
    close(fd);
    return rc == 0 ? Status::Ok() : Status::Fail(Platform::SocketCallError(e));
}

}  // namespace Oskeldar::Brevanta::Net
