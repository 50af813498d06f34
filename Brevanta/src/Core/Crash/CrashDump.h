#pragma once
// The dump file, in a format of our own (all numbers little-endian):
//   header  "BRVDUMP1", u32 version (1), u32 process id, u32 crashing thread id, u32 signal,
//           u32 exception code, u32 flags, u32 parameter count, u64 parameters[15],
//           u64 exception address, u16 year, u8 month, day, hour, minute, second, u8 0,
//           u32 module count
//   module  u64 base, u32 size, u32 build-id prefix, u8 name length, name bytes
//   thread  u32 "THRD", u32 thread id, u32 flags (1 crashed, 2 no context), u64 registers[18]
//           (rax rbx rcx rdx rsi rdi rbp rsp r8..r15 rip eflags), u64 stack address,
//           u32 stack length, the stack bytes (at most 65,536, from the stack pointer up)
//   end     u32 "DEND", u32 thread count
// The writer allocates nothing; the reader is for tools.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Crash/CrashReport.h"

namespace Oskeldar::Brevanta::Crash {

inline constexpr std::size_t kDumpStackBytes = 65536;
inline constexpr std::uint32_t kDumpThreadCrashed = 1;
inline constexpr std::uint32_t kDumpThreadNoContext = 2;
inline constexpr std::uint32_t kDumpThreadTag = 0x44524854u;  // "THRD"
inline constexpr std::uint32_t kDumpEndTag = 0x444E4544u;     // "DEND"

struct DumpHeader {
    std::uint32_t version = 1;
    std::uint32_t pid = 0, crashing_tid = 0, signal = 0, code = 0, flags = 0, parameter_count = 0;
    std::uint64_t parameters[15] = {};
    std::uint64_t address = 0;
    std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t module_count = 0;
};

// A static 64 KiB area for one thread's stack bytes.
unsigned char* DumpStackBuffer() noexcept;

// Writes through a static staging buffer; any failed write makes End() false.
class DumpWriter {
public:
    explicit DumpWriter(int fd) noexcept : fd_(fd) {}
    void Header(const DumpHeader& h) noexcept;
    void Module(const ModuleEntry& m) noexcept;
    void Thread(std::uint32_t tid, std::uint32_t flags, const std::uint64_t* registers, std::uint64_t stack_address,
                const unsigned char* stack, std::size_t stack_length) noexcept;
    bool End() noexcept;

private:
    void Bytes(const void* data, std::size_t size) noexcept;
    void U8(std::uint8_t v) noexcept { Bytes(&v, 1); }
    void U16(std::uint16_t v) noexcept { Bytes(&v, 2); }
    void U32(std::uint32_t v) noexcept { Bytes(&v, 4); }
    void U64(std::uint64_t v) noexcept { Bytes(&v, 8); }
    void Flush() noexcept;
    int fd_;
    std::size_t used_ = 0;
    std::uint32_t threads_ = 0;
    bool failed_ = false;
};

struct DumpModule {
    std::uint64_t base = 0;
    std::uint32_t size = 0, timestamp = 0;
    std::string name;
};

struct DumpThread {
    std::uint32_t tid = 0, flags = 0;
    std::uint64_t registers[18] = {};
    std::uint64_t stack_address = 0;
    std::vector<unsigned char> stack;
};

struct DumpFile {
    DumpHeader header;
    std::vector<DumpModule> modules;
    std::vector<DumpThread> threads;
};

// Parses a whole dump; false with a reason for anything malformed or cut short.
bool ReadDump(const unsigned char* data, std::size_t size, DumpFile& out, std::string& error);

// The reader's text form: the header, the modules, and per thread its registers and
// stack extent, with the register lines as the report prints them.
std::string FormatDump(const DumpFile& dump);

}  // namespace Oskeldar::Brevanta::Crash
