// nginx on loopback (plain and over TLS with the test root) sends a head with the typed
// fields its configuration names; the client fetches it and the head goes through a
// compact block into typed members. A request whose fields come from request
// composition reaches nginx with the composed values, which its access log shows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../Transport/TestPki.h"
#include "../HttpTestSupport.h"
#include "ClientHarness.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/Http1Head.h"
#include "Net/Http/HttpDate.h"
#include "Net/Http/RequestFields.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"
#include "Support/LoopbackPeers.h"
#include "Support/WaitFor.h"

namespace ClientTest {
namespace {

using namespace Http::Testing;

// The order of these variables is the order of the `|`-separated parts in the line FetchAndCheck
// compares, so both change together. The string lands inside single quotes in the nginx
// configuration and must not contain one.
const char kLogFields[] =
    "$http_accept|$http_accept_encoding|$http_accept_language|$http_user_agent|$http_sec_fetch_dest|"
    "$http_sec_fetch_mode|$http_sec_fetch_site|$http_sec_fetch_user|$http_priority|$http_upgrade_insecure_requests";

// Builds the page, the configuration and the nginx process in one constructor. Members are
// destroyed in reverse order, so `process` goes before the directory its root and log lie in.
struct FieldsServer {
    QvTest::ScratchDir dir{"brevanta-nginx-fields"};
    std::unique_ptr<QvTest::PeerProcess> process;

    bool tls = false;

    // certificate and key are PEM files; empty for plain HTTP only.
    FieldsServer(const std::string& certificate, const std::string& key) {
        dir.MakeDir("root");
        dir.Write("root/page.html", "<p>page</p>\n");
        const std::string root = dir / "root";
        // At server level: the fixture's own "access_log off" holds for the http level.
        const std::string log = "    access_log " + (dir / "fields.log") + " fields;\n";
        // These directives sit at http level so that the plain and the TLS server share them.
        // nginx inherits add_header only where the inner level has none of its own: a single
        // add_header inside a server block would drop all of these. Alt-Svc is in single quotes
        // because its value contains double quotes.
        std::string servers =
            std::string("  types { text/html html; }\n  log_format fields '") + kLogFields + "';\n"
            "  add_header Cache-Control \"public, max-age=600\";\n"
            "  add_header Set-Cookie \"sid=abc123; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/; HttpOnly\";\n"
            "  add_header Set-Cookie \"theme=dark; Expires=Thu, 22 Oct 2037 07:28:00 GMT; Secure; SameSite=Lax\";\n"
            "  add_header Strict-Transport-Security \"max-age=31536000; includeSubDomains\";\n"
            "  add_header Alt-Svc 'h3=\":8443\"; ma=3600';\n"
            "  add_header Permissions-Policy \"camera=(), geolocation=(self), fullscreen=*\";\n"
            "  add_header Referrer-Policy \"strict-origin-when-cross-origin\";\n"
            "  add_header X-Frame-Options \"SAMEORIGIN\";\n"
            "  add_header X-Content-Type-Options \"nosniff\";\n"
            "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + root + ";\n" + log + "  }\n";
        // Set before the process starts, since it decides both whether the second server block is
        // written and how many ports are requested; the two have to agree.
        tls = !certificate.empty();
        if (tls)
            servers += "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n    ssl_protocols TLSv1.3;\n"
                       "    ssl_certificate " + certificate + ";\n    ssl_certificate_key " + key +
                       ";\n    root " + root + ";\n" + log + "  }\n";
        process = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir.path, servers, tls ? 2 : 1));
    }
    // Port 1 exists only when `tls` is true, so check that before calling this.
    std::string TlsUrl(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(process->Port(1)) + path;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(process->Port(0)) + path;
    }
    // The access log's lines once it has `count` of them (nginx writes after the response).
    std::vector<std::string> Log(size_t count) const {
        std::vector<std::string> lines;
        // Each poll rereads the whole file into `lines`. The wait's own result is not used: on a
        // timeout the last, shorter read is returned and the caller's size check reports it.
        QvTest::WaitFor([&] { return (lines = QvTest::WrittenLines(dir / "fields.log")).size() >= count; },
                        QvTest::kBackgroundDeadline, std::chrono::milliseconds(10));
        return lines;
    }
};

// Not in the order they are sent: the log shows them as "br, deflate, gzip, zstd".
const std::string_view kCodings[] = {"gzip", "deflate", "br", "zstd"};
// Weights are in thousandths. 1000 is written without a q parameter and 900 becomes "q=0.9",
// giving "en-US, en;q=0.9".
const Http::AcceptedLanguage kLanguages[] = {{"en-US", 1000}, {"en", 900}};

