// Fetch rows and request composition against nginx on 127.0.0.1: handles and their
// generations, the URL budget, HSTS and the policy checks StepRow makes, the origin,
// referer and client-hint fields, and the request field slots as nginx logs them.
#include <gtest/gtest.h>

#include "FetchTestSupport.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Policy/Csp.h"

using namespace FetchTest;
using Core::Error;

namespace {

// Starts on first use and is then shared by all tests here. Tests tell their requests apart in its
// log by a distinct query in the URL.
const Nginx& FetchRowsServer() {
    static Nginx n;
    return n;
}

bool g_filesWritten = false;
// Writes the shared files once, however many tests ask for them. It is called from the macro
// below, after the server has been found ready.
void Files() {
    if (g_filesWritten) return;
    g_filesWritten = true;
    const Nginx& s = FetchRowsServer();
    s.Put("page.html", "<p>page</p>\n");
    s.Put("style.css", "p { color: red }\n");
    s.Put("img.png", "not really a png\n");
    s.Put("model.bin", "model\n");
}

// Files() comes last because it writes through a server that has to be ready. A failed ASSERT
// returns from the test, so no test body runs without PKI, server and files.
#define FETCH_ROWS_NEED_SERVER()                                                            \
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";     \
    ASSERT_TRUE(FetchRowsServer().Ready()) << FetchRowsServer().process->Failure();                \
    Files()

}  // namespace

TEST(FetchRows, ADocumentComesBackWithItsBodyAndTheDocumentSlot) {
    FETCH_ROWS_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    // Nothing in flight: done at once, even with no budget.
    EXPECT_TRUE(e->RunFor(0).IsOk());
    const std::string url = FetchRowsServer().Http("/page.html");
    Fetched f = RunFetch(*e, url);
    ASSERT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
    ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
    EXPECT_EQ(e->Status(f.handle), 200);
    EXPECT_EQ(Text(e->Body(f.handle)), "<p>page</p>\n");
    EXPECT_EQ(e->Url(f.handle), url);
    // The body "<p>page</p>" with its newline is 12 bytes, and the response head is not counted.
    EXPECT_EQ(e->ReceivedBytes(f.handle), 12u);
    char head[4096];
    auto text = e->ResponseHead(f.handle, head);
    ASSERT_TRUE(text.has_value()) << Core::ErrorName(text.error());
    // The thirteen characters are the version, the status and the space that follows it.
    EXPECT_EQ(text->substr(0, 13), "HTTP/1.1 200 ");
    EXPECT_NE(text->find("text/html"), std::string_view::npos) << *text;

    // Slot 0 holds the fields of a document request. The test checks the composed text first and
    // then the nginx log, so it covers both what was prepared and what arrived.
    const std::string_view slot = e->FieldSlotText(0);
    EXPECT_NE(slot.find("sec-fetch-site: none\r\n"), std::string_view::npos) << slot;
    EXPECT_NE(slot.find("sec-fetch-user: ?1\r\n"), std::string_view::npos) << slot;
    EXPECT_NE(slot.find("sec-fetch-dest: document\r\n"), std::string_view::npos) << slot;
    const auto log = FetchRowsServer().Last("/page.html");
    EXPECT_EQ(log[kLogDest], "document");
    EXPECT_EQ(log[kLogMode], "navigate");
    EXPECT_EQ(log[kLogSite], "none");
    EXPECT_EQ(log[kLogUser], "?1");
    e->Cancel(f.handle);
    // After Cancel the handle names no row: its state reads Free and its error becomes
    // IndexOutOfTable.
    EXPECT_EQ(e->State(f.handle), FetchRowState::Free);
    EXPECT_EQ(e->Error(f.handle), Error::IndexOutOfTable);
}

