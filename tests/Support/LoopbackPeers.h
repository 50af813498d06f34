#pragma once
// Real peers on loopback for the network tests and tools: nginx, nghttpd, caddy, unbound,
// dnsmasq, openssl s_server or any other server program, started on free 127.0.0.1 ports
// and stopped by process id. A peer counts as ready only when the listening socket on each
// of its ports belongs to that very process (another program that took the port between
// the choice and the bind would otherwise answer for it); a peer that lost a port exits
// and is started again on fresh ports. Scripted in-process servers bind port 0 through
// ListenLoopback and never race.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace QvTest {

enum class PeerProtocol { Tcp, Udp, TcpAndUdp };  // TcpAndUdp: one port for both, as DNS servers use

// A socket bound to 127.0.0.1 (or ::1) on a port the system chose; listening when TCP.
// The caller owns the descriptor.
inline int ListenLoopback(uint16_t* port, PeerProtocol proto = PeerProtocol::Tcp, bool v6 = false) {
    const int fd = socket(v6 ? AF_INET6 : AF_INET, (proto == PeerProtocol::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage s{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0 ||
        (proto == PeerProtocol::Tcp && listen(fd, 64) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port) : ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    return fd;
}

// A port that was free a moment ago (bound, then released): for server programs, which
// bind it themselves. PeerProcess checks that the program really got it.
inline uint16_t FreeLoopbackPort(PeerProtocol proto = PeerProtocol::Tcp) {
    uint16_t port = 0;
    const int fd = ListenLoopback(&port, proto == PeerProtocol::Tcp ? PeerProtocol::Tcp : PeerProtocol::Udp);
    if (fd >= 0) close(fd);
    return port;
}

// A loopback TCP port bound but never listening, held for the object's life: connections
// to it are refused, and no other program can take the port meanwhile (a port freed again
// may be taken by a server of a test running in parallel).
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingLoopbackPort() {
        if (fd_ >= 0) close(fd_);
    }
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

inline bool TcpAccepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Socket inodes bound to `port` in /proc/net/{tcp,tcp6} (listening) or {udp,udp6}; with
// a process id, in that process's network namespace's tables.
inline std::set<unsigned long> SocketInodesOnPort(uint16_t port, PeerProtocol proto, pid_t in = 0) {
    std::set<unsigned long> out;
    const std::string net = in > 0 ? "/proc/" + std::to_string(in) + "/net/" : "/proc/net/";
    const std::string files[2] = {net + (proto == PeerProtocol::Tcp ? "tcp" : "udp"),
                                  net + (proto == PeerProtocol::Tcp ? "tcp6" : "udp6")};
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
            unsigned long inode = 0;
            if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
            if (proto == PeerProtocol::Tcp && state != "0A") continue;  // LISTEN
            out.insert(inode);
        }
    }
    return out;
}

inline bool ProcessOwnsSocket(pid_t pid, const std::set<unsigned long>& inodes) {
    if (inodes.empty()) return false;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char target[64];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// A temporary folder removed with everything in it at the end.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(const char* prefix = "brevanta-peer") {
        std::string tmpl = "/tmp/";
        tmpl += prefix;
        tmpl += "-XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
        if (!path.empty()) chmod(path.c_str(), 0755);
    }
    ~ScratchDir() {
        if (path.empty()) return;
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("rm", "rm", "-rf", path.c_str(), nullptr);
            _exit(127);
        }
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream f(path + "/" + name, std::ios::binary);
        f << bytes;
    }
    void MakeDir(const std::string& name) const { mkdir((path + "/" + name).c_str(), 0755); }
};

