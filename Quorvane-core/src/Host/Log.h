#pragma once
// The engine log: one process-wide, synchronous sink for events, warnings and errors.
// Each message becomes one line "YYYY-mm-dd HH:MM:SS [LEVEL] text\n" on the console
// (INFO to standard output, WARN and ERROR to standard error) and in the log file: the one
// the program named (SetLogFilePath), else "quorvane.log" in the working directory, opened
// on the first message after the previous run's file has been rotated into the history
// (see LogRotation.h). Not meant for per-frame tracing:
// every line takes the log mutex, one console write and one flushed file write.
#include <cstdint>
#include <sstream>
#include <string>

namespace Oskeldar::Quorvane {

// Writes the whole text with one write(2) to standard error or standard output, after
// flushing what stdio holds for either, so lines sharing one file are never cut. No newline
// added, no error reported.
void WriteToStdStream(bool toStandardError, const std::string& text);
// A console line that is not a log line (no time or level): the text and its newline in one
// WriteToStdStream, so no other thread's line lands between them.
void WriteConsoleLine(bool toStandardError, const std::string& text);

// The single entry into the log. level: 0 INFO, 1 WARN, 2 ERROR; any other value is
// written as INFO but goes to standard error. flag is carried along and selects nothing.
void LogWrite(const std::string& message, uint8_t level, uint8_t flag);
void LogInfo(std::string message);
void LogWarn(std::string message);
void LogError(std::string message);
void LogInfoEx(std::string message);
// The program names its log file before its first log line: a path (its folders are made
// at the first line; the history and a second process's "<stem>-<pid><extension>" go
// beside it), or empty for no file at all. Ignored once the first line is written.
void SetLogFilePath(std::string path);
// A program whose standard output carries its own results sends INFO lines to standard
// error too. Any thread; meant to be set once at start-up.
void SetLogInfoToStandardError(bool on);
// Off: INFO lines go to the log file only (a program that keeps its console for its user).
// WARN and ERROR still reach standard error. Meant to be set once at start-up.
void SetLogInfoToConsole(bool on);
// Off: WARN and ERROR lines go to the log file only, for a program that tells its user of
// the failures that matter in lines of its own. Meant to be set once at start-up.
void SetLogProblemsToConsole(bool on);
bool LogProblemsToConsole();

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string FormatLogTimestamp();

// Composes and writes one line under the log mutex.
void EmitLogLine(const std::string& timestamp, const char* levelName, const std::string& message,
                 bool toStandardError, bool toFile, bool toConsole);

// Message builder: collects text through a narrow stream and emits one line when
// destroyed (also during unwinding).
class LogLine {
public:
    LogLine(uint8_t level, uint8_t flag) : level_(level), flag_(flag) {}
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    static LogLine BeginInfo() { return LogLine(0, 1); }
    static LogLine BeginWarn() { return LogLine(1, 0); }
    static LogLine BeginError() { return LogLine(2, 0); }

    LogLine& AppendText(const char* text) { stream_ << text; return *this; }
    LogLine& AppendTextRef(const char* const& text) { stream_ << text; return *this; }
    LogLine& AppendString(const std::string& text) { stream_ << text; return *this; }
    LogLine& AppendInt(int32_t v) { stream_ << v; return *this; }
    LogLine& AppendUInt(uint32_t v) { stream_ << v; return *this; }
    LogLine& AppendU64(uint64_t v) { stream_ << v; return *this; }

    std::ostringstream& Stream() { return stream_; }
    template <typename T> LogLine& operator<<(const T& v) { stream_ << v; return *this; }

    uint8_t Level() const { return level_; }
    uint8_t Flag() const { return flag_; }

private:
    // Guaranteed copy elision lets BeginInfo() return by value without a copy.
    uint8_t level_;
    uint8_t flag_;
    std::ostringstream stream_;
};

namespace Detail {
// Test seam: forget the opened-once state and close the file so that a test can start a
// fresh "process" in another working directory. Never called by the engine.
void ResetLogForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
