// The resolver against scripted DNS servers on 127.0.0.1: names answered without a
// datagram, the A/AAAA/HTTPS waiting rules, retries with their waits, TCP after a
// truncated reply, FORMERR without EDNS, replies from a wrong port, stale answers with a
// background refresh, CNAME restarts, row limits. A counting double stands in for the
// system resolver so that nothing leaves the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Net/Dns/DnsResolver.h"
#include "Net/Transport/SocketPump.h"
#include "ScriptedDnsServer.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Dns;
using Core::Error;
using ScriptedDns::Action;
using ScriptedDns::Query;
using ScriptedDns::ReplySpec;
using ScriptedDns::Rr;

namespace {

// Microseconds added to the steady clock that the pumps of Env read. Raising it lets a TTL run out
// without sleeping. It is shared by the whole process, so the test that moves it sets it to 0
// before it starts and again at its end.
std::atomic<uint64_t> g_offset{0};
uint64_t ShiftedClock() { return Net::SteadyClockMicros() + g_offset.load(); }

// Answers every Start at once with 203.0.113.7 and remembers the hosts.
class CountingSystemResolver final : public Net::Resolver {
public:
    std::vector<std::string> hosts;
    // The host is noted before a slot is looked for, so even a refused call leaves its name in
    // hosts. A slot stays taken until Cancel; with four taken, the fifth Start gets
    // CountOverBudget.
    Core::Result<uint32_t> Start(std::span<const char> host, uint16_t port) override {
        hosts.emplace_back(host.data(), host.size());
        for (uint32_t i = 0; i < 4; ++i)
            if (!used_[i]) {
                used_[i] = true;
                ports_[i] = port;
                return i;
            }
        return Core::Fail(Error::CountOverBudget);
    }
    // Succeeds only between Start and Cancel of the same index, and can be read again and again in
    // that time. A null out asks for the status alone.
    Net::ResolverStatus Result(uint32_t i, Net::ResolverResult* out) override {
        if (i >= 4 || !used_[i]) return {Net::ResolverFailed, Error::IndexOutOfTable};
        if (out) {
            *out = Net::ResolverResult{};
            out->addresses[0] = Net::SocketAddress::Ipv4(203, 0, 113, 7, ports_[i]);
            out->addressCount = 1;
        }
        return {Net::ResolverResolved, Error::NoError};
    }
    // Frees the slot for the next Start. An index outside the table is ignored.
    void Cancel(uint32_t i) override {
        if (i < 4) used_[i] = false;
    }
    void MarkEchRejected(std::span<const char>, uint16_t) override {}

private:
    bool used_[4] = {};
    uint16_t ports_[4] = {};
};

Net::SocketAddress Loop4(uint16_t port) { return Net::SocketAddress::Ipv4(127, 0, 0, 1, port); }

// The last byte marks the record, so a test can tell from address[3] which answer it was given.
DnsWire::Bytes A(uint8_t last) { return {192, 0, 2, last}; }
// Builds 2001:db8::last, the IPv6 documentation prefix with the marker in the last byte.
DnsWire::Bytes Aaaa(uint8_t last) {
    DnsWire::Bytes b(16, 0);
    b[0] = 0x20;
    b[1] = 0x01;
    b[2] = 0x0d;
    b[3] = 0xb8;
    b[15] = last;
    return b;
}

// One positive answer of the asked type for every name; the HTTPS lookup gets no data.
Action Ordinary(const Query& q) {
    ReplySpec s;
    if (q.type == kTypeA) s.answers = {Rr(q.name, kTypeA, 300, A(1)), Rr(q.name, kTypeA, 300, A(2))};
    if (q.type == kTypeAaaa) s.answers = {Rr(q.name, kTypeAaaa, 300, Aaaa(1)), Rr(q.name, kTypeAaaa, 300, Aaaa(2))};
    // An empty answer section with an SOA in the authority section is how DNS says that the name
    // has no data of this type. It is a finished negative answer, unlike silence, which the
    // resolver would wait on.
    if (q.type == kTypeHttps) s.authority = {Rr("test", kTypeSoa, 300, ScriptedDns::Soa(60))};
    return {Action::Reply, ScriptedDns::MakeReply(q, s)};
}

// One resolver, its pump and its servers, all driven by the test's own thread. Members are
// destroyed in reverse order, so the resolver goes before the system double and the pump whose raw
// pointers it was created with; keep pump and system declared above it.
struct Env {
    std::unique_ptr<Net::SocketPump> pump;
    CountingSystemResolver system;
    std::vector<std::unique_ptr<ScriptedDns::Server>> servers;
    DnsResolverPtr resolver;
    DnsResolverOptions options;

