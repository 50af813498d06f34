/*
 * Decodes and validates one sequence per call: the lead byte fixes the length and the first
 * payload bits, each continuation byte adds six more, and range checks on the finished value
 * refuse what the byte patterns alone let through.
 */
#include "Ui/Text/Utf8.h"

namespace Oskeldar::Quorvane::Ui {

namespace {
constexpr uint64_t kInvalid = (uint64_t(1) << 32) | kReplacementCharacter;
}

uint64_t DecodeUtf8(const uint8_t* data, size_t size, size_t position) {
    if (!data || position >= size) return kInvalid;
    const uint8_t lead = data[position];
    if (lead < 0x80) return (uint64_t(1) << 32) | lead;
    uint32_t length = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return kInvalid;
    }
    // position is below size by now, so this subtraction cannot wrap.
    if (size - position < length) return kInvalid;
    for (uint32_t i = 1; i < length; ++i) {
        const uint8_t b = data[position + i];
        if ((b & 0xC0) != 0x80) return kInvalid;
        value = (value << 6) | (b & 0x3F);
    }
    if (length == 2 && value < 0x80) return kInvalid;
    // E0 80 80 fits the byte patterns but yields 0, below 0x800; ED A0 80 yields 0xD800, a
    // surrogate.
    if (length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) return kInvalid;
    if (length == 4 && (value < 0x10000 || value > 0x10FFFF)) return kInvalid;
    return (uint64_t(length) << 32) | value;
}

}  // namespace Oskeldar::Quorvane::Ui
