#include "Ecs/EngineManifest.h"

#include "Host/AsciiText.h"
#include "Host/FileUtils.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace Oskeldar::Quorvane {
namespace {

constexpr uint8_t kUndefinedTagBit = 255;  // out of range on purpose: validation refuses it

struct TypeName {
    const char* text;
    ManifestColumnType type;
};

// Canonical names first, then the other spellings the reader accepts.
constexpr TypeName kTypeNames[] = {
    {"BOOL", ManifestColumnType::Bool},         {"UINT8", ManifestColumnType::UInt8},
    {"UINT16", ManifestColumnType::UInt16},     {"UINT32", ManifestColumnType::UInt32},
    {"UINT64", ManifestColumnType::UInt64},     {"INT8", ManifestColumnType::Int8},
    {"INT16", ManifestColumnType::Int16},       {"INT32", ManifestColumnType::Int32},
    {"INT64", ManifestColumnType::Int64},       {"FLOAT32", ManifestColumnType::Float32},
    {"FLOAT64", ManifestColumnType::Float64},   {"FLOAT16", ManifestColumnType::Float16},
    {"VARCHAR", ManifestColumnType::Varchar},   {"BLOB", ManifestColumnType::Blob},
    {"TIMESTAMP", ManifestColumnType::Timestamp}, {"VEC2", ManifestColumnType::Vec2},
    {"VEC3", ManifestColumnType::Vec3},         {"VEC4", ManifestColumnType::Vec4},
    {"QUATERNION", ManifestColumnType::Quaternion}, {"EULER", ManifestColumnType::Euler},
    {"BOX2D", ManifestColumnType::Box2D},       {"BOX3D", ManifestColumnType::Box3D},
    {"CIRCLE", ManifestColumnType::Circle},     {"SPHERE", ManifestColumnType::Sphere},
    {"MAT3", ManifestColumnType::Mat3},         {"MAT4", ManifestColumnType::Mat4},
    {"ZEROSIZE", ManifestColumnType::ZeroSize},
    {"U8", ManifestColumnType::UInt8},          {"U16", ManifestColumnType::UInt16},
    {"U32", ManifestColumnType::UInt32},        {"U64", ManifestColumnType::UInt64},
    {"I8", ManifestColumnType::Int8},           {"I16", ManifestColumnType::Int16},
    {"I32", ManifestColumnType::Int32},         {"I64", ManifestColumnType::Int64},
    {"F32", ManifestColumnType::Float32},       {"FLOAT", ManifestColumnType::Float32},
    {"F64", ManifestColumnType::Float64},       {"DOUBLE", ManifestColumnType::Float64},
    {"F16", ManifestColumnType::Float16},       {"QUAT", ManifestColumnType::Quaternion},
};
constexpr int kCanonicalTypeCount = 27;

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

std::string GenericPath(const std::string& path) { return std::filesystem::path(path).generic_string(); }

// The documents read last, each kept with the path and the very bytes it was read from:
// one boot reads the same manifest five times (the tables, the spatial indexes twice, the
// scene's table resets), and each parse is milliseconds on the main thread's way to the
// first frame. The bytes are read and compared every time, so an edited file is read
// again whatever its size or time stamp. At most kParsedKept files (the manifest and its
// overlays); any thread may read.
struct ParsedFile {
    std::string path;
    std::string text;
    EngineManifest manifest;
};
constexpr size_t kParsedKept = 4;
std::mutex g_parsedMutex;
std::vector<ParsedFile> g_parsed;  // guarded by g_parsedMutex, the latest last
std::atomic<uint64_t> g_documentParses{0};

EngineManifest ReadFileChecked(const std::string& path, bool& opened) {
    std::string text;
    opened = ReadWholeFile(path, text);
    if (!opened) {
        EngineManifest failed;
        failed.version = 0;
        return failed;
    }
    {
        std::lock_guard<std::mutex> lock(g_parsedMutex);
        for (const ParsedFile& kept : g_parsed)
            if (kept.path == path && kept.text == text) return kept.manifest;
    }
    g_documentParses.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::string> diagnostics;
    ManifestNode root = EngineManifest::ParseText(text, diagnostics);
    EngineManifest manifest = EngineManifest::BuildDocument(root, diagnostics);
    const std::string prefix = GenericPath(path) + ": ";
    for (const std::string& d : diagnostics) manifest.diagnostics.push_back(prefix + d);
    std::lock_guard<std::mutex> lock(g_parsedMutex);
    std::erase_if(g_parsed, [&](const ParsedFile& kept) { return kept.path == path; });
    if (g_parsed.size() >= kParsedKept) g_parsed.erase(g_parsed.begin());
    g_parsed.push_back({path, std::move(text), manifest});
    return manifest;
}

struct Sources {
    std::string overridePath;
    std::vector<std::string> overlays;
};

Sources& ProcessSources() {
    static Sources sources;
    return sources;
}

std::string& BuildTimePath() {
#ifdef QV_ENGINE_MANIFEST_SOURCE_PATH
    static std::string path = QV_ENGINE_MANIFEST_SOURCE_PATH;
#else
    static std::string path = "engine.archetypes.yaml";
#endif
    return path;
}

void ReadColumn(const std::string& archetype, const std::string& column, const ManifestNode& node,
                TableDecl& table, std::vector<std::string>& diagnostics) {
    const std::string where = "archetype '" + archetype + "' column '" + column + "' ";
    if (!node.hasValue) {
        diagnostics.push_back(where + "has nested children (expected scalar type)");
        return;
    }
    std::string_view value = node.value;
    size_t cut = value.find_first_of(" \t");
    std::string_view typeName = value.substr(0, cut);
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : value.substr(cut);
    ColumnDecl decl;
    decl.name = column;
    size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\t')) ++pos;
        if (pos >= rest.size()) break;
        size_t end = pos;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
        std::string modifier = Upper(rest.substr(pos, end - pos));
        pos = end;
        if (modifier == "AOS") {
            decl.aos = true;
        } else if (modifier == "DIRTY") {
            decl.dirty = true;
        } else {
            diagnostics.push_back(where + "has unknown modifier '" + modifier + "' (expected 'AOS' or 'DIRTY')");
            return;
        }
    }
    std::optional<ManifestColumnType> type = EngineManifest::ParseColumnType(typeName);
    if (!type) {
        diagnostics.push_back(where + "unknown type '" + std::string(typeName) + "'");
        return;
    }
    if (decl.aos && !EngineManifest::IsCompoundType(*type)) {
        diagnostics.push_back(where + "is AOS but type '" + std::string(typeName) + "' is not a compound");
        return;
    }
    decl.type = *type;
    table.columns.push_back(std::move(decl));
}

