// The static Huffman code of HPACK (RFC 7541 section 5.2 and Appendix B).
#include <array>

#include "Net/Http2/Hpack.h"

namespace Oskeldar::Brevanta::Http {
namespace {

struct HuffCode {
    uint32_t code;
    uint8_t length;
};

constexpr HuffCode kCodes[257] = {
#include "Net/Http2/HuffmanCode.inc"
};

constexpr unsigned kFastBits = 9;

// Canonical decoding: codes of one length are consecutive, so a code of length L is
// symbol sorted[offset[L] + code - first[L]] when code < first[L] + count[L]. A 9-bit
// table answers every code of at most 9 bits at once and says where longer ones start.
struct DecodeTables {
    uint32_t first[31] = {};
    uint32_t count[31] = {};
    uint32_t offset[31] = {};
    uint16_t sorted[257] = {};
    uint16_t fastSymbol[1u << kFastBits] = {};
    uint8_t fastLength[1u << kFastBits] = {};  // > 9: the shortest length to try
};

constexpr DecodeTables BuildTables() {
    DecodeTables t;
    for (const HuffCode& c : kCodes) t.count[c.length]++;
    uint32_t code = 0, at = 0;
    for (unsigned len = 1; len <= 30; ++len) {
        t.first[len] = code;
        t.offset[len] = at;
        for (unsigned s = 0; s < 257; ++s)
            if (kCodes[s].length == len) t.sorted[at++] = uint16_t(s);
        code = (code + t.count[len]) << 1;
    }
    for (uint32_t prefix = 0; prefix < (1u << kFastBits); ++prefix) {
        t.fastLength[prefix] = 0;
        for (unsigned len = 1; len <= kFastBits; ++len) {
            uint32_t c = prefix >> (kFastBits - len);
            if (t.count[len] != 0 && c >= t.first[len] && c < t.first[len] + t.count[len]) {
                t.fastSymbol[prefix] = t.sorted[t.offset[len] + c - t.first[len]];
                t.fastLength[prefix] = uint8_t(len);
                break;
            }
        }
        if (t.fastLength[prefix] == 0) t.fastLength[prefix] = kFastBits + 1;
    }
    return t;
}

constexpr DecodeTables kTables = BuildTables();

static_assert(kCodes[256].code == 0x3fffffff && kCodes[256].length == 30);

}  // namespace

uint64_t HuffmanLength(std::string_view text) {
    uint64_t bits = 0;
    for (unsigned char ch : text) bits += kCodes[ch].length;
    return (bits + 7) / 8;
}

Core::Status HuffmanEncode(std::string_view text, TextWriter& out) {
    const uint64_t need = HuffmanLength(text);
    if (out.Free() < need) return Core::Status::Fail(Core::Error::BufferTooSmall);
    uint8_t* dst = out.data + out.used;
    uint64_t acc = 0;
    unsigned bits = 0;
    for (unsigned char ch : text) {
        const HuffCode& c = kCodes[ch];
        acc = (acc << c.length) | c.code;
        bits += c.length;
        while (bits >= 8) {
            bits -= 8;
            *dst++ = uint8_t(acc >> bits);
        }
    }
    if (bits > 0) *dst++ = uint8_t((acc << (8 - bits)) | (0xFFu >> bits));
    out.used += need;
    return Core::Status::Ok();
}

Core::Result<uint64_t> HuffmanDecode(std::span<const uint8_t> input, std::span<uint8_t> output) {
    const uint8_t* in = input.data();
    const uint8_t* end = in + input.size();
    uint64_t acc = 0;  // bits aligned to the top
    unsigned have = 0;
    uint64_t produced = 0;
    for (;;) {
        if (have <= 32 && end - in >= 4) {
            uint32_t word = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
            acc |= uint64_t(word) << (32 - have);
            have += 32;
            in += 4;
        }
        while (have <= 56 && in < end) {
            acc |= uint64_t(*in++) << (56 - have);
            have += 8;
        }
        if (have == 0) break;
        // Past the real bits the accumulator reads as ones, the padding of the code.
        const uint64_t padded = have >= 64 ? acc : acc | (~uint64_t(0) >> have);
        const uint32_t peek = uint32_t(padded >> 34);  // top 30 bits
        uint32_t prefix = peek >> (30 - kFastBits);
        unsigned len = kTables.fastLength[prefix];
        uint32_t symbol;
        if (len <= kFastBits) {
            symbol = kTables.fastSymbol[prefix];
        } else {
            for (;; ++len) {
                const uint32_t c = peek >> (30 - len);
                if (c < kTables.first[len] + kTables.count[len]) {
                    symbol = kTables.sorted[kTables.offset[len] + c - kTables.first[len]];
                    break;
                }
            }
        }
        if (len > have) {
            // Only padding may remain: at most 7 bits, all ones.
            const uint64_t rest = acc >> (64 - have);
            if (have <= 7 && rest == (uint64_t(1) << have) - 1) break;
            return Core::Fail(Core::Error::HpackInvalidHuffman);
        }
        if (symbol == 256) return Core::Fail(Core::Error::HpackInvalidHuffman);
        if (produced >= output.size()) return Core::Fail(Core::Error::LengthOverBudget);
        output[produced++] = uint8_t(symbol);
        acc <<= len;
        have -= len;
    }
    return produced;
}

}  // namespace Oskeldar::Brevanta::Http
