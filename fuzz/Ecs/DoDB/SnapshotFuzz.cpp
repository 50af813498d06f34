// Loads arbitrary bytes as a table snapshot into an open store, then drops what was made.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Ecs/DoDB/DoDB.h"

namespace {

void Setup() {
    const std::string wal = "/tmp/dodb-snapshot-fuzz-" + std::to_string(getpid()) + ".wal";
    unlink(wal.c_str());
    dodb_wal_set_path(wal.c_str(), wal.size());
    dodb_wal_suppress(1);
    if (dodb_init() != 0) __builtin_trap();
}

void DropEverything() {
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s)
        if (dodb_table* t = cat->slots[s]) {
            const std::string n(t->name, strnlen(t->name, 64));
            dodb_table_drop(n.data(), n.size());
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    dodb_snapshot_load_table(data, size);
    DropEverything();
    return 0;
}
