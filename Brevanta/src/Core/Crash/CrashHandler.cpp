/*
 * Turns a fatal signal into a text report, optionally with a binary dump, and then ends the
 * process. Installation prepares one static state: the unwinder's functions, the events, two
 * helper threads and, last, the signal handlers. On a fault the handler copies the context and a
 * description into that state, publishes it and sets the "go" event; one helper then writes the
 * report and dump while the other limits the time. If the writing helper does not exist or is late
 * to start, the faulting thread claims the report and writes it without a dump. The work areas
 * have no locks, so the single claim on the report is what keeps two writers out of them.
 */
#include "Core/Crash/CrashHandler.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <libunwind.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "Core/Breadcrumbs.h"
#include "Core/Crash/CrashDump.h"
#include "Core/Crash/CrashReport.h"

namespace Oskeldar::Brevanta::Crash {
namespace {

constexpr std::uint32_t kAccessViolation = 0xC0000005u;
constexpr std::uint32_t kInPageError = 0xC0000006u;
constexpr std::uint32_t kStackOverflow = 0xC00000FDu;
// Stands for an abort that set no code of its own. Its one parameter is 1 for a plain abort and 2
// for a pure virtual call.
constexpr std::uint32_t kRuntimeFailure = 0xE0425256u;
constexpr std::uint32_t kCxxException = 0xE06D7363u;
// Applies to each half of the report separately, because the buffer is written out and cleared
// between the halves.
constexpr std::size_t kReportBytes = 131072;
// Threads listed after the 256th appear in neither the report nor the dump.
constexpr std::size_t kMaxThreads = 256;
constexpr std::size_t kOverflowStackBytes = 65536;
// Ends the walk of a damaged stack whose frames lead round in a circle, while leaving room for a
// very deep recursion.
constexpr std::uint64_t kMaxWalkFrames = 200000;
// SIGABRT belongs here because std::terminate and pure virtual calls reach the handler through
// abort().
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

// Lock-free atomics are the hand-offs the signal handlers may use.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The values index CrashState::events, so kEventCount must stay last, and a new event also needs
// another -1 in that array's initialiser.
enum Event { kGo, kReportDone, kThreadsSuspended, kDumpDone, kEventCount };

using InitLocal2Fn = int (*)(unw_cursor_t*, unw_context_t*, int);
using StepFn = int (*)(unw_cursor_t*);
using GetRegFn = int (*)(unw_cursor_t*, unw_regnum_t, unw_word_t*);

// Everything the crash path touches, complete before any crash.
struct CrashState {
    std::atomic<bool> installed{false};
    char program[32] = {};
    std::size_t program_length = 0;
    char version[64] = {};
    std::size_t version_length = 0;
    char folder[1024] = {};  // absolute, "/" separators, no trailing "/"; empty when too long
    std::size_t folder_length = 0;
    // Tested once at installation; without a standard error stream the crash line and the fallback
    // report are skipped.
    bool stderr_valid = false;
    bool write_minidumps = true;
    std::uint8_t test_switch = 0;
    std::uint64_t start_ms = 0;
    // A descriptor of -1 means not opened: SetEvent skips it, and poll ignores negative
    // descriptors, so waiting for it ends by time-out.
    int events[kEventCount] = {-1, -1, -1, -1};
    pthread_t minidump_thread{}, watchdog_thread{};
    // Zero until the thread runs. OnFault takes a nonzero minidump_tid as proof that there is
    // somebody to wake.
    std::atomic<int> minidump_tid{0}, watchdog_tid{0};
    std::atomic<int> reporter_threads{0};
    // The first thread to set this owns the crash; later faults go to sleep instead of overwriting
    // its description.
    std::atomic<int> crashing{0};
    // Taken by compare-exchange by either the minidump thread or the faulting thread; the loser
    // leaves the report, the dump and their work areas alone.
    std::atomic<int> report_claimed{0};
    // The dump is attempted only when this is set, since nothing else would end a dump that hangs.
    std::atomic<bool> watchdog_running{false};
    std::atomic<int> filter_installs{0};
    // The process is past main (the exit handlers run), and a sanitizer has begun to end it.
    std::atomic<bool> exiting{false};
    std::atomic<bool> sanitizer_ending{false};
    // libunwind, opened at installation.
    InitLocal2Fn unw_init = nullptr;
    StepFn unw_step_fn = nullptr;
    GetRegFn unw_get_reg_fn = nullptr;

    // The crash.
    int signal = 0;
    int crashing_tid = 0;
    std::uint32_t code = 0;
    std::uint32_t flags = 0;
    std::uint32_t parameter_count = 0;
    std::uint64_t parameters[15] = {};
    std::uint64_t address = 0;
    ucontext_t context{};
    // Filled by RuntimeFailure just before it aborts and read back in the SIGABRT case of
    // DescribeFault; zero there means that abort() was called directly.
    std::atomic<std::uint32_t> pending_code{0};
    std::atomic<std::uint32_t> pending_parameter{0};
    // Set with release once the fields above are written; the eventfd wake-up carries no
    // ordering of its own, so the reporter threads read it with acquire first.
    std::atomic<bool> described{false};

