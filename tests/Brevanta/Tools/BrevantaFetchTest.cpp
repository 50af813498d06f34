// brevanta-fetch as it ships, run as a program against nginx on loopback over HTTP/1.1,
// HTTP/1.1 on TLS 1.3 and HTTP/2 and against caddy over HTTP/3, with the test root as its
// only anchor, and against unbound as its resolver: the body alone on standard output (or
// in the -o file), the head with -i, the request and timings with -v on standard error,
// cookies kept in curl's file format, the cache folder, compressed bodies decoded.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Transport/Digest.h"
#include "Support/LoopbackPeers.h"

namespace {

using namespace Oskeldar::Brevanta;

// Takes the tool from the folder of the running test binary, so /b/tests/x gives
// /b/tests/brevanta-fetch whatever the working directory is. If the link can't be read, the bare
// name is returned, and execv does not search PATH for it.
std::string ToolPath() {
    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "brevanta-fetch";
    std::string dir(self, size_t(n));
    return dir.substr(0, dir.rfind('/')) + "/brevanta-fetch";
}

// What one run left behind. A status of -1 means the pipes could not be made or the tool was ended
// by a signal, so it never matches an expected exit code.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs the tool with the arguments; stdout and stderr kept apart.
ToolRun Fetch(const std::vector<std::string>& args) {
    ToolRun r;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child's descriptors 1 and 2 are redirected; the test's own output is untouched.
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // execv wants writable char pointers and a null at the end, while args is const. The
        // pointers lead into argv and tool, so both must live until the exec.
        std::vector<std::string> argv = args;
        const std::string tool = ToolPath();
        std::vector<char*> p{const_cast<char*>(tool.c_str())};
        for (auto& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        execv(tool.c_str(), p.data());
        // Reached only when execv fails. _exit keeps the forked copy of the test process from
        // running exit handlers or flushing buffers it shares with the parent; 127 is the shell's
        // status for a command that could not be run.
        _exit(127);
    }
    // The parent must drop its write ends, or read would never report end of file and the drains
    // would hang.
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd, std::string& into) {
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, size_t(n));
        close(fd);
    };
    // Both pipes are emptied at the same time. Reading one to its end first could deadlock: a tool
    // blocked on a full standard error pipe would never close its standard output.
    std::thread t([&] { drain(err[0], r.err); });
    drain(out[0], r.out);
    t.join();
    int st = 0;
    // Waiting comes after both pipes have reached their end, so the tool can't be stuck writing
    // while the test waits for its exit.
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Files and servers are set up once for the whole suite and only read by the tests. Whatever a
// test writes goes to a scratch folder of its own, so the tests do not depend on their order.
struct FetchTool : ::testing::Test {
    static QvTest::ScratchDir* dir;
    static QvTest::PeerProcess* nginx;
    static QvTest::PeerProcess* caddy;
    // The 5 MiB body and the text are kept whole for comparison; of the two larger bodies only the
    // expected --digest line is kept.
    static std::string big, text, hugeDigest, longTextDigest;
    // 20 << 20 is 20971520 bytes, 4 MiB past the 16 MiB budget.
    static constexpr size_t kHuge = 20 << 20;
    static void SetUpTestSuite() {
        const TestPki::Pki& pki = TestPki::Get();
        dir = new QvTest::ScratchDir("brevanta-fetch");
        dir->MakeDir("root");
        dir->MakeDir("root/static");
        // The fixed seed gives the same bytes on each run, so a failure can be repeated. huge.bin
        // below continues the same sequence.
        std::mt19937 rng(7);
        big.assign(5 << 20, '\0');
        for (char& c : big) c = char(rng());
        dir->Write("root/big.bin", big);
        dir->Write("root/small.txt", "small\n");
        text.clear();
        // The loop stops with the first line that reaches 200000 bytes. The running number makes
        // each line different, so a lost or repeated piece shows up in the comparison.
        for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + " of a text that compresses\n";
        dir->Write("root/text.txt", text);
        dir->Write("root/static/kept.txt", "kept\n");
        // Past the browser's 16 MiB body budget: random bytes, and a text nginx gzips.
        {
            // The inner block frees both large strings as soon as they are written and digested.
            std::string huge(kHuge, '\0');
            for (char& c : huge) c = char(rng());
            dir->Write("root/huge.bin", huge);
            hugeDigest = DigestLine(huge);
            std::string lines;
            // 17 << 20 is 17825792 bytes, so the decoded text passes 16 MiB although its gzipped
            // form is far smaller.
            for (int i = 0; lines.size() < (17u << 20); ++i) lines += "row " + std::to_string(i) + " of a long text\n";
            dir->Write("root/long.txt", lines);
            longTextDigest = DigestLine(lines);
        }
        // Shared by both TLS servers. It turns no gzip on, so these servers send a file with its
        // content-length, which the --max-filesize test relies on.
        const std::string tls = "    ssl_protocols TLSv1.3;\n    ssl_certificate " + pki.Path("chain.pem") +
                                ";\n    ssl_certificate_key " + pki.Path("leaf.key") + ";\n    root " + (*dir / "root") +
                                ";\n";
        // The numbers in @PORT0@ to @PORT2@ are the server numbers Url takes: 0 plain HTTP, 1 TLS,
        // 2 TLS with HTTP/2. Only server 0 gzips, and it does so for all types, random bytes
        // included. /set gives one cookie with a lifetime and one without, /echo returns the
        // Cookie header it received, and the expiry on /static/ lets the cache test answer without
        // asking again.
        const std::string servers =
            "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + (*dir / "root") +
            ";\n    gzip on;\n    gzip_types *;\n    gzip_min_length 1;\n"
            "    location /moved { return 301 /small.txt; }\n"
            "    location /set { add_header Set-Cookie \"kept=1; Path=/; Max-Age=3600\"; "
            "add_header Set-Cookie \"session=2; Path=/\"; return 200 \"set\\n\"; }\n"
            "    location /echo { return 200 \"[$http_cookie]\\n\"; }\n"
            "    location /static/ { expires 10m; }\n  }\n"
            "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n" + tls + "  }\n"
            "  server {\n    listen 127.0.0.1:@PORT2@ ssl http2;\n" + tls + "  }\n";
        nginx = new QvTest::PeerProcess(QvTest::NginxSpec(*dir / "nginx", servers, 3));
        // Caddy serves the same root with the same certificate, so the same paths and expected
        // bodies hold for HTTP/3.
        caddy = new QvTest::PeerProcess(
            QvTest::CaddySpec(*dir / "caddy", pki.Path("chain.pem"), pki.Path("leaf.key"), "", *dir / "root"));
    }
    // What --digest prints for these bytes.
    static std::string DigestLine(const std::string& bytes) {
        const Net::Sha256Value v =
            Net::Sha256::Digest({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        std::string hex;
        // Two hex digits a byte, high half first: 0x3f gives "3f".
        for (uint8_t b : v) {
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        // The line holds length and hash, so a single string comparison checks both. For small.txt
        // it ends in "  6 bytes" and a newline.
        return "sha256 " + hex + "  " + std::to_string(bytes.size()) + " bytes\n";
    }
    // The servers go first, since their files lie in the scratch folder.
    static void TearDownTestSuite() {
        delete caddy;
        delete nginx;
        delete dir;
    }
    // Runs before each test, and a failed ASSERT here keeps the test body from running. A missing
    // PKI or tool is a failure, while nginx not being installed only skips.
    void SetUp() override {
        ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
        ASSERT_EQ(access(ToolPath().c_str(), X_OK), 0) << ToolPath() << " is not built";
        if (nginx->Missing()) GTEST_SKIP() << nginx->Failure();
        ASSERT_TRUE(nginx->Ready()) << nginx->Failure();
    }
    // Server 0 gives an http URL, any other an https one; the number is also the index of the
    // nginx port.
    static std::string Url(int server, const std::string& path) {
        return std::string(server ? "https" : "http") + "://127.0.0.1:" + std::to_string(nginx->Port(size_t(server))) +
               path;
    }
    // Whether caddy is here to test against; one that is installed but did not start fails.
    static bool CaddyUp() {
        if (caddy->Missing()) return false;
        // EXPECT is used because ASSERT can't be used in a function that returns a value. The
        // failure is recorded and the caller then passes over its caddy part.
        EXPECT_TRUE(caddy->Ready()) << caddy->Failure();
        return caddy->Ready();
    }
    static std::string CaddyUrl(const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(caddy->Port(0)) + path;
    }
    // Reads in binary so that no byte is changed. A file that can't be opened comes back as an
    // empty string, which the callers' comparisons then catch.
    static std::string ReadBack(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};
QvTest::ScratchDir* FetchTool::dir = nullptr;
QvTest::PeerProcess* FetchTool::nginx = nullptr;
QvTest::PeerProcess* FetchTool::caddy = nullptr;
std::string FetchTool::big;
std::string FetchTool::text;
std::string FetchTool::hugeDigest;
std::string FetchTool::longTextDigest;

TEST_F(FetchTool, TheBodyAloneGoesToStandardOutputOverEachProtocol) {
    const std::string ca = TestPki::Get().Path("root.pem");
    const bool withCaddy = CaddyUp();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* protocol;  // what -v names
        bool needsCaddy;
    } cases[] = {
        {"HTTP/1.1", {Url(0, "/big.bin")}, "* HTTP/1.1, new connection", false},
        {"HTTP/1.1 on TLS 1.3", {"--http1.1", "--ca", ca, Url(1, "/big.bin")}, "* HTTP/1.1, new connection", false},
        {"HTTP/2", {"--http2", "--ca", ca, Url(2, "/big.bin")}, "* HTTP/2, new connection", false},
        {"HTTP/3 at once", {"--http3", "--ca", ca, CaddyUrl("/big.bin")}, "* HTTP/3, new connection", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves out the caddy row alone; the nginx rows are still checked on a machine without
        // caddy.
        if (c.needsCaddy && !withCaddy) continue;
        const ToolRun quiet = Fetch(c.args);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        // Without -v a successful run must leave standard error empty.
        EXPECT_EQ(quiet.err, "");
        // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary; the
        // size is shown instead.
        EXPECT_TRUE(quiet.out == big) << quiet.out.size() << " bytes";
        std::vector<std::string> args = c.args;
        // -v goes in front so that the URL stays last, where args.back() looks for it below.
        args.insert(args.begin(), "-v");
        const ToolRun loud = Fetch(args);
        EXPECT_EQ(loud.status, 0) << loud.err;
        EXPECT_TRUE(loud.out == big) << loud.out.size() << " bytes";
        // A position of 0 means the request line comes before anything else on standard error.
        EXPECT_EQ(loud.err.find("> GET " + args.back() + "\n"), 0u) << loud.err;
        EXPECT_NE(loud.err.find(c.protocol), std::string::npos) << loud.err;
        EXPECT_NE(loud.err.find("total "), std::string::npos) << loud.err;
    }
    // Without --http3 the first run goes to caddy over TCP and learns its alt-svc, which
    // the cache folder keeps; the next run takes HTTP/3 from the start.
    if (withCaddy) {
        // A fresh folder, so the first run can't already know of HTTP/3.
        QvTest::ScratchDir cache("brevanta-fetch-altsvc");
        const ToolRun first = Fetch({"-v", "--cache", cache.path, "--ca", ca, CaddyUrl("/small.txt")});
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, "small\n");
        EXPECT_NE(first.err.find("* HTTP/2, new connection"), std::string::npos) << first.err;
        // Same host and port as the first run, so the remembered alt-svc applies, but another
        // path, so the body can't come from the cache and a connection is needed.
        const ToolRun second = Fetch({"-v", "--cache", cache.path, "--ca", ca, CaddyUrl("/big.bin")});
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_TRUE(second.out == big) << second.out.size() << " bytes";
        EXPECT_NE(second.err.find("* HTTP/3, new connection"), std::string::npos) << second.err;
    }
}

TEST_F(FetchTool, ABodyPastTheBrowsersBudgetIsWrittenWholeOverEachProtocol) {
    const std::string ca = TestPki::Get().Path("root.pem");
    const bool withCaddy = CaddyUp();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Refers to the fixture's strings, which SetUpTestSuite has filled before a test body
        // runs.
        const std::string& digest;
        bool needsCaddy;
    } cases[] = {
        {"HTTP/1.1, gzipped by nginx", {"--digest", Url(0, "/huge.bin")}, hugeDigest, false},
        {"HTTP/1.1, a gzipped text", {"--digest", Url(0, "/long.txt")}, longTextDigest, false},
        {"HTTP/2", {"--digest", "--ca", ca, Url(2, "/huge.bin")}, hugeDigest, false},
        {"HTTP/3", {"--digest", "--http3", "--ca", ca, CaddyUrl("/huge.bin")}, hugeDigest, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsCaddy && !withCaddy) continue;
        const ToolRun r = Fetch(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The expected line was made from the file on disk, so for the gzipped rows it matches
        // only if the tool digests the decoded bytes.
        EXPECT_EQ(r.out, c.digest);
    }
    // -o holds the bytes themselves; -i puts the head before them.
    QvTest::ScratchDir out("brevanta-fetch-huge");
    const std::string file = out / "huge.bin";
    const ToolRun saved = Fetch({"-i", "-o", file, "--ca", ca, Url(2, "/huge.bin")});
    EXPECT_EQ(saved.status, 0) << saved.err;
    const std::string got = ReadBack(file);
    EXPECT_EQ(got.find("HTTP/2 200\r\n"), 0u) << got.substr(0, 200);
    // The first blank line ends the head. Searching from the front matters, because the random
    // body may contain the same four bytes.
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The 4 is the length of the blank-line separator, which belongs to neither head fields nor
    // body.
    EXPECT_EQ(got.size() - end - 4, kHuge);
    EXPECT_EQ(DigestLine(got.substr(end + 4)), hugeDigest);
}

TEST_F(FetchTool, MaxFilesizeRefusesALongerBodyWithCurlsStatus) {
    const std::string ca = TestPki::Get().Path("root.pem");
    // A content-length past the limit: nothing is written.
    const ToolRun known = Fetch({"--max-filesize", "1M", "--ca", ca, Url(2, "/huge.bin")});
    // Status 63 is kept apart from 1, a failed fetch, and 2, a wrong command line.
    EXPECT_EQ(known.status, 63) << known.err;
    EXPECT_EQ(known.out, "");
    // 1M counts as 1024 * 1024, hence 1048576 in the message.
    EXPECT_EQ(known.err, "brevanta-fetch: " + Url(2, "/huge.bin") + ": the body passes --max-filesize 1048576 bytes\n");
    // A gzipped body has no content-length: it stops at the limit, with what came up to it.
    const ToolRun streamed = Fetch({"--max-filesize", "100000", Url(0, "/text.txt")});
    EXPECT_EQ(streamed.status, 63) << streamed.err;
    // The limit counts decoded bytes: exactly 100000 bytes of the text come out, and they must be
    // its beginning.
    EXPECT_EQ(streamed.out.size(), 100000u);
    EXPECT_EQ(streamed.out, text.substr(0, streamed.out.size()));
    EXPECT_NE(streamed.err.find(": the body passes --max-filesize 100000 bytes\n"), std::string::npos) << streamed.err;
    // A body of exactly the limit passes, as does a smaller one after a refused one.
    const ToolRun exact = Fetch({"--digest", "--max-filesize", "5M", Url(0, "/big.bin")});
    EXPECT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(exact.out, DigestLine(big));
    // The first body is past 1024 bytes and writes nothing, the second still arrives, and the run
    // keeps the status of the refusal.
    const ToolRun mixed = Fetch({"--max-filesize", "1k", "--ca", ca, Url(2, "/big.bin"), Url(2, "/small.txt")});
    EXPECT_EQ(mixed.status, 63) << mixed.err;
    EXPECT_EQ(mixed.out, "small\n");
    const ToolRun bad = Fetch({"--max-filesize", "lots", Url(0, "/small.txt")});
    // A size that can't be read ends the run as a command line error.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "brevanta-fetch: --max-filesize wants a size in bytes, got lots\n");
}

// A UDP port that answers every long-header packet with a version negotiation offering
// only a version no one speaks, and no TCP behind it.
struct VersionRefuser {
    // Stays -1 if no socket could be had; then no thread is started, and the test checks fd before
    // it uses the port.
    int fd = -1;
    uint16_t port = 0;
    // Set by the destructor's thread and read by the serving thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;
    VersionRefuser() {
        fd = QvTest::ListenLoopback(&port, QvTest::PeerProtocol::Udp);
        if (fd >= 0) thread = std::thread([this] { Serve(); });
    }
    ~VersionRefuser() {
        // The order matters: ask the thread to stop, wait for it, then close. Closing first would
        // leave Serve polling a descriptor that is closed or already reused.
        stop = true;
        if (thread.joinable()) thread.join();
        if (fd >= 0) close(fd);
    }
    void Serve() {
        uint8_t in[2048];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop again when no packet comes, so the
            // destructor waits about that long at most.
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // The top bit marks a QUIC long header. Seven bytes are the least that hold the first
            // byte, the four of the version and the two connection id lengths.
            if (n < 7 || !(in[0] & 0x80)) continue;
            const size_t dcil = in[5];
            // Both lengths come from the packet, so each is checked before it is used. With a
            // destination id of 8 bytes, the source id's length is at in[14], which needs 15
            // bytes, and the source id itself follows from in[15].
            if (size_t(n) < 7 + dcil || size_t(n) < 7 + dcil + in[6 + dcil]) continue;
            const size_t scil = in[6 + dcil];
            // A long header with version 0 is what makes this a version negotiation packet.
            std::vector<uint8_t> out{0xc0, 0, 0, 0, 0};
            out.push_back(uint8_t(scil));  // their source id is our destination id
            out.insert(out.end(), in + 7 + dcil, in + 7 + dcil + scil);
            out.push_back(uint8_t(dcil));
            // The client's destination id, which begins right after its length at in[5], goes back
            // as our source id. A client drops a version negotiation whose ids do not mirror its
            // own.
            out.insert(out.end(), in + 6, in + 6 + dcil);
            // Versions of the form 0x?a?a?a?a are reserved by the QUIC standard for exercising
            // negotiation, so no client can pick this one.
            for (uint8_t b : {0x5a, 0x6a, 0x7a, 0x8a}) out.push_back(b);
            sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }
};

TEST_F(FetchTool, Http3SaysWhyQuicGaveWayAndTimesItsHandshake) {
    const std::string ca = TestPki::Get().Path("root.pem");
    // nginx answers TCP alone: --http3 fails with QUIC's reason, --http3-fallback goes on
    // over TCP and -v says why, once.
    const std::string tcpOnly = Url(2, "/small.txt");
    const ToolRun alone = Fetch({"-v", "--http3", "--ca", ca, tcpOnly});
    EXPECT_EQ(alone.status, 1) << alone.err;
    EXPECT_EQ(alone.out, "");
    // The whole of standard error is compared, so no timings or further lines may follow the
    // failure.
    EXPECT_EQ(alone.err, "> GET " + tcpOnly + "\nbrevanta-fetch: " + tcpOnly +
                             ": QUIC failed: ConnectionRefused (--http3-fallback would go on over TCP)\n");
    const ToolRun fellBack = Fetch({"-v", "--http3", "--http3-fallback", "--ca", ca, tcpOnly});
    EXPECT_EQ(fellBack.status, 0) << fellBack.err;
    EXPECT_EQ(fellBack.out, "small\n");
    const std::string said = "* QUIC failed: ConnectionRefused; HTTP/2 over TCP instead\n";
    const size_t at = fellBack.err.find(said);
    EXPECT_NE(at, std::string::npos) << fellBack.err;
    // Searching again from one past the first hit proves that the line appears only once.
    EXPECT_EQ(fellBack.err.find(said, at + 1), std::string::npos) << fellBack.err;
    EXPECT_NE(fellBack.err.find("* HTTP/2, new connection"), std::string::npos) << fellBack.err;

    // Only UDP answers, refusing QUIC's version: the reason named is QUIC's, not TCP's refusal.
    VersionRefuser udp;
    ASSERT_GE(udp.fd, 0);
    const std::string udpOnly = "https://127.0.0.1:" + std::to_string(udp.port) + "/";
    const ToolRun refused = Fetch({"--http3", "--ca", ca, udpOnly});
    EXPECT_EQ(refused.status, 1) << refused.err;
    const std::string prefix = "brevanta-fetch: " + udpOnly + ": QUIC failed: ";
    ASSERT_EQ(refused.err.find(prefix), 0u) << refused.err;
    // Cuts out the word between the prefix and the next space, leaving off the hint about
    // --http3-fallback that follows it.
    const std::string reason = refused.err.substr(prefix.size(), refused.err.find(' ', prefix.size()) - prefix.size());
    EXPECT_EQ(reason, "QuicVersionUnsupported") << refused.err;
    const ToolRun both = Fetch({"--http3", "--http3-fallback", "--ca", ca, udpOnly});
    EXPECT_EQ(both.status, 1) << both.err;
    // With the fallback allowed both attempts fail, and the message must give TCP's error as well
    // as QUIC's reason.
    EXPECT_EQ(both.err, "brevanta-fetch: " + udpOnly + ": ConnectionRefused over TCP, after QUIC failed: " + reason + "\n");

    // An HTTP/3 exchange's timings give its handshake.
    if (!CaddyUp()) return;
    const ToolRun h3 = Fetch({"-v", "--http3", "--ca", ca, CaddyUrl("/small.txt")});
    EXPECT_EQ(h3.status, 0) << h3.err;
    EXPECT_EQ(h3.out, "small\n");
    const std::string line = "* HTTP/3, new connection; dns ";
    const size_t timings = h3.err.find(line);
    ASSERT_NE(timings, std::string::npos) << h3.err;
    // sscanf leaves a variable alone when its number is missing, so -1 marks one that was not
    // read. The count of 5 requires them all, in this order and with these labels.
    double dns = -1, handshake = -1, waiting = -1, receive = -1, total = -1;
    ASSERT_EQ(std::sscanf(h3.err.c_str() + timings + line.size(),
                          "%lf ms, quic handshake %lf ms, waiting %lf ms, receive %lf ms, total %lf ms", &dns,
                          &handshake, &waiting, &receive, &total),
              5)
        << h3.err;
    EXPECT_GT(handshake, 0.0) << h3.err;
    // The phases may not add up to more than the total; 0.2 ms leaves room for rounding in the
    // printed figures.
    EXPECT_LE(dns + handshake + waiting + receive, total + 0.2) << h3.err;
    EXPECT_EQ(h3.err.find("QUIC failed"), std::string::npos) << h3.err;
}

TEST_F(FetchTool, IncludeVerboseAndOutputPutWhatTheySayWhereTheySay) {
    // -i: curl's status line and the fields before the body, all on standard output.
    const ToolRun head = Fetch({"-i", Url(0, "/small.txt")});
    EXPECT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.err, "");
    EXPECT_EQ(head.out.find("HTTP/1.1 200\r\n"), 0u) << head.out;
    EXPECT_NE(head.out.find("\r\nlast-modified: "), std::string::npos) << head.out;
    // Guards the next line: with fewer than 10 bytes the subtraction would wrap around and substr
    // would throw.
    ASSERT_GE(head.out.size(), 10u);
    // Four bytes of blank line and six of body make 10, so the body follows the head directly and
    // nothing comes after it.
    EXPECT_EQ(head.out.substr(head.out.size() - 10), "\r\n\r\nsmall\n") << head.out;
    // -v: a redirect is followed; the request, the answering URL and the head on standard
    // error, the body alone on standard output.
    const ToolRun moved = Fetch({"-v", Url(0, "/moved")});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, "small\n");
    // On standard error the head's lines carry a "< " prefix and end in a plain newline, unlike
    // the raw \r\n of -i.
    for (const std::string& want : {"> GET " + Url(0, "/moved") + "\n", "* answered by " + Url(0, "/small.txt") + "\n",
                                    std::string("< HTTP/1.1 200\n"), std::string("< last-modified: ")})
        EXPECT_NE(moved.err.find(want), std::string::npos) << want << "\n" << moved.err;
    // -o: the body in the file, nothing on standard output.
    QvTest::ScratchDir out("brevanta-fetch-output");
    const std::string file = out / "body.bin";
    const ToolRun saved = Fetch({"-o", file, Url(0, "/big.bin")});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "");
    EXPECT_TRUE(ReadBack(file) == big);
    // --help: the usage on standard output, success.
    const ToolRun help = Fetch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("usage: brevanta-fetch"), 0u) << help.out;
    EXPECT_NE(help.out.find("--cookie-jar FILE"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

TEST_F(FetchTool, CookiesCacheAndCompressedBodiesGoThroughTheBrowsersStores) {
    QvTest::ScratchDir work("brevanta-fetch-stores");
    const std::string jar = work / "cookies.txt";
    // The jar is written in curl's format; the next run reads it back and sends the
    // persistent cookie and the session one (curl keeps both in its file too).
    const ToolRun set = Fetch({"-c", jar, Url(0, "/set")});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "set\n");
    const std::string file = ReadBack(jar);
    EXPECT_EQ(file.find("# Netscape HTTP Cookie File\n"), 0u) << file;
    // The tab-separated fields are host, whether subdomains match, path, whether TLS is needed,
    // expiry, name and value. The pattern stops before the expiry, which depends on the clock.
    EXPECT_NE(file.find("\n127.0.0.1\tFALSE\t/\tFALSE\t"), std::string::npos) << file;
    EXPECT_NE(file.find("\tkept\t1\n"), std::string::npos) << file;
    // A session cookie has no expiry and is written with 0 in that field.
    EXPECT_NE(file.find("\t0\tsession\t2\n"), std::string::npos) << file;
    const ToolRun echo = Fetch({"--cookie-jar", jar, Url(0, "/echo")});
    EXPECT_EQ(echo.status, 0) << echo.err;
    // Either order is accepted, since the test is about which cookies are sent.
    EXPECT_TRUE(echo.out == "[kept=1; session=2]\n" || echo.out == "[session=2; kept=1]\n") << echo.out;
    // The counterpart without a jar: no cookie may reach the server from the earlier runs.
    const ToolRun none = Fetch({Url(0, "/echo")});
    EXPECT_EQ(none.out, "[]\n");

    // Cookies past the field's 32 KiB are left out with a line under the tool's own name.
    const std::string big = work / "big-cookies.txt";
    {
        // The inner block closes the file, and so flushes it, before the tool reads it.
        std::ofstream f(big);
        f << "# Netscape HTTP Cookie File\n";
        // Ten values of 3900 bytes make 39000, past 32768, so they can't all fit in one field.
        for (int i = 0; i < 10; ++i)
            f << "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tc" << i << "\t" << std::string(3900, 'v') << "\n";
    }
    const ToolRun crowded = Fetch({"--cookie-jar", big, Url(0, "/echo")});
    // Leaving cookies out is a notice and not an error: the fetch still succeeds.
    EXPECT_EQ(crowded.status, 0) << crowded.err;
    EXPECT_NE(crowded.err.find("brevanta-fetch: left out "), std::string::npos) << crowded.err;
    EXPECT_EQ(crowded.err.find("brevanta-browser"), std::string::npos) << crowded.err;

    // --cache: the second run, a new process, answers from the cache folder.
    const std::string cache = work / "cache";
    const ToolRun first = Fetch({"-v", "--cache", cache, Url(0, "/static/kept.txt")});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "kept\n");
    // The first run must come from the server, or the second would prove nothing.
    EXPECT_EQ(first.err.find("from the cache"), std::string::npos) << first.err;
    const ToolRun second = Fetch({"-v", "--cache", cache, Url(0, "/static/kept.txt")});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "kept\n");
    EXPECT_NE(second.err.find(", from the cache"), std::string::npos) << second.err;

    // --compressed: nginx sends gzip, standard output gets the text itself.
    const ToolRun zipped = Fetch({"-v", "--compressed", Url(0, "/text.txt")});
    EXPECT_EQ(zipped.status, 0) << zipped.err;
    EXPECT_TRUE(zipped.out == text) << zipped.out.size() << " bytes";
    // -v shows the field as the server sent it, although the body on standard output is already
    // decoded.
    EXPECT_NE(zipped.err.find("< content-encoding: gzip\n"), std::string::npos) << zipped.err;
}

