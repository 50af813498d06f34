// The encoding a style sheet's bytes are read in: a byte order mark, then the charset it
// came with, then an @charset rule written exactly at its start, then the encoding of what
// referred to it, then UTF-8; and the text decoded in it.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "Css/SheetEncoding.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Css {
namespace {

std::uint8_t LabelId(std::string_view label) {
    const auto id = Encodings::LookupLabel(label);
    return id ? *id : 0;
}

std::span<const unsigned char> BytesOf(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

struct SheetCase {
    const char* what;
    std::string bytes;
    const char* transport;
    const char* environment;  // the referrer's encoding, "" for none
    const char* expected;     // the encoding's name
};

TEST(SheetEncoding, EachSourceInTurn) {
    const SheetCase cases[] = {
        {"a UTF-8 byte order mark beats the charset and @charset", "\xEF\xBB\xBF@charset \"koi8-r\"; p{}", "iso-8859-2",
         "windows-1251", "UTF-8"},
        {"a UTF-16LE byte order mark", std::string("\xFF\xFE" "p\0", 4), "", "", "UTF-16LE"},
        {"the charset it came with beats @charset", "@charset \"koi8-r\"; p{}", "iso-8859-5", "windows-1251",
         "ISO-8859-5"},
        {"an unknown charset counts as none", "@charset \"koi8-r\"; p{}", "bogus", "", "KOI8-R"},
        {"@charset beats the referrer", "@charset \"koi8-r\"; p{}", "", "windows-1251", "KOI8-R"},
        {"@charset's label is looked up as any label", "@charset \"latin1\";", "", "", "windows-1252"},
        {"@charset naming UTF-16 reads UTF-8", "@charset \"utf-16le\"; p{}", "", "windows-1251", "UTF-8"},
        {"@charset naming the replacement encoding", "@charset \"iso-2022-kr\";", "", "", "replacement"},
        {"@charset after a space is not read", " @charset \"koi8-r\";", "", "windows-1251", "windows-1251"},
        {"@charset in single quotes is not read", "@charset 'koi8-r';", "", "windows-1251", "windows-1251"},
        {"@charset with a space before the semicolon is not read", "@charset \"koi8-r\" ;", "", "windows-1251",
         "windows-1251"},
        {"@CHARSET is not read", "@CHARSET \"koi8-r\";", "", "windows-1251", "windows-1251"},
        {"@charset naming no encoding", "@charset \"bogus\"; p{}", "", "windows-1251", "windows-1251"},
        {"@charset whose end is past the first 1,024 bytes", "@charset \"" + std::string(1100, 'a') + "\";", "",
         "windows-1251", "windows-1251"},
        {"nothing: the referrer's encoding", "p{}", "", "windows-1252", "windows-1252"},
        {"nothing and no referrer: UTF-8", "p{}", "", "", "UTF-8"},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string decoded;
        std::uint8_t encoding = 0;
        (void)SheetText(BytesOf(c.bytes), c.transport, LabelId(c.environment), decoded, encoding);
        const auto name = Encodings::Name(encoding);
        ASSERT_TRUE(name) << int(encoding);
        EXPECT_EQ(*name, c.expected);
    }
}

// The text comes out in UTF-8: decoded from the encoding, or the bytes themselves less a
// UTF-8 byte order mark.
TEST(SheetEncoding, TextInUtf8) {
    std::string decoded;
    std::uint8_t encoding = 0;
    EXPECT_EQ(SheetText(BytesOf("p::after{content:\"\xD1\xCF\"}"), "", LabelId("windows-1251"), decoded, encoding),
              "p::after{content:\"\xD0\xA1\xD0\x9F\"}");
    EXPECT_EQ(SheetText(BytesOf("@charset \"koi8-r\"; a{content:\"\xF3\xF0\"}"), "", 0, decoded, encoding),
              "@charset \"koi8-r\"; a{content:\"\xD0\xA1\xD0\x9F\"}");
    EXPECT_EQ(SheetText(BytesOf("\xEF\xBB\xBF" "a{content:\"\xC3\xA9\"}"), "", LabelId("windows-1252"), decoded, encoding),
              "a{content:\"\xC3\xA9\"}");
    EXPECT_EQ(SheetText(BytesOf(std::string_view("\xFE\xFF\0a\0{\0}", 8)), "", 0, decoded, encoding), "a{}");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Css
