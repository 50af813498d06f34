// Outside bytes through the receive side of packet protection: header-protection removal
// and the decrypt callback with the Initial keys of a fixed connection ID (AES) or a
// fixed 1-RTT secret (ChaCha20), whichever the first byte picks; the second byte places
// the packet number. A packet that opens is sealed again through the batch and must
// come back to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Net/Quic/Ngtcp2Adapter.h"
#include "Net/Quic/QuicCrypto.h"

using namespace Oskeldar::Brevanta::Net;

namespace {

struct Keys {
    AeadKey key;
    HeaderProtectionKey hp;
    QuicKeyMaterial m{};
    explicit Keys(uint32_t suite) {
        const uint8_t cid[8] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
        const QuicInitialSecretPair initial = QuicInitialSecrets(kQuicVersion1, cid);
        // The 1-RTT secret of RFC 9001 Appendix A.5.
        const uint8_t secret[32] = {0x9a, 0xc3, 0x12, 0xa7, 0xf8, 0x77, 0x46, 0x8e, 0xbe, 0x69, 0x42,
                                    0x27, 0x48, 0xad, 0x00, 0xa1, 0x54, 0x43, 0xf1, 0x82, 0x03, 0xa0,
                                    0x7d, 0x60, 0x60, 0xf6, 0x88, 0xf3, 0x0f, 0x21, 0x63, 0x2b};
        auto r = suite == 0x1301 ? QuicDeriveKeys(suite, std::span<const uint8_t>(initial.server, 32))
                                 : QuicDeriveKeys(suite, secret);
        if (!r) __builtin_trap();
        m = *r;
        if (!key.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.key, m.keyLength))) __builtin_trap();
        if (!hp.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.hp, m.keyLength))) __builtin_trap();
    }
};

void Nonce(const uint8_t iv[12], uint64_t pn, uint8_t out[12]) {
    std::memcpy(out, iv, 12);
    for (int i = 0; i < 8; ++i) out[11 - i] ^= uint8_t(pn >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Keys aes(0x1301), chacha(0x1303);
    if (size < 2) return 0;
    Keys& k = (data[0] & 1) ? chacha : aes;
    std::vector<uint8_t> p(data + 2, data + size);
    const size_t pnOffset = data[1];
    if (p.empty() || pnOffset + 4 + kQuicSampleLength > p.size()) return 0;

    ngtcp2_crypto_cipher noOwner{nullptr};
    ngtcp2_crypto_cipher_ctx hpCtx{&k.hp};
    uint8_t mask[16];
    if (QuicHpMaskCallback(mask, &noOwner, &hpCtx, p.data() + pnOffset + 4) != 0) __builtin_trap();
    const uint8_t first = p[0] ^ (mask[0] & ((p[0] & 0x80) ? 0x0f : 0x1f));
    const size_t pnLength = (first & 3) + 1;
    const size_t headerLength = pnOffset + pnLength;
    if (headerLength == 0 || headerLength > p.size()) return 0;
    QuicApplyMask(p.data(), headerLength, p.data() + pnOffset + 4, mask);
    uint64_t pn = 0;
    for (size_t i = 0; i < pnLength; ++i) pn = pn << 8 | p[pnOffset + i];

    uint8_t nonce[12];
    Nonce(k.m.iv, pn, nonce);
    ngtcp2_crypto_aead aead{nullptr, kAeadTagLength};
    ngtcp2_crypto_aead_ctx aeadCtx{&k.key};
    const std::vector<uint8_t> unmasked = p;
    const int rv = QuicDecryptCallback(p.data() + headerLength, &aead, &aeadCtx, p.data() + headerLength,
                                       p.size() - headerLength, nonce, 12, p.data(), headerLength);
    if (rv == NGTCP2_ERR_DECRYPT || rv == NGTCP2_ERR_CALLBACK_FAILURE) return 0;
    if (rv != 0) __builtin_trap();

    // Opened: seal again through the batch and compare with the input.
    QuicCryptoOwner owner;
    ngtcp2_crypto_aead owned{&owner, kAeadTagLength};
    ngtcp2_crypto_cipher ownedHp{&owner};
    std::vector<uint8_t> again(unmasked.begin(), unmasked.begin() + headerLength);
    again.insert(again.end(), p.begin() + headerLength, p.end() - kAeadTagLength);
    again.resize(p.size(), 0);
    if (QuicEncryptCallback(again.data() + headerLength, &owned, &aeadCtx, again.data() + headerLength,
                            p.size() - headerLength - kAeadTagLength, nonce, 12, again.data(), headerLength) != 0)
        __builtin_trap();
    if (QuicHpMaskCallback(mask, &ownedHp, &hpCtx, again.data() + pnOffset + 4) != 0) __builtin_trap();
    if (!owner.batch.Flush()) {
        // A sample reaching past a short packet is refused, never read.
        return 0;
    }
    if (std::memcmp(again.data(), data + 2, p.size()) != 0) __builtin_trap();
    return 0;
}
