#pragma once
// The indented text of ".mt" sidecars (and scene, material and preset files): key lines
// "key:value", item lines "-value", nesting by indentation. Values are kept verbatim,
// never trimmed or typed; readers convert them. Stateless: any thread on its own data.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {
struct ComponentDescriptor;

struct SidecarTree {
    std::map<std::string, SidecarTree> children;  // byte-wise key order
    std::vector<SidecarTree> items;                // file order
    std::string value;
    // The 1-based line of the key or item in the text it was read from (the later line for
    // a repeated key), so readers can name the place; 0 for a node made in code.
    uint32_t line = 0;

    // The child under key, created empty when missing.
    SidecarTree& Child(const std::string& key) { return children[key]; }
};

namespace Sidecar {

// What Parse passes over without a word, for a reader that tells its author: lines deeper
// than any open block takes (dropped), and keys given again in one block (they name one
// node). Runs of dropped lines with no kept line between them are one entry.
struct ParseNotes {
    struct DroppedRun {
        uint32_t firstLine = 0;  // 1-based
        uint32_t lastLine = 0;
        uint32_t lines = 0;  // dropped lines in the run (blank and comment lines not counted)
    };
    struct RepeatedKey {
        std::vector<std::string> path;  // the keys from the root down to the repeated one
        uint32_t line = 0;              // the repeat
        uint32_t earlierLine = 0;       // where the key stood before it
    };
    std::vector<DroppedRun> dropped;      // file order
    std::vector<RepeatedKey> repeated;    // file order
};

// A line whose first character after its indentation is "-": in sidecars, material files,
// presets and manifests an item whatever follows (a take "-clip,rig:walk", a path
// "-C:/x.png"); scene files write their component keys that way ("-Camera2D:10").
enum class DashLines : uint8_t { Items, Keys };

SidecarTree Parse(const std::string& text);
// The same tree, with what was passed over written to `notes` (when not null).
SidecarTree Parse(const std::string& text, ParseNotes* notes, DashLines dash = DashLines::Items);
// A missing or unreadable file gives the bare root.
SidecarTree ReadFile(const std::string& path);
std::string ToText(const SidecarTree& node);
std::string ToTextAt(const SidecarTree& node, int depth);
// The value of the child under key, or "" (nothing is inserted).
std::string GetValue(const SidecarTree& node, const std::string& key);
// The child under key, or null (nothing is inserted).
const SidecarTree* FindChild(const SidecarTree& node, const std::string& key);
// Numeric fields of a zero-filled component value from number tokens; a token short of a
// field's lanes is broadcast to all of them.
bool FillComponentValues(const ComponentDescriptor& descriptor, const std::vector<std::string>& tokens, void* value);

}  // namespace Sidecar
}  // namespace Oskeldar::Quorvane
