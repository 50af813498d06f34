#pragma once
// Verification of server certificate chains. The TLS verify callback hands the chain, the
// name to check and the stapled OCSP response to one of two verifiers, after asking the
// verified-chain cache:
//   WindowsTrust  the system chain engine: here an X.509 store over the system CA bundle
//                 (loaded once, on warm-up or first use), or the configured anchors only;
//   X509Trust     an X.509 store loaded from a CA bundle file or the configured anchors.
// A verifier answers the earliest time anything it relied on expires (bounding how long
// the verdict may be cached) or one code. Revocation is not checked here: no CRL or OCSP
// data is fetched or consulted.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Host/TlsMemory.h"
#include "Net/Transport/Tls/VerifyCache.h"

typedef struct x509_store_st X509_STORE;

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kMaxTrustAnchors = 64;

struct TrustConfig {
    uint8_t mode = 0;      // 0 the system's roots, 1 the configured anchors only
    uint8_t verifier = 0;  // 1 X509Trust, anything else WindowsTrust
    const std::span<const uint8_t>* anchors = nullptr;  // DER each
    uint64_t anchorCount = 0;
    int64_t verificationTime = 0;  // seconds since 1970; 0 = now
};

// True when the name holds a colon, or is non-empty and only digits and dots.
bool IsIpLiteral(std::string_view name);

// The CA bundle files tried in order for the system's roots.
extern const char* const kCaBundleFiles[4];

class X509Trust {
public:
    X509Trust() = default;
    ~X509Trust() { Destroy(); }
    X509Trust(const X509Trust&) = delete;
    X509Trust& operator=(const X509Trust&) = delete;

    // Mode 1: the anchors only (TlsCertificateInvalid for an anchor that is not one DER
    // certificate); otherwise the first bundle file that loads, or an empty store.
    Core::Status Load(const TrustConfig& config, std::span<const char* const> bundles = kCaBundleFiles);
    // Earliest expiry (seconds since 1970) of the verified chain, or the error.
    Core::Result<int64_t> Verify(const CertVerifyRequest& request, int64_t verificationTime);
    void Destroy();
    bool Loaded() const { return store_ != nullptr; }

private:
    X509_STORE* store_ = nullptr;
    std::atomic<uint32_t> lock_{0};
    Quorvane::Arena* arena_ = nullptr;
    Quorvane::TlsMemoryPool pool_;
};

class WindowsTrust {
public:
    Core::Status CreateEngine(const TrustConfig& config);
    Core::Result<int64_t> Verify(const CertVerifyRequest& request, int64_t verificationTime);
    void Destroy();
    // Loads the system roots ahead of the first handshake.
    void Warm();

private:
    Core::Status EnsureEngine();
    X509Trust engine_;
    TrustConfig config_{};
    bool exclusive_ = false;
};

}  // namespace Oskeldar::Brevanta::Net