TEST(FetchRows, BusyRowsAreRefusedAndAFreedRowComesBackWithTheNextGeneration) {
    FETCH_ROWS_NEED_SERVER();
    // Two rows only, so two started fetches fill the engine and the third is refused.
    auto e = Make(TestConfig(2, 2));
    ASSERT_TRUE(e);
    const std::string url = FetchRowsServer().Http("/page.html?t=busy");
    auto a = e->StepRow(url, {});
    auto b = e->StepRow(url, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a & 0xFFFF, 0u);  // row 0 is taken first
    // A handle keeps the row number in its low 16 bits and the row's generation in the high 16.
    // The first handle is thus 0x00010000, and after a cancel the same row gives 0x00020000.
    EXPECT_EQ(*a >> 16, 1u);
    auto full = e->StepRow(url, {});
    ASSERT_FALSE(full.has_value());
    // A full engine refuses at once and does not queue the request.
    EXPECT_EQ(full.error(), Error::CountOverBudget);
    EXPECT_EQ(e->FreeRows(), 0u);
    e->Cancel(*a);
    auto again = e->StepRow(url, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again & 0xFFFF, *a & 0xFFFF);
    EXPECT_EQ(*again >> 16, 2u);
    // The stale handle reaches nothing, and cancelling it leaves the new fetch alone.
    EXPECT_EQ(e->State(*a), FetchRowState::Free);
    EXPECT_EQ(e->Error(*a), Error::IndexOutOfTable);
    EXPECT_TRUE(e->Url(*a).empty());
    EXPECT_EQ(e->Status(*a), 0);
    // Without the generation check this would cancel the new fetch, which sits in the same row.
    e->Cancel(*a);
    EXPECT_EQ(e->State(*again), FetchRowState::InFlight);
    EXPECT_TRUE(e->RunFor(5000000).IsOk());
    EXPECT_EQ(e->State(*again), FetchRowState::Done);
    EXPECT_EQ(e->State(*a), FetchRowState::Free);
    EXPECT_EQ(e->State(*b), FetchRowState::Done);
    // Generations start at 1, so handle 0 belongs to no fetch, not even to one in row 0.
    EXPECT_EQ(e->State(0), FetchRowState::Free);
}

TEST(FetchRows, GenerationsRunFrom1To65535AndSkip0) {
    FETCH_ROWS_NEED_SERVER();
    // With a single row, each StepRow reuses it and raises its generation by one.
    auto e = Make(TestConfig(1, 1));
    ASSERT_TRUE(e);
    const std::string url = FetchRowsServer().Http("/page.html?t=generations");
    FetchRowHandle h = 0;
    // RunFor is not called in this loop, so each fetch is cancelled before it is driven to an end,
    // which keeps 65535 rounds affordable.
    for (uint32_t i = 1; i <= 65535; ++i) {
        auto got = e->StepRow(url, {});
        ASSERT_TRUE(got.has_value()) << i << ": " << Core::ErrorName(got.error());
        ASSERT_EQ(*got >> 16, i);
        e->Cancel(*got);
        h = *got;
    }
    auto wrapped = e->StepRow(url, {});
    ASSERT_TRUE(wrapped.has_value());
    // After 65535 the next 16-bit value would be 0. For row 0 that would make the whole handle 0,
    // the value that stands for no fetch, so the count goes on at 1.
    EXPECT_EQ(*wrapped >> 16, 1u);
    EXPECT_NE(*wrapped, 0u);
    // The last handle before the wrap has generation 65535 and stays dead when the count starts
    // over.
    EXPECT_EQ(e->State(h), FetchRowState::Free);
    e->Cancel(*wrapped);
}