    // Only prepares the pump, the servers and the default options. The resolver is made by Create,
    // which leaves room for a test to edit options first.
    explicit Env(int serverCount = 1) {
        Net::PumpConfig c;
        c.maxSockets = 128;
        c.chunkSize = 16384;
        c.chunkCount = 128;
        c.maxTimers = 256;
        c.maxEvents = 128;
        // The pump takes its time from here, so moving g_offset moves Now() and with it the age of
        // cached answers.
        c.clock = ShiftedClock;
        pump = std::move(*Net::SocketPump::Create(c));
        for (int i = 0; i < serverCount; ++i) servers.push_back(std::make_unique<ScriptedDns::Server>());
        options.systemResolver = &system;
        // The loopback address stands in as the IPv6 probe target, so that AAAA lookups do not
        // hang on whether the machine has IPv6 to the outside.
        options.ipv6ProbeAddress = Net::SocketAddress::Ipv6Loopback(53);
        // Without a discovery callback the only servers are those listed by Create, and the
        // machine's own DNS settings play no part.
        options.serverDiscovery = nullptr;
    }
    ScriptedDns::Server& S(int i = 0) { return *servers[size_t(i)]; }
    // Lists the servers in index order, so S(0) is the first one configured and S(1) the second.
    void Create() {
        std::vector<Net::SocketAddress> list;
        for (auto& s : servers) list.push_back(Loop4(s->port));
        options.servers = list.data();
        options.serverCount = list.size();
        auto r = DnsResolver::Create(options, pump.get());
        ASSERT_TRUE(r) << int(r.error());
        resolver = std::move(*r);
    }
    // One step of everything: the pump collects events, the resolver handles them and may send,
    // then the servers read and reply. Nothing moves between calls, and a reply written by Step
    // reaches the resolver in a later Turn at the earliest.
    void Turn() {
        pump->Poll(2);
        resolver->OnPumpEvents(pump->Events());
        for (auto& s : servers) s->Step();
    }
    // Runs at least one Turn before done is asked, even if the condition already holds. False
    // means that the time ran out.
    template <class Done>
    bool RunUntil(Done done, double seconds = 5) {
        // The deadline comes from a clock that knows nothing of g_offset, so a test that shifts
        // the pump's time does not shorten its own limit.
        const double end = ScriptedDns::Seconds() + seconds;
        while (ScriptedDns::Seconds() < end) {
            Turn();
            if (done()) return true;
        }
        return false;
    }
    // Uses EXPECT because ASSERT needs a function that returns void. A refused Start gives
    // 0xFFFFFFFF, far beyond the largest row table, so it cannot be mistaken for a real row.
    uint32_t Start(const std::string& host, uint16_t port = 443) {
        auto q = resolver->Start(std::span<const char>(host.data(), host.size()), port);
        EXPECT_TRUE(q) << host;
        return q ? *q : 0xFFFFFFFFu;
    }
    // Polls until the query finishes; the status and the result.
    Net::ResolverStatus Wait(uint32_t q, Net::ResolverResult* out, double seconds = 5) {
        Net::ResolverStatus st;
        // The return value is not needed: after a timeout st still says ResolverRunning, and the
        // caller's check of the state fails on that.
        RunUntil([&] {
            st = resolver->Result(q, out);
            return st.state != Net::ResolverRunning;
        }, seconds);
        return st;
    }
    size_t Queries() const {
        size_t n = 0;
        for (auto& s : servers) n += s->queries.size();
        return n;
    }
};

}  // namespace

TEST(DnsResolver, LiteralsAndLocalhostSendNothing) {
    Env env;
    env.Create();
    env.S().handler = Ordinary;
    struct Case {
        std::string host;
        std::vector<Net::SocketAddress> want;
    } cases[] = {
        {"[::1]", {Net::SocketAddress::Ipv6Loopback(443)}},
        {"::1", {Net::SocketAddress::Ipv6Loopback(443)}},
        {"127.0.0.1", {Loop4(443)}},
        {"localhost", {Net::SocketAddress::Ipv6Loopback(443), Loop4(443)}},
        {"LocalHost.", {Net::SocketAddress::Ipv6Loopback(443), Loop4(443)}},
        {"a.b.localhost", {Net::SocketAddress::Ipv6Loopback(443), Loop4(443)}},
    };
    for (const Case& c : cases) {
        uint32_t q = env.Start(c.host);
        Net::ResolverResult r;
        // Read without a Turn in between, so the answer has to be complete when Start returns.
        Net::ResolverStatus st = env.resolver->Result(q, &r);
        ASSERT_EQ(st.state, Net::ResolverResolved) << c.host;
        ASSERT_EQ(r.addressCount, c.want.size()) << c.host;
        // The order counts as well: for localhost, ::1 comes before 127.0.0.1.
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(r.addresses[i], c.want[i]) << c.host;
        EXPECT_EQ(r.echConfigListLength, 0u);
        env.resolver->Cancel(q);
    }
    // A datagram sent by mistake would only be counted once a server has stepped, so the loop
    // turns a while before the count is checked.
    for (int i = 0; i < 20; ++i) env.Turn();
    EXPECT_EQ(env.Queries(), 0u);
    EXPECT_TRUE(env.system.hosts.empty());
}

TEST(DnsResolver, NamesForTheSystemResolver) {
    Env env;
    env.Create();
    // A single label, a name under .local in any case, and the root go to the system resolver
    // instead of the DNS servers.
    for (std::string host : {"intranet", "printer.LOCAL", "."}) {
        uint32_t q = env.Start(host, 8080);
        Net::ResolverResult r;
        ASSERT_EQ(env.resolver->Result(q, &r).state, Net::ResolverResolved) << host;
        // The double puts the port it was given into the address, so 8080 here shows that the
        // caller's port was passed on.
        EXPECT_EQ(r.addresses[0], Net::SocketAddress::Ipv4(203, 0, 113, 7, 8080));
        env.resolver->Cancel(q);
    }
    // The names arrive spelled as the caller wrote them: "printer.LOCAL" is not lowered.
    EXPECT_EQ(env.system.hosts, (std::vector<std::string>{"intranet", "printer.LOCAL", "."}));
    EXPECT_EQ(env.Queries(), 0u);
    // Not a name at all.
    std::string bad = "a..b";
    // The empty label between the dots makes the name invalid, so Start itself refuses it and no
    // row has to be cancelled.
    EXPECT_EQ(env.resolver->Start(std::span<const char>(bad.data(), bad.size()), 443).error(), Error::NameNotResolved);
}

