// The error pages of the browser as it ships, met the way a user meets them: one script
// run opens an address for each kind of failure (a refused connection, a program that
// does not speak HTTP, a redirect loop, a server that never answers, file: and javascript:
// addresses), each against a real peer on loopback. The page each failure brings must be
// the very page ErrorPage makes for that failure's code: the script also opens that HTML,
// served by nginx, and the two screenshots must agree below the toolbar. A failure whose
// code is lost on the way shows the plain page, which differs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BrowserProgramFixture.h"
#include "Core/Error.h"
#include "Loading/InternalPages.h"
#include "Support/LoopbackPeers.h"
#include "Support/PngRead.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;
using Oskeldar::Brevanta::Browser::ErrorPage;
using Oskeldar::Brevanta::Browser::FetchFailure;
using Oskeldar::Brevanta::Core::Error;

// A loopback peer that accepts every connection; with an answer, it writes it once the
// request has come and keeps the connection open; without one it never writes a byte.
class RawPeer {
public:
    explicit RawPeer(std::string answer) : answer_(std::move(answer)) {
        fd_ = QvTest::ListenLoopback(&port_);
        if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
    }
    ~RawPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : open_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : open_) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c >= 0) open_.push_back(c);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0 && !answer_.empty()) (void)!write(fds[i].fd, answer_.data(), answer_.size());
                // A connection the browser closed stays readable: polled again, it would
                // spin this thread until the peer is destroyed.
                if (n <= 0) {
                    close(fds[i].fd);
                    open_.erase(std::find(open_.begin(), open_.end(), fds[i].fd));
                }
            }
        }
    }
    std::string answer_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> open_;
};

struct ErrorPagesPicture {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

// Pixels below the tab row and toolbar that differ by more than `tolerance` in a channel.
std::size_t PageDifferences(const ErrorPagesPicture& a, const ErrorPagesPicture& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    std::size_t n = 0;
    for (uint32_t y = 76; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const std::size_t at = (std::size_t(y) * a.width + x) * 4;
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(a.rgba[at + k]) - int(b.rgba[at + k])) > tolerance) {
                    ++n;
                    break;
                }
        }
    return n;
}

class ErrorPages : public BrowserProgram {};

