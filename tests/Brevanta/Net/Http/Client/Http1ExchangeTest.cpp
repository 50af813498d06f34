// The incremental HTTP/1.1 response parser and the body framing rules.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Net/Http/Client/Http1Exchange.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;

struct Parsed {
    // Holds an error name of the parser, or one of Feed's own two words, "stalled" and "no
    // progress".
    std::string error;  // empty when complete
    uint16_t status = 0;
    std::string body;
    std::string trailers;
    int interims = 0;
    int heads = 0;
    BodyFraming framing;
};

// Feeds the response in pieces of the given sizes (cycled), as a connection would, and
// ends the input when `close` is set.
Parsed Feed(const std::string& response, std::vector<size_t> pieces, bool head = false, bool close = false,
            size_t bufferSize = 4096 + 65536) {
    // The exchange works in memory lent to it by Attach, so buffer and slots have to live as long
    // as x is used. The default size is 69632 bytes.
    std::vector<uint8_t> buffer(bufferSize);
    std::vector<FieldLine> slots(64);
    Http1Exchange x;
    x.Attach(buffer.data(), buffer.size(), slots.data(), slots.size());
    // Tells the parser whether this answers a HEAD request, where a Content-Length announces no
    // body.
    x.Reset(head);
    Parsed p;
    std::string pending;  // the stream's unread bytes
    size_t fed = 0, piece = 0;
    for (;;) {
        // Tested before more input is asked for: a response without a body may be finished with
        // its head, with no further event to say so.
        if (x.State() == ParseDone) return p;  // as the client: done means finished
        // New bytes come only when the old ones are used up. `pieces` must not be empty and must
        // hold no zero: a zero would leave pending empty and look like the end of the response.
        if (pending.empty() && fed < response.size()) {
            const size_t n = std::min(pieces[piece++ % pieces.size()], response.size() - fed);
            pending = response.substr(fed, n);
            fed += n;
        }
        if (pending.empty()) {
            // An open connection would go on waiting here, so a response that is still unfinished
            // at this point is an error of its own.
            if (!close) {
                p.error = "stalled";
                return p;
            }
            // The close is a proper end for a body without a length. In the middle of a counted
            // body or a head it is an error.
            auto e = x.EndOfInput();
            if (!e) p.error = Core::ErrorName(e.error());
            return p;
        }
        auto ev = x.Feed({reinterpret_cast<const uint8_t*>(pending.data()), pending.size()});
        if (!ev) {
            p.error = Core::ErrorName(ev.error());
            return p;
        }
        // Copied at once, before pending is cut below, since the span may point into it.
        if (ev->kind == Http1Data) p.body.append(reinterpret_cast<const char*>(ev->data.data()), ev->data.size());
        if (ev->kind == Http1Interim) ++p.interims;
        // Status and framing are read at this event, so they stay at their defaults if the head
        // itself is refused.
        if (ev->kind == Http1Head) {
            ++p.heads;
            p.status = x.Status();
            p.framing = x.Framing();
        }
        if (ev->kind == Http1Trailers)
            for (const FieldLine& t : x.Trailers()) p.trailers += std::string(t.name) + "=" + std::string(t.value) + ";";
        // One call reports one event and may take only part of the bytes. The rest is offered
        // again in the next round.
        pending.erase(0, ev->consumed);
        if (ev->kind == Http1Complete) return p;
        // No event and nothing consumed would repeat for ever with the same bytes, so it becomes a
        // failure instead of a hang.
        if (ev->kind == Http1Nothing && ev->consumed == 0 && !pending.empty()) {
            p.error = "no progress";
            return p;
        }
    }
}

struct Case {
    const char* name;
    std::string response;
    bool head;
    bool close;
    std::string error;
    std::string body;
    std::string trailers;
    // Compared only in rows without an error; in the others the value is not looked at.
    uint8_t keepAlive;
};

