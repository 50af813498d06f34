// One HTTP/3 connection over an established in-memory QUIC row, fed made-up event lists
// for the server's streams: response heads, bodies, trailers, the control and QPACK
// streams, GOAWAY, resets and the failures each bad input must give.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Brevanta/Net/Quic/QuicMemoryServer.h"
#include "Net/Http3/Http3Connection.h"
#include "Net/Http3/Qpack.h"
#include "Net/Quic/QuicConnTable.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Http;
using Core::Error;
using Core::Status;
using Net::QuicEvent;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Varint(uint64_t v) {
    uint8_t buf[8];
    TextWriter w{buf, sizeof buf, 0};
    EXPECT_TRUE(Net::WriteQuicVarint(w, v));
    return Bytes(buf, buf + w.used);
}

Bytes Http3ConnectionFrame(uint64_t type, const Bytes& payload) {
    Bytes out = Varint(type);
    const Bytes len = Varint(payload.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Http3ConnectionCat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Section(std::initializer_list<std::pair<std::string, std::string>> fields) {
    std::vector<EncoderField> f;
    for (const auto& [n, v] : fields) f.push_back(EncoderField{n, v, kEncodeWithoutIndexing});
    uint8_t buf[4096];
    TextWriter w{buf, sizeof buf, 0};
    EXPECT_TRUE(QpackEncoder::EncodeSection(f, w));
    return Bytes(buf, buf + w.used);
}

Bytes Headers(std::initializer_list<std::pair<std::string, std::string>> fields) {
    return Http3ConnectionFrame(kH3FrameHeaders, Section(fields));
}
Bytes Data(const std::string& text) { return Http3ConnectionFrame(kH3FrameData, Bytes(text.begin(), text.end())); }

const Bytes kControlStart = {0x00, 0x04, 0x00};  // type, empty SETTINGS

struct Done {
    uint64_t request;
    Http3DoneEvent event;
};

struct Feed {
    Net::TestSupport::MemoryLink link;
    Http3Connection h3;
    std::vector<std::pair<uint64_t, uint16_t>> heads;
    std::vector<std::pair<uint64_t, std::string>> fieldsSeen;  // request, "name: value"
    std::map<uint64_t, std::string> bodies;
    std::vector<uint64_t> trailers;
    std::vector<Done> done;
    std::vector<Bytes> keep;  // event bytes stay alive through the call
    Status stopWith = Status::Ok();
    bool ok = false;

    explicit Feed(Http3Settings settings = {}) {
        if (!link.ok || !link.Handshake()) return;
        (void)link.table->TakeEvents(0);
        Http3Callbacks cb;
        cb.user = this;
        cb.on_head = [](void* u, uint64_t r, uint16_t status, std::span<const FieldLine> f, std::span<const FieldId>) {
            auto* self = static_cast<Feed*>(u);
            self->heads.push_back({r, status});
            for (const FieldLine& l : f)
                self->fieldsSeen.push_back({r, std::string(l.name) + ": " + std::string(l.value)});
        };
        cb.on_data = [](void* u, uint64_t r, std::span<const uint8_t> d) {
            auto* self = static_cast<Feed*>(u);
            self->bodies[r].append(reinterpret_cast<const char*>(d.data()), d.size());
            return self->stopWith;
        };
        cb.on_trailers = [](void* u, uint64_t r, std::span<const FieldLine>, std::span<const FieldId>) {
            static_cast<Feed*>(u)->trailers.push_back(r);
        };
        cb.on_done = [](void* u, uint64_t r, const Http3DoneEvent& e) { static_cast<Feed*>(u)->done.push_back({r, e}); };
        ok = h3.Init(*link.table, 0, settings, cb).IsOk();
    }

    int64_t Get(uint64_t request, std::string method = "GET") {
        Http3Request r;
        r.method = method;
        r.scheme = "https";
        r.authority = "127.0.0.1";
        r.path = "/";
        auto id = h3.SubmitRequest(r, request);
        EXPECT_TRUE(id.has_value()) << ErrorName(id.error());
        return id.value_or(-1);
    }

    static QuicEvent Ev(uint8_t kind, int64_t id, const Bytes* b = nullptr) {
        QuicEvent e;
        e.kind = kind;
        e.streamId = id;
        if (b) e.data = b->data(), e.length = b->size();
        return e;
    }
    Status Bytes_(int64_t id, Bytes b) {
        keep.push_back(std::move(b));
        const QuicEvent e = Ev(Net::QuicEventStreamData, id, &keep.back());
        return h3.OnQuicEvents(std::span<const QuicEvent>(&e, 1));
    }
    Status Send(int64_t id, const Bytes& b) { return Bytes_(id, b); }
    // One delivery per byte.
    Status Trickle(int64_t id, const Bytes& b) {
        Status s = Status::Ok();
        for (uint8_t byte : b)
            if (!(s = Bytes_(id, Bytes{byte}))) return s;
        return s;
    }
    Status End(int64_t id, uint8_t kind = Net::QuicEventStreamFin) {
        const QuicEvent e = Ev(kind, id);
        return h3.OnQuicEvents(std::span<const QuicEvent>(&e, 1));
    }
    Status Control(const Bytes& frames) { return Send(3, Http3ConnectionCat({kControlStart, frames})); }
};

#define START(f)                         \
    ASSERT_TRUE((f).ok) << "handshake"; \
    ASSERT_EQ((f).h3.State(), Http3State::Open)

TEST(Http3Connection, InitOpensTheControlAndQpackStreams) {
    Feed f;
    START(f);
    Net::QuicConnTable& t = *f.link.table;
    EXPECT_EQ(t.UnackedBytes(0, f.h3.ControlStreamId()), 12u);  // 00 04 09 then the three settings
    EXPECT_EQ(t.UnackedBytes(0, f.h3.EncoderStreamId()), 1u);
    EXPECT_EQ(t.UnackedBytes(0, f.h3.DecoderStreamId()), 1u);
    EXPECT_EQ(f.h3.ControlStreamId() & 3, 2);  // client-initiated unidirectional
    EXPECT_TRUE(f.link.ClientToServer());
    EXPECT_GE(f.link.server.StreamBytes(), 14u);

    Http3Settings bad;
    bad.max_requests = 17;
    Http3Connection other;
    EXPECT_EQ(other.Init(t, 0, bad, {}), Status::Fail(Error::CountOverBudget));
    bad.max_requests = 0;
    EXPECT_EQ(other.Init(t, 0, bad, {}), Status::Fail(Error::CountOverBudget));
}

TEST(Http3Connection, AResponseWithBodyAndTrailersCompletes) {
    Feed f;
    START(f);
    ASSERT_TRUE(f.Control({}));
    const int64_t s = f.Get(7);
    ASSERT_EQ(s, 0);
    EXPECT_EQ(f.h3.ActiveRequests(), 1u);
    const Bytes response = Http3ConnectionCat({Headers({{":status", "103"}, {"link", "</a.css>"}}),
                                Headers({{":status", "200"}, {"content-length", "11"}, {"content-type", "text/plain"}}),
                                Data("hello "), Http3ConnectionFrame(0x21, {1, 2, 3}), Data("world"), Headers({{"x-check", "1"}})});
    // Every varint and frame split over deliveries of one byte.
    ASSERT_TRUE(f.Trickle(s, response));
    ASSERT_TRUE(f.End(s));
    ASSERT_EQ(f.heads.size(), 1u);
    EXPECT_EQ(f.heads[0], (std::pair<uint64_t, uint16_t>{7, 200}));
    EXPECT_EQ(f.bodies[7], "hello world");
    EXPECT_EQ(f.trailers, std::vector<uint64_t>{7});
    ASSERT_EQ(f.done.size(), 1u);
    EXPECT_EQ(f.done[0].event.code, 0u);
    EXPECT_EQ(f.done[0].event.headDelivered, 1);
    EXPECT_EQ(f.h3.ActiveRequests(), 0u);
    bool sawType = false;
    for (const auto& [r, line] : f.fieldsSeen) sawType |= line == "content-type: text/plain";
    EXPECT_TRUE(sawType);
    EXPECT_EQ(f.h3.State(), Http3State::Open);
}

// Blanks at either end of a received value are trimmed as HTTP/1.1 and HTTP/2 trim them.
TEST(Http3Connection, BlanksAroundReceivedValuesAreTrimmed) {
    Feed f;
    START(f);
    ASSERT_TRUE(f.Control({}));
    const int64_t s = f.Get(7);
    ASSERT_EQ(s, 0);
    ASSERT_TRUE(f.Trickle(s, Http3ConnectionCat({Headers({{":status", "200"}, {"x-custom", "  spaced value  "}, {"x-tab", "v\t"}}),
                                  Data("ok")})));
    ASSERT_TRUE(f.End(s));
    ASSERT_EQ(f.done.size(), 1u);
    EXPECT_EQ(f.done[0].event.code, 0u);
    EXPECT_EQ(f.bodies[7], "ok");
    std::vector<std::string> lines;
    for (const auto& [r, line] : f.fieldsSeen)
        if (line.rfind("x-", 0) == 0) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"x-custom: spaced value", "x-tab: v"}));
}

