#pragma once
// Digests and random bytes outside the TLS connections: chain-cache keys, page-store keys
// and file checks, HTTP cache keys, subresource integrity. Thin, allocation-free wrappers
// so that callers never include the TLS library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Oskeldar::Brevanta::Net {

using Sha256Value = std::array<uint8_t, 32>;
using Sha384Value = std::array<uint8_t, 48>;
using Sha512Value = std::array<uint8_t, 64>;

class Sha256 {
public:
    Sha256();
    void Update(std::span<const uint8_t> bytes);
    // The context must not be used after Final.
    Sha256Value Final();

    static Sha256Value Digest(std::span<const uint8_t> bytes);

private:
    // Room for the library's SHA-256 state (112 bytes), kept opaque here.
    alignas(8) uint8_t state_[128];
};

Sha384Value Sha384Digest(std::span<const uint8_t> bytes);
Sha512Value Sha512Digest(std::span<const uint8_t> bytes);

// Fills the span from the library's generator; never fails.
void RandomBytes(std::span<uint8_t> out);

}  // namespace Oskeldar::Brevanta::Net