    // Work areas.
    ModuleEntry modules[kMaxModules];
    std::size_t module_count = 0;
    char report[kReportBytes] = {};
    // Separate from report, because the crash line may be written while the first half still waits
    // in that buffer.
    char line[128] = {};
    char report_name[64] = {};
    std::size_t report_name_length = 0;
    char dump_name[64] = {};
    std::size_t dump_name_length = 0;
    StackRunList runs;
    // Holds another thread's addresses so that they can be formatted after the thread has been let
    // go.
    std::uint64_t frames[8] = {};
    int tids[kMaxThreads] = {};
    std::size_t tid_count = 0;
    Breadcrumb crumbs[kBreadcrumbRing];
    int folder_fd = -1;
    int report_fd = -1;
    CivilTime time;
    // Scratch space shared by OpenCrashFolder, BlocksCapture and WriteDump; its content does not
    // outlive the next of these.
    char path[1024] = {};
    // Shared by FillModuleTable, ListThreads and BlocksCapture. ListThreads therefore copies the
    // ids into tids before a status file is read into the same bytes.
    char maps_chunk[8192] = {};
    char maps_line[4352] = {};
    char module_path[4352] = {};
    unw_cursor_t cursor;
    ucontext_t walk_context{};
    // Another thread's context, taken by the capture signal.
    std::atomic<int> capture_target{0};
    // The three generations form a handshake. For the first capture this goes from 0 to 1, the
    // stopped thread copies its context and sets captured to 1, and it stays in its handler until
    // released is 1 as well.
    std::atomic<std::uint64_t> capture_generation{0};
    std::atomic<std::uint64_t> captured_generation{0};
    std::atomic<std::uint64_t> released_generation{0};
    ucontext_t captured{};
    // A fault while this thread walks a stack ends the walk instead of the process.
    std::atomic<int> walking_tid{0};
    // Valid only while WalkStack is active, which is why OnFault compares walking_tid with its own
    // id before jumping.
    sigjmp_buf walk_jump;
    // Function ranges found last, so a deep recursion bisects once per function.
    struct Range {
        // The end is exclusive, so an unused entry of 0 and 0 matches no address.
        std::uint64_t begin, end;
    } ranges[4] = {};
    unsigned range_next = 0;
};

// Static because the crash path can neither allocate nor put this on the stack: report alone takes
// 131,072 bytes, twice the 65,536-byte alternate stack a handler may run on.
CrashState g;

// Lowest address of this thread's stack. It is zero until the thread calls ReserveOverflowStack,
// and DescribeFault then judges by the stack pointer instead.
thread_local std::uint64_t t_stack_low = 0;
thread_local void* t_overflow_stack = nullptr;

// A function and not a constant, since glibc works out SIGRTMAX at run time.
int CaptureSignal() { return SIGRTMAX - 2; }

// The kernel's id, as used by tgkill and the entries of /proc/self/task; pthread_self() would
// match neither.
int ThreadId() { return int(::syscall(SYS_gettid)); }

// Deadlines and the uptime rest on this clock because setting the wall clock does not move it.
std::uint64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so an interrupted sleep goes on with the
    // rest and does not start over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Parks a thread that must not return to its faulting instruction; the process ends by _exit from
// another thread.
[[noreturn]] void SleepForever() {
    for (;;) SleepMs(100000);
}

// After "go": the crash the faulting thread described, visible to this thread.
void AcquireCrash() {
    while (!g.described.load(std::memory_order_acquire)) SleepMs(1);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that accepts nothing counts as a failure, since repeating it could loop for
        // ever.
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void SetEvent(Event e) {
    std::uint64_t one = 1;
    // Nobody reads the counter back, so an event stays set once it has happened. That is how a
    // single "go" wakes both helpers, and how a late waiter still sees a finished report.
    if (g.events[e] >= 0) (void)!::write(g.events[e], &one, sizeof one);
}

// Waits for any of the events; returns the one that came, or -1 after the time-out.
int WaitEvents(std::initializer_list<Event> events, int timeout_ms) {
    pollfd fds[kEventCount];
    int n = 0;
    for (Event e : events) fds[n++] = {g.events[e], POLLIN, 0};
    // The deadline is fixed before the loop, so signals that interrupt poll do not lengthen the
    // wait. A negative time-out skips it and waits without limit.
    std::uint64_t deadline = MonotonicMs() + std::uint64_t(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait = timeout_ms;
        if (timeout_ms >= 0) {
            std::uint64_t now = MonotonicMs();
            wait = now >= deadline ? 0 : int(deadline - now);
        }
        int r = ::poll(fds, nfds_t(n), wait);
        if (r > 0) {
            int i = 0;
            // When several events are set, the one listed first wins: with the report and the dump
            // both done, OnFault gets kReportDone.
            for (Event e : events) {
                if (fds[i++].revents & POLLIN) return e;
            }
        }
        if (r == 0) return -1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

// Reads memory of this process without faulting: false when any byte is unreadable.
bool ReadMemory(std::uint64_t address, void* out, std::size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // The kernel does the copying, so a bad address gives an error or a short count instead of a
    // signal. Comparing with the full size turns both into false.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

// How many leading bytes at address are readable, page by page.
std::size_t ReadPrefix(std::uint64_t address, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        std::uint64_t at = address + done;
        // Pieces end at page borders because readability changes there. For an address ending in
        // FF0 and a size of 32, the first piece is 16 bytes and the second takes the other 16 from
        // the next page.
        std::size_t page_left = 4096 - std::size_t(at & 4095);
        std::size_t take = size - done < page_left ? size - done : page_left;
        if (!ReadMemory(at, out + done, take)) break;
        done += take;
    }
    return done;
}

// ---- module table ----

void CommitModule(std::size_t path_length, std::uint64_t base, std::uint64_t end, bool executable) {
    // Drops files that are mapped without an executable part, such as fonts or data, the empty run
    // at the start of the table, and modules beyond the table's capacity.
    if (!executable || path_length == 0 || g.module_count >= kMaxModules) return;
    ModuleEntry& m = g.modules[g.module_count++];
    m = ModuleEntry{};
    m.base = base;
    std::uint64_t size = end - base;
    // A span that does not fit in 32 bits is recorded as the largest value and not wrapped to a
    // small one.
    m.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(size);
    std::size_t start = 0;
    for (std::size_t i = 0; i < path_length; ++i) {
        // Ends up just after the last slash: "/usr/lib/libm.so.6" gives 9 and the name
        // "libm.so.6". A name without a slash, such as "[vdso]", is kept whole.
        if (g.module_path[i] == '/') start = i + 1;
    }
    std::size_t n = 0;
    for (std::size_t i = start; i < path_length && n < sizeof m.name; ++i) {
        unsigned char c = static_cast<unsigned char>(g.module_path[i]);
        // Bytes outside ASCII become a question mark, and blanks and control characters an
        // underscore, so that a name stays one word on its report line.
        if (c > 127) c = '?';
        if (c < 33 || c == 127) c = '_';
        m.name[n++] = char(c);
    }
    m.name_length = std::uint8_t(n);
}

// Leaves p at the first character that is not a lower-case hex digit, the case /proc uses. Without
// digits the result is 0 and p does not move.
std::uint64_t ParseHex(const char*& p, const char* end) {
    std::uint64_t v = 0;
    while (p < end) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v = v * 16 + std::uint64_t(d);
        ++p;
    }
    return v;
}

// The run of neighbouring mappings that share one path; the path itself is kept in g.module_path.
struct PendingModule {
    std::size_t path_length = 0;
    std::uint64_t base = 0, end = 0;
    bool executable = false;
};

// Merges the mappings of one file. With 1000-2000 r--p and then 2000-5000 r-xp for the same path,
// the run becomes base 1000, end 5000, executable, and it is committed when a line with another
// path arrives.
void MapsLine(const char* p, const char* end, PendingModule& pending) {
    std::uint64_t start = ParseHex(p, end);
    if (p < end && *p == '-') ++p;
    std::uint64_t stop = ParseHex(p, end);
    while (p < end && *p == ' ') ++p;
    // The permissions read like "r-xp", so the third character tells whether code may run there.
    bool exec = end - p >= 4 && p[2] == 'x';
    // perms, offset, device, inode, then the path.
    for (int field = 0; field < 4; ++field) {
        while (p < end && *p != ' ') ++p;
        while (p < end && *p == ' ') ++p;
    }
    std::size_t length = std::size_t(end - p);
    // Heap, stack and anonymous mappings are not modules, but [vdso] is an ELF image with code
    // that a stack can pass through.
    bool is_module = length > 0 && (p[0] == '/' || (length == 6 && std::memcmp(p, "[vdso]", 6) == 0));
    // With the length at zero such a line ends the current run and starts an empty one, which
    // CommitModule drops later.
    if (!is_module) length = 0;
    if (length && length == pending.path_length && std::memcmp(p, g.module_path, length) == 0) {
        if (stop > pending.end) pending.end = stop;
        pending.executable |= exec;
        return;
    }
    // Must come before the copy below, as CommitModule takes the name from g.module_path.
    CommitModule(pending.path_length, pending.base, pending.end, pending.executable);
    if (length > sizeof g.module_path) length = sizeof g.module_path;
    std::memcpy(g.module_path, p, length);
    pending = {length, start, stop, exec};
}

bool ReadBuildId(ModuleEntry& m, std::uint64_t address, std::uint64_t note_size);

// Adds the unwind table's address and the build id from the image in memory. When a check or read
// fails it returns early, and the module is still listed by address and name.
void ReadElfDetails(ModuleEntry& m) {
    unsigned char ehdr[64];
    // The fifth byte is the ELF class; 2 means 64-bit, which the fixed offsets below rely on.
    if (!ReadMemory(m.base, ehdr, sizeof ehdr) || std::memcmp(ehdr, "\x7f" "ELF", 4) != 0 || ehdr[4] != 2) return;
    std::uint64_t phoff;
    std::uint16_t phentsize, phnum;
    std::memcpy(&phoff, ehdr + 32, 8);
    std::memcpy(&phentsize, ehdr + 54, 2);
    std::memcpy(&phnum, ehdr + 56, 2);
    // 56 is the size of a 64-bit program header, and the limit on the count bounds the loop when
    // the header is damaged.
    if (phentsize != 56 || phnum > 64) return;
    unsigned char ph[56];
    std::uint64_t bias = m.base, frame = 0;
    std::uint64_t notes_at[8], notes_size[8];
    unsigned note_count = 0;
    bool bias_known = false;
    for (unsigned i = 0; i < phnum; ++i) {
        if (!ReadMemory(m.base + phoff + i * 56u, ph, sizeof ph)) return;
        std::uint32_t type;
        std::uint64_t offset, vaddr, filesz;
        std::memcpy(&type, ph, 4);
        std::memcpy(&offset, ph + 8, 8);
        std::memcpy(&vaddr, ph + 16, 8);
        std::memcpy(&filesz, ph + 32, 8);
        if (type == 1 && !bias_known) {  // PT_LOAD
            // The difference between the addresses in the file and those in memory. A library
            // whose first segment has address 0 gets its base as bias; a program linked at and
            // loaded to 0x400000 gets 0. Later segments must not change it, as base belongs to the
            // first.
            bias = m.base - (vaddr & ~std::uint64_t(4095));
            bias_known = true;
        } else if (type == 4 && note_count < 8) {  // PT_NOTE
            // A note header can precede the first PT_LOAD, so the addresses are kept without the
            // bias, which is added after the loop.
            notes_at[note_count] = vaddr;
            notes_size[note_count++] = filesz;
        } else if (type == 0x6474e550u) {  // PT_GNU_EH_FRAME
            frame = vaddr;
        }
    }
    if (frame) m.eh_frame_hdr = bias + frame;
    for (unsigned k = 0; k < note_count; ++k) {
        if (ReadBuildId(m, bias + notes_at[k], notes_size[k])) return;
    }
}

// The first four bytes of the GNU build-id note among the notes at address.
bool ReadBuildId(ModuleEntry& m, std::uint64_t address, std::uint64_t note_size) {
    unsigned char notes[512];
    std::size_t size = note_size < sizeof notes ? std::size_t(note_size) : sizeof notes;
    if (!ReadMemory(address, notes, size)) return false;
    // A note is 12 bytes of header, then name and descriptor, each padded to four bytes. With a
    // 4-byte name and a 20-byte id at offset 0, the descriptor starts at 16 and the next note at
    // 36.
    for (std::size_t at = 0; at + 12 <= size;) {
        std::uint32_t namesz, descsz, type;
        std::memcpy(&namesz, notes + at, 4);
        std::memcpy(&descsz, notes + at + 4, 4);
        std::memcpy(&type, notes + at + 8, 4);
        std::size_t name_at = at + 12, desc_at = name_at + ((namesz + 3u) & ~3u);
        // A note that runs past the bytes read ends the search; at most the first 512 bytes of a
        // segment are looked at.
        if (desc_at + descsz > size) break;
        if (type == 3 && namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0 && descsz >= 4) {
            const unsigned char* d = notes + desc_at;
            // The first byte goes to the top, so an id starting 1a 2b 3c 4d becomes 0x1A2B3C4D and
            // the hex form in the report reads like the start of the id.
            m.timestamp = std::uint32_t(d[0]) << 24 | std::uint32_t(d[1]) << 16 | std::uint32_t(d[2]) << 8 | d[3];
            return true;
        }
        at = desc_at + ((descsz + 3u) & ~3u);
    }
    return false;
}

// Uses plain open and read, because stdio could allocate or wait for a lock held by a stopped
// thread. Lines are put together in maps_line, since a chunk may end in the middle of one.
void FillModuleTable() {
    g.module_count = 0;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    PendingModule pending;
    std::size_t line_length = 0;
    for (;;) {
        ssize_t n = ::read(fd, g.maps_chunk, sizeof g.maps_chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = g.maps_chunk[i];
            if (c == '\n') {
                MapsLine(g.maps_line, g.maps_line + line_length, pending);
                line_length = 0;
            } else if (line_length < sizeof g.maps_line) {
                // The excess of an overlong line is dropped, but its line feed still ends it, so
                // the next line is read correctly.
                g.maps_line[line_length++] = c;
            }
        }
    }
    if (line_length) MapsLine(g.maps_line, g.maps_line + line_length, pending);
    // The last run has no following line that would commit it.
    CommitModule(pending.path_length, pending.base, pending.end, pending.executable);
    ::close(fd);
    for (std::size_t i = 0; i < g.module_count; ++i) ReadElfDetails(g.modules[i]);
}

// ---- stack walk ----

bool ReadEncoded(std::uint8_t encoding, std::uint64_t& at, std::uint64_t& value) {
    // Decodes one pointer of the unwind header and moves at past it. With encoding 0x1B the value
    // is signed and relative to its own address: at 0x2000 a stored -0x100 gives 0x1F00. Sizes
    // other than four bytes are refused.
    std::uint64_t base = (encoding & 0x70) == 0x10 ? at : 0;
    switch (encoding & 0x0F) {
        case 0x03: {
            std::uint32_t v;
            if (!ReadMemory(at, &v, 4)) return false;
            value = base + v;
            at += 4;
            return true;
        }
        case 0x0B: {
            std::int32_t v;
            if (!ReadMemory(at, &v, 4)) return false;
            value = base + std::uint64_t(std::int64_t(v));
            at += 4;
            return true;
        }
        default: return false;
    }
}

// True when a module's sorted function table (.eh_frame_hdr) has an entry holding ip.
bool HasFunctionEntry(std::uint64_t ip) {
    for (const auto& r : g.ranges) {
        if (ip >= r.begin && ip < r.end) return true;
    }
    const ModuleEntry* m = FindModule(ip, g.modules, g.module_count);
    if (!m || !m->eh_frame_hdr) return false;
    const std::uint64_t hdr = m->eh_frame_hdr;
    unsigned char head[4];
    // Accepts just the layout the search below reads: version 1 and a table of pairs of signed
    // 32-bit offsets from the header, eight bytes a pair.
    if (!ReadMemory(hdr, head, 4) || head[0] != 1 || head[3] != 0x3B) return false;
    std::uint64_t at = hdr + 4, frame_ptr = 0, count = 0;
    if (!ReadEncoded(head[1], at, frame_ptr) || !ReadEncoded(head[2], at, count) || count == 0) return false;
    const std::uint64_t table = at;
    std::uint64_t lo = 0, hi = count;  // first entry whose start lies above ip
    while (lo < hi) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        std::int32_t loc;
        if (!ReadMemory(table + mid * 8, &loc, 4)) return false;
        if (hdr + std::uint64_t(std::int64_t(loc)) <= ip) lo = mid + 1; else hi = mid;
    }
    // The candidate is the entry before lo. With functions at 0x100, 0x200 and 0x300, address
    // 0x250 leaves lo at 2 and selects entry 1; lo at 0 means the address lies before the first
    // function.
    if (lo == 0) return false;
    std::int32_t entry[2];
    if (!ReadMemory(table + (lo - 1) * 8, entry, 8)) return false;
    const std::uint64_t begin = hdr + std::uint64_t(std::int64_t(entry[0]));
    const std::uint64_t fde = hdr + std::uint64_t(std::int64_t(entry[1]));
    std::uint32_t words[4];
    // The function's length comes from its unwind record. If that is unreadable or uses the
    // extended length form, marked by a first word of all ones, the table entry alone decides.
    if (!ReadMemory(fde, words, sizeof words) || words[0] == 0xFFFFFFFFu) return true;
    std::int32_t rel;
    std::memcpy(&rel, &words[2], 4);
    // The third word is taken as an offset from its own address, fde + 8. Only if that gives the
    // start known from the table can the fourth word be trusted as the length.
    if (fde + 8 + std::uint64_t(std::int64_t(rel)) != begin) return true;  // another encoding: the entry stands
    const std::uint64_t end = begin + words[3];
    // The table holds starts only, so an address in a gap after a function would otherwise be
    // credited to it. A function at 0x1000 with length 0x40 does not include 0x1040.
    if (ip >= end) return false;
    // Only ranges with a confirmed end are remembered; the oldest of the four is replaced.
    g.ranges[g.range_next++ % 4] = {begin, end};
    return true;
}

std::uint64_t Register(const ucontext_t& c, int reg) { return std::uint64_t(c.uc_mcontext.gregs[reg]); }

// Walks from a copy of a context; calls visit(ip) per frame until it returns false.
template <class Visit>
void WalkStack(const ucontext_t& start, Visit visit) {
    // The cursor works on this copy, and the scan below rewrites its registers. The original may
    // be g.context, which the dump still needs unchanged.
    g.walk_context = start;
    g.walking_tid.store(ThreadId());
    // Control comes back here when OnFault catches a fault of this walk; the frames visited so far
    // are kept. The second argument saves the signal mask, so the jump also unblocks the signal,
    // and a second fault would otherwise end the process at once.
    if (sigsetjmp(g.walk_jump, 1) != 0) {
        g.walking_tid.store(0);
        return;
    }
    // The flag says that the context stopped at an arbitrary instruction, so the unwinder looks up
    // the address itself and not the byte before it.
    bool cursor_ok = g.unw_init && g.unw_init(&g.cursor, &g.walk_context, UNW_INIT_SIGNAL_FRAME) == 0;
    std::uint64_t ip = Register(start, REG_RIP);
    std::uint64_t sp = Register(start, REG_RSP);
    for (std::uint64_t frames = 0; frames < kMaxWalkFrames && ip != 0; ++frames) {
        if (!visit(ip)) break;
        // A return address may lie just past its function (a call that never returns ends
        // it), so a caller's frame is looked up by the call's last byte.
        if (cursor_ok && HasFunctionEntry(frames == 0 ? ip : ip - 1)) {
            unw_word_t next = 0, next_sp = 0;
            // Zero is the outermost frame and a negative value an error; the walk ends with what
            // it has.
            if (g.unw_step_fn(&g.cursor) <= 0) break;
            g.unw_get_reg_fn(&g.cursor, UNW_REG_IP, &next);
            g.unw_get_reg_fn(&g.cursor, UNW_REG_SP, &next_sp);
            ip = next;
            sp = next_sp;
            continue;
        }
        // Reached without a usable unwinder or when no function covers the address, as after a
        // call through a bad pointer. There the return address is the first word on the stack, so
        // the scan finds it at once; at most eight words are tried.
        bool found = false;
        for (int i = 0; i < 8 && !found; ++i) {
            std::uint64_t value = 0;
            if (!ReadMemory(sp, &value, 8)) break;
            // Moved past the word before it is tested, so after a match sp stands where a return
            // would have left it.
            sp += 8;
            if (value && HasFunctionEntry(value - 1)) {
                ip = value;
                found = true;
            }
        }
        if (!found) break;
        g.walk_context.uc_mcontext.gregs[REG_RIP] = greg_t(ip);
        g.walk_context.uc_mcontext.gregs[REG_RSP] = greg_t(sp);
        // Starts the unwinder afresh from the frame found. Without the signal-frame flag, as the
        // address is now a return address.
        cursor_ok = g.unw_init && g.unw_init(&g.cursor, &g.walk_context, 0) == 0;
    }
    g.walking_tid.store(0);
}

// ---- other threads ----

void ListThreads() {
    g.tid_count = 0;
    int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (;;) {
        // Reads the directory by system call because opendir allocates, and a stopped or crashed
        // thread may hold the heap's lock.
        long n = ::syscall(SYS_getdents64, fd, g.maps_chunk, sizeof g.maps_chunk);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            auto* d = reinterpret_cast<dirent64*>(g.maps_chunk + at);
            int tid = 0;
            // Filters out "." and "..", the entries that are not thread ids.
            bool number = d->d_name[0] != 0;
            for (const char* c = d->d_name; *c; ++c) {
                if (*c < '0' || *c > '9') number = false; else tid = tid * 10 + (*c - '0');
            }
            if (number && g.tid_count < kMaxThreads) g.tids[g.tid_count++] = tid;
            at += d->d_reclen;
        }
    }
    ::close(fd);
}

// The crashing thread is described from g.context, the calling thread cannot hold itself in the
// capture handler, and the watchdog has to keep running to limit the time.
bool SkippedThread(int tid) {
    return tid == g.crashing_tid || tid == ThreadId() || tid == g.watchdog_tid.load();
}

// True when the thread blocks the capture signal (threads of graphics drivers often block
// every signal), read from its "SigBlk:" line so that it costs no wait.
bool BlocksCapture(int tid) {
    CrashReportBuffer path(g.path, sizeof g.path);
    path.Append("/proc/self/task/");
    path.AppendDecimal(std::uint64_t(tid));
    path.Append("/status");
    path.AppendChar('\0');
    int fd = ::open(g.path, O_RDONLY | O_CLOEXEC);
    // A status file that cannot be opened, for instance because the thread has ended, counts as
    // blocked, so no signal is sent and no time is lost.
    if (fd < 0) return true;
    ssize_t n = ::read(fd, g.maps_chunk, sizeof g.maps_chunk - 1);
    ::close(fd);
    if (n <= 0) return true;
    std::string_view text(g.maps_chunk, std::size_t(n));
    std::size_t at = text.find("\nSigBlk:");
    // Without the line the capture is tried anyway; the wait in CaptureThread limits the cost.
    if (at == std::string_view::npos) return false;
    const char* p = text.data() + at + 8;
    const char* end = text.data() + text.size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    std::uint64_t mask = ParseHex(p, end);
    // Signal n is bit n - 1 of the mask: with SIGRTMAX at 64 the capture signal is 62 and its bit
    // is 61.
    return (mask >> (CaptureSignal() - 1)) & 1;
}

// Stops the thread in the capture handler and copies its context into g.captured.
bool CaptureThread(int tid) {
    if (BlocksCapture(tid)) return false;
    // The target and the new generation are stored before the signal goes out, because the handler
    // reads both. After true the thread is held and the caller must call ReleaseThread.
    std::uint64_t generation = g.capture_generation.load() + 1;
    g.capture_target.store(tid);
    g.capture_generation.store(generation);
    if (::syscall(SYS_tgkill, ::getpid(), tid, CaptureSignal()) != 0) return false;
    // Gives the thread about 100 ms to reach its handler; one that sits in an uninterruptible
    // system call may not make it.
    for (int i = 0; i < 100; ++i) {
        if (g.captured_generation.load() == generation) return true;
        SleepMs(1);
    }
    // A handler that starts after this finds no match and returns without touching g.captured.
    g.capture_target.store(0);
    return false;
}

// Ends the loop in OnCapture. Until then the thread stands still, so its stack can be read and
// g.captured stays its own.
void ReleaseThread() {
    g.capture_target.store(0);
    g.released_generation.store(g.capture_generation.load());
}

void OnCapture(int, siginfo_t*, void* raw) {
    // The interrupted code may be about to read errno, and the sleeps below can change it.
    int saved = errno;
    std::uint64_t generation = g.capture_generation.load();
    if (g.capture_target.load() == ThreadId()) {
        std::memcpy(&g.captured, raw, sizeof(ucontext_t));
        // Stored after the copy, so whoever sees the new generation also sees the complete
        // context.
        g.captured_generation.store(generation);
        while (g.released_generation.load() < generation) SleepMs(1);
    }
    errno = saved;
}

// ---- the report ----

void AppendLine(CrashReportBuffer& out, std::string_view text) {
    out.Append(text);
    out.AppendChar('\n');
}

int OpenCrashFolder() {
    if (g.folder_length == 0) return -1;
    std::memcpy(g.path, g.folder, g.folder_length);
    g.path[g.folder_length] = 0;
    // Creates the missing parents one by one: for "/var/crash/app" it tries "/var", "/var/crash"
    // and the full path. Failures are ignored since existing folders fail as well; the open at the
    // end decides.
    for (std::size_t i = 1; i <= g.folder_length; ++i) {
        if (i < g.folder_length && g.path[i] != '/') continue;
        char keep = g.path[i];
        g.path[i] = 0;
        (void)::mkdir(g.path, 0700);
        g.path[i] = keep;
    }
    return ::open(g.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void WriteText(int fd, std::string_view text) { (void)WriteAll(fd, text.data(), text.size()); }

void WriteCrashLine(bool has_report) {
    if (!g.stderr_valid) return;
    CrashReportBuffer line(g.line, sizeof g.line);
    line.Append(std::string_view(g.program, g.program_length));
    line.Append(": crashed with ");
    line.AppendHex(g.code, 8);
    line.Append(" at ");
    line.AppendAddress(g.address, g.modules, g.module_count);
    WriteText(2, line.Text());
    if (has_report) {
        // Folder and name go out directly, because the folder alone can have 1,023 characters and
        // the line buffer has 128.
        WriteText(2, "; crash report: ");
        WriteText(2, std::string_view(g.folder, g.folder_length));
        WriteText(2, "/");
        WriteText(2, std::string_view(g.report_name, g.report_name_length));
        WriteText(2, "\n");
    } else {
        WriteText(2, "; no crash report could be written\n");
    }
}

void AppendAccess(CrashReportBuffer& out) {
    // Only these two codes carry the kind of access and the address as their first parameters, as
    // DescribeFault sets them.
    if ((g.code != kAccessViolation && g.code != kInPageError) || g.parameter_count < 2) return;
    out.Append("access: ");
    std::uint64_t kind = g.parameters[0];
    out.Append(kind == 0 ? "read" : kind == 1 ? "write" : kind == 8 ? "execute" : "access");
    out.AppendChar(' ');
    out.AppendHex(g.parameters[1], 16);
    out.AppendChar('\n');
}

void AppendBreadcrumbs(CrashReportBuffer& out) {
    const Breadcrumbs& store = Breadcrumbs::Global();
    std::size_t n = store.CopyRecent(g.crumbs);
    std::uint64_t now = Breadcrumbs::Now();
    out.Append("breadcrumbs: ");
    out.AppendDecimal(n);
    out.Append(" of ");
    out.AppendDecimal(store.Count());
    out.AppendChar('\n');
    for (std::size_t i = 0; i < n; ++i) {
        const Breadcrumb& b = g.crumbs[i];
        out.Append("  ");
        // An entry stamped later than now is shown with a minus sign, since the unsigned
        // difference would wrap. An age of 1234 prints as 1.234.
        std::uint64_t age = now >= b.time ? now - b.time : b.time - now;
        if (now < b.time) out.AppendChar('-');
        out.AppendDecimal(age / 1000);
        out.AppendChar('.');
        char ms[3] = {char('0' + age % 1000 / 100), char('0' + age % 100 / 10), char('0' + age % 10)};
        out.Append(std::string_view(ms, 3));
        out.AppendChar(' ');
        out.AppendDecimal(b.thread);
        out.AppendChar(' ');
        out.Append(BreadcrumbKindName(b.kind));
        out.AppendChar(' ');
        out.AppendDecimal(b.a);
        out.AppendChar(' ');
        out.AppendDecimal(b.b);
        if (b.repeats > 1) {
            out.Append(" x");
            out.AppendDecimal(b.repeats);
        }
        // Limits the loop to the text array even when the stored length is larger.
        std::size_t length = b.text_length < kBreadcrumbTextBytes ? b.text_length : kBreadcrumbTextBytes;
        if (length) {
            out.AppendChar(' ');
            for (std::size_t k = 0; k < length; ++k) {
                unsigned char c = static_cast<unsigned char>(b.text[k]);
                // A line feed inside the text would break the one-line-per-entry form, so control
                // characters are replaced.
                out.AppendChar(c < 32 || c == 127 ? '?' : char(c));
            }
        }
        out.AppendChar('\n');
    }
}

// Follows the register order of the dump format and must stay in step with the names below.
// WriteDumpBody also relies on rsp being at index 7.
constexpr int kRegisterOrder[18] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                    REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
constexpr const char* kHandlerRegisterNames[18] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",
                                            "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "eflags"};

// Deals with the crashing thread and the process as a whole. It is written out before SecondHalf
// stops other threads, so trouble there cannot cost this part.
void FirstHalf(CrashReportBuffer& out) {
    AppendLine(out, "brevanta-crash-report/2");
    out.Append("program: ");
    AppendLine(out, std::string_view(g.program, g.program_length));
    out.Append("version: ");
    AppendLine(out, g.version_length ? std::string_view(g.version, g.version_length) : "unknown");
    out.Append("time: ");
    // Exactly the 20 characters from the year to the closing Z, without a terminator.
    char stamp[20];
    CrashReportBuffer t(stamp, sizeof stamp);
    // Appends two digits with a leading zero, so 7 becomes 07; the year is passed as two such
    // halves.
    auto two = [&](unsigned v) { t.AppendChar(char('0' + v / 10 % 10)); t.AppendChar(char('0' + v % 10)); };
    unsigned year = unsigned(g.time.year < 0 ? 0 : g.time.year);
    two(year / 100);
    two(year % 100);
    t.AppendChar('-');
    two(g.time.month);
    t.AppendChar('-');
    two(g.time.day);
    t.AppendChar('T');
    two(g.time.hour);
    t.AppendChar(':');
    two(g.time.minute);
    t.AppendChar(':');
    two(g.time.second);
    t.AppendChar('Z');
    AppendLine(out, t.Text());
    out.Append("process: ");
    out.AppendDecimal(std::uint64_t(::getpid()));
    out.Append("\nthread: ");
    out.AppendDecimal(std::uint64_t(g.crashing_tid));
    out.Append("\nuptime-ms: ");
    out.AppendDecimal(MonotonicMs() - g.start_ms);
    out.Append("\nexception: ");
    out.AppendHex(g.code, 8);
    if (std::string_view name = ExceptionName(g.code); !name.empty()) {
        out.AppendChar(' ');
        out.Append(name);
    }
    out.Append("\nflags: ");
    out.AppendHex(g.flags, 1);
    out.Append("\naddress: ");
    out.AppendAddress(g.address, g.modules, g.module_count);
    out.AppendChar('\n');
    AppendAccess(out);
    out.Append("parameters:");
    for (std::uint32_t i = 0; i < g.parameter_count && i < 15; ++i) {
        out.AppendChar(' ');
        out.AppendHex(g.parameters[i], 1);
    }
    out.Append("\ncode:");
    unsigned char code[32];
    // After a jump to a bad address nothing can be read at rip, and the line stays empty after its
    // label.
    std::size_t code_length = ReadPrefix(Register(g.context, REG_RIP), code, sizeof code);
    for (std::size_t i = 0; i < code_length; ++i) {
        char hex[3] = {' ', "0123456789ABCDEF"[code[i] >> 4], "0123456789ABCDEF"[code[i] & 15]};
        out.Append(std::string_view(hex, 3));
    }
    out.Append("\nregisters:\n");
    for (int i = 0; i < 18; ++i) {
        out.Append("  ");
        out.Append(kHandlerRegisterNames[i]);
        out.AppendChar(' ');
        out.AppendHex(Register(g.context, kRegisterOrder[i]), 16);
        out.AppendChar('\n');
    }
    out.Append("stack:\n");
    g.runs.Clear();
    // Always asks for more, so the crashing thread's stack is followed to its end or to
    // kMaxWalkFrames.
    WalkStack(g.context, [](std::uint64_t ip) {
        g.runs.AddFrame(ip);
        return true;
    });
    AppendStackRuns(out, g.runs, g.modules, g.module_count);
    out.Append("modules:\n");
    for (std::size_t i = 0; i < g.module_count; ++i) {
        const ModuleEntry& m = g.modules[i];
        out.Append("  ");
        out.AppendHex(m.base, 16);
        out.AppendChar(' ');
        out.AppendHex(m.size, 8);
        out.AppendChar(' ');
        out.AppendHex(m.timestamp, 8);
        out.AppendChar(' ');
        AppendLine(out, std::string_view(m.name, m.name_length));
    }
    AppendBreadcrumbs(out);
}

void SecondHalf(CrashReportBuffer& out) {
    out.Append("threads:\n");
    ListThreads();
    for (std::size_t i = 0; i < g.tid_count; ++i) {
        int tid = g.tids[i];
        if (SkippedThread(tid)) continue;
        out.Append("  ");
        out.AppendDecimal(std::uint64_t(tid));
        // A thread that could not be stopped still gets a line, with its id alone.
        if (CaptureThread(tid)) {
            std::size_t n = 0;
            WalkStack(g.captured, [&](std::uint64_t ip) {
                g.frames[n++] = ip;
                // Storing at index 7 makes n 8 and ends the walk, so g.frames cannot overflow.
                return n < 8;
            });
            // Let go before its addresses are formatted, so the thread is held no longer than the
            // walk takes.
            ReleaseThread();
            for (std::size_t k = 0; k < n; ++k) {
                out.AppendChar(' ');
                out.AppendAddress(g.frames[k], g.modules, g.module_count);
            }
        }
        out.AppendChar('\n');
    }
    // The cut text gives way to the last line, so a report always ends with it.
    if (out.Cut()) {
        // Overwrites the last four characters: with a length of 1024 the end line is placed at
        // 1020.
        std::size_t keep = out.Length() >= 4 ? out.Length() - 4 : 0;
        CrashReportBuffer tail(g.report + keep, 4);
        tail.Append("end\n");
    } else {
        AppendLine(out, "end");
    }
}

std::size_t ReportCapacity() { return g.test_switch == kCrashSwitchSmallBuffer ? 1024 : kReportBytes; }

// Writes the text report; returns the open report file, or -1 after both halves and the
// crash line went to standard error.
int WriteCrashReport() {
    // Comes first because the address texts and the stack walk both look things up in the module
    // table.
    FillModuleTable();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    g.time = CivilFromUnixSeconds(now.tv_sec);
    const std::uint32_t pid = std::uint32_t(::getpid());
    // Report and dump get their names from the same time and process id, so the two can be
    // matched.
    g.report_name_length = CrashFileName(g.time, pid, ".txt", g.report_name, sizeof g.report_name);
    g.dump_name_length = CrashFileName(g.time, pid, ".dmp", g.dump_name, sizeof g.dump_name);
    g.folder_fd = OpenCrashFolder();
    int fd = -1;
    if (g.folder_fd >= 0 && g.report_name_length) {
        g.report_name[g.report_name_length] = 0;
        fd = ::openat(g.folder_fd, g.report_name, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    }
    CrashReportBuffer out(g.report, ReportCapacity());
    FirstHalf(out);
    if (out.Cut()) {
        // Keep a line feed at the cut so the second half starts on its own line.
        g.report[out.Length() - 1] = '\n';
    }
    if (fd < 0) {
        WriteCrashLine(false);
        if (g.stderr_valid) WriteText(2, out.Text());
    } else {
        WriteText(fd, out.Text());
    }
    // The second half reuses the same storage, so the first must have been written by now.
    out.Clear();
    SecondHalf(out);
    if (fd < 0) {
        if (g.stderr_valid) WriteText(2, out.Text());
    } else {
        WriteText(fd, out.Text());
        // The line before the sync: on a busy disk the sync may outlast the watchdog.
        WriteCrashLine(true);
        ::fsync(fd);
    }
    return fd;
}

// ---- the dump ----

bool WriteDumpBody(DumpWriter& w) {
    DumpHeader h{};
    h.pid = std::uint32_t(::getpid());
    h.crashing_tid = std::uint32_t(g.crashing_tid);
    h.signal = std::uint32_t(g.signal);
    h.code = g.code;
    h.flags = g.flags;
    h.parameter_count = g.parameter_count;
    for (std::uint32_t i = 0; i < 15; ++i) h.parameters[i] = g.parameters[i];
    h.address = g.address;
    h.year = std::uint32_t(g.time.year);
    h.month = g.time.month;
    h.day = g.time.day;
    h.hour = g.time.hour;
    h.minute = g.time.minute;
    h.second = g.time.second;
    // The reader learns from this how many module records follow, so it has to match the loop
    // below.
    h.module_count = std::uint32_t(g.module_count);
    w.Header(h);
    for (std::size_t i = 0; i < g.module_count; ++i) w.Module(g.modules[i]);
    auto thread = [&](int tid, const ucontext_t* c, std::uint32_t flags) {
        std::uint64_t regs[18] = {};
        std::size_t stack = 0;
        std::uint64_t sp = 0;
        if (c) {
            // Without a context the registers and the stack length stay zero, and the no-context
            // flag tells the reader why.
            for (int r = 0; r < 18; ++r) regs[r] = Register(*c, kRegisterOrder[r]);
            sp = regs[7];
            // Copies from the stack pointer up and stops at the first unreadable page, such as the
            // one past the stack's top. The buffer is shared, so a thread must be written before
            // the next is read.
            stack = ReadPrefix(sp, DumpStackBuffer(), kDumpStackBytes);
        } else {
            flags |= kDumpThreadNoContext;
        }
        w.Thread(std::uint32_t(tid), flags, regs, sp, DumpStackBuffer(), stack);
    };
    thread(g.crashing_tid, &g.context, kDumpThreadCrashed);
    ListThreads();
    // Set once the threads are listed and before the first of them is stopped. It tells the
    // watchdog that the dump is moving, which grants it a further 2000 ms.
    SetEvent(kThreadsSuspended);
    for (std::size_t i = 0; i < g.tid_count; ++i) {
        int tid = g.tids[i];
        if (SkippedThread(tid)) continue;
        if (CaptureThread(tid)) {
            thread(tid, &g.captured, 0);
            // Released only after its record is written, so the stack bytes fit the registers.
            ReleaseThread();
        } else {
            thread(tid, nullptr, 0);
        }
        if (g.test_switch == kCrashSwitchFailDump) return false;
    }
    if (g.test_switch == kCrashSwitchHangDump) SleepForever();
    return w.End();
}

bool WriteDump() {
    if (g.folder_fd < 0 || !g.dump_name_length) return false;
    g.dump_name[g.dump_name_length] = 0;
    // An unnamed file gets its name only when complete, so a dump cut short by the
    // watchdog or a failure leaves nothing behind.
    int fd = ::openat(g.folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    bool named = false;
    if (fd < 0) {
        // Some file systems do not support unnamed files; then the dump has its name from the
        // start and is removed below if it fails.
        fd = ::openat(g.folder_fd, g.dump_name, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        named = true;
    }
    if (fd < 0) return false;
    DumpWriter w(fd);
    // Synced before it gets its name, so a named dump is a complete one.
    bool ok = WriteDumpBody(w) && ::fsync(fd) == 0;
    if (ok && !named) {
        CrashReportBuffer proc(g.path, sizeof g.path);
        proc.Append("/proc/self/fd/");
        proc.AppendDecimal(std::uint64_t(fd));
        proc.AppendChar('\0');
        (void)::unlinkat(g.folder_fd, g.dump_name, 0);
        // linkat does not replace an existing file, hence the unlink before it. Following the
        // /proc link is the way to name an open unnamed file without special rights.
        ok = !proc.Cut() && ::linkat(AT_FDCWD, g.path, g.folder_fd, g.dump_name, AT_SYMLINK_FOLLOW) == 0;
    }
    ::close(fd);
    if (!ok && named) (void)::unlinkat(g.folder_fd, g.dump_name, 0);
    return ok;
}

void WriteReportAndDump(bool on_minidump_thread) {
    int fd = WriteCrashReport();
    // Set even when no file could be opened, because the waiting threads measure the next stage
    // from here.
    SetEvent(kReportDone);
    if (fd < 0) return;
    // The faulting thread does not dump, and a dump without a watchdog could hang for ever. The
    // line with the dump's name is added only after success.
    if (on_minidump_thread && g.write_minidumps && g.watchdog_running.load() && WriteDump()) {
        WriteText(fd, "minidump: ");
        WriteText(fd, std::string_view(g.dump_name, g.dump_name_length));
        WriteText(fd, "\n");
        ::fsync(fd);
    }
    ::close(fd);
}

// _exit runs no exit handlers and flushes no streams, which could touch damaged state. The status
// follows the shell's convention: SIGSEGV, 11, gives 139.
[[noreturn]] void EndProcess() { ::_exit(128 + g.signal); }

// ---- the fault handler ----

void DescribeFault(int sig, const siginfo_t* info, const ucontext_t* uc) {
    g.signal = sig;
    g.flags = 0;
    g.parameter_count = 0;
    const std::uint64_t rip = Register(*uc, REG_RIP);
    // A signal sent by a process carries no fault address.
    const std::uint64_t fault = info->si_code > 0 ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    g.address = rip;
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: {
            const std::uint64_t err = Register(*uc, REG_ERR);
            // Bits of the processor's page-fault error code: 0x10 is an instruction fetch and 0x2
            // a write. So 0x14 gives 8, 0x6 gives 1 and 0x4 gives 0, a read.
            std::uint64_t kind = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
            g.code = sig == SIGBUS ? kInPageError : kAccessViolation;
            if (sig == SIGSEGV) {
                const std::uint64_t sp = Register(*uc, REG_RSP);
                // With a known stack bottom of 0x70000000, faults from 0x6FF00000 up to but not
                // including 0x70010000 count as overflow. Otherwise the fault must lie within 64
                // KiB of the stack pointer and not in the first 64 KiB of memory, which keeps null
                // accesses out.
                bool overflow = info->si_code > 0 &&
                                (t_stack_low ? fault + (1u << 20) >= t_stack_low && fault < t_stack_low + 65536
                                             : fault >= 65536 && fault + 65536 >= sp && fault <= sp + 65536);
                if (overflow) g.code = kStackOverflow;
            }
            g.parameters[0] = kind;
            g.parameters[1] = fault;
            g.parameter_count = 2;
            break;
        }
        case SIGILL: g.code = 0xC000001Du; break;
        case SIGFPE:
            g.code = info->si_code == FPE_INTDIV   ? 0xC0000094u
                     : info->si_code == FPE_INTOVF ? 0xC0000095u
                     : info->si_code == FPE_FLTDIV ? 0xC000008Eu
                                                   : 0xC0000090u;
            break;
        case SIGTRAP: g.code = 0x80000003u; break;
        default: {
            std::uint32_t pending = g.pending_code.load();
            // A code left by RuntimeFailure tells an uncaught exception from a plain abort().
            g.code = pending ? pending : kRuntimeFailure;
            g.flags = 1;
            if (g.code == kRuntimeFailure) {
                std::uint32_t parameter = g.pending_parameter.load();
                g.parameters[0] = parameter ? parameter : 1;
                g.parameter_count = 1;
            }
        }
    }
}

void OnFault(int sig, siginfo_t* info, void* raw) {
    // The leak check at exit runs after every exit handler and ends the process by abort
    // with its own report out: that is no crash, and a crash report would say it was one.
    if (sig == SIGABRT && g.exiting.load() && g.sanitizer_ending.load()) {
        ::signal(SIGABRT, SIG_DFL);
        // abort() does not come back when a handler returns: it goes on to end the process, now by
        // the default action.
        return;
    }
    const int me = ThreadId();
    // Must be tested before crashing, which is usually set during a walk; the walking thread would
    // otherwise go to sleep with the report unfinished.
    if (g.walking_tid.load() == me) siglongjmp(g.walk_jump, 1);
    // Whichever thread faults next stops here, so g.context and the description keep the first
    // crash.
    if (g.crashing.exchange(1) != 0) SleepForever();
    g.crashing_tid = me;
    std::memcpy(&g.context, raw, sizeof(ucontext_t));
    DescribeFault(sig, info, &g.context);
    g.described.store(true, std::memory_order_release);
    bool waited = false;
    if (g.minidump_tid.load() != 0 && g.events[kGo] >= 0) {
        std::uint64_t one = 1;
        if (::write(g.events[kGo], &one, sizeof one) == sizeof one) {
            // One second for the report. After that the dump gets 2500 ms, the sum of the
            // watchdog's 500 and 2000.
            int first = WaitEvents({kReportDone, kDumpDone}, 1000);
            if (first == kReportDone) {
                (void)WaitEvents({kDumpDone}, 2500);
                waited = true;
            }
        }
    }
    if (!waited) {
        int expected = 0;
        // Reached when there is no helper or the report took too long. If the helper has not
        // claimed it, this thread writes it here, and the late helper then finds the claim taken.
        if (g.report_claimed.compare_exchange_strong(expected, 1)) {
            WriteReportAndDump(false);
        } else if (WaitEvents({kReportDone}, 2000) == kReportDone) {
            // The minidump thread holds the report and was slow to finish it (a loaded
            // machine): ending now would cut it and its line short. The watchdog still
            // bounds the wait.
            (void)WaitEvents({kDumpDone}, 2500);
        }
    }
    EndProcess();
}

void BlockAsyncSignals() {
    sigset_t set;
    sigfillset(&set);
    // Faults stay unblocked because recovery from a bad stack walk needs OnFault to run on the
    // helper. The rest is blocked, so the program's own handlers do not run on these threads.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&set, s);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

void* MinidumpThread(void*) {
    BlockAsyncSignals();
    // Published after the mask is set; InstallCrashHandler waits for it before it installs the
    // fault handlers.
    g.minidump_tid.store(ThreadId());
    (void)WaitEvents({kGo}, -1);
    AcquireCrash();
    int expected = 0;
    if (g.report_claimed.compare_exchange_strong(expected, 1)) WriteReportAndDump(true);
    // Set also when the claim was lost or no dump was wanted, so that the waiting threads need not
    // run out their time.
    SetEvent(kDumpDone);
    return nullptr;
}

void* WatchdogThread(void*) {
    BlockAsyncSignals();
    g.watchdog_tid.store(ThreadId());
    g.watchdog_running.store(true);
    (void)WaitEvents({kGo}, -1);
    AcquireCrash();
    // Allows 2000 ms for the report, 500 more until the dump has listed the threads and 2000 more
    // for its end, about 4.5 seconds together. A stage that misses its limit ends the process at
    // once.
    if (WaitEvents({kReportDone}, 2000) == kReportDone) {
        if (WaitEvents({kThreadsSuspended, kDumpDone}, 500) == kThreadsSuspended) (void)WaitEvents({kDumpDone}, 2000);
    }
    EndProcess();
}

int AddTlsSize(dl_phdr_info* info, std::size_t, void* total) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        // The alignment is added as an upper bound for the padding in front of a block.
        if (ph.p_type == PT_TLS) *static_cast<std::size_t*>(total) += ph.p_memsz + ph.p_align;
    }
    return 0;
}

// glibc carves a thread's static TLS out of its stack: a program with large thread-local
// blocks would otherwise be refused the thread, or left with less stack than asked.
std::size_t StaticTlsBytes() {
    std::size_t total = 0;
    dl_iterate_phdr(AddTlsSize, &total);
    // Rounds up to whole pages: 5000 becomes 8192.
    return (total + 4095) & ~std::size_t(4095);
}

bool StartThread(pthread_t& thread, std::size_t stack, void* (*body)(void*)) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack + StaticTlsBytes() + 16384);
    bool ok = pthread_create(&thread, &attr, body, nullptr) == 0;
    pthread_attr_destroy(&attr);
    // Nobody joins the helpers; they last until the process ends.
    if (ok) pthread_detach(thread);
    return ok;
}

void OpenUnwinder() {
    // Done at installation because loading a library allocates and takes locks. The library stays
    // open, as the pointers into it are kept; without it WalkStack falls back to scanning the
    // stack.
    void* lib = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    g.unw_init = reinterpret_cast<InitLocal2Fn>(::dlsym(lib, "_ULx86_64_init_local2"));
    g.unw_step_fn = reinterpret_cast<StepFn>(::dlsym(lib, "_ULx86_64_step"));
    g.unw_get_reg_fn = reinterpret_cast<GetRegFn>(::dlsym(lib, "_ULx86_64_get_reg"));
    // WalkStack tests unw_init alone, so it must be null unless all three functions were found.
    if (!g.unw_step_fn || !g.unw_get_reg_fn) g.unw_init = nullptr;
}

// Adds no terminator; the length goes with the text, and longer text is cut.
void CopyCut(char* out, std::size_t capacity, std::size_t& length, const std::string& text) {
    length = text.size() < capacity ? text.size() : capacity;
    std::memcpy(out, text.data(), length);
}

void PrepareFolder(const std::string& folder) {
    g.folder_length = 0;
    if (folder.empty()) return;
    char cwd[1024];
    std::size_t n = 0;
    auto put = [&](std::string_view s) {
        for (char c : s) {
            // Counting goes on past the end of the array, so an overlong path is noticed below and
            // not used in a cut form.
            if (n < sizeof g.folder) g.folder[n] = c;
            ++n;
        }
    };
    // Made absolute now, since the program may change its working directory before it crashes.
    // "crash/" under "/home/app" becomes "/home/app/crash".
    if (folder[0] != '/') {
        if (!::getcwd(cwd, sizeof cwd)) return;
        put(cwd);
        if (n == 0 || g.folder[n - 1] != '/') put("/");
    }
    put(folder);
    while (n > 1 && n <= sizeof g.folder && g.folder[n - 1] == '/') --n;
    // Leaves one byte for the terminator OpenCrashFolder adds. A length of 0 means no folder, and
    // the report then goes to standard error.
    g.folder_length = n <= sizeof g.folder - 1 ? n : 0;
}

[[noreturn]] void RuntimeFailure(std::uint32_t code, std::uint32_t parameter) {
    std::uint32_t none = 0;
    // The first failure keeps its code when several threads fail together.
    g.pending_code.compare_exchange_strong(none, code);
    g.pending_parameter.store(parameter);
    std::abort();
}

// Runs for whatever leads to std::terminate, most often an uncaught exception.
void OnTerminate() { RuntimeFailure(kCxxException, 0); }

}  // namespace

// An overflowed stack has no room for a handler, so OnFault runs on this memory instead. The
// setting belongs to the calling thread, so each thread that wants it has to call this.
bool ReserveOverflowStack() {
    if (t_overflow_stack) return true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        // Remembered so that DescribeFault can tell an overflow from other bad accesses; if it
        // cannot be found out, the alternate stack is still set up.
        if (pthread_attr_getstack(&attr, &low, &size) == 0) t_stack_low = reinterpret_cast<std::uint64_t>(low);
        pthread_attr_destroy(&attr);
    }
    void* memory = std::malloc(kOverflowStackBytes);
    if (!memory) return false;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kOverflowStackBytes;
    if (::sigaltstack(&ss, nullptr) != 0) {
        std::free(memory);
        return false;
    }
    // Switched off before it is freed when the thread ends.
    struct Owner {
        ~Owner() {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
            std::free(t_overflow_stack);
            t_overflow_stack = nullptr;
        }
    };
    // Constructed the first time control gets here, so a thread without an alternate stack has
    // nothing to undo when it ends.
    static thread_local Owner owner;
    (void)owner;
    t_overflow_stack = memory;
    return true;
}

void EnsureTopLevelFilter() {
    if (!g.installed.load()) return;
    const bool first = g.filter_installs.fetch_add(1) == 0;
    bool replaced = false;
    for (int sig : kFaultSignals) {
        struct sigaction current{};
        // The flag is tested before the pointer because both kinds of handler share one field.
        if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == OnFault)
            continue;
        replaced = true;
        struct sigaction ours{};
        ours.sa_sigaction = OnFault;
        // SA_ONSTACK makes the handler use the stack from ReserveOverflowStack; on a thread
        // without one it runs on the normal stack.
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        ::sigaction(sig, &ours, nullptr);
    }
    // The first call replaces the default handlers as a matter of course; later replacements mean
    // other code had changed them, which is worth a trace in the report.
    if (replaced && !first) Breadcrumbs::Global().Add(BreadcrumbKind::Mark, 0, 0, "filter-replaced");
}

