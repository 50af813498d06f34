// The decoders against the Encoding standard's indexes (encoding.spec.whatwg.org and the
// index files beside it) and its decoder steps: known code points of every single-byte
// encoding, each multi-byte encoding's characters, the pointers where ICU's tables are set
// right, and the errors, each a U+FFFD, with the bytes the standard reads again.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Net/Encodings/Decoder.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Encodings {
namespace {

std::string Utf8Of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s.push_back(char(c));
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

struct Decoded {
    std::string text;
    std::uint64_t errors = 0;
};

Decoded Decode(const char* label, std::string_view bytes) {
    const auto id = LookupLabel(label);
    EXPECT_TRUE(id) << label;
    Decoded d;
    d.errors = DecodeToUtf8(id ? *id : 0, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, d.text);
    return d;
}

// Bytes 0x80, 0xA4, 0xC1, 0xE0 and 0xFF of each single-byte encoding, as its index has them
// (U+FFFD where the index has no entry). ISO-8859-x map 0x80 to the C1 control.
TEST(Decoder, EverySingleByteEncodingMatchesItsIndex) {
    const struct {
        const char* label;
        char32_t code[5];
    } cases[] = {
        {"IBM866", {0x0410, 0x0434, 0x2534, 0x0440, 0x00A0}},
        {"ISO-8859-2", {0x0080, 0x00A4, 0x00C1, 0x0155, 0x02D9}},
        {"ISO-8859-3", {0x0080, 0x00A4, 0x00C1, 0x00E0, 0x02D9}},
        {"ISO-8859-4", {0x0080, 0x00A4, 0x00C1, 0x0101, 0x02D9}},
        {"ISO-8859-5", {0x0080, 0x0404, 0x0421, 0x0440, 0x045F}},
        {"ISO-8859-6", {0x0080, 0x00A4, 0x0621, 0x0640, 0xFFFD}},
        {"ISO-8859-7", {0x0080, 0x20AC, 0x0391, 0x03B0, 0xFFFD}},
        {"ISO-8859-8", {0x0080, 0x00A4, 0xFFFD, 0x05D0, 0xFFFD}},
        {"ISO-8859-8-I", {0x0080, 0x00A4, 0xFFFD, 0x05D0, 0xFFFD}},
        {"ISO-8859-10", {0x0080, 0x012A, 0x00C1, 0x0101, 0x0138}},
        {"ISO-8859-13", {0x0080, 0x00A4, 0x012E, 0x0105, 0x2019}},
        {"ISO-8859-14", {0x0080, 0x010A, 0x00C1, 0x00E0, 0x00FF}},
        {"ISO-8859-15", {0x0080, 0x20AC, 0x00C1, 0x00E0, 0x00FF}},
        {"ISO-8859-16", {0x0080, 0x20AC, 0x00C1, 0x00E0, 0x00FF}},
        {"KOI8-R", {0x2500, 0x2553, 0x0430, 0x042E, 0x042A}},
        {"KOI8-U", {0x2500, 0x0454, 0x0430, 0x042E, 0x042A}},
        {"macintosh", {0x00C4, 0x00A7, 0x00A1, 0x2021, 0x02C7}},
        {"windows-874", {0x20AC, 0x0E04, 0x0E21, 0x0E40, 0xFFFD}},
        {"windows-1250", {0x20AC, 0x00A4, 0x00C1, 0x0155, 0x02D9}},
        {"windows-1251", {0x0402, 0x00A4, 0x0411, 0x0430, 0x044F}},
        {"windows-1252", {0x20AC, 0x00A4, 0x00C1, 0x00E0, 0x00FF}},
        {"windows-1253", {0x20AC, 0x00A4, 0x0391, 0x03B0, 0xFFFD}},
        {"windows-1254", {0x20AC, 0x00A4, 0x00C1, 0x00E0, 0x00FF}},
        {"windows-1255", {0x20AC, 0x20AA, 0x05B1, 0x05D0, 0xFFFD}},
        {"windows-1256", {0x20AC, 0x00A4, 0x0621, 0x00E0, 0x06D2}},
        {"windows-1257", {0x20AC, 0x00A4, 0x012E, 0x0105, 0x02D9}},
        {"windows-1258", {0x20AC, 0x00A4, 0x00C1, 0x00E0, 0x00FF}},
        {"x-mac-cyrillic", {0x0410, 0x00A7, 0x0405, 0x0430, 0x20AC}},
    };
    static_assert(std::size(cases) == 28, "every single-byte encoding of the standard");
    for (const auto& c : cases) {
        std::string want;
        std::uint64_t errors = 0;
        for (const char32_t code : c.code) {
            want += Utf8Of(code);
            errors += code == 0xFFFD;
        }
        const Decoded d = Decode(c.label, "ab\x80\xA4\xC1\xE0\xFF");
        EXPECT_EQ(d.text, "ab" + want) << c.label;
        EXPECT_EQ(d.errors, errors) << c.label;
    }
}

// Where no ICU table matches the standard's index whole, and the labels that name another
// encoding than their name says.
TEST(Decoder, SingleByteIndexesWhereIcuDiffers) {
    const struct {
        const char* label;
        const char* bytes;
        const char* text;
    } cases[] = {
        {"koi8-u", "\xAE\xBE", "ў" "Ў"},              // index-koi8-u is KOI8-RU's
        {"windows-1253", "\xAA", "\xEF\xBF\xBD"},     // no entry
        {"windows-1255", "\xCA", "\xD6\xBA"},         // U+05BA
        {"windows-874", "\xDB\xA1", "\xEF\xBF\xBD" "ก"},  // ICU's private use: none
        {"windows-1252", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"iso-8859-1", "\x93" "caf\xE9\x94\xA0\xA9", "“café”\xC2\xA0©"},  // is windows-1252
        {"us-ascii", "\x80", "€"},                    // also windows-1252
        {"iso-8859-9", "\xD0", "Ğ"},                  // windows-1254
        {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},  // U+F780 + byte - 0x80
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.label, c.bytes).text, c.text) << c.label;
}

