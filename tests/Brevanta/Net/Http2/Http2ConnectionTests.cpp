/*
 * Drives a client HTTP/2 connection with hand-built server bytes and checks the statuses it
 * returns, the exact frames it writes and the outcome logged for each request. A typical test
 * calls Start, then Handshake, opens streams with Get, drops the output written so far with
 * TakeOutput, passes input to Feed, and reads the result from the log and from TakeFrames. The log
 * is keyed by the caller's request id (10, 11), while frames carry the stream id (1, 3), so the
 * two must not be mixed up. Time is an argument in microseconds, which keeps the round-trip,
 * window and reset-rate checks deterministic.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "Http2TestPeer.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using namespace TestSupport;

// These are the type values of the HTTP/2 frame header. The input tables below use the same
// numbers bare, so Frame(7, ...) builds a GOAWAY.
constexpr uint8_t kGoAwayType = 7, kRstType = 3, kWindowUpdateType = 8, kSettingsType = 4, kPingType = 6;

// Returns the first match in the order the frames were written, or null. The pointer refers into
// the caller's vector, so that vector must be a named one that outlives the result. UINT32_MAX
// means any stream: real ids have 31 bits, and 0 cannot serve because it names the connection,
// which the window test searches for.
const WireFrame* FindFrame(const std::vector<WireFrame>& frames, uint8_t type, uint32_t stream = UINT32_MAX) {
    for (const auto& f : frames)
        if (f.type == type && (stream == UINT32_MAX || f.stream == stream)) return &f;
    return nullptr;
}

// A GOAWAY payload holds the last stream id in bytes 0 to 3 and the error code from byte 4. The
// all-ones result stands for no GOAWAY at all and stays distinct from code 0, which is a valid
// answer when stream ids run out. The code is returned by value, so a temporary vector is fine
// here.
uint32_t GoAwayCode(const std::vector<WireFrame>& frames) {
    const WireFrame* g = FindFrame(frames, kGoAwayType);
    return g ? g->U32(4) : 0xFFFFFFFFu;
}

TEST(Http2Start, WritesPrefaceSettingsAndWindowUpdateExactly) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    const auto out = c.TakeOutput();
    // The preface is 24 bytes long; copying exactly that many leaves out the literal's terminating
    // NUL.
    std::vector<uint8_t> expect(24);
    std::memcpy(expect.data(), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24);
    // The SETTINGS length 0x18 is 24 bytes, four entries of 6: header table size 65536, push off,
    // initial stream window 0x600000 = 6291456, and header list size 65536. The comparison covers
    // every byte, so a changed default or a different order of entries fails here.
    expect = Cat({expect,
                  FromHex("000018 04 00 00000000"
                          "0001 00010000 0002 00000000 0004 00600000 0006 00010000"
                          "000004 08 00 00000000 00ef0001")});
    EXPECT_EQ(out, expect);  // 15728640 - 65535 = 15663105 = 0xef0001
    // A connection window of 65535 sends no WINDOW_UPDATE.
    ClientUnderTest d;
    Http2Settings s;
    s.connection_window_size = 65535;
    ASSERT_TRUE(d.Start(s).IsOk());
    // Preface, frame header and four settings make 57 bytes; a WINDOW_UPDATE would add another 13.
    EXPECT_EQ(d.TakeOutput().size(), 24u + 9u + 24u);
}

TEST(Http2Start, RejectsBadSettings) {
    // Applies one change to otherwise default settings, so a rejection can only come from the
    // field that was changed.
    const auto bad = [](auto change) {
        Http2Settings s;
        change(s);
        ClientUnderTest c;
        return c.Start(s).Code();
    };
    EXPECT_EQ(bad([](Http2Settings& s) { s.max_concurrent_streams = 0; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](Http2Settings& s) { s.max_header_list_size = 31; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](Http2Settings& s) { s.output_buffer_size = 32767; }), Error::CountOverBudget);
    // 65534 is one below the value accepted in the test above. An HTTP/2 connection window starts
    // at 65535 and WINDOW_UPDATE can only raise it, so a smaller size could not be announced.
    EXPECT_EQ(bad([](Http2Settings& s) { s.connection_window_size = 65534; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](Http2Settings& s) { s.header_table_size = 0; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](Http2Settings& s) { s.max_stream_id = 0; }), Error::CountOverBudget);
}

// Connection errors: each gives its code, a GOAWAY with the mapped error code on the
// wire, and ends every stream with the error.
TEST(Http2Errors, ConnectionErrorsSendGoAwayAndEndAllStreams) {
    struct Case {
        const char* name;
        // When false, the input is the first thing the peer sends and no streams are open, so the
        // checks on logged requests are skipped.
        bool handshake;
        std::vector<uint8_t> input;
        Error error;
        // The code expected on the wire, which is coarser than the Error value: HpackInvalidIndex,
        // for example, goes out as 9, COMPRESSION_ERROR.
        uint32_t goaway;
    };
    // One byte more than 16384, the largest frame payload HTTP/2 allows until a receiver announces
    // more.
    std::vector<uint8_t> big(16385, 0);
    // Identifier 100 is not a setting HTTP/2 defines, and unknown settings are ignored, so only
    // the number of entries can cause the failure.
    std::vector<std::pair<uint16_t, uint32_t>> many(65, {100, 0});
    // In the HEADERS rows flags 5 is END_STREAM with END_HEADERS, 0x88 is the indexed field
    // ":status 200" and 0x80 is index 0, which HPACK forbids. The connection window row overflows
    // because 65535 + 2147483647 exceeds 2^31-1. The header block row leaves END_HEADERS unset and
    // then sends a PING, where only a CONTINUATION may follow.
    const Case cases[] = {
        {"DATA before SETTINGS", false, Data(1, "x", false), Error::Http2ProtocolError, 1},
        {"16385-byte frame", true, Frame(0, 0, 1, big), Error::Http2FrameSizeError, 6},
        {"ENABLE_PUSH 1", false, SettingsFrame({{2, 1}}), Error::Http2ProtocolError, 1},
        {"65 settings", false, SettingsFrame(many), Error::Http2EnhanceYourCalm, 11},
        {"MAX_FRAME_SIZE 16383", false, SettingsFrame({{5, 16383}}), Error::Http2ProtocolError, 1},
        {"INITIAL_WINDOW_SIZE 2^31", false, SettingsFrame({{4, 0x80000000u}}), Error::Http2FlowControlError, 3},
        {"SETTINGS length 5", false, Frame(4, 0, 0, {0, 1, 0, 0, 0}), Error::Http2FrameSizeError, 6},
        {"SETTINGS ACK with payload", true, Frame(4, 1, 0, {0, 0, 0, 0, 0, 0}), Error::Http2FrameSizeError, 6},
        {"PUSH_PROMISE", true, Frame(5, 4, 1, {0, 0, 0, 2}), Error::Http2ProtocolError, 1},
        {"PING on a stream", true, Frame(6, 0, 1, std::vector<uint8_t>(8)), Error::Http2ProtocolError, 1},
        {"PING of 7 bytes", true, Frame(6, 0, 0, std::vector<uint8_t>(7)), Error::Http2FrameSizeError, 6},
        {"WINDOW_UPDATE 0 on the connection", true, Frame(8, 0, 0, Be32(0)), Error::Http2ProtocolError, 1},
        {"connection window past 2^31-1", true, Frame(8, 0, 0, Be32(0x7FFFFFFF)), Error::Http2FlowControlError, 3},
        {"HEADERS for an unopened stream", true, Frame(1, 5, 5, {0x88}), Error::Http2ProtocolError, 1},
        {"HEADERS on an even stream", true, Frame(1, 5, 2, {0x88}), Error::Http2ProtocolError, 1},
        {"bad HPACK index", true, Frame(1, 5, 1, {0x80}), Error::HpackInvalidIndex, 9},
        {"CONTINUATION without HEADERS", true, Frame(9, 4, 1, {0x88}), Error::Http2ProtocolError, 1},
        {"frame inside a header block", true, Cat({Frame(1, 0, 1, {0x88}), Frame(6, 0, 0, std::vector<uint8_t>(8))}),
         Error::Http2ProtocolError, 1},
        {"GOAWAY of 7 bytes", true, Frame(7, 0, 0, std::vector<uint8_t>(7)), Error::Http2FrameSizeError, 6},
        {"RST_STREAM of 3 bytes", true, Frame(3, 0, 1, {0, 0, 0}), Error::Http2FrameSizeError, 6},
        {"RST_STREAM on stream 0", true, Frame(3, 0, 0, Be32(8)), Error::Http2ProtocolError, 1},
        {"DATA beyond the stream window", true, Frame(0, 0, 1, std::vector<uint8_t>(16384)), Error::NoError, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClientUnderTest c;
        Http2Settings s;
        // A window of 16383 makes the 16384-byte DATA frame exceed it by one byte while the frame
        // size stays legal. No head has arrived on stream 1 either, which alone would only reset
        // the stream, so the window has to be checked before the message state.
        if (std::string(k.name) == "DATA beyond the stream window") {
            s.initial_window_size = 16383;
        }
        ASSERT_TRUE(c.Start(s).IsOk());
        c.TakeOutput();
        Error expect = k.error;
        uint32_t code = k.goaway;
        // NoError marks the one row whose expectation is filled in here: a flow control error,
        // with code 3 on the wire.
        if (expect == Error::NoError) {
            expect = Error::Http2FlowControlError;
            code = 3;
        }
        if (k.handshake) {
            c.Handshake();
            // Two open requests show that the failure reaches every stream, not just the one named
            // in the frame.
            ASSERT_TRUE(c.Get(10).has_value());
            ASSERT_TRUE(c.Get(11).has_value());
            c.TakeOutput();
        }
        const Core::Status st = c.Feed(k.input);
        ASSERT_FALSE(st.IsOk());
        EXPECT_EQ(st.Code(), expect);
        EXPECT_EQ(c.conn.State(), Http2State::Failed);
        const auto frames = c.TakeFrames();
        EXPECT_EQ(GoAwayCode(frames), code);
        if (k.handshake) {
            for (uint64_t r : {10u, 11u}) {
                ASSERT_TRUE(c.log[r].done);
                EXPECT_EQ(c.log[r].end.code, uint32_t(expect));
                // A connection failure does not mark its requests as refused, because the server
                // may already have acted on them.
                EXPECT_EQ(c.log[r].end.refused, 0);
            }
        }
        // A failed connection answers its failure and takes no new streams.
        EXPECT_EQ(c.Feed(Frame(6, 0, 0, std::vector<uint8_t>(8))).Code(), expect);
        EXPECT_FALSE(c.conn.CanOpenStream());
    }
}

TEST(Http2Errors, StreamErrorsResetOnlyTheirStream) {
    struct Case {
        const char* name;
        // The input is built late, from the client under test: header blocks depend on the HPACK
        // state of their own connection, so they cannot be encoded once and shared between cases.
        std::function<std::vector<uint8_t>(ClientUnderTest&)> input;
        Error error;
        // The code in the RST_STREAM. A malformed message is reported locally as
        // Http2MalformedMessage but sent as 1, PROTOCOL_ERROR.
        uint32_t rst;
    };
    const Case cases[] = {
        {"DATA before the head", [](ClientUnderTest&) { return Data(1, "x", false); }, Error::Http2MalformedMessage, 1},
        {"content-length 10 with 11 bytes",
         [](ClientUnderTest& c) {
             return Cat({c.Head(1, {{":status", "200"}, {"content-length", "10"}}, false), Data(1, "01234567890", true)});
         },
         Error::Http2MalformedMessage, 1},
        {"content-length 10 with 9 bytes and END_STREAM",
         [](ClientUnderTest& c) {
             return Cat({c.Head(1, {{":status", "200"}, {"content-length", "10"}}, false), Data(1, "012345678", true)});
         },
         Error::Http2MalformedMessage, 1},
        {"two different content-lengths",
         [](ClientUnderTest& c) {
             return c.Head(1, {{":status", "200"}, {"content-length", "1"}, {"content-length", "2"}}, false);
         },
         Error::Http2MalformedMessage, 1},
        {"upper-case field name",
         [](ClientUnderTest& c) { return c.Head(1, {{":status", "200"}, {"X-Up", "1"}}, false); },
         Error::Http2MalformedMessage, 1},
        {"connection-specific field",
         [](ClientUnderTest& c) { return c.Head(1, {{":status", "200"}, {"connection", "close"}}, false); },
         Error::Http2MalformedMessage, 1},
        {"pseudo-field after a regular one",
         [](ClientUnderTest& c) { return c.Head(1, {{"x-a", "1"}, {":status", "200"}}, false); },
         Error::Http2MalformedMessage, 1},
        {"status 101", [](ClientUnderTest& c) { return c.Head(1, {{":status", "101"}}, false); },
         Error::Http2MalformedMessage, 1},
        {"no status", [](ClientUnderTest& c) { return c.Head(1, {{"x-a", "1"}}, false); }, Error::Http2MalformedMessage,
         1},
        {"1xx with END_STREAM", [](ClientUnderTest& c) { return c.Head(1, {{":status", "103"}}, true); },
         Error::Http2MalformedMessage, 1},
        {"trailers without END_STREAM",
         [](ClientUnderTest& c) {
             // A second block after a final head is read as trailers, and trailers must end the
             // stream. Elements of a braced list are evaluated left to right, so the blocks are
             // encoded in the order they are sent.
             return Cat({c.Head(1, {{":status", "200"}}, false), c.Head(1, {{"x-t", "1"}}, false)});
         },
         Error::Http2MalformedMessage, 1},
        {"WINDOW_UPDATE 0 on a stream", [](ClientUnderTest&) { return Frame(8, 0, 1, Be32(0)); },
         Error::Http2ProtocolError, 1},
        {"stream window past 2^31-1", [](ClientUnderTest&) { return Frame(8, 0, 1, Be32(0x7FFFFFFF)); },
         Error::Http2FlowControlError, 3},
        {"PRIORITY of 4 bytes", [](ClientUnderTest&) { return Frame(2, 0, 1, Be32(0)); }, Error::Http2FrameSizeError,
         6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClientUnderTest c;
        ASSERT_TRUE(c.Start().IsOk());
        c.Handshake();
        ASSERT_EQ(c.Get(10).value(), 1u);
        ASSERT_EQ(c.Get(11).value(), 3u);
        c.TakeOutput();
        // Feed returns Ok even though a stream fails: stream errors appear only in that request's
        // end record and in the RST_STREAM, and the caller goes on using the connection.
        ASSERT_TRUE(c.Feed(k.input(c)).IsOk());
        ASSERT_TRUE(c.log[10].done);
        EXPECT_EQ(c.log[10].end.code, uint32_t(k.error));
        // Request 11, on stream 3, must be untouched by the failure on stream 1.
        EXPECT_FALSE(c.log[11].done);
        const auto frames = c.TakeFrames();
        const WireFrame* rst = FindFrame(frames, kRstType, 1);
        ASSERT_NE(rst, nullptr);
        EXPECT_EQ(rst->U32(0), k.rst);
        EXPECT_EQ(FindFrame(frames, kGoAwayType), nullptr);
        EXPECT_EQ(c.conn.State(), Http2State::Open);
        // The other stream still completes.
        ASSERT_TRUE(c.Feed(c.Head(3, {{":status", "204"}}, true)).IsOk());
        // This also shows that the HPACK state survived. A block belonging to a rejected message
        // must still be decoded in full, because later blocks on the connection may refer to
        // entries it added.
        EXPECT_TRUE(c.log[11].done);
        EXPECT_EQ(c.log[11].end.code, 0u);
        EXPECT_EQ(c.log[11].status, 204);
    }
}

TEST(Http2Streams, HeadDataTrailersAndEndsArriveWhateverTheSplit) {
    // One byte at a time cuts inside every frame header, 7 bytes cuts the 9-byte headers at
    // shifting places, and 100000 hands over the whole input in one call.
    for (size_t piece : {size_t(1), size_t(7), size_t(100000)}) {
        SCOPED_TRACE(piece);
        ClientUnderTest c;
        ASSERT_TRUE(c.Start().IsOk());
        c.Handshake();
        ASSERT_EQ(c.Get(10).value(), 1u);
        // The method matters for stream 3: its head announces 10 bytes and ends the stream with no
        // body, which would be malformed in answer to a GET.
        ASSERT_EQ(c.Get(11, "HEAD").value(), 3u);
        std::string body(40000, 'b');
        // A repeating alphabet makes lost or swapped chunks visible. Since 16384 % 26 is 4, the
        // three DATA frames begin with 'a', 'e' and 'i'.
        for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
        std::vector<uint8_t> in = c.Head(1, {{":status", "200"}, {"content-length", "40000"}, {"x-a", "1"}}, false);
        // Splits the 40000 bytes into frames of 16384, 16384 and 7232, as substr shortens the last
        // one.
        for (size_t at = 0; at < body.size(); at += 16384) {
            const std::string_view chunk = std::string_view(body).substr(at, 16384);
            in = Cat({in, Data(1, chunk, false)});
        }
        // A padded empty DATA frame, then trailers.
        in = Cat({in, Frame(0, 0x8, 1, {3, 0, 0, 0}), c.Head(1, {{"x-trailer", "t"}}, true)});
        // HEAD with content-length and END_STREAM on its head ends normally.
        in = Cat({in, c.Head(3, {{":status", "200"}, {"content-length", "10"}}, true)});
        for (size_t at = 0; at < in.size(); at += piece) {
            std::vector<uint8_t> part(in.begin() + long(at), in.begin() + long(std::min(in.size(), at + piece)));
            ASSERT_TRUE(c.Feed(part).IsOk()) << at;
        }
        EXPECT_EQ(c.log[10].status, 200);
        // The status is delivered separately, so the pseudo-field does not appear among the head
        // fields, while content-length does.
        EXPECT_EQ(c.log[10].head, (std::vector<std::pair<std::string, std::string>>{{"content-length", "40000"},
                                                                                    {"x-a", "1"}}));
        // The pad length byte and the three pad bytes must neither reach the body nor count
        // towards the announced 40000.
        EXPECT_EQ(c.log[10].body, body);
        EXPECT_EQ(c.log[10].trailers, (std::vector<std::pair<std::string, std::string>>{{"x-trailer", "t"}}));
        ASSERT_TRUE(c.log[10].done);
        EXPECT_EQ(c.log[10].end.code, 0u);
        EXPECT_EQ(c.log[10].end.responseStarted, 1);
        ASSERT_TRUE(c.log[11].done);
        EXPECT_EQ(c.log[11].end.code, 0u);
        // Both streams have ended in both directions, so neither may keep a slot.
        EXPECT_EQ(c.conn.ActiveStreams(), 0u);
    }
}

// Sites send values with blanks at their ends; they are trimmed as HTTP/1.1 trims them,
// in heads and trailers, and only NUL, CR or LF still make a field malformed.
TEST(Http2Streams, BlanksAroundReceivedValuesAreTrimmed) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_EQ(c.Get(10).value(), 1u);
    ASSERT_EQ(c.Get(11).value(), 3u);
    ASSERT_TRUE(c.Feed(Cat({c.Head(1, {{":status", "200"}, {"x-custom", "  spaced value  "}, {"x-tab", "v\t"},
                                       {"x-blank", " \t "}},
                                   false),
                            Data(1, "ok", false), c.Head(1, {{"x-trailer", "\tt "}}, true)}))
                    .IsOk());
    EXPECT_EQ(c.log[10].status, 200);
    EXPECT_EQ(c.log[10].head,
              (std::vector<std::pair<std::string, std::string>>{{"x-custom", "spaced value"}, {"x-tab", "v"},
                                                                {"x-blank", ""}}));
    EXPECT_EQ(c.log[10].trailers, (std::vector<std::pair<std::string, std::string>>{{"x-trailer", "t"}}));
    ASSERT_TRUE(c.log[10].done);
    EXPECT_EQ(c.log[10].end.code, 0u);
    // The line feed sits between two letters, where trimming the ends cannot remove it. The
    // failure is confined to the stream, so Feed still returns Ok.
    ASSERT_TRUE(c.Feed(c.Head(3, {{":status", "200"}, {"x-bad", std::string(" a\nb ")}}, true)).IsOk());
    ASSERT_TRUE(c.log[11].done);
    EXPECT_EQ(c.log[11].end.code, uint32_t(Error::Http2MalformedMessage));
}

TEST(Http2Streams, InterimHeadsAreDroppedAndPaddedHeadersAccepted) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_TRUE(c.Get(10).has_value());
    // Encoded before the final block below because it is also fed first; HPACK needs blocks
    // decoded in the order they were encoded.
    auto interim = c.Head(1, {{":status", "103"}, {"link", "</a>"}}, false);
    // HEADERS with PADDED and PRIORITY: pad length 2, 5 priority bytes, block, 2 pad bytes.
    std::vector<EncoderField> ef = {{":status", "200", kEncodeIncremental}};
    std::vector<uint8_t> block(64);
    TextWriter w{block.data(), block.size(), 0};
    c.server.EncodeBlock(ef, w);
    std::vector<uint8_t> payload = {2, 0, 0, 0, 0, 16};
    // The writer's used count tells how much of the 64-byte buffer holds the block; the rest must
    // stay out of the payload.
    payload.insert(payload.end(), block.begin(), block.begin() + long(w.used));
    payload.push_back(0);
    payload.push_back(0);
    // The flags are PADDED, PRIORITY, END_HEADERS and END_STREAM. The pad length, the priority
    // bytes and the padding all have to be removed before decoding, or the block would not parse.
    ASSERT_TRUE(c.Feed(Cat({interim, Frame(1, 0x8 | 0x20 | 0x4 | 0x1, 1, payload)})).IsOk());
    EXPECT_EQ(c.log[10].status, 200);
    // The interim head carried a link field, so an empty list shows that nothing of it leaked into
    // the final head.
    EXPECT_TRUE(c.log[10].head.empty());
    EXPECT_TRUE(c.log[10].done);
}

TEST(Http2Streams, HeaderBlockAcrossContinuationsAndItsLimits) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_TRUE(c.Get(10).has_value());
    auto head = c.Head(1, {{":status", "200"}, {"x-long", std::string(300, 'v')}}, true, false);
    // Strips the 9-byte frame header so that the bare block can be cut up and framed again.
    std::vector<uint8_t> block(head.begin() + 9, head.end());
    // The HEADERS frame carries END_STREAM but not END_HEADERS, so the end of the stream has to be
    // remembered until the last CONTINUATION completes the block. The cuts at bytes 10 and 20
    // ignore field boundaries, and one CONTINUATION in between is empty.
    std::vector<uint8_t> in = Frame(1, 1, 1, std::vector<uint8_t>(block.begin(), block.begin() + 10));
    in = Cat({in, Frame(9, 0, 1, {}), Frame(9, 0, 1, std::vector<uint8_t>(block.begin() + 10, block.begin() + 20)),
              Frame(9, 4, 1, std::vector<uint8_t>(block.begin() + 20, block.end()))});
    ASSERT_TRUE(c.Feed(in).IsOk());
    EXPECT_EQ(c.log[10].head.size(), 1u);
    EXPECT_TRUE(c.log[10].done);

    // An empty HEADERS frame without END_HEADERS, its whole block in the CONTINUATION
    // (copying the empty fragment read from a null pointer under UBSan).
    ClientUnderTest empty;
    ASSERT_TRUE(empty.Start().IsOk());
    empty.Handshake();
    ASSERT_TRUE(empty.Get(10).has_value());
    // A frame header written out by hand: length 0, type 1, flag END_STREAM, stream 1.
    const std::vector<uint8_t> bare = {0, 0, 0, 1, 1, 0, 0, 0, 1};
    // The block can be reused on a new connection because it was the first one its encoder
    // produced and so relies on no entries from earlier blocks.
    ASSERT_TRUE(empty.Feed(Cat({bare, Frame(9, 4, 1, block)})).IsOk());
    ASSERT_EQ(empty.log[10].head.size(), 1u);
    EXPECT_EQ(empty.log[10].head[0].second, std::string(300, 'v'));
    EXPECT_EQ(empty.log[10].status, 200);
    EXPECT_TRUE(empty.log[10].done);

    // 17 CONTINUATION frames in one block: ENHANCE_YOUR_CALM.
    ClientUnderTest d;
    ASSERT_TRUE(d.Start().IsOk());
    d.Handshake();
    ASSERT_TRUE(d.Get(10).has_value());
    // END_HEADERS is not set on any of these frames, so the limit has to act while the block is
    // still open rather than after decoding it.
    std::vector<uint8_t> flood = Frame(1, 0, 1, {0x88});
    for (int i = 0; i < 17; ++i) flood = Cat({flood, Frame(9, 0, 1, {0x88})});
    EXPECT_EQ(d.Feed(flood).Code(), Error::Http2EnhanceYourCalm);
    EXPECT_EQ(GoAwayCode(d.TakeFrames()), 11u);

    // A block beyond max_header_list_size + 16384 bytes.
    ClientUnderTest e;
    Http2Settings s;
    s.max_header_list_size = 1024;
    ASSERT_TRUE(e.Start(s).IsOk());
    e.Handshake();
    ASSERT_TRUE(e.Get(10).has_value());
    // The two fragments total 16384 + 1100 = 17484 bytes, above the limit of 1024 + 16384 = 17408.
    std::vector<uint8_t> huge = Frame(1, 0, 1, std::vector<uint8_t>(16384, 0x88));
    huge = Cat({huge, Frame(9, 0, 1, std::vector<uint8_t>(1100, 0x88))});
    EXPECT_EQ(e.Feed(huge).Code(), Error::Http2EnhanceYourCalm);
    // A decoded list above max_header_list_size.
    ClientUnderTest f;
    ASSERT_TRUE(f.Start(s).IsOk());
    f.Handshake();
    ASSERT_TRUE(f.Get(10).has_value());
    // HPACK counts 32 extra bytes per field. Here that gives 7 + 3 + 32 = 42 and 5 + 1000 + 32 =
    // 1037, together 1079 and over 1024, although the names and values alone are only 1015 bytes.
    EXPECT_EQ(f.Feed(f.Head(1, {{":status", "200"}, {"x-big", std::string(1000, 'x')}}, true)).Code(),
              Error::HpackHeaderListTooLarge);
    EXPECT_EQ(GoAwayCode(f.TakeFrames()), 11u);
}

TEST(Http2Flood, PingFloodAndItsReset) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_TRUE(c.Get(10).has_value());
    ASSERT_TRUE(c.Feed(c.Head(1, {{":status", "200"}}, false)).IsOk());
    c.TakeOutput();
    const auto ping = Frame(6, 1, 0, std::vector<uint8_t>(8, 1));  // acknowledgements: no output
    // 9999 PINGs (the handshake SETTINGS counted once but the head reset it), DATA, then
    // 10000 more: still fine.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(c.Feed(ping).IsOk()) << i;
    // One byte of body resets the count. Without it the first PING of the next loop would be the
    // 10001st in a row and would fail.
    ASSERT_TRUE(c.Feed(Data(1, "x", false)).IsOk());
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(c.Feed(ping).IsOk()) << i;
    // The 10001st control frame in a row.
    EXPECT_EQ(c.Feed(ping).Code(), Error::Http2EnhanceYourCalm);
    EXPECT_EQ(GoAwayCode(c.TakeFrames()), 11u);
    EXPECT_TRUE(c.log[10].done);
    EXPECT_EQ(c.log[10].end.code, uint32_t(Error::Http2EnhanceYourCalm));
}

TEST(Http2Flood, SettingsFloodAndUnknownFrames) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    };
    // These frames are acceptable one at a time, and HTTP/2 requires unknown types to be ignored,
    // yet they are held to the same limit of 10000 in a row as PING.
    const Case cases[] = {
        {"SETTINGS", SettingsFrame({{3, 100}})},
        {"unknown frame type", Frame(0x20, 0, 0, {1, 2, 3})},
        {"WINDOW_UPDATE for a closed stream", Frame(8, 0, 1, Be32(1))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClientUnderTest c;
        ASSERT_TRUE(c.Start().IsOk());
        c.Handshake();
        ASSERT_TRUE(c.Get(10).has_value());
        // END_STREAM finishes stream 1, which the WINDOW_UPDATE case needs: on an open stream the
        // same frame would be ordinary credit.
        ASSERT_TRUE(c.Feed(Cat({c.Head(1, {{":status", "200"}}, false), Data(1, "x", true)})).IsOk());
        // The head and the useful DATA reset the count; 10000 more are allowed.
        for (int i = 0; i < 10000; ++i) {
            ASSERT_TRUE(c.Feed(k.frame).IsOk()) << i;
            // Without draining, the SETTINGS case could fill the output buffer before the count is
            // reached, and that ends in the same error.
            c.TakeOutput();  // the peer reads our acknowledgements
        }
        EXPECT_EQ(c.Feed(k.frame).Code(), Error::Http2EnhanceYourCalm);
        EXPECT_EQ(GoAwayCode(c.TakeFrames()), 11u);
    }
    // Unread acknowledgements that no longer fit the output buffer are a flood too.
    ClientUnderTest d;
    ASSERT_TRUE(d.Start().IsOk());
    d.Handshake();
    Core::Status last = Core::Status::Ok();
    // Every PING queues a 17-byte acknowledgement, 9 bytes of header and 8 of payload, and nothing
    // reads the output here. The loop stops at the first failure, so last keeps its status.
    for (int i = 0; i < 10000 && last.IsOk(); ++i) last = d.Feed(Frame(6, 0, 0, std::vector<uint8_t>(8)));
    EXPECT_EQ(last.Code(), Error::Http2EnhanceYourCalm);
}

TEST(Http2Control, PingAndSettingsAreAcknowledged) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.TakeOutput();
    ASSERT_TRUE(c.Feed(Cat({SettingsFrame({{3, 7}, {1, 1024}, {7, 5}}), Frame(6, 0, 0, FromHex("0102030405060708"))}))
                    .IsOk());
    const auto frames = c.TakeFrames();
    // A SETTINGS frame gets one acknowledgement however many entries it has, and the answers come
    // in the order of the input.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, kSettingsType);
    EXPECT_EQ(frames[0].flags, 1);
    EXPECT_EQ(frames[0].length, 0u);
    EXPECT_EQ(frames[1].type, kPingType);
    EXPECT_EQ(frames[1].flags, 1);
    EXPECT_EQ(frames[1].payload, FromHex("0102030405060708"));
    EXPECT_EQ(c.conn.PeerMaxConcurrentStreams(), 7u);
    // The peer's smaller table is announced at the start of the next block: 0x3f 0xe1 0x07.
    ASSERT_TRUE(c.Get(10).has_value());
    const auto h = c.TakeFrames();
    ASSERT_EQ(h.size(), 1u);
    // The block starts after 5 priority bytes. A table size update has a 5-bit prefix: 1024 does
    // not fit, so 0x3f stands for 31 and 993 remains; its low 7 bits are 0x61, sent as 0xe1 with
    // the continuation bit, and 993 >> 7 is 7.
    EXPECT_EQ(h[0].payload[5], 0x3f);
    EXPECT_EQ(h[0].payload[6], 0xe1);
    EXPECT_EQ(h[0].payload[7], 0x07);
}

TEST(Http2GoAwayAndReset, GoAwayEndsStreamsAboveItsLastIdAsRefused) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_EQ(c.Get(10).value(), 1u);
    ASSERT_EQ(c.Get(11).value(), 3u);
    // The payload is last stream id 1, error code 0 and five bytes of debug data, which are
    // optional and of any length.
    ASSERT_TRUE(c.Feed(Frame(7, 0, 0, Cat({Be32(1), Be32(0), FromHex("6465627567")}))).IsOk());
    ASSERT_TRUE(c.log[11].done);
    EXPECT_EQ(c.log[11].end.code, uint32_t(Error::Http2GoAway));
    // The server declares that it did not process streams above the last id, so this request is
    // marked refused; stream 1 may still be answered and stays open.
    EXPECT_EQ(c.log[11].end.refused, 1);
    EXPECT_FALSE(c.log[10].done);
    EXPECT_EQ(c.conn.State(), Http2State::Draining);
    EXPECT_FALSE(c.conn.CanOpenStream());
    EXPECT_EQ(c.Get(12).error(), Error::CountOverBudget);
    ASSERT_TRUE(c.Feed(Cat({c.Head(1, {{":status", "200"}}, false), Data(1, "ok", true)})).IsOk());
    EXPECT_TRUE(c.log[10].done);
    EXPECT_EQ(c.log[10].body, "ok");
    // Draining becomes Closed as soon as the last remaining stream ends, with no further call
    // needed.
    EXPECT_EQ(c.conn.State(), Http2State::Closed);
}

TEST(Http2GoAwayAndReset, RstStreamRefusedAndCancel) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_EQ(c.Get(10).value(), 1u);
    ASSERT_EQ(c.Get(11).value(), 3u);
    // Code 7 is REFUSED_STREAM, sent before any processing, so only that reset sets refused. Code
    // 8 is CANCEL, and since it follows a head, its end record has responseStarted set.
    ASSERT_TRUE(c.Feed(Cat({Frame(3, 0, 1, Be32(7)), c.Head(3, {{":status", "200"}}, false), Frame(3, 0, 3, Be32(8))}))
                    .IsOk());
    EXPECT_EQ(c.log[10].end.code, uint32_t(Error::Http2StreamReset));
    EXPECT_EQ(c.log[10].end.protocolCode, 7u);
    EXPECT_EQ(c.log[10].end.refused, 1);
    EXPECT_EQ(c.log[10].end.responseStarted, 0);
    EXPECT_EQ(c.log[11].end.protocolCode, 8u);
    EXPECT_EQ(c.log[11].end.refused, 0);
    EXPECT_EQ(c.log[11].end.responseStarted, 1);
    // RST_STREAM on a stream no longer in the table is only counted.
    EXPECT_TRUE(c.Feed(Frame(3, 0, 1, Be32(8))).IsOk());
}

TEST(Http2Cancel, TokenBucketLimitsResetsPerInstant) {
    ClientUnderTest c;
    Http2Settings s;
    // Leaves room for 101 streams at once, and the larger output buffer below holds all their
    // HEADERS, which are not read until the loop is over.
    s.max_concurrent_streams = 128;
    s.output_buffer_size = 1 << 20;
    ASSERT_TRUE(c.Start(s).IsOk());
    c.Handshake();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 101; ++i) ids.push_back(c.Get(100 + i).value());
    c.TakeOutput();
    // All cancels happen at time 0, so no tokens are regained between them: the first 100 send a
    // reset and the 101st finds the bucket empty.
    for (uint32_t id : ids) c.conn.CancelStream(id, 0);
    const auto frames = c.TakeFrames();
    size_t rsts = 0;
    for (const auto& f : frames) rsts += f.type == kRstType && f.U32(0) == 8;
    EXPECT_EQ(rsts, 100u);
    EXPECT_EQ(c.conn.CancelsSent(), 100u);
    // A stream cancelled without a reset stays in the table, because the server does not know of
    // the cancel and may go on sending frames for it.
    ASSERT_NE(c.conn.StreamById(ids.back()), nullptr);
    EXPECT_EQ(c.conn.StreamById(ids.back())->state, 3);
    EXPECT_EQ(c.conn.ActiveStreams(), 1u);
    // Its frames are ignored; END_STREAM from the server frees the slot, no on_done.
    ASSERT_TRUE(c.Feed(Cat({c.Head(ids.back(), {{":status", "200"}}, false), Frame(0, 1, ids.back(), {})})).IsOk());
    EXPECT_EQ(c.conn.ActiveStreams(), 0u);
    // Cancelled requests get no end record at all, neither the 100 that were reset nor the one the
    // server finished.
    EXPECT_TRUE(c.doneOrder.empty());
    // Tokens come back with time: 10 ms later one more reset may be sent.
    const uint32_t more = c.Get(500).value();
    c.conn.CancelStream(more, 10000);
    EXPECT_EQ(c.conn.CancelsSent(), 101u);
}

TEST(Http2Submit, FieldLimitsModesAndPriorities) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    std::vector<std::string> names;
    for (int i = 0; i < 125; ++i) names.push_back("x-f" + std::to_string(i));
    std::vector<OutgoingField> fields;
    for (auto& n : names) fields.push_back({n, "v"});
    // Each request also carries four pseudo-fields, so 125 extra fields make 129 in total, while
    // the 124 accepted below make 128.
    EXPECT_EQ(c.Get(10, "GET", fields).error(), Error::CountOverBudget);
    fields.pop_back();
    ASSERT_TRUE(c.Get(10, "GET", fields).has_value());
    c.TakeOutput();
    // Connection-specific and upper-case-free checks.
    const OutgoingField bad[] = {{"te", "gzip"}};
    EXPECT_EQ(c.Get(11, "GET", bad).error(), Error::InvalidFieldName);
    // Blanks at the ends are trimmed from received values but refused in outgoing ones.
    const OutgoingField badValue[] = {{"x-a", " v"}};
    EXPECT_EQ(c.Get(11, "GET", badValue).error(), Error::InvalidFieldName);

    // Cookies: 19 bytes never indexed (0x1f 0x11), 20 bytes with incremental indexing
    // (0x60 = 0x40 | 32), authorization never indexed (0x1f 0x08). Names are lowercased.
    struct CookieCase {
        OutgoingField field;
        // The expected first bytes of the encoded field: the indexing mode together with the
        // static table index of its name.
        std::vector<uint8_t> prefix;
    };
    // Never-indexed fields have a 4-bit index prefix, so 0x1f means 15 plus the next byte: 15 + 17
    // = 32 for cookie and 15 + 8 = 23 for authorization. With incremental indexing the prefix has
    // 6 bits, and 32 fits into the first byte.
    const CookieCase cookies[] = {
        {{"Cookie", "a=1234567890abcdefg"}, {0x1f, 0x11}},
        {{"cookie", "a=1234567890abcdefgh"}, {0x60}},
        {{"Authorization", "Bearer x"}, {0x1f, 0x08}},
    };
    for (const auto& k : cookies) {
        SCOPED_TRACE(std::string(k.field.value));
        // A new connection for each case keeps the dynamic table empty, so the bytes do not depend
        // on the cases before.
        ClientUnderTest d;
        ASSERT_TRUE(d.Start().IsOk());
        d.Handshake();
        ASSERT_TRUE(d.Get(1, "GET", std::span(&k.field, 1)).has_value());
        const auto f = d.TakeFrames();
        ASSERT_EQ(f.size(), 1u);
        // HEADERS payload: 5 priority bytes, then ":method GET" (0x82), ":authority"
        // literal, ":scheme https" (0x87), ":path /" (0x84), then the field.
        const auto& p = f[0].payload;
        size_t at = 5 + 1;
        ASSERT_EQ(p[at] & 0xC0, 0x40);  // :authority, incremental, name index 1
        // Skips the representation byte, the length byte and the value. The mask removes the
        // Huffman flag, and reading the length from one byte works only while it is below 127.
        at += 2 + (p[at + 1] & 0x7F);
        EXPECT_EQ(p[at], 0x87);
        EXPECT_EQ(p[at + 1], 0x84);
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + long(at + 2), p.begin() + long(at + 2 + k.prefix.size())), k.prefix);
    }

    // Priorities: urgency 3 default; the dependency is the highest active stream at the
    // same or a more urgent level, exclusive, weight from the urgency.
    ClientUnderTest e;
    ASSERT_TRUE(e.Start().IsOk());
    e.Handshake();
    Http2Request rq{"GET", "https", "a.test", "/", {}, 3, 0, 1};
    ASSERT_EQ(e.conn.Submit(rq, 1, 0).value(), 1u);
    rq.urgency = 1;
    ASSERT_EQ(e.conn.Submit(rq, 2, 0).value(), 3u);
    rq.urgency = 5;
    ASSERT_EQ(e.conn.Submit(rq, 3, 0).value(), 5u);
    const auto pf = e.TakeFrames();
    ASSERT_EQ(pf.size(), 3u);
    // The top bit is the exclusive flag and the remaining 31 bits are the stream depended on, here
    // 0, the root.
    EXPECT_EQ(pf[0].U32(0), 0x80000000u);
    // The weight byte holds the weight minus one, so 146 means 147. More urgent requests get
    // larger values: 219 for urgency 1 and 73 for urgency 5.
    EXPECT_EQ(pf[0].payload[4], 146);
    EXPECT_EQ(pf[1].U32(0), 0x80000000u);  // nothing as urgent as 1
    EXPECT_EQ(pf[1].payload[4], 219);
    // Streams 1 and 3 are both more urgent than 5; stream 3 is chosen although the urgency of
    // stream 1 is closer.
    EXPECT_EQ(pf[2].U32(0), 0x80000003u);
    EXPECT_EQ(pf[2].payload[4], 73);
    EXPECT_EQ(pf[2].flags, 0x20 | 0x4 | 0x1);
    // NO_RFC7540_PRIORITIES: plain HEADERS.
    ClientUnderTest g;
    ASSERT_TRUE(g.Start().IsOk());
    g.Handshake({{9, 1}});
    ASSERT_TRUE(g.conn.Submit(rq, 1, 0).has_value());
    const auto gf = g.TakeFrames();
    EXPECT_EQ(gf[0].flags, 0x4 | 0x1);
    // With no priority bytes in front, the payload begins directly with ":method GET".
    EXPECT_EQ(gf[0].payload[0], 0x82);
}

TEST(Http2Submit, StreamIdsRunOutIntoGoAway) {
    ClientUnderTest c;
    Http2Settings s;
    // The limit itself is still usable: streams 1 and 3 open, and the GOAWAY goes out together
    // with the last one.
    s.max_stream_id = 3;
    ASSERT_TRUE(c.Start(s).IsOk());
    c.Handshake();
    ASSERT_EQ(c.Get(1).value(), 1u);
    ASSERT_EQ(c.Get(2).value(), 3u);
    const auto f = c.TakeFrames();
    ASSERT_NE(FindFrame(f, kGoAwayType), nullptr);
    EXPECT_EQ(GoAwayCode(f), 0u);
    // Two requests are still active, so the connection drains instead of closing.
    EXPECT_EQ(c.conn.State(), Http2State::Draining);
}

TEST(Http2Body, SendDataFollowsTheWindows) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    // The final false keeps the request open so that a body can follow.
    const uint32_t id = c.Get(1, "POST", {}, false).value();
    c.TakeOutput();
    std::vector<uint8_t> body(100000, 7);
    // The peer's initial windows are 65535: that much goes, in 16384-byte frames, as
    // far as the output buffer takes it each time.
    uint64_t sent = 0, sum = 0;
    for (int round = 0; round < 4; ++round) {
        // SendData returns how many bytes it accepted, which may be fewer than offered, so the
        // caller has to offer the rest again. The end flag is passed each time but appears on the
        // wire only with the last byte of the body.
        sent += c.conn.SendData(id, std::span(body).subspan(sent), true).value();
        for (const auto& f : c.TakeFrames()) {
            EXPECT_LE(f.length, 16384u);
            EXPECT_EQ(f.flags & 1, 0);
            sum += f.length;
        }
    }
    EXPECT_EQ(sent, 65535u);
    EXPECT_EQ(sum, 65535u);
    std::vector<WireFrame> frames;
    // Both windows are at zero by now, so credit on just one of them would still allow no data.
    ASSERT_TRUE(c.Feed(Cat({Frame(8, 0, 0, Be32(40000)), Frame(8, 0, id, Be32(40000))})).IsOk());
    // The remaining 100000 - 65535 = 34465 bytes fit into the 40000 now available.
    EXPECT_EQ(c.conn.SendData(id, std::span(body).subspan(65535), true).value(), 34465u);
    frames = c.TakeFrames();
    EXPECT_EQ(frames.back().flags & 1, 1);
    // Once END_STREAM has been sent, the stream takes no more data and answers just like an id
    // that was never opened.
    EXPECT_EQ(c.conn.SendData(id, {}, true).error(), Error::IndexOutOfTable);
    EXPECT_EQ(c.conn.SendData(99, {}, true).error(), Error::IndexOutOfTable);
}

TEST(Http2Window, ReceiveWindowGrowsWhenUpdatesComeFasterThanTwoRtts) {
    ClientUnderTest c;
    Http2Settings s;
    s.initial_window_size = 32768;
    s.max_stream_window_size = 131072;
    s.connection_window_size = 65536;
    // A maximum equal to the starting size keeps the connection window from growing, so only the
    // stream window can adapt.
    s.max_connection_window_size = 65536;
    ASSERT_TRUE(c.Start(s, 0).IsOk());
    c.TakeOutput();
    // The SETTINGS acknowledgement 1000 µs after start gives the RTT.
    ASSERT_TRUE(c.Feed(Cat({SettingsFrame({}), Frame(4, 1, 0, {})}), 1000).IsOk());
    EXPECT_EQ(c.conn.RttMicros(), 1000u);
    ASSERT_TRUE(c.Get(1).has_value());
    ASSERT_TRUE(c.Feed(c.Head(1, {{":status", "200"}}, false), 1000).IsOk());
    c.TakeOutput();
    const std::string chunk(16384, 'd');
    // Half the stream target (16384) consumed 1500 µs after the last update (< 2 RTT):
    // the target doubles to 65536 and the update carries consumed + 32768.
    ASSERT_TRUE(c.Feed(Data(1, chunk, false), 1500).IsOk());
    auto f = c.TakeFrames();
    const WireFrame* su = FindFrame(f, kWindowUpdateType, 1);
    ASSERT_NE(su, nullptr);
    // Added to the 16384 bytes still open, this brings the window to exactly the new target of
    // 65536.
    EXPECT_EQ(su->U32(0), 16384u + 32768u);
    EXPECT_EQ(c.conn.StreamById(1)->windowTarget, 65536u);
    // The connection: 16384 < 65536 / 2, no update yet.
    EXPECT_EQ(FindFrame(f, kWindowUpdateType, 0), nullptr);
    // Slow updates (5000 µs later, more than two RTTs) keep the target.
    ASSERT_TRUE(c.Feed(Data(1, chunk, false), 6500).IsOk());
    f = c.TakeFrames();
    const WireFrame* cu = FindFrame(f, kWindowUpdateType, 0);
    ASSERT_NE(cu, nullptr);
    // Two chunks make 32768 consumed bytes, half of the connection window, which is the point
    // where an update is due.
    EXPECT_EQ(cu->U32(0), 32768u);  // at its cap: consumed only
    EXPECT_EQ(FindFrame(f, kWindowUpdateType, 1), nullptr);  // 16384 < 65536 / 2
    ASSERT_TRUE(c.Feed(Data(1, chunk, false), 20000).IsOk());
    f = c.TakeFrames();
    su = FindFrame(f, kWindowUpdateType, 1);
    ASSERT_NE(su, nullptr);
    // The two chunks since the last stream update again reach half the target. They took far
    // longer than two round trips, so only the consumed bytes are given back.
    EXPECT_EQ(su->U32(0), 32768u);
    EXPECT_EQ(c.conn.StreamById(1)->windowTarget, 65536u);
    // Without a measured RTT the target never grows.
    ClientUnderTest d;
    ASSERT_TRUE(d.Start(s, 0).IsOk());
    // No acknowledgement of the client's own SETTINGS is fed here, so there is nothing to measure
    // a round trip from.
    ASSERT_TRUE(d.Feed(SettingsFrame({}), 10).IsOk());
    ASSERT_TRUE(d.Get(1).has_value());
    ASSERT_TRUE(d.Feed(Cat({d.Head(1, {{":status", "200"}}, false), Data(1, chunk, false)}), 10).IsOk());
    EXPECT_EQ(d.conn.StreamById(1)->windowTarget, 32768u);
}

TEST(Http2Callbacks, DataStatusNotOkCancelsTheStream) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_TRUE(c.Get(1).has_value());
    // Sets what the data callback returns, as a consumer does when it wants no more of the body.
    c.dataAnswer = Core::Status::Fail(Error::LengthOverBudget);
    ASSERT_TRUE(c.Feed(Cat({c.Head(1, {{":status", "200"}}, false), Data(1, "abc", false), Data(1, "def", true)})).IsOk());
    EXPECT_EQ(c.log[1].body, "abc");
    // Unlike CancelStream, a refusal from the callback does produce an end record, carrying the
    // callback's own error. The "def" frame that follows is dropped without failing the
    // connection.
    EXPECT_EQ(c.log[1].end.code, uint32_t(Error::LengthOverBudget));
    const auto f = c.TakeFrames();
    const WireFrame* rst = FindFrame(f, kRstType, 1);
    ASSERT_NE(rst, nullptr);
    EXPECT_EQ(rst->U32(0), 8u);
}

TEST(Http2Fail, FailEndsStreamsWithoutGoAway) {
    ClientUnderTest c;
    ASSERT_TRUE(c.Start().IsOk());
    c.Handshake();
    ASSERT_TRUE(c.Get(1).has_value());
    c.TakeOutput();
    // Ends the connection from the caller's side, as when the transport has gone: requests finish
    // with the given error and nothing is written.
    c.conn.Fail(Error::ConnectionClosed);
    EXPECT_TRUE(c.log[1].done);
    EXPECT_EQ(c.log[1].end.code, uint32_t(Error::ConnectionClosed));
    EXPECT_TRUE(c.TakeOutput().empty());
    EXPECT_EQ(c.Feed(Data(1, "x", true)).Code(), Error::ConnectionClosed);
    // Start again on the same object (same sizes keep the arena).
    ASSERT_TRUE(c.Start().IsOk());
    EXPECT_EQ(c.conn.State(), Http2State::Open);
    Http2Connection never;
    // A connection that was never started answers like a closed one.
    EXPECT_EQ(never.Feed(std::vector<uint8_t>{0}, 0).Code(), Error::ConnectionClosed);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
