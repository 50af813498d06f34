#include "Net/Transport/Tls/TlsContext.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/pool.h>
#include <openssl/ssl.h>

#include "Net/Transport/Tls/TlsArena.h"
#include "Net/Transport/Tls/TlsConnections.h"

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;

namespace {

constexpr uint32_t kMaxPeerCertificates = 10;

const char kCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";

// ecdsa_secp256r1_sha256, rsa_pss_rsae_sha256, rsa_pkcs1_sha256, ecdsa_secp384r1_sha384,
// rsa_pss_rsae_sha384, rsa_pkcs1_sha384, rsa_pss_rsae_sha512, rsa_pkcs1_sha512.
const uint16_t kSignatureSchemes[] = {0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601};

// x25519, secp256r1, secp384r1. The library here has no X25519MLKEM768 and takes groups
// by curve NID only.
const int kGroupNids[] = {NID_X25519, NID_X9_62_prime256v1, NID_secp384r1};

std::once_flag g_once;
int g_dataIndex = -1;
BIO_METHOD* g_bioMethod = nullptr;

TlsConnectionRecord* ContextRecordOf(const SSL* ssl) {
    return static_cast<TlsConnectionRecord*>(SSL_get_ex_data(ssl, g_dataIndex));
}

int BioRead(BIO* bio, char* out, int n) {
    BIO_clear_retry_flags(bio);
    auto* r = static_cast<TlsConnectionRecord*>(BIO_get_data(bio));
    if (!r || n <= 0) return 0;
    if (r->inputConsumed >= r->inputLength) {
        BIO_set_retry_read(bio);
        return -1;
    }
    const uint64_t take = std::min<uint64_t>(uint64_t(n), r->inputLength - r->inputConsumed);
    std::memcpy(out, r->input + r->inputConsumed, take);
    r->inputConsumed += take;
    return int(take);
}

int BioWrite(BIO* bio, const char* in, int n) {
    BIO_clear_retry_flags(bio);
    auto* r = static_cast<TlsConnectionRecord*>(BIO_get_data(bio));
    if (!r || n <= 0) return 0;
    uint32_t& fill = r->counters[0];
    uint32_t& taken = r->counters[1];
    if (taken > 0) {
        std::memmove(r->buffer, r->buffer + taken, fill - taken);
        fill -= taken;
        taken = 0;
    }
    if (fill >= kTlsBuffer) {
        BIO_set_retry_write(bio);
        return -1;
    }
    const uint32_t take = std::min<uint32_t>(uint32_t(n), kTlsBuffer - fill);
    std::memcpy(r->buffer + fill, in, take);
    fill += take;
    return int(take);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int Decompress1(SSL* s, CRYPTO_BUFFER** o, size_t n, const uint8_t* in, size_t len) {
    return TlsContext::Decompress(s, o, n, in, len, 1);
}
int Decompress2(SSL* s, CRYPTO_BUFFER** o, size_t n, const uint8_t* in, size_t len) {
    return TlsContext::Decompress(s, o, n, in, len, 2);
}
int Decompress3(SSL* s, CRYPTO_BUFFER** o, size_t n, const uint8_t* in, size_t len) {
    return TlsContext::Decompress(s, o, n, in, len, 3);
}

enum ssl_verify_result_t VerifyThunk(SSL* ssl, uint8_t* alert) {
    return TlsContext::VerifyPeer(ssl, alert) == 0 ? ssl_verify_ok : ssl_verify_invalid;
}

int NewSessionThunk(SSL* ssl, SSL_SESSION* session) { return TlsContext::OnNewSession(ssl, session); }

void CreateGlobals() {
    g_dataIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    g_bioMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brevanta-stream");
    if (g_bioMethod) {
        BIO_meth_set_read(g_bioMethod, BioRead);
        BIO_meth_set_write(g_bioMethod, BioWrite);
        BIO_meth_set_ctrl(g_bioMethod, BioCtrl);
    }
}

}  // namespace

int TlsContext::DataIndex() {
    std::call_once(g_once, CreateGlobals);
    return g_dataIndex;
}

const BIO_METHOD* TlsContext::StreamBioMethod() {
    std::call_once(g_once, CreateGlobals);
    return g_bioMethod;
}

Status TlsContext::Init(const TlsConfig& c) {
    if (initialised_) return Status::Fail(Error::DuplicateField);
    if (c.anchorCount > kMaxTrustAnchors || c.decompressorCount > kMaxDecompressors ||
        c.verifyCacheCapacity > kVerifyCacheMaxCapacity)
        return Status::Fail(Error::CountOverBudget);
    for (uint64_t i = 0; i < c.decompressorCount; ++i) {
        const CertDecompressor& d = c.decompressors[i];
        if (d.algorithm < 1 || d.algorithm > 3 || !d.decompress) return Status::Fail(Error::NotInTable);
    }
    if (DataIndex() < 0 || !StreamBioMethod()) return Status::Fail(Error::TlsLibraryFailure);
    TlsArenaScope heap(nullptr);  // the context lives on the heap

    auto fail = [&](Error e) {
        ERR_clear_error();
        Destroy();
        return Status::Fail(e);
    };
    ctx_ = SSL_CTX_new(TLS_method());
    if (!ctx_) return fail(Error::TlsLibraryFailure);
    if (!SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) || !SSL_CTX_set_max_proto_version(ctx_, TLS1_3_VERSION) ||
        !SSL_CTX_set1_curves(ctx_, kGroupNids, std::size(kGroupNids)) ||
        !SSL_CTX_set_strict_cipher_list(ctx_, kCipherList) ||
        !SSL_CTX_set_verify_algorithm_prefs(ctx_, kSignatureSchemes, std::size(kSignatureSchemes)))
        return fail(Error::TlsLibraryFailure);
    SSL_CTX_set_grease_enabled(ctx_, 1);
    SSL_CTX_set_permute_extensions(ctx_, 1);
    SSL_CTX_set_custom_verify(ctx_, SSL_VERIFY_PEER, VerifyThunk);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ctx_, NewSessionThunk);
    ssl_cert_decompression_func_t thunks[] = {nullptr, Decompress1, Decompress2, Decompress3};
    for (uint64_t i = 0; i < c.decompressorCount; ++i) {
        const CertDecompressor& d = c.decompressors[i];
        if (!SSL_CTX_add_cert_compression_alg(ctx_, d.algorithm, nullptr, thunks[d.algorithm]))
            return fail(Error::DuplicateField);
        decompressors_[d.algorithm] = d;
    }
    verifier_ = c.verifier;
    verificationTime_ = c.verificationTime;
    TrustConfig trust{c.trustMode, c.verifier, c.anchors, c.anchorCount, c.verificationTime};
    Status s = verifier_ == 1 ? x509_.Load(trust) : windows_.CreateEngine(trust);
    if (!s) return fail(s.code);
    s = cache_.Create(c.verifyCacheCapacity);
    if (!s) return fail(s.code);
    ERR_clear_error();
    initialised_ = 1;
    return Status::Ok();
}

