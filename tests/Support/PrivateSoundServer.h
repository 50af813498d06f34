#pragma once
// A PulseAudio server of the test's own: `pulseaudio` with no default script, one null sink
// ("qvtest", 32-bit float stereo at 48000 Hz) and its native socket in the test's folder,
// HOME, the runtime and configuration folders pointed there too and no session bus, so
// that no other client of the machine's meets it and it meets none of theirs. It dies with
// the test (parent-death signal) and is stopped by its process id. The test's own process
// reaches it through PULSE_SERVER (and a cookie path in the folder, so the client library
// writes nothing under the real home). A recorder runs `parec` on the sink's monitor into a
// raw float file.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace QvTest {

// Forks and execs `args` with `env` added to (or replacing in) the environment, standard
// output to `outPath` ("" keeps it) and standard error to `errPath`; the child is killed
// when the test process dies. The child's id, or -1.
inline pid_t SpawnWithEnvironment(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                  const std::string& outPath, const std::string& errPath) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        if (!outPath.empty()) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) dup2(out, 1);
        }
        if (!errPath.empty()) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) dup2(err, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Ends a child of ours by its id: `signal`, then waits for it (SIGKILL after 10 s).
inline void StopChild(pid_t& pid, int signal = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid = -1;
}

class PrivateSoundServer {
public:
    static constexpr const char* kSink = "qvtest";

    // `extraSink`: a second null sink of that name, described as `extraDescription` (one word).
    explicit PrivateSoundServer(std::string dir, std::string extraSink = "", std::string extraDescription = "")
        : dir_(std::move(dir)), extraSink_(std::move(extraSink)), extraDescription_(std::move(extraDescription)) {}
    ~PrivateSoundServer() { Stop(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    std::string Socket() const { return dir_ + "/native"; }
    std::string Address() const { return "unix:" + Socket(); }
    std::string LogPath() const { return dir_ + "/pulseaudio.log"; }
    pid_t Pid() const { return pid_; }

    // Starts the server and waits (60 s at most) until its socket takes a connection; the
    // sink is loaded before the socket, so it exists by then.
    bool Start() {
        mkdir((dir_ + "/config").c_str(), 0700);
        mkdir((dir_ + "/state").c_str(), 0700);
        std::vector<std::string> args = {
            "pulseaudio", "--daemonize=no", "-n", "-F", "/dev/null", "--exit-idle-time=-1", "--use-pid-file=no",
            "--realtime=no", "--high-priority=no", "--disable-shm=yes", "--log-target=stderr",
            std::string("--load=module-null-sink sink_name=") + kSink + " rate=48000 channels=2 format=float32le"};
        if (!extraSink_.empty())
            args.push_back("--load=module-null-sink sink_name=" + extraSink_ + " rate=48000 channels=2 format=float32le " +
                           "sink_properties=device.description=" + extraDescription_);
        args.push_back("--load=module-native-protocol-unix socket=" + Socket() + " auth-anonymous=1");
        pid_ = SpawnWithEnvironment(args, Environment(), "", LogPath());
        if (pid_ <= 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (Connects()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Stop() { StopChild(pid_); }
    // The server's sudden end, as a crash or an unplugged server would be.
    void Kill() { StopChild(pid_, SIGKILL); }

    // What this process needs to reach the server and only it.
    void PointClientsHere() const {
        setenv("PULSE_SERVER", Address().c_str(), 1);
        setenv("PULSE_COOKIE", (dir_ + "/cookie").c_str(), 1);
    }
    static void ForgetClients() {
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_COOKIE");
    }
    // The environment of a child client (parec) and of the server.
    std::vector<std::string> Environment() const {
        return {"HOME=" + dir_,
                "XDG_RUNTIME_DIR=" + dir_,
                "XDG_CONFIG_HOME=" + dir_ + "/config",
                "PULSE_RUNTIME_PATH=" + dir_,
                "PULSE_STATE_PATH=" + dir_ + "/state",
                "PULSE_SERVER=" + Address(),
                "PULSE_COOKIE=" + dir_ + "/cookie",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus",
                "DISPLAY"};
    }

private:
    bool Connects() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, Socket().c_str(), sizeof a.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    std::string dir_;
    std::string extraSink_;
    std::string extraDescription_;
    pid_t pid_ = -1;
};

// `parec` on a null sink's monitor: raw interleaved float stereo at 48000 Hz.
class MonitorRecorder {
public:
    MonitorRecorder(const PrivateSoundServer& server, std::string path, const std::string& sink = PrivateSoundServer::kSink)
        : path_(std::move(path)) {
        pid_ = SpawnWithEnvironment({"parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                     "--latency-msec=20", "--device=" + sink + ".monitor"},
                                    server.Environment(), path_, path_ + ".log");
    }
    ~MonitorRecorder() { Stop(); }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Frames written so far.
    uint64_t Frames() const {
        struct stat s {};
        return stat(path_.c_str(), &s) == 0 ? uint64_t(s.st_size) / 8 : 0;
    }
    void Stop() { StopChild(pid_); }
    // The whole recording as interleaved stereo floats (after Stop).
    std::vector<float> Samples() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> out(bytes.size() / 8 * 2);
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace QvTest
