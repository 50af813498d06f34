#include "Net/Transport/Digest.h"

#include <cstring>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace Oskeldar::Brevanta::Net {

static_assert(sizeof(SHA256_CTX) <= 128, "SHA-256 state does not fit its room");

Sha256::Sha256() {
    std::memset(state_, 0, sizeof state_);
    SHA256_Init(reinterpret_cast<SHA256_CTX*>(state_));
}

void Sha256::Update(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) SHA256_Update(reinterpret_cast<SHA256_CTX*>(state_), bytes.data(), bytes.size());
}

Sha256Value Sha256::Final() {
    Sha256Value out{};
    SHA256_Final(out.data(), reinterpret_cast<SHA256_CTX*>(state_));
    return out;
}

Sha256Value Sha256::Digest(std::span<const uint8_t> bytes) {
    Sha256Value out{};
    SHA256(bytes.data(), bytes.size(), out.data());
    return out;
}

Sha384Value Sha384Digest(std::span<const uint8_t> bytes) {
    Sha384Value out{};
    SHA384(bytes.data(), bytes.size(), out.data());
    return out;
}

Sha512Value Sha512Digest(std::span<const uint8_t> bytes) {
    Sha512Value out{};
    SHA512(bytes.data(), bytes.size(), out.data());
    return out;
}

void RandomBytes(std::span<uint8_t> out) {
    if (!out.empty()) RAND_bytes(out.data(), out.size());
}

}  // namespace Oskeldar::Brevanta::Net
