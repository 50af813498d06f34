#pragma once
// Shader macro lists, the shader set of a pipeline build, and loading a vertex/pixel pair
// from one HLSL file ("VSMain" and "PSMain") with includes from "CoreShaders/HLSL".
#include "graphics/RenderObjects.h"

#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct ShaderMacroEntry {
    std::string name;
    std::string definition;
};
class ShaderMacroList {
public:
    ShaderMacroEntry& Add(const char* name, const char* definition) {
        items.push_back(ShaderMacroEntry{name ? name : "", definition ? definition : ""});
        return items.back();
    }
    ShaderMacroEntry& Emplace(const char* name, const char* definition) {
        return items.emplace_back(ShaderMacroEntry{name ? name : "", definition ? definition : ""});
    }
    std::vector<ShaderMacroEntry> items;
};

// The shader set of one pipeline build.
struct PipelineRefs {
    RefCntAutoPtr<IShader> vs;
    RefCntAutoPtr<IShader> ps;
    RefCntAutoPtr<IPipelineState> pso;
    RefCntAutoPtr<IShaderResourceBinding> srb;
    // Releases the four references from the last to the first.
    void Release() {
        srb.Release();
        pso.Release();
        ps.Release();
        vs.Release();
    }
};

inline constexpr const char* kCoreShaderDirectory = "CoreShaders/HLSL";

namespace ShaderLoader {
// kCoreShaderDirectory + "/" + file: the path LoadVertexPixel takes for a file of the engine's own.
std::string CoreShaderPath(std::string_view file);
PipelineRefs LoadVertexPixel(const std::string& baseName, const std::string& sourcePath, const ShaderMacroList& macros,
                             bool useDxc);
void CreateStage(RefCntAutoPtr<IShader>& out, const std::string& baseName, const char* stageTag, SHADER_TYPE type,
                 const char* entryPoint, const std::string& source, const std::string& sourcePath,
                 IShaderSourceInputStreamFactory* factory, const std::vector<ShaderMacro>& macroArray,
                 const ShaderMacroList& macros, bool useDxc);
}  // namespace ShaderLoader

}  // namespace Oskeldar::Quorvane::Graphics