inline bool ProgramExists(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    all += ":/usr/sbin:/sbin";
    size_t at = 0;
    while (at <= all.size()) {
        const size_t end = all.find(':', at);
        const std::string dir = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

struct PeerSpec {
    // Builds the command line (and writes any configuration) for the given ports.
    std::function<std::vector<std::string>(const std::vector<uint16_t>& ports)> command;
    std::vector<PeerProtocol> ports{PeerProtocol::Tcp};  // one entry per port the program binds
    std::string name;                                    // for the message when it cannot start
    // Asked once the process owns its ports, until it answers true (say, a DNS query
    // answered); none: owning the ports (and accepting on TCP ones) is enough.
    std::function<bool(const std::vector<uint16_t>& ports)> probe;
    int readyTimeoutMs = 8000;
    int attempts = 3;
    std::vector<std::string> environment;  // "NAME=value" entries set for the program only
    // A network namespace (descriptor) to run the program in, where the caller's loopback
    // is not the program's: its ports are looked up in its own namespace's tables, and
    // owning the listening socket is enough (no connect from here).
    int netns = -1;
};

class PeerProcess {
public:
    explicit PeerProcess(PeerSpec spec) : spec_(std::move(spec)) {
        if (spec_.command == nullptr) return;
        for (int attempt = 0; attempt < spec_.attempts && !ready_; ++attempt) {
            ports_.clear();
            for (PeerProtocol p : spec_.ports) ports_.push_back(FreeLoopbackPort(p));
            std::vector<std::string> argv = spec_.command(ports_);
            if (argv.empty()) break;
            if (!ProgramExists(argv[0])) {
                failure_ = argv[0] + " is not installed";
                missing_ = true;
                break;
            }
            Launch(argv, spec_.environment);
            ready_ = WaitReady();
            if (!ready_) Stop();
        }
        if (!ready_ && failure_.empty()) failure_ = spec_.name + " did not start on loopback";
    }
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Ready() const { return ready_; }
    // Why the peer is not ready, naming the program.
    const std::string& Failure() const { return failure_; }
    // The program is not installed (a test may skip); any other failure is a fault.
    bool Missing() const { return missing_; }
    pid_t Pid() const { return pid_; }
    uint16_t Port(size_t i = 0) const { return i < ports_.size() ? ports_[i] : 0; }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    void Launch(std::vector<std::string>& argv, std::vector<std::string> environment) {
        pid_ = fork();
        if (pid_ == 0) {
            if (spec_.netns >= 0 && setns(spec_.netns, CLONE_NEWNET) != 0) _exit(126);
            for (std::string& e : environment) putenv(e.data());
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setpgid(0, 0);
            std::vector<char*> args;
            for (auto& s : argv) args.push_back(s.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }

    bool WaitReady() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec_.readyTimeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;  // it exited: most likely a port was taken under it
            }
            bool all = true;
            for (size_t i = 0; i < ports_.size() && all; ++i) {
                const PeerProtocol p = spec_.ports[i];
                const pid_t in = spec_.netns >= 0 ? pid_ : 0;
                if (p != PeerProtocol::Tcp)
                    all = ProcessOwnsSocket(pid_, SocketInodesOnPort(ports_[i], PeerProtocol::Udp, in));
                if (all && p != PeerProtocol::Udp)
                    all = ProcessOwnsSocket(pid_, SocketInodesOnPort(ports_[i], PeerProtocol::Tcp, in)) &&
                          (in > 0 || TcpAccepts(ports_[i]));
            }
            if (all && (!spec_.probe || spec_.probe(ports_))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    PeerSpec spec_;
    std::vector<uint16_t> ports_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool missing_ = false;
    std::string failure_;
};

// The whole lines of a log a peer is still writing: a reader can meet a line nginx has
// only half written (its write crossed a page of the file and was preempted between the
// two), so a last line with no newline yet is left for the next reading.
inline std::vector<std::string> WrittenLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// nginx in the foreground with one worker, its prefix, logs and temporary folders inside
// `dir`. `servers` is the text of the server blocks; "@PORT0@", "@PORT1@", ... in it become
// the chosen ports.
inline PeerSpec NginxSpec(const std::string& dir, const std::string& servers, size_t portCount) {
    PeerSpec spec;
    spec.name = "nginx";
    spec.ports.assign(portCount, PeerProtocol::Tcp);
    spec.command = [dir, servers](const std::vector<uint16_t>& ports) {
        std::string body = servers;
        for (size_t i = 0; i < ports.size(); ++i) {
            const std::string key = "@PORT" + std::to_string(i) + "@";
            for (size_t at; (at = body.find(key)) != std::string::npos;) body.replace(at, key.size(), std::to_string(ports[i]));
        }
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/logs").c_str(), 0755);
        // Run as root (a namespace of the test runner, say), nginx would hand its temporary
        // folders to "nobody", who may not exist there: it stays root instead.
        const std::string user = geteuid() == 0 ? "user root root;\n" : "";
        const std::string conf = user +
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
            "error_log " + dir + "/logs/error.log;\nevents { worker_connections 256; }\nhttp {\n"
            "  access_log off;\n  client_body_temp_path " + dir + "/tmp-body;\n"
            "  proxy_temp_path " + dir + "/tmp-proxy;\n  fastcgi_temp_path " + dir + "/tmp-fcgi;\n"
            "  uwsgi_temp_path " + dir + "/tmp-uwsgi;\n  scgi_temp_path " + dir + "/tmp-scgi;\n"
            "  default_type application/octet-stream;\n" + body + "}\n";
        std::ofstream(dir + "/nginx.conf") << conf;
        return std::vector<std::string>{"/usr/sbin/nginx", "-p", dir, "-e", dir + "/logs/error.log", "-c",
                                        dir + "/nginx.conf"};
    };
    return spec;
}

// unbound in the foreground on 127.0.0.1 and ::1, one port for UDP and TCP, answering
// from the local zones and data lines given (unbound.conf "local-zone:"/"local-data:"
// lines, without the leading blanks); every other name is forwarded to a closed loopback
// port, so nothing ever leaves the machine.
inline PeerSpec UnboundSpec(const std::string& dir, const std::vector<std::string>& zoneLines) {
    PeerSpec spec;
    spec.name = "unbound";
    spec.ports = {PeerProtocol::TcpAndUdp};
    spec.command = [dir, zoneLines](const std::vector<uint16_t>& ports) {
        const uint16_t p = ports[0];
        std::ofstream conf(dir + "/unbound.conf");
        conf << "server:\n"
             << "  interface: 127.0.0.1@" << p << "\n"
             << "  interface: ::1@" << p << "\n"
             << "  port: " << p << "\n"
             << "  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n  pidfile: \"\"\n"
             << "  directory: \"" << dir << "\"\n"
             << "  use-syslog: no\n  logfile: \"\"\n  verbosity: 0\n  num-threads: 1\n"
             << "  do-ip6: yes\n  do-not-query-localhost: no\n"
             << "  access-control: 127.0.0.0/8 allow\n  access-control: ::1/128 allow\n"
             << "  module-config: \"iterator\"\n";
        for (const std::string& line : zoneLines) conf << "  " << line << "\n";
        conf << "forward-zone:\n  name: \".\"\n  forward-addr: 127.0.0.1@9\n"
             << "remote-control:\n  control-enable: no\n";
        return std::vector<std::string>{"unbound", "-d", "-c", dir + "/unbound.conf"};
    };
    return spec;
}

// nghttpd serving `root` over TLS with the given key and certificate chain.
inline PeerSpec NghttpdSpec(const std::string& root, const std::string& key, const std::string& chain) {
    PeerSpec spec;
    spec.name = "nghttpd";
    spec.command = [=](const std::vector<uint16_t>& ports) {
        return std::vector<std::string>{"nghttpd", "-a", "127.0.0.1", "-d", root, std::to_string(ports[0]), key, chain};
    };
    return spec;
}

// openssl s_server answering with its status page (-www); `extra` adds options such as
// "-tls1_3" or a certificate of the test's choice.
inline PeerSpec OpensslServerSpec(const std::string& cert, const std::string& key, std::vector<std::string> extra = {}) {
    PeerSpec spec;
    spec.name = "openssl s_server";
    spec.command = [=](const std::vector<uint16_t>& ports) {
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(ports[0]),
                                      "-cert", cert, "-key", key, "-www", "-quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    return spec;
}

// caddy serving HTTP/3 (with HTTP/1.1 and HTTP/2 on the same port's TCP side) on
// 127.0.0.1 only (or the address given), with the given leaf and key, answering every
// request with `body` (or serving the folder `root` when one is given). Its admin endpoint
// and automatic HTTPS are off, and its data and configuration folders live inside `dir`,
// so it neither listens nor writes anywhere else.
inline PeerSpec CaddySpec(const std::string& dir, const std::string& cert, const std::string& key,
                          const std::string& body = "hello from caddy", const std::string& root = "",
                          const std::string& address = "127.0.0.1") {
    PeerSpec spec;
    spec.name = "caddy";
    spec.ports = {PeerProtocol::TcpAndUdp};
    spec.environment = {"XDG_DATA_HOME=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config", "HOME=" + dir};
    spec.command = [=](const std::vector<uint16_t>& ports) {
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/data").c_str(), 0755);
        mkdir((dir + "/config").c_str(), 0755);
        const std::string port = std::to_string(ports[0]);
        std::ofstream(dir + "/Caddyfile")
            << "{\n\tadmin off\n\tauto_https off\n\tdefault_sni " << address
            << "\n\tservers {\n\t\tprotocols h1 h2 h3\n\t}\n}\n"
            << "https://:" << port << " {\n\tbind " << address << "\n\ttls " << cert << " " << key << "\n"
            << (root.empty() ? "\trespond \"" + body + "\"\n" : "\troot * " + root + "\n\tfile_server\n") << "}\n";
        return std::vector<std::string>{"caddy", "run", "--config", dir + "/Caddyfile", "--adapter", "caddyfile"};
    };
    return spec;
}

}  // namespace QvTest
