/*
 * Checks subresource integrity: parsing hash expressions and metadata, computing digests and
 * comparing them with a body. Check runs the parser and then the comparison and turns a failure of
 * either into its error name, so a table can compare plain strings. Bodies and expected digests
 * come from the rows of kIntegrityCases, which Body picks by index.
 */
#include "Net/Policy/Integrity.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Core/Error.h"
#include "IntegrityCases.inc"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

// A view without a copy, so the text must outlive the span.
std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Check(std::string_view metadata, std::string_view body) {
    auto m = ParseIntegrityMetadata(metadata);
    if (!m.has_value()) return std::string(Core::ErrorName(static_cast<uint8_t>(m.error())));
    Core::Status s = CheckIntegrity(*m, Bytes(body));
    return s.IsOk() ? "ok" : std::string(Core::ErrorName(static_cast<uint8_t>(s.code)));
}

const IntegrityCase& Body(int i) { return kIntegrityCases[i]; }

TEST(Integrity, DigestsMatchTheScript) {
    for (const IntegrityCase& c : kIntegrityCases) {
        for (auto [alg, text] : {std::pair{kHashSha256, c.sha256}, {kHashSha384, c.sha384}, {kHashSha512, c.sha512}}) {
            // Indexed by the algorithm value, so the order must follow the enumeration;
            // renumbering it would pair digests with the wrong prefix.
            const char* names[] = {"", "sha256-", "sha384-", "sha512-"};
            auto h = ParseHashExpression(std::string(names[alg]) + text);
            ASSERT_TRUE(h.has_value()) << c.name;
            IntegrityHash actual = ComputeIntegrityDigest(alg, Bytes(c.body));
            EXPECT_EQ(actual.length, h->length);
            // The views carry explicit lengths because a digest may contain zero bytes.
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(actual.digest), actual.length),
                      std::string_view(reinterpret_cast<const char*>(h->digest), h->length))
                << c.name << " " << int(alg);
        }
        EXPECT_EQ(ComputeIntegrityDigest(kHashNone, Bytes(c.body)).length, 0);
    }
}

TEST(Integrity, CheckTable) {
    const IntegrityCase& a = Body(0);
    const IntegrityCase& b = Body(2);
    std::string sha256a = std::string("sha256-") + a.sha256;
    std::string sha512b = std::string("sha512-") + b.sha512;
    // With body a the first row fails although its SHA-256 matches, because the stronger SHA-512
    // entry belongs to b. Entries of equal strength are alternatives, so either SHA-384 body
    // passes. Metadata without a usable hash accepts any body: ok for an unknown algorithm or a
    // bare sha256 does not mean that something matched.
    struct Case { std::string metadata; std::string_view body; const char* result; } cases[] = {
        // Only the strongest algorithm counts.
        {sha256a + " " + sha512b, a.body, "IntegrityMismatch"},
        {sha256a + " " + sha512b, b.body, "ok"},
        {std::string("sha384-") + a.sha384 + " sha384-" + b.sha384, a.body, "ok"},
        {std::string("sha384-") + a.sha384 + " sha384-" + b.sha384, b.body, "ok"},
        {std::string("sha384-") + a.sha384 + " sha384-" + b.sha384, Body(3).body, "IntegrityMismatch"},
        {"sha1-AAAA md5-BBBB sha256", "anything", "ok"},
        {"", "anything", "ok"},
        {sha256a + "?foo=bar", a.body, "ok"},
        {sha256a + "?foo=bar", b.body, "IntegrityMismatch"},
        {std::string("sha256-") + a.sha256UrlSafeUnpadded, a.body, "ok"},
        {std::string("sha512-") + a.sha512UrlSafe, a.body, "ok"},
        {std::string("SHA256-") + a.sha256, a.body, "ok"},
        {std::string("sha256-") + a.sha256Short, "anything", "ok"},  // 31 bytes: ignored
        {"\t" + sha256a + "\n", a.body, "ok"},
        {std::string("sha256-") + Body(1).sha256, "", "ok"},
        {std::string("sha256-") + Body(1).sha256, "x", "IntegrityMismatch"},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.metadata, c.body), c.result) << c.metadata;
}

TEST(Integrity, ExpressionErrorsAndTheHashLimit) {
    const IntegrityCase& a = Body(0);
    EXPECT_EQ(ParseHashExpression("sha256").error(), Core::Error::InvalidIntegrityMetadata);
    EXPECT_EQ(ParseHashExpression("sha1-AAAA").error(), Core::Error::InvalidIntegrityMetadata);
    EXPECT_EQ(ParseHashExpression("sha256-").error(), Core::Error::InvalidBase64Length);
    // The longest digest, 64 bytes, takes 88 Base64 characters, so 89 are too many.
    EXPECT_EQ(ParseHashExpression("sha256-" + std::string(89, 'A')).error(), Core::Error::InvalidBase64Length);
    // The digest has 31 bytes, and the next line gives 32 where 64 are needed. Metadata parsing
    // skips such an entry, while the expression parser reports it.
    EXPECT_EQ(ParseHashExpression(std::string("sha256-") + a.sha256Short).error(), Core::Error::InvalidBase64Length);
    EXPECT_EQ(ParseHashExpression(std::string("sha512-") + a.sha256).error(), Core::Error::InvalidBase64Length);
    EXPECT_FALSE(ParseHashExpression("sha256-AA*A").has_value());

    std::string eight, nine;
    // The copies are identical and still fill eight places, so duplicates are not merged. The two
    // unusable words added below take no place, while a ninth usable hash is an error instead of
    // being dropped.
    for (int i = 0; i < 8; ++i) eight += std::string(" sha256-") + a.sha256;
    nine = eight + " sha256-" + Body(2).sha256;
    auto m = ParseIntegrityMetadata(eight + " sha1-xx bogus");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->count, 8u);
    EXPECT_EQ(m->strongest, kHashSha256);
    EXPECT_EQ(ParseIntegrityMetadata(nine).error(), Core::Error::CountOverBudget);
}

}  // namespace