TEST(FetchRows, TheUrlBudgetIs8192Bytes) {
    FETCH_ROWS_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    const std::string prefix = FetchRowsServer().Http("/page.html?q=");
    // The padding is worked out from the prefix, so the URL has exactly 8192 bytes however many
    // digits the port has.
    const std::string exact = prefix + std::string(8192 - prefix.size(), 'a');
    auto ok = e->StepRow(exact, {});
    ASSERT_TRUE(ok.has_value()) << Core::ErrorName(ok.error());
    EXPECT_TRUE(e->RunFor(5000000).IsOk());
    EXPECT_EQ(e->State(*ok), FetchRowState::Done) << Core::ErrorName(e->Error(*ok));
    EXPECT_EQ(e->Url(*ok).size(), 8192u);
    // Read while the first fetch still holds its row. The URL of 8193 bytes is refused without
    // taking another one.
    const uint32_t free = e->FreeRows();
    auto over = e->StepRow(exact + "a", {});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), Error::LengthOverBudget);
    EXPECT_EQ(e->FreeRows(), free);
}

TEST(FetchRows, AnHstsHostIsFetchedOverTlsWhileThePolicySeesTheHttpUrl) {
    FETCH_ROWS_NEED_SERVER();
    auto store = HstsStore::Create(HstsStoreLimits{});
    ASSERT_TRUE(store.has_value());
    FetchEngineConfig config = TestConfig();
    config.hstsStore = store->get();
    auto e = Make(config);
    ASSERT_TRUE(e);
    // Puts the host in the store directly, without a fetch. The engine's own clock is used, so the
    // entry is still valid when the engine looks it up.
    ASSERT_TRUE((*store)->ProcessHeader("a.localhost", "max-age=100000", e->WallSeconds()).IsOk());
    // The TLS port named with "http": only the upgrade makes this fetch work.
    const std::string port = std::to_string(FetchRowsServer().Port(1));
    const std::string url = "http://a.localhost:" + port + "/page.html?t=hsts";
    Fetched f = RunFetch(*e, url);
    ASSERT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
    ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
    // The upgrade changes the scheme only; the port given in the URL is kept.
    EXPECT_EQ(e->Url(f.handle), "https://a.localhost:" + port + "/page.html?t=hsts");
    const auto log = FetchRowsServer().Last("/page.html?t=hsts");
    EXPECT_EQ(log[kLogScheme], "https");
    EXPECT_EQ(log[kLogHost], "a.localhost");

    // An image of an http page on that host: a policy naming only the https form refuses
    // it, because the check sees the URL before the HSTS upgrade.
    const std::string page = "http://a.localhost:" + std::to_string(FetchRowsServer().Port(0)) + "/page.html";
    const std::string image = "http://a.localhost:" + port + "/img.png?t=hsts-csp";
    // The two policies differ only in their scheme. The one that names https does not match the
    // http URL and refuses the image, although the request would have gone out over https. The one
    // that names http lets it pass, and the log then shows the https request.
    struct Case {
        std::string policy;
        bool fetched;
    } cases[] = {{"img-src https://a.localhost:" + port, false}, {"img-src http://a.localhost:" + port, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.policy);
        CspPolicySet csp;
        ASSERT_TRUE(csp.AddHeader(k.policy, 0).IsOk());
        FetchRequest r = SubResource(FetchDestination::Image, page);
        // The request holds only the address of the policy set, which therefore lives through the
        // whole round.
        r.csp = &csp;
        Fetched g = RunFetch(*e, image, r);
        if (!k.fetched) {
            // The refusal comes back from the start of the fetch and not as the error of a row, so
            // there is nothing to cancel before the next case.
            EXPECT_EQ(g.refusal, Error::CspViolation);
            EXPECT_EQ(e->LastBlockedCsp().directive_name, "img-src");
            // The engine reports the directive and the full policy text that blocked the fetch, so
            // a caller can build its report from them.
            EXPECT_EQ(e->LastBlockedCsp().policy_text, k.policy);
            EXPECT_EQ(e->LastBlockedCsp().disposition, 0);
            continue;
        }
        ASSERT_NE(g.handle, 0u) << Core::ErrorName(g.refusal);
        EXPECT_EQ(e->State(g.handle), FetchRowState::Done) << Core::ErrorName(e->Error(g.handle));
        EXPECT_EQ(FetchRowsServer().Last("/img.png?t=hsts-csp")[kLogScheme], "https");
        e->Cancel(g.handle);
    }
}

