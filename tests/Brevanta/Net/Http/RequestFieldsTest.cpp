#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/Http1Head.h"
#include "Net/Http/RequestFields.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;

namespace {

const std::string_view kCodings[] = {"gzip", "deflate", "br", "zstd"};
const AcceptedLanguage kLanguages[] = {{"en-US", 1000}, {"en", 900}};

RequestFieldInputs Navigation() {
    RequestFieldInputs in;
    in.method = "GET";
    in.authority = "a.example";
    in.defaultAuthority = "a.example";
    in.target = "/";
    in.destination = uint8_t(RequestDestination::Document);
    in.mode = 3;
    in.site = 3;
    in.userActivated = 1;
    in.urgency = 0;
    in.codings = kCodings;
    in.languages = kLanguages;
    in.userAgent = "Brevanta/1.0";
    return in;
}

// "name: value" per line, or "!" + the error with the writer checked unchanged.
std::vector<std::string> Compose(const RequestFieldInputs& in) {
    OwnedWriter w(4096);
    w.writer.used = 3;
    auto r = ComposeRequestFields(in, w.writer);
    if (!r) {
        EXPECT_EQ(w.writer.used, 3u);
        return {"!" + std::string(Core::ErrorName(r.error()))};
    }
    std::vector<std::string> out;
    for (const FieldLine& l : r->Lines()) {
        // Values lie in the writer, after what it held before.
        EXPECT_GE(reinterpret_cast<const uint8_t*>(l.value.data()), w.buffer.data() + 3);
        out.push_back(std::string(l.name) + ": " + std::string(l.value));
    }
    return out;
}

using RequestFieldsLines = std::vector<std::string>;

}  // namespace

TEST(RequestFields, LinesFollowTheRequestFacts) {
    EXPECT_EQ(Compose(Navigation()),
              (RequestFieldsLines{"accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                     "accept-encoding: gzip, deflate, br, zstd", "accept-language: en-US, en;q=0.9",
                     "user-agent: Brevanta/1.0", "sec-fetch-dest: document", "sec-fetch-mode: navigate",
                     "sec-fetch-site: none", "sec-fetch-user: ?1", "priority: u=0", "upgrade-insecure-requests: 1"}));

    RequestFieldInputs style = Navigation();
    style.destination = uint8_t(RequestDestination::Style);
    style.mode = 2;
    style.site = 1;
    style.urgency = 3;
    style.userActivated = 0;
    EXPECT_EQ(Compose(style), (RequestFieldsLines{"accept: text/css,*/*;q=0.1", "accept-encoding: gzip, deflate, br, zstd",
                                     "accept-language: en-US, en;q=0.9", "user-agent: Brevanta/1.0",
                                     "sec-fetch-dest: style", "sec-fetch-mode: no-cors",
                                     "sec-fetch-site: same-origin"}));

    RequestFieldInputs bare = style;
    bare.destination = 0;
    bare.codings = {};
    bare.languages = {};
    bare.userAgent = {};
    EXPECT_EQ(Compose(bare), (RequestFieldsLines{"accept: */*", "sec-fetch-dest: empty", "sec-fetch-mode: no-cors",
                                    "sec-fetch-site: same-origin"}));

    RequestFieldInputs unactivated = Navigation();
    unactivated.userActivated = 0;
    const RequestFieldsLines l = Compose(unactivated);
    EXPECT_EQ(std::count(l.begin(), l.end(), "upgrade-insecure-requests: 1"), 1);
    EXPECT_EQ(std::count(l.begin(), l.end(), "sec-fetch-user: ?1"), 0);
    RequestFieldInputs activatedCors = Navigation();
    activatedCors.mode = 1;
    const RequestFieldsLines c = Compose(activatedCors);
    EXPECT_EQ(std::count(c.begin(), c.end(), "sec-fetch-user: ?1"), 0) << "only navigations are user requests";
}

