#pragma once
// Under the DISCOVER composition policy the store mints tables for column sets the
// manifest does not declare. At shutdown the dump writes every such live table into
// build/discovered-archetypes.yaml in the manifest's own form, for review and promotion.
// Main thread, while the store is still up.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/Catalog.h"

namespace Oskeldar::Quorvane {

struct EngineManifest;

struct DiscoveryWriteResult {
    bool written = false;
    uint32_t count = 0;  // undeclared tables
    std::string path;
};

// The manifest's type word for a store column kind; null for a kind it has no word for.
const char* DoDBColumnTypeName(uint8_t kind);

namespace ArchetypeDiscovery {

struct ColumnLine {
    std::string text;
    std::string comment;  // empty for none
};

// The shutdown entry point: acts only under DISCOVER with the store up.
void WriteDump();
DiscoveryWriteResult WriteFile(const EngineManifest& manifest, const std::filesystem::path& path);
std::string Render(const EngineManifest& manifest, uint32_t& count);
std::vector<Ecs::DoDB::ListedTable> CollectUndeclared(const EngineManifest& manifest);
// The same over a given catalogue listing.
std::vector<Ecs::DoDB::ListedTable> CollectUndeclared(const EngineManifest& manifest,
                                                      std::vector<Ecs::DoDB::ListedTable> tables);
void WriteBlock(std::ostream& out, const Ecs::DoDB::ListedTable& table);
std::vector<ColumnLine> ColumnLines(const Ecs::DoDB::ListedTable& table);
void GroupLine(const Ecs::DoDB::ListedTable& table, const Ecs::DoDB::ListedColumn& first, std::vector<ColumnLine>& lines);
void LooseLines(const std::vector<const Ecs::DoDB::ListedColumn*>& members, const std::string& comment,
                std::vector<ColumnLine>& lines);
std::vector<const Ecs::DoDB::ListedColumn*> GroupMembers(const Ecs::DoDB::ListedTable& table, uint32_t group);

}  // namespace ArchetypeDiscovery

}  // namespace Oskeldar::Quorvane
