// A copy of the core test program started by a test does one job and exits before any
// test runs, chosen by BR_SHELL_CHILD_JOB; the parent reads its one line from stdout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Core/BootTimeline.h"
#include "Core/ProcessInfo.h"

namespace {

const bool kRanJob = [] {
    const char* job = std::getenv("BR_SHELL_CHILD_JOB");
    if (job == nullptr) return false;
    std::string line;
    if (std::strcmp(job, "since-start") == 0) {
        line = std::to_string(Oskeldar::Brevanta::Browser::MicrosecondsSinceProcessStart());
    } else if (std::strcmp(job, "exe-folder") == 0) {
        line = Oskeldar::Brevanta::Browser::ExecutableFolder().string();
    }
    line += '\n';
    (void)!::write(1, line.data(), line.size());
    ::_exit(0);
    return true;
}();

}  // namespace