TableDecl ReadArchetype(const std::string& name, const ManifestNode& node, std::vector<std::string>& diagnostics) {
    TableDecl table;
    table.name = name;
    if (const ManifestNode* columns = EngineManifest::FindChild(node, "columns")) {
        for (const auto& [column, columnNode] : columns->children)
            ReadColumn(name, column, columnNode, table, diagnostics);
    }
    if (const ManifestNode* capacity = EngineManifest::FindChild(node, "capacity"); capacity && capacity->hasValue) {
        if (std::optional<uint32_t> n = EngineManifest::ParseUnsigned(*capacity))
            table.capacity = *n;
        else
            diagnostics.push_back("archetype '" + name + "' capacity is not an integer: '" + capacity->value + "'");
    }
    if (const ManifestNode* growth = EngineManifest::FindChild(node, "growth"); growth && growth->hasValue) {
        if (std::optional<GrowthPolicy> g = EngineManifest::ParseGrowth(growth->value))
            table.growth = *g;
        else
            diagnostics.push_back("archetype '" + name + "' growth policy unknown: '" + growth->value + "'");
    }
    return table;
}

TagScope ScopeOfBit(uint8_t bit) {
    if (bit <= 15) return TagScope::Engine;
    if (bit <= 47) return TagScope::Game;
    return TagScope::Runtime;
}

TagDecl ReadTag(const std::string& name, const ManifestNode& node, std::vector<std::string>& diagnostics) {
    TagDecl tag;
    tag.name = name;
    tag.bit = kUndefinedTagBit;
    if (const ManifestNode* bit = EngineManifest::FindChild(node, "bit")) {
        std::optional<uint32_t> n = EngineManifest::ParseUnsigned(*bit);
        if (n && *n <= 255)
            tag.bit = static_cast<uint8_t>(*n);
        else
            diagnostics.push_back("tag '" + name + "' bit is not an integer: '" + bit->value + "'");
    } else {
        diagnostics.push_back("tag '" + name + "' missing 'bit'");
    }
    const ManifestNode* scope = EngineManifest::FindChild(node, "scope");
    tag.scope = scope && scope->hasValue ? EngineManifest::ParseScope(scope->value) : ScopeOfBit(tag.bit);
    return tag;
}

}  // namespace

