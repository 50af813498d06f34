#pragma once
// A loopback HTTP/1.1 server whose answers the test holds back: per path, a whole answer,
// or its head and the first bytes of its body and then nothing until the test releases
// the path, or its body a byte at a time. Keep-alive, a thread per connection; a path it
// does not know gets a 404. The test waits on what the server saw (a request come, an
// answer held), never on time.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support/LoopbackPeers.h"

namespace QvTest {

class HeldHttpPeer {
public:
    struct Answer {
        std::string status = "200 OK";
        std::string type = "text/html";
        std::string body;
        size_t held_after = std::string::npos;  // body bytes sent before holding; npos: none held
        int trickle_ms = 0;                      // a byte at a time, this far apart
    };

    HeldHttpPeer() {
        fd_ = ListenLoopback(&port_);
        if (fd_ >= 0) accepter_ = std::thread([this] { Accept(); });
    }
    ~HeldHttpPeer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (accepter_.joinable()) accepter_.join();
        for (std::thread& t : connections_) t.join();
        for (int c : sockets_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    HeldHttpPeer(const HeldHttpPeer&) = delete;
    HeldHttpPeer& operator=(const HeldHttpPeer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void Set(const std::string& path, Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = std::move(answer);
    }
    // The rest of every held answer of `path` goes out, and later requests are not held.
    void Release(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_[path] = true;
        }
        changed_.notify_all();
    }
    size_t Requests(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::count(seen_.begin(), seen_.end(), path);
    }
    // True once `path` has been asked for; false when `limit` passes first.
    bool WaitRequested(const std::string& path, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return std::count(seen_.begin(), seen_.end(), path) > 0; });
    }
    // True once an answer of `path` is held back; false when `limit` passes first.
    bool WaitHeld(const std::string& path, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_[path] > 0; });
    }

private:
    void Accept() {
        while (true) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            sockets_.push_back(c);
            connections_.emplace_back([this, c] { Serve(c); });
        }
    }
    bool Stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    }
    bool Send(int c, const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += size_t(n);
        }
        return true;
    }
    void Serve(int c) {
        std::string buffer;
        while (!Stopped()) {
            const size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                char chunk[4096];
                const ssize_t n = recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, size_t(n));
                continue;
            }
            const std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            const size_t sp = head.find(' ');
            const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
            Answer a;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(path);
                auto it = answers_.find(path);
                if (it != answers_.end()) a = it->second;
                else a = Answer{"404 Not Found", "text/plain", "missing\n"};
                if (released_[path]) a.held_after = std::string::npos;
            }
            changed_.notify_all();
            const std::string top = "HTTP/1.1 " + a.status + "\r\nContent-Type: " + a.type +
                                    "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n";
            const size_t first = std::min(a.held_after, a.body.size());
            if (!Send(c, top)) return;
            if (a.trickle_ms == 0 && !Send(c, a.body.substr(0, first))) return;
            for (size_t i = 0; a.trickle_ms != 0 && i < first; ++i) {
                if (!Send(c, a.body.substr(i, 1))) return;
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_for(lock, std::chrono::milliseconds(a.trickle_ms), [&] { return stop_; })) return;
            }
            if (first < a.body.size()) {
                std::unique_lock<std::mutex> lock(mutex_);
                ++held_[path];
                changed_.notify_all();
                changed_.wait(lock, [&] { return stop_ || released_[path]; });
                --held_[path];
                if (stop_) return;
                lock.unlock();
                if (!Send(c, a.body.substr(first))) return;
            }
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::map<std::string, Answer> answers_;
    std::map<std::string, bool> released_;
    std::map<std::string, int> held_;
    std::vector<std::string> seen_;
    std::thread accepter_;
    std::vector<std::thread> connections_;
    std::vector<int> sockets_;
};

}  // namespace QvTest
