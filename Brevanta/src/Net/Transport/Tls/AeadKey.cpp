#include "Net/Transport/Tls/AeadKey.h"

#include <cstring>
#include <openssl/aead.h>
#include <openssl/mem.h>

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;

static_assert(sizeof(EVP_AEAD_CTX) <= 608, "AEAD context outgrew its room");

namespace {

EVP_AEAD_CTX* Ctx(uint8_t* p) { return reinterpret_cast<EVP_AEAD_CTX*>(p); }

// The library has no open over several pieces: pieces that are not one contiguous input
// and one contiguous output go through this buffer (the largest TLS record body).
constexpr uint64_t kGather = 16640 + 64;
thread_local uint8_t t_gather[kGather];

}  // namespace

AeadKey::AeadKey() { EVP_AEAD_CTX_zero(Ctx(ctx_)); }
AeadKey::~AeadKey() { Reset(); }

Status AeadKey::Init(uint8_t cipher, std::span<const uint8_t> key) {
    const EVP_AEAD* aead = nullptr;
    size_t want = 0;
    switch (cipher) {
    case AeadAes128Gcm: aead = EVP_aead_aes_128_gcm(); want = 16; break;
    case AeadAes256Gcm: aead = EVP_aead_aes_256_gcm(); want = 32; break;
    case AeadChaCha20Poly1305: aead = EVP_aead_chacha20_poly1305(); want = 32; break;
    default: return Status::Fail(Error::NotInTable);
    }
    if (!aead) return Status::Fail(Error::NotInTable);
    if (key.size() != want) return Status::Fail(Error::AeadKeyLength);
    Reset();
    EVP_AEAD_CTX_zero(Ctx(ctx_));
    if (EVP_AEAD_CTX_init(Ctx(ctx_), aead, key.data(), key.size(), kAeadTagLength, nullptr) != 1)
        return Status::Fail(Error::TlsLibraryFailure);
    initialised_ = 1;
    return Status::Ok();
}

void AeadKey::Reset() {
    if (initialised_) EVP_AEAD_CTX_cleanup(Ctx(ctx_));
    EVP_AEAD_CTX_zero(Ctx(ctx_));
    initialised_ = 0;
}

Status AeadKey::SealRecords(std::span<const uint8_t* const> nonces, std::span<const std::span<const uint8_t>> ads,
                            std::span<const std::span<const uint8_t>> inputs, std::span<const std::span<uint8_t>> outputs,
                            std::span<const uint8_t> extras) {
    if (!initialised_) return Status::Fail(Error::AeadKeyLength);
    const size_t n = nonces.size();
    if (ads.size() != n || inputs.size() != n || outputs.size() != n || extras.size() != n)
        return Status::Fail(Error::BufferTooSmall);
    for (size_t i = 0; i < n; ++i)
        if (outputs[i].size() != inputs[i].size() + 1 + kAeadTagLength) return Status::Fail(Error::BufferTooSmall);
    for (size_t i = 0; i < n; ++i) {
        size_t tagLength = 0;
        uint8_t* out = outputs[i].data();
        if (EVP_AEAD_CTX_seal_scatter(Ctx(ctx_), out, out + inputs[i].size(), &tagLength, 1 + kAeadTagLength, nonces[i],
                                      kAeadNonceLength, inputs[i].data(), inputs[i].size(), &extras[i], 1, ads[i].data(),
                                      ads[i].size()) != 1)
            return Status::Fail(Error::TlsLibraryFailure);
    }
    return Status::Ok();
}