// A load from a peer that takes the request and never answers: the window sleeps through
// the stall, drawing at most the frames of the fetch's start, and shows the same page as
// before it. Where the start lands after the window went idle (a loaded machine's loader
// thread comes late) that is two: the wake's turn and the one its change owes. A loop that
// counts the load as work of its own draws every frame and never sleeps before the page
// budget ends the load with an error page.
TEST_F(ErrorPages, AStalledLoadLetsTheWindowSleep) {
    RawPeer silent("");
    ASSERT_NE(silent.Port(), 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    const fs::path script_path = dir_ / "stall.txt";
    std::ofstream(script_path, std::ios::binary)
        << "screenshot before.png\nopen " << address << "\nexpect-idle 2000\nscreenshot stalled.png\n";
    const fs::path out = dir_ / "out";
    const Outcome o = Run({"--profile", (dir_ / "T").string(), "--script", script_path.string(), "--script-out",
                           out.string()});
    const std::string log = QvTest::ReadWhole(out / "stall.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        log, m, std::regex(R"((\d+) frames? drawn in (\d+) ms after the window went idle, (\d+) after the page settled)")))
        << log << o.err;
    EXPECT_LE(std::stoul(m[1]), 2u) << log;
    EXPECT_EQ(m[3], "0") << log;
    EXPECT_GE(std::stoul(m[2]), 2000u);
    ErrorPagesPicture before, stalled;
    ASSERT_TRUE(QvTest::ReadPngRgba((out / "before.png").string(), before.rgba, before.width, before.height)) << log;
    ASSERT_TRUE(QvTest::ReadPngRgba((out / "stalled.png").string(), stalled.rgba, stalled.width, stalled.height)) << log;
    // Still loading: no error page has replaced the page.
    EXPECT_EQ(PageDifferences(before, stalled, 24), 0u);
}

TEST_F(ErrorPages, EachFailureSaysWhatHappenedOnTheRealProgram) {
    const fs::path root = dir_ / "root";
    fs::create_directories(root);
    // One server for the expected pages, one that redirects every request to itself.
    const std::string servers = "  types { text/html html; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + root.string() + ";\n  }\n"
                                "  server {\n    listen 127.0.0.1:@PORT1@;\n    location / { return 302 /again; }\n  }\n";
    server_ = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 2));
    if (server_->Missing()) GTEST_SKIP() << server_->Failure();
    ASSERT_TRUE(server_->Ready()) << server_->Failure();
    const std::string served = "http://127.0.0.1:" + std::to_string(server_->Port(0)) + "/";
    const std::string looping = "http://127.0.0.1:" + std::to_string(server_->Port(1)) + "/";

    QvTest::RefusingLoopbackPort refusing;
    RawPeer not_http("hello there\r\n\r\n");
    RawPeer silent("");
    ASSERT_NE(refusing.Port(), 0);
    ASSERT_NE(not_http.Port(), 0);
    ASSERT_NE(silent.Port(), 0);
    const auto at = [](uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; };

    struct Case {
        std::string name, address;
        Error code;
        bool before_request;
    };
    const std::vector<Case> cases = {
        {"refused", at(refusing.Port()), Error::ConnectionRefused, false},
        {"not-http", at(not_http.Port()), Error::InvalidStructure, false},
        {"redirects", looping, Error::TooManyRedirects, false},
        {"file", "file:///etc/hostname", Error::UnsupportedScheme, true},
        {"javascript", "javascript:void(0)", Error::UnsupportedScheme, true},
        // Last: it waits for the whole page budget, cut for this run to 8 s, which the
        // loopback loads before it stay far inside.
        {"silent", at(silent.Port()), Error::TimedOut, false},
    };
    std::string script;
    for (const Case& c : cases) {
        const FetchFailure failure(c.address + ": " + std::string(Oskeldar::Brevanta::Core::ErrorName(c.code)), c.code,
                                   c.before_request);
        std::ofstream(root / (c.name + ".html"), std::ios::binary) << ErrorPage(c.address, failure);
        script += "open " + c.address + "\nwait-load 120\nscreenshot " + c.name + ".png\n";
        script += "open " + served + c.name + ".html\nwait-load 120\nscreenshot " + c.name + "-expected.png\n";
    }
    const fs::path script_path = dir_ / "errors.txt";
    std::ofstream(script_path, std::ios::binary) << script;
    const fs::path out = dir_ / "out";
    const Outcome o = Run({"--profile", (dir_ / "T").string(), "--script", script_path.string(), "--script-out",
                           out.string()},
                          {"BREVANTA_TEST_PAGE_BUDGET_MS=8000"});
    // Each failed load fails its wait-load check, and only those.
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string log = QvTest::ReadWhole(out / "errors.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(script: \d+ checks passed, (\d+) failed)"))) << log;
    EXPECT_EQ(std::stoul(m[1]), cases.size()) << log;

    std::vector<ErrorPagesPicture> shown;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tab's error keeps the code's name for logs and scripts.
        EXPECT_NE(log.find("FAIL the load failed: " + c.address + ": " +
                           std::string(Oskeldar::Brevanta::Core::ErrorName(c.code)) + "\n"),
                  std::string::npos)
            << log;
        ErrorPagesPicture got, want;
        ASSERT_TRUE(QvTest::ReadPngRgba((out / (c.name + ".png")).string(), got.rgba, got.width, got.height));
        ASSERT_TRUE(QvTest::ReadPngRgba((out / (c.name + "-expected.png")).string(), want.rgba, want.width,
                                        want.height));
        // The same page, drawn twice: only the text's smoothing may differ by a few levels
        // (within the fidelity comparison's 24).
        EXPECT_EQ(PageDifferences(got, want, 24), 0u);
        shown.push_back(std::move(got));
    }
    // Every failure has a page of its own: no two of them look alike.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_GT(PageDifferences(shown[i], shown[j], 24), 100u) << cases[i].name << " and " << cases[j].name;
}

}  // namespace
