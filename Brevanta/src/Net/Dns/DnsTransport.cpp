/*
 * Takes a single record lookup through UDP, TCP or DNS over HTTPS until it ends in a cached answer
 * or an error. Send picks the path, and replies from all three meet in OnReply, which parses them
 * into the resolver's one shared parse_ and hands them to UseAnswer, a retry or FailOver. Classic
 * retries return to SendUdp, which walks the attempt number over the server list. A lookup ends in
 * Answered or Fail, which set its state, stop its traffic and let its row check for completion.
 * The state lives in the resolver's tables: an index names one lookup, and index / 3 is its row.
 */
#include "Net/Dns/DnsTransport.h"

#include <algorithm>
#include <cstring>

#include "Host/AsciiText.h"
#include "Net/Dns/DnsResolver.h"
#include "Net/Http/Base64.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/TcpStream.h"

namespace Oskeldar::Brevanta::Dns {

using Core::Error;
using Core::Status;

namespace {
// These kinds fill bits 40 to 47 of an event tag and must stay distinct, as they tell a datagram,
// a stream event and a timer expiry for the same lookup apart.
constexpr uint8_t kKindUdp = 1;
constexpr uint8_t kKindTcp = 2;
constexpr uint8_t kKindLookupTimer = 3;
constexpr uint64_t kTcpAttemptDelay = 250000;
constexpr uint16_t kDohPaddingBlock = 128;
// An HTTPS reply has no length prefix and is stored from offset 0, so this limit is two bytes
// below kReplyBufferBytes.
constexpr uint32_t kMaxDohReply = 65535;
constexpr std::string_view kDnsMessageType = "application/dns-message";
const Http::FieldLine kDohGetFields[] = {{"accept", kDnsMessageType}};
const Http::FieldLine kDohPostFields[] = {{"accept", kDnsMessageType}, {"content-type", kDnsMessageType}};
}  // namespace

// A lookup has one timer at a time, shared by the three transports, so arming it replaces the one
// before. On false no timer is left running, and the caller must end the lookup.
bool DnsTransport::ArmTimer(DnsResolver& r, uint32_t index, uint64_t delay) {
    DnsRecordLookup& l = r.Lookup(index);
    CancelTimer(r, index);
    // The number goes into the tag, so an expiry already queued for the old timer no longer
    // matches timerSequence. It wraps from 65535 to 0.
    l.timerSequence = uint16_t(l.timerSequence + 1);
    auto t = r.pump_->AddTimer(delay, r.Tag(kKindLookupTimer, l.timerSequence, index));
    if (!t) return false;
    l.timer = *t;
    l.timerArmed = 1;
    return true;
}

void DnsTransport::CancelTimer(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    // The timer number is kept after removal, so timerArmed alone says whether it is valid. That
    // makes repeated calls harmless.
    if (l.timerArmed) r.pump_->RemoveTimer(l.timer);
    l.timerArmed = 0;
}

void DnsTransport::CloseUdp(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    // udpFamily, not the socket number, says whether a socket is open.
    if (l.udpFamily) r.pump_->Close(l.udpSocket);
    l.udpFamily = 0;
    l.udpSocket = 0;
}

// One UDP attempt: the server of the current attempt number, the lookup's query.
// Answers 0 when sent, 1 when this attempt failed, 2 when the lookup cannot go on.
int DnsTransport::SendOne(DnsResolver& r, uint32_t index, Error* error) {
    DnsRecordLookup& l = r.Lookup(index);
    // Attempts go round the server list: with 3 servers, attempt 4 uses server 1 on the second
    // pass.
    const uint32_t serverIndex = l.attempts % r.serverCount_;
    const Net::SocketAddress& server = r.servers_[serverIndex];
    // The socket is kept between attempts and replaced only when the next server has another
    // address family.
    if (!l.udpFamily || l.udpFamily != server.family) {
        CloseUdp(r, index);
        Net::SocketAddress local;
        local.family = server.family;
        auto socket = r.pump_->OpenUdp(local, r.Tag(kKindUdp, 0, index));
        if (!socket) {
            *error = socket.error();
            return 1;
        }
        l.udpSocket = *socket;
        l.udpFamily = server.family;
    }
    DnsBuffer out{r.MessageBuffer(index), kMaxQueryLength, 0};
    QueryOptions q;
    q.id = l.queryId;
    // The query is built again for each attempt, because ednsDropped may have changed since the
    // last one.
    q.edns = l.ednsDropped ? 0 : 1;
    q.ednsPayload = r.options_.ednsPayload;
    auto length = DnsMessage::BuildQuery(out, l.name, l.type, q);
    if (!length) {
        *error = length.error();
        // A query that cannot be built would fail with the other servers too, so this ends the
        // lookup instead of using up attempts.
        return 2;
    }
    l.queryLength = uint16_t(*length);
    Status s = r.pump_->SendTo(l.udpSocket, server, std::span<const uint8_t>(out.data, *length), 0);
    if (!s) {
        *error = s.code;
        // Closing here makes the next attempt start with a new socket.
        CloseUdp(r, index);
        return 1;
    }
    l.serverIndex = uint8_t(serverIndex);
    l.state = LookupUdp;
    l.querySent = 1;
    // The timeout doubles with each full pass over the servers, up to eight times the base. With 2
    // servers and a timeout of 1000000, attempts 0 and 1 wait 1000000, attempts 2 and 3 wait
    // 2000000, and from attempt 6 on the wait is 8000000.
    const uint32_t pass = std::min<uint32_t>(l.attempts / r.serverCount_, 3);
    // The query is already out, but without a timer a lost datagram would leave the lookup waiting
    // without end.
    if (!ArmTimer(r, index, r.options_.udpTimeout << pass)) {
        *error = Error::CountOverBudget;
        return 2;
    }
    return 0;
}

// Continues from the current attempt number and returns as soon as one query is sent. The loop
// itself only passes over attempts that fail at once; later failures come back through NextServer
// with the number raised.
void DnsTransport::SendUdp(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    // Starting from the recorded error means that a lookup with no attempts left reports why its
    // last server failed, not a general NameNotResolved.
    Error last = l.error == Error::NoError ? Error::NameNotResolved : l.error;
    // SendOne divides by the server count, so zero must be caught here.
    if (r.serverCount_ == 0) {
        Fail(r, index, last);
        return;
    }
    // attempts is 8 bits wide. Without the cap of 255 it could wrap to 0 before reaching a larger
    // limit, and the loop would not end.
    const uint32_t limit = uint32_t(std::min<uint64_t>(uint64_t(r.options_.attemptsPerServer) * r.serverCount_, 255));
    while (l.attempts < limit) {
        Error e = Error::NoError;
        const int sent = SendOne(r, index, &e);
        if (sent == 0) return;
        if (sent == 2) {
            Fail(r, index, e);
            return;
        }
        last = e;
        ++l.attempts;
    }
    Fail(r, index, last);
}

// Gives up on the current server and spends one attempt. The next try starts over UDP even if this
// one failed over TCP; an open UDP socket is left for SendOne to reuse.
void DnsTransport::NextServer(DnsResolver& r, uint32_t index, Error error) {
    DnsRecordLookup& l = r.Lookup(index);
    CancelTimer(r, index);
    r.streams_[index].Close();
    ++l.attempts;
    l.error = error;
    SendUdp(r, index);
}

// Repeats the query without raising attempts, so SendOne arrives at the same server again. Only if
// that send fails is the attempt spent.
void DnsTransport::ResendSameServer(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    // A lookup already on TCP gets a new connection, since SwitchToTcp also rebuilds the query.
    if (l.state == LookupTcp) {
        SwitchToTcp(r, index);
        return;
    }
    Error e = Error::NoError;
    const int sent = SendOne(r, index, &e);
    if (sent == 0) return;
    if (sent == 2) {
        Fail(r, index, e);
        return;
    }
    ++l.attempts;
    l.error = e;
    SendUdp(r, index);
}

// Asks the same server again over TCP as part of the same attempt. The reply buffer is obtained
// first because AdvanceTcp writes to it without checking for null.
void DnsTransport::SwitchToTcp(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    if (!r.ReplyBuffer(index)) {
        Fail(r, index, Error::ArenaFull);
        return;
    }
    Net::TcpStream& stream = r.streams_[index];
    stream.Close();
    stream.Bind(r.pump_, r.Tag(kKindTcp, 0, index));
    l.state = LookupTcp;
    l.tcpQueryWritten = 0;
    l.received = 0;
    DnsBuffer out{r.MessageBuffer(index), kMaxQueryLength, 0};
    QueryOptions q;
    q.id = l.queryId;
    q.edns = l.ednsDropped ? 0 : 1;
    q.ednsPayload = r.options_.ednsPayload;
    auto length = DnsMessage::BuildQuery(out, l.name, l.type, q);
    if (!length) {
        Fail(r, index, length.error());
        return;
    }
    l.queryLength = uint16_t(*length);
    // serverIndex was set by the last successful SendOne, so this is the server whose reply was
    // truncated.
    const Net::SocketAddress server = r.servers_[l.serverIndex];
    Status s = stream.Open(std::span<const Net::SocketAddress>(&server, 1), kTcpAttemptDelay);
    if (!s) {
        NextServer(r, index, s.code);
        return;
    }
    CloseUdp(r, index);  // late datagrams no longer count
    if (!ArmTimer(r, index, r.options_.tcpTimeout)) Fail(r, index, Error::CountOverBudget);
}

// Can be called each time the stream may have moved on: tcpQueryWritten and received record how
// far the exchange has come, and each call goes on from there.
void DnsTransport::AdvanceTcp(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    Net::TcpStream& stream = r.streams_[index];
    const uint8_t state = stream.State();
    if (state == Net::StreamFailed) {
        NextServer(r, index, stream.Error());
        return;
    }
    // A stream closed by the peer may still hold unread reply bytes, so it is read like an open
    // one.
    if (state != Net::StreamOpen && state != Net::StreamPeerClosed) return;
    if (!l.tcpQueryWritten && state == Net::StreamOpen) {
        uint8_t frame[2 + kMaxQueryLength];
        // DNS over TCP puts a two-byte length, high byte first, before each message. Prefix and
        // query go out in one write.
        frame[0] = uint8_t(l.queryLength >> 8);
        frame[1] = uint8_t(l.queryLength);
        std::memcpy(frame + 2, r.MessageBuffer(index), l.queryLength);
        Status s = stream.Write(std::span<const uint8_t>(frame, 2u + l.queryLength));
        if (!s) {
            NextServer(r, index, s.code);
            return;
        }
        l.tcpQueryWritten = 1;
    }
    uint8_t* reply = r.ReplyBuffer(index);
    for (;;) {
        // The goal is first the two length bytes, then the whole message. Prefix bytes 1 and 44
        // mean 300 bytes, so the goal becomes 302. The largest prefix gives 65,537, exactly the
        // size of the reply buffer.
        const uint32_t goal = l.received < 2 ? 2 : 2u + (uint32_t(reply[0]) << 8 | reply[1]);
        if (l.received >= 2 && l.received == goal) {
            OnReply(r, index, std::span<const uint8_t>(reply + 2, goal - 2), true);
            return;
        }
        std::span<const uint8_t> have = stream.Peek();
        if (have.empty()) {
            // The close counts only once the buffered bytes are used up, so a full reply followed
            // by a close is still accepted.
            if (stream.State() == Net::StreamPeerClosed) NextServer(r, index, Error::ResponseIncomplete);
            return;
        }
        // Never reads past the goal: the first turn takes at most the prefix, and bytes after the
        // message stay in the stream.
        const uint32_t take = uint32_t(std::min<uint64_t>(goal - l.received, have.size()));
        std::memcpy(reply + l.received, have.data(), take);
        stream.Consume(take);
        l.received += take;
    }
}

// reliable is true for TCP and HTTPS, where no second reply will come, so an unusable one must
// move the lookup on. An unusable datagram is ignored and the timer keeps running. The parse
// result refers to message by offset and is overwritten by the next reply, so both must be used up
// before returning.
void DnsTransport::OnReply(DnsResolver& r, uint32_t index, std::span<const uint8_t> message, bool reliable) {
    DnsRecordLookup& l = r.Lookup(index);
    DnsParse& parse = *r.parse_;
    Status s = DnsMessage::ParseResponse(message, parse);
    if (!s) {
        if (reliable) FailOver(r, index, s.code);
        return;  // a malformed datagram never ends a lookup
    }
    if (!DnsMessage::MatchesQuestion(message, parse, l.queryId, l.type, l.name)) {
        if (reliable) FailOver(r, index, Error::DnsResponseMismatch);
        return;
    }
    // Only a datagram leads to TCP; acting on the flag in a TCP reply would repeat the switch.
    if (!reliable && parse.Truncated()) {
        SwitchToTcp(r, index);
        return;
    }
    // NXDOMAIN is a valid answer to be cached, not a server failure.
    if (parse.rcode == kRcodeNoError || parse.rcode == kRcodeNxDomain) {
        UseAnswer(r, index, message);
    } else if (parse.rcode == kRcodeFormErr && !l.ednsDropped && l.state != LookupDoh) {
        // A server that does not know EDNS may answer FORMERR. The flag allows one retry without
        // it; a second FORMERR goes to FailOver.
        l.ednsDropped = 1;
        ResendSameServer(r, index);
    } else {
        FailOver(r, index, Error::DnsServerFailure);
    }
}

// A reliable reply that cannot be used: DoH takes its failure path, TCP the next server.
void DnsTransport::FailOver(DnsResolver& r, uint32_t index, Error error) {
    // A datagram with an error code such as SERVFAIL comes here too and moves to the next server
    // without waiting for the timer.
    if (r.Lookup(index).state == LookupDoh) DohFailed(r, index, error);
    else NextServer(r, index, error);
}

// There are three outcomes: matching records are stored as a positive entry, an alias without
// records leads to a new query for its target, and the rest becomes a negative entry. The entry is
// stored under the key from BuildKey, as l.name may by now be an alias target.
void DnsTransport::UseAnswer(DnsResolver& r, uint32_t index, std::span<const uint8_t> message) {
    DnsRecordLookup& l = r.Lookup(index);
    const DnsParse& parse = *r.parse_;
    const DnsQueryRow& row = r.rows_[index / 3];
    DnsName key;
    if (!r.BuildKey(index, &key)) {
        Fail(r, index, Error::LengthOverBudget);
        return;
    }
    auto follow = DnsMessage::FollowAnswers(message, parse, l.name, l.type);
    if (!follow) {
        Fail(r, index, follow.error());
        return;
    }
    // The smallest TTL is carried across the queries of an alias chain: a CNAME with 30 and an
    // address with 300 give an entry that lasts 30.
    l.minTtl = std::min(l.minTtl, follow->minTtl);
    const uint64_t now = r.pump_->Now();
    const bool nx = parse.rcode == kRcodeNxDomain;
    if (!nx && follow->matchCount > 0) {
        auto slot = r.cache_.Store(key, l.type, CachePositive, l.minTtl, now);
        if (!slot) {
            Fail(r, index, slot.error());
            return;
        }
        if (l.type == kTypeHttps) {
            HttpsChoice c = DnsMessage::ChooseHttpsRecord(message, parse, *follow, row.name, row.port);
            r.cache_.StoreHttps(*slot, c.summary, c.ech);
            // For an HTTPS entry the address list holds the hints of the chosen record.
            for (uint32_t i = 0; i < c.hintCount; ++i) r.cache_.AddAddress(*slot, c.hints[i]);
        } else {
            for (uint32_t i = 0; i < follow->matchCount; ++i) {
                const DnsAnswer& a = parse.answers[follow->matches[i]];
                Net::SocketAddress address;
                std::memcpy(address.address, &message[a.rdataOffset], a.rdataLength == 4 ? 4 : 16);
                address.family = a.rdataLength == 4 ? Net::FamilyIpv4 : Net::FamilyIpv6;
                r.cache_.AddAddress(*slot, address);
            }
        }
        Answered(r, index, *slot);
        return;
    }
    if (!nx && follow->hops > 0) {
        // Hops add up over all replies, so a chain spread over several queries meets the same
        // limit as one within a single reply.
        if (uint32_t(l.hops) + follow->hops > kMaxCnameHops) {
            Fail(r, index, Error::CountOverBudget);
            return;
        }
        l.hops = uint8_t(l.hops + follow->hops);
        l.name = follow->finalName;
        // The target is a new question, so attempts, EDNS, error and id start afresh. hops and
        // minTtl are kept, because they belong to the whole chain.
        l.attempts = 0;
        l.ednsDropped = 0;
        l.error = Error::NoError;
        l.queryId = l.transport == 1 ? 0 : RandomQueryId();
        CancelTimer(r, index);
        r.streams_[index].Close();
        CloseDoh(r, index);
        Send(r, index);
        return;
    }
    // Without an SOA record the negative TTL is 0. With one, the chain's TTL still limits it: an
    // SOA value of 900 behind a CNAME with 60 gives 60.
    const uint32_t ttl = std::min(parse.soaSeen ? parse.negativeTtl : 0u, l.minTtl);
    auto slot = r.cache_.Store(key, l.type, nx ? CacheNxDomain : CacheNoData, ttl, now);
    if (!slot) {
        Fail(r, index, slot.error());
        return;
    }
    Answered(r, index, *slot);
}

void DnsTransport::Answered(DnsResolver& r, uint32_t index, uint32_t slot) {
    DnsRecordLookup& l = r.Lookup(index);
    // A lookup holds one pin at a time, so an entry pinned earlier is released before its place is
    // overwritten; losing the number would leave that pin in the cache.
    if (l.pinned != kCacheNone) r.cache_.Unpin(l.pinned);
    r.cache_.Pin(slot);
    l.pinned = slot;
    l.refreshing = 0;
    l.state = LookupAnswered;
    r.StopLookup(index);
    // This comes last because the row may finish here, so the lookup must not be touched
    // afterwards. Callers of Answered and Fail return straight away for the same reason.
    r.CheckCompletion(index / 3);
}

void DnsTransport::Fail(DnsResolver& r, uint32_t index, Error error) {
    DnsRecordLookup& l = r.Lookup(index);
    l.state = LookupFailed;
    l.error = error;
    // A failed refresh leaves the older entry pinned and has the cache put off the next refresh,
    // so the servers are not asked again at once.
    if (l.refreshing && l.pinned != kCacheNone) r.cache_.PutOffRefresh(l.pinned, r.pump_->Now());
    r.StopLookup(index);
    r.CheckCompletion(index / 3);
}

// ---- DNS over HTTPS ----------------------------------------------------------------

void DnsTransport::Send(DnsResolver& r, uint32_t index) {
    // DohFailed sets transport to 0, so after a fallback the later alias queries stay on classic
    // DNS too.
    if (r.Lookup(index).transport == 1) SendDoh(r, index);
    else SendUdp(r, index);
}

void DnsTransport::CloseDoh(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    if (l.dohOpen && r.http_) r.http_->Cancel(l.dohRequest);
    l.dohOpen = 0;
}

// A request the lookup has let go of no longer speaks for it.
DnsRecordLookup* DnsTransport::DohLookup(uint64_t user, uint32_t request, DnsResolver** r, uint32_t* index) {
    // SendDoh put the address of this lookup's contexts_ entry into user, so that array must
    // outlive the open requests.
    const DohCallbackContext* c = reinterpret_cast<const DohCallbackContext*>(user);
    *r = c->resolver;
    *index = c->lookup;
    DnsRecordLookup& l = c->resolver->Lookup(c->lookup);
    // The context belongs to the lookup, not to one request, so the request number is needed to
    // tell the current request from one it replaced.
    if (!l.dohOpen || l.dohRequest != request || l.state != LookupDoh) return nullptr;
    return &l;
}

void DnsTransport::OnDohHead(uint64_t user, uint32_t request, const Http::ResponseHead& head) {
    DnsResolver* r = nullptr;
    uint32_t index = 0;
    DnsRecordLookup* l = DohLookup(user, request, &r, &index);
    if (!l) return;
    // Only the first content-type field counts, and a reply without one is refused.
    bool typed = false;
    for (const Http::FieldLine& f : head.fields)
        if (Quorvane::EqualsIgnoreAsciiCase(f.name, "content-type")) {
            typed = DohContentTypeAccepted(f.value);
            break;
        }
    // A refused head does not end the lookup here: OnDohData drops the body and OnDohComplete
    // reports the failure.
    l->dohHeadAccepted = head.status == 200 && typed ? 1 : 0;
    l->received = 0;
}

void DnsTransport::SendDoh(DnsResolver& r, uint32_t index) {
    DnsRecordLookup& l = r.Lookup(index);
    uint8_t* reply = r.ReplyBuffer(index);
    char* urlBuffer = r.DohUrlBuffer(index);
    // Both buffers are obtained before sending, so OnDohData can write to the reply buffer without
    // a null check.
    if (!reply || !urlBuffer) {
        Fail(r, index, Error::ArenaFull);
        return;
    }
    // No attached client is a failure of this transport only, so classic DNS may still take over.
    if (!r.http_) {
        DohFailed(r, index, Error::DnsDohFailed);
        return;
    }
    // Id 0 so that identical queries cache alike in HTTP caches; padding hides the
    // name's length from the path (RFC 8484 section 4.1, RFC 8467).
    DnsBuffer out{r.MessageBuffer(index), kMaxQueryLength, 0};
    QueryOptions q;
    q.id = 0;
    q.edns = 1;
    q.ednsPayload = r.options_.ednsPayload;
    q.paddingBlock = kDohPaddingBlock;
    l.queryId = 0;
    auto length = DnsMessage::BuildQuery(out, l.name, l.type, q);
    if (!length) {
        Fail(r, index, length.error());
        return;
    }
    l.queryLength = uint16_t(*length);
    const std::string_view configured(r.dohUrl_, r.dohUrlLength_);
    Http::HttpRequestSpec spec;
    if (r.options_.dohUsesGet) {
        Fetch::OutBuffer url{urlBuffer, kDohUrlBufferBytes, 0};
        Status built = BuildDohGetUrl(configured, std::span<const uint8_t>(out.data, *length), url);
        if (!built) {
            Fail(r, index, built.code);
            return;
        }
        spec.url = url.View();
        spec.method = "GET";
        spec.extra = kDohGetFields;
    } else {
        spec.url = configured;
        spec.method = "POST";
        spec.extra = kDohPostFields;
        spec.body = out.data;
        spec.bodyLength = *length;
    }
    spec.user = reinterpret_cast<uint64_t>(&r.contexts_[index]);
    spec.callbacks.on_head = OnDohHead;
    spec.callbacks.on_data = OnDohData;
    spec.callbacks.on_complete = OnDohComplete;
    // The previous request is let go before the state is reset, so its bytes cannot mix with the
    // new reply.
    CloseDoh(r, index);
    l.state = LookupDoh;
    l.received = 0;
    l.dohHeadAccepted = 0;
    l.querySent = 1;
    auto opened = r.http_->Open(spec);
    if (!opened) {
        DohFailed(r, index, opened.error());
        return;
    }
    l.dohRequest = *opened;
    l.dohOpen = 1;
    if (!ArmTimer(r, index, r.options_.dohTimeout)) Fail(r, index, Error::CountOverBudget);
}

Status DnsTransport::OnDohData(uint64_t user, uint32_t h, std::span<const uint8_t> data) {
    DnsResolver* r = nullptr;
    uint32_t index = 0;
    DnsRecordLookup* l = DohLookup(user, h, &r, &index);
    if (!l || !l->dohHeadAccepted) return Status::Ok();  // the body of a refused head is dropped
    // Comparing with the space left avoids an overflowing sum. After 65,000 bytes 535 still fit,
    // so a chunk of 600 is refused before anything is copied.
    if (data.size() > kMaxDohReply - l->received) return Status::Fail(Error::LengthOverBudget);
    std::memcpy(r->ReplyBuffer(index) + l->received, data.data(), data.size());
    l->received += uint32_t(data.size());
    return Status::Ok();
}

void DnsTransport::OnDohComplete(uint64_t user, uint32_t h, Status status) {
    DnsResolver* r = nullptr;
    uint32_t index = 0;
    DnsRecordLookup* l = DohLookup(user, h, &r, &index);
    if (!l) return;
    // Clearing the flag first keeps the CloseDoh calls further on from cancelling a request that
    // no longer exists.
    l->dohOpen = 0;  // the client has already freed the request
    if (!status) {
        DohFailed(*r, index, status.code);
        return;
    }
    if (!l->dohHeadAccepted) {
        DohFailed(*r, index, Error::DnsDohFailed);
        return;
    }
    // The state is still LookupDoh, so a reply that OnReply cannot use goes through FailOver to
    // DohFailed.
    OnReply(*r, index, std::span<const uint8_t>(r->ReplyBuffer(index), l->received), true);
}

// Drops whatever the lookup has open, then starts it again over UDP with a full set of attempts if
// fallback is on and a server is known. Otherwise the lookup fails with the given error.
void DnsTransport::DohFailed(DnsResolver& r, uint32_t index, Error error) {
    DnsRecordLookup& l = r.Lookup(index);
    CloseDoh(r, index);
    CancelTimer(r, index);
    CloseUdp(r, index);
    r.streams_[index].Close();
    l.error = error;
    if (r.options_.dohFallsBackToClassic && r.serverCount_ > 0) {
        l.transport = 0;
        l.attempts = 0;
        l.ednsDropped = 0;
        // The HTTPS query used id 0; classic replies are matched by id, so a random one is needed
        // again.
        l.queryId = RandomQueryId();
        SendUdp(r, index);
        return;
    }
    Fail(r, index, error);
}

// Appends the URL, a separator, "dns=" and the message in unpadded base64url to out. On failure
// out is left unchanged.
Status BuildDohGetUrl(std::string_view url, std::span<const uint8_t> message, Fetch::OutBuffer& out) {
    const uint64_t encoded = Http::Base64EncodedLength(message.size());
    // The 5 covers the separator and "dns=". Room is needed for the padding as well, because the
    // encoder writes it before it is trimmed: 128 message bytes encode to 172 characters, of which
    // 171 remain.
    const uint64_t need = url.size() + 5 + encoded;
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (out.length > out.capacity || out.capacity - out.length < need) return Status::Fail(Error::BufferTooSmall);
    char* w = out.data + out.length;
    std::memcpy(w, url.data(), url.size());
    w += url.size();
    *w++ = url.find('?') == std::string_view::npos ? '?' : '&';
    std::memcpy(w, "dns=", 4);
    w += 4;
    Http::Base64Buffer b{reinterpret_cast<uint8_t*>(w), encoded, 0};
    Http::Base64Encode(message, b);
    uint64_t n = encoded;
    while (n > 0 && w[n - 1] == '=') --n;
    // Plain base64 uses '+' and '/', which have meanings of their own in a URL; base64url puts '-'
    // and '_' in their place.
    for (uint64_t i = 0; i < n; ++i) {
        if (w[i] == '+') w[i] = '-';
        if (w[i] == '/') w[i] = '_';
    }
    out.length += url.size() + 5 + n;
    return Status::Ok();
}

// Parameters and the blanks before them are ignored, as is letter case: "Application/DNS-Message ;
// charset=utf-8" is cut at the semicolon, trimmed and accepted.
bool DohContentTypeAccepted(std::string_view value) {
    size_t semicolon = value.find(';');
    if (semicolon != std::string_view::npos) value = value.substr(0, semicolon);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return Quorvane::EqualsIgnoreAsciiCase(value, "application/dns-message");
}

}  // namespace Oskeldar::Brevanta::Dns
