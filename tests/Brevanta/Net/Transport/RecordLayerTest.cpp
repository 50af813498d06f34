// The TLS 1.3 record layer: key and IV derivation and the application records of the
// RFC 8448 simple 1-RTT trace (values from RFC 8448 section 3), then two record layers
// back to back: header and content-type faults, KeyUpdate, close_notify, record sizes,
// records split over input spans, and records larger than the output.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Net/Transport/Tls/RecordLayer.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;

namespace {

std::vector<uint8_t> RecordLayerHex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// RFC 8448 section 3, "{server} derive secret tls13 c ap traffic / s ap traffic".
const std::vector<uint8_t> kClientSecret = RecordLayerHex("9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5");
const std::vector<uint8_t> kServerSecret = RecordLayerHex("a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");
// "{client} send application_data record" (payload 00..31) and "{client} send alert record".
const std::vector<uint8_t> kClientRecord = RecordLayerHex(
    "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f5a6292a29770"
    "14bd1e3deae63aeebb21694915e4");
const std::vector<uint8_t> kClientAlert = RecordLayerHex("1703030013c9872760655666b74d7ff1153efd6db6d0b0e3");
// "{server} send application_data record": the server's second record (after its ticket).
const std::vector<uint8_t> kServerRecord = RecordLayerHex(
    "17030300432e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a59a8fcc49c4bf2e5f0a21c00"
    "47c2abf332540dd032e167c2955d");

std::vector<uint8_t> Payload50() {
    std::vector<uint8_t> p(50);
    for (int i = 0; i < 50; ++i) p[i] = uint8_t(i);
    return p;
}

// Two layers facing each other: a writes to b, b writes to a.
struct Pair {
    TlsRecordLayer a, b;
    Pair(uint16_t suite = 0x1301) {
        std::vector<uint8_t> s1(suite == 0x1302 ? 48 : 32), s2(s1.size());
        for (size_t i = 0; i < s1.size(); ++i) {
            s1[i] = uint8_t(i * 3 + 1);
            s2[i] = uint8_t(i * 5 + 2);
        }
        EXPECT_TRUE(a.Setup(suite, s2, s1, 0, 0).IsOk());
        EXPECT_TRUE(b.Setup(suite, s1, s2, 0, 0).IsOk());
    }
};

struct Reader {
    std::vector<uint8_t> plain = std::vector<uint8_t>(1 << 17);
    std::vector<uint8_t> back = std::vector<uint8_t>(4096);
    RecordOutput out{nullptr, 0, 0};
    Reader() { out = {back.data(), back.size(), 0}; }
    RecordReadResult Read(TlsRecordLayer& l, std::span<const uint8_t> bytes, size_t plainRoom = 1 << 17) {
        const std::span<const uint8_t> in[1] = {bytes};
        return l.Read(in, {plain.data(), plainRoom}, out, nullptr, nullptr);
    }
};

std::vector<uint8_t> Seal(TlsRecordLayer& l, uint8_t type, std::vector<uint8_t> payload) {
    std::vector<uint8_t> out(payload.size() + 22);
    uint64_t n = l.SealOne(type, payload, out);
    out.resize(n);
    return out;
}

}  // namespace

TEST(RecordLayerRfc8448, KeysAndIvsFromTrafficSecrets) {
    uint8_t key[16], iv[12];
    ASSERT_TRUE(HkdfExpandLabel(key, kClientSecret, "key", {}));
    ASSERT_TRUE(HkdfExpandLabel(iv, kClientSecret, "iv", {}));
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), RecordLayerHex("17422dda596ed5d9acd890e3c63f5051"));
    EXPECT_EQ(std::vector<uint8_t>(iv, iv + 12), RecordLayerHex("5b78923dee08579033e523d9"));
    ASSERT_TRUE(HkdfExpandLabel(key, kServerSecret, "key", {}));
    ASSERT_TRUE(HkdfExpandLabel(iv, kServerSecret, "iv", {}));
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), RecordLayerHex("9f02283b6c9c07efc26bb9f2ac92e356"));
    EXPECT_EQ(std::vector<uint8_t>(iv, iv + 12), RecordLayerHex("cf782b88dd83549aadf1e984"));
}

