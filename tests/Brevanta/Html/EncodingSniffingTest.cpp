// Which encoding a document is read in: a byte order mark beats the transport's charset,
// which beats a meta in the first 1,024 bytes, which beats windows-1252; the prescan's
// reading of comments, tags and attributes; and when a meta the parse finds later makes
// the document be read again.
#include <gtest/gtest.h>

#include <string>

#include "Html/EncodingSniffing.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Html {
namespace {

std::span<const unsigned char> SniffBytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string NameOf(std::uint8_t id) {
    if (id == 0) return "none";
    const auto n = Encodings::Name(id);
    return n ? std::string(*n) : "?";
}

TEST(EncodingSniffing, ByteOrderMarkThenTransportThenMetaThenDefault) {
    const std::string late = "<!DOCTYPE html><!--" + std::string(1024, '-') + "--><meta charset=koi8-r>";
    const struct {
        const char* what;
        std::string bytes;
        const char* transport;
        const char* encoding;
        EncodingSource source;
        std::uint8_t skip;
    } cases[] = {
        {"a UTF-8 mark beats the header and the meta", "\xEF\xBB\xBF<meta charset=koi8-r>", "iso-8859-2", "UTF-8",
         EncodingSource::ByteOrderMark, 3},
        {"a UTF-16LE mark", std::string("\xFF\xFE<\0m\0", 6), "", "UTF-16LE", EncodingSource::ByteOrderMark, 2},
        {"a UTF-16BE mark", std::string("\xFE\xFF\0<", 4), "utf-8", "UTF-16BE", EncodingSource::ByteOrderMark, 2},
        {"the header beats the meta", "<meta charset=koi8-r>", "ISO-8859-2", "ISO-8859-2", EncodingSource::Transport, 0},
        {"a spaced header label", "<p>", " Shift_JIS ", "Shift_JIS", EncodingSource::Transport, 0},
        {"the header may name UTF-16", "<p>", "utf-16", "UTF-16LE", EncodingSource::Transport, 0},
        {"an unknown header label is none", "<meta charset=koi8-r>", "klingon", "KOI8-R", EncodingSource::Prescan, 0},
        {"latin1 means windows-1252", "<meta charset=latin1>", "", "windows-1252", EncodingSource::Prescan, 0},
        {"us-ascii means windows-1252", "<meta charset=us-ascii>", "", "windows-1252", EncodingSource::Prescan, 0},
        {"nothing declared", "<!DOCTYPE html><p>caf\xE9", "", "windows-1252", EncodingSource::Default, 0},
        {"a meta past the first 1,024 bytes is not seen", late, "", "windows-1252", EncodingSource::Default, 0},
    };
    for (const auto& c : cases) {
        const EncodingChoice e = DetermineEncoding(SniffBytes(c.bytes), c.transport);
        EXPECT_EQ(NameOf(e.encoding), c.encoding) << c.what;
        EXPECT_EQ(EncodingSourceName(e.source), EncodingSourceName(c.source)) << c.what;
        EXPECT_EQ(e.skip, c.skip) << c.what;
    }
}

TEST(EncodingSniffing, PrescanReadsMetaAsTheStandardDoes) {
    const struct {
        const char* what;
        std::string bytes;
        const char* encoding;
    } cases[] = {
        {"charset attribute", "<html><head><meta charset=\"EUC-JP\">", "EUC-JP"},
        {"upper case, single quotes, spaces", "<META  CHARSET = 'Big5' >", "Big5"},
        {"a slash after meta", "<meta/charset=euc-kr>", "EUC-KR"},
        {"http-equiv before content", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">", "GBK"},
        {"content before http-equiv", "<meta content='text/html; charset=\"koi8-u\"' http-equiv=content-type>",
         "KOI8-U"},
        {"content without the pragma", "<meta content=\"text/html; charset=koi8-r\">", "none"},
        {"a pragma of another kind", "<meta http-equiv=refresh content=\"0; charset=koi8-r\">", "none"},
        {"an unknown label, then a good one", "<meta charset=bogus><meta charset=windows-1251>", "windows-1251"},
        {"the first of a repeated attribute", "<meta charset=koi8-r charset=euc-kr>", "KOI8-R"},
        {"charset before content: charset wins", "<meta charset=big5 content='text/html;charset=gbk' http-equiv=content-type>",
         "Big5"},
        {"UTF-16 in a meta reads as UTF-8", "<meta charset=utf-16le>", "UTF-8"},
        {"x-user-defined in a meta reads as windows-1252", "<meta charset=x-user-defined>", "windows-1252"},
        {"the replacement encoding", "<meta charset=iso-2022-kr>", "replacement"},
        {"inside a comment", "<!-- <meta charset=koi8-r> --><p>", "none"},
        {"a comment closing at once", "<!--><meta charset=koi8-r>", "KOI8-R"},
        {"inside another tag's attribute", "<div title=\"<meta charset=koi8-r>\"><p>", "none"},
        {"after a tag with a '>' in a quoted value", "<a title='x>y'><meta charset=koi8-r>", "KOI8-R"},
        {"inside a doctype or processing instruction", "<!DOCTYPE <meta charset=koi8-r>>", "none"},
        {"not a meta: metal", "<metal charset=koi8-r>", "none"},
        {"a meta cut off before its end", "<meta charset=koi8-r", "none"},
        {"a UTF-16LE XML declaration", std::string("<\0?\0x\0m\0l\0", 10), "UTF-16LE"},
        {"a UTF-16BE XML declaration", std::string("\0<\0?\0x\0m\0l", 10), "UTF-16BE"},
        {"an XML declaration", "<?xml version=\"1.0\" encoding='ISO-8859-2'?><html>", "ISO-8859-2"},
        {"a meta beats the XML declaration", "<?xml version=\"1.0\" encoding='ISO-8859-2'?><meta charset=koi8-r>",
         "KOI8-R"},
        {"an XML declaration naming UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameOf(PrescanEncoding(SniffBytes(c.bytes))), c.encoding) << c.what;
}

// The prescan reads no byte past what it is given, wherever the bytes end.
TEST(EncodingSniffing, PrescanStopsAtEveryCut) {
    const std::string page = "<!--c--><a href='x'><meta http-equiv=Content-Type content=\"text/html; charset=koi8-r\">";
    for (std::size_t n = 0; n < page.size(); ++n) {
        const std::string cut = page.substr(0, n);  // its own buffer: a read past it is caught by the sanitizers
        EXPECT_EQ(PrescanEncoding(SniffBytes(cut)), 0) << n;
    }
    EXPECT_EQ(NameOf(PrescanEncoding(SniffBytes(page))), "KOI8-R");
}

TEST(EncodingSniffing, ALaterMetaChangesOnlyATentativeEncoding) {
    using S = EncodingSource;
    const std::uint8_t koi8r = *Encodings::LookupLabel("koi8-r"), utf16 = Encodings::kUtf16Le;
    const struct {
        const char* what;
        EncodingChoice used;
        std::uint8_t declared;
        const char* again;
    } cases[] = {
        {"the default, a meta names another", {Encodings::kWindows1252, S::Default, 0}, koi8r, "KOI8-R"},
        {"the default, the meta names it", {Encodings::kWindows1252, S::Default, 0}, Encodings::kWindows1252, "none"},
        {"no meta", {Encodings::kWindows1252, S::Default, 0}, 0, "none"},
        {"the prescan's, the first meta agrees", {koi8r, S::Prescan, 0}, koi8r, "none"},
        {"the header's is certain", {Encodings::kWindows1252, S::Transport, 0}, koi8r, "none"},
        {"a byte order mark's is certain", {Encodings::kUtf8, S::ByteOrderMark, 3}, koi8r, "none"},
        {"read again already", {koi8r, S::Reparse, 0}, Encodings::kWindows1252, "none"},
        {"read as UTF-16 from an XML declaration", {utf16, S::Prescan, 0}, koi8r, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(NameOf(NeedsReparse(c.used, c.declared)), c.again) << c.what;
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