// Inputs that end one request (or none) while the connection stays open.
TEST(Http3Connection, StreamLevelEndings) {
    struct Case {
        const char* name;
        Bytes response;
        uint8_t end;  // event kind after the bytes; 0 for none
        Error code;   // NoError: completes with 0
        uint8_t headDelivered;
    };
    const Case cases[] = {
        {"a FIN before the head", {}, Net::QuicEventStreamFin, Error::ResponseIncomplete, 0},
        {"a FIN inside a DATA frame",
         Http3ConnectionCat({Headers({{":status", "200"}}), Bytes{0x00, 0x05, 'a', 'b'}}), Net::QuicEventStreamFin,
         Error::ResponseIncomplete, 1},
        {"a reset between two DATA frames", Http3ConnectionCat({Headers({{":status", "200"}}), Data("abc")}),
         Net::QuicEventStreamReset, Error::ResponseIncomplete, 1},
        {"a close before the FIN", Http3ConnectionCat({Headers({{":status", "200"}}), Data("abc")}), Net::QuicEventStreamClosed,
         Error::ResponseIncomplete, 1},
        {"a body longer than its length", Http3ConnectionCat({Headers({{":status", "200"}, {"content-length", "2"}}), Data("abc")}),
         0, Error::Http3MessageError, 1},
        {"a body shorter than its length", Http3ConnectionCat({Headers({{":status", "200"}, {"content-length", "9"}}), Data("abc")}),
         Net::QuicEventStreamFin, Error::Http3MessageError, 1},
        {"two content lengths that differ",
         Headers({{":status", "200"}, {"content-length", "2"}, {"content-length", "3"}}), 0, Error::Http3MessageError, 0},
        {"status 101", Headers({{":status", "101"}}), 0, Error::Http3MessageError, 0},
        {"a request pseudo-header in a response", Headers({{":status", "200"}, {":path", "/"}}), 0,
         Error::Http3MessageError, 0},
        {"a connection-specific field", Headers({{":status", "200"}, {"connection", "close"}}), 0,
         Error::Http3MessageError, 0},
        {"a body after 204", Http3ConnectionCat({Headers({{":status", "204"}}), Data("x")}), 0, Error::Http3MessageError, 1},
        {"trailers before the whole body",
         Http3ConnectionCat({Headers({{":status", "200"}, {"content-length", "5"}}), Data("ab"), Headers({{"x", "1"}})}), 0,
         Error::Http3MessageError, 1},
        {"a FIN after a 304", Headers({{":status", "304"}, {"content-length", "50"}}), Net::QuicEventStreamFin,
         Error::NoError, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        START(f);
        ASSERT_TRUE(f.Control({}));
        const int64_t a = f.Get(1);
        const int64_t b = f.Get(2);
        if (!c.response.empty()) {
            EXPECT_TRUE(f.Send(a, c.response));
        }
        if (c.end) {
            EXPECT_TRUE(f.End(a, c.end));
        }
        ASSERT_EQ(f.done.size(), 1u);
        EXPECT_EQ(f.done[0].request, 1u);
        EXPECT_EQ(f.done[0].event.code, c.code == Error::NoError ? 0u : uint32_t(c.code))
            << ErrorName(Error(f.done[0].event.code));
        EXPECT_EQ(f.done[0].event.headDelivered, c.headDelivered);
        EXPECT_EQ(f.done[0].event.retryable, 0);
        // The other request is untouched and still completes.
        EXPECT_EQ(f.h3.State(), Http3State::Open);
        EXPECT_TRUE(f.Send(b, Http3ConnectionCat({Headers({{":status", "200"}}), Data("ok")})));
        EXPECT_TRUE(f.End(b));
        ASSERT_EQ(f.done.size(), 2u);
        EXPECT_EQ(f.done[1].event.code, 0u);
        EXPECT_EQ(f.bodies[2], "ok");
    }
}

// Inputs that fail the whole connection: the error, the HTTP/3 code and every request
// completed with the error.
TEST(Http3Connection, ConnectionErrors) {
    struct Case {
        const char* name;
        Bytes control;  // after the stream type; empty: the normal empty SETTINGS
        Bytes request;  // on the first request stream
        std::vector<std::pair<int64_t, Bytes>> uni;  // further peer streams
        Error code;
        uint64_t h3;
    };
    const Bytes emptySettings = Http3ConnectionFrame(kH3FrameSettings, {});
    const Case cases[] = {
        {"GOAWAY 5", Http3ConnectionCat({emptySettings, Http3ConnectionFrame(kH3FrameGoAway, {5})}), {}, {}, Error::Http3FrameError, kH3IdError},
        {"GOAWAY 8 then 12", Http3ConnectionCat({emptySettings, Http3ConnectionFrame(kH3FrameGoAway, {8}), Http3ConnectionFrame(kH3FrameGoAway, {12})}), {}, {},
         Error::Http3FrameError, kH3IdError},
        {"GOAWAY with two varints", Http3ConnectionCat({emptySettings, Http3ConnectionFrame(kH3FrameGoAway, {8, 8})}), {}, {},
         Error::Http3FrameError, kH3FrameError},
        {"SETTINGS with id 0x02", Http3ConnectionFrame(kH3FrameSettings, {0x02, 0x01}), {}, {}, Error::Http3SettingsError,
         kH3SettingsError},
        {"SETTINGS with a repeated id", Http3ConnectionFrame(kH3FrameSettings, {0x06, 0x01, 0x06, 0x02}), {}, {},
         Error::Http3SettingsError, kH3SettingsError},
        {"a frame before SETTINGS", Http3ConnectionFrame(kH3FrameGoAway, {0}), {}, {}, Error::Http3FrameUnexpected,
         kH3MissingSettings},
        {"a second SETTINGS", Http3ConnectionCat({emptySettings, emptySettings}), {}, {}, Error::Http3FrameUnexpected,
         kH3FrameUnexpected},
        {"DATA before HEADERS", {}, Data("x"), {}, Error::Http3FrameUnexpected, kH3FrameUnexpected},
        {"a PUSH_PROMISE on a request", {}, Http3ConnectionFrame(kH3FramePushPromise, {0}), {}, Error::Http3FrameUnexpected,
         kH3FrameUnexpected},
        {"a dynamic table reference", {}, Http3ConnectionFrame(kH3FrameHeaders, {0x02, 0x00, 0x80}), {},
         Error::QpackDecompressionFailed, kQpackDecompressionFailed},
        {"an encoder instruction other than capacity 0", {}, {}, {{7, {0x02, 0x20, 0x20, 0x3f}}},
         Error::QpackEncoderStreamError, kQpackEncoderStreamError},
        {"a Section Acknowledgment", {}, {}, {{7, {0x03, 0x80}}}, Error::QpackDecoderStreamError,
         kQpackDecoderStreamError},
        {"an Insert Count Increment", {}, {}, {{7, {0x03, 0x01}}}, Error::QpackDecoderStreamError,
         kQpackDecoderStreamError},
        {"a push stream", {}, {}, {{7, {0x01, 0x00}}}, Error::Http3StreamCreationError, kH3StreamCreationError},
        {"a second control stream", {}, {}, {{7, {0x00, 0x04, 0x00}}}, Error::Http3StreamCreationError,
         kH3StreamCreationError},
        {"a second encoder stream", {}, {}, {{7, {0x02}}, {11, {0x02}}}, Error::Http3StreamCreationError,
         kH3StreamCreationError},
        {"an oversized HEADERS", {}, Bytes{0x01, 0x80, 0x01, 0x00, 0x01}, {}, Error::Http3ExcessiveLoad,
         kH3ExcessiveLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        START(f);
        const int64_t a = f.Get(1);
        const int64_t b = f.Get(2);
        Status last = f.Send(3, Http3ConnectionCat({Bytes{0x00}, c.control.empty() ? emptySettings : c.control}));
        if (!c.request.empty()) last = f.Send(a, c.request);
        for (const auto& [id, bytes] : c.uni) last = f.Send(id, bytes);
        EXPECT_EQ(last, Status::Fail(c.code));
        EXPECT_EQ(f.h3.State(), Http3State::Failed);
        EXPECT_EQ(f.h3.Failure(), c.code);
        EXPECT_EQ(f.h3.ApplicationError(), c.h3);
        ASSERT_EQ(f.done.size(), 2u);
        for (const Done& d : f.done) EXPECT_EQ(d.event.code, uint32_t(c.code));
        EXPECT_EQ(f.h3.ActiveRequests(), 0u);
        EXPECT_FALSE(f.h3.CanAcceptRequest());
        (void)b;
        // Later events change nothing.
        EXPECT_EQ(f.Send(a, Data("x")), Status::Fail(c.code));
        EXPECT_EQ(f.done.size(), 2u);
    }
}

TEST(Http3Connection, SettingsThatAreAccepted) {
    struct Case {
        const char* name;
        Bytes payload;
        uint64_t fieldSection;
    };
    const Case cases[] = {
        {"empty", {}, ~uint64_t(0)},
        {"an unassigned id and a reserved one", {0x33, 0x01, 0x21, 0x05}, ~uint64_t(0)},
        {"a field section size", {0x06, 0x44, 0x00}, 0x400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        START(f);
        EXPECT_TRUE(f.Send(3, Http3ConnectionCat({Bytes{0x00}, Http3ConnectionFrame(kH3FrameSettings, c.payload)})));
        EXPECT_TRUE(f.h3.SettingsReceived());
        EXPECT_EQ(f.h3.PeerSettings().maxFieldSectionSize, c.fieldSection);
        EXPECT_EQ(f.h3.State(), Http3State::Open);
    }
    // A field section the peer would refuse is never sent.
    Feed f;
    START(f);
    ASSERT_TRUE(f.Send(3, Http3ConnectionCat({Bytes{0x00}, Http3ConnectionFrame(kH3FrameSettings, {0x06, 0x40, 0x80})})));
    Http3Request r{"GET", "https", "127.0.0.1", "/", {}, 1};
    EXPECT_EQ(f.h3.SubmitRequest(r, 1).error(), Error::HeaderBlockTooLarge);
    EXPECT_EQ(f.h3.ActiveRequests(), 0u);
}

TEST(Http3Connection, GoAwayEndsTheRequestsAtOrAboveItsId) {
    Feed f;
    START(f);
    ASSERT_TRUE(f.Control({}));
    std::vector<int64_t> ids;
    for (uint64_t r = 1; r <= 4; ++r) ids.push_back(f.Get(r));
    ASSERT_EQ(ids, (std::vector<int64_t>{0, 4, 8, 12}));
    ASSERT_TRUE(f.Send(3, Http3ConnectionFrame(kH3FrameGoAway, {8})));
    EXPECT_EQ(f.h3.State(), Http3State::GoingAway);
    EXPECT_TRUE(f.h3.GoAwayReceived());
    EXPECT_EQ(f.h3.GoAwayId(), 8u);
    ASSERT_EQ(f.done.size(), 2u);
    for (const Done& d : f.done) {
        EXPECT_TRUE(d.request == 3 || d.request == 4) << d.request;
        EXPECT_EQ(d.event.code, uint32_t(Error::Http3GoAway));
        EXPECT_EQ(d.event.retryable, 1);
    }
    EXPECT_FALSE(f.h3.CanAcceptRequest());
    // Stream 4 carries on; a lower GOAWAY is allowed.
    ASSERT_TRUE(f.Send(4, Http3ConnectionCat({Headers({{":status", "200"}}), Data("four")})));
    ASSERT_TRUE(f.End(4));
    EXPECT_EQ(f.bodies[2], "four");
    ASSERT_TRUE(f.Send(3, Http3ConnectionFrame(kH3FrameGoAway, {4})));
    ASSERT_EQ(f.done.size(), 3u);
    EXPECT_EQ(f.done[2].event.code, 0u);
    EXPECT_EQ(f.h3.ActiveRequests(), 1u);  // stream 0 is below 4
}

TEST(Http3Connection, PeerStreamsThatAreAcceptedOrIgnored) {
    Feed f;
    START(f);
    ASSERT_TRUE(f.Control({}));
    // The encoder stream may set the capacity to 0 as often as it likes.
    ASSERT_TRUE(f.Send(7, {0x02, 0x20}));
    ASSERT_TRUE(f.Send(7, {0x20, 0x20}));
    // A Stream Cancellation whose stream id continues into the next delivery.
    ASSERT_TRUE(f.Send(11, {0x03, 0x7f}));
    ASSERT_TRUE(f.Send(11, {0x81}));
    ASSERT_TRUE(f.Send(11, {0x01, 0x44}));
    // Reserved stream types fill the rest and beyond; each is only read for its type.
    for (uint64_t n = 0; n < 6; ++n) {
        const int64_t id = int64_t(15 + 4 * n);
        ASSERT_TRUE(f.Send(id, Http3ConnectionCat({Varint(0x21 + 0x1f * n), Bytes{0xde, 0xad}}))) << n;
        ASSERT_TRUE(f.Send(id, {0xbe, 0xef}));
    }
    // Reserved frames on the control stream are ignored too.
    ASSERT_TRUE(f.Send(3, Http3ConnectionCat({Http3ConnectionFrame(0x21, {1}), Http3ConnectionFrame(kH3FrameMaxPushId, {0}), Http3ConnectionFrame(kH3FrameCancelPush, {0})})));
    EXPECT_EQ(f.h3.State(), Http3State::Open);
    const int64_t s = f.Get(1);
    ASSERT_TRUE(f.Send(s, Http3ConnectionCat({Headers({{":status", "200"}}), Data("still")})));
    ASSERT_TRUE(f.End(s));
    EXPECT_EQ(f.bodies[1], "still");
    // A control stream after all that is still a second one.
    EXPECT_EQ(f.Send(51, {0x00}), Status::Fail(Error::Http3StreamCreationError));
}

TEST(Http3Connection, ControlStreamEndingIsCritical) {
    for (uint8_t kind : {Net::QuicEventStreamFin, Net::QuicEventStreamReset}) {
        Feed f;
        START(f);
        ASSERT_TRUE(f.Control({}));
        f.Get(1);
        EXPECT_EQ(f.End(3, kind), Status::Fail(Error::Http3ClosedCriticalStream));
        EXPECT_EQ(f.h3.ApplicationError(), kH3ClosedCriticalStream);
        ASSERT_EQ(f.done.size(), 1u);
    }
    // Our own control stream closed by the peer is as fatal.
    Feed f;
    START(f);
    ASSERT_TRUE(f.Control({}));
    EXPECT_TRUE(f.End(f.h3.EncoderStreamId(), Net::QuicEventStreamClosed));
    EXPECT_EQ(f.End(f.h3.ControlStreamId(), Net::QuicEventStreamClosed),
              Status::Fail(Error::Http3ClosedCriticalStream));
}

TEST(Http3Connection, IgnoredFramesInARowAreLimited) {
    for (uint32_t frames : {10000u, 10001u}) {
        SCOPED_TRACE(frames);
        Feed f;
        START(f);
        ASSERT_TRUE(f.Control({}));
        const int64_t s = f.Get(1);
        ASSERT_TRUE(f.Send(s, Headers({{":status", "200"}})));
        Bytes many;
        for (uint32_t i = 0; i < frames; ++i) many.insert(many.end(), {0x21, 0x00});
        const Status st = f.Send(s, many);
        if (frames == 10000) {
            EXPECT_TRUE(st);
            // A DATA frame starts the count again.
            ASSERT_TRUE(f.Send(s, Http3ConnectionCat({Data("x"), many})));
            EXPECT_EQ(f.h3.State(), Http3State::Open);
        } else {
            EXPECT_EQ(st, Status::Fail(Error::Http3ExcessiveLoad));
        }
    }
}

TEST(Http3Connection, RequestFieldsAreCheckedLowercasedAndEncoded) {
    Feed f;
    START(f);
    ASSERT_TRUE(f.Control({}));
    const OutgoingField bad[] = {{"Accept", "*/*"}, {"Connection", "keep-alive"}};
    Http3Request r{"GET", "https", "example.test", "/", bad, 1};
    EXPECT_EQ(f.h3.SubmitRequest(r, 1).error(), Error::InvalidFieldName);
    const OutgoingField badValue[] = {{"x-a", "a\nb"}};
    r.fields = badValue;
    EXPECT_EQ(f.h3.SubmitRequest(r, 1).error(), Error::InvalidFieldName);
    EXPECT_EQ(f.h3.ActiveRequests(), 0u);

    const OutgoingField good[] = {{"Cookie", "a=b"}, {"User-Agent", "t"}};
    r.fields = good;
    auto id = f.h3.SubmitRequest(r, 1);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, 0);  // nothing was opened by the refused ones
    const auto sent = f.h3.SentFrames(*id);
    ASSERT_GT(sent.size(), 3u);
    EXPECT_EQ(sent[0], kH3FrameHeaders);
    Net::QuicVarintAccumulator acc;
    const uint8_t* p = sent.data() + 1;
    uint64_t length = 0;
    ASSERT_TRUE(acc.Take(p, sent.data() + sent.size(), length));
    const std::span<const uint8_t> section(p, size_t(length));
    ASSERT_EQ(p + length, sent.data() + sent.size());
    EXPECT_EQ(section[0], 0x00);
    EXPECT_EQ(section[1], 0x00);
    EXPECT_EQ(section[2], 0xD1);  // :method GET
    DecodedSlice entries[16];
    FieldId ids[16];
    uint8_t kinds[16];
    uint16_t codes[16];
    char store[512];
    DecodedFieldList list{entries, ids, kinds, codes, 16, 0, 0, store, sizeof store, 0};
    ASSERT_TRUE(QpackDecoder::DecodeSection(section, 0, list, 65536).has_value());
    ASSERT_EQ(list.count, 6u);
    EXPECT_EQ(list.entries[4].Name(), "cookie");
    EXPECT_EQ(list.entries[4].Value(), "a=b");
    EXPECT_EQ(list.entries[5].Name(), "user-agent");
    // Cookie is a never-indexed literal with the static name 5.
    bool neverIndexed = false;
    for (size_t i = 0; i < section.size(); ++i) neverIndexed |= section[i] == 0x75;
    EXPECT_TRUE(neverIndexed);

    // Bodies go out as DATA frames whose headers live in the row's buffer.
    const uint8_t body[] = {'a', 'b', 'c'};
    r.noBody = 0;
    r.fields = {};
    auto post = f.h3.SubmitRequest(r, 2);
    ASSERT_TRUE(post.has_value());
    const uint64_t before = f.h3.SentFrames(*post).size();
    auto queued = f.h3.SendBody(*post, body, true);
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(*queued, 3u);
    EXPECT_EQ(f.h3.SentFrames(*post).size(), before + 2);
    EXPECT_EQ(f.link.table->UnackedBytes(0, *post), before + 2 + 3);
    EXPECT_EQ(f.h3.SendBody(99, body, true).error(), Error::NotInTable);

    // Cancelling frees the row without a done event.
    f.h3.CancelRequest(*post);
    EXPECT_EQ(f.h3.ActiveRequests(), 1u);
    EXPECT_TRUE(f.done.empty());
}

TEST(Http3Connection, TheRequestLimitAndACallbackThatStops) {
    Http3Settings s;
    s.max_requests = 2;
    Feed f(s);
    START(f);
    ASSERT_TRUE(f.Control({}));
    const int64_t a = f.Get(1);
    f.Get(2);
    EXPECT_FALSE(f.h3.CanAcceptRequest());
    Http3Request r{"GET", "https", "h", "/", {}, 1};
    EXPECT_EQ(f.h3.SubmitRequest(r, 3).error(), Error::CountOverBudget);
    f.stopWith = Status::Fail(Error::LengthOverBudget);
    ASSERT_TRUE(f.Send(a, Http3ConnectionCat({Headers({{":status", "200"}}), Data("x"), Data("y")})));
    ASSERT_EQ(f.done.size(), 1u);
    EXPECT_EQ(f.done[0].event.code, uint32_t(Error::LengthOverBudget));
    EXPECT_EQ(f.done[0].event.headDelivered, 1);
    EXPECT_EQ(f.bodies[1], "x");
    EXPECT_TRUE(f.h3.CanAcceptRequest());
    f.h3.MarkGoingAway();
    EXPECT_FALSE(f.h3.CanAcceptRequest());
    f.h3.Close(Error::TimedOut);
    ASSERT_EQ(f.done.size(), 2u);
    EXPECT_EQ(f.done[1].event.code, uint32_t(Error::TimedOut));
    EXPECT_EQ(f.h3.ApplicationError(), kH3NoError);
    // The QUIC connection failing is reported as a closed connection.
    Feed g;
    START(g);
    g.Get(1);
    const QuicEvent lost = Feed::Ev(Net::QuicEventConnectionFailed, -1);
    EXPECT_EQ(g.h3.OnQuicEvents(std::span<const QuicEvent>(&lost, 1)), Status::Fail(Error::ConnectionClosed));
    ASSERT_EQ(g.done.size(), 1u);
    EXPECT_EQ(g.done[0].event.code, uint32_t(Error::ConnectionClosed));
}

}  // namespace
