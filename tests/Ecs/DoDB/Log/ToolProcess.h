#pragma once
// Runs the dodb-sql binary as a child process: standard input from a string or a pipe the
// test keeps open, standard output and error captured; optionally under a file-size limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace toolproc {

struct Finished {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::vector<char*> Argv(const std::vector<std::string>& args) {
    static std::string binary = DODB_SQL_BINARY;
    std::vector<char*> argv{binary.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A running dodb-sql whose standard input stays open until Finish.
struct Live {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string errPath;
    std::string seen;

    // Reads standard output until `text` has appeared (false after 20 s or at its end).
    bool WaitFor(const std::string& text) {
        for (int waited = 0; seen.find(text) == std::string::npos;) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                if ((waited += 100) > 20000) return false;
                continue;
            }
            char buf[4096];
            const ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
        }
        return true;
    }
    Finished Finish(const std::string& input) {
        if (!input.empty() && write(in, input.data(), input.size()) != ssize_t(input.size())) ADD_FAILURE() << "stdin";
        close(in);
        char buf[65536];
        for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
        close(out);
        Finished f;
        int status = 0;
        waitpid(pid, &status, 0);
        f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        f.out = seen;
        f.err = ReadFile(errPath);
        return f;
    }
};

inline Live Start(const std::vector<std::string>& args, const std::string& dir) {
    Live l;
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return l;
    }
    static int serial = 0;
    l.errPath = dir + "/live-" + std::to_string(++serial) + ".err";
    std::vector<char*> argv = Argv(args);
    l.pid = fork();
    if (l.pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        const int err = open(l.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(inPipe[1]);
        close(outPipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TMPDIR", dir.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    l.in = inPipe[1];
    l.out = outPipe[0];
    return l;
}

// Runs to the end with `input` on standard input. fileLimit > 0: RLIMIT_FSIZE in bytes,
// with SIGXFSZ ignored so that an oversized write fails as on a full disk (the output goes
// through pipes, which the limit does not reach). The child works in `dir`, where the
// engine log's file lands.
inline Finished RunTool(const std::vector<std::string>& args, const std::string& input, const std::string& dir,
                        long fileLimit = 0) {
    static int serial = 0;
    const std::string base = dir + "/run-" + std::to_string(++serial);
    WriteFile(base + ".in", input);
    std::vector<char*> argv = Argv(args);
    int outPipe[2], errPipe[2];
    Finished f;
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return f;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open((base + ".in").c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TMPDIR", dir.c_str(), 1);
        if (fileLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit r{rlim_t(fileLimit), rlim_t(fileLimit)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    pollfd p[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&f.out, &f.err};
    for (int open = 2; open > 0;) {
        if (poll(p, 2, 30000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                close(p[i].fd);
                p[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dodb-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir;
};

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace toolproc
