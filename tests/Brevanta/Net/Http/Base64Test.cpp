// Base64: the exact error of every malformed shape, and encode/decode against a naive
// bit-string model on random input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Net/Http/Base64.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using Core::Error;

namespace {

// The position of a character is its six-bit value. NaiveEncode reads it from value to character,
// the random-text test from character to value.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The obvious model: bytes to a string of bits, six at a time to characters.
std::string NaiveEncode(const std::vector<uint8_t>& in) {
    // Highest bit first, then zeros up to a multiple of six. "a" is 01100001, filled to 011000
    // 010000, which is 24 and 16: "YQ", and "==" completes the group of four.
    std::string bits;
    for (uint8_t b : in)
        for (int i = 7; i >= 0; --i) bits += char('0' + ((b >> i) & 1));
    while (bits.size() % 6) bits += '0';
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 6) out += kAlphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
    while (out.size() % 4) out += '=';
    return out;
}

// An output buffer that can pretend to hold `used` bytes already, to show that coders append. buf
// points into bytes, so a copy of an Out would still write to the original's memory.
struct Out {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(256, 0xEE);
    Base64Buffer buf;
    Out(uint64_t capacity = 256, uint64_t used = 0) {
        // At least one byte, so data() points at real storage even for capacity 0. The resize may
        // move the storage, so buf is set after it.
        bytes.resize(std::max<uint64_t>(capacity, 1));
        buf = {bytes.data(), capacity, used};
    }
    // Counts from the start of the buffer, including the bytes that were claimed as used from the
    // beginning.
    std::string Text() const { return std::string(bytes.begin(), bytes.begin() + buf.used); }
};

}  // namespace

TEST(Base64, ErrorsNameWhatIsWrong) {
    struct Case {
        const char* text;
        bool optional;
        bool ok;
        Error error;
        const char* decoded;
    } cases[] = {
        {"", false, true, Error::NoError, ""},
        {"", true, true, Error::NoError, ""},
        {"YQ==", false, true, Error::NoError, "a"},
        {"YQ==", true, true, Error::NoError, "a"},
        {"YQ", true, true, Error::NoError, "a"},
        {"YQ", false, false, Error::InvalidBase64Length, nullptr},
        {"YQ=", true, false, Error::InvalidBase64Padding, nullptr},
        {"YQ=", false, false, Error::InvalidBase64Length, nullptr},
        {"YR==", false, false, Error::NonZeroBase64PadBits, nullptr},
        {"YWK=", false, false, Error::NonZeroBase64PadBits, nullptr},
        {"YWI=", false, true, Error::NoError, "ab"},
        {"Y===", false, false, Error::InvalidBase64Padding, nullptr},
        {"Y", true, false, Error::InvalidBase64Length, nullptr},
        {"YQ=a", false, false, Error::InvalidBase64Padding, nullptr},
        {"Y$==", false, false, Error::InvalidBase64Character, nullptr},
        {"YWJj", false, true, Error::NoError, "abc"},
        {"YWJjZA", true, true, Error::NoError, "abcd"},
        {"YWJjZ", true, false, Error::InvalidBase64Length, nullptr},
        {"YW Jj", true, false, Error::InvalidBase64Character, nullptr},
        {"YW-_", false, false, Error::InvalidBase64Character, nullptr},
        {"====", false, false, Error::InvalidBase64Padding, nullptr},
        {"YWJj====", false, false, Error::InvalidBase64Padding, nullptr},
        {"=", true, false, Error::InvalidBase64Padding, nullptr},
    };
    for (const Case& c : cases) {
        Core::Status v = Base64Validate(c.text, c.optional);
        EXPECT_EQ(v.IsOk(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(v.code, c.error) << c.text;
        }
        // Three bytes count as used before the call: a success must write behind them, a failure
        // must leave the count at 3.
        Out out(256, 3);
        Core::Status d = Base64Decode(c.text, c.optional, out.buf);
        // Decoding reports the very status of the validator, so a caller sees one error for one
        // text whichever it calls.
        EXPECT_EQ(d, v) << c.text;
        if (c.ok) {
            EXPECT_EQ(out.Text().substr(3), c.decoded) << c.text;
        } else {
            EXPECT_EQ(out.buf.used, 3u) << c.text;
        }
    }
}

TEST(Base64, EncodeExamplesAndTooSmallBuffers) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        Out out;
        ASSERT_TRUE(Base64Encode(std::span(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), out.buf).IsOk());
        EXPECT_EQ(out.Text(), c.out);
    }
    const uint8_t abc[] = {'a', 'b', 'c', 'd'};
    Out small(9, 2);
    // Four bytes encode to eight characters. Capacity 9 with 2 used leaves seven, one too few;
    // capacity 10 leaves exactly eight. A refused call must not move `used`.
    EXPECT_EQ(Base64Encode(abc, small.buf).code, Error::BufferTooSmall);
    EXPECT_EQ(small.buf.used, 2u);
    Out exact(10, 2);
    EXPECT_TRUE(Base64Encode(abc, exact.buf).IsOk());
    EXPECT_EQ(exact.buf.used, 10u);
    Out tight(3, 1);
    // The same edge for decoding: three bytes do not fit in the two left of 3, but do fit in the
    // three left of 4.
    EXPECT_EQ(Base64Decode("YWJj", false, tight.buf).code, Error::BufferTooSmall);
    EXPECT_EQ(tight.buf.used, 1u);
    Out fits(4, 1);
    EXPECT_TRUE(Base64Decode("YWJj", false, fits.buf).IsOk());
}

