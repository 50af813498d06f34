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

SidecarTree Parse(const std::string& text);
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