TEST(FetchRows, ModesDecideCrossOriginRequestsAndTheirOriginField) {
    FETCH_ROWS_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    const std::string page = FetchRowsServer().Http("/page.html", "a.localhost");
    const std::string other = FetchRowsServer().Http("/img.png?t=modes");
    const uint32_t free = e->FreeRows();
    Fetched same = RunFetch(*e, other, SubResource(FetchDestination::Image, page, RequestMode::SameOrigin));
    EXPECT_EQ(same.refusal, Error::CorsModeNotSameOrigin);
    // The same-origin refusal must not use up a row.
    EXPECT_EQ(e->FreeRows(), free);
    Fetched opaque = RunFetch(*e, other, SubResource(FetchDestination::Image, page, RequestMode::NoCors));
    ASSERT_NE(opaque.handle, 0u);
    EXPECT_EQ(e->State(opaque.handle), FetchRowState::Done);
    EXPECT_EQ(e->ResponseType(opaque.handle), uint8_t(ResponseTainting::Opaque));
    e->Cancel(opaque.handle);

    FetchRequest cors = SubResource(FetchDestination::Image, page, RequestMode::Cors);
    // The server answers with a wildcard, which a CORS check accepts only for requests without
    // credentials.
    cors.credentials = kCredentialsOmit;
    Fetched c = RunFetch(*e, FetchRowsServer().Http("/cors?allow=*&t=origin"), cors);
    ASSERT_NE(c.handle, 0u);
    EXPECT_EQ(e->State(c.handle), FetchRowState::Done) << Core::ErrorName(e->Error(c.handle));
    EXPECT_EQ(e->ResponseType(c.handle), uint8_t(ResponseTainting::Cors));
    // With an empty path, Http gives the bare origin without a closing slash, the form the origin
    // field has.
    EXPECT_EQ(FetchRowsServer().Last("/cors?allow=*&t=origin")[kLogOrigin], FetchRowsServer().Http("", "a.localhost"));
    e->Cancel(c.handle);

    // Redirected from another origin back to the page's: the origin is tainted.
    const std::string back = FetchRowsServer().Http("/cors-tainted?allow=*", "a.localhost");
    Fetched t = RunFetch(*e, FetchRowsServer().Http("/to?allow=*&u=" + back), cors);
    ASSERT_NE(t.handle, 0u);
    EXPECT_EQ(e->State(t.handle), FetchRowState::Done) << Core::ErrorName(e->Error(t.handle));
    EXPECT_EQ(FetchRowsServer().Last("/to?allow=*&u=" + back)[kLogOrigin], FetchRowsServer().Http("", "a.localhost"));
    EXPECT_EQ(FetchRowsServer().Last("/cors-tainted?allow=*")[kLogOrigin], "null");

    // A refused CORS check fails the row with the check's error.
    Fetched refused = RunFetch(*e, FetchRowsServer().Http("/cors?allow=http://other.localhost&t=refused"), cors);
    // The check needs the response, so this request does get a row and fails later, unlike the
    // same-origin refusal above.
    ASSERT_NE(refused.handle, 0u);
    EXPECT_EQ(e->State(refused.handle), FetchRowState::Failed);
    EXPECT_NE(e->Error(refused.handle), Error::NoError);
    EXPECT_EQ(e->ResponseType(refused.handle), kResponseTypeCorsFailed);
}

