/*
 * Checks how Content Security Policy headers are stored, matched and refused. AddHeader splits a
 * header at commas into policies; its second argument is 0 for enforced and 1 for report-only.
 * Check takes a directive, a URL and the page's origin and returns 0 for allowed, 1 for blocked or
 * 2 for a violation that is merely reported, with details in the violation record. A set that
 * could not take a header stays failed and blocks, so a caller that ignores the error still gets a
 * refusal.
 */
#include "Net/Policy/Csp.h"

#include <gtest/gtest.h>

#include <string>

#include "Core/Error.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

// A bad URL is recorded as a failure and yields an empty Origin, so the optional is not read
// without a value.
Origin Self(std::string_view url) {
    auto o = ParseOrigin(url);
    EXPECT_TRUE(o.has_value());
    return o.has_value() ? *o : Origin{};
}

// directiveName is the directive found in the policy, not the one asked for: an image blocked
// through default-src reports default-src, and a script element check falls back to script-src.
struct CspCase {
    const char* policy;
    const char* page;
    CspDirective directive;
    const char* url;
    int result;
    const char* directiveName;  // on a violation
};

TEST(Csp, CheckTable) {
    // Rules behind the rows: of a repeated directive, the first counts. A source without a scheme
    // follows the page, so h.com accepts http on an http page but not on an https one. A path
    // ending in a slash matches what lies beneath it, while /a matches itself alone. An empty
    // source list matches nothing, and a policy with no directive for the request allows it. Even
    // * refuses text that is not a URL.
    const CspCase cases[] = {
        {"default-src 'self'", "https://h/", kCspImgSrc, "https://h/i.png", 0, ""},
        {"default-src 'self'", "https://h/", kCspImgSrc, "https://g/i.png", 1, "default-src"},
        {"default-src 'self'", "https://h/", kCspImgSrc, "http://h/i.png", 1, "default-src"},
        {"default-src 'self'", "http://h/", kCspImgSrc, "https://h/i.png", 0, ""},
        {"default-src 'self'", "http://h/", kCspImgSrc, "http://h:80/i.png", 0, ""},
        {"default-src 'self'", "http://h/", kCspImgSrc, "http://h:81/i.png", 1, "default-src"},
        {"img-src *; default-src 'none'", "https://h/", kCspImgSrc, "http://x.y/i.png", 0, ""},
        {"img-src *; default-src 'none'", "https://h/", kCspFontSrc, "https://h/f.woff2", 1, "default-src"},
        {"script-src a.com; script-src b.com", "https://h/", kCspScriptSrcElem, "https://b.com/s.js", 1, "script-src"},
        {"script-src a.com; script-src b.com", "https://h/", kCspScriptSrcElem, "https://a.com/s.js", 0, ""},
        {"style-src https:", "https://h/", kCspStyleSrcElem, "https://any.where/s.css", 0, ""},
        {"style-src https:", "https://h/", kCspStyleSrcElem, "http://any.where/s.css", 1, "style-src"},
        {"img-src *.h.com", "https://p/", kCspImgSrc, "https://a.h.com/x", 0, ""},
        {"img-src *.h.com", "https://p/", kCspImgSrc, "https://h.com/x", 1, "img-src"},
        {"img-src h.com:*", "https://p/", kCspImgSrc, "https://h.com:8443/x", 0, ""},
        {"img-src h.com", "https://p/", kCspImgSrc, "https://h.com:8443/x", 1, "img-src"},
        {"img-src h.com:8443", "https://p/", kCspImgSrc, "https://h.com:8443/x", 0, ""},
        {"img-src h.com/a/", "https://p/", kCspImgSrc, "https://h.com/a/b/c", 0, ""},
        {"img-src h.com/a", "https://p/", kCspImgSrc, "https://h.com/a", 0, ""},
        {"img-src h.com/a", "https://p/", kCspImgSrc, "https://h.com/a/b", 1, "img-src"},
        {"img-src h.com/%61/", "https://p/", kCspImgSrc, "https://h.com/a/x", 0, ""},
        {"img-src 'nonce-abc' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' 'unsafe-inline'", "https://p/",
         kCspImgSrc, "https://p/i.png", 1, "img-src"},
        {"img-src http://h.com", "https://p/", kCspImgSrc, "https://h.com/x", 0, ""},
        {"img-src https://h.com", "http://p/", kCspImgSrc, "http://h.com/x", 1, "img-src"},
        {"img-src h.com", "http://p/", kCspImgSrc, "http://h.com/x", 0, ""},
        {"img-src h.com", "https://p/", kCspImgSrc, "http://h.com/x", 1, "img-src"},
        {"IMG-SRC H.COM", "https://p/", kCspImgSrc, "https://h.com/x", 0, ""},
        {"img-src", "https://p/", kCspImgSrc, "https://h.com/x", 1, "img-src"},
        {"img-src *", "https://p/", kCspImgSrc, "not a url", 1, "img-src"},
        {"connect-src 'none'", "https://p/", kCspImgSrc, "https://h.com/x", 0, ""},
        {"default-src 'none'", "https://p/", kCspNoDirective, "https://h.com/x", 0, ""},
        {"img-src [::1]:8080", "http://p/", kCspImgSrc, "http://[::1]:8080/x", 0, ""},
        // Two policies: both must allow.
        {"img-src *, img-src a.com", "https://p/", kCspImgSrc, "https://b.com/x", 1, "img-src"},
        {"img-src *, img-src a.com", "https://p/", kCspImgSrc, "https://a.com/x", 0, ""},
    };
    for (const CspCase& c : cases) {
        // A new set for each row, since policies add up and would restrict the rows that follow.
        CspPolicySet set;
        ASSERT_TRUE(set.AddHeader(c.policy, 0).IsOk()) << c.policy;
        CspViolationRecord v;
        EXPECT_EQ(set.Check(c.directive, c.url, Self(c.page), v), c.result) << c.policy << " | " << c.url;
        if (c.result) {
            EXPECT_EQ(v.directive_name, c.directiveName) << c.policy;
        }
    }
}

