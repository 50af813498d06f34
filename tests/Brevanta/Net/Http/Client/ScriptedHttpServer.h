/*
 * Plays an HTTP/1.1 server whose timing and bytes the test controls. Server hands each accepted
 * socket to a worker thread, where the handler takes requests from a Connection with Read and
 * writes raw replies with Send; the socket is closed when the handler returns. Handlers can save
 * what they saw with Record, which shares a locked list with the test's thread. The destructor
 * joins the workers, so a handler must not wait forever.
 */
#pragma once
// A loopback HTTP/1.1 peer for client tests: a thread per accepted connection runs the
// test's handler, which reads requests and plays byte scripts (whole, byte by byte,
// delayed, then closing or not).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support/LoopbackPeers.h"

namespace HttpPeer {

struct Request {
    std::string method, target, head, body;
    // Compares with the received name in lower case, so the argument has to be lower case already.
    // The walk starts at the line break after the request line and takes the text between two
    // breaks each round. The value begins two characters past the colon: "Content-Length: 5" gives
    // "5". The first match wins.
    std::string Field(const std::string& lowerName) const {
        size_t pos = head.find("\r\n");
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const size_t end = head.find("\r\n", pos + 2);
            std::string line = head.substr(pos + 2, end - pos - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string n = line.substr(0, colon);
                for (char& c : n) c = char(tolower(c));
                if (n == lowerName) return line.substr(colon + 2);
            }
            pos = end;
        }
        // A control character marks absence, so a missing field can be told from an empty one.
        return "\x01";  // absent
    }
};

class Connection {
public:
    Connection(int fd, int index) : fd_(fd), index_(index) {}
    int Index() const { return index_; }
    // The next request, or false when the peer closed or nothing came in time.
    bool Read(Request& r, int timeoutMs = 5000) {
        // One deadline covers the whole request, however many pieces it comes in.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The buffer is examined before the socket, so a request that arrived together with
            // the previous one is returned without another receive.
            const size_t h = buf_.find("\r\n\r\n");
            if (h != std::string::npos) {
                r.head = buf_.substr(0, h + 4);
                const size_t sp = r.head.find(' ');
                r.method = r.head.substr(0, sp);
                r.target = r.head.substr(sp + 1, r.head.find(' ', sp + 1) - sp - 1);
                size_t length = 0;
                // Without this field the body is taken as empty; chunked request bodies aren't
                // decoded.
                const std::string cl = r.Field("content-length");
                if (cl != "\x01") length = size_t(std::stoull(cl));
                // For "POST /a HTTP/1.1", "Content-Length: 5" and "hello", h is 35 and the request
                // is complete at 35 + 4 + 5 = 44 bytes. With fewer, the loop receives more and
                // parses again. Later bytes stay buffered for the next call.
                if (buf_.size() >= h + 4 + length) {
                    r.body = buf_.substr(h + 4, length);
                    buf_.erase(0, h + 4 + length);
                    return true;
                }
            }
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return false;
            char tmp[65536];
            const ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) return false;
            buf_.append(tmp, size_t(n));
        }
    }
    void Send(const std::string& bytes, size_t piece = 0, int pauseMs = 0) {
        // Zero means everything in one piece. Ten bytes with a piece of 4 go out as 4, 4 and 2,
        // with the pause after each, the last included.
        if (piece == 0) piece = bytes.size();
        for (size_t i = 0; i < bytes.size(); i += piece) {
            const size_t n = std::min(piece, bytes.size() - i);
            size_t sent = 0;
            while (sent < n) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // signal that would end the test process. The rest of the script is then dropped
                // silently.
                const ssize_t k = send(fd_, bytes.data() + i + sent, n - sent, MSG_NOSIGNAL);
                if (k <= 0) return;
                sent += size_t(k);
            }
            if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    // Waits until the client closes (or the time passes); true when it closed.
    bool WaitForClose(int timeoutMs = 3000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char tmp[256];
        // Bytes from the client count as "not closed" and are discarded; a reset counts as closed.
        return recv(fd_, tmp, sizeof tmp, 0) <= 0;
    }
    int Fd() const { return fd_; }

private:
    int fd_;
    int index_;
    std::string buf_;
};

class Server {
public:
    using Handler = std::function<void(Connection&)>;
    explicit Server(Handler h) : handler_(std::move(h)) {
        fd_ = QvTest::ListenLoopback(&port_);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~Server() {
        stop_ = true;
        // With the acceptor gone, no worker can be added while the list is joined.
        acceptor_.join();
        for (auto& t : workers_) t.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Accepted() const { return accepted_; }
    int MaxOpen() const { return maxOpen_; }
    void Record(const Request& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
    }
    std::vector<Request> Requests() {
        // Returns a copy made under the lock, so the test can look at it while handlers go on
        // recording.
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            int one = 1;
            // Turns off the kernel's gathering of small writes, so the short pieces of a script
            // aren't held back to be merged.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int index = accepted_++;
            const int open = ++open_;
            int prev = maxOpen_;
            // Raises the peak only if the new count is higher. A failed exchange reloads prev, so
            // the condition is tested again with the current value.
            while (open > prev && !maxOpen_.compare_exchange_weak(prev, open)) {
            }
            workers_.emplace_back([this, c, index] {
                Connection conn(c, index);
                handler_(conn);
                // Lowered before the close: a client that sees the close and reconnects at once
                // then finds this connection already uncounted, and MaxOpen isn't overstated.
                --open_;
                close(c);
            });
        }
    }

    Handler handler_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0}, open_{0}, maxOpen_{0};
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// extra is inserted before the blank line, so each field in it needs its own line ending, as in
// "X: 1\r\n".
inline std::string Ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

}  // namespace HttpPeer