std::string_view EngineManifest::Trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    size_t end = text.size();
    while (end > begin && IsBlankChar(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

EngineManifest::KeyValue EngineManifest::SplitKeyValue(std::string_view text) {
    KeyValue kv;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return kv;
    kv.ok = true;
    kv.key = std::string(Trim(text.substr(0, colon)));
    kv.value = std::string(Trim(text.substr(colon + 1)));
    kv.valueEmpty = kv.value.empty();
    return kv;
}

ManifestNode EngineManifest::ParseText(std::string_view text, std::vector<std::string>& diagnostics) {
    // Lines cut at LF; a CR before it stays and the rules below ignore it.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }

    auto significant = [](std::string_view line) {
        for (char c : line) {
            if (IsBlankChar(c)) continue;
            return c != '#';
        }
        return false;
    };
    auto indentOf = [](std::string_view line) {
        size_t n = 0;
        while (n < line.size() && line[n] == ' ') ++n;
        return n;
    };

    ManifestNode root;
    // Open blocks, innermost last. A block is a node and the indentation of its lines.
    // Kept as an explicit stack so that deeply nested input cannot exhaust the call stack.
    struct Block {
        ManifestNode* node;
        size_t indent;
    };
    std::vector<Block> blocks{{&root, 0}};

    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (!significant(line)) continue;
        const std::string number = std::to_string(i + 1);
        size_t indent = indentOf(line);
        if (line[indent] == '\t') {
            diagnostics.push_back("tab in indentation at line " + number);
            continue;
        }
        while (indent < blocks.back().indent) blocks.pop_back();
        if (indent > blocks.back().indent) {
            diagnostics.push_back("unexpected indent at line " + number);
            continue;
        }
        KeyValue kv = SplitKeyValue(line.substr(indent));
        if (!kv.ok) {
            size_t end = line.size();
            while (end > 0 && IsBlankChar(line[end - 1])) --end;
            diagnostics.push_back("expected key:[value] at line " + number + ": '" + std::string(line.substr(0, end)) +
                                  "'");
            continue;
        }
        ManifestNode* parent = blocks.back().node;
        parent->children.push_back(ManifestEntry{std::move(kv.key), ManifestNode{}});
        ManifestNode& child = parent->children.back().node;
        if (!kv.valueEmpty) {
            child.value = std::move(kv.value);
            child.hasValue = true;
            continue;
        }
        // An empty value opens a block when the next significant line is deeper.
        for (size_t j = i + 1; j < lines.size(); ++j) {
            if (!significant(lines[j])) continue;
            size_t nextIndent = indentOf(lines[j]);
            if (nextIndent > indent) blocks.push_back({&child, nextIndent});
            break;
        }
    }
    return root;
}

EngineManifest EngineManifest::BuildDocument(const ManifestNode& root, std::vector<std::string>& diagnostics) {
    EngineManifest manifest;
    if (const ManifestNode* version = FindChild(root, "version"); version && version->hasValue) {
        if (std::optional<uint32_t> n = ParseUnsigned(*version))
            manifest.version = *n;
        else
            diagnostics.push_back("version is not an integer: '" + version->value + "'");
    }
    if (const ManifestNode* archetypes = FindChild(root, "archetypes")) {
        for (const auto& [name, node] : archetypes->children)
            manifest.archetypes.push_back(ReadArchetype(name, node, diagnostics));
    }
    if (const ManifestNode* tags = FindChild(root, "tags")) {
        for (const auto& [name, node] : tags->children) manifest.tags.push_back(ReadTag(name, node, diagnostics));
    }
    if (const ManifestNode* types = FindChild(root, "Physics2DColumnTypes")) {
        TableDecl section;
        for (const auto& [column, node] : types->children)
            ReadColumn("Physics2DColumnTypes", column, node, section, diagnostics);
        manifest.physics2DColumnTypes = std::move(section.columns);
    }
    return manifest;
}

uint64_t EngineManifest::DocumentParses() { return g_documentParses.load(std::memory_order_relaxed); }

EngineManifest EngineManifest::ReadFile(const std::string& path) {
    bool opened = false;
    return ReadFileChecked(path, opened);
}

const ManifestNode* EngineManifest::FindChild(const ManifestNode& node, std::string_view key) {
    for (const auto& [name, child] : node.children)
        if (name == key) return &child;
    return nullptr;
}

const TableDecl* EngineManifest::FindArchetype(const EngineManifest& manifest, std::string_view name) {
    for (const TableDecl& table : manifest.archetypes)
        if (table.name == name) return &table;
    return nullptr;
}

std::optional<ManifestColumnType> EngineManifest::ParseColumnType(std::string_view text) {
    const std::string upper = Upper(text);
    for (const TypeName& entry : kTypeNames)
        if (upper == entry.text) return entry.type;
    return std::nullopt;
}

const char* EngineManifest::ColumnTypeName(uint8_t code) {
    if (code >= kCanonicalTypeCount) return "UNKNOWN";
    return kTypeNames[code].text;
}

bool EngineManifest::IsCompoundType(uint8_t code) { return code >= 15 && code <= 25; }

// The store sees only the float width of a compound, so the semantic names (QUATERNION,
// CIRCLE ...) never reach it.
const char* EngineManifest::DoDBTypeWord(uint8_t code) {
    switch (code) {
        case 15: return "f32x2";
        case 16: return "f32x3";
        case 17: return "f32x4";
        case 18: return "f32x4";
        case 19: return "f32x3";
        case 20: return "f32x4";
        case 21: return "f32x6";
        case 22: return "f32x3";
        case 23: return "f32x4";
        case 24: return "f32x9";
        case 25: return "f32x16";
        case 26: return "ZEROSIZE";
        default: break;
    }
    if (code < 15) return kTypeNames[code].text;
    return "FLOAT32";
}

std::optional<GrowthPolicy> EngineManifest::ParseGrowth(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower == "doubling" || lower == "2x" || lower == "double") return GrowthPolicy::Doubling;
    if (lower == "fixed" || lower == "none" || lower == "strict") return GrowthPolicy::Fixed;
    return std::nullopt;
}

