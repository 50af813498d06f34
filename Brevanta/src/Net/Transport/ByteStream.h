#pragma once
// The two interfaces between the protocols above and the transport below. A ByteStream
// is one ordered, reliable byte connection: opened, fed with pump events, read without
// copying and written in bounded pieces. A StreamSource is a fixed set of streams that a
// client binds to the pump and opens by index. The HTTP client never knows whether TLS is
// underneath.
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/SocketPump.h"

namespace Oskeldar::Brevanta::Net {

enum StreamState : uint8_t {
    StreamIdle = 0,
    StreamConnecting = 1,  // TCP connect or TLS handshake
    StreamOpen = 2,
    StreamPeerClosed = 3,  // queued bytes stay readable
    StreamFailed = 4,
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual uint8_t State() const = 0;
    virtual Core::Error Error() const = 0;
    virtual Core::Status Write(std::span<const uint8_t> bytes) = 0;
    virtual uint64_t WriteSpace() const = 0;
    virtual std::span<const uint8_t> Peek() const = 0;
    virtual void Consume(uint64_t count) = 0;
    virtual void OnPumpEvent(const PumpEvents& events, uint32_t index) = 0;
    virtual void Close() = 0;
    // The negotiated ALPN id (AlpnIds), 0 when none.
    virtual uint16_t Alpn() const = 0;
};

struct StreamOpenRequest {
    const SocketAddress* addresses = nullptr;  // in order of preference
    uint64_t addressCount = 0;
    const char* host = nullptr;  // an IPv6 literal may come in square brackets
    uint64_t hostLength = 0;
    uint64_t connectAttemptDelay = 0;  // microseconds
    uint8_t tls = 0;
    const uint8_t* echConfigList = nullptr;  // TLS only
    uint64_t echConfigListLength = 0;
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual uint32_t Count() const = 0;
    virtual bool SupportsTls() const = 0;
    virtual ByteStream* Stream(uint32_t index) = 0;
    virtual void Bind(uint32_t index, SocketPump* pump, uint64_t tag) = 0;
    virtual Core::Status Open(uint32_t index, const StreamOpenRequest& request) = 0;
};

}  // namespace Oskeldar::Brevanta::Net
