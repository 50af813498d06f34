// The fetch pump and response handling against nginx on 127.0.0.1: body budgets and
// truncation, the content filter, Strict-Transport-Security and Accept-CH intake, redirect
// decisions (mixed content, tainting, integrity), gzip, brotli and zstd bodies over
// HTTP/1.1 and HTTP/2, and the timings of a kept-alive connection.
#include <gtest/gtest.h>

#include <openssl/base64.h>
#include <openssl/sha.h>
#include <zlib.h>
#include <zstd.h>

#include <random>

#include "FetchTestSupport.h"
#include "Net/Cache/ContentDecoders.h"
#include "Net/Hsts/HstsStore.h"

using namespace FetchTest;
using Core::Error;

namespace {

// Shared by the server files and the engines under test, so exact.bin fills the budget to the byte
// and over.bin passes it by one.
constexpr uint64_t kSmallBudget = 65536;

// Rebuilds the same text on each call, so a test can compare a decoded body with it. The loop ends
// at the first line that reaches 150000 bytes, so the size is that or slightly more. The numbered,
// near-identical lines compress far below a quarter, which the compressed body test relies on.
std::string FetchPumpCodec() {
    std::string s;
    for (int i = 0; s.size() < 150000; ++i) s += "line " + std::to_string(i) + " of the codec text, repeated\n";
    return s;
}

std::string Gzip(const std::string& in) {
    z_stream z{};
    // Window bits of 31 are the largest window, 15, plus 16, which makes zlib write a gzip header
    // and trailer instead of its own. gzip_static sends such a file as it is.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case for this stream, so the single Z_FINISH call below has
    // room for all the output and needs no loop.
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Compresses in one call into a buffer of worst-case size, then shrinks the string to the length
// ZSTD_compress returns.
std::string Zstd(const std::string& in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

// The output of mt19937 is fixed by the C++ standard, so a size and a seed name one byte string.
// The server file and the sink test rely on this: both use seed 7 and get equal bytes without
// sharing a buffer. Each byte is the low 8 bits of one draw, and the result hardly compresses.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(g());
    return s;
}

// Builds the integrity value for a body. The 32 digest bytes become 44 base64 characters, and
// EVP_EncodeBlock adds a NUL that its return value leaves out, so 64 bytes of buffer are enough
// and the string ends at the padding.
std::string Sri(const std::string& body) {
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(body.data()), body.size(), d);
    uint8_t b64[64];
    const size_t n = EVP_EncodeBlock(b64, d, sizeof d);
    return "sha256-" + std::string(reinterpret_cast<char*>(b64), n);
}

// One nginx serves all tests here. It starts on the first call, and the files are written once, on
// the first call that finds it ready; until then nothing is written and a later call tries again.
const Nginx& FetchPumpServer() {
    // With gzip_static, a request for /gzs/rand.bin is answered from rand.bin.gz on disk, so the
    // coded length is known before the body is sent.
    static Nginx n("    location /gzs/ { gzip_static on; }\n");
    static bool written = false;
    if (!written && n.Ready()) {
        written = true;
        n.Put("page.html", "<p>page</p>\n");
        n.Put("style.css", "p { color: red }\n");
        n.Put("img.png", "not really a png\n");
        n.Put("text.txt", "plain text\n");
        n.Put("exact.bin", std::string(kSmallBudget, 'e'));
        n.Put("over.bin", std::string(kSmallBudget + 1, 'o'));
        // One byte past 16 MiB, for the engine that keeps the budget of TestConfig().
        n.Put("huge.bin", std::string(16777216 + 1, 'h'));
        n.MakeDir("gzs");
        // Random bytes do not shrink, so the gzip file itself is larger than 16 MiB. The coded
        // length is then already too much, before any decoding.
        n.Put("gzs/rand.bin.gz", Gzip(RandomBytes(16777216 + 65536, 7)));
        for (const char* d : {"gz", "br", "zst"}) n.MakeDir(d);
        // The gz and br files are stored as plain text and compressed by nginx while it answers.
        // The zst file is stored compressed already.
        n.Put("gz/codec.txt", FetchPumpCodec());
        n.Put("br/codec.txt", FetchPumpCodec());
        n.Put("zst/codec.txt", Zstd(FetchPumpCodec()));
    }
    return n;
}

// A macro rather than a function, because a failed ASSERT returns only from the function it stands
// in, and here that has to be the test itself. The PKI is checked before the server is started.
#define FETCH_PUMP_NEED_SERVER()                                                            \
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";     \
    ASSERT_TRUE(FetchPumpServer().Ready()) << FetchPumpServer().process->Failure()

}  // namespace

