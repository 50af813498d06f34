// The report's pieces that need no crash: number forms, addresses, runs, names, dates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Core/Crash/CrashReport.h"

using namespace Oskeldar::Brevanta::Crash;

namespace {

// The 32-byte buffer holds the longest form, "0x" and 16 digits, with room to spare. The text is
// copied into a string because the buffer ends with this call.
std::string Hex(std::uint64_t v, unsigned w) {
    char buf[32];
    CrashReportBuffer b(buf, sizeof buf);
    b.AppendHex(v, w);
    return std::string(b.Text());
}

}  // namespace

TEST(CrashReportBuffer, NumberFormsAndCut) {
    // The width is a least number of digits, not a limit: 0xabc at width 1 still prints all three.
    // It tops out at the 16 digits of a 64-bit value, so 40 gives the same as 16.
    struct Case {
        std::uint64_t value;
        unsigned width;
        const char* text;
    } cases[] = {{0, 1, "0x0"},
                 {0, 16, "0x0000000000000000"},
                 {0xC0000005u, 8, "0xC0000005"},
                 {0xabcu, 1, "0xABC"},
                 {~0ull, 16, "0xFFFFFFFFFFFFFFFF"},
                 {5, 40, "0x0000000000000005"}};
    for (const Case& c : cases) EXPECT_EQ(Hex(c.value, c.width), c.text);

    // Eight bytes take the first eight of the value's 20 digits, leaving no room for a terminator,
    // so the text must be read by its length. Clear has to reset the cut mark as well as the text.
    char buf[8];
    CrashReportBuffer b(buf, sizeof buf);
    b.AppendDecimal(18446744073709551615ull);
    EXPECT_EQ(b.Text(), "18446744");
    EXPECT_TRUE(b.Cut());
    b.Clear();
    b.AppendDecimal(0);
    b.Append("ab");
    EXPECT_EQ(b.Text(), "0ab");
    EXPECT_FALSE(b.Cut());
}

TEST(CrashReportBuffer, AddressInsideAModulePrintsNameAndOffset) {
    ModuleEntry modules[2];
    modules[0].base = 0x400000;
    modules[0].size = 0x1000;
    modules[0].name_length = 3;
    std::memcpy(modules[0].name, "one", 3);
    modules[1].base = 0x7f0000000000;
    modules[1].size = 0x20;
    modules[1].name_length = 3;
    std::memcpy(modules[1].name, "two", 3);
    // A module covers base up to, but not including, base + size: 0x400000 + 0xFFF is the last
    // address in "one", and 0x401000 falls back to the plain 16-digit form.
    struct Case {
        std::uint64_t address;
        const char* text;
    } cases[] = {{0x400000, "one+0x0"},
                 {0x400FFF, "one+0xFFF"},
                 {0x401000, "0x0000000000401000"},
                 {0x7f000000001F, "two+0x1F"},
                 {0x3FFFFF, "0x00000000003FFFFF"}};
    for (const Case& c : cases) {
        char buf[64];
        CrashReportBuffer b(buf, sizeof buf);
        b.AppendAddress(c.address, modules, 2);
        EXPECT_EQ(b.Text(), c.text) << std::hex << c.address;
    }
}

TEST(StackRunList, KeepsTheFirst64AndTheLast32Runs) {
    // A static list keeps its contents if the test is repeated in one process, hence the Clear
    // before use.
    static StackRunList runs;
    runs.Clear();
    // Neighbouring frames differ, so nothing folds and each frame is a run of its own.
    for (int i = 0; i < 100000; ++i) runs.AddFrame(i % 2 ? 0x1000 : 0x2000);
    ASSERT_EQ(runs.Size(), 96u);
    EXPECT_EQ(runs.At(63).first, 63u);
    EXPECT_EQ(runs.At(64).first, 100000u - 32);
    EXPECT_EQ(runs.At(95).first, 99999u);
    char buf[8192];
    CrashReportBuffer out(buf, sizeof buf);
    AppendStackRuns(out, runs, nullptr, 0);
    std::string text(out.Text());
    // Frames 0 to 63 and 99968 to 99999 are kept, so 99968 - 64 = 99904 are left out. Odd frames
    // hold 0x1000, even ones 0x2000.
    EXPECT_NE(text.find("  63 0x0000000000001000\n  ... 99904 frames not shown\n  99968 0x0000000000002000\n"),
              std::string::npos)
        << text;

    runs.Clear();
    runs.AddFrame(0x10);
    // The folded run covers frames 1 to 50000, so the next line must be numbered 50001, not 2.
    for (int i = 0; i < 50000; ++i) runs.AddFrame(0x20);
    runs.AddFrame(0x30);
    out.Clear();
    AppendStackRuns(out, runs, nullptr, 0);
    EXPECT_EQ(out.Text(),
              "  0 0x0000000000000010\n  1 0x0000000000000020 (repeated 50000 times)\n"
              "  50001 0x0000000000000030\n");
}

TEST(CrashFileName, CivilDatesAndNames) {
    struct Case {
        std::int64_t seconds;
        const char* name;
    } cases[] = {{0, "crash-19700101T000000Z-42.txt"},
                 {951782400, "crash-20000229T000000Z-42.txt"},  // a leap day of a 400-year leap year
                 {1738367947, "crash-20250131T235907Z-42.txt"},
                 {4107542399, "crash-21000228T235959Z-42.txt"}};  // 2100 is no leap year
    for (const Case& c : cases) {
        char out[64];
        std::size_t n = CrashFileName(CivilFromUnixSeconds(c.seconds), 42, ".txt", out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.name);
    }
    char small[16];
    // The full name needs 29 characters; one that doesn't fit yields length 0 instead of a
    // shortened name.
    EXPECT_EQ(CrashFileName(CivilFromUnixSeconds(0), 42, ".txt", small, sizeof small), 0u);
    // One second after the last case above: February 2100 ends on the 28th, so the day rolls over
    // to 1 March.
    CivilTime t = CivilFromUnixSeconds(4107542400);
    EXPECT_EQ(t.month, 3u);
    EXPECT_EQ(t.day, 1u);
}

TEST(ExceptionName, KnownCodesOnly) {
    EXPECT_EQ(ExceptionName(0xC0000005u), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(ExceptionName(0xE06D7363u), "CXX_EXCEPTION");
    EXPECT_EQ(ExceptionName(0xE0425256u), "BREVANTA_RUNTIME_FAILURE");
    EXPECT_EQ(ExceptionName(0xC00000FDu), "EXCEPTION_STACK_OVERFLOW");
    EXPECT_EQ(ExceptionName(0x12345678u), "");
}
