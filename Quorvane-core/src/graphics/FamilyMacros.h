#pragma once
// The fixed macro lists the pipeline families compile their shaders with.
#include "graphics/ShaderLoader.h"

namespace Oskeldar::Quorvane::Graphics {

// {"USE_PACKED_VS" = "1"}
ShaderMacroList PackedVsMacros();
// {"UI_SCREEN" = "1"}, with bindless also "USE_BINDLESS" = "1" and
// "TEXTURES_NONUNIFORM_INDEXING" = "1" or "0".
ShaderMacroList UiScreenMacros(bool bindless, bool nonUniformIndexing);
// The same with "UI_WORLD".
ShaderMacroList UiWorldMacros(bool bindless, bool nonUniformIndexing);

}  // namespace Oskeldar::Quorvane::Graphics
