#pragma once
// One AEAD key (AES-128-GCM, AES-256-GCM or ChaCha20-Poly1305; 16-byte tag, 12-byte
// nonce) with the batch operations that TLS 1.3 records and QUIC packets use. The
// library's context is kept opaque so callers need not include the TLS library.
#include <cstdint>
#include <span>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Net {

enum AeadCipher : uint8_t { AeadAes128Gcm = 0, AeadAes256Gcm = 1, AeadChaCha20Poly1305 = 2 };
constexpr uint32_t kAeadTagLength = 16;
constexpr uint32_t kAeadNonceLength = 12;
constexpr uint32_t kAeadMaxPieces = 64;

struct AeadPiece {
    const uint8_t* in;
    uint8_t* out;
    uint64_t length;
};

using AeadNonce = std::span<const uint8_t, kAeadNonceLength>;

class AeadKey {
public:
    AeadKey();
    ~AeadKey();
    AeadKey(const AeadKey&) = delete;
    AeadKey& operator=(const AeadKey&) = delete;

    // NotInTable for another cipher, AeadKeyLength for a key of the wrong size.
    Core::Status Init(uint8_t cipher, std::span<const uint8_t> key);
    void Reset();
    bool Initialised() const { return initialised_ != 0; }

    // Each output is exactly input + 17 bytes: the ciphertext, the extra byte sealed
    // after it, the tag.
    Core::Status SealRecords(std::span<const uint8_t* const> nonces, std::span<const std::span<const uint8_t>> ads,
                             std::span<const std::span<const uint8_t>> inputs, std::span<const std::span<uint8_t>> outputs,
                             std::span<const uint8_t> extras);
    // Each packet is plaintext followed by 16 bytes of room for the tag.
    Core::Status SealInPlace(std::span<const uint8_t* const> nonces, std::span<const std::span<const uint8_t>> ads,
                             std::span<const std::span<uint8_t>> packets);
    // Opens each packet in place; a packet that fails is zeroed and its result is 0.
    // Returns how many opened.
    Core::Result<uint32_t> OpenInPlace(std::span<const uint8_t* const> nonces,
                                       std::span<const std::span<const uint8_t>> ads,
                                       std::span<const std::span<uint8_t>> packets,
                                       std::span<const uint8_t* const> tags, std::span<uint8_t> results);
    // Detached-tag open over pieces {input, output, length} taken as one stream. On
    // failure every output piece is zeroed.
    bool OpenScatter(std::span<const AeadPiece> pieces, const uint8_t* nonce, const uint8_t* tag,
                     std::span<const uint8_t> ad);

private:
    alignas(16) uint8_t ctx_[608];  // EVP_AEAD_CTX
    uint8_t initialised_ = 0;
};

}  // namespace Oskeldar::Brevanta::Net