TEST(Csp, ReportOnlyFlagsAndViolationRecord) {
    CspPolicySet set;
    ASSERT_TRUE(set.AddHeader("img-src a.com; upgrade-insecure-requests", 1).IsOk());
    // A report-only policy must not alter requests, so its upgrade directive has no effect here.
    EXPECT_FALSE(set.UpgradesInsecureRequests());
    CspViolationRecord v;
    EXPECT_EQ(set.Check(kCspImgSrc, "https://b.com/x", Self("https://p/"), v), 2);
    EXPECT_EQ(v.disposition, 1);
    EXPECT_EQ(v.policy_text, "img-src a.com; upgrade-insecure-requests");
    ASSERT_TRUE(set.AddHeader(" img-src b.com ; block-all-mixed-content , upgrade-insecure-requests", 0).IsOk());
    EXPECT_TRUE(set.UpgradesInsecureRequests());
    EXPECT_TRUE(set.BlocksAllMixedContent());
    EXPECT_EQ(set.PolicyCount(), 3u);
    // b.com breaks the report-only policy at index 0 but satisfies the enforced one, hence 2.
    // c.com breaks both: the enforced result wins, and the record describes index 1 although the
    // report-only policy comes first.
    EXPECT_EQ(set.Check(kCspImgSrc, "https://b.com/x", Self("https://p/"), v), 2);
    EXPECT_EQ(set.Check(kCspImgSrc, "https://c.com/x", Self("https://p/"), v), 1);
    EXPECT_EQ(v.policy_index, 1);
    EXPECT_EQ(v.policy_text, "img-src b.com ; block-all-mixed-content");
    EXPECT_EQ(CspDirectiveFor(kPolicyStyleSheet), kCspStyleSrcElem);
    EXPECT_EQ(CspDirectiveFor(kPolicyOther), kCspDefaultSrc);
    EXPECT_EQ(CspDirectiveFor(kPolicyNone), kCspNoDirective);
    // A class outside the known range maps to no directive, which Check allows even under
    // default-src 'none'.
    EXPECT_EQ(CspDirectiveFor(99), kCspNoDirective);
}

TEST(Csp, OversizedHeaderRollsBackAndRefusesEverything) {
    CspPolicySet set;
    ASSERT_TRUE(set.AddHeader("img-src *", 0).IsOk());
    const std::uint32_t text = set.TextBytes(), policies = set.PolicyCount(), sources = set.SourceCount();
    std::string big = "img-src " + std::string(70000, 'a');
    // The header has 8 + 70,000 bytes, over the text budget. The counts taken before must come
    // back unchanged, so that nothing of it remains.
    EXPECT_EQ(set.AddHeader(big, 0).code, Core::Error::LengthOverBudget);
    EXPECT_EQ(set.TextBytes(), text);
    EXPECT_EQ(set.PolicyCount(), policies);
    EXPECT_EQ(set.SourceCount(), sources);
    EXPECT_TRUE(set.Failed());
    CspViolationRecord v;
    // The stored img-src * would allow this URL, but a failed set blocks regardless. The record
    // then carries default-src, an empty policy text and the enforced disposition.
    EXPECT_EQ(set.Check(kCspImgSrc, "https://a.com/x", Self("https://p/"), v), 1);
    EXPECT_EQ(v.directive_name, "default-src");
    EXPECT_EQ(v.policy_text, "");
    EXPECT_EQ(v.disposition, 0);
    EXPECT_TRUE(set.BlocksAllMixedContent());
    EXPECT_FALSE(set.AddHeader("img-src *", 0).IsOk());  // stays failed

    // A fresh set that fails on its first header refuses too.
    CspPolicySet fresh;
    // Blanks count towards the length even though they hold no directive.
    EXPECT_EQ(fresh.AddHeader(std::string(65537, ' '), 0).code, Core::Error::LengthOverBudget);
    EXPECT_EQ(fresh.Check(kCspFontSrc, "https://a.com/x", Self("https://p/"), v), 1);
}