TEST(FetchRows, ALongReferrerIsSentAsItsOrigin) {
    FETCH_ROWS_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    const std::string page = FetchRowsServer().Http("/page.html");
    // The first referrer is over 8200 bytes and is cut down to its origin and a slash. The second
    // is short and, going to its own origin, is sent whole.
    struct Case {
        std::string referrer, sent, tag;
    } cases[] = {
        {FetchRowsServer().Http("/") + std::string(8200, 'r'), FetchRowsServer().Http("/"), "long"},
        {FetchRowsServer().Http("/from.html"), FetchRowsServer().Http("/from.html"), "short"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        FetchRequest r = SubResource(FetchDestination::Image, page);
        r.referrer = k.referrer;
        // The tag gives each case its own URL, so Last() cannot find the request of the other one.
        const std::string uri = "/img.png?t=referrer-" + k.tag;
        Fetched f = RunFetch(*e, FetchRowsServer().Http(uri), r);
        ASSERT_NE(f.handle, 0u);
        EXPECT_EQ(FetchRowsServer().Last(uri)[kLogReferer], k.sent);
        e->Cancel(f.handle);
    }
}

TEST(FetchRows, ClientHintsGoOnlyToSecureOriginsThatAskedForThem) {
    FETCH_ROWS_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    // The checks are EXPECTs, since an ASSERT would only leave the lambda and skip the Cancel.
    // Each run frees its row, while the hints learned stay with the engine.
    auto run = [&](const std::string& url, const FetchRequest& r) {
        Fetched f = RunFetch(*e, url, r);
        EXPECT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
        EXPECT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
        e->Cancel(f.handle);
    };
    FetchRequest doc;
    doc.devicePixelRatio = 1.25f;
    // This request only teaches the engine what the origin wants; the hint goes out with the next
    // request to it.
    run(FetchRowsServer().Https("/accept-ch?ch=sec-ch-dpr"), doc);
    run(FetchRowsServer().Https("/page.html?t=dpr"), doc);
    EXPECT_EQ(FetchRowsServer().Last("/page.html?t=dpr")[kLogDpr], "1.25");
    // The http origin asks in the same way but gets nothing, neither from its own request nor from
    // what the https origin was granted. nginx logs a missing field as "-".
    run(FetchRowsServer().Http("/accept-ch?ch=sec-ch-dpr"), doc);
    run(FetchRowsServer().Http("/page.html?t=dpr-http"), doc);
    EXPECT_EQ(FetchRowsServer().Last("/page.html?t=dpr-http")[kLogDpr], "-");

    run(FetchRowsServer().Https("/accept-ch?ch=sec-ch-width"), doc);
    const std::string page = FetchRowsServer().Https("/page.html");
    FetchRequest image = SubResource(FetchDestination::Image, page);
    image.devicePixelRatio = 2;
    // The width sent is in device pixels: 600 times a ratio of 2 gives 1200.
    image.displayWidth = 600;
    run(FetchRowsServer().Https("/img.png?t=width"), image);
    const auto log = FetchRowsServer().Last("/img.png?t=width");
    EXPECT_EQ(log[kLogWidth], "1200");
    EXPECT_EQ(log[kLogDpr], "-");  // the newer accept-ch replaced the origin's bits
}

TEST(FetchRows, SubResourcesUseTheSlotOfTheirDestinationModeAndSite) {
    FETCH_ROWS_NEED_SERVER();
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    const std::string sameOrigin = FetchRowsServer().Http("/page.html");
    const std::string sameSite = FetchRowsServer().Http("/page.html", "127.0.0.1", 2);
    const std::string crossSite = FetchRowsServer().Http("/page.html", "a.localhost");
    // The slot follows from destination, mode and site together. For no-cors styles the three
    // sites have neighbouring slots: 7 for same-origin, 8 for same-site and 9 for cross-site. The
    // t value in each URL repeats the slot number and keeps the log lines apart.
    struct Case {
        FetchDestination destination;
        RequestMode mode;
        const std::string* initiator;
        std::string uri;
        uint32_t slot;
        std::string dest, modeToken, site;
    } cases[] = {
        {FetchDestination::Style, RequestMode::NoCors, &sameOrigin, "/style.css?t=7", 7, "style", "no-cors", "same-origin"},
        {FetchDestination::Style, RequestMode::NoCors, &sameSite, "/style.css?t=8", 8, "style", "no-cors", "same-site"},
        {FetchDestination::Style, RequestMode::NoCors, &crossSite, "/style.css?t=9", 9, "style", "no-cors", "cross-site"},
        {FetchDestination::Model, RequestMode::Cors, &crossSite, "/cors?allow=*&t=42", 42, "model", "cors", "cross-site"},
        {FetchDestination::Image, RequestMode::NoCors, &sameOrigin, "/img.png?t=16", 16, "image", "no-cors", "same-origin"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.uri);
        FetchRequest r = SubResource(k.destination, *k.initiator, k.mode);
        // As in the mode test, the wildcard answer is only valid without credentials.
        if (k.mode == RequestMode::Cors) r.credentials = kCredentialsOmit;
        Fetched f = RunFetch(*e, FetchRowsServer().Http(k.uri), r);
        ASSERT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
        EXPECT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
        const std::string_view text = e->FieldSlotText(k.slot);
        EXPECT_NE(text.find("sec-fetch-dest: " + k.dest + "\r\n"), std::string_view::npos) << text;
        EXPECT_NE(text.find("sec-fetch-mode: " + k.modeToken + "\r\n"), std::string_view::npos) << text;
        EXPECT_NE(text.find("sec-fetch-site: " + k.site + "\r\n"), std::string_view::npos) << text;
        // This field belongs to navigations, so its presence would mean that a sub-resource was
        // sent with the fields of a document.
        EXPECT_EQ(text.find("sec-fetch-user"), std::string_view::npos) << text;
        const auto log = FetchRowsServer().Last(k.uri);
        EXPECT_EQ(log[kLogDest], k.dest);
        EXPECT_EQ(log[kLogMode], k.modeToken);
        EXPECT_EQ(log[kLogSite], k.site);
        e->Cancel(f.handle);
    }
}

TEST(FetchRows, IdleRowMemoryIsHandedBack) {
    FETCH_ROWS_NEED_SERVER();
    FetchRowsServer().Put("body.bin", std::string(300000, 'b'));
    auto e = Make(TestConfig(2, 2));
    ASSERT_TRUE(e);
    // The counters cover the whole category, not just this engine, so the test compares with a
    // starting value taken before the first fetch.
    const int64_t arenas = Q::ArenaCategoryStats(Q::ArenaFetchRows).liveArenas;
    Fetched f = RunFetch(*e, FetchRowsServer().Http("/body.bin"));
    ASSERT_EQ(e->State(f.handle), FetchRowState::Done);
    EXPECT_EQ(e->Body(f.handle).size(), 300000u);
    EXPECT_EQ(Q::ArenaCategoryStats(Q::ArenaFetchRows).liveArenas, arenas + 1);  // the row's body arena
    // A row still holding its body keeps its memory.
    EXPECT_EQ(e->ReleaseIdleRowMemory(), 0u);
    EXPECT_EQ(e->Body(f.handle).size(), 300000u);
    e->Cancel(f.handle);
    // Read after Cancel and right before the release, so the drop can be compared with the
    // returned number to the byte.
    const int64_t committed = Q::ArenaCategoryStats(Q::ArenaFetchRows).committedBytes;
    const uint64_t released = e->ReleaseIdleRowMemory();
    EXPECT_GE(released, 300000u);
    EXPECT_EQ(Q::ArenaCategoryStats(Q::ArenaFetchRows).committedBytes, committed - int64_t(released));
    // The arena is gone and not merely emptied: the count is back where it was before the first
    // fetch.
    EXPECT_EQ(Q::ArenaCategoryStats(Q::ArenaFetchRows).liveArenas, arenas);
    e->Idle();
    // There is nothing left to hand back, so a repeated release returns 0.
    EXPECT_EQ(e->ReleaseIdleRowMemory(), 0u);
    // The row is usable again: its body arena comes back on first use.
    Fetched again = RunFetch(*e, FetchRowsServer().Http("/body.bin"));
    ASSERT_EQ(e->State(again.handle), FetchRowState::Done);
    EXPECT_EQ(e->Body(again.handle).size(), 300000u);
}