// Built once and shared by two tests. InterimCountedAndHeadTooLarge takes row 22, counted from 0,
// by its index, so a new row must go after that one or the index must change with it.
const std::vector<Case>& Cases() {
    // Some rows turn on one detail. The twenty digits spell 5 but are refused for their number.
    // The overflowing chunk size, 1 and sixteen zeros in hex, is 2^64, one more than 64 bits hold.
    // With both a length and chunked coding the chunks decide, the 99 is ignored and the
    // connection is not kept. "close" wins over "keep-alive" in the same list. For HEAD, 204 and
    // 304 the body is empty whatever the fields announce.
    static const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, false, "", "hello", "", 1},
        {"equal list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", false, false, "", "hello", "", 1},
        {"two equal fields", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length:5\r\n\r\nhello", false, false, "",
         "hello", "", 1},
        {"conflicting list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello", false, false,
         "ConflictingContentLength", "", "", 0},
        {"conflicting fields", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false, false,
         "ConflictingContentLength", "", "", 0},
        {"plus sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", false, false, "InvalidContentLength", "",
         "", 0},
        {"twenty digits", "HTTP/1.1 200 OK\r\nContent-Length: 00000000000000000005\r\n\r\nhello", false, false,
         "InvalidContentLength", "", "", 0},
        {"empty element", "HTTP/1.1 200 OK\r\nContent-Length: 5,\r\n\r\nhello", false, false, "InvalidContentLength",
         "", "", 0},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
         false, false, "", "helloabcdefghijklmnopqrstuvwxyz", "", 1},
        {"CHUNKED", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, false, "",
         "abc", "", 1},
        {"gzip then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", false, false,
         "InvalidTransferEncoding", "", "", 0},
        {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         false, false, "InvalidTransferEncoding", "", "", 0},
        {"chunked with length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         false, false, "", "ab", "", 0},
        {"trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", false,
         false, "", "ab", "X-T=1;Y=2;", 1},
        {"chunk size with space", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a \r\n", false, false,
         "InvalidChunk", "", "", 0},
        {"chunk size without CR", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\n", false, false,
         "InvalidChunk", "", "", 0},
        {"chunk data without CR LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n", false, false,
         "InvalidChunk", "", "", 0},
        {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false,
         false, "InvalidChunk", "", "", 0},
        {"long chunk size line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'e') + "\r\n", false, false,
         "LengthOverBudget", "", "", 0},
        {"HEAD with length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, false, "", "", "", 1},
        {"204", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false, false, "", "", "", 1},
        {"304", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false, false, "", "", "", 1},
        {"interim then final", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         false, false, "", "ok", "", 1},
        {"switching protocols", "HTTP/1.1 101 Switching\r\nUpgrade: h2c\r\n\r\n", false, false, "InvalidStatusCode", "",
         "", 0},
        {"until close 1.0", "HTTP/1.0 200 OK\r\n\r\nall of it", false, true, "", "all of it", "", 0},
        {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false, false, "",
         "x", "", 1},
        {"1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, false, "", "x", "", 0},
        {"1.1 close", "HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 1\r\n\r\nx", false, false, "",
         "x", "", 0},
        {"early close in length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true,
         "ResponseIncomplete", "abc", "", 1},
        {"early close in chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", false, true,
         "ResponseIncomplete", "ab", "", 1},
        {"close before any byte", "", false, true, "ConnectionClosed", "", "", 0},
        {"close inside the head", "HTTP/1.1 200 OK\r\n", false, true, "ResponseIncomplete", "", "", 0},
        {"bare LF head", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, false, "", "ok", "", 1},
        {"obs-fold", "HTTP/1.1 200 OK\r\nA: 1\r\n  more\r\n\r\n", false, false, "InvalidStructure", "", "", 0},
    };
    return cases;
}

TEST(Http1Exchange, CasesWholeAndSplit) {
    // The first split is larger than any row and gives the response in one piece. Single bytes put
    // a cut at each possible place; the others mix cuts inside and between lines.
    const std::vector<std::vector<size_t>> splits = {{1 << 20}, {1}, {2, 3}, {7}, {13, 1, 64}};
    for (const Case& c : Cases()) {
        for (const auto& split : splits) {
            Parsed p = Feed(c.response, split, c.head, c.close);
            EXPECT_EQ(p.error, c.error) << c.name << " split " << split[0];
            if (c.error.empty()) {
                // Interim responses have an event of their own and must not count as heads.
                EXPECT_EQ(p.heads, 1) << c.name;
                EXPECT_EQ(p.framing.keepAlive, c.keepAlive) << c.name;
            }
            // After an early close the bytes that did arrive must have been delivered. For other
            // errors the body is not compared: with "chunk data without CR LF" the two good bytes
            // may be out before the fault is seen.
            if (c.error.empty() || c.error == "ResponseIncomplete") {
                EXPECT_EQ(p.body, c.body) << c.name;
            }
            EXPECT_EQ(p.trailers, c.trailers) << c.name;
        }
    }
}

TEST(Http1Exchange, InterimCountedAndHeadTooLarge) {
    // Row 22 has a 100 and a 103 before its 200, hence two interims.
    Parsed p = Feed(Cases()[22].response, {1});
    EXPECT_EQ(p.interims, 2);
    // A head without its closing blank line, grown past the 69632 bytes of the default buffer. It
    // must be refused both in pieces and whole, and not wait for an end.
    std::string big = "HTTP/1.1 200 OK\r\n";
    while (big.size() < 70000) big += "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    EXPECT_EQ(Feed(big, {4096}).error, "HeaderBlockTooLarge");
    EXPECT_EQ(Feed(big, {1 << 20}).error, "HeaderBlockTooLarge");
}

// A chunk-size line is held in the buffer when it arrives split, so the buffer's room
// bounds it whole too: a response reads the same however the reads cut it.
TEST(Http1Exchange, ChunkSizeLineBoundWholeAndSplit) {
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Two limits are at work. With 1024 bytes the buffer decides, so 900 passes and 1300 does not.
    // With the large buffer there is ample room, yet 4100 is refused where 4000 passes: a fixed
    // limit lies between them.
    struct Row {
        size_t buffer, extension;
        const char* error;
    } rows[] = {
        {1024, 900, ""},
        {1024, 1300, "LengthOverBudget"},
        {4096 + 65536, 4000, ""},
        {4096 + 65536, 4100, "LengthOverBudget"},
    };
    for (const Row& r : rows) {
        // One chunk of a single byte, "x", whose size line is stretched by the extension; the last
        // chunk follows, so a passing row is a complete response.
        const std::string response = head + "1;" + std::string(r.extension, 'e') + "\r\nx\r\n0\r\n\r\n";
        for (size_t piece : {size_t(1) << 20, size_t(1), size_t(7)}) {
            const Parsed p = Feed(response, {piece}, false, false, r.buffer);
            EXPECT_EQ(p.error, r.error) << r.extension << "-byte extension in " << r.buffer << " bytes, pieces of " << piece;
            if (!*r.error) {
                EXPECT_EQ(p.body, "x");
            }
        }
    }
}

// A chunked body of random chunks, fed in random pieces, against the plain bytes.
TEST(Http1Exchange, RandomChunkedBodiesMatchModel) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        std::string body, wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int chunks = int(rng() % 6); chunks > 0; --chunks) {
            // Never 0, as a chunk of size zero is the last one and would end the body early.
            const size_t n = 1 + rng() % 300;
            std::string data;
            // Any byte value can occur, CR and LF too, so the parser has to count the data and
            // cannot search for line ends in it.
            for (size_t i = 0; i < n; ++i) data += char(rng());
            char size[20];
            // Hex digits in both cases: 300 is written "12c" or "12C".
            snprintf(size, sizeof size, (rng() & 1) ? "%zx" : "%zX", n);
            wire += size;
            // A space before the semicolon is accepted, unlike the space before CR LF in the
            // "chunk size with space" row.
            if (rng() % 3 == 0) wire += " ;name=value";
            wire += "\r\n" + data + "\r\n";
            body += data;
        }
        wire += "0\r\n";
        std::string trailers;
        // In about half of the rounds a trailer follows the last chunk. The expected text has the
        // form that Feed builds, "name=value;".
        if (rng() & 1) {
            wire += "X-Sum: " + std::to_string(body.size()) + "\r\n";
            trailers = "X-Sum=" + std::to_string(body.size()) + ";";
        }
        wire += "\r\n";
        std::vector<size_t> pieces;
        // Pieces of 1 to 40 bytes are shorter than many chunks and often cut a size line or a CR
        // LF in two.
        for (int i = 0; i < 8; ++i) pieces.push_back(1 + rng() % 40);
        Parsed p = Feed(wire, pieces);
        ASSERT_EQ(p.error, "") << round;
        EXPECT_EQ(p.body, body);
        EXPECT_EQ(p.trailers, trailers);
    }
}