TEST(RecordLayerRfc8448, FirstApplicationRecordsAndCloseNotify) {
    TlsRecordLayer client;
    // The server's ticket was its record 0, so its data record is sequence 1.
    ASSERT_TRUE(client.Setup(0x1301, kServerSecret, kClientSecret, 1, 0).IsOk());
    std::vector<uint8_t> out(200);
    RecordWriteResult w = client.Write(Payload50(), out);
    EXPECT_EQ(w.consumed, 50u);
    ASSERT_EQ(w.produced, kClientRecord.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + w.produced), kClientRecord);
    EXPECT_EQ(Seal(client, 21, {1, 0}), kClientAlert);

    Reader r;
    RecordReadResult rr = r.Read(client, kServerRecord);
    EXPECT_FALSE(rr.failed);
    EXPECT_EQ(rr.consumed, kServerRecord.size());
    ASSERT_EQ(rr.produced, 50u);
    EXPECT_EQ(std::vector<uint8_t>(r.plain.begin(), r.plain.begin() + 50), Payload50());

    // The server reads the client's record and then its close_notify.
    TlsRecordLayer server;
    ASSERT_TRUE(server.Setup(0x1301, kClientSecret, kServerSecret, 0, 1).IsOk());
    std::vector<uint8_t> both = kClientRecord;
    both.insert(both.end(), kClientAlert.begin(), kClientAlert.end());
    Reader s;
    rr = s.Read(server, both);
    EXPECT_EQ(rr.produced, 50u);
    EXPECT_TRUE(rr.closed);
    EXPECT_FALSE(rr.failed);
    EXPECT_EQ(rr.consumed, both.size());
    EXPECT_EQ(rr.sentBack, 0u);
}

TEST(RecordLayerPair, HeaderAndContentFaultsSendOneAlert) {
    struct Case {
        const char* what;
        std::vector<uint8_t> (*make)(TlsRecordLayer& writer);
        uint8_t alert;
        Error error;
    } cases[] = {
        {"length 16641", [](TlsRecordLayer&) { return std::vector<uint8_t>{23, 3, 3, 0x41, 0x01}; }, 22, Error::TlsBadRecord},
        {"length 16", [](TlsRecordLayer&) { return std::vector<uint8_t>{23, 3, 3, 0, 16}; }, 20, Error::TlsBadRecord},
        {"handshake type outside", [](TlsRecordLayer&) { return std::vector<uint8_t>{22, 3, 3, 0, 40}; }, 10,
         Error::TlsBadRecord},
        {"flipped tag",
         [](TlsRecordLayer& w) {
             auto r = Seal(w, 23, {1, 2, 3});
             r.back() ^= 1;
             return r;
         },
         20, Error::TlsBadRecord},
        {"all zeros inside", [](TlsRecordLayer& w) { return Seal(w, 0, {0, 0, 0, 0}); }, 10, Error::TlsBadRecord},
        {"unknown inner type", [](TlsRecordLayer& w) { return Seal(w, 99, {1}); }, 10, Error::TlsBadRecord},
        {"alert of three bytes", [](TlsRecordLayer& w) { return Seal(w, 21, {2, 40, 0}); }, 50, Error::TlsBadRecord},
        {"peer's fatal alert", [](TlsRecordLayer& w) { return Seal(w, 21, {2, 40}); }, 40, Error::TlsAlertReceived},
        {"bad KeyUpdate value", [](TlsRecordLayer& w) { return Seal(w, 22, {24, 0, 0, 1, 2}); }, 50, Error::TlsBadRecord},
        {"KeyUpdate then more", [](TlsRecordLayer& w) { return Seal(w, 22, {24, 0, 0, 1, 0, 4, 0}); }, 10,
         Error::TlsBadRecord},
        {"oversized message",
         [](TlsRecordLayer& w) { return Seal(w, 22, {4, 0x02, 0x00, 0x01}); }, 47, Error::TlsBadRecord},
    };
    for (const Case& c : cases) {
        Pair p;
        std::vector<uint8_t> bytes = c.make(p.a);
        Reader r;
        RecordReadResult rr = r.Read(p.b, bytes);
        ASSERT_TRUE(rr.failed) << c.what;
        EXPECT_EQ(rr.error, c.error) << c.what;
        EXPECT_EQ(rr.alert, c.alert) << c.what;
        if (c.error == Error::TlsAlertReceived) {
            EXPECT_EQ(rr.sentBack, 0u) << c.what;
            continue;
        }
        // Exactly one fatal alert record came back, which the peer reads as that alert.
        ASSERT_EQ(rr.sentBack, 24u) << c.what;
        Reader peer;
        RecordReadResult pr = peer.Read(p.a, {r.back.data(), rr.sentBack});
        EXPECT_TRUE(pr.failed) << c.what;
        EXPECT_EQ(pr.error, Error::TlsAlertReceived) << c.what;
        EXPECT_EQ(pr.alert, c.alert) << c.what;
        // Nothing more is read after a failure.
        auto more = Seal(p.a, 23, {1});
        EXPECT_EQ(r.Read(p.b, more).produced, 0u);
    }
}

