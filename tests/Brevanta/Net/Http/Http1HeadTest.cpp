// HTTP/1 head reading and writing: status lines, field lines, limits, and the writers'
// field order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/Http1Head.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Testing::OwnedFields;
using Testing::OwnedWriter;

// "status|minor|n|consumed|name=value;..." or "!Code".
std::string Head(std::string_view in, size_t slots = 64) {
    std::vector<FieldLine> lines(slots);
    auto r = ParseHttp1ResponseHead(in, lines);
    if (!r) return "!" + std::string(Core::ErrorName(r.error()));
    std::string s = std::to_string(r->status) + "|" + std::to_string(r->minor) + "|" + std::to_string(r->count) + "|" +
                    std::to_string(r->consumed) + "|";
    for (uint32_t i = 0; i < r->count; ++i) s += std::string(lines[i].name) + "=" + std::string(lines[i].value) + ";";
    return s;
}

TEST(Http1ResponseHead, StatusLines) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"HTTP/1.0 404 \r\n\r\n", "404|0|0|17|"},
        {"HTTP/1.1 200 OK\r\n\r\n", "200|1|0|19|"},
        {"HTTP/1.0 404\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 099 x\r\n\r\n", "!InvalidStatusCode"},
        {"HTTP/1.1 600 x\r\n\r\n", "600|1|0|18|"},
        {"HTTP/1.1 2x0 x\r\n\r\n", "!InvalidStatusCode"},
        {"HTTP/2.0 200 x\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.x 200 x\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1  200 x\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 2 0 x\r\n\r\n", "!InvalidStatusCode"},
        {"http/1.1 200 x\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 200 bad\x01reason\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 200 caf\xc3\xa9\r\n\r\n", "200|1|0|22|"},
        {"HTTP/1.1 200 OK\nA: 1\nB:2\n\n", "200|1|2|26|A=1;B=2;"},
        {"HTTP/1.1 200 OK\r\nA: 1\nB:2\r\n\r\nbody", "200|1|2|29|A=1;B=2;"},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n", "!Truncated"},
        {"HTTP/1.1 200 OK", "!Truncated"},
        {"HTTP/1.1 200 OK\r\nA : 1\r\n\r\n", "!InvalidFieldName"},
        {"HTTP/1.1 200 OK\r\n: 1\r\n\r\n", "!InvalidFieldName"},
        {"HTTP/1.1 200 OK\r\nA\r\n\r\n", "!InvalidFieldName"},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n folded\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\tfolded\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 200 OK\r\nA:    x y \t\r\n\r\n", "200|1|1|32|A=x y;"},
        {"HTTP/1.1 200 OK\r\nA:\r\n\r\n", "200|1|1|23|A=;"},
        {"HTTP/1.1 200 OK\r\nA: a\x7f\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 200 OK\r\nA: a\rb\r\n\r\n", "!InvalidStructure"},
        {"HTTP/1.1 200 OK\r\nA: \xff\xfe\r\n\r\n", "200|1|1|26|A=\xff\xfe;"},
    };
    for (const Case& c : cases) EXPECT_EQ(Head(c.in), c.want) << c.in;
}

TEST(Http1ResponseHead, SizeLimits) {
    std::string big = "HTTP/1.1 200 OK\r\nA: " + std::string(70000, 'x');
    EXPECT_EQ(Head(big), "!HeaderBlockTooLarge");
    std::string mid = "HTTP/1.1 200 OK\r\nA: " + std::string(60000, 'x');
    EXPECT_EQ(Head(mid), "!Truncated");
    std::string exact = "HTTP/1.1 200 OK\r\nA: " + std::string(32768, 'v') + "\r\n\r\n";
    EXPECT_EQ(Head(exact).substr(0, 8), "200|1|1|");
    std::string over = "HTTP/1.1 200 OK\r\nA: " + std::string(32769, 'v') + "\r\n\r\n";
    EXPECT_EQ(Head(over), "!FieldValueTooLarge");
    EXPECT_EQ(Head("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n", 1), "!CountOverBudget");
    // The end must lie inside the first 65,536 bytes even when more follows.
    std::string late = "HTTP/1.1 200 OK\r\n";
    while (late.size() < 65540) late += "X-Pad: 0123456789012345678901234567890123456789\r\n";
    late += "\r\n";
    EXPECT_EQ(Head(late, 4096), "!HeaderBlockTooLarge");
}

TEST(Http1FieldBlock, TrailersAndEmptyBlock) {
    std::vector<FieldLine> lines(8);
    auto r = ParseHttp1FieldBlock("\r\n", lines);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 0u);
    EXPECT_EQ(r->consumed, 2u);
    r = ParseHttp1FieldBlock("X-T: 1\nY: two words \r\n\nrest", lines);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->consumed, 23u);
    EXPECT_EQ(lines[1].value, "two words");
    EXPECT_EQ(ParseHttp1FieldBlock("X: 1\r\n", lines).error(), Error::Truncated);
}