TEST(DnsResolver, AnswersInterleaveFamiliesAndTakeTheHttpsPort) {
    Env env;
    env.Create();
    env.S().handler = [](const Query& q) {
        if (q.type != kTypeHttps) return Ordinary(q);
        ReplySpec s;
        // Priority 1 with target "." describes the queried name itself. By the SVCB standard key 1
        // is the ALPN list, key 3 the port and key 5 the ECH configuration.
        s.answers = {Rr(q.name, kTypeHttps, 300,
                        DnsWire::Svcb(1, ".", {{1, DnsWire::Alpn({"h3", "h2"})}, {3, DnsWire::Port(8443)}, {5, {0, 2, 0xAB, 0xCD}}}))};
        return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
    };
    uint32_t q = env.Start("www.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    ASSERT_EQ(r.addressCount, 4u);
    // Two AAAA and two A answers come out as v6 #1, v4 #1, v6 #2, v4 #2: the families alternate,
    // and each keeps the order of its reply.
    EXPECT_EQ(r.addresses[0].family, Net::FamilyIpv6);
    EXPECT_EQ(r.addresses[1].family, Net::FamilyIpv4);
    EXPECT_EQ(r.addresses[2].family, Net::FamilyIpv6);
    EXPECT_EQ(r.addresses[3].family, Net::FamilyIpv4);
    EXPECT_EQ(r.addresses[1].address[3], 1);
    EXPECT_EQ(r.addresses[3].address[3], 2);
    // The query was started with 443; the port of the HTTPS record replaces it in every address of
    // either family.
    for (uint32_t i = 0; i < r.addressCount; ++i) EXPECT_EQ(r.addresses[i].port, 8443);
    // The ids follow the order of the record: h3 gives 26 and h2 gives 9.
    ASSERT_EQ(r.alpnCount, 2);
    EXPECT_EQ(r.alpnIds[0], 26);
    EXPECT_EQ(r.alpnIds[1], 9);
    // All four bytes of the record's value are handed on, so index 2 is the third byte, 0xAB.
    ASSERT_EQ(r.echConfigListLength, 4u);
    EXPECT_EQ(r.echConfigList[2], 0xAB);
    env.resolver->Cancel(q);
    EXPECT_EQ(env.S().Count(kTypeA), 1u);
    EXPECT_EQ(env.S().Count(kTypeAaaa), 1u);
    EXPECT_EQ(env.S().Count(kTypeHttps), 1u);
    for (const Query& qq : env.S().queries) EXPECT_TRUE(qq.edns);

    // A second query is answered from the cache: nothing more is asked.
    q = env.Start("WWW.example.test");
    ASSERT_EQ(env.resolver->Result(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(r.addressCount, 4u);
    EXPECT_EQ(env.S().queries.size(), 3u);
    env.resolver->Cancel(q);

    // Everything a prefetch would ask is fresh: it starts nothing.
    const std::string www = "www.example.test";
    auto pre = env.resolver->Prefetch(std::span<const char>(www.data(), www.size()), 443);
    ASSERT_TRUE(pre);
    // False is no error here; it says that no row was started.
    EXPECT_FALSE(*pre);
    EXPECT_EQ(env.resolver->PrefetchesInFlight(), 0u);
    // The server refused the ECH configuration: the cached record is flagged, and the
    // change is counted for the next save.
    const uint64_t changes = env.resolver->Cache().ChangeCount();
    const std::string bracketed = "WWW.example.test";
    // Spelled in another case than the lookup of www below, yet it has to reach the same cached
    // record.
    env.resolver->MarkEchRejected(std::span<const char>(bracketed.data(), bracketed.size()), 443);
    EXPECT_EQ(env.resolver->Cache().ChangeCount(), changes + 1);
    const uint32_t slot = env.resolver->Cache().FindFresh(*DnsName::FromText(www), kTypeHttps, env.pump->Now());
    ASSERT_NE(slot, kCacheNone);
    EXPECT_EQ(env.resolver->Cache().Summary(slot).echRejected, 1);

    // Port 80 asks no HTTPS record; another port asks the port-prefixed name.
    q = env.Start("other.example.test", 80);
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    env.resolver->Cancel(q);
    q = env.Start("other.example.test", 8080);
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    env.resolver->Cancel(q);
    // The count is 2 in the end: one for www on 443 and one for the prefixed name. The lookup on
    // port 80 added none.
    EXPECT_EQ(env.S().queries.back().name, "_8080._https.other.example.test");
    EXPECT_EQ(env.S().Count(kTypeHttps), 2u);
}

TEST(DnsResolver, WaitingRulesForMissingRecordTypes) {
    // A answers while AAAA stays silent: the row completes one answer wait later with A
    // alone; with HTTPS silent as well, two waits later.
    for (bool httpsSilent : {false, true}) {
        // A new Env for each pass starts with an empty cache; otherwise the second pass could be
        // answered from the first.
        Env env;
        env.Create();
        double answeredAt = 0;
        env.S().handler = [&](const Query& q) {
            // An empty Action sends nothing, so the query is recorded but stays open.
            if (q.type == kTypeAaaa || (httpsSilent && q.type == kTypeHttps)) return Action{};
            // Taken just before the reply leaves, so the measured time holds the resolver's
            // waiting and not the time until the question arrived.
            if (q.type == kTypeA) answeredAt = ScriptedDns::Seconds();
            return Ordinary(q);
        };
        uint32_t q = env.Start("slow.example.test");
        Net::ResolverResult r;
        ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
        const double waited = ScriptedDns::Seconds() - answeredAt;
        ASSERT_EQ(r.addressCount, 2u);
        EXPECT_EQ(r.addresses[0].family, Net::FamilyIpv4);
        // One wait is 50 ms. If HTTPS is answered, only AAAA is waited for and 0.050 s is due; if
        // both are silent, the second wait follows the first and 0.100 s is due.
        const double want = httpsSilent ? 0.100 : 0.050;
        // The lower bound is tight because ending early would break the rule; the upper one leaves
        // 150 ms for a slow machine.
        EXPECT_GE(waited, want - 0.005) << httpsSilent;
        EXPECT_LT(waited, want + 0.150) << httpsSilent;
        env.resolver->Cancel(q);
    }
    // A negative A answer does not start the wait: the row waits for AAAA.
    Env env;
    env.Create();
    int aaaaSeen = 0;
    env.S().handler = [&](const Query& q) {
        // If this negative reply started the wait, the row would run out of it without an address
        // and could not end with the two AAAA records checked below.
        if (q.type == kTypeA) {
            ReplySpec s;
            s.authority = {Rr("test", kTypeSoa, 300, ScriptedDns::Soa(60))};
            return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
        }
        if (q.type == kTypeAaaa && aaaaSeen++ == 0) return Action{};  // answered on the retry
        return Ordinary(q);
    };
    env.options.udpTimeout = 300000;
    uint32_t q = env.Start("v6only.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    ASSERT_EQ(r.addressCount, 2u);
    EXPECT_EQ(r.addresses[0].family, Net::FamilyIpv6);
}

TEST(DnsResolver, RetriesAlternateBetweenSilentServersThenTimeOut) {
    Env env(2);
    // With HTTPS and AAAA off each attempt is a single A query, so the number of queries equals
    // the number of attempts.
    env.options.httpsRecords = 0;
    env.options.ipv6Lookups = 0;
    // With the fallback on, the double would answer and the timeout would never reach the caller.
    env.options.systemFallback = 0;
    env.Create();
    uint32_t q = env.Start("silent.example.test");
    Net::ResolverResult r;
    const double started = ScriptedDns::Seconds();
    // The schedule ends after about 6 s, so the usual limit of 5 s would cut it short.
    Net::ResolverStatus st = env.Wait(q, &r, 9);
    const double failedAfter = ScriptedDns::Seconds() - started;
    ASSERT_EQ(st.state, Net::ResolverFailed);
    EXPECT_EQ(st.error, Error::TimedOut);
    ASSERT_EQ(env.S(0).queries.size(), 2u);
    ASSERT_EQ(env.S(1).queries.size(), 2u);
    const double t0 = env.S(0).queries[0].at, t1 = env.S(1).queries[0].at, t2 = env.S(0).queries[1].at,
                 t3 = env.S(1).queries[1].at;
    // Both servers started their clocks together, so the times compare. Each send is
    // measured from the first and may be late on a loaded machine, never early.
    auto sentAt = [](double at, double want) {
        EXPECT_GE(at, want - 0.1);
        EXPECT_LE(at, want + 0.6);
    };
    // The waits are 1, 1, 2 and 2 s: server 0 is asked at 0 and 2 s, server 1 at 1 and 4 s, and
    // the lookup fails at 6 s. The wait doubles once both servers have been tried.
    sentAt(t1 - t0, 1.0);
    sentAt(t2 - t0, 2.0);
    sentAt(t3 - t0, 4.0);
    sentAt(failedAfter, 6.0);
    // A fresh id on every attempt is not required, but the same question is asked.
    for (auto* s : {&env.S(0), &env.S(1)})
        for (const Query& qq : s->queries) EXPECT_EQ(qq.name, "silent.example.test");
}

TEST(DnsResolver, TruncatedReplyIsRetriedOverTcp) {
    Env env;
    env.options.httpsRecords = 0;
    env.options.ipv6Lookups = 0;
    env.Create();
    env.S().handler = [](const Query& q) {
        if (!q.tcp) {
            ReplySpec s;
            // The truncated reply carries no records, so the two addresses found later can only
            // have come over TCP.
            s.tc = true;
            return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
        }
        return Ordinary(q);
    };
    uint32_t q = env.Start("big.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(r.addressCount, 2u);
    ASSERT_EQ(env.S().queries.size(), 2u);
    EXPECT_FALSE(env.S().queries[0].tcp);
    EXPECT_TRUE(env.S().queries[1].tcp);
    env.resolver->Cancel(q);
}

TEST(DnsResolver, NamesWithMoreAnswersThanTheTableKeepTheFirstOnes) {
    // 65 and 200 A records (over TCP, too large for UDP) resolve at once.
    for (int count : {65, 200}) {
        Env env;
        env.options.httpsRecords = 0;
        env.options.ipv6Lookups = 0;
        env.Create();
        env.S().handler = [count](const Query& q) {
            ReplySpec s;
            // Over UDP the server only sets the truncated flag; the full list is given to the TCP
            // query.
            s.tc = !q.tcp;
            // The last byte counts up from 1, and 200 still fits into a uint8_t, so each record
            // shows its place in the reply.
            if (q.tcp)
                for (int i = 0; i < count; ++i) s.answers.push_back(Rr(q.name, kTypeA, 300, A(uint8_t(i + 1))));
            return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
        };
        const double start = ScriptedDns::Seconds();
        uint32_t q = env.Start("crowded.example.test");
        Net::ResolverResult r;
        ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved) << count;
        // Well under the first retry wait of 1 s, so the lookup cannot have passed by way of a
        // timeout.
        EXPECT_LT(ScriptedDns::Seconds() - start, 0.5) << count;
        ASSERT_GT(r.addressCount, 0u);
        // The size of the result table is left open. Whatever fits must be the front of the reply
        // without gaps: entry 0 ends in 1, entry 1 in 2.
        for (uint32_t i = 0; i < r.addressCount; ++i) EXPECT_EQ(r.addresses[i].address[3], i + 1) << count;
        // One UDP query and one TCP query; records that do not fit are no reason to ask again.
        EXPECT_EQ(env.S().queries.size(), 2u) << count;
        env.resolver->Cancel(q);
    }
}

TEST(DnsResolver, TcpPeerClosingHalfwayMovesOn) {
    Env env;
    env.options.httpsRecords = 0;
    env.options.ipv6Lookups = 0;
    env.Create();
    int tcpSeen = 0;
    env.S().handler = [&](const Query& q) {
        // tcpSeen rises only for TCP queries, as && stops before the increment on UDP. The run is:
        // UDP truncated, TCP cut off halfway, UDP answered in full because tcpSeen is now 1.
        if (q.tcp && tcpSeen++ == 0) return Action{Action::HalfThenClose, Ordinary(q).reply};
        if (!q.tcp && tcpSeen == 0) {
            ReplySpec s;
            s.tc = true;
            return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
        }
        return Ordinary(q);
    };
    uint32_t q = env.Start("half.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    ASSERT_EQ(env.S().queries.size(), 3u);
    EXPECT_FALSE(env.S().queries[0].tcp);
    EXPECT_TRUE(env.S().queries[1].tcp);
    EXPECT_FALSE(env.S().queries[2].tcp);  // the next attempt, over UDP again

    // With one attempt only, the half reply ends the lookup with ResponseIncomplete.
    Env one;
    one.options.httpsRecords = 0;
    one.options.ipv6Lookups = 0;
    // The truncated UDP reply and the TCP query after it count as one attempt, so nothing is left
    // to try after the half reply.
    one.options.attemptsPerServer = 1;
    one.options.systemFallback = 0;
    one.Create();
    one.S().handler = [](const Query& q) {
        if (q.tcp) return Action{Action::HalfThenClose, Ordinary(q).reply};
        ReplySpec s;
        s.tc = true;
        return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
    };
    q = one.Start("half.example.test");
    Net::ResolverStatus st = one.Wait(q, &r);
    ASSERT_EQ(st.state, Net::ResolverFailed);
    EXPECT_EQ(st.error, Error::ResponseIncomplete);
}

TEST(DnsResolver, FormErrIsRetriedWithoutEdns) {
    Env env;
    env.options.httpsRecords = 0;
    env.options.ipv6Lookups = 0;
    env.Create();
    env.S().handler = [](const Query& q) {
        if (q.edns) {
            ReplySpec s;
            s.rcode = 1;
            // The error reply has no OPT record, as from a server that does not know EDNS.
            s.echoOpt = false;
            return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
        }
        return Ordinary(q);
    };
    uint32_t q = env.Start("old.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    ASSERT_EQ(env.S().queries.size(), 2u);
    EXPECT_TRUE(env.S().queries[0].edns);
    EXPECT_FALSE(env.S().queries[1].edns);
    // The query without EDNS keeps the id of the first one.
    EXPECT_EQ(env.S().queries[0].id, env.S().queries[1].id);
    // SERVFAIL moves on and, with no other server, ends in DnsServerFailure.
    Env fail;
    fail.options.httpsRecords = 0;
    fail.options.ipv6Lookups = 0;
    fail.options.systemFallback = 0;
    fail.Create();
    fail.S().handler = [](const Query& q) {
        ReplySpec s;
        // Response code 2 is SERVFAIL.
        s.rcode = 2;
        return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
    };
    q = fail.Start("broken.example.test");
    Net::ResolverStatus st = fail.Wait(q, &r);
    ASSERT_EQ(st.state, Net::ResolverFailed);
    EXPECT_EQ(st.error, Error::DnsServerFailure);
    // Two queries to the only server: a SERVFAIL uses up one attempt, and the default is two for
    // each server.
    EXPECT_EQ(fail.S().queries.size(), 2u);
}

TEST(DnsResolver, WrongPortWrongIdAndGarbageAreIgnored) {
    Env env;
    env.options.httpsRecords = 0;
    env.options.ipv6Lookups = 0;
    env.options.udpTimeout = 200000;
    env.Create();
    int seen = 0;
    env.S().handler = [&](const Query& q) {
        // The content of this reply is right and only its source port is wrong, so the port alone
        // must make the resolver drop it.
        if (seen++ == 0) return Action{Action::ReplyFromOtherPort, Ordinary(q).reply};
        return Ordinary(q);
    };
    uint32_t q = env.Start("spoof.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    ASSERT_EQ(env.S().queries.size(), 2u);  // the first reply did not count
    // The retry waits its 0.2 s; a loaded machine may make it late, never early.
    EXPECT_GE(env.S().queries[1].at - env.S().queries[0].at, 0.15);
    EXPECT_LE(env.S().queries[1].at - env.S().queries[0].at, 0.8);
    env.resolver->Cancel(q);

    // Bytes that are no message, a wrong id, a reply to another question, a reply that
    // fails its checks: the lookup goes on and takes the good reply behind them.
    env.S().queries.clear();
    env.S().handler = [](const Query& q) {
        ReplySpec wrongId;
        // The wrong replies carry addresses ending in 66 and 67, so one that was accepted by
        // mistake would show in the result.
        wrongId.answers = {Rr(q.name, kTypeA, 60, A(66))};
        wrongId.idDelta = 1;
        Query other = q;
        other.name = "elsewhere.test";
        ReplySpec otherSpec;
        otherSpec.answers = {Rr(other.name, kTypeA, 60, A(67))};
        ReplySpec badRecord;
        // An A record holds exactly four bytes. This reply matches in id and question and fails
        // only on the five bytes of its record.
        badRecord.answers = {Rr(q.name, kTypeA, 60, {1, 2, 3, 4, 5})};
        Action a{Action::Reply, Ordinary(q).reply};
        // These four go out ahead of the good reply, so the resolver has to read past each of
        // them.
        a.before = {DnsWire::Bytes{1, 2, 3}, ScriptedDns::MakeReply(q, wrongId), ScriptedDns::MakeReply(other, otherSpec),
                    ScriptedDns::MakeReply(q, badRecord)};
        return a;
    };
    q = env.Start("noise.example.test");
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    // One query in all: none of the bad replies caused a retry or used up an attempt.
    EXPECT_EQ(env.S().queries.size(), 1u);
    ASSERT_EQ(r.addressCount, 2u);
    EXPECT_EQ(r.addresses[0].address[3], 1);
    env.resolver->Cancel(q);
}

TEST(DnsResolver, StaleAnswersAreServedWhileABackgroundRowRefreshes) {
    g_offset = 0;
    Env env;
    env.options.httpsRecords = 0;
    env.options.ipv6Lookups = 0;
    env.Create();
    // The handler reads it by reference, so changing it later changes what the server answers from
    // then on.
    uint8_t last = 1;
    env.S().handler = [&](const Query& q) {
        ReplySpec s;
        // The TTL of 10 s is what the clock shifts below are measured against.
        s.answers = {Rr(q.name, kTypeA, 10, A(last))};
        return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
    };
    uint32_t q = env.Start("stale.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    env.resolver->Cancel(q);
    ASSERT_EQ(env.S().queries.size(), 1u);

    g_offset = 20 * 1000000ull;  // the TTL has run out: stale but servable
    last = 2;
    q = env.Start("stale.example.test");
    ASSERT_EQ(env.resolver->Result(q, &r).state, Net::ResolverResolved);  // at once
    // Still the old address, although the server would now answer with 2.
    EXPECT_EQ(r.addresses[0].address[3], 1);
    // The refresh runs in a row of its own and is counted as a prefetch; the caller's query is
    // already finished.
    EXPECT_EQ(env.resolver->PrefetchesInFlight(), 1u);
    ASSERT_TRUE(env.RunUntil([&] { return env.resolver->PrefetchesInFlight() == 0; }));
    EXPECT_EQ(env.S().queries.size(), 2u);
    env.resolver->Cancel(q);

    q = env.Start("stale.example.test");
    ASSERT_EQ(env.resolver->Result(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(r.addresses[0].address[3], 2);  // the refreshed answer, fresh again
    // The refresh was stored at about 20 s with a TTL of 10 s, so the entry is fresh until about
    // 30 s and no new refresh is due.
    EXPECT_EQ(env.resolver->PrefetchesInFlight(), 0u);
    env.resolver->Cancel(q);

    // A refresh that fails puts the next one off by 30 s; meanwhile the stale answer
    // still serves without starting another refresh.
    g_offset = 40 * 1000000ull;
    env.S().handler = [](const Query& q) {
        ReplySpec s;
        s.rcode = 2;
        return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
    };
    q = env.Start("stale.example.test");
    ASSERT_EQ(env.resolver->Result(q, &r).state, Net::ResolverResolved);
    env.resolver->Cancel(q);
    ASSERT_TRUE(env.RunUntil([&] { return env.resolver->PrefetchesInFlight() == 0; }));
    // Taken after the failed refresh has ended, so its own queries are included and any later one
    // would show as a difference.
    const size_t asked = env.S().queries.size();
    q = env.Start("stale.example.test");
    ASSERT_EQ(env.resolver->Result(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(env.resolver->PrefetchesInFlight(), 0u);
    env.resolver->Cancel(q);
    EXPECT_EQ(env.S().queries.size(), asked);
    g_offset = 0;
}

TEST(DnsResolver, CnameChainsRestartTheLookup) {
    Env env;
    env.options.httpsRecords = 0;
    env.options.ipv6Lookups = 0;
    env.options.systemFallback = 0;
    env.Create();
    // alias -> mid (answered alone), mid -> target with the A record in a second reply.
    env.S().handler = [](const Query& q) {
        ReplySpec s;
        // The reply holds only the alias and no address, so the resolver has to ask for
        // mid.example.test itself.
        if (q.name == "alias.example.test") s.answers = {Rr(q.name, kTypeCname, 100, DnsWire::NameBytes("mid.example.test"))};
        if (q.name == "mid.example.test")
            s.answers = {Rr(q.name, kTypeCname, 100, DnsWire::NameBytes("target.example.test"))};
        if (q.name == "target.example.test") s.answers = {Rr(q.name, kTypeA, 30, A(9))};
        // rfind with position 0 tests for a prefix. For "loop3.example.test" the dot is at 5, so
        // substr(4, 1) gives "3" and the answer points to loop4.
        if (q.name.rfind("loop", 0) == 0) {
            int n = std::stoi(q.name.substr(4, q.name.find('.') - 4));
            s.answers = {Rr(q.name, kTypeCname, 100, DnsWire::NameBytes("loop" + std::to_string(n + 1) + ".example.test"))};
        }
        return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
    };
    uint32_t q = env.Start("alias.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(r.addresses[0].address[3], 9);
    // One query for each name of the chain: alias, mid, target.
    ASSERT_EQ(env.S().queries.size(), 3u);
    EXPECT_EQ(env.S().queries[2].name, "target.example.test");
    env.resolver->Cancel(q);
    // The answer is cached under the name that was asked.
    q = env.Start("alias.example.test");
    EXPECT_EQ(env.resolver->Result(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(env.S().queries.size(), 3u);
    env.resolver->Cancel(q);
    // A chain that never ends fails after eight hops.
    q = env.Start("loop0.example.test");
    Net::ResolverStatus st = env.Wait(q, &r);
    ASSERT_EQ(st.state, Net::ResolverFailed);
    EXPECT_EQ(st.error, Error::CountOverBudget);
    // The first three belong to the alias lookup. The loop adds loop0 to loop8, which is the first
    // name and eight hops; the alias to loop9 would be the ninth and ends the lookup.
    EXPECT_EQ(env.S().queries.size(), 3u + 9u);
}

TEST(DnsResolver, NoAddressFallsBackToTheSystemResolver) {
    Env env;
    env.options.httpsRecords = 0;
    env.Create();
    env.S().handler = [](const Query& q) {
        ReplySpec s;
        // Response code 3 is NXDOMAIN, given here to the A and the AAAA query alike.
        s.rcode = 3;
        s.authority = {Rr("test", kTypeSoa, 300, ScriptedDns::Soa(60))};
        return Action{Action::Reply, ScriptedDns::MakeReply(q, s)};
    };
    uint32_t q = env.Start("gone.example.test", 443);
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(r.addresses[0], Net::SocketAddress::Ipv4(203, 0, 113, 7, 443));
    // The system resolver is asked once for the name, not once for each failed record type.
    EXPECT_EQ(env.system.hosts, (std::vector<std::string>{"gone.example.test"}));
    env.resolver->Cancel(q);
}

TEST(DnsResolver, UnroutableIpv6AsksNoAaaa) {
    Env env;
    // Link-local without a scope has no route; connecting the probe socket sends nothing.
    env.options.ipv6ProbeAddress = *Net::ParseIpLiteral("fe80::1");
    env.options.ipv6ProbeAddress.port = 53;
    env.Create();
    env.S().handler = Ordinary;
    uint32_t q = env.Start("v4.example.test");
    Net::ResolverResult r;
    ASSERT_EQ(env.Wait(q, &r).state, Net::ResolverResolved);
    EXPECT_EQ(env.S().Count(kTypeAaaa), 0u);
    for (uint32_t i = 0; i < r.addressCount; ++i) EXPECT_EQ(r.addresses[i].family, Net::FamilyIpv4);
}

TEST(DnsResolver, RowsPrefetchAdoptionAndIndexes) {
    Env env;
    env.options.queryRows = 4;
    env.Create();
    env.S().handler = [](const Query&) { return Action{}; };  // keep rows running
    Net::ResolverResult r;
    // Index 0 is inside the table, but no Start has handed it out, so it is refused like one
    // beyond the end.
    EXPECT_EQ(env.resolver->Result(0, &r).error, Error::IndexOutOfTable);
    EXPECT_EQ(env.resolver->Result(99, &r).error, Error::IndexOutOfTable);
    env.resolver->Cancel(99);  // nothing happens

    // A prefetch row is adopted by a Start of the same name and port.
    std::string name = "pre.example.test";
    auto started = env.resolver->Prefetch(std::span<const char>(name.data(), name.size()), 443);
    ASSERT_TRUE(started);
    EXPECT_TRUE(*started);
    EXPECT_EQ(env.resolver->PrefetchesInFlight(), 1u);
    auto again = env.resolver->Prefetch(std::span<const char>(name.data(), name.size()), 443);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);  // already running
    // Names that are answered locally or belong to the system resolver leave nothing to prefetch:
    // the call succeeds and starts no row.
    for (std::string host : {"localhost", "127.0.0.1", "single"}) {
        auto p = env.resolver->Prefetch(std::span<const char>(host.data(), host.size()), 443);
        ASSERT_TRUE(p);
        EXPECT_FALSE(*p) << host;
    }
    // The running row changes hands: it no longer counts as a prefetch, and the caller now has to
    // cancel it.
    uint32_t adopted = env.Start(name);
    EXPECT_EQ(env.resolver->PrefetchesInFlight(), 0u);
    EXPECT_EQ(env.resolver->Result(adopted, &r).state, Net::ResolverRunning);

    // Rows: 4 in all, one in use; a prefetch needs more than the reserve (1) free.
    uint32_t b = env.Start("b.example.test");
    uint32_t c = env.Start("c.example.test");
    std::string d = "d.example.test";
    // adopted, b and c hold three of the four rows. The one left equals the reserve, so the
    // prefetch is refused while the Start after it may still take it.
    EXPECT_EQ(env.resolver->Prefetch(std::span<const char>(d.data(), d.size()), 443).error(), Error::CountOverBudget);
    uint32_t last = env.Start("d.example.test");
    // A row for d.example.test is running, but it belongs to a caller. Only prefetch rows are
    // adopted, so this Start needs a row of its own and the table is full.
    EXPECT_EQ(env.resolver->Start(std::span<const char>(d.data(), d.size()), 443).error(), Error::CountOverBudget);
    for (int i = 0; i < 20; ++i) env.Turn();
    // One A query each for pre, b, c and d. A retry would add more, so the turns have to end
    // before the first retry wait does.
    EXPECT_EQ(env.S().Count(kTypeA), 4u);
    for (uint32_t i : {adopted, b, c, last}) env.resolver->Cancel(i);
    // Cancel ends the life of an index at once; reading it afterwards is an error until Start
    // hands it out again.
    EXPECT_EQ(env.resolver->Result(b, &r).error, Error::IndexOutOfTable);
    uint32_t fresh = env.Start("e.example.test");
    EXPECT_LT(fresh, 4u);
    env.resolver->Cancel(fresh);
}

TEST(DnsResolver, CreationLimits) {
    Net::PumpConfig c;
    c.maxSockets = 8;
    c.chunkSize = 4096;
    c.chunkCount = 8;
    c.maxTimers = 8;
    c.maxEvents = 8;
    c.clock = Net::SteadyClockMicros;
    auto pump = std::move(*Net::SocketPump::Create(c));
    CountingSystemResolver sys;
    // Tries Create with one changed option and returns only the error. A resolver that was made is
    // destroyed on return, before the next case uses the same pump.
    auto make = [&](auto edit) {
        DnsResolverOptions o;
        o.systemResolver = &sys;
        o.serverDiscovery = nullptr;
        edit(o);
        auto r = DnsResolver::Create(o, pump.get());
        return r ? Error::NoError : r.error();
    };
    EXPECT_EQ(make([](DnsResolverOptions& o) { o.queryRows = 0; }), Error::CountOverBudget);
    EXPECT_EQ(make([](DnsResolverOptions& o) { o.queryRows = 1025; }), Error::CountOverBudget);
    EXPECT_EQ(make([](DnsResolverOptions& o) { o.cacheEntries = 0; }), Error::CountOverBudget);
    EXPECT_EQ(make([](DnsResolverOptions& o) { o.cacheEntries = 65537; }), Error::CountOverBudget);
    EXPECT_EQ(make([](DnsResolverOptions& o) { o.attemptsPerServer = 0; }), Error::CountOverBudget);
    // No server list is set, so the count alone is enough to be refused.
    EXPECT_EQ(make([](DnsResolverOptions& o) { o.serverCount = 9; }), Error::CountOverBudget);
    EXPECT_EQ(make([](DnsResolverOptions& o) { o.dohUrlLength = 1025; }), Error::CountOverBudget);
    // The length is given apart from the pointer; sizeof less one leaves out the terminating zero.
    static const char kFtp[] = "ftp://dns.example/q";
    EXPECT_EQ(make([](DnsResolverOptions& o) {
                  o.dohUrl = kFtp;
                  o.dohUrlLength = sizeof kFtp - 1;
              }),
              Error::UnsupportedScheme);
    // Untouched options pass, so each refusal above is due to its one edit. It also shows that a
    // resolver can be made with neither servers nor discovery.
    EXPECT_EQ(make([](DnsResolverOptions&) {}), Error::NoError);
    static const char kDoh[] = "https://DNS.example.test:8443/dns-query?x=1";
    DnsResolverOptions o;
    o.systemResolver = &sys;
    o.serverDiscovery = nullptr;
    o.dohUrl = kDoh;
    o.dohUrlLength = sizeof kDoh - 1;
    auto r = DnsResolver::Create(o, pump.get());
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)->DohConfigured());
    // Only the host is kept as the name, without port, path or query, and its case makes no
    // difference.
    EXPECT_TRUE((*r)->DohHost() == *DnsName::FromText("dns.example.test"));
    // Discovery runs once when no servers are configured.
    static int calls;  // a captureless callback's counter, reset for every run of the test
    calls = 0;
    // A length of 0 switches DoH off, although dohUrl still points to the text.
    o.dohUrlLength = 0;
    o.serverDiscovery = [](void* ctx) {
        ++calls;
        DnsServerDiscovery d;
        d.ok = 1;
        d.count = 1;
        // ctx is the pointer set in serverDiscoveryContext, so where has to be alive while Create
        // runs the callback.
        d.servers[0] = *static_cast<Net::SocketAddress*>(ctx);
        return d;
    };
    Net::SocketAddress where = Loop4(5353);
    o.serverDiscoveryContext = &where;
    r = DnsResolver::Create(o, pump.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ((*r)->ServerCount(), 1u);
    EXPECT_EQ((*r)->Server(0), where);
}
