#pragma once
// The resolver that asks the operating system (getaddrinfo) for up to 8 addresses. The
// browser's own DNS resolver hands it the names it should not resolve itself. Because
// getaddrinfo blocks, the creator may supply a lookup runner that runs lookups elsewhere
// (another thread); without one the lookup runs inside Start.
#include <atomic>
#include <cstdint>

#include "Net/Transport/Resolver.h"

struct addrinfo;

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kSystemResolverSlots = 16;

class SystemResolver final : public Resolver {
public:
    struct Slot {
        char host[256] = {};  // zero-terminated, at most 255 bytes
        uint16_t hostLength = 0;  // a zero byte inside the host makes it no name
        ResolverResult result;
        std::atomic<uint8_t> state{0};  // 0 idle, 1 running, 2 resolved, 3 failed
        Core::Error error = Core::Error::NoError;
        uint16_t port = 0;
        uint8_t inUse = 0;
    };
    using LookupFunction = void (*)(Slot* slot);
    // The runner must call lookup(slot) exactly once, on any thread.
    using LookupRunner = void (*)(void* context, LookupFunction lookup, Slot* slot);

    SystemResolver() = default;
    SystemResolver(LookupRunner runner, void* context) : runner_(runner), runnerContext_(context) {}

    Core::Result<uint32_t> Start(std::span<const char> host, uint16_t port) override;
    ResolverStatus Result(uint32_t index, ResolverResult* out) override;
    void Cancel(uint32_t index) override;
    void MarkEchRejected(std::span<const char>, uint16_t) override {}

    // The lookup function that Start or the runner calls. Writes the result, then the
    // state (release), so a reader that sees the state sees the result.
    static void Lookup(Slot* slot);
    // Walks a getaddrinfo list in order into out: IPv4 and IPv6 only, the port applied,
    // duplicates (address, scope, port, family) dropped, at most 8. Returns the count.
    static uint32_t CollectAddresses(const addrinfo* list, uint16_t port, SocketAddress* out);

private:
    LookupRunner runner_ = nullptr;
    void* runnerContext_ = nullptr;
    Slot slots_[kSystemResolverSlots];
};

}  // namespace Oskeldar::Brevanta::Net