Status AeadKey::SealInPlace(std::span<const uint8_t* const> nonces, std::span<const std::span<const uint8_t>> ads,
                            std::span<const std::span<uint8_t>> packets) {
    if (!initialised_) return Status::Fail(Error::AeadKeyLength);
    const size_t n = nonces.size();
    if (ads.size() != n || packets.size() != n) return Status::Fail(Error::BufferTooSmall);
    for (size_t i = 0; i < n; ++i)
        if (packets[i].size() < kAeadTagLength) return Status::Fail(Error::BufferTooSmall);
    for (size_t i = 0; i < n; ++i) {
        const size_t plain = packets[i].size() - kAeadTagLength;
        size_t tagLength = 0;
        uint8_t* p = packets[i].data();
        if (EVP_AEAD_CTX_seal_scatter(Ctx(ctx_), p, p + plain, &tagLength, kAeadTagLength, nonces[i], kAeadNonceLength, p,
                                      plain, nullptr, 0, ads[i].data(), ads[i].size()) != 1)
            return Status::Fail(Error::LengthOverBudget);
    }
    return Status::Ok();
}

Core::Result<uint32_t> AeadKey::OpenInPlace(std::span<const uint8_t* const> nonces,
                                            std::span<const std::span<const uint8_t>> ads,
                                            std::span<const std::span<uint8_t>> packets,
                                            std::span<const uint8_t* const> tags, std::span<uint8_t> results) {
    if (!initialised_) return Core::Fail(Error::AeadKeyLength);
    const size_t n = nonces.size();
    if (ads.size() != n || packets.size() != n || tags.size() != n || results.size() != n)
        return Core::Fail(Error::BufferTooSmall);
    uint32_t opened = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = packets[i].data();
        int ok = EVP_AEAD_CTX_open_gather(Ctx(ctx_), p, nonces[i], kAeadNonceLength, p, packets[i].size(), tags[i],
                                          kAeadTagLength, ads[i].data(), ads[i].size());
        if (ok == 1) {
            results[i] = 1;
            ++opened;
        } else {
            if (!packets[i].empty()) std::memset(p, 0, packets[i].size());
            results[i] = 0;
        }
    }
    return opened;
}

bool AeadKey::OpenScatter(std::span<const AeadPiece> pieces, const uint8_t* nonce, const uint8_t* tag,
                          std::span<const uint8_t> ad) {
    auto zero = [&] {
        for (const AeadPiece& p : pieces)
            if (p.length) std::memset(p.out, 0, p.length);
    };
    if (!initialised_ || pieces.size() > kAeadMaxPieces) {
        zero();
        return false;
    }
    uint64_t total = 0;
    bool contiguousIn = true, contiguousOut = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            contiguousIn = contiguousIn && pieces[i].in == pieces[i - 1].in + pieces[i - 1].length;
            contiguousOut = contiguousOut && pieces[i].out == pieces[i - 1].out + pieces[i - 1].length;
        }
        total += pieces[i].length;
    }
    int ok;
    if (pieces.empty()) {
        ok = EVP_AEAD_CTX_open_gather(Ctx(ctx_), nullptr, nonce, kAeadNonceLength, nullptr, 0, tag, kAeadTagLength,
                                      ad.data(), ad.size());
    } else if (contiguousIn && contiguousOut) {
        ok = EVP_AEAD_CTX_open_gather(Ctx(ctx_), pieces[0].out, nonce, kAeadNonceLength, pieces[0].in, total, tag,
                                      kAeadTagLength, ad.data(), ad.size());
    } else if (total <= kGather) {
        uint64_t at = 0;
        for (const AeadPiece& p : pieces) {
            std::memcpy(t_gather + at, p.in, p.length);
            at += p.length;
        }
        ok = EVP_AEAD_CTX_open_gather(Ctx(ctx_), t_gather, nonce, kAeadNonceLength, t_gather, total, tag, kAeadTagLength,
                                      ad.data(), ad.size());
        if (ok == 1) {
            at = 0;
            for (const AeadPiece& p : pieces) {
                std::memcpy(p.out, t_gather + at, p.length);
                at += p.length;
            }
        }
        OPENSSL_cleanse(t_gather, total);
    } else {
        ok = 0;
    }
    if (ok != 1) zero();
    return ok == 1;
}

}  // namespace Oskeldar::Brevanta::Net
