/*
 * Checks three decisions around a fetch: how to treat an http request under mixed content rules,
 * which referrer to send, and whether a cross-origin response passes the CORS check. Each is a
 * table of inputs and results. Referrer and Cors wrap the calls and turn errors into text, so that
 * one string can hold either outcome.
 */
#include "Net/Policy/RequestPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Error.h"
#include "Net/Policy/Csp.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

TEST(MixedContent, DecisionTable) {
    // The second flag upgrades an http font even when the third is set, and the third blocks when
    // the first is set but not on its own. With the first flag alone, images are upgraded while
    // style sheets and fonts are blocked. Loopback hosts are fetched as they are; 127.example.1
    // merely begins like such an address and is treated as an ordinary host.
    struct Case { MixedContentFlags flags; std::uint8_t cls; bool https; const char* host; int result; } cases[] = {
        {{1, 0, 0}, kPolicyImage, false, "h", kMixedUpgrade},
        {{1, 0, 0}, kPolicyStyleSheet, false, "h", kMixedBlock},
        {{1, 0, 0}, kPolicyFont, false, "h", kMixedBlock},
        {{1, 0, 0}, kPolicyScript, false, "localhost", kMixedFetch},
        {{1, 0, 0}, kPolicyImage, false, "127.0.0.1", kMixedFetch},
        {{1, 0, 0}, kPolicyImage, false, "127.example.1", kMixedUpgrade},
        {{1, 0, 0}, kPolicyFont, false, "127.example.1", kMixedBlock},
        {{1, 0, 1}, kPolicyImage, false, "h", kMixedBlock},
        {{1, 1, 1}, kPolicyFont, false, "h", kMixedUpgrade},
        {{0, 1, 0}, kPolicyFont, false, "h", kMixedUpgrade},
        {{0, 0, 1}, kPolicyFont, false, "h", kMixedFetch},
        {{1, 0, 1}, kPolicyFont, true, "h", kMixedFetch},
    };
    for (const Case& c : cases) EXPECT_EQ(MixedContentDecision(c.flags, c.cls, c.https, c.host), c.result) << c.host;
}

// The characters are written to the local buf, so the result is copied before it goes away. The
// "error " prefix keeps a failure apart from an empty string, which means that no referrer is
// sent.
std::string Referrer(std::uint8_t policy, std::string_view from, std::string_view to, std::size_t capacity = 8192) {
    std::string buf(capacity, '\0');
    OutBuffer out{buf.data(), capacity, 0};
    auto r = ComputeReferrer(policy, from, to, out);
    if (!r.has_value()) return "error " + std::string(Core::ErrorName(static_cast<uint8_t>(r.error())));
    EXPECT_EQ(r->size(), out.length);
    return std::string(*r);
}