TEST(RecordLayerPair, UserCanceledIsIgnoredAndCloseNotifyCloses) {
    Pair p;
    std::vector<uint8_t> bytes = Seal(p.a, 21, {1, 90});
    auto data = Seal(p.a, 23, {7, 7});
    auto close = Seal(p.a, 21, {1, 0});
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), close.begin(), close.end());
    Reader r;
    RecordReadResult rr = r.Read(p.b, bytes);
    EXPECT_FALSE(rr.failed);
    EXPECT_TRUE(rr.closed);
    EXPECT_EQ(rr.produced, 2u);
}

TEST(RecordLayerPair, KeyUpdateRequestedAnswersOnceAndSwitchesKeys) {
    Pair p;
    auto ku = Seal(p.a, 22, {24, 0, 0, 1, 1});
    // a's next records must be under its new write key.
    ASSERT_EQ(p.a.WriteSequence(), 1u);
    Reader r;
    RecordReadResult rr = r.Read(p.b, ku);
    ASSERT_FALSE(rr.failed);
    EXPECT_EQ(rr.produced, 0u);
    ASSERT_EQ(rr.sentBack, 5u + 5 + 17) << "exactly one KeyUpdate(update_not_requested) record";
    EXPECT_EQ(p.b.ReadSequence(), 0u);
    EXPECT_EQ(p.b.WriteSequence(), 0u) << "b's write key changed after its answer";

    // a learns of b's answer only by reading it; a updates its own write key itself when
    // it asks for an update (as a TLS stack would): emulate with a's own KeyUpdate record
    // already sent, so a's write side must now change too.
    TlsRecordLayer& a = p.a;
    Reader ra;
    RecordReadResult ar = ra.Read(a, {r.back.data(), rr.sentBack});
    ASSERT_FALSE(ar.failed);
    EXPECT_EQ(ar.sentBack, 0u) << "update_not_requested is not answered";
    // b → a data now flows under b's new key, which a's updated read key opens.
    std::vector<uint8_t> data(100, 0x5A), out(200);
    RecordWriteResult w = p.b.Write(data, out);
    RecordReadResult dr = ra.Read(a, {out.data(), w.produced});
    EXPECT_FALSE(dr.failed);
    EXPECT_EQ(dr.produced, 100u);
    // a → b data under a's old write key is refused now (b moved its read key on).
    std::vector<uint8_t> out2(200);
    RecordWriteResult w2 = a.Write(data, out2);
    Reader rb;
    RecordReadResult br = rb.Read(p.b, {out2.data(), w2.produced});
    EXPECT_TRUE(br.failed);
    EXPECT_EQ(br.alert, 20);
}

