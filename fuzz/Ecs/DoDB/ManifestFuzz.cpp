// Reads arbitrary bytes as "dodb.manifest" of a data directory: the manifest load, and the
// snapshot load that follows it (listed snapshots are missing, so it stops at the first).
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbWal.h"

namespace {

std::string g_dir;

void Setup() {
    g_dir = "/tmp/dodb-manifest-fuzz-" + std::to_string(getpid());
    std::string cmd = "mkdir -p " + g_dir;
    if (system(cmd.c_str()) != 0) __builtin_trap();
    dodb_set_data_dir(g_dir.data(), g_dir.size());
    dodb_wal_suppress(1);
    if (dodb_init() != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    FILE* f = std::fopen((g_dir + "/dodb.manifest").c_str(), "wb");
    if (!f) __builtin_trap();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::string before = dodb_wal_path();
    if (dodb_manifest_load() == 1) {
        const std::string named = dodb_wal_path();
        // the log it names stays a file of the data directory
        if (named.compare(0, g_dir.size() + 1, g_dir + "/") != 0 || named.find('/', g_dir.size() + 1) != std::string::npos)
            __builtin_trap();
        dodb_wal_set_path(before.data(), before.size());
    }
    dodb_snapshot_load_all();
    return 0;
}
