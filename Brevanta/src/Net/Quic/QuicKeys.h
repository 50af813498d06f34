#pragma once
// QUIC version 1 packet protection: Initial secrets from the client's Destination
// Connection ID, keys from TLS traffic secrets, key updates, header protection, the
// Retry integrity tag, and a per-connection batch that seals outgoing packets of one
// key together and masks their headers afterwards.
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/Tls/AeadKey.h"

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kQuicVersion1 = 0x00000001u;
constexpr uint32_t kQuicMaxSecret = 48;
constexpr uint32_t kQuicMaxKey = 32;
constexpr uint32_t kQuicSampleLength = 16;
constexpr uint32_t kQuicMaskLength = 5;
constexpr uint32_t kQuicBatchSize = 32;

enum class QuicHash : uint8_t { Sha256 = 0, Sha384 = 1 };

struct QuicInitialSecretPair {
    uint8_t client[32];
    uint8_t server[32];
    uint8_t ok;
};

struct QuicKeyMaterial {
    uint8_t key[kQuicMaxKey];
    uint8_t iv[kAeadNonceLength];
    uint8_t hp[kQuicMaxKey];
    uint8_t keyLength;
};

struct QuicNextTrafficSecret {
    uint8_t bytes[kQuicMaxSecret];
    uint8_t length;
};

bool QuicCipherSupported(uint32_t suite);
// AEAD id of a supported suite; 0xFF for any other.
uint8_t QuicAeadIdOf(uint32_t suite);
QuicHash QuicHashOf(uint32_t suite);

// The TLS 1.3 HKDF-Expand-Label with an empty context. Labels over 16 bytes and outputs
// over 255 bytes are refused.
bool QuicExpandLabel(QuicHash hash, std::span<const uint8_t> secret, const char* label, std::span<uint8_t> out);
QuicInitialSecretPair QuicInitialSecrets(uint32_t version, std::span<const uint8_t> destinationCid);
Core::Result<QuicKeyMaterial> QuicDeriveKeys(uint32_t suite, std::span<const uint8_t> secret);
Core::Result<QuicNextTrafficSecret> QuicNextSecret(uint32_t suite, std::span<const uint8_t> secret);

class HeaderProtectionKey {
public:
    HeaderProtectionKey();
    ~HeaderProtectionKey();
    HeaderProtectionKey(const HeaderProtectionKey&) = delete;
    HeaderProtectionKey& operator=(const HeaderProtectionKey&) = delete;

    Core::Status Init(uint8_t aeadId, std::span<const uint8_t> key);
    void Reset();
    bool Ready() const { return ready_ != 0; }
    // The sample must be 16 bytes and the output hold at least 5.
    Core::Status Mask(std::span<const uint8_t> sample, std::span<uint8_t> mask) const;

private:
    alignas(16) uint8_t schedule_[244];  // AES_KEY, or the raw ChaCha20 key
    uint8_t aeadId_ = 0;
    uint8_t ready_ = 0;
};

// XORs a mask into a packet's first byte (4 low bits for a long header, 5 for a short
// one) and into its packet-number bytes, which run from 4 bytes before the sample to
// the end of the header.
void QuicApplyMask(uint8_t* header, uint64_t headerLength, const uint8_t* sample, const uint8_t mask[kQuicMaskLength]);

// Outgoing packets queued for sealing: each entry's payload lies in place as plaintext
// with 16 bytes of room after it until Flush seals runs of one key and masks each
// header from its ciphertext sample. No byte of a queued packet is final before Flush.
class QuicProtectionBatch {
public:
    // A full batch is flushed first. The output span is payload + 16 bytes.
    Core::Status Queue(std::span<const uint8_t, kAeadNonceLength> nonce, uint8_t* header, uint64_t headerLength,
                       std::span<uint8_t> output, AeadKey* key);
    bool WaitingForMask() const { return waitingForMask_ != 0; }
    // Completes the last queued entry with its header-protection key and sample.
    void SetMask(const HeaderProtectionKey* hp, const uint8_t* sample);
    Core::Status Flush();

    uint32_t Count() const { return count_; }
    uint64_t Flushes() const { return flushes_; }
    bool Failed() const { return failed_ != 0; }
    Core::Error FailureCode() const { return failure_; }
    void ClearFailure() { failed_ = 0; failure_ = Core::Error::NoError; }

private:
    struct Entry {
        uint8_t nonce[kAeadNonceLength];
        uint8_t* header;
        uint64_t headerLength;
        uint8_t* output;
        uint64_t outputLength;
        AeadKey* key;
        const HeaderProtectionKey* hp;
        const uint8_t* sample;
    };
    Entry entries_[kQuicBatchSize];
    uint32_t count_ = 0;
    uint8_t waitingForMask_ = 0;
    uint8_t failed_ = 0;
    Core::Error failure_ = Core::Error::NoError;
    uint64_t flushes_ = 0;
};

// The Retry Integrity Tag over the pseudo-packet {original DCID length, original DCID,
// the Retry packet without its tag}.
Core::Status QuicRetryIntegrityTag(std::span<const uint8_t> originalDcid, std::span<const uint8_t> retryWithoutTag,
                                   std::span<uint8_t, kAeadTagLength> tag);
// The Retry integrity AEAD's key and nonce, for a caller that installs the AEAD itself.
std::span<const uint8_t, 16> QuicRetryKey();
std::span<const uint8_t, kAeadNonceLength> QuicRetryNonce();

}  // namespace Oskeldar::Brevanta::Net