TEST(Base64, RoundTripAgainstNaiveModel) {
    // The fixed seed repeats the same data on each run, so a failing round can be found again.
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        // Lengths 0 to 69 cover the three remainders modulo 3, and so no padding, "=" and "==".
        // The longest text is 92 characters, well within the 200 of the buffers.
        std::vector<uint8_t> data(rng() % 70);
        for (auto& b : data) b = uint8_t(rng());
        Out enc(200);
        ASSERT_TRUE(Base64Encode(data, enc.buf).IsOk());
        const std::string text = enc.Text();
        ASSERT_EQ(text, NaiveEncode(data));
        ASSERT_EQ(enc.buf.used, Base64EncodedLength(data.size()));
        for (bool optional : {false, true}) {
            Out dec(200);
            ASSERT_TRUE(Base64Decode(text, optional, dec.buf).IsOk());
            ASSERT_EQ(std::vector<uint8_t>(dec.bytes.begin(), dec.bytes.begin() + dec.buf.used), data);
        }
        // Without its padding the text decodes the same when padding is optional.
        std::string bare = text.substr(0, text.find('='));
        Out dec(200);
        ASSERT_TRUE(Base64Decode(bare, true, dec.buf).IsOk());
        ASSERT_EQ(std::vector<uint8_t>(dec.bytes.begin(), dec.bytes.begin() + dec.buf.used), data);
        // Sizes differ only if there was padding to cut. The bare text is then 2 or 3 characters
        // past a multiple of four, which the strict mode must refuse by its length.
        if (bare.size() != text.size()) {
            ASSERT_EQ(Base64Decode(bare, false, dec.buf).code, Error::InvalidBase64Length);
        }
    }
}