TEST(RecordLayerPair, ThirtyThreeKeyUpdatesInARowFail) {
    // The writer moves its write key after each KeyUpdate it sends: rebuilt here from the
    // secret chain s(i+1) = HKDF-Expand-Label(s(i), "traffic upd").
    for (bool dataBetween : {false, true}) {
        std::vector<uint8_t> secret(32, 9), other(32, 4);
        TlsRecordLayer reader;
        ASSERT_TRUE(reader.Setup(0x1303, secret, other, 0, 0).IsOk());
        Reader r;
        RecordReadResult rr;
        int failedAt = -1;
        for (int i = 0; i < 33 && failedAt < 0; ++i) {
            TlsRecordLayer writer;
            ASSERT_TRUE(writer.Setup(0x1303, other, secret, 0, 0).IsOk());
            if (dataBetween && i == 20) {
                rr = r.Read(reader, Seal(writer, 23, {1}));
                ASSERT_FALSE(rr.failed);
            }
            rr = r.Read(reader, Seal(writer, 22, {24, 0, 0, 1, 0}));
            if (rr.failed) failedAt = i;
            std::vector<uint8_t> next(32);
            ASSERT_TRUE(HkdfExpandLabel(next, secret, "traffic upd", {}));
            secret = next;
        }
        if (dataBetween) {
            EXPECT_EQ(failedAt, -1) << "application data resets the count";
        } else {
            EXPECT_EQ(failedAt, 32) << "the 33rd in a row fails";
            EXPECT_EQ(rr.alert, 10);
        }
    }
}

TEST(RecordLayerPair, FortyThousandBytesMakeThreeRecords) {
    Pair p;
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
    std::vector<uint8_t> out(50000);
    RecordWriteResult w = p.a.Write(data, out);
    EXPECT_EQ(w.consumed, 40000u);
    EXPECT_EQ(w.produced, 16406u + 16406u + 7254u);
    const size_t starts[] = {0, 16406, 32812};
    const uint32_t lengths[] = {16384 + 17, 16384 + 17, 7232 + 17};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(uint32_t(out[starts[i] + 3]) << 8 | out[starts[i] + 4], lengths[i]);
    // With little room: only whole records that fit, at least 23 bytes each.
    std::vector<uint8_t> small(100);
    RecordWriteResult ws = p.a.Write(data, small);
    EXPECT_EQ(ws.consumed, 78u);
    EXPECT_EQ(ws.produced, 100u);
    std::vector<uint8_t> tiny(22);
    EXPECT_EQ(p.a.Write(data, tiny).consumed, 0u);

    // Read back all of it split over random input spans, and against a small output.
    std::vector<uint8_t> wire(out.begin(), out.begin() + w.produced);
    wire.insert(wire.end(), small.begin(), small.end());
    std::mt19937 rng(3);
    std::vector<uint8_t> got;
    Reader r;
    size_t at = 0;
    while (at < wire.size()) {
        // Up to 16 pieces of random size from what is left.
        std::vector<std::span<const uint8_t>> spans;
        size_t pos = at;
        for (int k = 0; k < 16 && pos < wire.size(); ++k) {
            size_t n = std::min<size_t>(wire.size() - pos, 1 + rng() % 3000);
            spans.push_back({wire.data() + pos, n});
            pos += n;
        }
        RecordReadResult rr = p.b.Read(spans, {r.plain.data(), 5000 + rng() % 20000}, r.out, nullptr, nullptr);
        ASSERT_FALSE(rr.failed);
        got.insert(got.end(), r.plain.begin(), r.plain.begin() + rr.produced);
        at += rr.consumed;
        ASSERT_TRUE(rr.consumed > 0 || rr.produced > 0 || pos == wire.size() || spans.size() < 16);
    }
    // Deliver what the overflow still holds.
    for (int k = 0; k < 10 && p.b.OverflowPending() > 0; ++k) {
        RecordReadResult rr = p.b.Read({}, {r.plain.data(), 4000}, r.out, nullptr, nullptr);
        got.insert(got.end(), r.plain.begin(), r.plain.begin() + rr.produced);
    }
    std::vector<uint8_t> want = data;
    want.insert(want.end(), data.begin(), data.begin() + 78);
    EXPECT_EQ(got, want);
}

