#pragma once
// DNS wire form (RFC 1035) with EDNS(0) (RFC 6891) and EDNS padding (RFC 7830, block
// length policy of RFC 8467): names, the queries the resolver sends, and the checked
// digest of a reply, SVCB/HTTPS service parameters (RFC 9460) included. Nothing here
// allocates; every table has a fixed capacity.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Transport/SocketAddress.h"

namespace Oskeldar::Brevanta::Dns {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeNs = 2;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kTypeSoa = 6;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeMx = 15;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypeOpt = 41;
constexpr uint16_t kTypeSvcb = 64;
constexpr uint16_t kTypeHttps = 65;

constexpr uint16_t kRcodeNoError = 0;
constexpr uint16_t kRcodeFormErr = 1;
constexpr uint16_t kRcodeNxDomain = 3;

constexpr uint32_t kMaxNameLength = 255;
constexpr uint32_t kMaxQueryLength = 512;
constexpr uint32_t kMaxEchLength = 1024;
constexpr uint32_t kMaxCnameHops = 8;

// A name in wire form: length-prefixed labels ending with the root label. Case is kept;
// every comparison ignores ASCII case.
struct DnsName {
    uint8_t bytes[kMaxNameLength] = {};
    uint16_t length = 0;

    // DnsBadLabel or LengthOverBudget.
    static Core::Result<DnsName> FromText(std::string_view text);
    // Reads a name at offset; answers the offset just past it in the message (past the
    // first compression pointer). Every pointer must jump strictly backwards.
    static Core::Result<uint32_t> Read(std::span<const uint8_t> message, uint32_t offset, bool compression,
                                       DnsName* out);
    // The name HTTPS records are asked for on a port (RFC 9460 port prefix naming): the
    // name itself for 443, else "_<port>._https." before it. False when it does not fit.
    static bool HttpsLookupName(const DnsName& name, uint16_t port, DnsName* out);

    // Labels up to 63 bytes, no pointers, ending exactly at the length.
    bool WellFormed() const;
    bool IsRoot() const { return length == 1 && bytes[0] == 0; }
    uint32_t LabelCount() const;
    // The last label before the root; empty for the root.
    std::string_view LastLabel() const;
    std::span<const uint8_t> Wire() const { return {bytes, length}; }

    friend bool operator==(const DnsName& a, const DnsName& b);
};

// ASCII case-insensitive equality of two byte strings.
bool EqualFolded(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Growing output: writers append at `used` and put it back when they fail.
struct DnsBuffer {
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
};

struct QueryOptions {
    uint16_t id = 0;
    uint8_t recursionDesired = 1;
    uint8_t edns = 1;
    uint16_t ednsPayload = 1232;
    uint16_t paddingBlock = 0;  // 0 = no padding option
};

constexpr uint32_t kMaxAnswers = 64;
constexpr uint32_t kMaxSvcb = 16;
constexpr uint32_t kMaxAlpnIds = 8;

enum SvcbFlags : uint8_t {
    SvcbPort = 1,
    SvcbNoDefaultAlpn = 2,
    SvcbEch = 4,
    SvcbUnknownMandatory = 8,
    SvcbUnknownAlpn = 16,
};

struct DnsAnswer {
    uint16_t ownerOffset = 0;
    uint16_t type = 0;
    uint32_t ttl = 0;
    uint16_t rdataOffset = 0;
    uint16_t rdataLength = 0;
};

struct SvcbDigest {
    uint16_t answerIndex = 0;
    uint16_t priority = 0;
    uint16_t targetOffset = 0;
    uint16_t port = 0;
    uint16_t ipv4HintOffset = 0;
    uint16_t ipv6HintOffset = 0;
    uint16_t echOffset = 0;
    uint16_t echLength = 0;
    uint16_t ipv4HintCount = 0;
    uint16_t ipv6HintCount = 0;
    uint16_t alpnIds[kMaxAlpnIds] = {};
    uint8_t alpnCount = 0;
    uint8_t flags = 0;
};

struct DnsParse {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t rcode = 0;
    uint8_t questionPresent = 0;
    uint16_t questionOffset = 0;
    uint16_t questionType = 0;
    uint16_t questionClass = 0;
    uint8_t ednsSeen = 0;
    uint8_t ednsVersion = 0;
    uint16_t ednsPayload = 0;
    uint8_t soaSeen = 0;
    uint32_t negativeTtl = 0;
    DnsAnswer answers[kMaxAnswers];
    uint32_t answerCount = 0;
    SvcbDigest svcb[kMaxSvcb];
    uint32_t svcbCount = 0;

    bool Truncated() const { return (flags & 0x0200) != 0; }
};

struct HttpsRecordSummary {
    uint16_t priority = 0;  // 0 = no usable record
    uint16_t port = 0;
    uint16_t echLength = 0;
    uint16_t alpnIds[kMaxAlpnIds] = {};
    uint8_t alpnCount = 0;
    uint8_t flags = 0;
    uint8_t present = 0;
    uint8_t echRejected = 0;
};

struct FollowResult {
    DnsName finalName;
    uint32_t hops = 0;
    uint16_t matches[kMaxAnswers] = {};
    uint32_t matchCount = 0;
    uint32_t minTtl = 0xFFFFFFFFu;
};

struct HttpsChoice {
    HttpsRecordSummary summary;
    std::span<const uint8_t> ech;  // points into the message
    Net::SocketAddress hints[8];   // ipv6hint before ipv4hint, no duplicates, port 0
    uint32_t hintCount = 0;
};

struct DnsMessage {
    // DnsBadLabel, BufferTooSmall; the buffer keeps its used length on failure.
    static Core::Result<uint32_t> BuildQuery(DnsBuffer& buffer, const DnsName& name, uint16_t type,
                                             const QueryOptions& options);
    static Core::Status ParseResponse(std::span<const uint8_t> message, DnsParse& parse);
    static bool MatchesQuestion(std::span<const uint8_t> message, const DnsParse& parse, uint16_t id, uint16_t type,
                                const DnsName& name);
    // CountOverBudget past 8 CNAME hops.
    static Core::Result<FollowResult> FollowAnswers(std::span<const uint8_t> message, const DnsParse& parse,
                                                    const DnsName& name, uint16_t type);
    static HttpsChoice ChooseHttpsRecord(std::span<const uint8_t> message, const DnsParse& parse,
                                         const FollowResult& follow, const DnsName& rowName, uint16_t port);
};

}  // namespace Oskeldar::Brevanta::Dns