TEST(FetchPump, BodiesAreHeldToTheBudget) {
    FETCH_PUMP_NEED_SERVER();
    FetchEngineConfig small = TestConfig();
    small.decodedBudget = kSmallBudget;
    auto e = Make(small);
    // Keeps the default budget, so the 16 MiB cases run against it while the 64 KiB cases use the
    // other engine.
    auto big = Make(TestConfig());
    ASSERT_TRUE(e && big);
    // In this table truncate is both the request's permission and the expected Truncated() result.
    // The 65536 byte file passes whole; the 65537 byte file fails, or with truncation ends Done
    // with 65536 bytes. A failed row shows a body of length 0. The last case fails with
    // LengthOverBudget, not the decoded-content error, because its coded size is what breaks the
    // limit.
    struct Case {
        FetchEngine* engine;
        std::string uri;
        bool truncate;
        FetchRowState state;
        Error error;
        uint64_t length;
    } cases[] = {
        {e.get(), "/exact.bin", false, FetchRowState::Done, Error::NoError, kSmallBudget},
        {e.get(), "/over.bin", false, FetchRowState::Failed, Error::DecodedContentOverBudget, 0},
        {e.get(), "/over.bin", true, FetchRowState::Done, Error::NoError, kSmallBudget},
        {big.get(), "/huge.bin", false, FetchRowState::Failed, Error::DecodedContentOverBudget, 0},
        {big.get(), "/gzs/rand.bin", false, FetchRowState::Failed, Error::LengthOverBudget, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.uri + (k.truncate ? " truncated" : ""));
        FetchRequest r;
        r.allowTruncation = k.truncate;
        Fetched f = RunFetch(*k.engine, FetchPumpServer().Http(k.uri), r);
        ASSERT_NE(f.handle, 0u);
        ASSERT_EQ(k.engine->State(f.handle), k.state) << Core::ErrorName(k.engine->Error(f.handle));
        EXPECT_EQ(k.engine->Error(f.handle), k.error);
        EXPECT_EQ(k.engine->Body(f.handle).size(), k.length);
        EXPECT_EQ(k.engine->Truncated(f.handle), k.truncate);
        // Frees the row, so the cases do not use up the engine's rows.
        k.engine->Cancel(f.handle);
    }
    // A failed row leaves the engine usable.
    Fetched after = RunFetch(*e, FetchPumpServer().Http("/page.html"));
    EXPECT_EQ(e->State(after.handle), FetchRowState::Done);
}

// What a sink was handed, and after how many calls it fails (0: never).
struct Collected {
    std::string bytes;
    // The count moves only when failAfter is set, as the && in Take stops at a zero.
    uint32_t calls = 0, failAfter = 0;
    // A static function with a context pointer, since the sink is called without an object. The
    // context must be a Collected that lives until the fetch has ended.
    static Core::Status Take(void* context, FetchRowHandle, std::span<const uint8_t> b) {
        Collected& c = *static_cast<Collected*>(context);
        // With failAfter 2, calls one and two are appended, and the third returns FileFailed
        // before its bytes are stored. What was collected therefore stays a clean prefix of the
        // body.
        if (c.failAfter && ++c.calls > c.failAfter) return Core::Status::Fail(Error::FileFailed);
        c.bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
        return Core::Status::Ok();
    }
};