// Bytes in an encoding, their text and how many errors they hold.
struct DecodeCase {
    const char* label;
    std::string_view bytes;
    const char* text;
    std::uint64_t errors;
};

void ExpectDecodes(std::span<const DecodeCase> cases) {
    for (const DecodeCase& c : cases) {
        const Decoded d = Decode(c.label, c.bytes);
        EXPECT_EQ(d.text, c.text) << c.label << " " << ::testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(d.errors, c.errors) << c.label << " " << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Decoder, MultiByteEncodings) {
    const DecodeCase cases[] = {
        // Shift_JIS: kana, kanji, NEC's row 13, half-width katakana, 0x80, the user-defined
        // rows as private use, and an ASCII trail read again after the error.
        {"shift_jis", "\x82\xA0\x93\xFA\x96\x7B\x87\x40\xB1\x80\x5C\xF0\x40", "あ日本①ｱ\xC2\x80\\\xEE\x80\x80", 0},
        {"shift_jis", "\x81\x20\x82\xFF", "\xEF\xBF\xBD \xEF\xBF\xBD", 2},
        // EUC-JP: JIS X 0208, half-width katakana after 0x8E, JIS X 0212 after 0x8F; row
        // 0xF3 of JIS X 0212 (IBM's in ICU) has no entry; 0x8F's flag ends with the error.
        {"euc-jp", "\xA4\xA2\xC6\xFC\x8E\xB1\x8F\xA2\xAF", "あ日ｱ˘", 0},
        {"euc-jp", "\x8F\xF3\xA1", "\xEF\xBF\xBD", 1},
        {"euc-jp", "\x8F\xF5?\xBC\xEE\x80", "\xEF\xBF\xBD?珠\xEF\xBF\xBD", 2},
        // ISO-2022-JP: JIS X 0208, Roman's yen and overline, katakana; an escape right after
        // an escape is an error, and an unknown one reads its bytes again as text.
        {"iso-2022-jp", "\x1B$B\x30\x21\x1B(Ba\x1B(J\\~\x1B(I\x21\x1B(B", "亜a¥‾｡", 0},
        {"iso-2022-jp", "\x1B(B\x1B(Bx", "\xEF\xBF\xBDx", 1},
        {"iso-2022-jp", "\x1B(Dx", "\xEF\xBF\xBD(Dx", 1},
        {"iso-2022-jp", "\x1B$B\x30", "\xEF\xBF\xBD", 1},
        // gb18030 and GBK: two bytes, 0x80 as the euro, four bytes through the ranges, and
        // the GB18030-2022 code points the standard's index has where ICU's has private use.
        {"gbk", "\xB0\xA1\x80\x81\x30\x81\x30\x90\x30\x81\x30", "啊€\xC2\x80\xF0\x90\x80\x80", 0},
        {"gb18030", "\xA3\xA0\xFE\x59\xA6\xD9", "\xE3\x80\x80\xE9\xBE\xB4\xEF\xB8\x90", 0},
        {"gb18030", "\x81\x30\x20\x81", "\xEF\xBF\xBD" "0 \xEF\xBF\xBD", 2},
        // Big5: Big5 proper, the euro, HKSCS, the four letters with a combining mark,
        // duplicate decodings HKSCS-2008 dropped, and no entry below pointer 942.
        {"big5", "\xA4\xA4\xA3\xE1\x88\x40\x88\x62\x92\x44\xA3\xC0",
         "中€\xE3\x87\x80\xC3\x8A\xCC\x84\xE8\x94\x83\xE2\x90\x80", 0},
        {"big5", "\x81\x40\xFF", "\xEF\xBF\xBD@\xEF\xBF\xBD", 2},
        // EUC-KR is Windows code page 949: KS X 1001, the unified Hangul beyond it, and
        // no entry in the user-defined rows.
        {"euc-kr", "\xB0\xA1\x81\x41", "가갂", 0},
        {"euc-kr", "\xC9\xA1\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
    };
    ExpectDecodes(cases);
}

TEST(Decoder, UnicodeAndReplacement) {
    const DecodeCase cases[] = {
        {"utf-16le", std::string_view("A\0\x3D\xD8\x00\xDE", 6), "A\xF0\x9F\x98\x80", 0},
        {"utf-16be", std::string_view("\0A\xD8\x3D\xDE\x00", 6), "A\xF0\x9F\x98\x80", 0},
        {"utf-16le", std::string_view("\x00\xD8" "A\0" "\x00\xDC" "B", 7), "\xEF\xBF\xBD" "A\xEF\xBF\xBD\xEF\xBF\xBD", 3},
        {"utf-8", "a\xF0\x90\x80" "b\xED\xA0\x80\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 5},
        {"utf-8", "\xEF\xBB\xBF" "caf\xC3\xA9", "\xEF\xBB\xBF" "café", 0},  // no byte order mark is looked for
        {"iso-2022-kr", "<p>anything", "\xEF\xBF\xBD", 1},                 // the replacement encoding
        {"hz-gb-2312", "", "", 0},
    };
    ExpectDecodes(cases);
}

TEST(Decoder, ByteOrderMarkChoosesTheEncoding) {
    const struct {
        std::string_view bytes;
        std::uint8_t encoding, length;
        const char* text;  // decoded with windows-1252 as the fallback
    } cases[] = {
        {"\xEF\xBB\xBF\xC3\xA9", kUtf8, 3, "é"},
        {std::string_view("\xFF\xFE\xE9\0", 4), kUtf16Le, 2, "é"},
        {std::string_view("\xFE\xFF\0\xE9", 4), kUtf16Be, 2, "é"},
        {"\xEF\xBB\xC3\xA9", 0, 0, "ï»Ã©"},
        {"\xFF", 0, 0, "ÿ"},
    };
    for (const auto& c : cases) {
        const auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        const ByteOrderMark bom = SniffByteOrderMark(bytes);
        EXPECT_EQ(bom.encoding, c.encoding) << c.text;
        EXPECT_EQ(bom.length, c.length) << c.text;
        std::string out;
        EXPECT_EQ(DecodeWithByteOrderMark(kWindows1252, bytes, out), c.encoding ? c.encoding : kWindows1252);
        EXPECT_EQ(out, c.text);
    }
}

// The tables are read once a process; threads that first need one at the same time get
// the same one.
TEST(Decoder, TablesLoadOnceAcrossThreads) {
    const std::string bytes = "\x82\xA0\x93\xFA";
    std::vector<std::string> outs(6);
    std::vector<std::thread> threads;
    for (std::string& out : outs)
        threads.emplace_back([&out, &bytes] {
            DecodeToUtf8(35, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, out);
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& out : outs) EXPECT_EQ(out, "あ日");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Encodings
