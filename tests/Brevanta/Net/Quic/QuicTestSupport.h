#pragma once
// The packet nonce of RFC 9001 section 5.3: the IV with the packet number XORed into
// its low bytes.
#include <array>
#include <cstdint>
#include <cstring>

namespace Oskeldar::Brevanta::Net::TestSupport {

inline std::array<uint8_t, 12> NonceFor(const uint8_t iv[12], uint64_t pn) {
    std::array<uint8_t, 12> n{};
    std::memcpy(n.data(), iv, 12);
    for (int i = 0; i < 8; ++i) n[11 - i] ^= uint8_t(pn >> (8 * i));
    return n;
}

}  // namespace Oskeldar::Brevanta::Net::TestSupport
