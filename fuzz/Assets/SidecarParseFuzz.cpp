// Outside text through the sidecar parser and writer: the root is always "root", no key
// holds a colon or a line feed, no value a line feed, and the written text parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Assets/Sidecar.h"

using namespace Oskeldar::Quorvane;

namespace {
void Check(const SidecarTree& node, int depth) {
    if (depth > 100000) std::abort();
    if (node.value.find('\n') != std::string::npos) std::abort();
    for (const auto& [key, child] : node.children) {
        if (key.find(':') != std::string::npos || key.find('\n') != std::string::npos) std::abort();
        Check(child, depth + 1);
    }
    for (const SidecarTree& item : node.items) Check(item, depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SidecarTree tree = Sidecar::Parse(text);
    if (tree.value != "root") std::abort();
    Check(tree, 0);
    const SidecarTree again = Sidecar::Parse(Sidecar::ToText(tree));
    if (again.value != "root") std::abort();
    Check(again, 0);
    return 0;
}
