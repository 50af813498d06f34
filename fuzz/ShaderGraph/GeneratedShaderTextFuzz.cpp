// Outside shader text through the picking-output repair: a text left alone is unchanged, a
// repaired one declares a uint2 (a value of many blanks may leave it shorter). The
// bytes before the first NUL, as a compiler message over the rest as source, are traced to
// nodes: ids without repeats, and none from a source without annotations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ShaderGraph/GeneratedShaderText.h"
#include "ShaderGraph/PickingRepair.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    const size_t nul = original.find('\0');
    const std::string_view message = std::string_view(original).substr(0, nul);
    const std::string_view source = nul == std::string::npos ? std::string_view() : std::string_view(original).substr(nul + 1);
    const std::vector<uint32_t> ids = GeneratedShader::AttributeErrorsToNodes(message, source);
    for (size_t i = 0; i < ids.size(); ++i) {
        for (size_t j = 0; j < i; ++j)
            if (ids[i] == ids[j]) std::abort();
        if (source.find("//! ") == std::string_view::npos) std::abort();
    }

    std::string text = original;
    if (!PickingRepair::Apply(text)) {
        if (text != original) std::abort();
        return 0;
    }
    if (text.find("uint2") == std::string::npos) std::abort();
    // A value may carry the semantic onto another line, so a second pass is only run.
    std::string again = text;
    PickingRepair::Apply(again);
    return 0;
}
