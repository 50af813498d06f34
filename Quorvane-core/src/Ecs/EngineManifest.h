#pragma once
// The archetype manifest "engine.archetypes.yaml": the text that declares the engine's
// DoDB tables (archetypes) with their columns, and the named tag bits beside them.
//
// The syntax looks like a small YAML subset but is its own grammar: nested mappings only,
// one "key: value" per line, whole-line "#" comments, no quoting, sequences or flow style.
// The reader never stops early; every problem becomes one diagnostic text and reading
// goes on. Loading resolves the main file, merges overlay manifests (an overlay adds, it
// never overrides) and validation checks what DoDB and the tag table rely on.
//
// The engine reads a manifest of a few hundred lines a handful of times per process (boot,
// scene loads), so the reader favours plain copies over cleverness.
//
// Thread rules: reading, merging and validating are pure and may run on any thread; the
// sources (SetSources) are process-wide and set on the main thread before loading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {

// Codes 0..26; 15..25 are compounds (runs of 32-bit float lanes).
enum class ManifestColumnType : uint8_t {
    Bool = 0,
    UInt8 = 1,
    UInt16 = 2,
    UInt32 = 3,
    UInt64 = 4,
    Int8 = 5,
    Int16 = 6,
    Int32 = 7,
    Int64 = 8,
    Float32 = 9,
    Float64 = 10,
    Float16 = 11,
    Varchar = 12,
    Blob = 13,
    Timestamp = 14,
    Vec2 = 15,
    Vec3 = 16,
    Vec4 = 17,
    Quaternion = 18,
    Euler = 19,
    Box2D = 20,
    Box3D = 21,
    Circle = 22,
    Sphere = 23,
    Mat3 = 24,
    Mat4 = 25,
    ZeroSize = 26,
};

enum class GrowthPolicy : uint8_t { Doubling = 0, Fixed = 1 };
enum class TagScope : uint8_t { Engine = 0, Game = 1, Runtime = 2 };

struct ColumnDecl {
    std::string name;  // as written
    ManifestColumnType type = ManifestColumnType::Float32;
    bool aos = false;    // lanes held together in one column
    bool dirty = false;  // one dirty bit per row
};

struct TableDecl {
    std::string name;  // as written, case preserved
    std::vector<ColumnDecl> columns;
    uint32_t capacity = 4096;  // rows the table is sized for
    GrowthPolicy growth = GrowthPolicy::Doubling;

    // The CREATE TABLE text of this declaration, handed to DoDB's SQL entry.
    std::string CreateTableSql() const;
    // Builds the statement and runs it through the installed table executor
    // (ManifestTables.h): the executor's code, or -9 when DoDB is not usable.
    int32_t Create() const;
    // The six bounding columns bsx, bsy, bsz, bex, bey, bez are all declared (SceneTables.h).
    bool HasAabbColumns() const;
    // "<name>_aabb_idx" over the six bounding columns; -9 without them or without rows.
    int32_t CreateSpatialIndex() const;
    // 0 without running anything when the bounding columns are not declared.
    int32_t DropSpatialIndex() const;
};

struct TagDecl {
    std::string name;
    uint8_t bit = 0;  // 0..255 as read; validation requires 0..63
    TagScope scope = TagScope::Game;
};

struct ManifestEntry;

// The parsed text: a value, whether it had one, and the children in file order.
struct ManifestNode {
    std::string value;
    bool hasValue = false;
    std::vector<ManifestEntry> children;  // keys may repeat
};

struct ManifestEntry {
    std::string key;
    ManifestNode node;
};

struct EngineManifest {
    uint32_t version = 1;  // 0 marks a file that failed to open
    std::vector<TableDecl> archetypes;
    std::vector<TagDecl> tags;
    // The "Physics2DColumnTypes" section: the type of each 2D physics column, which the
    // discovery path takes when it mints a shape no table carries a column for yet.
    std::vector<ColumnDecl> physics2DColumnTypes;
    std::string error;  // set by Load when a file is missing or an overlay is refused
    // What the reader reported while reading the file(s) this manifest came from, each
    // prefixed with "<path>: ". Validate reports them first: a line the reader dropped
    // would otherwise vanish from the tables without a word.
    std::vector<std::string> diagnostics;

    // --- reading (one file) ---
    static EngineManifest ReadFile(const std::string& path);
    // Files parsed so far by this process: a read of bytes already parsed from the same path
    // is answered from the kept document.
    static uint64_t DocumentParses();
    static ManifestNode ParseText(std::string_view text, std::vector<std::string>& diagnostics);
    static EngineManifest BuildDocument(const ManifestNode& root, std::vector<std::string>& diagnostics);

    struct KeyValue {
        bool ok = false;
        std::string key;
        std::string value;
        bool valueEmpty = true;
    };
    static KeyValue SplitKeyValue(std::string_view text);
    // Blanks and tabs off the start; blanks, tabs and CRs off the end.
    static std::string_view Trim(std::string_view text);

    static const ManifestNode* FindChild(const ManifestNode& node, std::string_view key);
    static const TableDecl* FindArchetype(const EngineManifest& manifest, std::string_view name);

    static std::optional<ManifestColumnType> ParseColumnType(std::string_view text);
    static const char* ColumnTypeName(uint8_t code);
    static const char* ColumnTypeName(ManifestColumnType type) { return ColumnTypeName(static_cast<uint8_t>(type)); }
    static bool IsCompoundType(uint8_t code);
    static bool IsCompoundType(ManifestColumnType type) { return IsCompoundType(static_cast<uint8_t>(type)); }
    // The word the CREATE TABLE text uses for a column type (compounds as "f32xN");
    // FLOAT32 for codes outside the table.
    static const char* DoDBTypeWord(uint8_t code);
    static std::optional<GrowthPolicy> ParseGrowth(std::string_view text);
    static TagScope ParseScope(std::string_view text);
    // Unsigned decimal that fits 32 bits and nothing else; none otherwise.
    static std::optional<uint32_t> ParseUnsigned(const ManifestNode& node);

    // --- loading ---
    static void SetSources(std::vector<std::string> overlayPaths, std::string overridePath);
    static std::string OverridePath();
    static std::vector<std::string> Overlays();
    static std::string ResolvePath();
    static EngineManifest Load();
    static EngineManifest MergeOverlays(const EngineManifest& base, const std::vector<EngineManifest>& overlays,
                                        const std::vector<std::string>& overlayPaths);
    static std::string OverlayConflictMessage(const std::string& overlayPath, std::string_view kind,
                                              const std::string& name, const std::string& owner);
    static std::vector<std::string> Validate(const EngineManifest& manifest);
    // A name that may stand in SQL text as it is: 1 to 63 characters of letters, digits
    // and "_", not starting with a digit. Names arrive from files, so anything else is
    // refused rather than spliced into a statement.
    static bool IsPlainName(std::string_view name);
};

namespace Detail {
// The build-time location of the engine's own manifest (fixed at configure time). Tests
// point it elsewhere to exercise the search order; the engine never calls the setter.
std::string BuildTimeManifestPath();
void SetBuildTimeManifestPathForTesting(std::string path);
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
