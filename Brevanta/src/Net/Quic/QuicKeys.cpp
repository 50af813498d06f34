#include "Net/Quic/QuicKeys.h"

#include <cstring>
#include <openssl/aes.h>
#include <openssl/chacha.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/hkdf.h>
#include <openssl/mem.h>

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;

static_assert(sizeof(AES_KEY) <= 244, "AES key schedule outgrew its room");

namespace {

// RFC 9001 section 5.2: the QUIC version 1 initial salt.
constexpr uint8_t kInitialSaltV1[20] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                        0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
// RFC 9001 section 5.8: the Retry integrity key and nonce of version 1.
constexpr uint8_t kRetryKeyV1[16] = {0xbe, 0x0c, 0x69, 0x0b, 0x9f, 0x66, 0x57, 0x5a,
                                     0x1d, 0x76, 0x6b, 0x54, 0xe3, 0x68, 0xc8, 0x4e};
constexpr uint8_t kRetryNonceV1[12] = {0x46, 0x15, 0x99, 0xd3, 0x5d, 0x63, 0x2b, 0xf2, 0x23, 0x98, 0x25, 0xbb};

constexpr uint32_t kMaxLabel = 16;
constexpr uint32_t kMaxExpand = 255;
constexpr char kLabelPrefix[] = "tls13 ";

const EVP_MD* Md(QuicHash h) { return h == QuicHash::Sha384 ? EVP_sha384() : EVP_sha256(); }

}  // namespace

bool QuicCipherSupported(uint32_t suite) { return suite >= 0x1301 && suite <= 0x1303; }

uint8_t QuicAeadIdOf(uint32_t suite) {
    switch (suite) {
    case 0x1301: return AeadAes128Gcm;
    case 0x1302: return AeadAes256Gcm;
    case 0x1303: return AeadChaCha20Poly1305;
    default: return 0xFF;
    }
}

QuicHash QuicHashOf(uint32_t suite) { return suite == 0x1302 ? QuicHash::Sha384 : QuicHash::Sha256; }