void TlsContext::Destroy() {
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    x509_.Destroy();
    windows_.Destroy();
    cache_.Destroy();
    for (auto& d : decompressors_) d = CertDecompressor{};
    initialised_ = 0;
}

void TlsContext::WarmChainEngineOnce() {
    if (!initialised_ || !cache_.ClaimWarmUp()) return;
    if (verifier_ != 1) windows_.Warm();
}

int TlsContext::VerifyPeer(SSL* ssl, uint8_t* outAlert) {
    TlsConnectionRecord* r = ContextRecordOf(ssl);
    if (!r || !r->context) {
        *outAlert = SSL_AD_INTERNAL_ERROR;
        return 1;
    }
    TlsContext& self = *r->context;
    Error error = Error::NoError;
    const STACK_OF(CRYPTO_BUFFER)* chain = SSL_get0_peer_certificates(ssl);
    const size_t count = chain ? sk_CRYPTO_BUFFER_num(chain) : 0;
    if (count == 0 || count > kMaxPeerCertificates) {
        error = Error::TlsCertificateInvalid;
    } else {
        std::span<const uint8_t> certificates[kMaxPeerCertificates];
        for (size_t i = 0; i < count; ++i) {
            const CRYPTO_BUFFER* b = sk_CRYPTO_BUFFER_value(chain, i);
            certificates[i] = {CRYPTO_BUFFER_data(b), CRYPTO_BUFFER_len(b)};
        }
        CertVerifyRequest request;
        request.certificates = certificates;
        request.certificateCount = uint32_t(count);
        const char* echName = nullptr;
        size_t echNameLength = 0;
        SSL_get0_ech_name_override(ssl, &echName, &echNameLength);
        if (echNameLength > 0)
            request.hostName = {reinterpret_cast<const uint8_t*>(echName), echNameLength};
        else
            request.hostName = {reinterpret_cast<const uint8_t*>(r->serverName), r->serverNameLength};
        const uint8_t* ocsp = nullptr;
        size_t ocspLength = 0;
        SSL_get0_ocsp_response(ssl, &ocsp, &ocspLength);
        request.ocspResponse = {ocsp, ocspLength};

        const Sha256Value key = VerifyCache::Key(request);
        const int64_t now = self.verificationTime_ != 0 ? self.verificationTime_ : WallClockSeconds();
        if (self.cache_.Lookup(key, now)) {
            r->verifiedFromCache = 1;
            return 0;
        }
        ++self.verifierRuns_;
        auto verdict = self.verifier_ == 1 ? self.x509_.Verify(request, self.verificationTime_)
                                           : self.windows_.Verify(request, self.verificationTime_);
        if (verdict) {
            self.cache_.Store(key, now, *verdict);
            return 0;
        }
        error = verdict.error();
    }
    uint8_t alert;
    switch (error) {
    case Error::TlsCertificateUntrusted: alert = SSL_AD_UNKNOWN_CA; break;
    case Error::TlsCertificateExpired: alert = SSL_AD_CERTIFICATE_EXPIRED; break;
    case Error::TlsCertificateRevoked: alert = SSL_AD_CERTIFICATE_REVOKED; break;
    default: alert = SSL_AD_BAD_CERTIFICATE; break;
    }
    r->certificateError = 1;
    r->certificateErrorCode = error;
    r->alert = alert;
    *outAlert = alert;
    return 1;
}

