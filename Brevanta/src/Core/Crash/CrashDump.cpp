#include "Core/Crash/CrashDump.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Oskeldar::Brevanta::Crash {
namespace {

unsigned char g_stack[kDumpStackBytes];
unsigned char g_staging[8192];

constexpr const char* kRegisterNames[18] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",
                                            "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "eflags"};

}  // namespace

unsigned char* DumpStackBuffer() noexcept { return g_stack; }

void DumpWriter::Flush() noexcept {
    std::size_t at = 0;
    while (at < used_ && !failed_) {
        ssize_t n = ::write(fd_, g_staging + at, used_ - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed_ = true; else at += std::size_t(n);
    }
    used_ = 0;
}

void DumpWriter::Bytes(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size) {
        if (used_ == sizeof g_staging) Flush();
        std::size_t take = sizeof g_staging - used_ < size ? sizeof g_staging - used_ : size;
        std::memcpy(g_staging + used_, p, take);
        used_ += take;
        p += take;
        size -= take;
    }
}

void DumpWriter::Header(const DumpHeader& h) noexcept {
    Bytes("BRVDUMP1", 8);
    U32(h.version);
    U32(h.pid);
    U32(h.crashing_tid);
    U32(h.signal);
    U32(h.code);
    U32(h.flags);
    U32(h.parameter_count);
    for (std::uint64_t p : h.parameters) U64(p);
    U64(h.address);
    U16(std::uint16_t(h.year));
    U8(std::uint8_t(h.month));
    U8(std::uint8_t(h.day));
    U8(std::uint8_t(h.hour));
    U8(std::uint8_t(h.minute));
    U8(std::uint8_t(h.second));
    U8(0);
    U32(h.module_count);
}

void DumpWriter::Module(const ModuleEntry& m) noexcept {
    U64(m.base);
    U32(m.size);
    U32(m.timestamp);
    U8(m.name_length);
    Bytes(m.name, m.name_length);
}

void DumpWriter::Thread(std::uint32_t tid, std::uint32_t flags, const std::uint64_t* registers,
                        std::uint64_t stack_address, const unsigned char* stack, std::size_t stack_length) noexcept {
    U32(kDumpThreadTag);
    U32(tid);
    U32(flags);
    for (int i = 0; i < 18; ++i) U64(registers[i]);
    U64(stack_address);
    U32(std::uint32_t(stack_length));
    Bytes(stack, stack_length);
    ++threads_;
}

bool DumpWriter::End() noexcept {
    U32(kDumpEndTag);
    U32(threads_);
    Flush();
    return !failed_;
}

