// The refresh meta's content as the HTML standard reads it, and the first refresh meta of
// a document that parses.
#include <gtest/gtest.h>

#include <string>

#include "CompileTestSupport.h"
#include "Compile/DeclarativeRefresh.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

constexpr const char* kDoc = "http://h.test/dir/page.html";

TEST(DeclarativeRefresh, ContentShapes) {
    struct Case {
        const char* content;
        bool parses;
        std::uint32_t seconds;
        const char* url;
    } cases[] = {
        {"0; url=Projects.html#Shortcomings", true, 0, "http://h.test/dir/Projects.html#Shortcomings"},
        {"5", true, 5, kDoc},
        {"  3 ;  URL = 'next.html' ", true, 3, "http://h.test/dir/next.html"},
        {"0,url=\"/top.html\"trailing", true, 0, "http://h.test/top.html"},
        {"0; next.html", true, 0, "http://h.test/dir/next.html"},
        {"0 'quoted.html'", true, 0, "http://h.test/dir/quoted.html"},
        {"1.5; url=a.html", true, 1, "http://h.test/dir/a.html"},
        {".5; url=a.html", true, 0, "http://h.test/dir/a.html"},
        {"0; urlx.html", true, 0, "http://h.test/dir/urlx.html"},  // a "u" not followed by "rl=" starts the address
        {"0; url", true, 0, "http://h.test/dir/url"},
        {"0; url=https://other.test/", true, 0, "https://other.test/"},
        {"", false, 0, ""},
        {"soon; url=a.html", false, 0, ""},
        {"0x; url=a.html", false, 0, ""},
        {"-1; url=a.html", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::optional<DeclarativeRefresh> r = ParseDeclarativeRefresh(c.content, kDoc, kDoc);
        ASSERT_EQ(r.has_value(), c.parses);
        if (!r) continue;
        EXPECT_EQ(r->seconds, c.seconds);
        EXPECT_EQ(r->url, c.url);
    }
}

TEST(DeclarativeRefresh, TheFirstRefreshMetaThatParsesCounts) {
    CompiledPage page = Testing::Parse(
        "<!DOCTYPE html><html><head><base href='http://base.test/b/'>"
        "<meta http-equiv=content-type content='text/html'>"
        "<meta http-equiv=Refresh content='never'>"
        "<meta http-equiv=REFRESH content='2; url=first.html'>"
        "<meta http-equiv=refresh content='0; url=second.html'></head><body>x</body></html>");
    page.baseUrl = "http://base.test/b/";
    const std::optional<DeclarativeRefresh> r = FindDeclarativeRefresh(page, kDoc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seconds, 2u);
    EXPECT_EQ(r->url, "http://base.test/b/first.html");
    CompiledPage none = Testing::Parse("<!DOCTYPE html><meta name=refresh content='0; url=x.html'><p>x");
    EXPECT_FALSE(FindDeclarativeRefresh(none, kDoc));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
