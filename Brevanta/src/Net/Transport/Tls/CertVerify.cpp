#include "Net/Transport/Tls/CertVerify.h"

#include <climits>
#include <cstring>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "Host/Arena.h"
#include "Net/Transport/Tls/TlsArena.h"

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;
using Quorvane::Arena;

const char* const kCaBundleFiles[4] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

bool IsIpLiteral(std::string_view name) {
    if (name.find(':') != std::string_view::npos) return true;
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

namespace {

constexpr uint64_t kVerifierReserve = 4u << 20;

// One DER certificate with nothing after it, or null.
X509* ParseDer(std::span<const uint8_t> der) {
    const uint8_t* p = der.data();
    if (der.empty() || der.size() > LONG_MAX) return nullptr;
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    if (x && p != der.data() + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

// ASN1_TIME as seconds since 1970 (the library here has no direct conversion).
bool TimeToPosix(const ASN1_TIME* t, int64_t* out) {
    ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
    if (!epoch) return false;
    int days = 0, seconds = 0;
    bool ok = ASN1_TIME_diff(&days, &seconds, epoch, t) == 1;
    ASN1_TIME_free(epoch);
    if (ok) *out = int64_t(days) * 86400 + seconds;
    return ok;
}

Error MapVerifyError(int e) {
    switch (e) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return Error::TlsCertificateUntrusted;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED: return Error::TlsCertificateExpired;
    case X509_V_ERR_CERT_REVOKED: return Error::TlsCertificateRevoked;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return Error::TlsCertificateNameMismatch;
    default: return Error::TlsCertificateInvalid;
    }
}

struct LockGuard {
    std::atomic<uint32_t>& word;
    explicit LockGuard(std::atomic<uint32_t>& w) : word(w) { SpinLock::Lock(word); }
    ~LockGuard() { SpinLock::Unlock(word); }
};

}  // namespace

Status X509Trust::Load(const TrustConfig& config, std::span<const char* const> bundles) {
    Destroy();
    // The store and its anchors live on the heap for the trust's whole life, even when a
    // connection's arena is bound on this thread (the system roots load on first use,
    // inside a handshake).
    TlsArenaScope heap(nullptr);
    arena_ = Arena::Create(kVerifierReserve, ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaTls);
    if (!arena_ || !pool_.Init(arena_, kVerifierReserve - Quorvane::SystemPageSize())) {
        Destroy();
        return Status::Fail(Error::ArenaFull);
    }
    // The store lives on the heap: it outlives every verification.
    store_ = X509_STORE_new();
    if (!store_) {
        ERR_clear_error();
        Destroy();
        return Status::Fail(Error::TlsLibraryFailure);
    }
    if (config.mode == 1) {
        for (uint64_t i = 0; i < config.anchorCount; ++i) {
            X509* x = ParseDer(config.anchors[i]);
            int added = x ? X509_STORE_add_cert(store_, x) : 0;
            if (x) X509_free(x);
            if (added != 1) {
                ERR_clear_error();
                Destroy();
                return Status::Fail(Error::TlsCertificateInvalid);
            }
        }
    } else {
        for (const char* file : bundles)
            if (X509_STORE_load_locations(store_, file, nullptr) == 1) break;
    }
    // Decode every anchor's extensions now, not inside verifications (which run with the
    // verifier's arena bound: cached data made there would live in it). The library here
    // has no copying accessor; nothing else touches the store yet.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store_);
    for (size_t i = 0; objects && i < sk_X509_OBJECT_num(objects); ++i) {
        X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
        if (X509* x = X509_OBJECT_get0_X509(o)) X509_check_purpose(x, -1, 0);
    }
    ERR_clear_error();
    return Status::Ok();
}

void X509Trust::Destroy() {
    if (store_) X509_STORE_free(store_);
    store_ = nullptr;
    if (arena_) Arena::Release(arena_);
    arena_ = nullptr;
    pool_ = Quorvane::TlsMemoryPool{};
}

Core::Result<int64_t> X509Trust::Verify(const CertVerifyRequest& r, int64_t verificationTime) {
    if (!store_) return Core::Fail(Error::TlsLibraryFailure);
    if (r.certificateCount == 0) return Core::Fail(Error::TlsCertificateInvalid);
    LockGuard lock(lock_);
    TlsArenaScope bind(&pool_);

    Error error = Error::NoError;
    int64_t earliest = INT64_MAX;
    X509* leaf = ParseDer(r.certificates[0]);
    STACK_OF(X509)* chain = nullptr;
    X509_STORE_CTX* ctx = nullptr;
    if (!leaf) {
        error = Error::TlsCertificateInvalid;
    } else if (!(chain = sk_X509_new_null()) || !(ctx = X509_STORE_CTX_new())) {
        error = Error::TlsLibraryFailure;
    } else {
        for (uint32_t i = 1; i < r.certificateCount && error == Error::NoError; ++i) {
            X509* x = ParseDer(r.certificates[i]);
            if (!x) {
                error = Error::TlsCertificateInvalid;
            } else if (!sk_X509_push(chain, x)) {
                X509_free(x);
                error = Error::TlsLibraryFailure;
            }
        }
    }
    if (error == Error::NoError) {
        if (X509_STORE_CTX_init(ctx, store_, leaf, chain) != 1 || X509_STORE_CTX_set_default(ctx, "ssl_server") != 1)
            error = Error::TlsLibraryFailure;
    }
    if (error == Error::NoError) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        std::string_view host(reinterpret_cast<const char*>(r.hostName.data()), r.hostName.size());
        if (host.size() >= 254) {
            error = Error::TlsCertificateNameMismatch;
        } else if (IsIpLiteral(host)) {
            char z[254];
            std::memcpy(z, host.data(), host.size());
            z[host.size()] = 0;
            if (X509_VERIFY_PARAM_set1_ip_asc(param, z) != 1) error = Error::TlsCertificateNameMismatch;
        } else {
            // Names come from subjectAltName only; the library would fall back to the
            // subject's common name when a certificate has none.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
            if (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1)
                error = Error::TlsCertificateNameMismatch;
        }
        if (error == Error::NoError && verificationTime != 0)
            X509_VERIFY_PARAM_set_time(param, time_t(verificationTime));
    }
    if (error == Error::NoError) {
        if (X509_verify_cert(ctx) == 1) {
            STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx);
            for (size_t i = 0; verified && i < sk_X509_num(verified); ++i) {
                int64_t notAfter;
                if (TimeToPosix(X509_get0_notAfter(sk_X509_value(verified, i)), &notAfter) && notAfter < earliest)
                    earliest = notAfter;
            }
        } else {
            error = MapVerifyError(X509_STORE_CTX_get_error(ctx));
        }
    }
    if (ctx) X509_STORE_CTX_free(ctx);
    if (chain) sk_X509_pop_free(chain, X509_free);
    if (leaf) X509_free(leaf);
    if (error != Error::NoError) return Core::Fail(error);
    return earliest;
}

Status WindowsTrust::CreateEngine(const TrustConfig& config) {
    config_ = config;
    exclusive_ = config.mode != 0;
    if (!exclusive_) return Status::Ok();  // the system roots load on warm-up or first use
    return engine_.Load(config);
}

Status WindowsTrust::EnsureEngine() {
    if (engine_.Loaded()) return Status::Ok();
    TrustConfig system = config_;
    system.mode = 0;
    return engine_.Load(system);
}

Core::Result<int64_t> WindowsTrust::Verify(const CertVerifyRequest& request, int64_t verificationTime) {
    Status s = EnsureEngine();
    if (!s) return Core::Fail(s.code);
    return engine_.Verify(request, verificationTime);
}

void WindowsTrust::Warm() { EnsureEngine(); }

void WindowsTrust::Destroy() { engine_.Destroy(); }

}  // namespace Oskeldar::Brevanta::Net