// Random heads against a model that knows what it wrote, with random line ends.
TEST(Http1ResponseHead, RandomHeadsMatchTheirModel) {
    std::mt19937 rng(7);
    const std::string nameChars = "abcXYZ019-_!#$%&'*+.^`|~";
    for (int round = 0; round < 500; ++round) {
        std::vector<std::pair<std::string, std::string>> want;
        const int status = 100 + int(rng() % 900);
        std::string text = "HTTP/1." + std::to_string(rng() % 10) + " " + std::to_string(status) + " R";
        auto end = [&] { return (rng() & 1) ? std::string("\r\n") : std::string("\n"); };
        text += end();
        const int n = int(rng() % 12);
        for (int i = 0; i < n; ++i) {
            std::string name, value;
            for (int k = 1 + int(rng() % 8); k > 0; --k) name += nameChars[rng() % nameChars.size()];
            for (int k = int(rng() % 10); k > 0; --k) value += char(0x21 + rng() % 0x5e);
            if (value.size() >= 2 && (rng() & 1)) value.insert(value.size() / 2, " \t ");
            want.emplace_back(name, value);
            text += name + ":" + std::string(rng() % 3, ' ') + value + std::string(rng() % 2, '\t') + end();
        }
        text += end();
        const size_t headSize = text.size();
        text += "trailing body bytes";
        std::vector<FieldLine> lines(16);
        auto r = ParseHttp1ResponseHead(text, lines);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(r->consumed, headSize);
        ASSERT_EQ(r->count, want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(lines[i].name, want[i].first);
            EXPECT_EQ(lines[i].value, want[i].second);
        }
    }
}

struct RecordFixture {
    OwnedFields owned{4096, 16, 16};
    void Generic(FieldSet& f, std::string_view name, std::string_view value) {
        FieldEntry e;
        auto id = FieldRegistry::Find(name);
        if (id) {
            e.id = *id;
            f.Mark(*id);
        } else {
            e.id = kFieldNamed;
            e.name = *f.Intern(name);
        }
        auto ref = f.CopyText(value);
        e.value.form = kGenericText;
        e.value.text = f.TextAt(*ref);
        f.entries[f.entryCount++] = e;
    }
};

TEST(Http1Writers, ResponseFieldsInIdOrderNamedLast) {
    RecordFixture fx;
    ResponseRecord rec;
    fx.owned.Attach(rec.fields);
    rec.status = 204;
    fx.Generic(rec.fields, "Content-Language", "en");
    fx.Generic(rec.fields, "Accept-Ranges", "bytes");
    fx.Generic(rec.fields, "x-a", "1");
    OwnedWriter w;
    ASSERT_TRUE(WriteHttp1ResponseHead(rec, w.writer).IsOk());
    EXPECT_EQ(w.Text(), "HTTP/1.1 204 \r\naccept-ranges: bytes\r\ncontent-language: en\r\nx-a: 1\r\n\r\n");
    // Parsing the written head gives the fields back.
    std::vector<FieldLine> lines(8);
    auto r = ParseHttp1ResponseHead(w.writer.Text(), lines);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(r->consumed, w.writer.used);
}

TEST(Http1Writers, RequestHeadHostOnlyWithAuthority) {
    RecordFixture fx;
    RequestRecord rec;
    fx.owned.Attach(rec.fields);
    rec.method = *MethodTable::Find("GET");
    rec.target = *rec.fields.CopyText("/a?b");
    OwnedWriter w;
    ASSERT_TRUE(WriteHttp1RequestHead(rec, w.writer).IsOk());
    EXPECT_EQ(w.Text(), "GET /a?b HTTP/1.1\r\n\r\n");
    rec.authority = *rec.fields.CopyText("example.test");
    fx.Generic(rec.fields, "X-Custom", "v");
    w.writer.used = 0;
    ASSERT_TRUE(WriteHttp1RequestHead(rec, w.writer).IsOk());
    EXPECT_EQ(w.Text(), "GET /a?b HTTP/1.1\r\nhost: example.test\r\nx-custom: v\r\n\r\n");
    rec.method = 0;
    EXPECT_EQ(WriteHttp1RequestHead(rec, w.writer).code, Error::IndexOutOfTable);
}

TEST(Http1Writers, TooSmallBufferRestoresUsedLength) {
    RecordFixture fx;
    ResponseRecord rec;
    fx.owned.Attach(rec.fields);
    rec.status = 200;
    fx.Generic(rec.fields, "x-long", std::string(100, 'q'));
    for (size_t cap = 0; cap < 140; ++cap) {
        std::vector<uint8_t> buf(cap + 3);
        TextWriter w{buf.data(), cap + 3, 3};
        Core::Status s = WriteHttp1ResponseHead(rec, w);
        if (s) {
            EXPECT_EQ(w.Text().substr(3), "HTTP/1.1 200 \r\nx-long: " + std::string(100, 'q') + "\r\n\r\n");
        } else {
            EXPECT_EQ(s.code, Error::BufferTooSmall);
            EXPECT_EQ(w.used, 3u);
        }
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
