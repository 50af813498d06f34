/*
 * Builds shader macro lists by value; the two UI variants share one helper and differ just in the
 * surface macro they pass to it.
 */
#include "graphics/FamilyMacros.h"

namespace Oskeldar::Quorvane::Graphics {

ShaderMacroList PackedVsMacros() {
    ShaderMacroList m;
    m.Add("USE_PACKED_VS", "1");
    return m;
}

namespace {
ShaderMacroList UiMacros(const char* surface, bool bindless, bool nonUniformIndexing) {
    ShaderMacroList m;
    m.Add(surface, "1");
    if (bindless) {
        m.Add("USE_BINDLESS", "1");
        // Added together with USE_BINDLESS, so nonUniformIndexing has no effect on the list when
        // bindless is false.
        m.Add("TEXTURES_NONUNIFORM_INDEXING", nonUniformIndexing ? "1" : "0");
    }
    return m;
}
}  // namespace

ShaderMacroList UiScreenMacros(bool bindless, bool nonUniformIndexing) {
    return UiMacros("UI_SCREEN", bindless, nonUniformIndexing);
}
ShaderMacroList UiWorldMacros(bool bindless, bool nonUniformIndexing) {
    return UiMacros("UI_WORLD", bindless, nonUniformIndexing);
}

}  // namespace Oskeldar::Quorvane::Graphics
