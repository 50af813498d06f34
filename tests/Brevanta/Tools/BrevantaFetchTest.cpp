// brevanta-fetch as it ships, run as a program against nginx on loopback over HTTP/1.1,
// HTTP/1.1 on TLS 1.3 and HTTP/2, with the test root as its only anchor, and against
// unbound as its resolver.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Net/Transport/Digest.h"
#include "Support/LoopbackPeers.h"

namespace {

using namespace Oskeldar::Brevanta;

std::string ToolPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "brevanta-fetch";
    std::string dir(self, size_t(n));
    return dir.substr(0, dir.rfind('/')) + "/brevanta-fetch";
}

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
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<std::string> argv = args;
        const std::string tool = ToolPath();
        std::vector<char*> p{const_cast<char*>(tool.c_str())};
        for (auto& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        execv(tool.c_str(), p.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd, std::string& into) {
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, size_t(n));
        close(fd);
    };
    std::thread t([&] { drain(err[0], r.err); });
    drain(out[0], r.out);
    t.join();
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Hex(const Net::Sha256Value& v) {
    std::string s;
    char b[3];
    for (uint8_t x : v) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

struct FetchTool : ::testing::Test {
    static QvTest::ScratchDir* dir;
    static QvTest::PeerProcess* nginx;
    static std::string big;
    static void SetUpTestSuite() {
        const TestPki::Pki& pki = TestPki::Get();
        dir = new QvTest::ScratchDir("brevanta-fetch");
        dir->MakeDir("root");
        std::mt19937 rng(7);
        big.assign(3 << 20, '\0');
        for (char& c : big) c = char(rng());
        dir->Write("root/big.bin", big);
        dir->Write("root/small.txt", "small\n");
        const std::string tls = "    ssl_protocols TLSv1.3;\n    ssl_certificate " + pki.Path("chain.pem") +
                                ";\n    ssl_certificate_key " + pki.Path("leaf.key") + ";\n    root " + (*dir / "root") +
                                ";\n";
        const std::string servers = "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + (*dir / "root") +
                                    ";\n    location /moved { return 301 /small.txt; }\n  }\n"
                                    "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n" + tls + "  }\n"
                                    "  server {\n    listen 127.0.0.1:@PORT2@ ssl http2;\n" + tls + "  }\n";
        nginx = new QvTest::PeerProcess(QvTest::NginxSpec(*dir / "nginx", servers, 3));
    }
    static void TearDownTestSuite() {
        delete nginx;
        delete dir;
    }
    void SetUp() override {
        ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
        ASSERT_EQ(access(ToolPath().c_str(), X_OK), 0) << ToolPath() << " is not built";
        if (nginx->Missing()) GTEST_SKIP() << nginx->Failure();
        ASSERT_TRUE(nginx->Ready()) << nginx->Failure();
    }
    static std::string Url(int server, const std::string& path) {
        return std::string(server ? "https" : "http") + "://127.0.0.1:" + std::to_string(nginx->Port(size_t(server))) +
               path;
    }
};
QvTest::ScratchDir* FetchTool::dir = nullptr;
QvTest::PeerProcess* FetchTool::nginx = nullptr;
std::string FetchTool::big;

TEST_F(FetchTool, FetchesOverEachProtocolAndPrintsHeadBodyAndTimings) {
    const std::string ca = TestPki::Get().Path("root.pem");
    const std::string digest = Hex(Net::Sha256::Digest({reinterpret_cast<const uint8_t*>(big.data()), big.size()}));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* statusLine;
        const char* summary;
    } cases[] = {
        {"HTTP/1.1", {Url(0, "/big.bin"), Url(0, "/big.bin")}, "HTTP/1.1 200\n", "-- HTTP/1.1, "},
        {"HTTP/1.1 on TLS 1.3", {"--http1", "--ca", ca, Url(1, "/big.bin"), Url(1, "/big.bin")}, "HTTP/1.1 200\n",
         "-- HTTP/1.1, TLS 1.3, "},
        {"HTTP/2", {"--http2", "--ca", ca, Url(2, "/big.bin"), Url(2, "/big.bin")}, "HTTP/2 200\n",
         "-- HTTP/2, TLS 1.3, "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--digest");
        const ToolRun r = Fetch(args);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        // Two fetches, the second on the first one's connection, each body's digest right.
        size_t at = 0, seen = 0;
        for (const char* conn : {"new connection", "reused connection"}) {
            at = r.out.find(c.statusLine, at);
            ASSERT_NE(at, std::string::npos) << c.what << "\n" << r.out;
            const size_t sha = r.out.find("sha256 " + digest + "  3145728 bytes\n", at);
            ASSERT_NE(sha, std::string::npos) << c.what << "\n" << r.out;
            const size_t summary = r.out.find(c.summary + std::string(conn), sha);
            ASSERT_NE(summary, std::string::npos) << c.what << " " << conn << "\n" << r.out;
            EXPECT_NE(r.out.find("total ", summary), std::string::npos);
            at = summary;
            ++seen;
        }
        EXPECT_EQ(seen, 2u);
    }
    // Without --digest the body itself is printed, after the head and an empty line;
    // a redirect is followed.
    const ToolRun plain = Fetch({Url(0, "/moved")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("HTTP/1.1 200\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\n\nsmall\n"), std::string::npos) << plain.out;
}

TEST_F(FetchTool, FailuresAreReportedByNameWithAFailingStatus) {
    uint16_t closed = 0;
    const int fd = QvTest::ListenLoopback(&closed);
    close(fd);  // nobody listens there now
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"untrusted without the test root", {Url(2, "/small.txt")}, 1, ": TlsCertificateUntrusted\n"},
        {"refused", {"http://127.0.0.1:" + std::to_string(closed) + "/"}, 1, ": ConnectionRefused\n"},
        {"not an http URL", {"ftp://127.0.0.1/"}, 1, ": UnsupportedScheme\n"},
        {"no URL", {}, 2, "usage: brevanta-fetch"},
        {"unknown option", {"--fast", Url(0, "/small.txt")}, 2, "usage: brevanta-fetch"},
        {"bad resolver", {"--resolver", "nowhere", Url(0, "/small.txt")}, 2, "--resolver wants ADDR:PORT"},
    };
    for (const Case& c : cases) {
        const ToolRun r = Fetch(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
    // One failure among good fetches still fails the run, and the good ones are printed.
    const ToolRun mixed = Fetch({Url(0, "/small.txt"), "http://127.0.0.1:" + std::to_string(closed) + "/", Url(0, "/small.txt")});
    EXPECT_EQ(mixed.status, 1);
    size_t first = mixed.out.find("small\n"), second = mixed.out.rfind("small\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(first, second);
}

TEST_F(FetchTool, NamesGoToTheGivenResolver) {
    QvTest::ScratchDir zone("brevanta-fetch-dns");
    QvTest::PeerSpec spec;
    spec.name = "unbound";
    spec.ports = {QvTest::PeerProtocol::TcpAndUdp};
    const std::string d = zone.path;
    spec.command = [d](const std::vector<uint16_t>& ports) {
        const std::string p = std::to_string(ports[0]);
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
        return std::vector<std::string>{"unbound", "-d", "-c", d + "/unbound.conf"};
    };
    QvTest::PeerProcess unbound(spec);
    if (unbound.Missing()) GTEST_SKIP() << unbound.Failure();
    ASSERT_TRUE(unbound.Ready()) << unbound.Failure();
    const std::string resolver = "127.0.0.1:" + std::to_string(unbound.Port());
    const std::string url = "http://www.fetch.test:" + std::to_string(nginx->Port(0)) + "/small.txt";
    const ToolRun r = Fetch({"--resolver", resolver, url});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HTTP/1.1 200\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\nsmall\n"), std::string::npos) << r.out;
    const ToolRun missing = Fetch({"--resolver", resolver, "http://none.fetch.test:" + std::to_string(nginx->Port(0)) + "/"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.fetch.test"), std::string::npos) << missing.err;
}

}  // namespace