TEST(Base64, ValidatorAgreesWithReEncodingOnRandomText) {
    // The model: a text is valid exactly when it is the canonical encoding of the bytes
    // its characters spell (without the padding too, when padding is optional).
    std::mt19937 rng(5);
    // A, Q, g and w have four zero low bits and Y has two, so short last groups are often valid;
    // +, / and b have low bits set and make bad pad bits. "$" is the one character outside the
    // alphabet.
    const std::string chars = "AQgw+/=Yb$";
    for (int round = 0; round < 50000; ++round) {
        std::string t;
        size_t len = rng() % 10;
        for (size_t i = 0; i < len; ++i) t += chars[rng() % chars.size()];
        // Only what precedes the first "=" spells bytes. Anything wrong after it, as in "AQ=A",
        // shows up later because the text differs from the canonical "AQ==".
        std::string data = t.substr(0, t.find('='));
        bool spellable = data.find('$') == std::string::npos;
        std::vector<uint8_t> bytes;
        if (spellable) {
            std::string bits;
            for (char c : data) {
                int v = int(kAlphabet.find(c));
                for (int i = 5; i >= 0; --i) bits += char('0' + ((v >> i) & 1));
            }
            // Bits left over after the last whole byte are dropped, which is how the model finds
            // bad pad bits. "Ab" is 000000 011011, so one byte, 1, and 1011 left; 1 encodes to
            // "AQ==", which is not what was read, so the text is invalid. A lone "A" spells no
            // byte and fails likewise.
            for (size_t i = 0; i + 8 <= bits.size(); i += 8) bytes.push_back(uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
        }
        const std::string canon = NaiveEncode(bytes);
        const std::string bare = canon.substr(0, canon.find('='));
        for (bool optional : {false, true}) {
            bool model = spellable && (t == canon || (optional && t == bare));
            Out dec(64);
            bool ok = Base64Decode(t, optional, dec.buf).IsOk();
            ASSERT_EQ(ok, model) << t << " optional " << optional;
            if (ok) {
                ASSERT_EQ(std::vector<uint8_t>(dec.bytes.begin(), dec.bytes.begin() + dec.buf.used), bytes);
            }
        }
    }
}

// The forgiving decoder of data: URLs: whitespace anywhere, padding optional, pad bits
// ignored, and the two shapes it refuses.
TEST(Base64, ForgivingDecodeReadsWhatBrowsersRead) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;  // when ok
        Error error;        // when not
    } cases[] = {
        {"", true, "", Error::NoError},
        {"YQ==", true, "a", Error::NoError},
        {"YQ", true, "a", Error::NoError},
        {"YR", true, "a", Error::NoError},            // pad bits set
        {" Y Q\n= =\t", true, "a", Error::NoError},  // whitespace between the padding too
        {"YWJj\r\nZGVm", true, "abcdef", Error::NoError},
        {"YWI=", true, "ab", Error::NoError},
        {"YQ=", false, "", Error::InvalidBase64Character},  // 3 long: "=" is no padding then
        {"YQ===", false, "", Error::InvalidBase64Length},
        {"YWJjZ", false, "", Error::InvalidBase64Length},
        {"YW=j", false, "", Error::InvalidBase64Character},
        {"YW-j", false, "", Error::InvalidBase64Character},
    };
    for (const Case& c : cases) {
        // Names the text in the failures below, whose own messages do not carry it.
        SCOPED_TRACE(c.text);
        // One byte is there beforehand: decoded bytes must go behind it, and after a failure it
        // must be the only one, with no partial output left.
        std::vector<uint8_t> out{'x'};
        const Oskeldar::Brevanta::Core::Status st = Base64DecodeForgiving(c.text, out);
        if (c.ok) {
            ASSERT_TRUE(st);
            EXPECT_EQ(std::string(out.begin() + 1, out.end()), c.bytes);
        } else {
            EXPECT_EQ(st.code, c.error);
            EXPECT_EQ(out.size(), 1u);
        }
    }
    // Whatever the strict decoder takes, the forgiving one reads the same.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> in(rng() % 40);
        for (auto& b : in) b = uint8_t(rng());
        const std::string text = NaiveEncode(in);
        std::vector<uint8_t> out;
        // A fresh vector, as the decoder appends. The texts are padded, canonical encodings, so
        // they test the overlap with the strict rules and not the leniency of the rows above.
        ASSERT_TRUE(Base64DecodeForgiving(text, out));
        EXPECT_EQ(out, in);
    }
}
