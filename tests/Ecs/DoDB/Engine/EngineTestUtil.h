#pragma once
// Helpers of the DoDB engine-glue tests: scratch directories, whole-file reads, and child
// processes that start the engine's DoDB runtime in a fresh process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {

inline std::string MakeScratchDir(const char* tag) {
    std::string t = std::string("/tmp/qv-dodb3-") + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

inline void RemoveTree(const std::string& dir) {
    if (dir.size() < 6 || dir.compare(0, 5, "/tmp/") != 0) return;
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
}

inline bool Exists(const std::string& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

inline std::string ReadAll(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteAll(const std::string& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A started child: pid and the files it reports into.
struct Child {
    pid_t pid = -1;
    std::string report;   // key=value lines written by the child
    std::string console;  // its standard output and error
};

// Re-runs this test program in a fresh process with only the child test selected.
inline Child SpawnChild(const std::string& mode, const std::string& cwd, const std::string& tmpdir,
                        const std::string& scratch, const std::map<std::string, std::string>& extra = {}) {
    static int serial = 0;
    Child c;
    c.report = scratch + "/report-" + std::to_string(++serial);
    c.console = scratch + "/console-" + std::to_string(serial);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(120);
        setenv("QV_DODB_CHILD", mode.c_str(), 1);
        setenv("QV_DODB_REPORT", c.report.c_str(), 1);
        if (tmpdir.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", tmpdir.c_str(), 1);
        for (const auto& [k, v] : extra) setenv(k.c_str(), v.c_str(), 1);
        FILE* out = freopen(c.console.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0) _exit(121);
        execl("/proc/self/exe", "child", "--gtest_filter=RuntimeChild.Run", "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(122);
    }
    c.pid = pid;
    return c;
}

inline int WaitChild(const Child& c) {
    int status = 0;
    if (waitpid(c.pid, &status, 0) != c.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::map<std::string, std::string> ReadReport(const std::string& path) {
    std::map<std::string, std::string> m;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

}  // namespace enginetest