bool InstallCrashHandler(const CrashHandlerSettings& settings) {
    // A repeated call renews the signal handlers and ignores the new settings.
    if (g.installed.load()) {
        EnsureTopLevelFilter();
        return true;
    }
    CopyCut(g.program, 31, g.program_length, settings.program);
    CopyCut(g.version, 63, g.version_length, settings.version);
    PrepareFolder(settings.crash_folder);
    g.stderr_valid = ::fcntl(2, F_GETFD) != -1;
    g.write_minidumps = settings.write_minidumps;
    g.test_switch = settings.test_switch;
    g.start_ms = MonotonicMs();
    OpenUnwinder();

    struct sigaction capture{};
    capture.sa_sigaction = OnCapture;
    // SA_RESTART lets many interrupted system calls of a captured thread resume instead of failing
    // with EINTR.
    capture.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&capture.sa_mask);
    ::sigaction(CaptureSignal(), &capture, nullptr);

    bool events = true;
    for (int& e : g.events) {
        // Non-blocking, so a write from the fault handler cannot hang.
        e = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        events = events && e >= 0;
    }
    // Without events there are no helpers, and the faulting thread writes the report itself,
    // without a dump.
    if (events) {
        if (StartThread(g.minidump_thread, 262144, MinidumpThread)) g.reporter_threads.fetch_add(1);
        if (StartThread(g.watchdog_thread, 65536, WatchdogThread)) g.reporter_threads.fetch_add(1);
        // The threads publish their ids before the handler counts on them.
        while ((g.reporter_threads.load() >= 1 && g.minidump_tid.load() == 0) ||
               (g.reporter_threads.load() == 2 && g.watchdog_tid.load() == 0))
            SleepMs(1);
    }
    std::atexit([] { g.exiting.store(true); });
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback([] { g.sanitizer_ending.store(true); });
#endif
    // Has to precede EnsureTopLevelFilter, which does nothing until this is set. The handlers come
    // last, when everything they use is ready.
    g.installed.store(true);
    ReserveOverflowStack();
    std::set_terminate(OnTerminate);
    EnsureTopLevelFilter();
    return true;
}

