#pragma once
// A real round trip for the network tests and benchmarks: two network namespaces of their
// own, "near" (the client's) and "far" (the server's), joined by an Ethernet link that holds
// every frame a set time each way. Each side is a vde_switch that made its namespace and
// the tap interface in it; wirefilter joins the two switches' sockets and delays the
// frames (Debian's vde2). TCP and UDP both cross the same kernel paths, so congestion
// control on either end is what it would be on a real network; nothing else is up in
// either namespace, so no packet can leave the machine. The addresses are private ones:
// near 10.233.0.1, far 10.233.0.2, with fixed hardware addresses and permanent neighbour
// entries (no ARP crosses the delay). The programs are started with a pipe on their
// standard input and end when it closes, so even a crashed test leaves nothing behind;
// the link stops them by process id in any case.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeers.h"

namespace QvTest {

// A program run to its end with its output thrown away; its exit status (-1 when it did
// not exit by itself), or 127 when it could not be started.
inline int RunInNetns(int netns, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (netns >= 0 && setns(netns, CLONE_NEWNET) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The calling thread in another network namespace for the object's life: the sockets it
// opens meanwhile stay in that namespace after the thread has gone back.
class InNetns {
public:
    explicit InNetns(int netns) {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok_ = home_ >= 0 && netns >= 0 && setns(netns, CLONE_NEWNET) == 0;
    }
    ~InNetns() {
        if (ok_) setns(home_, CLONE_NEWNET);
        if (home_ >= 0) close(home_);
    }
    InNetns(const InNetns&) = delete;
    InNetns& operator=(const InNetns&) = delete;
    bool Ok() const { return ok_; }

private:
    int home_ = -1;
    bool ok_ = false;
};

class DelayedLink {
public:
    static constexpr const char* kNearAddress = "10.233.0.1";
    static constexpr const char* kFarAddress = "10.233.0.2";
    static constexpr uint8_t kFar[4] = {10, 233, 0, 2};

    explicit DelayedLink(uint32_t oneWayMs = 25) : oneWayMs_(oneWayMs) {
        for (const char* p : {"vde_switch", "wirefilter", "ip"})
            if (!ProgramExists(p)) {
                failure_ = std::string(p) + " is not installed";
                missing_ = true;
                return;
            }
        if (dir_.path.empty() || pipe2(hold_, O_CLOEXEC) != 0) {
            failure_ = "no scratch folder or pipe for the delayed link";
            return;
        }
        const std::string sides[2] = {"near", "far"};
        const char* addresses[2] = {kNearAddress, kFarAddress};
        const char* macs[2] = {"02:00:0a:e9:00:01", "02:00:0a:e9:00:02"};
        for (int i = 0; i < 2; ++i) {
            switch_[i] = Start({"vde_switch", "-s", dir_ / sides[i], "-t", "tap0"}, true, dir_ / (sides[i] + ".log"));
            if (switch_[i] <= 0) {
                Fail("vde_switch did not start");
                return;
            }
        }
        // Each switch makes its tap once it runs; the namespace is its own.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 2; ++i) {
            while (netns_[i] < 0 && std::chrono::steady_clock::now() < end) {
                const int fd = open(("/proc/" + std::to_string(switch_[i]) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0 && RunInNetns(fd, {"ip", "link", "show", "tap0"}) == 0 &&
                    access((dir_ / sides[i] + "/ctl").c_str(), F_OK) == 0)
                    netns_[i] = fd;
                else if (fd >= 0)
                    close(fd);
                if (netns_[i] < 0) {
                    if (waitpid(switch_[i], nullptr, WNOHANG) == switch_[i]) {
                        switch_[i] = -1;
                        Fail("vde_switch exited (no /dev/net/tun or no right to make a namespace?)");
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (netns_[i] < 0) {
                Fail("vde_switch made no tap in time");
                return;
            }
        }
        for (int i = 0; i < 2; ++i) {
            const int rc = RunInNetns(netns_[i], {"ip", "link", "set", "lo", "up"}) |
                           RunInNetns(netns_[i], {"ip", "link", "set", "tap0", "address", macs[i]}) |
                           RunInNetns(netns_[i], {"ip", "addr", "add", std::string(addresses[i]) + "/24", "dev", "tap0"}) |
                           RunInNetns(netns_[i], {"ip", "link", "set", "tap0", "up"}) |
                           RunInNetns(netns_[i], {"ip", "neigh", "replace", addresses[1 - i], "lladdr", macs[1 - i],
                                                  "dev", "tap0", "nud", "permanent"});
            if (rc != 0) {
                Fail("ip could not set up the " + sides[i] + " side's tap");
                return;
            }
        }
        filter_ = Start({"wirefilter", "-v", dir_ / "near" + ":" + dir_ / "far", "-d", std::to_string(oneWayMs_)}, false,
                        dir_ / "wirefilter.log");
        if (filter_ <= 0) {
            Fail("wirefilter did not start");
            return;
        }
        if (!Crosses(end)) {
            Fail("no datagram crossed the link in time");
            return;
        }
        ready_ = true;
    }
    ~DelayedLink() {
        for (pid_t* p : {&filter_, &switch_[0], &switch_[1]}) Stop(*p);
        for (int fd : {netns_[0], netns_[1], hold_[0], hold_[1]})
            if (fd >= 0) close(fd);
    }
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;

    bool Ready() const { return ready_; }
    bool Missing() const { return missing_; }
    const std::string& Failure() const { return failure_; }
    int NearNetns() const { return netns_[0]; }
    int FarNetns() const { return netns_[1]; }
    // The round trip a datagram took when the link was checked (microseconds).
    uint64_t MeasuredRoundTripUs() const { return roundTripUs_; }

private:
    void Fail(const std::string& why) {
        failure_ = why;
        for (const char* name : {"near.log", "far.log", "wirefilter.log"}) {
            std::ifstream f(dir_ / name);
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (!text.empty()) failure_ += std::string("; ") + name + ": " + text.substr(0, 300);
        }
    }

    // Forks the program with the holding pipe on its standard input, in a new network
    // namespace when asked.
    pid_t Start(const std::vector<std::string>& argv, bool newNetns, const std::string& log) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (newNetns && unshare(CLONE_NEWNET) != 0) _exit(126);
            dup2(hold_[0], 0);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setpgid(0, 0);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid;
    }

    static void Stop(pid_t& pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (waitpid(pid, nullptr, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
    }

    // A datagram from near to far and back, sent again every 200 ms until one returns:
    // wirefilter has joined both switches once one does.
    bool Crosses(std::chrono::steady_clock::time_point end) {
        int far = -1, near = -1;
        sockaddr_in farAddr{};
        farAddr.sin_family = AF_INET;
        std::memcpy(&farAddr.sin_addr, kFar, 4);
        {
            InNetns in(netns_[1]);
            if (!in.Ok()) return false;
            far = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            socklen_t n = sizeof farAddr;
            if (far < 0 || bind(far, reinterpret_cast<sockaddr*>(&farAddr), sizeof farAddr) != 0 ||
                getsockname(far, reinterpret_cast<sockaddr*>(&farAddr), &n) != 0)
                return close(far), false;
        }
        {
            InNetns in(netns_[0]);
            if (in.Ok()) near = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        }
        bool back = false;
        auto sent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        while (near >= 0 && !back && std::chrono::steady_clock::now() < end) {
            if (std::chrono::steady_clock::now() - sent >= std::chrono::milliseconds(200)) {
                sent = std::chrono::steady_clock::now();
                sendto(near, "ping", 4, 0, reinterpret_cast<sockaddr*>(&farAddr), sizeof farAddr);
            }
            pollfd p[2] = {{far, POLLIN, 0}, {near, POLLIN, 0}};
            poll(p, 2, 20);
            char b[8];
            sockaddr_storage from{};
            socklen_t fl = sizeof from;
            if (recvfrom(far, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl) > 0)
                sendto(far, b, 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
            if (recv(near, b, sizeof b, 0) > 0) {
                back = true;
                roundTripUs_ = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - sent)
                                            .count());
            }
        }
        close(far);
        if (near >= 0) close(near);
        return back;
    }

    uint32_t oneWayMs_;
    ScratchDir dir_{"brevanta-link"};
    int hold_[2] = {-1, -1};
    pid_t switch_[2] = {-1, -1};
    pid_t filter_ = -1;
    int netns_[2] = {-1, -1};
    uint64_t roundTripUs_ = 0;
    bool ready_ = false;
    bool missing_ = false;
    std::string failure_;
};

}  // namespace QvTest