TEST(Referrer, PolicyTable) {
    const std::string longRef = "https://a.com/" + std::string(4100, 'p');
    // Policy 0 sends the URL without its fragment to the same origin, the origin alone to another,
    // and nothing from https to http. Policy 8 sends the full URL even there, but longRef, with 14
    // + 4,100 = 4,114 characters, is cut back to its origin. A port such as 8443 stays in the
    // origin.
    struct Case { std::uint8_t policy; std::string from; const char* to; const char* result; } cases[] = {
        {0, "https://a.com/p?q#f", "https://a.com/x", "https://a.com/p?q"},
        {0, "https://a.com/p?q#f", "https://b.com/x", "https://a.com/"},
        {0, "https://a.com/p?q#f", "http://b.com/x", ""},
        {7, "https://a.com/p?q#f", "http://a.com/x", ""},
        {8, "https://a.com/p", "http://b.com/", "https://a.com/p"},
        {8, longRef, "http://b.com/", "https://a.com/"},
        {3, "https://a.com/p", "https://b.com/", ""},
        {3, "https://a.com/p", "https://a.com/z", "https://a.com/p"},
        {4, "https://a.com/p", "https://a.com/z", "https://a.com/"},
        {1, "https://a.com/p", "https://a.com/z", ""},
        {2, "https://a.com/p", "http://b.com/", ""},
        {2, "https://a.com/p", "https://b.com/", "https://a.com/p"},
        {5, "https://a.com/p", "http://b.com/", ""},
        {5, "https://a.com/p", "https://b.com/", "https://a.com/"},
        {6, "https://a.com/p", "http://b.com/", "https://a.com/"},
        {6, "https://a.com/p", "https://a.com/", "https://a.com/p"},
        {9, "http://a.com/p", "http://b.com/", "http://a.com/p"},
        {4, "https://a.com:8443/p", "https://b.com/", "https://a.com:8443/"},
        {0, "", "https://b.com/", ""},
        {0, "ftp://a.com/p", "https://b.com/", "error UnsupportedScheme"},
        {0, "https://a.com/p", "mailto:x", "error UnsupportedScheme"},
    };
    for (const Case& c : cases) EXPECT_EQ(Referrer(c.policy, c.from, c.to), c.result) << int(c.policy) << " " << c.from.substr(0, 40);
    // The full URL has 15 characters and the origin 14, so the first two capacities are one short
    // and the last fits exactly. A short buffer gives an error, not a truncated referrer, and no
    // terminator needs room.
    EXPECT_EQ(Referrer(8, "https://a.com/p", "https://b.com/", 14), "error BufferTooSmall");
    EXPECT_EQ(Referrer(4, "https://a.com/p", "https://b.com/", 13), "error BufferTooSmall");
    EXPECT_EQ(Referrer(4, "https://a.com/p", "https://b.com/", 14), "https://a.com/");
}

std::string Cors(std::string_view origin, std::uint8_t credentials, std::vector<ResponseFieldView> fields) {
    Core::Status s = CheckCorsResponse(CorsRequest{origin, "GET", credentials}, fields);
    return s.IsOk() ? "ok" : std::string(Core::ErrorName(static_cast<uint8_t>(s.code)));
}

TEST(Cors, ResponseCheckTable) {
    const char* o = "https://a.com";
    EXPECT_EQ(Cors(o, kCredentialsOmit, {{"access-control-allow-origin", "*"}}), "ok");
    EXPECT_EQ(Cors(o, kCredentialsSameOrigin, {{"Access-Control-Allow-Origin", "*"}}), "ok");
    // The wildcard does not count once credentials are included, even with the credentials field
    // present.
    EXPECT_EQ(Cors(o, kCredentialsInclude, {{"access-control-allow-origin", "*"}, {"access-control-allow-credentials", "true"}}),
              "CorsOriginNotAllowed");
    // Two fields are refused although either one alone would pass.
    EXPECT_EQ(Cors(o, kCredentialsOmit, {{"access-control-allow-origin", "*"}, {"access-control-allow-origin", "*"}}),
              "CorsOriginNotAllowed");
    EXPECT_EQ(Cors(o, kCredentialsOmit, {}), "CorsOriginNotAllowed");
    EXPECT_EQ(Cors(o, kCredentialsOmit, {{"access-control-allow-origin", " https://a.com\t"}}), "ok");
    // The origin is compared as text after blanks are trimmed, so a trailing slash is enough to
    // make it differ.
    EXPECT_EQ(Cors(o, kCredentialsOmit, {{"access-control-allow-origin", "https://a.com/"}}), "CorsOriginNotAllowed");
    EXPECT_EQ(Cors(o, kCredentialsInclude, {{"access-control-allow-origin", "https://a.com"}}), "CorsCredentialsNotAllowed");
    // The value true is case-sensitive, while blanks around it are ignored, as the next check
    // shows.
    EXPECT_EQ(Cors(o, kCredentialsInclude,
                   {{"access-control-allow-origin", "https://a.com"}, {"access-control-allow-credentials", "TRUE"}}),
              "CorsCredentialsNotAllowed");
    EXPECT_EQ(Cors(o, kCredentialsInclude,
                   {{"access-control-allow-origin", "https://a.com"}, {"access-control-allow-credentials", " true "}}),
              "ok");
    EXPECT_EQ(Cors("null", kCredentialsOmit, {{"access-control-allow-origin", "null"}}), "ok");
}

}  // namespace