TEST(RecordLayerPair, RecordLargerThanRoomIsOpenedWhenNothingWasProduced) {
    Pair p;
    std::vector<uint8_t> data(10000, 0x42), out(20000);
    RecordWriteResult w = p.a.Write(data, out);
    Reader r;
    const std::span<const uint8_t> in[1] = {{out.data(), w.produced}};
    RecordReadResult rr = p.b.Read(in, {r.plain.data(), 3000}, r.out, nullptr, nullptr);
    EXPECT_EQ(rr.produced, 3000u);
    EXPECT_EQ(rr.consumed, w.produced);
    EXPECT_EQ(p.b.OverflowPending(), 7000u);
    rr = p.b.Read({}, {r.plain.data(), 10000}, r.out, nullptr, nullptr);
    EXPECT_EQ(rr.produced, 7000u);
    // With something produced already, a record that does not fit waits.
    std::vector<uint8_t> two(30000);
    RecordWriteResult w1 = p.a.Write(std::vector<uint8_t>(100, 1), two);
    RecordWriteResult w2 = p.a.Write(std::vector<uint8_t>(5000, 2), {two.data() + w1.produced, two.size() - w1.produced});
    const std::span<const uint8_t> in2[1] = {{two.data(), w1.produced + w2.produced}};
    rr = p.b.Read(in2, {r.plain.data(), 1000}, r.out, nullptr, nullptr);
    EXPECT_EQ(rr.produced, 100u);
    EXPECT_EQ(rr.consumed, w1.produced);
}

TEST(RecordLayerPair, ManySmallSpansAreCopiedAndCompleted) {
    Pair p;
    std::vector<uint8_t> data(3000, 0x33), out(4000);
    RecordWriteResult w = p.a.Write(data, out);
    // 15 spans of 100 bytes: not the whole record, spread over 14 or more spans.
    std::vector<std::span<const uint8_t>> spans;
    for (int k = 0; k < 15; ++k) spans.push_back({out.data() + k * 100, 100});
    Reader r;
    RecordReadResult rr = p.b.Read(spans, {r.plain.data(), 8000}, r.out, nullptr, nullptr);
    EXPECT_EQ(rr.consumed, 1500u) << "all of it taken into the partial-record buffer";
    EXPECT_EQ(rr.produced, 0u);
    const std::span<const uint8_t> rest[1] = {{out.data() + 1500, w.produced - 1500}};
    rr = p.b.Read(rest, {r.plain.data(), 8000}, r.out, nullptr, nullptr);
    EXPECT_EQ(rr.consumed, w.produced - 1500);
    EXPECT_EQ(rr.produced, 3000u);
    // Fewer than 14 spans: nothing consumed until the record is whole.
    RecordWriteResult w3 = p.a.Write(data, out);
    std::vector<std::span<const uint8_t>> few = {{out.data(), 1000}, {out.data() + 1000, 1000}};
    rr = p.b.Read(few, {r.plain.data(), 8000}, r.out, nullptr, nullptr);
    EXPECT_EQ(rr.consumed, 0u);
    few.push_back({out.data() + 2000, w3.produced - 2000});
    rr = p.b.Read(few, {r.plain.data(), 8000}, r.out, nullptr, nullptr);
    EXPECT_EQ(rr.produced, 3000u);
}