TEST(Http1Exchange, RequestHeadText) {
    std::vector<uint8_t> scratch(1024), headBytes(1024);
    std::vector<OutgoingField> entries(64);
    OutgoingFieldList list{entries.data(), 64, 0};
    TextWriter s{scratch.data(), scratch.size(), 0}, h{headBytes.data(), headBytes.size(), 0};
    // The caller's Host is dropped in favour of the request's authority, h.test:81. Known names
    // come out in their usual spelling and in the writer's order, so User-Agent precedes Accept
    // though it was given later; x-a stays as written.
    std::vector<FieldLine> extra = {{"accept", "*/*"}, {"Host", "evil"}, {"x-a", "1"}, {"user-agent", "ua"},
                                    {"priority", "u=0"}};
    // A POST without a body still says "Content-Length: 0"; the GET below has no such line.
    ASSERT_TRUE(WriteHttp1Request({"POST", "h.test:81", "/p?q", 0, 0, 0}, nullptr, extra, {}, s, list, h).IsOk());
    EXPECT_EQ(h.Text(),
              "POST /p?q HTTP/1.1\r\nHost: h.test:81\r\nConnection: keep-alive\r\nContent-Length: 0\r\n"
              "User-Agent: ua\r\nAccept: */*\r\nx-a: 1\r\nPriority: u=0\r\n\r\n");
    // The writers append at `used`, so both go back to 0 or the second text would follow the
    // first. The list is not reset here, and the expected GET shows none of the earlier fields.
    h.used = 0;
    s.used = 0;
    ASSERT_TRUE(WriteHttp1Request({"GET", "h", "/", 0, 0, 0}, nullptr, {}, {}, s, list, h).IsOk());
    EXPECT_EQ(h.Text(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n");
    // Fifteen bytes are left of 20, one less than the request line "GET / HTTP/1.1" with its CR
    // LF. A failed write must leave `used` at 5, with no half of a head counted.
    TextWriter tiny{headBytes.data(), 20, 5};
    EXPECT_EQ(WriteHttp1Request({"GET", "h", "/", 0, 0, 0}, nullptr, {}, {}, s, list, tiny).code, Error::BufferTooSmall);
    EXPECT_EQ(tiny.used, 5u);
}

TEST(Http1Exchange, IdempotentMethodsAreExact) {
    // Method names are compared byte for byte, so "get" is not GET. Whatever is not one of these
    // six, the empty name included, must give false.
    for (const char* m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) EXPECT_TRUE(IsIdempotentMethod(m));
    for (const char* m : {"get", "POST", "PATCH", "CONNECT", ""}) EXPECT_FALSE(IsIdempotentMethod(m));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
