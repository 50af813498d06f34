#include "Css/SheetEncoding.h"

#include <algorithm>

#include "Net/Encodings/Decoder.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Css {

namespace {
std::uint8_t EncodingOfLabel(std::string_view label) noexcept {
    const auto id = Encodings::LookupLabel(label);
    return id ? *id : 0;
}
}  // namespace

std::uint8_t SheetFallbackEncoding(std::span<const unsigned char> bytes, std::string_view transportLabel,
                                   std::uint8_t environment) noexcept {
    if (const std::uint8_t e = EncodingOfLabel(transportLabel)) return e;
    // `@charset "` then bytes other than '"' and ';', then `";`, within the first 1,024.
    constexpr std::string_view kOpen = "@charset \"";
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
    if (head.substr(0, kOpen.size()) == kOpen) {
        const std::size_t close = head.find_first_of("\";", kOpen.size());
        if (close != std::string_view::npos && head.substr(close, 2) == "\";") {
            const std::uint8_t e = EncodingOfLabel(head.substr(kOpen.size(), close - kOpen.size()));
            if (e == Encodings::kUtf16Be || e == Encodings::kUtf16Le) return Encodings::kUtf8;
            if (e) return e;
        }
    }
    return environment ? environment : Encodings::kUtf8;
}

std::string_view SheetText(std::span<const unsigned char> bytes, std::string_view transportLabel,
                           std::uint8_t environment, std::string& decoded, std::uint8_t& encoding) {
    const Encodings::ByteOrderMark bom = Encodings::SniffByteOrderMark(bytes);
    encoding = bom.encoding ? bom.encoding : SheetFallbackEncoding(bytes, transportLabel, environment);
    const std::span<const unsigned char> rest = bytes.subspan(bom.length);
    if (encoding == Encodings::kUtf8) return {reinterpret_cast<const char*>(rest.data()), rest.size()};
    decoded.clear();
    Encodings::DecodeToUtf8(encoding, rest, decoded);
    return decoded;
}

}  // namespace Oskeldar::Brevanta::Css
