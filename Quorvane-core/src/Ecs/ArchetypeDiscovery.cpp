#include "Ecs/ArchetypeDiscovery.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/EngineManifest.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane {
namespace {

using Ecs::DoDB::ListedColumn;
using Ecs::DoDB::ListedTable;

constexpr uint8_t kFloat32 = 8;

const char* const kHeader[16] = {
    "# Quorvane runtime archetype DISCOVERY dump -- issue #777.",
    "#",
    "# Written by Application::destroy (before dodb_shutdown unmaps the",
    "# catalog) whenever the DoDB composition policy is Discover. Lists every",
    "# archetype table that was LIVE at shutdown but is NOT declared in",
    "# Quorvane-core/src/Ecs/engine.archetypes.yaml -- i.e. shapes the runtime",
    "# minted because something attached a never-seen component combination.",
    "#",
    "# TO PROMOTE: review each entry below, give it a real name, restore any",
    "# semantic compound type (see the type note), pick a real capacity/growth,",
    "# and paste it under `archetypes:` in engine.archetypes.yaml. The end state",
    "# (plans/dodb-component-attach.md, D2) is a frozen manifest with the",
    "# runtime minting nothing -- this file is the bridge to it, not a log.",
    "#",
    "# REGENERATED IN FULL EVERY RUN. Entries that vanish did not survive the",
    "# session; nothing here is carried over from a previous one.",
};

const char* CompoundName(uint32_t width) {
    switch (width) {
        case 2: return "VEC2";
        case 3: return "VEC3";
        case 4: return "VEC4";
        case 6: return "BOX3D";
        case 9: return "MAT3";
        case 16: return "MAT4";
        default: return nullptr;
    }
}

std::string TypeWordOrUnknown(uint8_t kind) {
    const char* word = DoDBColumnTypeName(kind);
    return word != nullptr ? word : "UNKNOWN";
}

// "pos" for "pos_12"; empty when the name does not end in "_<digits>" after a non-empty base.
std::string LaneBase(const std::string& name) {
    const size_t at = name.rfind('_');
    if (at == std::string::npos || at == 0 || at + 1 >= name.size()) return {};
    for (size_t i = at + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return {};
    return name.substr(0, at);
}

}  // namespace

const char* DoDBColumnTypeName(uint8_t kind) {
    static const char* const kWords[18] = {"INT8",   "INT16",  "INT32",  "INT64",   "UINT8",     "UINT16",
                                           "UINT32", "UINT64", "FLOAT32", "FLOAT64", "BOOL",      "VARCHAR",
                                           "BLOB",   "TIMESTAMP", nullptr, "FLOAT16", nullptr,   "ZEROSIZE"};
    return kind < 18 ? kWords[kind] : nullptr;
}

void ArchetypeDiscovery::WriteDump() {
    if (!Ecs::Composition::IsDiscover() || !Ecs::DoDB::RuntimeReady()) return;
    const EngineManifest manifest = EngineManifest::ReadFile(EngineManifest::ResolvePath());
    if (manifest.archetypes.empty()) {
        LogWarn("[Discovery] engine manifest unreadable at shutdown; skipping the discovered-archetype dump");
        return;
    }
    const DiscoveryWriteResult result =
        WriteFile(manifest, std::filesystem::path("build") / "discovered-archetypes.yaml");
    if (!result.written) return;
    if (result.count != 0)
        LogLine::BeginWarn() << "[Discovery] " << result.count
                             << " archetype(s) not declared in engine.archetypes.yaml -> " << result.path
                             << " (review + promote)";
    else
        LogInfo("[Discovery] no undeclared archetypes at shutdown -> " + result.path);
}

DiscoveryWriteResult ArchetypeDiscovery::WriteFile(const EngineManifest& manifest, const std::filesystem::path& path) {
    DiscoveryWriteResult result;
    result.path = path.string();
    const std::string text = Render(manifest, result.count);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows as the open failure
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        LogError("[Discovery] could not write " + result.path);
        return result;
    }
    out.write(text.data(), std::streamsize(text.size()));
    out.flush();
    result.written = out.good();
    return result;
}

std::string ArchetypeDiscovery::Render(const EngineManifest& manifest, uint32_t& count) {
    const std::vector<ListedTable> tables = CollectUndeclared(manifest);
    std::ostringstream out;
    for (const char* line : kHeader) out << line << '\n';
    out << '\n' << "version: " << manifest.version << '\n';
    if (tables.empty()) {
        out << "\n# NOTHING DISCOVERED -- every live archetype at shutdown was already\n"
               "# declared in engine.archetypes.yaml. No manifest change is needed.\n";
    } else {
        out << '\n' << "archetypes:\n";
        for (const ListedTable& t : tables) WriteBlock(out, t);
    }
    count = uint32_t(tables.size());
    return out.str();
}