TEST(RecordLayerPair, PostHandshakeMessagesGoToTheHandler) {
    Pair p;
    struct Seen {
        std::vector<std::vector<uint8_t>> messages;
        uint8_t answer = 0;
    } seen;
    auto handler = [](void* c, std::span<const uint8_t> m) -> uint8_t {
        auto* s = static_cast<Seen*>(c);
        s->messages.emplace_back(m.begin(), m.end());
        return s->answer;
    };
    // A ticket split over two records, then a second one in one record.
    auto r1 = Seal(p.a, 22, {4, 0, 0, 6, 1, 2});
    auto r2 = Seal(p.a, 22, {3, 4, 5, 6, 4, 0, 0, 1, 9});
    std::vector<uint8_t> bytes = r1;
    bytes.insert(bytes.end(), r2.begin(), r2.end());
    Reader r;
    const std::span<const uint8_t> in[1] = {bytes};
    RecordReadResult rr = p.b.Read(in, {r.plain.data(), 100}, r.out, handler, &seen);
    ASSERT_FALSE(rr.failed);
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[0], (std::vector<uint8_t>{4, 0, 0, 6, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(seen.messages[1], (std::vector<uint8_t>{4, 0, 0, 1, 9}));
    // Application data while a message is half-buffered is unexpected.
    auto half = Seal(p.a, 22, {4, 0, 0, 9, 1});
    auto data = Seal(p.a, 23, {1});
    half.insert(half.end(), data.begin(), data.end());
    const std::span<const uint8_t> in2[1] = {half};
    rr = p.b.Read(in2, {r.plain.data(), 100}, r.out, handler, &seen);
    EXPECT_TRUE(rr.failed);
    EXPECT_EQ(rr.alert, 10);
    // A refusal by the handler carries its alert.
    Pair q;
    seen.answer = 80;
    auto t = Seal(q.a, 22, {4, 0, 0, 1, 1});
    const std::span<const uint8_t> in3[1] = {t};
    rr = q.b.Read(in3, {r.plain.data(), 100}, r.out, handler, &seen);
    EXPECT_TRUE(rr.failed);
    EXPECT_EQ(rr.error, Error::TlsBadRecord);
    EXPECT_EQ(rr.alert, 80);
}

TEST(AeadKeys, InitRulesAndBatchOperations) {
    AeadKey k;
    EXPECT_EQ(k.Init(3, std::vector<uint8_t>(16)).code, Error::NotInTable);
    EXPECT_EQ(k.Init(AeadAes128Gcm, std::vector<uint8_t>(32)).code, Error::AeadKeyLength);
    EXPECT_EQ(k.Init(AeadChaCha20Poly1305, std::vector<uint8_t>(16)).code, Error::AeadKeyLength);
    uint8_t nonce[12] = {1};
    const uint8_t* nonces[1] = {nonce};
    std::vector<uint8_t> packet(40, 7);
    const std::span<const uint8_t> ads[1] = {{nonce, 4}};
    const std::span<uint8_t> packets[1] = {packet};
    EXPECT_EQ(k.SealInPlace(nonces, ads, packets).code, Error::AeadKeyLength);
    for (uint8_t cipher : {AeadAes128Gcm, AeadAes256Gcm, AeadChaCha20Poly1305}) {
        ASSERT_TRUE(k.Init(cipher, std::vector<uint8_t>(cipher == AeadAes128Gcm ? 16 : 32, 5)).IsOk());
        std::vector<uint8_t> p2(40, 7);
        const std::span<uint8_t> ps[1] = {p2};
        ASSERT_TRUE(k.SealInPlace(nonces, ads, ps).IsOk());
        std::vector<uint8_t> body(p2.begin(), p2.begin() + 24);
        const uint8_t* tags[1] = {p2.data() + 24};
        const std::span<uint8_t> opens[1] = {body};
        uint8_t results[1];
        auto n = k.OpenInPlace(nonces, ads, opens, tags, results);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(*n, 1u);
        EXPECT_EQ(body, std::vector<uint8_t>(24, 7));
        // A damaged packet is zeroed and counted out.
        std::vector<uint8_t> bad(p2.begin(), p2.begin() + 24);
        bad[0] ^= 1;
        const std::span<uint8_t> bads[1] = {bad};
        EXPECT_EQ(*k.OpenInPlace(nonces, ads, bads, tags, results), 0u);
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(bad, std::vector<uint8_t>(24, 0));
        // Mismatched lists.
        EXPECT_EQ(k.SealInPlace(nonces, {}, ps).code, Error::BufferTooSmall);
    }
}