TEST(FetchPump, ASinkTakesABodyOfAnySizeAsItArrives) {
    FETCH_PUMP_NEED_SERVER();
    // Rows of 64 KiB: a sink's body is no row's, coded or not.
    FetchEngineConfig small = TestConfig();
    // Each body below is larger than this: 65537 bytes, at least 150000, and over 16 MiB. A row
    // that ends Done shows that sunk bytes are not held to the row's budget.
    small.decodedBudget = kSmallBudget;
    auto e = Make(small);
    ASSERT_TRUE(e);
    const std::string over(kSmallBudget + 1, 'o');
    // Same size and seed as the file behind gzs/rand.bin, so this is what decoding it must give.
    const std::string random = RandomBytes(16777216 + 65536, 7);
    const std::string codec = FetchPumpCodec();
    // A limit of 0 means no limit, as the body of over 16 MiB passes with it. A limit equal to the
    // body's size, 65537 for over.bin, still lets it finish.
    struct Case {
        std::string url;
        uint64_t limit;
        uint32_t failAfter;
        FetchRowState state;
        Error error;
        const std::string* body;  // what the sink holds, or (failed rows) what it holds a prefix of
    } cases[] = {
        {FetchPumpServer().Http("/over.bin"), 0, 0, FetchRowState::Done, Error::NoError, &over},
        {FetchPumpServer().Https("/over.bin"), kSmallBudget + 1, 0, FetchRowState::Done, Error::NoError, &over},
        {FetchPumpServer().Http("/gzs/rand.bin"), 0, 0, FetchRowState::Done, Error::NoError, &random},
        {FetchPumpServer().Https("/gz/codec.txt"), 0, 0, FetchRowState::Done, Error::NoError, &codec},
        // The content-length passes the limit: not one byte.
        {FetchPumpServer().Http("/over.bin"), kSmallBudget, 0, FetchRowState::Failed, Error::DecodedContentOverBudget, nullptr},
        // A gzipped body has none: it stops at the limit.
        {FetchPumpServer().Http("/gz/codec.txt"), 1000, 0, FetchRowState::Failed, Error::DecodedContentOverBudget, &codec},
        {FetchPumpServer().Http("/gzs/rand.bin"), 0, 2, FetchRowState::Failed, Error::FileFailed, &random},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url + " limit " + std::to_string(k.limit));
        Collected got;
        got.failAfter = k.failAfter;
        // The request holds only the address of the sink, and the sink only that of got, so both
        // have to outlive RunFetch.
        const BodySink sink{&Collected::Take, &got, k.limit};
        FetchRequest r;
        r.sink = &sink;
        Fetched f = RunFetch(*e, k.url, r);
        ASSERT_NE(f.handle, 0u);
        ASSERT_EQ(e->State(f.handle), k.state) << Core::ErrorName(e->Error(f.handle));
        EXPECT_EQ(e->Error(f.handle), k.error);
        if (k.state == FetchRowState::Done) {
            EXPECT_EQ(got.bytes.size(), k.body->size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of body.
            EXPECT_TRUE(got.bytes == *k.body);
            EXPECT_EQ(e->SunkBytes(f.handle), k.body->size());
            // The sunk bytes are counted by SunkBytes alone; the row itself keeps no body to read
            // back.
            EXPECT_EQ(e->Body(f.handle).size(), 0u);
            EXPECT_EQ(e->Status(f.handle), 200);
        } else if (!k.body) {
            EXPECT_EQ(got.bytes, "");
        } else {
            // Up to the limit exactly; a failing sink after the chunks it took.
            if (k.limit) {
                // The limit cuts inside a chunk if it must: with 1000, the sink holds exactly 1000
                // bytes of the codec text.
                EXPECT_EQ(got.bytes.size(), k.limit);
            }
            EXPECT_GT(got.bytes.size(), 0u);
            EXPECT_LT(got.bytes.size(), k.body->size());
            // Whatever arrived before the failure must be the start of the real body, with no gap
            // and no wrong bytes.
            EXPECT_TRUE(got.bytes == k.body->substr(0, got.bytes.size()));
        }
        e->Cancel(f.handle);
    }
}