namespace {

class Cursor {
public:
    Cursor(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool Take(void* out, std::size_t n) {
        if (size_ - at_ < n) return false;
        if (n == 0) return true;  // an empty name or stack has no buffer to copy into
        std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }
    template <class T>
    bool Read(T& v) {
        return Take(&v, sizeof v);
    }
    std::size_t Left() const { return size_ - at_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

bool ReadDump(const unsigned char* data, std::size_t size, DumpFile& out, std::string& error) {
    out = DumpFile{};
    Cursor c(data, size);
    char magic[8];
    if (!c.Take(magic, 8) || std::memcmp(magic, "BRVDUMP1", 8) != 0) {
        error = "not a dump (no BRVDUMP1 magic)";
        return false;
    }
    DumpHeader& h = out.header;
    std::uint16_t year;
    std::uint8_t parts[6];
    if (!c.Read(h.version) || !c.Read(h.pid) || !c.Read(h.crashing_tid) || !c.Read(h.signal) || !c.Read(h.code) ||
        !c.Read(h.flags) || !c.Read(h.parameter_count) || !c.Take(h.parameters, sizeof h.parameters) ||
        !c.Read(h.address) || !c.Read(year) || !c.Take(parts, 6) || !c.Read(h.module_count)) {
        error = "the header is cut short";
        return false;
    }
    if (h.version != 1) {
        error = "unknown dump version " + std::to_string(h.version);
        return false;
    }
    h.year = year;
    h.month = parts[0];
    h.day = parts[1];
    h.hour = parts[2];
    h.minute = parts[3];
    h.second = parts[4];
    if (h.module_count > kMaxModules) {
        error = "too many modules";
        return false;
    }
    for (std::uint32_t i = 0; i < h.module_count; ++i) {
        DumpModule m;
        std::uint8_t length;
        if (!c.Read(m.base) || !c.Read(m.size) || !c.Read(m.timestamp) || !c.Read(length)) {
            error = "a module entry is cut short";
            return false;
        }
        m.name.resize(length);
        if (!c.Take(m.name.data(), length)) {
            error = "a module name is cut short";
            return false;
        }
        out.modules.push_back(std::move(m));
    }
    for (;;) {
        std::uint32_t tag;
        if (!c.Read(tag)) {
            error = "the dump has no end record";
            return false;
        }
        if (tag == kDumpEndTag) {
            std::uint32_t count;
            if (!c.Read(count)) {
                error = "the end record is cut short";
                return false;
            }
            if (count != out.threads.size()) {
                error = "the end record's thread count does not match";
                return false;
            }
            if (c.Left()) {
                error = "bytes follow the end record";
                return false;
            }
            return true;
        }
        if (tag != kDumpThreadTag) {
            error = "unknown record";
            return false;
        }
        DumpThread t;
        std::uint32_t length;
        if (!c.Read(t.tid) || !c.Read(t.flags) || !c.Take(t.registers, sizeof t.registers) ||
            !c.Read(t.stack_address) || !c.Read(length) || length > kDumpStackBytes || c.Left() < length) {
            error = "a thread record is cut short";
            return false;
        }
        t.stack.resize(length);
        c.Take(t.stack.data(), length);
        out.threads.push_back(std::move(t));
    }
}

namespace {

std::string Hex(std::uint64_t v, unsigned width) {
    char digits[17];
    unsigned n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    } while (v);
    std::string s = "0x";
    for (unsigned i = n; i < width; ++i) s += '0';
    while (n) s += digits[--n];
    return s;
}

std::string Two(unsigned v) { return {char('0' + v / 10 % 10), char('0' + v % 10)}; }

}  // namespace

std::string FormatDump(const DumpFile& d) {
    const DumpHeader& h = d.header;
    std::string s = "brevanta-dump/1\n";
    s += "process: " + std::to_string(h.pid) + "\n";
    s += "thread: " + std::to_string(h.crashing_tid) + "\n";
    s += "signal: " + std::to_string(h.signal) + "\n";
    s += "exception: " + Hex(h.code, 8);
    if (std::string_view name = ExceptionName(h.code); !name.empty()) s += " " + std::string(name);
    s += "\nflags: " + Hex(h.flags, 1) + "\naddress: " + Hex(h.address, 16) + "\nparameters:";
    for (std::uint32_t i = 0; i < h.parameter_count && i < 15; ++i) s += " " + Hex(h.parameters[i], 1);
    s += "\ntime: " + std::to_string(h.year) + "-" + Two(h.month) + "-" + Two(h.day) + "T" + Two(h.hour) + ":" +
         Two(h.minute) + ":" + Two(h.second) + "Z\n";
    s += "modules: " + std::to_string(d.modules.size()) + "\n";
    for (const DumpModule& m : d.modules)
        s += "  " + Hex(m.base, 16) + " " + Hex(m.size, 8) + " " + Hex(m.timestamp, 8) + " " + m.name + "\n";
    s += "threads: " + std::to_string(d.threads.size()) + "\n";
    for (const DumpThread& t : d.threads) {
        s += "thread " + std::to_string(t.tid);
        if (t.flags & kDumpThreadCrashed) s += " crashed";
        if (t.flags & kDumpThreadNoContext) s += " no-context";
        s += "\n";
        if (t.flags & kDumpThreadNoContext) continue;
        for (int i = 0; i < 18; ++i) s += "  " + std::string(kRegisterNames[i]) + " " + Hex(t.registers[i], 16) + "\n";
        s += "  stack " + Hex(t.stack_address, 16) + " " + std::to_string(t.stack.size()) + " bytes\n";
    }
    return s;
}

}  // namespace Oskeldar::Brevanta::Crash
