// Outside bytes (NULs included) through the shader asset split: a split that succeeds found
// both markers and gives sections that are pieces of the input after their markers; one
// that fails leaves both sections empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "graphics/ShaderAsset.h"

using Oskeldar::Quorvane::Shader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string vertex = "x", fragment = "y";
    const bool ok = Shader::SplitSource(text, vertex, fragment);
    const size_t v = text.find("#vertex"), f = text.find("#fragment");
    if (ok != (v != std::string_view::npos && f != std::string_view::npos)) std::abort();
    if (!ok) {
        if (!vertex.empty() || !fragment.empty()) std::abort();
        return 0;
    }
    if (vertex.size() + fragment.size() + 16 > size) std::abort();
    if (!vertex.empty() && text.substr(v + 7, vertex.size()) != vertex) std::abort();
    if (!fragment.empty() && text.substr(f + 9, fragment.size()) != fragment) std::abort();
    // The later section runs to the end of the input.
    const std::string& last = v < f ? fragment : vertex;
    if (last.size() != size - (v < f ? f + 9 : v + 7)) std::abort();
    return 0;
}
