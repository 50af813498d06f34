#pragma once
// From manifest declarations to DoDB tables: the CREATE TABLE text of a declaration, the
// list of tables whose creation the boot deferred until first use, and the manifest step
// of the host's DoDB boot.
//
// The store is reached through one narrow seam, TableSqlExecutor: whether DoDB is usable
// and "run this SQL text, give me its code". The host installs it over DoDB's SQL entry;
// tests install a recording double. With no executor installed DoDB counts as not usable
// and every operation here answers -9 without doing anything.
//
// Thread rules: main thread only (the executor and the deferred list are process-wide and
// unlocked; the host installs and uses them during boot and on the frame's thread).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/EngineManifest.h"

namespace Oskeldar::Quorvane {

struct TableSqlExecutor {
    std::function<bool()> ready;  // starts the runtime once; false when DoDB is unusable
    // Runs one statement with a result buffer of resultCapacity bytes; DoDB's code
    // (0 or more success, negative failure; -9 also means "already present" here).
    std::function<int32_t(std::string_view sql, uint32_t resultCapacity)> execute;
};

// Replaces the process-wide executor; an empty one (the default) means DoDB is unusable.
void InstallTableSqlExecutor(TableSqlExecutor executor);
// True when an executor is installed and says DoDB is usable.
bool TableSqlExecutorReady();
// Runs one statement through the installed executor: its code, or -9 when DoDB is unusable.
int32_t ExecuteTableSql(std::string_view sql, uint32_t resultCapacity);

struct TableCreationCounts {
    uint32_t created = 0;
    uint32_t alreadyPresent = 0;
    uint32_t failed = 0;
};

class DeferredTables {
public:
    static const std::vector<TableDecl>& List();
    static uint32_t Count();
    static uint32_t PendingCount() { return Count(); }
    static void Clear();

    // The names a UI-only boot defers: every archetype except names of two or more
    // characters that begin with "Ui", and "Camera2D".
    static std::vector<std::string> DeferredNames(const EngineManifest& manifest);
    static std::vector<std::string> BootDeferList(const EngineManifest& manifest) { return DeferredNames(manifest); }

    // Creates every declaration not named in deferNames (created / already present (-9) /
    // failed) and appends the named ones to the deferred list, once per name.
    static TableCreationCounts ApplyManifest(const EngineManifest& manifest, const std::vector<std::string>& deferNames);
    // When the name is deferred: removes it, creates it and logs the first-use line;
    // true unless the creation failed. False when the name is not deferred.
    static bool CreateOnFirstUse(std::string_view tableName);
    // Creates every deferred table; the list is empty afterwards.
    static TableCreationCounts CreateAll();
};

namespace Ecs::DoDB {
std::string BuildCreateTableSql(const TableDecl& table);
}

// True for the host's UI-only boot: boot mode 1 with the UI screen or UI world feature bit
// (0x01, 0x02) and no feature bit outside 0x53.
bool IsUiOnlyBoot(uint32_t bootMode, uint32_t renderFeatureMask);

struct ManifestBootResult {
    bool applied = false;  // false when the manifest was refused; no table was created then
    std::string error;     // the logged reason when not applied
    TableCreationCounts counts;
    uint32_t deferred = 0;
    uint32_t archetypes = 0;
};

// The manifest half of the host's DoDB boot step, run once DoDB is up: loads and validates
// the manifest, logs the first problem (kept in `error`) and creates nothing when there
// is one, otherwise
// creates or defers every archetype table and logs "[DoDB] manifest applied: ...".
ManifestBootResult ApplyManifestAtBoot(uint32_t bootMode, uint32_t renderFeatureMask);

}  // namespace Oskeldar::Quorvane
