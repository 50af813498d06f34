#include "Net/Http/Base64.h"

#include <array>
#include <string>

#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Status;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> BuildValues() {
    std::array<int8_t, 256> v{};
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
    return v;
}
constexpr std::array<int8_t, 256> kValues = BuildValues();

int Base64Value(char c) { return kValues[static_cast<unsigned char>(c)]; }

uint64_t DataLength(std::string_view t) {
    size_t eq = t.find('=');
    return eq == std::string_view::npos ? t.size() : eq;
}

}  // namespace

Status Base64Validate(std::string_view text, bool paddingOptional) {
    if (!paddingOptional && text.size() % 4 != 0) return Status::Fail(Error::InvalidBase64Length);
    const uint64_t data = DataLength(text);
    for (uint64_t i = 0; i < data; ++i)
        if (Base64Value(text[i]) < 0) return Status::Fail(Error::InvalidBase64Character);
    for (uint64_t i = data; i < text.size(); ++i)
        if (text[i] != '=') return Status::Fail(Error::InvalidBase64Padding);
    const uint64_t pads = text.size() - data;
    if (pads > 2) return Status::Fail(Error::InvalidBase64Padding);
    if (data % 4 == 1) return Status::Fail(Error::InvalidBase64Length);
    if (pads > 0 && text.size() % 4 != 0) return Status::Fail(Error::InvalidBase64Padding);
    if (data % 4 == 2 && (Base64Value(text[data - 1]) & 0x0F) != 0) return Status::Fail(Error::NonZeroBase64PadBits);
    if (data % 4 == 3 && (Base64Value(text[data - 1]) & 0x03) != 0) return Status::Fail(Error::NonZeroBase64PadBits);
    return Status::Ok();
}

uint64_t Base64DecodedLength(std::string_view text) {
    const uint64_t data = DataLength(text);
    return (data / 4) * 3 + (data % 4) * 3 / 4;
}

Status Base64Decode(std::string_view text, bool paddingOptional, Base64Buffer& out) {
    Status s = Base64Validate(text, paddingOptional);
    if (!s) return s;
    const uint64_t need = Base64DecodedLength(text);
    if (out.capacity - out.used < need || out.used > out.capacity) return Status::Fail(Error::BufferTooSmall);
    const uint64_t data = DataLength(text);
    uint32_t bits = 0;
    int pending = 0;
    uint8_t* w = out.data + out.used;
    for (uint64_t i = 0; i < data; ++i) {
        bits = (bits << 6) | uint32_t(Base64Value(text[i]));
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            *w++ = uint8_t(bits >> pending);
        }
    }
    out.used += need;
    return Status::Ok();
}

Status Base64DecodeForgiving(std::string_view text, std::vector<uint8_t>& out) {
    // https://infra.spec.whatwg.org/#forgiving-base64-decode
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (!Quorvane::IsAsciiWhitespace(c)) kept.push_back(c);
    std::string_view data = kept;
    if (data.size() % 4 == 0) {
        if (!data.empty() && data.back() == '=') data.remove_suffix(1);
        if (!data.empty() && data.back() == '=') data.remove_suffix(1);
    }
    if (data.size() % 4 == 1) return Status::Fail(Error::InvalidBase64Length);
    for (char c : data)
        if (Base64Value(c) < 0) return Status::Fail(Error::InvalidBase64Character);
    const size_t start = out.size();
    out.reserve(start + data.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int pending = 0;
    for (char c : data) {
        bits = (bits << 6) | uint32_t(Base64Value(c));
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(uint8_t(bits >> pending));
        }
    }
    return Status::Ok();
}

Status Base64Encode(std::span<const uint8_t> bytes, Base64Buffer& out) {
    const uint64_t need = Base64EncodedLength(bytes.size());
    if (out.used > out.capacity || out.capacity - out.used < need) return Status::Fail(Error::BufferTooSmall);
    uint8_t* w = out.data + out.used;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *w++ = uint8_t(kAlphabet[v >> 18]);
        *w++ = uint8_t(kAlphabet[(v >> 12) & 63]);
        *w++ = uint8_t(kAlphabet[(v >> 6) & 63]);
        *w++ = uint8_t(kAlphabet[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        *w++ = uint8_t(kAlphabet[v >> 18]);
        *w++ = uint8_t(kAlphabet[(v >> 12) & 63]);
        *w++ = '=';
        *w++ = '=';
    } else if (rest == 2) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        *w++ = uint8_t(kAlphabet[v >> 18]);
        *w++ = uint8_t(kAlphabet[(v >> 12) & 63]);
        *w++ = uint8_t(kAlphabet[(v >> 6) & 63]);
        *w++ = '=';
    }
    out.used += need;
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Http