TEST(RequestFields, PriorityAndWeightTexts) {
    struct Case {
        uint8_t urgency, incremental;
        std::string line;  // empty: no priority line
    } cases[] = {{3, 0, ""}, {1, 0, "priority: u=1"}, {3, 1, "priority: i"}, {5, 1, "priority: u=5, i"},
                 {7, 0, "priority: u=7"}, {0, 1, "priority: u=0, i"}};
    for (const Case& k : cases) {
        RequestFieldInputs in = Navigation();
        in.urgency = k.urgency;
        in.incremental = k.incremental;
        const RequestFieldsLines l = Compose(in);
        std::string got;
        for (const std::string& s : l)
            if (s.rfind("priority: ", 0) == 0) got = s;
        EXPECT_EQ(got, k.line) << int(k.urgency);
    }
    struct Weight {
        uint16_t q;
        std::string text;
    } weights[] = {{1000, "accept-language: x"},       {900, "accept-language: x;q=0.9"},
                   {50, "accept-language: x;q=0.05"},  {125, "accept-language: x;q=0.125"},
                   {1, "accept-language: x;q=0.001"},  {0, "accept-language: x;q=0"},
                   {1001, "!DecimalOutOfRange"}};
    for (const Weight& w : weights) {
        RequestFieldInputs in = Navigation();
        const AcceptedLanguage one[] = {{"x", w.q}};
        in.languages = one;
        const RequestFieldsLines l = Compose(in);
        EXPECT_EQ(l[0][0] == '!' ? l[0] : l.at(2), w.text) << w.q;
    }
}

TEST(RequestFields, BadFactsWriteNothing) {
    struct Case {
        void (*change)(RequestFieldInputs&);
        const char* code;
    } cases[] = {
        {[](RequestFieldInputs& i) { i.urgency = 8; }, "IntegerOutOfRange"},
        {[](RequestFieldInputs& i) { i.site = 4; }, "IndexOutOfTable"},
        {[](RequestFieldInputs& i) { i.mode = 6; }, "IndexOutOfTable"},
        {[](RequestFieldInputs& i) { i.destination = 25; }, "IndexOutOfTable"},
    };
    for (const Case& c : cases) {
        RequestFieldInputs in = Navigation();
        c.change(in);
        EXPECT_EQ(Compose(in), (RequestFieldsLines{std::string("!") + c.code}));
    }
    // A value writer too small for the lines: nothing is kept.
    OwnedWriter small(40);
    small.writer.capacity = 40;
    auto r = ComposeRequestFields(Navigation(), small.writer);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Core::Error::BufferTooSmall);
    EXPECT_EQ(small.writer.used, 0u);
}

TEST(RequestFields, BlockKeepsAcceptByIdAndWritesCodingsInBitOrder) {
    OwnedWriter values(4096), block(4096);
    OwnedStore scratch(256);
    ASSERT_TRUE(ComposeRequestBlock(Navigation(), values.writer, scratch.store, block.writer));
    const std::vector<uint8_t> b = block.Bytes();
    // Method GET, no authority (it is the default), target "/", then the Accept id alone.
    ASSERT_GE(b.size(), 5u);
    EXPECT_EQ(BytesHex({b.begin(), b.begin() + 5}), "09 01 2f 04 08");

    OwnedFields mem(4096, 64, 64);
    RequestRecord rec;
    mem.Attach(rec.fields);
    ASSERT_TRUE(DecodeRequestBlock(b, rec));
    EXPECT_EQ(rec.destination, uint8_t(RequestDestination::Document));
    EXPECT_EQ(rec.fetchMode, 3);
    EXPECT_EQ(rec.fetchSite, 3);
    EXPECT_EQ(rec.priority, 0);
    EXPECT_EQ(rec.fields.entryCount, 1u) << "only the user agent is generic";
    OwnedWriter head(4096);
    ASSERT_TRUE(WriteHttp1RequestHead(rec, head.writer));
    const std::string text = head.Text();
    for (const char* want : {"accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n",
                             "accept-encoding: br, deflate, gzip, zstd\r\n", "accept-language: en-US, en;q=0.9\r\n",
                             "user-agent: Brevanta/1.0\r\n", "sec-fetch-dest: document\r\n",
                             "sec-fetch-mode: navigate\r\n", "sec-fetch-site: none\r\n", "sec-fetch-user: ?1\r\n",
                             "priority: u=0\r\n", "upgrade-insecure-requests: 1\r\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want << text;

    // A failing block leaves both writers as they were.
    OwnedWriter v2(4096), tiny(8);
    ASSERT_FALSE(ComposeRequestBlock(Navigation(), v2.writer, scratch.store, tiny.writer));
    EXPECT_EQ(v2.writer.used, 0u);
    EXPECT_EQ(tiny.writer.used, 0u);
}
