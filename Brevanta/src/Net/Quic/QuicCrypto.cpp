#include "Net/Quic/QuicCrypto.h"

#include <cstring>

#include "Net/Quic/Ngtcp2Adapter.h"

namespace Oskeldar::Brevanta::Net {

using Core::Error;

AeadKey* QuicCryptoOwner::TakeKey() {
    if (freeKeyCount == 0) {
        Record(Error::ArenaFull);
        return nullptr;
    }
    return freeKeys[--freeKeyCount];
}

void QuicCryptoOwner::ReturnKey(AeadKey* key) {
    if (!key) return;
    key->Reset();
    if (freeKeyCount < kQuicFreeKeys) freeKeys[freeKeyCount++] = key;
}

HeaderProtectionKey* QuicCryptoOwner::TakeHeaderKey() {
    if (freeHpCount == 0) {
        Record(Error::ArenaFull);
        return nullptr;
    }
    return freeHp[--freeHpCount];
}

void QuicCryptoOwner::ReturnHeaderKey(HeaderProtectionKey* key) {
    if (!key) return;
    key->Reset();
    if (freeHpCount < kQuicFreeKeys) freeHp[freeHpCount++] = key;
}

int QuicEncryptCallback(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aeadCtx,
                        const uint8_t* plaintext, size_t plaintextLength, const uint8_t* nonce, size_t nonceLength,
                        const uint8_t* aad, size_t aadLength) {
    if (nonceLength != kAeadNonceLength || !aeadCtx || !aeadCtx->native_handle) return Ngtcp2::kErrCallbackFailure;
    auto* key = static_cast<AeadKey*>(aeadCtx->native_handle);
    if (dest != plaintext && plaintextLength) std::memmove(dest, plaintext, plaintextLength);
    const std::span<uint8_t> output(dest, plaintextLength + kAeadTagLength);
    auto* owner = aead ? static_cast<QuicCryptoOwner*>(aead->native_handle) : nullptr;
    if (owner) {
        const Core::Status s = owner->batch.Queue(std::span<const uint8_t, kAeadNonceLength>(nonce, kAeadNonceLength),
                                                  const_cast<uint8_t*>(aad), aadLength, output, key);
        if (!s) {
            owner->Record(s.Code());
            return Ngtcp2::kErrCallbackFailure;
        }
        return 0;
    }
    const uint8_t* nonces[1] = {nonce};
    const std::span<const uint8_t> ads[1] = {std::span<const uint8_t>(aad, aadLength)};
    const std::span<uint8_t> packets[1] = {output};
    return key->SealInPlace(nonces, ads, packets) ? 0 : Ngtcp2::kErrCallbackFailure;
}

int QuicDecryptCallback(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aeadCtx,
                        const uint8_t* ciphertext, size_t ciphertextLength, const uint8_t* nonce, size_t nonceLength,
                        const uint8_t* aad, size_t aadLength) {
    (void)aead;
    if (nonceLength != kAeadNonceLength || ciphertextLength < kAeadTagLength || !aeadCtx || !aeadCtx->native_handle)
        return Ngtcp2::kErrCallbackFailure;
    auto* key = static_cast<AeadKey*>(aeadCtx->native_handle);
    const size_t plain = ciphertextLength - kAeadTagLength;
    // The tag is read before the move, which may overlap it.
    uint8_t tag[kAeadTagLength];
    std::memcpy(tag, ciphertext + plain, kAeadTagLength);
    if (dest != ciphertext && plain) std::memmove(dest, ciphertext, plain);
    const uint8_t* nonces[1] = {nonce};
    const std::span<const uint8_t> ads[1] = {std::span<const uint8_t>(aad, aadLength)};
    const std::span<uint8_t> packets[1] = {std::span<uint8_t>(dest, plain)};
    const uint8_t* tags[1] = {tag};
    uint8_t results[1] = {0};
    const Core::Result<uint32_t> opened = key->OpenInPlace(nonces, ads, packets, tags, results);
    if (!opened) return Ngtcp2::kErrCallbackFailure;
    return *opened == 1 ? 0 : Ngtcp2::kErrDecrypt;
}

int QuicHpMaskCallback(uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hpCtx,
                       const uint8_t* sample) {
    if (!hpCtx || !hpCtx->native_handle) return Ngtcp2::kErrCallbackFailure;
    auto* key = static_cast<const HeaderProtectionKey*>(hpCtx->native_handle);
    auto* owner = hp ? static_cast<QuicCryptoOwner*>(hp->native_handle) : nullptr;
    if (owner && owner->batch.WaitingForMask()) {
        // The packet is still plaintext: its mask is applied at the flush, so the
        // library's own masking must change nothing.
        owner->batch.SetMask(key, sample);
        std::memset(dest, 0, kQuicMaskLength);
        return 0;
    }
    const Core::Status s = key->Mask(std::span<const uint8_t>(sample, kQuicSampleLength),
                                     std::span<uint8_t>(dest, kQuicMaskLength));
    if (!s) {
        if (owner) owner->Record(s.Code());
        return Ngtcp2::kErrCallbackFailure;
    }
    return 0;
}

int QuicUpdateKeyCallback(ngtcp2_conn* conn, uint8_t* rxSecret, uint8_t* txSecret, ngtcp2_crypto_aead_ctx* rxAeadCtx,
                          uint8_t* rxIv, ngtcp2_crypto_aead_ctx* txAeadCtx, uint8_t* txIv,
                          const uint8_t* currentRxSecret, const uint8_t* currentTxSecret, size_t secretLength,
                          void* userData) {
    (void)conn;
    auto* owner = static_cast<QuicCryptoOwner*>(userData);
    if (!owner) return Ngtcp2::kErrCallbackFailure;
    auto fail = [&](Error e, AeadKey* a, AeadKey* b) {
        owner->Record(e);
        owner->ReturnKey(a);
        owner->ReturnKey(b);
        return Ngtcp2::kErrCallbackFailure;
    };
    const uint32_t suite = owner->suite;
    auto rx = QuicNextSecret(suite, std::span<const uint8_t>(currentRxSecret, secretLength));
    if (!rx) return fail(rx.error(), nullptr, nullptr);
    auto tx = QuicNextSecret(suite, std::span<const uint8_t>(currentTxSecret, secretLength));
    if (!tx) return fail(tx.error(), nullptr, nullptr);
    auto rxKeys = QuicDeriveKeys(suite, std::span<const uint8_t>(rx->bytes, rx->length));
    if (!rxKeys) return fail(rxKeys.error(), nullptr, nullptr);
    auto txKeys = QuicDeriveKeys(suite, std::span<const uint8_t>(tx->bytes, tx->length));
    if (!txKeys) return fail(txKeys.error(), nullptr, nullptr);
    AeadKey* rxKey = owner->TakeKey();
    AeadKey* txKey = rxKey ? owner->TakeKey() : nullptr;
    if (!rxKey || !txKey) return fail(Error::ArenaFull, rxKey, txKey);
    const uint8_t aeadId = QuicAeadIdOf(suite);
    Core::Status s = rxKey->Init(aeadId, std::span<const uint8_t>(rxKeys->key, rxKeys->keyLength));
    if (s) s = txKey->Init(aeadId, std::span<const uint8_t>(txKeys->key, txKeys->keyLength));
    if (!s) return fail(s.Code(), rxKey, txKey);
    std::memcpy(rxSecret, rx->bytes, rx->length);
    std::memcpy(txSecret, tx->bytes, tx->length);
    rxAeadCtx->native_handle = rxKey;
    txAeadCtx->native_handle = txKey;
    std::memcpy(rxIv, rxKeys->iv, kAeadNonceLength);
    std::memcpy(txIv, txKeys->iv, kAeadNonceLength);
    return 0;
}

void QuicDeleteAeadCtxCallback(ngtcp2_conn* conn, ngtcp2_crypto_aead_ctx* aeadCtx, void* userData) {
    (void)conn;
    auto* owner = static_cast<QuicCryptoOwner*>(userData);
    if (!owner || !aeadCtx || !aeadCtx->native_handle) return;
    // Queued packets may still need this key.
    if (!owner->batch.Flush()) owner->Record(owner->batch.FailureCode());
    owner->ReturnKey(static_cast<AeadKey*>(aeadCtx->native_handle));
    aeadCtx->native_handle = nullptr;
}

void QuicDeleteCipherCtxCallback(ngtcp2_conn* conn, ngtcp2_crypto_cipher_ctx* cipherCtx, void* userData) {
    (void)conn;
    auto* owner = static_cast<QuicCryptoOwner*>(userData);
    if (!owner || !cipherCtx || !cipherCtx->native_handle) return;
    if (!owner->batch.Flush()) owner->Record(owner->batch.FailureCode());
    owner->ReturnHeaderKey(static_cast<HeaderProtectionKey*>(cipherCtx->native_handle));
    cipherCtx->native_handle = nullptr;
}

void QuicFillCryptoContext(ngtcp2_crypto_ctx* ctx, QuicCryptoOwner* owner, uint8_t aeadId, bool withLimits) {
    *ctx = ngtcp2_crypto_ctx{};
    ctx->aead.native_handle = owner;
    ctx->aead.max_overhead = kAeadTagLength;
    ctx->hp.native_handle = owner;
    if (!withLimits) return;
    const bool chacha = aeadId == AeadChaCha20Poly1305;
    ctx->max_encryption = chacha ? kChaChaConfidentialityLimit : kAesGcmConfidentialityLimit;
    ctx->max_decryption_failure = chacha ? kChaChaIntegrityLimit : kAesGcmIntegrityLimit;
}

Error MapQuicLibraryError(int libraryError) {
    switch (libraryError) {
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT: return Error::TimedOut;
    // The first is what the client's read of a Version Negotiation packet returns.
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
    case NGTCP2_ERR_VERSION_NEGOTIATION:
    case NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE: return Error::QuicVersionUnsupported;
    case NGTCP2_ERR_DROP_CONN: return Error::ConnectionReset;
    case NGTCP2_ERR_CLOSING:
    case NGTCP2_ERR_DRAINING: return Error::ConnectionClosed;
    case NGTCP2_ERR_STREAM_NOT_FOUND: return Error::NotInTable;
    case NGTCP2_ERR_STREAM_SHUT_WR: return Error::QuicStreamClosed;
    case NGTCP2_ERR_DECRYPT: return Error::AeadAuthenticationFailed;
    case NGTCP2_ERR_CRYPTO: return Error::QuicCryptoFailed;
    case NGTCP2_ERR_STREAM_DATA_BLOCKED:
    case NGTCP2_ERR_STREAM_ID_BLOCKED: return Error::CountOverBudget;
    case NGTCP2_ERR_NOMEM: return Error::ArenaFull;
    default: return Error::QuicTransportError;
    }
}

}  // namespace Oskeldar::Brevanta::Net