TEST_F(FetchTool, FailuresAreReportedByNameWithAFailingStatus) {
    // Binding and closing a socket gives a port number that was free a moment ago, so connecting
    // to it is refused.
    uint16_t closed = 0;
    const int fd = QvTest::ListenLoopback(&closed);
    close(fd);  // nobody listens there now
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // 1 stands for a fetch that failed, 2 for a command line the tool could not use.
        int status;
        const char* message;
    } cases[] = {
        {"untrusted without the test root", {Url(2, "/small.txt")}, 1, ": TlsCertificateUntrusted\n"},
        {"refused", {"http://127.0.0.1:" + std::to_string(closed) + "/"}, 1, ": ConnectionRefused\n"},
        {"not an http URL", {"ftp://127.0.0.1/"}, 1, ": UnsupportedScheme\n"},
        {"no URL", {}, 2, "usage: brevanta-fetch"},
        {"unknown option", {"--fast", Url(0, "/small.txt")}, 2, "brevanta-fetch: unknown option --fast\nusage: brevanta-fetch"},
        {"a value missing", {Url(0, "/small.txt"), "--output"}, 2, "brevanta-fetch: --output needs a value\nusage: brevanta-fetch"},
        {"bad resolver", {"--resolver", "nowhere", Url(0, "/small.txt")}, 2, "--resolver wants ADDR:PORT"},
    };
    for (const Case& c : cases) {
        const ToolRun r = Fetch(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        // Only a part of the message is looked for, as the URL and the rest of the usage text
        // vary.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
    // One failure among good fetches still fails the run, and the good ones are printed.
    const ToolRun mixed = Fetch({Url(0, "/small.txt"), "http://127.0.0.1:" + std::to_string(closed) + "/", Url(0, "/small.txt")});
    EXPECT_EQ(mixed.status, 1);
    // The first and last hit differ only if the body was printed at least twice. With no hit both
    // would be npos, which the first check catches.
    size_t first = mixed.out.find("small\n"), second = mixed.out.rfind("small\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(first, second);
}

TEST_F(FetchTool, NamesGoToTheGivenResolver) {
    QvTest::ScratchDir zone("brevanta-fetch-dns");
    QvTest::PeerSpec spec;
    spec.name = "unbound";
    // One port number for both transports, because DNS uses UDP and TCP.
    spec.ports = {QvTest::PeerProtocol::TcpAndUdp};
    const std::string d = zone.path;
    // Turns the port it is handed into a configuration and a command line. d is captured by value,
    // so the function does not depend on the local variable.
    spec.command = [d](const std::vector<uint16_t>& ports) {
        const std::string p = std::to_string(ports[0]);
        // The static zone answers for fetch.test by itself: www has an address, and any other name
        // under it does not exist. Everything else is forwarded to loopback port 9, so no query
        // leaves the machine.
        std::string conf = "server:\n  interface: 127.0.0.1@" + p + "\n  port: " + p +
                           "\n  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n  pidfile: \"\"\n"
                           "  directory: \"" + d + "\"\n  use-syslog: no\n  logfile: \"\"\n  verbosity: 0\n"
                           "  num-threads: 1\n  do-ip6: no\n  do-not-query-localhost: no\n"
                           "  access-control: 127.0.0.0/8 allow\n  module-config: \"iterator\"\n"
                           "  local-zone: \"fetch.test.\" static\n"
                           "  local-data: \"www.fetch.test. 300 IN A 127.0.0.1\"\n"
                           "forward-zone:\n  name: \".\"\n  forward-addr: 127.0.0.1@9\n"
                           "remote-control:\n  control-enable: no\n";
        FILE* f = std::fopen((d + "/unbound.conf").c_str(), "w");
        if (f) {
            std::fputs(conf.c_str(), f);
            std::fclose(f);
        }
        // -d keeps unbound in the foreground, so the started process is the server itself and not
        // a parent that exits.
        return std::vector<std::string>{"unbound", "-d", "-c", d + "/unbound.conf"};
    };
    QvTest::PeerProcess unbound(spec);
    if (unbound.Missing()) GTEST_SKIP() << unbound.Failure();
    ASSERT_TRUE(unbound.Ready()) << unbound.Failure();
    const std::string resolver = "127.0.0.1:" + std::to_string(unbound.Port());
    // The name exists only in this zone, so the fetch can succeed only if the tool asked the given
    // resolver. The port is that of nginx's plain HTTP server.
    const std::string url = "http://www.fetch.test:" + std::to_string(nginx->Port(0)) + "/small.txt";
    const ToolRun r = Fetch({"--resolver", resolver, url});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "small\n");
    const ToolRun missing = Fetch({"--resolver", resolver, "http://none.fetch.test:" + std::to_string(nginx->Port(0)) + "/"});
    EXPECT_EQ(missing.status, 1);
    // The error has to name the host that could not be found.
    EXPECT_NE(missing.err.find("none.fetch.test"), std::string::npos) << missing.err;
}

}  // namespace