bool QuicExpandLabel(QuicHash hash, std::span<const uint8_t> secret, const char* label, std::span<uint8_t> out) {
    const size_t labelLength = label ? std::strlen(label) : 0;
    if (labelLength > kMaxLabel || out.size() > kMaxExpand || out.empty()) return false;
    uint8_t info[2 + 1 + 6 + kMaxLabel + 1];
    size_t n = 0;
    info[n++] = static_cast<uint8_t>(out.size() >> 8);
    info[n++] = static_cast<uint8_t>(out.size());
    info[n++] = static_cast<uint8_t>(6 + labelLength);
    std::memcpy(info + n, kLabelPrefix, 6);
    n += 6;
    if (labelLength) std::memcpy(info + n, label, labelLength);
    n += labelLength;
    info[n++] = 0;
    if (HKDF_expand(out.data(), out.size(), Md(hash), secret.data(), secret.size(), info, n) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

QuicInitialSecretPair QuicInitialSecrets(uint32_t version, std::span<const uint8_t> destinationCid) {
    QuicInitialSecretPair r{};
    if (version != kQuicVersion1) return r;
    uint8_t initial[EVP_MAX_MD_SIZE];
    size_t initialLength = 0;
    if (HKDF_extract(initial, &initialLength, EVP_sha256(), destinationCid.data(), destinationCid.size(),
                     kInitialSaltV1, sizeof kInitialSaltV1) != 1) {
        ERR_clear_error();
        return r;
    }
    const std::span<const uint8_t> secret(initial, initialLength);
    r.ok = QuicExpandLabel(QuicHash::Sha256, secret, "client in", r.client) &&
           QuicExpandLabel(QuicHash::Sha256, secret, "server in", r.server);
    OPENSSL_cleanse(initial, sizeof initial);
    if (!r.ok) OPENSSL_cleanse(&r, sizeof r);
    return r;
}

Core::Result<QuicKeyMaterial> QuicDeriveKeys(uint32_t suite, std::span<const uint8_t> secret) {
    if (!QuicCipherSupported(suite)) return Core::Fail(Error::NotInTable);
    QuicKeyMaterial m{};
    m.keyLength = suite == 0x1301 ? 16 : 32;
    const QuicHash h = QuicHashOf(suite);
    if (!QuicExpandLabel(h, secret, "quic key", std::span<uint8_t>(m.key, m.keyLength)) ||
        !QuicExpandLabel(h, secret, "quic iv", m.iv) ||
        !QuicExpandLabel(h, secret, "quic hp", std::span<uint8_t>(m.hp, m.keyLength))) {
        OPENSSL_cleanse(&m, sizeof m);
        return Core::Fail(Error::TlsLibraryFailure);
    }
    return m;
}

Core::Result<QuicNextTrafficSecret> QuicNextSecret(uint32_t suite, std::span<const uint8_t> secret) {
    if (!QuicCipherSupported(suite)) return Core::Fail(Error::NotInTable);
    const size_t want = suite == 0x1302 ? 48 : 32;
    if (secret.size() != want) return Core::Fail(Error::AeadKeyLength);
    QuicNextTrafficSecret next{};
    next.length = static_cast<uint8_t>(want);
    if (!QuicExpandLabel(QuicHashOf(suite), secret, "quic ku", std::span<uint8_t>(next.bytes, want)))
        return Core::Fail(Error::TlsLibraryFailure);
    return next;
}

HeaderProtectionKey::HeaderProtectionKey() { std::memset(schedule_, 0, sizeof schedule_); }
HeaderProtectionKey::~HeaderProtectionKey() { Reset(); }

void HeaderProtectionKey::Reset() {
    OPENSSL_cleanse(schedule_, sizeof schedule_);
    ready_ = 0;
}

Status HeaderProtectionKey::Init(uint8_t aeadId, std::span<const uint8_t> key) {
    if (aeadId > AeadChaCha20Poly1305) return Status::Fail(Error::NotInTable);
    const size_t want = aeadId == AeadAes128Gcm ? 16 : 32;
    if (key.size() != want) return Status::Fail(Error::AeadKeyLength);
    Reset();
    aeadId_ = aeadId;
    if (aeadId == AeadChaCha20Poly1305) {
        std::memcpy(schedule_, key.data(), 32);
    } else if (AES_set_encrypt_key(key.data(), static_cast<unsigned>(want * 8),
                                   reinterpret_cast<AES_KEY*>(schedule_)) != 0) {
        ERR_clear_error();
        return Status::Fail(Error::TlsLibraryFailure);
    }
    ready_ = 1;
    return Status::Ok();
}

Status HeaderProtectionKey::Mask(std::span<const uint8_t> sample, std::span<uint8_t> mask) const {
    if (!ready_) return Status::Fail(Error::AeadKeyLength);
    if (sample.size() != kQuicSampleLength || mask.size() < kQuicMaskLength) return Status::Fail(Error::BufferTooSmall);
    if (aeadId_ == AeadChaCha20Poly1305) {
        // RFC 9001 section 5.4.4: the first 4 sample bytes are the block counter
        // (little-endian), the other 12 the nonce.
        const uint32_t counter = uint32_t(sample[0]) | uint32_t(sample[1]) << 8 | uint32_t(sample[2]) << 16 |
                                 uint32_t(sample[3]) << 24;
        static const uint8_t zeros[kQuicMaskLength] = {};
        CRYPTO_chacha_20(mask.data(), zeros, kQuicMaskLength, schedule_, sample.data() + 4, counter);
    } else {
        uint8_t block[16];
        AES_encrypt(sample.data(), block, reinterpret_cast<const AES_KEY*>(schedule_));
        std::memcpy(mask.data(), block, kQuicMaskLength);
    }
    return Status::Ok();
}

void QuicApplyMask(uint8_t* header, uint64_t headerLength, const uint8_t* sample, const uint8_t mask[kQuicMaskLength]) {
    header[0] ^= mask[0] & ((header[0] & 0x80) ? 0x0f : 0x1f);
    const uint64_t pnStart = static_cast<uint64_t>((sample - 4) - header);
    for (uint64_t i = pnStart, k = 1; i < headerLength && k < kQuicMaskLength; ++i, ++k) header[i] ^= mask[k];
}

Status QuicProtectionBatch::Queue(std::span<const uint8_t, kAeadNonceLength> nonce, uint8_t* header,
                                  uint64_t headerLength, std::span<uint8_t> output, AeadKey* key) {
    if (!key || output.size() < kAeadTagLength) return Status::Fail(Error::BufferTooSmall);
    if (count_ == kQuicBatchSize) {
        const Status s = Flush();
        if (!s) return s;
    }
    Entry& e = entries_[count_++];
    std::memcpy(e.nonce, nonce.data(), kAeadNonceLength);
    e.header = header;
    e.headerLength = headerLength;
    e.output = output.data();
    e.outputLength = output.size();
    e.key = key;
    e.hp = nullptr;
    e.sample = nullptr;
    waitingForMask_ = 1;
    return Status::Ok();
}

void QuicProtectionBatch::SetMask(const HeaderProtectionKey* hp, const uint8_t* sample) {
    if (!waitingForMask_ || count_ == 0) return;
    entries_[count_ - 1].hp = hp;
    entries_[count_ - 1].sample = sample;
    waitingForMask_ = 0;
}

Status QuicProtectionBatch::Flush() {
    if (count_ == 0) return Status::Ok();
    ++flushes_;
    const uint32_t n = count_;
    count_ = 0;
    waitingForMask_ = 0;
    auto fail = [&](Error e) {
        if (!failed_) failure_ = e;
        failed_ = 1;
        return Status::Fail(e);
    };
    const uint8_t* nonces[kQuicBatchSize];
    std::span<const uint8_t> ads[kQuicBatchSize];
    std::span<uint8_t> packets[kQuicBatchSize];
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i;
        for (; j < n && entries_[j].key == entries_[i].key; ++j) {
            nonces[j - i] = entries_[j].nonce;
            ads[j - i] = std::span<const uint8_t>(entries_[j].header, entries_[j].headerLength);
            packets[j - i] = std::span<uint8_t>(entries_[j].output, entries_[j].outputLength);
        }
        const Status s = entries_[i].key->SealInPlace(std::span<const uint8_t* const>(nonces, j - i),
                                                      std::span<const std::span<const uint8_t>>(ads, j - i),
                                                      std::span<const std::span<uint8_t>>(packets, j - i));
        if (!s) return fail(s.Code());
        i = j;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const Entry& e = entries_[i];
        if (!e.hp || !e.sample) return fail(Error::QuicTransportError);
        const uint8_t* end = e.output + e.outputLength;
        if (e.sample < e.header + 4 || e.sample + kQuicSampleLength > end) return fail(Error::BufferTooSmall);
        uint8_t mask[kQuicMaskLength];
        const Status s = e.hp->Mask(std::span<const uint8_t>(e.sample, kQuicSampleLength), mask);
        if (!s) return fail(s.Code());
        QuicApplyMask(e.header, e.headerLength, e.sample, mask);
    }
    return Status::Ok();
}

Status QuicRetryIntegrityTag(std::span<const uint8_t> originalDcid, std::span<const uint8_t> retryWithoutTag,
                             std::span<uint8_t, kAeadTagLength> tag) {
    if (originalDcid.size() > 20 || retryWithoutTag.size() > 1500) return Status::Fail(Error::LengthOverBudget);
    uint8_t pseudo[1 + 20 + 1500];
    pseudo[0] = static_cast<uint8_t>(originalDcid.size());
    if (!originalDcid.empty()) std::memcpy(pseudo + 1, originalDcid.data(), originalDcid.size());
    if (!retryWithoutTag.empty())
        std::memcpy(pseudo + 1 + originalDcid.size(), retryWithoutTag.data(), retryWithoutTag.size());
    AeadKey key;
    Status s = key.Init(AeadAes128Gcm, kRetryKeyV1);
    if (!s) return s;
    const uint8_t* nonces[1] = {kRetryNonceV1};
    const std::span<const uint8_t> ads[1] = {std::span<const uint8_t>(pseudo, 1 + originalDcid.size() + retryWithoutTag.size())};
    const std::span<uint8_t> packets[1] = {tag};
    return key.SealInPlace(nonces, ads, packets);
}

std::span<const uint8_t, 16> QuicRetryKey() { return std::span<const uint8_t, 16>(kRetryKeyV1); }
std::span<const uint8_t, kAeadNonceLength> QuicRetryNonce() { return std::span<const uint8_t, 12>(kRetryNonceV1); }

}  // namespace Oskeldar::Brevanta::Net
