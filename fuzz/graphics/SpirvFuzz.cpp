// SPIR-V words from outside (an archive entry) through the rewrites and the reflection
// the layer applies before a module reaches the driver.
#include "graphics/Vk/VkPipelineObjects.h"

#include <cstring>

using namespace Oskeldar::Quorvane::Graphics::Vk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    if (words.size() >= 1) words[0] = 0x07230203u;  // past the magic, so the rest is exercised
    std::string why;
    const bool valid = ValidSpirv(words, why);
    std::vector<uint32_t> rewritten = words;
    RewriteHlslSemantics(rewritten, true);
    std::map<uint32_t, uint32_t> bindings;
    for (size_t i = 0; i + 1 < words.size() && i < 16; i += 2) bindings[words[i]] = words[i + 1];
    (void)AssignBindings(words, bindings);
    // Reflection reads only modules the validator accepted, as the layer does.
    if (valid) {
        std::vector<ShaderResourceInfo> res;
        std::string err;
        ReflectSpirv(words, res, err);
    }
    return 0;
}
