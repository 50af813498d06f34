#pragma once
// Bytes from hexadecimal text as standards print them; spaces and line breaks between
// digits are skipped.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Oskeldar::TestSupport {

inline std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : hex) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

}  // namespace Oskeldar::TestSupport
