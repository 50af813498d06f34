#include "Net/Transport/TcpStream.h"

#include <algorithm>

namespace Oskeldar::Brevanta::Net {


using Core::Status;

// ---- connection race ---------------------------------------------------------------

Status TcpConnector::Start(SocketPump* pump, std::span<const SocketAddress> list, uint64_t tag, uint64_t delay) {
    if (state_ == ConnectorConnecting) Cancel();
    pump_ = pump;
    if (list.empty()) return Status::Fail(Core::Error::NameNotResolved);

    // Families interleaved: the first address, then alternately the other family and the
    // first one's, each in list order; when one runs out the rest of the other follows.
    bool taken[64] = {};
    const size_t n = std::min<size_t>(list.size(), 64);
    const uint8_t firstFamily = list[0].family;
    addressCount_ = 0;
    addresses_[addressCount_++] = list[0];
    taken[0] = true;
    bool otherTurn = true;
    while (addressCount_ < kConnectorMaxAddresses) {
        size_t pick = n;
        for (size_t i = 0; i < n; ++i) {
            if (!taken[i] && ((list[i].family != firstFamily) == otherTurn)) {
                pick = i;
                break;
            }
        }
        if (pick == n) {
            for (size_t i = 0; i < n; ++i) {
                if (!taken[i]) {
                    pick = i;
                    break;
                }
            }
        }
        if (pick == n) break;
        taken[pick] = true;
        addresses_[addressCount_++] = list[pick];
        otherTurn = !otherTurn;
    }

    tag_ = tag;
    state_ = ConnectorConnecting;
    attemptDelay_ = std::max(delay, kMinimumAttemptDelay);
    nextAddress_ = 0;
    inFlight_ = 0;
    winner_ = 0;
    for (uint32_t& a : attempts_) a = 0;
    StartNextAttempt();
    return Status::Ok();
}

void TcpConnector::StartNextAttempt() {
    for (;;) {
        if (nextAddress_ >= addressCount_) {
            if (inFlight_ == 0) {
                Cancel();
                state_ = ConnectorFailed;
            }
            return;
        }
        uint32_t i = nextAddress_++;
        auto handle = pump_->Connect(addresses_[i], tag_);
        if (!handle) {
            lastError_ = handle.error();
            continue;  // the next address at once, without the delay
        }
        attempts_[i] = *handle;
        ++inFlight_;
        if (timerArmed_) {
            pump_->RemoveTimer(timer_);
            timerArmed_ = 0;
        }
        if (nextAddress_ < addressCount_) {
            auto timer = pump_->AddTimer(attemptDelay_, tag_);
            if (timer) {
                timer_ = *timer;
                timerArmed_ = 1;
            }
        }
        return;
    }
}

bool TcpConnector::OnEvent(PumpEventKind kind, uint32_t handle, Core::Error error) {
    if (state_ != ConnectorConnecting) return false;
    if (kind == PumpEventKind::Timer) {
        if (!timerArmed_) return false;
        timerArmed_ = 0;
        StartNextAttempt();
        return true;
    }
    if (handle == 0) return false;
    uint32_t i = 0;
    while (i < addressCount_ && attempts_[i] != handle) ++i;
    if (i == addressCount_) return false;
    if (kind == PumpEventKind::Connected) {
        winner_ = handle;
        Cancel();
        state_ = ConnectorConnected;
        return true;
    }
    if (kind == PumpEventKind::ConnectFailed) {
        pump_->Close(handle);
        attempts_[i] = 0;
        --inFlight_;
        lastError_ = error;
        StartNextAttempt();
        return true;
    }
    return false;
}

void TcpConnector::Cancel() {
    if (timerArmed_ && pump_) pump_->RemoveTimer(timer_);
    timerArmed_ = 0;
    for (uint32_t& a : attempts_) {
        if (a != 0 && a != winner_ && pump_) pump_->Close(a);
        a = 0;
    }
    inFlight_ = 0;
    if (state_ == ConnectorConnecting) state_ = ConnectorIdle;
}

// ---- stream ------------------------------------------------------------------------

TcpStream::~TcpStream() = default;

void TcpStream::Fail(Core::Error e) {
    if (state_ == StreamFailed) return;
    state_ = StreamFailed;
    error_ = e;
}

Status TcpStream::Open(std::span<const SocketAddress> addresses, uint64_t delay) {
    if (!pump_) return Status::Fail(Core::Error::InvalidStructure);
    Close();
    state_ = StreamConnecting;
    Status s = connector_.Start(pump_, addresses, tag_, delay);
    if (!s) {
        Fail(s.code);
        return s;
    }
    if (connector_.State() == ConnectorFailed) {
        Fail(connector_.LastError());
        return Status::Fail(connector_.LastError());
    }
    return Status::Ok();
}

Status TcpStream::Write(std::span<const uint8_t> bytes) {
    if (state_ == StreamOpen) return pump_->Send(socket_, bytes);
    if (state_ == StreamFailed) return Status::Fail(error_);
    return Status::Fail(Core::Error::ConnectionClosed);
}

uint64_t TcpStream::WriteSpace() const { return state_ == StreamOpen ? pump_->WriteSpace(socket_) : 0; }

std::span<const uint8_t> TcpStream::Peek() const {
    if (count_ == 0) return {};
    const Piece& p = ring_[head_];
    return pump_->ChunkData(p.chunk, p.length);
}

uint32_t TcpStream::PeekAll(std::span<const uint8_t>* spans, uint32_t maximum) const {
    uint32_t n = std::min(maximum, count_);
    for (uint32_t k = 0; k < n; ++k) {
        const Piece& p = ring_[(head_ + k) % kStreamRing];
        spans[k] = pump_->ChunkData(p.chunk, p.length);
    }
    return n;
}

void TcpStream::Consume(uint64_t n) {
    while (n > 0 && count_ > 0) {
        Piece& p = ring_[head_];
        uint64_t take = std::min<uint64_t>(n, p.length);
        p.chunk = MakeChunkRef(ChunkIndex(p.chunk), ChunkOffset(p.chunk) + uint32_t(take));
        p.length -= uint32_t(take);
        n -= take;
        if (p.length != 0) break;
        pump_->ReleaseChunk(p.chunk);
        head_ = (head_ + 1) % kStreamRing;
        --count_;
    }
    if (paused_ && count_ < kStreamPauseAt) {
        paused_ = 0;
        pump_->SetReading(socket_, true);
    }
}

void TcpStream::OnPumpEvent(const PumpEvents& events, uint32_t index) {
    const PumpEventKind kind = events.kind[index];
    const uint32_t handle = events.handle[index];
    if (state_ == StreamConnecting) {
        if (!connector_.OnEvent(kind, handle, events.error[index])) return;
        if (connector_.State() == ConnectorConnected) {
            socket_ = connector_.Winner();
            state_ = StreamOpen;
        } else if (connector_.State() == ConnectorFailed) {
            Fail(connector_.LastError());
        }
        return;
    }
    if (state_ != StreamOpen || handle != socket_ || handle == 0) {
        // Data routed to this stream after it stopped reading has no reader: give the
        // chunk back so the pump's pool does not drain.
        if (kind == PumpEventKind::Data && events.data[index] != kNoChunk) pump_->ReleaseChunk(events.data[index]);
        return;
    }
    switch (kind) {
    case PumpEventKind::Data:
        if (count_ == kStreamRing) {
            pump_->ReleaseChunk(events.data[index]);
            Fail(Core::Error::CountOverBudget);
            return;
        }
        ring_[(head_ + count_) % kStreamRing] = Piece{events.data[index], events.length[index]};
        ++count_;
        if (count_ >= kStreamPauseAt && !paused_) {
            paused_ = 1;
            pump_->SetReading(socket_, false);
        }
        return;
    case PumpEventKind::PeerClosed: state_ = StreamPeerClosed; return;
    case PumpEventKind::Error: Fail(events.error[index]); return;
    default: return;
    }
}

void TcpStream::Close() {
    if (!pump_) return;
    connector_.Cancel();
    while (count_ > 0) {
        pump_->ReleaseChunk(ring_[head_].chunk);
        head_ = (head_ + 1) % kStreamRing;
        --count_;
    }
    head_ = 0;
    if (socket_ != 0) pump_->Close(socket_);
    socket_ = 0;
    state_ = StreamIdle;
    error_ = Core::Error::NoError;
    paused_ = 0;
}

// ---- source ------------------------------------------------------------------------

TcpStreams::TcpStreams(uint32_t count) : streams_(new TcpStream[count]), count_(count) {}
TcpStreams::~TcpStreams() { delete[] streams_; }

void TcpStreams::Bind(uint32_t index, SocketPump* pump, uint64_t tag) {
    if (index < count_) streams_[index].Bind(pump, tag);
}

Status TcpStreams::Open(uint32_t index, const StreamOpenRequest& request) {
    if (request.tls) return Status::Fail(Core::Error::UnsupportedScheme);
    if (index >= count_) return Status::Fail(Core::Error::IndexOutOfTable);
    return streams_[index].Open(std::span<const SocketAddress>(request.addresses, request.addressCount),
                                request.connectAttemptDelay);
}

}  // namespace Oskeldar::Brevanta::Net