TEST(FetchPump, AContentFilterRefusesTheBody) {
    FETCH_PUMP_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    FetchRequest r;
    // Returning true keeps the body. Only the first ten characters are compared, so a type
    // followed by parameters such as a charset is refused as well.
    r.contentFilter = [](std::string_view type) { return type.substr(0, 10) != "text/plain"; };
    for (const char* uri : {"/text.txt", "/page.html"}) {
        SCOPED_TRACE(uri);
        Fetched f = RunFetch(*e, FetchPumpServer().Http(uri), r);
        // A refused body is an outcome and not an error: the row still ends Done, and only
        // Refused() tells the two cases apart.
        ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
        const bool refused = std::string_view(uri) == "/text.txt";
        EXPECT_EQ(e->Refused(f.handle), refused);
        EXPECT_EQ(e->Body(f.handle).empty(), refused);
        // The refusal stops the exchange at the first body piece: nothing is kept.
        EXPECT_EQ(e->ReceivedBytes(f.handle) == 0, refused);
        e->Cancel(f.handle);
    }
}

TEST(FetchPump, OnlyTheFirstSecureStrictTransportSecurityFieldCounts) {
    FETCH_PUMP_NEED_SERVER();
    auto store = HstsStore::Create(HstsStoreLimits{});
    ASSERT_TRUE(store.has_value());
    FetchEngineConfig c = TestConfig();
    // The engine gets a plain pointer to the store. The store is declared before the engine and so
    // is destroyed after it.
    c.hstsStore = store->get();
    auto e = Make(c);
    ASSERT_TRUE(e);
    // The same field over plain http must leave the store empty, so this fetch has to come before
    // the secure one.
    Fetched plain = RunFetch(*e, FetchPumpServer().Http("/sts", "a.localhost"));
    ASSERT_EQ(e->State(plain.handle), FetchRowState::Done);
    EXPECT_EQ((*store)->Count(), 0u);
    Fetched secure = RunFetch(*e, FetchPumpServer().Https("/sts", "a.localhost"));
    ASSERT_EQ(e->State(secure.handle), FetchRowState::Done) << Core::ErrorName(e->Error(secure.handle));
    ASSERT_EQ((*store)->Count(), 1u);
    const HstsEntry entry = (*store)->Entry(0);
    // The expiry is an absolute time, so the current time is taken off to get the max-age of 1000
    // back. The 5 seconds allow for the time the fetch and the checks take.
    EXPECT_NEAR(double(entry.expiry - e->WallSeconds()), 1000.0, 5.0);
    EXPECT_EQ(entry.include_subdomains, 0);
}

