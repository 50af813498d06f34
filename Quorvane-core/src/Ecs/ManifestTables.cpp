#include "Ecs/ManifestTables.h"

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr int32_t kNotUsable = -9;  // also DoDB's "already present" for CREATE TABLE
constexpr int32_t kInvalidName = -22;  // DoDB's "invalid parameter"
constexpr uint32_t kCreateTableResultBytes = 1024;

TableSqlExecutor& Executor() {
    static TableSqlExecutor executor;
    return executor;
}

std::vector<TableDecl>& MutableDeferred() {
    static std::vector<TableDecl> list;
    return list;
}

void Tally(TableCreationCounts& counts, int32_t code) {
    if (code >= 0)
        ++counts.created;
    else if (code == kNotUsable)
        ++counts.alreadyPresent;
    else
        ++counts.failed;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

void InstallTableSqlExecutor(TableSqlExecutor executor) { Executor() = std::move(executor); }

bool TableSqlExecutorReady() {
    const TableSqlExecutor& executor = Executor();
    return executor.ready && executor.execute && executor.ready();
}

int32_t ExecuteTableSql(std::string_view sql, uint32_t resultCapacity) {
    if (!TableSqlExecutorReady()) return kNotUsable;
    return Executor().execute(sql, resultCapacity);
}

std::string Ecs::DoDB::BuildCreateTableSql(const TableDecl& table) {
    std::string sql = "CREATE TABLE " + table.name + " (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDecl& column = table.columns[i];
        if (i != 0) sql += ", ";
        sql += column.name;
        sql += ' ';
        sql += EngineManifest::DoDBTypeWord(static_cast<uint8_t>(column.type));
        if (column.aos) sql += " aos";
        if (column.dirty) sql += " DIRTY";
    }
    sql += ");";
    return sql;
}

std::string TableDecl::CreateTableSql() const { return Ecs::DoDB::BuildCreateTableSql(*this); }

int32_t TableDecl::Create() const {
    if (!TableSqlExecutorReady()) return kNotUsable;
    // Validation refuses such names before boot creates anything; this guard keeps a
    // declaration that skipped validation from splicing its text into SQL.
    if (!EngineManifest::IsPlainName(name)) return kInvalidName;
    for (const ColumnDecl& column : columns)
        if (!EngineManifest::IsPlainName(column.name)) return kInvalidName;
    return Executor().execute(CreateTableSql(), kCreateTableResultBytes);
}

const std::vector<TableDecl>& DeferredTables::List() { return MutableDeferred(); }
uint32_t DeferredTables::Count() { return static_cast<uint32_t>(MutableDeferred().size()); }
void DeferredTables::Clear() { MutableDeferred().clear(); }

std::vector<std::string> DeferredTables::DeferredNames(const EngineManifest& manifest) {
    std::vector<std::string> names;
    for (const TableDecl& table : manifest.archetypes) {
        const std::string& name = table.name;
        if (name.size() >= 2 && name.compare(0, 2, "Ui") == 0) continue;
        if (name == "Camera2D") continue;
        names.push_back(name);
    }
    return names;
}

namespace {
// The stored kind and lane count of a declared column type; false for types discovery
// cannot mint from a declaration (text, blobs, boxes, matrices).
bool StoredKind(ManifestColumnType type, uint32_t& kind, uint32_t& lanes) {
    lanes = 1;
    switch (type) {
        case ManifestColumnType::Bool: kind = DODB_BOOL; return true;
        case ManifestColumnType::UInt8: kind = DODB_UINT8; return true;
        case ManifestColumnType::UInt16: kind = DODB_UINT16; return true;
        case ManifestColumnType::UInt32: kind = DODB_UINT32; return true;
        case ManifestColumnType::UInt64: kind = DODB_UINT64; return true;
        case ManifestColumnType::Int8: kind = DODB_INT8; return true;
        case ManifestColumnType::Int16: kind = DODB_INT16; return true;
        case ManifestColumnType::Int32: kind = DODB_INT; return true;
        case ManifestColumnType::Int64: kind = DODB_BIGINT; return true;
        case ManifestColumnType::Float32: kind = DODB_FLOAT; return true;
        case ManifestColumnType::Float64: kind = DODB_DOUBLE; return true;
        case ManifestColumnType::Float16: kind = DODB_FLOAT16; return true;
        case ManifestColumnType::Vec2: kind = DODB_FLOAT, lanes = 2; return true;
        case ManifestColumnType::Vec3: kind = DODB_FLOAT, lanes = 3; return true;
        case ManifestColumnType::Vec4:
        case ManifestColumnType::Quaternion: kind = DODB_FLOAT, lanes = 4; return true;
        default: return false;
    }
}

void DeclareDiscoveryTypes(const std::vector<ColumnDecl>& columns) {
    std::vector<dodb_shape_column> types;
    for (const ColumnDecl& c : columns) {
        dodb_shape_column t{c.name.c_str(), 0, 1, nullptr};
        if (StoredKind(c.type, t.kind, t.lanes)) types.push_back(t);
    }
    (void)dodb_discovery_set_column_types(types.data(), uint32_t(types.size()));
}
}  // namespace

