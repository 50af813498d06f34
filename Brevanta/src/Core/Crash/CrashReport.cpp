#include "Core/Crash/CrashReport.h"

#include <cstring>

namespace Oskeldar::Brevanta::Crash {

void CrashReportBuffer::Append(std::string_view text) noexcept {
    std::size_t room = capacity_ > length_ ? capacity_ - length_ : 0;
    std::size_t take = text.size() < room ? text.size() : room;
    if (take < text.size()) cut_ = true;
    if (take) std::memcpy(data_ + length_, text.data(), take);
    length_ += take;
}

void CrashReportBuffer::AppendDecimal(std::uint64_t value) noexcept {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n] = char('0' + value % 10);
        value /= 10;
        ++n;
    } while (value);
    Append(std::string_view(digits + sizeof digits - n, n));
}

void CrashReportBuffer::AppendHex(std::uint64_t value, unsigned width) noexcept {
    if (width > 16) width = 16;
    char digits[18] = {'0', 'x'};
    unsigned n = 0;
    char reversed[16];
    do {
        reversed[n++] = "0123456789ABCDEF"[value & 15];
        value >>= 4;
    } while (value);
    while (n < width) reversed[n++] = '0';
    for (unsigned i = 0; i < n; ++i) digits[2 + i] = reversed[n - 1 - i];
    Append(std::string_view(digits, 2 + n));
}

const ModuleEntry* FindModule(std::uint64_t address, const ModuleEntry* modules, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (address >= modules[i].base && address - modules[i].base < modules[i].size) return &modules[i];
    }
    return nullptr;
}

void CrashReportBuffer::AppendAddress(std::uint64_t address, const ModuleEntry* modules, std::size_t count) noexcept {
    if (const ModuleEntry* m = FindModule(address, modules, count)) {
        Append(std::string_view(m->name, m->name_length));
        AppendChar('+');
        AppendHex(address - m->base, 1);
    } else {
        AppendHex(address, 16);
    }
}

StackRun* StackRunList::Newest() noexcept {
    if (ring_count_) return &ring_[(ring_count_ - 1) % kRing];
    if (kept_) return &kept_runs_[kept_ - 1];
    return nullptr;
}

void StackRunList::AddFrame(std::uint64_t address) noexcept {
    StackRun* last = Newest();
    if (last && last->address == address) {
        ++last->count;
    } else {
        StackRun run{address, frames_, 1};
        if (kept_ < kKept) {
            kept_runs_[kept_++] = run;
        } else {
            ring_[ring_count_ % kRing] = run;
            ++ring_count_;
        }
    }
    ++frames_;
}

const StackRun& StackRunList::At(std::size_t i) const noexcept {
    if (i < kept_) return kept_runs_[i];
    i -= kept_;
    std::uint64_t oldest = ring_count_ > kRing ? ring_count_ - kRing : 0;
    return ring_[(oldest + i) % kRing];
}

void AppendStackRuns(CrashReportBuffer& out, const StackRunList& runs, const ModuleEntry* modules,
                     std::size_t count) noexcept {
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < runs.Size(); ++i) {
        const StackRun& run = runs.At(i);
        if (run.first != expected) {
            out.Append("  ... ");
            out.AppendDecimal(run.first - expected);
            out.Append(" frames not shown\n");
        }
        out.Append("  ");
        out.AppendDecimal(run.first);
        out.AppendChar(' ');
        out.AppendAddress(run.address, modules, count);
        if (run.count > 1) {
            out.Append(" (repeated ");
            out.AppendDecimal(run.count);
            out.Append(" times)");
        }
        out.AppendChar('\n');
        expected = run.first + run.count;
    }
}

CivilTime CivilFromUnixSeconds(std::int64_t seconds) noexcept {
    // Days to a proleptic Gregorian date, counting 400-year eras from 0000-03-01.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t rest = seconds - days * 86400;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = unsigned(doy - (153 * mp + 2) / 5 + 1);
    t.month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    t.year = int(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = unsigned(rest / 3600);
    t.minute = unsigned(rest / 60 % 60);
    t.second = unsigned(rest % 60);
    return t;
}

namespace {

void Digits(CrashReportBuffer& out, std::uint64_t value, unsigned width) {
    char d[20];
    for (unsigned i = 0; i < width; ++i) {
        d[width - 1 - i] = char('0' + value % 10);
        value /= 10;
    }
    out.Append(std::string_view(d, width));
}

}  // namespace

std::size_t CrashFileName(const CivilTime& time, std::uint32_t pid, std::string_view suffix, char* out,
                          std::size_t capacity) noexcept {
    CrashReportBuffer b(out, capacity);
    b.Append("crash-");
    Digits(b, std::uint64_t(time.year < 0 ? 0 : time.year), 4);
    Digits(b, time.month, 2);
    Digits(b, time.day, 2);
    b.AppendChar('T');
    Digits(b, time.hour, 2);
    Digits(b, time.minute, 2);
    Digits(b, time.second, 2);
    b.Append("Z-");
    b.AppendDecimal(pid);
    b.Append(suffix);
    return b.Cut() ? 0 : b.Length();
}

std::string_view ExceptionName(std::uint32_t code) noexcept {
    switch (code) {
        case 0x80000002u: return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case 0x80000003u: return "EXCEPTION_BREAKPOINT";
        case 0xC0000005u: return "EXCEPTION_ACCESS_VIOLATION";
        case 0xC0000006u: return "EXCEPTION_IN_PAGE_ERROR";
        case 0xC000001Du: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case 0xC0000025u: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
        case 0xC000008Cu: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case 0xC000008Eu: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case 0xC0000090u: return "EXCEPTION_FLT_INVALID_OPERATION";
        case 0xC0000094u: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case 0xC0000095u: return "EXCEPTION_INT_OVERFLOW";
        case 0xC0000096u: return "EXCEPTION_PRIV_INSTRUCTION";
        case 0xC00000FDu: return "EXCEPTION_STACK_OVERFLOW";
        case 0xC0000374u: return "STATUS_HEAP_CORRUPTION";
        case 0xC0000420u: return "STATUS_ASSERTION_FAILURE";
        case 0xE06D7363u: return "CXX_EXCEPTION";
        case 0xE0425256u: return "BREVANTA_RUNTIME_FAILURE";
        default: return {};
    }
}

}  // namespace Oskeldar::Brevanta::Crash
