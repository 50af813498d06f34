// Certificate verification with a test PKI and fixed verification times, on both
// verifiers, and the verified-chain cache's rules.
#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "Net/Transport/Tls/CertVerify.h"
#include "Net/Transport/Tls/VerifyCache.h"
#include "TestPki.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;

namespace {

struct Chain {
    std::vector<std::span<const uint8_t>> certs;
    std::string host;
    CertVerifyRequest Request() const {
        CertVerifyRequest r;
        r.certificates = certs.data();
        r.certificateCount = uint32_t(certs.size());
        r.hostName = {reinterpret_cast<const uint8_t*>(host.data()), host.size()};
        return r;
    }
};

// Both verifiers with the test root as the only anchor.
struct Verifiers {
    X509Trust x509;
    WindowsTrust system;
    std::span<const uint8_t> anchor;
    Verifiers() {
        anchor = TestPki::Get().root;
        TrustConfig c;
        c.mode = 1;
        c.anchors = &anchor;
        c.anchorCount = 1;
        EXPECT_TRUE(x509.Load(c).IsOk());
        EXPECT_TRUE(system.CreateEngine(c).IsOk());
    }
};

const int64_t kDay = 86400;

}  // namespace

TEST(CertVerify, VerdictsAtFixedTimesOnBothVerifiers) {
    const TestPki::Pki& pki = TestPki::Get();
    ASSERT_TRUE(pki.ok) << "openssl could not make the test PKI";
    Verifiers v;
    const int64_t now = WallClockSeconds();
    std::vector<uint8_t> leafTrailing = pki.leaf;
    leafTrailing.push_back(0);
    std::vector<uint8_t> garbage = {0x30, 0x82, 0x01, 0x00, 0xde, 0xad};
    struct Case {
        const char* what;
        std::vector<std::span<const uint8_t>> certs;
        std::string host;
        int64_t time;
        bool ok;
        Error error;
    } cases[] = {
        {"valid name", {pki.leaf, pki.inter}, "test.example", now, true, Error::NoError},
        {"valid IPv4 SAN", {pki.leaf, pki.inter}, "127.0.0.1", now, true, Error::NoError},
        {"valid IPv6 SAN", {pki.leaf, pki.inter}, "::1", now, true, Error::NoError},
        {"other IP", {pki.leaf, pki.inter}, "127.0.0.2", now, false, Error::TlsCertificateNameMismatch},
        {"wrong name", {pki.leaf, pki.inter}, "other.example", now, false, Error::TlsCertificateNameMismatch},
        {"name only in the common name", {pki.cnOnly, pki.inter}, "test.example", now, false,
         Error::TlsCertificateNameMismatch},
        {"name 254 bytes", {pki.leaf, pki.inter}, std::string(254, 'a'), now, false, Error::TlsCertificateNameMismatch},
        {"expired", {pki.leaf, pki.inter}, "test.example", now + 100 * kDay, false, Error::TlsCertificateExpired},
        {"intermediate expired", {pki.leaf, pki.inter}, "test.example", now + 30 * kDay, false,
         Error::TlsCertificateExpired},
        {"not yet valid", {pki.leaf, pki.inter}, "test.example", now - 2 * kDay, false, Error::TlsCertificateExpired},
        {"self-signed", {pki.self}, "test.example", now, false, Error::TlsCertificateUntrusted},
        {"missing intermediate", {pki.leaf}, "test.example", now, false, Error::TlsCertificateUntrusted},
        {"garbage DER", {garbage}, "test.example", now, false, Error::TlsCertificateInvalid},
        {"trailing bytes", {leafTrailing, pki.inter}, "test.example", now, false, Error::TlsCertificateInvalid},
        {"garbage intermediate", {pki.leaf, garbage}, "test.example", now, false, Error::TlsCertificateInvalid},
    };
    for (const Case& c : cases) {
        Chain chain{c.certs, c.host};
        for (int which = 0; which < 2; ++which) {
            auto r = which == 0 ? v.x509.Verify(chain.Request(), c.time) : v.system.Verify(chain.Request(), c.time);
            ASSERT_EQ(r.has_value(), c.ok) << c.what << " verifier " << which;
            if (c.ok)
                EXPECT_EQ(*r, pki.interNotAfter) << c.what << ": the intermediate expires first";
            else
                EXPECT_EQ(r.error(), c.error) << c.what << " verifier " << which;
        }
    }
    EXPECT_LT(pki.interNotAfter, pki.leafNotAfter);
}

TEST(CertVerify, LoadingRules) {
    const TestPki::Pki& pki = TestPki::Get();
    ASSERT_TRUE(pki.ok);
    std::vector<uint8_t> bad = {1, 2, 3};
    std::span<const uint8_t> anchors[2] = {pki.root, bad};
    TrustConfig c;
    c.mode = 1;
    c.anchors = anchors;
    c.anchorCount = 2;
    X509Trust x;
    EXPECT_EQ(x.Load(c).code, Error::TlsCertificateInvalid);
    WindowsTrust w;
    EXPECT_EQ(w.CreateEngine(c).code, Error::TlsCertificateInvalid);

    // No CA bundle: loading succeeds, everything is untrusted.
    TrustConfig system;
    const char* const none[] = {"/nonexistent/bundle.crt"};
    ASSERT_TRUE(x.Load(system, none).IsOk());
    Chain chain{{pki.leaf, pki.inter}, "test.example"};
    EXPECT_EQ(x.Verify(chain.Request(), 0).error(), Error::TlsCertificateUntrusted);
    // The system bundle does not know the test root either.
    ASSERT_TRUE(x.Load(system).IsOk());
    EXPECT_EQ(x.Verify(chain.Request(), 0).error(), Error::TlsCertificateUntrusted);
}

