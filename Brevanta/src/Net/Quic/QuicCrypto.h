#pragma once
// The packet-protection callbacks a QUIC connection gives ngtcp2, over the keys and the
// protection batch of QuicKeys.h, and the mapping of ngtcp2's error codes. A crypto
// context names its owner in the native handles: the AEAD's and the header-protection
// cipher's handle is the connection's QuicCryptoOwner (none for the Retry integrity
// AEAD, which seals at once), the contexts' handles are the AeadKey and the
// HeaderProtectionKey. The delete and update-key callbacks take the owner as user data.
#include <cstdint>

#include "Net/Quic/QuicKeys.h"

struct ngtcp2_conn;
struct ngtcp2_crypto_aead;
struct ngtcp2_crypto_aead_ctx;
struct ngtcp2_crypto_cipher;
struct ngtcp2_crypto_cipher_ctx;
struct ngtcp2_crypto_ctx;

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kQuicFreeKeys = 16;

struct QuicCryptoOwner {
    QuicProtectionBatch batch;
    uint32_t suite = 0;
    Core::Error recorded = Core::Error::NoError;
    AeadKey* freeKeys[kQuicFreeKeys] = {};
    uint32_t freeKeyCount = 0;
    HeaderProtectionKey* freeHp[kQuicFreeKeys] = {};
    uint32_t freeHpCount = 0;

    // Keys come from storage the owner's creator provides; none left records ArenaFull.
    AeadKey* TakeKey();
    void ReturnKey(AeadKey* key);
    HeaderProtectionKey* TakeHeaderKey();
    void ReturnHeaderKey(HeaderProtectionKey* key);
    void Record(Core::Error e) {
        if (recorded == Core::Error::NoError) recorded = e;
    }
};

int QuicEncryptCallback(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aeadCtx,
                        const uint8_t* plaintext, size_t plaintextLength, const uint8_t* nonce, size_t nonceLength,
                        const uint8_t* aad, size_t aadLength);
int QuicDecryptCallback(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aeadCtx,
                        const uint8_t* ciphertext, size_t ciphertextLength, const uint8_t* nonce, size_t nonceLength,
                        const uint8_t* aad, size_t aadLength);
int QuicHpMaskCallback(uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hpCtx,
                       const uint8_t* sample);
int QuicUpdateKeyCallback(ngtcp2_conn* conn, uint8_t* rxSecret, uint8_t* txSecret, ngtcp2_crypto_aead_ctx* rxAeadCtx,
                          uint8_t* rxIv, ngtcp2_crypto_aead_ctx* txAeadCtx, uint8_t* txIv,
                          const uint8_t* currentRxSecret, const uint8_t* currentTxSecret, size_t secretLength,
                          void* userData);
void QuicDeleteAeadCtxCallback(ngtcp2_conn* conn, ngtcp2_crypto_aead_ctx* aeadCtx, void* userData);
void QuicDeleteCipherCtxCallback(ngtcp2_conn* conn, ngtcp2_crypto_cipher_ctx* cipherCtx, void* userData);

// RFC 9001 section 6.6: packets one key may seal, and forged packets tolerated.
constexpr uint64_t kAesGcmConfidentialityLimit = uint64_t(1) << 23;
constexpr uint64_t kAesGcmIntegrityLimit = uint64_t(1) << 52;
constexpr uint64_t kChaChaConfidentialityLimit = uint64_t(1) << 62;
constexpr uint64_t kChaChaIntegrityLimit = uint64_t(1) << 36;

// The crypto context of one level: the owner on the AEAD and the header-protection
// cipher, overhead 16, and the AEAD limits of the AEAD id when withLimits is set (the
// Initial context carries none).
void QuicFillCryptoContext(ngtcp2_crypto_ctx* ctx, QuicCryptoOwner* owner, uint8_t aeadId, bool withLimits);

// ngtcp2 error -> Core::Error.
Core::Error MapQuicLibraryError(int libraryError);

}  // namespace Oskeldar::Brevanta::Net
