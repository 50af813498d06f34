// tsan-race-probe: two threads write one plain counter with nothing ordering them, a race
// of our own code that ThreadSanitizer must report under the project's suppressions.
#include <cstdio>
#include <thread>

namespace {

int g_counter = 0;

[[gnu::noinline]] void ProbeUnorderedWrite() { g_counter = g_counter + 1; }

}  // namespace

int main() {
    std::thread a(ProbeUnorderedWrite), b(ProbeUnorderedWrite);
    a.join();
    b.join();
    std::printf("tsan-race-probe: %d\n", g_counter);
    return 0;
}
