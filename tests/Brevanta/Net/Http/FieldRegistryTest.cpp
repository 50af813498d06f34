#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>

#include "HttpTestSupport.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/MessageRecords.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;
using Core::Error;

namespace {

std::string Lower(std::string_view s) {
    std::string o(s);
    for (char& c : o) c = char(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

std::string RandomCase(std::string_view s, std::mt19937_64& rng) {
    std::string o(s);
    for (char& c : o)
        if (rng() & 1) c = char(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    return o;
}

}  // namespace

TEST(FieldRegistry, NamesAreStrictlyAscendingUnderFolding) {
    std::string previous;
    for (int id = kFirstFieldId; id <= kLastFieldId; ++id) {
        auto name = FieldRegistry::Name(FieldId(id));
        ASSERT_TRUE(name.has_value()) << id;
        const std::string folded = Lower(*name);
        if (id > kFirstFieldId) {
            EXPECT_LT(previous, folded) << id;
        }
        previous = folded;
        EXPECT_EQ(*FieldRegistry::Find(*name), id);
    }
    EXPECT_EQ(kLastFieldId - kFirstFieldId + 1, int(kFieldNameCount));
}

TEST(FieldRegistry, QuotedIdsAndEnds) {
    struct Case {
        const char* name;
        int id;
    } cases[] = {
        {"Accept", 4},          {"Accept-Encoding", 8},  {"Accept-Language", 10},   {"Alt-Svc", 28},
        {"Connection", 61},     {"Date", 80},            {"Host", 98},              {"Keep-Alive", 110},
        {"Permissions-Policy", 135}, {"Priority", 141},  {"Sec-Fetch-Dest", 164},   {"Set-Cookie", 181},
        {"Transfer-Encoding", 200}, {"Upgrade", 203},    {"Upgrade-Insecure-Requests", 204},
        {"User-Agent", 207},    {"a-im", 3},             {"x-frame-options", 216},  {"ACCEPT-LANGUAGE", 10},
        {"aCcEpT-lAnGuAgE", 10}, {"Access-Control-Max-Age", 21}, {"Cache-Control", 37}, {"Content-Type", 71},
        {"ETag", 92},           {"Vary", 209},           {"Strict-Transport-Security", 188},
    };
    for (const auto& c : cases) {
        auto r = FieldRegistry::Find(c.name);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(*r, c.id) << c.name;
    }
    for (const char* miss : {"Accept-Lang", "Accept-Languages", "Accept_Language", "", "X-Frame-Option",
                             "Proxy-Connection", "zzz", "A-IM ", "\xC4" "ccept"}) {
        auto r = FieldRegistry::Find(miss);
        ASSERT_FALSE(r.has_value()) << miss;
        EXPECT_EQ(r.error(), Error::NotInTable);
    }
    EXPECT_EQ(FieldRegistry::Name(2).error(), Error::IndexOutOfTable);
    EXPECT_EQ(FieldRegistry::Name(217).error(), Error::IndexOutOfTable);
    EXPECT_EQ(*FieldRegistry::Name(216), "X-Frame-Options");
    EXPECT_EQ(*FieldRegistry::Name(3), "A-IM");
    EXPECT_EQ(FieldRegistry::Kind(0).error(), Error::IndexOutOfTable);
    EXPECT_EQ(FieldRegistry::Kind(255).error(), Error::IndexOutOfTable);
}

TEST(FieldRegistry, FindAgreesWithALinearScan) {
    std::mt19937_64 rng(4);
    std::vector<std::string> names;
    std::vector<std::string> lowered;
    for (int id = kFirstFieldId; id <= kLastFieldId; ++id) names.emplace_back(*FieldRegistry::Name(FieldId(id)));
    for (const auto& n : names) lowered.push_back(Lower(n));
    for (int i = 0; i < 5000; ++i) {
        std::string probe = names[rng() % names.size()];
        switch (rng() % 5) {
            case 0: probe = RandomCase(probe, rng); break;
            case 1: probe.pop_back(); break;
            case 2: probe += "-x"; break;
            case 3: probe[rng() % probe.size()] = char("-_aZ0 "[rng() % 6]); break;
            default: break;
        }
        int expect = 0;
        const std::string folded = Lower(probe);
        for (size_t k = 0; k < names.size(); ++k)
            if (lowered[k] == folded) expect = int(k) + kFirstFieldId;
        auto r = FieldRegistry::Find(probe);
        ASSERT_EQ(r.has_value() ? *r : 0, expect) << probe;
    }
}

TEST(FieldRegistry, KindCounts) {
    int counts[6] = {};
    for (int id = kFirstFieldId; id <= kLastFieldId; ++id) ++counts[int(*FieldRegistry::Kind(FieldId(id)))];
    EXPECT_EQ(counts[0], 119);
    EXPECT_EQ(counts[1], 35);
    EXPECT_EQ(counts[2], 34);
    EXPECT_EQ(counts[3], 18);
    EXPECT_EQ(counts[4], 3);
    EXPECT_EQ(counts[5], 5);
    EXPECT_EQ(*FieldRegistry::Kind(kFieldDate), FieldKind::HttpDate);
    EXPECT_EQ(*FieldRegistry::Kind(*FieldRegistry::Find("Location")), FieldKind::UriReference);
    EXPECT_EQ(*FieldRegistry::Kind(*FieldRegistry::Find("Cache-Control")), FieldKind::Dictionary);
    EXPECT_EQ(*FieldRegistry::Kind(kFieldAccept), FieldKind::List);
    EXPECT_EQ(*FieldRegistry::Kind(*FieldRegistry::Find("Content-Type")), FieldKind::Item);
    EXPECT_EQ(*FieldRegistry::Kind(*FieldRegistry::Find("Set-Cookie")), FieldKind::Unstructured);
}

TEST(FieldRegistry, CodecTableAndTheAcceptCodec) {
    EXPECT_EQ(FieldRegistry::Codec(5).error(), Error::NotInTable);  // Accept-Additions
    for (int id : {0, 1, 2, 217, 254, 255}) EXPECT_EQ(FieldRegistry::Codec(FieldId(id)).error(), Error::NotInTable);
    auto accept = FieldRegistry::Codec(kFieldAccept);
    ASSERT_TRUE(accept.has_value());
    EXPECT_EQ(*accept, &kAcceptCodec);

    RequestRecord request;
    ResponseRecord response;
    OwnedWriter w(256);
    MessageTarget toResponse{&response, nullptr};
    EXPECT_EQ(kAcceptCodec.serialize(toResponse, w.writer), Core::Status::Fail(Error::InvalidStructure));
    MessageTarget both{&response, &request};
    EXPECT_EQ(kAcceptCodec.serialize(both, w.writer), Core::Status::Fail(Error::InvalidStructure));
    MessageTarget none{};
    EXPECT_EQ(kAcceptCodec.serialize(none, w.writer), Core::Status::Fail(Error::InvalidStructure));
    EXPECT_EQ(w.writer.used, 0u);
    request.destination = uint8_t(RequestDestination::Image);
    MessageTarget toRequest{nullptr, &request};
    ASSERT_TRUE(kAcceptCodec.serialize(toRequest, w.writer));
    EXPECT_EQ(w.Text(), "image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5");
    request.destination = 25;
    EXPECT_EQ(kAcceptCodec.serialize(toRequest, w.writer), Core::Status::Fail(Error::IndexOutOfTable));

    uint8_t byte = 0x42;
    CompactReader r{&byte, 1, 0};
    EXPECT_TRUE(kAcceptCodec.decode(r, toRequest));
    EXPECT_EQ(r.position, 0u) << "the Accept value has no bytes";
    EXPECT_EQ(kAcceptCodec.decode(r, toResponse), Core::Status::Fail(Error::InvalidStructure));
    ParseContext pc;
    EXPECT_EQ(kAcceptCodec.parse("*/*", pc, w.writer), Core::Status::Fail(Error::SchemaCannotRepresent));
}

TEST(FieldRegistry, ConnectionSpecificNames) {
    for (const char* n : {"connection", "Connection", "KEEP-ALIVE", "Proxy-Connection", "transfer-encoding",
                          "Upgrade"})
        EXPECT_TRUE(*IsConnectionSpecific(n)) << n;
    for (const char* n : {"te", "Upgrade-Insecure-Requests", "connections", "", "proxy_connection"})
        EXPECT_FALSE(*IsConnectionSpecific(n)) << n;
    EXPECT_FALSE(FieldRegistry::Find("Proxy-Connection").has_value());
}

TEST(FieldVocabularies, ContentCodingsAndCacheDirectives) {
    EXPECT_EQ(*ContentCodingByName("GZIP"), 8);
    EXPECT_EQ(*ContentCodingByName("gzip"), 8);
    EXPECT_EQ(*ContentCodingByName("x-gzip"), 12);
    EXPECT_EQ(*ContentCodingByName("aes128gcm"), 1);
    EXPECT_EQ(*ContentCodingByName("ZSTD"), 13);
    EXPECT_EQ(ContentCodingByName("gzip ").error(), Error::NotInTable);
    EXPECT_EQ(ContentCodingName(0).error(), Error::IndexOutOfTable);
    EXPECT_EQ(ContentCodingName(14).error(), Error::IndexOutOfTable);
    EXPECT_EQ(*ContentCodingName(2), "br");
    for (uint8_t n = 1; n <= kContentCodingCount; ++n) EXPECT_EQ(*ContentCodingByName(*ContentCodingName(n)), n);
    EXPECT_EQ(kContentCodingMask, (1u << kContentCodingCount) - 1);

    EXPECT_EQ(*CacheDirectiveByName("Max-Age"), 1);
    EXPECT_EQ(CacheDirectiveByName("max_age").error(), Error::NotInTable);
    EXPECT_EQ(*CacheDirectiveByName("stale-while-revalidate"), 15);
    EXPECT_EQ(*CacheDirectiveByName("immutable"), 0);
    EXPECT_EQ(CacheDirectiveName(16).error(), Error::IndexOutOfTable);
    uint64_t withValue = 0;
    for (const char* d : {"max-age", "max-stale", "min-fresh", "s-maxage", "stale-if-error", "stale-while-revalidate"})
        withValue |= uint64_t(1) << *CacheDirectiveByName(d);
    EXPECT_EQ(withValue, kCacheDirectivesWithValue);
}

TEST(FieldVocabularies, MediaTypes) {
    // The registry snapshot this program carries; see MediaTypes.inc.
    struct Case {
        const char* name;
        int number;
    } cases[] = {
        {"application/1d-interleaved-parityfec", 1}, {"application/json", 235}, {"application/octet-stream", 326},
        {"application/xhtml+xml", 1699}, {"font/woff2", 1889}, {"image/avif", 1897}, {"image/gif", 1906},
        {"image/jpeg", 1919}, {"image/png", 1935}, {"image/svg+xml", 1939}, {"image/webp", 1975},
        {"model/gltf-binary", 2007}, {"text/css", 2068}, {"text/html", 2083}, {"text/javascript", 2084},
        {"text/plain", 2092}, {"video/vp9", 2255}, {"TEXT/HTML", 2083}, {"Video/VP9", 2255},
    };
    for (const auto& c : cases) {
        auto r = MediaTypeByName(c.name);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(*r, c.number) << c.name;
    }
    EXPECT_EQ(kMediaTypeCount, 2255);
    EXPECT_TRUE(MediaTypeIndexIsOrdered());
    EXPECT_EQ(MediaTypeByName("text/html; charset=utf-8").error(), Error::NotInTable);
    EXPECT_EQ(MediaTypeByName("text/htm").error(), Error::NotInTable);
    EXPECT_EQ(MediaTypeName(0).error(), Error::IndexOutOfTable);
    EXPECT_EQ(MediaTypeName(2256).error(), Error::IndexOutOfTable);
    // Grouped by top-level type in this order; every name found again by its number.
    const char* order[] = {"application", "audio", "font", "haptics", "image", "message", "model", "multipart",
                           "text", "video"};
    size_t group = 0;
    for (uint16_t n = 1; n <= kMediaTypeCount; ++n) {
        const std::string name(*MediaTypeName(n));
        const std::string top = name.substr(0, name.find('/'));
        while (group < std::size(order) && top != order[group]) ++group;
        ASSERT_LT(group, std::size(order)) << name;
        ASSERT_EQ(*MediaTypeByName(name), n) << name;
    }
    EXPECT_TRUE(IsJavaScriptMediaType("text/javascript"));
    EXPECT_TRUE(IsJavaScriptMediaType("Application/X-JavaScript"));
    EXPECT_TRUE(IsJavaScriptMediaType("text/javascript1.5"));
    EXPECT_FALSE(IsJavaScriptMediaType("text/javascript1.6"));
    EXPECT_FALSE(IsJavaScriptMediaType("application/json"));
}

TEST(FieldVocabularies, EncodingsByLabel) {
    EXPECT_EQ(*CharacterEncodingByLabel(" utf8 "), 1);
    EXPECT_EQ(*CharacterEncodingByLabel("\t\nUTF-8\f\r"), 1);
    EXPECT_EQ(*CharacterEncodingByLabel("utf-16"), 39);
    EXPECT_EQ(*CharacterEncodingByLabel("latin1"), 22);
    EXPECT_EQ(*CharacterEncodingByLabel("ASCII"), 22);
    EXPECT_EQ(*CharacterEncodingByLabel("x-user-defined"), 40);
    EXPECT_EQ(CharacterEncodingByLabel("utf-7").error(), Error::NotInTable);
    EXPECT_EQ(CharacterEncodingByLabel("").error(), Error::NotInTable);
    EXPECT_EQ(*CharacterEncodingName(1), "UTF-8");
    EXPECT_EQ(*CharacterEncodingName(35), "Shift_JIS");
    EXPECT_EQ(CharacterEncodingName(41).error(), Error::IndexOutOfTable);
}

TEST(FieldVocabularies, FetchWordsAndPolicies) {
    EXPECT_EQ(*DestinationByName("document"), 3);
    EXPECT_EQ(DestinationByName("Document").error(), Error::NotInTable);
    EXPECT_EQ(*DestinationByName(""), 0);
    EXPECT_EQ(*DestinationByName("model"), 24);
    EXPECT_EQ(DestinationName(25).error(), Error::IndexOutOfTable);
    for (uint8_t d = 0; d < kDestinationCount; ++d) {
        EXPECT_EQ(*DestinationByName(*DestinationName(d)), d);
        EXPECT_TRUE(AcceptForDestination(d).has_value());
    }
    EXPECT_EQ(*AcceptForDestination(3), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(*AcceptForDestination(6), *AcceptForDestination(3));
    EXPECT_EQ(*AcceptForDestination(7), *AcceptForDestination(3));
    EXPECT_EQ(*AcceptForDestination(17), "text/css,*/*;q=0.1");
    EXPECT_EQ(*AcceptForDestination(14), "*/*");
    EXPECT_EQ(*AcceptForDestination(24), "model/gltf-binary,model/gltf+json,*/*;q=0.5");
    EXPECT_EQ(AcceptForDestination(25).error(), Error::IndexOutOfTable);

    EXPECT_EQ(*FetchModeByName("navigate"), 3);
    EXPECT_EQ(FetchModeByName("Navigate").error(), Error::NotInTable);
    EXPECT_EQ(*FetchModeName(5), "webtransport");
    EXPECT_EQ(FetchModeName(6).error(), Error::IndexOutOfTable);
    EXPECT_EQ(*FetchSiteByName("none"), 3);
    EXPECT_EQ(FetchSiteName(4).error(), Error::IndexOutOfTable);
    EXPECT_EQ(*OpenerPolicyByName("same-origin"), 3);
    EXPECT_EQ(OpenerPolicyName(0).error(), Error::IndexOutOfTable);
    EXPECT_EQ(*OpenerPolicyName(4), "noopener-allow-popups");
    EXPECT_EQ(*FrameOptionByName("deny"), 1);
    EXPECT_EQ(*FrameOptionByName("Deny"), 1);
    EXPECT_EQ(*FrameOptionName(1), "DENY");
    EXPECT_EQ(*FrameOptionByName("sameorigin"), 2);
    EXPECT_EQ(FrameOptionName(3).error(), Error::IndexOutOfTable);
    EXPECT_EQ(*ReferrerPolicyByName("strict-origin-when-cross-origin"), 7);
    EXPECT_EQ(*ReferrerPolicyByName(""), 0);
    EXPECT_EQ(ReferrerPolicyByName("Origin").error(), Error::NotInTable);
    EXPECT_EQ(*ReferrerPolicyName(8), "unsafe-url");
    EXPECT_EQ(*PermissionsFeatureByName("Camera"), 7);
    EXPECT_EQ(*PermissionsFeatureByName("vertical-scroll"), 78);
    EXPECT_EQ(PermissionsFeatureName(0).error(), Error::IndexOutOfTable);
    EXPECT_EQ(PermissionsFeatureName(79).error(), Error::IndexOutOfTable);
    for (uint8_t n = 1; n <= kPermissionsFeatureCount; ++n)
        EXPECT_EQ(*PermissionsFeatureByName(*PermissionsFeatureName(n)), n);
}

TEST(MessageTables, MethodsAndStatusCodes) {
    EXPECT_EQ(*MethodTable::Find("GET"), 9);
    EXPECT_EQ(*MethodTable::Find("ACL"), 1);
    EXPECT_EQ(*MethodTable::Find("VERSION-CONTROL"), 40);
    EXPECT_EQ(MethodTable::Find("get").error(), Error::NotInTable);
    EXPECT_EQ(MethodTable::Find("GETS").error(), Error::NotInTable);
    EXPECT_EQ(MethodTable::Name(0).error(), Error::IndexOutOfTable);
    EXPECT_EQ(MethodTable::Name(41).error(), Error::IndexOutOfTable);
    for (uint8_t n = 1; n <= kMethodCount; ++n) EXPECT_EQ(*MethodTable::Find(*MethodTable::Name(n)), n);
    EXPECT_EQ(*StatusCodeTable::Find(200), 6);
    EXPECT_EQ(*StatusCodeTable::Find(100), 1);
    EXPECT_EQ(*StatusCodeTable::Find(511), 62);
    EXPECT_EQ(StatusCodeTable::Find(299).error(), Error::NotInTable);
    EXPECT_EQ(StatusCodeTable::Find(99).error(), Error::InvalidStatusCode);
    EXPECT_EQ(StatusCodeTable::Find(600).error(), Error::InvalidStatusCode);
    EXPECT_EQ(StatusCodeTable::Code(63).error(), Error::IndexOutOfTable);
    for (uint8_t n = 1; n <= kStatusCodeCount; ++n) EXPECT_EQ(*StatusCodeTable::Find(*StatusCodeTable::Code(n)), n);
    EXPECT_EQ(UnkeptResponseFields().size(), 10u);
}