TEST(FetchPump, AcceptChTokens) {
    // Field names and tokens match in any case, parameters after a semicolon are dropped, spaces
    // and tabs are trimmed, and repeated fields add their bits together. A token must match whole:
    // sec-ch-dprx, a bare dpr and an item with nothing before its semicolon give no bits, and
    // neither does a field name that is merely longer.
    struct Case {
        std::vector<Http::FieldLine> fields;
        uint8_t bits;
    } cases[] = {
        {{{"accept-ch", "SEC-CH-DPR ; x=1, other"}}, kHintDpr},
        {{{"Accept-CH", " sec-ch-width,\tsec-ch-viewport-width "}}, kHintWidth | kHintViewportWidth},
        {{{"accept-ch", "sec-ch-dpr"}, {"ACCEPT-CH", "sec-ch-width"}}, kHintDpr | kHintWidth},
        {{{"accept-ch", "sec-ch-dprx, dpr, ;sec-ch-dpr"}}, 0},
        {{{"accept-chx", "sec-ch-dpr"}}, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(ParseAcceptCh(k.fields), k.bits) << k.fields[0].value;
}

TEST(FetchPump, ASeventeenthAcceptChOriginReplacesTheFirst) {
    FETCH_PUMP_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    // Each host name makes its own origin on the same port. The requests use https because an http
    // origin cannot ask for hints.
    for (int i = 1; i <= 17; ++i) {
        const std::string host = "o" + std::to_string(i) + ".localhost";
        Fetched f = RunFetch(*e, FetchPumpServer().Https("/accept-ch?ch=sec-ch-dpr", host));
        ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << host << ": " << Core::ErrorName(e->Error(f.handle));
        e->Cancel(f.handle);
    }
    // The count goes on past the 16 entries of the table, so it is 17 while o1 is gone. The
    // seventeenth origin lands in entry 16 % 16 = 0, and o2 stays at entry 1.
    EXPECT_EQ(e->ClientHintOriginCount(), 17u);
    EXPECT_EQ(e->ClientHintOriginHost(0), "o17.localhost");
    EXPECT_EQ(e->ClientHintOriginHost(1), "o2.localhost");
    EXPECT_EQ(e->ClientHintBits(0), kHintDpr);
    // An origin already listed changes its bits in place, also to none.
    Fetched again = RunFetch(*e, FetchPumpServer().Https("/accept-ch?ch=other", "o2.localhost"));
    ASSERT_EQ(e->State(again.handle), FetchRowState::Done);
    // A second entry for o2 would have made this 18.
    EXPECT_EQ(e->ClientHintOriginCount(), 17u);
    EXPECT_EQ(e->ClientHintBits(1), 0);
}

TEST(FetchPump, RedirectsFromASecurePageToHttp) {
    FETCH_PUMP_NEED_SERVER();
    FetchEngineConfig c = TestConfig();
    // UseNames changes the config, so it has to run before the engine is made from it.
    ASSERT_TRUE(UseNames(c)) << "unbound did not start: " << TestNames().process->Failure();
    auto e = Make(c);
    ASSERT_TRUE(e);
    // a.test is not potentially trustworthy, so its http URLs are mixed content.
    const std::string page = FetchPumpServer().Https("/page.html", "a.test");
    // http on the TLS port: only an upgrade reaches it.
    const std::string sheet = FetchPumpServer().Http("/style.css?t=mixed", "a.test", 1);
    const std::string image = FetchPumpServer().Http("/img.png?t=mixed", "a.test", 1);
    Fetched s = RunFetch(*e, FetchPumpServer().Https("/to?u=" + sheet, "a.test"), SubResource(FetchDestination::Style, page));
    // The first URL is https and allowed, so the fetch does start. The block comes from the
    // redirect target and shows as a failed row, not as a refused request.
    ASSERT_NE(s.handle, 0u);
    EXPECT_EQ(e->State(s.handle), FetchRowState::Failed);
    EXPECT_EQ(e->Error(s.handle), Error::MixedContentBlocked);
    Fetched i = RunFetch(*e, FetchPumpServer().Https("/to?u=" + image, "a.test"), SubResource(FetchDestination::Image, page));
    ASSERT_NE(i.handle, 0u);
    ASSERT_EQ(e->State(i.handle), FetchRowState::Done) << Core::ErrorName(e->Error(i.handle));
    // The image is upgraded instead of blocked: the scheme becomes https while host, port and
    // query stay as the redirect gave them.
    EXPECT_EQ(e->Url(i.handle), FetchPumpServer().Https("/img.png?t=mixed", "a.test"));
    EXPECT_EQ(Text(e->Body(i.handle)), "not really a png\n");
}

TEST(FetchPump, ACrossOriginRedirectMakesANoCorsImageOpaque) {
    FETCH_PUMP_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    const std::string page = FetchPumpServer().Http("/page.html");
    const std::string elsewhere = FetchPumpServer().Http("/img.png?t=opaque", "a.localhost");
    const std::string sri = Sri("not really a png\n");
    // The digest that passes on the direct image fails after the redirect to a.localhost, since
    // the content of an opaque response may not be checked. An empty integrity value skips the
    // check, so the same redirect then succeeds. The type is expected on failed rows too.
    struct Case {
        std::string url, integrity;
        FetchRowState state;
        uint8_t type;
    } cases[] = {
        {FetchPumpServer().Http("/img.png?t=basic"), sri, FetchRowState::Done, uint8_t(ResponseTainting::Basic)},
        {FetchPumpServer().Http("/img.png?t=basic-bad"), Sri("other"), FetchRowState::Failed, uint8_t(ResponseTainting::Basic)},
        {FetchPumpServer().Http("/to?u=" + elsewhere), "", FetchRowState::Done, uint8_t(ResponseTainting::Opaque)},
        {FetchPumpServer().Http("/to?u=" + elsewhere), sri, FetchRowState::Failed, uint8_t(ResponseTainting::Opaque)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url + " " + k.integrity);
        FetchRequest r = SubResource(FetchDestination::Image, page);
        r.integrity = k.integrity;
        Fetched f = RunFetch(*e, k.url, r);
        ASSERT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
        EXPECT_EQ(e->State(f.handle), k.state) << Core::ErrorName(e->Error(f.handle));
        EXPECT_EQ(e->ResponseType(f.handle), k.type);
        if (k.state == FetchRowState::Failed) {
            // A wrong digest and a right digest on an opaque response end in the same error.
            EXPECT_EQ(e->Error(f.handle), Error::IntegrityMismatch);
        }
        e->Cancel(f.handle);
    }
}

TEST(FetchPump, CompressedBodiesDecodeOverHttp11AndHttp2) {
    FETCH_PUMP_NEED_SERVER();
    const std::string original = FetchPumpCodec();
    struct Coding {
        std::string dir;
        uint8_t id;
    };
    std::vector<Coding> codings = {{"gz", kCodingGzipId}, {"zst", kCodingZstdId}};
    // A missing module fails the test here with a clear message, instead of later as a wrong
    // coding.
    ASSERT_TRUE(FetchPumpServer().brotli) << "nginx's brotli modules (libnginx-mod-http-brotli-filter) are missing";
    codings.push_back({"br", kCodingBr});
    // The protocol offer belongs to the engine's config, so each round makes its own engine.
    for (bool h2 : {false, true}) {
        FetchEngineConfig c = TestConfig();
        c.offerHttp2 = h2;
        auto e = Make(c);
        ASSERT_TRUE(e);
        for (const Coding& k : codings) {
            SCOPED_TRACE(k.dir + (h2 ? " over HTTP/2" : " over HTTP/1.1"));
            Fetched f = RunFetch(*e, FetchPumpServer().Https("/" + k.dir + "/codec.txt"));
            ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
            EXPECT_EQ(e->Protocol(f.handle), h2 ? 1 : 0);
            EXPECT_EQ(e->Multiplexed(f.handle), h2);
            ASSERT_EQ(e->ContentCodings(f.handle).size(), 1u);
            EXPECT_EQ(e->ContentCodings(f.handle)[0], k.id);
            // ReceivedBytes counts the coded bytes. Staying under a quarter of the text, about
            // 37500 bytes, shows that the body really travelled compressed and was decoded here.
            EXPECT_LT(e->ReceivedBytes(f.handle), original.size() / 4);
            EXPECT_TRUE(Text(e->Body(f.handle)) == original);
            e->Cancel(f.handle);
        }
    }
}

TEST(FetchPump, AKeptAliveConnectionReportsReuseInTheTimings) {
    FETCH_PUMP_NEED_SERVER();
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        // A new engine for each scheme has no open connection yet, so its first fetch must open
        // one.
        auto e = Make(TestConfig());
        ASSERT_TRUE(e);
        const std::string url = secure ? FetchPumpServer().Https("/page.html") : FetchPumpServer().Http("/page.html");
        Fetched first = RunFetch(*e, url);
        ASSERT_EQ(e->State(first.handle), FetchRowState::Done);
        const FetchTimings a = e->Timings(first.handle);
        EXPECT_FALSE(a.reused);
        // Only https spends time on a handshake; plain http must report exactly 0.
        EXPECT_EQ(a.tls > 0, secure);
        EXPECT_GE(a.total, a.waiting + a.receive);
        Fetched second = RunFetch(*e, url);
        ASSERT_EQ(e->State(second.handle), FetchRowState::Done);
        const FetchTimings b = e->Timings(second.handle);
        EXPECT_TRUE(b.reused);
        // Name lookup, connect and handshake belong to the fetch that opened the connection, so
        // the reused one reports zero for all three while its total still counts.
        EXPECT_EQ(b.dns, 0u);
        EXPECT_EQ(b.connect, 0u);
        EXPECT_EQ(b.tls, 0u);
        EXPECT_GT(b.total, 0u);
        // Nothing for a handle that is not done.
        e->Cancel(second.handle);
        EXPECT_EQ(e->Timings(second.handle).total, 0u);
    }
}


TEST(FetchPump, ManyRowsInFlightKeepTheirOwnBodies) {
    FETCH_PUMP_NEED_SERVER();
    // File i holds 1000 + 997 * i copies of one letter, from 1000 of 'a' up to 23931 of 'x'. Both
    // length and content name the row, so a body delivered to the wrong row cannot pass.
    constexpr int kFiles = 24;
    for (int i = 0; i < kFiles; ++i)
        FetchPumpServer().Put("many-" + std::to_string(i) + ".txt", std::string(1000 + 997 * i, char('a' + i)));
    for (bool h2 : {false, true}) {
        SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
        // The engine needs a row for each file, because all 24 fetches are started before any of
        // them is run.
        FetchEngineConfig c = TestConfig(kFiles, 4);
        c.offerHttp2 = h2;
        auto e = Make(c);
        ASSERT_TRUE(e);
        std::vector<FetchRowHandle> handles;
        for (int i = 0; i < kFiles; ++i) {
            // Every other one compressed, so decoding and plain bodies interleave.
            const std::string uri = (i % 2 ? "/gz/" : "/") + std::string("many-") + std::to_string(i) + ".txt";
            if (i == 0) FetchPumpServer().MakeDir("gz");
            if (i % 2) FetchPumpServer().Put("gz/many-" + std::to_string(i) + ".txt", std::string(1000 + 997 * i, char('a' + i)));
            auto h = e->StepRow(FetchPumpServer().Https(uri), {});
            ASSERT_TRUE(h.has_value()) << Core::ErrorName(h.error());
            handles.push_back(*h);
        }
        EXPECT_EQ(e->ActiveRows(), uint32_t(kFiles));
        // A single call drives all the rows together, which is what lets their bodies interleave.
        ASSERT_TRUE(e->RunFor(20000000).IsOk());
        for (int i = 0; i < kFiles; ++i) {
            ASSERT_EQ(e->State(handles[i]), FetchRowState::Done) << i << ": " << Core::ErrorName(e->Error(handles[i]));
            EXPECT_TRUE(Text(e->Body(handles[i])) == std::string(1000 + 997 * i, char('a' + i))) << i;
            // Odd rows came from gz/ with one coding, even rows from the root with none.
            EXPECT_EQ(e->ContentCodings(handles[i]).size(), i % 2 ? 1u : 0u) << i;
            EXPECT_EQ(e->Protocol(handles[i]), h2 ? 1 : 0);
        }
    }
}
