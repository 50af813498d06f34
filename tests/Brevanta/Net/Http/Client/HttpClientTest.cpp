// The HTTP client against a scripted loopback peer: framing over real sockets, the
// pool, reuse and retries, time-outs, redirects and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ClientHarness.h"
#include "Net/Http/AlpnIds.h"
#include "ScriptedHttpServer.h"

namespace ClientTest {
namespace {

using Core::Error;
using HttpPeer::Connection;
using HttpPeer::Ok;
using HttpPeer::Request;
using HttpPeer::Server;

// Serves every request on a connection with the handler's answer until it says stop.
Server::Handler Serve(Server*& self, std::function<bool(Connection&, const Request&)> answer) {
    return [&self, answer](Connection& c) {
        Request r;
        while (c.Read(r)) {
            self->Record(r);
            if (!answer(c, r)) return;
        }
    };
}

TEST(HttpClientLoopback, FramingCasesOverSockets) {
    struct Case {
        const char* name;
        std::string reply;
        std::string method;
        size_t piece;
        bool close;
        std::string error;
        std::string body;
        std::string trailers;
    } cases[] = {
        {"length", Ok("hello"), "GET", 0, false, "", "hello", ""},
        {"length byte by byte", Ok("hello world"), "GET", 1, false, "", "hello world", ""},
        {"chunked split", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\nX-T: 9\r\n\r\n",
         "GET", 1, false, "", "helloabc", "X-T=9;"},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nto the end", "GET", 3, true, "", "to the end", ""},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "HEAD", 0, false, "", "", ""},
        {"continue then final", "HTTP/1.1 100 Continue\r\n\r\n" + Ok("ok"), "GET", 2, false, "", "ok", ""},
        {"101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", "GET", 0, false, "InvalidStatusCode", "", ""},
        {"early close", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", "GET", 0, true, "ResponseIncomplete",
         "short", ""},
        {"closed before reply", "", "GET", 0, true, "ConnectionClosed", "", ""},
        {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", "GET", 0, false, "InvalidStatusCode", "", ""},
        {"obs-fold", "HTTP/1.1 200 OK\r\nA: 1\r\n b\r\n\r\n", "GET", 0, false, "InvalidStructure", "", ""},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1, 2\r\n\r\nx", "GET", 0, false,
         "ConflictingContentLength", "", ""},
    };
    for (const Case& c : cases) {
        Server* self = nullptr;
        Server server(Serve(self, [&](Connection& conn, const Request&) {
            conn.Send(c.reply, c.piece, c.piece ? 1 : 0);
            return !c.close;
        }));
        self = &server;
        Harness h;
        Outcome& o = h.Get(server.Url("/x"), c.method);
        ASSERT_TRUE(h.RunAll()) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(o.status.IsOk()) << c.name << " " << Core::ErrorName(o.status.code);
        } else {
            EXPECT_EQ(o.status.IsOk() ? "ok" : std::string(Core::ErrorName(o.status.code)), c.error) << c.name;
        }
        EXPECT_EQ(o.body, c.body) << c.name;
        EXPECT_EQ(o.trailers, c.trailers) << c.name;
    }
}

TEST(HttpClientLoopback, RequestHeadOnTheWire) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request&) {
        c.Send(Ok("k"));
        return true;
    }));
    self = &server;
    Harness h;
    std::vector<FieldLine> extra = {{"accept", "*/*"}, {"Connection", "close"}, {"x-a", "1"}, {"user-agent", "t"}};
    std::string body = "";
    h.Get(server.Url("/p?q=1#frag"), "POST", extra, &body);
    ASSERT_TRUE(h.RunAll());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].head,
              "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                  "\r\nConnection: keep-alive\r\nContent-Length: 0\r\nUser-Agent: t\r\nAccept: */*\r\nx-a: 1\r\n\r\n");
}

TEST(HttpClientLoopback, KeepAliveReuseAndHttp10) {
    struct Case {
        std::string reply;
        int connections;
        uint8_t minor;
    } cases[] = {
        {Ok("a"), 1, 1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", 2, 0},  // no keep-alive: a new connection each time
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\na", 1, 0},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\na", 2, 1},
    };
    for (const Case& c : cases) {
        Server* self = nullptr;
        Server server(Serve(self, [&](Connection& conn, const Request&) {
            conn.Send(c.reply);
            return true;
        }));
        self = &server;
        Harness h;
        Outcome& first = h.Get(server.Url("/1"));
        ASSERT_TRUE(h.RunAll());
        EXPECT_EQ(first.minor, c.minor);
        Outcome& second = h.Get(server.Url("/2"));
        ASSERT_TRUE(h.RunAll());
        EXPECT_TRUE(first.status.IsOk() && second.status.IsOk());
        EXPECT_EQ(server.Accepted(), c.connections) << c.reply;
        EXPECT_EQ(h.client->Counters().connectionsOpened, uint64_t(c.connections));
    }
}

TEST(HttpClientLoopback, SixConnectionsPerOriginSeventhWaits) {
    std::atomic<int> release{0};
    Server* self = nullptr;
    Server server(Serve(self, [&](Connection& c, const Request&) {
        while (release.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        c.Send(Ok("r"));
        return true;
    }));
    self = &server;
    Harness h;
    for (int i = 0; i < 7; ++i) h.Get(server.Url("/" + std::to_string(i)));
    ASSERT_TRUE(h.Run([&] { return server.Accepted() == 6; }));
    for (int i = 0; i < 20; ++i) h.Turn(2);
    EXPECT_EQ(server.Accepted(), 6);
    EXPECT_EQ(h.client->OpenConnectionsTo("127.0.0.1", server.Port()), 6u);
    release = 1;
    ASSERT_TRUE(h.RunAll());
    for (const Outcome& o : h.outcomes) EXPECT_TRUE(o.status.IsOk());
    EXPECT_EQ(server.Accepted(), 6);  // the seventh took a connection that went idle
    EXPECT_EQ(server.MaxOpen(), 6);
}

TEST(HttpClientLoopback, EvictsLeastRecentlyUsedIdleAcrossOrigins) {
    Server* sa = nullptr;
    Server* sb = nullptr;
    Server* sc = nullptr;
    auto ok = [](Connection& c, const Request&) {
        c.Send(Ok("x"));
        return true;
    };
    Server a(Serve(sa, ok)), b(Serve(sb, ok)), c(Serve(sc, ok));
    sa = &a;
    sb = &b;
    sc = &c;
    HttpClientSettings s = SmallSettings();
    s.max_connections = 2;
    Harness h(s);
    h.Get(a.Url("/"));
    ASSERT_TRUE(h.RunAll());
    h.Get(b.Url("/"));
    ASSERT_TRUE(h.RunAll());
    h.Get(a.Url("/again"));  // a is now the more recently used
    ASSERT_TRUE(h.RunAll());
    h.Get(c.Url("/"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(h.client->OpenConnectionsTo("127.0.0.1", a.Port()), 1u);
    EXPECT_EQ(h.client->OpenConnectionsTo("127.0.0.1", b.Port()), 0u);
    EXPECT_EQ(h.client->OpenConnectionsTo("127.0.0.1", c.Port()), 1u);
    EXPECT_EQ(h.client->Counters().idleEvicted, 1u);
    for (const Outcome& o : h.outcomes) EXPECT_TRUE(o.status.IsOk());
}

TEST(HttpClientHandles, BudgetStaleHandlesAndSettings) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request&) {
        c.Send(Ok("x"));
        return true;
    }));
    self = &server;
    HttpClientSettings s = SmallSettings();
    s.max_requests = 2;
    Harness h(s);
    Outcome o1, o2, o3;
    auto h1 = h.Start(o1, server.Url("/1"));
    auto h2 = h.Start(o2, server.Url("/2"));
    ASSERT_TRUE(h1 && h2);
    EXPECT_EQ(h.Start(o3, server.Url("/3")).error(), Error::CountOverBudget);
    ASSERT_TRUE(h.Run([&] { return o1.done && o2.done; }));
    auto h3 = h.Start(o3, server.Url("/3"));
    ASSERT_TRUE(h3);
    const RequestHandle old = (*h3 & 0xFFFF) == (*h1 & 0xFFFF) ? *h1 : *h2;
    EXPECT_EQ(*h3 & 0xFFFF, old & 0xFFFF);
    EXPECT_EQ(*h3 >> 16, (old >> 16) + 1);
    h.client->Cancel(old);  // stale: does nothing
    h.client->Cancel(0xFFFF);
    EXPECT_EQ(h.client->Url(old), "");
    EXPECT_NE(h.client->Url(*h3), "");
    ASSERT_TRUE(h.Run([&] { return o3.done; }));
    EXPECT_TRUE(o3.status.IsOk());
    Outcome tls;
    EXPECT_EQ(h.Start(tls, "https://127.0.0.1/").error(), Error::UnsupportedScheme);
    EXPECT_EQ(h.Start(tls, "ftp://127.0.0.1/").error(), Error::UnsupportedScheme);

    Net::SystemResolver r;
    auto bad = [&](auto change) {
        HttpClientSettings b;
        change(b);
        return HttpClient::Create(b, h.pump.get(), &r, nullptr).error();
    };
    EXPECT_EQ(bad([](auto& b) { b.max_url_length = 63; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](auto& b) { b.request_buffer_size = 255; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](auto& b) { b.response_buffer_size = 1023; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](auto& b) { b.max_connections = 65536; }), Error::CountOverBudget);
    EXPECT_EQ(bad([](auto& b) { b.max_requests = 0; }), Error::CountOverBudget);
}

TEST(HttpClientHandles, CancelClosesTheExchange) {
    std::atomic<bool> closed{false};
    Server server([&](Connection& c) {
        Request r;
        if (c.Read(r)) closed = c.WaitForClose();
    });
    Harness h;
    Outcome o;
    auto handle = h.Start(o, server.Url("/slow"));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(h.Run([&] { return server.Accepted() == 1 && h.client->ConnectionOf(*handle) >= 0 &&
                                   h.client->ConnectionStateAt(uint32_t(h.client->ConnectionOf(*handle))) ==
                                       Http::ConnectionExchange; }));
    h.client->Cancel(*handle);
    EXPECT_TRUE(h.Run([&] { return closed.load(); })) << "the cancelled request's connection stayed open";
    EXPECT_FALSE(o.done);  // no completion for a cancelled request
    EXPECT_EQ(h.client->Counters().activeRequests, 0u);
    EXPECT_EQ(h.client->Counters().openConnections, 0u);
}

// The server answers the first request, then takes the second and closes without a
// byte: a GET goes again once on a new connection, a POST fails.
TEST(HttpClientLoopback, ClosedKeepAliveConnectionRetriesGetOnly) {
    for (std::string method : {"GET", "POST"}) {
        Server* self = nullptr;
        Server server([&](Connection& c) {
            Request r;
            if (c.Index() == 0) {
                if (!c.Read(r)) return;
                self->Record(r);
                c.Send(Ok("first"));
                if (c.Read(r)) self->Record(r);  // then close silently
                return;
            }
            while (c.Read(r)) {
                self->Record(r);
                c.Send(Ok("again"));
            }
        });
        self = &server;
        Harness h;
        Outcome& first = h.Get(server.Url("/1"));
        ASSERT_TRUE(h.RunAll());
        EXPECT_TRUE(first.status.IsOk());
        std::string body = "payload";
        Outcome& second = h.Get(server.Url("/2"), method, {}, &body);
        ASSERT_TRUE(h.RunAll());
        if (method == "GET") {
            EXPECT_TRUE(second.status.IsOk());
            EXPECT_EQ(second.body, "again");
            EXPECT_EQ(server.Accepted(), 2);
            EXPECT_EQ(server.Requests().size(), 3u);
        } else {
            EXPECT_FALSE(second.status.IsOk());
            EXPECT_EQ(second.status.code, Error::ConnectionClosed);
            EXPECT_EQ(server.Accepted(), 1);
        }
    }
}

TEST(HttpClientLoopback, ExchangeTimeOutEvenWhileBytesArrive) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request&) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        c.Send(std::string(100, 'z'), 1, 20);  // two seconds of drip
        return false;
    }));
    self = &server;
    HttpClientSettings s = SmallSettings();
    s.exchange_timeout_us = 300'000;
    Harness h(s);
    Outcome& o = h.Get(server.Url("/drip"));
    const uint64_t start = Net::SteadyClockMicros();
    ASSERT_TRUE(h.RunAll(5000));
    EXPECT_EQ(o.status.code, Error::TimedOut);
    EXPECT_FALSE(o.status.IsOk());
    EXPECT_FALSE(o.body.empty());
    EXPECT_LT(Net::SteadyClockMicros() - start, 1'500'000u);
}

TEST(HttpClientLoopback, MalformedResponseFailsOnlyItsRequest) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request& r) {
        if (r.target == "/bad")
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n");
        else
            c.Send(Ok("good"));
        return r.target != "/bad";
    }));
    self = &server;
    Harness h;
    Outcome& bad = h.Get(server.Url("/bad"));
    Outcome& good = h.Get(server.Url("/good"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(bad.status.code, Error::InvalidContentLength);
    EXPECT_FALSE(bad.status.IsOk());
    EXPECT_TRUE(good.status.IsOk());
    EXPECT_EQ(good.body, "good");
    Outcome& after = h.Get(server.Url("/after"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_TRUE(after.status.IsOk());
}

TEST(HttpClientLoopback, DataCallbackErrorStopsTheRequest) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request&) {
        c.Send(Ok(std::string(1000, 'd')));
        return true;
    }));
    self = &server;
    Harness h;
    Outcome& o = h.Get(server.Url("/"));
    o.stopAfterData = true;
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(o.status.code, Error::DecodedContentOverBudget);
}

// /r/N redirects to /r/N-1 with the status the query names; /r/0 answers.
Server::Handler Redirector(Server*& self, std::string otherOrigin = "") {
    return Serve(self, [otherOrigin](Connection& c, const Request& r) {
        if (r.target.rfind("/r/", 0) == 0) {
            const int n = std::stoi(r.target.substr(3));
            std::string status = "302";
            if (size_t q = r.target.find("?s="); q != std::string::npos) status = r.target.substr(q + 3, 3);
            if (n > 0) {
                std::string next = "/r/" + std::to_string(n - 1) + (status != "302" ? "?s=" + status : "");
                c.Send("HTTP/1.1 " + status + " Moved\r\nLocation: " + next + "\r\nContent-Length: 4\r\n\r\nmove");
                return true;
            }
        }
        if (r.target == "/ftp") {
            c.Send("HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        if (r.target == "/bad-location") {
            c.Send("HTTP/1.1 302 Moved\r\nLocation: http://[zz/\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        if (r.target == "/no-location") {
            c.Send("HTTP/1.1 301 Moved\r\nContent-Length: 2\r\n\r\nhi");
            return true;
        }
        if (r.target == "/away") {
            c.Send("HTTP/1.1 302 Moved\r\nLocation: " + otherOrigin + "\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        c.Send(Ok(r.method + " " + r.target + " " + r.body));
        return true;
    });
}

TEST(HttpClientRedirects, TwentyFollowedTwentyFirstRefused) {
    Server* self = nullptr;
    Server server([&](Connection& c) { Redirector(self)(c); });
    self = &server;
    Harness h;
    Outcome& twenty = h.Get(server.Url("/r/20"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_TRUE(twenty.status.IsOk());
    EXPECT_EQ(twenty.body, "GET /r/0 ");
    EXPECT_EQ(twenty.redirects, 20);
    EXPECT_EQ(twenty.heads, 1);
    Outcome& more = h.Get(server.Url("/r/21"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(more.status.code, Error::TooManyRedirects);
    EXPECT_FALSE(more.status.IsOk());
    EXPECT_EQ(more.heads, 0);
    EXPECT_EQ(more.body, "");
    EXPECT_LE(server.Accepted(), 2);  // redirects ride the kept connection
}

TEST(HttpClientRedirects, MethodRewriting) {
    Server* self = nullptr;
    Server server([&](Connection& c) { Redirector(self)(c); });
    self = &server;
    struct Case {
        const char* status;
        const char* method;
        std::string want;
    } cases[] = {
        {"301", "POST", "GET /r/0?s=301 "},   {"302", "POST", "GET /r/0 "},
        {"303", "POST", "GET /r/0?s=303 "},   {"303", "PUT", "GET /r/0?s=303 "},
        {"307", "POST", "POST /r/0?s=307 data"}, {"308", "POST", "POST /r/0?s=308 data"},
        {"301", "PUT", "PUT /r/0?s=301 data"},
    };
    for (const Case& c : cases) {
        Harness h;
        std::string body = "data";
        std::vector<FieldLine> extra = {{"Content-Type", "text/plain"}};
        std::string url = server.Url(std::string("/r/1") + (std::string(c.status) != "302" ? "?s=" + std::string(c.status) : ""));
        Outcome& o = h.Get(url, c.method, extra, &body);
        ASSERT_TRUE(h.RunAll());
        EXPECT_EQ(o.body, c.want) << c.status << c.method;
        const auto reqs = server.Requests();
        const bool rewritten = std::string(c.want).rfind("GET", 0) == 0;
        EXPECT_EQ(reqs.back().Field("content-type") == "\x01", rewritten) << c.status << c.method;
        EXPECT_EQ(reqs.back().Field("content-length") == "\x01", rewritten) << c.status << c.method;
    }
    Harness h;
    Outcome& head = h.Get(server.Url("/r/1?s=303"), "HEAD");
    ASSERT_TRUE(h.RunAll());
    EXPECT_TRUE(head.status.IsOk());
    EXPECT_EQ(server.Requests().back().method, "HEAD");
}

TEST(HttpClientRedirects, BadTargetsAndPlainThreeHundreds) {
    Server* self = nullptr;
    Server server([&](Connection& c) { Redirector(self)(c); });
    self = &server;
    Harness h;
    Outcome& ftp = h.Get(server.Url("/ftp"));
    Outcome& bad = h.Get(server.Url("/bad-location"));
    Outcome& none = h.Get(server.Url("/no-location"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(ftp.status.code, Error::UnsupportedScheme);
    EXPECT_EQ(bad.status.code, Error::InvalidRedirect);
    EXPECT_FALSE(ftp.status.IsOk() || bad.status.IsOk());
    EXPECT_TRUE(none.status.IsOk());
    EXPECT_EQ(none.code, 301);
    EXPECT_EQ(none.body, "hi");
}

TEST(HttpClientRedirects, CrossOriginKeepsAuthorizationOffOnTheWayBack) {
    Server* sa = nullptr;
    Server* sb = nullptr;
    std::string backToA;
    Server b([&](Connection& c) { Redirector(sb, backToA)(c); });
    sb = &b;
    Server a([&](Connection& c) { Redirector(sa, b.Url("/away"))(c); });
    sa = &a;
    backToA = a.Url("/home");
    Harness h;
    std::vector<FieldLine> extra = {{"Authorization", "Bearer secret"}};
    h.outcomes.emplace_back();
    Outcome& o = h.outcomes.back();
    o.provided = {{"authorization", "Bearer again"}};
    ASSERT_TRUE(h.Start(o, a.Url("/away"), "GET", extra));
    ASSERT_TRUE(h.RunAll());
    EXPECT_TRUE(o.status.IsOk());
    EXPECT_EQ(o.body, "GET /home ");
    const auto ra = a.Requests();
    ASSERT_EQ(ra.size(), 2u);
    EXPECT_NE(ra[0].Field("authorization"), "\x01");
    EXPECT_EQ(ra[1].Field("authorization"), "\x01");
    ASSERT_EQ(b.Requests().size(), 1u);
    EXPECT_EQ(b.Requests()[0].Field("authorization"), "\x01");
}

TEST(HttpClientAltSvc, IgnoredOverPlainHttp) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request&) {
        c.Send(Ok("x", "Alt-Svc: h3=\":443\"; ma=3600\r\n"));
        return true;
    }));
    self = &server;
    Harness h;
    Outcome& o = h.Get(server.Url("/"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_TRUE(o.status.IsOk());
    EXPECT_EQ(o.Field("Alt-Svc"), "h3=\":443\"; ma=3600");
    EXPECT_EQ(h.client->AltSvc().CountUsed(), 0u);
    EXPECT_EQ(h.client->AltSvc().Lookup("127.0.0.1", server.Port(), h.client->SteadySeconds()).alpn, 0);
}

}  // namespace
}  // namespace ClientTest

namespace ClientTest {
namespace {

std::atomic<uint64_t> gClockOffset{0};
uint64_t HttpClientShiftedClock() { return Net::SteadyClockMicros() + gClockOffset.load(); }

// The client's HTTP/3-broken mark lives 86,400 seconds of the network clock; the clock
// is the pump's, so a shifted clock moves the mark past its expiry.
TEST(HttpClientAltSvc, Http3BrokenMarkExpiresWithTheClock) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request&) {
        c.Send(Ok("x"));
        return true;
    }));
    self = &server;
    Net::PumpConfig p;
    p.maxSockets = 8;
    p.chunkSize = 16384;
    p.chunkCount = 64;
    p.maxTimers = 16;
    p.maxEvents = 64;
    p.clock = HttpClientShiftedClock;
    auto pump = Net::SocketPump::Create(p);
    ASSERT_TRUE(pump.has_value());
    Net::SystemResolver resolver;
    auto client = HttpClient::Create(SmallSettings(), pump->get(), &resolver, nullptr);
    ASSERT_TRUE(client.has_value());
    Outcome o;
    Http::HttpRequestSpec spec;
    const std::string url = server.Url("/");
    spec.url = url;
    spec.user = reinterpret_cast<uint64_t>(&o);
    spec.callbacks = Callbacks();
    ASSERT_TRUE((*client)->Open(spec));
    const uint64_t end = Net::SteadyClockMicros() + 5'000'000;
    while (!o.done && Net::SteadyClockMicros() < end) {
        (*client)->Flush();
        if ((*pump)->Poll(5)) (*client)->OnPumpEvents((*pump)->Events());
        (*client)->Flush();
    }
    ASSERT_TRUE(o.status.IsOk());
    ASSERT_EQ((*client)->ConnectionStateAt(0), Http::ConnectionIdle);
    Http::AltSvcParse h3;
    h3.alternatives[0] = {Http::kAlpnH3, server.Port(), 86400};
    h3.count = 1;
    const int64_t now = (*client)->SteadySeconds();
    (*client)->AltSvc().Apply("127.0.0.1", server.Port(), h3, now);
    EXPECT_EQ((*client)->AltSvc().Lookup("127.0.0.1", server.Port(), now).alpn, Http::kAlpnH3);
    (*client)->MarkHttp3Broken(0, Error::TimedOut);
    EXPECT_EQ((*client)->Counters().http3Failures, 1u);
    EXPECT_EQ((*client)->Counters().firstHttp3Failure, Error::TimedOut);
    (*client)->MarkHttp3Broken(0, Error::QuicCryptoFailed);
    EXPECT_EQ((*client)->Counters().firstHttp3Failure, Error::TimedOut);  // the first one is kept
    EXPECT_TRUE((*client)->AltSvc().IsBroken("127.0.0.1", server.Port(), (*client)->SteadySeconds()));
    EXPECT_EQ((*client)->AltSvc().Lookup("127.0.0.1", server.Port(), (*client)->SteadySeconds()).alpn, 0);
    gClockOffset = uint64_t(86399) * 1'000'000;
    EXPECT_TRUE((*client)->AltSvc().IsBroken("127.0.0.1", server.Port(), (*client)->SteadySeconds()));
    gClockOffset = uint64_t(86401) * 1'000'000;
    EXPECT_FALSE((*client)->AltSvc().IsBroken("127.0.0.1", server.Port(), (*client)->SteadySeconds()));
    gClockOffset = 0;
}

}  // namespace
}  // namespace ClientTest

namespace ClientTest {
namespace {

TEST(HttpClientLoopback, HostsThatEndInANumberReachTheServerAsAddresses) {
    Server* self = nullptr;
    Server server(Serve(self, [](Connection& c, const Request&) {
        c.Send(Ok("here"));
        return true;
    }));
    self = &server;
    const std::string port = std::to_string(server.Port());
    const char* hosts[] = {"0x7f.1", "2130706433", "127.1", "0177.0.0.01"};
    Harness h;
    for (const char* host : hosts) {
        Outcome& o = h.Get(std::string("http://") + host + ":" + port + "/n");
        ASSERT_TRUE(h.RunAll(5000)) << host;
        ASSERT_TRUE(o.status.IsOk()) << host << " " << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.body, "here");
    }
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), std::size(hosts));
    for (const Request& r : seen) EXPECT_EQ(r.Field("host"), "127.0.0.1:" + port);
    // A last part too large is no address and no name: Open refuses it.
    Outcome o;
    auto refused = h.Start(o, "http://127.0.0.256:" + port + "/");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::InvalidStructure);
}

}  // namespace
}  // namespace ClientTest
