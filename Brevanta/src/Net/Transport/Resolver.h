#pragma once
// The one interface through which the network stack turns a host name and a port into
// socket addresses. Nothing is called back: a query is a small index that the caller
// polls on the loader thread between pump waits, and releases with Cancel.
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/SocketAddress.h"

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kResolverMaxAddresses = 8;
constexpr uint32_t kResolverMaxAlpn = 8;

struct ResolverResult {
    SocketAddress addresses[kResolverMaxAddresses];  // each with the port to connect to
    uint32_t addressCount = 0;                       // 1..8 on success
    const uint8_t* echConfigList = nullptr;          // valid until the query is released
    uint64_t echConfigListLength = 0;
    uint16_t alpnIds[kResolverMaxAlpn] = {};
    uint8_t alpnCount = 0;
};

enum ResolverState : uint8_t { ResolverRunning = 0, ResolverResolved = 1, ResolverFailed = 2 };

struct ResolverStatus {
    uint8_t state = ResolverRunning;
    Core::Error error = Core::Error::NoError;  // meaningful when failed
};
static_assert(sizeof(ResolverStatus) == 2);

class Resolver {
public:
    virtual ~Resolver() = default;
    // A literal is answered at once. CountOverBudget when no query slot is free,
    // NameNotResolved when the host cannot be used as a name.
    virtual Core::Result<uint32_t> Start(std::span<const char> host, uint16_t port) = 0;
    virtual ResolverStatus Result(uint32_t index, ResolverResult* out) = 0;
    virtual void Cancel(uint32_t index) = 0;
    virtual void MarkEchRejected(std::span<const char> host, uint16_t port) = 0;
};

}  // namespace Oskeldar::Brevanta::Net
