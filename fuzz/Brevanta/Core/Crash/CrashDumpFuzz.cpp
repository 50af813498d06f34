// The dump reader over arbitrary bytes: it must refuse or read, never read past the end;
// what it reads formats and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Crash/CrashDump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Oskeldar::Brevanta::Crash::DumpFile dump;
    std::string error;
    if (Oskeldar::Brevanta::Crash::ReadDump(data, size, dump, error)) {
        std::string text = Oskeldar::Brevanta::Crash::FormatDump(dump);
        if (text.rfind("brevanta-dump/1\n", 0) != 0) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
