/*
 * Pins, mostly word for word, the HTML and messages that Brevanta builds itself: its internal
 * pages, error pages, download page and text preview. The small text helpers have tables of their
 * own, since their output ends up inside the pages: EscapeHtml guards text put into markup,
 * FileNameFromUrl gives titles and headings, FileKindName and FormatByteSize fill the download
 * page's sentences. An internal address yields either a page or a plain-text error, and that error
 * is then handed to ErrorPage. Expectations are exact strings, so a change to wording, style or
 * markup has to be made here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "Host/BuildInfo.h"
#include "Loading/InternalPages.h"

namespace {
using namespace Oskeldar::Brevanta::Browser;

// Compared byte for byte through Dark, so the style sheet the pages carry must match this text
// down to spaces and quotes.
const std::string kStyle =
    "<style>html{background:#202124;color:#e8eaed;font-family:'Segoe UI',Arial,sans-serif}body{margin:0;padding:64px "
    "72px}h1{font-size:28px;font-weight:600;margin:0 0 16px}p{font-size:15px;line-height:1.5;color:#bdc1c6;margin:0 "
    "0 12px;max-width:720px}code{font-family:Consolas,monospace;color:#8ab4f8}small{font-size:12px;"
    "color:#9aa0a6}</style>";

// Inserts title and body as they are, so a caller writes them already escaped. That keeps the
// expected text independent of EscapeHtml.
std::string Dark(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>" + kStyle +
           "</head><body>" + body + "</body></html>";
}

// Both addresses are matched without regard to letter case. The blank page carries neither the
// charset tag nor the style, and its 69 bytes are the bare tags alone.
TEST(InternalPage, BlankAndNewTab) {
    auto blank = InternalPage("About:Blank", "/p");
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, "<!DOCTYPE html><html><head><title></title></head><body></body></html>");
    EXPECT_EQ(blank->size(), 69u);
    auto newtab = InternalPage("BREVANTA:NEWTAB", "/p");
    ASSERT_TRUE(newtab);
    EXPECT_EQ(*newtab, Dark("New tab", ""));
    // The page name must match whole: one trailing slash makes it unknown, and the message quotes
    // the address with that slash.
    auto slash = InternalPage("brevanta:newtab/", "/p");
    ASSERT_FALSE(slash);
    EXPECT_EQ(slash.error(), "Brevanta has no page called brevanta:newtab/.");
}

TEST(InternalPage, About) {
    // The profile path holds all four characters that EscapeHtml replaces, so a path put in raw
    // would show.
    auto about = InternalPage("brevanta:about", "/home/u/<profile>&\"x\"");
    ASSERT_TRUE(about);
    const std::string& page = *about;
    // rfind with position 0 can match only at the start, which makes it a prefix test. The 60
    // characters cover the doctype, the charset tag and the title up to "Abou"; the finds below
    // check the body.
    EXPECT_EQ(page.rfind(Dark("About Brevanta", "<h1>Brevanta</h1><p>Version ").substr(0, 60), 0), 0u);
    // Taken from the build at run time, so a new version number does not break the test.
    std::string version = EscapeHtml(Oskeldar::Quorvane::BuildVersionString());
    EXPECT_NE(page.find("<h1>Brevanta</h1><p>Version " + version +
                        "</p><p>HTML and CSS compiled into data and rendered by Quorvane's UI.</p><p>Brevanta does not "
                        "run JavaScript: "),
              std::string::npos);
    EXPECT_NE(page.find("</p><p>Profile: <code>/home/u/&lt;profile&gt;&amp;&quot;x&quot;</code></p><p>Keys: Ctrl+T new "
                        "tab, Ctrl+W close, Ctrl+Tab next tab, Alt+Left and Alt+Right history, F5 reload, Ctrl+L "
                        "address, Escape stop, F11 full screen, Ctrl+Shift+C element picker, Ctrl+Shift+M "
                        "device.</p></body></html>"),
              std::string::npos);
    EXPECT_EQ(page.find("<profile>"), std::string::npos);
}

TEST(InternalPage, SearchAndUnknown) {
    // The query is decoded as a form value: %2B becomes a plus, a plus becomes a space, and %zz,
    // not being hexadecimal, stays as typed. So a%2Bb+c%zz reads "a+b c%zz". Only the start and
    // the final full stop of the message are compared, which leaves the suggested address free to
    // change.
    auto search = InternalPage("Brevanta:Search?q=a%2Bb+c%zz", "/p");
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().rfind("Searching is not available yet. \"a+b c%zz\" is not a web address; type one such as ", 0),
              0u);
    EXPECT_EQ(search.error().back(), '.');
    auto unknown = InternalPage("brevanta:<script>alert(1)</script>", "/p");
    ASSERT_FALSE(unknown);
    // The error is plain text and quotes the address raw. Escaping belongs to ErrorPage; doing it
    // here too would show entities to the reader.
    EXPECT_EQ(unknown.error(), "Brevanta has no page called brevanta:<script>alert(1)</script>.");
    // The error page escapes what the error text quotes.
    std::string page = ErrorPage("brevanta:<script>\"&'", unknown.error());
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page, Dark("Can't open this page",
                         "<h1>This page can't be opened</h1><p><code>brevanta:&lt;script&gt;&quot;&amp;'</code></p><p>"
                         "Brevanta has no page called brevanta:&lt;script&gt;alert(1)&lt;/script&gt;.</p>"));
}

// A failure with a network code says what happened and what to do, in words; the code's
// name stays in small print. Without a code, or before the request went out for a reply
// code, the failure's own text is shown.
TEST(ErrorPage, SaysInWordsWhatFailed) {
    using Oskeldar::Brevanta::Core::Error;
    // The braces of a failure give its text, its code and a flag that is true when the address was
    // refused before a request went out. InvalidStructure appears with both flag values: false
    // gets the "does not answer with HTTP" words, true falls back to the failure's text. Expected
    // server names include the port even when the address leaves it out, 80 for http and 443 for
    // https, while a name that was not found stands without one.
    struct Case {
        const char* address;
        FetchFailure failure;
        const char* headline;  // nullptr: the plain heading and the failure's text
        // Searched for in the finished page without escaping, so a row must spell it as it appears
        // there, such as "&amp; &lt;y&gt;" in the last one.
        const char* advice_part;
    } const cases[] = {
        {"http://127.0.0.1:8080/", {"http://127.0.0.1:8080/: ConnectionRefused", Error::ConnectionRefused, false},
         "The server at 127.0.0.1:8080 refused the connection", "Check that the server is running"},
        {"http://127.0.0.1:8080/", {"x", Error::InvalidStructure, false}, "This address does not answer with HTTP",
         "The program at 127.0.0.1:8080 answered with something that is not a web page answer"},
        {"http://127.0.0.1:22/", {"x", Error::ResponseIncomplete, false}, "This address does not answer with HTTP",
         "The program at 127.0.0.1:22 closed the connection before"},
        {"http://127.0.0.1/loop", {"x", Error::TooManyRedirects, false}, "This page redirects too many times",
         "The server at 127.0.0.1:80 keeps sending the browser on"},
        {"https://[::1]/", {"x", Error::TimedOut, false}, "The server at [::1]:443 took too long to answer",
         "try again later"},
        {"https://nowhere.test/", {"x", Error::NameNotResolved, false}, "The name nowhere.test could not be found",
         "Check the spelling"},
        {"https://127.0.0.1:4433/", {"x", Error::TlsCertificateUntrusted, false},
         "A secure connection to 127.0.0.1:4433 could not be made", "certificate"},
        {"file:///etc/hostname", {"x", Error::UnsupportedScheme, true}, "Brevanta does not open files from this computer",
         "http:// or https://"},
        {"javascript:void(0)", {"x", Error::UnsupportedScheme, true}, "Brevanta does not run scripts",
         "without running any scripts"},
        {"ftp://127.0.0.1/", {"x", Error::UnsupportedScheme, true}, "Brevanta cannot open ftp: addresses",
         "http:// or https://"},
        // The address itself was refused: its form, not a reply.
        {"http://127.0.0.1:8080/", {"http://127.0.0.1:8080/: InvalidStructure", Error::InvalidStructure, true}, nullptr,
         "http://127.0.0.1:8080/: InvalidStructure"},
        {"http://127.0.0.1:8080/", {"http://127.0.0.1:8080/: ArenaFull", Error::ArenaFull, false}, nullptr,
         "http://127.0.0.1:8080/: ArenaFull"},
        {"http://127.0.0.1:8080/", FetchFailure("cannot write /x & <y>"), nullptr, "cannot write /x &amp; &lt;y&gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + std::string(" ") + c.failure.text);
        const std::string page = ErrorPage(c.address, c.failure);
        const std::string heading = c.headline ? c.headline : "This page can't be opened";
        EXPECT_NE(page.find("<h1>" + EscapeHtml(heading) + "</h1><p><code>" + EscapeHtml(c.address) + "</code></p><p>"),
                  std::string::npos)
            << page;
        EXPECT_NE(page.find(c.advice_part), std::string::npos) << page;
        // Both forms run up to the body's closing tag, which fixes the error code as the last
        // paragraph and shows that nothing follows the text when there is no code.
        const std::string small =
            c.failure.code ? "<p><small>Error code: " + std::string(Oskeldar::Brevanta::Core::ErrorName(*c.failure.code)) +
                                 "</small></p></body>"
                           : std::string("</p></body>");
        EXPECT_NE(page.find(small), std::string::npos) << page;
        // WordsForFailure must return nothing for exactly those rows that expect the plain
        // heading.
        EXPECT_EQ(WordsForFailure(c.address, c.failure).has_value(), c.headline != nullptr);
        // The words replace the raw code name in the page's text.
        if (c.headline) {
            // The closing tag is part of the search because the text is often just "x", which also
            // occurs inside ordinary words.
            EXPECT_EQ(page.find(c.failure.text + "</p>"), std::string::npos) << page;
        }
    }
}

TEST(EscapeHtml, FourEntitiesApostropheKept) {
    EXPECT_EQ(EscapeHtml("<>&\"'"), "&lt;&gt;&amp;&quot;'");
    EXPECT_EQ(EscapeHtml(""), "");
    // Existing entities are not recognised, so escaping twice changes the text. Each piece must
    // pass through EscapeHtml exactly once.
    EXPECT_EQ(EscapeHtml("a&amp;"), "a&amp;amp;");
}

TEST(FormatByteSize, Rows) {
    // Units step by 1,024, and the step looks at the rounded figure: 1,048,575 bytes would round
    // to 1024.0 KB and so become 1.0 MB, while 1,048,524 is 1023.95 less a little and stays 1023.9
    // KB. GB is the largest unit, hence 5120.0 GB. Below 1,024 there is no bracket.
    const std::pair<std::uint64_t, const char*> rows[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1023, "1,023 bytes"},
        {1024, "1,024 bytes (1.0 KB)"},
        {1536, "1,536 bytes (1.5 KB)"},
        {5000, "5,000 bytes (4.9 KB)"},
        {999999, "999,999 bytes (976.6 KB)"},
        {1048575, "1,048,575 bytes (1.0 MB)"},
        {1048576, "1,048,576 bytes (1.0 MB)"},
        {1048524, "1,048,524 bytes (1023.9 KB)"},
        {1073741824, "1,073,741,824 bytes (1.0 GB)"},
        {5ull << 40, "5,497,558,138,880 bytes (5120.0 GB)"},
        {18446744073709551615ull, "18,446,744,073,709,551,615 bytes (17179869184.0 GB)"},
    };
    for (auto [n, text] : rows) EXPECT_EQ(FormatByteSize(n), text) << n;
}

TEST(FileNameFromUrl, Rows) {
    // The query and fragment are cut before the last slash is looked for; otherwise x?q=/y would
    // give "y". With no scheme, or nothing after the last slash, the whole input comes back.
    // Percent escapes are left undecoded.
    const std::pair<const char*, const char*> rows[] = {
        {"https://h.example/dir/report.pdf?x=1#y", "report.pdf"},
        {"https://h.example/dir/", "https://h.example/dir/"},
        {"https://h.example", "https://h.example"},
        {"https://h.example/", "https://h.example/"},
        {"report.pdf", "report.pdf"},
        {"a/b/c", "a/b/c"},
        {"https://h/a%20b.txt", "a%20b.txt"},
        {"https://h/x?q=/y", "x"},
        {"", ""},
    };
    for (auto [in, want] : rows) EXPECT_EQ(FileNameFromUrl(in), want) << in;
}

TEST(FileKindName, Table) {
    EXPECT_EQ(FileKindName("application/pdf"), "a PDF document");
    EXPECT_EQ(FileKindName("application/x-zip-compressed"), "a ZIP archive");
    EXPECT_EQ(FileKindName("application/gzip"), "a gzip archive");
    EXPECT_EQ(FileKindName("application/x-7z-compressed"), "a 7-Zip archive");
    // The exact type wins over the general text/ group that text/csv falls into.
    EXPECT_EQ(FileKindName("text/xml"), "an XML document");
    EXPECT_EQ(FileKindName("text/csv"), "a text file");
    EXPECT_EQ(FileKindName("image/png"), "an image");
    EXPECT_EQ(FileKindName("audio/ogg"), "a sound file");
    EXPECT_EQ(FileKindName("font/woff2"), "a font");
    EXPECT_EQ(FileKindName("video/mp4"), "a video");
    // Types are compared case-sensitively, so the caller has to pass them in lower case to get a
    // specific name.
    EXPECT_EQ(FileKindName("Application/PDF"), "a file");
    EXPECT_EQ(FileKindName("application/octet-stream"), "a file");
}

TEST(DownloadPage, SizeLines) {
    std::string unknown = DownloadPage("https://h/f.zip", "application/zip", {}, 0, {});
    EXPECT_EQ(unknown,
              Dark("f.zip", "<h1>f.zip</h1><p>This is a ZIP archive, not a web page, and Brevanta shows only web pages. "
                            "Saving files is not available yet.</p><p>Type: <code>application/zip</code></p><p>Size: "
                            "not known before the file is downloaded</p><p><code>https://h/f.zip</code></p>"));
    // With no full size given, the 5,000 bytes counted so far are only a lower bound, and the
    // compressed size is added beside it.
    std::string partial = DownloadPage("https://h/f.zip", "application/zip", {}, 5000, {1200, true});
    EXPECT_NE(partial.find("<p>Size: at least 5,000 bytes (4.9 KB); 1,200 bytes (1.2 KB) sent compressed</p>"),
              std::string::npos);
    // A known size takes precedence: neither the 5,000 bytes nor the compressed size is mentioned.
    std::string known = DownloadPage("https://h/f.zip", "application/zip", {10, true}, 5000, {1200, true});
    EXPECT_NE(known.find("<p>Size: 10 bytes</p>"), std::string::npos);
    // Both the file name, taken from the address, and the type come from outside and must be
    // escaped wherever they are shown, the title included.
    std::string hostile = DownloadPage("https://h/<b>\"x\"&.bin", "a/<i>", {}, 0, {});
    EXPECT_EQ(hostile.find("<b>"), std::string::npos);
    EXPECT_EQ(hostile.find("<i>"), std::string::npos);
    EXPECT_NE(hostile.find("<title>&lt;b&gt;&quot;x&quot;&amp;.bin</title>"), std::string::npos);
}

TEST(TextPreviewPage, CharsetAndNote) {
    std::string a = TextPreviewPage("https://h/notes.txt", "a<b>&c", "utf-8", false, {});
    EXPECT_EQ(a,
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>notes.txt</title></head><body><pre "
              "style=\"word-wrap:break-word;white-space:pre-wrap\">a&lt;b&gt;&amp;c</pre></body></html>");
    // A space is not allowed in a charset name, so utf-8 is written instead. The "1 byte" is the
    // length of the text passed in; the total comes from the last argument.
    std::string b = TextPreviewPage("https://h/n.txt", "x", "utf 8", true, {2000000, true});
    EXPECT_EQ(b,
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>n.txt</title></head><body><p>Brevanta shows "
              "the first 1 byte of this "
              "file, which has 2,000,000 bytes (1.9 MB).</p><pre "
              "style=\"word-wrap:break-word;white-space:pre-wrap\">x</pre></body></html>");
    // A quote in the charset would end the attribute and let markup in. Without a total, the note
    // leaves out the file's size.
    std::string c = TextPreviewPage("https://h/n.txt", "xy", "\"><script>", true, {});
    EXPECT_EQ(c.find("<script>"), std::string::npos);
    EXPECT_NE(c.find("<p>Brevanta shows the first 2 bytes of this file.</p>"), std::string::npos);
    // Letters of both cases, digits, underscore, colon, dot and hyphen are kept as given.
    EXPECT_NE(TextPreviewPage("u", "", "Shift_JIS:1.x-y", false, {}).find("<meta charset=\"Shift_JIS:1.x-y\">"),
              std::string::npos);
}

// A long text is cut into blocks of whole lines, each ending after its line break, so the
// page lays out the blocks in view; the blocks hold the text, in order, and nothing else.
TEST(TextPreviewPage, LongTextsGoInBlocksOfWholeLines) {
    struct Case {
        std::size_t lines;
        bool last_line_ends;
        // Line breaks decide, not lines: kPreviewBlockLines lines without a final break hold one
        // break too few and stay unsplit, while one more line gives a full block and a second with
        // the rest.
        std::size_t blocks;  // 0: no blocks
    } cases[] = {
        {kPreviewBlockLines - 1, true, 0},
        {kPreviewBlockLines, false, 0},
        {kPreviewBlockLines, true, 1},
        {kPreviewBlockLines + 1, false, 2},
        {kPreviewBlockLines * 3, true, 3},
        {kPreviewBlockLines * 3 + 5, false, 4},
    };
    for (const Case& c : cases) {
        std::string text;
        // The "<&>" in each line makes escaping visible and ensures that a literal div tag in the
        // page can only be a block's own.
        for (std::size_t i = 0; i < c.lines; ++i) text += "line " + std::to_string(i) + " <&>" + (i + 1 < c.lines || c.last_line_ends ? "\n" : "");
        const std::string page = TextPreviewPage("https://h/long.txt", text, "", false, {});
        const std::string open = "white-space:pre-wrap\">", close = "</pre>";
        const std::size_t from = page.find(open) + open.size();
        std::string inside = page.substr(from, page.rfind(close) - from);
        std::size_t blocks = 0;
        std::string joined;
        for (std::size_t at = inside.find("<div>"); at != std::string::npos; at = inside.find("<div>", at)) {
            const std::size_t end = inside.find("</div>", at);
            ASSERT_NE(end, std::string::npos);
            // 5 is the length of the opening div tag, and the 6 below that of the closing one.
            const std::string block = inside.substr(at + 5, end - at - 5);
            std::size_t breaks = std::count(block.begin(), block.end(), '\n');
            EXPECT_LE(breaks, kPreviewBlockLines) << c.lines;
            // True when something follows this block. Such a block must be exactly full; only the
            // last may be shorter.
            if (end + 6 < inside.size()) {
                EXPECT_EQ(block.back(), '\n') << "a block that is not the last ends after a line break";
                EXPECT_EQ(breaks, kPreviewBlockLines);
            }
            joined += block;
            ++blocks;
            at = end;
        }
        EXPECT_EQ(blocks, c.blocks) << c.lines;
        // A short text has no div tags, so the whole content of the pre element is compared.
        if (blocks == 0) joined = inside;
        EXPECT_EQ(joined, EscapeHtml(text)) << c.lines;
    }
}

}  // namespace
