#include "Net/Transport/SystemResolver.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

namespace Oskeldar::Brevanta::Net {

using Core::Error;

namespace {

enum : uint8_t { SlotIdle = 0, SlotRunning = 1, SlotResolved = 2, SlotFailed = 3 };

std::string_view StripBrackets(std::string_view h) {
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
    return h;
}

}  // namespace

uint32_t SystemResolver::CollectAddresses(const addrinfo* list, uint16_t port, SocketAddress* out) {
    uint32_t count = 0;
    for (const addrinfo* ai = list; ai && count < kResolverMaxAddresses; ai = ai->ai_next) {
        SocketAddress a;
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* s = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            std::memcpy(a.address, &s->sin_addr, 4);
            a.family = FamilyIpv4;
        } else if (ai->ai_family == AF_INET6 && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* s = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            std::memcpy(a.address, &s->sin6_addr, 16);
            a.scope = s->sin6_scope_id;
            a.family = FamilyIpv6;
        } else {
            continue;
        }
        a.port = port;
        bool seen = false;
        for (uint32_t k = 0; k < count && !seen; ++k) seen = out[k] == a;
        if (!seen) out[count++] = a;
    }
    return count;
}

void SystemResolver::Lookup(Slot* slot) {
    std::string_view host = StripBrackets(std::string_view(slot->host, slot->hostLength));
    ResolverResult result;
    Error error = Error::NameNotResolved;
    bool ok = false;
    if (auto literal = ParseIpLiteral(host)) {
        result.addresses[0] = *literal;
        result.addresses[0].port = slot->port;
        result.addressCount = 1;
        ok = true;
    } else if (!host.empty() && host.size() <= 255 && host.find('\0') == std::string_view::npos) {
        char name[256];
        std::memcpy(name, host.data(), host.size());
        name[host.size()] = 0;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* list = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &list) == 0 && list) {
            result.addressCount = CollectAddresses(list, slot->port, result.addresses);
            ok = result.addressCount > 0;
        }
        if (list) freeaddrinfo(list);
    }
    slot->result = result;
    slot->error = ok ? Error::NoError : error;
    slot->state.store(ok ? SlotResolved : SlotFailed, std::memory_order_release);
}

Core::Result<uint32_t> SystemResolver::Start(std::span<const char> host, uint16_t port) {
    if (host.size() >= 256) return Core::Fail(Error::NameNotResolved);
    uint32_t index = 0;
    while (index < kSystemResolverSlots && slots_[index].inUse) ++index;
    if (index == kSystemResolverSlots) return Core::Fail(Error::CountOverBudget);
    Slot& s = slots_[index];
    s.inUse = 1;
    std::memset(s.host, 0, sizeof s.host);
    if (!host.empty()) std::memcpy(s.host, host.data(), host.size());
    s.hostLength = uint16_t(host.size());
    s.port = port;
    s.result = ResolverResult{};
    s.error = Error::NoError;
    s.state.store(SlotRunning, std::memory_order_relaxed);
    std::string_view h(host.data(), host.size());
    if (!runner_ || ParseIpLiteral(StripBrackets(h)))
        Lookup(&s);
    else
        runner_(runnerContext_, &SystemResolver::Lookup, &s);
    return index;
}

ResolverStatus SystemResolver::Result(uint32_t index, ResolverResult* out) {
    if (index >= kSystemResolverSlots || !slots_[index].inUse) return {ResolverFailed, Error::IndexOutOfTable};
    Slot& s = slots_[index];
    switch (s.state.load(std::memory_order_acquire)) {
    case SlotResolved:
        if (out) *out = s.result;
        return {ResolverResolved, Error::NoError};
    case SlotFailed: return {ResolverFailed, s.error};
    default: return {ResolverRunning, Error::NoError};
    }
}

void SystemResolver::Cancel(uint32_t index) {
    if (index >= kSystemResolverSlots) return;
    Slot& s = slots_[index];
    if (s.state.load(std::memory_order_acquire) == SlotRunning) return;
    s.inUse = 0;
    s.state.store(SlotIdle, std::memory_order_relaxed);
}

}  // namespace Oskeldar::Brevanta::Net
