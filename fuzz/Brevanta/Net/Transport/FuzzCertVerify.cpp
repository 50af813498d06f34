// A server's certificate chain, the name it is checked for and its stapled OCSP bytes,
// through both verifiers and the verified-chain cache. Input: flags (bit 0 the verifier,
// bits 1-3 how many of the certificates are anchors, bits 4-6 the cache's capacity), the
// verification time (5 bytes, big-endian seconds since 1970), then records of a 2-byte
// big-endian length and bytes: the host name, the OCSP response, the anchors, the chain.
//  - anchors load exactly when each is one DER certificate;
//  - a verdict is an expiry no earlier than the verification time and no later than the
//    leaf's own, or one of the certificate codes, and asking again gives the same verdict;
//  - the cache keeps a verdict until the earlier of its expiry and its lifetime, its keys
//    frame their fields (a byte moved from the name to the OCSP bytes changes the key),
//    and a full ring of other keys pushes the first one out.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "Net/Transport/Tls/CertVerify.h"
#include "Net/Transport/Tls/VerifyCache.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;

namespace {

constexpr uint32_t kMaxChain = 10;

// One DER certificate with nothing after it, or null.
X509* Parse(std::span<const uint8_t> der) {
    const uint8_t* p = der.data();
    if (der.empty()) return nullptr;
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    if (x && p != der.data() + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

// The certificate's notAfter in seconds since 1970, when it is one DER certificate whose
// notAfter reads as a time (the DER parse takes any time text).
bool NotAfter(std::span<const uint8_t> der, int64_t* out) {
    X509* x = Parse(der);
    bool ok = x != nullptr;
    if (ok) {
        ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
        int days = 0, seconds = 0;
        ok = epoch && ASN1_TIME_diff(&days, &seconds, epoch, X509_get0_notAfter(x)) == 1;
        if (ok) *out = int64_t(days) * 86400 + seconds;
        ASN1_TIME_free(epoch);
    }
    if (x) X509_free(x);
    return ok;
}

bool IsCertificateCode(Error e) {
    return e == Error::TlsCertificateInvalid || e == Error::TlsCertificateUntrusted ||
           e == Error::TlsCertificateExpired || e == Error::TlsCertificateRevoked ||
           e == Error::TlsCertificateNameMismatch;
}

bool Same(const Core::Result<int64_t>& a, const Core::Result<int64_t>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() ? *a == *b : a.error() == b.error();
}

void CheckCache(uint32_t capacity, const CertVerifyRequest& request, int64_t now, int64_t expiry) {
    VerifyCache cache;
    if (!cache.Create(capacity).IsOk()) std::abort();
    const Sha256Value key = VerifyCache::Key(request);
    if (VerifyCache::Key(request) != key) std::abort();
    if (!request.hostName.empty()) {
        CertVerifyRequest moved = request;
        std::vector<uint8_t> ocsp(request.ocspResponse.size() + 1);
        ocsp[0] = request.hostName.back();
        if (!request.ocspResponse.empty())
            std::memcpy(ocsp.data() + 1, request.ocspResponse.data(), request.ocspResponse.size());
        moved.hostName = request.hostName.first(request.hostName.size() - 1);
        moved.ocspResponse = ocsp;
        if (VerifyCache::Key(moved) == key) std::abort();
    }
    if (cache.Lookup(key, now)) std::abort();
    cache.Store(key, now, expiry);
    const int64_t until = expiry < now + kVerifyCacheLifetime ? expiry : now + kVerifyCacheLifetime;
    const bool kept = capacity > 0 && now < until;
    if (cache.Lookup(key, now) != kept) std::abort();
    if (kept && (!cache.Lookup(key, until - 1) || cache.Lookup(key, until))) std::abort();
    if (cache.Lookup(key, now + kVerifyCacheLifetime)) std::abort();
    // Other keys, as many as the ring holds, push the first one out.
    for (uint32_t i = 0; i < capacity; ++i) {
        Sha256Value other = key;
        other[0] ^= uint8_t(1 + i);
        other[1] ^= uint8_t((1 + i) >> 8);
        cache.Store(other, now, now + 60);
        if (!cache.Lookup(other, now)) std::abort();
    }
    if (capacity > 0 && cache.Lookup(key, now)) std::abort();
    if (cache.Stores() != 1 + capacity) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t flags = data[0];
    int64_t time = 0;
    for (int i = 1; i <= 5; ++i) time = time << 8 | data[i];
    if (time == 0) time = 1;  // 0 would mean the wall clock
    std::vector<std::span<const uint8_t>> records;
    for (size_t at = 6; at + 2 <= size && records.size() < 2 + 7 + kMaxChain;) {
        const size_t n = std::min<size_t>(size_t(data[at]) << 8 | data[at + 1], size - at - 2);
        records.emplace_back(data + at + 2, n);
        at += 2 + n;
    }
    while (records.size() < 2) records.emplace_back();
    const size_t anchorCount = std::min<size_t>((flags >> 1) & 7, records.size() - 2);
    const std::span<const uint8_t>* anchors = records.data() + 2;
    const std::span<const uint8_t>* chain = anchors + anchorCount;
    const uint32_t chainCount = uint32_t(std::min<size_t>(records.size() - 2 - anchorCount, kMaxChain));

    TrustConfig config;
    config.mode = 1;
    config.verifier = (flags & 1) ? 1 : 0;
    config.anchors = anchors;
    config.anchorCount = anchorCount;
    config.verificationTime = time;
    bool anchorsParse = true;
    for (size_t i = 0; i < anchorCount && anchorsParse; ++i) {
        X509* x = Parse(anchors[i]);
        anchorsParse = x != nullptr;
        if (x) X509_free(x);
    }

    CertVerifyRequest request;
    request.certificates = chain;
    request.certificateCount = chainCount;
    request.hostName = records[0];
    request.ocspResponse = records[1];

    Core::Result<int64_t> first = Core::Fail(Error::NotImplemented), again = first;
    if (flags & 1) {
        X509Trust trust;
        const Core::Status loaded = trust.Load(config);
        if (loaded.IsOk() != anchorsParse || (!loaded.IsOk() && loaded.code != Error::TlsCertificateInvalid))
            std::abort();
        if (!loaded.IsOk()) return 0;
        first = trust.Verify(request, time);
        again = trust.Verify(request, time);
    } else {
        WindowsTrust trust;
        const Core::Status loaded = trust.CreateEngine(config);
        if (loaded.IsOk() != anchorsParse) std::abort();
        if (!loaded.IsOk()) return 0;
        first = trust.Verify(request, time);
        again = trust.Verify(request, time);
        trust.Destroy();
    }
    if (!Same(first, again)) std::abort();
    if (first.has_value()) {
        int64_t leafNotAfter = 0;
        if (chainCount == 0 || !NotAfter(chain[0], &leafNotAfter)) std::abort();
        if (*first < time || *first > leafNotAfter) std::abort();
    } else if (!IsCertificateCode(first.error())) {
        std::abort();
    }
    CheckCache((flags >> 4) & 7, request, time, first.has_value() ? *first : time + 60);
    return 0;
}