TEST(Csp, FullArenaMidHeaderRollsBack) {
    // 20,000 sources need tens of pages of source records; under each commit limit the
    // header either fits whole or fails, adding nothing, and the set then refuses.
    std::string header = "img-src";
    // The header comes to 7 + 2 * 20,000 = 40,007 bytes, which the length budget admits, so the
    // failure under test comes from the arena.
    for (int i = 0; i < 20000; ++i) header += " a";
    const std::uint64_t page = Oskeldar::Quorvane::SystemPageSize();
    bool failedSome = false, passedSome = false;
    for (std::uint64_t pages = 6; pages <= 120; pages += 2) {
        CspPolicySet set(pages * page);
        // Under the smallest limits even this short header may not fit; such a round says nothing
        // about rollback and is skipped.
        if (!set.AddHeader("font-src a.com", 0).IsOk()) continue;
        Core::Status s = set.AddHeader(header, 0);
        CspViolationRecord v;
        if (s.IsOk()) {
            passedSome = true;
            EXPECT_EQ(set.SourceCount(), 20001u);
            EXPECT_EQ(set.Check(kCspImgSrc, "https://a/x", Self("https://p/"), v), 0);
            continue;
        }
        failedSome = true;
        EXPECT_EQ(s.code, Core::Error::ArenaFull) << pages;
        EXPECT_EQ(set.PolicyCount(), 1u);
        EXPECT_EQ(set.DirectiveCount(), 1u);
        EXPECT_EQ(set.SourceCount(), 1u);
        // 14 bytes is the text of font-src a.com, so whatever the second header had stored before
        // it failed is taken back.
        EXPECT_EQ(set.TextBytes(), 14u);
        EXPECT_EQ(set.Check(kCspFontSrc, "https://a.com/x", Self("https://p/"), v), 1);  // refused, not unrestricted
        EXPECT_TRUE(set.BlocksAllMixedContent());
    }
    // Both outcomes must occur, or the loop could pass without testing rollback, for instance if
    // record sizes changed and the range of limits no longer straddled the need.
    EXPECT_TRUE(failedSome);
    EXPECT_TRUE(passedSome);
}

TEST(Csp, CommitLimitGivesArenaFull) {
    CspPolicySet set(4096);  // not even the header fits
    EXPECT_EQ(set.AddHeader("img-src *", 0).code, Core::Error::ArenaFull);
    EXPECT_EQ(set.PolicyCount(), 0u);
    CspViolationRecord v;
    // No policy is stored, yet the check blocks: the refusal comes from the failed state.
    EXPECT_EQ(set.Check(kCspImgSrc, "https://a.com/x", Self("https://p/"), v), 1);
}

TEST(Csp, SourceParts) {
    HostSourceParts p = SplitHostSource("https://h.com:8443/a/b");
    EXPECT_EQ(p.scheme, "https");
    EXPECT_EQ(p.host, "h.com");
    EXPECT_EQ(p.port, "8443");
    EXPECT_EQ(p.path, "/a/b");
    // The brackets belong to the host, so the colons inside them do not start a port.
    p = SplitHostSource("[::1]");
    EXPECT_EQ(p.host, "[::1]");
    EXPECT_EQ(p.port, "");
    EXPECT_TRUE(SchemePartMatches("HTTP", false));
    EXPECT_TRUE(SchemePartMatches("ws", true));
    EXPECT_FALSE(SchemePartMatches("wss", false));
    EXPECT_FALSE(SchemePartMatches("ftp", true));
    EXPECT_TRUE(PathPartMatches("", "/x"));
    // Both sides are percent-decoded before they are compared, so the case of the hex digits does
    // not matter, while the case of path letters does.
    EXPECT_TRUE(PathPartMatches("/a%2Fb", "/a%2fb"));
    EXPECT_FALSE(PathPartMatches("/A", "/a"));
    EXPECT_TRUE(PathPartMatches("/a/", "/a/"));
    EXPECT_FALSE(PathPartMatches("/a/b/", "/a"));
}

}  // namespace
