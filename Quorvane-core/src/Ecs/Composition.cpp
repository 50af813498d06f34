#include "Ecs/Composition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRows.h"
#include "Ecs/SceneTables.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr int64_t kStrictRefused = -28;
constexpr uint32_t kDiscover = 1;

int32_t Clamp(int64_t code) { return code < INT32_MIN ? INT32_MIN : code > INT32_MAX ? INT32_MAX : int32_t(code); }

template <typename Move>
int32_t Compose(uint64_t entity, const char* column, bool removing, Move move) {
    const bool discover = Ecs::Composition::IsDiscover();
    if (DeferredTables::Count() != 0 && discover) (void)DeferredTables::CreateAll();
    int64_t code = move();
    if (code == kStrictRefused && DeferredTables::Count() != 0) {
        (void)DeferredTables::CreateAll();
        code = move();
    }
    if (code == kStrictRefused && !discover) Ecs::Composition::ReportViolation(entity, column, removing);
    if (code >= 0) Ecs::Composition::RefreshSpatialIndexes();
    return Clamp(code);
}

}  // namespace

int32_t Ecs::Composition::AttachColumn(uint64_t entity, const char* column, const void* value) {
    return Compose(entity, column, false, [&] { return dodb_entity_attach(entity, column, value); });
}

int32_t Ecs::Composition::AttachColumns(uint64_t entity, const char* const* columns, const void* const* values,
                                        uint32_t count) {
    if (columns == nullptr || values == nullptr || count == 0) return -9;
    return Compose(entity, columns[0], false, [&] { return dodb_entity_attach_many(entity, columns, values, count); });
}

int32_t Ecs::Composition::DetachColumn(uint64_t entity, const char* column) {
    return Compose(entity, column, true, [&] { return dodb_entity_detach(entity, column); });
}

bool Ecs::Composition::IsDiscover() { return dodb_composition_policy() == kDiscover; }

uint8_t Ecs::Composition::ClassifyAttach(const char* table, const char* component) {
    if (table == nullptr || component == nullptr) return 0;
    const int64_t status = dodb_composition_probe(table, std::strlen(table), component, std::strlen(component));
    switch (status) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 3;
        default: return 0;
    }
}

void Ecs::Composition::ReportViolation(uint64_t entity, const char* column, bool removing) {
    const std::string name = column != nullptr ? column : "(null)";
    const std::string archetype = DoDB::ArchetypeOfSoleRow(entity);
    std::string line = "[Composition] VIOLATION: ";
    line += removing ? "removing '" : "attaching '";
    line += name + "' on entity " + std::to_string(entity) +
            " needs an archetype engine.archetypes.yaml does not declare, and the composition policy is STRICT so the "
            "runtime will not mint one.";
    if (!archetype.empty())
        line += " The missing archetype is '" + archetype + "' " + (removing ? "MINUS" : "PLUS") + " '" + name +
                "', i.e. the columns [" + DoDB::ArchetypeColumnList(archetype.c_str()) + "] " +
                (removing ? "without" : "with") + " that one.";
    else
        line += " The entity owns no single DoDB row, so the missing shape cannot be named here -- check the spawn first.";
    line += " Declare it, then re-run: an EDITOR build composes the same entity under DISCOVER and writes the exact "
            "block to paste into engine.archetypes.yaml at build/discovered-archetypes.yaml (#777).";
    LogError(line);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

void Ecs::Composition::RefreshSpatialIndexes() {
    // Only the tables with the six bounding columns have an index to rebuild. They are
    // picked out once: this runs after every move (each body a scene spawns), and looking
    // for the columns in every declared table each time cost more than the rebuilds.
    static const EngineManifest bounded = [] {
        EngineManifest manifest = EngineManifest::ReadFile(EngineManifest::ResolvePath());
        EngineManifest out;
        for (TableDecl& table : manifest.archetypes)
            if (table.HasAabbColumns()) out.archetypes.push_back(std::move(table));
        return out;
    }();
    if (!bounded.archetypes.empty()) (void)SpatialIndexes::Rebuild(bounded);
}

std::string Ecs::DoDB::ArchetypeOfSoleRow(uint64_t entity) {
    uint32_t rows = 0;
    std::string last;
    ForEachEntityRow(entity, [&](const char* table, uint32_t) {
        ++rows;
        last = table != nullptr ? table : "";
    });
    return rows == 1 ? last : std::string();
}

std::string Ecs::DoDB::ArchetypeColumnList(const char* table) {
    if (table == nullptr || *table == '\0') return {};
    std::vector<dodb_column_descriptor> columns(256);  // above the store's column limit
    const int64_t count = dodb_table_describe(table, std::strlen(table), columns.data(), columns.size());
    if (count < 0) return {};
    std::string list;
    for (int64_t i = 0; i < count && i < int64_t(columns.size()); ++i) {
        if (i != 0) list += ", ";
        list.append(columns[size_t(i)].name, strnlen(columns[size_t(i)].name, sizeof columns[size_t(i)].name));
    }
    return list;
}

}  // namespace Oskeldar::Quorvane