// One fetch of the page with composed request fields; `logged` is the access log's line
// count after it.
void FetchAndCheck(const FieldsServer& server, Harness& h, const std::string& url, size_t logged) {
    // The request fields: composed, kept as a block, decoded and written as HTTP/1 text.
    Http::RequestFieldInputs in;
    in.method = "GET";
    in.target = "/page.html";
    in.destination = uint8_t(Http::RequestDestination::Document);
    // The numeric codes here can be read off the expected log line: mode 3 arrives as "navigate",
    // site 3 as "none", userActivated 1 as "?1" and urgency 0 as "u=0".
    in.mode = 3;
    in.site = 3;
    in.userActivated = 1;
    in.urgency = 0;
    in.codings = kCodings;
    in.languages = kLanguages;
    in.userAgent = "Brevanta/1.0 (test)";
    OwnedWriter values(4096), block(4096), head(4096);
    OwnedStore scratch(512);
    ASSERT_TRUE(Http::ComposeRequestBlock(in, values.writer, scratch.store, block.writer));
    OwnedFields requestMemory(8192, 64, 64);
    Http::RequestRecord request;
    // The record's field lists live in `requestMemory`, so it is attached before decoding and has
    // to outlast the record.
    requestMemory.Attach(request.fields);
    // The record points into the block, so the block's bytes outlive it.
    const std::vector<uint8_t> requestBlock = block.Bytes();
    ASSERT_TRUE(Http::DecodeRequestBlock(requestBlock, request));
    ASSERT_TRUE(Http::WriteHttp1RequestHead(request, head.writer));
    const std::string requestHead = head.Text();
    std::vector<Http::FieldLine> extraStorage(32);
    // Skips the request line by starting after the first CRLF, because the client writes its own
    // from the URL and method; only the field lines are passed on.
    auto parsed = Http::ParseHttp1FieldBlock(std::string_view(requestHead).substr(requestHead.find("\r\n") + 2),
                                             extraStorage);
    ASSERT_TRUE(parsed.has_value()) << requestHead;
    const std::span<const Http::FieldLine> extra(extraStorage.data(), parsed->count);

    // `o` is filled in while RunAll drives the transfer, so nothing in it is read before that
    // returns.
    Outcome& o = h.Get(url, "GET", extra);
    ASSERT_TRUE(h.RunAll());
    ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
    ASSERT_EQ(o.code, 200);
    EXPECT_EQ(o.body, "<p>page</p>\n");

    const std::vector<std::string> log = server.Log(logged);
    // `logged` is cumulative, as both servers append to the same file: 1 after the plain fetch, 2
    // after the TLS one. Equality also catches a request that was sent twice.
    ASSERT_EQ(log.size(), logged) << "nginx did not log the request";
    EXPECT_EQ(log.back(),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8|br, deflate, gzip, zstd|"
              "en-US, en;q=0.9|Brevanta/1.0 (test)|document|navigate|none|?1|u=0|1");

    // The response head as the client received it, through a block into a record.
    std::vector<Http::FieldLine> lines;
    for (const auto& [name, value] : o.fields) lines.push_back({name, value});
    Http::EncoderContext context;
    // Fields on this list are left out while encoding, which is why the Server check near the end
    // expects nothing.
    context.drop = Http::UnkeptResponseFields();
    context.hasDropList = true;
    OwnedWriter responseBlock(1 << 16);
    ASSERT_TRUE(Http::EncodeResponseBlock(o.code, lines, context, scratch.store, responseBlock.writer));
    OwnedFields responseMemory(8192, 64, 64);
    Http::ResponseRecord r;
    responseMemory.Attach(r.fields);
    // Kept in a named vector because the decoded record points into these bytes through all the
    // checks below.
    const std::vector<uint8_t> responseBytes = responseBlock.Bytes();
    ASSERT_TRUE(Http::DecodeResponseBlock(responseBytes, r));

    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.hasDate, 1);
    // Date, ETag and Last-Modified differ from run to run, so they are compared with the received
    // text rather than with constants.
    EXPECT_EQ(r.date, *Http::ParseHttpDateNow(o.Field("Date")));
    EXPECT_EQ(r.cacheControl.maxAge, 600u);
    EXPECT_EQ(r.contentType.mediaType, *Http::MediaTypeByName("text/html"));
    // "<p>page</p>\n" is 3 + 4 + 4 + 1 = 12 bytes.
    EXPECT_EQ(r.contentLength, 12u);
    // Zero means no ETag; any other value is a reference that StringAt resolves.
    ASSERT_NE(r.etag, 0u);
    EXPECT_EQ(*r.fields.StringAt(r.etag), o.Field("ETag"));
    EXPECT_EQ(r.lastModified, *Http::ParseHttpDateNow(o.Field("Last-Modified")));
    // The two Set-Cookie lines stay separate entries, in configuration order.
    ASSERT_EQ(r.fields.cookieCount, 2u);
    EXPECT_EQ(r.fields.TextAt(r.fields.cookies[0].name), "sid");
    EXPECT_EQ(r.fields.TextAt(r.fields.cookies[0].value), "abc123");
    EXPECT_EQ(r.fields.cookies[0].expires, 2139722880);  // Wed, 21 Oct 2037 07:28:00 GMT
    EXPECT_EQ(r.fields.TextAt(r.fields.cookies[1].name), "theme");
    EXPECT_EQ(r.fields.cookies[1].expires, 2139722880 + 86400);
    // max-age is stored shifted left by two, with the lowest bit set for includeSubDomains:
    // 31536000 * 4 + 1 = 126144001.
    EXPECT_EQ(r.hsts, (31536000ull << 2) | 1);
    ASSERT_EQ(r.fields.altSvcCount, 1u);
    EXPECT_EQ(r.fields.altSvc[0].alpn, Http::kAlpnH3);
    EXPECT_EQ(r.fields.altSvc[0].port, 8443);
    EXPECT_EQ(r.fields.altSvc[0].maxAge, 3600u);
    ASSERT_EQ(r.fields.permissionsCount, 3u);
    EXPECT_EQ(*Http::PermissionsFeatureName(r.fields.permissions[0].feature), "camera");
    // Entries keep the order of the header: index 1 is geolocation=(self) and index 2 is
    // fullscreen=*.
    EXPECT_EQ(r.fields.permissions[1].kind, Http::kAllowSelf);
    EXPECT_EQ(r.fields.permissions[2].kind, Http::kAllowAll);
    EXPECT_EQ(*Http::ReferrerPolicyName(r.referrerPolicy), "strict-origin-when-cross-origin");
    EXPECT_EQ(r.frameOption, 2);
    EXPECT_EQ(r.noSniff, 1);
    // nginx's Server line is left out; Accept-Ranges has no codec.
    EXPECT_FALSE(r.fields.Has(*Http::FieldRegistry::Find("Server")));
    // Fields without a typed member end up in `entries`. The exact count means that configuring
    // another such header has to raise it.
    ASSERT_EQ(r.fields.entryCount, 1u);
    EXPECT_EQ(*Http::FieldRegistry::Name(r.fields.entries[0].id), "Accept-Ranges");
}

}  // namespace

