#include "Host/Log.h"

#include "Host/LogRotation.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace Oskeldar::Quorvane {
namespace {

// Guarded by logMutex. Held for the life of the process; closed by the kernel at exit.
struct LogFileState {
    int fd = -1;
    bool openedOnce = false;
    bool named = false;    // the program chose the file (or none)
    std::string path;      // the program's choice; empty with named: no file
};

std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

LogFileState& FileState() {
    static LogFileState s;
    return s;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Log mutex held.
void OpenLogFileOnce() {
    LogFileState& st = FileState();
    if (st.openedOnce) return;
    st.openedOnce = true;
    const std::string base = st.named ? st.path : std::string("quorvane.log");
    if (base.empty()) return;
    if (st.named) {
        // The program's own folder for its logs may not be made yet.
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(base).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    }
    OpenedLog log = OpenLogFile(base);
    if (log.fd < 0) return;
    st.fd = log.fd;
    std::string header = WriteSessionHeader(log.path, log.note, base);
    WriteAll(log.fd, header.data(), header.size());
}

}  // namespace

void WriteToStdStream(bool toStandardError, const std::string& text) {
    // One write(2) for the whole text: through stdio, standard output is block-buffered when
    // it is a file, so a line held there would be cut by an unbuffered standard error line
    // written meanwhile into the same file. What stdio still holds goes first, in order.
    std::fflush(stdout);
    std::fflush(stderr);
    WriteAll(toStandardError ? STDERR_FILENO : STDOUT_FILENO, text.data(), text.size());
}

void WriteConsoleLine(bool toStandardError, const std::string& text) {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    WriteToStdStream(toStandardError, line);
}

std::string FormatLogTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

void EmitLogLine(const std::string& timestamp, const char* levelName, const std::string& message,
                 bool toStandardError, bool toFile, bool toConsole) {
    std::lock_guard<std::mutex> lock(LogMutex());
    std::string line;
    line.reserve(timestamp.size() + message.size() + 12);
    line += timestamp;
    line += " [";
    line += levelName;
    line += "] ";
    line += message;
    line += '\n';
    if (toConsole) WriteToStdStream(toStandardError, line);
    if (toFile) {
        OpenLogFileOnce();
        LogFileState& st = FileState();
        if (st.fd >= 0) WriteAll(st.fd, line.data(), line.size());
    }
}

namespace {
std::atomic<bool> g_infoToStandardError{false};
std::atomic<bool> g_infoToConsole{true};
std::atomic<bool> g_problemsToConsole{true};
}  // namespace

void SetLogFilePath(std::string path) {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogFileState& st = FileState();
    if (st.openedOnce) return;
    st.named = true;
    st.path = std::move(path);
}

void SetLogInfoToStandardError(bool on) { g_infoToStandardError.store(on, std::memory_order_relaxed); }
void SetLogInfoToConsole(bool on) { g_infoToConsole.store(on, std::memory_order_relaxed); }
void SetLogProblemsToConsole(bool on) { g_problemsToConsole.store(on, std::memory_order_relaxed); }
bool LogProblemsToConsole() { return g_problemsToConsole.load(std::memory_order_relaxed); }

void LogWrite(const std::string& message, uint8_t level, uint8_t flag) {
    (void)flag;
    std::string timestamp = FormatLogTimestamp();
    const char* name = level == 1 ? "WARN" : level == 2 ? "ERROR" : "INFO";
    const bool info = level == 0;
    EmitLogLine(timestamp, name, message, !info || g_infoToStandardError.load(std::memory_order_relaxed), true,
                info ? g_infoToConsole.load(std::memory_order_relaxed)
                     : g_problemsToConsole.load(std::memory_order_relaxed));
}

void LogInfo(std::string message) { LogWrite(message, 0, 0); }
void LogWarn(std::string message) { LogWrite(message, 1, 0); }
void LogError(std::string message) { LogWrite(message, 2, 0); }
void LogInfoEx(std::string message) { LogWrite(message, 0, 1); }

LogLine::~LogLine() {
    LogWrite(stream_.str(), level_, flag_);
}

namespace Detail {
void ResetLogForTesting() {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogFileState& st = FileState();
    if (st.fd >= 0) ::close(st.fd);
    st.fd = -1;
    st.openedOnce = false;
    st.named = false;
    st.path.clear();
}
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
