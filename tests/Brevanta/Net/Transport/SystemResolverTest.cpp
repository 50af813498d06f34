// The system resolver: literals at once (also with a runner), "localhost" through the
// system, duplicates dropped, the slot limit, and a runner thread that publishes each
// slot's state only after its result.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <chrono>
#include <thread>
#include <vector>

#include "Net/Transport/SystemResolver.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;

namespace {

std::span<const char> Host(const char* s) { return {s, std::strlen(s)}; }

// A runner that keeps the lookups for the test to run later.
struct HeldRunner {
    std::vector<std::pair<SystemResolver::LookupFunction, SystemResolver::Slot*>> held;
    static void Run(void* self, SystemResolver::LookupFunction f, SystemResolver::Slot* s) {
        static_cast<HeldRunner*>(self)->held.push_back({f, s});
    }
};

// A runner that runs every lookup on a thread of its own.
struct ThreadRunner {
    std::vector<std::thread> threads;
    static void Run(void* self, SystemResolver::LookupFunction f, SystemResolver::Slot* s) {
        static_cast<ThreadRunner*>(self)->threads.emplace_back([f, s] { f(s); });
    }
    ~ThreadRunner() {
        for (auto& t : threads) t.join();
    }
};

}  // namespace

TEST(SystemResolver, LiteralsAnswerAtOnceEvenWithARunner) {
    HeldRunner runner;
    SystemResolver r(&HeldRunner::Run, &runner);
    struct Case {
        const char* host;
        uint8_t family;
    } cases[] = {{"[::1]", FamilyIpv6}, {"::1", FamilyIpv6}, {"127.0.0.1", FamilyIpv4}, {"[fe80::2%3]", FamilyIpv6}};
    for (const Case& c : cases) {
        auto q = r.Start(Host(c.host), 443);
        ASSERT_TRUE(q.has_value()) << c.host;
        ResolverResult out;
        ResolverStatus st = r.Result(*q, &out);
        ASSERT_EQ(st.state, ResolverResolved) << c.host;
        ASSERT_EQ(out.addressCount, 1u);
        EXPECT_EQ(out.addresses[0].family, c.family);
        EXPECT_EQ(out.addresses[0].port, 443);
        EXPECT_EQ(out.echConfigListLength, 0u);
        EXPECT_EQ(out.alpnCount, 0);
        r.Cancel(*q);
    }
    EXPECT_TRUE(runner.held.empty());
}

TEST(SystemResolver, LocalhostThroughTheSystemWithoutDuplicates) {
    SystemResolver r;
    auto q = r.Start(Host("localhost"), 8080);
    ASSERT_TRUE(q.has_value());
    ResolverResult out;
    ASSERT_EQ(r.Result(*q, &out).state, ResolverResolved);
    ASSERT_GE(out.addressCount, 1u);
    bool loopback = false;
    for (uint32_t i = 0; i < out.addressCount; ++i) {
        EXPECT_EQ(out.addresses[i].port, 8080);
        for (uint32_t j = 0; j < i; ++j) EXPECT_FALSE(out.addresses[i] == out.addresses[j]);
        const SocketAddress& a = out.addresses[i];
        if (a.family == FamilyIpv4 && a.address[0] == 127) loopback = true;
        if (a.family == FamilyIpv6 && a.address[15] == 1) loopback = true;
    }
    EXPECT_TRUE(loopback);
    r.Cancel(*q);
}