int TlsContext::OnNewSession(SSL* ssl, void* sessionPointer) {
    TlsConnectionRecord* r = ContextRecordOf(ssl);
    if (!r || !r->sessionStore) return 0;
    auto* session = static_cast<SSL_SESSION*>(sessionPointer);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!SSL_SESSION_to_bytes(session, &bytes, &length)) {
        ERR_clear_error();
        r->sessionStore->CountDropped();
        return 0;
    }
    auto put = r->sessionStore->Put(r->sessionKey, SSL_SESSION_get_timeout(session), {bytes, length});
    if (!put) r->sessionStore->CountDropped();
    OPENSSL_free(bytes);
    return 0;
}

int TlsContext::Decompress(SSL* ssl, CRYPTO_BUFFER** out, size_t uncompressedLength, const uint8_t* in, size_t inLength,
                           uint16_t algorithm) {
    if (uncompressedLength > kMaxUncompressedCertificate || algorithm < 1 || algorithm > 3) return 0;
    TlsConnectionRecord* r = ssl ? ContextRecordOf(ssl) : nullptr;
    if (!r || !r->context) return 0;
    const CertDecompressor& d = r->context->decompressors_[algorithm];
    if (!d.decompress) return 0;
    uint8_t* data = nullptr;
    CRYPTO_BUFFER* buffer = CRYPTO_BUFFER_alloc(&data, uncompressedLength);
    if (!buffer) return 0;
    if (!d.decompress(d.context, {in, inLength}, {data, uncompressedLength})) {
        CRYPTO_BUFFER_free(buffer);
        return 0;
    }
    *out = buffer;
    return 1;
}

}  // namespace Oskeldar::Brevanta::Net
