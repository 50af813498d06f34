#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Compile/UrlResolution.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

struct Example {
    const char* reference;
    const char* result;
};

// RFC 3986 section 5.4.1 (normal) and 5.4.2 (abnormal) examples against the base
// "http://a/b/c/d;p?q"; "http:g" takes the strict parser's result.
constexpr Example kRfc3986Examples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(UrlResolution, Rfc3986Examples) {
    for (const Example& e : kRfc3986Examples) {
        const auto r = ResolveUrl("http://a/b/c/d;p?q", e.reference);
        ASSERT_TRUE(r.has_value()) << e.reference;
        EXPECT_EQ(*r, e.result) << e.reference;
    }
}

struct UrlResolutionCase {
    std::string base, reference;
    std::optional<std::string> result;
};

TEST(UrlResolution, EdgeCases) {
    const std::vector<UrlResolutionCase> cases = {
        {"http://a/b?q#frag", "", "http://a/b?q"},
        {"http://a/b?q#frag", "#", "http://a/b?q#"},
        {"http://a/b/c", " \x01\t g \x1f\n", "http://a/b/g"},
        {"http://a/b/c", "g\th\ni\rj", "http://a/b/ghij"},
        {"http://a/b\tc/d", "e", "http://a/b\tc/e"},  // the base's bytes stay
        {"http://a/b/c", "x\x7f", "http://a/b/x\x7f"},
        {"http://a/", "HTTPS://Host.Example/Path", "https://Host.Example/Path"},
        {"http://a/b/c", "a\\b", "http://a/b/a\\b"},
        {"http://host", "seg", "http://host/seg"},
        {"about:blank", "x", "about:x"},
        {"http://a/b", "data:text/plain,hello world", "data:text/plain,hello world"},
        {"http://a/b", "data:x/./y", "data:x/y"},
        {"", "g", std::nullopt},
        {"/just/a/path", "g", std::nullopt},
        {"", "mailto:a@b", "mailto:a@b"},
        {"/just/a/path", "HTTP://x", "http://x"},
        {"http://a/b/c", "?", "http://a/b/c?"},
        {"http://a/b/c", "1a:b", "http://a/b/1a:b"},  // a digit cannot start a scheme
        {"http://a/b/c", "./x:y", "http://a/b/x:y"},
    };
    for (const UrlResolutionCase& c : cases) {
        const auto r = ResolveUrl(c.base, c.reference);
        EXPECT_EQ(r, c.result) << "base " << c.base << " reference " << c.reference;
    }
}

TEST(UrlResolution, EmptyAuthorityIsKept) {
    // "//" gives a present, empty authority, which recomposes as "//".
    EXPECT_EQ(ResolveUrl("http://a/b/c", "//"), std::optional<std::string>("http://"));
}

TEST(UrlResolution, SplitKeepsPresentEmptyParts) {
    const std::string text = "s://auth/p?#";
    const UrlReferenceParts p = SplitUrlReference(text);
    ASSERT_TRUE(p.scheme && p.authority && p.query && p.fragment);
    EXPECT_EQ(*p.scheme, "s");
    EXPECT_EQ(*p.authority, "auth");
    EXPECT_EQ(p.path, "/p");
    EXPECT_EQ(*p.query, "");
    EXPECT_EQ(*p.fragment, "");
    EXPECT_EQ(RecomposeUrl(p), text);
    const UrlReferenceParts q = SplitUrlReference("a/b:c");
    EXPECT_FALSE(q.scheme.has_value());
    EXPECT_EQ(q.path, "a/b:c");
}

TEST(UrlResolution, RemoveDotSegmentsTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c/./../../g", "/a/g"}, {"mid/content=5/../6", "mid/6"}, {"/..", "/"}, {"/.", "/"},
        {".", ""}, {"..", ""}, {"../a", "a"}, {"a/..", "/"}, {"", ""}, {"/a//../b", "/a/b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(RemoveDotSegments(in), out) << in;
}

TEST(UrlResolution, StripFragment) {
    EXPECT_EQ(StripUrlFragment("http://a/b#c#d"), "http://a/b");
    EXPECT_EQ(StripUrlFragment("http://a/b"), "http://a/b");
    EXPECT_EQ(StripUrlFragment("#x"), "");
}

TEST(UrlResolution, ResolvesFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                const Example& e = kRfc3986Examples[(i + t) % std::size(kRfc3986Examples)];
                if (ResolveUrl("http://a/b/c/d;p?q", e.reference) != std::optional<std::string>(e.result))
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
