#pragma once
// ALPN protocol identifiers. Every application protocol that can be negotiated or
// advertised (TLS ALPN, the "alpn" of DNS HTTPS records, Alt-Svc alternatives) is named
// by its 1-based position in one constant table of registered ALPN names; 0 means none.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Http {

constexpr uint16_t kAlpnHttp11 = 3;
constexpr uint16_t kAlpnH2 = 9;
constexpr uint16_t kAlpnH3 = 26;
constexpr uint16_t kAlpnCount = 42;

struct AlpnIds {
    // Exact bytes, case matters; NotInTable otherwise.
    static Core::Result<uint16_t> Find(std::string_view name);
    // 1..42; IndexOutOfTable for 0 and above 42. The view is static.
    static Core::Result<std::string_view> Name(uint16_t id);
};

}  // namespace Oskeldar::Brevanta::Http