TagScope EngineManifest::ParseScope(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower == "engine") return TagScope::Engine;
    if (lower == "runtime") return TagScope::Runtime;
    return TagScope::Game;
}

std::optional<uint32_t> EngineManifest::ParseUnsigned(const ManifestNode& node) {
    // Digits only: no sign, and nothing that would not fit (a wrapped capacity or bit would
    // silently mean something else).
    if (!node.hasValue || node.value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : node.value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(n);
}

void EngineManifest::SetSources(std::vector<std::string> overlayPaths, std::string overridePath) {
    Sources& sources = ProcessSources();
    sources.overlays = std::move(overlayPaths);
    sources.overridePath = std::move(overridePath);
}

std::string EngineManifest::OverridePath() { return ProcessSources().overridePath; }
std::vector<std::string> EngineManifest::Overlays() { return ProcessSources().overlays; }

std::string EngineManifest::ResolvePath() {
    const Sources& sources = ProcessSources();
    if (!sources.overridePath.empty()) return sources.overridePath;
    // Taken as given, without an existence check: a wrong path must fail loudly rather
    // than fall back to some other manifest.
    if (const char* env = std::getenv("QUORVANE_ENGINE_ARCHETYPE_MANIFEST"); env != nullptr && env[0] != '\0')
        return env;
    const std::string& buildTime = BuildTimePath();
    if (PathExistsQuiet(buildTime)) return buildTime;
    if (PathExistsQuiet("engine.archetypes.yaml")) return "./engine.archetypes.yaml";
    // The build's copy beside the programs, for a program run away from the source tree.
    if (const std::string dir = ProgramDirectory(); !dir.empty() && PathExistsQuiet(dir + "/engine.archetypes.yaml"))
        return dir + "/engine.archetypes.yaml";
    return buildTime;
}

EngineManifest EngineManifest::Load() {
    const std::string path = ResolvePath();
    bool opened = false;
    EngineManifest main = ReadFileChecked(path, opened);
    if (!opened) {
        EngineManifest failed;
        failed.error = "engine manifest '" + GenericPath(path) + "' is missing or unreadable";
        return failed;
    }
    const std::vector<std::string> overlayPaths = ProcessSources().overlays;
    if (overlayPaths.empty()) return main;
    std::vector<EngineManifest> overlays;
    std::vector<std::string> genericPaths;
    for (const std::string& overlayPath : overlayPaths) {
        overlays.push_back(ReadFileChecked(overlayPath, opened));
        if (!opened) {
            EngineManifest failed;
            failed.error = "manifest overlay '" + GenericPath(overlayPath) + "' is missing or unreadable";
            return failed;
        }
        genericPaths.push_back(GenericPath(overlayPath));
    }
    return MergeOverlays(main, overlays, genericPaths);
}

std::string EngineManifest::OverlayConflictMessage(const std::string& overlayPath, std::string_view kind,
                                                   const std::string& name, const std::string& owner) {
    return "manifest overlay '" + overlayPath + "' redeclares " + std::string(kind) + " '" + name +
           "' already declared by " + owner + " -- an overlay adds, it never overrides";
}

EngineManifest EngineManifest::MergeOverlays(const EngineManifest& base, const std::vector<EngineManifest>& overlays,
                                             const std::vector<std::string>& overlayPaths) {
    EngineManifest result;
    result.version = base.version;
    result.archetypes = base.archetypes;
    result.tags = base.tags;
    result.diagnostics = base.diagnostics;

    const std::string engineOwner = "the engine manifest";
    std::map<std::string, std::string, std::less<>> archetypeOwners;
    std::map<std::string, std::string, std::less<>> tagOwners;
    std::map<uint8_t, std::string> bitOwners;
    // emplace keeps the first entry when the main file repeats a name or bit.
    for (const TableDecl& table : base.archetypes) archetypeOwners.emplace(Lower(table.name), engineOwner);
    for (const TagDecl& tag : base.tags) {
        tagOwners.emplace(tag.name, engineOwner);
        bitOwners.emplace(tag.bit, engineOwner);
    }

    for (size_t i = 0; i < overlays.size(); ++i) {
        const EngineManifest& overlay = overlays[i];
        const std::string path = i < overlayPaths.size() ? overlayPaths[i] : std::string();
        const std::string label = "overlay '" + path + "'";
        result.diagnostics.insert(result.diagnostics.end(), overlay.diagnostics.begin(), overlay.diagnostics.end());
        for (const TableDecl& table : overlay.archetypes) {
            if (auto it = archetypeOwners.find(Lower(table.name)); it != archetypeOwners.end()) {
                result.error = OverlayConflictMessage(path, "archetype", table.name, it->second);
                return result;
            }
            archetypeOwners.emplace(Lower(table.name), label);
            result.archetypes.push_back(table);
        }
        for (const TagDecl& tag : overlay.tags) {
            if (auto it = tagOwners.find(tag.name); it != tagOwners.end()) {
                result.error = OverlayConflictMessage(path, "tag", tag.name, it->second);
                return result;
            }
            if (auto it = bitOwners.find(tag.bit); it != bitOwners.end()) {
                result.error = OverlayConflictMessage(path, "tag bit", std::to_string(tag.bit), it->second);
                return result;
            }
            tagOwners.emplace(tag.name, label);
            bitOwners.emplace(tag.bit, label);
            result.tags.push_back(tag);
        }
    }
    return result;
}

std::vector<std::string> EngineManifest::Validate(const EngineManifest& manifest) {
    std::vector<std::string> messages = manifest.diagnostics;

    std::map<std::string, bool, std::less<>> archetypeNames;
    for (const TableDecl& table : manifest.archetypes)
        if (!archetypeNames.emplace(Lower(table.name), true).second)
            messages.push_back("duplicate archetype name: " + table.name);

    for (const TableDecl& table : manifest.archetypes) {
        if (!IsPlainName(table.name)) messages.push_back("archetype '" + table.name + "' name is not a plain identifier");
        for (const ColumnDecl& column : table.columns)
            if (!IsPlainName(column.name))
                messages.push_back("archetype '" + table.name + "' column '" + column.name +
                                   "' name is not a plain identifier");
    }

    for (const TableDecl& table : manifest.archetypes) {
        std::map<std::string, bool, std::less<>> columnNames;
        bool hasEntityId = false;
        for (const ColumnDecl& column : table.columns) {
            if (!columnNames.emplace(column.name, true).second)
                messages.push_back("archetype '" + table.name + "' has duplicate column: " + column.name);
            if (column.name == "entity_id" && column.type == ManifestColumnType::UInt64) hasEntityId = true;
        }
        if (!hasEntityId && table.name.rfind("_singleton", 0) != 0)
            messages.push_back("archetype '" + table.name + "' is missing 'entity_id UINT64' column");
    }

    std::map<std::string, bool, std::less<>> tagNames;
    std::map<uint8_t, std::string> bitOwners;
    for (const TagDecl& tag : manifest.tags) {
        if (!tagNames.emplace(tag.name, true).second) messages.push_back("duplicate tag name: " + tag.name);
        if (tag.bit > 63)
            messages.push_back("tag '" + tag.name + "' bit " + std::to_string(tag.bit) + " out of range (0..63)");
        if (auto it = bitOwners.find(tag.bit); it != bitOwners.end())
            messages.push_back("tag '" + tag.name + "' collides with '" + it->second + "' on bit " +
                               std::to_string(tag.bit));
        else
            bitOwners.emplace(tag.bit, tag.name);
    }
    return messages;
}

bool EngineManifest::IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace Detail {
std::string BuildTimeManifestPath() { return BuildTimePath(); }
void SetBuildTimeManifestPathForTesting(std::string path) { BuildTimePath() = std::move(path); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