TableCreationCounts DeferredTables::ApplyManifest(const EngineManifest& manifest,
                                                  const std::vector<std::string>& deferNames) {
    TableCreationCounts counts;
    DeclareDiscoveryTypes(manifest.physics2DColumnTypes);
    std::vector<TableDecl>& deferred = MutableDeferred();
    for (const TableDecl& table : manifest.archetypes) {
        if (!Contains(deferNames, table.name)) {
            Tally(counts, table.Create());
            continue;
        }
        bool listed = false;
        for (const TableDecl& d : deferred) listed = listed || d.name == table.name;
        if (!listed) deferred.push_back(table);
    }
    return counts;
}

bool DeferredTables::CreateOnFirstUse(std::string_view tableName) {
    std::vector<TableDecl>& deferred = MutableDeferred();
    for (auto it = deferred.begin(); it != deferred.end(); ++it) {
        if (it->name != tableName) continue;
        TableDecl table = std::move(*it);
        deferred.erase(it);
        const int32_t code = table.Create();
        const bool failed = code < 0 && code != kNotUsable;
        // The entry is gone now, so every later write to the table fails: that is an error.
        if (failed)
            LogLine::BeginError() << "[DoDB] the deferred table " << table.name
                                  << " could not be created on its first use (code " << code
                                  << ") -- writes to it keep failing";
        else
            LogLine::BeginInfo() << "[DoDB] created the deferred table " << table.name << " on its first use (failed=0)";
        return !failed;
    }
    return false;
}

TableCreationCounts DeferredTables::CreateAll() {
    // Taken out first: a creation that reaches back here sees an empty list.
    std::vector<TableDecl> pending = std::move(MutableDeferred());
    MutableDeferred().clear();
    TableCreationCounts counts;
    for (const TableDecl& table : pending) Tally(counts, table.Create());
    return counts;
}

bool IsUiOnlyBoot(uint32_t bootMode, uint32_t renderFeatureMask) {
    return bootMode == 1 && (renderFeatureMask & 0x03u) != 0 && (renderFeatureMask & ~0x53u) == 0;
}

ManifestBootResult ApplyManifestAtBoot(uint32_t bootMode, uint32_t renderFeatureMask) {
    ManifestBootResult result;
    const std::string path = EngineManifest::ResolvePath();
    const EngineManifest manifest = EngineManifest::Load();
    result.archetypes = static_cast<uint32_t>(manifest.archetypes.size());
    if (!manifest.error.empty()) {
        result.error = "[DoDB] manifest overlay refused: " + manifest.error;
    } else if (manifest.archetypes.empty()) {
        result.error = "[DoDB] manifest at " + path +
                       " loaded zero archetypes -- file missing or unreadable? (searched: "
                       "$QUORVANE_ENGINE_ARCHETYPE_MANIFEST, the build-time source path, "
                       "./engine.archetypes.yaml, the program's folder)";
    } else if (const std::vector<std::string> problems = EngineManifest::Validate(manifest); !problems.empty()) {
        result.error = "[DoDB] manifest validation failed: " + problems.front();
    }
    if (!result.error.empty()) {
        LogError(result.error);
        return result;
    }
    std::vector<std::string> deferNames;
    // Only the main file's archetypes are ever deferred: overlay tables are created at once.
    if (IsUiOnlyBoot(bootMode, renderFeatureMask)) deferNames = DeferredTables::DeferredNames(EngineManifest::ReadFile(path));
    result.counts = DeferredTables::ApplyManifest(manifest, deferNames);
    result.deferred = DeferredTables::Count();
    result.applied = true;
    LogLine::BeginInfo() << "[DoDB] manifest applied: created=" << result.counts.created
                         << " already_present=" << result.counts.alreadyPresent << " failed=" << result.counts.failed
                         << " deferred=" << result.deferred << " (of " << result.archetypes << " archetype tables)";
    return result;
}

}  // namespace Oskeldar::Quorvane