TEST(CertVerify, IpLiteralTest) {
    struct Case {
        const char* name;
        bool ip;
    } cases[] = {{"127.0.0.1", true}, {"::1", true}, {"a:b", true}, {"1.2", true}, {"", false},
                 {"test.example", false}, {"1.2.3.4a", false}, {"[::1]", true}};
    for (auto& c : cases) EXPECT_EQ(IsIpLiteral(c.name), c.ip) << c.name;
}

TEST(VerifyCache, HitMissLifetimeAndRing) {
    VerifyCache cache;
    ASSERT_TRUE(cache.Create(2).IsOk());
    std::vector<uint8_t> a = {1, 2, 3, 4}, b = {5, 6};
    std::span<const uint8_t> certs[2] = {a, b};
    auto key = [&](const char* host, std::span<const uint8_t> ocsp, uint32_t count = 2) {
        CertVerifyRequest r;
        r.certificates = certs;
        r.certificateCount = count;
        r.hostName = {reinterpret_cast<const uint8_t*>(host), strlen(host)};
        r.ocspResponse = ocsp;
        return VerifyCache::Key(r);
    };
    const uint8_t ocsp[] = {9};
    const auto k1 = key("x.example", {});
    EXPECT_NE(k1, key("y.example", {}));
    EXPECT_NE(k1, key("x.example", ocsp));
    // The same bytes with other boundaries give another key.
    std::vector<uint8_t> a2 = {1, 2, 3}, b2 = {4, 5, 6};
    std::span<const uint8_t> certs2[2] = {a2, b2};
    CertVerifyRequest split;
    split.certificates = certs2;
    split.certificateCount = 2;
    split.hostName = {reinterpret_cast<const uint8_t*>("x.example"), 9};
    EXPECT_NE(k1, VerifyCache::Key(split));

    const int64_t t = 1000000;
    EXPECT_FALSE(cache.Lookup(k1, t));
    cache.Store(k1, t, t + 600);  // expires in 10 minutes
    EXPECT_TRUE(cache.Lookup(k1, t + 599));
    EXPECT_FALSE(cache.Lookup(k1, t + 600));
    const auto k2 = key("y.example", {});
    cache.Store(k2, t, t + 7 * 86400);  // a week: capped at 30 minutes
    EXPECT_TRUE(cache.Lookup(k2, t + 1799));
    EXPECT_FALSE(cache.Lookup(k2, t + 1800));
    EXPECT_EQ(cache.Hits(), 2u);
    EXPECT_EQ(cache.Stores(), 2u);

    // Ring: A, B, C leave B and C; A again replaces B.
    VerifyCache ring;
    ASSERT_TRUE(ring.Create(2).IsOk());
    const auto A = key("a", {}), B = key("b", {}), C = key("c", {});
    ring.Store(A, t, t + 100);
    ring.Store(B, t, t + 100);
    ring.Store(C, t, t + 100);
    EXPECT_FALSE(ring.Lookup(A, t));
    EXPECT_TRUE(ring.Lookup(B, t));
    EXPECT_TRUE(ring.Lookup(C, t));
    ring.Store(A, t, t + 100);
    EXPECT_FALSE(ring.Lookup(B, t));
    EXPECT_TRUE(ring.Lookup(A, t));
    EXPECT_TRUE(ring.Lookup(C, t));
    // An existing key is updated in place and does not move the ring.
    ring.Store(C, t, t + 50);
    EXPECT_FALSE(ring.Lookup(C, t + 60));
    ring.Store(B, t, t + 100);  // the ring's next slot is still C's
    EXPECT_FALSE(ring.Lookup(C, t));
    EXPECT_TRUE(ring.Lookup(A, t));

    VerifyCache off;
    ASSERT_TRUE(off.Create(0).IsOk());
    off.Store(A, t, t + 100);
    EXPECT_FALSE(off.Lookup(A, t));
    EXPECT_EQ(off.Stores(), 1u);

    EXPECT_TRUE(ring.ClaimWarmUp());
    EXPECT_FALSE(ring.ClaimWarmUp());
    EXPECT_FALSE(ring.ClaimWarmUp());
}

TEST(VerifyCache, SharedBetweenThreadsUnderItsLock) {
    VerifyCache cache;
    ASSERT_TRUE(cache.Create(64).IsOk());
    std::vector<std::thread> threads;
    std::atomic<uint64_t> hits{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                Sha256Value k{};
                k[0] = uint8_t(i % 100);
                k[1] = uint8_t(t);
                cache.Store(k, 1000, 5000);
                if (cache.Lookup(k, 1000)) ++hits;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(cache.Stores(), 8000u);
    EXPECT_EQ(cache.Hits(), hits.load());
    EXPECT_GT(hits.load(), 0u);
}