int CrashReporterThreads() noexcept { return g.reporter_threads.load(); }

namespace {

// The empty assembly claims to change the pointer, so the compiler can no longer tell that it is
// null or freed and drop the faulting access.
template <class T>
T* Hidden(T* p) {
    asm volatile("" : "+r"(p));
    return p;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// The volatile array and the write after the call keep the compiler from turning the recursion
// into a loop, so each level uses at least 512 bytes of stack.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void Overflow(volatile char* previous) {
    volatile char frame[512];
    frame[0] = previous ? previous[0] : 1;
    Overflow(frame);
    frame[1] = 0;
}
#pragma GCC diagnostic pop

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
// Not instrumented: the sanitizers would report these faults themselves and our handler
// would never see them.
[[gnu::no_sanitize("address", "undefined")]] void RaiseCrashTestFault(CrashTestKind kind) {
    switch (kind) {
        case CrashTestKind::NullRead:
        case CrashTestKind::Loader: {
            volatile int* p = Hidden(static_cast<volatile int*>(nullptr));
            int value = *p;
            (void)value;
            break;
        }
        case CrashTestKind::NullWrite: *Hidden(static_cast<volatile int*>(nullptr)) = 1; break;
        case CrashTestKind::Memcpy: {
            static const char source[64] = "memcpy";
            // Volatile hides the size from the compiler, which could otherwise replace the call
            // with a few plain stores.
            volatile std::size_t size = sizeof source;
            std::memcpy(Hidden(static_cast<char*>(nullptr)), source, size);
            break;
        }
        case CrashTestKind::StackOverflow: Overflow(nullptr); break;
        case CrashTestKind::Abort: std::abort();
        case CrashTestKind::DoubleFree: {
            void* p = Hidden(std::malloc(64));
            std::free(p);
            std::free(Hidden(p));
            break;
        }
        case CrashTestKind::HeapOverrun: {
            // Past the small-block caches, so the allocator checks the neighbour on free.
            char* p = Hidden(static_cast<char*>(std::malloc(4096)));
            char* q = Hidden(static_cast<char*>(std::malloc(4096)));
            // Writes 32 bytes beyond the first block, over the allocator's data for what follows
            // it, so the frees below have something to detect.
            std::memset(p, 0x41, 4096 + 32);
            std::free(p);
            std::free(q);
            break;
        }
    }
    // Reached when the chosen fault did not stop the process, so the function does not return in
    // that case either.
    std::abort();
}
#pragma GCC diagnostic pop

}  // namespace Oskeldar::Brevanta::Crash

// Our own, so a pure virtual call is reported as the runtime failure with parameter 2.
extern "C" void __cxa_pure_virtual() { Oskeldar::Brevanta::Crash::RuntimeFailure(0xE0425256u, 2); }