TEST(SystemResolver, CollectDropsDuplicatesSkipsOtherFamiliesCapsAtEight) {
    // Built by hand: the system list shape, with repeats and a foreign family.
    std::vector<sockaddr_in> v4(14);
    std::vector<addrinfo> list(14);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_scope_id = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        addrinfo& ai = list[i];
        ai = addrinfo{};
        if (i == 1) {
            ai.ai_family = AF_UNIX;
        } else if (i == 2) {
            ai.ai_family = AF_INET6;
            ai.ai_addr = reinterpret_cast<sockaddr*>(&v6);
            ai.ai_addrlen = sizeof v6;
        } else {
            sockaddr_in& s = v4[i];
            s.sin_family = AF_INET;
            // 0 and 3 repeat 10.0.0.1; the rest are distinct.
            s.sin_addr.s_addr = htonl(0x0A000000u + (i == 3 ? 1 : uint32_t(i + 1)));
            s.sin_port = htons(1);  // the query's port replaces it
            ai.ai_family = AF_INET;
            ai.ai_addr = reinterpret_cast<sockaddr*>(&s);
            ai.ai_addrlen = sizeof s;
        }
        ai.ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    SocketAddress out[8];
    uint32_t n = SystemResolver::CollectAddresses(list.data(), 53, out);
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(out[0].address[3], 1);
    EXPECT_EQ(out[1].family, FamilyIpv6);
    EXPECT_EQ(out[2].address[3], 5) << "the repeat of 10.0.0.1 is dropped";
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i].port, 53);
}

TEST(SystemResolver, SlotLimitAndBadIndexes) {
    HeldRunner runner;
    SystemResolver r(&HeldRunner::Run, &runner);
    std::vector<uint32_t> q;
    for (int i = 0; i < 16; ++i) {
        auto s = r.Start(Host("localhost"), 80);
        ASSERT_TRUE(s.has_value());
        q.push_back(*s);
    }
    EXPECT_EQ(r.Start(Host("localhost"), 80).error(), Error::CountOverBudget);
    EXPECT_EQ(r.Result(16, nullptr).state, ResolverFailed);
    EXPECT_EQ(r.Result(16, nullptr).error, Error::IndexOutOfTable);
    EXPECT_EQ(r.Result(3, nullptr).state, ResolverRunning);
    // A running lookup cannot be cancelled.
    r.Cancel(3);
    EXPECT_EQ(r.Result(3, nullptr).state, ResolverRunning);
    runner.held[3].first(runner.held[3].second);
    ResolverResult out;
    EXPECT_EQ(r.Result(3, &out).state, ResolverResolved);
    r.Cancel(3);
    EXPECT_EQ(r.Result(3, nullptr).error, Error::IndexOutOfTable);
    r.Cancel(3);   // nothing
    r.Cancel(99);  // nothing
    for (size_t i = 0; i < runner.held.size(); ++i)
        if (i != 3) runner.held[i].first(runner.held[i].second);
}

TEST(SystemResolver, UnusableHostsAreNameNotResolved) {
    SystemResolver r;
    std::string longHost(256, 'a');
    EXPECT_EQ(r.Start({longHost.data(), longHost.size()}, 1).error(), Error::NameNotResolved);
    const char withZero[] = {'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', '\0', 'x'};
    auto q = r.Start({withZero, sizeof withZero}, 1);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(r.Result(*q, nullptr).state, ResolverFailed);
    EXPECT_EQ(r.Result(*q, nullptr).error, Error::NameNotResolved);
    r.Cancel(*q);
    auto e = r.Start({}, 1);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(r.Result(*e, nullptr).error, Error::NameNotResolved);
}

TEST(SystemResolver, RunnerThreadPublishesStateAfterResult) {
    ThreadRunner runner;
    SystemResolver r(&ThreadRunner::Run, &runner);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint32_t> q;
        for (int i = 0; i < 8; ++i) q.push_back(*r.Start(Host("localhost"), uint16_t(1000 + i)));
        size_t done = 0;
        std::vector<bool> seen(q.size(), false);
        // A deadline, not a spin count: a loaded machine can starve the runner threads.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < q.size() && std::chrono::steady_clock::now() < deadline) {
            for (size_t i = 0; i < q.size(); ++i) {
                if (seen[i]) continue;
                ResolverResult out;
                ResolverStatus st = r.Result(q[i], &out);
                if (st.state == ResolverRunning) continue;
                ASSERT_EQ(st.state, ResolverResolved);
                ASSERT_GE(out.addressCount, 1u);
                EXPECT_EQ(out.addresses[0].port, 1000 + i);
                seen[i] = true;
                ++done;
            }
            std::this_thread::yield();
        }
        ASSERT_EQ(done, q.size());
        for (uint32_t i : q) r.Cancel(i);
    }
}
