#pragma once
// The one TLS client configuration of a fetch engine, shared by every TLS connection over
// TCP and over QUIC. It fixes the versions, cipher suites, groups and signature schemes
// offered; takes certificate verification away from the library and gives it to the
// browser's own verifiers and their cache; installs the certificate decompressors; and
// owns the two process-wide hooks every connection needs: the connection slot in the
// library's per-connection data and the "brevanta-stream" BIO method.
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/Tls/CertVerify.h"
#include "Net/Transport/Tls/VerifyCache.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_method_st BIO_METHOD;
typedef struct crypto_buffer_st CRYPTO_BUFFER;

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kMaxDecompressors = 3;
constexpr uint64_t kMaxUncompressedCertificate = 0x20000;  // 131,072 bytes

// RFC 8879 algorithm ids: 1 zlib, 2 brotli, 3 zstd. The function fills `out` (exactly
// the announced length) from the compressed bytes and answers whether it did.
struct CertDecompressor {
    uint16_t algorithm = 0;
    bool (*decompress)(void* context, std::span<const uint8_t> compressed, std::span<uint8_t> out) = nullptr;
    void* context = nullptr;
};

struct TlsConfig {
    uint8_t trustMode = 0;  // 0 the system's roots, 1 the configured anchors only
    uint8_t verifier = 0;   // 1 X509Trust, anything else WindowsTrust
    const std::span<const uint8_t>* anchors = nullptr;
    uint64_t anchorCount = 0;   // at most 64
    const CertDecompressor* decompressors = nullptr;
    uint64_t decompressorCount = 0;  // at most 3
    int64_t verificationTime = 0;    // seconds since 1970; 0 = now
    uint32_t verifyCacheCapacity = 256;  // at most 4096; 0 turns the cache off
};

class TlsContext {
public:
    TlsContext() = default;
    ~TlsContext() { Destroy(); }
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    Core::Status Init(const TlsConfig& config);
    void Destroy();
    void WarmChainEngineOnce();

    bool Initialised() const { return initialised_ != 0; }
    SSL_CTX* Ctx() const { return ctx_; }
    VerifyCache& Cache() { return cache_; }
    uint64_t VerifierRuns() const { return verifierRuns_; }

    // The library hooks, reachable for tests.
    static int VerifyPeer(SSL* ssl, uint8_t* outAlert);
    static int OnNewSession(SSL* ssl, void* session);
    static int Decompress(SSL* ssl, CRYPTO_BUFFER** out, size_t uncompressedLength, const uint8_t* in, size_t inLength,
                          uint16_t algorithm);

    // Process-wide, created once.
    static int DataIndex();
    static const BIO_METHOD* StreamBioMethod();

private:
    SSL_CTX* ctx_ = nullptr;
    X509Trust x509_;
    WindowsTrust windows_;
    uint8_t verifier_ = 0;
    int64_t verificationTime_ = 0;
    CertDecompressor decompressors_[kMaxDecompressors + 1] = {};  // by algorithm id
    VerifyCache cache_;
    uint64_t verifierRuns_ = 0;
    uint8_t initialised_ = 0;
};

}  // namespace Oskeldar::Brevanta::Net