std::vector<ListedTable> ArchetypeDiscovery::CollectUndeclared(const EngineManifest& manifest) {
    return CollectUndeclared(manifest, Ecs::DoDB::ListTables());
}

std::vector<ListedTable> ArchetypeDiscovery::CollectUndeclared(const EngineManifest& manifest,
                                                               std::vector<ListedTable> tables) {
    std::unordered_set<std::string> declared;
    for (const TableDecl& t : manifest.archetypes) declared.insert(t.name);
    std::erase_if(tables, [&](const ListedTable& t) { return declared.count(t.name) != 0; });
    // std::string orders bytes as unsigned char, and a prefix before its extensions.
    std::sort(tables.begin(), tables.end(), [](const ListedTable& a, const ListedTable& b) { return a.name < b.name; });
    return tables;
}

void ArchetypeDiscovery::WriteBlock(std::ostream& out, const ListedTable& table) {
    out << '\n' << "  # rows at shutdown: " << table.rows;
    if (table.rows != 0)
        out << " -- a shape the game actually uses.";
    else
        out << " -- transient composition churn (every row migrated on); confirm the game really wants this shape "
               "before promoting.";
    out << '\n';
    if (table.name.size() >= 6 && table.name.compare(0, 6, "_disc_") == 0)
        out << "  # Runtime-minted by the Discover policy; the name encodes (source table id,\n"
               "  # component) and is not meant to survive promotion -- rename it.\n";
    out << "  " << table.name << ":\n";
    out << "    columns:\n";
    for (const ColumnLine& line : ColumnLines(table)) {
        if (!line.comment.empty()) out << "      # " << line.comment << '\n';
        out << "      " << line.text << '\n';
    }
    out << "    # GUESS -- the catalog carries no authored sizing. Tune both.\n";
    out << "    capacity: " << 4096 << '\n';
    out << "    growth: " << "doubling" << '\n';
}

std::vector<ArchetypeDiscovery::ColumnLine> ArchetypeDiscovery::ColumnLines(const ListedTable& table) {
    std::vector<ColumnLine> lines;
    std::unordered_set<uint32_t> groupsSeen;
    for (const ListedColumn& c : table.columns) {
        if (c.compositeGroup != 0 && c.compositeLanes > 1) {
            if (groupsSeen.insert(c.compositeGroup).second) GroupLine(table, c, lines);
            continue;
        }
        ColumnLine line{c.name + ": " + TypeWordOrUnknown(c.kind), {}};
        if (DoDBColumnTypeName(c.kind) == nullptr)
            line.comment = "DoDB reported a column type the manifest cannot express -- this entry is NOT promotable as-is.";
        lines.push_back(std::move(line));
    }
    return lines;
}

void ArchetypeDiscovery::GroupLine(const ListedTable& table, const ListedColumn& first, std::vector<ColumnLine>& lines) {
    const std::vector<const ListedColumn*> members = GroupMembers(table, first.compositeGroup);
    if (first.kind != kFloat32) {
        LooseLines(members,
                   "DoDB grouped these as a non-FLOAT32 compound; the manifest has no such compound type, so they are "
                   "emitted loose.",
                   lines);
        return;
    }
    const char* compound = CompoundName(first.compositeLanes);
    if (compound == nullptr) {
        LooseLines(members, "DoDB grouped these as an f32 compound of a width the manifest has no name for; emitted loose.",
                   lines);
        return;
    }
    if (members.size() == 1) {
        lines.push_back({first.name + ": " + compound + " AOS", {}});
        return;
    }
    const std::string base = LaneBase(first.name);
    if (base.empty()) {
        LooseLines(members,
                   "compound members do not follow DoDB's `<base>_<i>` naming; emitted loose so nothing is silently "
                   "renamed.",
                   lines);
        return;
    }
    lines.push_back({base + ": " + compound, {}});
}

void ArchetypeDiscovery::LooseLines(const std::vector<const ListedColumn*>& members, const std::string& comment,
                                    std::vector<ColumnLine>& lines) {
    for (size_t i = 0; i < members.size(); ++i)
        lines.push_back({members[i]->name + ": " + TypeWordOrUnknown(members[i]->kind), i == 0 ? comment : std::string()});
}

std::vector<const ListedColumn*> ArchetypeDiscovery::GroupMembers(const ListedTable& table, uint32_t group) {
    std::vector<const ListedColumn*> members;
    for (const ListedColumn& c : table.columns)
        if (c.compositeGroup == group) members.push_back(&c);
    return members;
}

}  // namespace Oskeldar::Quorvane
