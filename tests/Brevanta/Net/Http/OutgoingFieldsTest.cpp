// The outgoing field list: order, filtering of connection and content fields, refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Net/Http/OutgoingFields.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;

struct Composer {
    std::vector<uint8_t> scratch = std::vector<uint8_t>(4096);
    std::vector<OutgoingField> entries = std::vector<OutgoingField>(64);
    char digits[24] = {};
    OutgoingFieldList list{entries.data(), 64, 0};

    // "name=value;..." or "!Code".
    std::string Run(OutgoingRequestLine line, std::vector<FieldLine> extra, std::vector<FieldLine> provided = {}) {
        TextWriter s{scratch.data(), scratch.size(), 0};
        TextWriter n{reinterpret_cast<uint8_t*>(digits), sizeof digits, 0};
        Core::Status st = ComposeOutgoingFields(line, nullptr, extra, provided, s, list, n);
        if (!st) return "!" + std::string(Core::ErrorName(st.code));
        std::string out;
        for (const OutgoingField& f : list.View()) out += std::string(f.name) + "=" + std::string(f.value) + ";";
        return out;
    }
};

OutgoingRequestLine Get(std::string_view method = "GET", uint64_t body = 0) {
    return OutgoingRequestLine{method, "example.test", "/", body, 0, 0};
}

TEST(OutgoingFields, FixedOrderWithStableTies) {
    Composer c;
    EXPECT_EQ(c.Run(Get(), {{"accept", "1"}, {"x-a", "2"}, {"User-Agent", "3"}, {"priority", "u=1"}, {"x-b", "4"}}),
              "User-Agent=3;accept=1;x-a=2;x-b=4;priority=u=1;");
    EXPECT_EQ(c.Run(Get(), {{"x-z", "1"}}, {{"cookie", "c"}, {"Pragma", "p"}, {"x-y", "2"}}),
              "Pragma=p;cookie=c;x-z=1;x-y=2;");
}

TEST(OutgoingFields, ConnectionFieldsNeverListed) {
    Composer c;
    EXPECT_EQ(c.Run(Get(), {{"Host", "h"}, {"Connection", "close"}, {"TE", "trailers"}, {"Keep-Alive", "1"},
                            {"Transfer-Encoding", "chunked"}, {"Content-Length", "9"}, {"Proxy-Connection", "x"},
                            {"Trailer", "x"}, {"Upgrade", "h2c"}, {"x-ok", "1"}}),
              "x-ok=1;");
}

TEST(OutgoingFields, ContentLengthRules) {
    Composer c;
    EXPECT_EQ(c.Run(Get("POST"), {}), "content-length=0;");
    EXPECT_EQ(c.Run(Get("GET"), {}), "");
    EXPECT_EQ(c.Run(Get("GET", 12), {{"accept", "a"}}), "content-length=12;accept=a;");
    EXPECT_EQ(c.Run(Get("PATCH"), {}), "content-length=0;");
    EXPECT_EQ(c.Run(Get("post"), {}), "");  // the method table is case-sensitive
}

TEST(OutgoingFields, RefusedBytesAndLines) {
    Composer c;
    EXPECT_EQ(c.Run(Get(), {{"x", "a\x7f"}}), "!InvalidFieldName");
    EXPECT_EQ(c.Run(Get(), {{"x", "a\nb"}}), "!InvalidFieldName");
    EXPECT_EQ(c.Run(Get(), {{"x", "a\rb"}}), "!InvalidFieldName");
    EXPECT_EQ(c.Run(Get(), {{"x", std::string_view("a\0b", 3)}}), "!InvalidFieldName");
    EXPECT_EQ(c.Run(Get(), {{"x y", "1"}}), "!InvalidFieldName");
    EXPECT_EQ(c.Run(Get(), {{"", "1"}}), "!InvalidFieldName");
    EXPECT_EQ(c.Run(Get(), {{"x", "tab\tand \xff ok"}}), "x=tab\tand \xff ok;");
    EXPECT_EQ(c.Run({"G T", "a", "/", 0, 0, 0}, {}), "!InvalidMethod");
    EXPECT_EQ(c.Run({"GET", "a", "?", 0, 0, 0}, {}), "!InvalidStructure");
    EXPECT_EQ(c.Run({"GET", "a", "", 0, 0, 0}, {}), "!InvalidStructure");
    EXPECT_EQ(c.Run({"GET", "a", "/a b", 0, 0, 0}, {}), "!InvalidStructure");
    EXPECT_EQ(c.Run({"OPTIONS", "a", "*", 0, 0, 0}, {}), "");
    EXPECT_EQ(c.Run({"GET", "user@a", "/", 0, 0, 0}, {}), "!InvalidStructure");
    EXPECT_EQ(c.Run({"GET", "a/b", "/", 0, 0, 0}, {}), "!InvalidStructure");
    EXPECT_EQ(c.Run({"GET", "a:8080", "/", 0, 0, 0}, {}), "");
}

TEST(OutgoingFields, RedirectFlagsDropFields) {
    Composer c;
    std::vector<FieldLine> f = {{"Content-Type", "text/plain"}, {"content-encoding", "gzip"},
                                {"Authorization", "Basic x"}, {"accept", "a"}};
    EXPECT_EQ(c.Run({"GET", "h", "/", 0, 1, 0}, f), "accept=a;Authorization=Basic x;");
    EXPECT_EQ(c.Run({"GET", "h", "/", 0, 0, 1}, f), "Content-Type=text/plain;accept=a;content-encoding=gzip;");
    EXPECT_EQ(c.Run({"GET", "h", "/", 0, 1, 1}, f), "accept=a;");
}

TEST(OutgoingFields, SixtyFifthFieldIsOverBudget) {
    Composer c;
    std::vector<std::string> names;
    for (int i = 0; i < 65; ++i) names.push_back("x-" + std::to_string(i));
    std::vector<FieldLine> f;
    for (int i = 0; i < 64; ++i) f.push_back({names[i], "v"});
    EXPECT_EQ(c.list.count, 0u);
    EXPECT_NE(c.Run(Get(), f)[0], '!');
    EXPECT_EQ(c.list.count, 64u);
    f.push_back({names[64], "v"});
    EXPECT_EQ(c.Run(Get(), f), "!CountOverBudget");
    // A full list leaves no room for the content length either.
    f.pop_back();
    EXPECT_EQ(c.Run(Get("POST"), f), "!CountOverBudget");
}

// Insertion order against a model: a stable sort by rank.
TEST(OutgoingFields, RandomOrderMatchesStableSort) {
    const char* pool[] = {"pragma", "accept", "cookie", "range", "x-a", "x-b", "priority", "Origin", "referer",
                          "sec-fetch-mode", "USER-AGENT", "if-none-match", "sec-ch-ua", "x-c"};
    uint32_t seed = 1;
    for (int round = 0; round < 300; ++round) {
        std::vector<FieldLine> f;
        std::vector<std::string> values(30);
        for (int i = 0; i < 30; ++i) values[i] = std::to_string(i);
        const int n = int((seed = seed * 1103515245 + 12345) >> 16) % 30;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245 + 12345;
            f.push_back({pool[(seed >> 16) % std::size(pool)], values[i]});
        }
        std::vector<FieldLine> model = f;
        std::stable_sort(model.begin(), model.end(), [](const FieldLine& a, const FieldLine& b) {
            return OutgoingFieldRank(a.name) < OutgoingFieldRank(b.name);
        });
        std::string want;
        for (const FieldLine& m : model) want += std::string(m.name) + "=" + std::string(m.value) + ";";
        Composer c;
        EXPECT_EQ(c.Run(Get(), f), want);
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
