// Decodes arbitrary bytes as a baseline image; an image that decodes and holds at most
// 65,536 rows in all is restored into the process's own store and captured back, and the
// capture must hold the last table as the image gave it.
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Host/Log.h"
#include "Sync/BaselineImage.h"

using namespace Oskeldar::Quorvane;

namespace {

void Setup() {
    if (!Ecs::DoDB::EnsureRuntime()) __builtin_trap();
    InstallTableSqlExecutor({[] { return dodb_is_ready(); },
                             [](std::string_view sql, uint32_t capacity) {
                                 return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                             }});
    SetLogFilePath("");
}

// The store keeps every dropped table's record (about 16 KB) for readers that still hold
// it, so tables stay from one input to the next (a restore empties or re-creates them)
// until there are more than 64.
void DropEverythingPastSixtyFour() {
    dodb_catalogue* cat = dodb_catalogue_get();
    if (cat->tableCount <= 64) return;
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
    Net::SnapshotTableSet set;
    uint32_t error = 0;
    const bool ok = BaselineImage::Decode(data, size, set, error);
    if (ok != (error == 0)) __builtin_trap();
    if (!ok) return 0;
    uint64_t rows = 0;
    for (const Net::TableSnapshot& t : set.tables) rows += t.rows;
    if (rows > 65536) return 0;
    const Net::SnapshotRestoreResult r = Net::SnapshotTableSet::Restore(set);
    if (r.tables_restored > set.tables.size()) __builtin_trap();
    if (r.ok) {
        Net::SnapshotTableSet back;
        if (Net::SnapshotTableSet::Capture(back).ok) {
            // Names match without regard to case, so a later table may have replaced an
            // earlier one; the last table of the image is always there as written.
            const Net::TableSnapshot& last = set.tables.empty() ? Net::TableSnapshot{} : set.tables.back();
            bool found = set.tables.empty();
            for (const Net::TableSnapshot& t : back.tables)
                found |= strcasecmp(t.name.c_str(), last.name.c_str()) == 0 && t.rows == last.rows;
            if (!found) __builtin_trap();
        }
    }
    DropEverythingPastSixtyFour();
    return 0;
}
