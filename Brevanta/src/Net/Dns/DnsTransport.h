#pragma once
// Carrying the resolver's queries to DNS servers and acting on the replies: the UDP
// attempt loop with rotation and back-off, the TCP retry of truncated replies (RFC 1035
// length-prefixed messages, RFC 7766), and the handling of each reply (cache stores,
// CNAME restarts, moving on to the next server). Everything runs inside the resolver's
// pump events. DNS over HTTPS (RFC 8484) goes through the attached HTTP client, POST by
// default or GET, and falls back to classic DNS when servers are known.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Http {
struct ResponseHead;
}

namespace Oskeldar::Brevanta::Dns {

class DnsResolver;
struct DnsRecordLookup;

struct DnsTransport {
    // Sends the lookup's query over its transport: DoH or the UDP attempt loop.
    static void Send(DnsResolver& r, uint32_t lookup);
    static void SendUdp(DnsResolver& r, uint32_t lookup);
    static void SendDoh(DnsResolver& r, uint32_t lookup);
    static void DohFailed(DnsResolver& r, uint32_t lookup, Core::Error error);
    static void OnReply(DnsResolver& r, uint32_t lookup, std::span<const uint8_t> message, bool reliable);
    static void AdvanceTcp(DnsResolver& r, uint32_t lookup);
    static void NextServer(DnsResolver& r, uint32_t lookup, Core::Error error);
    static void Fail(DnsResolver& r, uint32_t lookup, Core::Error error);
    static void Answered(DnsResolver& r, uint32_t lookup, uint32_t slot);

private:
    static void SwitchToTcp(DnsResolver& r, uint32_t lookup);
    static void ResendSameServer(DnsResolver& r, uint32_t lookup);
    static void UseAnswer(DnsResolver& r, uint32_t lookup, std::span<const uint8_t> message);
    static int SendOne(DnsResolver& r, uint32_t lookup, Core::Error* error);
    static bool ArmTimer(DnsResolver& r, uint32_t lookup, uint64_t delay);
    static void CancelTimer(DnsResolver& r, uint32_t lookup);
    static void CloseUdp(DnsResolver& r, uint32_t lookup);
    static void CloseDoh(DnsResolver& r, uint32_t lookup);
    static void FailOver(DnsResolver& r, uint32_t lookup, Core::Error error);
    // The HTTP client's callbacks of a DoH request; user is the lookup's callback context.
    static DnsRecordLookup* DohLookup(uint64_t user, uint32_t request, DnsResolver** r, uint32_t* lookup);
    static void OnDohHead(uint64_t user, uint32_t request, const Http::ResponseHead& head);
    static Core::Status OnDohData(uint64_t user, uint32_t request, std::span<const uint8_t> data);
    static void OnDohComplete(uint64_t user, uint32_t request, Core::Status status);
};

// The GET form of a DoH query: the URL, "?" (or "&" when it has a query already),
// "dns=", and the message in unpadded base64url. BufferTooSmall leaves out unchanged.
Core::Status BuildDohGetUrl(std::string_view url, std::span<const uint8_t> message, Fetch::OutBuffer& out);
// Whether a DoH reply's content-type value names "application/dns-message": compared
// without regard to ASCII case, after cutting at the first ";" and trimming trailing
// spaces and tabs.
bool DohContentTypeAccepted(std::string_view value);

}  // namespace Oskeldar::Brevanta::Dns
