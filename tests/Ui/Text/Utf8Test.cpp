// The UTF-8 decoder against a table of malformed inputs and against Python's strict
// decoder over every 1- and 2-byte sequence and every 3- and 4-byte sequence with the
// fixture's tail bytes.
#include "Ui/Text/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "TextFixtures.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// The edges of the byte classes: both ends of ASCII, both ends of the continuation range 0x80 to
// 0xBF, the first byte above it and the last byte of all. Trying all 256 values in four places
// would take over four billion sequences.
const uint8_t kTailBytes[] = {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};

// Two lower-case digits for each byte, so C3 A9 becomes "c3a9". This must match the spelling of
// the fixture's keys, or the lookups in the accepted table miss.
std::string Hex(const uint8_t* bytes, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

}  // namespace

// A bad sequence uses up one byte however long it claims to be, so a caller that steps by the
// length moves on and tries again at the next byte. For E2 82 cut by the end, the 82 is then
// decoded on its own.
TEST(Utf8, MalformedInputGivesTheReplacementWithLengthOne) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"overlong two bytes", {0xC0, 0x80}},
        {"overlong two bytes C1", {0xC1, 0xBF}},
        {"overlong three bytes", {0xE0, 0x80, 0x80}},
        {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}},
        {"lone continuation", {0x80}},
        {"continuation run", {0xBF, 0x80, 0x80}},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}},
        {"lead FF", {0xFF}},
        {"surrogate", {0xED, 0xA0, 0x80}},
        {"three bytes cut by the end", {0xE2, 0x82}},
        {"four bytes cut by the end", {0xF0, 0x9F, 0x98}},
        {"second byte not a continuation", {0xC3, 0x41}},
        {"third byte not a continuation", {0xE2, 0x82, 0xC0}},
    };
    for (const Case& c : cases) {
        const uint64_t d = DecodeUtf8(c.bytes.data(), c.bytes.size(), 0);
        EXPECT_EQ(Utf8CodePoint(d), kReplacementCharacter) << c.what;
        EXPECT_EQ(Utf8Length(d), 1u) << c.what;
    }
    const uint8_t one = 'a';
    // The length sits in the upper 32 bits and the code point in the lower 32. Even at the end of
    // the input the length is 1, not 0, so callers have to stop by position and not by waiting for
    // a zero length.
    EXPECT_EQ(DecodeUtf8(&one, 1, 1), (uint64_t(1) << 32) | 0xFFFD) << "at the end";
    EXPECT_EQ(DecodeUtf8(nullptr, 0, 0), (uint64_t(1) << 32) | 0xFFFD);
    EXPECT_EQ(DecodeUtf8("\xE2\x82\xAC", 0), (uint64_t(3) << 32) | 0x20AC);
    // Decoding starts at the given position: the x is passed over and the four bytes after it give
    // U+1F600.
    EXPECT_EQ(DecodeUtf8("x\xF0\x9F\x98\x80", 1), (uint64_t(4) << 32) | 0x1F600);
}

TEST(Utf8, AgreesWithPythonsStrictDecoder) {
    const std::vector<std::string> lines = texttest::FixtureLines("utf8_accepted.txt");
    ASSERT_FALSE(lines.empty());
    std::unordered_map<std::string, uint32_t> accepted;
    uint64_t expectedCandidates = 0;
    for (const std::string& line : lines) {
        if (line.rfind("# candidates ", 0) == 0) {
            // 13 is the length of "# candidates ", so what remains is the number.
            expectedCandidates = std::stoull(line.substr(13));
            continue;
        }
        // The other lines hold the bytes in hex, a space and the code point in hex.
        const size_t space = line.find(' ');
        accepted[line.substr(0, space)] = uint32_t(std::stoul(line.substr(space + 1), nullptr, 16));
    }
    uint64_t candidates = 0, acceptedSeen = 0;
    // A failed ASSERT inside this lambda returns from the lambda alone, so the loops below carry
    // on with the next candidate.
    auto check = [&](const uint8_t* bytes, size_t n) {
        ++candidates;
        const uint64_t d = DecodeUtf8(bytes, n, 0);
        const auto it = accepted.find(Hex(bytes, n));
        // Accepted means that all n bytes together are one code point. The bytes 41 41 are valid
        // text but two characters, so they take the other branch.
        if (it != accepted.end()) {
            ++acceptedSeen;
            ASSERT_EQ(Utf8CodePoint(d), it->second) << Hex(bytes, n);
            ASSERT_EQ(Utf8Length(d), n) << Hex(bytes, n);
        } else {
            // Python refuses the bytes as one code point: the decoder takes a shorter
            // well-formed prefix, or the replacement for one byte when none is there.
            const uint32_t length = Utf8Length(d);
            const uint32_t cp = Utf8CodePoint(d);
            if (n == 1) {
                ASSERT_EQ(cp, kReplacementCharacter) << Hex(bytes, n);
                ASSERT_EQ(length, 1u) << Hex(bytes, n);
                return;
            }
            ASSERT_GE(length, 1u) << Hex(bytes, n);
            // The decoder must not claim all n bytes, since the reference refuses them as one
            // character. For C3 A9 00 the length is 2 and the prefix C3 A9 has to be in the table.
            ASSERT_LT(length, n) << Hex(bytes, n);
            if (length > 1) {
                const auto prefix = accepted.find(Hex(bytes, length));
                ASSERT_NE(prefix, accepted.end()) << Hex(bytes, n);
                ASSERT_EQ(cp, prefix->second) << Hex(bytes, n);
            } else if (bytes[0] < 0x80) {
                ASSERT_EQ(cp, bytes[0]);
            } else {
                ASSERT_EQ(cp, kReplacementCharacter) << Hex(bytes, n);
                // A replacement is right only if no longer prefix was well formed. The search
                // starts at two bytes because a single byte of 0x80 or more is not a character.
                for (size_t k = 2; k < n; ++k) ASSERT_FALSE(accepted.count(Hex(bytes, k))) << Hex(bytes, n);
            }
        }
    };
    uint8_t b[4];
    // The counters are int because a uint8_t would wrap from 255 to 0 and never reach 256.
    for (int a = 0; a < 256; ++a) {
        b[0] = uint8_t(a);
        check(b, 1);
    }
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            b[0] = uint8_t(a), b[1] = uint8_t(c);
            check(b, 2);
        }
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            for (uint8_t t : kTailBytes) {
                b[0] = uint8_t(a), b[1] = uint8_t(c), b[2] = t;
                check(b, 3);
            }
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            for (uint8_t t : kTailBytes)
                for (uint8_t u : kTailBytes) {
                    b[0] = uint8_t(a), b[1] = uint8_t(c), b[2] = t, b[3] = u;
                    check(b, 4);
                }
    // The loops make 256 + 65,536 + 65,536 * 6 + 65,536 * 36 = 2,818,304 candidates. If kTailBytes
    // changes, the fixture must be made again.
    EXPECT_EQ(candidates, expectedCandidates) << "the fixture was made from another candidate set";
    // The candidates are all distinct, so equal counts mean that each accepted entry was reached,
    // and none of them went untested.
    EXPECT_EQ(acceptedSeen, accepted.size());
}