TEST(NginxFieldCodecs, ConfiguredHeadBecomesTypedAndComposedFieldsArrive) {
    const TestPki::Pki& pki = TestPki::Get();
    FieldsServer server(pki.ok ? pki.Path("chain.pem") : "", pki.ok ? pki.Path("leaf.key") : "");
    // A missing nginx skips the test, whereas one that is present but does not start fails it.
    if (server.process->Missing()) GTEST_SKIP() << server.process->Failure();
    ASSERT_TRUE(server.process->Ready()) << server.process->Failure();
    {
        Harness h;
        FetchAndCheck(server, h, server.Url("/page.html"), 1);
    }
    // The plain fetch has already run here, so its failures still count when the TLS half is
    // skipped.
    if (!server.tls) GTEST_SKIP() << "no test PKI: the TLS server was not started";
    Net::TlsContext context;
    std::span<const uint8_t> anchor(pki.root);
    Net::TlsConfig c;
    c.trustMode = 1;
    c.verifier = 1;
    // The configuration holds a pointer to the local span, which in turn views pki.root; both must
    // be alive during Init.
    c.anchors = &anchor;
    c.anchorCount = 1;
    ASSERT_TRUE(context.Init(c).IsOk());
    // Only HTTP/1.1 is offered, matching the TLS server block, which does not enable HTTP/2.
    const uint16_t alpn[] = {Http::kAlpnHttp11};
    auto streams = Net::SecureStreams::Create(8, context, alpn);
    ASSERT_TRUE(streams.has_value());
    // The harness gets a raw pointer while `streams` keeps ownership. Declared last, it is
    // destroyed first, ahead of the streams and the context they were created from.
    Harness h(SmallSettings(), streams->get());
    FetchAndCheck(server, h, server.TlsUrl("/page.html"), 2);
}

}  // namespace ClientTest
