// Hostile and malformed responses from a scripted loopback peer fail only their own row:
// the next fetch on the same engine succeeds. A pending error stops the exchange before a
// redirect is followed, and no StepRow error takes a row.
#include <gtest/gtest.h>

#include "../Http/Client/ScriptedHttpServer.h"
#include "FetchTestSupport.h"

using namespace FetchTest;
using Core::Error;

namespace {

// Answers each request on a connection with the script for its target ("/0", "/1", ...),
// or a plain page.
struct Scripts {
    std::vector<std::string> answers;
    HttpPeer::Server server;
    explicit Scripts(std::vector<std::string> a)
        : answers(std::move(a)), server([this](HttpPeer::Connection& c) {
              HttpPeer::Request r;
              while (c.Read(r)) {
                  server.Record(r);
                  const size_t i = r.target.size() > 1 ? size_t(std::atoi(r.target.c_str() + 1)) : answers.size();
                  if (r.target.rfind("/ok", 0) == 0 || i >= answers.size()) {
                      c.Send(HttpPeer::Ok("fine\n"));
                      continue;
                  }
                  c.Send(answers[i]);
                  return;  // hostile answers end the connection
              }
          }) {}
};

}  // namespace

TEST(FetchBadInput, AHostileResponseFailsOnlyItsOwnRow) {
    ASSERT_TRUE(TestPki::Get().ok);
    const std::vector<std::string> answers = {
        "HTTP/1.1 abc\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Encoding: bogus\r\nContent-Length: 4\r\n\r\nbody",
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut short",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nbad\r\n",
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip\r\n"
        "Content-Length: 1\r\n\r\nx",
        "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'x') + "\r\nContent-Length: 1\r\n\r\nx",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
        "garbage that is not HTTP at all\r\n\r\n",
    };
    Scripts peer(answers);
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE("script " + std::to_string(i));
        Fetched bad = RunFetch(*e, peer.server.Url("/" + std::to_string(i)));
        ASSERT_NE(bad.handle, 0u) << Core::ErrorName(bad.refusal);
        EXPECT_EQ(e->State(bad.handle), FetchRowState::Failed);
        EXPECT_NE(e->Error(bad.handle), Error::NoError);
        EXPECT_TRUE(e->Body(bad.handle).empty());
        e->Cancel(bad.handle);
        Fetched good = RunFetch(*e, peer.server.Url("/ok" + std::to_string(i)));
        ASSERT_EQ(e->State(good.handle), FetchRowState::Done) << Core::ErrorName(e->Error(good.handle));
        EXPECT_EQ(Text(e->Body(good.handle)), "fine\n");
        e->Cancel(good.handle);
    }
    EXPECT_EQ(e->FreeRows(), 4u);
}

TEST(FetchBadInput, APendingErrorStopsTheRedirect) {
    ASSERT_TRUE(TestPki::Get().ok);
    // A CORS redirect response without Access-Control-Allow-Origin.
    Scripts peer({"HTTP/1.1 302 Found\r\nLocation: /ok-next\r\nContent-Length: 0\r\n\r\n"});
    auto e = Make(TestConfig());
    ASSERT_TRUE(e);
    const std::string page = "http://a.localhost:1/page.html";
    FetchRequest r = SubResource(FetchDestination::Image, page, RequestMode::Cors);
    r.credentials = kCredentialsOmit;
    Fetched f = RunFetch(*e, peer.server.Url("/0"), r);
    ASSERT_NE(f.handle, 0u);
    EXPECT_EQ(e->State(f.handle), FetchRowState::Failed);
    EXPECT_EQ(e->Error(f.handle), Error::CorsOriginNotAllowed);
    const auto requests = peer.server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Field("origin"), "http://a.localhost:1");
}

TEST(FetchBadInput, NoStepRowErrorTakesARow) {
    ASSERT_TRUE(TestPki::Get().ok);
    auto e = Make(TestConfig(2, 2));
    ASSERT_TRUE(e);
    const std::string page = "https://a.localhost/page.html";
    CspPolicySet csp;
    ASSERT_TRUE(csp.AddHeader("img-src 'self'", 0).IsOk());
    FetchRequest blocked = SubResource(FetchDestination::Image, page);
    blocked.csp = &csp;
    FetchRequest badIntegrity = SubResource(FetchDestination::Image, page);
    // A ninth valid hash is over the metadata's budget.
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "sha256-" + std::string(43, 'A') + "= ";
    badIntegrity.integrity = nine;
    FetchRequest sameOrigin = SubResource(FetchDestination::Image, page, RequestMode::SameOrigin);
    struct Case {
        std::string url;
        const FetchRequest* request;
    } cases[] = {
        {"ftp://a.localhost/x", nullptr},
        {"not a url", nullptr},
        {"http://" + std::string(300, 'h') + "/", nullptr},
        {"https://b.localhost/img.png", &blocked},
        {"https://b.localhost/img.png", &sameOrigin},
        {"https://a.localhost/img.png", &badIntegrity},
        {"http://127.0.0.1/" + std::string(8200, 'u'), nullptr},
    };
    const FetchRequest document;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url.substr(0, 40));
        auto h = e->StepRow(k.url, k.request ? *k.request : document);
        EXPECT_FALSE(h.has_value());
        EXPECT_EQ(e->FreeRows(), 2u);
        EXPECT_EQ(e->ActiveRows(), 0u);
    }
    EXPECT_EQ(e->LastBlockedCsp().directive_name, "img-src");
    EXPECT_EQ(e->LastBlockedCsp().policy_text, "img-src 'self'");
    EXPECT_EQ(e->LastBlockedCsp().policy_index, 0);
    EXPECT_EQ(e->LastBlockedCsp().disposition, 0);
}
